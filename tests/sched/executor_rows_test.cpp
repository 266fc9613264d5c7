// The scheduler's, the server control tags' and the debugger's opcodes run
// their own executors and compile through their own parsers.
#include <gtest/gtest.h>

#include <string>

#include "server/compiler/opcodes/control.h"
#include "server/compiler/opcodes/ini_refresh.h"
#include "server/compiler/opcodes/monitor.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/schedule.h"
#include "server/compiler/opcodes/trace.h"
#include "server/compiler/tags/tag_descriptors.h"
#include "server/runtime/interpreter.h"

namespace executor_rows_test {

namespace {

TEST(SchedExecutors, OwnExecutorsAndDescriptors) {
    for (int opcode : {OP_INI_REFRESH, OP_MONITOR, OP_SCHEDULE, OP_CONTROL, OP_TRACE, OP_LINE}) {
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
    }
    int described = 0;
    for (const TagDescriptor* tag : allTagDescriptors()) {
        if (tag->opcode == OP_MONITOR || tag->opcode == OP_CONTROL || tag->opcode == OP_TRACE)
            ++described;
    }
    EXPECT_EQ(described, 3) << "their own descriptors";
}

}  // namespace

}  // namespace executor_rows_test
