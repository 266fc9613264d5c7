#pragma once
// What tests of mail composition read and set up in the real outgoing queue:
// the queued messages, messages queued in memory only, and a full queue (so
// that the next commit, with no spool folder, fails); and texts converted
// to other charsets.

#include <iconv.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/base/log.h"
#include "server/core/settings/mail_settings.h"
#include "server/net/mail_message.h"
#include "server/net/mail_queue.h"

namespace zarvtest {

inline std::vector<MailMessage> queuedMails() {
    return queuedMailSnapshot();
}

// Queues a message in memory only, as a server without a spool folder does
// (with one, every committed message is also written to a spool file).
inline bool enqueueInMemory(MailMessage* message) {
    std::string spool = mailSettings.MailSpoolPath;
    mailSettings.MailSpoolPath.clear();
    bool queued = enqueueMailMessage(message);
    mailSettings.MailSpoolPath = spool;
    return queued;
}

// The text in another charset, converted by the C library (iconv); "" when
// it cannot be converted whole.
inline std::string convertCharset(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "";
    std::string in = text;
    std::string out(text.size() * 4 + 16, '\0');
    char* inAt = in.data();
    char* outAt = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    bool whole = iconv(cd, &inAt, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1) &&
                 iconv(cd, nullptr, nullptr, &outAt, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    return whole ? out.substr(0, out.size() - outLeft) : "";
}

// Fills the queue to its limit with empty messages kept in memory only.
inline void fillMailQueue() {
    while (queuedMailCount() < kMailQueueLimit)
        enqueueInMemory(takePooledMailMessage());
}

// A scratch folder whose "zarvel.log" takes the server log at level 3 (the
// mail lines) while the object lives; removed with it.
class MailLogFolder {
public:
    MailLogFolder() {
        char pattern[] = "/tmp/zarv-mail-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            dir = pattern;
        setLogFilePath(dir + "/zarvel.log");
        setLogLevel(3);
    }
    ~MailLogFolder() {
        setLogFilePath("");
        setLogLevel(0);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    MailLogFolder(const MailLogFolder&) = delete;
    MailLogFolder& operator=(const MailLogFolder&) = delete;

    std::string log() const {
        std::ifstream in(dir + "/zarvel.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;
};

}  // namespace zarvtest
