#pragma once
// Which application server a front end talks to, and the connection to it:
// a recommendation of the load-balancing redirector (when load balancing is
// on), the local unix socket (when configured), or a configured IPv4 address
// and port. A failed connection asks the redirector to restart the server
// and, when it says it did, retries every 2 seconds for up to two minutes.
//
// The front end hands the server password to whatever listens on the unix
// socket, and trusts the redirector's answers, so both unix peers are
// checked first: their uid must be 0 or the expected server uid (the
// configured one, else the owner of the socket file).

#include <sys/types.h>

#include "common/vxstring.h"
#include "frontends/comm_cache.h"

namespace zfe {

extern const char* const kZarvClientSocket;    // "/tmp/zarvclient.sock"
extern const char* const kZarvRedirectSocket;  // "/tmp/zarvredirect.sock"
constexpr int kDefaultZarvServerPort = 6018;

struct SZarvServer {
    int alwaysOne = 1;
    int useUnixSocket = 0;
    vxstring host;  // dotted IPv4 address, or the socket path
    int port = kDefaultZarvServerPort;
};

// The settings of the choice (read-only after start-up).
struct ServerChoiceSettings {
    bool loadBalance = false;
    bool unixSocket = false;
    vxstring serverIp;
    int serverPort = kDefaultZarvServerPort;
};

// The uid a unix-socket peer other than root must have. Unset (the default)
// means: the owner of the socket file.
void setExpectedServerUid(bool set, uid_t uid);

// The same from a setting's text ("zarvserveruid"): null leaves it unset; a
// text that is no uid trusts no one but root.
void setExpectedServerUidText(const char* text);

// True when the peer of a connected unix socket runs as root or as the
// expected uid (see setExpectedServerUid) for the socket file at `path`.
bool isTrustedUnixPeer(int fd, const char* path);

// Fills the server record from the settings (asks the redirector when load
// balancing is on). Always 1.
int figureout_ZarvServer(const ServerChoiceSettings& settings, const char* sessionId,
                         SZarvServer* server);

// Connects and hands over a new channel the caller owns. 1 or 0.
int connect_ZarvServer(const SZarvServer& server, CCommCache** channel);

// 1 connected (*fd set); -1 no socket, an address that is not a dotted IPv4
// address or the TCP retries ran out; -2 the unix-socket retries ran out;
// -3 the unix-socket peer is not trusted (nothing was sent to it).
int connect_zarvserver_byTcp(const SZarvServer& server, int* fd);

// A unix stream socket with SO_KEEPALIVE connected to path, or 0.
int Open_Unix_Socket(const char* path);

// 1 when the redirector recommended a server (host and port set), else 0.
int AskFor_Recommended_ZarvHost(const char* sessionId, vxstring* host, int* port);

// The redirector's answer to a restart request (non-zero: restarted), 0 on
// any failure.
int Ask_RestartZarvServer(int isUnix, const char* host);

// The pause between connection attempts after a restart, in seconds (2);
// tests keep the default.
constexpr int kReconnectPauseSeconds = 2;
constexpr int kMaxConnectAttempts = 61;

}  // namespace zfe
