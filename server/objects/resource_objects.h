// Objects that keep an operating-system resource in a script variable
// between tags: a TCP connection (the socket tags) and a logged-in FTP
// session (the FTP tags). Each only owns its resource and releases it when
// the last reference goes, so a page that never closes still frees it at the
// end of the request (or, in the shared scope, when the variable is
// removed). The closing tags take the resource out first, so it is never
// released twice. The file object is zarv_file.h.
#pragma once

#include "server/core/base/zarv_object.h"

struct FtpConnection;

class CZarvSocket : public CZarvObject {
public:
    explicit CZarvSocket(bool shared);
    ~CZarvSocket() override;

    // -1: no socket.
    int socket() const { return m_socket; }
    // Hands the descriptor over to the caller (the socket becomes -1).
    int takeSocket();
    void setSocket(int socket) { m_socket = socket; }
    int timeout() const { return m_timeout; }
    void setTimeout(int seconds) { m_timeout = seconds; }

private:
    int m_socket = -1;
    int m_timeout = 0;
};

class CZarvFtp : public CZarvObject {
public:
    explicit CZarvFtp(bool shared);
    ~CZarvFtp() override;

    // Null: no connection (after KelFtpClose).
    FtpConnection* connection() const { return m_connection; }
    // Holds the connection with the FTP client's function that frees it, so
    // the object frees it without calling up into the client.
    void setConnection(FtpConnection* connection, int (*freeConnection)(FtpConnection*)) {
        m_connection = connection;
        m_freeConnection = freeConnection;
    }
    // Frees the held connection (the control socket is closed without QUIT).
    void closeConnection();
    int timeout() const { return m_timeout; }
    void setTimeout(int seconds) { m_timeout = seconds; }

private:
    FtpConnection* m_connection = nullptr;
    int (*m_freeConnection)(FtpConnection*) = nullptr;
    int m_timeout = 0;
};

// The object behind a reference when it is of that kind, else null.
CZarvSocket* asSocketObject(CZarvObject* object);
CZarvFtp* asFtpObject(CZarvObject* object);
