// The mailbox tags against scripted POP3 and IMAP servers: the exact
// commands, split and refused answers, locked mail boxes and cut-off
// connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/compiler/opcodes/pop_delete.h"
#include "server/compiler/opcodes/pop_mail_box.h"
#include "server/compiler/opcodes/pop_open.h"
#include "server/compiler/opcodes/pop_retrieve.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/core/base/object_ref.h"
#include "server/net/imap_client.h"
#include "server/net/mailbox_claims.h"
#include "server/net/pop3_client.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/interpreter.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/mail_wire.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/scripted_smtp_peer.h"

namespace mailbox_peer_test {

namespace {

using zarvtest::mailFixture;
using zarvtest::pop3Wire;
using Peer = zarvtest::ScriptedSmtpPeer;
using Pieces = Peer::Pieces;

// Loaded once on first call and shared by both scripted servers; message number n is element n -
// 1, so only numbers 1 to 4 map to a message.
const std::vector<std::string>& fixtures() {
    static const std::vector<std::string> messages = {
        mailFixture("1-plain.eml"), mailFixture("2-attachments.eml"),
        mailFixture("3-alternative.eml"), mailFixture("4-dots.eml")};
    return messages;
}

// Cuts the message after its blank line and keeps that blank line. For example, "A: b\r\n\r\nbody"
// gives "A: b\r\n\r\n", which is what a POP3 TOP with 0 lines or an IMAP header fetch should
// return.
std::string headOf(const std::string& message) {
    return message.substr(0, message.find("\r\n\r\n") + 4);
}

// atoi stops at the first non-digit, so "TOP 1 0" read from 4 gives 1 and "FETCH 2 RFC822" read
// from 6 gives 2. A missing number gives 0.
int numberAfter(const std::string& command, std::size_t at) {
    return std::atoi(command.c_str() + at);
}

// A POP3 server holding the four fixture messages.
Pieces pop3Answer(const std::string& command) {
    // The count of 4 here is what the client reads as TOTALMAIL and as the upper end of "all
    // messages", so DELE and RETR loops run from 1 to 4.
    if (command == "STAT")
        return {"+OK 4 4000\r\n"};
    if (command.compare(0, 5, "RETR ") == 0 || command.compare(0, 4, "TOP ") == 0) {
        bool top = command[0] == 'T';
        int number = numberAfter(command, top ? 4 : 5);
        // Numbers outside the fixtures get -ERR. The StartRow="3" case still sends RETR 5 and RETR
        // 6, and these refusals drop those rows, leaving two.
        if (number < 1 || number > 4)
            return {"-ERR no such message\r\n"};
        const std::string& message = fixtures()[static_cast<std::size_t>(number - 1)];
        // The reply's first line and the message arrive in two pieces.
        return {"+OK message follows\r\n", pop3Wire(top ? headOf(message) : message)};
    }
    if (command == "QUIT")
        return {"+OK bye\r\n"};
    // USER, PASS, DELE and anything else are simply accepted, so the transcript alone shows what
    // the client sent.
    return {"+OK\r\n"};
}

// An IMAP server holding the first three fixture messages.
Pieces imapAnswer(const std::string& command) {
    // IMAP commands start with the client's tag; every tagged reply must echo it, or the client
    // would keep waiting for its completion.
    std::string tag = command.substr(0, command.find(' '));
    std::string rest = command.substr(tag.size() + 1);
    if (rest.compare(0, 6, "LOGIN ") == 0) {
        return {tag + " OK [CAPABILITY IMAP4rev1 SASL-IR NOTIFY] Logged in\r\n"};
    }
    if (rest.compare(0, 7, "SELECT ") == 0) {
        // EXISTS 3 sets the row count, so a requested number above 3 is never fetched. The reply
        // is split before RECENT so the client must read past one piece to reach the tagged OK.
        return {"* FLAGS (\\Seen \\Deleted)\r\n* 3 EXISTS\r\n",
                "* 1 RECENT\r\n" + tag + " OK [READ-WRITE] done\r\n"};
    }
    if (rest.compare(0, 6, "FETCH ") == 0) {
        int number = numberAfter(rest, 6);
        const std::string& message = fixtures()[static_cast<std::size_t>(number - 1)];
        // Lines="0" makes the client ask for HEADER.LINES, and the literal then holds the head
        // only.
        bool head = rest.find("HEADER.LINES") != std::string::npos;
        std::string literal = head ? headOf(message) : message;
        // The literal's size goes in braces, and its bytes are split after the tenth, so the
        // client has to keep reading until the announced size is complete.
        return {"* " + std::to_string(number) + " FETCH (FLAGS (\\Seen) RFC822 {" +
                    std::to_string(literal.size()) + "}\r\n" + literal.substr(0, 10),
                literal.substr(10) + ")\r\n" + tag + " OK Fetch completed\r\n"};
    }
    if (rest == "LOGOUT")
        return {"* BYE Logging out\r\n" + tag + " OK Logout completed\r\n"};
    // STORE, CLOSE and similar commands just complete, so only their wording in the transcript is
    // checked.
    return {tag + " OK done\r\n"};
}

class MailboxPeerTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        registerAllBuiltins();
        useWritableFolder("/att");
    }
    void TearDown() override {
        // Ending the page here releases any open mailbox and its claims before the next test
        // builds a new root.
        endPage();
        SiteRuntimeTest::TearDown();
    }
    // Runs the page; its variables live until endPage. The tags' result.
    int runText(const std::string& text, const char* password = "p") {
        // The previous page is ended first, so its mailbox object is released and its session
        // closed before a new one opens.
        endPage();
        context_ = newRoot();
        context_->currentScript = (site_ + "/page.kls").c_str();
        // The password travels in url.pw and reaches the tag through #url.pw#. That way passwords
        // with quotes or backslashes need no escaping inside the tag's attribute.
        context_->output->urlVars[vxstring("pw")] = password;
        code_.reset(new interp_kit::Compiled(text));
        EXPECT_TRUE(code_->ok()) << text;
        // Tests expect 1 when every tag succeeded and 0 when a tag failed, with the error code
        // then read from the page's error fields.
        return executeInstructions(context_.get(), code_->code(), 0, nullptr);
    }
    // The page's end: its objects are released and its claims given back.
    void endPage() {
        context_.reset();
        code_.reset();
        // Claims are given back only after the objects are gone, so a session still logging out
        // keeps its claim until then; owner 0 is the owner these single-page tests are released
        // under.
        releaseMailboxClaims(0);
    }
    std::string page() { return pageOf(*context_).page; }
    std::string errorCode() { return errorField(*context_, "ERRORCODE"); }

    // Timeout="5" keeps failing connections short. Extra attributes such as IMAP="1" go in through
    // `more`.
    static std::string open(int port, const char* more = "") {
        return "<kelpopopen Host=\"127.0.0.1\" Port=\"" + std::to_string(port) +
               "\" UserName=\"u\" Password=\"#url.pw#\" Name=\"mb\" Timeout=\"5\" " + more + ">";
    }

    std::unique_ptr<interp_kit::Compiled> code_;
};

// Prints the row count first, then walks the rows with MoveFirst and MoveNext until either returns
// false.
const char kRows[] =
    "#mb.RECORDCOUNT#<kelset more = #MoveFirst(mb)#>"
    "<kelwhile #more#>[#mb.MESSAGENUMBER#:#mb.SUBJECT#]<kelset more = #MoveNext(mb)#></kelwhile>";

// DELE is sent once per listed number in list order (3 then 1), and nothing ends the session while
// the page runs.
TEST_F(MailboxPeerTest, Pop3SendsEachCommandOnceAndQuitsOnlyAtTheClose) {
    Peer peer({"+OK ready\r\n"}, pop3Answer);
    ASSERT_EQ(runText(open(peer.port()) + "<kelpopretrieve MailBox=\"#mb#\">" +
                      "<kelpopdelete MailBox=\"#mb#\" MessageNumber=\"3,1\">"),
              1)
        << page();
    EXPECT_EQ(peer.transcript(),
              "USER u\r\nPASS p\r\nSTAT\r\nRETR 1\r\nRETR 2\r\nRETR 3\r\nRETR 4\r\n"
              "DELE 3\r\nDELE 1\r\n");
    // Released with the page: QUIT, which makes the deletions final.
    endPage();
    // QUIT comes only after the object is released and is logged by the peer on its own side, so
    // this waits up to five seconds (50 × 100 ms) for it.
    for (int wait = 0; wait < 50 && peer.transcript().find("QUIT") == std::string::npos; ++wait)
        usleep(100000);
    EXPECT_EQ(peer.transcript().substr(peer.transcript().size() - 6), "QUIT\r\n");
    // Retrieval and deletion share one connection; a second login would show here as 2.
    EXPECT_EQ(peer.connections(), 1);

    Peer closing({"+OK ready\r\n"}, pop3Answer);
    ASSERT_EQ(runText(open(closing.port()) + "<kelpopdelete MailBox=\"#mb#\">" +
                      "<kelpopclose MailBox=\"#mb#\">after"),
              1);
    // Without a list: 1 to the STAT count.
    EXPECT_EQ(closing.transcript(),
              "USER u\r\nPASS p\r\nSTAT\r\nDELE 1\r\nDELE 2\r\nDELE 3\r\nDELE 4\r\nQUIT\r\n");
}

TEST_F(MailboxPeerTest, Pop3RowsFromTheMessages) {
    Peer peer({"+OK ready\r\n"}, pop3Answer, 8);
    struct Case {
        const char* retrieve;
        const char* rows;
        const char* commands;
    } cases[] = {
        {"", "4[1:First plain][2:Two attachments][3:Nested alternative][4:Dots]",
         "STAT\r\nRETR 1\r\nRETR 2\r\nRETR 3\r\nRETR 4\r\n"},
        {"startrow=\"3\"", "2[3:Nested alternative][4:Dots]",
         "STAT\r\nRETR 3\r\nRETR 4\r\nRETR 5\r\nRETR 6\r\n"},
        {"MessageNumber=\"7,2\"", "1[2:Two attachments]", "RETR 7\r\nRETR 2\r\n"},
        {"Lines=\"0\" MessageNumber=\"1\"", "1[1:First plain]", "TOP 1 0\r\n"},
    };
    // Each case opens a fresh session on the same peer, so only the transcript written after
    // `before` belongs to that case.
    for (const Case& c : cases) {
        std::size_t before = peer.transcript().size();
        ASSERT_EQ(runText(open(peer.port()) + "<kelpopretrieve MailBox=\"#mb#\" " + c.retrieve +
                          ">" + kRows),
                  1)
            << c.retrieve << page();
        EXPECT_EQ(page(), c.rows) << c.retrieve;
        // 16 skips "USER u\r\nPASS p\r\n" (8 + 8 characters), leaving only the commands that
        // depend on the retrieval attributes.
        EXPECT_EQ(peer.transcript().substr(before + 16), std::string(c.commands)) << c.retrieve;
        endPage();
    }
    ASSERT_EQ(runText(open(peer.port()) +
                      "<kelpopretrieve MailBox=\"#mb#\" Lines=\"0\" MessageNumber=\"2\">"
                      "[#mb.BODY#][#mb.ATTACHMENT#][#mb.FROM#]"),
              1);
    // With TOP 2 0 only the head arrives, so BODY and ATTACHMENT stay empty while FROM still comes
    // from the head.
    EXPECT_EQ(page(), "[][][Bob <bob@example.org>]");
}

TEST_F(MailboxPeerTest, Pop3LockedMailboxIsTriedAgainEachSecond) {
    std::atomic<int> passes{0};
    Peer peer(
        {"+OK ready\r\n"},
        [&](const std::string& command) -> Pieces {
            // The first two PASS commands are refused as locked. passes++ counts each attempt, so
            // the third login gets through.
            if (command.compare(0, 5, "PASS ") == 0 && passes++ < 2)
                return {"-ERR [IN-USE] Mailbox is locked\r\n"};
            return pop3Answer(command);
        },
        8);
    ASSERT_EQ(runText(open(peer.port()) + "<kelpopretrieve MailBox=\"#mb#\" CountMailOnly=\"1\">"
                                          "#mb.TOTALMAIL#/#mb.RECENT#"),
              1);
    EXPECT_EQ(page(), "4/0");
    // Each locked attempt costs a new connection: two refused plus the one that succeeded makes 3.
    // RECENT is 0 because POP3 has no such count.
    EXPECT_EQ(peer.connections(), 3);
}

TEST_F(MailboxPeerTest, Pop3LoginSendsOneLineAndReadsTheStatusWord) {
    Peer peer({"+OK ready\r\n"}, pop3Answer);
    int socket = -1;
    ASSERT_EQ(mailConnect(&socket, "127.0.0.1", peer.port(), 5), 1);
    std::string buffer;
    // The user and password carry CR LF here. The transcript shows those characters are dropped,
    // so an embedded "\r\nDELE 1" cannot become a command of its own.
    EXPECT_EQ(pop3Login(socket, buffer, "u\r\n", "p\r\nDELE 1", 5), 1);
    EXPECT_EQ(pop3Quit(socket, 5), 1);
    close(socket);
    // Gives the peer time to log QUIT before the transcript is compared.
    usleep(200000);
    EXPECT_EQ(peer.transcript(), "USER u\r\nPASS pDELE 1\r\nQUIT\r\n");

    struct Case {
        const char* reply;
        bool positive;
    } cases[] = {{"+OK\r\n", true},    {"+OK done\r\n", true}, {"-ERR not +OK\r\n", false},
                 {"+OKAY\r\n", false}, {" +OK\r\n", false},    {"+ok\r\n", false}};
    // Only an exact "+OK" at the very start, followed by the line end or a space, counts as
    // positive; the check is case-sensitive.
    for (const Case& c : cases)
        EXPECT_EQ(pop3Positive(c.reply), c.positive) << c.reply;
}

// POP3 and IMAP connect alike; each command waits for its reply, so no write
// may wait for the acknowledgement of the one before (TCP_NODELAY).
TEST_F(MailboxPeerTest, TheMailboxConnectionSendsEachWriteAtOnce) {
    Peer peer({"+OK ready\r\n"}, pop3Answer);
    int socket = -1;
    ASSERT_EQ(mailConnect(&socket, "127.0.0.1", peer.port(), 5), 1);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    // A nonzero TCP_NODELAY means the socket does not hold small writes back for Nagle's
    // algorithm.
    ASSERT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    close(socket);
}

TEST_F(MailboxPeerTest, ImapCommandsCarryTagsAndQuotedStrings) {
    Peer peer({"* OK ready\r\n"}, imapAnswer);
    ASSERT_EQ(runText(open(peer.port(), "IMAP=\"1\"") +
                          "<kelpopretrieve MailBox=\"#mb#\" Lines=\"0\">" + kRows +
                          "<kelpopdelete MailBox=\"#mb#\"><kelpopreset MailBox=\"#mb#\">"
                          "<kelpopclose MailBox=\"#mb#\">",
                      "p \"w\\"),
              1)
        << page();
    EXPECT_EQ(page(), "3[1:First plain][2:Two attachments][3:Nested alternative]");
    const char* head = " (RFC822.HEADER.LINES (DATE FROM TO REPLYTO SUBJECT CC))\r\n";
    // Tags count up from 1 as zarv plus eight digits. Deleting with no list stores over 1:EXISTS,
    // the reset removes only \Deleted, and the close sends CLOSE before LOGOUT.
    EXPECT_EQ(peer.transcript(), std::string("zarv00000001 LOGIN \"u\" \"p \\\"w\\\\\"\r\n"
                                             "zarv00000002 SELECT \"inbox\"\r\n") +
                                     "zarv00000003 FETCH 1" + head + "zarv00000004 FETCH 2" + head +
                                     "zarv00000005 FETCH 3" + head +
                                     "zarv00000006 SELECT \"inbox\"\r\n"
                                     "zarv00000007 STORE 1:3 +FLAGS (\\Deleted \\Seen)\r\n"
                                     "zarv00000008 STORE 1:3 -FLAGS (\\Deleted)\r\n"
                                     "zarv00000009 CLOSE\r\nzarv00000010 LOGOUT\r\n");
}

TEST_F(MailboxPeerTest, ImapReleasedMailboxClosesAndLogsOut) {
    Peer peer({"* OK ready\r\n"}, imapAnswer);
    ASSERT_EQ(runText(open(peer.port(), "IMAP=\"1\"") +
                      "<kelpopretrieve MailBox=\"#mb#\" MessageNumber=\"2,9\">" + kRows),
              1);
    // The IMAP flow is checked through release rather than an explicit close: releasing the object
    // must still send CLOSE and LOGOUT.
    EXPECT_EQ(page(), "1[2:Two attachments]");  // 9 is above EXISTS: not fetched
    endPage();
    for (int wait = 0; wait < 50 && peer.transcript().find("LOGOUT") == std::string::npos; ++wait)
        usleep(100000);
    std::string transcript = peer.transcript();
    // Without Lines the fetch asks for the whole RFC822 message. Tag 3 follows LOGIN and SELECT,
    // and CLOSE and LOGOUT follow at once.
    EXPECT_NE(transcript.find("zarv00000003 FETCH 2 RFC822\r\nzarv00000004 CLOSE\r\n"
                              "zarv00000005 LOGOUT\r\n"),
              std::string::npos)
        << transcript;
}

TEST_F(MailboxPeerTest, FailuresRaiseTheirCodes) {
    // Nothing listens on the port any more.
    int unused = 0;
    // Port 0 lets the system choose a free port, which is written to `unused`. Closing the
    // listener leaves nothing on that port, so the connection is refused.
    int fd = zarvtest::listenLoopback(0, &unused);
    close(fd);
    EXPECT_EQ(runText(open(unused) + "<kelpopretrieve MailBox=\"#mb#\">"), 0);
    EXPECT_EQ(errorCode(), "15020");

    // Every command, LOGIN included, is answered with a tagged NO, so retrieval stops at login.
    Peer refusing({"* OK ready\r\n"}, [](const std::string& command) -> Pieces {
        std::string tag = command.substr(0, command.find(' '));
        return {tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"};
    });
    EXPECT_EQ(runText(open(refusing.port(), "IMAP=\"1\"") + "<kelpopretrieve MailBox=\"#mb#\">"),
              0);
    EXPECT_EQ(errorCode(), "15040");

    // The SELECT reply stops after EXISTS and the connection is closed, so the client sees the
    // connection cut before a tagged completion.
    Peer cutting({"* OK ready\r\n"}, [](const std::string& command) -> Pieces {
        if (command.find(" SELECT ") != std::string::npos)
            return {"* 3 EXISTS\r\n", Peer::kHangUp};
        return imapAnswer(command);
    });
    EXPECT_EQ(runText(open(cutting.port(), "IMAP=\"1\"") + "<kelpopretrieve MailBox=\"#mb#\">"), 0);
    EXPECT_EQ(errorCode(), "15060");
}

TEST_F(MailboxPeerTest, ActionsWithoutAMailboxObject) {
    // An ordinary query in the variable: 0 and no error of the tag's own.
    ASSERT_EQ(runText("<kelset q = 1>"), 1);
    // A plain recordset replaces the number in q, giving the delete tag an object that is not a
    // mailbox.
    CZarvRecordset* query = newRecordset(nullptr, "q", 1);
    ASSERT_NE(query, nullptr);
    ASSERT_TRUE(context_->localScope.storeObjectMember("q", query));
    // This compiles into the same context instead of calling runText, which would end the page and
    // drop q.
    code_.reset(new interp_kit::Compiled("<kelpopdelete MailBox=\"#q#\">"));
    EXPECT_EQ(executeInstructions(context_.get(), code_->code(), 0, nullptr), 0);
    EXPECT_EQ(errorCode(), "<absent>");
    // A close with no MailBox attribute still succeeds and the page continues.
    EXPECT_EQ(runText("<kelpopclose>closed"), 1);
    EXPECT_EQ(page(), "closed");
}

TEST_F(MailboxPeerTest, OpenMakesTheObjectWithoutConnecting) {
    struct Case {
        const char* attributes;
        int kind;
        int port;
    } cases[] = {
        {"", OBJ_POP3_LIST, 110},
        {"IMAP=\"1\"", OBJ_IMAP_LIST, 143},
        {"IMAP=\"1\" Port=\"1143\"", OBJ_IMAP_LIST, 1143},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(runText(std::string("<kelpopopen Host=\"127.0.0.1\" UserName=\"u\" "
                                      "Password=\"p\" Name=\"mb\" ") +
                          c.attributes + ">"),
                  1);
        // asRecordset yields null when mb holds something other than a recordset, which the ASSERT
        // below reports per case.
        CObjectRef object;
        context_->localScope.getMemberObject(nullptr, "mb", 0, object);
        CZarvRecordset* mailbox = asRecordset(object.get());
        ASSERT_NE(mailbox, nullptr) << c.attributes;
        EXPECT_EQ(mailbox->kind(), c.kind);
        EXPECT_EQ(mailbox->port, c.port);
        // Opening only records settings: the default timeout is 60, the socket stays -1 until a
        // retrieval connects, and the context is marked as holding claims so the page's end
        // releases them.
        EXPECT_EQ(mailbox->timeout, 60);
        EXPECT_EQ(mailbox->mailbox.socket, -1);
        EXPECT_TRUE(context_->holdsMailboxClaims);
    }
}

TEST(MailboxTagsWiring, OwnParsersAndExecutors) {
    for (const char* name :
         {"kelpopopen", "kelpopretrieve", "kelpopdelete", "kelpopreset", "kelpopclose"}) {
        // Each mailbox tag must resolve to a dispatch entry whose opcode has an executor row.
        const TagDispatchEntry* entry = findTagEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_NE(findExecutorRow(entry->opcode), nullptr) << name;
    }
    for (int opcode : {OP_POP_OPEN, OP_POP_RETRIEVE, OP_POP_DELETE, OP_POP_RESET, OP_POP_CLOSE}) {
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
    }
}

TEST(MailboxClaims, OneOwnerAtATimeByUserHostAndPort) {
    // The claim table needs the process locks created first.
    ASSERT_TRUE(createProcessLocks());
    // Claims match on user and host without regard to case, plus the exact port. Owner 7 claiming
    // again still gets 1, while owner 8 is refused the same box until owner 7 releases everything
    // it holds.
    EXPECT_EQ(claimMailbox("mbx", "Mail.Example", 110, 7), 1);
    EXPECT_EQ(claimMailbox("MBX", "mail.example", 110, 7), 1);  // its own: again 1
    EXPECT_EQ(claimMailbox("Mbx", "MAIL.example", 110, 8), 0);  // another case, same box
    EXPECT_EQ(claimMailbox("mbx", "mail.example", 995, 8), 1);  // another port
    releaseMailboxClaims(7);
    EXPECT_EQ(claimMailbox("mbx", "mail.example", 110, 8), 1);
    releaseMailboxClaims(8);
    EXPECT_EQ(claimMailbox("mbx", "mail.example", 110, 9), 1);
    releaseMailboxClaims(9);
}

TEST(ImapText, QuotingSplittingAndStatus) {
    EXPECT_EQ(imapQuoted("p \"w"), "\"p \\\"w\"");
    // Quotes and backslashes are escaped, CR and LF are dropped, and other control bytes such as
    // \x01 pass through.
    EXPECT_EQ(imapQuoted("a\\b\r\n\x01"), "\"a\\\\b\x01\"");
    std::string line = "zarv00000001   OK done\r\n";
    std::string word;
    // The first word is split off and the spaces after it are dropped; a line with no space
    // becomes the word, leaving the line empty.
    splitFirstWord(line, word);
    EXPECT_EQ(word, "zarv00000001");
    EXPECT_EQ(line, "OK done\r\n");
    line = "lonely";
    splitFirstWord(line, word);
    EXPECT_EQ(word, "lonely");
    EXPECT_EQ(line, "");
    struct Case {
        const char* rest;
        bool ok;
    } cases[] = {{"OK [CAPABILITY IMAP4rev1 NOTIFY] Logged in\r\n", true},
                 {"ok\r\n", true},
                 {"NO [AUTHENTICATIONFAILED] nope\r\n", false},
                 {"BAD OK\r\n", false},
                 {"OKAY\r\n", false}};
    // OK must be the first word by itself, in any case; "BAD OK" and "OKAY" do not count.
    for (const Case& c : cases)
        EXPECT_EQ(imapStatusOk(c.rest), c.ok) << c.rest;
}

}  // namespace

}  // namespace mailbox_peer_test
