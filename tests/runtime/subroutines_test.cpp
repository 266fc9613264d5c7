// Subroutines and calls in process: pages of a scratch site run through the
// page runner with kelsub/kelsubcall, kelcall and KelReturn; the lookup
// order of subroutine sets; URL calls (this server's script files, the
// another server over HTTP); calls on a detached thread; what a called template
// hands back to its caller.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/script_cache.h"
#include "server/core/base/locks.h"
#include "server/core/base/process_locks.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/param_map.h"
#include "server/runtime/script_nesting.h"
#include "server/executors/sub_exec.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_waits.h"

namespace subroutines_test {

namespace {

using runtime_kit::evalText;
using runtime_kit::readFile;
using runtime_kit::RuntimeTest;
using runtime_kit::SiteRuntimeTest;
using runtime_kit::writeFile;
using zarvtest::contains;

// Every response starts with this header text. The cases check it as a prefix with rfind at
// position 0, or build whole expected pages as this text followed by the body.
const char kHtmlStart[] = "0Content-Type: text/html\r\n\r\n";

// A fixture over a scratch site whose pages run through request(). Each test gets every builtin
// registered, and each test waits for background call threads before and after pages, so no call
// thread outlives the test.
class SubroutineTest : public SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        // Page texts below call builtins such as ArrayAppend, so the builtins are registered
        // before any page runs.
        registerAllBuiltins();
    }
    void TearDown() override {
        // A background call holds uses of cached scripts until its thread ends.
        waitForBackgroundThreads();
        // The base teardown runs only after the wait above, so no call thread is still running
        // when the site and its cached scripts go away.
        SiteRuntimeTest::TearDown();
    }
    // The page of a script text written as /page.kls.
    std::string page(const std::string& text) {
        // A subroutine started with NewProcess=1 by the previous page may still be running.
        // Waiting first means that clearing the cache below never drops scripts that thread still
        // uses.
        waitForBackgroundThreads();
        writeSiteFile("page.kls", text);
        context_.reset();  // the last page's subroutine sets hold cached scripts
        // Every page is written to the same /page.kls path. Clearing the cache makes the new text
        // get compiled, instead of a copy of an earlier page kept under that path.
        clearScriptCache();
        // After this call, context_ holds the context the page ran in. The tests inspect it for
        // run depth, pending parameters and the current script.
        return request("/page.kls");
    }

    // Waits (bounded) until every thread started by a call has ended.
    static void waitForBackgroundThreads() {
        // Polls at most 2000 times with 5 ms sleeps, about ten seconds in all. The ASSERT then
        // fails the test if any thread start record is still live.
        for (int attempt = 0; attempt < 2000 && liveThreadStartRecords() != 0; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(liveThreadStartRecords(), 0);
    }
};

// ---------------------------------------------------------------- calls

struct PageCase {
    // Each case is one page script: a text that must appear in the page and, optionally, one that
    // must not.
    const char* name;
    const char* script;
    const char* present;  // in the page
    const char* absent;   // never in the page (null: nothing)
};

TEST_F(SubroutineTest, SubroutineCallsGiveTheirPages) {
    // The first cases show values, references and KelReturn at work. The later ones expect error
    // pages: 19001 for one argument too few or too many, 19000 for an unknown name, 16030 when
    // byref gets a literal or expression, and 12141 for endless recursion. The absent text shows
    // what did not run: the subroutine body ("RAN") or the rest of the page ("after").
    const PageCase cases[] = {
        {"by value",
         "<kelsub Name=f a><kelprint>[#PARAM.a#]</kelprint></kelsub><kelsubcall Name=f 5>", "[5]",
         nullptr},
        {"two parameters in order",
         "<kelsub Name=f a b><kelprint>#PARAM.a#-#PARAM.b#</kelprint></kelsub><kelsubcall Name=f "
         "\"x\" #1+1#>",
         "x-2", nullptr},
        {"name in another case", "<kelsub Name=Shout>HEY</kelsub><kelsubcall Name=sHOUT>", "HEY",
         nullptr},
        {"by reference scalar",
         "<kelset v = 1><kelsub Name=f r byref><kelset #PARAM.r# = 7></kelsub><kelsubcall Name=f "
         "#v#><kelprint>v=#v#</kelprint>",
         "v=7", nullptr},
        {"by value array left alone",
         "<kelset arr = \"a\"><kelset ok = #ArrayAppend(arr, \"b\")#><kelsub Name=f p><kelset "
         "#PARAM.p[0]# = \"z\"><kelprint>in=#PARAM.p[0]#,#PARAM.p[1]#</kelprint>"
         "</kelsub><kelsubcall Name=f #arr[]#><kelprint> out=#arr[0]#</kelprint>",
         "in=z,b out=a", nullptr},
        {"by value scalar left alone",
         "<kelset v = 1><kelsub Name=f p><kelset #PARAM.p# = 9></kelsub><kelsubcall Name=f "
         "#v#><kelprint>v=#v#</kelprint>",
         "v=1", nullptr},
        {"KelReturn ends the subroutine",
         "<kelsub Name=f>a<KelReturn>b</kelsub><kelsubcall Name=f>c", "ac", "b"},
        {"KelReturn inside a loop of the subroutine",
         "<kelsub Name=f><kelfor i = 1 to 5><kelprint>#i#</kelprint><kelif #i eq "
         "2#><KelReturn></kelif></kelfor></kelsub>"
         "<kelsubcall Name=f>|after",
         "12|after", "3"},
        {"locals of the subroutine stay its own",
         "<kelset x = \"page\"><kelsub Name=f><kelset x = \"sub\"></kelsub><kelsubcall "
         "Name=f><kelprint>#x#</kelprint>",
         "page", nullptr},
        {"one argument short", "<kelsub Name=f a b>RAN</kelsub><kelsubcall Name=f 1>after",
         "Error Code = 19001", "RAN"},
        {"one argument too many", "<kelsub Name=f a>RAN</kelsub><kelsubcall Name=f 1 2>after",
         "Error Code = 19001", "RAN"},
        {"unknown name", "<kelsubcall Name=g>after", "Error Code = 19000", "after"},
        {"literal by reference", "<kelsub Name=f r byref>RAN</kelsub><kelsubcall Name=f 5>after",
         "Error Code = 16030", "RAN"},
        {"expression by reference",
         "<kelset v = 1><kelsub Name=f r byref>RAN</kelsub><kelsubcall Name=f #v+1#>after",
         "Error Code = 16030", "RAN"},
        {"a subroutine calls another",
         "<kelsub Name=inner>in</kelsub><kelsub Name=outer>[<kelsubcall Name=inner>]</kelsub>"
         "<kelsubcall Name=outer>",
         "[in]", nullptr},
        {"by reference through two calls",
         "<kelset v = 1><kelsub Name=inner q byref><kelset #PARAM.q# = 3></kelsub>"
         "<kelsub Name=outer r byref><kelsubcall Name=inner #PARAM.r#></kelsub>"
         "<kelsubcall Name=outer #v#><kelprint>v=#v#</kelprint>",
         "v=3", nullptr},
        {"endless recursion stops at the cap",
         "<kelsub Name=r><kelsubcall Name=r></kelsub><kelsubcall Name=r>after",
         "Error Code = 12141", "after"},
    };
    for (const PageCase& c : cases) {
        std::string text = page(c.script);
        // rfind with a start position of 0 can only match at the very beginning, so this checks
        // the page begins with the header.
        EXPECT_EQ(text.rfind(kHtmlStart, 0), 0u) << c.name << "\n" << text;
        EXPECT_TRUE(contains(text, c.present)) << c.name << "\n" << text;
        if (c.absent != nullptr) {
            EXPECT_FALSE(contains(text, c.absent)) << c.name << "\n" << text;
        }
        // After every page, including pages ended by KelReturn or by an error, the run depth is
        // back to zero and no parameter map is left pending on the context.
        EXPECT_EQ(scriptRunDepth(context_.get()), 0) << c.name;
        EXPECT_EQ(context_->outgoingParams, nullptr) << c.name;
    }
}

TEST_F(SubroutineTest, CallFailuresCarryTheirExactTexts) {
    // At level 3 the call errors also reach the log, and the checks below read the log.
    setLogLevel(3);
    std::string unknown = page("<kelsubcall Name=g>");
    // In the page, the quotes around the name are HTML-escaped as &quot;, while the same message
    // in the log keeps plain quotes.
    EXPECT_TRUE(contains(unknown, "Error: Can not find Subroutine &quot;g&quot;!")) << unknown;
    std::string mismatch = page("<kelsub Name=Two a b></kelsub><kelsubcall Name=Two 1>");
    EXPECT_TRUE(
        contains(mismatch,
                 "Error: The parameters used to call &quot;Two&quot; do not match the definition!"))
        << mismatch;
    std::string log = logText();
    EXPECT_TRUE(contains(log, "Error: Can not find Subroutine \"g\"!")) << log;
    EXPECT_TRUE(
        contains(log, "Error: The parameters used to call \"Two\" do not match the definition!"))
        << log;
    EXPECT_TRUE(contains(log, "10.1.2.3")) << log;
}

// ---------------------------------------------------------------- precedence

TEST_F(SubroutineTest, FirstRegisteredDefinitionWins) {
    // The page in g defines who itself, yet the call prints "global": the set from zarv_global.kls
    // in its directory is registered before the page's own, and the first registered definition is
    // the one found.
    writeSiteFile("g/zarv_global.kls", "<kelsub Name=who>global</kelsub>");
    writeSiteFile("g/page.kls", "<kelsub Name=who>page</kelsub><kelsubcall Name=who>");
    writeSiteFile("inc/lib.kls",
                  "<kelsub Name=who>included</kelsub><kelsub Name=only>only-included</kelsub>");
    // The page's own who comes before the included one, so who prints "page". The name defined
    // only by the included file is still found.
    writeSiteFile("inc/page.kls",
                  "<kelsub Name=who>page</kelsub><kelinclude template=\"/inc/lib.kls\">"
                  "<kelsubcall Name=who>,<kelsubcall Name=only>");
    writeSiteFile("lib/util.kls", "<kelsub Name=who>url</kelsub>");
    // The URL call finds who in the called file's set ("url"). The plain call after it falls back
    // to the page's own definition ("page").
    writeSiteFile(
        "url/page.kls",
        "<kelsub Name=who>page</kelsub>"
        "<kelsubcall Name=who URL=\"http://localhost/lib/util.kls\">,<kelsubcall Name=who>");
    writeSiteFile("call/called.kls", "[<kelsubcall Name=who>]");
    // called.kls defines no who of its own, so the call inside it finds the definition of the page
    // that ran kelcall.
    writeSiteFile("call/page.kls",
                  "<kelsub Name=who>caller's</kelsub><kelcall Script=\"/call/called.kls\">");
    const struct {
        const char* script;
        const char* body;
    } cases[] = {
        {"/g/page.kls", "global"},
        {"/inc/page.kls", "page,only-included"},
        {"/url/page.kls", "url,page"},
        {"/call/page.kls", "[caller's]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request(c.script), std::string(kHtmlStart) + c.body) << c.script;
        // The URL call's set is gone again once the call is over.
        EXPECT_LE(context_->subroutineSets.size(), 2u) << c.script;
    }
}

// ---------------------------------------------------------------- URL calls

TEST_F(SubroutineTest, UrlCallsRunThisServersScriptFiles) {
    writeSiteFile("lib/util.kls",
                  "<kelsub Name=twice n><kelprint>#PARAM.n * 2#</kelprint></kelsub>");
    // The host is compared without regard to case. A URL with a query takes the script path after
    // "=". A missing file stops the page with 10220. The last case shows the URL file's set is
    // gone after its call, so the plain call that follows fails with 19000.
    const PageCase cases[] = {
        {"localhost", "<kelsubcall Name=twice URL=\"http://localhost/lib/util.kls\" 21>", "42",
         nullptr},
        {"host in capitals", "<kelsubcall Name=twice URL=\"HTTP://LOCALHOST/lib/util.kls\" 4>", "8",
         nullptr},
        {"path after =",
         "<kelsubcall Name=twice URL=\"http://localhost/run?script=/lib/util.kls\" 5>", "10",
         nullptr},
        {"missing file", "<kelsubcall Name=twice URL=\"http://localhost/lib/none.kls\" 1>after",
         "Error Code = 10220", "after"},
        {"set only during the call",
         "<kelsubcall Name=twice URL=\"http://localhost/lib/util.kls\" 1><kelsubcall Name=twice 1>",
         "Error Code = 19000", nullptr},
    };
    for (const PageCase& c : cases) {
        std::string text = page(c.script);
        EXPECT_TRUE(contains(text, c.present)) << c.name << "\n" << text;
        if (c.absent != nullptr) {
            EXPECT_FALSE(contains(text, c.absent)) << c.name << "\n" << text;
        }
        // Although the URL call ran /lib/util.kls, the context names /page.kls again afterwards,
        // so the current script is restored once the call ends.
        EXPECT_EQ(std::string(context_->currentScript), site_ + "/page.kls") << c.name;
    }
}

TEST_F(SubroutineTest, AnotherHostIsCalledOverHttpAndARefusedConnectionStopsThePage) {
    // A loopback port nobody listens on: the call reaches the HTTP client,
    // which cannot connect.
    int port = 0;
    // Port 0 lets the system pick a free loopback port. Closing the socket at once leaves that
    // port with no listener, so the connection attempt is refused.
    int fd = zarvtest::listenLoopback(0, &port);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string text =
        page("<kelsubcall Name=far NewProcess=0 URL=\"http://127.0.0.1:" + std::to_string(port) +
             "/x.kls\" 1 #2+3#>after");
    // The refused connection ends the page: the text after the tag never appears, and the page
    // shows code 19002 with the HTTP client's message.
    EXPECT_FALSE(contains(text, "after")) << text;
    EXPECT_TRUE(contains(text, "Error Code = 19002")) << text;
    EXPECT_TRUE(contains(text, "Fail to make a TCP/IP connection with the target server")) << text;
}

TEST(IsRemoteUrl, HostDecidesAndThePathIsTakenFromTheUrl) {
    const struct {
        const char* url;
        int remote;
        const char* path;
    } cases[] = {
        {"http://localhost/lib/util.kls", 0, "/lib/util.kls"},
        {"https://LocalHost:8080/a/b.kls", 0, "/a/b.kls"},
        {"http://localhost/zarvel?script=/a.kls", 0, "/a.kls"},
        {"http://localhost", 0, ""},
        {"/lib/util.kls", 0, "/lib/util.kls"},
        {"http://example.org/lib/util.kls", 1, ""},
        {"http://127.0.0.1/lib/util.kls", 1, ""},
        {"ftp://loc/x", 1, ""},
    };
    for (const auto& c : cases) {
        // path starts as "stale", so each local case shows the call overwrites it, down to the
        // empty path of a URL with no path at all.
        vxstring path("stale");
        EXPECT_EQ(isRemoteUrl(nullptr, c.url, path), c.remote) << c.url;
        // For remote URLs the path output is not checked.
        if (!c.remote) {
            EXPECT_STREQ(static_cast<const char*>(path), c.path) << c.url;
        }
    }
}

// ---------------------------------------------------------------- kelcall

TEST_F(SubroutineTest, KelCallPassesNamedAttributes) {
    // called.kls prints the value attribute x and assigns through r, so only a by-reference r can
    // change the caller's v.
    writeSiteFile("called.kls", "<kelprint>[#PARAM.x#]</kelprint><kelset #PARAM.r# = 5>");
    writeSiteFile("elements.kls", "<kelprint>#PARAM.p#,#PARAM.p[1]#,#PARAM.p[2]#</kelprint>");
    writeSiteFile("locals.kls", "<kelset v = \"child\">");
    // The array case shows that PARAM.p without an index reads element 0, so "a,b,c" means
    // elements 0, 1 and 2 reached the child. The locals case shows that the child's kelset of v
    // leaves the page's v alone. A literal passed byref and a missing template both stop the page.
    const PageCase cases[] = {
        {"by value and by reference",
         "<kelset v = 1><kelcall Script=\"/called.kls\" x=\"hi\" r=#v# "
         "byref><kelprint>v=#v#</kelprint>",
         "[hi]v=5", nullptr},
        {"an array by value shows as its elements",
         "<kelset arr = \"a\"><kelset ok = #ArrayAppend(arr, \"b\")#><kelset ok = "
         "#ArrayAppend(arr, \"c\")#><kelcall Script=\"/elements.kls\" p=#arr[]#>",
         "a,b,c", nullptr},
        {"the child's own variables",
         "<kelset v = \"page\"><kelcall Script=\"/locals.kls\"><kelprint>#v#</kelprint>", "page",
         nullptr},
        {"literal by reference", "<kelcall Script=\"/called.kls\" x=1 r=2 byref>after",
         "Error Code = 16030", "after"},
        {"missing template", "<kelcall Script=\"/nothere.kls\">after", "Error Code = 10220",
         "after"},
    };
    for (const PageCase& c : cases) {
        std::string text = page(c.script);
        EXPECT_TRUE(contains(text, c.present)) << c.name << "\n" << text;
        if (c.absent != nullptr) {
            EXPECT_FALSE(contains(text, c.absent)) << c.name << "\n" << text;
        }
        // After every kelcall, including failed ones, the caller has no pending parameter map
        // left.
        EXPECT_EQ(context_->outgoingParams, nullptr) << c.name;
    }
}

// Sets what the form and mailbox tags leave in a context, here in the
// called template's (in place of kelbeep).
int setFormState(CScriptContext* context, Instruction*, int, PrintLoopState*) {
    context->formCounter = 7;
    context->validationCode += "check();";
    // Both flags are set to 1, so the caller's earlier value of 2 in the second flag shows which
    // value survives the hand-back.
    context->scriptLibraryFlags[0] = 1;
    context->scriptLibraryFlags[1] = 1;
    context->holdsMailboxClaims = 1;
    return 1;
}

TEST_F(SubroutineTest, CalledTemplateHandsBackFormState) {
    // The OP_BEEP executor is swapped for setFormState and put back right after the run, before
    // any check, so the next tests see the usual executor.
    OpcodeExecutor saved = setOpcodeExecutor(OP_BEEP, setFormState);
    writeSiteFile("form.kls", "<kelbeep>");
    // The root context is built by hand instead of through page(), so the caller's validation code
    // and flag can be set before the child runs.
    context_ = newRoot();
    context_->currentScript = (site_ + "/page.kls").c_str();
    context_->validationCode = "first();";
    context_->scriptLibraryFlags[1] = 2;  // written by the page already
    int result = runTemplateInChildContext(context_.get(), "/form.kls");
    setOpcodeExecutor(OP_BEEP, saved);
    EXPECT_EQ(result, 1);
    // The child's form counter and mailbox claims are copied back to the caller. Its validation
    // code is appended after the caller's, giving "first();check();". A library flag the caller
    // already set keeps the caller's 2, while the unset flag takes the child's 1.
    EXPECT_EQ(context_->formCounter, 7);
    EXPECT_EQ(std::string(context_->validationCode), "first();check();");
    EXPECT_EQ(context_->scriptLibraryFlags[0], 1);
    EXPECT_EQ(context_->scriptLibraryFlags[1], 2);
    EXPECT_EQ(context_->holdsMailboxClaims, 1);
}

// This is a global because recordAttributes has the executor signature and no other way to reach
// the test's vector. It is null outside the test that uses it.
std::vector<std::set<std::string>>* seenAttributes = nullptr;

int recordAttributes(CScriptContext* context, Instruction*, int, PrintLoopState*) {
    std::set<std::string> names;
    // The called template reads the parameter map its caller filled. With no caller, or no map,
    // the recorded set is empty.
    ParamMap* params = context->caller != nullptr ? context->caller->outgoingParams : nullptr;
    if (params != nullptr) {
        for (const auto& entry : params->byValue)
            names.insert(static_cast<const char*>(entry.first));
        for (const auto& entry : params->byReference)
            names.insert(static_cast<const char*>(entry.first));
    }
    seenAttributes->push_back(names);
    return 1;
}

// Two kelcalls in a row: the second call's set must hold only b, so the map of a and r from the
// first call is not carried over.
TEST_F(SubroutineTest, EachKelCallSeesOnlyItsOwnAttributes) {
    std::vector<std::set<std::string>> seen;
    seenAttributes = &seen;
    OpcodeExecutor saved = setOpcodeExecutor(OP_BEEP, recordAttributes);
    writeSiteFile("record.kls", "<kelbeep>");
    std::string text = page(
        "<kelset v = 1><kelcall Script=\"/record.kls\" a=1 r=#v# byref>"
        "<kelcall Script=\"/record.kls\" b=2>");
    // The executor and the global are restored before the size assertion, so a failing ASSERT
    // cannot leave them set.
    setOpcodeExecutor(OP_BEEP, saved);
    seenAttributes = nullptr;
    ASSERT_EQ(seen.size(), 2u) << text;
    EXPECT_EQ(seen[0], (std::set<std::string>{"a", "r"}));
    EXPECT_EQ(seen[1], (std::set<std::string>{"b"}));
}

// ---------------------------------------------------------------- NewProcess

// Polls a shared variable's text until it equals `want` or about ten
// seconds have passed; the last text seen.
std::string waitForShared(const char* name, const std::string& want) {
    std::string seen;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Each attempt reads through a fresh context with its own capture for output. The shared
        // scope is global, so no page context is needed to read it.
        CScriptContext reader;
        reader.output = new runtime_kit::PageCapture;
        seen = evalText(reader, (std::string("shared.") + name).c_str());
        if (seen == want)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
}

TEST_F(SubroutineTest, NewProcessReturnsAtOnceAndItsOutputGoesNowhere) {
    // The page sets flag to 0 and result to "none". The background subroutine counts until the
    // flag turns 1, or until ten million rounds pass, and only then writes its parameter into
    // shared.result.
    std::string text = page(
        "<kelset #shared.flag# = 0><kelset #shared.result# = \"none\">"
        "<kelsub Name=bg v><kelset n = 0>SUB OUTPUT"
        "<kelwhile #shared.flag ne 1 AND n lt 10000000#><kelset n = #n + 1#></kelwhile>"
        "<kelset #shared.result# = #PARAM.v#></kelsub>"
        "<kelsubcall Name=bg NewProcess=1 \"from the page\"><kelprint>page done "
        "#shared.result#</kelprint>");
    // The page came back while the subroutine still waits for the flag.
    EXPECT_EQ(text, std::string(kHtmlStart) + "page done none");
    // The first poll already matches, so this confirms that the background subroutine has not
    // written its result yet.
    EXPECT_EQ(waitForShared("result", "none"), "none");
    {
        // Setting the flag from a separate context releases the background loop.
        CScriptContext writer;
        writer.output = new runtime_kit::PageCapture;
        ASSERT_TRUE(assignVariableTextByName(&writer, "shared.flag", "1"));
    }
    EXPECT_EQ(waitForShared("result", "from the page"), "from the page");
    // "SUB OUTPUT", printed by the background subroutine, is not in the page buffer even after the
    // thread has finished.
    EXPECT_FALSE(contains(pageOf(*context_).page, "SUB OUTPUT"));
}

TEST_F(SubroutineTest, ByReferenceOnAnotherThreadPassesTheValue) {
    std::string text = page(
        "<kelset v = \"caller's value\"><kelset #shared.seen# = \"none\">"
        "<kelsub Name=bg r byref><kelset #shared.seen# = #PARAM.r#>"
        "<kelset #PARAM.r# = \"changed\"></kelsub>"
        "<kelsubcall Name=bg NewProcess=1 #v#><kelprint>#v#</kelprint>");
    // The page still prints the caller's value, while shared.seen shows that the background
    // subroutine received it through PARAM.r. The callee's later write to "changed" does not show
    // in the page.
    EXPECT_EQ(text, std::string(kHtmlStart) + "caller's value");
    EXPECT_EQ(waitForShared("seen", "caller's value"), "caller's value");
    // A literal is still refused.
    EXPECT_TRUE(
        contains(page("<kelsub Name=bg r byref></kelsub><kelsubcall Name=bg NewProcess=1 5>"),
                 "Error Code = 16030"));
}

TEST_F(SubroutineTest, FailuresOnTheBackgroundThreadEndOnlyThatThread) {
    const struct {
        const char* name;
        const char* body;
    } cases[] = {
        {"runtime error", "<kelif #no_such_variable eq 1#>x</kelif>"},
        {"thrown", "<kelThrow Type=\"Oops\">"},
        {"nested call fails", "<kelsubcall Name=nothere>"},
        {"exit outside a loop", "<kelexitfor>"},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Each round uses a new marker, so a value left in shared.marker by an earlier round
        // cannot satisfy the wait.
        std::string marker = "started " + std::to_string(++round);
        // The subroutine records its marker first and then fails in the case's way. The page
        // returns only its own text, and the marker shows the background thread did start.
        std::string text =
            page(std::string("<kelsub Name=bg m><kelset #shared.marker# = #PARAM.m#>") + c.body +
                 "<kelset #shared.marker# = \"not reached\"></kelsub>"
                 "<kelsubcall Name=bg NewProcess=1 \"" +
                 marker + "\">page goes on");
        EXPECT_EQ(text, std::string(kHtmlStart) + "page goes on") << c.name;
        EXPECT_EQ(waitForShared("marker", marker), marker) << c.name;
    }
    // The thread is over when its context is gone; a later request runs as usual.
    EXPECT_EQ(page("<kelsub Name=f>fine</kelsub><kelsubcall Name=f>"),
              std::string(kHtmlStart) + "fine");
}

}  // namespace

}  // namespace subroutines_test
