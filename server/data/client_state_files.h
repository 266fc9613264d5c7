#pragma once
// The files of the file store under [ClientVar] RootDir:
//
//   RootDir/Lookup.dat                      client id -> folder (MapNameToDir 0)
//   RootDir/<client>/Client.dat             the client's fields and variables
//   RootDir/<client>/Sessions/Lookup.dat    session name -> folder (MapNameToDir 0)
//   RootDir/<client>/Sessions/<session>/Session.dat
//
// Every file is a list of two-line entries, each line ending in LF, only ever
// appended to or rewritten whole; the later entry wins when read. Data files
// hold "__TIMEOUT", "HITCOUNT" and "__ACCESSTIME" entries, variables as name
// and URL-encoded value, and removals as an empty name line followed by the
// variable's name. Lookup.dat holds name and folder, an empty folder line
// being a removal.
//
// Files are created 0600 and folders 0700: they hold every visitor's
// variables. Everything here runs under clientStateMutex.

#include <cstdio>
#include <map>
#include <string>

#include "server/data/client_state.h"

extern const char* const kClientFileName;   // "Client.dat"
extern const char* const kSessionFileName;  // "Session.dat"
extern const char* const kLookupFileName;   // "Lookup.dat"
extern const char* const kSessionsDirName;  // "Sessions"

using NameMap = std::map<std::string, std::string>;

// Opens a store file ("r", "a" or "w") without following a symbolic link;
// created files get mode 0600. nullptr on failure.
FILE* openStoreFile(const std::string& path, const char* mode);

// One line without its CR and LF bytes, however long. false at the end of
// the file or on an error; the bytes of an unfinished line are dropped.
bool readStoreLine(FILE* file, std::string& out);
// "+" to a blank, "%XX" to its byte (a NUL so made is dropped), anything
// else, a "%" without two hexadecimal digits too, as it stands.
void urlDecodeInPlace(std::string& text);
std::string urlEncodeValue(const std::string& value);

// Creation: time-out, hit count and the current last access (also stored in
// the record); logs "Failed to create file ..." when the file cannot be made.
int writeClientHeader(ClientRecord& client);
int writeSessionHeader(SessionRecord& session);
// Touch: the time-out when it changed, the last access unless it never expires.
int appendClientTimes(const ClientRecord& client, bool timeoutChanged);
int appendSessionTimes(const SessionRecord& session, bool timeoutChanged);
int appendVarEntry(const std::string& file, const std::string& name, const std::string& value);
int appendRemovalEntry(const std::string& file, const std::string& name);
// Full rewrites; clear the record's dirty flag. The client's also rewrites
// its Sessions/Lookup.dat (with MapNameToDir 0).
int rewriteClientFile(ClientRecord& client, int mapNameToDir);
int rewriteSessionFile(SessionRecord& session);

int appendNameMapEntry(const std::string& parentDir, const std::string& name,
                       const std::string& dirName);
// Appends the removal record of name to parentDir/Lookup.dat after erasing
// it from the map; nothing when MapNameToDir is set or the name is unknown.
int forgetMappedName(NameMap& map, const std::string& parentDir, const std::string& name,
                     int mapNameToDir);
// parentDir/Lookup.dat rewritten from the map; nothing with MapNameToDir set.
int rewriteLookupFile(const std::string& parentDir, const NameMap& map, int mapNameToDir);
// A file whose last entry lacks its second line, or whose last line lacks its
// line feed, was cut short (a write that never ended). The readers below
// read what it holds all the same and, when asked, say it was cut short:
// the store then rewrites it whole before appending to it, as an entry
// appended to it would join the cut line and shift every pair after it.

// Reads name -> folder entries into map (not emptied first); entries with an
// empty folder are skipped. false when the file cannot be opened.
bool loadNameMapFile(const std::string& path, NameMap& map, bool* cutShort = nullptr);

// Read the entries of a data file into the record through the store's hooks.
int readClientFile(FILE* file, virtualClassStateClass& store, ClientRecord& client,
                   bool* cutShort = nullptr);
int readSessionFile(FILE* file, virtualClassStateClass& store, SessionRecord& session,
                    bool* cutShort = nullptr);
