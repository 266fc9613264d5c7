// Assignment to member paths in pages served by a real zarvsvr: the parent
// structures a path names are created when absent (local, shared, through
// Caller. and through a parameter passed by reference, with element indexes
// on the last and on intermediate names), and a parent that holds a plain
// value ends the page with 10811.
//
// The fixture site is tests/runtime/sites/vars, mapped to "/".
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace member_assign_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeReply;
using zarvtest::kHtmlPageStart;
using zarvtest::ServerLauncher;

struct VarsSite {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/runtime/sites/vars");
    }
};

class MemberAssignPages : public zarvtest::SiteServerTest<VarsSite> {};

struct PageCase {
    const char* script;
    const char* present;  // in the page
    const char* absent;   // never in the page
};

void expectPage(const PageCase& c, const FeReply& reply) {
    std::string page = reply.page();
    EXPECT_EQ(page.rfind(kHtmlPageStart, 0), 0u) << c.script << page;
    EXPECT_TRUE(contains(page, c.present)) << c.script << "\n" << page;
    EXPECT_FALSE(contains(page, c.absent)) << c.script << "\n" << page;
    EXPECT_TRUE(reply.ended) << c.script;
}

TEST_F(MemberAssignPages, AbsentParentsAreCreatedAndReadBack) {
    const PageCase cases[] = {
        // s.a, s.b.c inside an s made by the first set, t.a.b, an index on
        // the last name (u.items[2] pads items[1]) and on an inner one.
        {"/member_local.kls", "local 1 2 x a--c r1 t1", "Error Code"},
        {"/member_caller.kls", "caller deep one", "Error Code"},
        {"/member_byref.kls", "by reference 7", "Error Code"},
        // The loop counter and kelStruct's Name share the assignment.
        {"/member_for_struct.kls", "[1][2][3]", "Error Code"},
        {"/member_for_struct.kls", "counter 4 struct made", "Error Code"},
    };
    for (const PageCase& c : cases) {
        expectPage(c, fetch(c.script));
    }
}

// The shared parents are made under the shared scope and are shared
// objects: the next request reads them, and a local variable may not take
// one (10812).
TEST_F(MemberAssignPages, SharedParentsAreSharedObjects) {
    expectPage({"/member_shared.kls", "shared 3 n1", "Error Code"}, fetch("/member_shared.kls"));
    FeReply next = fetch("/member_shared_read.kls");
    expectPage({"/member_shared_read.kls", "next request 3 n1", "after the local set"}, next);
    EXPECT_TRUE(contains(next.page(), "Error Code = 10812: ")) << next.page();
}

// A parent that holds a number, a text or an element of texts is not turned
// into a structure: the set (or the loop counter's) fails with the error
// page and the page stops.
TEST_F(MemberAssignPages, ParentHoldingAValueEndsThePageWith10811) {
    for (const char* script : {"/member_number.kls", "/member_text.kls", "/member_texts.kls",
                               "/member_for_number.kls"}) {
        FeReply reply = fetch(script);
        expectPage({script, "Error Code = 10811: ", "after the set"}, reply);
    }
    // The error report names the tag and its line.
    std::string page = fetch("/member_number.kls").page();
    EXPECT_TRUE(contains(page, "Occurred in KelSet around line(2)")) << page;
}

// A store that reports its own error (an index in the path that names no
// variable, client variables without kelClient) makes the one report.
TEST_F(MemberAssignPages, AStoreThatReportedItsErrorIsNotReportedAgain) {
    const struct {
        const char* script;
        const char* code;
    } cases[] = {
        {"/member_bad_index.kls", "Error Code = 10810: "},
        {"/member_client.kls", "Error Code = 16020: "},
    };
    for (const auto& c : cases) {
        FeReply reply = fetch(c.script);
        expectPage({c.script, c.code, "after the set"}, reply);
        std::string page = reply.page();
        EXPECT_EQ(page.find("Error Code ="), page.rfind("Error Code =")) << c.script << "\n"
                                                                         << page;
    }
}

}  // namespace

}  // namespace member_assign_e2e_test
