/*
 * Chooses and connects to the application server a front end uses. figureout_ZarvServer fills an
 * SZarvServer from the settings, preferring a redirector recommendation, then the local unix
 * socket, then the configured address. connect_ZarvServer dials it through
 * connect_zarvserver_byTcp, which, after a failed first attempt, asks the redirector for a restart
 * and retries. Every unix-socket connection, to the server or to the redirector, passes
 * isTrustedUnixPeer before anything is written. That check reads the expected uid that
 * setExpectedServerUid stores in file-level state at start-up.
 */
#include "frontends/server_choice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zfe {

const char* const kZarvClientSocket = "/tmp/zarvclient.sock";
const char* const kZarvRedirectSocket = "/tmp/zarvredirect.sock";

namespace {

// The configured server uid; a setting read once at start-up.
bool g_serverUidSet = false;
// Only meaningful while g_serverUidSet is true; otherwise the socket file's owner is the
// reference.
uid_t g_serverUid = 0;

void setKeepAlive(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

// One packet's text as a number, as the redirector's answers are read.
int readNumber(CCommCache& channel, bool* ok) {
    char* packet = nullptr;
    // A failed read sets *ok to false and returns 0, but success leaves *ok untouched, so callers
    // start it true and can chain several reads; atoi gives 0 for a packet that is not a number.
    if (channel.ReadPkt(&packet) < 0) {
        *ok = false;
        return 0;
    }
    int value = std::atoi(packet);
    delete[] packet;
    return value;
}

// A connection to the redirector, or -1 when none listens or it is not
// trusted.
int openRedirector() {
    int fd = Open_Unix_Socket(kZarvRedirectSocket);
    if (fd <= 0)
        return -1;
    // The peer is checked before the descriptor is handed out, so no question ever reaches an
    // untrusted listener.
    if (!isTrustedUnixPeer(fd, kZarvRedirectSocket)) {
        close(fd);
        return -1;
    }
    return fd;
}

// One connection attempt: 1, 0 failed, -3 untrusted peer. *fd set on 1.
int tryConnectOnce(const SZarvServer& server, int* fd) {
    if (server.useUnixSocket) {
        int s = Open_Unix_Socket(kZarvClientSocket);
        if (s <= 0)
            return 0;
        if (!isTrustedUnixPeer(s, kZarvClientSocket)) {
            close(s);
            return -3;
        }
        *fd = s;
        return 1;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    setKeepAlive(s);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.port));
    addr.sin_addr.s_addr = inet_addr(server.host);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return 0;
    }
    *fd = s;
    return 1;
}

}  // namespace

void setExpectedServerUid(bool set, uid_t uid) {
    g_serverUidSet = set;
    g_serverUid = uid;
}

void setExpectedServerUidText(const char* text) {
    if (text == nullptr) {
        setExpectedServerUid(false, 0);
        return;
    }
    // A value that is no uid trusts no one but root.
    char* end = nullptr;
    errno = 0;
    long uid = std::strtol(text, &end, 10);
    // Example: "1001" stores 1001; "", "12x", "-5" or an overflowing text all store uid_t(-1)
    // instead.
    bool valid = *text != '\0' && *end == '\0' && errno == 0 && uid >= 0 && uid < INT_MAX;
    setExpectedServerUid(true, valid ? static_cast<uid_t>(uid) : static_cast<uid_t>(-1));
}

bool isTrustedUnixPeer(int fd, const char* path) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    if (cred.uid == 0)
        return true;
    if (g_serverUidSet)
        return cred.uid == g_serverUid;
    // With no configured uid, the socket file's owner is the expected uid; a path that cannot be
    // stat'ed refuses the peer.
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    return cred.uid == st.st_uid;
}

int Open_Unix_Socket(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    setKeepAlive(fd);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Longer paths are cut to fit sun_path, and the zeroed addr keeps the copy terminated.
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return 0;
    }
    return fd;
}

int AskFor_Recommended_ZarvHost(const char* sessionId, vxstring* host, int* port) {
    int fd = openRedirector();
    if (fd < 0)
        return 0;
    CSocketCommCache channel(fd);
    bool ok =
        channel.WritePkt("__RECOMMEND") == 1 && channel.WritePkt(sessionId ? sessionId : "") == 1;
    int status = ok ? readNumber(channel, &ok) : -1;
    if (!ok || status < 0) {
        channel.Abort();
        return 0;
    }
    char* hostText = nullptr;
    if (channel.ReadPkt(&hostText) < 0) {
        channel.Abort();
        return 0;
    }
    int recommendedPort = readNumber(channel, &ok);
    channel.Close();
    // host and port are written only when the port packet was read, so a failure leaves the
    // caller's values as they were.
    if (ok) {
        *host = hostText;
        *port = recommendedPort;
    }
    delete[] hostText;
    return ok ? 1 : 0;
}

int Ask_RestartZarvServer(int isUnix, const char* host) {
    int fd = openRedirector();
    if (fd < 0)
        return 0;
    CSocketCommCache channel(fd);
    bool ok = channel.WritePkt("__NORESPONSE") == 1 && channel.WritePkt(isUnix ? "1" : "0") == 1 &&
              channel.WritePkt(host ? host : "") == 1;
    // Sends "__NORESPONSE", the socket kind as "1" or "0" and the host, then reads one number; any
    // write or read failure gives 0, which callers treat as not restarted.
    int answer = ok ? readNumber(channel, &ok) : 0;
    channel.Close();
    return ok ? answer : 0;
}

int figureout_ZarvServer(const ServerChoiceSettings& settings, const char* sessionId,
                         SZarvServer* server) {
    server->alwaysOne = 1;
    server->useUnixSocket = 0;
    vxstring host;
    int port = 0;
    if (settings.loadBalance && AskFor_Recommended_ZarvHost(sessionId, &host, &port)) {
        server->host = host;
        server->port = port;
        // A recommended port of 0 selects the unix socket, and the recommended host is kept as
        // given.
        if (port == 0)
            server->useUnixSocket = 1;
        return 1;
    }
    if (settings.unixSocket) {
        server->useUnixSocket = 1;
        server->host = kZarvClientSocket;
        server->port = 0;
        return 1;
    }
    server->host = settings.serverIp;
    server->port = settings.serverPort;
    return 1;
}

int connect_zarvserver_byTcp(const SZarvServer& server, int* fd) {
    *fd = -1;
    // No name lookup: an address that does not convert fails at once,
    // without asking the redirector.
    if (!server.useUnixSocket && inet_addr(server.host) == INADDR_NONE)
        return -1;
    int result = tryConnectOnce(server, fd);
    // Both success and an untrusted peer (-3) return here, so an untrusted peer never triggers a
    // restart request.
    if (result != 0)
        return result;
    const char* askedHost =
        server.useUnixSocket ? kZarvClientSocket : static_cast<const char*>(server.host);
    if (Ask_RestartZarvServer(server.useUnixSocket, askedHost) == 0)
        return server.useUnixSocket ? -2 : -1;
    // Attempts 2 through 61 make 60 retries, each after a 2-second pause: about 120 seconds of
    // retrying once the redirector confirms a restart.
    for (int attempt = 2; attempt <= kMaxConnectAttempts; ++attempt) {
        sleep(kReconnectPauseSeconds);
        result = tryConnectOnce(server, fd);
        if (result != 0)
            return result;
    }
    return server.useUnixSocket ? -2 : -1;
}

int connect_ZarvServer(const SZarvServer& server, CCommCache** channel) {
    *channel = nullptr;
    int fd = -1;
    // Every failure code (-1, -2, -3) collapses to 0 here.
    if (connect_zarvserver_byTcp(server, &fd) != 1)
        return 0;
    *channel = new CSocketCommCache(fd);
    return 1;
}

}  // namespace zfe
