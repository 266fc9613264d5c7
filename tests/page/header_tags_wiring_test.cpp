// The response header, capture and administrative tags are compiled by
// their own parsers and run by their own handlers.
#include <gtest/gtest.h>

#include "server/compiler/opcodes/authenticate.h"
#include "server/compiler/opcodes/check.h"
#include "server/compiler/opcodes/content.h"
#include "server/compiler/opcodes/cookie.h"
#include "server/compiler/opcodes/error.h"
#include "server/compiler/opcodes/header.h"
#include "server/compiler/opcodes/location.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/push_page.h"
#include "server/compiler/opcodes/save_html.h"
#include "server/compiler/opcodes/session_param.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/runtime/interpreter.h"

namespace header_tags_wiring_test {

namespace {

// ASSERT_NE ends the whole test at the first name with no dispatch entry, before entry->opcode
// would be read through a null pointer. A name whose opcode has no executor row only fails that
// one check.
TEST(HeaderTagsWiring, OwnParsersAndExecutors) {
    const char* parsed[] = {"kellocation",     "kelcookie",       "kelcontent",  "kelHeader",
                            "kelauthenticate", "kelError",        "kelsavehtml", "kelNoOutput",
                            "kelpgp",          "kelsynchronized", "kelpushpage", "kelsleep"};
    for (const char* name : parsed) {
        const TagDispatchEntry* entry = findTagEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_NE(findExecutorRow(entry->opcode), nullptr) << name;
    }
    // Some of these opcodes, such as OP_CHECK and OP_SESSION_PARAM, have no tag in the list above,
    // so their executor rows are checked here directly.
    const int executed[] = {OP_LOCATION, OP_COOKIE,   OP_CHECK,     OP_AUTHENTICATE,
                            OP_CONTENT,  OP_PUSHPAGE, OP_SAVE_HTML, OP_SESSION_PARAM,
                            OP_ERROR,    OP_HEADER,   OP_NO_OUTPUT};
    for (int opcode : executed) {
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
    }
}

}  // namespace

}  // namespace header_tags_wiring_test
