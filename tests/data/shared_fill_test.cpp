// The tags and the native library entry that make a query for a variable,
// given a shared name: another request reading the name meanwhile meets the
// query only whole, never stored empty or half filled.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "server/core/base/process_locks.h"
#include "server/core/settings/database_settings.h"
#include "server/data/datasource.h"
#include "server/objects/shared_scope.h"
#include "tests/cfx/cfx_kit.h"
#include "tests/data/data_kit.h"
#include "tests/data/shared_count_watch.h"
#include "tests/support/fakedb_kit.h"

namespace shared_fill_test {

namespace {

class SharedFillTest : public cfx_kit::CfxSiteTest {
protected:
    void SetUp() override {
        CfxSiteTest::SetUp();
        data_kit::addFakeDataSource(fake_, "f", "table u a:12:varchar b:4:int4 id:4:int4\n");
        connectAllDataSources();
    }
    void TearDown() override {
        context_.reset();
        GlobalScope.deleteMember("vxfill");
        {
            std::lock_guard<ProcessMutex> hold(configMutex);
            databaseSettings.dataSources.clear();
        }
        CfxSiteTest::TearDown();
    }
    fakedb::Folder fake_;
};

TEST_F(SharedFillTest, AnotherRequestSeesTheQueryOnlyWhole) {
    for (const char* file : {"a.txt", "b.txt", "c.txt"})
        runtime_kit::writeFile(temp_ + "/" + file, "x");
    std::string items;
    for (int i = 1; i <= 3; ++i)
        items += "<i n=\"" + std::to_string(i) + "\"/>";
    struct Case {
        const char* what;
        std::string page;  // fills shared.vxfill
        int rows;
    } cases[] = {
        {"keldir", "<keldir Path=\"/temp\" Name=\"shared.vxfill\">", 3},
        {"kelXMLToQuery",
         "<kelXmlParse DomRoot=d><l>" + items +
             "</l></kelXmlParse>"
             "<kelXMLToQuery QueryName=\"shared.vxfill\" XmlNode=#d# TagName=\"i\">",
         3},
        {"kelDbTableColumns",
         "<kelDbTableColumns Name=\"shared.vxfill\" Datasource=\"f\" Table=\"u\">", 3},
        // The library fills the query through the entries of its table.
        {"kelrundll",
         "<kelrundll FunctionName=\"fillSharedQuery\" LibraryName=\"" + cfx_kit::nativeDir() +
             "/libzarv_native_test.so\">",
         3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data_kit::SharedCountWatch watch(newRoot(), "vxfill");
        std::string page = run(c.page + "<kelprint>[#shared.vxfill.RECORDCOUNT#]</kelprint>");
        EXPECT_NE(page.find("[" + std::to_string(c.rows) + "]"), std::string::npos) << page;
        std::vector<std::string> seen = watch.stop();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), std::to_string(c.rows));
        EXPECT_EQ(data_kit::SharedCountWatch::partCounts(seen, c.rows), 0)
            << "reads of a query still being filled, of " << seen.size();
        GlobalScope.deleteMember("vxfill");
    }
}

// A listing whose lease fails still leaves its query, without rows, in the
// variable, as it did when the query was stored first.
TEST_F(SharedFillTest, TableColumnsWhoseLeaseFailsStillStoresTheQuery) {
    std::string page = run("<kelDbTableColumns Name=\"shared.vxfill\" Datasource=\"nosuch\" "
                           "Table=\"u\">");
    EXPECT_NE(errorCode(), "<absent>") << page;
    EXPECT_EQ(value("shared.vxfill.RECORDCOUNT"), "-1");
}

}  // namespace

}  // namespace shared_fill_test
