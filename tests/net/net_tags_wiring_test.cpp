// The HTTP, FTP and socket tags are compiled by their own parsers and run by their
// own handlers.
#include <gtest/gtest.h>

#include "server/compiler/opcodes/ftp_close.h"
#include "server/compiler/opcodes/ftp_cmd.h"
#include "server/compiler/opcodes/ftp_open.h"
#include "server/compiler/opcodes/http.h"
#include "server/compiler/opcodes/http_param.h"
#include "server/compiler/opcodes/socket_close.h"
#include "server/compiler/opcodes/socket_open.h"
#include "server/compiler/opcodes/socket_rcv_text.h"
#include "server/compiler/opcodes/socket_receive.h"
#include "server/compiler/opcodes/socket_send.h"
#include "server/compiler/opcodes/socket_send_text.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/runtime/interpreter.h"

namespace net_tags_wiring_test {

namespace {

// Each tag name must resolve through findTagEntry to an entry whose opcode has an executor row.
// The second loop then checks each opcode directly, so an opcode whose tag is missing from the
// name list still needs an executor of its own.
TEST(NetTagsWiring, OwnParsersAndExecutors) {
    for (const char* name :
         {"kelhttp", "kelhttpparam", "kelSessionparam", "KelFtpOpen", "KelFtpClose", "KelFtpCmd",
          "kelsocketopen", "kelsocketclose", "kelsocketsend", "kelsocketreceive",
          "kelsocketsendtext", "kelsocketrcvtext"}) {
        const TagDispatchEntry* entry = findTagEntry(name);
        // ASSERT rather than EXPECT: a name without an entry ends the test here, because the next
        // line reads entry->opcode.
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_NE(findExecutorRow(entry->opcode), nullptr) << name;
    }
    // The opcodes are listed separately from the names; there are twelve names but eleven opcodes.
    for (int opcode : {OP_HTTP, OP_HTTP_PARAM, OP_FTP_OPEN, OP_FTP_CLOSE, OP_FTP_CMD,
                       OP_SOCKET_OPEN, OP_SOCKET_CLOSE, OP_SOCKET_SEND, OP_SOCKET_RECEIVE,
                       OP_SOCKET_SENDTEXT, OP_SOCKET_RCVTEXT}) {
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
    }
}

}  // namespace

}  // namespace net_tags_wiring_test
