/*
 * Runs the Python mail sink as a child process and deals with it only through its folder. The
 * child's port file is polled at start, stored messages are read from msg-1.txt, msg-2.txt and on,
 * and the setters leave control files there. The destructor ends the child with SIGTERM and reaps
 * it.
 */
#include "tests/support/smtp_sink.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/test_paths.h"

namespace zarvtest {

namespace {

// Reads a whole file as bytes; a file that cannot be opened yields "", which the callers read as
// not there yet.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// A port file left by an earlier sink in this folder is removed first, so the wait below reads
// only this child's port.
SmtpSink::SmtpSink(const std::string& folder) : folder_(folder) {
    ::mkdir(folder_.c_str(), 0700);
    ::unlink((folder_ + "/port").c_str());
    std::string script = sourceDir() + "/tests/support/smtp_sink.py";
    pid_ = ::fork();
    // exec returns only on failure; _exit(127) then ends the child without running the parent's
    // atexit handlers.
    if (pid_ == 0) {
        // argv[0] by its full name: a bare "python3" sends Python to the first
        // python3 on PATH for its library, another installation's there.
        ::execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), folder_.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to a minute: Python's start-up and imports take seconds on a loaded
    // machine, and the loop ends as soon as the sink writes its port.
    for (int tries = 0; tries < 1200 && pid_ > 0; ++tries) {
        // 1200 tries of 50 ms make the minute. A child that has exited sets pid_ to -1, so no
        // signal is sent later, and port_ stays 0, so running() is false.
        std::string port = slurp(folder_ + "/port");
        if (!port.empty()) {
            port_ = std::atoi(port.c_str());
            break;
        }
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SmtpSink::~SmtpSink() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

std::vector<SinkMessage> SmtpSink::messages() const {
    std::vector<SinkMessage> out;
    // Stops at the first missing number. A file holds the sender, then the tab-separated
    // recipients, then the data: "a@x\nb@y\tc@z\nHi" gives from "a@x", to {"b@y", "c@z"} and data
    // "Hi".
    for (int n = 1;; ++n) {
        std::string path = folder_ + "/msg-" + std::to_string(n) + ".txt";
        if (::access(path.c_str(), F_OK) != 0)
            break;
        std::string bytes = slurp(path);
        SinkMessage message;
        std::size_t first = bytes.find('\n');
        std::size_t second = bytes.find('\n', first + 1);
        message.from = bytes.substr(0, first);
        std::string to = bytes.substr(first + 1, second - first - 1);
        std::stringstream list(to);
        for (std::string item; std::getline(list, item, '\t');)
            message.to.push_back(item);
        message.data = bytes.substr(second + 1);
        out.push_back(message);
    }
    return out;
}

std::size_t SmtpSink::messageCount() const {
    std::size_t count = 0;
    while (::access((folder_ + "/msg-" + std::to_string(count + 1) + ".txt").c_str(), F_OK) == 0)
        ++count;
    return count;
}

std::vector<SinkMessage> SmtpSink::waitForMessages(std::size_t count, int seconds) const {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Reads once before any wait, and may return fewer than count when the limit passes.
    std::vector<SinkMessage> found = messages();
    while (found.size() < count && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = messages();
    }
    return found;
}

std::string SmtpSink::check(std::size_t number,
                            const std::map<std::string, std::string>& expected) const {
    // Each expected value goes to a file named by its key. 2>&1 folds the script's errors into the
    // findings, and a non-zero exit adds a note.
    std::string folder = folder_ + "/expected-" + std::to_string(number);
    ::mkdir(folder.c_str(), 0700);
    for (const auto& entry : expected)
        std::ofstream(folder + "/" + entry.first, std::ios::binary) << entry.second;
    std::string command = "/usr/bin/python3 " + sourceDir() + "/tests/support/mail_check.py " +
                          folder_ + "/msg-" + std::to_string(number) + ".txt " + folder + " 2>&1";
    std::string findings;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char piece[4096];
        std::size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, out)) > 0)
            findings.append(piece, n);
        if (::pclose(out) != 0)
            findings += "mail_check.py failed";
    }
    return findings;
}

void SmtpSink::refuse(const std::string& address) {
    // Appended one address a line, so each call adds a recipient.
    std::ofstream(folder_ + "/refuse", std::ios::app) << address << "\n";
}

void SmtpSink::answer421Once() {
    std::ofstream(folder_ + "/421once") << "1";
}

void SmtpSink::endIdleSessions(double seconds, bool say421) {
    // Written as "<seconds> 421" or "<seconds> close", replacing any earlier setting.
    std::ofstream(folder_ + "/idle") << seconds << " " << (say421 ? "421" : "close");
}

}  // namespace zarvtest
