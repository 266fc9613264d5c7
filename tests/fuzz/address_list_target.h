// Fuzz target: the address list reader, which reads the To, Cc and Reply-To
// lists a page hands to a mail (a visitor's input often among them), and the
// header block written from them in several charsets. The input is split at
// its first NUL (or newline) into a To list and a Cc list; the Cc text is
// also the Subject and the To text the From line. Joined with commas, a
// list's entries must give the list back: no character is lost or added.
#pragma once

#include <cstdlib>
#include <string>

#include "server/net/mail_message.h"
#include "server/net/smtp_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::address_list {

inline int testOneInput(const uint8_t* data, size_t size) {
    std::string to;
    std::string cc;
    splitPair(data, size, to, cc);
    for (const std::string* list : {&to, &cc}) {
        std::string joined;
        for (const std::string& entry : addressListEntries(*list))
            joined += entry + ",";
        joined.pop_back();
        if (joined != *list)
            std::abort();
    }
    MailMessage message;
    message.sender = to;
    message.fromDisplay = to;
    message.to = to;
    message.cc = cc;
    message.replyTo = cc;
    message.subject = cc;
    for (const char* charset : {"utf-8", "iso-8859-1", "Shift_JIS", "EUC-JP", "ISO-2022-JP"}) {
        message.charset = charset;
        for (int base64 : {0, 1}) {
            message.useBase64 = base64;
            buildHeaderBlock(message);
        }
    }
    return 0;
}

}  // namespace zarvfuzz::address_list
