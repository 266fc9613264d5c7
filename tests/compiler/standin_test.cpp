// The stand-in parser that compiles every dispatched tag until its own parser
// lands: attribute loop and its messages, slots from the contract header,
// block tags with their end tags and bodies, and the side effects the compile
// needs (tracing, kelClient's flag, sub definitions).

#include <gtest/gtest.h>

#include <string>

#include "server/compiler/tags/standin_parser.h"
#include "tests/compiler/parse_test_helpers.h"

// Only Subject, Pattern and SplittingsFound are written, yet all five contract slots come out in
// contract order. The unwritten SplittingsToMake defaults to num 1 with OPR_NEG, and Offset
// defaults to 0. The second argument to parseText is the page's hash mode, which is off here.
TEST(StandIn, RegexSplitHasAnEntryOfItsOwn) {
    auto parsed = parseText("<KelRegexSplit Subject=\"a,b\" Pattern=\",\" SplittingsFound=n>", 0);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->dump(),
              "OP_REGEX_SPLIT 145 line 1\n"
              "  slot 0 Subject: str \"a,b\"\n"
              "  slot 1 Pattern: str \",\"\n"
              "  slot 2 SplittingsToMake: num 1, OPR_NEG\n"
              "  slot 3 Offset: num 0\n"
              "  slot 4 SplittingsFound: name n\n");
}

TEST(StandIn, EveryDispatchNameCompilesToItsOpcode) {
    int count = 0;
    // count is filled by reference with the number of entries in the returned array.
    const TagDispatchEntry* table = tagDispatchTable(count);
    for (int i = 0; i < count; ++i) {
        const TagDispatchEntry& entry = table[i];
        if (entry.parse != parseStandInTag) {
            continue;  // its own parser has landed and is tested with it
        }
        SCOPED_TRACE(entry.name);
        std::string text = std::string("<") + entry.name + ">";
        if (standInIsBlock(entry)) {
            text += "body</" + std::string(entry.name) + ">";
        }
        auto parsed = parseText(text, 1);
        EXPECT_EQ(parsed->result, 1);
        EXPECT_EQ(parsed->context.failed, 0) << parsed->listing;
        const OpcodeInfo* info = findOpcodeInfo(entry.opcode);
        // A sub definition leaves the statement list for the subs list, so OP_SUB is looked for
        // there.
        const Instruction* emitted = entry.opcode == OP_SUB ? parsed->subs() : parsed->list();
        ASSERT_NE(emitted, nullptr);
        EXPECT_EQ(emitted->opcode, entry.opcode);
        // A null next shows that the body and end tag were consumed and nothing else was emitted.
        EXPECT_EQ(emitted->next, nullptr);
        // Slots with no attribute still exist and hold contract defaults, so the count equals the
        // opcode's fixed slot count.
        EXPECT_EQ(emitted->slotCount, info->fixedSlots);
        if (standInIsBlock(entry)) {
            ASSERT_NE(emitted->body, nullptr);
            EXPECT_STREQ(emitted->body->text, "body");
        }
    }
}

// Attribute names match in any case (RETVAR, password, functionname) and also through synonyms:
// RETVAR lands in Ret. Values are placed in contract order, not in written order. -5 becomes num 5
// with OPR_NEG, #t# becomes a var, and the unknown attribute is dropped without a message.
TEST(StandIn, AttributesFillTheirContractSlotsInAnyCaseWithSynonyms) {
    // kelrundll has its own parser now; the stand-in is handed its dispatch
    // entry directly, as the dispatcher did before.
    const TagDispatchEntry* entry = findTagEntry("kelrundll");
    ASSERT_NE(entry, nullptr);
    // Adapts parseStandInTag to the callback that parseWithFirstTag takes, passing the kelrundll
    // entry. flag is a local out-argument whose value the test never reads.
    auto standIn = [entry](CompileContext& context, const char* name, ScriptLexer& lexer,
                           char* source) {
        int flag = 0;
        return parseStandInTag(context, *entry, name, lexer, source, 1, &flag);
    };
    auto parsed = parseWithFirstTag(
        "<kelrundll RETVAR=\"h\" password = -5 LibraryName=#t# unknown=1 functionname=r>",
        standIn, 1);
    EXPECT_EQ(parsed->context.failed, 0) << parsed->listing;
    EXPECT_EQ(parsed->dump(),
              "OP_RUN_DLL 18 line 1\n"
              "  slot 0 FunctionName: str \"r\"\n"
              "  slot 1 LibraryName: var t\n"
              "  slot 2 Ret: str \"h\"\n"
              "  slot 3 Password: num 5, OPR_NEG\n");
}

// Each case feeds in a malformed kelControl head. A missing "=" or a missing value is reported,
// but the instruction is still appended and the text after the tag is compiled. Running out of
// input ends the compile with result 0 instead. The last case shows that newlines may fall between
// name, "=" and value, and that unknown trailing attributes raise nothing.
TEST(StandIn, AttributeLoopMessages) {
    struct LoopCase {
        const char* text;
        const char* message;  // in the listing
        int result;
        const char* rest;     // text compiled after the tag, or null
    };
    const LoopCase cases[] = {
        {"<kelControl Action>x", "1: Missing = after Action in kelControl<BR>\n", 1, "x"},
        {"<kelControl Action 5>x", "1: Missing = after Action in kelControl<BR>\n", 1, "x"},
        {"<kelControl Action=>x", "1: Missing expression for Action in kelControl<BR>\n", 1, "x"},
        {"<kelControl Action=<b>", "1: Missing expression for Action in kelControl<BR>\n", 1,
         "<b>"},
        {"<kelControl Action=", "1: Missing expression for Action in kelControl<BR>\n", 0, nullptr},
        {"<kelControl Action=1", "1: Missing > in kelControl<BR>\n", 0, nullptr},
        {"<kelControl Action=1 <b>", "1: Missing > in kelControl<BR>\n", 1, "<b>"},
        {"<kelControl\n\nAction\n=\n1 x y = \"z\">x", nullptr, 1, "x"},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseText(c.text, 0);
        EXPECT_EQ(parsed->result, c.result);
        if (c.message != nullptr) {
            // Exactly one message per case: the loop reports the fault and moves on rather than
            // piling up errors.
            EXPECT_EQ(parsed->context.failed, 1);
            EXPECT_NE(parsed->listing.find(c.message), std::string::npos) << parsed->listing;
        } else {
            EXPECT_EQ(parsed->context.failed, 0) << parsed->listing;
        }
        // With result 1, the tag's instruction is first in the list even after a reported error.
        if (c.result == 1) {
            ASSERT_NE(parsed->list(), nullptr);
            EXPECT_EQ(parsed->list()->opcode, OP_CONTROL);  // the instruction is still appended
        }
        // rest is checked against the instruction right after the tag. The "<b>" cases show that a
        // stray tag start ends the attribute loop and is compiled as ordinary text.
        if (c.rest != nullptr) {
            ASSERT_NE(parsed->list()->next, nullptr);
            EXPECT_STREQ(parsed->list()->next->text, c.rest);
        }
    }
}

// writeMessageLine formats printf-style, prefixes context.errorLine and ends with "<BR>\n" in both
// modes. With htmlErrors on, the substituted script parts have <, >, & and " turned into entities,
// and the line is wrapped in red markup. Without it they pass through unchanged. In both modes %%
// yields a single %.
TEST(StandIn, MessageLinesEscapeScriptPartsOnlyInAnHtmlListing) {
    for (int html : {0, 1}) {
        CompileContext context;
        context.htmlErrors = html;
        // setErrorMarkup runs after htmlErrors is set, since the expected lines differ per mode.
        setErrorMarkup(context);
        // mkstemp replaces the XXXXXX in place. The descriptor is closed at once because
        // openErrorStream opens the file again by its path.
        char path[] = "/tmp/zarv-message-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_NE(openErrorStream(context, path), nullptr);
        context.errorLine = 7;
        writeMessageLine(context, "Missing = after %s in %s (%d%%)", "<i>", "kel&\"", 5);
        // Flushes so the buffered line is in the file before it is read back through a second
        // handle.
        std::fflush(context.errorStream);
        std::string written;
        if (FILE* file = std::fopen(path, "r")) {
            char buffer[512];
            written.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
            std::fclose(file);
        }
        // The temporary file is removed whether or not it could be read.
        std::remove(path);
        if (html) {
            EXPECT_EQ(written,
                      "7: <blink><FONT COLOR=RED>Missing = after &lt;i&gt; in kel&amp;&quot; "
                      "(5%)</FONT></blink><BR>\n");
        } else {
            EXPECT_EQ(written, "7: Missing = after <i> in kel&\" (5%)<BR>\n");
        }
    }
}

// The inner keldbtransaction raises the nesting count, so the first </keldbtransaction> closes the
// inner tag rather than the outer one. The newline right after each start and end tag is dropped,
// and the "  " indentation before the outer end tag is trimmed off the last body text.
TEST(StandIn, BlockCountsItsOwnNestingAndTrimsItsEndTag) {
    auto parsed = parseText(
        "<keldbtransaction>\n a\n <keldbtransaction>b</keldbtransaction>\n c\n  </keldbtransaction>\nafter", 0);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->context.failed, 0);
    EXPECT_EQ(parsed->dump(),
              "OP_DB_TRANSACTION 45 line 1\n"
              "  body:\n"
              "    OP_TEXT 5 line 3 text \" a\\n\"\n"
              "    OP_DB_TRANSACTION 45 line 3\n"
              "      body:\n"
              "        OP_TEXT 5 line 3 text \"b\"\n"
              "    OP_TEXT 5 line 3 text \" c\\n\"\n"
              "OP_TEXT 5 line 3 text \"after\"\n");
}

TEST(StandIn, BlockWithoutEndTagStopsTheCompileAtItsStartLine) {
    auto parsed = parseText("x\n<keldbtransaction>body\nmore", 0);
    EXPECT_EQ(parsed->result, 0);
    EXPECT_NE(parsed->listing.find("2: keldbtransaction is not endded correctly<BR>\n"),
              std::string::npos)
        << parsed->listing;
}

// #(# in the body is a syntax error that counts in failed. Yet the result stays 1, and the walk
// still reaches kelbeep after the end tag.
TEST(StandIn, BodyErrorsFailTheCompileButTheWalkGoesOn) {
    auto parsed = parseText("<keldbtransaction>#(#</keldbtransaction><kelbeep>", 1);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->context.failed, 1);
    EXPECT_EQ(opcodesOf(parsed->list()), (std::vector<int>{OP_DB_TRANSACTION, OP_BEEP}));
}

TEST(StandIn, BodiesUseTheHashModeOfTheirTag) {
    // A print body builds text with #expr# even in a page without hash mode;
    // a sub body never; other blocks follow the page.
    auto print = parseText("<kelprint>#x#</kelprint>", 0);
    EXPECT_EQ(print->list()->body->opcode, OP_OUTPUT_EXPR);
    auto sub = parseText("<kelsub Name=s>#x#</kelsub>", 1);
    ASSERT_NE(sub->subs(), nullptr);
    EXPECT_EQ(sub->subs()->body->opcode, OP_TEXT);
    auto plain = parseText("<kelNoOutput>#x#</kelNoOutput>", 0);
    EXPECT_EQ(plain->list()->body->opcode, OP_TEXT);
    auto hashed = parseText("<kelNoOutput>#x#</kelNoOutput>", 1);
    EXPECT_EQ(hashed->list()->body->opcode, OP_OUTPUT_EXPR);
}

// The definition between a and c leaves the main list, which holds just the two texts, while the
// subs list gets the OP_SUB. A head without parameters still gets a ParamCount slot holding num 0.
TEST(StandIn, SideEffectsTheCompileNeeds) {
    auto sub = parseText("a<kelsub Name=s>b</kelsub>c", 0);
    EXPECT_EQ(opcodesOf(sub->list()), (std::vector<int>{OP_TEXT, OP_TEXT}));
    ASSERT_NE(sub->subs(), nullptr);
    EXPECT_EQ(sub->subs()->opcode, OP_SUB);
    EXPECT_EQ(exprChainText(sub->subs()->slots[SubSlot::ParamCount]), "num 0");
}
