/*
 * Runs the built zarvel binary as a child process in a new temporary folder and collects its
 * standard output, its exit code and how many bytes of standard input it read. start writes the
 * config and input files, then spawns the child with the folder as working directory, the input
 * file as standard input and a pipe as standard output, and starts a thread that drains the pipe
 * into output_. finish, called after a successful start, waits for the child, joins that thread
 * and builds the result. The destructor kills a child still running, closes the descriptors and
 * removes the folder, and runZarvel chains start and finish.
 */
#include "tests/support/zarvel_run.h"
#include "tests/support/test_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zarvtest {

namespace {

// Fails on open, on a short write or on a failed close; a file that opened is closed in each case.
bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

ZarvelProcess::~ZarvelProcess() {
    if (pid_ > 0) {
        // Killed and reaped before the join: the reader stops only at end of file, which needs the
        // child's end of the pipe closed.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
        reader_.join();
    if (outFd_ >= 0)
        close(outFd_);
    if (inFd_ >= 0)
        close(inFd_);
    std::error_code ignored;
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, ignored);
}

bool ZarvelProcess::start(const ZarvelRun& run) {
    char dir[] = "/tmp/zarvel-run-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    // Stored at once so the destructor removes the folder even when a later step fails.
    folder_ = dir;
    if (run.writeConf && !writeFile(folder_ + "/zarvel.conf", run.conf))
        return false;
    if (!writeFile(folder_ + "/stdin.bin", run.input))
        return false;
    // A file rather than a pipe: the child's copy of this descriptor shares its offset, which
    // finish reads back with lseek.
    inFd_ = open((folder_ + "/stdin.bin").c_str(), O_RDONLY | O_CLOEXEC);
    int pipeFds[2];
    if (inFd_ < 0 || pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;

    std::vector<std::string> envText;
    for (const auto& entry : run.env)
        envText.push_back(entry.first + "=" + entry.second);
    std::vector<char*> envp;
    for (std::string& text : envText)
        envp.push_back(&text[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argText = {run.programName};
    argText.insert(argText.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& text : argText)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    std::string program = zarvtest::binDir() + "/zarvel";

    // Spawned, not forked: a child that only calls exec has no use for a copy
    // of this large (sanitized) process's page tables.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFd_, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    pid_t child = -1;
    int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    pid_ = child;
    // Without closing the parent's write end the reader would never see end of file.
    close(pipeFds[1]);
    outFd_ = pipeFds[0];
    reader_ = std::thread([this] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(outFd_, buffer, sizeof buffer)) > 0)
            output_.append(buffer, static_cast<size_t>(n));
    });
    return true;
}

ZarvelResult ZarvelProcess::finish() {
    ZarvelResult result;
    if (pid_ <= 0)
        return result;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        usleep(10000);
    }
    // Cleared so the destructor does not signal a pid that is already reaped.
    pid_ = -1;
    if (reader_.joinable())
        reader_.join();
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = output_;
    // For example, a child that read 10 of 25 input bytes leaves the shared offset at 10.
    result.inputConsumed = static_cast<long>(lseek(inFd_, 0, SEEK_CUR));
    return result;
}

ZarvelResult runZarvel(const ZarvelRun& run) {
    ZarvelProcess process;
    if (!process.start(run))
        return ZarvelResult();
    return process.finish();
}

}  // namespace zarvtest
