// kelcounter, kelimagesize and kelsynchronized are compiled by their own
// parsers and run by their own handlers.
#include <gtest/gtest.h>

#include "server/compiler/opcodes/counter.h"
#include "server/compiler/opcodes/image_size.h"
#include "server/compiler/opcodes/synchronized.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/runtime/interpreter.h"

namespace image_tags_wiring_test {

namespace {

TEST(ImageTagsWiring, OwnParsersAndExecutors) {
    for (const char* name : {"kelcounter", "kelimagesize", "kelsynchronized"}) {
        const TagDispatchEntry* entry = findTagEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_NE(findExecutorRow(entry->opcode), nullptr) << name;
    }
    for (int opcode : {OP_COUNTER, OP_SYNCHRONIZED, OP_IMAGE_SIZE})
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
}

}  // namespace

}  // namespace image_tags_wiring_test
