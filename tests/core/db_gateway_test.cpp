// The server's SIGTERM handler, the gateway child it takes along, and the
// moment of the start-up at which that child is forked.

#include "dbgate/db_gateway.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "server/core/startup.h"
#include "server/wiring/server_wiring.h"

namespace db_gateway_test {

namespace {

// Runs `body` in a forked process inside a fresh temporary folder (the
// gateway child listens in the working directory) and returns its wait
// status. `alive` is a pipe whose write end the forked process, and so its
// gateway child, hold.
template <typename Body>
int inTemporaryFolder(int alive[2], Body body) {
    char folder[] = "/tmp/zarv-gateway-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return -1;
    pid_t server = fork();
    if (server == 0) {
        close(alive[0]);
        if (chdir(folder) != 0)
            _exit(6);
        body();
        _exit(4);  // not reached: the handler ends the process
    }
    close(alive[1]);
    int status = 0;
    waitpid(server, &status, 0);
    // The gateway child held the write end: end of file once it is gone too.
    char byte;
    EXPECT_EQ(read(alive[0], &byte, 1), 0);
    close(alive[0]);
    std::string remove = std::string("rm -rf ") + folder;
    EXPECT_EQ(std::system(remove.c_str()), 0);
    return status;
}

TEST(ServerSigterm, EndsTheProcessWithStatusZeroAndKillsTheGateway) {
    int alive[2];
    ASSERT_EQ(pipe(alive), 0);
    int status = inTemporaryFolder(alive, [] {
        static volatile pid_t place = 0;
        pid_t child = startDbGateway(&place);
        if (child <= 0 || place != child)
            _exit(3);
        raise(SIGTERM);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServerSigterm, AFailedForkMeansNothingIsSignalled) {
    int alive[2];
    ASSERT_EQ(pipe(alive), 0);
    int status = inTemporaryFolder(alive, [] {
        static volatile pid_t place = 0;
        startDbGateway(&place);
        // As after a fork that failed: no id kept, nothing to signal.
        pid_t child = place;
        place = 0;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        raise(SIGTERM);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

int threadsOfThisProcess() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

// The threads of the process before the start-up: 1, or 2 under
// ThreadSanitizer, whose runtime keeps a thread of its own.
int threadsBeforeStart = 0;

// Runs in the process that forks, just before each fork. The gateway's fork
// is the one made once the server's SIGTERM handler is in place; the
// process then ends with the number of threads the start-up added as
// status, before the start-up goes on.
void endAtTheGatewayFork() {
    struct sigaction current {};
    sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler == killGatewayAndExit)
        _exit(threadsOfThisProcess() - threadsBeforeStart);
}

// The child's loader, allocator and syslog must find no lock held by a
// thread it does not have: the server's start-up forks the gateway before
// it starts any thread of its own.
TEST(GatewayStart, ForkedWhileTheServerHasOneThread) {
    int alive[2];
    ASSERT_EQ(pipe(alive), 0);
    int status = inTemporaryFolder(alive, [] {
        signal(SIGTERM, SIG_DFL);
        pthread_atfork(endAtTheGatewayFork, nullptr, nullptr);
        threadsBeforeStart = threadsOfThisProcess();
        initServer();
        _exit(100);  // the start-up went on without forking the gateway
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "threads the start-up started before the gateway's fork";
}

}  // namespace

}  // namespace db_gateway_test
