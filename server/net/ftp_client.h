// A small FTP client over plain sockets with a time-out on every wait: one
// control connection per connection record, multi-line replies, one
// function per command that succeeds when the server answers the expected
// code, and transfers over a data connection the server connects back to
// (PORT) or the client connects to (PASV). The FTP tags use connect, login,
// CWD, RETR, STOR and NLST.
//
// Every command argument has CR, LF and NUL removed: no argument can become
// a second command. After a failure the record's reply text holds the
// server's last message, and `failure` says why the operation failed: the
// reply to the command the server refused, or what went wrong on the way.
#pragma once

#include <netinet/in.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

class CZarvFtp;
class CZarvObject;

// The command and reply line buffer size; a longer line is refused.
constexpr int kFtpLineSize = 4096;

struct FtpConnection {
    int controlSocket = -1;
    in_addr localAddress{};      // of the control connection, for PORT
    int replyCode = 0;           // of the last reply; 0 while one is read
    bool replyTimedOut = false;  // the last reply did not come within the time-out
    std::string replyText;       // the last reply's final line after its code
    std::string failure;         // why the last failed operation failed, for the page
    std::string pending;         // bytes received beyond the current line
    bool haveDirectory = false;  // the cached working directory
    std::string directory;
    bool haveSystem = false;  // the cached system name
    std::string system;
    int transferType = 0;  // 0 ASCII, 1 binary (no TYPE sent for a new record)
    int passiveState = 0;  // 0 active, 2 a PASV address is ready, 1 it was used
    sockaddr_in passiveAddress{};
    int timeout = 90;  // seconds
};

// Connects (port 0: 21; a time-out below 1: 90 seconds) and reads the 220
// greeting; null on any failure.
FtpConnection* ftpConnect(const char* host, int port, int timeout);
// Closes the control connection (no QUIT) and frees the record. 0.
int ftpFreeConnection(FtpConnection* connection);
// An FTP script object holding a logged-in connection (which it frees when
// it is destroyed) and its time-out; it takes the shared flag of the scope
// it is made for. No reference is taken; null when out of memory.
CZarvFtp* newFtpObject(CZarvObject* scope, FtpConnection* connection, int timeout);
// USER, and PASS when the server asks for it. 1 when logged in.
int ftpLogin(FtpConnection* connection, const char* user, const char* password);

int ftpQuit(FtpConnection* connection);
int ftpReinit(FtpConnection* connection);
// The system name (up to its first blank), cached; null on failure.
const char* ftpSystem(FtpConnection* connection);
// The working directory between the reply's quotes, cached; null on failure.
const char* ftpPwd(FtpConnection* connection);
int ftpSiteExec(FtpConnection* connection, const char* command);
int ftpCwd(FtpConnection* connection, const char* directory);
int ftpCdup(FtpConnection* connection);
// The created directory's name as the reply quotes it (the argument when
// it quotes none); false on failure.
bool ftpMkd(FtpConnection* connection, const char* directory, std::string& created);
int ftpRmd(FtpConnection* connection, const char* directory);
// 0 ASCII, 1 binary; not sent when already current.
int ftpType(FtpConnection* connection, int type);
// On: PASV unless an address is ready; off: active mode.
int ftpPassive(FtpConnection* connection, int on);
long ftpSize(FtpConnection* connection, const char* path);
// The modification time in seconds since the epoch (UTC); -1 on failure.
time_t ftpModTime(FtpConnection* connection, const char* path);
int ftpDelete(FtpConnection* connection, const char* path);
int ftpRename(FtpConnection* connection, const char* from, const char* to);
int ftpSite(FtpConnection* connection, const char* argument);

// Listings: the lines the server sent, each ended by CR LF (a last line
// without CR LF is dropped). False on failure.
bool ftpNlst(FtpConnection* connection, const char* path, std::vector<std::string>& lines);
bool ftpList(FtpConnection* connection, const char* path, std::vector<std::string>& lines);
// RETR into the file, or appended to the text when the file is null. ASCII
// turns CR LF into LF; binary keeps the bytes.
int ftpRetrieve(FtpConnection* connection, FILE* file, std::string* text, const char* path,
                int binary);
// STOR of the open file; ASCII writes CR before every LF.
int ftpStore(FtpConnection* connection, const char* path, FILE* file, int binary);

// The pieces below are the client's own, open for its tests.

// The control port to connect to: 0 stands for the standard port 21.
int ftpControlPort(int port);
// One command line ("CMD" or "CMD arg", CR LF); 0 when it would not fit the
// line buffer or cannot be sent whole.
int ftpSendCommand(FtpConnection* connection, const char* command, const char* argument);
// Reads the reply's lines up to its final one ("ddd "): code and text.
int ftpReadReply(FtpConnection* connection);
// The reply parser on one line: the code when the line is a final reply
// line ("ddd text"), else -1; `text` gets what follows the blank.
int ftpFinalReplyCode(const std::string& line, std::string& text);
// The size a transfer's opening reply announces, "... (1048576 bytes)." as
// most servers write it; -1 when it names none.
long long ftpAnnouncedSize(const std::string& replyText);
// Splits listing data at CR LF; a last line without CR LF is dropped.
std::vector<std::string> ftpSplitListing(const std::string& data);
// The ASCII conversion of a received piece: CR LF becomes LF; a CR is held
// back in *heldCr until the next byte is seen.
void ftpAsciiFromWire(const char* bytes, std::size_t count, bool* heldCr, std::string& out);
