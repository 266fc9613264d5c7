// Fuzz target: the IMAP client's reply readers. The input is what an IMAP
// server sends on the socket pair to a mailbox object that is logged in:
// the SELECT answer, then FETCH answers with their literals (read by the
// MIME parser) and tagged completions, then CLOSE and LOGOUT, as a
// retrieval and a close read them, until a step fails.
#pragma once

#include <unistd.h>

#include <string>

#include "server/net/imap_client.h"
#include "server/net/mime_parser.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/server_setup.h"

namespace zarvfuzz::imap_reply {

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (prepareQuietServer(), true);
    (void)ready;
    SocketFeed feed(data, size);
    CScriptContext context;
    context.errorsSuppressed = 1;
    CZarvRecordset mailbox(OBJ_IMAP_LIST, "fuzz", 0, false);
    mailbox.timeout = 1;
    // The mailbox closes its own descriptor; the feed keeps the original.
    mailbox.mailbox.socket = dup(feed.readEnd());
    int recent = 0;
    int exists = imapSelect(&context, &mailbox, &recent);
    for (int number = 1; exists > 0 && number <= 4; ++number) {
        std::string tag;
        long literal = 0;
        if (!imapFetch(&mailbox, number, -1, tag, &literal))
            break;
        ImapLiteralLines source(mailbox.mailbox.socket, 1, mailbox.mailbox.receiveBuffer, literal);
        MailFields fields;
        if (!parseMailMessage(nullptr, source, true, fields, nullptr, ""))
            break;
        std::string rest;
        if (!imapWaitTagged(mailbox.mailbox.socket, tag, mailbox.mailbox.receiveBuffer, rest, 1) ||
            !imapStatusOk(rest)) {
            break;
        }
    }
    imapClose(&mailbox);
    if (mailbox.mailbox.socket >= 0)
        close(mailbox.mailbox.socket);
    mailbox.mailbox.socket = -1;
    return 0;
}

}  // namespace zarvfuzz::imap_reply
