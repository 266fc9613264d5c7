// KelCsvTextToQuery: CSV text and files into query objects, the column
// names from the header, Columns or KelCsvTextCol, quoting, line ends, and
// the failures with and without Ret.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/core/settings/path_settings.h"
#include "server/executors/csv_query_exec.h"
#include "server/runtime/interpreter.h"
#include "tests/data/shared_count_watch.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"

namespace csv_query_test {

using namespace runtime_kit;

namespace {

// Fixture whose runs see a folder "data" under the test directory through the logical path
// "/data", with every builtin registered, so File="/data/x.csv" in a script reads a file the test
// wrote there.
class CsvQueryTest : public SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        registerAllBuiltins();
        data_ = dir_ + "/data";
        // The result of mkdir is not checked, so a folder left from an earlier run does no harm.
        mkdir(data_.c_str(), 0700);
        FileIOPathEntry entry;
        entry.logicalPath = "/data";
        entry.physicalPath = data_;
        // Assigning a one-element list replaces all FileIOPath entries, so "/data" is the only
        // logical path scripts can use.
        pathSettings.FileIOPath = {entry};
    }
    // Runs the script; the page, "<fail>" appended when the walk failed.
    std::string run(const std::string& script) {
        // Each run starts from a fresh root context, so variables such as q, r or ERROR from an
        // earlier run in the same test are gone.
        context_ = newRoot();
        context_->currentScript = (site_ + "/page.kls").c_str();
        // The compiled code stays in code_ until the next run replaces it.
        code_.reset(new interp_kit::Compiled(script));
        if (!code_->ok())
            return "<compile>";
        // A result of 0 marks a walk that stopped; the "<fail>" marker lets a test tell that apart
        // from a page that finished.
        int r = executeInstructions(context_.get(), code_->code(), 0, nullptr);
        return pageOf(*context_).page + (r == 0 ? "<fail>" : "");
    }
    // The query q as "col|col;" rows after a header "name,name:".
    std::string table(const std::string& tag) {
        // Prints the record count, then each row's c1 and c2; for the text "1,2,3" with
        // Columns="c1,c2" that gives "1:[1|2,3]".
        return run(tag + "<kelprint query=\"q\">#q.RECORDCOUNT#:[#q.c1#|#q.c2#]</kelprint>");
    }
    std::string data_;
    std::unique_ptr<interp_kit::Compiled> code_;
};

// The text is "a,b", "1,2", an empty line and "3,4": the header names the columns a and b, the
// empty line adds no row, and RECORDCOUNT is 2.
TEST_F(CsvQueryTest, HeaderLineNamesTheColumnsAndEmptyLinesAreSkipped) {
    EXPECT_EQ(run("<kelset t = \"a,b#Chr(10)#1,2#Chr(10)##Chr(10)#3,4\">"
                  "<KelCsvTextToQuery QueryName=\"q\" Text=#t#></KelCsvTextToQuery>"
                  "<kelprint query=\"q\">[#a#|#b#]</kelprint>#q.RECORDCOUNT#"),
              "[1|2][3|4]2");
}

// With two named columns and three comma-separated fields, the last column keeps the rest of the
// line, as the "1,2,3" case shows.
TEST_F(CsvQueryTest, CellsOfTheColumns) {
    struct Case {
        const char* attributes;
        const char* text;
        const char* expected;
    } cases[] = {
        {"Columns=\"c1,c2\"", "1,2,3", "1:[1|2,3]"},
        {"Columns=\"c1,c2\" ColumnEnclosureChar=#Chr(34)#", "\"\"x,y\"\",z", "1:[x,y|z]"},
        {"Columns=\"c1,c2\" ColumnEnclosureChar=#Chr(34)# KeepColumnEnclosureChar=1",
         "\"\"x,y\"\",z", "1:[\"x,y\"|z]"},
        {"Columns=\"c1,c2\" KeepTrailingSpaces=0 KeepLeadingSpaces=0", "  a  , b ", "1:[a|b]"},
        {"Columns=\"c1,c2\" FromLine=3", "x\ny\n1,2\n", "1:[1|2]"},
        {"Columns=\"c1,c2\" Delimiter=\";\"", "1;2,3", "1:[1;2|3]"},
        {"Columns=\"c1,c2\" Delimiter=\"#Chr(9)#\"", "1\t2", "1:[1|2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::string text = c.text;
        std::string escaped;
        // Line feeds in a case become #Chr(10)# inside the kelset literal, the same way the header
        // test builds its lines; every other character goes in unchanged, so the doubled quotes in
        // the cases are the literal's own.
        for (char ch : text)
            escaped += ch == '\n' ? std::string("#Chr(10)#") : std::string(1, ch);
        EXPECT_EQ(table(std::string("<kelset t = \"") + escaped +
                        "\"><KelCsvTextToQuery QueryName=\"q\" Text=#t# " + c.attributes +
                        "></KelCsvTextToQuery>"),
                  c.expected);
    }
}

// Body tags name the columns in their order; outside a KelCsvTextToQuery body a KelCsvTextCol
// writes nothing and the page goes on.
TEST_F(CsvQueryTest, ColumnTagsNameTheColumnsInTheBody) {
    EXPECT_EQ(table("<KelCsvTextToQuery QueryName=\"q\" Text=\"5,6\"><KelCsvTextCol Name=\"c1\">"
                    "<KelCsvTextCol Name=\"c2\"></KelCsvTextToQuery>"),
              "1:[5|6]");
    EXPECT_EQ(run("<KelCsvTextCol Name=\"x\">ok"), "ok");
}

// With CRLF line ends, Len(q.c2) is 2 because the last cell keeps "y" and the CR; FromLine=2 skips
// the header line, and the 10000-character first cell comes back whole.
TEST_F(CsvQueryTest, FileLinesAreReadWholeWithTheirCr) {
    std::string longCell(10000, 'x');
    runtime_kit::writeFile(data_ + "/a.csv", "c1,c2\r\n" + longCell + ",y\r\n");
    EXPECT_EQ(run("<KelCsvTextToQuery QueryName=\"q\" File=\"/data/a.csv\" FromLine=2 "
                  "Columns=\"c1,c2\"></KelCsvTextToQuery>#Len(q.c1)#|#Len(q.c2)#"),
              "10000|2");
}

// Without Ret a failure ends in an error page carrying the message; with Ret the page goes on, r
// is 0 and ERROR.ERRORMSG holds the message, except for an empty column name, which still raises
// error 20020.
TEST_F(CsvQueryTest, FailuresWithAndWithoutRet) {
    EXPECT_NE(run("<KelCsvTextToQuery QueryName=\"q\" Text=\"1,2\" "
                  "Columns=\"a,b,c\"></KelCsvTextToQuery>")
                  .find("Line 1 does not have column 3"),
              std::string::npos);
    EXPECT_EQ(run("<KelCsvTextToQuery QueryName=\"q\" Text=\"1,2\" Columns=\"a,b,c\" Ret=\"r\">"
                  "</KelCsvTextToQuery>[#r#|#ERROR.ERRORMSG#]"),
              "[0|Line 1 does not have column 3]");
    EXPECT_EQ(run("<KelCsvTextToQuery QueryName=\"q\" Text=\"\" "
                  "Ret=r></KelCsvTextToQuery>[#r#|#ERROR.ERRORMSG#]"),
              "[0|Can not generate column headers]");
    std::string page =
        run("<KelCsvTextToQuery QueryName=\"q\" Text=\"1\" Columns=\"a,,b\" "
            "Ret=r></KelCsvTextToQuery>");
    EXPECT_NE(page.find("Error Code = 20020"), std::string::npos) << page;
    EXPECT_NE(page.find("Column name(s) in KelCsvTextToQuery can not be empty"), std::string::npos);
    EXPECT_EQ(run("<KelCsvTextToQuery QueryName=\"q\" File=\"/data/none.csv\" "
                  "Ret=r></KelCsvTextToQuery>[#r#]"),
              "[0]");
    // Text "a" with no Columns is a header with no data lines, and it still counts as success, so
    // r is 1.
    EXPECT_EQ(run("<KelCsvTextToQuery QueryName=\"q\" Text=\"a\" Ret=r></KelCsvTextToQuery>[#r#]"),
              "[1]");
}

// A query made for a shared name is seen by other requests only once it is
// whole: another request reading it meanwhile never meets a part of it.
TEST_F(CsvQueryTest, ASharedQueryIsWholeBeforeAnotherRequestSeesIt) {
    const int rows = 3000;
    std::string csv = "c1,c2\n";
    for (int i = 1; i <= rows; ++i)
        csv += std::to_string(i) + ",x\n";
    runtime_kit::writeFile(data_ + "/big.csv", csv);
    // The watch runs from a root context of its own and records the record counts it reads under
    // the shared name while this run fills the query.
    data_kit::SharedCountWatch watch(newRoot(), "vxcsv");
    EXPECT_EQ(run("<KelCsvTextToQuery QueryName=\"shared.vxcsv\" File=\"/data/big.csv\">"
                  "</KelCsvTextToQuery>#shared.vxcsv.RECORDCOUNT#"),
              std::to_string(rows));
    std::vector<std::string> seen = watch.stop();
    ASSERT_FALSE(seen.empty());
    // The last count read must be the full 3000, and partCounts must find no read of a query that
    // was only partly filled.
    EXPECT_EQ(seen.back(), std::to_string(rows));
    EXPECT_EQ(data_kit::SharedCountWatch::partCounts(seen, rows), 0)
        << "reads of a query still being filled, of " << seen.size();
    // Clears the shared variable so that later tests do not see this query.
    run("<kelset shared.vxcsv = \"\">");
}

}  // namespace

}  // namespace csv_query_test
