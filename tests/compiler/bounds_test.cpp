// Limits of the compiled form: the block stack refuses a 513th open block
// with a message instead of overrunning, deep nesting fits a worker's stack,
// long lists are built and freed without recursion along them, and the
// builder's operations keep every list owned exactly once.

#include <gtest/gtest.h>

#include <string>

#include "server/compiler/block_compile.h"
#include "server/compiler/instruction_builder.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/output_expr.h"
#include "server/compiler/opcodes/print.h"
#include "server/compiler/opcodes/sub.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/compiler/parse_test_helpers.h"

namespace bounds_test {

namespace {

std::string nestedNoOutput(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "<kelNoOutput>";
    }
    text += "x";
    for (int i = 0; i < levels; ++i) {
        text += "</kelNoOutput>";
    }
    return text;
}

// Follows the first instruction's body pointer level by level and stops at an instruction with no
// body. For nestedNoOutput(n), the innermost body is the text instruction for "x", which has no
// body, so the count equals n.
int nestingDepth(const Instruction* list) {
    int depth = 0;
    while (list != nullptr && list->body != nullptr) {
        ++depth;
        list = list->body;
    }
    return depth;
}

}  // namespace

// The parse runs on a thread with the worker's stack size, so whatever stack each nested block
// uses must fit 512 levels deep. A builder depth of 0 afterwards shows that every pushed block was
// popped.
TEST(Bounds, FiveHundredTwelveNestedBlocksCompileOnAWorkerStack) {
    std::string text = nestedNoOutput(MAX_OPEN_BLOCKS);
    int result = -1;
    int failed = -1;
    int depth = -1;
    runOnThreadWithStack(kWorkerStackSize, [&] {
        auto parsed = parseText(text, 1);
        result = parsed->result;
        failed = parsed->context.failed;
        depth = nestingDepth(parsed->list());
        EXPECT_EQ(parsed->context.builder.depth, 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(depth, MAX_OPEN_BLOCKS);
}

// One level past the limit must fail with a listing message rather than overrun the block stack.
// Builder depth still ends at 0, so a refused compile also unwinds every open block.
TEST(Bounds, TheFiveHundredThirteenthBlockIsRefusedWithAMessage) {
    std::string text = nestedNoOutput(MAX_OPEN_BLOCKS + 1);
    std::string listing;
    int failed = -1;
    runOnThreadWithStack(kWorkerStackSize, [&] {
        auto parsed = parseText(text, 1);
        failed = parsed->context.failed;
        listing = parsed->listing;
        EXPECT_EQ(parsed->context.builder.depth, 0);
    });
    EXPECT_EQ(failed, 1);
    EXPECT_NE(listing.find("1: Too many nested blocks in kelNoOutput<BR>\n"), std::string::npos)
        << listing.substr(0, 300);

    // One tag per line: the message names the line of the refused block.
    std::string lines;
    for (int i = 0; i <= MAX_OPEN_BLOCKS; ++i) {
        lines += "<kelNoOutput>x\n";
    }
    for (int i = 0; i <= MAX_OPEN_BLOCKS; ++i) {
        lines += "</kelNoOutput>\n";
    }
    runOnThreadWithStack(kWorkerStackSize, [&] { listing = parseText(lines, 0)->listing; });
    EXPECT_NE(listing.find("513: Too many nested blocks in kelNoOutput<BR>\n"), std::string::npos)
        << listing.substr(0, 300);
}

TEST(Bounds, LongScriptCompilesAndIsFreed) {
    std::string text;
    // The longest line, "<kelsleep Seconds=1>\n", is 21 bytes, so 24 per line leaves room and the
    // text never reallocates while it grows.
    text.reserve(200000 * 24);
    for (int i = 0; i < 200000; ++i) {
        text += (i % 2) ? "<kelbeep>\n" : "<kelsleep Seconds=1>\n";
    }
    auto parsed = parseText(text, 1);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->context.failed, 0);
    // The test expects one instruction per tag line, 200000 in all, so the newlines after the tags
    // add no instructions of their own.
    EXPECT_EQ(instructionListLength(parsed->list()), 200000);
    // The context's destruction frees the list: walked, not recursed.
}

// Each round adds an OP_NO_OUTPUT, opens its block, puts one OP_TEXT "t" in it, attaches that as
// the body and closes it. The main list ends up with 300000 top-level instructions, each with a
// one-element body.
TEST(Bounds, FreeingALongListWithBodiesWalksIt) {
    InstructionBuilder builder;
    for (int i = 0; i < 300000; ++i) {
        ASSERT_EQ(addInstruction(builder, OP_NO_OUTPUT, i), 1);
        ASSERT_EQ(pushBlock(builder), 1);
        ASSERT_EQ(addInstruction(builder, OP_TEXT, i), 1);
        ASSERT_EQ(setInstructionText(builder, "t", 1), 1);
        ASSERT_EQ(attachBlockList(builder, 1), 1);
        popBlock(builder);
    }
    Instruction* main = nullptr;
    Instruction* subs = nullptr;
    // Moves the main and sub lists out of the builder, so from here the test owns main and must
    // free it.
    takeLists(builder, main, subs);
    EXPECT_EQ(instructionListLength(main), 300000);
    // Freeing runs on the worker-sized stack, so a free that recursed along 300000 next pointers
    // would not fit.
    runOnThreadWithStack(kWorkerStackSize, [&] { freeInstructionList(main); });
    // A null list is accepted and does nothing.
    freeInstructionList(nullptr);
}

TEST(Builder, PushBlockRefusesBeyondTheLimitAndChangesNothing) {
    InstructionBuilder builder;
    for (int i = 0; i < MAX_OPEN_BLOCKS; ++i) {
        ASSERT_EQ(addInstruction(builder, OP_NO_OUTPUT, 1), 1);
        ASSERT_EQ(pushBlock(builder), 1);
    }
    // All MAX_OPEN_BLOCKS levels are open now; this instruction would open one more.
    ASSERT_EQ(addInstruction(builder, OP_NO_OUTPUT, 1), 1);
    Instruction* head = builder.head;
    // The refusal must leave depth and head exactly as they were, so a caller can report it and go
    // on.
    EXPECT_EQ(pushBlock(builder), 0);
    EXPECT_EQ(builder.depth, MAX_OPEN_BLOCKS);
    EXPECT_EQ(builder.head, head);
    // The builder is destroyed with every block open; nothing leaks or is
    // freed twice (checked by the sanitizer build).
}

// pushBlock is never matched by popBlock. The builder's destruction has to free the open block's
// list once, both when the list was attached to the opening instruction (attach 1) and when it was
// not (attach 0).
TEST(Builder, AnOpenBlockListIsFreedOnceWhetherAttachedOrNot) {
    for (int attach : {0, 1}) {
        InstructionBuilder builder;
        ASSERT_EQ(addInstruction(builder, OP_NO_OUTPUT, 1), 1);
        ASSERT_EQ(pushBlock(builder), 1);
        ASSERT_EQ(addInstruction(builder, OP_BEEP, 2), 1);
        if (attach) {
            ASSERT_EQ(attachBlockList(builder, 2), 1);
            // Attaching with 2 puts the open list in elseList of the instruction that opened the
            // block, saved in savedTails[0]. Attaching with 1, as the other tests do, fills body.
            EXPECT_EQ(builder.savedTails[0]->elseList, builder.head);
        }
    }
}

// A fresh builder has no current instruction, so every operation that needs one returns 0 and
// changes nothing.
TEST(Builder, OperationsWithoutACurrentInstructionGiveZero) {
    InstructionBuilder builder;
    SlotArray slots = newSlotArray(2);
    EXPECT_EQ(attachSlots(builder, slots, 2), 0);
    // The refused attach left the array with the test, which frees it here.
    freeSlotArray(slots, 2);
    EXPECT_EQ(setInstructionText(builder, "x", 1), 0);
    EXPECT_EQ(attachBlockList(builder, 1), 0);
    popBlock(builder);  // nothing open: no effect
    EXPECT_EQ(builder.depth, 0);
    ASSERT_EQ(pushBlock(builder), 1);
    // A block can be pushed with no instruction before it, but its list then has no instruction to
    // hang on, so attaching returns 0.
    EXPECT_EQ(attachBlockList(builder, 1), 0);  // the block was opened by nothing
    popBlock(builder);
    moveLastToSubList(builder);
    splitBodyAtPrint(builder);
    EXPECT_EQ(builder.head, nullptr);
}

TEST(Builder, MoveLastToSubListKeepsSourceOrder) {
    InstructionBuilder builder;
    ASSERT_EQ(addInstruction(builder, OP_SUB, 1), 1);
    moveLastToSubList(builder);
    EXPECT_EQ(builder.head, nullptr);
    EXPECT_EQ(builder.tail, nullptr);
    ASSERT_EQ(addInstruction(builder, OP_TEXT, 2), 1);
    ASSERT_EQ(addInstruction(builder, OP_SUB, 3), 1);
    moveLastToSubList(builder);
    EXPECT_EQ(builder.tail, builder.head);
    EXPECT_EQ(builder.head->next, nullptr);
    ASSERT_EQ(addInstruction(builder, OP_BEEP, 4), 1);
    EXPECT_EQ(builder.head->next->opcode, OP_BEEP);
    EXPECT_EQ(opcodesOf(builder.subs), (std::vector<int>{OP_SUB, OP_SUB}));
    EXPECT_EQ(builder.subs->line, 1);
    EXPECT_EQ(builder.subs->next->line, 3);
}

// splitBodyAtPrint cuts an OP_PRINT block's body at its first OP_PRINT or OP_MAIL: what comes
// before stays in body, and the rest moves to elseList. For {TEXT, PRINT, TEXT, MAIL}, body keeps
// TEXT (1) and elseList gets PRINT, TEXT, MAIL. Concatenated, the two always give back the
// original order; an empty body gives two empty lists.
TEST(Builder, SplitBodyAtPrint) {
    struct SplitCase {
        std::vector<int> body;
        size_t kept;  // instructions left in the body
    };
    const SplitCase cases[] = {
        {{OP_TEXT, OP_OUTPUT_EXPR}, 2},
        {{OP_MAIL, OP_TEXT}, 0},
        {{OP_TEXT, OP_PRINT, OP_TEXT, OP_MAIL}, 1},
        {{}, 0},
    };
    for (const SplitCase& c : cases) {
        InstructionBuilder builder;
        ASSERT_EQ(addInstruction(builder, OP_PRINT, 1), 1);
        ASSERT_EQ(pushBlock(builder), 1);
        for (int opcode : c.body) {
            ASSERT_EQ(addInstruction(builder, opcode, 2), 1);
        }
        ASSERT_EQ(attachBlockList(builder, 1), 1);
        popBlock(builder);
        splitBodyAtPrint(builder);
        std::vector<int> kept = opcodesOf(builder.tail->body);
        std::vector<int> rest = opcodesOf(builder.tail->elseList);
        EXPECT_EQ(kept.size(), c.kept);
        kept.insert(kept.end(), rest.begin(), rest.end());
        EXPECT_EQ(kept, c.body);
        if (!rest.empty()) {
            EXPECT_TRUE(rest.front() == OP_PRINT || rest.front() == OP_MAIL);
        }
    }
}

// A second attachSlots replaces the first array, leaving slotCount 1.
TEST(Builder, AttachSlotsReplacesAndTextIsCopied) {
    InstructionBuilder builder;
    ASSERT_EQ(addInstruction(builder, OP_TEXT, 1), 1);
    ASSERT_EQ(attachSlots(builder, newSlotArray(3), 3), 1);
    ASSERT_EQ(attachSlots(builder, newSlotArray(1), 1), 1);  // the first array is freed
    EXPECT_EQ(builder.tail->slotCount, 1);
    char text[] = "abc";
    // The text is copied with the given length, 2 bytes, and terminated. Changing the source
    // buffer afterwards leaves "ab" in place.
    ASSERT_EQ(setInstructionText(builder, text, 2), 1);
    text[0] = 'z';
    EXPECT_STREQ(builder.tail->text, "ab");
}

// trimBeforeEndTag moves end back over blanks (space, tab, CR) before "<", but only when they
// reach back to a line start or the start of the text. In ">a\n   </x>", end 6 becomes 3, just
// after the newline. In ">a </x>", the blank follows "a", so end stays 3.
TEST(BlockMechanics, TrimBeforeEndTag) {
    struct TrimCase {
        const char* source;
        int end;  // position of the "<"
        int expected;
    };
    const TrimCase cases[] = {
        {">a\n   </x>", 6, 3},  // indented alone on its line: back to the line start
        {">a\n\t \r</x>", 6, 3}, {">a </x>", 3, 3},  // after text on its line: unchanged
        {">a\n</x>", 3, 3},      {"  </x>", 2, 0},   // blanks from the very start of the text
    };
    CompileContext context;
    for (const TrimCase& c : cases) {
        int end = c.end;
        trimBeforeEndTag(context, c.source, end);
        EXPECT_EQ(end, c.expected) << c.source;
    }
}

// The body covers positions 13 to 16, "abc". Compiling it in place briefly cuts the byte at 16,
// which the next check requires to be restored.
TEST(BlockMechanics, BodyCompiledInPlacePutsTheCutByteBack) {
    CompileContext context;
    char source[] = "<kelNoOutput>abc</kelNoOutput>";
    ASSERT_EQ(addInstruction(context.builder, OP_NO_OUTPUT, 1), 1);
    LexerState start;
    start.position = 13;
    ScriptLexer lexer;
    TagParse parse{context, lexer, source, "kelNoOutput", 0, OP_NO_OUTPUT, 0, 0};
    EXPECT_EQ(compileBodyInPlace(parse, start, 16, 0, 1), 1);
    EXPECT_STREQ(source, "<kelNoOutput>abc</kelNoOutput>");
    ASSERT_NE(context.builder.tail->body, nullptr);
    EXPECT_STREQ(context.builder.tail->body->text, "abc");
    EXPECT_EQ(context.builder.depth, 0);
    // With context.failed at 0 the result is 0, and after setting it to 1 the result is 1, so the
    // result follows the context's failure flag.
    EXPECT_EQ(blockParserResult(context, 0), 0);
    context.failed = 1;
    EXPECT_EQ(blockParserResult(context, 0), 1);
}

}  // namespace bounds_test
