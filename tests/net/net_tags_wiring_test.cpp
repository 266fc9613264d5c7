// The HTTP and FTP tags are compiled by their own parsers and run by their
// own handlers, not by the stand-ins.
#include <gtest/gtest.h>

#include "server/compiler/opcodes.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/standin_parser.h"
#include "server/runtime/interpreter.h"

namespace {

TEST(NetTagsWiring, OwnParsersAndExecutors) {
    for (const char* name : {"kelhttp", "kelhttpparam", "kelSessionparam", "KelFtpOpen",
                             "KelFtpClose", "KelFtpCmd"}) {
        const TagDispatchEntry* entry = findTagEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_NE(entry->parse, &parseStandInTag) << name;
    }
    for (int opcode : {OP_HTTP, OP_HTTP_PARAM, OP_FTP_OPEN, OP_FTP_CLOSE, OP_FTP_CMD}) {
        EXPECT_EQ(isStandInExecutor(opcode), 0) << opcode;
    }
}

}  // namespace
