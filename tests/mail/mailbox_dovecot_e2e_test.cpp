// The mailbox tags against a real mail server: dovecot, started for the
// suite on loopback with its own configuration, its maildirs filled from
// the fixture messages before each test. Pages run as requests do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/net/mailbox_claims.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/mail_wire.h"

namespace mailbox_dovecot_e2e_test {

namespace {

using zarvtest::DovecotServer;
using zarvtest::mailFixture;

const char kUser[] = "mbx";
const char kPassword[] = "mbx-secret";
const char kOddUser[] = "odd";
const char kOddPassword[] = "p \"w";

std::vector<std::string> fourMessages() {
    return {mailFixture("1-plain.eml"), mailFixture("2-attachments.eml"),
            mailFixture("3-alternative.eml"), mailFixture("4-dots.eml")};
}

std::vector<std::string> numberedMessages(int count) {
    std::vector<std::string> messages;
    for (int i = 1; i <= count; ++i) {
        messages.push_back("From: n" + std::to_string(i) +
                           "@example.org\r\nTo: mbx@example.org\r\nSubject: Message " +
                           std::to_string(i) + "\r\n\r\nBody " + std::to_string(i) + "\r\n");
    }
    return messages;
}

class MailboxDovecotTest : public runtime_kit::SiteRuntimeTest {
protected:
    static void SetUpTestSuite() {
        server_ = new DovecotServer({{kUser, kPassword}, {kOddUser, kOddPassword}});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        registerAllBuiltins();
        ASSERT_TRUE(server_->ok()) << server_->failure();
        server_->fillMailbox(kUser, fourMessages());
    }

    // The kelpopopen of mb for the user, the password from url.pw.
    std::string openTag(bool imap, const char* user = kUser) {
        return std::string("<kelpopopen Host=\"127.0.0.1\" Port=\"") +
               std::to_string(imap ? server_->imapPort() : server_->pop3Port()) + "\" UserName=\"" +
               user + "\" Password=\"#url.pw#\" Name=\"mb\" IMAP=\"" + (imap ? "1" : "0") + "\">";
    }
    // Runs the page as a request (its text printed, "#" expressions
    // evaluated); the page without its head.
    std::string run(const std::string& text, const char* password = kPassword) {
        // A new name for each page: a rewritten file could keep its cached
        // compile within the same second.
        std::string name = "page" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, "<kelprint>" + text + "</kelprint>");
        context_ = newRoot();
        context_->output->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
        context_->output->urlVars[vxstring("SCRIPT")] = name.c_str();
        context_->output->urlVars[vxstring("pw")] = password;
        runScriptRequest(context_.get());
        std::string page = pageOf(*context_).page;
        context_.reset();  // the request's end: its mailbox objects go
        std::size_t head = page.find("\r\n\r\n");
        return head == std::string::npos ? page : page.substr(head + 4);
    }

    static DovecotServer* server_;
    int pages_ = 0;
};

DovecotServer* MailboxDovecotTest::server_ = nullptr;

TEST_F(MailboxDovecotTest, APageListsTheMessagesAlikeOverPop3AndImap) {
    std::string golden =
        runtime_kit::readFile(zarvtest::sourceDir() + "/tests/mail/golden/mailbox_rows.txt");
    for (bool imap : {false, true}) {
        std::string page = run(openTag(imap) + "<kelpopretrieve MailBox=\"#mb#\">" +
                               "#mb.RECORDCOUNT#\n<kelset more = #MoveFirst(mb)#>"
                               "<kelwhile #more#>#mb.SUBJECT#|#mb.FROM#|#mb.BODY#"
                               "<kelset more = #MoveNext(mb)#></kelwhile>");
        EXPECT_EQ(page, golden) << (imap ? "IMAP" : "POP3");
    }
}

TEST_F(MailboxDovecotTest, RetrievalSettings) {
    const char* rows =
        "#mb.RECORDCOUNT#<kelset more = #MoveFirst(mb)#><kelwhile #more#>"
        "[#mb.MESSAGENUMBER#|#mb.SUBJECT#|#mb.BODY#|#mb.ATTACHMENT#]"
        "<kelset more = #MoveNext(mb)#></kelwhile>";
    struct Case {
        const char* retrieve;
        const char* show;
        const char* pop3;
        const char* imap;
    } cases[] = {
        // Only counting: the maximum caps the count; RECENT is the server's
        // over IMAP (all twelve are new to the first session), 0 over POP3.
        {"CountMailOnly=\"1\" MaxRows=\"5\"", "[#mb.RECORDCOUNT#:#mb.TOTALMAIL#/#mb.RECENT#]",
         "[1:5/0]", "[1:5/12]"},
        {"StartRow=\"11\"", rows, "2[11|Message 11|Body 11\r\n|][12|Message 12|Body 12\r\n|]",
         "2[11|Message 11|Body 11\r\n|][12|Message 12|Body 12\r\n|]"},
        {"MessageNumber=\"7,2\"", rows, "2[7|Message 7|Body 7\r\n|][2|Message 2|Body 2\r\n|]",
         "2[7|Message 7|Body 7\r\n|][2|Message 2|Body 2\r\n|]"},
        // Heads only: no body, no attachments. Dovecot refuses the
        // pre-IMAP4rev1 header item, which ends the IMAP retrieval with no row.
        {"MessageNumber=\"3\" Lines=\"0\"", rows, "1[3|Message 3||]", "<stopped>"},
    };
    for (const Case& c : cases) {
        for (bool imap : {true, false}) {
            server_->fillMailbox(kUser, numberedMessages(12));
            std::string page = run(openTag(imap) + "<kelpopretrieve MailBox=\"#mb#\" " +
                                   c.retrieve + ">" + c.show);
            const char* expected = imap ? c.imap : c.pop3;
            if (std::string(expected) == "<stopped>") {
                // The tag fails without an error of its own: the page ends.
                EXPECT_EQ(page.find("[3|"), std::string::npos) << page;
                EXPECT_NE(page.find("12080"), std::string::npos) << page;
            } else {
                EXPECT_EQ(page, expected) << c.retrieve << (imap ? " IMAP" : " POP3");
            }
        }
    }
}

TEST_F(MailboxDovecotTest, ImapLogsInWithAnyPasswordAndQuotedStrings) {
    server_->fillMailbox(kOddUser, numberedMessages(2));
    EXPECT_EQ(run(openTag(true, kOddUser) + "<kelpopretrieve MailBox=\"#mb#\">#mb.RECORDCOUNT#",
                  kOddPassword),
              "2");
    EXPECT_EQ(run(openTag(false, kOddUser) + "<kelpopretrieve MailBox=\"#mb#\">#mb.RECORDCOUNT#",
                  kOddPassword),
              "2");
}

TEST_F(MailboxDovecotTest, DeletionIsFinalAtTheCloseAndUndoneByAReset) {
    for (bool imap : {false, true}) {
        server_->fillMailbox(kUser, fourMessages());
        EXPECT_EQ(run(openTag(imap) + "<kelpopdelete MailBox=\"#mb#\">"
                                      "<kelpopclose MailBox=\"#mb#\">done"),
                  "done");
        EXPECT_TRUE(server_->messageFiles(kUser).empty()) << (imap ? "IMAP" : "POP3");

        server_->fillMailbox(kUser, fourMessages());
        EXPECT_EQ(run(openTag(imap) + "<kelpopdelete MailBox=\"#mb#\" MessageNumber=\"1,3\">"
                                      "<kelpopreset MailBox=\"#mb#\">"
                                      "<kelpopclose MailBox=\"#mb#\">"
                                      "<kelpopretrieve MailBox=\"#mb#\" CountMailOnly=\"1\">"
                                      "#mb.TOTALMAIL#"),
                  "4");
        std::vector<std::string> files = server_->messageFiles(kUser);
        ASSERT_EQ(files.size(), 4u);
        if (imap) {
            // IMAP keeps the \Seen flag of the deletion; POP3 has none.
            for (int i : {0, 2}) {
                std::string flags = files[static_cast<std::size_t>(i)].substr(
                    files[static_cast<std::size_t>(i)].find(":2,") + 3);
                EXPECT_NE(flags.find('S'), std::string::npos) << files[static_cast<std::size_t>(i)];
                EXPECT_EQ(flags.find('T'), std::string::npos) << files[static_cast<std::size_t>(i)];
            }
        }
    }
}

TEST_F(MailboxDovecotTest, ASharedMailboxServesTheNextRequest) {
    for (bool imap : {false, true}) {
        std::string open = openTag(imap);
        open.replace(open.find("Name=\"mb\""), 9, "Name=\"SHARED.mb\"");
        EXPECT_EQ(run(open + "opened"), "opened");
        EXPECT_EQ(run("<kelpopretrieve MailBox=\"#shared.mb#\" CountMailOnly=\"1\">"
                      "#shared.mb.TOTALMAIL#"),
                  "4");
        EXPECT_EQ(run("<kelpopretrieve MailBox=\"#shared.mb#\" MessageNumber=\"2\">"
                      "#shared.mb.SUBJECT#<kelpopclose MailBox=\"#shared.mb#\">"),
                  "Two attachments");
        run("<keldeletevar Name=\"shared.mb\">");
    }
}

TEST_F(MailboxDovecotTest, TwoRequestsTakeTurnsOnOneMailbox) {
    writeSiteFile("first.kls", openTag(false) +
                                   "<kelpopretrieve MailBox=\"#mb#\" CountMailOnly=\"1\">"
                                   "<kelsleep Seconds=2><kelprint>first</kelprint>");
    std::string second = openTag(false, "MBX");
    writeSiteFile("second.kls", second +
                                    "<kelpopretrieve MailBox=\"#mb#\" CountMailOnly=\"1\">"
                                    "<kelprint>#mb.TOTALMAIL#</kelprint>");
    writeSiteFile("again.kls", openTag(false) +
                                   "<kelpopretrieve MailBox=\"#mb#\" CountMailOnly=\"1\">"
                                   "<kelpopretrieve MailBox=\"#mb#\" MessageNumber=\"1\">"
                                   "<kelprint>#mb.SUBJECT#</kelprint>");
    using Clock = std::chrono::steady_clock;
    // Each request as on a worker thread of its own.
    auto runAs = [&](const char* script, unsigned long thread, std::string& body,
                     Clock::time_point& ended) {
        std::unique_ptr<CScriptContext> context = newRoot();
        context->threadId = thread;
        context->output->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
        context->output->urlVars[vxstring("SCRIPT")] = script;
        context->output->urlVars[vxstring("pw")] = kPassword;
        runScriptRequest(context.get());
        std::string page = pageOf(*context).page;
        context.reset();
        ended = Clock::now();
        body = page.substr(page.find("\r\n\r\n") + 4);
    };
    std::string firstPage;
    std::string secondPage;
    Clock::time_point firstEnded;
    Clock::time_point secondEnded;
    std::thread first([&] { runAs("first.kls", 101, firstPage, firstEnded); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::thread other([&] { runAs("second.kls", 102, secondPage, secondEnded); });
    first.join();
    other.join();
    EXPECT_EQ(firstPage, "first");
    EXPECT_EQ(secondPage, "4");
    EXPECT_GE(secondEnded, firstEnded);

    // One request retrieving twice is not delayed by its own claim: refused
    // it, the second retrieval would wait out every claim attempt (ten
    // minutes). The bound leaves room for a loaded machine, where the
    // request alone took 2.4 s.
    auto start = Clock::now();
    std::string page;
    Clock::time_point ended;
    runAs("again.kls", 103, page, ended);
    EXPECT_EQ(page, "First plain");
    EXPECT_LT(ended - start, std::chrono::seconds(kClaimAttempts / 10));
}

}  // namespace

}  // namespace mailbox_dovecot_e2e_test
