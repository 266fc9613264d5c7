/*
 * Runs lighttpd for a test from a fresh folder under /tmp. start builds that folder: a copied
 * zarvel and its settings go in cgi-bin, and the configuration is filled in from
 * demo/lighttpd.conf.in plus any extra lines. It then forks lighttpd in the foreground and polls
 * the port until it accepts. stop or the destructor ends it by its pid, and the destructor also
 * removes the folder. runCommand and haveProgram run other programs and capture their standard
 * output.
 */
#include "tests/support/lighttpd_site.h"
#include "tests/support/test_paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zarvtest {

namespace {

// A missing or unreadable file gives an empty string rather than an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The inner block closes the stream before chmod, so the mode is set last: zarvel.conf ends at
// 0600 and zarvel at 0755.
bool writeAll(const std::string& path, const std::string& text, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            return false;
    }
    return chmod(path.c_str(), mode) == 0;
}

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement is never scanned again:
    // "@PORT@" replaced by "8080" at 10 goes on from 14.
    for (size_t pos = 0; (pos = text->find(from, pos)) != std::string::npos; pos += to.size())
        text->replace(pos, from.size(), to);
}

bool portAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

// lighttpd is stopped before its folder goes; folder_ is empty when start never made one.
LighttpdSite::~LighttpdSite() {
    stop();
    std::error_code ignored;
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, ignored);
}

// The lines go to extraConfig_, which start appends after the filled template; a later
// setExtraConfig replaces them.
void LighttpdSite::addTlsListener(int port, const std::string& certificate,
                                  const std::string& key) {
    extraConfig_ +=
        "server.modules += (\"mod_openssl\")\n"
        "$SERVER[\"socket\"] == \"127.0.0.1:" +
        std::to_string(port) +
        "\" {\n"
        "  ssl.engine = \"enable\"\n"
        "  ssl.pemfile = \"" +
        certificate +
        "\"\n"
        "  ssl.privkey = \"" +
        key + "\"\n}\n";
}

std::string LighttpdSite::errorLog() const {
    return readAll(folder_ + "/lighttpd-error.log");
}

bool LighttpdSite::start(std::string* why) {
    char dir[] = "/tmp/zarv-lighttpd-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        *why = "no folder";
        return false;
    }
    folder_ = dir;
    std::string cgiDir = folder_ + "/cgi-bin";
    mkdir(cgiDir.c_str(), 0755);
    // A copy, not a link: the program runs in the folder it is found in.
    if (!writeAll(cgiDir + "/zarvel", readAll(zarvtest::binDir() + "/zarvel"), 0755) ||
        !writeAll(cgiDir + "/zarvel.conf", zarvelConf_, 0600)) {
        *why = "cannot write cgi-bin";
        return false;
    }
    std::string conf = readAll(zarvtest::sourceDir() + "/demo/lighttpd.conf.in");
    replaceAll(&conf, "@SITE_DIR@", siteDir_);
    replaceAll(&conf, "@CGI_DIR@", cgiDir);
    replaceAll(&conf, "@LOG_DIR@", folder_);
    replaceAll(&conf, "@PID_FILE@", folder_ + "/lighttpd.pid");
    replaceAll(&conf, "@PORT@", std::to_string(port_));
    conf += "\n" + extraConfig_ + "\n";
    if (conf.empty() || !writeAll(folder_ + "/lighttpd.conf", conf)) {
        *why = "cannot write the configuration";
        return false;
    }
    // Checked before forking, because the wait below takes any listener on the port for lighttpd.
    if (portAccepts(port_)) {
        *why = "something already listens on port " + std::to_string(port_);
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Standard input and output go to /dev/null; standard error stays the test's. A failed
        // exec exits 127, which the wait loop sees as lighttpd ending.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execlp("lighttpd", "lighttpd", "-D", "-f", (folder_ + "/lighttpd.conf").c_str(), nullptr);
        _exit(127);
    }
    if (pid_ < 0) {
        *why = "fork failed";
        return false;
    }
    // Polled every 20 ms for up to 30 s; on time-out pid_ stays set, so stop or the destructor
    // still ends the process.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!portAccepts(port_)) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "lighttpd ended: " + errorLog();
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            *why = "lighttpd did not come up";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void LighttpdSite::stop() {
    if (pid_ <= 0)
        return;
    // SIGTERM first, then up to 20 s to exit before SIGKILL; pid_ is reset so a second stop does
    // nothing.
    kill(pid_, SIGTERM);
    int status;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

// *exitCode stays -1 when the pipe cannot be made or the program ends by a signal.
std::string runCommand(const std::vector<std::string>& argv, int* exitCode) {
    *exitCode = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::string();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(fds[1], 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Closing the parent's write end lets read see end of file once the child is done; reading
    // before waitpid keeps a full pipe from stalling the child.
    close(fds[1]);
    std::string out;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Asks sh's command -v, with the name pasted unquoted into the shell text.
bool haveProgram(const std::string& name) {
    int code;
    runCommand({"sh", "-c", "command -v " + name}, &code);
    return code == 0;
}

}  // namespace zarvtest
