// The rows of a query result and the bounded copy beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/core/base/string_helpers.h"
#include "server/objects/row_list.h"

namespace row_list_test {

namespace {

// Lengths come from strlen, so cells passed here hold no NUL bytes; a failed ASSERT returns only
// from this helper, though gtest still marks the test failed.
void append(RowList& rows, std::vector<const char*> cells) {
    std::vector<int> lengths;
    for (const char* cell : cells)
        lengths.push_back(static_cast<int>(std::strlen(cell)));
    ASSERT_EQ(rows.appendRow(cells.data(), lengths.data(), static_cast<int>(cells.size())), 1);
}

// A null cell becomes "<null>" so tests can tell it from an empty one; building a std::string from
// a null pointer would be undefined.
std::string cell(const RowList& rows, int column) {
    const char* text = rows.getCell(column);
    return text != nullptr ? text : "<null>";
}

TEST(RowList, AnEmptyListHasNoCurrentRowAndMovesNowhere) {
    RowList rows;
    EXPECT_FALSE(rows.hasCurrentRow());
    // With no current row getCell gives an empty string, not null.
    EXPECT_STREQ(rows.getCell(0), "");
    EXPECT_EQ(rows.moveNext(), 0);
    EXPECT_EQ(rows.movePrev(), 0);
    rows.moveFirst();
    EXPECT_EQ(rows.rowNumber, 0);
    rows.moveLast();
    EXPECT_EQ(rows.rowNumber, 0);
}

TEST(RowList, TheFirstRowBecomesCurrentAndSetsTheColumnCount) {
    RowList rows;
    append(rows, {"1", "a"});
    EXPECT_TRUE(rows.hasCurrentRow());
    EXPECT_EQ(rows.rowNumber, 1);
    EXPECT_EQ(rows.columnCount, 2);
    append(rows, {"2", "b"});
    EXPECT_EQ(rows.rowNumber, 1) << "later rows leave the cursor alone";
    EXPECT_EQ(rows.rowCount, 2);
    EXPECT_EQ(cell(rows, 1), "a");
}

TEST(RowList, PastTheEndAppendingStillAddsAfterTheLastRow) {
    RowList rows;
    append(rows, {"1"});
    append(rows, {"2"});
    EXPECT_EQ(rows.moveNext(), 1);
    EXPECT_EQ(rows.rowNumber, 2);
    EXPECT_EQ(rows.moveNext(), 0);
    EXPECT_EQ(rows.rowNumber, 2) << "falling off the end keeps the number";
    EXPECT_FALSE(rows.hasCurrentRow());
    EXPECT_STREQ(rows.getCell(0), "");
    append(rows, {"3"});
    // moveLast reaches the row appended while the cursor was past the end, numbered 3.
    rows.moveLast();
    EXPECT_EQ(rows.rowNumber, 3);
    EXPECT_EQ(cell(rows, 0), "3");
    EXPECT_EQ(rows.movePrev(), 1);
    EXPECT_EQ(cell(rows, 0), "2");
    rows.moveFirst();
    EXPECT_EQ(rows.movePrev(), 0);
    EXPECT_EQ(rows.rowNumber, 0) << "falling off the front still counts down";
}

TEST(RowList, CellsCopyTheirLengthAndEmptyRowsHoldNulls) {
    RowList rows;
    const char* texts[] = {"ab\0cd", ""};
    int lengths[] = {5, 0};
    ASSERT_EQ(rows.appendRow(texts, lengths, 2), 1);
    // Comparing six bytes covers the five copied and the NUL stored after them.
    EXPECT_EQ(std::memcmp(rows.getCell(0), "ab\0cd", 6), 0) << "bytes after a NUL are kept";
    EXPECT_STREQ(rows.getCell(1), "");
    ASSERT_EQ(rows.appendEmptyRow(2), 1);
    rows.moveLast();
    // Cells of an empty row are null pointers, unlike a zero-length cell, which reads as an empty
    // string.
    EXPECT_EQ(rows.getCell(0), nullptr);
}

TEST(RowList, AddColumnGivesEveryRowTheTextAndOnAnEmptyListOnlyCounts) {
    RowList rows;
    append(rows, {"1"});
    append(rows, {"2"});
    ASSERT_EQ(rows.addColumn("x"), 1);
    EXPECT_EQ(rows.columnCount, 2);
    // moveFirst and moveNext return nonzero while a row is current, so this loop visits every row
    // once.
    for (int more = rows.moveFirst(); more; more = rows.moveNext())
        EXPECT_EQ(cell(rows, 1), "x");
    ASSERT_EQ(rows.addColumn(nullptr), 1);
    rows.moveFirst();
    // A column added with null text holds null cells in the rows already there.
    EXPECT_EQ(cell(rows, 2), "<null>");

    RowList empty;
    ASSERT_EQ(empty.addColumn("y"), 1);
    EXPECT_EQ(empty.columnCount, 1);
    append(empty, {"a", "b", "c"});
    EXPECT_EQ(empty.columnCount, 3) << "the first row sets the count anew";
}

TEST(RowList, SetCellWithAndWithoutALength) {
    RowList rows;
    EXPECT_EQ(rows.setCell(0, "x"), 0) << "no current row";
    append(rows, {"old"});
    // The call with two more arguments stores just "abc", three bytes of the text, not the whole
    // string.
    ASSERT_EQ(rows.setCell(0, "abcdef", 1, 3), 1);
    EXPECT_EQ(cell(rows, 0), "abc");
    ASSERT_EQ(rows.setCell(0, "whole"), 1);
    EXPECT_EQ(cell(rows, 0), "whole");
    ASSERT_EQ(rows.setCell(0, nullptr), 1);
    EXPECT_EQ(cell(rows, 0), "whole") << "a null text leaves the cell";
}

TEST(RowList, RestorePositionPutsTheCursorBackAfterAWalk) {
    RowList rows;
    for (const char* text : {"1", "2", "3"})
        append(rows, {text});
    rows.moveNext();
    int number = 0;
    RowNode* cursor = nullptr;
    // Saved after one moveNext, the position is row 2 and its node.
    rows.savePosition(number, cursor);
    int walked = 0;
    for (int more = rows.moveFirst(); more; more = rows.moveNext())
        ++walked;
    EXPECT_EQ(walked, 3);
    // The walk leaves the cursor past the end; restoring brings back both the number and the node.
    rows.restorePosition(number, cursor);
    EXPECT_EQ(rows.rowNumber, 2);
    EXPECT_EQ(cell(rows, 0), "2");
}

TEST(CopyStringBounded, CutsToTheSizeAndAlwaysTerminates) {
    struct Case {
        size_t size;
        const char* source;
        const char* expected;
    } cases[] = {
        {5, "abcdef", "abcd"}, {5, "ab", "ab"},  {5, "abcd", "abcd"},
        {1, "abc", ""},        {5, nullptr, ""},
    };
    // Each case needs a NUL at size-1: with size 5, "abcdef" keeps four characters plus the
    // terminator, and size 1 leaves room only for the terminator.
    for (const Case& c : cases) {
        char buffer[8];
        // Filling with 'z' makes any byte written beyond the size show up in the check on
        // buffer[c.size].
        std::memset(buffer, 'z', sizeof buffer);
        copyStringBounded(buffer, c.size, c.source);
        EXPECT_STREQ(buffer, c.expected) << c.size << " " << (c.source ? c.source : "(null)");
        EXPECT_EQ(buffer[c.size - 1], '\0');
        EXPECT_EQ(buffer[c.size], 'z') << "nothing past the size";
    }
    char untouched = 'z';
    // A size of zero leaves room for nothing, so not even a terminator is written.
    copyStringBounded(&untouched, 0, "abc");
    EXPECT_EQ(untouched, 'z');
}

}  // namespace

}  // namespace row_list_test
