// kelinclude, kelrunscript and keleval in process: scripts of a scratch site
// run through the page runner (or compiled text straight through the
// interpreter), with the nesting limits, the texts restored around a run,
// PARENTSCRIPT, the run-time compile and the error template.

#include <gtest/gtest.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/compiler/instruction.h"
#include "server/core/settings/log_settings.h"
#include "server/core/settings/path_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/core/template_settings.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/run_script.h"
#include "server/runtime/page_writer.h"
#include "server/compiler/script_cache.h"
#include "server/core/base/process_locks.h"
#include "tests/support/mail_kit.h"
#include "server/executors/include_exec.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/runtime_services.h"
#include "server/runtime/script_nesting.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/test_waits.h"

namespace include_exec_test {

namespace {

using runtime_kit::readFile;
using runtime_kit::RuntimeTest;
using runtime_kit::SiteRuntimeTest;
using runtime_kit::writeFile;
using zarvtest::contains;

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class IncludeExecTest : public SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        data_ = dir_ + "/data";
        mkdir(data_.c_str(), 0700);
        FileIOPathEntry entry;
        entry.logicalPath = "/data";
        entry.physicalPath = data_;
        FileIOPathEntry temp;  // where compile listings go
        temp.logicalPath = "/temp";
        temp.physicalPath = dir_;
        pathSettings.FileIOPath = {entry, temp};
        scriptSettings.MaxScriptRecursion = -1;
        scriptSettings.EnableRelativePath = 0;
    }
    // Runs script text (hash mode, as a page) in a fresh root; its result.
    // The code stays until the next run: the context still points into it.
    int runText(const std::string& text) {
        context_ = newRoot();
        context_->currentScript = (site_ + "/page.kls").c_str();
        code_.reset(new interp_kit::Compiled(text));
        EXPECT_TRUE(code_->ok()) << text;
        return executeInstructions(context_.get(), code_->code(), 0, nullptr);
    }
    std::string var(const char* name) { return runtime_kit::evalText(*context_, name); }

    std::string data_;
    std::unique_ptr<interp_kit::Compiled> code_;
};

// ---------------------------------------------------------------- includes

TEST_F(IncludeExecTest, AnIncludedScriptSharesTheVariablesOfThePage) {
    writeSiteFile(
        "page.kls",
        "<kelset x=1><kelinclude template=\"lib/inc.kls\"><kelprint>x=#x# y=#y#</kelprint>");
    writeSiteFile("lib/inc.kls", "<kelset y=#x+1#><kelset x=5>[inc]");
    std::string page = request("/page.kls");
    EXPECT_TRUE(contains(page, "[inc]x=5 y=2")) << page;
    EXPECT_EQ(std::string(context_->currentScript), site_ + "/page.kls");
    EXPECT_EQ(scriptRunDepth(context_.get()), 0);
}

// Sets the file's modification time to a fixed second and `nanoseconds`.
void setFileTime(const std::string& path, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1700000000;
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each request sees the page and its include as they are now: an edit that
// keeps the file's size and the second of its time is still a new text.
TEST_F(IncludeExecTest, EditedPagesAndIncludesAreServedNewAtTheNextRequest) {
    const struct {
        const char* edited;  // "page.kls" or "lib.kls"
        const char* text;
        long nanoseconds;
        const char* shown;
    } steps[] = {
        {"lib.kls", "<kelsub name=\"greet\" who><kelprint>[one #Param.who#]</kelprint></kelsub>",
         100, "page:[one you]"},
        {"lib.kls", "<kelsub name=\"greet\" who><kelprint>[two #Param.who#]</kelprint></kelsub>",
         200, "page:[two you]"},
        {"page.kls", "<kelinclude template=\"lib.kls\">PAGE:<kelsubcall name=\"greet\" \"you\">",
         200, "PAGE:[two you]"},
        {"lib.kls", "<kelsub name=\"greet\" who><kelprint>[six #Param.who#]</kelprint></kelsub>",
         200, "PAGE:[two you]"},  // same size, same time: nothing tells it apart
    };
    writeSiteFile("page.kls",
                  "<kelinclude template=\"lib.kls\">page:<kelsubcall name=\"greet\" \"you\">");
    setFileTime(site_ + "/page.kls", 100);
    for (const auto& step : steps) {
        writeSiteFile(step.edited, step.text);
        setFileTime(site_ + "/" + step.edited, step.nanoseconds);
        std::string page = request("/page.kls");
        EXPECT_TRUE(contains(page, step.shown)) << step.edited << " " << step.text << "\n" << page;
    }
}

struct RecursionCase {
    int limit;
    int deepestLevel;  // the last "[n]" written
};

TEST_F(IncludeExecTest, ASelfIncludingScriptStopsWith12141) {
    // [Admin] MaxScriptRecursion bounds one file's nesting; with -1 (no
    // bound) the request's cap stops it before the stack runs out.
    const RecursionCase cases[] = {{2, 2}, {0, 0}, {-1, kMaxScriptNesting}};
    writeSiteFile("page.kls", "<kelset n=0><kelinclude template=\"self.kls\">after");
    writeSiteFile("self.kls",
                  "<kelset n=#n+1#><kelprint>[#n#]</kelprint><kelinclude template=\"self.kls\">");
    for (const RecursionCase& row : cases) {
        SCOPED_TRACE(row.limit);
        scriptSettings.MaxScriptRecursion = row.limit;
        std::string page = request("/page.kls");
        std::string last = "[" + std::to_string(row.deepestLevel) + "]";
        std::string beyond = "[" + std::to_string(row.deepestLevel + 1) + "]";
        if (row.deepestLevel > 0) {
            EXPECT_TRUE(contains(page, last)) << page.substr(0, 400);
        }
        EXPECT_FALSE(contains(page, beyond));
        EXPECT_FALSE(contains(page, "after"));
        EXPECT_EQ(errorField(*context_, "ERRORCODE"), "12141");
        EXPECT_EQ(occurrences(page, "Scripts nested too deeply"), 1);
        EXPECT_TRUE(context_->recursionCounts.empty());
        EXPECT_EQ(scriptRunDepth(context_.get()), 0);
        EXPECT_EQ(scriptNestingOverflowed(context_.get()), 0);
    }
    // The next request of the same worker runs normally.
    writeSiteFile("plain.kls", "<kelset a=1><kelprint>plain #a#</kelprint>");
    std::string page = request("/plain.kls");
    EXPECT_EQ(page, "0Content-Type: text/html\r\n\r\nplain 1");
}

TEST_F(IncludeExecTest, RelativeNamesFollowTheIncludingScriptsFolder) {
    // With [Admin] EnableRelativePath a name without "/" is taken from the
    // folder of the script that names it; that folder is the page's again
    // once an include has ended.
    scriptSettings.EnableRelativePath = 1;
    publishTemplateSettings();
    writeSiteFile("page.kls", "<kelinclude template=\"lib/a.kls\"><kelinclude template=\"c.kls\">");
    writeSiteFile("lib/a.kls", "<kelinclude template=\"b.kls\">");
    writeSiteFile("lib/b.kls", "[lib b]");
    writeSiteFile("lib/c.kls", "[lib c]");
    writeSiteFile("b.kls", "[root b]");
    writeSiteFile("c.kls", "[root c]");
    std::string page = request("/page.kls");
    EXPECT_TRUE(contains(page, "[lib b][root c]")) << page;
}

TEST_F(IncludeExecTest, RelativeNamesWithADotStayInTheirFolderAndBelowTheSite) {
    // "../x" climbs one folder and ".x" is a file of the folder itself; a
    // name that climbs above the site reads nothing outside it.
    scriptSettings.EnableRelativePath = 1;
    publishTemplateSettings();
    writeFile(dir_ + "/zarvsvr.conf", "[Admin] secret outside the site");
    writeSiteFile("my/lib/up.kls",
                  "<kelinclude template=\"../parts/h.kls\"><kelinclude template=\".hid.kls\">");
    writeSiteFile("my/parts/h.kls", "[parts h]");
    writeSiteFile("my/lib/.hid.kls", "[lib .hid]");
    writeSiteFile("my/libhid.kls", "[libhid]");
    std::string page = request("/my/lib/up.kls");
    EXPECT_TRUE(contains(page, "[parts h][lib .hid]")) << page;
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "<absent>") << page;

    writeSiteFile("a/b/out.kls", "<kelinclude template=\"../../../zarvsvr.conf\">after");
    page = request("/a/b/out.kls");
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10220");  // a name refused outright
    EXPECT_FALSE(contains(page, "secret")) << page;
    EXPECT_FALSE(contains(page, "after"));
}

// A name that climbs above the site is refused as a script that is not
// there: 10220 naming it as the page wrote it (there is no file to name),
// whichever tag ran it, and nothing outside the site is read. An include
// stops the page; kelrunscript reports the failure in its variable and the
// page goes on.
TEST_F(IncludeExecTest, ANameAboveTheSiteIs10220NamingItAsWritten) {
    writeFile(dir_ + "/outside.kls", "[secret outside the site]");
    const char* include = "<kelinclude template=\"%s\">";
    const struct {
        int relative;  // [Admin] EnableRelativePath
        const char* name;
        const char* tag;  // %s: the name
    } cases[] = {
        {1, "../../outside.kls", include},
        {1, "../../outside.kls", "<kelrunscript ScriptFile=\"%s\" RetVar=r>"},
        {0, "/../outside.kls", include},
        {1, "/../outside.kls", include},
        {0, "../outside.kls", include},
        {1, "./../../outside.kls", include},
        {0, "a/../../outside.kls", include},
    };
    for (const auto& c : cases) {
        char tag[128];
        std::snprintf(tag, sizeof tag, c.tag, c.name);
        SCOPED_TRACE(std::string(tag) + (c.relative ? " with" : " without") + " relative names");
        scriptSettings.EnableRelativePath = c.relative;
        publishTemplateSettings();
        writeSiteFile("a/page.kls", std::string("before ") + tag + "after<kelprint>#r#</kelprint>");
        std::string page = request("/a/page.kls");
        EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10220") << page;
        EXPECT_EQ(errorField(*context_, "SCRIPT"), c.name);
        EXPECT_TRUE(contains(
            page, std::string("The requested script or file ") + c.name + " does not exist"))
            << page;
        EXPECT_TRUE(contains(page, std::string("in Script File ") + c.name + "\n")) << page;
        EXPECT_TRUE(contains(page, "before ")) << page;
        EXPECT_FALSE(contains(page, "secret")) << page;
        if (c.tag == include) {
            EXPECT_EQ(errorField(*context_, "PARENTSCRIPT"), site_ + "/a/page.kls");
            EXPECT_FALSE(contains(page, "after")) << page;
        } else {
            EXPECT_TRUE(contains(page, "after0")) << page;
        }
    }
}

// So is a page requested by such a name.
TEST_F(IncludeExecTest, ARequestedNameAboveTheSiteIs10220NamingItAsAsked) {
    writeFile(dir_ + "/outside.kls", "[secret outside the site]");
    for (const char* name : {"/../outside.kls", "/a/../../outside.kls"}) {
        std::string page = request(name);
        EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10220") << page;
        EXPECT_TRUE(
            contains(page, std::string("The requested script or file ") + name + " does not exist"))
            << page;
        EXPECT_FALSE(contains(page, "secret")) << page;
    }
}

TEST_F(IncludeExecTest, ParentScriptNamesTheInnermostIncludingScript) {
    writeSiteFile("a.kls", "<kelinclude template=\"b.kls\">a goes on");
    writeSiteFile("b.kls", "<kelinclude template=\"c.kls\">b goes on");
    writeSiteFile("c.kls", "c: <kelset q=#nope#>");
    std::string page = request("/a.kls");
    EXPECT_FALSE(contains(page, "goes on"));
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10810");
    EXPECT_EQ(errorField(*context_, "SCRIPT"), site_ + "/c.kls");
    // a's failing include comes second and leaves b's mark alone.
    EXPECT_EQ(errorField(*context_, "PARENTSCRIPT"), site_ + "/b.kls");
    EXPECT_EQ(std::string(context_->currentScript), site_ + "/a.kls");
}

TEST_F(IncludeExecTest, TextsAreRestoredWhenAScriptExceptionPasses) {
    scriptSettings.ThrowExceptionForZarvError = 1;
    writeSiteFile("fail.kls", "<kelset q=#nope#>");
    using Runner = int (*)(CScriptContext*, const char*);
    const Runner runners[] = {
        [](CScriptContext* c, const char* name) {
            return runTemplateInContext(c, name, 0, 0, nullptr);
        },
        [](CScriptContext* c, const char* name) { return includeScript(c, name, 0, 0, nullptr); },
    };
    for (Runner run : runners) {
        context_ = newRoot();
        context_->currentScript = "/outer.kls";
        context_->documentRoot = "/root0";
        context_->printLoopDepth = 3;
        EXPECT_THROW(run(context_.get(), "fail.kls"), ZarvThrowedException);
        EXPECT_EQ(std::string(context_->currentScript), "/outer.kls");
        EXPECT_EQ(std::string(context_->documentRoot), "/root0");
        EXPECT_EQ(context_->printLoopDepth, 3);
        EXPECT_EQ(scriptRunDepth(context_.get()), 0);
        EXPECT_TRUE(context_->recursionCounts.empty());
    }
    // includeScript marks the including script on the way out.
    EXPECT_EQ(errorField(*context_, "PARENTSCRIPT"), "/outer.kls");
}

TEST_F(IncludeExecTest, AMissingIncludedScriptIs10220) {
    writeSiteFile("page.kls", "<kelinclude template=\"none.kls\">after");
    std::string page = request("/page.kls");
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10220");
    EXPECT_FALSE(contains(page, "after"));
}

// ---------------------------------------------------------------- kelrunscript

struct RunScriptCase {
    const char* name;
    const char* source;  // the value of s before the page text runs
    const char* page;
    int result;
    const char* checks;  // expression whose value is compared
    const char* expected;
};

TEST_F(IncludeExecTest, RunScriptStoresItsOutcomeAndLetsThePageGoOn) {
    writeSiteFile("lib/inc2.kls", "<kelset w=#v+1#>");
    const RunScriptCase cases[] = {
        {"empty text", "", "<kelrunscript ScriptVar=#s# RetVar=r><kelset after=1>", 1,
         "r & \",\" & after", "1,1"},
        {"text sees and sets the variables", "<kelset z=#v*2#>",
         "<kelset v=4><kelrunscript ScriptVar=#s# Ret=r>", 1, "r & \",\" & z", "1,8"},
        {"text that does not compile", "<kelif 1>open",
         "<kelrunscript ScriptVar=#s# RetVar=r><kelset after=1>", 1, "r & \",\" & after", "0,1"},
        {"text that fails", "<kelset q=#nope#>",
         "<kelrunscript ScriptVar=#s# RetVar=r><kelset after=1>", 1, "r & \",\" & after", "0,1"},
        {"script file", "", "<kelset v=1><kelrunscript ScriptFile=\"lib/inc2.kls\" Ret=r>", 1,
         "r & \",\" & w", "1,2"},
        {"neither attribute", "", "<kelrunscript RetVar=r>", 0, "1", "1"},
    };
    for (const RunScriptCase& row : cases) {
        SCOPED_TRACE(row.name);
        context_ = newRoot();
        context_->currentScript = (site_ + "/page.kls").c_str();
        assignVariableTextByName(context_.get(), "s", row.source);
        interp_kit::Compiled compiled(row.page);
        ASSERT_TRUE(compiled.ok());
        EXPECT_EQ(executeInstructions(context_.get(), compiled.code(), 0, nullptr), row.result);
        EXPECT_EQ(var(row.checks), row.expected);
        EXPECT_EQ(scriptRunDepth(context_.get()), 0);
    }
}

TEST_F(IncludeExecTest, ATextThatRunsItselfStopsAtTheCapAndEveryLevelStoresZero) {
    context_ = newRoot();
    assignVariableTextByName(context_.get(), "s",
                             "<kelrunscript ScriptVar=#s# RetVar=r><kelset log=#log & r#>");
    assignVariableTextByName(context_.get(), "log", "");
    interp_kit::Compiled compiled("<kelrunscript ScriptVar=#s# RetVar=r><kelset log=#log & r#>");
    ASSERT_TRUE(compiled.ok());
    EXPECT_EQ(executeInstructions(context_.get(), compiled.code(), 0, nullptr), 1);
    EXPECT_EQ(var("log"), std::string(kMaxScriptNesting + 1, '0'));
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "12141");
    EXPECT_EQ(occurrences(pageOf(*context_).page, "Scripts nested too deeply"), 1);
    EXPECT_EQ(scriptRunDepth(context_.get()), 0);
    EXPECT_EQ(scriptNestingOverflowed(context_.get()), 0);
}

TEST_F(IncludeExecTest, TheRunTimeCompileCountsHeadersAndRegistersNoSubroutines) {
    context_ = newRoot();
    context_->output->captureDepth = 1;
    const char text[] =
        "<kelsub Name=f>in f</kelsub><kelinclude template=\"x.kls\">"
        "<kelrunscript ScriptVar=\"\">";
    writeSiteFile("x.kls", "");
    // Two header statements in the text; each ran and counted down once.
    int before = context_->output->captureDepth;
    compileAndRunText(context_.get(), text);
    EXPECT_EQ(context_->output->captureDepth, before);
    EXPECT_TRUE(context_->subroutineSets.empty());

    // A text that does not compile shows the syntax-error page, naming no
    // script file.
    context_ = newRoot();
    context_->currentScript = "/secret/page.kls";
    EXPECT_EQ(runScriptText(context_.get(), "<kelif 1>open", 0, nullptr), 0);
    std::string page = pageOf(*context_).page;
    EXPECT_FALSE(page.empty());
    EXPECT_FALSE(contains(page, "/secret/page.kls")) << page;
}

// ---------------------------------------------------------------- keleval

struct EvalCase {
    const char* code;
    int result;
    const char* stored;  // "<absent>" when nothing is stored
};

TEST_F(IncludeExecTest, EvalStoresTheTextWithItsExpressionsEvaluated) {
    const EvalCase cases[] = {
        {"Total: #1+1#", 1, "Total: 2"},
        {"no expression here", 1, "no expression here"},
        {"say \"hi\" #2*3#", 1, "say \"hi\" 6"},
        {"#\"a\" & \"b\"#!", 1, "ab!"},
        {"", 1, ""},
        {"broken #1+#", 0, "<absent>"},
    };
    for (const EvalCase& row : cases) {
        SCOPED_TRACE(row.code);
        context_ = newRoot();
        assignVariableTextByName(context_.get(), "c", row.code);
        interp_kit::Compiled compiled("<keleval CodeVar=#c# Ret=out>");
        ASSERT_TRUE(compiled.ok());
        EXPECT_EQ(executeInstructions(context_.get(), compiled.code(), 0, nullptr), row.result);
        CScriptValue value;
        runtime_kit::Expr out("out");
        bool found = readVariable(context_.get(), out.get(), 0, value) != 0;
        EXPECT_EQ(found ? std::string(value.asCString()) : "<absent>", row.stored);
        if (row.result == 0) {
            EXPECT_EQ(errorField(*context_, "ERRORCODE"), "11010");
        }
    }
    // Written in the tag, the text's expressions are already evaluated.
    EXPECT_EQ(runText("<keleval CodeVar=\"Total: #1+1#\" Ret=out>"), 1);
    EXPECT_EQ(var("out"), "Total: 2");
}

TEST_F(IncludeExecTest, EvalReadsItsCodeFromAFileThroughTheFileTable) {
    writeFile(data_ + "/code.txt", "Sum #2*3#\n");
    EXPECT_EQ(runText("<keleval CodeFile=\"/data/code.txt\" Ret=out>"), 1);
    EXPECT_EQ(var("out"), "Sum 6\n");
    EXPECT_EQ(errorField(*context_, "FILENAME"), "<absent>");

    EXPECT_EQ(runText("<keleval CodeFile=\"/elsewhere/code.txt\" Ret=out>"), 0);
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10510");
    EXPECT_EQ(errorField(*context_, "FILENAME"), "/elsewhere/code.txt");

    EXPECT_EQ(runText("<keleval CodeFile=\"/data/../../etc/passwd\" Ret=out>"), 0);
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "10510");

    EXPECT_EQ(runText("<keleval CodeFile=\"/data/missing.txt\" Ret=out>"), 0);
    EXPECT_EQ(var("out"), "<fail>");
}

// After a nested run the context points at the tag that started it again:
// an error that tag raises afterwards reports its own line, and never reads
// the run-time text's code, which is freed when the run ends.
TEST_F(IncludeExecTest, ANestedRunLeavesTheCallingTagCurrent) {
    writeSiteFile("inc.kls", "<kelset y=2>");
    context_ = newRoot();
    Instruction* caller = newInstruction(OP_RUN_SCRIPT, 7);
    ASSERT_NE(caller, nullptr);
    const struct {
        const char* name;
        std::function<int()> run;
    } runs[] = {
        {"run-time text",
         [&] { return runScriptText(context_.get(), "<kelset x=1>", 0, nullptr); }},
        {"text that fails",
         [&] { return runScriptText(context_.get(), "<kelset x=#nope#>", 0, nullptr); }},
        {"include", [&] { return includeScript(context_.get(), "inc.kls", 0, 0, nullptr); }},
        {"template",
         [&] { return runTemplateInContext(context_.get(), "inc.kls", 0, 0, nullptr); }},
    };
    for (const auto& row : runs) {
        SCOPED_TRACE(row.name);
        context_->currentInstruction = caller;
        row.run();
        EXPECT_EQ(context_->currentInstruction, caller);
    }
    context_->currentInstruction = nullptr;
    freeInstructionList(caller);
}

TEST_F(IncludeExecTest, ReadWholeFileReadsEveryByteUpToAnEmbeddedNul) {
    std::string text = "line one\nline two";
    writeFile(data_ + "/a.txt", text);
    writeFile(data_ + "/nul.txt", std::string("before\0after", 12));
    vxstring out;
    context_ = newRoot();
    EXPECT_EQ(readWholeFile(context_.get(), (data_ + "/a.txt").c_str(), out), 1);
    EXPECT_EQ(std::string(out), text);
    EXPECT_EQ(readWholeFile(context_.get(), (data_ + "/nul.txt").c_str(), out), 1);
    EXPECT_EQ(std::string(out), "before");
    EXPECT_EQ(readWholeFile(context_.get(), (data_ + "/none.txt").c_str(), out), 0);
    EXPECT_EQ(readWholeFile(context_.get(), data_.c_str(), out), 0) << "a directory";
}

// ---------------------------------------------------------------- error template

TEST_F(IncludeExecTest, TheErrorTemplateRunsInTheFailingContextAndIsThePage) {
    writeSiteFile("err.kls", "<kelprint>Sorry #ERROR.ERRORCODE# x=#x#</kelprint>");
    writeSiteFile("err2.kls", "<kelprint>Oops </kelprint><kelset q=#alsoMissing#>never");
    // A variable the template lacks leaves the ERROR fields it shows alone.
    writeSiteFile("err3.kls", "<kelprint>#alsoMissing#Named #ERROR.VARNAME#</kelprint>");
    // So does a store the template makes that fails.
    writeSiteFile("err4.kls", "<kelprint>Stored </kelprint><kelset #url.y# = 1>never");
    struct Case {
        const char* templateName;
        const char* expected;
    } cases[] = {{"/err.kls", "Sorry 10810 x=7"},
                 {"/err2.kls", "Oops "},
                 {"/err3.kls", "Named nope"},
                 {"/err4.kls", "Stored "}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.templateName);
        context_ = newRoot();
        context_->errorTemplate = strdup(row.templateName);
        interp_kit::Compiled compiled("<kelset x=7><kelset q=#nope#>after");
        ASSERT_TRUE(compiled.ok());
        EXPECT_EQ(executeInstructions(context_.get(), compiled.code(), 0, nullptr), 0);
        std::string page = pageOf(*context_).page;
        EXPECT_TRUE(contains(page, row.expected)) << page;
        EXPECT_FALSE(contains(page, "after"));
        EXPECT_FALSE(contains(page, "never"));
        // Neither the first error nor one inside the template gets the
        // standard page as well.
        EXPECT_FALSE(contains(page, "<HTML")) << page;
        EXPECT_EQ(std::string(context_->currentScript), "/a.kls");
        EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10810");
    }
}

TEST_F(IncludeExecTest, TheErrorTemplatesPageIsMailedWhenNotificationsAreOn) {
    writeSiteFile("err.kls", "<kelprint>Sorry #ERROR.ERRORCODE# x=#x#</kelprint>");
    logSettings.LogSendEmail = 1;
    scriptSettings.AdminEmail = "admin@example.org";
    clearMailQueue();
    context_ = newRoot();
    context_->errorTemplate = strdup("/err.kls");
    interp_kit::Compiled compiled("<kelset x=7><kelset q=#nope#>");
    ASSERT_TRUE(compiled.ok());
    executeInstructions(context_.get(), compiled.code(), 0, nullptr);
    std::string page = pageOf(*context_).page;
    EXPECT_TRUE(contains(page, "Sorry 10810 x=7")) << page;
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, "admin@example.org");
    EXPECT_TRUE(contains(mails[0].htmlBody + mails[0].textBody, "Sorry 10810 x=7"));
}

TEST_F(IncludeExecTest, TheErrorTemplateStillShowsAnErrorRaisedAtTheCap) {
    writeSiteFile("err.kls", "<kelprint>Limit #ERROR.ERRORCODE#</kelprint>");
    writeSiteFile("self.kls", "<kelinclude template=\"self.kls\">");
    context_ = newRoot();
    context_->errorTemplate = strdup("/err.kls");
    interp_kit::Compiled compiled("<kelinclude template=\"self.kls\">");
    ASSERT_TRUE(compiled.ok());
    EXPECT_EQ(executeInstructions(context_.get(), compiled.code(), 0, nullptr), 0);
    EXPECT_EQ(occurrences(pageOf(*context_).page, "Limit 12141"), 1) << pageOf(*context_).page;
    EXPECT_EQ(scriptRunDepth(context_.get()), 0);
}

// ---------------------------------------------------------------- stack

// The stack one nesting level of includes takes, measured at the text
// output of each level.
std::vector<uintptr_t>* gFrames = nullptr;
int recordFrame(CScriptContext* context, Instruction* instruction, int printLoop,
                PrintLoopState* loopState) {
    char here;
    gFrames->push_back(reinterpret_cast<uintptr_t>(&here));
    return execTextOutput(context, instruction, printLoop, loopState);
}

TEST_F(IncludeExecTest, TheDeepestNestingFitsAWorkersStackWithMargin) {
    writeSiteFile("self.kls", "t<kelinclude template=\"self.kls\">");
    std::vector<uintptr_t> frames;
    gFrames = &frames;
    {
        interp_kit::ExecutorSwap probe(OP_TEXT, recordFrame);
        request("/self.kls");
    }
    gFrames = nullptr;
    ASSERT_GE(frames.size(), static_cast<size_t>(kMaxScriptNesting));
    size_t perLevel = (frames.front() - frames.back()) / (frames.size() - 1);

    // Worker threads start with the default thread attributes.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_default_np(&attributes), 0);
    size_t workerStack = 0;
    pthread_attr_getstacksize(&attributes, &workerStack);
    pthread_attr_destroy(&attributes);
    if (workerStack == 0)
        workerStack = 8u << 20;

    // Deepest: every level a kelcall (a child context on the stack besides
    // the include's frames), the error template on top, and a run-time
    // compile of the largest text the compiler accepts on a worker's stack.
    size_t deepest =
        (kMaxScriptNesting + kErrorTemplateNestingReserve) * (perLevel + sizeof(CScriptContext)) +
        kWorkerStackSize;
    std::printf("one nesting level: %zu bytes; deepest nesting: %zu of %zu bytes\n", perLevel,
                deepest, workerStack);
    EXPECT_LT(deepest, workerStack / 2);
}

}  // namespace

}  // namespace include_exec_test
