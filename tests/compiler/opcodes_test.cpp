// The opcode contract header: the opcodes that exist keep their numbers,
// constants, tag names and display names (fixtures typed by hand, one line per
// opcode that existed when its line was written, so a new row needs no line),
// every row, new ones too, has a number, constant and tag names of its own,
// and the dispatch table takes its opcodes from the header.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/compiler/opcodes.h"
#include "server/compiler/tag_dispatcher.h"
#include "tests/support/test_paths.h"

namespace opcodes_test {

namespace {

// One line of a fixture; number stays 0 if the line does not start with one.
struct FixtureRow {
    int number = 0;
    std::string constant;
    std::string rest;  // tag names, or the display name
};

// A fixture's lines; "#" starts a comment line.
std::vector<FixtureRow> readFixture(const char* name) {
    // If the file is missing, no rows come back; the two callers that assert on it then fail on an
    // empty result.
    std::vector<FixtureRow> rows;
    std::ifstream in(zarvtest::sourceDir() + "/tests/compiler/data" + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        FixtureRow row;
        // The line "7 OP_X a b" gives number 7, constant "OP_X" and rest "a b". Only one leading
        // blank is removed, so a second blank stays in rest and makes the comparison fail.
        fields >> row.number >> row.constant;
        std::getline(fields, row.rest);
        if (!row.rest.empty() && row.rest[0] == ' ') {
            row.rest.erase(0, 1);
        }
        rows.push_back(row);
    }
    return rows;
}

// Lower-cases byte by byte, with the same unsigned-char cast that keeps std::tolower defined.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Splits on whitespace; runs of blanks count as one break, so no empty words come back.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

}  // namespace

// Every pinned number must still have a row, with the same constant and exactly the same tag-name
// text, blanks included.
TEST(OpcodeContract, PinnedOpcodesKeepTheirNumbersConstantsAndTagNames) {
    std::vector<FixtureRow> rows = readFixture("opcodes.txt");
    ASSERT_FALSE(rows.empty());
    for (const FixtureRow& row : rows) {
        SCOPED_TRACE(row.constant);
        const OpcodeInfo* info = findOpcodeInfo(row.number);
        ASSERT_NE(info, nullptr) << "no row has the number " << row.number;
        EXPECT_EQ(std::string(info->constant), row.constant);
        EXPECT_EQ(std::string(info->tagNames), row.rest);
    }
    // Numbers 14 and 0 and anything above OPCODE_MAX must find no row.
    EXPECT_EQ(findOpcodeInfo(14), nullptr);
    EXPECT_EQ(findOpcodeInfo(0), nullptr);
    EXPECT_EQ(findOpcodeInfo(OPCODE_MAX + 1), nullptr);
}

// What the fixture cannot say about a row added after it: its number,
// constant and tag names are its own.
TEST(OpcodeContract, EveryRowHasANumberConstantAndTagNamesOfItsOwn) {
    // A failed insert into these sets means a number or constant is used twice.
    std::set<int> numbers;
    std::set<std::string> constants;
    // Tag names are keyed in lower case, so two rows cannot own names that differ only in case.
    std::map<std::string, std::string> tagOwner;  // lower-case tag name -> constant
    for (const OpcodeInfo& info : kOpcodeTable) {
        SCOPED_TRACE(info.constant);
        EXPECT_GT(info.number, 0);
        EXPECT_LE(info.number, OPCODE_MAX);
        EXPECT_TRUE(numbers.insert(info.number).second) << "number twice: " << info.number;
        EXPECT_TRUE(constants.insert(info.constant).second) << "constant twice";
        // rfind at position 0 is a prefix test: the constant must begin with "OP_".
        EXPECT_EQ(std::string(info.constant).rfind("OP_", 0), 0u);
        // The lookup must return the address of this very table row, not of another row with the
        // same number.
        EXPECT_EQ(findOpcodeInfo(info.number), &info);
        EXPECT_EQ(std::string(opcodeConstantName(info.number)), info.constant);
        for (const std::string& name : words(info.tagNames)) {
            auto owner = tagOwner.emplace(lowerCase(name), info.constant);
            EXPECT_TRUE(owner.second) << name << " is also a tag name of " << owner.first->second;
        }
    }
    // Counting distinct numbers ties kOpcodeCount to the table size, because a duplicate number
    // would also make this count too small.
    EXPECT_EQ(static_cast<int>(numbers.size()), kOpcodeCount);
}

// opcode_executors.txt lists the pinned opcodes that have an executor, with their display names.
// Every row in it must also be in opcodes.txt. Rows added after the fixtures are skipped.
TEST(OpcodeContract, PinnedOpcodesKeepTheirExecutorsAndDisplayNames) {
    std::set<int> pinned;
    for (const FixtureRow& row : readFixture("opcodes.txt")) {
        pinned.insert(row.number);
    }
    std::map<int, FixtureRow> byNumber;
    for (const FixtureRow& row : readFixture("opcode_executors.txt")) {
        EXPECT_EQ(pinned.count(row.number), 1u) << row.constant << " is not in opcodes.txt";
        byNumber[row.number] = row;
    }
    ASSERT_FALSE(byNumber.empty());
    for (const OpcodeInfo& info : kOpcodeTable) {
        if (pinned.count(info.number) == 0) {
            continue;  // added after the fixtures
        }
        SCOPED_TRACE(info.constant);
        auto row = byNumber.find(info.number);
        // hasExecutor must be 1 exactly when the executor fixture lists the number. A pinned
        // opcode missing from that fixture must have 0 and is not checked further.
        EXPECT_EQ(info.hasExecutor, row != byNumber.end() ? 1 : 0);
        if (row == byNumber.end()) {
            continue;
        }
        EXPECT_EQ(std::string(info.constant), row->second.constant);
        EXPECT_EQ(std::string(info.displayName), row->second.rest);
    }
    // These five opcodes are checked one by one for having no executor, whatever the fixtures say.
    for (int withoutExecutor : {OP_PRINT_TABLE_COL, OP_CASE, OP_CASE_ELSE, OP_SUB, OP_CATCH}) {
        EXPECT_EQ(findOpcodeInfo(withoutExecutor)->hasExecutor, 0) << withoutExecutor;
    }
}

TEST(OpcodeContract, NamedSlotsFollowTheParsersSlotOrder) {
    // Fixed indices into the slot lists, which the parsers fill in this order.
    EXPECT_EQ(ForSlot::Step, 3);
    EXPECT_EQ(PrintSlot::ForegroundMail, 20);
    EXPECT_EQ(DbQuerySlot::DelayExecute, 10);
    EXPECT_EQ(HttpSlot::Response, 17);
    EXPECT_EQ(SoapCallSlot::ExtraCount, 15);
    EXPECT_EQ(SoapResponseSlot::Debug, 11);
    EXPECT_EQ(PopRetrieveSlot::AttachmentFlag, 3);
    EXPECT_EQ(SocketReceiveSlot::NulReplace, 5);

    struct Layout {
        int opcode;
        int fixed;
        int group;
    };
    // The number of fixed slots and slots per group of each listed opcode.
    const Layout layouts[] = {
        {OP_SET, 2, 0},
        {OP_FOR, 4, 0},
        {OP_IF, 1, 0},
        {OP_PRINT, 21, 0},
        {OP_MAIL, 21, 0},
        {OP_TEXT, 0, 0},
        {OP_OUTPUT_EXPR, 1, 0},
        {OP_DB_SET, 13, 0},
        {OP_DB_QUERY, 11, 0},
        {OP_PRINT_TABLE, 15, 0},
        {OP_DB_INSERT, 7, 0},
        {OP_DB_UPDATE, 7, 0},
        {OP_PRINT_TABLE_COL, 9, 0},
        {OP_CALL, 2, 3},
        {OP_SUB, 2, 2},
        {OP_SUB_CALL, 5, 1},
        {OP_USER_TAG_CALL, 2, 3},
        {OP_SOAP_CALL, 16, 2},
        {OP_SOAP_PARAM, 4, 2},
        {OP_SOAP_RESPONSE, 13, 2},
        {OP_SOAP_DECODE, 6, 0},
        {OP_HTTP, 18, 0},
        {OP_INPUT, 12, 0},
        {OP_TRY, 0, 0},
        {OP_CATCH, 1, 0},
        {OP_NO_OUTPUT, 0, 0},
        {OP_CSV_TEXT_TO_QUERY, 12, 0},
        {OP_FTP_CMD, 11, 0},
        {OP_LINE, 0, 0},
        {OP_MAIL_ATTACHMENT, 5, 0},
    };
    for (const Layout& layout : layouts) {
        const OpcodeInfo* info = findOpcodeInfo(layout.opcode);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->fixedSlots, layout.fixed) << info->constant;
        EXPECT_EQ(info->groupSlots, layout.group) << info->constant;
    }
    const OpcodeInfo& call = *findOpcodeInfo(OP_CALL);
    // Two groups of CALL take 2 fixed slots plus 3 slots per group times 2 groups, which is 8.
    EXPECT_EQ(opcodeSlotCount(call, 2), 2 + 3 * 2);
    EXPECT_EQ(CallParamGroup::ByRef, 2);
}

TEST(OpcodeContract, ListRolesNameWhatBodiesAndElseListsHold) {
    EXPECT_EQ(findOpcodeInfo(OP_SELECT_CASE)->bodyRole, LIST_CASES);
    EXPECT_EQ(findOpcodeInfo(OP_TRY)->elseRole, LIST_CATCHES);
    EXPECT_EQ(findOpcodeInfo(OP_IF)->elseRole, LIST_ELSE_PART);
    EXPECT_EQ(findOpcodeInfo(OP_MAIL)->elseRole, LIST_PRINT_REST);
    EXPECT_EQ(findOpcodeInfo(OP_SET)->bodyRole, LIST_NONE);
    // Every row is checked in both directions, so a second list on any other opcode fails, and so
    // does a missing one on these four.
    for (const OpcodeInfo& info : kOpcodeTable) {
        // Only the conditional, the output tags and the try block keep a second list.
        bool hasElse = info.number == OP_IF || info.number == OP_PRINT || info.number == OP_MAIL ||
                       info.number == OP_TRY;
        EXPECT_EQ(info.elseRole != LIST_NONE, hasElse) << info.constant;
    }
}

// Synonyms such as DSN and datasource reach the same slot in any case. A prefix ("sq"), a longer
// name ("sqlx") and the empty name all give -1.
TEST(OpcodeContract, AttributesFindTheirSlotsWithSynonymsInAnyCase) {
    const OpcodeInfo& query = *findOpcodeInfo(OP_DB_QUERY);
    EXPECT_EQ(slotOfAttribute(query, "DSN"), DbQuerySlot::Datasource);
    EXPECT_EQ(slotOfAttribute(query, "datasource"), DbQuerySlot::Datasource);
    EXPECT_EQ(slotOfAttribute(query, "SQL"), DbQuerySlot::Sql);
    EXPECT_EQ(slotOfAttribute(query, "sq"), -1);
    EXPECT_EQ(slotOfAttribute(query, "sqlx"), -1);
    EXPECT_EQ(slotOfAttribute(query, ""), -1);
    const OpcodeInfo& socket = *findOpcodeInfo(OP_SOCKET_OPEN);
    EXPECT_EQ(slotOfAttribute(socket, "ipaddress"), SocketOpenSlot::Host);
    EXPECT_EQ(slotOfAttribute(socket, "HandleMode"), -1);  // written by the parser, no attribute
}

// Each entry's opcode must have a row that lists the entry's name among its tag names, compared
// exactly. findTagEntry must return that same entry, and no name may appear twice.
TEST(OpcodeContract, EveryDispatchEntryTakesItsOpcodeFromTheHeader) {
    int count = 0;
    const TagDispatchEntry* table = tagDispatchTable(count);
    std::set<std::string> dispatched;
    for (int i = 0; i < count; ++i) {
        const TagDispatchEntry& entry = table[i];
        const OpcodeInfo* info = findOpcodeInfo(entry.opcode);
        ASSERT_NE(info, nullptr) << entry.name;
        std::vector<std::string> names = words(info->tagNames);
        EXPECT_NE(std::find(names.begin(), names.end(), entry.name), names.end())
            << entry.name << " is not a tag name of " << info->constant;
        EXPECT_EQ(findTagEntry(entry.name), &entry);
        EXPECT_TRUE(dispatched.insert(entry.name).second) << entry.name << " twice";
    }
    // Every tag name of the contract has an entry, except the tags that only
    // their enclosing statement's parser reads.
    const std::set<std::string> readByParent = {"kelcase", "kelcaseelse", "kelCatch"};
    // This check also compares exact case, so a contract name must appear in the table spelled as
    // written.
    for (const OpcodeInfo& info : kOpcodeTable) {
        for (const std::string& name : words(info.tagNames)) {
            if (readByParent.count(name) == 0) {
                EXPECT_EQ(dispatched.count(name), 1u) << name;
            }
        }
    }
    // The upper-case name still finds its entry, so lookup ignores case. Names read only by a
    // parent, and the unlisted "kelelse", find no entry.
    EXPECT_EQ(findTagEntry("KELREGEXSPLIT")->opcode, OP_REGEX_SPLIT);
    EXPECT_EQ(findTagEntry("kelcase"), nullptr);
    EXPECT_EQ(findTagEntry("kelelse"), nullptr);
}

}  // namespace opcodes_test
