// Script comments: cut out of the text before compiling, each cut recorded
// with its offset and exact characters so that line numbers and the listing
// still refer to the file as written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/compiler/compile_context.h"
#include "server/compiler/script_source.h"
#include "tests/support/script_encoder.h"

namespace comments_test {

namespace {

// One removed comment as plain values, so that table rows can be compared with == and printed. The
// offset is where the comment sat in the stripped text, not in the input. The text holds the exact
// characters that were removed. newlineCount is the number of line ends inside that text.
struct Cut {
    int offset;
    std::string text;
    int newlineCount;
};

bool operator==(const Cut& a, const Cut& b) {
    return a.offset == b.offset && a.text == b.text && a.newlineCount == b.newlineCount;
}

std::ostream& operator<<(std::ostream& os, const Cut& cut) {
    return os << "{" << cut.offset << ", \"" << cut.text << "\", " << cut.newlineCount << "}";
}

// Copies the context's records in the order they were made. Each text is copied by its recorded
// length rather than up to a terminating zero.
std::vector<Cut> cutsOf(const CompileContext& context) {
    std::vector<Cut> cuts;
    for (const RemovedComment& removed : context.removedComments) {
        cuts.push_back({removed.offset, std::string(removed.text, removed.text.length()),
                        removed.newlineCount});
    }
    return cuts;
}

// twoDashes nonzero selects the two-dash markers, which also remove three-dash comments. The
// expected cuts are listed in record order.
struct StripCase {
    const char* name;
    int twoDashes;
    const char* input;
    const char* expected;
    std::vector<Cut> cuts;
};

// Strips `input` with the markers of the setting, as loadScriptSource does.
std::string strip(CompileContext& context, int twoDashes, const std::string& input) {
    // stripComments works in place, so the input is copied into a writable buffer with a
    // terminator.
    std::vector<char> buffer(input.begin(), input.end());
    buffer.push_back('\0');
    int length = static_cast<int>(input.size());
    // The call is expected to return 1 even for empty input and for unterminated comments.
    EXPECT_EQ(stripComments(context, length, twoDashes ? kCommentStart2 : kCommentStart3,
                            twoDashes ? kCommentEnd2 : kCommentEnd3, buffer.data()),
              1);
    // The call must shrink `length` to the stripped size and end the text with a zero there:
    // "a<!--- x --->b" goes from 14 to 2.
    EXPECT_EQ(std::strlen(buffer.data()), static_cast<size_t>(length));
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// A comment alone on its line, with only blanks around it, also takes those blanks and its line
// end. That line end is counted in newlineCount. Text before a comment on the same line keeps the
// line end. Markers do not nest: the first end marker closes the comment. After a cut, the second
// comment in SecondAloneAfterFirstCut counts as alone at offset 0. In MarkersDoNotOverlap the end
// search starts after "<!---", so ">b--->" ends at the later marker.
const StripCase kStripCases[] = {
    {"InLine", 0, "a<!--- x --->b", "ab", {{1, "<!--- x --->", 0}}},
    {"AloneIndented", 0, "l1\n   <!--- c --->\nl3\n", "l1\nl3\n", {{3, "   <!--- c --->\n", 1}}},
    {"AloneWithTrailingBlanksAndCr",
     0,
     "x\n\t<!--- c ---> \r\ny",
     "x\ny",
     {{2, "\t<!--- c ---> \r\n", 1}}},
    {"FirstLine", 0, "<!--- c --->\nbody\n", "body\n", {{0, "<!--- c --->\n", 1}}},
    {"LastLineWithoutLineEnd", 0, "l1\n<!--- c --->", "l1\n", {{3, "<!--- c --->", 0}}},
    {"TextBeforeOnLine", 0, "a <!--- c --->\nb", "a \nb", {{2, "<!--- c --->", 0}}},
    {"SpansLines", 0, "a<!--- 1\n2\n --->b\n", "ab\n", {{1, "<!--- 1\n2\n --->", 2}}},
    {"SpansLinesAlone", 0, "a\n<!--- 1\n2 --->\nb", "a\nb", {{2, "<!--- 1\n2 --->\n", 2}}},
    {"TwoShareAnOffset",
     0,
     "a<!---1---><!---2--->b",
     "ab",
     {{1, "<!---1--->", 0}, {1, "<!---2--->", 0}}},
    {"SecondAloneAfterFirstCut",
     0,
     "<!---1---> <!---2--->\nz",
     "z",
     {{0, "<!---1--->", 0}, {0, " <!---2--->\n", 1}}},
    {"NoNesting", 0, "<!--- a <!--- b ---> c --->", " c --->", {{0, "<!--- a <!--- b --->", 0}}},
    {"UnterminatedStays", 0, "a<!--- x\nb", "a<!--- x\nb", {}},
    {"UnterminatedAfterOne", 0, "a<!--- x ---> b <!--- y", "a b <!--- y", {{1, "<!--- x --->", 0}}},
    {"TwoDashesStayByDefault", 0, "a<!-- c -->b", "a<!-- c -->b", {}},
    {"TwoDashesRemovedWhenSet", 1, "a<!-- c -->b", "ab", {{1, "<!-- c -->", 0}}},
    {"ThreeDashesAlsoWhenSet", 1, "a<!--- c --->b", "ab", {{1, "<!--- c --->", 0}}},
    {"MarkersDoNotOverlap", 0, "a<!--->b--->c", "ac", {{1, "<!--->b--->", 0}}},
    {"Empty", 0, "", "", {}},
    {"NoComment", 0, "plain <b>text</b>\n", "plain <b>text</b>\n", {}},
};

class StripComments : public testing::TestWithParam<StripCase> {};

TEST_P(StripComments, TextAndRecords) {
    const StripCase& c = GetParam();
    CompileContext context;
    EXPECT_EQ(strip(context, c.twoDashes, c.input), c.expected);
    EXPECT_EQ(cutsOf(context), c.cuts);
}

// Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Table, StripComments, testing::ValuesIn(kStripCases),
                         [](const testing::TestParamInfo<StripCase>& info) {
                             return std::string(info.param.name);
                         });

// Putting every cut back at its offset gives the original text: the records
// hold exactly what was removed.
TEST(StripComments, RecordsRestoreTheOriginal) {
    // Covers a first line, an indented comment alone on its line, an inline comment, a comment
    // spanning lines and a last line without a line end.
    const std::string original =
        "<!--- head --->\n<p>\n  <!--- alone --->\n a<!--- in --->b<!--- x\ny --->c\n"
        "<!--- last --->";
    CompileContext context;
    std::string stripped = strip(context, 0, original);
    std::string restored;
    size_t next = 0;
    // The loop runs to i == size so that cuts at the very end are put back. The inner while
    // handles several cuts sharing one offset.
    for (size_t i = 0; i <= stripped.size(); ++i) {
        while (next < context.removedComments.size() &&
               context.removedComments[next].offset == static_cast<int>(i)) {
            const vxstring& text = context.removedComments[next].text;
            restored.append(text, static_cast<size_t>(text.length()));
            ++next;
        }
        if (i < stripped.size()) {
            restored += stripped[i];
        }
    }
    // Every record used means all offsets fall inside the stripped text and come in non-decreasing
    // order.
    EXPECT_EQ(next, context.removedComments.size());
    EXPECT_EQ(restored, original);
}

TEST(StripComments, ManyCommentsInOnePass) {
    std::string input;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        input += "x<!--- c --->";
        expected += "x";
    }
    CompileContext context;
    EXPECT_EQ(strip(context, 0, input), expected);
    ASSERT_EQ(context.removedComments.size(), 20000u);
    // Comment i follows i+1 kept "x" characters, so the last one, i = 19999, sits at offset 20000.
    EXPECT_EQ(context.removedComments.back().offset, 19999 + 1);
}

// loadScriptSource reads the file, applies the setting it is given and keeps
// the path; comments are removed only from what it hands to the compile.
TEST(LoadScriptSource, AppliesTheSettingAndKeepsThePath) {
    script_encoder::ScratchDir dir;
    std::string path = dir.write("page.kls", "a<!-- two -->b<!--- three --->c\n");
    // Setting 1 removes both marker kinds; setting 0 removes only the three-dash one.
    for (int twoDashes : {0, 1}) {
        CompileContext context;
        std::unique_ptr<char[]> text;
        ASSERT_EQ(loadScriptSource(context, twoDashes, path.c_str(), text), 1);
        EXPECT_STREQ(text.get(), twoDashes ? "abc\n" : "a<!-- two -->bc\n");
        EXPECT_EQ(context.commentsUseTwoDashes, twoDashes);
        EXPECT_STREQ(static_cast<const char*>(context.scriptPath), path.c_str());
    }
    std::unique_ptr<char[]> raw;
    size_t length = 0;
    // The file itself is untouched: reading it again gives the raw text, and the reported length
    // matches it.
    ASSERT_EQ(readScriptFile(path.c_str(), raw, &length), 1);
    EXPECT_STREQ(raw.get(), "a<!-- two -->b<!--- three --->c\n");
    EXPECT_EQ(length, std::strlen(raw.get()));
}

// Failure values differ: loadScriptSource gives -1 and leaves `text` null, while readScriptFile
// gives 0.
TEST(LoadScriptSource, MissingFileIsMinusOne) {
    script_encoder::ScratchDir dir;
    CompileContext context;
    std::unique_ptr<char[]> text;
    EXPECT_EQ(loadScriptSource(context, 0, (dir.path() + "/none.kls").c_str(), text), -1);
    EXPECT_EQ(text, nullptr);
    // Called without a length pointer, so readScriptFile has a default for it.
    EXPECT_EQ(readScriptFile((dir.path() + "/none.kls").c_str(), text), 0);
}

}  // namespace

}  // namespace comments_test
