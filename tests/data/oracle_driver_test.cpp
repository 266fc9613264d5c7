// zarv_oracle over the in-memory backend of its call layer: descriptions,
// values in both buffer kinds, the catalogue, transactions and errors (the
// backend's journal shows the calls), and queries through the datasource
// layer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/core/settings/database_settings.h"
#include "server/data/driver_loader.h"
#include "server/runtime/interpreter.h"
#include "tests/data/data_kit.h"
#include "tests/data/odbc_kit.h"
#include "tests/runtime/interp_kit.h"
#include "tests/support/fakedb_kit.h"

namespace oracle_driver_test {

namespace {

std::string driverPath() {
    return zarvtest::binDir() + "/../lib/zarv_oracle.so";
}

// 1000 characters, "0123456789" a hundred times: what the tests expect for column L in the first
// row of t.
std::string thousand() {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "0123456789";
    return text;
}

// Script for the in-memory backend: the logon it accepts, an error text, dictionary tables, a
// synonym, a primary key, and results for the three SELECTs the tests issue verbatim.
const char* kFixture = R"(# the test database
logon scott tiger
error 904 ORA-00904: "NOPE": invalid identifier
fail 904 NOPE
table SCOTT EMP EMPNO:NUMBER ENAME:VARCHAR2 HIRED:DATE NOTES:LONG
table SCOTT O'X A:CHAR
synonym PUBLIC STAFF EMP
primary EMP EMPNO
result SELECT n10, n102, l, c, v, z FROM t
column N10 2 precision=10 display=11
column N102 2 precision=10 scale=2 display=12
column L 8
column C 96 size=10
column V 1 size=10
column Z 1 size=10
row 42|3.25|\R100:0123456789|ab|ab  |\N
row 7|0.5|short|   |\N|z
end
result SELECT * FROM wide
wide 600
end
result SELECT g FROM gen
column G 2 precision=5 display=6
row 1
row 2
row 3
row 4
row 5
row 6
row 7
row 8
row 9
row 10
end
)";

// A file that cannot be opened gives an empty list.
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> found;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

class OracleDriverTest : public ::testing::Test {
protected:
    // The fixture is written into a fresh folder, and connect logs on as "scott@<fixture path>".
    void SetUp() override {
        int multi = -1;
        ASSERT_EQ(loadDbDriver(driverPath().c_str(), d_, multi), 1) << dlerror();
        EXPECT_EQ(multi, 1);
        fixture_ = folder_.fixture("ora.fx", kFixture);
        user_ = "scott@" + fixture_;
    }
    void TearDown() override {
        for (void* h : handles_)
            d_.FreeConnect(h);
    }
    // "tiger" is the fixture's logon password. The handle is recorded before connecting, so a
    // failed logon's error stays readable through handles_.back().
    void* connect(const char* password = "tiger") {
        void* h = d_.AllocConnect();
        handles_.push_back(h);
        return d_.Connect(h, "", 0, "", user_.c_str(), password, "") == 1 ? h : nullptr;
    }
    // The backend journals one call per line into the fixture's path plus ".journal".
    std::vector<std::string> journal() const { return lines(fixture_ + ".journal"); }
    // The journal's lines from `from` on that start with one of the calls.
    std::vector<std::string> calls(size_t from, std::vector<std::string> names) const {
        // Lines before `from` are skipped, so a test can note the journal's length and inspect
        // only the calls after it.
        std::vector<std::string> found, all = journal();
        for (size_t i = from; i < all.size(); ++i)
            for (const std::string& name : names)
                if (all[i].compare(0, name.size(), name) == 0)
                    found.push_back(all[i]);
        return found;
    }

    fakedb::Folder folder_;
    std::string fixture_, user_;
    DbDriverTable d_;
    std::vector<void*> handles_;
};

TEST_F(OracleDriverTest, DescriptionsAndValuesInBothBufferKinds) {
    void* h = connect();
    ASSERT_NE(h, nullptr) << d_.GetErrorMsg(handles_.back(), nullptr);
    EXPECT_EQ(journal().front(), "olog scott mode 1") << "thread-safe initialisation";
    for (int size : {0, 20}) {
        void* s = d_.AllocStatement(h);
        ASSERT_EQ(d_.ExecuteSQL(s, "SELECT n10, n102, l, c, v, z FROM t"), 1)
            << d_.GetErrorMsg(h, s);
        ASSERT_EQ(d_.ResultFieldNum(s), 6);
        // Numbers with no scale describe as 4 (SQL_INTEGER) and with scale 2 as 8 (SQL_DOUBLE),
        // each with its display width. The LONG is -1 with width 0, and the three string columns
        // are 12 with their size.
        struct Described {
            const char* name;
            int type, size;
        } expected[] = {{"N10", 4, 11}, {"N102", 8, 12}, {"L", -1, 0},
                        {"C", 12, 10},  {"V", 12, 10},   {"Z", 12, 10}};
        for (int i = 0; i < 6; ++i) {
            char* name = nullptr;
            int type = 0, width = 0;
            ASSERT_EQ(d_.FieldInfo(s, i + 1, &name, &type, &width), 1);
            EXPECT_STREQ(name, expected[i].name);
            EXPECT_EQ(type, expected[i].type) << name;
            EXPECT_EQ(width, expected[i].size) << name;
        }
        odbc_kit::Row first = odbc_kit::fetch(d_, s, size);
        ASSERT_EQ(first.result, 1);
        // With 20-character buffers the 1000-character LONG is cut to its first 20.
        std::string longValue = size == 0 ? thousand() : thousand().substr(0, 20);
        // V keeps its trailing blanks, length 4, and the null Z is "" with length 0.
        EXPECT_EQ(first.values,
                  (std::vector<std::string>{"42", "3.25", longValue, "ab", "ab  ", ""}))
            << "size " << size;
        EXPECT_EQ(first.lengths,
                  (std::vector<int>{2, 4, static_cast<int>(longValue.size()), 2, 4, 0}));
        odbc_kit::Row second = odbc_kit::fetch(d_, s, size);
        ASSERT_EQ(second.result, 1);
        EXPECT_EQ(second.values, (std::vector<std::string>{"7", "0.5", "short", "", "", "z"}));
        EXPECT_EQ(second.lengths[3], 0) << "a CHAR of blanks only";
        EXPECT_EQ(odbc_kit::fetch(d_, s, size).result, 0);
        EXPECT_EQ(odbc_kit::fetch(d_, s, size).result, 0);
        d_.FreeStatement(s);
    }
    // Calls from index 0 span both passes, and only three oflng calls are expected in all.
    std::vector<std::string> pieces = calls(0, {"oflng"});
    EXPECT_EQ(pieces, (std::vector<std::string>{"oflng 3 256", "oflng 3 513", "oflng 3 770"}))
        << "the rest of the LONG in pieces of 257";

    void* s = d_.AllocStatement(h);
    ASSERT_EQ(d_.ExecuteSQL(s, "SELECT * FROM wide"), 1);
    // This result describes as 512 columns; the datasource layer refuses it further down with
    // 12040.
    EXPECT_EQ(d_.ResultFieldNum(s), 512);
    d_.FreeStatement(s);
}

TEST_F(OracleDriverTest, CatalogueThroughTheDictionary) {
    void* h = connect();
    ASSERT_NE(h, nullptr);
    char names[8 * ZARV_NAME_ROW] = {}, typeNames[8 * ZARV_NAME_ROW] = {};
    short types[8] = {};
    int count = -1;
    // TableColumns001 also fills a type name per column. The synonym STAFF resolves to EMP's four
    // columns, with DATE reported as 11 (SQL_TIMESTAMP) and LONG as -1.
    ASSERT_EQ(d_.TableColumns001(h, "STAFF", nullptr, names, types, typeNames, 8, &count), 1);
    ASSERT_EQ(count, 4) << "the columns behind the synonym";
    std::vector<std::string> found;
    for (int i = 0; i < count; ++i)
        found.push_back(std::string(names + i * ZARV_NAME_ROW) + ":" +
                        (typeNames + i * ZARV_NAME_ROW) + ":" + std::to_string(types[i]));
    EXPECT_EQ(found, (std::vector<std::string>{"EMPNO:NUMBER:8", "ENAME:VARCHAR2:12",
                                               "HIRED:DATE:11", "NOTES:LONG:-1"}));
    // A maximum of 2 cuts EMP's four columns to two.
    ASSERT_EQ(d_.TableColumns001(h, "EMP", "SCOTT", names, types, typeNames, 2, &count), 1);
    EXPECT_EQ(count, 2) << "at most max";
    // An unknown table is no error: the call answers 1 with count 0.
    ASSERT_EQ(d_.TableColumns001(h, "NONE", nullptr, names, types, typeNames, 8, &count), 1);
    EXPECT_EQ(count, 0);

    size_t mark = journal().size();
    ASSERT_EQ(d_.TableColumns001(h, "O'X", nullptr, names, types, typeNames, 8, &count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names, "A");
    EXPECT_EQ(types[0], 12);
    // The quote in O'X is doubled in both branches of the one dictionary query: the table name and
    // the synonym name.
    std::vector<std::string> parsed = calls(mark, {"oparse"});
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_NE(parsed[0].find("WHERE TABLE_NAME='O''X' UNION"), std::string::npos) << parsed[0];
    EXPECT_NE(parsed[0].find("T2.SYNONYM_NAME='O''X'"), std::string::npos) << parsed[0];

    ASSERT_EQ(d_.TablePrimaryKeys(h, "STAFF", nullptr, names, 8, &count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names, "EMPNO");
    // A 4-byte buffer keeps three characters, "ORA" of "ORACLE".
    char dbms[4] = {};
    ASSERT_EQ(d_.GetDBMSName(h, dbms, sizeof dbms), 1);
    EXPECT_STREQ(dbms, "ORA");
    char whole[16] = {};
    ASSERT_EQ(d_.GetDBMSName(h, whole, sizeof whole), 1);
    EXPECT_STREQ(whole, "ORACLE");
}

TEST_F(OracleDriverTest, TransactionsAndErrors) {
    void* h = connect();
    ASSERT_NE(h, nullptr);
    // The journal's length before the transactions, so only their calls are compared.
    size_t mark = journal().size();
    ASSERT_EQ(d_.BeginTransact(h), 1);
    ASSERT_EQ(d_.DirectExecuteSQL(h, "INSERT INTO emp VALUES (1)"), 1);
    ASSERT_EQ(d_.EndTransact(h, 1), 1);
    ASSERT_EQ(d_.BeginTransact(h), 1);
    ASSERT_EQ(d_.EndTransact(h, 0), 1);
    // Each BeginTransact journals ocof. EndTransact with 1 journals ocom and with 0 journals orol,
    // each followed by ocon, and the INSERT is parsed in between.
    EXPECT_EQ(calls(mark, {"ocof", "ocom", "orol", "ocon", "oparse"}),
              (std::vector<std::string>{"ocof", "oparse INSERT INTO emp VALUES (1)", "ocom", "ocon",
                                        "ocof", "orol", "ocon"}));

    void* s = d_.AllocStatement(h);
    EXPECT_EQ(d_.ExecuteSQL(s, "SELECT NOPE FROM t"), 0);
    const char* text = "ORA-00904: \"NOPE\": invalid identifier";
    // The fixture's 904 text is answered whether asked with both handles, the connection only or
    // the statement only.
    EXPECT_STREQ(d_.GetErrorMsg(h, s), text);
    EXPECT_STREQ(d_.GetErrorMsg(h, nullptr), text);
    EXPECT_STREQ(d_.GetErrorMsg(nullptr, s), text);
    d_.FreeStatement(s);
    EXPECT_EQ(d_.DirectExecuteSQL(h, "SELECT * FROM unknown_table"), 0);
    // A table the fixture does not list fails with the backend's ORA-00942 text, read from the
    // connection.
    EXPECT_STREQ(d_.GetErrorMsg(h, nullptr), "ORA-00942: table or view does not exist");
    // With no handle the message is empty.
    EXPECT_STREQ(d_.GetErrorMsg(nullptr, nullptr), "");

    EXPECT_EQ(connect("wrong"), nullptr);
    // The failed logon's handle carries ORA-01017.
    EXPECT_STREQ(d_.GetErrorMsg(handles_.back(), nullptr),
                 "ORA-01017: invalid username/password; logon denied");
    for (const std::string& line : journal())
        EXPECT_EQ(line.find("tiger"), std::string::npos) << line;
}

// The datasource layer over zarv_oracle.
class OracleQueryTest : public data_kit::DataTest {
protected:
    // Registers datasource "f" on zarv_oracle.so with the fixture's user and password, connects
    // every datasource, and checks the log before making the context.
    void SetUp() override {
        DataTest::SetUp();
        {
            std::lock_guard<ProcessMutex> hold(configMutex);
            DataSource* ds = findOrAddDataSource(databaseSettings.dataSources, "f");
            ds->kind = 4;
            ds->driverFile = driverPath();
            // keldbinsert asks for the columns of the datasource's user,
            // whose name here carries the fixture's path.
            fixture_ = fake_.fixture("ora.fx", "");
            // The path comes from the empty first write. The fixture is then written again with
            // kFixture plus an EMP table owned by "scott@<path>", the user that logs on below.
            fake_.fixture("ora.fx", std::string(kFixture) + "table scott@" + fixture_ +
                                        " EMP EMPNO:NUMBER HIRED:DATE\n");
            ds->userName = "scott@" + fixture_;
            ds->password = "tiger";
        }
        connectAllDataSources();
        ASSERT_NE(logText().find("Connecting with Datasource f succeeded"), std::string::npos)
            << logText();
        context_ = newRoot();
    }
    std::unique_ptr<CScriptContext> context_;
    std::string fixture_;
};

// gen holds rows 1 to 10: maxRows caps the count, -1 sets no limit, startRow picks the first row,
// and starting at 11 gives no rows.
TEST_F(OracleQueryTest, MaxRowsAndStartRowChooseTheRows) {
    struct Case {
        int maxRows, startRow, rows;
        std::string first;
    } cases[] = {{5, 1, 5, "1"}, {-1, 3, 8, "3"}, {2, 9, 2, "9"}, {-1, 11, 0, ""}};
    for (const Case& c : cases) {
        data_kit::Query q(newQuery("SELECT g FROM gen", c.maxRows, c.startRow));
        ASSERT_EQ(query(*context_, q.rs), 1) << errorCode(*context_);
        EXPECT_EQ(q->rows().rowCount, c.rows) << c.startRow;
        std::string text = data_kit::rowsText(*q.rs);
        // The first line of rowsText is the first row's value, or "" when there are no rows.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
    }
    data_kit::Query values(newQuery("SELECT n10, n102, l, c, v, z FROM t"));
    ASSERT_EQ(query(*context_, values.rs), 1);
    // Through the datasource layer the LONG arrives whole, V keeps "ab  ", and the nulls and the
    // blank-only CHAR print as empty fields.
    EXPECT_EQ(data_kit::rowsText(*values.rs),
              "42|3.25|" + thousand() + "|ab|ab  |\n7|0.5|short|||z\n");
    data_kit::Query wide(newQuery("SELECT * FROM wide"));
    EXPECT_EQ(query(*context_, wide.rs), 0);
    EXPECT_EQ(errorCode(*context_), "12040");
    // The datasource's password must not reach the log.
    EXPECT_EQ(logText().find("tiger"), std::string::npos) << "no password is logged";
}

// keldbinsert writes the value of a DATE column (a timestamp to the
// driver) as an ODBC escape, which Oracle does not read: the driver sends
// Oracle's typed literal.
TEST_F(OracleQueryTest, AnInsertedDateGoesAsATypedLiteral) {
    registerAllBuiltins();
    // Form variables named like EMP's columns supply the values keldbinsert writes: 7 for EMPNO
    // and a date for HIRED.
    context_->output->formVars[vxstring("EMPNO")] = "7";
    context_->output->formVars[vxstring("HIRED")] = "2001-02-03";
    interp_kit::Compiled code("<keldbinsert datasource=\"f\" tablename=\"EMP\">");
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(executeInstructions(context_.get(), code.code(), 0, nullptr), 1);
    std::ifstream in(fixture_ + ".journal");
    std::string journal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The date reaches the parsed INSERT as a TIMESTAMP literal with midnight appended.
    EXPECT_NE(journal.find("oparse INSERT INTO EMP (EMPNO,HIRED)\n VALUES (7,TIMESTAMP "
                           "'2001-02-03 00:00:00')\n"),
              std::string::npos)
        << journal;
}

}  // namespace

}  // namespace oracle_driver_test
