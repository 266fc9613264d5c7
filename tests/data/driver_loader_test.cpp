// The driver loader over the fake driver's variants.
#include <gtest/gtest.h>

#include <string>

#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/data/driver_loader.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/fakedb_kit.h"

namespace driver_loader_test {

namespace {

class DriverLoaderTest : public runtime_kit::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(createProcessLocks());
        setLogLevel(1);
    }
    // The test's own folder, holding its symbolic links and the fake driver's journal of Onload
    // calls.
    fakedb::Folder fake_;
};

// Each test names its library through a path of its own (a symbolic link in
// the test's folder), since a loaded path stays cached for the process.
std::string linkTo(const fakedb::Folder& folder, const std::string& variant) {
    std::string link = folder.dir() + "/" + variant + ".so";
    // A failed symlink marks the test failed, but the path is still returned and the load that
    // follows fails too.
    EXPECT_EQ(symlink(fakedb::driverPath(variant).c_str(), link.c_str()), 0);
    return link;
}

TEST_F(DriverLoaderTest, OnePathIsLoadedOnceAndAnotherPathAgain) {
    std::string path = linkTo(fake_, "zarv_fakedb");
    DbDriverTable* first = nullptr;
    DbDriverTable* second = nullptr;
    int flag = -1;
    // The first load of a path calls Onload and reports its multi-connection flag, here 1.
    ASSERT_EQ(getDbDriver(path.c_str(), first, flag), 1);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(getDbDriver(path.c_str(), second, flag), 1);
    EXPECT_EQ(first, second);
    // The second load of the same path returns the cached table without calling Onload again.
    EXPECT_EQ(fake_.journal("Onload").size(), 1u);

    // The "/./" spelling reaches the same file through a different string, so the loader loads it
    // anew and returns a new table.
    std::string other = fake_.dir() + "/./zarv_fakedb.so";
    DbDriverTable* third = nullptr;
    ASSERT_EQ(getDbDriver(other.c_str(), third, flag), 1);
    EXPECT_NE(third, first) << "paths are compared byte for byte";
    EXPECT_NE(first->GetDBMSName, nullptr);
    EXPECT_NE(first->TableColumns001, nullptr);
    // This variant exports TableColumns001 but not TableColumns, and the table records the absent
    // entry as null.
    EXPECT_EQ(first->TableColumns, nullptr);
}

TEST_F(DriverLoaderTest, OnloadResultIsTheMultiConnectionFlag) {
    DbDriverTable* table = nullptr;
    int flag = -1;
    ASSERT_EQ(getDbDriver(linkTo(fake_, "zarv_fakedb_single").c_str(), table, flag), 1);
    // The single variant's Onload returns 0, which getDbDriver passes back as the flag.
    EXPECT_EQ(flag, 0);
}

TEST_F(DriverLoaderTest, ARefusingOnloadIsLoggedAndRetriedAtTheNextUse) {
    std::string path = linkTo(fake_, "zarv_fakedb_refuse");
    DbDriverTable* table = nullptr;
    int flag = 0;
    EXPECT_EQ(getDbDriver(path.c_str(), table, flag), 0);
    EXPECT_EQ(getDbDriver(path.c_str(), table, flag), 0);
    // Each failed load is attempted from scratch, so the refusing Onload runs once for each call.
    EXPECT_EQ(fake_.journal("Onload").size(), 2u) << "a failure is not cached";
    std::string log = logText();
    EXPECT_NE(log.find("Error: Fail to load Zarvel DB driver " + path + "\n"), std::string::npos)
        << log;
    // A path followed by ". " would be the line carrying dlerror text; a refusal by Onload writes
    // no such line.
    EXPECT_EQ(log.find(path + ". "), std::string::npos) << "no dlerror line";
}

TEST_F(DriverLoaderTest, AMissingRequiredEntryLeavesOneLine) {
    std::string path = linkTo(fake_, "zarv_fakedb_noconnect");
    DbDriverTable* table = nullptr;
    int flag = 0;
    EXPECT_EQ(getDbDriver(path.c_str(), table, flag), 0);
    // A missing required entry fails the load before Onload, and only the general line is logged.
    EXPECT_TRUE(fake_.journal("Onload").empty()) << "Onload is never called";
    std::string log = logText();
    EXPECT_NE(log.find("Error: Fail to load Zarvel DB driver " + path + "\n"), std::string::npos);
    EXPECT_EQ(log.find(path + ". "), std::string::npos);
}

TEST_F(DriverLoaderTest, AMissingFileLogsTheDlerrorTextFirst) {
    std::string path = fake_.dir() + "/absent.so";
    DbDriverTable* table = nullptr;
    int flag = 0;
    EXPECT_EQ(getDbDriver(path.c_str(), table, flag), 0);
    std::string log = logText();
    // The dlopen failure is logged as the path, ". " and the dlerror text, ahead of the general
    // line that ends the path with a newline.
    size_t first = log.find("Error: Fail to load Zarvel DB driver " + path + ". ");
    size_t second = log.find("Error: Fail to load Zarvel DB driver " + path + "\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_NE(log.find("absent.so: cannot open shared object file"), std::string::npos) << log;
    EXPECT_NE(log.find("        ZarvelDB ("), std::string::npos) << "the module column";
}

TEST_F(DriverLoaderTest, OptionalEntriesMayBeMissing) {
    DbDriverTable* table = nullptr;
    int flag = 0;
    // Without its optional entries the library still loads, and each absent entry stays null in
    // the table.
    ASSERT_EQ(getDbDriver(linkTo(fake_, "zarv_fakedb_minimal").c_str(), table, flag), 1);
    EXPECT_EQ(table->SetConnectGateHost, nullptr);
    EXPECT_EQ(table->SetDataSourceName, nullptr);
    EXPECT_EQ(table->GetTableExistenceError, nullptr);
    EXPECT_EQ(table->GetDBMSName, nullptr);
    EXPECT_NE(table->TableColumns001, nullptr);

    ASSERT_EQ(getDbDriver(linkTo(fake_, "zarv_fakedb_tablecolumns").c_str(), table, flag), 1);
    // TableColumns alone loads as well, with TableColumns001 left null.
    EXPECT_NE(table->TableColumns, nullptr) << "TableColumns alone is enough";
    EXPECT_EQ(table->TableColumns001, nullptr);
}

}  // namespace

}  // namespace driver_loader_test
