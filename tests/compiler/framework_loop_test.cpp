// The framework's options that no dispatched tag of this family shows on
// its own: the family flag for a value that ends the tag, the unknown-token
// policies, bare names, "@" pairs, pass-through text, the emission orders
// around the end finder, the end finder's settings and the block limit.
// Each runs a test descriptor made from a real one through the one driver.
// Also the attribute loop's messages as a dispatched tag shows them, and how
// message lines are written into a plain and an HTML listing.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes/catch.h"
#include "server/compiler/opcodes/control.h"
#include "server/compiler/opcodes/form.h"
#include "server/compiler/opcodes/groups.h"
#include "server/compiler/opcodes/soap_param.h"
#include "server/compiler/opcodes/throw.h"
#include "server/compiler/tags/end_finder.h"
#include "server/compiler/tags/loop_tags.h"
#include "server/compiler/tags/set_if_tags.h"
#include "server/compiler/tags/tag_descriptors.h"
#include "server/compiler/tags/try_tags.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/compiler/parse_test_helpers.h"

namespace framework_loop_test {

namespace {

// The first tag of `text` compiled with `tag`, the rest by the dispatcher.
std::unique_ptr<ParsedText> parseWith(const TagDescriptor& tag, const std::string& text,
                                      int hashMode = 0) {
    return parseWithFirstTag(
        text,
        [&tag, hashMode](TagParse& parse) {
            parse.hashMode = hashMode;
            return parseDescribedTag(parse, tag);
        },
        hashMode);
}

TagDescriptor throwWith(EndingValue ending, UnknownTokenPolicy unknown) {
    TagDescriptor tag = throwTagDescriptor;
    tag.endingValue = ending;
    tag.unknown = unknown;
    return tag;
}

}  // namespace

TEST(FrameworkLoop, AValueThatEndsTheTagIsKeptOrDroppedAsTheFamilySays) {
    struct Case {
        EndingValue ending;
        const char* text;
        const char* dump;
    };
    const Case cases[] = {
        {ENDING_VALUE_KEPT, "<kelThrow Type=>", "OP_THROW 124 line 1\n  slot 0 Type: str \">\"\n"},
        {ENDING_VALUE_DROPPED, "<kelThrow Type=>", "OP_THROW 124 line 1\n  slot 0 Type: -\n"},
        {ENDING_VALUE_KEPT, "<kelThrow Type=<b>",
         "OP_THROW 124 line 1\n  slot 0 Type: str \"<\"\nOP_TEXT 5 line 1 text \"<b>\"\n"},
        // Dropped: an earlier value of the attribute stays.
        {ENDING_VALUE_DROPPED, "<kelThrow Type=a Type=<b>",
         "OP_THROW 124 line 1\n  slot 0 Type: str \"a\"\nOP_TEXT 5 line 1 text \"<b>\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseWith(throwWith(c.ending, UNKNOWN_SKIP), c.text);
        EXPECT_EQ(parsed->result, 1);
        EXPECT_EQ(parsed->dump(), c.dump);
        EXPECT_EQ(joinedMessages(*parsed), "1: Missing expression for Type in kelThrow");
    }
}

TEST(FrameworkLoop, UnknownTokenPolicies) {
    struct Case {
        UnknownTokenPolicy policy;
        const char* text;
        const char* type;  // slot 0 as dumped
        const char* messages;
        const char* rest;  // the page text after the tag, or ""
    };
    const Case cases[] = {
        {UNKNOWN_SKIP, "<kelThrow a=1 b=\"2\" Type=x>", "str \"x\"", "", ""},
        {UNKNOWN_SKIP, "<kelThrow a <i> Type=x>", "-", "1: Missing > in kelThrow", "<i> Type=x>"},
        {UNKNOWN_ILLEGAL_ONCE, "<kelThrow a=1 b=2 Type=x>", "str \"x\"",
         "1: Illegal parameter in kelThrow", ""},
        // Without the "<" check a "<" is one more unknown token.
        {UNKNOWN_ILLEGAL_ONCE, "<kelThrow a <i Type=x>", "str \"x\"",
         "1: Illegal parameter in kelThrow", ""},
        {UNKNOWN_SKIP_TO_GT, "<kelThrow a <i Type=x>", "str \"x\"", "", ""},
        {UNKNOWN_SKIP_TO_GT, "<kelThrow a=\"1\" Type=x>tail", "str \"x\"", "", "tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseWith(throwWith(ENDING_VALUE_KEPT, c.policy), c.text);
        EXPECT_EQ(parsed->result, 1);
        std::string expected = std::string("OP_THROW 124 line 1\n  slot 0 Type: ") + c.type + "\n";
        if (*c.rest != '\0') {
            expected += std::string("OP_TEXT 5 line 1 text \"") + c.rest + "\"\n";
        }
        EXPECT_EQ(parsed->dump(), expected);
        EXPECT_EQ(joinedMessages(*parsed), c.messages);
    }
}

TEST(FrameworkLoop, BareNamesExtraPairsAndPassThrough) {
    // A soap-parameter-like tag: Name, Value, a bare-name Type, then the
    // count of the "@" pairs and the pairs.
    const AttrDescriptor attributes[] = {
        {"Name", SoapParamSlot::Name, READ_VALUE, nullptr},
        {"Value", SoapParamSlot::Value, READ_VALUE, nullptr},
        {"Type", SoapParamSlot::Type, READ_VALUE, "1"},
    };
    const SlotDescriptor slots[] = {
        {SoapParamSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Name",
         REQUIRED_NO, FAIL_REPORT},
        {SoapParamSlot::Value, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Value",
         REQUIRED_NO, FAIL_REPORT},
        {SoapParamSlot::Type, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_ALWAYS, "Type", REQUIRED_NO,
         FAIL_REPORT},
        {SoapParamSlot::ExtraCount, DEFAULT_NONE, nullptr, COMPILE_LITERAL, WHEN_ALWAYS, nullptr,
         REQUIRED_NO, FAIL_SILENT_STOP},
    };
    TagDescriptor tag = throwTagDescriptor;
    tag.names = "kelSoapParam";
    tag.opcode = OP_SOAP_PARAM;
    tag.fixedSlots = SoapParamSlot::FixedCount;
    tag.groupSlots = ExtraAttrGroup::Size;
    tag.textCount = SoapParamSlot::FixedCount;
    tag.loop = LOOP_EXTRAS;
    tag.attributes = attributes;
    tag.attributeCount = 3;
    tag.slots = slots;

    auto parsed = parseWith(tag, "<kelSoapParam @ Unit = \"cm\" Name=n Type @x=1 Junk=2>");
    EXPECT_EQ(joinedMessages(*parsed), "");
    EXPECT_EQ(parsed->dump(),
              "OP_SOAP_PARAM 98 line 1\n"
              "  slot 0 Name: str \"n\"\n"
              "  slot 1 Value: -\n"
              "  slot 2 Type: num 1\n"
              "  slot 3 ExtraCount: num 2\n"
              "  slot 4: str \"Unit\"\n"
              "  slot 5: str \"cm\"\n"
              "  slot 6: str \"x\"\n"
              "  slot 7: num 1\n");

    // A pair whose value ends the tag is not recorded; the messages name "@".
    auto cut = parseWith(tag, "<kelSoapParam @a=>");
    EXPECT_EQ(joinedMessages(*cut), "1: Missing expression for @ in kelSoapParam");
    EXPECT_NE(cut->dump().find("slot 3 ExtraCount: num 0\n"), std::string::npos) << cut->dump();
    auto noEquals = parseWith(tag, "<kelSoapParam @a b=c>");
    EXPECT_EQ(joinedMessages(*noEquals), "1: Missing = after @ in kelSoapParam");
    auto ended = parseWith(tag, "<kelSoapParam @");
    EXPECT_EQ(ended->result, 0);
    EXPECT_EQ(joinedMessages(*ended), "1: Missing > in kelSoapParam");

    // Pass-through: unknown attributes kept as written, in source order.
    const SlotDescriptor formSlots[] = {
        {FormSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Name", REQUIRED_NO,
         FAIL_REPORT},
        {FormSlot::Action, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Action",
         REQUIRED_NO, FAIL_REPORT},
        {FormSlot::OnSubmit, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "OnSubmit",
         REQUIRED_NO, FAIL_REPORT},
        {FormSlot::Method, DEFAULT_QUOTED, "POST", COMPILE_VALUE, WHEN_NOT_EMPTY, "Method",
         REQUIRED_NO, FAIL_REPORT},
        {FormSlot::PassThrough, DEFAULT_NONE, nullptr, COMPILE_TEXT, WHEN_NOT_EMPTY, "parameter",
         REQUIRED_NO, FAIL_REPORT},
    };
    const AttrDescriptor formAttributes[] = {
        {"Name", FormSlot::Name, READ_VALUE, nullptr},
        {"Action", FormSlot::Action, READ_SIGNED_VALUE, nullptr},
        {"OnSubmit", FormSlot::OnSubmit, READ_SIGNED_VALUE, nullptr},
        {"Method", FormSlot::Method, READ_VALUE, nullptr},
    };
    TagDescriptor form = throwTagDescriptor;
    form.names = "kelform";
    form.opcode = OP_FORM;
    form.fixedSlots = FormSlot::FixedCount;
    form.textCount = FormSlot::FixedCount;
    form.loop = LOOP_PASS_THROUGH;
    form.attributes = formAttributes;
    form.attributeCount = 4;
    form.slots = formSlots;
    auto passed =
        parseWith(form, "<kelform Name=order Target=main class=\"w #x#\" novalidate Method=get>");
    EXPECT_EQ(joinedMessages(*passed), "");
    EXPECT_EQ(passed->dump(),
              "OP_FORM 80 line 1\n"
              "  slot 0 Name: str \"order\"\n"
              "  slot 1 Action: -\n"
              "  slot 2 OnSubmit: -\n"
              "  slot 3 Method: str \"get\"\n"
              "  slot 4 PassThrough: str \" Target=main class=\\\"w #x#\\\" novalidate\"\n");
}

TEST(FrameworkLoop, EmissionOrdersAroundAMissingEndTag) {
    // A block whose end tag is missing: what was emitted before the end
    // finder stays (without a body); the missing-end form decides the text
    // and the line of the message (the body's start after rewinding, which
    // is the next line for a start tag that ends its line; else where the
    // search ended).
    struct Case {
        EmissionOrder order;
        EndFinderPlace place;
        MissingEndForm form;
        const char* dump;
        const char* messages;
    };
    const Case cases[] = {
        {EMIT_FIRST, END_FINDER_AFTER, MISSING_END_NOT_ENDED,
         "OP_CATCH 123 line 1\n  slot 0 Type: str \"a\"\n", "1: kelCatch is not endded correctly"},
        {EMIT_FIRST, END_FINDER_BETWEEN, MISSING_END_NOT_ENDED, "OP_CATCH 123 line 1\n",
         "1: kelCatch is not endded correctly"},
        {COMPILE_FIRST, END_FINDER_BETWEEN, MISSING_END_NOT_ENDED, "",
         "1: kelCatch is not endded correctly"},
        {COMPILE_FIRST, END_FINDER_BEFORE, MISSING_END_INPROPER, "",
         "3: Inproper ending of kelCatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages);
        TagDescriptor tag = catchTagDescriptor;
        tag.order = c.order;
        tag.endPlace = c.place;
        tag.missingEnd = c.form;
        auto parsed = parseWith(tag, "<kelCatch Type=a>\nbody\nno end");
        EXPECT_EQ(parsed->result, 0);
        EXPECT_EQ(parsed->dump(), c.dump);
        EXPECT_EQ(joinedMessages(*parsed), c.messages);
    }
    // Found: every order gives the same instruction with its body.
    for (EndFinderPlace place : {END_FINDER_BEFORE, END_FINDER_BETWEEN, END_FINDER_AFTER}) {
        for (EmissionOrder order : {EMIT_FIRST, COMPILE_FIRST}) {
            TagDescriptor tag = catchTagDescriptor;
            tag.order = order;
            tag.endPlace = place;
            auto parsed = parseWith(tag, "<kelCatch Type=a>\nbody\n</kelCatch>\nafter");
            EXPECT_EQ(parsed->result, 1);
            EXPECT_EQ(parsed->dump(),
                      "OP_CATCH 123 line 1\n"
                      "  slot 0 Type: str \"a\"\n"
                      "  body:\n"
                      "    OP_TEXT 5 line 1 text \"body\\n\"\n"
                      "OP_TEXT 5 line 1 text \"after\"\n");
        }
    }
}

TEST(FrameworkMessages, EveryTextExactlyWithItsMarkup) {
    auto parsed =
        runParse("<kelX a>\n", 1, [](CompileContext& context, ScriptLexer& lexer, char* source) {
            vxstring token;
            nextToken(lexer, source, token);
            nextToken(lexer, source, token);  // on the tag name, line 1
            TagParse tag{context, lexer, source, "kelX", 1, 0, 0, 0};
            reportAttributeMessage(tag, tag_message::kMissingEquals, "A");
            reportAttributeMessage(tag, tag_message::kMissingExpression, "A");
            reportTagMessage(tag, tag_message::kMissingGreater);
            reportTagMessage(tag, tag_message::kInproperEnding);
            reportTagMessage(tag, tag_message::kNotEnded);
            reportTagMessage(tag, tag_message::kNested);
            reportTagMessage(tag, tag_message::kIllegalParameter);
            reportTagMessage(tag, tag_message::kMissingParameter);
            reportTagMessage(tag, tag_message::kTooManyBlocks);
            reportSlotSyntaxError(tag, "CodeVar(CodeFile)");
            reportSingleExprSyntaxError(tag, "Type");
            reportRequiredEmpty(tag, REQUIRED_PARAMETER, "Name");
            reportRequiredEmpty(tag, REQUIRED_STRING, "ScriptFile");
            reportRequiredEmpty(tag, REQUIRED_NO, "Nothing");
            reportOwnMessage(tag, "Can not open the mailbox");
            reportTagMessage(tag.named("<kel&>"), tag_message::kMissingGreater);
            return 1;
        });
    const std::string on = "1: <blink><FONT COLOR=RED>";
    const std::string off = "</FONT></blink>";
    const std::vector<std::string> expected = {
        "</PRE>" + on + "Missing = after A in kelX" + off,  // after the listed source line
        on + "Missing expression for A in kelX" + off,
        on + "Missing > in kelX" + off,
        on + "Inproper ending of kelX" + off,
        on + "kelX is not endded correctly" + off,
        on + "Nested kelX is not allowed" + off,
        on + "Illegal parameter in kelX" + off,
        on + "Missing parameter in kelX" + off,
        on + "Too many nested blocks in kelX" + off,
        on + "Syntax error with CodeVar(CodeFile) expression in kelX" + off,
        on + "Syntax error with the Type expression in kelX" + off,
        on + "Name parameter can not be empty in kelX" + off,
        on + "ScriptFile string can not be empty in kelX" + off,
        on + "Can not open the mailbox" + off,
        // Script parts are escaped in an HTML listing.
        on + "Missing > in &lt;kel&amp;&gt;" + off,
    };
    EXPECT_EQ(parsed->messages(), expected);
    EXPECT_EQ(parsed->context.failed, 1);
    // The source line is listed once, before the first message.
    EXPECT_EQ(parsed->listing.find("<PRE>&lt;kelX a&gt;\n</PRE>" + on), 0u) << parsed->listing;
}

TEST(FrameworkLoop, MessagesOfADispatchedTagAndWhereTheCompileGoesOn) {
    struct LoopCase {
        const char* text;
        const char* message;  // in the listing
        int result;
        const char* rest;  // text compiled after the tag, or null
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
            EXPECT_EQ(parsed->context.failed, 1);
            EXPECT_NE(parsed->listing.find(c.message), std::string::npos) << parsed->listing;
        } else {
            EXPECT_EQ(parsed->context.failed, 0) << parsed->listing;
        }
        if (c.result == 1) {
            ASSERT_NE(parsed->list(), nullptr);
            EXPECT_EQ(parsed->list()->opcode, OP_CONTROL);  // the instruction is still appended
        }
        if (c.rest != nullptr) {
            ASSERT_NE(parsed->list()->next, nullptr);
            EXPECT_STREQ(parsed->list()->next->text, c.rest);
        }
    }
}

TEST(FrameworkMessages, LinesEscapeScriptPartsOnlyInAnHtmlListing) {
    for (int html : {0, 1}) {
        CompileContext context;
        context.htmlErrors = html;
        setErrorMarkup(context);
        char path[] = "/tmp/zarv-message-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_NE(openErrorStream(context, path), nullptr);
        context.errorLine = 7;
        writeMessageLine(context, "Missing = after %s in %s (%d%%)", "<i>", "kel&\"", 5);
        std::fflush(context.errorStream);
        std::string written;
        if (FILE* file = std::fopen(path, "r")) {
            char buffer[512];
            written.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
            std::fclose(file);
        }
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

TEST(FrameworkEndFinder, Settings) {
    struct Case {
        const char* label;
        EndNesting nesting;
        EndClose close;
        int trim;
        const char* text;  // the body and what follows it
        int found;
        const char* body;  // the text up to the end position
        const char* messages;
    };
    const Case cases[] = {
        {"counted nesting", END_NEST_COUNT, END_CLOSE_UNCHECKED, 1, "a<kelX>b</kelX>c</kelX>d", 1,
         "a<kelX>b</kelX>c", ""},
        {"no nesting", END_NEST_NONE, END_CLOSE_UNCHECKED, 1, "a<kelX>b</kelX>c</kelX>d", 1,
         "a<kelX>b", ""},
        {"refused nesting", END_NEST_REFUSE, END_CLOSE_UNCHECKED, 1, "a<KELX>b</kelx>c</KelX>d", 1,
         "a<KELX>b</kelx>c", "1: Nested kelX is not allowed"},
        {"indented end trimmed", END_NEST_COUNT, END_CLOSE_UNCHECKED, 1, "a\n  </kelX>", 1, "a\n",
         ""},
        {"indented end kept", END_NEST_COUNT, END_CLOSE_UNCHECKED, 0, "a\n  </kelX>", 1, "a\n  ",
         ""},
        {"unchecked close", END_NEST_COUNT, END_CLOSE_UNCHECKED, 1, "a</kelX x>", 1, "a", ""},
        {"close needs >", END_NEST_COUNT, END_CLOSE_NEEDS_GT, 1, "a</kelX x></kelX>", 0, "", ""},
        {"close needs > found", END_NEST_COUNT, END_CLOSE_NEEDS_GT, 1, "a</kelX >", 1, "a", ""},
        {"end of text", END_NEST_COUNT, END_CLOSE_UNCHECKED, 1, "a<kelX></kelX>", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EndFinderSpec spec;
        spec.nesting = c.nesting;
        spec.close = c.close;
        spec.trim = c.trim;
        int found = -1;
        int end = -1;
        std::string text = c.text;
        auto parsed =
            runParse(text, 0, [&](CompileContext& context, ScriptLexer& lexer, char* source) {
                lexer.hashMode = -1;
                found = findTagEnd(TagParse{context, lexer, source, "kelX", 0, 0, 0, 0}, spec, end);
                return found;
            });
        EXPECT_EQ(found, c.found);
        if (c.found) {
            EXPECT_EQ(text.substr(0, static_cast<std::size_t>(end)), c.body);
        }
        EXPECT_EQ(joinedMessages(*parsed), c.messages);
    }

    // A value read after the end name is handed back.
    EndFinderSpec spec;
    spec.close = END_CLOSE_READS_VALUE;
    vxstring value;
    auto parsed = runParse(
        "a</kelX \"end\">", 0, [&](CompileContext& context, ScriptLexer& lexer, char* source) {
            lexer.hashMode = -1;
            int end = 0;
            return findTagEnd(TagParse{context, lexer, source, "kelX", 0, 0, 0, 0}, spec, end,
                              &value);
        });
    EXPECT_EQ(parsed->result, 1);
    EXPECT_STREQ(value, "\"end\"");
}

// The block tags' own finders are settings of the one finder; the rows show
// the settings that tell them apart: the stray token kelfor passes over, the
// one token kelwhile takes, the token after an inner end tag's name that
// kelif passes over (so a "<" there opens nothing), and kelelse read with or
// without its head by kelif's two scans.
TEST(FrameworkEndFinder, TheBlockTagsFindersAreSettingsOfTheOneFinder) {
    enum Finder { FOR_END, WHILE_END, IF_THEN, IF_ELSE };
    struct Row {
        const char* label;
        Finder finder;
        const char* text;
        int found;
        const char* part;  // the body (the else part for IF_ELSE)
        const char* rest;  // the text after the lexer
    };
    const Row rows[] = {
        {"kelfor end", FOR_END, "a</kelfor>b", 1, "a", "b"},
        {"kelfor stray token", FOR_END, "a</kelfor x>b", 1, "a", "b"},
        {"kelfor nested", FOR_END, "a<kelfor i=1 to 2>b</kelfor x>c</kelfor>d", 1,
         "a<kelfor i=1 to 2>b</kelfor x>c", "d"},
        {"kelwhile takes one token", WHILE_END, "a</kelwhile x>b", 1, "a", ">b"},
        {"kelwhile looks at it again", WHILE_END,
         "<kelwhile x>y</kelwhile<kelwhile z>w</kelwhile>v</kelwhile>u", 1,
         "<kelwhile x>y</kelwhile<kelwhile z>w</kelwhile>v", "u"},
        {"kelif passes it over", IF_THEN, "<kelif x>y</kelif<kelif z>w</kelif>v</kelif>u", 1,
         "<kelif x>y</kelif<kelif z>w", "v</kelif>u"},
        {"kelif then part before kelelse", IF_THEN, "a<kelelse<kelif b>c</kelif>d</kelif>e", 1, "a",
         "e"},
        {"kelelse takes its head", IF_ELSE, "a<kelelse<kelif b>c</kelif>d</kelif>e", 1, "kelif b>c",
         "d</kelif>e"},
        {"kelelseif part ends after the end tag", IF_ELSE, "a<kelelseif b>c</kelif>d", 1,
         "<kelelseif b>c</kelif>", "d"},
        {"no else part", IF_ELSE, "a</kelif>d", 1, "", "d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        int found = -1;
        int from = 0;
        int to = 0;
        int after = 0;
        auto parsed =
            runParse(row.text, 0, [&](CompileContext& context, ScriptLexer& lexer, char* source) {
                lexer.hashMode = -1;
                LexerState start;
                TagParse parse{context, lexer, source, "kelX", 0, 0, 0, 0};
                switch (row.finder) {
                    case FOR_END:
                        found = findForEnd(parse, to);
                        break;
                    case WHILE_END:
                        found = findWhileEnd(parse, to);
                        break;
                    case IF_THEN:
                        found = findIfEnd(parse, start, to);
                        break;
                    case IF_ELSE:
                        found = findElseTag(parse, start, to);
                        from = start.position;
                        break;
                }
                after = lexer.position;
                return found;
            });
        std::string text = row.text;
        EXPECT_EQ(found, row.found);
        if (found == 1) {
            EXPECT_EQ(
                text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                row.part);
            EXPECT_EQ(text.substr(static_cast<std::size_t>(after)), row.rest);
        }
        EXPECT_EQ(joinedMessages(*parsed), "");
    }
}

namespace {

// Everything a scan hands back, for comparing two scans.
struct ScanResult {
    int found = 0;
    int end = -1;
    LexerState lexer;
    std::string leadingSpace;
    std::string closeValue;
    EndBranch branch;

    std::string describe() const {
        std::string out = "found " + std::to_string(found) + " end " + std::to_string(end) +
                          " at " + std::to_string(lexer.position) + "/" +
                          std::to_string(lexer.tokenStart) + " line " + std::to_string(lexer.line) +
                          "/" + std::to_string(lexer.tokenLine) + " space [" + leadingSpace +
                          "] value [" + closeValue + "]";
        if (branch.found) {
            out += " branch " + std::to_string(branch.tagStart) + " name " +
                   std::to_string(branch.nameIndex) + " head " + std::to_string(branch.headTaken) +
                   " at " + std::to_string(branch.atTag.position) + "/" +
                   std::to_string(branch.atTag.tokenStart) + "/" +
                   std::to_string(branch.atTag.line) + "/" +
                   std::to_string(branch.atTag.tokenLine) + " after " +
                   std::to_string(branch.afterHead.position) + "/" +
                   std::to_string(branch.afterHead.tokenStart) + "/" +
                   std::to_string(branch.afterHead.line) + "/" +
                   std::to_string(branch.afterHead.tokenLine);
        }
        return out;
    }
};

// A scan from `start` with the lexer's line counted up to there.
ScanResult scanFrom(CompileContext& context, const EndFinderSpec& spec, char* source, int start) {
    std::unique_ptr<ScriptLexer> lexer(new ScriptLexer);
    lexer->hashMode = -1;
    lexer->position = start;
    lexer->tokenStart = start;
    for (int i = 0; i < start; ++i) {
        lexer->line += source[i] == '\n';
    }
    lexer->tokenLine = lexer->line;
    ScanResult result;
    vxstring value;
    result.found = findTagEnd(TagParse{context, *lexer, source, "kelif", 0, 0, 0, 0}, spec,
                              result.end, &value, &result.branch);
    saveLexerState(*lexer, result.lexer);
    result.leadingSpace = static_cast<const char*>(lexer->leadingSpace);
    result.closeValue = static_cast<const char*>(value);
    return result;
}

// A compile's listing in a temporary file of its own, read back on demand and
// removed at the end.
class TempListing {
public:
    explicit TempListing(CompileContext& context) : context_(context) {
        int fd = mkstemp(path_);
        if (fd >= 0) {
            close(fd);
            openErrorStream(context, path_);
        }
        setErrorMarkup(context);
    }
    ~TempListing() { std::remove(path_); }
    TempListing(const TempListing&) = delete;
    TempListing& operator=(const TempListing&) = delete;

    std::string text() const {
        if (context_.errorStream != nullptr) {
            std::fflush(context_.errorStream);
        }
        std::string out;
        if (FILE* file = std::fopen(path_, "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                out.append(buffer, n);
            }
            std::fclose(file);
        }
        return out;
    }

private:
    CompileContext& context_;
    char path_[32] = "/tmp/zarv-scan-listing-XXXXXX";
};

// A text of tag pieces, names, quotes and blanks in random order: nested and
// crossed blocks, stray tokens, end tags without ">", branch tags anywhere.
std::string randomTagText(unsigned& seed, int pieces) {
    static const char* const kPieces[] = {
        "<",           "<",           "/",         "kelif",   "KelIf", "kelfor",   "kelelse",
        "kelelseif",   ">",           ">",         "x",       " ",     "\n",       "  \n",
        "\t",          "\"",          "\"q<\"",    "#",       "1e+",   "</kelif>", "<kelif a>",
        "<kelelse>\n", "</kelfor x>", "</kelif x", "</KELIF<"};
    std::string text;
    for (int i = 0; i < pieces; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += kPieces[(seed >> 16) % (sizeof kPieces / sizeof kPieces[0])];
    }
    return text;
}

}  // namespace

// Inside a body compile the end scans answer from what an earlier scan of the
// same kind recorded. Whatever the text, where the scan starts, the order of
// the scans and the cuts made since, the answer is the one a full scan of the
// text as it stands gives: result, end, the lexer's whole state, the value
// after the end name and the branch tag.
TEST(FrameworkEndFinder, RecordedScansAnswerAsFullScansDo) {
    struct Kind {
        const char* label;
        const char* names;
        EndNesting nesting;
        EndClose close;
        int reexamine;
        int reexamineClose;
        const char* branchHeadNames;  // "-": no branch names
        int branchStops;
    };
    const Kind kinds[] = {
        {"kelif then part", "kelif", END_NEST_COUNT, END_CLOSE_UNCHECKED, 1, 0, nullptr, 0},
        {"kelif else part", "kelif", END_NEST_COUNT, END_CLOSE_UNCHECKED, 1, 0, "kelelse", 0},
        {"kelfor", "kelfor", END_NEST_COUNT, END_CLOSE_STRAY_TOKEN, 1, 0, "-", 0},
        {"needs >", "kelif|kelfor", END_NEST_COUNT, END_CLOSE_NEEDS_GT, 1, 1, "-", 0},
        {"reads a value", "kelif", END_NEST_COUNT, END_CLOSE_READS_VALUE, 1, 1, "-", 0},
        {"no nesting", "kelif", END_NEST_NONE, END_CLOSE_UNCHECKED, 1, 1, "-", 0},
        {"token after < passed over", "kelif", END_NEST_COUNT, END_CLOSE_UNCHECKED, 0, 1, "-", 0},
        {"case list: stops at a branch, reports a close", "kelif", END_NEST_COUNT,
         END_CLOSE_REPORTS, 1, 0, nullptr, 1},
    };
    unsigned seed = 7;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.label);
        EndFinderSpec spec;
        spec.names = kind.names;
        spec.nesting = kind.nesting;
        spec.close = kind.close;
        spec.reexamine = kind.reexamine;
        spec.reexamineClose = kind.reexamineClose;
        if (kind.branchHeadNames == nullptr || std::string(kind.branchHeadNames) != "-") {
            spec.branchNames = "kelelse|kelelseif";
            spec.branchHeadNames = kind.branchHeadNames;
        }
        spec.branchStops = kind.branchStops;
        spec.closeMessage = "Inproper ending of %s";
        for (int round = 0; round < 60; ++round) {
            std::string text = randomTagText(seed, 10 + round);
            std::vector<char> source(text.begin(), text.end());
            source.push_back('\0');
            std::vector<char> plain = source;  // scanned without records
            CompileContext context;
            CompileContext plainContext;
            // The messages of both (close reports) go to listings compared below.
            TempListing listing(context);
            TempListing plainListing(plainContext);
            int size = static_cast<int>(text.size());
            EndScanScope scope(context, source.data());
            // Starts in a scrambled order, so that records are made both
            // before and after the scans they answer.
            for (int step = 0; step <= size; ++step) {
                int start = static_cast<int>((static_cast<unsigned>(step) * 7919u) %
                                             static_cast<unsigned>(size + 1));
                // Now and then a body end cut into the text after the start.
                int cut = -1;
                seed = seed * 1103515245u + 12345u;
                if ((seed >> 16) % 3 == 0 && start < size) {
                    cut =
                        start + static_cast<int>((seed >> 8) % static_cast<unsigned>(size - start));
                    source[cut] = '\0';
                    plain[cut] = '\0';
                }
                ScanResult recorded = scanFrom(context, spec, source.data(), start);
                ScanResult full = scanFrom(plainContext, spec, plain.data(), start);
                ASSERT_EQ(recorded.describe(), full.describe())
                    << "text [" << text << "] start " << start << " cut " << cut;
                if (cut >= 0) {
                    source[cut] = text[cut];
                    plain[cut] = text[cut];
                }
            }
            ASSERT_EQ(listing.text(), plainListing.text()) << "text [" << text << "]";
        }
    }
}

namespace {

std::string nestedTries(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "<kelTry>";
    }
    text += "x";
    for (int i = 0; i < levels; ++i) {
        text += "<kelCatch>c</kelCatch></kelTry>";
    }
    return text;
}

}  // namespace

TEST(FrameworkBounds, NestedTriesUpToTheLimitFitAWorkerStackAndDeeperOnesAreRefused) {
    // A try body is one open block; a catch body is two (the catch list and
    // the body), so the innermost of n nested tries with a catch holds n + 1.
    struct Case {
        int levels;
        const char* message;  // null: compiles
    };
    const Case cases[] = {
        {MAX_OPEN_BLOCKS - 1, nullptr},
        {MAX_OPEN_BLOCKS, "1: Too many nested blocks in kelCatch<BR>\n"},
        {MAX_OPEN_BLOCKS + 1, "1: Too many nested blocks in kelTry<BR>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        int result = -1;
        int failed = -1;
        int depth = -1;
        std::string listing;
        runOnThreadWithStack(kWorkerStackSize, [&] {
            auto parsed = parseText(nestedTries(c.levels), 0);
            result = parsed->result;
            failed = parsed->context.failed;
            depth = parsed->context.builder.depth;
            listing = parsed->listing;
        });
        EXPECT_EQ(depth, 0);
        EXPECT_EQ(result, 1);  // the walk goes on after the refused block
        if (c.message == nullptr) {
            EXPECT_EQ(failed, 0) << listing.substr(0, 300);
        } else {
            EXPECT_EQ(failed, 1);
            EXPECT_NE(listing.find(c.message), std::string::npos) << listing.substr(0, 300);
        }
    }
}

TEST(FrameworkBounds, TriesNestedInCatchBodiesReachTheLimitWithoutOverrunningAStack) {
    // Each level opens two blocks (the catch list and the catch body), so
    // the block limit ends such nesting at half the depth.
    std::string text;
    const int levels = MAX_OPEN_BLOCKS;
    for (int i = 0; i < levels; ++i) {
        text += "<kelTry>x<kelCatch>";
    }
    for (int i = 0; i < levels; ++i) {
        text += "</kelCatch></kelTry>";
    }
    int failed = -1;
    int depth = -1;
    std::string listing;
    runOnThreadWithStack(kWorkerStackSize, [&] {
        auto parsed = parseText(text, 0);
        failed = parsed->context.failed;
        depth = parsed->context.builder.depth;
        listing = parsed->listing;
    });
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(depth, 0);
    EXPECT_NE(listing.find("Too many nested blocks in kel"), std::string::npos)
        << listing.substr(0, 300);
}

}  // namespace framework_loop_test
