// kelXmlParse with a Schema in pages served by a real zarvsvr: valid and
// invalid documents, the findings in ERROR.XML, and schemas that do not
// load.
//
// The fixture site is tests/schema/sites/schema, mapped to "/"; the
// [File IO] path "/xsd" is the fixture schemas (tests/schema/data/validate).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace schema_validate_e2e_test {

namespace {

using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::kHtmlPageStart;
using zarvtest::ServerLauncher;

// The physical folder behind the logical path "/xsd"; the expected paths in load-failure messages
// are built from it as well.
const std::string kSchemas = zarvtest::sourceDir() + "/tests/schema/data/validate";

struct SchemaSite {
    // The schema folder is readable but not writable through [File IO].
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/schema/sites/schema");
        server.setConfig("File IO", "FileIOLogicalPath1", "/xsd");
        server.setConfig("File IO", "FileIOPhysicalPath1", kSchemas);
        server.setConfig("File IO", "FileRead1", "1");
        server.setConfig("File IO", "FileWrite1", "0");
    }
};

class SchemaPages : public zarvtest::SiteServerTest<SchemaSite> {
protected:
    // Every page must begin with kHtmlPageStart, and the rest is what the script printed. A page
    // shorter than the prefix is returned whole, so the failed expectation shows all of it.
    static std::string body(const FeReply& reply) {
        std::string page = reply.page();
        EXPECT_EQ(page.rfind(kHtmlPageStart, 0), 0u) << page;
        return page.size() >= sizeof kHtmlPageStart - 1 ? page.substr(sizeof kHtmlPageStart - 1)
                                                        : page;
    }
    // schema_fails.kls with the schema path xsd.
    static std::string withSchema(const std::string& xsd) {
        FeRequest request = zarvtest::scriptRequest("/schema_fails.kls");
        // The schema path reaches the script as the url parameter xsd.
        request.url.push_back({"xsd", xsd});
        return body(fetch(request));
    }
};

TEST_F(SchemaPages, AValidDocumentGetsItsDefaultAttribute) {
    // EUR is the default attribute value that validation filled in.
    EXPECT_EQ(body(fetch("/valid.kls")), "[1][0][EUR]");
}

TEST_F(SchemaPages, AnUndeclaredRootIsReportedWithItsLine) {
    EXPECT_EQ(body(fetch("/undeclared.kls")),
              "[0][2011][3][ns:order][urn:other][Document contains an element <ns:order> that is "
              "not defined in the schema.\r\nLocated: around line 3.]");
}

TEST_F(SchemaPages, WrongValuesInTwoSiblingsGiveTwoEntries) {
    std::string page = body(fetch("/siblings.kls"));
    // rfind at position 0 checks only the start, because the rest of the message goes on past what
    // is fixed here.
    EXPECT_EQ(page.rfind("[0][2015][2015][Attribute value <3> does not match the schema.\r\n"
                         "Legal values are: <version> for <item>",
                         0),
              0u)
        << page;
}

TEST_F(SchemaPages, AWrongIntIsADataTypeMismatch) {
    std::string page = body(fetch("/wrong_int.kls"));
    EXPECT_EQ(
        page.rfind("[0][2009][http://www.w3.org/2000/10/XMLSchema:int][Data type mismatch:\r\n"
                   "Expected: ",
                   0),
        0u)
        << page;
}

TEST_F(SchemaPages, SchemasThatDoNotLoad) {
    // A file that cannot be read is reported as 1001, quoting the physical path under kSchemas.
    EXPECT_EQ(
        withSchema("/xsd/missing.xsd"),
        "[0][1001][Fail to load XML schema definition from file \"" + kSchemas + "/missing.xsd\"]");
    std::string broken = withSchema("/xsd/broken.xsd");
    // A malformed schema is reported as 1000 with the parser's message; a file with no schema
    // root, or with an undefined type, is 1001.
    EXPECT_EQ(broken.rfind("[0][1000][mismatched tag at line 3]", 0), 0u) << broken;
    EXPECT_EQ(withSchema("/xsd/definitions.xsd"), "[0][1001][No schema root element found]");
    std::string undefined = withSchema("/xsd/undefined.xsd");
    EXPECT_EQ(undefined.rfind("[0][1001][Referred type ", 0), 0u) << undefined;
    // An include above the schema's own [File IO] folder is refused.
    EXPECT_EQ(withSchema("/xsd/climb.xsd"),
              "[0][1001][Fail to load XML schema definition from file \"../types.xsd\"]");
}

}  // namespace

}  // namespace schema_validate_e2e_test
