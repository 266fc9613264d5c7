// zarv_isolate: runs an end-to-end test program, given as the arguments, in
// a mount, a network and a process namespace of its own: a private tmpfs on
// /tmp, a loopback interface of its own, and process ids of its own. The fixed front-end socket
// /tmp/zarvclient.sock and the fixed ports (6018, 6028, 6889) then stay as
// the system defines them, while any number of tests run at once and none
// meets a server outside it (a demo, a benchmark, another test). Servers a
// test starts itself (zarvsvr, lighttpd, PostgreSQL ...) live in the same
// namespaces.
//
// The process namespace ends those servers with the test, however it ends.
// Its first process (the namespace's init, a child of this program) starts
// the test, reaps whatever is handed to it, and exits with the test's
// status once the test has ended: the kernel then kills every process left
// in the namespace. It also gets SIGKILL when this program dies (ctest's
// time-out kills this program, not the test), so a test never outlives its
// launcher either. /proc is mounted afresh for the namespace, so that the
// ids a test reads (a daemon's pid file) name its own processes there.
//
// ctest decides once per run whether namespaces work here (root, and the
// namespaces allowed) and sets ZARV_E2E_ISOLATE=1 if so; without it the
// program runs as it is (exec'd in place), and ctest serialises the e2e tests
// with a lock instead (see tests/CMakeLists.txt).
//
// A checkout or build that lies under the machine's /tmp (a clone in
// /tmp/...) would vanish behind the private /tmp, and the test with it: the
// folders the test runs from are bound back at their own paths inside it.
// Those are the working folder, the program's folder and each folder given
// with --keep (ctest gives the source and build folders).
//
// As the private /tmp vanishes with the namespace, a failing test's /tmp is
// copied to e2e-kept/<pid>/ in the working folder (build/tests under ctest),
// where the server folders it names can still be read; the folders bound
// back are not part of that copy.
//
// Every e2e test starts through this program, so it is one exec doing in
// system calls what a shell, unshare, mount and ip did in five.
//
// Exit status as a shell running the test would give it: the test's own,
// 128 + the signal that ended it, 126/127 when it cannot be run, and 125
// when the namespaces cannot be set up.

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
    ifreq request{};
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

// A folder of the machine's /tmp the test runs from, held open while the
// private /tmp is mounted over it and then bound back at its own path.
struct KeptFolder {
    fs::path path;
    int fd = -1;
};

bool underTmp(const fs::path& path) {
    auto part = path.begin();
    return part != path.end() && *part == "/" && ++part != path.end() && *part == "tmp" &&
           ++part != path.end();
}

bool inside(const fs::path& path, const fs::path& folder) {
    auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The folders under /tmp among `wanted`, by their real paths, none inside
// another (binding the outer one shows it already).
std::vector<KeptFolder> foldersUnderTmp(const std::vector<fs::path>& wanted) {
    std::vector<fs::path> real;
    for (const fs::path& path : wanted) {
        std::error_code error;
        fs::path resolved = fs::canonical(path, error);
        if (!error && underTmp(resolved) && fs::is_directory(resolved, error))
            real.push_back(resolved);
    }
    std::sort(real.begin(), real.end());
    std::vector<KeptFolder> kept;
    for (const fs::path& path : real) {
        if (kept.empty() || !inside(path, kept.back().path))
            kept.push_back({path, -1});
    }
    return kept;
}

bool bindBack(std::vector<KeptFolder>& kept) {
    for (KeptFolder& folder : kept) {
        std::error_code error;
        fs::create_directories(folder.path, error);
        const std::string source = "/proc/self/fd/" + std::to_string(folder.fd);
        bool bound = !error && mount(source.c_str(), folder.path.c_str(), nullptr, MS_BIND | MS_REC,
                                     nullptr) == 0;
        close(folder.fd);
        folder.fd = -1;
        if (!bound) {
            std::fprintf(stderr, "%s: cannot keep %s visible in the private /tmp: %s\n", kName,
                         folder.path.c_str(),
                         error ? error.message().c_str() : std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool isolate(std::vector<KeptFolder>& kept) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0)
        return failed("cannot make a mount, a network and a process namespace");
    // Else the tmpfs below would spread to the machine's own /tmp.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("cannot make the mount tree private");
    // Opened before the mount hides them; bound from the open folder after.
    for (KeptFolder& folder : kept) {
        folder.fd = open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder.fd < 0)
            return failed(("cannot open " + folder.path.string()).c_str());
    }
    if (mount("zarv-e2e-tmp", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return failed("cannot mount a private /tmp");
    return bindBack(kept) && bringLoopbackUp();
}

[[noreturn]] void runTest(char** command) {
    execvp(command[0], command);
    int error = errno;
    std::fprintf(stderr, "%s: cannot run %s: %s\n", kName, command[0], std::strerror(error));
    _exit(error == ENOENT ? 127 : 126);
}

// The exit status a shell would give for a wait status.
int shellStatus(int status) {
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// The namespace's init: tied to this program's life through the parent-death
// signal (and `lifeline`, whose other end only this program holds, for a
// death before the signal was set), it mounts /proc, starts the test and
// reaps every process until the test has ended.
[[noreturn]] void runInit(char** test, int lifeline) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        _exit(kSetupFailed);
    pollfd parent{lifeline, POLLIN, 0};
    if (poll(&parent, 1, 0) != 0)
        _exit(kSetupFailed);  // the launcher is gone already
    close(lifeline);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        failed("cannot mount /proc for the process namespace");
        _exit(kSetupFailed);
    }
    pid_t child = fork();
    if (child < 0) {
        failed("cannot start the test");
        _exit(kSetupFailed);
    }
    if (child == 0)
        runTest(test);
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(-1, &status, 0);
        if (ended == child)
            _exit(shellStatus(status));
        if (ended < 0 && errno != EINTR)
            _exit(kSetupFailed);
    }
}

int waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            failed("cannot wait for the test");
            return kSetupFailed;
        }
    }
    return shellStatus(status);
}

bool isKept(const fs::path& path, const std::vector<KeptFolder>& kept) {
    for (const KeptFolder& folder : kept) {
        if (folder.path == path)
            return true;
    }
    return false;
}

// A folder made only to hold the mount point of a kept folder.
bool leadsToKept(const fs::path& path, const std::vector<KeptFolder>& kept) {
    for (const KeptFolder& folder : kept) {
        if (inside(folder.path, path))
            return true;
    }
    return false;
}

// Whether `folder` holds nothing but the ways to the kept folders.
bool holdsOnlyKept(const fs::path& folder, const std::vector<KeptFolder>& kept) {
    std::error_code error;
    for (fs::directory_iterator walk(folder, error); !error && walk != fs::directory_iterator();
         walk.increment(error)) {
        const fs::path& path = walk->path();
        if (isKept(path, kept))
            continue;
        if (!leadsToKept(path, kept) || !holdsOnlyKept(path, kept))
            return false;
    }
    return !error;
}

// What is left in a failing test's /tmp: its files, folders and links.
// Sockets and pipes are passed over (nothing to read in them once their
// servers are gone), and an entry that cannot be copied does not stop the
// rest. The kept folders are the machine's, not the test's: left out.
void copyTree(const fs::path& from, const fs::path& to, const std::vector<KeptFolder>& kept) {
    std::error_code error;
    fs::recursive_directory_iterator walk(from, fs::directory_options::skip_permission_denied,
                                          error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (isKept(walk->path(), kept)) {
            walk.disable_recursion_pending();
            continue;
        }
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
void keepPrivateTmp(const std::vector<KeptFolder>& kept) {
    if (holdsOnlyKept("/tmp", kept))
        return;
    std::error_code error;
    const fs::path keptTmp = fs::path("e2e-kept") / std::to_string(getpid());
    const fs::path shown = fs::current_path(error) / keptTmp;
    if (!fs::create_directories(keptTmp, error) && error) {
        std::fprintf(stderr, "%s: cannot keep the private /tmp of this test in %s: %s\n", kName,
                     shown.c_str(), error.message().c_str());
        return;
    }
    copyTree("/tmp", keptTmp, kept);
    std::fprintf(stderr, "%s: the private /tmp of this test is kept in %s\n", kName, shown.c_str());
}

bool isolationAsked() {
    const char* flag = std::getenv("ZARV_E2E_ISOLATE");
    return flag && std::strcmp(flag, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char usage[] =
        "usage: [ZARV_E2E_ISOLATE=1] %s [--keep FOLDER]... PROGRAM [ARGUMENT...]\n";
    std::vector<fs::path> wanted;
    int first = 1;
    while (first + 1 < argc && std::strcmp(argv[first], "--keep") == 0) {
        wanted.push_back(argv[first + 1]);
        first += 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, usage, kName);
        return kSetupFailed;
    }
    char** test = argv + first;
    if (!isolationAsked())
        runTest(test);
    std::error_code error;
    wanted.push_back(fs::current_path(error));
    if (std::strchr(test[0], '/') != nullptr)
        wanted.push_back(fs::path(test[0]).parent_path());
    std::vector<KeptFolder> kept = foldersUnderTmp(wanted);
    if (!isolate(kept))
        return kSetupFailed;
    // The test runs below the namespace's init, a child, so that its /tmp
    // can still be copied when it fails.
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0) {
        failed("cannot make a pipe");
        return kSetupFailed;
    }
    pid_t child = fork();
    if (child < 0) {
        failed("cannot start the test");
        return kSetupFailed;
    }
    if (child == 0) {
        close(lifeline[1]);
        runInit(test, lifeline[0]);
    }
    close(lifeline[0]);
    int status = waitFor(child);
    if (status != 0)
        keepPrivateTmp(kept);
    return status;
}
