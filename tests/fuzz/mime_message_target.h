// Fuzz target: the MIME message parser, which reads mail as a POP3 or IMAP
// server delivers it. The input is one message on a socket pair, parsed
// once as a POP3 reply (up to its "." line) and once as an IMAP literal of
// the input's size, writing attachments into the scratch "/temp" folder.
#pragma once

#include <string>

#include "server/net/mime_parser.h"
#include "server/runtime/script_context.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/server_setup.h"

namespace zarvfuzz::mime_message {

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (prepareQuietServer(), true);
    (void)ready;
    CScriptContext context;
    context.errorsSuppressed = 1;
    for (int imap = 0; imap < 2; ++imap) {
        SocketFeed feed(data, size);
        std::string buffer;
        MailFields fields;
        if (imap) {
            ImapLiteralLines source(feed.readEnd(), 1, buffer, static_cast<long>(size));
            parseMailMessage(&context, source, true, fields, "/temp", "");
        } else {
            Pop3MessageLines source(feed.readEnd(), 1, buffer);
            parseMailMessage(&context, source, true, fields, "/temp", "");
        }
        clearScratch();
    }
    attachmentFileName(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

}  // namespace zarvfuzz::mime_message
