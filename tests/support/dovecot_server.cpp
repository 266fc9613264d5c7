/*
 * Builds and runs a private dovecot for a test: the constructor makes a temporary folder with a
 * maildir per user, a passwd-file and a configuration naming two free loopback ports, forks
 * dovecot in the foreground and polls until both ports accept connections. Every failure leaves a
 * reason in failure_ and pid_ at -1, so ok() is false. The destructor stops a running child with
 * SIGTERM, reaps it and removes the folder. fillMailbox and messageFiles work on the maildir files
 * directly, beside the running server.
 */
#include "tests/support/dovecot_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zarvtest {

namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";

// Binding port 0 lets the kernel choose a free loopback port, read back with getsockname; 0 when
// bind or getsockname fails. The socket is closed so dovecot can bind the port itself.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// A blocking connect that succeeds only once something listens on the port.
bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct MailUser {
    // The values kept when there is no "mail" entry.
    uid_t uid = 8;
    gid_t gid = 8;
};

// The unprivileged owner of the maildirs: "mail" (8:8 when it is missing).
MailUser mailUser() {
    MailUser user;
    if (struct passwd* entry = getpwnam("mail")) {
        user.uid = entry->pw_uid;
        user.gid = entry->pw_gid;
    }
    return user;
}

// Stops at the first chown that fails, leaving the rest of the tree as it was; errors while
// walking the tree are ignored.
void chownTree(const std::string& path, const MailUser& owner) {
    if (chown(path.c_str(), owner.uid, owner.gid) != 0)
        return;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
        if (chown(entry.path().c_str(), owner.uid, owner.gid) != 0)
            return;
    }
}

}  // namespace

bool DovecotServer::installed() {
    return access(kDovecot, X_OK) == 0;
}

DovecotServer::DovecotServer(const std::vector<User>& users) {
    if (!installed()) {
        failure_ = "dovecot is not installed (scripts/install-deps.sh)";
        return;
    }
    char pattern[] = "/tmp/zarv-dovecot-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        failure_ = "no temporary folder";
        return;
    }
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);  // the mail user reaches its home through it
    MailUser owner = mailUser();
    std::string passwd;
    for (const User& user : users) {
        std::string home = dir_ + "/home/" + user.name;
        std::filesystem::create_directories(home + "/Maildir/cur");
        std::filesystem::create_directories(home + "/Maildir/new");
        std::filesystem::create_directories(home + "/Maildir/tmp");
        chownTree(dir_ + "/home", owner);
        // One passwd-file line, name:{PLAIN}password:uid:gid::home:: ; for user "ann" with
        // password "pw" and owner 8:8 it reads "ann:{PLAIN}pw:8:8::<dir>/home/ann::".
        passwd += user.name + ":{PLAIN}" + user.password + ":" + std::to_string(owner.uid) + ":" +
                  std::to_string(owner.gid) + "::" + home + "::\n";
    }
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::create_directories(dir_ + "/state");
    writeText(dir_ + "/passwd", passwd);
    pop3Port_ = freePort();
    imapPort_ = freePort();
    std::ostringstream conf;
    conf << "base_dir = " << dir_ << "/run\n"
         << "state_dir = " << dir_ << "/state\n"
         << "log_path = " << dir_ << "/dovecot.log\n"
         << "protocols = imap pop3\n"
         << "listen = 127.0.0.1\n"
         << "ssl = no\n"
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login\n"
         << "first_valid_uid = 1\n"
         << "mail_location = maildir:~/Maildir\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%n " << dir_
         << "/passwd\n}\n"
         << "userdb {\n  driver = passwd-file\n  args = username_format=%n " << dir_
         << "/passwd\n}\n"
         << "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = " << imapPort_
         << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n"
         << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " << pop3Port_
         << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n"
         << "service anvil {\n  chroot =\n}\n";
    // Port 0 on the imaps and pop3s listeners turns them off, and first_valid_uid = 1 admits the
    // mail user's low uid.
    writeText(dir_ + "/dovecot.conf", conf.str());

    std::string confPath = dir_ + "/dovecot.conf";
    pid_t child = fork();
    if (child == 0) {
        // -F keeps dovecot in the foreground, so the child pid is dovecot itself and can be
        // signalled and reaped; _exit(127) ends a child whose execl failed, which the polling loop
        // then sees as an early exit.
        execl(kDovecot, kDovecot, "-F", "-c", confPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        failure_ = "fork failed";
        return;
    }
    pid_ = child;
    // 100 tries 100 ms apart, about ten seconds; a child that has already exited is reaped with
    // WNOHANG and the log text goes into the reason.
    for (int wait = 0; wait < 100; ++wait) {
        if (accepts(pop3Port_) && accepts(imapPort_))
            return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "dovecot ended at start-up: " + logText();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // On timeout the child is stopped and reaped here and pid_ set to -1, so the destructor does
    // not signal it again.
    failure_ = "dovecot did not listen within ten seconds: " + logText();
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

DovecotServer::~DovecotServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string DovecotServer::maildir(const std::string& user) const {
    return dir_ + "/home/" + user + "/Maildir";
}

// Removing the whole maildir drops any earlier messages and their flags before the subfolders are
// made again.
void DovecotServer::fillMailbox(const std::string& user, const std::vector<std::string>& messages) {
    std::string folder = maildir(user);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    for (const char* sub : {"/cur", "/new", "/tmp"}) {
        std::filesystem::create_directories(folder + sub);
    }
    // Names that sort in delivery order: dovecot numbers new mail by them.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        char name[64];
        // Message 0 becomes "/new/1000000000.M1P1.zarvtest" and message 1
        // "/new/1000000001.M2P1.zarvtest"; the leading numbers keep the same width, so name order
        // is list order.
        std::snprintf(name, sizeof name, "/new/%lu.M%zuP1.zarvtest", 1000000000UL + i, i + 1);
        writeText(folder + name, messages[i]);
    }
    // The files were written by the test process, so they are handed to the mail user for dovecot
    // to read and move.
    chownTree(folder, mailUser());
}

// Looks in both cur and new, since a message can be in either; a missing folder is ignored and
// adds nothing, so an unknown user gives an empty list.
std::vector<std::string> DovecotServer::messageFiles(const std::string& user) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const char* sub : {"/cur", "/new"}) {
        for (const auto& entry :
             std::filesystem::directory_iterator(maildir(user) + sub, ignored)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Empty when dovecot wrote no log.
std::string DovecotServer::logText() const {
    std::ifstream in(dir_ + "/dovecot.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zarvtest
