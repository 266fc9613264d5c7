// The server's SIGTERM handler and the start-up calls into the database layer.

#include "server/data/db_gateway.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(ServerSigterm, EndsTheProcessWithStatusZeroAndKillsTheGateway) {
    // The gateway holds the pipe's write end: the test's read sees the end
    // of the pipe once the gateway is gone.
    int gatewayAlive[2];
    ASSERT_EQ(pipe(gatewayAlive), 0);
    pid_t server = fork();
    if (server == 0) {
        // Stands for the server: a "gateway" child of its own, then the handler.
        pid_t gateway = fork();
        if (gateway == 0) {
            close(gatewayAlive[0]);
            pause();
            _exit(5);
        }
        close(gatewayAlive[1]);
        static volatile pid_t place = 0;
        startDbGateway(&place);
        if (place != 0)
            _exit(3);
        place = gateway;
        raise(SIGTERM);
        _exit(4);  // not reached: the handler ends the process
    }
    ASSERT_GT(server, 0);
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(gatewayAlive[1]);
    char byte;
    EXPECT_EQ(read(gatewayAlive[0], &byte, 1), 0);
    close(gatewayAlive[0]);
}

TEST(ServerSigterm, NoGatewayMeansNothingIsSignalled) {
    pid_t server = fork();
    if (server == 0) {
        volatile pid_t place = -1;
        EXPECT_EQ(startDbGateway(&place), 0);
        if (place != 0)
            _exit(3);
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ChownTree, GivesTheWholeTreeToTheAccount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change owners";
    passwd* account = getpwnam("nobody");
    if (account == nullptr)
        GTEST_SKIP() << "no account named nobody";
    const uid_t nobody = account->pw_uid;
    char pattern[] = "/tmp/zarv-chown-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string root = pattern;
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    std::ofstream(root + "/sub/file") << "x";

    chownTreeTo(root.c_str(), 1, "nobody");
    for (const std::string& path : {root, root + "/sub", root + "/sub/file"}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, nobody) << path;
    }
    chownTreeTo(root.c_str(), 1, "no-such-zarvel-account");
    struct stat info {};
    ASSERT_EQ(stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody);
    std::string command = "rm -rf " + root;
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
