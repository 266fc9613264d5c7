#pragma once
// Client state: variables that outlive a request, kept per client (one
// browser or caller, named by a client id) and per named session of a client.
// The process has one store behind `clientStateStore`; scripts reach it
// through the CLIENT scope, kelClient and the client built-ins.
//
// Texts crossing the interface are NUL-terminated byte strings. An empty
// session name stands for the client level. Variable names compare byte for
// byte and every listing is in ascending byte order.
//
// Time-outs are seconds: -1 never expires, 0 expires at once, a positive
// value counts from the last access, kept as the local-time text
// "YYYY-MM-DD hh:mm:ss".

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "common/vxstring.h"

class cgiClass;

using ClientVarTable = std::map<std::string, std::string>;

struct SessionRecord {
    int hitCount = 0;
    int timeout = -1;
    bool dirty = false;
    std::string lastAccess;
    time_t fileTime = 0;    // modification time of Session.dat when last read
    std::string directory;  // the session's folder (the database store: its table id)
    ClientVarTable vars;
};

struct ClientRecord {
    int hitCount = 0;
    int timeout = -1;
    bool dirty = false;
    time_t fileTime = 0;  // modification time of Client.dat when last read
    std::string lastAccess;
    std::string directory;   // the client's folder (the database store: its table id)
    int sessionCounter = 0;  // the database store's only
    std::map<std::string, std::string> sessionDirs;  // session name -> folder name
    ClientVarTable vars;
    std::map<std::string, std::unique_ptr<SessionRecord>> sessions;
};

// The store interface. Results are 1 for success and 0 for failure unless
// an operation says otherwise; nothing throws.
class virtualClassStateClass {
public:
    virtual void setDataSource(const char* driverFile, const char* dataSourceType, const char* dsn,
                               const char* user, const char* password, const char* database,
                               const char* host, int port) = 0;
    // Prepares storage; 0 stops start-up.
    virtual int initialize() = 0;
    // A client id of 12 decimal digits that no known client uses.
    virtual int newClientId(vxstring& out) = 0;
    // Registers or refreshes the client and, with a session name, the session;
    // isNew is 1 when a client or session record was created.
    virtual int touchReg(const char* clientId, const char* sessionName, int& isNew,
                         int timeout) = 0;
    virtual int setVar(const char* clientId, const char* sessionName, const char* name,
                       const char* value) = 0;
    virtual int getVar(const char* clientId, const char* sessionName, const char* name,
                       vxstring& out) = 0;
    virtual int deleteVar(const char* clientId, const char* sessionName, const char* name) = 0;
    // name "=" value "<BR>" per variable, HTML-escaped, to the page.
    virtual void printVarsHtml(const char* clientId, const char* sessionName,
                               cgiClass* request) = 0;
    // name "=" value "\n" per variable, appended to out as they stand.
    virtual void printVarsText(const char* clientId, const char* sessionName, vxstring& out) = 0;
    virtual int listVarNames(const char* clientId, const char* sessionName, vxstring& out) = 0;
    // With a session name removes that session, without it the whole client.
    virtual int deleteAllVars(const char* clientId, const char* sessionName) = 0;
    // Re-reads the client (and session), or everything with no client id.
    virtual int refreshVars(const char* clientId, const char* sessionName) = 0;
    // Writes the client (and session) back in full, or purges and writes
    // everything with no client id.
    virtual int flushVars(const char* clientId, const char* sessionName) = 0;
    virtual int shutdown() = 0;
    virtual void loadNameMap() = 0;
    // One periodic maintenance run; gives way to requests.
    virtual int cleanup() = 0;
    // Hooks of the stores' own loaders.
    virtual int eraseEntry(ClientVarTable& vars, const char* name) = 0;
    virtual int loadClientItem(ClientRecord& record, const char* name, const char* value) = 0;
    virtual int loadSessionItem(SessionRecord& record, const char* name, const char* value) = 0;

    // The server keeps its store until the process ends; tests delete theirs.
    virtual ~virtualClassStateClass() = default;
};

// The process-wide store, created by the first configuration load.
extern virtualClassStateClass* clientStateStore;

// Reserved entry names of stored records.
extern const char* const kHitCountEntry;    // "HITCOUNT"
extern const char* const kTimeoutEntry;     // "__TIMEOUT"
extern const char* const kAccessTimeEntry;  // "__ACCESSTIME"

// The pseudo-variables HitCount, LastVisit and TimeCreated (any case): 1 and
// the value when name is one of them. They are never listed.
int getPseudoVar(int hitCount, const std::string& lastAccess, const char* name, vxstring& out);

// getVar over a record in memory: the client's variable, or with a session
// name its session's; else the pseudo-variable. 0 when the session is not
// in the record or the name is not found.
int readRecordVar(const ClientRecord& client, const char* sessionName, const char* name,
                  vxstring& out);

// "Now" for the stores. Tests set a clock of their own; nullptr restores the
// system clock.
using ClientStateClock = time_t (*)();
void setClientStateClock(ClientStateClock clock);
time_t clientStateNow();

// The local time now as "%04d-%02d-%02d %02d:%02d:%02d".
std::string formatNowAccessTime();
std::string formatAccessTime(time_t when);
// Splits a last-access text; false when it is shorter than 19 characters.
struct DateTimeParts;
bool parseAccessTime(const std::string& text, DateTimeParts& out);
// Expired under the time-out, measured against `now` (a last-access text).
int isEntryExpiredAt(int timeout, const std::string& lastAccess, const std::string& now);
int isEntryExpired(int timeout, const std::string& lastAccess);
// As isEntryExpired, but an empty last-access text never expires.
int isRecordExpired(int timeout, const std::string& lastAccess);

// Client ids and session names become folder names and Lookup.dat lines, and
// come from cookies, addresses and scripts. 0 for a name that is empty,
// longer than 200 bytes, "." or "..", or holds "/", "\", CR or LF.
int isValidStateName(const char* name);
// A client number from 1 to 999999999999 from the kernel's generator; ids
// are its "%012ld" text.
long randomClientNumber();

// The stores' listings of a variables table, in map order: name "=" value
// "<BR>" HTML-escaped to the page; name "=" value "\n" as they stand; the
// names joined by ",".
void writeVarsHtml(const ClientVarTable& vars, cgiClass* request);
void appendVarsText(const ClientVarTable& vars, vxstring& out);
void appendVarNames(const ClientVarTable& vars, vxstring& out);

// Variable names become lines of the store files: 0 for one holding CR or LF.
int isValidVarName(const char* name);
