// Socket and FTP objects release what they hold with their last reference,
// so a page that never closes them leaves no descriptor behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/core/base/object_ref.h"
#include "server/net/ftp_client.h"
#include "server/objects/object_factories.h"
#include "server/objects/resource_objects.h"
#include "tests/support/scripted_peer.h"

namespace resource_objects_test {

namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(ResourceObjects, TheLastReferenceClosesASocket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    {
        CObjectRef held(newSocketObject(nullptr, pair[0], 7));
        CZarvSocket* socket = asSocketObject(held.get());
        ASSERT_NE(socket, nullptr);
        EXPECT_EQ(socket->kind(), OBJ_SOCKET);
        EXPECT_EQ(socket->timeout(), 7);
        EXPECT_TRUE(isOpen(pair[0]));
    }
    EXPECT_FALSE(isOpen(pair[0]));
    // A socket a closing tag took out is not closed again.
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    {
        CObjectRef held(newSocketObject(nullptr, other[0], 7));
        EXPECT_EQ(asSocketObject(held.get())->takeSocket(), other[0]);
    }
    EXPECT_TRUE(isOpen(other[0]));
    close(other[0]);
    close(other[1]);
    close(pair[1]);
}

TEST(ResourceObjects, TheLastReferenceFreesAnFtpConnection) {
    zarvtest::ScriptedPeer peer([](int fd, std::string& recorded) {
        zarvtest::sendAll(fd, "220 hi\r\n");
        recorded = zarvtest::readUntilClosed(fd, 5000);
    });
    FtpConnection* connection = ftpConnect("127.0.0.1", peer.port(), 5);
    ASSERT_NE(connection, nullptr);
    int control = connection->controlSocket;
    {
        CObjectRef held(newFtpObject(nullptr, connection, 9));
        CZarvFtp* ftp = asFtpObject(held.get());
        ASSERT_NE(ftp, nullptr);
        EXPECT_EQ(ftp->kind(), OBJ_FTP);
        EXPECT_EQ(ftp->connection(), connection);
    }
    EXPECT_FALSE(isOpen(control));
    EXPECT_EQ(peer.recorded(), "");  // closed without QUIT
}

}  // namespace

}  // namespace resource_objects_test
