// The server's SIGTERM handler and the start-up calls into the database layer.

#include "server/data/db_gateway.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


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

}  // namespace
