// kelprint, kelmail, the mail parts and attachments, kelprinttable and its
// columns: attribute tables, defaults, end tags and bodies, each tag handed
// to its parser directly.
#include <gtest/gtest.h>

#include "server/compiler/opcodes/mail_attachment.h"
#include "server/compiler/opcodes/mail_part.h"
#include "server/compiler/opcodes/print.h"
#include "server/compiler/opcodes/print_table.h"
#include "server/compiler/opcodes/print_table_col.h"
#include "server/compiler/tags/mail_part_tags.h"
#include "server/compiler/tags/print_table_tags.h"
#include "server/compiler/tags/print_tags.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/compiler/parse_test_helpers.h"

namespace stmt_print_test {

namespace {

// The filled slots of an instruction: "1=num 1, OPR_NEG; 2=num 1".
std::string filledSlots(const Instruction* instruction) {
    std::string out;
    if (instruction == nullptr || instruction->slots == nullptr) {
        return "<no slots>";
    }
    for (int i = 0; i < instruction->slotCount; ++i) {
        if (instruction->slots[i] == nullptr) {
            continue;
        }
        if (!out.empty()) {
            out += "; ";
        }
        out += std::to_string(i) + "=";
        printExprChain(instruction->slots[i], out);
    }
    return out;
}

int printTag(TagParse& parse) {
    parse.mode = 0;
    return parsePrintTag(parse);
}
int mailTag(TagParse& parse) {
    parse.mode = 1;
    return parsePrintTag(parse);
}
int mailTextTag(TagParse& parse) {
    parse.mode = 0;
    return parseMailPartTag(parse);
}

struct SlotRow {
    const char* text;
    TagParser parser;
    int opcode;
    int slotCount;
    const char* slots;     // filledSlots of the first instruction
    const char* messages;  // joined by " | "
};

std::string rowLabel(const testing::TestParamInfo<SlotRow>& info) {
    return std::to_string(info.index) + "_" + caseLabel(info.param.text);
}

const char* const kPrintDefaults = "1=num 1, OPR_NEG; 2=num 1; 11=num 0; 17=num 0; 20=num 0";

const SlotRow kSlotRows[] = {
    // kelprint / kelmail: 21 slots, five of them with defaults.
    {"<kelprint>x</kelprint>", printTag, OP_PRINT, 21, kPrintDefaults, ""},
    {"<kelmail>x</kelmail>", mailTag, OP_MAIL, 21, kPrintDefaults, ""},
    // Names in any case, the last one wins; a bare Binaryfile gives 1.
    {"<kelmail To=a TO=b Binaryfile>x</kelmail>", mailTag, OP_MAIL, 21,
     "1=num 1, OPR_NEG; 2=num 1; 4=str \"b\"; 11=num 0; 17=num 1; 20=num 0", ""},
    {"<kelprint Binaryfile Query=\"q\">x</kelprint>", printTag, OP_PRINT, 21,
     "0=str \"q\"; 1=num 1, OPR_NEG; 2=num 1; 11=num 0; 17=num 1; 20=num 0", ""},
    {"<kelprint Maxrows=-5 Startrow=#s# File=\"f\" ForegroundMail=1>x</kelprint>", printTag,
     OP_PRINT, 21, "1=num 5, OPR_NEG; 2=var s; 11=num 0; 13=str \"f\"; 17=num 0; 20=num 1", ""},
    // Every attribute of the table fills its own slot, mail ones in kelprint too.
    {"<kelprint Query=a Maxrows=1 Startrow=2 Group=b To=c From=d Subject=e Cc=f ReplyTo=g "
     "Type=h Attach=i RemoveAttachFile=3 SendMode=j File=k Password=l Preformat=m "
     "Htmlformat=n Binaryfile=4 Charset=o TransferEncoding=p ForegroundMail=5>x</kelprint>",
     printTag, OP_PRINT, 21,
     "0=str \"a\"; 1=num 1; 2=num 2; 3=str \"b\"; 4=str \"c\"; 5=str \"d\"; 6=str \"e\"; "
     "7=str \"f\"; 8=str \"g\"; 9=str \"h\"; 10=str \"i\"; 11=num 3; 12=str \"j\"; "
     "13=str \"k\"; 14=str \"l\"; 15=str \"m\"; 16=str \"n\"; 17=num 4; 18=str \"o\"; "
     "19=str \"p\"; 20=num 5",
     ""},
    // A missing "=" reports and leaves the attribute unset; so does a value
    // that ends the tag (it is dropped).
    {"<kelprint Query>x</kelprint>", printTag, OP_PRINT, 21, kPrintDefaults,
     "1: Missing = after Query in kelprint"},
    {"<kelprint Query=>x</kelprint>", printTag, OP_PRINT, 21, kPrintDefaults,
     "1: Missing expression for Query in kelprint"},
    {"<kelprint Maxrows=>x</kelprint>", printTag, OP_PRINT, 21, kPrintDefaults,
     "1: Missing expression for Maxrows in kelprint"},
    // Unknown attributes are passed over token by token.
    {"<kelprint Junk=1 Query=q>x</kelprint>", printTag, OP_PRINT, 21,
     "0=str \"q\"; 1=num 1, OPR_NEG; 2=num 1; 11=num 0; 17=num 0; 20=num 0", ""},
    {"<kelprint Junk=\"<\" Query=q>x</kelprint>", printTag, OP_PRINT, 21, kPrintDefaults,
     "1: Missing > in kelprint"},
    {"<kelprint Subject=#(# To=#(#>x</kelprint>", printTag, OP_PRINT, 21, kPrintDefaults,
     "1: Syntax error with To expression in kelprint | "
     "1: Syntax error with Subject expression in kelprint"},

    // Mail parts and attachments.
    {"<KelMailText>x</KelMailText>", mailTextTag, OP_MAIL_TEXT, 1, "", ""},
    {"<KelMailText Encoding=\"q\">x</KelMailText>", mailTextTag, OP_MAIL_TEXT, 1, "0=str \"q\"",
     ""},
    {"<kelmailattachment>", parseMailAttachmentTag, OP_MAIL_ATTACHMENT, 5, "4=num 0", ""},
    {"<kelmailattachment File=\"f\" password=p SENDMODE=m ContentID=c RemoveFile=-1>",
     parseMailAttachmentTag, OP_MAIL_ATTACHMENT, 5,
     "0=str \"f\"; 1=str \"p\"; 2=str \"m\"; 3=str \"c\"; 4=num 1, OPR_NEG", ""},

    // kelprinttable: six slots always filled; bare names.
    {"<kelprinttable>x</kelprinttable>", parsePrintTableTag, OP_PRINT_TABLE, 15,
     "1=num 1, OPR_NEG; 4=num 0; 5=num 0; 6=num 1; 7=num 1; 11=str \",\"", ""},
    {"<kelprinttable htmltable border colheaders query=q>x</kelprinttable>", parsePrintTableTag,
     OP_PRINT_TABLE, 15,
     "0=str \"q\"; 1=num 1, OPR_NEG; 4=num 3; 5=num 1; 6=num 1; 7=num 1; 11=str \",\"", ""},
    // Without "=", the token after the unexpected one is the value.
    {"<kelprinttable query maxrows=10 delimiter=\";\" ColPadding=-2>x</kelprinttable>",
     parsePrintTableTag, OP_PRINT_TABLE, 15,
     "0=str \"=\"; 1=num 1, OPR_NEG; 4=num 0; 5=num 0; 6=num 1; 7=num 1; 11=str \";\"; "
     "14=num 2, OPR_NEG",
     "1: Missing = after query in kelprinttable"},
    {"<kelprinttable query=a maxrows=1 colspacing=2 headerlines=3 htmltable=4 border=5 "
     "colheaders=6 startrow=7 widthstyle=8 file=b password=c delimiter=d array=e "
     "tablewidth=9 colpadding=10>x</kelprinttable>",
     parsePrintTableTag, OP_PRINT_TABLE, 15,
     "0=str \"a\"; 1=num 1; 2=num 2; 3=num 3; 4=num 4; 5=num 5; 6=num 6; 7=num 7; 8=num 8; "
     "9=str \"b\"; 10=str \"c\"; 11=str \"d\"; 12=str \"e\"; 13=num 9; 14=num 10",
     ""},
    {"<kelprinttablecol>", parsePrintTableColTag, OP_PRINT_TABLE_COL, 9, "", ""},
    {"<kelprinttablecol width=-3 text=\"t\" header=h align=a bgcolor=b valign=v "
     "headerAlign=ha headerValign=hv headerbgcolor=hb>",
     parsePrintTableColTag, OP_PRINT_TABLE_COL, 9,
     "0=num 3, OPR_NEG; 1=str \"t\"; 2=str \"h\"; 3=str \"a\"; 4=str \"b\"; 5=str \"v\"; "
     "6=str \"ha\"; 7=str \"hv\"; 8=str \"hb\"",
     ""},
    // The column messages spell the slots their own way.
    {"<kelprinttablecol bgcolor=#(# valign=#(# headerbgcolor=#(#>", parsePrintTableColTag,
     OP_PRINT_TABLE_COL, 9, "",
     "1: Syntax error with Bgcolor expression in kelprinttablecol | "
     "1: Syntax error with Valign expression in kelprinttablecol | "
     "1: Syntax error with HeaderBgcolor expression in kelprinttablecol"},
};

class PrintFamilySlots : public testing::TestWithParam<SlotRow> {};

TEST_P(PrintFamilySlots, FillsTheSlotTable) {
    const SlotRow& row = GetParam();
    auto parsed = parseWithFirstTag(row.text, row.parser);
    EXPECT_EQ(parsed->result, 1);
    const Instruction* first = parsed->context.builder.head;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->opcode, row.opcode);
    EXPECT_EQ(first->slotCount, row.slotCount);
    EXPECT_EQ(filledSlots(first), row.slots);
    EXPECT_EQ(joinedMessages(*parsed), row.messages);
}

INSTANTIATE_TEST_SUITE_P(Table, PrintFamilySlots, testing::ValuesIn(kSlotRows), rowLabel);

// ---------------------------------------------------------------------------
// Bodies and end tags
// ---------------------------------------------------------------------------

struct BodyRow {
    const char* text;
    TagParser parser;
    int hashMode;  // of the page around the tag
    int result;
    const char* body;  // body and else lists only, in the dump form
    const char* messages;
};

std::string bodyLabel(const testing::TestParamInfo<BodyRow>& info) {
    return std::to_string(info.index) + "_" + caseLabel(info.param.text);
}

// The body and else lists of the first instruction, and what follows it.
std::string listsOf(const ParsedText& parsed) {
    std::string out;
    const Instruction* first = parsed.context.builder.head;
    if (first == nullptr) {
        return out;
    }
    if (first->body != nullptr) {
        out += "body:\n";
        dumpInstructionList(first->body, 2, out);
    }
    if (first->elseList != nullptr) {
        out += "else:\n";
        dumpInstructionList(first->elseList, 2, out);
    }
    if (first->next != nullptr) {
        out += "after:\n";
        dumpInstructionList(first->next, 2, out);
    }
    return out;
}

const BodyRow kBodyRows[] = {
    // A print body is in hash mode whatever the page does.
    {"<kelprint>#x#</kelprint>", printTag, 0, 1,
     "body:\n  OP_OUTPUT_EXPR 6 line 1\n    slot 0 Expr: var x\n", ""},
    // Either end tag closes either tag; the end tag's indentation stays out.
    {"<kelprint>\n  A\n  </kelmail>\nafter\n", printTag, 0, 1,
     "body:\n  OP_TEXT 5 line 1 text \"  A\\n\"\nafter:\n  OP_TEXT 5 line 1 text \"after\\n\"\n",
     ""},
    {"<kelprint></kelprint>", printTag, 0, 1, "", ""},
    {"<kelprint>A</kelprint x>", printTag, 0, 0, "", "1: kelprint is not endded correctly"},
    // Reported with the lexer back at the body start.
    {"<kelmail>A\n", mailTag, 0, 0, "", "1: kelmail is not endded correctly"},
    // Mail parts take the page's hash mode.
    {"<KelMailText>#x#</KelMailText>", mailTextTag, 0, 1,
     "body:\n  OP_TEXT 5 line 1 text \"#x#\"\n", ""},
    {"<KelMailText>#x#</KelMailText>",
     [](TagParse& parse) {
         parse.hashMode = 1;
         parse.mode = 0;
         return parseMailPartTag(parse);
     },
     1, 1, "body:\n  OP_OUTPUT_EXPR 6 line 1\n    slot 0 Expr: var x\n", ""},
    // The token after the end name is taken as its ">" unchecked.
    {"<KelMailText>A</kelmailtext junk>B", mailTextTag, 0, 1,
     "body:\n  OP_TEXT 5 line 1 text \"A\"\nafter:\n  OP_TEXT 5 line 1 text \">B\"\n", ""},
    {"<KelMailText>A", mailTextTag, 0, 0, "", "1: KelMailText is not endded correctly"},
    // A table body is in hash mode; its end tag needs ">".
    {"<kelprinttable>#x#</kelprinttable >", parsePrintTableTag, 0, 1,
     "body:\n  OP_OUTPUT_EXPR 6 line 1\n    slot 0 Expr: var x\n", ""},
    {"<kelprinttable>x</kelprinttable y>", parsePrintTableTag, 0, 0, "",
     "1: kelprinttable is not endded correctly"},
};

class PrintFamilyBodies : public testing::TestWithParam<BodyRow> {};

TEST_P(PrintFamilyBodies, CompileAsExpected) {
    const BodyRow& row = GetParam();
    auto parsed = parseWithFirstTag(row.text, row.parser, row.hashMode);
    EXPECT_EQ(parsed->result, row.result);
    if (row.result) {
        EXPECT_EQ(listsOf(*parsed), row.body);
    }
    EXPECT_EQ(joinedMessages(*parsed), row.messages);
}

INSTANTIATE_TEST_SUITE_P(Table, PrintFamilyBodies, testing::ValuesIn(kBodyRows), bodyLabel);

TEST(PrintFamilyStops, WithoutAReportOfItsOwn) {
    // These attributes compile or stop: the compile ends with the general
    // syntax-error line, which the compile driver writes.
    for (auto row :
         {std::make_pair("<kelmailattachment File=#(# Password=p>",
                         TagParser(parseMailAttachmentTag)),
          std::make_pair("<KelMailText Encoding=#(#>x</KelMailText>", TagParser(mailTextTag)),
          std::make_pair("<kelprinttable query=#(#>x</kelprinttable>",
                         TagParser(parsePrintTableTag))}) {
        auto parsed = parseWithFirstTag(row.first, row.second);
        EXPECT_EQ(parsed->result, 0) << row.first;
        EXPECT_EQ(parsed->context.failed, 0) << row.first;
        EXPECT_EQ(joinedMessages(*parsed), "") << row.first;
    }
}

TEST(PrintFamilyStops, TagCutOffByTheEndOfTheText) {
    for (auto row :
         {std::make_pair("<kelprint Query=\"q\"", TagParser(printTag)),
          std::make_pair("<kelprint Query=", TagParser(printTag)),
          std::make_pair("<kelprinttable border", TagParser(parsePrintTableTag)),
          std::make_pair("<kelmailattachment File", TagParser(parseMailAttachmentTag))}) {
        auto parsed = parseWithFirstTag(row.first, row.second);
        EXPECT_EQ(parsed->result, 0) << row.first;
        EXPECT_EQ(parsed->context.builder.head, nullptr) << row.first;
        EXPECT_EQ(parsed->messages().size(), 1u) << row.first;
    }
}

TEST(ColumnMarkers, CountEveryColumnOfTheListAndFillOnlyTheEmptyOnes) {
    // Three columns built as a table body would hold them: only the second
    // has its own text.
    auto parsed =
        runParse("<kelprinttablecol><kelprinttablecol text=\"t\"><kelprinttablecol width=3>", 0,
                 [](CompileContext& context, ScriptLexer& lexer, char* source) {
                     vxstring token;
                     for (int i = 0; i < 3; ++i) {
                         nextToken(lexer, source, token);
                         nextToken(lexer, source, token);
                         TagParse parse{context, lexer, source, token, 0, OP_PRINT_TABLE_COL, 0, 0};
                         if (!parsePrintTableColTag(parse)) {
                             return 0;
                         }
                     }
                     return makeColumnMarker(context, context.builder.head);
                 });
    ASSERT_EQ(parsed->result, 1);
    const Instruction* column = parsed->context.builder.head;
    EXPECT_EQ(filledSlots(column), "1=var C1");
    EXPECT_EQ(filledSlots(column->next), "1=str \"t\"");
    EXPECT_EQ(filledSlots(column->next->next), "0=num 3; 1=var C3");
}

}  // namespace

}  // namespace stmt_print_test
