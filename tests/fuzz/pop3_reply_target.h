// Fuzz target: the POP3 client's reply readers. The input is what a POP3
// server sends on the socket pair; the client logs in, counts, lists and
// retrieves a message (head only, so no file is written), as a retrieval
// does, until a step fails.
#pragma once

#include <string>

#include "server/net/mime_parser.h"
#include "server/net/pop3_client.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/server_setup.h"

namespace zarvfuzz::pop3_reply {

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (prepareQuietServer(), true);
    (void)ready;
    SocketFeed feed(data, size);
    int socket = feed.readEnd();
    std::string buffer;
    if (pop3Login(socket, buffer, "user", "password", 1) != 1)
        return 0;
    if (pop3CountMessages(socket, buffer, "", 1) < 0)
        return 0;
    if (pop3CountMessages(socket, buffer, "1,2", 1) < 0)
        return 0;
    for (int message = 0; message < 4; ++message) {
        std::string reply;
        if (!pop3ReadReply(socket, buffer, reply, 1) || !pop3Positive(reply))
            return 0;
        Pop3MessageLines source(socket, 1, buffer);
        MailFields fields;
        if (!parseMailMessage(nullptr, source, false, fields, nullptr, ""))
            return 0;
    }
    return 0;
}

}  // namespace zarvfuzz::pop3_reply
