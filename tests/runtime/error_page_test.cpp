// Script errors: the ERROR fields, the standard error page and its message
// texts, script exceptions for runtime errors, and the notification mail.
#include "tests/runtime/interp_kit.h"

#include "server/compiler/instruction.h"
#include "server/core/settings/host_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/compiler/opcodes/set.h"
#include "tests/support/mail_kit.h"
#include "server/runtime/diagnostics.h"

namespace error_page_test {

using namespace runtime_kit;

namespace {

// The page's opening when the message file has no header key; expected pages are assembled from
// it, so it must match the server's default head byte for byte.
const char kDefaultHead[] =
    "<HR><H2> Zarvel&#153 Encountered Error(s) While Processing Request </H2><TABLE "
    "BORDER><TR><TD>\n";
// The default closing text, used the same way; a footer key in the message file replaces it, as
// FrameKeysReplaceTheDefaults shows.
const char kDefaultFooter[] =
    "\n</TD></TR></TABLE> Please inform the <a href=\"\">site administrator</a> \n"
    "that this error has occurred (be sure to include the contents of this page in your message "
    "to the administrator). <HR>\n";

// Each test makes its own root context with newRoot and writes its own message file, or none, so
// no page text or error field carries over between tests.
class ErrorPageTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The mail queue starts empty in every test, so tests that count queued mails see only
        // their own, and a queue filled earlier cannot drop a mail.
        clearMailQueue();
    }

    // Sets the instruction whose tag name and line the error records.
    void runningInstruction(CScriptContext& context, int opcode, int line) {
        instruction_.opcode = opcode;
        instruction_.line = line;
        // Points into the fixture's member, so the pointer stays valid for the whole test; a local
        // Instruction would be gone once this method returned.
        context.currentInstruction = &instruction_;
    }

    Instruction instruction_;
};

// With only the section header in the file, every part of the page falls back to its "missing"
// placeholder, and the raise still returns 1 and fills every ERROR field.
TEST_F(ErrorPageTest, AMessageFileWithoutKeysGivesTheDefaultPage) {
    writeMessageFile("[ErrorMsg]\n");
    auto context = newRoot();
    runningInstruction(*context, OP_SET, 3);
    EXPECT_EQ(raiseScriptError(context.get(), "10810", context->output, nullptr, 0), 1);
    std::string expected = std::string(kDefaultHead) + "<h3>Error Message:</h3><p>\n" +
                           "Error Code = 10810: (Error message missing)" +
                           "\nOccurred in KelSet around line(3) in Script File /a.kls\n" +
                           "<h3>Explanation:</h3><p>\n" + "None.  (Explanation message missing)" +
                           "<h3>Troubleshooting Information:</h3><p>\n" +
                           "None.  (Troubleshooting Information missing)" + kDefaultFooter;
    EXPECT_EQ(pageOf(*context).page, expected);
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "10810");
    // "/a.kls" is the script that newRoot gives the context; the page and SCRIPT field both report
    // it.
    EXPECT_EQ(errorField(*context, PredefinedName::SCRIPT), "/a.kls");
    EXPECT_EQ(errorField(*context, PredefinedName::LINENO), "3");
    EXPECT_EQ(errorField(*context, PredefinedName::TAGNAME), "KelSet");
    // The raise asks the script to stop; inErrorHandling is 0 once the page is written.
    EXPECT_EQ(context->stopRequested, 1);
    EXPECT_EQ(context->inErrorHandling, 0);
}

// A "#" expression has no tag name, yet the page still tells where it
// failed: the TAGNAME field is there, empty, and the line is that of the
// most recent tag.
TEST_F(ErrorPageTest, AnExpressionErrorNamesItsLine) {
    // Builtins are registered because the scripts below are compiled and run, not just raised by
    // hand.
    registerAllBuiltins();
    writeMessageFile("[ErrorMsg]\n");
    const struct {
        const char* script;
        const char* line;
    } cases[] = {
        {"<kelset a = 1>\n\n#1/0#", "1"},
        {"\n<kelprint>\n#1/0#</kelprint>", "2"},
        {"\n\n<kelprint>#nosuch#</kelprint>", "3"},
    };
    for (const auto& c : cases) {
        auto context = newRoot();
        interp_kit::Compiled compiled(c.script);
        ASSERT_TRUE(compiled.ok()) << c.script;
        executeInstructions(context.get(), compiled.code(), 0, nullptr);
        const std::string& page = pageOf(*context).page;
        // Two blanks after "Occurred in" because the tag name is empty for an expression.
        std::string occurred = std::string("(Error message missing)\nOccurred in  around line(") +
                               c.line + ") in Script File /a.kls\n<h3>Explanation:";
        EXPECT_NE(page.find(occurred), std::string::npos) << c.script << "\n" << page;
        EXPECT_EQ(errorField(*context, PredefinedName::TAGNAME), "") << c.script;
        EXPECT_EQ(errorField(*context, PredefinedName::LINENO), c.line) << c.script;
    }
}

// With soapService set the raise writes a SOAP fault with its own status and content type instead
// of the HTML page.
TEST_F(ErrorPageTest, ASoapRequestGetsAFaultInsteadOfAPage) {
    writeMessageFile("[ErrorMsg]\n10260c=Cannot open #Error.FILENAME#\n");
    auto context = newRoot();
    context->output->soapService = 1;
    // "<f>" is substituted into the 10260c text and comes out escaped as "&lt;f&gt;" in the fault.
    setErrorFieldText(context.get(), PredefinedName::FILENAME, "<f>", 0);
    EXPECT_EQ(raiseScriptError(context.get(), "10260", context->output, "a<b", 0), 1);
    const std::string& page = pageOf(*context).page;
    EXPECT_EQ(page.find("<HTML"), std::string::npos) << page;
    // The status line must start at offset 0 or 1: at most one character may come before it.
    EXPECT_LE(page.find("Status:  500 Internal Server Error \r\nContent-Type: text/xml\r\n"), 1u)
        << page;
    EXPECT_NE(page.find("<faultcode>SOAP-ENV:Server</faultcode>"), std::string::npos) << page;
    EXPECT_NE(page.find("Error Code = 10260: Cannot open &lt;f&gt;"), std::string::npos) << page;
    // The raise's message argument follows the comment after ". ", escaped as well.
    EXPECT_NE(page.find(". a&lt;b"), std::string::npos) << "a fault carries the raw text";
    EXPECT_EQ(context->output->outputEnabled, 1) << "output is switched back on";
    EXPECT_EQ(context->soapReplyWritten, 1);
}

// No message file is written here: both calls return 0 and the page stays empty.
TEST_F(ErrorPageTest, WithoutAMessageFileNoPageIsMade) {
    auto context = newRoot();
    vxstring fault;
    EXPECT_EQ(writeErrorPage(context.get(), "10810", context->output, nullptr, fault), 0);
    EXPECT_EQ(raiseScriptError(context.get(), "10810", context->output, nullptr, 0), 0);
    EXPECT_EQ(pageOf(*context).page, "");
}

// The message file is kept open between pages (a page for want of
// descriptors needs its texts), yet each page reads it as it is now:
// rewritten in place at the same size, replaced by another file, removed.
TEST_F(ErrorPageTest, TheMessageFileKeptOpenIsReadAsItIsNow) {
    // Raises 10810 by evaluating an undefined name and returns the comment. The offset 20 skips
    // "Error Code = 10810: " (13 + 5 + 2 characters), and the text runs up to the next "<h3>".
    auto commentOfAPage = [&]() {
        auto context = newRoot();
        evalText(*context, "missing");
        const std::string& page = pageOf(*context).page;
        size_t at = page.find("Error Code = 10810: ");
        return at == std::string::npos ? std::string("<no page>")
                                       : page.substr(at + 20, page.find("<h3>", at) - at - 20);
    };
    writeMessageFile("[ErrorMsg]\n10810c=first\n");
    EXPECT_EQ(commentOfAPage(), "first");
    // "first" and "other" are both five letters, so the file is rewritten in place at the same
    // size; the new text must still be read.
    writeMessageFile("[ErrorMsg]\n10810c=other\n");
    EXPECT_EQ(commentOfAPage(), "other");
    writeFile(messageFile() + ".new", "[ErrorMsg]\n10810c=a new file\n");
    // Renaming over the name puts another file there; a handle to the old file would still read
    // "first"-era text, so the new text shows the file is looked up again.
    ASSERT_EQ(std::rename((messageFile() + ".new").c_str(), messageFile().c_str()), 0);
    EXPECT_EQ(commentOfAPage(), "a new file");
    // With the file gone no page is made at all, and writing it back makes pages again.
    ASSERT_EQ(std::remove(messageFile().c_str()), 0);
    EXPECT_EQ(commentOfAPage(), "<no page>");
    writeMessageFile("[ErrorMsg]\n10810c=back again\n");
    EXPECT_EQ(commentOfAPage(), "back again");
}

// The c text fills the page and ERRORCOMMENT, the e text keeps its quotes once, and the t text
// names an undefined variable, so it falls back to its placeholder.
TEST_F(ErrorPageTest, MessageTextsFillTheFieldsAndThePage) {
    writeMessageFile(
        "[ErrorMsg]\n"
        "10810c=Variable #Error.VarName# is not defined\n"
        "10810e=Say \"hello\" to #Error.VarName#\n"
        "10810t=Look for #NoSuchVariable# here\n"
        "10220c=File #Error.FILENAME# not found\n");
    auto context = newRoot();
    EXPECT_EQ(evalText(*context, "missing"), "<fail>");
    const std::string& page = pageOf(*context).page;
    EXPECT_NE(page.find("Error Code = 10810: Variable missing is not defined"), std::string::npos)
        << page;
    EXPECT_NE(page.find("Say \"hello\" to missing"), std::string::npos) << "the quote shows once";
    EXPECT_NE(page.find("None.  (Troubleshooting Information missing)"), std::string::npos)
        << "a text naming an undefined variable is lost, and raises nothing: " << page;
    // A second search, started just past the first match, must find nothing: the failing t text
    // does not raise a second report.
    EXPECT_EQ(page.find("Error Code = ", page.find("Error Code = ") + 1), std::string::npos)
        << "one page only";
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "10810");
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCOMMENT),
              "Variable missing is not defined");
}

// Text from the request is escaped on the page, while the ERROR fields keep it raw.
TEST_F(ErrorPageTest, RequestTextIsEscapedOnThePageOnly) {
    writeMessageFile("[ErrorMsg]\n10220e=Cannot open #Error.FILENAME#\n");
    auto context = newRoot();
    runningInstruction(*context, OP_SET, 1);
    // A script path with markup shows that the "Script File" part is escaped too.
    context->currentScript = "/<b>.kls";
    setErrorFieldText(context.get(), PredefinedName::FILENAME, "<i>", 0);
    raiseScriptError(context.get(), "10220", context->output, "<b>", 0);
    const std::string& page = pageOf(*context).page;
    EXPECT_NE(page.find(" in Script File /&lt;b&gt;.kls"), std::string::npos) << page;
    // The explanation, ". " and the raise's message argument follow one another, all escaped.
    EXPECT_NE(page.find("Cannot open &lt;i&gt;. &lt;b&gt;"), std::string::npos) << page;
    EXPECT_EQ(page.find("<i>"), std::string::npos) << page;
    EXPECT_EQ(errorField(*context, PredefinedName::FILENAME), "<i>") << "ERROR keeps the raw value";
    EXPECT_EQ(errorField(*context, PredefinedName::SCRIPT), "/<b>.kls");
    EXPECT_EQ(errorField(*context, PredefinedName::ERROREXPLANATION), "Cannot open <i>");
}

// Keys under 00000 frame every page: the header first, the c, e and t texts before each section,
// the footer last; missing sections still get placeholders.
TEST_F(ErrorPageTest, FrameKeysReplaceTheDefaults) {
    writeMessageFile(
        "[ErrorMsg]\n"
        "00000header=<H1>oops</H1>\n00000c=[c]\n00000e=[e]\n00000t=[t]\n"
        "00000footer=mail #AdminEmail__#\n");
    // The footer's #AdminEmail__# is filled from this setting.
    scriptSettings.AdminEmail = "admin@example.org";
    auto context = newRoot();
    vxstring fault;
    ASSERT_EQ(writeErrorPage(context.get(), "12080", context->output, nullptr, fault), 1);
    EXPECT_EQ(pageOf(*context).page,
              "<H1>oops</H1>[c]Error Code = 12080: (Error message missing)[e]None.  (Explanation "
              "message missing)[t]None.  (Troubleshooting Information missing)mail "
              "admin@example.org");
}

TEST_F(ErrorPageTest, TheFooterVariableHasADefaultAddress) {
    writeMessageFile("[ErrorMsg]\n00000footer=mail #AdminEmail__#\n");
    // With no admin address set here, #AdminEmail__# falls back to an address built on
    // serverDomain.
    hostSettings.serverDomain = "example.net";
    auto context = newRoot();
    vxstring fault;
    ASSERT_EQ(writeErrorPage(context.get(), "12080", context->output, nullptr, fault), 1);
    EXPECT_NE(pageOf(*context).page.find("mail webmaster@example.net"), std::string::npos);
}

// A header that cannot be evaluated makes writeErrorPage return 0.
TEST_F(ErrorPageTest, ABrokenFrameTextMakesNoPage) {
    writeMessageFile("[ErrorMsg]\n00000header=#(#\n");
    auto context = newRoot();
    vxstring fault;
    EXPECT_EQ(writeErrorPage(context.get(), "12080", context->output, nullptr, fault), 0);
    // Lookups made quiet while the frame is evaluated are switched back even when that evaluation
    // fails.
    EXPECT_EQ(context->root->quietLookups, 0) << "quiet lookups are restored";
}

// Quotes are doubled only outside "#" expressions: say "hi" becomes "say ""hi""" inside outer
// quotes. A literal "##" is left alone, and empty text becomes a pair of quotes.
TEST_F(ErrorPageTest, QuotingDoublesQuotesOutsideExpressions) {
    auto context = newRoot();
    struct {
        const char* text;
        const char* quoted;
    } cases[] = {{"plain", "\"plain\""},
                 {"say \"hi\"", "\"say \"\"hi\"\"\""},
                 {"#f(\"x\")# and \"q\"", "\"#f(\"x\")# and \"\"q\"\"\""},
                 {"50## off", "\"50## off\""},
                 {"", "\"\""}};
    for (const auto& c : cases) {
        vxstring text(c.text);
        quoteMessageText(context.get(), text);
        EXPECT_STREQ(text, c.quoted) << c.text;
    }
}

TEST_F(ErrorPageTest, RuntimeErrorsCanBeThrownAsScriptExceptions) {
    writeMessageFile("[ErrorMsg]\n");
    // With this setting the raise throws ZarvThrowedException carrying the code and message, and
    // writes no page.
    scriptSettings.ThrowExceptionForZarvError = 1;
    auto context = newRoot();
    runningInstruction(*context, OP_SET, 7);
    try {
        raiseScriptError(context.get(), "10260", context->output, "/data/x.txt", 0);
        ADD_FAILURE() << "no exception";
    } catch (const ZarvThrowedException& error) {
        EXPECT_STREQ(error.code, "10260");
        EXPECT_STREQ(error.message, "/data/x.txt");
        EXPECT_EQ(error.systemError, 1);
    }
    EXPECT_EQ(pageOf(*context).page, "") << "a thrown error shows nothing";

    runningInstruction(*context, OP_SET, 9);
    // With the final argument 1 the same setting gives a normal page and return value instead of a
    // throw.
    EXPECT_EQ(raiseScriptError(context.get(), "10250", context->output, nullptr, 1), 1);
    EXPECT_NE(pageOf(*context).page.find("Error Code = 10250"), std::string::npos);
    EXPECT_EQ(errorField(*context, PredefinedName::LINENO), "9") << "each error names its own line";
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "10250");
}

TEST_F(ErrorPageTest, AnErrorWhileHandlingOneIsNotShownAgain) {
    writeMessageFile("[ErrorMsg]\n");
    auto context = newRoot();
    // While an error is being handled, a further raise returns 1 and writes nothing.
    context->inErrorHandling = 1;
    EXPECT_EQ(raiseScriptError(context.get(), "10810", context->output, nullptr, 0), 1);
    EXPECT_EQ(pageOf(*context).page, "");
    context->inErrorHandling = 0;
}

TEST_F(ErrorPageTest, SuppressedErrorsRecordNothing) {
    writeMessageFile("[ErrorMsg]\n");
    auto context = newRoot();
    // A suppressed error leaves ERRORCODE absent, writes no page and does not stop the script,
    // though the raise returns 1.
    context->errorsSuppressed = 1;
    EXPECT_EQ(raiseScriptError(context.get(), "10810", context->output, nullptr, 0), 1);
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "<absent>");
    EXPECT_EQ(pageOf(*context).page, "");
    EXPECT_EQ(context->stopRequested, 0);
}

// The error template runs instead of the standard page, the ERROR fields are still set, and
// currentScript is back to the failing script afterwards.
TEST_F(ErrorPageTest, AnErrorTemplateRunsInsteadOfThePage) {
    writeMessageFile("[ErrorMsg]\n10810c=Standard page\n");
    // Without template paths a template name is its own physical path.
    std::string templatePath = dir_ + "/error_template.kls";
    writeFile(templatePath, "template page");
    auto context = newRoot();
    context->errorTemplate = strdup(templatePath.c_str());
    EXPECT_EQ(raiseScriptError(context.get(), "10810", context->output, nullptr, 0), 1);
    EXPECT_EQ(pageOf(*context).page, "template page");
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "10810");
    EXPECT_EQ(std::string(context->currentScript), "/a.kls");
    // The template stays compiled in the script cache; empty it so the
    // process ends holding nothing.
    context.reset();
    clearScriptCache();
}

// Password-like form fields and the session id appear as "****" in the mail, an ordinary field
// keeps its value, and the cookie value does not appear at all.
TEST_F(ErrorPageTest, TheNotificationMailMasksSecrets) {
    writeMessageFile("[ErrorMsg]\n10810e=Undefined #Error.VarName#\n");
    logSettings.LogSendEmail = 1;
    scriptSettings.AdminEmail = "admin@example.org";
    hostSettings.serverAddress = "192.0.2.7";
    hostSettings.serverDomain = "host.example.org";
    auto context = newRoot();
    PageCapture& request = pageOf(*context);
    request.formVars[vxstring("Password")] = vxstring("secret1");
    request.formVars[vxstring("newPwd")] = vxstring("secret2");
    request.formVars[vxstring("user")] = vxstring("ann");
    request.urlVars[vxstring("ZVSESSIONID")] = vxstring("secret3");
    request.cookies[vxstring("CLIENTUCID")] = vxstring("secret4");
    EXPECT_EQ(evalText(*context, "missing"), "<fail>");

    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 1u);
    const MailMessage& mail = mails[0];
    EXPECT_EQ(mail.subject,
              " Zarvel Auto Notification: Error 10810 occurred at Server IP: 192.0.2.7");
    EXPECT_EQ(mail.to, "admin@example.org");
    EXPECT_EQ(mail.sender, "zarvel@host.example.org");
    EXPECT_NE(mail.textBody.find("Explanation = Undefined missing"), std::string::npos)
        << mail.textBody;
    EXPECT_NE(mail.textBody.find("Password=****\n"), std::string::npos) << mail.textBody;
    EXPECT_NE(mail.textBody.find("newPwd=****\n"), std::string::npos) << mail.textBody;
    EXPECT_NE(mail.textBody.find("ZVSESSIONID=****\n"), std::string::npos) << mail.textBody;
    EXPECT_NE(mail.textBody.find("user=ann\n"), std::string::npos) << mail.textBody;
    for (const char* secret : {"secret1", "secret2", "secret3", "secret4"})
        EXPECT_EQ(mail.textBody.find(secret), std::string::npos) << secret;
    // The mail being built is cleared once it is queued.
    EXPECT_EQ(request.currentMail, nullptr);
}

TEST_F(ErrorPageTest, SoapDecodingFaultsSendNoMail) {
    writeMessageFile("[ErrorMsg]\n");
    logSettings.LogSendEmail = 1;
    scriptSettings.AdminEmail = "admin@example.org";
    // Each of these codes still gets a page, yet none of them queues a mail.
    for (const char* code : {"20001", "20002", "20004"}) {
        auto context = newRoot();
        raiseScriptError(context.get(), code, context->output, nullptr, 0);
        EXPECT_NE(pageOf(*context).page.find(code), std::string::npos);
    }
    EXPECT_TRUE(zarvtest::queuedMails().empty());
}

TEST_F(ErrorPageTest, AMailThatCannotBeQueuedIsDroppedAndThePageStays) {
    writeMessageFile("[ErrorMsg]\n");
    logSettings.LogSendEmail = 1;
    scriptSettings.AdminEmail = "admin@example.org";
    // With the queue at its limit the mail is dropped: the raise still returns 1, the queue stays
    // at kMailQueueLimit, and the error is still recorded.
    zarvtest::fillMailQueue();
    auto context = newRoot();
    EXPECT_EQ(raiseScriptError(context.get(), "12080", context->output, nullptr, 0), 1);
    EXPECT_EQ(queuedMailCount(), kMailQueueLimit);
    // The queue is emptied so the full queue does not outlast this test.
    clearMailQueue();
    EXPECT_EQ(pageOf(*context).currentMail, nullptr);
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "12080");
}

TEST_F(ErrorPageTest, AnErrorTemplateIsCopiedIntoTheMailAndTheCopyRemoved) {
    writeMessageFile("[ErrorMsg]\n");
    logSettings.LogSendEmail = 1;
    scriptSettings.AdminEmail = "admin@example.org";
    auto context = newRoot();
    context->errorTemplate = strdup("/errors/page.kls");
    // The recipient is taken from errorMailAddress, not from AdminEmail.
    context->errorMailAddress = strdup("ops@example.org");
    // The stand-in template writes nothing; what the page gets meanwhile is
    // what the copy holds.
    std::string before;
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        before = cwd;
    }
    // The working directory is dir_ while the raise runs, so the listing below looks where a copy
    // made relative to it would lie.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(raiseScriptError(context.get(), "10810", context->output, nullptr, 0), 1);
    std::string listing;
    {
        // The temporary files' names; the log, opened with its path, is not one.
        std::string command = "ls '" + dir_ +
                              "' | grep -v '^zarvel\\.log$' | grep -c '^zarv[0-9a-f]' > '" + dir_ +
                              "/count'";
        // The count of names starting with "zarv" and a hex digit, the log excluded, is written to
        // a file; "0\n" means no copy was left behind.
        EXPECT_GE(std::system(command.c_str()), 0);
        listing = readFile(dir_ + "/count");
    }
    // The old directory is restored before the checks, so later tests resolve relative paths as
    // before.
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(listing, "0\n") << "the copy file is removed";
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, "ops@example.org");
    // Output capture is switched off again once the copy has been written into the mail.
    EXPECT_EQ(context->output->captureSink, nullptr);
}

}  // namespace

}  // namespace error_page_test
