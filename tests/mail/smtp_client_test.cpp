// The SMTP conversation against a scripted server: recipient lines,
// replies split over reads or over several lines, silence, refusals, and
// what a synchronous send reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/vxstring.h"
#include "server/core/base/log.h"
#include "server/core/base/string_helpers.h"
#include "server/core/settings/mail_settings.h"
#include "server/net/mail_message.h"
#include "server/net/smtp_client.h"
#include "server/net/smtp_pool.h"
#include "tests/support/mail_kit.h"
#include "tests/support/scripted_smtp_peer.h"

namespace smtp_client_test {

namespace {

using zarvtest::ScriptedSmtpPeer;

class SmtpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        mailSettings.NbrRetrial = 1;
        resetSmtpPoolForTests();
    }
    void TearDown() override {
        resetSmtpPoolForTests();
        setSmtpReplyWaitForTests(0);
    }
    std::string log() const { return folder.log(); }
    // Connects to the peer and sends one message; the send's result.
    bool sendTo(ScriptedSmtpPeer& peer, const MailMessage& message, SmtpSession& session) {
        int socket = -1;
        if (connectSmtpServer(session, "127.0.0.1", peer.port(), &socket) != 1)
            return false;
        bool sent = sendMessage(session, &socket, message);
        sendQuit(session, &socket);
        ::close(socket);
        return sent;
    }
    static MailMessage message(const std::string& to, const std::string& cc = "") {
        MailMessage m;
        m.sender = "Ann <a@x>";
        m.to = to;
        m.cc = cc;
        m.subject = "Hi";
        m.textBody = "t";
        return m;
    }
    zarvtest::MailLogFolder folder;
};

std::vector<std::string> rcptLines(const std::string& transcript) {
    std::vector<std::string> lines;
    for (std::size_t at = transcript.find("RCPT TO:"); at != std::string::npos;
         at = transcript.find("RCPT TO:", at + 1))
        lines.push_back(transcript.substr(at, transcript.find("\r\n", at) - at));
    return lines;
}

// Lists as people write them: blanks around an address and empty pieces
// are not recipients, while the To and Cc headers keep the lists as written.
TEST_F(SmtpClientTest, RecipientAddressesAreTrimmedAndEmptyPiecesSkipped) {
    struct Case {
        const char* to;
        const char* cc;
        std::vector<std::string> expected;
        const char* toLine;  // the To line: the list without its empty elements
    } cases[] = {
        {"a@x, b@y", "c@z", {"RCPT TO: <a@x>", "RCPT TO: <b@y>", "RCPT TO: <c@z>"}, "a@x, b@y"},
        {"a@x,", "", {"RCPT TO: <a@x>"}, "a@x"},
        {"", "c@z", {"RCPT TO: <c@z>"}, ""},
        {" a@x ,\t, b@y\t",
         " ,c@z ",
         {"RCPT TO: <a@x>", "RCPT TO: <b@y>", "RCPT TO: <c@z>"},
         " a@x , b@y\t"},
        {"Bob <b@y>", "", {"RCPT TO: <b@y>"}, "Bob <b@y>"},
        {"Bob < b@y >, Cy <c@z>",
         "",
         {"RCPT TO: <b@y>", "RCPT TO: <c@z>"},
         "Bob < b@y >, Cy <c@z>"},
        // A comma inside a quoted display name separates nothing.
        {"\"Roe, Ann\" <ann@x>, b@y",
         "\"Doe, J.\" <j@z>",
         {"RCPT TO: <ann@x>", "RCPT TO: <b@y>", "RCPT TO: <j@z>"},
         "\"Roe, Ann\" <ann@x>, b@y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        ScriptedSmtpPeer peer({"220 hi\r\n"}, ScriptedSmtpPeer::standardAnswer);
        SmtpSession session;
        EXPECT_TRUE(sendTo(peer, message(c.to, c.cc), session));
        EXPECT_EQ(rcptLines(peer.transcript()), c.expected);
        EXPECT_NE(peer.transcript().find("MAIL FROM: <a@x>\r\n"), std::string::npos);
        EXPECT_NE(peer.transcript().find("From: Ann <a@x>\r\n"), std::string::npos);
        if (c.to[0] != '\0') {
            EXPECT_NE(peer.transcript().find(std::string("\r\nTo: ") + c.toLine + "\r\n"),
                      std::string::npos)
                << peer.transcript();
        }
    }
}

// The sender is trimmed as the recipients are: a blank inside the path
// makes strict servers refuse the mail.
TEST_F(SmtpClientTest, TheSenderAddressIsTrimmed) {
    for (const char* sender : {" a@b", "a@b\t", " Ann < a@b > ", "\tAnn <a@b>"}) {
        SCOPED_TRACE(sender);
        ScriptedSmtpPeer peer({"220 hi\r\n"}, ScriptedSmtpPeer::standardAnswer);
        SmtpSession session;
        MailMessage m = message("b@y");
        m.sender = sender;
        EXPECT_TRUE(sendTo(peer, m, session));
        EXPECT_NE(peer.transcript().find("\r\nMAIL FROM: <a@b>\r\n"), std::string::npos)
            << peer.transcript();
    }
}

// The recipients the list splitter before the quote-aware reader found: a
// piece between every two commas, trimmed, its angle address if it has
// one, empty pieces skipped. Kept here as the reference the reader is held
// against.
std::vector<std::string> oldSplitterRcptLines(const std::string& to, const std::string& cc) {
    std::string list = cc.empty() ? to : to + "," + cc;
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        std::size_t comma = list.find(',', start);
        std::string piece = list.substr(start, comma == std::string::npos ? comma : comma - start);
        std::string address = trimBlanks(extractAngleAddress(trimBlanks(piece)));
        if (!address.empty())
            lines.push_back("RCPT TO: <" + address + ">");
        if (comma == std::string::npos)
            return lines;
        start = comma + 1;
    }
}

// Every list the old splitter took, read by the quote-aware reader beside
// it: the same recipients, except where a quoted display name holds a
// comma (then the name is one). A quote that is not closed before the next
// address or the end of the list (an inch mark typed into a name) is an
// ordinary character, so the list is split at its commas as it always was
// and nobody is dropped.
TEST_F(SmtpClientTest, TheListReaderNamesEveryRecipientTheOldSplitterNamed) {
    struct Case {
        const char* to;
        const char* cc;
        // Empty: what the old splitter sent.
        std::vector<std::string> differs;
    } cases[] = {
        {"a@x, b@y", "c@z", {}},
        {"a@x,", "", {}},
        {"", "c@z", {}},
        {" a@x ,\t, b@y\t", " ,c@z ", {}},
        {"Bob <b@y>", "", {}},
        {"Bob < b@y >, Cy <c@z>", "", {}},
        {"b@y\t,c@z", "", {}},
        {"6\" Pipes <a@x.test>, b@x.test", "", {}},
        {"6\" Pipes <a@x.test>, 8\" Pipes <b@x.test>", "c@x.test", {}},
        {"a@x, 6\" b@y, c@z", "", {}},
        {"\"Roe, Ann <ann@x>", "c@z", {}},
        {"b@y", "6\" Pipes <a@x.test>, \"Roe", {}},
        {"\"a\\\", b <b@y>, c@z", "", {}},
        // A quote after an address, or in a comment, opens no quoted name
        // (only a comment may follow an address): a quoted name later in
        // the list does not close it over the recipients between.
        {"Ann <a@x.test> (6\" Pipes), \"Bob\" <b@y.test>", "", {}},
        {"<a@x.test> 6\", \"Bob\" <b@y.test>, c@z", "", {}},
        {"a@x.test (6\" Pipes), \"Bob\" <b@y.test>", "", {}},
        {"(6\" Pipes) <a@x.test>, \"Bob\" <b@y.test>", "", {}},
        {"\"Roe, Ann\" <ann@x>, b@y",
         "\"Doe, J.\" <j@z>",
         {"RCPT TO: <ann@x>", "RCPT TO: <b@y>", "RCPT TO: <j@z>"}},
        {"\"Roe, Ann\" <ann@x>, 6\" Pipes <p@x>, q@x",
         "",
         {"RCPT TO: <ann@x>", "RCPT TO: <p@x>", "RCPT TO: <q@x>"}},
        {"a@x, \"b\\\", c\" <b@y>, d@z",
         "",
         {"RCPT TO: <a@x>", "RCPT TO: <b@y>", "RCPT TO: <d@z>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " | " + c.cc);
        ScriptedSmtpPeer peer({"220 hi\r\n"}, ScriptedSmtpPeer::standardAnswer);
        SmtpSession session;
        EXPECT_TRUE(sendTo(peer, message(c.to, c.cc), session));
        std::vector<std::string> old = oldSplitterRcptLines(c.to, c.cc);
        EXPECT_EQ(rcptLines(peer.transcript()), c.differs.empty() ? old : c.differs);
        EXPECT_NE(c.differs, old) << "a differing row differs";
    }
}

// A message whose lists name nobody is refused before any recipient line,
// as a server refuses an empty address: given up, not retried.
TEST_F(SmtpClientTest, AMessageWithoutARecipientIsABadAddress) {
    ScriptedSmtpPeer peer({"220 hi\r\n"}, ScriptedSmtpPeer::standardAnswer);
    SmtpSession session;
    EXPECT_FALSE(sendTo(peer, message(" , ", ","), session));
    EXPECT_EQ(session.badAddress, 1);
    EXPECT_TRUE(rcptLines(peer.transcript()).empty()) << peer.transcript();
    EXPECT_EQ(peer.transcript().find("DATA"), std::string::npos);
    EXPECT_NE(log().find("Problem To Address: "), std::string::npos);
}

// Each command waits for its reply, so no write may wait for the peer's
// acknowledgement of the one before (TCP_NODELAY).
TEST_F(SmtpClientTest, TheConnectionSendsEachWriteAtOnce) {
    ScriptedSmtpPeer peer({"220 hi\r\n"}, ScriptedSmtpPeer::standardAnswer);
    SmtpSession session;
    int socket = -1;
    ASSERT_EQ(connectSmtpServer(session, "127.0.0.1", peer.port(), &socket), 1);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    sendQuit(session, &socket);
    ::close(socket);
}

TEST_F(SmtpClientTest, AnInjectedRecipientIsNeverSent) {
    ScriptedSmtpPeer peer({"220 hi\r\n"}, ScriptedSmtpPeer::standardAnswer);
    SmtpSession session;
    EXPECT_FALSE(sendTo(peer, message("b@y\r\nRCPT TO:<e@z>"), session));
    EXPECT_EQ(session.badAddress, 1);
    EXPECT_TRUE(rcptLines(peer.transcript()).empty()) << peer.transcript();
    EXPECT_EQ(peer.transcript().find("DATA"), std::string::npos);
    EXPECT_NE(peer.transcript().find("RSET\r\n"), std::string::npos);
    EXPECT_NE(log().find("Problem To Address: e@z"), std::string::npos);
}

TEST_F(SmtpClientTest, SplitAndMultiLineRepliesKeepTheConversationInStep) {
    ScriptedSmtpPeer peer({"220-first\r\n220-sec", "ond\r\n220 last\r\n"},
                          [](const std::string& command) {
                              if (command.compare(0, 10, "MAIL FROM:") == 0)
                                  return ScriptedSmtpPeer::Pieces{"250-sender\r\n250 ok\r\n"};
                              return ScriptedSmtpPeer::standardAnswer(command);
                          });
    SmtpSession session;
    EXPECT_TRUE(sendTo(peer, message("b@y"), session));
    std::string transcript = peer.transcript();
    EXPECT_NE(transcript.find("HELO "), std::string::npos);
    EXPECT_NE(transcript.find("\r\n.\r\nQUIT\r\n"), std::string::npos) << transcript;
}

TEST_F(SmtpClientTest, ASilentServerTimesOut) {
    setSmtpReplyWaitForTests(1);
    ScriptedSmtpPeer peer({"220 hi\r\n"}, [](const std::string& command) {
        if (command.compare(0, 4, "MAIL") == 0)
            return ScriptedSmtpPeer::Pieces{};
        return ScriptedSmtpPeer::standardAnswer(command);
    });
    SmtpSession session;
    EXPECT_FALSE(sendTo(peer, message("b@y"), session));
    EXPECT_EQ(session.broken, 1);
    EXPECT_NE(log().find("Receiving error on SMTP Server 127.0.0.1. Timeout happens when talking "
                         "to smtp server"),
              std::string::npos);
}

TEST_F(SmtpClientTest, RepliesSetTheFlagsTheDeliveryReadsFromThem) {
    struct Case {
        const char* reply;
        int badAddress;
        int broken;
    } cases[] = {
        {"550 5.1.1 user unknown\r\n", 1, 0},
        {"550 mailbox busy\r\n", 0, 0},
        {"421 closing\r\n", 0, 1},
        {"501 syntax\r\n", 1, 0},
        {"553 invalid address\r\n", 1, 0},
        {"\r\n550 user unknown\r\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        SmtpSession session;
        EXPECT_TRUE(classifySmtpReply(session, c.reply));
        EXPECT_EQ(session.badAddress, c.badAddress);
        EXPECT_EQ(session.broken, c.broken);
    }
    SmtpSession session;
    EXPECT_FALSE(classifySmtpReply(session, "no code here"));
    EXPECT_EQ(findFinalReplyLine("250-a\r\n250 b"), std::string::npos)
        << "the last line is not complete";
    EXPECT_EQ(findFinalReplyLine("250-a\r\n250 b\r\n"), 7u);
}

// The values of every line of the transcript that starts with `name`.
std::vector<std::string> headerLines(const std::string& transcript, const std::string& name) {
    std::vector<std::string> values;
    for (std::size_t at = transcript.find("\r\n" + name); at != std::string::npos;
         at = transcript.find("\r\n" + name, at + 1)) {
        std::size_t start = at + 2 + name.size();
        values.push_back(transcript.substr(start, transcript.find("\r\n", start) - start));
    }
    return values;
}

// Every mail goes out with a Date and a Message-ID, given once: the attempt
// after a 421 sends the same two lines.
TEST_F(SmtpClientTest, ARetrySendsTheSameDateAndMessageId) {
    mailSettings.NbrRetrial = 2;
    int dots = 0;  // the peer's thread alone counts
    ScriptedSmtpPeer peer({"220 hi\r\n"}, [&dots](const std::string& command) {
        if (command == "." && ++dots == 1)
            return ScriptedSmtpPeer::Pieces{"421 try again later\r\n"};
        return ScriptedSmtpPeer::standardAnswer(command);
    });
    addSmtpServer("127.0.0.1", peer.port(), 1);
    MailMessage* m = takePooledMailMessage();
    *m = message("b@y");
    vxstring error;
    EXPECT_TRUE(sendMailNow(m, error)) << error;
    resetSmtpPoolForTests();
    std::string transcript = peer.transcript();
    std::vector<std::string> dates = headerLines(transcript, "Date: ");
    std::vector<std::string> ids = headerLines(transcript, "Message-ID: ");
    ASSERT_EQ(dates.size(), 2u) << transcript;
    ASSERT_EQ(ids.size(), 2u) << transcript;
    EXPECT_EQ(dates[0], dates[1]);
    EXPECT_EQ(ids[0], ids[1]);
}

// What a server that wants a fully qualified HELO name accepts: a name with
// a dot or an address literal.
ScriptedSmtpPeer::Answer refuseShortHelo() {
    return [](const std::string& command) {
        if (command.compare(0, 5, "HELO ") == 0) {
            std::string name = command.substr(5);
            if (name.find('.') == std::string::npos && name.compare(0, 1, "[") != 0)
                return ScriptedSmtpPeer::Pieces{"504 5.5.2 <" + name +
                                                ">: Helo command rejected: need fully-qualified "
                                                "hostname\r\n"};
        }
        return ScriptedSmtpPeer::standardAnswer(command);
    };
}

// HELO names the host's fully qualified name, or the connection's local
// address as a literal when the system knows none; the Message-ID carries
// the same domain.
TEST_F(SmtpClientTest, HeloNamesADomainAServerAcceptsAndTheMessageIdTheSame) {
    ScriptedSmtpPeer peer({"220 hi\r\n"}, refuseShortHelo());
    addSmtpServer("127.0.0.1", peer.port(), 1);
    MailMessage* m = takePooledMailMessage();
    *m = message("b@y");
    vxstring error;
    EXPECT_TRUE(sendMailNow(m, error)) << error;
    resetSmtpPoolForTests();
    std::string transcript = peer.transcript();
    std::size_t helo = transcript.find("HELO ");
    ASSERT_NE(helo, std::string::npos) << transcript;
    std::string domain = transcript.substr(helo + 5, transcript.find("\r\n", helo) - helo - 5);
    std::string fqdn = fullyQualifiedHostName();
    EXPECT_EQ(domain, fqdn.empty() ? "[127.0.0.1]" : fqdn);
    std::vector<std::string> ids = headerLines(transcript, "Message-ID: ");
    ASSERT_EQ(ids.size(), 1u) << transcript;
    EXPECT_EQ(ids[0].substr(ids[0].find('@')), "@" + domain + ">");
}

// The host's name is looked up once, not for each connection: a resolver
// that did not answer held every new connection for its time-outs, the
// page of a ForegroundMail that had to reconnect among them.
std::atomic<int> hostNameLookups{0};

TEST_F(SmtpClientTest, TheHostNameIsLookedUpOnceForAllConnections) {
    hostNameLookups = 0;
    setHostNameLookupForTests([] {
        ++hostNameLookups;
        return std::string("mail.example.test");
    });
    ScriptedSmtpPeer peer({"220 hi\r\n"}, refuseShortHelo());
    for (int n = 0; n < 3; ++n) {
        SmtpSession session;
        int socket = -1;
        ASSERT_EQ(connectSmtpServer(session, "127.0.0.1", peer.port(), &socket), 1);
        EXPECT_EQ(session.domain, "mail.example.test");
        ::close(socket);
    }
    setHostNameLookupForTests(nullptr);
    EXPECT_EQ(hostNameLookups, 1);
    std::string transcript = peer.transcript();
    int helos = 0;
    for (std::size_t at = 0; (at = transcript.find("HELO mail.example.test\r\n", at)) !=
                             std::string::npos;
         ++at)
        ++helos;
    EXPECT_EQ(helos, 3) << transcript;
}

TEST(SmtpHeloDomain, AddressLiteralsOfEachFamily) {
    struct Case {
        int family;
        const char* address;
        const char* literal;
    } cases[] = {
        {AF_INET, "127.0.0.1", "[127.0.0.1]"},
        {AF_INET, "192.0.2.17", "[192.0.2.17]"},
        {AF_INET6, "::1", "[IPv6:::1]"},
        {AF_INET6, "2001:db8::5", "[IPv6:2001:db8::5]"},
        // An IPv4 peer reached over an IPv6 socket is named by its IPv4 form.
        {AF_INET6, "::ffff:192.0.2.17", "[192.0.2.17]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        struct sockaddr_storage storage = {};
        if (c.family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
        }
        EXPECT_EQ(addressLiteral(reinterpret_cast<const sockaddr*>(&storage)), c.literal);
    }
    std::string fqdn = fullyQualifiedHostName();
    if (!fqdn.empty()) {
        EXPECT_NE(fqdn.find('.'), std::string::npos) << fqdn;
    }
}

// The page's error text and the log line carry the server's reply, so a
// refused address reads apart from a refused message; the three texts stay
// in front.
TEST_F(SmtpClientTest, ARefusalReportsTheServersReplyLine) {
    struct Case {
        const char* command;  // answered with the reply, the rest as usual
        const char* reply;
        const char* error;
        const char* logLine;
    } cases[] = {
        {"RCPT", "550 5.1.1 <b@y>: Recipient address rejected",
         "Bad from or to address: 550 5.1.1 <b@y>: Recipient address rejected",
         "Problem To Address: b@y: 550 5.1.1 <b@y>: Recipient address rejected"},
        {"MAIL", "553 5.1.8 <a@x>: Sender address rejected: invalid domain",
         "Bad from or to address: 553 5.1.8 <a@x>: Sender address rejected: invalid domain",
         "Problem From Address: a@x: 553 5.1.8 <a@x>: Sender address rejected: invalid domain"},
        {".", "500 5.5.0 Line too long", "Bad from or to address: 500 5.5.0 Line too long",
         "Receiving error on SMTP Server 127.0.0.1. Error message is 500 5.5.0 Line too long"},
        {".", "554 5.6.0 strict ASCII mode", "Bad from or to address: 554 5.6.0 strict ASCII mode",
         "Mail to b@y given up after 1 try: 554 5.6.0 strict ASCII mode"},
        {"HELO", "504 5.5.2 <vm>: Helo command rejected",
         "Can not find the SMTP connection for mail delivery: 504 5.5.2 <vm>: Helo command "
         "rejected",
         "Error: Can't Say Hello to the SMTP Server: 504 5.5.2 <vm>: Helo command rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string command = c.command;
        std::string reply = std::string(c.reply) + "\r\n";
        ScriptedSmtpPeer peer({"220 hi\r\n"}, [command, reply](const std::string& line) {
            if (line.compare(0, command.size(), command) == 0)
                return ScriptedSmtpPeer::Pieces{reply};
            return ScriptedSmtpPeer::standardAnswer(line);
        });
        addSmtpServer("127.0.0.1", peer.port(), 1);
        MailMessage* m = takePooledMailMessage();
        *m = message("b@y");
        vxstring error;
        EXPECT_FALSE(sendMailNow(m, error));
        EXPECT_STREQ(error, c.error);
        EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
        resetSmtpPoolForTests();
    }
}

TEST_F(SmtpClientTest, SynchronousSendReportsWhyItFailed) {
    MailMessage* m = takePooledMailMessage();
    *m = message("b@y");
    vxstring error;
    EXPECT_FALSE(sendMailNow(m, error));
    EXPECT_STREQ(error, "Can not find the SMTP connection for mail delivery");

    ScriptedSmtpPeer peer({"220 hi\r\n"}, [](const std::string& command) {
        if (command.compare(0, 4, "RCPT") == 0)
            return ScriptedSmtpPeer::Pieces{"550 no such mailbox\r\n"};
        return ScriptedSmtpPeer::standardAnswer(command);
    });
    addSmtpServer("127.0.0.1", peer.port(), 1);
    m = takePooledMailMessage();
    *m = message("b@y");
    error.clear();
    EXPECT_FALSE(sendMailNow(m, error));
    EXPECT_STREQ(error, "Bad from or to address: 550 no such mailbox");
    EXPECT_NE(log().find("Problem To Address: b@y"), std::string::npos);
    resetSmtpPoolForTests();  // closes the pooled connection before the peer goes
}

}  // namespace

}  // namespace smtp_client_test
