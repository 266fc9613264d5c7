// The structure and variable tags run in-process: kelStruct (paths, copies,
// shared, Caller and by-reference names), kelGlobalize (where the variable
// goes, mailbox connections), keldeletevar in every scope, kelvarexistcheck
// and kelbeep.
#include "tests/runtime/interp_kit.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "server/builtins/builtin_table.h"
#include "server/compiler/opcodes/globalize.h"
#include "server/data/client_state.h"
#include "tests/support/recording_store.h"
#include "server/objects/zarv_recordset.h"
#include "server/objects/object_factories.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/query_run.h"
#include "server/executors/print_exec.h"
#include "server/executors/struct_exec.h"

namespace struct_exec_test {

using namespace runtime_kit;
using namespace interp_kit;

namespace {

// The object a member of a structure holds, or null.
CZarvObject* memberObject(CZarvAttrObject& scope, const char* name) {
    CObjectRef object;
    scope.getMemberObject(nullptr, name, 0, object);
    return object.get();
}

// The run failed (whatever error page it wrote before).
bool failed(const std::string& page) {
    return page.size() >= 6 && page.compare(page.size() - 6, 6, "<fail>") == 0;
}

bool hasMember(CZarvAttrObject& scope, const char* name) {
    ValueArray* found = nullptr;
    return scope.findMember(name, found);
}

class StructExecTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        writeMessageFile("[ErrorMsg]\n");
        registerAllBuiltins();
        context_ = newRoot();
    }
    void TearDown() override {
        for (const char* name :
             {"vxg1", "vxg2", "vxs", "vxc", "vxp", "vxmb", "vxdel", "vxsrc", "vxmade"})
            GlobalScope.deleteMember(name);
        child_.reset();
        context_.reset();
        RuntimeTest::TearDown();
    }

    // Runs the script in `context`: the page it wrote, "<fail>" after it when
    // the run failed.
    static std::string runIn(CScriptContext& context, const std::string& script) {
        Compiled compiled(script);
        if (!compiled.ok())
            return "<compile>";
        size_t before = pageOf(context).page.size();
        int r = executeInstructions(&context, compiled.code(), 0, nullptr);
        return pageOf(context).page.substr(before) + (r == 0 ? "<fail>" : "");
    }
    std::string run(const std::string& script) { return runIn(*context_, script); }

    // A child of the root, as a called template runs in.
    CScriptContext& child() {
        child_.reset(new CScriptContext);
        initChildContext(context_.get(), child_.get(), "/called.kls");
        return *child_;
    }

    std::unique_ptr<CScriptContext> context_;
    std::unique_ptr<CScriptContext> child_;
};

// ---------------------------------------------------------------- kelStruct

TEST_F(StructExecTest, MemberPathCreatesEveryParent) {
    EXPECT_EQ(run("<kelStruct Name=\"a.b\"><kelset #a.b.c# = 5>#a.b.c#"), "5");
    CZarvObject* a = memberObject(context_->localScope, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind(), OBJ_STRUCTURE);
    CZarvObject* b = memberObject(*static_cast<CZarvAttrObject*>(a), "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind(), OBJ_STRUCTURE);
    EXPECT_STREQ(b->name(), "b");
    EXPECT_FALSE(b->isShared());
}

TEST_F(StructExecTest, NameComputedAtRunTime) {
    // A text names the variable; a structure value names the variable that holds it,
    // which then holds the new, empty structure.
    EXPECT_EQ(run("<kelset n = \"dyn.x\"><kelStruct Name=#n#><kelset #dyn.x.m# = 1>"
                  "<kelprint>#dyn.x.m#</kelprint>"),
              "1");
    CZarvObject* old = memberObject(context_->localScope, "dyn");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(run("<kelStruct Name=#dyn#>"), "");
    CZarvObject* fresh = memberObject(context_->localScope, "dyn");
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(static_cast<CZarvAttrObject*>(fresh)->memberNames()->size(), 0u);
}

TEST_F(StructExecTest, FromCopiesAStructureAndNothingElse) {
    struct Case {
        const char* from;
        const char* script;
        const char* page;
    } cases[] = {
        // A deep copy: changing the source afterwards leaves the copy alone.
        {"structure",
         "<kelStruct Name=\"s\"><kelset #s.m# = \"v\"><kelset #s.n# = 2>"
         "<kelStruct Name=\"t\" From=\"#s#\"><kelset #s.m# = \"w\">#t.m##t.n##s.m#",
         "v2w"},
        {"number", "<kelStruct Name=\"t\" From=\"5\">ok", "ok"},
        {"text", "<kelStruct Name=\"t\" From=\"abc\">ok", "ok"},
    };
    for (const Case& c : cases) {
        context_ = newRoot();
        EXPECT_EQ(run(c.script), c.page) << c.from;
        CZarvObject* t = memberObject(context_->localScope, "t");
        ASSERT_NE(t, nullptr) << c.from;
        EXPECT_EQ(t->kind(), OBJ_STRUCTURE) << c.from;
        const std::vector<vxstring>* names = static_cast<CZarvAttrObject*>(t)->memberNames();
        size_t expected = std::string(c.from) == "structure" ? 2u : 0u;
        EXPECT_EQ(names != nullptr ? names->size() : 0u, expected) << c.from;
    }
}

TEST_F(StructExecTest, AFailingSourceCreatesNothing) {
    EXPECT_TRUE(failed(run("<kelStruct Name=\"t\" From=\"#nothere#\">")));
    EXPECT_FALSE(hasMember(context_->localScope, "t"));
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10810");
}

TEST_F(StructExecTest, SharedNameGoesToTheSharedScopeAsShared) {
    EXPECT_EQ(run("<kelStruct Name=\"vxsrc\"><kelset #vxsrc.m# = 3>"
                  "<kelStruct Name=\"shared.vxg1\" From=\"#vxsrc#\">#shared.vxg1.m#"),
              "3");
    CZarvObject* g = memberObject(GlobalScope, "vxg1");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->isShared());
    EXPECT_FALSE(hasMember(context_->localScope, "vxg1"));
    // A shared structure as the source of a local one.
    EXPECT_EQ(run("<kelStruct Name=\"t\" From=\"#shared.vxg1#\">#t.m#"), "3");
    EXPECT_FALSE(memberObject(context_->localScope, "t")->isShared());
}

TEST_F(StructExecTest, LocalStructureCannotBeSetIntoTheSharedScope) {
    EXPECT_TRUE(failed(run("<kelStruct Name=\"s\"><kelset #shared.vxs# = #s#>")));
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10812");
    EXPECT_FALSE(hasMember(GlobalScope, "vxs"));
}

TEST_F(StructExecTest, CallerNameGoesToTheCallersScopeNotTheSharedOne) {
    CScriptContext& callee = child();
    EXPECT_EQ(runIn(callee, "<kelStruct Name=\"Caller.vxc\"><kelset #Caller.vxc.m# = 4>"), "");
    CZarvObject* x = memberObject(context_->localScope, "vxc");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->kind(), OBJ_STRUCTURE);
    EXPECT_FALSE(x->isShared());
    EXPECT_FALSE(hasMember(GlobalScope, "vxc"));
    EXPECT_FALSE(hasMember(callee.localScope, "vxc"));
    EXPECT_EQ(run("#vxc.m#"), "4");
    // Without a caller the name cannot be resolved.
    EXPECT_EQ(run("<kelStruct Name=\"Caller.vxc\">"), "<fail>");
}

TEST_F(StructExecTest, ByReferenceParameterCreatesTheCallersVariable) {
    context_->outgoingParams = new ParamMap;
    context_->outgoingParams->bindReference("p", chainOf("target"), true);
    CScriptContext& callee = child();
    EXPECT_EQ(runIn(callee, "<kelStruct Name=\"Param.p\"><kelset #Param.p.m# = 6>"), "");
    CZarvObject* target = memberObject(context_->localScope, "target");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->kind(), OBJ_STRUCTURE);
    EXPECT_EQ(run("#target.m#"), "6");
    // A parameter that is not bound by reference: nothing is created.
    EXPECT_EQ(runIn(callee, "<kelStruct Name=\"Param.q\">"), "<fail>");
    EXPECT_FALSE(hasMember(context_->localScope, "q"));
    EXPECT_FALSE(hasMember(callee.localScope, "q"));
}

// The socket tag fails outright for a PARAM. name no by-reference binding
// leads from, so the flag must tell that case from other failures.
TEST_F(StructExecTest, CreateObjectVariableTellsAParameterNotPassedByReference) {
    context_->outgoingParams = new ParamMap;
    context_->outgoingParams->bindReference("p", chainOf("target"), true);
    context_->outgoingParams->byValue[vxstring("v")].emplace_back();
    CScriptContext& callee = child();
    ObjectMaker make = [](CZarvObject* owner, const char* name) -> CZarvObject* {
        return newAttrObject(owner, name);
    };
    struct Case {
        const char* name;
        CScriptContext* in;
        bool made;
        bool notByReference;
    } cases[] = {
        {"\"Param.p\"", &callee, true, false},           // by reference: the caller's variable
        {"\"Param.v\"", &callee, false, true},           // by value
        {"\"Param.q\"", &callee, false, true},           // not passed at all
        {"\"Param.p\"", context_.get(), false, true},    // no caller
        {"\"Caller.x\"", context_.get(), false, false},  // fails, but not as a parameter
    };
    for (const Case& c : cases) {
        Expr name(c.name);
        bool flag = !c.notByReference;
        CObjectRef made = createObjectVariable(c.in, name.get(), make, &flag);
        EXPECT_EQ(made.get() != nullptr, c.made) << c.name;
        EXPECT_EQ(flag, c.notByReference) << c.name;
    }
    EXPECT_NE(memberObject(context_->localScope, "target"), nullptr);
    EXPECT_FALSE(hasMember(callee.localScope, "v"));
    EXPECT_FALSE(hasMember(context_->localScope, "v"));
    // kelStruct keeps failing the tag for the by-value name.
    EXPECT_EQ(runIn(callee, "<kelStruct Name=\"Param.v\">"), "<fail>");
}

// The caller fills the object it made for a shared variable after the
// store, while another request may replace that variable at any moment: the
// object must live until the caller is done with it, also when the variable
// let go of it first.
TEST_F(StructExecTest, AnObjectMadeForASharedVariableOutlivesItsReplacement) {
    Expr name("\"shared.vxmade\"");
    struct Case {
        const char* what;
        std::function<CObjectRef()> make;
        std::function<bool(CZarvObject*)> fill;  // what the caller does with it afterwards
    } cases[] = {
        {"a structure",
         [&] {
             return createObjectVariable(context_.get(), name.get(),
                                         [](CZarvObject* owner, const char* n) -> CZarvObject* {
                                             return newAttrObject(owner, n);
                                         });
         },
         [](CZarvObject* made) {
             auto* structure = static_cast<CZarvAttrObject*>(made);
             CScriptValue value;
             value.setString("filled");
             return structure->setMember("m", false, value, 0) && hasMember(*structure, "m");
         }},
        {"a record set", [&] { return createRecordsetVariable(context_.get(), name.get(), 2); },
         [](CZarvObject* made) {
             auto* query = static_cast<CZarvRecordset*>(made);
             ObjectLockGuard fill(query, true);
             if (!setRecordsetColumnName(query, 1, "A") || addRecordsetRow(query) == nullptr)
                 return false;
             query->rows().setCell(0, "filled");
             return query->rowsFetched == 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CObjectRef made = c.make();
        ASSERT_NE(made.get(), nullptr);
        ASSERT_EQ(memberObject(GlobalScope, "vxmade"), made.get());
        // Another request replaces the variable: the variable's reference goes.
        std::thread other([&] {
            std::unique_ptr<CScriptContext> request = newRoot();
            EXPECT_EQ(runIn(*request, "<kelset #shared.vxmade# = \"replaced\">"), "");
        });
        other.join();
        EXPECT_EQ(run("#shared.vxmade#"), "replaced");
        EXPECT_TRUE(c.fill(made.get()));
    }
}

TEST_F(StructExecTest, CreateStructVariableHandsBackWhatTheVariableHolds) {
    Expr name("\"made\"");
    Expr nothing("");
    CObjectRef made = createStructVariable(context_.get(), name.get(), nullptr);
    ASSERT_NE(made.get(), nullptr);
    EXPECT_EQ(memberObject(context_->localScope, "made"), made.get());
    EXPECT_EQ(createStructVariable(context_.get(), nullptr, nullptr).get(), nullptr);
}

// ---------------------------------------------------------------- kelGlobalize

TEST_F(StructExecTest, GlobalizeMovesALocalStructureToTheSharedScope) {
    EXPECT_EQ(run("<kelStruct Name=\"vxs\"><kelset #vxs.m# = 7><kelStruct Name=\"vxs.inner\">"
                  "<kelGlobalize Name=\"vxs\">#shared.vxs.m#"),
              "7");
    EXPECT_FALSE(hasMember(context_->localScope, "vxs"));
    CZarvObject* s = memberObject(GlobalScope, "vxs");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isShared());
    EXPECT_TRUE(memberObject(*static_cast<CZarvAttrObject*>(s), "inner")->isShared());
    // Reading it without the prefix finds nothing locally.
    EXPECT_TRUE(failed(run("<kelset y = #vxs.m#>")));
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10810");
}

TEST_F(StructExecTest, GlobalizeOfACallerNameLeavesTheCallersScope) {
    ASSERT_EQ(run("<kelStruct Name=\"vxc\"><kelset #vxc.m# = 8>"), "");
    CScriptContext& callee = child();
    EXPECT_EQ(runIn(callee, "<kelGlobalize Name=\"Caller.vxc\">"), "");
    EXPECT_FALSE(hasMember(context_->localScope, "vxc"));
    EXPECT_EQ(run("#shared.vxc.m#"), "8");
}

TEST_F(StructExecTest, GlobalizeOfAByReferenceParameterMovesTheCallersVariable) {
    ASSERT_EQ(run("<kelStruct Name=\"vxp\"><kelset #vxp.m# = 9>"), "");
    context_->outgoingParams = new ParamMap;
    context_->outgoingParams->bindReference("p", chainOf("vxp"), true);
    CScriptContext& callee = child();
    EXPECT_EQ(runIn(callee, "<kelGlobalize Name=\"Param.p\">"), "");
    EXPECT_FALSE(hasMember(context_->localScope, "vxp"));
    EXPECT_EQ(run("#shared.vxp.m#"), "9");
}

TEST_F(StructExecTest, GlobalizeFailsWithoutAnObjectAndSucceedsWithoutAName) {
    EXPECT_EQ(run("<kelGlobalize Name=\"nothing\">"), "<fail>");
    EXPECT_EQ(run("<kelset plain = 1><kelGlobalize Name=\"plain\">"), "<fail>");
    EXPECT_TRUE(hasMember(context_->localScope, "plain"));
    List list;
    List::setSlots(list.add(OP_GLOBALIZE), {nullptr});
    EXPECT_EQ(executeInstructions(context_.get(), list.first(), 0, nullptr), 1);
}

TEST_F(StructExecTest, GlobalizeEndsAMailboxConnection) {
    // The mail server's side is the other end of a socket pair, its answers
    // written in advance: QUIT for POP3, CLOSE and LOGOUT for IMAP.
    struct Case {
        int kind;
        const char* answers;
        const char* sent;
    } cases[] = {
        {OBJ_POP3_LIST, "+OK bye\r\n", "QUIT\r\n"},
        {OBJ_IMAP_LIST, "zarv00000001 OK closed\r\nzarv00000002 OK bye\r\n",
         "zarv00000001 CLOSE\r\nzarv00000002 LOGOUT\r\n"},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        CZarvRecordset* mailbox = new CZarvRecordset(c.kind, "vxmb", 0, false);
        ASSERT_TRUE(context_->localScope.storeObjectMember("vxmb", mailbox));
        mailbox->timeout = 5;
        mailbox->mailbox.socket = ends[0];
        ASSERT_EQ(write(ends[1], c.answers, strlen(c.answers)),
                  static_cast<ssize_t>(strlen(c.answers)));
        EXPECT_EQ(run("<kelGlobalize Name=\"vxmb\">"), "") << c.sent;
        EXPECT_EQ(mailbox->mailbox.socket, -1) << c.sent;
        // The descriptor was closed: the peer reads the commands, then the end.
        std::string received;
        char piece[256];
        ssize_t n;
        while ((n = read(ends[1], piece, sizeof piece)) > 0)
            received.append(piece, n);
        EXPECT_EQ(received, c.sent);
        close(ends[1]);
        EXPECT_EQ(memberObject(GlobalScope, "vxmb"), mailbox) << c.sent;
        EXPECT_TRUE(mailbox->isShared()) << c.sent;
        GlobalScope.deleteMember("vxmb");
    }
}

// ---------------------------------------------------------------- keldeletevar

TEST_F(StructExecTest, DeleteVarRemovesFromEveryScopeAndNeverFails) {
    PageCapture& request = pageOf(*context_);
    request.urlVars[vxstring("ux")] = vxstring("1");
    request.formVars[vxstring("fx")] = vxstring("2");
    ASSERT_EQ(run("<kelset #shared.vxdel# = 1><kelset lx = 1><kelStruct Name=\"st\">"
                  "<kelset #st.m# = 1><kelset #st.n# = 1>"),
              "");
    struct Case {
        const char* script;
        const char* check;  // an expression that no longer reads
    } cases[] = {
        {"<keldeletevar lx>", "<kelset y = #lx#>"},
        {"<keldeletevar #st.m#>", "<kelset y = #st.m#>"},
        {"<keldeletevar #url.ux#>", "<kelset y = #url.ux#>"},
        {"<keldeletevar \"form.fx\">", "<kelset y = #form.fx#>"},
        {"<keldeletevar #shared.vxdel#>", "<kelset y = #shared.vxdel#>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.script), "") << c.script;
        EXPECT_TRUE(failed(run(c.check))) << c.script;
    }
    EXPECT_EQ(run("#st.n#"), "1") << "only the named member goes";
    for (const char* absent :
         {"<keldeletevar nothere>", "<keldeletevar #a.b.c#>", "<keldeletevar #url.none#>",
          "<keldeletevar #Caller.x#>", "<keldeletevar #Param.x#>", "<keldeletevar \"a b\">",
          "<keldeletevar #shared.none.x#>", "<keldeletevar #client.x#>"}) {
        EXPECT_EQ(run(absent), "") << absent;
    }
}

TEST_F(StructExecTest, DeleteVarOfACallerNameRemovesTheCallersVariable) {
    ASSERT_EQ(run("<kelset cv = 1>"), "");
    CScriptContext& callee = child();
    EXPECT_EQ(runIn(callee, "<keldeletevar #Caller.cv#>"), "");
    EXPECT_FALSE(hasMember(context_->localScope, "cv"));
}

TEST_F(StructExecTest, DeleteVarOfAClientVariableGoesToTheStore) {
    RecordingStore store;
    virtualClassStateClass* saved = clientStateStore;
    clientStateStore = &store;
    context_->clientUcid = "c1";
    context_->clientName = "app";
    // Not dependent on client variables being switched on for the request.
    context_->clientStateOn = 0;
    EXPECT_EQ(run("<keldeletevar #client.cx#>"), "");
    clientStateStore = saved;
    // The compiler writes client names in upper case; the store gets the name as compiled.
    ASSERT_EQ(store.calls().size(), 1u);
    EXPECT_EQ(store.calls()[0], "deleteVar c1/app/CX");
}

// ---------------------------------------------------------------- kelvarexistcheck, kelbeep

TEST_F(StructExecTest, VarExistCheckSwitchesTheRootsQuietLookups) {
    // Off: an undefined variable ends the run at that tag, with no error.
    EXPECT_EQ(run("<kelvarexistcheck off>before<kelset y = #nothere#>after"), "before<fail>");
    EXPECT_EQ(context_->root->quietLookups, 1);
    EXPECT_EQ(context_->stopRequested, 1);
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "<absent>");
    // A child switches the root's flag.
    context_->stopRequested = 0;
    CScriptContext& callee = child();
    EXPECT_EQ(runIn(callee, "<kelvarexistcheck On>"), "");
    EXPECT_EQ(context_->quietLookups, 0);
    EXPECT_TRUE(failed(run("<kelset y = #nothere#>")));
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10810");
    // Other values change nothing; an expression value is evaluated.
    EXPECT_EQ(run("<kelset m = \"OFF\"><kelvarexistcheck maybe>"), "");
    EXPECT_EQ(context_->quietLookups, 0);
    EXPECT_EQ(run("<kelvarexistcheck #m#>"), "");
    EXPECT_EQ(context_->quietLookups, 1);
}

TEST_F(StructExecTest, BeepDoesNothing) {
    EXPECT_EQ(run("a<kelbeep>b"), "ab");
}

}  // namespace

}  // namespace struct_exec_test
