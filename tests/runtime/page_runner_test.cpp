// The page runner in process: the header block in each of its forms, the
// push boundary, the exception ladder (an unknown exception gives 12140 and
// a "__RESTART" notice), registration of subroutine sets, the global-script
// search, the syntax-error text and the special-request fallback.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/print.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/compiler_settings.h"
#include "server/core/settings/host_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/core/settings/path_settings.h"
#include "server/core/startup.h"
#include "server/core/template_settings.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/syntax_page.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/descriptors_used_up.h"
#include "tests/support/fake_supervisor.h"

namespace page_runner_test {

namespace {

using runtime_kit::PageCapture;
using runtime_kit::readFile;
using runtime_kit::RuntimeTest;
using runtime_kit::SiteRuntimeTest;
using runtime_kit::writeFile;

// The push boundary that every push test compares against: four dashes and sixty-three zeros, so 4
// + 63 = 67 characters, as PushBoundaryHas67Characters checks. The closing boundary is this text
// with two dashes after it.
const std::string kBoundary = "----" + std::string(63, '0');

// Replaces an opcode's executor for one test.
class ExecutorSwap {
public:
    // The constructor installs the new executor and keeps what setOpcodeExecutor returns as the
    // one it replaced. The destructor puts that one back when the scope ends, even when an ASSERT
    // leaves the test early.
    ExecutorSwap(int opcode, OpcodeExecutor executor)
        : opcode_(opcode), saved_(setOpcodeExecutor(opcode, executor)) {}
    ~ExecutorSwap() { setOpcodeExecutor(opcode_, saved_); }
    // Copying is deleted so that exactly one object restores the saved executor; two copies would
    // each restore it on destruction.
    ExecutorSwap(const ExecutorSwap&) = delete;
    ExecutorSwap& operator=(const ExecutorSwap&) = delete;

private:
    // The opcode whose executor is swapped; the destructor needs it to restore the right slot.
    int opcode_;
    // The executor that was in place before the swap.
    OpcodeExecutor saved_;
};

// Test executors in place of kelprint.
int runBodyOnce(CScriptContext* context, Instruction* instruction, int printLoop,
                PrintLoopState* state) {
    // Runs the print instruction's body once through executeInstructions, passing the loop flag
    // and state unchanged. The hash-output test uses it so the #...# expressions in the body are
    // evaluated.
    return executeInstructions(context, instruction->body, printLoop, state);
}
// Returns 0 without writing output or setting an error of its own, which drives the generic 12080
// case.
int failQuietly(CScriptContext*, Instruction*, int, PrintLoopState*) {
    return 0;
}
// Throws a standard exception that is not a script exception, so the runner's last catch branch is
// reached: 12140 and a "__RESTART" notice.
int throwUnknown(CScriptContext*, Instruction*, int, PrintLoopState*) {
    throw std::runtime_error("not a script exception");
}
// Sets pushState to 1 and flushes the pending headers before writing "part", so the header block
// takes the push form and the request is left with a push part open. The test then checks that the
// runner writes the closing boundary.
int openPushPage(CScriptContext* context, Instruction*, int, PrintLoopState*) {
    context->pushState = 1;
    flushPendingHeaders(context, nullptr);
    context->output->writeText("part");
    return 1;
}

// Adds nothing to SiteRuntimeTest; it exists so these tests share one fixture name.
class PageRunnerTest : public SiteRuntimeTest {};

// ---------------------------------------------------------------- header block

struct HeaderCase {
    // Labels the case in failure messages.
    const char* name;
    // Prepares the fresh context before any text is written.
    void (*setup)(CScriptContext&);
    // The whole page expected after countDownHeaders: the header block, then the held text or, for
    // authenticate, the cancel page in its place.
    const char* expected;
};

// Allocated with new and handed to the context; the header test expects pendingCookies to be null
// once the block is out.
void withCookies(CScriptContext& c) {
    c.pendingCookies = new vxstring("Set-Cookie: a=b\r\n");
}
void withContentType(CScriptContext& c) {
    c.pendingContentType = new vxstring("text/plain");
}
void withContentTypeAndCookies(CScriptContext& c) {
    withContentType(c);
    withCookies(c);
}
// With a location pending, the expected block starts with the Location line and no Content-Type
// line, and the cookies still follow it.
void withLocation(CScriptContext& c) {
    c.pendingLocation = new vxstring("Location: /next.kls\r\n");
    withCookies(c);
}
// The realm holds quotes, CR LF, a backslash, an embedded NUL and a "z". It is appended with
// explicit lengths, so the NUL is kept (sizeof raw - 1 drops only the terminator). The expected
// header escapes the quotes and the backslash, removes CR and LF, and drops the NUL, so it reads
// Shop \"A\"X-Evil: 1\\z.
void withRealm(CScriptContext& c) {
    vxstring* realm = new vxstring;
    const char raw[] = "Shop \"A\"\r\nX-Evil: 1\\";
    realm->append(raw, sizeof raw - 1);
    realm->append("\0z", 2);
    c.pendingAuthenticate = realm;
}
// With ownHeaders set, headerText replaces the default Content-Type line, giving "Content-Type:
// text/xml" where text/html would be.
void withOwnContentType(CScriptContext& c) {
    c.output->ownHeaders = 1;
    c.output->headerText = "Content-Type: text/xml";
}
// The validation code goes out in a script element after the blank line; library 0 is flagged 2,
// so no library text comes before it.
void withValidation(CScriptContext& c) {
    c.validationCode = "check();\n";
    c.scriptLibraryFlags[0] = 2;  // written by an earlier block: not again
}
// pushState 1 turns the block into the multipart/x-mixed-replace form shown in the push case.
void withPush(CScriptContext& c) {
    c.pushState = 1;
}
// statusText carries its own CR LF; the block prefixes it with "Status: " and puts it before
// Content-Type.
void withStatus(CScriptContext& c) {
    c.output->statusText = "200 OK\r\n";
}

TEST_F(PageRunnerTest, HeaderBlockGoesOutBeforeTheHeldBackText) {
    // The push page is built from the shared boundary: the outer header names it, a blank line
    // follows, then the boundary line, then the part's own Content-Type and blank line, then the
    // held text.
    const std::string push = "0Content-Type: multipart/x-mixed-replace;boundary=" + kBoundary +
                             "\r\n\r\n" + kBoundary + "\r\nContent-Type: text/html\r\n\r\nheld";
    // Every expected page starts with "0" ahead of the header block. Only the authenticate case
    // drops the held text: a fixed cancel page replaces it.
    const HeaderCase cases[] = {
        {"plain", [](CScriptContext&) {}, "0Content-Type: text/html\r\n\r\nheld"},
        {"status", withStatus, "0Status: 200 OK\r\nContent-Type: text/html\r\n\r\nheld"},
        {"cookies", withCookies, "0Content-Type: text/html\r\nSet-Cookie: a=b\r\n\r\nheld"},
        {"content type", withContentType, "0Content-Type: text/plain\r\n\r\nheld"},
        {"content type and cookies", withContentTypeAndCookies,
         "0Content-Type: text/plain\r\nSet-Cookie: a=b\r\n\r\nheld"},
        {"own content type", withOwnContentType, "0Content-Type: text/xml\r\n\r\nheld"},
        {"location", withLocation, "0Location: /next.kls\r\nSet-Cookie: a=b\r\n\r\nheld"},
        {"validation", withValidation,
         "0Content-Type: text/html\r\n\r\n<script "
         "LANGUAGE=JAVASCRIPT>\n<!--\ncheck();\n//-->\n</script>\nheld"},
        {"push", withPush, push.c_str()},
        {"authenticate", withRealm,
         "0WWW-Authenticate: Basic realm=\"Shop \\\"A\\\"X-Evil: 1\\\\z\"\r\n"
         "Content-Type: text/html\r\n\r\n"
         "<HTML><HEAD>\n<TITLE>Cancelled</TITLE>\n</HEAD><BODY>\n<H1>You clicked "
         "cancel</H1>\n</BODY></HTML>\n"},
    };
    // Each case gets a new root context, so no pending header from the previous case can reach its
    // block.
    for (const HeaderCase& c : cases) {
        auto context = newRoot();
        cgiClass& request = *context->output;
        c.setup(*context);
        // The last header statement is still to run: the text is held back.
        request.captureDepth = 1;
        // With captureDepth at 1 the text is held back rather than written, so the page stays
        // empty until countDownHeaders brings the depth to 0 and writes the block ahead of it.
        request.writeText("held");
        EXPECT_EQ(pageOf(*context).page, "") << c.name;
        // After the countdown the depth is 0, headersWritten is 1, firstBlock is null and both
        // pending pointers have been cleared.
        countDownHeaders(context.get());
        EXPECT_EQ(pageOf(*context).page, c.expected) << c.name;
        EXPECT_EQ(request.captureDepth, 0) << c.name;
        EXPECT_EQ(request.headersWritten, 1) << c.name;
        EXPECT_EQ(request.firstBlock, nullptr) << c.name;
        EXPECT_EQ(context->pendingCookies, nullptr) << c.name;
        EXPECT_EQ(context->pendingAuthenticate, nullptr) << c.name;
    }
}

// Library flags of 1 and 2 both end at 2 after one flush, and validationCode is emptied once
// written.
TEST_F(PageRunnerTest, ValidationCodeWritesEachNeededLibraryOnce) {
    auto context = newRoot();
    context->validationCode = "check();\n";
    context->scriptLibraryFlags[0] = 1;
    context->scriptLibraryFlags[1] = 2;
    // A null capture string means the block goes to the page only.
    flushPendingHeaders(context.get(), nullptr);
    EXPECT_EQ(context->scriptLibraryFlags[0], 2);
    EXPECT_EQ(context->scriptLibraryFlags[1], 2);
    EXPECT_TRUE(context->validationCode.empty());
}

TEST_F(PageRunnerTest, CapturedHeaderBlockIsAlsoWritten) {
    auto context = newRoot();
    withCookies(*context);
    vxstring captured;
    // Given a string, the flush returns 1 and copies the block into it while also writing it to
    // the page. captureDepth stays at 0.
    EXPECT_EQ(flushPendingHeaders(context.get(), &captured), 1);
    EXPECT_STREQ(captured, "0Content-Type: text/html\r\nSet-Cookie: a=b\r\n\r\n");
    EXPECT_EQ(pageOf(*context).page, "0Content-Type: text/html\r\nSet-Cookie: a=b\r\n\r\n");
    EXPECT_EQ(context->output->captureDepth, 0);
}

TEST_F(PageRunnerTest, HeaderBlockIsWrittenWhileOutputIsOff) {
    auto context = newRoot();
    // Turning output off does not hold back the header block, and the flush leaves outputEnabled
    // at 0.
    context->output->outputEnabled = 0;
    flushPendingHeaders(context.get(), nullptr);
    EXPECT_EQ(pageOf(*context).page, "0Content-Type: text/html\r\n\r\n");
    EXPECT_EQ(context->output->outputEnabled, 0);
}

TEST_F(PageRunnerTest, PushBoundaryHas67Characters) {
    auto context = newRoot();
    vxstring boundary;
    // makePushBoundary fills the string it is given; the result must be exactly kBoundary.
    makePushBoundary(context.get(), boundary);
    EXPECT_EQ(boundary.length(), 67);
    EXPECT_EQ(std::string(boundary), kBoundary);
}

// ---------------------------------------------------------------- pages

TEST_F(PageRunnerTest, HashOutputUsesTheGlobalScriptsVariables) {
    // The print tag's body runs once, so #greeting# takes "hello" from the global script and #1 +
    // 2# gives 3. The global script's own "global text" is not in the reply.
    ExecutorSwap print(OP_PRINT, runBodyOnce);
    writeSiteFile("zarv_global.kls", "<kelset greeting = \"hello\">\nglobal text\n");
    writeSiteFile("page.kls", "<kelprint>#greeting#, #1 + 2#</kelprint>\n");
    EXPECT_EQ(request("/page.kls"), "0Content-Type: text/html\r\n\r\nhello, 3");
}

TEST_F(PageRunnerTest, HeaderStatementInAnUntakenBranchStillGetsTheBlock) {
    // The #0# branch is not taken, yet the reply still has the plain header block with no
    // Set-Cookie line, and both text lines around the branch.
    writeSiteFile("page.kls",
                  "before\n<kelif #0#><kelcookie Name=\"a\" Value=\"b\"></kelif>after\n");
    EXPECT_EQ(request("/page.kls"), "0Content-Type: text/html\r\n\r\nbefore\nafter\n");
}

// A cookie set in a subroutine belongs to the request's header block, also
// when a header statement of the page still follows the call.
TEST_F(PageRunnerTest, CookieSetInASubroutineReachesTheHeaderBlock) {
    // Each case pairs a page with the full reply it must give. The subroutine's cookie comes
    // first, and a later kelcontent replaces text/html.
    const struct {
        const char* name;
        const char* page;
        const char* reply;
    } cases[] = {
        {"then content type",
         "<kelsub Name=s><kelcookie Name=\"a\" Value=\"1\"></kelsub>"
         "<kelsubcall Name=s><kelcontent Type=\"text/plain\">body\n",
         "0Content-Type: text/plain\r\nSet-Cookie:a=1;path=/\r\n\r\nbody\n"},
        {"then cookie",
         "<kelsub Name=s><kelcookie Name=\"a\" Value=\"1\"></kelsub>"
         "<kelsubcall Name=s><kelcookie Name=\"b\" Value=\"2\">body\n",
         "0Content-Type: text/html\r\nSet-Cookie:a=1;path=/\r\nSet-Cookie:b=2;path=/\r\n"
         "\r\nbody\n"},
        {"alone",
         "<kelsub Name=s><kelcookie Name=\"a\" Value=\"1\"></kelsub>"
         "<kelsubcall Name=s>body\n",
         "0Content-Type: text/html\r\nSet-Cookie:a=1;path=/\r\n\r\nbody\n"},
    };
    // Every case rewrites page.kls under the same name, so the compiled script from the previous
    // case has to go.
    for (const auto& c : cases) {
        writeSiteFile("page.kls", c.page);
        context_.reset();  // the last request's context holds the script the cache frees
        // Clearing the cache makes the next request compile the rewritten page rather than use the
        // previous case's script.
        clearScriptCache();
        EXPECT_EQ(request("/page.kls"), c.reply) << c.name;
    }
}

// The other header tags run in a subroutine reach the header block as they
// do from the page itself: when the block is written inside the call and
// when a header tag of the page after the call writes it.
TEST_F(PageRunnerTest, HeaderTagsInASubroutineReachTheHeaderBlock) {
    // Each tag is first run straight from the page to get a reference reply, then from a
    // subroutine called at the same point, and the two replies must match byte for byte.
    const struct {
        const char* name;
        const char* before;  // page text before the call
        const char* sub;     // the subroutine's body
        std::string line;    // a line the reply must hold
    } tags[] = {
        {"location", "", "<kellocation URL=\"/a\">", "Location:/a\r\n"},
        {"content type", "", "<kelcontent Type=\"text/plain\">", "Content-Type: text/plain\r\n"},
        {"authenticate", "", "<kelauthenticate Realm=\"r\">", "WWW-Authenticate: Basic realm"},
        {"server push", "", "<kelcontent Type=\"ServerPush\">", kBoundary + "--\r\n"},
        {"push part with exit", "<kelcontent Type=\"ServerPush\">",
         "<kelpushpage>one</kelpushpage Exit>", kBoundary + "--\r\n"},
    };
    // Each tag runs twice: alone, and followed on the page by a cookie tag, which writes the block
    // after the call.
    for (const auto& tag : tags) {
        for (const char* after : {"", "<kelcookie Name=\"b\" Value=\"2\">"}) {
            SCOPED_TRACE(std::string(tag.name) + (*after != '\0' ? ", then a cookie" : ""));
            std::string tail = std::string(after) + "body\n";
            writeSiteFile("page.kls", std::string(tag.before) + tag.sub + tail);
            context_.reset();  // the last request's context holds the script the cache frees
            clearScriptCache();
            // The reference reply. The ASSERT stops this tag at once if even the page form lacks
            // the expected line, since comparing against it would mean nothing.
            std::string inPage = request("/page.kls");
            ASSERT_NE(inPage.find(tag.line), std::string::npos) << inPage;
            // The same tag wrapped in subroutine s, with the page's text before it (push setup)
            // kept outside and the call placed where the tag stood.
            writeSiteFile("page.kls", std::string("<kelsub Name=s>") + tag.sub + "</kelsub>" +
                                          tag.before + "<kelsubcall Name=s>" + tail);
            context_.reset();
            clearScriptCache();
            EXPECT_EQ(request("/page.kls"), inPage);
        }
    }
}

// A page that does not compile shows its listing after the header block.
TEST_F(PageRunnerTest, PageThatDoesNotCompileShowsItsListing) {
    useWritableFolder("/temp");
    logSettings.EchoCheckScript = 1;
    writeSiteFile("bad.kls", "ok\n<kelset x = #Len(#>\nafter\n");
    EXPECT_EQ(request("/bad.kls"),
              "0Content-Type: text/html\r\n\r\n<H2>The following syntax error(s)(highlighted "
              "red) have been found in file " +
                  site_ +
                  "/bad.kls:</H2><PRE>ok\n&lt;kelset x = #Len(#&gt;\n</PRE>2: <blink><FONT "
                  "COLOR=RED>Syntax error with right expression in kelset</FONT></blink><BR>\n");
}

TEST_F(PageRunnerTest, OpenPushPageEndsWithTheClosingBoundary) {
    ExecutorSwap print(OP_PRINT, openPushPage);
    writeSiteFile("page.kls", "<kelprint></kelprint>");
    std::string page = request("/page.kls");
    // The closing boundary is CR LF, the boundary, two dashes and CR LF; the page must end with
    // exactly this after the open part.
    const std::string closing = "\r\n" + kBoundary + "--\r\n";
    ASSERT_GE(page.size(), closing.size());
    EXPECT_EQ(page.substr(page.size() - closing.size()), closing) << page;
    EXPECT_NE(page.find("part"), std::string::npos);
}

TEST_F(PageRunnerTest, UnknownExceptionGives12140AndTellsTheSupervisor) {
    // A fixed port; the ASSERT below reports a taken port by name rather than letting the test
    // fail later.
    const int port = 16889;
    zarvtest::FakeSupervisor supervisor(zarvtest::FakeSupervisor::kAnswer, port);
    ASSERT_TRUE(supervisor.listening()) << "port " << port << " is taken";
    // The global port is saved and restored before the ASSERT at the end, so a failed wait cannot
    // leave it pointing at the fake supervisor.
    int savedPort = supervisorPort;
    supervisorPort = port;
    // The loopback address sends the notice to the fake supervisor on this machine.
    hostSettings.serverAddress = "127.0.0.1";
    ExecutorSwap print(OP_PRINT, throwUnknown);
    writeSiteFile("page.kls", "before\n<kelprint>x</kelprint>\n");
    std::string page = request("/page.kls");
    supervisorPort = savedPort;
    // rfind with position 0 tests a prefix: the error page still begins with the header block.
    EXPECT_EQ(page.rfind("0Content-Type: text/html\r\n\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("Error Code = 12140: "), std::string::npos) << page;
    // The notice is sent asynchronously, so the test waits for one before checking that
    // "__RESTART" is the only one.
    ASSERT_TRUE(supervisor.waitForNotices(1));
    EXPECT_EQ(supervisor.notices(), std::vector<std::string>{"__RESTART"});
}

TEST_F(PageRunnerTest, AFailedExecutorWithoutItsOwnErrorGives12080) {
    writeSiteFile("page.kls", "before\n<kelprint>x</kelprint>\nafter\n");
    ExecutorSwap failing(OP_PRINT, failQuietly);
    // Output before the failing tag stays, the page gets 12080, and nothing after the tag runs.
    std::string page = request("/page.kls");
    EXPECT_NE(page.find("before"), std::string::npos);
    EXPECT_NE(page.find("Error Code = 12080: "), std::string::npos) << page;
    EXPECT_EQ(page.find("after"), std::string::npos);
}

TEST_F(PageRunnerTest, SubroutineSetsAreRegisteredAtTheBackInRunOrder) {
    writeSiteFile("zarv_global.kls", "<kelsub Name=g>G</kelsub>\n");
    writeSiteFile("page.kls", "<kelsub Name=p>P</kelsub>\npage\n");
    writeSiteFile("plain.kls", "no subroutines\n");
    CScriptContext* context = nullptr;
    // The pointer is filled with the context the request ran in, which stays alive for the checks
    // below.
    request("/page.kls", &context);
    // Two sets: the global script's first, then the page's, in the order the scripts ran.
    ASSERT_EQ(context->subroutineSets.size(), 2u);
    EXPECT_EQ(context->subroutineSets[0]->get()->path, site_ + "/zarv_global.kls");
    EXPECT_EQ(context->subroutineSets[1]->get()->path, site_ + "/page.kls");
    // Each set holds a use of its script until the context ends.
    EXPECT_EQ(context->subroutineSets[1]->get()->useCount, 1);

    // Only one set is left for plain.kls, which declares no subroutines, so the page.kls set is
    // not carried into this request.
    request("/plain.kls", &context);
    ASSERT_EQ(context->subroutineSets.size(), 1u);
}

TEST_F(PageRunnerTest, GlobalScriptSearchStopsAtTheDocumentRoot) {
    auto context = newRoot();
    context->documentRoot = "/root";
    const std::string page = "/root/a/b/page.kls";
    // The search starts at the page's last slash. Each call moves one folder up and yields that
    // folder's zarv_global.kls, so the page's own folder /root/a/b is not among the candidates
    // this loop sees.
    size_t slash = page.rfind('/');
    std::string candidate;
    std::vector<std::string> tried;
    while (nextGlobalScriptDir(context.get(), page, slash, candidate))
        tried.push_back(candidate);
    EXPECT_EQ(tried,
              (std::vector<std::string>{"/root/a/zarv_global.kls", "/root/zarv_global.kls"}));

    // The root differs from the path only in case, yet the search stops at /root/a, so the root
    // comparison ignores case.
    context->documentRoot = "/ROOT/A";
    slash = page.rfind('/');
    tried.clear();
    while (nextGlobalScriptDir(context.get(), page, slash, candidate))
        tried.push_back(candidate);
    EXPECT_EQ(tried, (std::vector<std::string>{"/root/a/zarv_global.kls"}));
}

TEST_F(PageRunnerTest, GlobalScriptOutputIsDroppedEvenAfterAnException) {
    // The global script prints and then throws a type nothing catches.
    writeSiteFile("zarv_global.kls", "global text\n<kelThrow Type=\"Early\">\n");
    writeSiteFile("page.kls", "page text\n");
    std::string page = request("/page.kls");
    // The uncaught name ends the request quietly; output is on again.
    EXPECT_EQ(page.find("global text"), std::string::npos) << page;
    // After the throw ends the request, output is on again and the global-script flag is cleared,
    // so a later request starts in the normal state.
    EXPECT_EQ(context_->output->outputEnabled, 1);
    EXPECT_EQ(context_->runningGlobalScript, 0);
}

// ---------------------------------------------------------------- descriptors used up

// The undefined-behaviour sanitizer checks a virtual call it has not met
// before by writing the object to a pipe of its own; with every descriptor
// taken it cannot, and reports a sound object as a bad one.
extern "C" void __ubsan_handle_dynamic_type_cache_miss(void*, void*, void*) __attribute__((weak));

// A page, a static file or a global script that is there but cannot be
// opened because descriptors ran short is not missing (10220): 10260
// names it, and the global script, which may check the visitor, is not
// taken for absent: the page does not run without it. The page carries
// the message file's texts and the log its line, though neither file can
// be opened then.
TEST_F(PageRunnerTest, AFileThatCannotBeOpenedForWantOfDescriptorsIsNotMissing) {
    // A weak symbol's address is non-null only when the sanitizer runtime defines it, so this
    // skips the test just in builds with that sanitizer.
    if (&__ubsan_handle_dynamic_type_cache_miss != nullptr)
        GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors for its own checks"
                        " (the thread-sanitizer pass runs this test)";
    // Only "exe" is denied, so notes.txt is served as a static file.
    pathSettings.DeniedExtension = {"exe"};  // static files are served
    publishTemplateSettings();
    writeSiteFile("page.kls", "page text\n");
    writeSiteFile("notes.txt", "notes\n");
    writeSiteFile("guarded/page.kls", "guarded page\n");
    // Compiled while descriptors are there; its global script comes after.
    EXPECT_NE(request("/guarded/page.kls").find("guarded page"), std::string::npos);
    // The global script is added only now, so the next guarded request has to open it.
    writeSiteFile("guarded/zarv_global.kls", "<kelset checked=1>");
    compilerSettings.CheckScriptTimestampForPurge = 0;  // failures are remembered
    // Level 3 makes the runner write the error line that the loop looks for in the log.
    setLogLevel(3);
    // An error page while descriptors are there, as a running server has
    // had one.
    EXPECT_NE(request("/absent.kls").find("Error Code = 10220"), std::string::npos);
    // Each path covers one kind of file: a page, a static file, and a cached page whose global
    // script is new.
    for (const char* path : {"/page.kls", "/notes.txt", "/guarded/page.kls"}) {
        std::string page;
        {
            // Descriptors are used up only around the request itself, so the checks below can read
            // the log and error fields.
            zarvtest::DescriptorsUsedUp used;
            page = request(path);
        }
        EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10260") << path << "\n" << page;
        // For the guarded page the file named is its global script, since the page itself is
        // already compiled.
        std::string expected = std::string(path) == "/guarded/page.kls"
                                   ? site_ + "/guarded/zarv_global.kls"
                                   : site_ + path;
        EXPECT_EQ(errorField(*context_, "FILENAME"), expected) << path;
        // Neither page's text appears, so no page ran; for the guarded page this shows that its
        // global script was not taken for absent.
        EXPECT_EQ(page.find("page text"), std::string::npos) << page;
        EXPECT_EQ(page.find("guarded page"), std::string::npos) << page;
        EXPECT_NE(page.find("A file cannot be opened"), std::string::npos) << page;
        EXPECT_NE(page.find("The file " + expected + " could not be opened"), std::string::npos)
            << page;
        // The message texts were found even though the message file could not be opened during the
        // shortage.
        EXPECT_EQ(page.find("(Error message missing)"), std::string::npos) << page;
        EXPECT_NE(logText().find("Error: cannot open " + expected +
                                 ": Too many open files (the file is there; the server ran short "
                                 "of file descriptors)"),
                  std::string::npos)
            << path << "\n"
            << logText();
    }
    // Once descriptors are there again all is served: a passing shortage is
    // not remembered as a failed script, even where failures are.
    EXPECT_NE(request("/page.kls").find("page text"), std::string::npos);
    EXPECT_NE(request("/guarded/page.kls").find("guarded page"), std::string::npos);
    // Restores the purge check that this test turned off.
    compilerSettings.CheckScriptTimestampForPurge = 1;
}

// The log says why, and that the file is there.
TEST_F(PageRunnerTest, AFileNotOpenedForWantOfDescriptorsIsLoggedWithTheCause) {
    // The log goes to a file in the test folder so its text can be read back.
    std::string log = dir_ + "/zarvel.log";
    setLogFilePath(log);
    // The level is saved and restored right after the call, and the log path is cleared before the
    // file is read.
    int level = currentLogLevel();
    setLogLevel(3);
    auto context = newRoot();
    // EMFILE is the "Too many open files" errno; the line also says that the file is there.
    reportUnopenedFile(context.get(), "/site/page.kls", EMFILE);
    setLogLevel(level);
    setLogFilePath("");
    EXPECT_NE(readFile(log).find("Error: cannot open /site/page.kls: Too many open files (the file "
                                 "is there; the server ran short of file descriptors)"),
              std::string::npos)
        << readFile(log);
    // Besides logging, the call records 10260 as the context's error code.
    EXPECT_EQ(errorField(*context, "ERRORCODE"), "10260");
}

// ---------------------------------------------------------------- special requests

TEST_F(PageRunnerTest, MissingImageWithoutMessageFileNamesThePathEscaped) {
    // With no message file, the runner falls back to its own built-in text for the missing image.
    std::remove(messageFile().c_str());
    pathSettings.DeniedExtension = {"exe"};
    publishTemplateSettings();
    // The angle brackets in the path must appear escaped in the fallback text, and no raw "<b>"
    // may reach the page.
    std::string page = request("/x<b>.gif");
    EXPECT_NE(page.find("Error: Open template file: " + site_ + "/x&lt;b&gt;.gif Failed<BR>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST_F(PageRunnerTest, StaticFileNamesAndDeniedExtensions) {
    // With kls and htm listed, .KLS is not static either, so the extension match ignores case.
    pathSettings.TmpExtension = {"kls", "htm"};
    publishTemplateSettings();
    const struct {
        const char* path;
        int isStatic;
        const char* extension;
    } cases[] = {
        {"/a/notes.txt", 1, "txt"}, {"/a/page.KLS", 0, ""}, {"/a/page.htm", 0, ""},
        {"/a/noext", 0, ""},        {"/a.d/noext", 0, ""},  {"/a/x.tar.GZ", 1, "GZ"},
    };
    auto context = newRoot();
    for (const auto& c : cases) {
        vxstring extension;
        EXPECT_EQ(isStaticFileName(context.get(), c.path, extension), c.isStatic) << c.path;
        if (c.isStatic) {
            EXPECT_STREQ(extension, c.extension) << c.path;
        }
    }
    // Under the settings in place here, "txt" counts as denied.
    EXPECT_EQ(isDeniedExtension(context.get(), "txt"), 1);
    // Listing "EXE" makes "exe" denied, so this check also ignores case, and "txt" is no longer
    // denied.
    pathSettings.DeniedExtension = {"EXE"};
    publishTemplateSettings();
    EXPECT_EQ(isDeniedExtension(context.get(), "exe"), 1);
    EXPECT_EQ(isDeniedExtension(context.get(), "txt"), 0);
}

// ---------------------------------------------------------------- syntax page

TEST_F(PageRunnerTest, SyntaxErrorText) {
    auto context = newRoot();
    vxstring fault;
    // A null or empty listing path returns 0. A missing or empty listing file returns 1, and none
    // of these calls writes to the page.
    EXPECT_EQ(writeSyntaxErrorText(context.get(), "/p.kls", nullptr, fault), 0);
    EXPECT_EQ(writeSyntaxErrorText(context.get(), "/p.kls", "", fault), 0);
    EXPECT_EQ(writeSyntaxErrorText(context.get(), "/p.kls", (dir_ + "/none").c_str(), fault), 1);
    std::string empty = dir_ + "/empty.html";
    writeFile(empty, "");
    EXPECT_EQ(writeSyntaxErrorText(context.get(), "/p.kls", empty.c_str(), fault), 1);
    EXPECT_EQ(pageOf(*context).page, "");

    std::string listing = dir_ + "/listing.html";
    writeFile(listing, "1: <FONT COLOR=RED>bad</FONT><BR>\n");
    logSettings.EchoCheckScript = 1;
    // With no path, the heading omits "in file" and the listing follows it directly.
    EXPECT_TRUE(writeSyntaxErrorPage(context.get(), nullptr, listing.c_str()));
    EXPECT_EQ(pageOf(*context).page,
              "<H2>The following syntax error(s)(highlighted red) have been found:</H2>"
              "1: <FONT COLOR=RED>bad</FONT><BR>\n");

    // A client outside EchoIP gets the notice.
    logSettings.EchoIP = "192.168.";
    context->output->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
    pageOf(*context).page.clear();
    writeSyntaxErrorPage(context.get(), "/p.kls", listing.c_str());
    EXPECT_EQ(
        pageOf(*context).page,
        "<H2>The following syntax error(s)(highlighted red) have been found in file /p.kls:</H2>"
        "<blink><FONT COLOR=RED>Sorry, you do not have the permission to view the source</FONT>"
        "</blink>\n");

    // A SOAP service collects the text as its fault.
    context->output->soapService = 1;
    pageOf(*context).page.clear();
    vxstring collected;
    writeSyntaxErrorText(context.get(), nullptr, listing.c_str(), collected);
    EXPECT_EQ(pageOf(*context).page, "");
    EXPECT_NE(std::string(collected).find("have been found:</H2>"), std::string::npos);
}

// A null reference is false, and copying it gives another null reference.
TEST(CachedScriptRefHandle, NullHandleDoesNothing) {
    CachedScriptRef none(nullptr);
    EXPECT_FALSE(none);
    CachedScriptRef copy(none);
    EXPECT_EQ(copy.get(), nullptr);
}

}  // namespace

}  // namespace page_runner_test
