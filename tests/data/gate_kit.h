// A raw client of the gateway protocol for tests: sends packets, reads
// replies, and serves a session on the other end of a socket pair.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbgate/db_gate_session.h"
#include "dbgate/gate_packet.h"

namespace gate_kit {

class RawClient : public CGatePacketIo {
public:
    RawClient() = default;
    explicit RawClient(int socket) { setSocket(socket); }
    ~RawClient() { closeSocket(); }

    void closeSocket() {
        if (socket() >= 0)
            ::close(static_cast<int>(socket()));
        setSocket(kNoGateSocket);
    }

    // Connects to a unix socket; false when nobody listens there.
    bool connectUnix(const std::string& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
        setSocket(fd);
        return true;
    }

    // Sends the packets (a command and its arguments) and writes them out.
    void send(const std::vector<std::string>& packets) {
        for (const std::string& p : packets)
            Send_Bin_Pkt(p.data(), static_cast<uint32_t>(p.size()));
        flushPending();
    }
    // The next packet; "<closed>" when the stream ended.
    std::string read() {
        try {
            GatePacket packet;
            Get_Reply(packet);
            return std::string(packet.text(), packet.length);
        } catch (const CSocketException&) {
            return "<closed>";
        }
    }
    std::vector<std::string> read(int count) {
        std::vector<std::string> packets;
        for (int i = 0; i < count; ++i)
            packets.push_back(read());
        return packets;
    }
    // Sends a command and reads `count` reply packets.
    std::vector<std::string> ask(const std::vector<std::string>& packets, int count) {
        send(packets);
        return read(count);
    }
    // 1001 with the usual arguments for that DBMS and database.
    std::vector<std::string> connect(const std::string& dbms, const std::string& database) {
        send({"1001", "ds", "host", "0", dbms, "user", "secret", database});
        std::string first = read();
        if (first == "0")
            return {first};
        return {first, read()};
    }
    // Writes raw bytes, past the packet layer.
    void sendRaw(const std::string& bytes) {
        ASSERT_EQ(::write(static_cast<int>(socket()), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
};

// A session served on a thread over a socket pair; the client end is
// `client`. The destructor closes the client end and joins the session.
class PairedSession {
public:
    PairedSession() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            return;
        client.setSocket(ends[0]);
        served_ = std::thread([fd = ends[1]] {
            serveGatewayConnection(fd);
            ::close(fd);
        });
    }
    ~PairedSession() {
        client.closeSocket();
        if (served_.joinable())
            served_.join();
    }
    RawClient client;

private:
    std::thread served_;
};

}  // namespace gate_kit

namespace gate_kit {

// A gateway served by threads of the test process, on "zarvdbgate.sock" in
// a folder of its own and on a TCP port of 127.0.0.1, over the registry of
// this process. `stop` ends every stream and the listeners.
class InProcessGateway {
public:
    explicit InProcessGateway(const std::string& folder)
        : socketPath_(folder + "/zarvdbgate.sock") {
        unixListener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_.c_str());
        ::unlink(socketPath_.c_str());
        EXPECT_EQ(::bind(unixListener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::listen(unixListener_, 16);
        tcpListener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in tcp{};
        tcp.sin_family = AF_INET;
        tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(tcpListener_, reinterpret_cast<sockaddr*>(&tcp), sizeof tcp), 0);
        socklen_t length = sizeof tcp;
        getsockname(tcpListener_, reinterpret_cast<sockaddr*>(&tcp), &length);
        port_ = ntohs(tcp.sin_port);
        ::listen(tcpListener_, 16);
        for (int listener : {unixListener_, tcpListener_})
            acceptors_.emplace_back([this, listener] { acceptLoop(listener); });
    }
    ~InProcessGateway() { stop(); }

    int port() const { return port_; }

    void stop() {
        if (stopped_)
            return;
        stopped_ = true;
        for (int listener : {unixListener_, tcpListener_})
            ::shutdown(listener, SHUT_RDWR);
        for (std::thread& t : acceptors_)
            t.join();
        {
            std::lock_guard<std::mutex> hold(streamsMutex_);
            for (int stream : streams_)
                ::shutdown(stream, SHUT_RDWR);
        }
        for (std::thread& t : sessions_)
            t.join();
        for (int stream : streams_)
            ::close(stream);
        ::close(unixListener_);
        ::close(tcpListener_);
        ::unlink(socketPath_.c_str());
    }

private:
    void acceptLoop(int listener) {
        for (;;) {
            int stream = ::accept(listener, nullptr, nullptr);
            if (stream < 0)
                return;
            std::lock_guard<std::mutex> hold(streamsMutex_);
            streams_.push_back(stream);
            sessions_.emplace_back([stream] {
                serveGatewayConnection(stream);
                // Closed by stop(), so that a shutdown never meets a reused number.
            });
        }
    }

    std::string socketPath_;
    int unixListener_ = -1;
    int tcpListener_ = -1;
    int port_ = 0;
    bool stopped_ = false;
    std::vector<std::thread> acceptors_;
    std::mutex streamsMutex_;  // guards streams_ and sessions_
    std::vector<int> streams_;
    std::vector<std::thread> sessions_;
};

}  // namespace gate_kit
