// The record set: RECORDCOUNT of a program-built query, column names in any
// case, and the statement kinds of SQL texts.

#include <gtest/gtest.h>

#include <utility>

#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/zarv_recordset.h"

namespace recordset_test {

namespace {

TEST(Recordset, CountsColumnsAndStatementKinds) {
    CObjectRef hold(newRecordset(nullptr, "q", 1));
    auto* rs = static_cast<CZarvRecordset*>(hold.get());
    CScriptValue value;
    ASSERT_TRUE(rs->getMember(nullptr, "recordcount", false, 0, value));
    EXPECT_EQ(value.asInt(), -1);
    ASSERT_NE(addRecordsetRow(rs), nullptr);
    ASSERT_TRUE(rs->getMember(nullptr, "RecordCount", false, 0, value));
    EXPECT_EQ(value.asInt(), 1);
    setRecordsetColumnName(rs, 1, "Col");
    setRowCell(rs->rows().tail, 1, "v");
    ASSERT_TRUE(rs->getMember(nullptr, "COL", false, 0, value));
    EXPECT_STREQ(value.asCString(), "v");
    const std::pair<const char*, int> kinds[] = {
        {"update", 2}, {"UPDATE x", 2}, {"select", 0}, {"exec p", 4}, {"\"select", 0}};
    for (const auto& k : kinds)
        EXPECT_EQ(classifySql(k.first), k.second) << k.first;
}

}  // namespace

}  // namespace recordset_test
