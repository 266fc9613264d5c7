// zarv_isolate: runs an end-to-end test program, given as the arguments, in
// a mount and a network namespace of its own: a private tmpfs on /tmp and a
// loopback interface of its own. The fixed front-end socket
// /tmp/zarvclient.sock and the fixed ports (6018, 6028, 6889) then stay as
// the system defines them, while any number of tests run at once and none
// meets a server outside it (a demo, a benchmark, another test). Servers a
// test starts itself (zarvsvr, lighttpd, PostgreSQL ...) live in the same
// namespaces.
//
// ctest decides once per run whether namespaces work here (root, and the
// namespaces allowed) and sets ZARV_E2E_ISOLATE=1 if so; without it the
// program runs as it is (exec'd in place), and ctest serialises the e2e tests
// with a lock instead (see tests/CMakeLists.txt).
//
// As the private /tmp vanishes with the namespace, a failing test's /tmp is
// copied to e2e-kept/<pid>/ in the working folder (build/tests under ctest),
// where the server folders it names can still be read.
//
// Every e2e test starts through this program, so it is one exec doing in
// system calls what a shell, unshare, mount and ip did in five.
//
// Exit status as a shell running the test would give it: the test's own,
// 128 + the signal that ended it, 126/127 when it cannot be run, and 125
// when the namespaces cannot be set up.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const char kName[] = "zarv_isolate";
const int kSetupFailed = 125;

bool failed(const char* what) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, what, std::strerror(errno));
    return false;
}

// The loopback of a new network namespace starts down; up, the kernel gives
// it 127.0.0.1 and ::1.
bool bringLoopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed("cannot open a socket to bring the loopback up");
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    int error = errno;
    close(fd);
    errno = error;
    return up || failed("cannot bring the loopback up");
}

bool isolate() {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return failed("cannot make a mount and a network namespace");
    // Else the tmpfs below would spread to the machine's own /tmp.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("cannot make the mount tree private");
    if (mount("zarv-e2e-tmp", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return failed("cannot mount a private /tmp");
    return bringLoopbackUp();
}

[[noreturn]] void runTest(char** command) {
    execvp(command[0], command);
    int error = errno;
    std::fprintf(stderr, "%s: cannot run %s: %s\n", kName, command[0], std::strerror(error));
    _exit(error == ENOENT ? 127 : 126);
}

int waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            failed("cannot wait for the test");
            return kSetupFailed;
        }
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// What is left in a failing test's /tmp: its files, folders and links.
// Sockets and pipes are passed over (nothing to read in them once their
// servers are gone), and an entry that cannot be copied does not stop the
// rest.
void copyTree(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::recursive_directory_iterator walk(from, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::path target = to / walk->path().lexically_relative(from);
        std::error_code ignored;
        fs::file_status status = walk->symlink_status(ignored);
        if (fs::is_directory(status)) {
            if (!fs::create_directory(target, walk->path(), ignored))
                walk.disable_recursion_pending();
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(walk->path(), target, ignored);
        } else if (fs::is_symlink(status)) {
            fs::copy_symlink(walk->path(), target, ignored);
        }
    }
}

// The copy goes by a path relative to the working folder: when that folder
// lies under /tmp, its absolute name now leads into the private /tmp.
void keepPrivateTmp() {
    std::error_code error;
    if (fs::is_empty("/tmp", error) || error)
        return;
    const fs::path kept = fs::path("e2e-kept") / std::to_string(getpid());
    const fs::path shown = fs::current_path(error) / kept;
    if (!fs::create_directories(kept, error) && error) {
        std::fprintf(stderr, "%s: cannot keep the private /tmp of this test in %s: %s\n", kName,
                     shown.c_str(), error.message().c_str());
        return;
    }
    copyTree("/tmp", kept);
    std::fprintf(stderr, "%s: the private /tmp of this test is kept in %s\n", kName, shown.c_str());
}

bool isolationAsked() {
    const char* flag = std::getenv("ZARV_E2E_ISOLATE");
    return flag && std::strcmp(flag, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: [ZARV_E2E_ISOLATE=1] %s PROGRAM [ARGUMENT...]\n", kName);
        return kSetupFailed;
    }
    char** test = argv + 1;
    if (!isolationAsked())
        runTest(test);
    if (!isolate())
        return kSetupFailed;
    // The test runs as a child, so that its /tmp can still be copied when
    // it fails.
    pid_t child = fork();
    if (child < 0) {
        failed("cannot start the test");
        return kSetupFailed;
    }
    if (child == 0)
        runTest(test);
    int status = waitFor(child);
    if (status != 0)
        keepPrivateTmp();
    return status;
}
