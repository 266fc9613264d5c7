// Forms through a real zarvsvr: a page's FORM and INPUT markup with its
// script block (library groups and check functions, numbering carried on
// by a called template), session parameters in the form, and submitted
// forms checked against their companion fields before the script runs.
//
// The fixture site is tests/forms/sites/forms, mapped to "/".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fakedb_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace forms_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;

// The datasource "fake" answers the one query of select.kls.
struct FormsSite {
    // Owns the fake database's fixture folder for the whole suite; it is released in
    // TearDownTestSuite.
    static inline std::unique_ptr<fakedb::Folder> folder;

    // Maps the fixture site to the server root and registers datasource 1 as fake, using the fake
    // driver with the fixture file as its database. The fixture answers SELECT id, label FROM t
    // with three rows.
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/forms/sites/forms");
        server.setConfig("Log", "LogLevel", "3");
        folder = std::make_unique<fakedb::Folder>();
        std::string fixture =
            folder->fixture("forms.fx",
                            "result SELECT id, label FROM t\ncolumns id:12:10 label:12:10\n"
                            "row a|Ann\nrow B|Bob\nrow c|Cid\nend\n");
        server.setConfig("ODBC", "SQLDataSource1", "fake");
        server.setConfig("ODBC", "DriverDll1", fakedb::driverPath());
        server.setConfig("ODBC", "DataBase1", fixture);
    }
};

class FormPages : public zarvtest::SiteServerTest<FormsSite> {
protected:
    // The base teardown runs before the folder is released, so the fixture files outlive the
    // server.
    static void TearDownTestSuite() {
        SiteServerTest<FormsSite>::TearDownTestSuite();
        FormsSite::folder.reset();
    }

    // Posts the given fields to show.kls and returns the page body; each call is a separate
    // request.
    static std::string submit(const std::vector<std::pair<std::string, std::string>>& form) {
        FeRequest request = zarvtest::scriptRequest("show.kls");
        request.form = form;
        return fetch(request).page();
    }
};

// Counts occurrences. Each search resumes one character past the last hit, so overlapping ones
// count too.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(FormPages, PageCarriesItsFormsAndOneScriptBlock) {
    std::string page = fetch("order.kls").page();
    // The script block must open right after the standard page start.
    EXPECT_TRUE(contains(
        page, std::string(zarvtest::kHtmlPageStart) + "<script LANGUAGE=JAVASCRIPT>\n<!--\n"))
        << page;
    EXPECT_TRUE(contains(page,
                         "<FORM NAME=\"ZarvForm_1\" ACTION=\"next.kls\" METHOD=POST "
                         "OnSubmit=\"return _Zarv_checkForm_1(this)\">\n"
                         "<INPUT TYPE=\"TEXT\" NAME=\"age\">\n</FORM>\n"));
    // A named form keeps its name but still takes the next number, and a later unnamed form gets
    // ZarvForm_3.
    EXPECT_TRUE(
        contains(page, "<FORM NAME=\"second\" OnSubmit=\"return _Zarv_checkForm_2(this)\">"));
    EXPECT_TRUE(
        contains(page, "<FORM NAME=\"ZarvForm_3\" OnSubmit=\"return _Zarv_checkForm_3(this)\">"));
    // Every needed library group appears once in the page, including the date group that form 3
    // needs, and no mask group is written.
    for (const char* group : {"function _Zarv_onError(", "function _Zarv_hasValue(",
                              "function _Zarv_checkinteger(", "function _Zarv_checkdate("})
        EXPECT_EQ(count(page, group), 1u) << group;
    EXPECT_EQ(count(page, "function _Zarv_checkmask("), 0u);
    const std::string first =
        "function  _Zarv_checkForm_1(_ZV_this)\n{\n"
        "  if (!_Zarv_hasValue(_ZV_this.age,\"TEXT\"))\n"
        "  {\n    if (!_Zarv_onError(_ZV_this, _ZV_this.age, _ZV_this.age.value, \"Age?\"))\n"
        "    {\n      return false;\n    }\n  }\n"
        "  if (!_Zarv_checkinteger(_ZV_this.age.value))\n"
        "  {\n    if (!_Zarv_onError(_ZV_this, _ZV_this.age, _ZV_this.age.value, \"Age?\"))\n"
        "    {\n      return false;\n    }\n  }\n"
        "  return true;\n}\n";
    size_t at = page.find(first);
    ASSERT_NE(at, std::string::npos) << page;
    // The third form's function follows the first and holds a date check with the default format.
    size_t third = page.find("function  _Zarv_checkForm_3(_ZV_this)\n{\n", at);
    EXPECT_NE(third, std::string::npos);
    EXPECT_NE(page.find("_Zarv_checkdate(_ZV_this.when.value, \"mm/dd/yyyy\")", third),
              std::string::npos);
    size_t end = page.find("//-->\n</script>\n");
    // All check functions close inside the block, and the block ends before any form.
    EXPECT_LT(third, end);
    EXPECT_LT(end, page.find("<FORM"));
}

TEST_F(FormPages, SessionParametersGoIntoTheForm) {
    FeRequest request = zarvtest::scriptRequest("session.kls");
    // The session id comes in as a URL parameter and must come out HTML-escaped in the hidden
    // field; the raw text never appears on the page.
    request.url.push_back({"ZVSESSIONID", "\"><script>"});
    std::string page = fetch(request).page();
    EXPECT_TRUE(contains(page,
                         "<FORM NAME=\"ZarvForm_1\" ACTION=\"next.kls?u=a%20b\" METHOD=POST "
                         "OnSubmit=\"return _Zarv_checkForm_1(this)\">\n"
                         "<INPUT TYPE=\"hidden\" NAME=\"ZVSESSIONID\" "
                         "VALUE=\"&quot;&gt;&lt;script&gt;\">\n</FORM>\n"))
        << page;
    EXPECT_FALSE(contains(page, "<script>"));
}

TEST_F(FormPages, SubmittedFormIsCheckedBeforeTheScriptRuns) {
    std::string page = submit({{"age", "abc"}, {"age_INTEGER", "Bad age"}});
    // The failed check writes the error page, which is still a complete HTML page ending in
    // </HTML>, and it logs the failure.
    for (const char* part :
         {"<p>Error Code = ", "10010", ": ", "Form Entries Incomplete or Invalid",
          "<li>Bad age (You entered  'abc')", "<p><b>Troubleshooting Information:</b></p>\n"})
        EXPECT_TRUE(contains(page, part)) << part << "\n" << page;
    EXPECT_FALSE(contains(page, "ran "));
    EXPECT_TRUE(contains(page, "</HTML>"));
    EXPECT_TRUE(contains(server_->log(), "Error: Form variable's Semantic Checking Failed"));

    // The entry echoed in the list is escaped.
    page = submit({{"age", "<script>"}, {"age_INTEGER", "Bad age"}});
    EXPECT_TRUE(contains(page, "<li>Bad age (You entered  '&lt;script&gt;')")) << page;
    EXPECT_FALSE(contains(page, "<script>"));

    // Passing entries let the script run. Decimal integers reach it rounded with halves away from
    // zero, and a field without companions is not checked.
    EXPECT_TRUE(contains(submit({{"age", "12.5"}, {"age_INTEGER", "Bad age"}}), "ran 13"));
    EXPECT_TRUE(contains(submit({{"age", "-12.5"}, {"age_INTEGER", "Bad age"}}), "ran -13"));
    EXPECT_TRUE(contains(submit({{"age", "abc"}}), "ran abc"));
}

TEST_F(FormPages, UploadWithoutFileListsItsRequiredItem) {
    FeRequest request = zarvtest::scriptRequest("show.kls");
    request.form = {{"age", "1"}, {"file_REQUIRED", "Choose a file"}};
    // An upload whose client file name is empty counts as missing for file_REQUIRED, so the script
    // does not run.
    request.uploads.push_back({"file", "", {}});
    std::string page = fetch(request).page();
    EXPECT_TRUE(contains(page, "<li>Choose a file")) << page;
    EXPECT_FALSE(contains(page, "ran "));
}

}  // namespace

namespace {

TEST_F(FormPages, SelectOffersTheRowsOfADatabaseQuery) {
    std::string page = fetch("select.kls").page();
    // One option per fixture row, in row order, with B selected.
    EXPECT_TRUE(contains(page,
                         "<SELECT NAME=\"s\"><OPTION VALUE='a'>Ann</OPTION>\n"
                         "<OPTION VALUE='B' SELECTED>Bob</OPTION>\n"
                         "<OPTION VALUE='c'>Cid</OPTION>\n</SELECT>|a"))
        << page;
}

}  // namespace

}  // namespace forms_e2e_test
