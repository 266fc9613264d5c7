// kelrunexe and kelpgp in process: the switches and passwords, the command
// the shell gets, the output variable, and pgp started without a shell
// (the fake pgp of tests/native records how).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "server/core/settings/kelrun_settings.h"
#include "server/core/settings/path_settings.h"
#include "tests/cfx/cfx_kit.h"
#include "tests/support/test_waits.h"

namespace external_programs_test {

namespace {

using zarvtest::contains;
// ---------------------------------------------------------------- kelrunexe

class KelRunTest : public cfx_kit::CfxSiteTest {};

// The first half turns the tag off; the second keeps it on but lists the page as an untrusted
// script with rights 1 | 2, and both refusals give 10610 and leave the output variable as it was.
TEST_F(KelRunTest, RefusedWhileDisabledOrForAScriptWithoutRunRights) {
    kelRunSettings.KelRunEnabled = 0;
    run("<kelset o=\"before\"><kelrun Exe=\"echo\" InPara=\" hi\" OutVar=o>after");
    EXPECT_EQ(errorCode(), "10610");
    EXPECT_EQ(value("o"), "before") << "nothing ran";
    EXPECT_TRUE(contains(logText(), "Error: KelRun is disabled\n"));

    kelRunSettings.KelRunEnabled = 1;
    // The entry is keyed by the page's script path, so these rights apply to the very page that
    // run executes.
    pathSettings.UntrustedScript = {{"/page.kls", 1 | 2}};
    std::string page = run("<kelset o=\"before\"><kelrunexe Exe=\"echo\" OutVar=o>after");
    EXPECT_EQ(errorCode(), "10610");
    EXPECT_FALSE(contains(page, "after"));
    EXPECT_EQ(value("o"), "before");
}

TEST_F(KelRunTest, OutputGoesIntoTheVariable) {
    struct Case {
        const char* tag;
        const char* output;
    };
    const Case cases[] = {
        {"<kelrun Exe=\"echo\" InPara=\" hi\" OutVar=o>", "hi\n"},
        // Exe and InPara run together: no blank is put between them.
        {"<kelrun Exe=\"echo\" InPara=\"x\" OutVar=o>", ""},
        // Backslashes reach the shell as "/", in InPara too.
        {"<kelrun Exe=\"\\bin\\echo\" InPara=\" a\\b\" OutVar=o>", "a/b\n"},
        {"<kelrun Exe=\"true\" OutVar=o>", ""},
        // A numeric time limit changes nothing: the tag waits.
        {"<kelrun Exe=\"sleep 0.2; echo late\" Timeout=0 OutVar=o>", "late\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.tag);
        // Each row first sets o to "unset", so an expected empty output shows that the tag wrote
        // an empty string rather than leaving the variable alone.
        run(std::string("<kelset o=\"unset\">") + row.tag);
        EXPECT_EQ(errorCode(), "<absent>");
        EXPECT_EQ(value("o"), row.output);
        // Checked on every row: the tag's output file under temp_ must be gone once the tag
        // returns.
        EXPECT_TRUE(cfx_kit::treeOf(temp_).empty()) << "the output file is removed";
    }
    EXPECT_TRUE(contains(logText(), "End run\n"));
}

TEST_F(KelRunTest, TheOutputFileIsPrivateToTheServer) {
    // stat runs while the tag's own output file exists, found by the zarv* pattern in temp_, and
    // prints its octal permission bits; 600 means only the owner can read or write it.
    run("<kelrun Exe=\"stat -c %a " + temp_ + "/zarv*\" OutVar=o>");
    EXPECT_EQ(value("o"), "600\n");
    EXPECT_TRUE(cfx_kit::treeOf(temp_).empty());
}

TEST_F(KelRunTest, AWrongPasswordIsRefusedAndNotLogged) {
    kelRunSettings.KelRunPassword = "letmein";
    run("<kelset o=\"before\"><kelrun Exe=\"echo\" InPara=\" x\" OutVar=o Password=\"guess1\">");
    EXPECT_EQ(errorCode(), "10620");
    EXPECT_EQ(value("o"), "before");
    std::string log = logText();
    // The log only says "(set)" or "(empty)" for the password given, never the guessed text
    // itself.
    EXPECT_TRUE(contains(log,
                         "Error: Wrong password: (set), you provide the wrong Password to "
                         "execute kelRunExe\n"))
        << log;
    EXPECT_FALSE(contains(log, "guess1"));

    // With no Password attribute at all the refusal still gives 10620, logged as "(empty)".
    run("<kelrun Exe=\"echo\" InPara=\" x\" OutVar=o>");
    EXPECT_EQ(errorCode(), "10620");
    EXPECT_TRUE(contains(logText(), "Error: Wrong password: (empty),"));

    run("<kelrun Exe=\"echo\" InPara=\" x\" OutVar=o Password=\"letmein\">");
    EXPECT_EQ(errorCode(), "<absent>");
    EXPECT_EQ(value("o"), "x\n");
}

// ---------------------------------------------------------------- kelpgp

class KelPgpTest : public cfx_kit::CfxSiteTest {
protected:
    // The fake pgp is put first on PATH so the tag starts it instead of a real one; it records
    // what it gets into record_ and reads the files of the FAKE_PGP_SCAN folder.
    void SetUp() override {
        CfxSiteTest::SetUp();
        record_ = dir_ + "/record";
        mkdir(record_.c_str(), 0700);
        const char* path = std::getenv("PATH");
        // getenv gives null when PATH is not set; an empty string is saved so TearDown can still
        // restore something.
        savedPath_ = path != nullptr ? path : "";
        setenv("PATH", (cfx_kit::nativeDir() + "/pgp-bin:" + savedPath_).c_str(), 1);
        setenv("FAKE_PGP_RECORD", record_.c_str(), 1);
        setenv("FAKE_PGP_SCAN", temp_.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("FAKE_PGP_RECORD");
        unsetenv("FAKE_PGP_SCAN");
        // Checked after every pgp test: the tag removes all its temporary files and folders.
        EXPECT_TRUE(cfx_kit::treeOf(temp_).empty()) << "no file or folder of the tag is left";
        CfxSiteTest::TearDown();
    }
    std::string recorded(const char* name) { return runtime_kit::readFile(record_ + "/" + name); }
    // The recorded arguments with the tag's own file names made generic.
    std::string arguments() {
        // The fake writes one bracketed item per argument, such as
        // "[pgp][-ea][<temp_>/a][-o][<temp_>/a.asc]\n", which this turns into
        // "[pgp][-ea][IN][-o][OUT]\n"; text outside the brackets is copied as it is.
        std::string text = recorded("argv");
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t open = text.find('[', at);
            if (open == std::string::npos) {
                out += text.substr(at);
                break;
            }
            std::size_t close = text.find(']', open);
            std::string argument = text.substr(open + 1, close - open - 1);
            out += text.substr(at, open - at);
            // A prefix test: only arguments naming a file under temp_ are rewritten, and user IDs
            // and switches stay as recorded.
            if (argument.compare(0, temp_.size(), temp_) == 0)
                argument = argument.find(".asc") != std::string::npos ? "OUT" : "IN";
            out += "[" + argument + "]";
            at = close + 1;
        }
        return out;
    }

    std::string record_;
    std::string savedPath_;
};

// Rows cover the default encrypt with two recipients split at the comma, sign with -u, an action
// name in another case, and decrypt, whose pass phrase reaches standard input followed by a
// newline.
TEST_F(KelPgpTest, EachActionRunsPgpWithItsArgumentVector) {
    struct Case {
        const char* tag;
        const char* arguments;
        const char* input;  // pgp's standard input
    };
    const Case cases[] = {
        {"<kelpgp FromText=\"hello\" ToVar=r UserIDs=\"a,b\" Ret=ok>",
         "[pgp][-ea][IN][-o][OUT][a][b]\n", "[]\n"},
        {"<kelpgp Action=\"sign\" FromText=\"hello\" ToVar=r UserID=\"me\" Ret=ok>",
         "[pgp][-sta][IN][-o][OUT][-u][me]\n", "[]\n"},
        {"<kelpgp Action=\"Sign\" FromText=\"hello\" ToVar=r Ret=ok>", "[pgp][-sta][IN][-o][OUT]\n",
         "[]\n"},
        {"<kelpgp Action=\"DECRYPT\" FromText=\"hello\" ToVar=r Ret=ok PassPhrase=\"s3cret\">",
         "[pgp][IN][-o][OUT]\n", "[s3cret\n]\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.tag);
        // Removing the records first makes each row check only its own run of pgp.
        std::remove((record_ + "/argv").c_str());
        std::remove((record_ + "/stdin").c_str());
        run(row.tag);
        EXPECT_EQ(errorCode(), "<absent>");
        EXPECT_EQ(arguments(), row.arguments);
        EXPECT_EQ(recorded("stdin"), row.input);
        // The fake pgp writes "pgp(" plus its input plus ")" into the output file, which the tag
        // reads back into r.
        EXPECT_EQ(value("r"), "pgp(hello)") << "the output file's text";
        EXPECT_EQ(value("ok"), "1");
    }
}

TEST_F(KelPgpTest, AddKeyFromTextRunsOnATemporaryFile) {
    // The key text is written to a temporary input file; the scan record shows the fake found
    // KEYDATA in it.
    run("<kelpgp Action=\"AddKey\" Key=\"KEYDATA\" Ret=ok>");
    EXPECT_EQ(arguments(), "[pgp][-ka][IN]\n");
    EXPECT_TRUE(contains(recorded("scan"), "=[KEYDATA]")) << "pgp read the key text";
    EXPECT_EQ(value("ok"), "1");
}

TEST_F(KelPgpTest, UserIdsAreArgumentsNeverShellText) {
    const std::string marker = dir_ + "/pwned";
    // The URL value carries a quote and a shell command; it must arrive as one whole argument, and
    // the marker file must never be created.
    run("<kelpgp FromText=\"m\" ToVar=r UserIDs=#url.id# Ret=ok>",
        {{"id", "x\"; touch " + marker + "; \""}});
    EXPECT_EQ(arguments(), "[pgp][-ea][IN][-o][OUT][x\"; touch " + marker + "; \"]\n");
    EXPECT_EQ(value("ok"), "1");
    struct stat info;
    EXPECT_NE(stat(marker.c_str(), &info), 0) << "nothing ran the text as a command";
}

TEST_F(KelPgpTest, AnOptionAsUserIdOrNoRecipientRunsNothing) {
    // A user ID starting with "-", even after a comma or with Sign, and a call with no recipient
    // all report failure only through Ret: no page error, r unchanged and pgp never started.
    const char* tags[] = {
        "<kelpgp FromText=\"m\" ToVar=r UserIDs=\"-o/etc/x\" Ret=ok>",
        "<kelpgp FromText=\"m\" ToVar=r UserIDs=\"a,-o/etc/x\" Ret=ok>",
        "<kelpgp Action=\"Sign\" FromText=\"m\" ToVar=r UserIDs=\"-o/etc/x\" Ret=ok>",
        "<kelpgp FromText=\"m\" ToVar=r Ret=ok>",
    };
    for (const char* tag : tags) {
        SCOPED_TRACE(tag);
        run(std::string("<kelset r=\"unset\">") + tag);
        EXPECT_EQ(errorCode(), "<absent>");
        EXPECT_EQ(value("ok"), "0");
        EXPECT_EQ(value("r"), "unset");
        EXPECT_EQ(recorded("argv"), "") << "pgp did not run";
    }
}

TEST_F(KelPgpTest, ThePassPhraseTravelsOnlyThroughThePipe) {
    // The pass phrase may appear only on the pipe into pgp's standard input, never in its
    // arguments, its environment, the scanned input file or the server log.
    run("<kelpgp Action=\"Decrypt\" FromText=\"cipher\" ToVar=r PassPhrase=\"s3cret\" Ret=ok>");
    ASSERT_EQ(value("ok"), "1");
    EXPECT_EQ(recorded("stdin"), "[s3cret\n]\n");
    EXPECT_FALSE(recorded("scan").empty()) << "the scan saw the tag's input file";
    for (const char* where : {"argv", "environ", "scan"})
        EXPECT_FALSE(contains(recorded(where), "s3cret")) << where;
    EXPECT_FALSE(contains(logText(), "s3cret"));
}

TEST_F(KelPgpTest, FailuresOfTheTag) {
    // An unknown Action stops the page with 12080 before pgp starts.
    run("<kelpgp Action=\"Burn\" FromText=\"m\" ToVar=r UserIDs=\"a\" Ret=ok>after");
    EXPECT_EQ(errorCode(), "12080") << "the page stops";
    EXPECT_EQ(recorded("argv"), "");

    // With no file path mapping left, the tag fails with 11020 and the rest of the page is not
    // run.
    pathSettings.FileIOPath.clear();
    std::string page = run("<kelpgp FromText=\"m\" ToVar=r UserIDs=\"a\" Ret=ok>after");
    EXPECT_EQ(errorCode(), "11020");
    EXPECT_FALSE(contains(page, "after"));
    EXPECT_EQ(recorded("argv"), "");
}

TEST_F(KelPgpTest, FilesNamedByTheScriptGoThroughTheFileTable) {
    // The file exists beside temp_, so the refusal comes from the path not being mapped, not from
    // a missing file.
    runtime_kit::writeFile(temp_ + "/../plain.txt", "x");
    // Only "/temp" is mapped: a path elsewhere is refused with its error.
    run("<kelpgp FromFile=\"/other/plain.txt\" ToVar=r UserIDs=\"a\" Ret=ok>");
    EXPECT_EQ(errorCode(), "10510");
    EXPECT_EQ(recorded("argv"), "");
}

}  // namespace

}  // namespace external_programs_test
