// Helpers shared by the runtime tests: compiled expressions, a request object
// that keeps its page, a message file in a scratch directory, and the
// configuration and log switches a test changes (restored afterwards).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "server/builtins/builtin_table.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_compiler.h"
#include "server/compiler/script_lexer.h"
#include "server/compiler/script_cache.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/config_file.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"
#include "tests/support/runtime_settings.h"
#include "tests/support/test_paths.h"

namespace runtime_kit {

// A compiled expression, freed with the holder.
class Expr {
public:
    explicit Expr(const char* text) {
        ScriptLexer lexer;
        lexer.hashMode = 1;
        int ok = parseExpression(lexer, text);
        finishExpression(lexer);
        if (ok && lexer.result != nullptr) {
            chain_ = lexer.result;
            lexer.result = nullptr;
        }
    }
    ~Expr() { freeExprChain(chain_); }
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    ExprNode* get() const { return chain_; }
    explicit operator bool() const { return chain_ != nullptr; }

private:
    ExprNode* chain_ = nullptr;
};

// A request object whose page is kept in a text.
class PageCapture : public cgiClass {
public:
    int writeToClient(const char* data, int length) override {
        page.append(data, static_cast<size_t>(length));
        return length;
    }
    std::string page;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A scratch directory that becomes the server's program directory (the
// message file's home) and holds the log; the settings a test touches are
// put back afterwards.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarv-runtime-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        savedServerDir_ = serverDir;
        serverDir = dir_;
        savedLogPath_ = getLogFilePath();
        setLogFilePath(dir_ + "/zarvel.log");
        savedLogLevel_ = currentLogLevel();
        settings_ = std::make_unique<zarvtest::RuntimeSettings>();
        setLogLevel(0);
        // The built-in functions, as zarvsvr registers them at start-up.
        registerAllBuiltins();
    }
    void TearDown() override {
        serverDir = savedServerDir_;
        setLogFilePath(savedLogPath_);
        setLogLevel(savedLogLevel_);
        settings_.reset();
        // In-process: a shell and rm for each of some 400 tests cost more
        // than many of the tests themselves.
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
        if (error)
            ADD_FAILURE() << "cannot remove " << dir_ << ": " << error.message();
    }

    std::string messageFile() const { return dir_ + "/zarvmsg.conf"; }
    void writeMessageFile(const std::string& text) { writeFile(messageFile(), text); }
    std::string logText() const { return readFile(dir_ + "/zarvel.log"); }

    // A root context with a request object that keeps its page.
    std::unique_ptr<CScriptContext> newRoot() {
        std::unique_ptr<CScriptContext> context(new CScriptContext);
        context->output = new PageCapture;
        context->currentScript = "/a.kls";
        return context;
    }
    static PageCapture& pageOf(CScriptContext& context) {
        return *static_cast<PageCapture*>(context.output);
    }

    // The text of an ERROR field, "<absent>" when it is not there.
    static std::string errorField(CScriptContext& context, const char* field) {
        CScriptValue value;
        if (!getErrorField(&context, field, 0, 0, value))
            return "<absent>";
        return value.asCString();
    }

    std::string dir_;

private:
    std::string savedServerDir_;
    std::string savedLogPath_;
    int savedLogLevel_ = 0;
    std::unique_ptr<zarvtest::RuntimeSettings> settings_;
};

// A run test over a site of script files: the template path "" maps to
// site_, scripts end in ".kls", the shipped message file is in place, and
// the settings such tests change come back afterwards. Subclasses that hold
// pages in context_ keep it until TearDown, which drops it before the
// script cache (its subroutine sets hold uses of cached scripts).
class SiteRuntimeTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(createProcessLocks());
        site_ = dir_ + "/site";
        mkdir(site_.c_str(), 0700);
        settings_ = std::make_unique<zarvtest::SiteSettings>(site_);
        writeFile(messageFile(), readFile(zarvtest::sourceDir() + "/data/zarvmsg.conf"));
    }
    void TearDown() override {
        context_.reset();
        clearScriptCache();
        settings_.reset();
        RuntimeTest::TearDown();
    }
    // Writes a file of the site, making its folders.
    void writeSiteFile(const std::string& name, const std::string& text) {
        std::string path = site_ + "/" + name;
        std::error_code error;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')), error);
        ASSERT_FALSE(error) << error.message();
        writeFile(path, text);
    }
    // Makes dir_ + logical a writable [File IO] folder, the only one; its
    // physical path.
    std::string useWritableFolder(const std::string& logical) {
        std::string physical = dir_ + logical;
        mkdir(physical.c_str(), 0700);
        zarvtest::useOnlyWritableFolder(logical, physical);
        return physical;
    }
    // Runs the request for the script name in a fresh root; the page.
    std::string request(const std::string& script, CScriptContext** keep = nullptr) {
        context_ = newRoot();
        context_->output->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
        context_->output->urlVars[vxstring("SCRIPT")] = script.c_str();
        runScriptRequest(context_.get());
        if (keep != nullptr)
            *keep = context_.get();
        return pageOf(*context_).page;
    }

    std::string site_;
    std::unique_ptr<CScriptContext> context_;

private:
    std::unique_ptr<zarvtest::SiteSettings> settings_;
};

// Evaluates a text as one expression in the context; the value's text form,
// or "<fail>" when the evaluation failed.
inline std::string evalText(CScriptContext& context, const char* text) {
    Expr expr(text);
    if (!expr)
        return "<syntax>";
    CScriptValue value;
    if (!evaluateExpression(&context, expr.get(), value))
        return "<fail>";
    return value.asCString();
}

}  // namespace runtime_kit
