// kelform, kelinput and kelselect through the dispatcher where the compile
// as a whole fails (the golden dumps of tests/compiler/cases show only the
// compiles that succeed): what the instruction still holds, and the message.
#include <gtest/gtest.h>

#include <string>

#include "tests/compiler/parse_test_helpers.h"

namespace form_tags_test {

namespace {

std::string joined(const ParsedText& parsed) {
    std::string text;
    for (const std::string& line : parsed.messages()) {
        if (!text.empty())
            text += " | ";
        text += line;
    }
    return text;
}

TEST(FormTags, ValueEndingTheFormTagKeepsTheNameInThePassThrough) {
    auto parsed = parseText("<kelform Name=f foo=>\nbody\n</kelform>");
    EXPECT_EQ(joined(*parsed), "1: Missing expression for foo in kelform");
    EXPECT_EQ(parsed->dump(),
              "OP_FORM 80 line 1\n"
              "  slot 0 Name: str \"f\"\n"
              "  slot 1 Action: -\n"
              "  slot 2 OnSubmit: -\n"
              "  slot 3 Method: str \"POST\"\n"
              "  slot 4 PassThrough: str \" foo\"\n"
              "  body:\n"
              "    OP_TEXT 5 line 1 text \"\\nbody\\n\"\n");
}

TEST(FormTags, InputWithoutNameKeepsItsInstruction) {
    auto parsed = parseText("<kelinput Value=\"\">");
    EXPECT_EQ(joined(*parsed), "1: Name parameter can not be empty in kelinput");
    EXPECT_EQ(parsed->dump(),
              "OP_INPUT 81 line 1\n"
              "  slot 0 Type: str \"TEXT\"\n"
              "  slot 1 Name: str \"\"\n"
              "  slot 2 Value: str \"\"\n"
              "  slot 3 Required: str \"NO\"\n"
              "  slot 4 Validate: -\n"
              "  slot 5 OnValidate: -\n"
              "  slot 6 Message: -\n"
              "  slot 7 OnError: -\n"
              "  slot 8 Size: num 1, OPR_NEG\n"
              "  slot 9 MaxLength: num 1, OPR_NEG\n"
              "  slot 10 Checked: str \"No\"\n"
              "  slot 11 ValueGiven: num 1\n");
}

TEST(FormTags, BlockWithoutEndTagAppendsNothing) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"<kelform Name=f>\nbody\n</kelfor>", "1: kelform is not endded correctly"},
        {"<kelselect Name=s>\n<option>a", "1: kelselect is not endded correctly"},
        // The tag's own name nested in its body needs one more end tag.
        {"<kelform><kelform></kelform>", "1: kelform is not endded correctly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseText(c.text);
        EXPECT_EQ(parsed->result, 0);
        EXPECT_EQ(parsed->dump(), "");
        EXPECT_EQ(joined(*parsed), c.message);
    }
}

TEST(FormTags, EndTagWithAStrayTokenEndsTheBodyBeforeIt) {
    // The token after the end name is taken as its ">"; the real ">" is page text.
    auto parsed = parseText("<kelselect Name=s>a</kelselect x>b");
    EXPECT_EQ(joined(*parsed), "");
    EXPECT_EQ(parsed->dump(),
              "OP_SELECT 82 line 1\n"
              "  slot 0 Name: str \"s\"\n"
              "  slot 1 Required: str \"NO\"\n"
              "  slot 2 Message: -\n"
              "  slot 3 OnError: -\n"
              "  slot 4 Size: num 1, OPR_NEG\n"
              "  slot 5 Multiple: str \"NO\"\n"
              "  slot 6 Query: -\n"
              "  slot 7 Value: -\n"
              "  slot 8 Selected: -\n"
              "  slot 9 Display: -\n"
              "  body:\n"
              "    OP_TEXT 5 line 1 text \"a\"\n"
              "OP_TEXT 5 line 1 text \">b\"\n");
}

}  // namespace

}  // namespace form_tags_test
