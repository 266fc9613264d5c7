// The compile side of KelRegexMatch, KelRegexReplace and KelRegexSplit: the
// slots each tag fills (defaults compiled as numbers, names and values as
// their tables say), the compile messages, and that the dispatcher hands
// all three tags to their parsers so no tag text reaches the page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/compiler/compile_context.h"
#include "server/compiler/compile_dump.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcode_info.h"
#include "server/compiler/opcodes/regex_match.h"
#include "server/compiler/opcodes/regex_replace.h"
#include "server/compiler/opcodes/regex_split.h"
#include "server/compiler/script_lexer.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/regex_tags.h"
#include "tests/compiler/parse_test_helpers.h"

namespace regex_tags_test {

namespace {

// One compile of a page text through parseBlock, with bare message lines in
// the listing.
std::unique_ptr<ParsedText> compilePage(const std::string& text) {
    // Uses hash mode 0 and htmlErrors 0, the setting under which every expected message list in
    // this file is compared against messages().
    return parseText(text, 0, 0);
}

// One page text and the exact text dump() must produce for it: the main list, then the sub
// definitions if there are any.
struct DumpRow {
    const char* page;
    const char* dump;
};

// Each row compiles cleanly (result 1, no messages). An absent Offset or MatchesToFind appears as
// "num 0" and "num 1". A negative literal such as -3 is stored as "num 3, OPR_NEG". Replace's
// MatchesToReplace and Split's SplittingsToMake default to "num 1, OPR_NEG". Tag names match in
// any case, and slots follow the table order whatever order the page gives them in. A bare name
// and a quoted "shared.m" in a name slot both dump as "name m". Ret and Result become strings
// whether quoted or bare.
TEST(RegexTags, EachTagFillsItsSlotsWithDefaultsCompiledAsNumbers) {
    const DumpRow rows[] = {
        {"<KelRegexMatch Subject=#s# Pattern=\"a+\">",
         "OP_REGEX_MATCH 143 line 1\n"
         "  slot 0 Subject: var s\n"
         "  slot 1 Pattern: str \"a+\"\n"
         "  slot 2 Offset: num 0\n"
         "  slot 3 MatchesToFind: num 1\n"
         "  slot 4 MatchesFound: -\n"
         "  slot 5 Ret: -\n"},
        {"<kelregexmatch subject=#s# pattern=#p# offset=-3 matchestofind=-1 matchesfound=m "
         "ret=\"n\">",
         "OP_REGEX_MATCH 143 line 1\n"
         "  slot 0 Subject: var s\n"
         "  slot 1 Pattern: var p\n"
         "  slot 2 Offset: num 3, OPR_NEG\n"
         "  slot 3 MatchesToFind: num 1, OPR_NEG\n"
         "  slot 4 MatchesFound: name m\n"
         "  slot 5 Ret: str \"n\"\n"},
        {"<KelRegexMatch Subject=\"x\" Pattern=\"/x/\" MatchesFound=\"shared.m\" Ret=n>",
         "OP_REGEX_MATCH 143 line 1\n"
         "  slot 0 Subject: str \"x\"\n"
         "  slot 1 Pattern: str \"/x/\"\n"
         "  slot 2 Offset: num 0\n"
         "  slot 3 MatchesToFind: num 1\n"
         "  slot 4 MatchesFound: name m\n"
         "  slot 5 Ret: str \"n\"\n"},
        {"<KelRegexReplace Offset=-2 Subject=#s# Pattern=\"/a/\" ReplacedTo=\"$1\" Result=\"n\">",
         "OP_REGEX_REPLACE 144 line 1\n"
         "  slot 0 Subject: var s\n"
         "  slot 1 Pattern: str \"/a/\"\n"
         "  slot 2 ReplacedTo: str \"$1\"\n"
         "  slot 3 Offset: num 2, OPR_NEG\n"
         "  slot 4 MatchesToReplace: num 1, OPR_NEG\n"
         "  slot 5 Result: str \"n\"\n"},
        {"<KelRegexReplace Subject=#s# Pattern=#p# MatchesToReplace=2 Result=r>",
         "OP_REGEX_REPLACE 144 line 1\n"
         "  slot 0 Subject: var s\n"
         "  slot 1 Pattern: var p\n"
         "  slot 2 ReplacedTo: -\n"
         "  slot 3 Offset: num 0\n"
         "  slot 4 MatchesToReplace: num 2\n"
         "  slot 5 Result: str \"r\"\n"},
        {"<KelRegexSplit Subject=\"a,b\" Pattern=\"/,/\" SplittingsFound=p>",
         "OP_REGEX_SPLIT 145 line 1\n"
         "  slot 0 Subject: str \"a,b\"\n"
         "  slot 1 Pattern: str \"/,/\"\n"
         "  slot 2 SplittingsToMake: num 1, OPR_NEG\n"
         "  slot 3 Offset: num 0\n"
         "  slot 4 SplittingsFound: name p\n"},
        {"<KelRegexSplit Offset=4 SplittingsToMake=3 Subject=#s# Pattern=#p#>",
         "OP_REGEX_SPLIT 145 line 1\n"
         "  slot 0 Subject: var s\n"
         "  slot 1 Pattern: var p\n"
         "  slot 2 SplittingsToMake: num 3\n"
         "  slot 3 Offset: num 4\n"
         "  slot 4 SplittingsFound: -\n"},
        // The last of two values wins; an unknown attribute is skipped silently.
        {"<KelRegexMatch Subject=\"first\" Flags=1 Subject=\"second\" Pattern=\"/x/\">",
         "OP_REGEX_MATCH 143 line 1\n"
         "  slot 0 Subject: str \"second\"\n"
         "  slot 1 Pattern: str \"/x/\"\n"
         "  slot 2 Offset: num 0\n"
         "  slot 3 MatchesToFind: num 1\n"
         "  slot 4 MatchesFound: -\n"
         "  slot 5 Ret: -\n"},
    };
    // Each row gets a fresh ParsedText with its own context, so no row's instructions or failure
    // flag can leak into the next.
    for (const DumpRow& row : rows) {
        std::unique_ptr<ParsedText> compiled = compilePage(row.page);
        EXPECT_EQ(compiled->result, 1) << row.page;
        // The raw listing is streamed on failure so that a message messages() dropped (one not
        // ending in "<BR>") still shows up.
        EXPECT_TRUE(compiled->messages().empty()) << row.page << "\n" << compiled->listing;
        EXPECT_EQ(compiled->dump(), row.dump) << row.page;
    }
    // A quoted name keeps its scope.
    std::unique_ptr<ParsedText> shared =
        compilePage("<KelRegexMatch Subject=\"x\" Pattern=\"/x/\" MatchesFound=\"shared.m\">");
    // The page is only the tag, with no surrounding text, so the head of the main list is the
    // match instruction itself.
    const Instruction* match = shared->context.builder.head;
    ASSERT_NE(match, nullptr);
    ASSERT_NE(match->slots[RegexMatchSlot::MatchesFound], nullptr);
    // The dump prints only "name m", which hides the scope, so the "shared." prefix is checked on
    // the slot node directly.
    EXPECT_EQ(match->slots[RegexMatchSlot::MatchesFound]->scope, SCOPE_SHARED);
}

// Checks two things: that the dispatch table links each tag to its own descriptor object, and that
// after a page compile only OP_TEXT and the opcode are left, with no tag text.
TEST(RegexTags, TheDispatcherSendsAllThreeTagsToTheirParsersAndNoTagTextReachesThePage) {
    const std::pair<const char*, const TagDescriptor*> tags[] = {
        {"KelRegexMatch", &regexMatchTagDescriptor},
        {"KelRegexReplace", &regexReplaceTagDescriptor},
        {"KelRegexSplit", &regexSplitTagDescriptor}};
    // The lookup uses the mixed-case name, and the check compares descriptor pointers, not
    // contents.
    for (const auto& [name, descriptor] : tags) {
        const TagDispatchEntry* entry = findTagEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->descriptor, descriptor) << name;
    }
    // Puts page text on both sides of the tag so the test can see how the tag cuts the text apart.
    std::unique_ptr<ParsedText> compiled =
        compilePage("a<KelRegexSplit Subject=\"a,b\" Pattern=\"/,/\" SplittingsFound=p>b\n");
    EXPECT_EQ(compiled->result, 1);
    std::string dump = compiled->dump();
    EXPECT_EQ(dump.find("KelRegexSplit"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("SplittingsFound="), std::string::npos) << dump;
    // Position 0 means the dump opens with the text "a" and the split instruction comes right
    // after it, with nothing between them.
    EXPECT_EQ(dump.find("OP_TEXT 5 line 1 text \"a\"\nOP_REGEX_SPLIT 145 line 1\n"), 0u) << dump;
    // The trailing newline stays in the text node after the tag; the dump escapes it as \n.
    EXPECT_NE(dump.find("OP_TEXT 5 line 1 text \"b\\n\""), std::string::npos) << dump;
}

// result is the expected return value of parseBlock, and messages must match in order.
struct MessageRow {
    const char* page;
    int result;
    std::vector<std::string> messages;
    const char* dump;  // null: not checked
};

// Every row must leave context.failed at 1, even when parseBlock still returns 1.
TEST(RegexTags, SlotsThatDoNotCompileAreReportedAndTheInstructionStaysWithTheSlotEmpty) {
    const MessageRow rows[] = {
        {"<KelRegexMatch Subject=#s# Pattern=#(#>",
         1,
         {"1: Syntax error with Pattern expression in KelRegexMatch"},
         "OP_REGEX_MATCH 143 line 1\n"
         "  slot 0 Subject: var s\n"
         "  slot 1 Pattern: -\n"
         "  slot 2 Offset: num 0\n"
         "  slot 3 MatchesToFind: num 1\n"
         "  slot 4 MatchesFound: -\n"
         "  slot 5 Ret: -\n"},
        {"<kelREGEXmatch Subject=#(# Pattern=#(# Offset=#(# MatchesToFind=#(# MatchesFound=#(# "
         "Ret=#(#>",
         1,
         {"1: Syntax error with Subject expression in kelREGEXmatch",
          "1: Syntax error with Pattern expression in kelREGEXmatch",
          "1: Syntax error with Offset expression in kelREGEXmatch",
          "1: Syntax error with MatchesToFind expression in kelREGEXmatch",
          "1: Syntax error with MatchesFound expression in kelREGEXmatch",
          "1: Syntax error with Ret expression in kelREGEXmatch"},
         nullptr},
        {"<KelRegexReplace Subject=#(# Pattern=#(# ReplacedTo=#(# Offset=#(# "
         "MatchesToReplace=#(# Result=#(#>",
         1,
         {"1: Syntax error with Subject expression in KelRegexReplace",
          "1: Syntax error with Pattern expression in KelRegexReplace",
          "1: Syntax error with ReplacedTo expression in KelRegexReplace",
          "1: Syntax error with Offset expression in KelRegexReplace",
          "1: Syntax error with MatchesToReplace expression in KelRegexReplace",
          "1: Syntax error with Result expression in KelRegexReplace"},
         nullptr},
        {"<KelRegexSplit Subject=#(# Pattern=#(# SplittingsToMake=#(# Offset=#(# "
         "SplittingsFound=#(#>",
         1,
         {"1: Syntax error with Subject expression in KelRegexSplit",
          "1: Syntax error with Pattern expression in KelRegexSplit",
          "1: Syntax error with SplittingsToMake expression in KelRegexSplit",
          "1: Syntax error with Offset expression in KelRegexSplit",
          "1: Syntax error with SplittingsFound expression in KelRegexSplit"},
         "OP_REGEX_SPLIT 145 line 1\n"
         "  slot 0 Subject: -\n"
         "  slot 1 Pattern: -\n"
         "  slot 2 SplittingsToMake: -\n"
         "  slot 3 Offset: -\n"
         "  slot 4 SplittingsFound: -\n"},
        // A name slot refuses a text that is no variable name.
        {"<KelRegexSplit Subject=s Pattern=p SplittingsFound=\"a b\">",
         1,
         {"1: Syntax error with SplittingsFound expression in KelRegexSplit"},
         nullptr},
        {"x\n<KelRegexMatch Subject=#s# Pattern=\"/a/\"",
         0,
         {"2: Missing > in KelRegexMatch"},
         "OP_TEXT 5 line 2 text \"x\\n\"\n"},
        {"<KelRegexReplace Subject=\"abc",
         0,
         {"1: Missing expression for Subject in KelRegexReplace"},
         ""},
        {"<KelRegexMatch Subject #s# Pattern=\"/a/\">",
         1,
         {"1: Missing = after Subject in KelRegexMatch"},
         nullptr},
    };
    // The listing is printed along with a mismatch, since it may hold lines that messages() leaves
    // out.
    for (const MessageRow& row : rows) {
        std::unique_ptr<ParsedText> compiled = compilePage(row.page);
        EXPECT_EQ(compiled->result, row.result) << row.page;
        EXPECT_EQ(compiled->messages(), row.messages) << row.page << "\n" << compiled->listing;
        EXPECT_EQ(compiled->context.failed, 1) << row.page;
        // Rows with a null dump check only the result, the messages and the failure flag.
        if (row.dump != nullptr) {
            EXPECT_EQ(compiled->dump(), row.dump) << row.page;
        }
    }
}

// Ties each descriptor to the opcode table entry for its opcode: the same tag names, one attribute
// per fixed slot, and the same attribute word for each slot.
TEST(RegexTags, TheDescriptorsAgreeWithTheOpcodeContract) {
    for (const TagDescriptor* tag :
         {&regexMatchTagDescriptor, &regexReplaceTagDescriptor, &regexSplitTagDescriptor}) {
        const OpcodeInfo* info = findOpcodeInfo(tag->opcode);
        ASSERT_NE(info, nullptr) << tag->names;
        EXPECT_STREQ(info->tagNames, tag->names);
        // These are ASSERTs because the loop below indexes slots and attributes up to fixedSlots;
        // a count mismatch would read out of range.
        ASSERT_EQ(tag->fixedSlots, info->fixedSlots) << tag->names;
        ASSERT_EQ(tag->attributeCount, info->fixedSlots) << tag->names;
        for (int slot = 0; slot < tag->fixedSlots; ++slot) {
            EXPECT_EQ(tag->slots[slot].slot, slot) << tag->names;
            // Names are tested in slot order, one name per slot.
            EXPECT_EQ(tag->attributes[slot].text, slot) << tag->names;
            // Because attribute names and message words both come from slotAttrs, compile messages
            // name an attribute just as the opcode table does.
            EXPECT_STREQ(tag->attributes[slot].names, info->slotAttrs[slot]) << tag->names;
            EXPECT_STREQ(tag->slots[slot].messageWord, info->slotAttrs[slot]) << tag->names;
        }
    }
}

// Calls the attribute-compiling functions directly, with one text per slot, and inspects
// context.pendingSlots after each call.
TEST(RegexTags, ThePartnersCompileTextsHandedToThemInSlotOrder) {
    // Compiling an empty page only provides a context with its error stream and markup already set
    // up.
    std::unique_ptr<ParsedText> compiled = compilePage("");
    CompileContext& context = compiled->context;
    // The lexer and empty source only fill the TagParse; the slot texts come from the arrays.
    ScriptLexer lexer;
    char source[] = "";
    // An empty text stands for an absent attribute: its pending slot stays null, as MatchesToFind
    // shows below.
    const vxstring match[RegexMatchSlot::FixedCount] = {"#s#", "\"/a/\"", "2", "", "m", "n"};
    TagParse parse{context, lexer, source, "KelRegexMatch", 0, OP_REGEX_MATCH, 0, 0};
    ASSERT_EQ(compileRegexMatchAttrs(parse, match), 1);
    ASSERT_NE(context.pendingSlots, nullptr);
    EXPECT_NE(context.pendingSlots[RegexMatchSlot::Subject], nullptr);
    EXPECT_EQ(context.pendingSlots[RegexMatchSlot::MatchesToFind], nullptr);
    EXPECT_NE(context.pendingSlots[RegexMatchSlot::Ret], nullptr);
    // pendingSlots is read again after each call, so every check below refers to the slots of the
    // most recent tag compiled.
    const vxstring split[RegexSplitSlot::FixedCount] = {"s", "p", "", "", ""};
    ASSERT_EQ(compileRegexSplitAttrs(parse.named("KelRegexSplit"), split), 1);
    EXPECT_EQ(context.pendingSlots[RegexSplitSlot::SplittingsToMake], nullptr);
    // "-1" gives MatchesToReplace a negative text; the call must still return 1 and raise no
    // error.
    const vxstring replace[RegexReplaceSlot::FixedCount] = {"s", "p", "r", "0", "-1", "x"};
    ASSERT_EQ(compileRegexReplaceAttrs(parse.named("KelRegexReplace"), replace), 1);
    EXPECT_NE(context.pendingSlots[RegexReplaceSlot::Result], nullptr);
    // None of the three calls reported anything, so the context is not marked failed.
    EXPECT_EQ(context.failed, 0);
}

}  // namespace

}  // namespace regex_tags_test
