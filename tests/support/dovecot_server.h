#pragma once
// A real POP3 and IMAP server for the mail-box client tests: dovecot from
// its Debian package, run in the foreground from a configuration of its own
// in a temporary folder (base folder and log there, 127.0.0.1 only, POP3 and
// IMAP on free ports, no SSL, plaintext login, users in a passwd-file,
// maildirs owned by the unprivileged "mail" user). The packaged service is
// never used; the test starts this one and stops it by its pid.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zarvtest {

class DovecotServer {
public:
    struct User {
        std::string name;
        std::string password;
    };

    explicit DovecotServer(const std::vector<User>& users);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Whether dovecot is installed here at all, and whether it started.
    static bool installed();
    bool ok() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }

    int pop3Port() const { return pop3Port_; }
    int imapPort() const { return imapPort_; }

    // Replaces the user's mailbox with these messages, in this order (new,
    // unseen). Call while no session is open.
    void fillMailbox(const std::string& user, const std::vector<std::string>& messages);
    // The file names of the user's messages (flags after ":2,"), sorted.
    std::vector<std::string> messageFiles(const std::string& user) const;
    std::string logText() const;

private:
    std::string maildir(const std::string& user) const;

    std::string dir_;
    std::string failure_;
    pid_t pid_ = -1;
    int pop3Port_ = 0;
    int imapPort_ = 0;
};

}  // namespace zarvtest
