// The mail tags at run time: script text in, the queued message out.
#include <gtest/gtest.h>

#include <string>

#include "server/core/settings/path_settings.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/print_loop.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/mail_kit.h"

namespace mail_tags_test {

namespace {

class MailTagsTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        // The mail queue is shared beyond one test, so it is emptied before each test and again in
        // TearDown; queuedMails() and queuedMailCount() then see only the mails this test
        // committed.
        clearMailQueue();
        data_ = dir_ + "/data";
        mkdir(data_.c_str(), 0700);
        FileIOPathEntry entry;
        entry.logicalPath = "/data";
        entry.physicalPath = data_;
        entry.writeAllowed = 1;
        // The same physical folder is mapped a second time as /ro, and writeAllowed is not set
        // here, so a.txt can be reached through either path; the attachment test relies on this.
        FileIOPathEntry readOnly;
        readOnly.logicalPath = "/ro";
        readOnly.physicalPath = data_;
        pathSettings.FileIOPath = {entry, readOnly};
        runtime_kit::writeFile(data_ + "/a.txt", "abc");
    }
    void TearDown() override {
        clearMailQueue();
        SiteRuntimeTest::TearDown();
    }
    // Each call runs in a new root context and keeps the compiled code in code_ until the next
    // call. The tests expect executeInstructions to return 1 when the page runs through and 0 when
    // a tag fails it.
    int runText(const std::string& text) {
        context_ = newRoot();
        context_->currentScript = (site_ + "/page.kls").c_str();
        code_.reset(new interp_kit::Compiled(text));
        EXPECT_TRUE(code_->ok()) << text;
        return executeInstructions(context_.get(), code_->code(), 0, nullptr);
    }
    std::string page() { return pageOf(*context_).page; }
    std::string data_;
    std::unique_ptr<interp_kit::Compiled> code_;
};

TEST_F(MailTagsTest, BodyAndPartsGoIntoTheMessage) {
    struct Case {
        const char* what;
        const char* body;
        const char* text;
        const char* html;
    } cases[] = {
        {"no part: the body", "Hello #1+1#", "Hello 2", ""},
        {"html then text: both", "<KelMailHtml><b>h</b></KelMailHtml><KelMailText>t</KelMailText>",
         "t", "<b>h</b>"},
        {"two text parts: the first",
         "<KelMailText>one</KelMailText><KelMailText>two</KelMailText>", "one", ""},
        {"body text and an html part: html alone", "dropped<KelMailHtml>h</KelMailHtml>", "", "h"},
    };
    // Each case clears the queue first, so mails[0] is always the one mail that its kelmail
    // committed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearMailQueue();
        ASSERT_EQ(runText(std::string("<kelmail To=\"b@y\" From=\"Ann <a@x>\" Subject=\"Hi\">") +
                          c.body + "</kelmail>after"),
                  1);
        EXPECT_EQ(page(), "after") << "nothing of the mail reaches the page";
        std::vector<MailMessage> mails = zarvtest::queuedMails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].to, "b@y");
        EXPECT_EQ(mails[0].sender, "Ann <a@x>");
        EXPECT_EQ(mails[0].subject, "Hi");
        EXPECT_EQ(mails[0].textBody, c.text);
        EXPECT_EQ(mails[0].htmlBody, c.html);
    }
}

// The message is composed at the commit: its Date is given there; its
// Message-ID, on the domain the HELO of its connection names, at its first
// send (given once either way).
TEST_F(MailTagsTest, ACommittedMailHasItsDate) {
    // Two kelmail tags with no From or Subject still commit two messages. A date is set at commit,
    // but no Message-ID is given until the first send, so messageId stays empty here.
    ASSERT_EQ(runText("<kelmail To=\"b@y\">1</kelmail><kelmail To=\"c@y\">2</kelmail>"), 1);
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 2u);
    for (const MailMessage& mail : mails) {
        EXPECT_FALSE(mail.date.empty());
        EXPECT_EQ(mail.messageId, "");
    }
}

TEST_F(MailTagsTest, APartOutsideAMailDoesNotRun) {
    // The KelMailText outside any kelmail is skipped whole: its text does not reach the page, and
    // its kelset never runs, so x stays unset and evaluates to "<fail>".
    ASSERT_EQ(runText("a<KelMailText>t<kelset x=1></KelMailText>b"), 1);
    EXPECT_EQ(page(), "ab");
    EXPECT_EQ(runtime_kit::evalText(*context_, "x"), "<fail>");
    EXPECT_EQ(queuedMailCount(), 0);
}

TEST_F(MailTagsTest, NestedMailsCommitInnerFirst) {
    // The inner kelmail commits when its end tag is reached, before the outer one. That puts it
    // first in the queue, and the outer body keeps the text on both sides of it: "outer " + "
    // rest" gives two blanks.
    ASSERT_EQ(
        runText("<kelmail To=\"o@x\">outer <kelmail To=\"i@x\">inner</kelmail> rest</kelmail>"), 1);
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].to, "i@x");
    EXPECT_EQ(mails[0].textBody, "inner");
    EXPECT_EQ(mails[1].to, "o@x");
    EXPECT_EQ(mails[1].textBody, "outer  rest");
    // After the outer commit, no mail is left current in the output.
    EXPECT_EQ(context_->output->currentMail, nullptr);
}

TEST_F(MailTagsTest, AttachmentsResolveThroughTheFileTable) {
    // One attachment comes from the Attach attribute through the writable /data path and one from
    // a kelmailattachment through /ro. Both ask for removal, but only the writable path gives
    // removeAfterSend 1.
    ASSERT_EQ(
        runText("<kelmail To=\"b@y\" Attach=\"/data/a.txt\" RemoveAttachFile=1>x"
                "<kelmailattachment File=\"/ro/a.txt\" ContentID=\"c1\" RemoveFile=1></kelmail>"),
        1);
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 1u);
    ASSERT_EQ(mails[0].attachments.size(), 2u);
    EXPECT_EQ(mails[0].attachments[0].path, data_ + "/a.txt");
    EXPECT_EQ(mails[0].attachments[0].removeAfterSend, 1);
    EXPECT_EQ(mails[0].attachments[1].contentId, "c1");
    EXPECT_EQ(mails[0].attachments[1].removeAfterSend, 0) << "a read-only path keeps its file";
}

TEST_F(MailTagsTest, AnAttachmentOutsideEveryPathFailsTheTag) {
    // An unmapped attachment path fails the whole tag (0). The error's FILENAME field holds the
    // path as the page wrote it, and nothing is queued.
    EXPECT_EQ(runText("<kelmail To=\"b@y\"><kelmailattachment File=\"/nowhere/a.txt\"></kelmail>"),
              0);
    EXPECT_EQ(errorField(*context_, PredefinedName::FILENAME), "/nowhere/a.txt");
    EXPECT_EQ(queuedMailCount(), 0);
    EXPECT_EQ(context_->output->currentMail, nullptr) << "a failed mail is no longer current";
}

// A mail that cannot be kept for sending stops the page with 10230, which
// names the kelmail tag and says why, whatever its body ran last.
TEST_F(MailTagsTest, AMailThatCannotBeQueuedNamesTheTagAndTheReason) {
    // mailSettings is global, so its spool path is saved here and put back when the test ends,
    // even if a case fails partway.
    struct SpoolRestore {
        std::string saved = mailSettings.MailSpoolPath;
        ~SpoolRestore() { mailSettings.MailSpoolPath = saved; }
    } restore;
    const std::string missing = dir_ + "/no-such-spool";
    const struct {
        const char* what;
        std::string spool;  // [SMTP] MailSpoolPath
        bool fullQueue;
        std::string reason;
    } cases[] = {
        {"a missing spool folder", missing, false,
         "the spool folder " + missing + " ([SMTP] MailSpoolPath) does not exist"},
        {"a spool folder that is a file", data_ + "/a.txt", false,
         "the spool folder " + data_ + "/a.txt ([SMTP] MailSpoolPath) is not a folder"},
        {"a full queue without a spool folder", "", true,
         "the mail queue is full and no spool folder ([SMTP] MailSpoolPath) is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearMailQueue();
        mailSettings.MailSpoolPath = c.spool;
        // The third case fills the queue while no spool folder is set, so committing one more mail
        // has nowhere to go.
        if (c.fullQueue)
            zarvtest::fillMailQueue();
        // The count taken before the runs must still hold after them: a failed commit adds nothing
        // to the queue.
        int queued = queuedMailCount();
        for (const char* body : {"x #1+1#", "<KelMailText>t</KelMailText>"}) {
            EXPECT_EQ(runText(std::string("a<kelmail To=\"b@y\" From=\"a@x\">") + body +
                              "</kelmail>after"),
                      0);
            std::string shown = page();
            EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10230");
            EXPECT_EQ(errorField(*context_, PredefinedName::TAGNAME), "KelMail") << body;
            EXPECT_EQ(errorField(*context_, PredefinedName::LINENO), "1");
            EXPECT_NE(shown.find("Occurred in KelMail"), std::string::npos) << shown;
            EXPECT_NE(shown.find("The mail could not be kept for sending: " + c.reason),
                      std::string::npos)
                << shown;
            // The failure stops the page at the kelmail, so the text after it is never written.
            EXPECT_EQ(shown.find("after"), std::string::npos);
            EXPECT_EQ(queuedMailCount(), queued);
            EXPECT_EQ(context_->output->currentMail, nullptr);
        }
    }
}

TEST_F(MailTagsTest, TheMailExecutorsAreInstalled) {
    for (int opcode : {12, 142, 160, 161})
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
}

}  // namespace

}  // namespace mail_tags_test
