// Fuzz target: the SMTP reply reader, which reads whatever a mail server (or
// something posing as one) sends. The input is the server's byte stream on
// a socket pair; the reader reads replies in turn, as a conversation does,
// until one fails.
#pragma once

#include "server/core/base/log.h"
#include "server/net/smtp_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::smtp_reply {

inline int testOneInput(const uint8_t* data, size_t size) {
    setLogFilePath("/dev/null");
    setSmtpReplyWaitForTests(1);
    SocketFeed feed(data, size);
    int socket = feed.readEnd();
    SmtpSession session;
    session.host = "fuzz";
    for (int expected = 2; readSmtpReply(session, &socket, expected, 1);
         expected = expected == 2 ? 3 : 2) {
    }
    return 0;
}

}  // namespace zarvfuzz::smtp_reply
