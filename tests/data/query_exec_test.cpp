// Query execution over the fake driver: limits, wide and odd results,
// driver failures with reconnection, transactions and the catalogue.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/data/data_kit.h"

namespace query_exec_test {

namespace {

using data_kit::DataTest;
using data_kit::Query;
using data_kit::rowsText;

// The kTenRows fixture answers "SELECT * FROM t" with two columns and ten rows. rowsText shows the
// rows as lines "1|a" through "10|j".
const char* const kTenRows =
    "result SELECT * FROM t\n"
    "columns ID:4:10 NAME:12:20\n"
    "row 1|a\nrow 2|b\nrow 3|c\nrow 4|d\nrow 5|e\nrow 6|f\nrow 7|g\nrow 8|h\nrow 9|i\nrow 10|j\n"
    "end\n";

// Each test calls connect before it uses context_. connect adds datasource "f" with the given
// fixture text, runs the connection pass and makes a fresh root context.
class QueryTest : public DataTest {
protected:
    void connect(const std::string& fixture) {
        addDataSource("f", fixture);
        connectAllDataSources();
        context_ = newRoot();
    }
    std::unique_ptr<CScriptContext> context_;
};

// maxRows -1 fetches every row and 5 stops after five. startRow 3 skips two rows, giving 8 rows
// that begin at "3|c". startRow 11 is past the last row, so no rows come back while both fields
// are still described. maxRows 0 describes no fields at all.
TEST_F(QueryTest, MaxRowsAndStartRowChooseTheRows) {
    connect(kTenRows);
    struct Case {
        int maxRows;
        int startRow;
        int fields;
        std::string first;
        int rows;
    } cases[] = {
        {-1, 1, 2, "1|a", 10}, {5, 1, 2, "1|a", 5}, {-1, 3, 2, "3|c", 8},
        {-1, 11, 2, "", 0},    {0, 1, 0, "", 0},
    };
    for (const Case& c : cases) {
        Query q(newQuery("SELECT * FROM t", c.maxRows, c.startRow));
        ASSERT_EQ(query(*context_, q.rs), 1) << c.maxRows << " " << c.startRow;
        EXPECT_EQ(q->fieldCount, c.fields);
        EXPECT_EQ(q->rows().rowCount, c.rows);
        std::string text = rowsText(*q.rs);
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
        EXPECT_EQ(errorCode(*context_), "<absent>");
    }
    // The six ExecuteSQL entries are the five cases plus this unnamed query. The unnamed query
    // runs but fetches no fields.
    Query unnamed(newQuery("SELECT * FROM t", -1, 1, ""));
    ASSERT_EQ(query(*context_, unnamed.rs), 1);
    EXPECT_EQ(unnamed->fieldCount, 0) << "a query without a name fetches nothing";
    EXPECT_EQ(fake_.journal("ExecuteSQL").size(), 6u) << "but still runs";
    EXPECT_EQ(errorField(*context_, "QUERYNAME"), "<absent>") << "removed after success";
}

// The "wide" fixtures build 511 and 512 columns. Column "c511" sits at index 510, so the indexes
// start at 0. A 512th column fails the whole query with 12040 and records the SQL. In "twice", "A"
// and "a" count as one name, so only two names are mapped and "a" keeps index 0. The \N cell reads
// back as empty text.
TEST_F(QueryTest, ColumnsUpTo511AreReadAndTheFirstOfTwoNamesIsKept) {
    connect("result wide511\nwide 511\nrow " + std::string("x|") +
            "y\nend\n"
            "result wide512\nwide 512\nrow x\nend\n"
            "result twice\ncolumns A:12:5 a:12:5 B:12:5\nrow 1|2|\\N\nend\n");
    Query wide(newQuery("wide511"));
    ASSERT_EQ(query(*context_, wide.rs), 1);
    EXPECT_EQ(wide->fieldCount, 511);
    EXPECT_EQ(wide->columns().at("c511"), 510);

    Query tooWide(newQuery("wide512"));
    EXPECT_EQ(query(*context_, tooWide.rs), 0);
    EXPECT_EQ(errorCode(*context_), "12040");
    EXPECT_EQ(errorField(*context_, "SQL"), "wide512");

    Query twice(newQuery("twice"));
    ASSERT_EQ(query(*context_, twice.rs), 1);
    EXPECT_EQ(twice->columns().size(), 2u);
    EXPECT_EQ(twice->columns().at("a"), 0) << "the first of two names alike";
    EXPECT_EQ(rowsText(*twice.rs), "1|2|\n");
    EXPECT_STREQ(twice->rows().getCell(2), "") << "NULL arrives as the empty text";
}

// The fetch fails at row 3, which fails the whole query with 10023 and the driver's message. The
// query name stays recorded because the query did not succeed.
TEST_F(QueryTest, AFetchErrorFailsTheQuery) {
    connect(std::string(kTenRows) + "fetch_error 3 SELECT * FROM t\n");
    Query q(newQuery("SELECT * FROM t"));
    EXPECT_EQ(query(*context_, q.rs), 0);
    EXPECT_EQ(errorCode(*context_), "10023");
    EXPECT_EQ(errorField(*context_, "SQLERRORMSG"), "fetch failed at row 3");
    EXPECT_EQ(errorField(*context_, "QUERYNAME"), "q") << "kept after a failure";
}

// The journal was not cleared, so the two Connects are the connection pass plus one reconnect.
// After the reconnect the retried query returns all ten rows.
TEST_F(QueryTest, ALostLinkReconnectsOnceAndTheRetrySucceeds) {
    connect(std::string(kTenRows) + "lose once\n");
    setLogLevel(2);
    Query q(newQuery("SELECT * FROM t"));
    ASSERT_EQ(query(*context_, q.rs), 1);
    EXPECT_EQ(q->rows().rowCount, 10);
    std::string log = logText();
    EXPECT_NE(log.find("             NDB ("), std::string::npos);
    EXPECT_NE(log.find("Reconnect to f"), std::string::npos) << log;
    EXPECT_EQ(fake_.journal("Connect ").size(), 2u);
}

// Both statements fail every time, so the retry also fails. The driver's text then lands in
// SQLERRORMSG and in the error log line. Kind 2 (update) is used for the direct statement.
TEST_F(QueryTest, ASecondFailureRaisesTheDriversText) {
    connect("fail execute always SELECT broken\nfail direct always UPDATE broken\n");
    Query q(newQuery("SELECT broken"));
    EXPECT_EQ(query(*context_, q.rs), 0);
    EXPECT_EQ(errorCode(*context_), "10023");
    EXPECT_EQ(errorField(*context_, "SQL"), "SELECT broken");
    EXPECT_EQ(errorField(*context_, "SQLERRORMSG"), "statement failed: SELECT broken");
    EXPECT_NE(logText().find("Error: statement failed: SELECT broken"), std::string::npos);
    EXPECT_NE(logText().find("            ODBC ("), std::string::npos);

    auto other = newRoot();
    DbLease lease;
    ASSERT_EQ(acquireDbLease(other.get(), "f", nullptr, 2, nullptr, lease), 1);
    EXPECT_EQ(directExecuteSql(other.get(), lease, "UPDATE broken"), 0);
    releaseDbLease(other.get(), lease);
    EXPECT_EQ(errorField(*other, "SQL"), "UPDATE broken");
    EXPECT_EQ(errorCode(*other), "10023");
}

// After the link is lost, "accept 1" makes the reconnect fail. The query then fails with 10020,
// and a message naming the datasource goes into the page text.
TEST_F(QueryTest, ADatabaseThatStaysDownRaises10020) {
    connect(std::string(kTenRows) + "lose once\naccept 1\n");
    Query q(newQuery("SELECT * FROM t"));
    EXPECT_EQ(query(*context_, q.rs), 0);
    EXPECT_EQ(errorCode(*context_), "10020");
    EXPECT_NE(pageOf(*context_).page.find("NDB Connection failed for datasourcef\n"),
              std::string::npos);
}

// Two queries in one transaction begin it only once. The last character of the EndTransact entry
// is '1' for a commit and '0' for a rollback, and the root's transaction list is empty afterwards.
TEST_F(QueryTest, ATransactionBeginsOnceAndEndsAsTheBodyDid) {
    connect(kTenRows);
    for (int rollback : {0, 1}) {
        fake_.clearJournal();
        auto context = newRoot();
        context->transactionOwner = context.get();
        for (int i = 0; i < 2; ++i) {
            Query q(newQuery("SELECT * FROM t"));
            ASSERT_EQ(query(*context, q.rs), 1);
        }
        endTransaction(context.get(), rollback, nullptr);
        context->transactionOwner = nullptr;
        EXPECT_EQ(fake_.journal("BeginTransact").size(), 1u);
        std::vector<std::string> ends = fake_.journal("EndTransact");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].back(), rollback ? '0' : '1');
        EXPECT_TRUE(context->root->transactionConnections.empty());
    }
    // The connection went back to the pool: another request gets it.
    auto later = newRoot();
    DbLease lease;
    ASSERT_EQ(acquireDbLease(later.get(), "f", nullptr, 0, nullptr, lease), 1);
    releaseDbLease(later.get(), lease);
    EXPECT_TRUE(fake_.journal("Connect ").empty()) << "no extra connection was needed";
}

// A refused commit raises 10023 with the driver's text, while a rollback on the same fixture
// raises nothing. A datasource whose begin is refused fails the lease itself, leaves nothing
// enlisted and drops its use count back to 0.
TEST_F(QueryTest, RefusedBeginsAndCommitsRaise10023) {
    connect("fail commit\n");
    auto context = newRoot();
    context->transactionOwner = context.get();
    DbLease lease;
    ASSERT_EQ(acquireDbLease(context.get(), "f", nullptr, 1, nullptr, lease), 1);
    ASSERT_EQ(directExecuteSql(context.get(), lease, "INSERT"), 1);
    endTransaction(context.get(), 0, nullptr);
    EXPECT_EQ(errorCode(*context), "10023");
    EXPECT_EQ(errorField(*context, "SQLERRORMSG"), "commit refused");

    auto rolled = newRoot();
    rolled->transactionOwner = rolled.get();
    ASSERT_EQ(acquireDbLease(rolled.get(), "f", nullptr, 1, nullptr, lease), 1);
    endTransaction(rolled.get(), 1, nullptr);
    EXPECT_EQ(errorCode(*rolled), "<absent>") << "a rollback is not refused";

    DataSource* refusing = addDataSource("g", "fail begin\n");
    connectAllDataSources();
    auto begun = newRoot();
    begun->transactionOwner = begun.get();
    EXPECT_EQ(acquireDbLease(begun.get(), "g", nullptr, 0, nullptr, lease), 0);
    EXPECT_EQ(errorCode(*begun), "10023");
    EXPECT_EQ(errorField(*begun, "SQLERRORMSG"), "begin refused");
    EXPECT_TRUE(begun->enlistedConnections.empty());
    // The pool's use count is shared with other requests, so it is read under connectionListMutex.
    std::lock_guard<ProcessMutex> hold(connectionListMutex);
    EXPECT_EQ(refusing->connections->useCount, 0) << "the lease went back";
}

// After "INSERT good" succeeds, the failing "INSERT bad" raises 10023. It also ends the
// transaction at once with a rollback ('0') and un-enlists the connection.
TEST_F(QueryTest, AStatementFailingInATransactionRollsItBack) {
    connect("fail direct always INSERT bad\n");
    auto context = newRoot();
    context->transactionOwner = context.get();
    DbLease lease;
    ASSERT_EQ(acquireDbLease(context.get(), "f", nullptr, 1, nullptr, lease), 1);
    ASSERT_EQ(directExecuteSql(context.get(), lease, "INSERT good"), 1);
    EXPECT_EQ(directExecuteSql(context.get(), lease, "INSERT bad"), 0);
    EXPECT_EQ(errorCode(*context), "10023");
    EXPECT_EQ(errorField(*context, "SQL"), "INSERT bad");
    std::vector<std::string> ends = fake_.journal("EndTransact");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].back(), '0');
    EXPECT_TRUE(context->enlistedConnections.empty());
    context->transactionOwner = nullptr;
}

// The failed transaction dropped its connection's handle; the next
// transaction on the pooled connection connects it again before it begins,
// or, when the database refuses, fails with 10020 and gives the lease back.
TEST_F(QueryTest, ATransactionAfterAFailedOneReconnectsFirst) {
    // "up" accepts the reconnect. "refusing" adds "accept 1", so the second connect is refused.
    const struct {
        const char* name;
        const char* limit;
        bool reconnects;
    } cases[] = {{"up", "", true}, {"refusing", "accept 1\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataSource* ds =
            addDataSource(c.name, std::string("fail direct always INSERT bad\n") + c.limit);
        connectAllDataSources();
        auto failed = newRoot();
        failed->transactionOwner = failed.get();
        DbLease lease;
        ASSERT_EQ(acquireDbLease(failed.get(), c.name, nullptr, 1, nullptr, lease), 1);
        EXPECT_EQ(directExecuteSql(failed.get(), lease, "INSERT bad"), 0);
        failed->transactionOwner = nullptr;
        // The journal is cleared so the Connect and BeginTransact counts below belong only to the
        // next transaction.
        fake_.clearJournal();

        auto next = newRoot();
        next->transactionOwner = next.get();
        int leased = acquireDbLease(next.get(), c.name, nullptr, 1, nullptr, lease);
        // Both cases try a reconnect before beginning. Only when it succeeds is there a Connect,
        // then a begin, then a working insert and a clean commit.
        EXPECT_NE(logText().find(std::string("Reconnect to ") + c.name), std::string::npos);
        if (c.reconnects) {
            ASSERT_EQ(leased, 1);
            EXPECT_EQ(fake_.journal("Connect ").size(), 1u);
            EXPECT_EQ(fake_.journal("BeginTransact").size(), 1u);
            EXPECT_EQ(directExecuteSql(next.get(), lease, "INSERT good"), 1);
            endTransaction(next.get(), 0, nullptr);
            EXPECT_EQ(errorCode(*next), "<absent>");
        } else {
            EXPECT_EQ(leased, 0);
            EXPECT_EQ(errorCode(*next), "10020");
            EXPECT_TRUE(fake_.journal("BeginTransact").empty());
            EXPECT_TRUE(next->enlistedConnections.empty());
            std::lock_guard<ProcessMutex> hold(connectionListMutex);
            EXPECT_EQ(ds->connections->useCount, 0) << "the lease went back";
        }
        next->transactionOwner = nullptr;
    }
}

// The filter "ID,NAME" keeps two of the table's four columns, in table order. Each name buffer row
// is ZARV_NAME_ROW bytes long, so entry i starts at i * ZARV_NAME_ROW.
TEST_F(QueryTest, TheColumnFilterKeepsOnlyTheNamedColumns) {
    connect("table T ID:4:int4 OTHER:12:varchar NAME:12:varchar MORE:1:bpchar\n");
    DbLease lease;
    ASSERT_EQ(acquireDbLease(context_.get(), "f", nullptr, 0, nullptr, lease), 1);
    std::unique_ptr<char[]> names(new char[kCatalogueRows * ZARV_NAME_ROW]);
    std::unique_ptr<char[]> typeNames(new char[kCatalogueRows * ZARV_NAME_ROW]);
    std::unique_ptr<short[]> types(new short[kCatalogueRows]);
    int count = 0;
    ASSERT_EQ(getTableColumns(context_.get(), "ID,NAME", "", "T", names.get(), types.get(),
                              typeNames.get(), count),
              1);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names.get(), "ID");
    EXPECT_STREQ(names.get() + ZARV_NAME_ROW, "NAME");
    EXPECT_EQ(types[1], 12);
    EXPECT_STREQ(typeNames.get() + ZARV_NAME_ROW, "varchar");

    // The recordset has three columns: the column name, the SQL type name and the driver's type
    // name. listTableColumns fills it with every column, without any filter.
    Query listing(new CZarvRecordset(OBJ_BUILT_RECORDSET, "cols", 3, false));
    ASSERT_EQ(listTableColumns(context_.get(), lease, "", "T", listing.rs), 1);
    EXPECT_EQ(rowsText(*listing.rs),
              "ID|SQL_INTEGER|int4\nOTHER|SQL_VARCHAR|varchar\nNAME|SQL_VARCHAR|varchar\n"
              "MORE|SQL_CHAR|bpchar\n");
    // The owner "owner" is passed in, but the journal's last entry ends with " T []". This shows
    // the driver was asked with an empty owner.
    ASSERT_EQ(getPrimaryKeys(context_.get(), "T", "owner", names.get(), count), 1);
    std::string asked = fake_.journal("TablePrimaryKeys").back();
    EXPECT_EQ(asked.substr(asked.size() - 5), " T []") << "the driver is asked with an empty owner";
    releaseDbLease(context_.get(), lease);
}

// This driver variant answers only the table-columns call, so the driver type name comes back as
// "unknown" while the SQL type is still named.
TEST_F(QueryTest, ADriverWithOnlyTableColumnsGivesTheTypeNameUnknown) {
    addDataSource("f", "table T ID:4:int4\n", "zarv_fakedb_tablecolumns");
    connectAllDataSources();
    auto context = newRoot();
    DbLease lease;
    ASSERT_EQ(acquireDbLease(context.get(), "f", nullptr, 0, nullptr, lease), 1);
    Query listing(new CZarvRecordset(OBJ_BUILT_RECORDSET, "cols", 3, false));
    ASSERT_EQ(listTableColumns(context.get(), lease, "", "T", listing.rs), 1);
    EXPECT_EQ(rowsText(*listing.rs), "ID|SQL_INTEGER|unknown\n");
    releaseDbLease(context.get(), lease);
}

// Each case gives the type, the declared size, the name length, the expected width and the fixed
// flag. Type 12 with size 40 gives 41. Types 5 and 12 with a name length of 9 give 9, so a longer
// name sets the width. Types -1 and -666 give width 0 and fixed 0, and type 1 is the only case
// with fixed 2.
TEST(ColumnBuffers, SizesFollowTheTypeTable) {
    struct Case {
        int type, size, nameLength, width, fixed;
    } cases[] = {
        {-7, 0, 3, 1, 1},  {-7, 4, 3, 5, 1},    {5, 2, 3, 6, 1},  {5, 2, 9, 9, 1},
        {-5, 8, 3, 20, 1}, {12, 40, 3, 41, 1},  {12, 2, 9, 9, 1}, {-2, 4, 3, 6, 1},
        {1, 10, 3, 11, 2}, {2, 10, 3, 12, 1},   {4, 4, 3, 11, 1}, {8, 8, 3, 22, 1},
        {7, 4, 3, 13, 1},  {9, 4, 3, 10, 1},    {10, 4, 3, 8, 1}, {11, 4, 3, 30, 1},
        {-1, 99, 3, 0, 0}, {-666, 99, 3, 0, 0},
    };
    for (const Case& c : cases) {
        // fixed starts at -1 so a call that never sets it fails the check.
        int fixed = -1;
        EXPECT_EQ(columnBufferSize(c.type, c.size, c.nameLength, fixed), c.width) << c.type;
        EXPECT_EQ(fixed, c.fixed) << c.type;
    }
    EXPECT_STREQ(sqlTypeName(-5), "SQL_BIGINT");
    EXPECT_STREQ(sqlTypeName(0), "UNDEFINED");
}

}  // namespace

namespace {

// Leading spaces are skipped and case is ignored. create and drop count as kind 2, like update.
// exec and call give 4. A leading quote gives 0, and an empty statement gives 4.
TEST(ClassifySql, TheFirstWordGivesTheStatementKind) {
    struct Case {
        const char* sql;
        int kind;
    } cases[] = {
        {"select * from t", 0},  {"  SELECT 1", 0},       {"Insert into t values (1)", 1},
        {"UPDATE t SET a=1", 2}, {"update t set a=1", 2}, {"create table x (a int)", 2},
        {"DROP table x", 2},     {"delete from t", 3},    {"exec proc", 4},
        {"call p()", 4},         {"\" select", 0},        {"", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifySql(c.sql), c.kind) << c.sql;
    Query q(new CZarvRecordset(OBJ_QUERY, "q", 0, false));
    // initQuery classifies the SQL ("delete" gives kind 3) and keeps no password when it is empty.
    // It also marks the query as not yet executed, with rowsFetched at -1.
    ASSERT_TRUE(q->initQuery("ds", "", "delete from t", 5, 2, 0));
    EXPECT_EQ(q->statementKind, 3);
    EXPECT_EQ(q->dsnPassword, nullptr) << "an empty password is not kept";
    EXPECT_EQ(q->rowsFetched, -1);
    EXPECT_FALSE(q->executed());
}

}  // namespace

}  // namespace query_exec_test
