// kelClient from the compile to the store, the session check, and the
// session and client built-ins, in process.

#include <gtest/gtest.h>
#include <strings.h>

#include <memory>
#include <string>

#include "server/builtins/builtin_table.h"
#include "server/builtins/client_builtins.h"
#include "server/compiler/tags/client_tags.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/client_state_settings.h"
#include "server/core/settings/load_balance_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/data/client_state_debug.h"
#include "server/data/client_state_file_store.h"
#include "server/executors/client_exec.h"
#include "tests/compiler/parse_test_helpers.h"
#include "tests/runtime/interp_kit.h"
#include "tests/support/recording_store.h"

namespace client_tag_test {

namespace {

using namespace runtime_kit;
using namespace interp_kit;

// ---------------------------------------------------------------- compile

struct CompileCase {
    const char* script;
    const char* dump;
    int headers;
    const char* message;  // "" none
};

TEST(ClientTagCompile, SlotsDefaultsAndTheHeaderCount) {
    const CompileCase cases[] = {
        {"<kelClient>",
         "OP_CLIENT 62 line 1\n  slot 0 Name: -\n  slot 1 Persistent: num 1\n  slot 2 Ucid: -\n"
         "  slot 3 Timeout: num 1, OPR_NEG\n  slot 4 Action: -\n  slot 5 Ret: -\n",
         1, ""},
        {"<kelClient Action=\"ReLoad\">", nullptr, 0, ""},
        {"<kelClient Action=\"\">", nullptr, 0, ""},
        {"<kelClient timeout=never>",
         "OP_CLIENT 62 line 1\n  slot 0 Name: -\n  slot 1 Persistent: num 1\n  slot 2 Ucid: -\n"
         "  slot 3 Timeout: str \"never\"\n  slot 4 Action: -\n  slot 5 Ret: -\n",
         1, ""},
        {"<kelClient Ret=\"r\">",
         "OP_CLIENT 62 line 1\n  slot 0 Name: -\n  slot 1 Persistent: num 1\n  slot 2 Ucid: -\n"
         "  slot 3 Timeout: num 1, OPR_NEG\n  slot 4 Action: -\n  slot 5 Ret: str \"r\"\n",
         1, ""},
        {"<kelClient RetVar=x>",
         "OP_CLIENT 62 line 1\n  slot 0 Name: -\n  slot 1 Persistent: num 1\n  slot 2 Ucid: -\n"
         "  slot 3 Timeout: num 1, OPR_NEG\n  slot 4 Action: -\n  slot 5 Ret: -\n",
         1, ""},
        // An Action cut short by the end of the tag: a message and no flag.
        {"<kelClient Action=>", nullptr, 1, "Missing expression for Action in kelClient"},
    };
    for (const CompileCase& c : cases) {
        auto parsed = parseText(c.script, 0);
        EXPECT_EQ(parsed->result, 1) << c.script;
        if (c.dump != nullptr) {
            EXPECT_EQ(parsed->dump(), c.dump) << c.script;
            EXPECT_EQ(parsed->context.failed, 0) << c.script;
        }
        EXPECT_EQ(parsed->context.headerStatementCount, c.headers) << c.script;
        if (c.message[0] != '\0')
            EXPECT_NE(parsed->listing.find(c.message), std::string::npos) << c.script << "\n"
                                                                          << parsed->listing;
        else
            EXPECT_EQ(joinedMessages(*parsed), "") << c.script;
    }
}

// ---------------------------------------------------------------- run time

class ClientTagRun : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(createProcessLocks());
        writeMessageFile("[ErrorMsg]\n");
        registerAllBuiltins();
        savedStore_ = clientStateStore;
        clientStateStore = &store_;
        savedBalance_ = loadBalanceSettings.LoadBalanceEnable;
        savedIdentity_ = loadBalanceSettings.ServerIdentity;
        setLogLevel(1);
        nextRequest();
    }
    void TearDown() override {
        context_.reset();
        clientStateStore = savedStore_;
        loadBalanceSettings.LoadBalanceEnable = savedBalance_;
        loadBalanceSettings.ServerIdentity = savedIdentity_;
        RuntimeTest::TearDown();
    }
    std::string run(const std::string& script) {
        Compiled compiled(script);
        if (!compiled.ok())
            return "<compile>";
        size_t before = pageOf(*context_).page.size();
        int r = executeInstructions(context_.get(), compiled.code(), 0, nullptr);
        // The code is freed when this returns; an error raised later on this
        // context must not read the line of a freed instruction.
        context_->currentInstruction = nullptr;
        return pageOf(*context_).page.substr(before) + (r == 0 ? "<fail>" : "");
    }
    std::string cookies() const {
        return context_->pendingCookies != nullptr ? std::string(*context_->pendingCookies) : "";
    }
    // A new request on the same store.
    void nextRequest() {
        context_ = newRoot();
        context_->root = context_.get();
    }

    RecordingStore store_;
    std::unique_ptr<CScriptContext> context_;

private:
    virtualClassStateClass* savedStore_ = nullptr;
    int savedBalance_ = 0;
    std::string savedIdentity_;
};

TEST_F(ClientTagRun, CookieModeMakesAnIdAndQueuesTheCookieOnce) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(run("<kelClient Name=\"shop\" Ret=\"n\">#n#"), "1");
    EXPECT_EQ(cookies(),
              "Set-Cookie: clientUCID=000000000042; path=/; expires=Monday, 31 Dec 2035 23:59:59 "
              "GMT\r\n");
    EXPECT_STREQ(context_->clientUcid, "000000000042");
    nextRequest();
    pageOf(*context_).cookies[vxstring("CLIENTUCID")] = vxstring("000000000042");
    EXPECT_EQ(run("<kelClient Name=\"shop\" Ret=\"n\">#n#"), "0");
    EXPECT_EQ(cookies(), "");
    const auto calls = store_.calls();
    EXPECT_EQ(calls.back(), "touchReg 000000000042/shop -1");
}

TEST_F(ClientTagRun, TheModesFindTheirIds) {
    pageOf(*context_).cgiVars[vxstring("REMOTE_ADDR")] = vxstring("10.1.2.3");
    EXPECT_EQ(run("<kelClient Name=\"a\" UCID=\"IP\">"), "");
    EXPECT_STREQ(context_->clientUcid, "10.1.2.3");

    nextRequest();
    const std::string shown = run("<kelClient Name=\"a\" UCID=\"Session\">#url.ZVSESSIONID#");
    EXPECT_EQ(shown, std::string(context_->clientUcid));
    EXPECT_GE(shown.size(), 22u);

    for (const char* given : {"alice", "Jo Smith+1"}) {
        nextRequest();
        EXPECT_EQ(run(std::string("<kelClient Name=\"a\" UCID=\"") + given + "\">"), "");
        EXPECT_STREQ(context_->clientUcid, given);
        EXPECT_EQ(cookies(), "");
    }
}

TEST_F(ClientTagRun, TimeoutsReachTheStoreInSeconds) {
    const struct {
        const char* timeout;
        const char* call;
    } cases[] = {
        {"never", "touchReg u/a -1"}, {"NOW", "touchReg u/a 0"}, {"0,30,0", "touchReg u/a 1800"}};
    for (const auto& c : cases) {
        nextRequest();
        EXPECT_EQ(
            run(std::string("<kelClient Name=\"a\" UCID=\"u\" timeout=\"") + c.timeout + "\">"),
            "");
        EXPECT_EQ(store_.calls().back(), c.call);
    }
}

TEST_F(ClientTagRun, NotPersistentMeansNoStoreAndNoClientScope) {
    EXPECT_EQ(run("<kelClient Name=\"a\" Persistent=0 Ret=\"n\">#n#"), "0");
    EXPECT_TRUE(store_.calls().empty());
    EXPECT_EQ(cookies(), "");
    CScriptValue value;
    value.setString("1");
    EXPECT_EQ(setClientVar(context_.get(), "X", value), 0);
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "16020");
}

TEST_F(ClientTagRun, ActionsReloadOrWriteBackWithoutSwitchingClientStateOn) {
    EXPECT_EQ(run("<kelClient Name=\"a\" UCID=\"u\" Action=\"reload\" Ret=\"r\">#r#"), "1");
    EXPECT_EQ(run("<kelClient Name=\"a\" UCID=\"u\" Action=\"Save\">"), "");
    pageOf(*context_).urlVars[vxstring("ZVSESSIONID")] = vxstring("sess1");
    EXPECT_EQ(run("<kelClient Name=\"a\" UCID=\"session\" Action=\"Save\">"), "");
    const auto calls = store_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "refreshVars u/a");
    EXPECT_EQ(calls[1], "flushVars u/a");
    EXPECT_EQ(calls[2], "flushVars sess1/a");
    EXPECT_EQ(context_->clientStateOn, 0);
}

TEST_F(ClientTagRun, LoadBalancingRereadsUnlessTheSessionIsOurs) {
    loadBalanceSettings.LoadBalanceEnable = 1;
    loadBalanceSettings.ServerIdentity = "0000abcd";
    checkSessionId(context_.get());
    EXPECT_EQ(run("<kelClient Name=\"a\" UCID=\"u\">"), "");
    EXPECT_EQ(store_.calls().front(), "refreshVars u/a");

    nextRequest();
    vxstring ours;
    makeSessionId(context_.get(), ours);
    pageOf(*context_).urlVars[vxstring("ZVSESSIONID")] = ours;
    checkSessionId(context_.get());
    const size_t before = store_.calls().size();
    EXPECT_EQ(run("<kelClient Name=\"a\" UCID=\"u\">"), "");
    ASSERT_EQ(store_.calls().size(), before + 1);
    EXPECT_EQ(store_.calls().back(), "touchReg u/a -1");
    EXPECT_EQ(isValidSessionId(context_.get(), "0000abcdshort"), 0);
    EXPECT_EQ(isValidSessionId(context_.get(), "ffffffff07ea0c0d030509101112"), 0);
}

TEST_F(ClientTagRun, ARefusedRegistrationIsLoggedAndFails) {
    store_.refuseTouch = 1;
    EXPECT_EQ(run("<kelClient Name=\"a\" UCID=\"u\">"), "<fail>");
    EXPECT_NE(logText().find("Error: Failed to call ClientVar API touchReg"), std::string::npos);
    store_.refuseNewId = 1;
    nextRequest();
    EXPECT_EQ(run("<kelClient Name=\"a\">"), "<fail>");
    EXPECT_EQ(cookies(), "");
}

TEST_F(ClientTagRun, ClientBuiltins) {
    EXPECT_EQ(run("<kelClient Name=\"a\" UCID=\"u\"><kelset #CLIENT.b# = 2><kelset #CLIENT.a# = 1>"
                  "#ClientVarList()#"),
              "A,B");
    EXPECT_EQ(run("#ClientDeleteVar(\"b\")#,#ClientVarList()#"), "1,A");
    EXPECT_EQ(run("#ClientDeleteAllVars()#"), "1");
    EXPECT_EQ(context_->clientTouchPending, 1);
    EXPECT_EQ(run("<kelset #CLIENT.c# = 3>"), "");
    const auto calls = store_.calls();
    EXPECT_EQ(calls[calls.size() - 2], "touchReg u/a -1") << "registered again before the write";
    EXPECT_EQ(calls.back(), "setVar u/a/C");
}

TEST_F(ClientTagRun, RequestBuiltins) {
    PageCapture& page = pageOf(*context_);
    page.urlVars[vxstring("a")] = vxstring("1");
    page.urlVars[vxstring("b")] = vxstring("2");
    page.formVars[vxstring("c")] = vxstring("3");
    page.formOrder.push_back(vxstring("c"));
    EXPECT_EQ(run("#SubmittedName(1)#,#SubmittedName(3)#,#SubmittedValue(3)#"), "a,c,3");
    // Out of range the call fails, which the page reports as any failed call.
    for (const char* call : {"#SubmittedName(4)#", "#SubmittedName(0)#"}) {
        const std::string failed = run(call);
        EXPECT_NE(failed.find("Error Code"), std::string::npos) << call << failed;
        nextRequest();
    }
    EXPECT_EQ(run("#ParameterExists(undefinedVar)#,#ParameterExists(url.x)#"), "0,0");
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "<absent>");
    EXPECT_EQ(run("<kelset a = \"value\">#TreatedAsVar(\"a\")#"), "value");
    EXPECT_EQ(run("<kelset q = \"O'Neil\">#preservesinglequotes(q)#"), "O'Neil");
}

TEST_F(ClientTagRun, SessionIdsCarryTheIdentityAndRandomDigits) {
    loadBalanceSettings.ServerIdentity = "0000abcd";
    context_->logId = 0x1f;
    vxstring first;
    vxstring second;
    makeSessionId(context_.get(), first);
    makeSessionId(context_.get(), second);
    const std::string id = static_cast<const char*>(first);
    EXPECT_EQ(id.compare(0, 8, "0000abcd"), 0);
    ASSERT_GE(id.size(), 22u + 16u);
    EXPECT_EQ(id.substr(id.size() - 18, 2), "1f");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", id.size() - 16), std::string::npos) << id;
    EXPECT_STRNE(first, second);
    EXPECT_EQ(isValidSessionId(context_.get(), first), 1);
}

// ---------------------------------------------------------------- file store

class ClientTagFiles : public ClientTagRun {
protected:
    void SetUp() override {
        ClientTagRun::SetUp();
        savedRoot_ = clientStateSettings.RootDir;
        savedEcho_ = logSettings.EchoClient;
        clientStateSettings.RootDir = dir_ + "/Client";
        fileStore_.reset(new clientStateClass);
        clientStateStore = fileStore_.get();
    }
    void TearDown() override {
        clientStateSettings.RootDir = savedRoot_;
        logSettings.EchoClient = savedEcho_;
        ClientTagRun::TearDown();
        fileStore_.reset();
    }
    std::unique_ptr<clientStateClass> fileStore_;

private:
    std::string savedRoot_;
    int savedEcho_ = 0;
};

TEST_F(ClientTagFiles, HostileCookiesCreateNothingAndTheNextRequestIsServed) {
    const std::string tooLong(201, '7');
    for (const char* id : {"../../etc", "a/b", "..", "x\r\ny", tooLong.c_str()}) {
        nextRequest();
        pageOf(*context_).cookies[vxstring("CLIENTUCID")] = vxstring(id);
        EXPECT_EQ(run("<kelClient Name=\"shop\">"), "<fail>") << id;
    }
    EXPECT_NE(logText().find("Error: Failed to call ClientVar API touchReg"), std::string::npos);
    struct stat info {};
    EXPECT_NE(stat((dir_ + "/Client").c_str(), &info), 0) << "nothing was created";
    nextRequest();
    pageOf(*context_).cookies[vxstring("CLIENTUCID")] = vxstring("000000000007");
    EXPECT_EQ(run("<kelClient Name=\"shop\" Ret=\"n\">#n#"), "1");
    EXPECT_EQ(stat((dir_ + "/Client/000000000007/Sessions/shop/Session.dat").c_str(), &info), 0);
}

TEST_F(ClientTagFiles, PseudoVariablesThroughTheClientScope) {
    EXPECT_EQ(run("<kelClient UCID=\"u\">#CLIENT.hitcount#|#CLIENT.TimeCreated#|"), "1||");
    const std::string page = run("#CLIENT.LastVisit#");
    EXPECT_EQ(page.size(), 19u) << page;
}

TEST_F(ClientTagFiles, TheDebugFooterEscapesWhatItLists) {
    pageOf(*context_).urlVars[vxstring("v")] = vxstring("<b>");
    pageOf(*context_).urlVars[vxstring("u")] = vxstring("u<1>");
    ASSERT_EQ(run("<kelClient UCID=#url.u#><kelset #CLIENT.v# = #url.v#>"), "");
    const size_t before = pageOf(*context_).page.size();
    printClientStateDebug(context_.get());
    EXPECT_EQ(pageOf(*context_).page.substr(before),
              "<BR><B>The Client State Variables:</B><BR>UCID=u&lt;1&gt;<BR>\nV=&lt;b&gt;<BR>");
}

}  // namespace

}  // namespace client_tag_test
