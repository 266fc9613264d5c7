// The run context: defaults, what a child takes over from its caller, what
// the destructor frees, and the mail messages a request composes.
#include "tests/runtime/runtime_kit.h"

#include "tests/support/mail_kit.h"
#include "server/core/base/process_locks.h"
#include "server/runtime/mail_compose.h"

namespace script_context_test {

using namespace runtime_kit;

namespace {

// A request object that reports its destruction.
class CountedRequest : public cgiClass {
public:
    // Keeps only a reference to the caller's counter, so that counter must outlive the object;
    // each destruction adds one to it.
    explicit CountedRequest(int& destroyed) : destroyed_(destroyed) {}
    ~CountedRequest() override { ++destroyed_; }

private:
    int& destroyed_;
};

// A fresh context is its own root and has no caller, no request object and no debug session.
TEST(ScriptContext, ARootStartsEmpty) {
    CScriptContext context;
    EXPECT_EQ(context.root, &context);
    EXPECT_EQ(context.caller, nullptr);
    EXPECT_EQ(context.isChild, 0);
    EXPECT_EQ(context.output, nullptr);
    EXPECT_EQ(context.debugSession, nullptr);
    EXPECT_EQ(context.errorsSuppressed, 0);
    EXPECT_EQ(context.formCounter, 1);
    // The client touch value starts at -1, while the form counter starts at 1.
    EXPECT_EQ(context.clientTouchValue, -1);
    // All five permission flags start at 1.
    for (unsigned char flag :
         {context.allowFileRead, context.allowFileWrite, context.allowReserved1,
          context.allowRunProgram, context.allowReserved2})
        EXPECT_EQ(flag, 1);
    EXPECT_EQ(context.localScope.kind(), OBJ_STRUCTURE);
    // A count of 1 means nothing but the context itself holds each embedded scope.
    EXPECT_EQ(context.localScope.refCount(), 1) << "the embedded scopes hold their own reference";
    EXPECT_EQ(context.systemScope.refCount(), 1);
    EXPECT_FALSE(context.localScope.isShared());
}

// The root owns the request object; the child shares the same pointer and must not destroy it.
TEST(ScriptContext, AChildTakesOverItsCallersRequestAndCopies) {
    int destroyed = 0;
    {
        CScriptContext root;
        root.output = new CountedRequest(destroyed);
        root.logId = 42;
        root.logicalDir = "/app";
        // The error template is heap text, so the child can be given a copy of its own.
        root.errorTemplate = strdup("/err.kls");
        root.clientStateOn = 1;
        root.clientName = "shop";
        root.formCounter = 3;
        {
            CScriptContext child;
            initChildContext(&root, &child, "/child.kls");
            EXPECT_EQ(child.isChild, 1);
            EXPECT_EQ(child.caller, &root);
            EXPECT_EQ(child.root, &root);
            EXPECT_EQ(child.output, root.output);
            EXPECT_EQ(child.logId, 42u);
            EXPECT_STREQ(child.currentScript, "/child.kls");
            EXPECT_STREQ(child.logicalDir, "/app");
            EXPECT_STREQ(child.clientName, "shop");
            EXPECT_EQ(child.clientStateOn, 1);
            EXPECT_EQ(child.formCounter, 3);
            ASSERT_NE(child.errorTemplate, nullptr);
            EXPECT_NE(child.errorTemplate, root.errorTemplate) << "a copy, not the same text";
            // Changing the child's copy must leave the root's text as "/err.kls"; this proves the
            // two do not share storage.
            child.errorTemplate[1] = 'X';
            EXPECT_STREQ(root.errorTemplate, "/err.kls");
        }
        // The child has gone out of scope, but the counter is still 0.
        EXPECT_EQ(destroyed, 0) << "a child leaves the request object alone";
    }
    EXPECT_EQ(destroyed, 1) << "the root destroys it";
}

TEST(ScriptContext, TheDestructorFreesWhatTheContextOwns) {
    // Run under the sanitizer build, a leak or a double free shows here.
    CScriptContext context;
    // Every field set here points to heap memory that only the destructor releases when the
    // context leaves scope at the end of the test.
    context.scriptPath = strdup("/x.kls");
    context.pendingCookies = new vxstring("Set-Cookie: a=b");
    context.pendingLocation = new vxstring("Location: /");
    context.outgoingParams = new ParamMap;
    context.outgoingParams->byValue[vxstring("p")].emplace_back();
    context.customTagParams = new ParamMap;
    context.sessionParams = new std::list<SessionParam>(1);
    context.attachmentNames = new std::list<vxstring>(2);
    context.queryDebugList = new QueryDebugList(1);
    context.errorMailAddress = strdup("a@b");
    // Held as a native library's lock call leaves it: the destructor
    // gives it back.
    nativeCallbackMutex.lock();
    context.nativeLibraryActive = 1;
    CScriptValue value;
    value.setString("v");
    // A member in the local scope gives the destructor a filled scope to release.
    context.localScope.setMember("x", false, value, 0);
}

// Empties the mail queue before each test, so queue counts start at zero.
class MailComposeTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        clearMailQueue();
    }
};

// Inner messages are committed first, so "Inner" is queued at index 0 and the outer message at
// index 1. Each body goes to the message open at the time.
TEST_F(MailComposeTest, MessagesNestAndCommitInnermostFirst) {
    auto context = newRoot();
    cgiClass* request = context->output;
    ASSERT_EQ(
        startMailMessage(context.get(), request, "s@x", "outer@x", "", "", "Outer", 0, "", ""), 1);
    ASSERT_EQ(
        startMailMessage(context.get(), request, "s@x", "inner@x", "", "", "Inner", 1, "", ""), 1);
    EXPECT_EQ(appendMailBody(context.get(), request, "<b>in</b>"), 1);
    EXPECT_EQ(commitMailMessage(context.get(), request), 1);
    EXPECT_EQ(appendMailBody(context.get(), request, "out"), 1);
    EXPECT_EQ(commitMailMessage(context.get(), request), 1);
    // Once both messages are committed, no message is open.
    EXPECT_EQ(request->currentMail, nullptr);
    // With no message open, appending a body returns 0.
    EXPECT_EQ(appendMailBody(context.get(), request, "none"), 0);
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].subject, "Inner");
    EXPECT_EQ(mails[0].htmlBody, "<b>in</b>");
    EXPECT_EQ(mails[1].to, "outer@x");
    EXPECT_EQ(mails[1].textBody, "out");
}

TEST_F(MailComposeTest, AFailedCommitRaises10230) {
    // The message file has an empty [ErrorMsg] section, so the check rests on the error code
    // alone.
    writeMessageFile("[ErrorMsg]\n");
    auto context = newRoot();
    cgiClass* request = context->output;
    ASSERT_EQ(startMailMessage(context.get(), request, "s@x", "t@x", "", "", "S", 0, "", ""), 1);
    // A full queue makes the commit fail.
    zarvtest::fillMailQueue();
    EXPECT_EQ(commitMailMessage(context.get(), request), 0);
    // The queue is emptied again right after the failed commit.
    clearMailQueue();
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "10230");
    // A failed commit still closes the current message.
    EXPECT_EQ(request->currentMail, nullptr);
}

}  // namespace

}  // namespace script_context_test
