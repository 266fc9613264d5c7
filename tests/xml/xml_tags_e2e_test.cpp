// The XML tags in pages served by a real zarvsvr, and hostile documents
// that fail with a clear message while the server goes on serving.
//
// The fixture site is tests/xml/sites/xml, mapped to "/".
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace xml_tags_e2e_test {

namespace {

using zarvtest::FeReply;
using zarvtest::kHtmlPageStart;
using zarvtest::ServerLauncher;

struct XmlSite {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/xml/sites/xml");
    }
};

class XmlPages : public zarvtest::SiteServerTest<XmlSite> {};

std::string body(const FeReply& reply) {
    std::string page = reply.page();
    EXPECT_EQ(page.rfind(kHtmlPageStart, 0), 0u) << page;
    return page.size() >= sizeof kHtmlPageStart - 1 ? page.substr(sizeof kHtmlPageStart - 1) : page;
}

TEST_F(XmlPages, ParseWalkAndExport) {
    EXPECT_EQ(body(fetch("/parse_export.kls")), "[1][<a>1</a>\r\n]");
    EXPECT_EQ(body(fetch("/body.kls")), "AB[1][x][7]");
}

TEST_F(XmlPages, MalformedTextGivesRetZeroAndThePageGoesOn) {
    EXPECT_EQ(body(fetch("/malformed.kls")), "[0][mismatched tag at line 2][1000]after");
}

TEST_F(XmlPages, HostileDocumentsFailAndTheNextRequestIsServed) {
    std::string laughs = body(fetch("/laughs.kls"));
    EXPECT_EQ(laughs.rfind("[0][", 0), 0u) << laughs;
    EXPECT_NE(laughs.find("amplification"), std::string::npos) << laughs;
    EXPECT_EQ(body(fetch("/external.kls")), "[1][0]");
    EXPECT_EQ(body(fetch("/parse_export.kls")), "[1][<a>1</a>\r\n]");
}

}  // namespace

}  // namespace xml_tags_e2e_test
