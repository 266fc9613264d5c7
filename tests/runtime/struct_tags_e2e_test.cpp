// The structure and variable tags in pages served by a real zarvsvr through
// the front-end protocol: kelStruct, kelGlobalize across requests,
// keldeletevar of a URL variable, kelvarexistcheck Off and On, kelbeep, and
// the compile messages of kelvarexistcheck and kelbeep.
//
// The fixture site is tests/runtime/sites/vars, mapped to "/".
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace struct_tags_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::kHtmlPageStart;
using zarvtest::scriptRequest;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

struct VarsSite {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/runtime/sites/vars");
        server.setConfig("Log", "EchoCheckScript", "1");
    }
};

class StructTagPages : public zarvtest::SiteServerTest<VarsSite> {};

struct PageCase {
    const char* script;
    const char* present;  // in the page
    const char* absent;   // never in the page ("" none)
};

TEST_F(StructTagPages, ScriptsGiveTheirPages) {
    const PageCase cases[] = {
        {"/struct_path.kls", "path deep", "Error Code"},
        {"/struct_from.kls", "copy copied source changed", "Error Code"},
        {"/struct_from.kls", "number gives a structure 1", "Error Code"},
        {"/struct_shared_mismatch.kls", "Error Code = 10812: ", "after the set"},
        {"/beep.kls", "ab", "Error Code"},
        // Off: the undefined variable ends the page at that tag, no error page.
        {"/varexist_off.kls", "before", "after the read"},
        {"/varexist_off.kls", "before", "Error Code"},
        {"/varexist_on.kls", "Error Code = 10810: ", "after the read"},
        {"/beep_inproper.kls", "Inproper ending of kelbeep", ""},
        {"/varexist_missing.kls", "Missing parameter in kelvarexistcheck", ""},
    };
    for (const PageCase& c : cases) {
        FeReply reply = fetch(scriptRequest(c.script));
        std::string page = reply.page();
        EXPECT_EQ(page.rfind(kHtmlPageStart, 0), 0u) << c.script << page;
        EXPECT_TRUE(contains(page, c.present)) << c.script << "\n" << page;
        if (c.absent[0] != '\0') {
            EXPECT_FALSE(contains(page, c.absent)) << c.script << "\n" << page;
        }
        EXPECT_TRUE(reply.ended) << c.script;
    }
}

// The check is per request: the next page reports undefined variables again.
TEST_F(StructTagPages, VarExistCheckOffLastsOneRequest) {
    FeReply off = fetch(scriptRequest("/varexist_off.kls"));
    EXPECT_FALSE(contains(off.page(), "Error Code")) << off.page();
    FeReply next = fetch(scriptRequest("/varexist_on.kls"));
    EXPECT_TRUE(contains(next.page(), "Error Code = 10810: ")) << next.page();
}

TEST_F(StructTagPages, GlobalizedStructureIsSharedAndGoneLocally) {
    FeReply reply = fetch(scriptRequest("/globalize.kls"));
    std::string page = reply.page();
    EXPECT_TRUE(contains(page, "shared: global member")) << page;
    EXPECT_TRUE(contains(page, "Error Code = 10810: ")) << page;  // the local read
    EXPECT_FALSE(contains(page, "after the local read")) << page;
    FeReply next = fetch(scriptRequest("/globalize_read.kls"));
    EXPECT_TRUE(contains(next.page(), "next request: global member")) << next.page();
}

TEST_F(StructTagPages, DeletedUrlVariableIsGoneForTheRestOfThePage) {
    FeRequest request = scriptRequest("/deletevar.kls");
    request.url.push_back({"x", "from the url"});
    FeReply reply = fetch(request);
    std::string page = reply.page();
    EXPECT_TRUE(contains(page, "before: from the url")) << page;
    EXPECT_TRUE(contains(page, "deleted")) << page;
    EXPECT_TRUE(contains(page, "Error Code = 10810: ")) << page;
    EXPECT_FALSE(contains(page, "after the read")) << page;
}

// A called template's Caller names: kelStruct creates the caller's variable
// (and no shared one); kelGlobalize moves the caller's variable to the shared
// scope.
TEST_F(StructTagPages, CalledTemplateWorksOnItsCallersVariables) {
    FeReply made = fetch(scriptRequest("/caller_struct.kls"));
    std::string page = made.page();
    EXPECT_TRUE(contains(page, "caller sees: made by the callee")) << page;
    EXPECT_TRUE(contains(page, "Error Code = 10810: ")) << page;  // no shared variable
    EXPECT_FALSE(contains(page, "not shared")) << page;

    FeReply moved = fetch(scriptRequest("/caller_globalize.kls"));
    page = moved.page();
    EXPECT_TRUE(contains(page, "shared: moved")) << page;
    EXPECT_TRUE(contains(page, "Error Code = 10810: ")) << page;  // gone from the caller
    EXPECT_FALSE(contains(page, "still local")) << page;
}

}  // namespace

}  // namespace struct_tags_e2e_test
