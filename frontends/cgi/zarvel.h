#pragma once
// zarvel: the CGI front end. The web server starts it once per request with
// the request in the environment and the body on standard input; it forwards
// the request to zarvsvr and writes the page to standard output. Its
// settings come from "zarvel.conf" in its current directory.

#include <cstddef>

#include "frontends/cgi_request.h"
#include "frontends/comm_cache.h"
#include "frontends/server_choice.h"

namespace zfe {

extern const char* const kZarvelConfFile;  // "zarvel.conf"
// Every key zarvel reads from zarvel.conf: docs/configuration.md gives each
// one a line (a unit test holds the two together), so a new key goes here,
// into the reader and into that page at once.
extern const char* const kZarvelConfKeys[];
extern const size_t kZarvelConfKeyCount;

// The program's entry; always 0.
int cgiMain(int argc, char** argv);

// Looks a key up in the file: ';' comment lines are passed over, the first
// other line holding the key (any case) and a '=' gives the value after the
// '=', blanks and line ends trimmed, cut to max characters. 1 found, else 0.
int getConfValue(const char* file, const char* key, char* out, size_t max);

// Reads the password, the WAP switch, the largest request body and the
// expected server uid. 1 when the file could be opened.
int readCgiSettings(const char* path);

// The server choice with the file's keys. 1 when the file could be opened.
int chooseCgiServer(const char* path, const char* sessionId, SZarvServer* server);

// Fills the request from the environment and the body on standard input
// (exactly CONTENT_LENGTH bytes at most). 1, 0 when the intake failed, or
// kCgiBodyTooLarge (nothing read) when a POST announces a body longer than
// the configured MaxRequestBody.
constexpr int kCgiBodyTooLarge = -1;
int readCgiRequest(cgiClass* cgi);

// Parse, choose, connect, send and write the reply; 1, or 0 after the error
// page.
int processCgiRequest(const char* path);

// The request sequence with the CGI program's sources. 1, 0 or -1.
int sendCgiRequest(CCommCache* channel, cgiClass* cgi, const char* password);

// One reply packet to standard output: 1, 0 or -1.
int receiveCgiReply(CCommCache* channel, int* state);

void writeStdout(const char* bytes, size_t n);
void writeStatusFixedChunk(const char* bytes, size_t n);
void printCgiErrorPage(const char* path = kZarvelConfFile);
// The answer to a body over the limit: status 413 and a short page naming
// the limit.
void printCgiBodyTooLargePage(long limit);
void onCgiSignal(int signal);

// The non-parsed-header mode (set by cgiMain from the program's name).
void setCgiNphMode(bool on);
bool cgiNphMode();
// True when the base name of the program path begins with "nph-".
bool isNphProgramName(const char* argv0);

}  // namespace zfe
