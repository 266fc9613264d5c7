// Variables: scopes, lookup order, by-reference parameters, display names and
// the report of undefined variables.
#include "tests/runtime/runtime_kit.h"

#include "server/data/client_state.h"
#include "server/objects/zarv_recordset.h"
#include "tests/support/recording_store.h"
#include "server/objects/object_factories.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/param_map.h"

namespace variables_test {

using namespace runtime_kit;

namespace {

// Writes text as a string straight into the local scope at element index, without compiling any
// script.
void setLocal(CScriptContext& context, const char* name, const char* text, int index = 0) {
    CScriptValue value;
    value.setString(text);
    context.localScope.setMember(name, false, value, index);
}

// Compiles target as an expression and assigns text through assignVariable. Its result is returned
// as is: the tests read 1 as assigned and 0 as refused.
int assignText(CScriptContext& context, const char* target, const char* text) {
    Expr expr(target);
    EXPECT_TRUE(expr) << target;
    CScriptValue value;
    value.setString(text);
    return assignVariable(&context, expr.get(), value);
}

class VariablesTest : public RuntimeTest {
protected:
    // Each test swaps the global clientStateStore for a RecordingStore, so client variable lookups
    // are recorded and can be checked.
    void SetUp() override {
        RuntimeTest::SetUp();
        savedStore_ = clientStateStore;
        store_ = new RecordingStore;
        clientStateStore = store_;
    }
    void TearDown() override {
        // The previous store goes back into the global before the recording one is deleted, so the
        // global never points at a freed store.
        clientStateStore = savedStore_;
        delete store_;
        RuntimeTest::TearDown();
    }
    RecordingStore* store_ = nullptr;

private:
    virtualClassStateClass* savedStore_ = nullptr;
};

TEST_F(VariablesTest, UnscopedNamesReadTheLocalScopeBeforeTheRequest) {
    auto context = newRoot();
    pageOf(*context).formVars[vxstring("x")] = vxstring("form");
    pageOf(*context).urlVars[vxstring("u")] = vxstring("url");
    pageOf(*context).cookies[vxstring("c")] = vxstring("cookie");
    pageOf(*context).cgiVars[vxstring("REMOTE_ADDR")] = vxstring("10.0.0.1");
    // With no local x, the unscoped name falls through to the form value.
    EXPECT_EQ(evalText(*context, "x"), "form");
    // Once a local x exists, it wins over form.x. u, c and REMOTE_ADDR have no local, so their
    // unscoped lookup goes on to url, cookie and cgi in turn.
    setLocal(*context, "x", "local");
    struct {
        const char* expression;
        const char* text;
    } cases[] = {{"x", "local"},
                 {"form.x", "form"},
                 {"url.u", "url"},
                 {"u", "url"},
                 {"cookie.c", "cookie"},
                 {"c", "cookie"},
                 {"cgi.REMOTE_ADDR", "10.0.0.1"},
                 {"REMOTE_ADDR", "10.0.0.1"},
                 {"variables.x", "local"}};
    for (const auto& c : cases)
        EXPECT_EQ(evalText(*context, c.expression), c.text) << c.expression;
}

TEST_F(VariablesTest, AnIndexOtherThanZeroNeverReachesTheRequest) {
    auto context = newRoot();
    pageOf(*context).formVars[vxstring("x")] = vxstring("form");
    // form.x exists, but x[2] does not fall back to it. The lookup fails with 10810 and names the
    // variable x.
    EXPECT_EQ(evalText(*context, "x[2]"), "<fail>");
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "10810");
    EXPECT_EQ(errorField(*context, PredefinedName::VARNAME), "x");
}

TEST_F(VariablesTest, ClientVariablesKeepTheirCaseOnlyWhenScoped) {
    auto context = newRoot();
    context->clientStateOn = 1;
    context->clientUcid = "c1";
    context->clientName = "app";
    // This unscoped read goes to the store and is recorded as the first entry.
    evalText(*context, "x");
    // The compiler writes a client.name reference in upper case already; the
    // lookup itself takes the name as the reference carries it.
    Expr scoped("client.x");
    ASSERT_TRUE(scoped);
    // The text is overwritten in lower case to show that a scoped lookup keeps the case the
    // reference carries, as the second recorded entry shows.
    scoped.get()->text = "x";
    CScriptValue value;
    evaluateExpression(context.get(), scoped.get(), value);
    ASSERT_EQ(store_->asked().size(), 2u) << ::testing::PrintToString(store_->asked());
    EXPECT_EQ(store_->asked()[0], "X") << "an unscoped name asks the store in upper case";
    EXPECT_EQ(store_->asked()[1], "x");
}

TEST_F(VariablesTest, ClientVariablesNeedClientStateForWriting) {
    auto context = newRoot();
    // Without client state turned on, the write is refused with 16020. The second context turns it
    // on with an id and a name, and the write and read-back succeed.
    EXPECT_EQ(assignText(*context, "client.x", "1"), 0);
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "16020");

    auto on = newRoot();
    on->clientStateOn = 1;
    on->clientUcid = "c2";
    on->clientName = "app";
    EXPECT_EQ(assignText(*on, "client.x", "stored"), 1);
    EXPECT_EQ(evalText(*on, "client.x"), "stored");
}

TEST_F(VariablesTest, RequestScopesCannotBeAssigned) {
    auto context = newRoot();
    for (const char* target : {"url.x", "form.x", "cookie.x", "cgi.x"}) {
        EXPECT_EQ(assignText(*context, target, "1"), 0) << target;
    }
    // Each request scope refuses the write without setting an error code.
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "<absent>") << "no error of its own";
}

TEST_F(VariablesTest, WritesReachEveryWritableScope) {
    auto context = newRoot();
    EXPECT_EQ(assignText(*context, "a", "1"), 1);
    EXPECT_EQ(assignText(*context, "variables.b", "2"), 1);
    // s.m.n creates both s and s.m on the way.
    EXPECT_EQ(assignText(*context, "s.m.n", "3"), 1);
    EXPECT_EQ(assignText(*context, "error.FILENAME", "/f"), 1);
    EXPECT_EQ(evalText(*context, "a & b & s.m.n"), "123");
    EXPECT_EQ(errorField(*context, PredefinedName::FILENAME), "/f");
    // A literal string as the target names a local variable, so "lit" is assigned and then read
    // back unscoped.
    Expr literalName("\"lit\"");
    CScriptValue value;
    value.setString("named");
    EXPECT_EQ(assignVariable(context.get(), literalName.get(), value), 1);
    EXPECT_EQ(evalText(*context, "lit"), "named");
    EXPECT_EQ(assignVariableInt(context.get(), Expr("i").get(), 5), 1);
    CScriptValue stored;
    ASSERT_TRUE(context->localScope.getMember(context.get(), "i", false, 0, stored));
    EXPECT_EQ(stored.type(), VT_DOUBLE) << "an integer is stored as a number";
    EXPECT_STREQ(stored.asCString(), "5");
}

// Every route that sets a value through a member path creates the absent
// parents and refuses to pass through a plain value, which stays as it was.
TEST_F(VariablesTest, MemberPathsCreateAbsentParentsButNotThroughValues) {
    auto caller = newRoot();
    // The caller passes a structure p by value, so PARAM.p.x.y has an object to build below.
    caller->outgoingParams = new ParamMap;
    CObjectRef structure(newAttrObject(&caller->localScope, "p"));
    CScriptValue held;
    held.setObject(structure.get());
    caller->outgoingParams->byValue[vxstring("p")].push_back(held);
    CScriptContext callee;
    initChildContext(caller.get(), &callee, "/b.kls");
    // n, PARAM.p.v and error.FILENAME get plain values here, which the refused cases then try to
    // pass through.
    ASSERT_EQ(assignText(callee, "n", "5"), 1);
    ASSERT_EQ(assignText(callee, "PARAM.p.v", "6"), 1);
    ASSERT_EQ(assignText(callee, "error.FILENAME", "/f"), 1);

    // The cases depend on their order: a.b[2].c.d is refused because the first case made a.b[2].c
    // the plain value "set". A refused case reads back the parent, which keeps its value, for
    // example n stays 5 after n.a.
    const struct {
        const char* target;
        int assigned;
        const char* readBack;  // what the target (assigned) or the parent (refused) reads
        const char* expected;
    } cases[] = {
        {"a.b[2].c", 1, "a.b[2].c", "set"},
        {"Caller.k.l", 1, "Caller.k.l", "set"},
        {"PARAM.p.x.y", 1, "PARAM.p.x.y", "set"},
        {"error.E.f", 1, "error.E.f", "set"},
        {"n.a", 0, "n", "5"},
        {"a.b[2].c.d", 0, "a.b[2].c", "set"},
        {"PARAM.p.v.w", 0, "PARAM.p.v", "6"},
        {"error.FILENAME.f", 0, "error.FILENAME", "/f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assignText(callee, c.target, "set"), c.assigned) << c.target;
        EXPECT_EQ(evalText(callee, c.readBack), c.expected) << c.target;
    }
}

TEST_F(VariablesTest, CallerAndParamNeedACaller) {
    auto context = newRoot();
    // A root context has no caller, so Caller.x fails both to read and to write, and PARAM.p fails
    // to read.
    EXPECT_EQ(evalText(*context, "Caller.x"), "<fail>");
    EXPECT_EQ(assignText(*context, "Caller.x", "1"), 0);
    auto other = newRoot();
    EXPECT_EQ(evalText(*other, "PARAM.p"), "<fail>");
}

TEST_F(VariablesTest, CallerScopeIsTheCallersLocalScope) {
    auto caller = newRoot();
    CScriptContext callee;
    initChildContext(caller.get(), &callee, "/b.kls");
    setLocal(*caller, "a", "from caller");
    EXPECT_EQ(evalText(callee, "Caller.a"), "from caller");
    // setNestedField makes b a structure, so Caller.b.c writes a member into the caller's own b.
    ASSERT_NE(caller->localScope.setNestedField("b", 0), nullptr);
    EXPECT_EQ(assignText(callee, "Caller.b.c", "deep"), 1);
    EXPECT_EQ(evalText(*caller, "b.c"), "deep");
    // A Caller reference is not shared, and its container is the caller's local scope itself.
    EXPECT_EQ(isSharedReference(&callee, Expr("Caller.a").get()), 0);
    CObjectRef container;
    ASSERT_EQ(getVariableContainer(&callee, Expr("Caller.a").get(), container), 1);
    EXPECT_EQ(container.get(), &caller->localScope);
}

TEST_F(VariablesTest, UnboundParamAssignmentNamesTheParameter) {
    auto caller = newRoot();
    caller->outgoingParams = new ParamMap;
    CScriptContext callee;
    initChildContext(caller.get(), &callee, "/b.kls");
    // A map exists but p is bound in neither part of it, so the write is refused with 10810, and
    // the error names PARAM.p.
    EXPECT_EQ(assignText(callee, "PARAM.p", "1"), 0);
    EXPECT_EQ(errorField(callee, PredefinedName::ERRORCODE), "10810");
    EXPECT_EQ(errorField(callee, PredefinedName::VARNAME), "PARAM.p");
}

TEST_F(VariablesTest, ParamsByValueReadAndWriteTheCallersMap) {
    auto caller = newRoot();
    caller->outgoingParams = new ParamMap;
    CScriptValue one;
    one.setString("v0");
    caller->outgoingParams->byValue[vxstring("p")].push_back(one);
    CScriptContext callee;
    initChildContext(caller.get(), &callee, "/b.kls");
    EXPECT_EQ(evalText(callee, "PARAM.p"), "v0");
    // Writing PARAM.p[2] into the one-element sequence v0 grows it to three: v0, an empty value,
    // v2. Reading index 7, past the end, fails with 12120.
    EXPECT_EQ(assignText(callee, "PARAM.p[2]", "v2"), 1);
    EXPECT_EQ(evalText(callee, "PARAM.p[2]"), "v2");
    EXPECT_EQ(evalText(callee, "PARAM.p[1]"), "") << "the sequence grew with empty values";
    EXPECT_EQ(evalText(callee, "PARAM.p[7]"), "<fail>");
    EXPECT_EQ(errorField(callee, PredefinedName::ERRORCODE), "12120");
}

TEST_F(VariablesTest, ByReferenceParamsReachTheCallersVariables) {
    auto caller = newRoot();
    // a holds a0 to a3 at elements 0 to 3, and s is a structure, so the bindings below can reach
    // both one element and a member.
    for (int i = 0; i < 4; ++i)
        setLocal(*caller, "a", ("a" + std::to_string(i)).c_str(), i);
    ASSERT_NE(caller->localScope.setNestedField("s", 0), nullptr);
    Expr boundA("a[1]");
    Expr boundS("s");
    caller->outgoingParams = new ParamMap;
    caller->outgoingParams->bindReference("p", boundA.get(), false);
    caller->outgoingParams->bindReference("q", boundS.get(), false);
    CScriptContext callee;
    initChildContext(caller.get(), &callee, "/b.kls");

    // p is bound to a[1], yet the reads go by the callee's own index over the whole of a, so
    // PARAM.p[3] gives a3.
    EXPECT_EQ(evalText(callee, "PARAM.p"), "a0") << "no index of its own reads element 0";
    EXPECT_EQ(evalText(callee, "PARAM.p[3]"), "a3");
    EXPECT_EQ(assignText(callee, "PARAM.q.m", "member"), 1);
    EXPECT_EQ(evalText(*caller, "s.m"), "member");
    EXPECT_EQ(evalText(callee, "PARAM.q.m"), "member");
    // Writing PARAM.p[2] changes element 2 of the caller's a.
    EXPECT_EQ(assignText(callee, "PARAM.p[2]", "changed"), 1);
    EXPECT_EQ(evalText(*caller, "a[2]"), "changed");

    CObjectRef container;
    // The container of PARAM.q.m is the caller's s object itself, not a copy.
    ASSERT_EQ(getVariableContainer(&callee, Expr("PARAM.q.m").get(), container), 1);
    CObjectRef s;
    ASSERT_TRUE(caller->localScope.getMemberObject(caller.get(), "s", 0, s));
    EXPECT_EQ(container.get(), s.get());
}

TEST_F(VariablesTest, AFailedCallerVariableIsReportedOnce) {
    writeMessageFile("[ErrorMsg]\n");
    auto caller = newRoot();
    Expr bound("u");
    caller->outgoingParams = new ParamMap;
    caller->outgoingParams->bindReference("p", bound.get(), false);
    CScriptContext callee;
    initChildContext(caller.get(), &callee, "/b.kls");
    // u is not defined in the caller, so reading PARAM.p fails, and the caller's error names u.
    EXPECT_EQ(evalText(callee, "PARAM.p"), "<fail>");
    EXPECT_EQ(errorField(*caller, PredefinedName::VARNAME), "u");
    const std::string& page = pageOf(*caller).page;
    // The second find starts just after the first match, so npos means the page holds exactly one
    // "Error Code = ".
    EXPECT_EQ(page.find("Error Code = ", page.find("Error Code = ") + 1), std::string::npos)
        << "one page only: " << page;
}

TEST_F(VariablesTest, SharedReferencesFollowBindings) {
    auto caller = newRoot();
    Expr sharedX("shared.x");
    Expr localY("y");
    caller->outgoingParams = new ParamMap;
    caller->outgoingParams->bindReference("p", sharedX.get(), false);
    caller->outgoingParams->bindReference("q", localY.get(), false);
    CScriptContext callee;
    initChildContext(caller.get(), &callee, "/b.kls");
    // Whether a reference is shared follows its binding: p is bound to shared.x and counts as
    // shared, q is bound to a local and does not, and the unbound r does not. A direct shared.z
    // reference counts as shared.
    EXPECT_EQ(isSharedReference(&callee, Expr("PARAM.p").get()), 1);
    EXPECT_EQ(isSharedReference(&callee, Expr("PARAM.q").get()), 0);
    EXPECT_EQ(isSharedReference(&callee, Expr("PARAM.r").get()), 0);
    EXPECT_EQ(isSharedReference(&callee, Expr("shared.z").get()), 1);
}

TEST_F(VariablesTest, SharedVariablesLiveInTheGlobalScope) {
    auto context = newRoot();
    EXPECT_EQ(assignText(*context, "shared.runtimeTestValue", "g"), 1);
    auto other = newRoot();
    EXPECT_EQ(evalText(*other, "shared.runtimeTestValue"), "g");
    CObjectRef container;
    ASSERT_EQ(getVariableContainer(other.get(), Expr("shared.runtimeTestValue").get(), container),
              1);
    EXPECT_EQ(container.get(), &GlobalScope);
    Expr name("shared.runtimeTestValue");
    // The variable is deleted from GlobalScope so it does not carry over into other tests.
    GlobalScope.deleteVariable(other.get(), name.get());
}

TEST_F(VariablesTest, AColumnOfTheCurrentRowHidesNamesWithoutAPath) {
    auto context = newRoot();
    setLocal(*context, "price", "local");
    // A one-row recordset with column price at position 0, holding 9.50, is made the current row.
    CZarvRecordset query(OBJ_BUILT_RECORDSET, "q", 0, false);
    query.columns()[vxstring("price")] = 0;
    ASSERT_EQ(query.rows().appendEmptyRow(1), 1);
    ASSERT_TRUE(query.rows().moveFirst());
    query.rows().setCell(0, "9.50");
    context->currentRow = &query;
    EXPECT_EQ(evalText(*context, "price"), "9.50");
    // While a row is current, its column hides the unscoped name and even shared.price.
    // variables.price still reaches the local.
    EXPECT_EQ(evalText(*context, "shared.price"), "9.50") << "a prefix without a path is no escape";
    EXPECT_EQ(evalText(*context, "variables.price"), "local");
    // With no current row, the unscoped name reads the local again.
    context->currentRow = nullptr;
    EXPECT_EQ(evalText(*context, "price"), "local");
}

TEST_F(VariablesTest, CallerParamIsTheCallersOwnParameter) {
    auto top = newRoot();
    top->outgoingParams = new ParamMap;
    CScriptValue value;
    value.setString("old");
    top->outgoingParams->byValue[vxstring("p")].push_back(value);
    CScriptContext middle;
    initChildContext(top.get(), &middle, "/m.kls");
    middle.outgoingParams = new ParamMap;
    CScriptContext inner;
    initChildContext(&middle, &inner, "/i.kls");
    // From inner, Caller.PARAM.p is middle's own parameter, the value top passed. The write lands
    // in top's map, and middle's outgoing map stays empty.
    EXPECT_EQ(assignText(inner, "Caller.PARAM.p", "new"), 1);
    EXPECT_EQ(evalText(middle, "PARAM.p"), "new");
    EXPECT_TRUE(middle.outgoingParams->byValue.empty());
}

TEST_F(VariablesTest, DisplayNames) {
    auto context = newRoot();
    struct {
        const char* expression;
        const char* name;
    } cases[] = {
        {"PARAM.s.m", "PARAM.m"},          {"a.b.c", "a.b.c"},           {"x[4]", "x"},
        {"shared.x", "SHARED.x"},          {"Caller.a.b", "CALLER.a.b"}, {"url.q", "URL.q"},
        {"error.VarName", "ERROR.VarName"}};
    for (const auto& c : cases) {
        Expr expr(c.expression);
        ASSERT_TRUE(expr) << c.expression;
        vxstring name;
        formatVariableName(context.get(), expr.get(), name);
        EXPECT_STREQ(name, c.name) << c.expression;
    }
}

TEST_F(VariablesTest, UndefinedVariablesAreLoggedAtLevelThree) {
    setLogLevel(3);
    auto context = newRoot();
    EXPECT_EQ(evalText(*context, "x"), "<fail>");
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "10810");
    EXPECT_NE(logText().find("Error: Trying to refer to undefined variable x"), std::string::npos)
        << logText();

    auto indexed = newRoot();
    // arr has two elements, so reading index 5 fails with 12120, and the log message carries both
    // the index and the name.
    setLocal(*indexed, "arr", "0", 0);
    setLocal(*indexed, "arr", "1", 1);
    EXPECT_EQ(evalText(*indexed, "arr[5]"), "<fail>");
    EXPECT_EQ(errorField(*indexed, PredefinedName::ERRORCODE), "12120");
    const char* message =
        "Error: Trying to refer index (5) which is larger than the array size for variable arr";
    EXPECT_NE(logText().find(message), std::string::npos) << logText();
}

TEST_F(VariablesTest, QuietLookupsOnlyStopThePage) {
    auto context = newRoot();
    // With quiet lookups, a failed read sets no error code but still asks for the page to stop.
    context->quietLookups = 1;
    EXPECT_EQ(evalText(*context, "x"), "<fail>");
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "<absent>");
    EXPECT_EQ(context->stopRequested, 1);
}

TEST_F(VariablesTest, ErrorFieldAccessors) {
    auto context = newRoot();
    CScriptContext child;
    initChildContext(context.get(), &child, "/c.kls");
    // The child writes FILENAME, and the root reads it back. setErrorFieldIfAbsent then leaves
    // "/one" in place.
    EXPECT_EQ(setErrorFieldText(&child, PredefinedName::FILENAME, "/one", 0), 1);
    EXPECT_EQ(errorField(*context, PredefinedName::FILENAME), "/one") << "one ERROR per request";
    setErrorFieldIfAbsent(&child, PredefinedName::FILENAME, "/two", 0);
    EXPECT_EQ(errorField(child, PredefinedName::FILENAME), "/one");
    removeErrorField(&child, PredefinedName::FILENAME);
    EXPECT_EQ(errorField(child, PredefinedName::FILENAME), "<absent>");
    // Removing the field a second time, when it is already absent, is allowed.
    removeErrorField(&child, PredefinedName::FILENAME);
}

TEST_F(VariablesTest, SessionIdComesFromUrlFormThenCookies) {
    auto context = newRoot();
    vxstring id;
    // With no session id anywhere in the request, the search returns 0.
    EXPECT_EQ(findSessionIdInRequest(context.get(), id), 0);
    pageOf(*context).cookies[vxstring("ZVSESSIONID")] = vxstring("cookie");
    pageOf(*context).formVars[vxstring("zvsessionid")] = vxstring("form");
    // With both a cookie and a form value present, the form value is taken.
    ASSERT_EQ(findSessionIdInRequest(context.get(), id), 1);
    EXPECT_STREQ(id, "form");
}

TEST_F(VariablesTest, ObjectAttributesFindAndPlaceObjects) {
    auto context = newRoot();
    ASSERT_NE(context->localScope.setNestedField("s", 0), nullptr);
    EXPECT_EQ(assignText(*context, "s.m", "1"), 1);
    CObjectRef s;
    ASSERT_TRUE(context->localScope.getMemberObject(context.get(), "s", 0, s));

    CObjectRef found;
    // A literal name finds the local object s, just as the variable s holding it does. An unknown
    // literal name still returns 1, with a null object.
    EXPECT_EQ(getObjectFromVariable(context.get(), Expr("\"s\"").get(), found), 1);
    EXPECT_EQ(found.get(), s.get()) << "a literal name is a local variable";
    EXPECT_EQ(getObjectFromVariable(context.get(), Expr("s").get(), found), 1);
    EXPECT_EQ(found.get(), s.get()) << "a variable holding the object";
    EXPECT_EQ(getObjectFromVariable(context.get(), Expr("\"nothing\"").get(), found), 1);
    EXPECT_EQ(found.get(), nullptr);

    ObjectNameRef target;
    CObjectRef container;
    // A literal "shared.q" resolves into GlobalScope, while a plain "q" resolves into the local
    // scope.
    ASSERT_EQ(resolveObjectVariable(context.get(), Expr("\"shared.q\"").get(), target, container),
              1);
    EXPECT_EQ(container.get(), &GlobalScope);
    ASSERT_EQ(resolveObjectVariable(context.get(), Expr("\"q\"").get(), target, container), 1);
    EXPECT_EQ(container.get(), &context->localScope);
    EXPECT_EQ(getQueryForPrint(context.get(), Expr("\"s\"").get(), found), 1)
        << "a structure is not run as a query";
}

}  // namespace

}  // namespace variables_test
