// kelcounter, kelimagesize and kelsynchronized are compiled by their own
// parsers and run by their own handlers, not by the stand-ins.
#include <gtest/gtest.h>

#include "server/compiler/opcodes.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/standin_parser.h"
#include "server/runtime/interpreter.h"

namespace {

TEST(ImageTagsWiring, OwnParsersAndExecutors) {
    for (const char* name : {"kelcounter", "kelimagesize", "kelsynchronized"}) {
        const TagDispatchEntry* entry = findTagEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_NE(entry->parse, &parseStandInTag) << name;
    }
    for (int opcode : {OP_COUNTER, OP_SYNCHRONIZED, OP_IMAGE_SIZE})
        EXPECT_EQ(isStandInExecutor(opcode), 0) << opcode;
}

}  // namespace
