// kelSoapCall and kelSoapParam on pages run in-process against a scripted
// peer: the request bytes the peer reads, and the result structure the page
// gets for answers, faults and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/executors/soap_exec.h"
#include "server/xml/soap_message.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/strict_xml.h"

namespace soap_call_test {

namespace {

using runtime_kit::SiteRuntimeTest;
using zarvtest::ScriptedPeer;

// Reads the request head first, then exactly as many body bytes as its Content-Length declares, so
// the recorded text is the whole request; only then is the reply written. With an empty reply
// nothing is written back, which is the case where the peer reads the request and closes.
ScriptedPeer::Script answer(const std::string& reply) {
    return [reply](int fd, std::string& recorded) {
        recorded = zarvtest::readHead(fd);
        recorded += zarvtest::readBytes(fd, zarvtest::headContentLength(recorded), 2000);
        zarvtest::sendAll(fd, reply);
    };
}

// The answer has a status line, one Content-Type header and a blank line; no Content-Length is
// written.
std::string reply(const char* status, const std::string& body,
                  const char* type = "text/xml; charset=utf-8") {
    return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

// The SOAP 1.1 envelope namespace under the SOAP-ENV prefix, with a CRLF after the XML declaration
// as a peer might send it.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Each page gets a new file name from pages_, so calls made in one test never reuse an earlier
// page.
class SoapCallTest : public SiteRuntimeTest {
protected:
    void SetUp() override {
        // The base set-up runs first; the writable folder set here is what the certificate test
        // relies on.
        SiteRuntimeTest::SetUp();
        // The file rights: a certificate outside this folder is refused.
        useWritableFolder("/data");
    }
    std::string page(const std::string& text) {
        // pages_ is raised before use, so the first page is p1.kls, the second p2.kls.
        std::string name = "p" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, text);
        return request("/" + name);
    }
    // A call of add(a=2, b=3) to the peer, then the result printed.
    std::string call(int port, const std::string& attributes = "",
                     const std::string& shown = "#r.Status#|#r.ErrorCode#|#r.ErrorMsg#") {
        // Only parameter a has a Type, so the request tests can see xsi:type on a and not on b.
        // The extra attributes go between Response=r and the closing bracket. `shown` is printed
        // inside brackets followed by "after", so a tag that stops the page leaves "after" out.
        return page("<kelSoapCall Method=\"add\" URL=\"http://127.0.0.1:" + std::to_string(port) +
                    "/path\" MethodURI=\"urn:calc\" Response=r " + attributes +
                    "><kelSoapParam Name=\"a\" Value=\"2\" Type=\"int\">"
                    "<kelSoapParam Name=\"b\" Value=\"3\"></kelSoapCall>"
                    "<kelprint>[" +
                    shown + "]after</kelprint>");
    }
    // The member names of structure `r` in order.
    std::string memberOrder() {
        CScriptValue value;
        if (!context_->localScope.getMember(context_.get(), "r", false, 0, value) ||
            value.type() != VT_OBJECT) {
            return "<none>";
        }
        auto* r = static_cast<CZarvAttrObject*>(value.objectRef().get());
        std::string out;
        for (const vxstring& name : *r->memberNames())
            out += std::string(name) + ",";
        return out;
    }
    int pages_ = 0;
};

// Return holds the value of the response method's first child, so Return and Parameters.result are
// both 5. Status is set after the reply members, so it comes last in member order.
TEST_F(SoapCallTest, TheRequestHeadAndTheResult) {
    ScriptedPeer peer(answer(
        reply("200 OK",
              envelope("<m:addResponse xmlns:m=\"urn:calc\"><result>5</result></m:addResponse>"))));
    std::string out = call(peer.port(), "SoapAction=\"urn:calc:add\" User=\"u\" Password=\"pw9\"",
                           "#r.Status#|#r.Return#|#r.Parameters.result#");
    EXPECT_NE(out.find("[1|5|5]after"), std::string::npos) << out;
    EXPECT_EQ(memberOrder(), "ReplyEnvelope,ReplyHttpHeader,Return,Parameters,Status,");
    std::string sent = peer.recorded();
    // rfind at position 0 is a prefix check: the request must begin with this line.
    EXPECT_EQ(sent.rfind("POST /path HTTP/1.0\r\n", 0), 0u) << sent;
    for (const char* line :
         {"\r\nHost: 127.0.0.1", "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n",
          "\r\nSOAPAction: urn:calc:add\r\n", "\r\nAuthorization: Basic dTpwdzk=\r\n"}) {
        // The Authorization line is the Basic form built from User and Password.
        EXPECT_NE(sent.find(line), std::string::npos) << line << "\n" << sent;
    }
    // The body starts after the first blank line; the declared Content-Length must equal the bytes
    // that follow it.
    std::size_t bodyAt = sent.find("\r\n\r\n") + 4;
    EXPECT_EQ(zarvtest::headContentLength(sent), sent.size() - bodyAt);
    // Parameters are written one per line with a six-blank indent and CRLF endings.
    EXPECT_NE(sent.find("<m:add xmlns:m=\"urn:calc\">\r\n"
                        "      <a xsi:type=\"xsd:int\">2</a>\r\n      <b>3</b>\r\n"),
              std::string::npos)
        << sent;
}

// The quoted SOAPAction that SOAP 1.1 wants, written as the docs write it:
// a text in double quotes inside an expression, the quotes doubled.
TEST_F(SoapCallTest, AQuotedSoapActionAsTheDocsWriteIt) {
    // The loop below makes two calls, read back as recorded(0) and recorded(1).
    ScriptedPeer peer(answer(reply("200 OK", envelope("<r><x>1</x></r>"))), 2);
    for (const char* form :
         {"#\"\"\"urn:calc/add\"\"\"#", "#Chr(34) & \"urn:calc/add\" & Chr(34)#"}) {
        // Both forms must give the same value: a doubled quote inside a quoted text, and Chr(34)
        // joined on each side.
        call(peer.port(), std::string("SoapAction=") + form);
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(peer.recorded(i).find("\r\nSOAPAction: \"urn:calc/add\"\r\n"), std::string::npos)
            << i << "\n" << peer.recorded(i);
}

TEST_F(SoapCallTest, FailuresAreMembersAndThePageGoesOn) {
    // Binding port 0 lets the system pick a free loopback port; closing it at once leaves a port
    // nobody listens on.
    int refusedPort = 0;
    close(zarvtest::listenLoopback(0, &refusedPort));
    const std::string failed = "#r.Status#|#r.ErrorCode#|#r.ErrorMsg#";
    // The rows cover a fault answer (Status 0, fault members), a non-XML 404 (-112), a body that
    // is not XML (-111), XML without a body (-112 with its own text), no listener (-100), and a
    // peer that closes without answering (-101).
    struct Case {
        std::string answer;  // empty: nobody listens
        std::string shown;
        const char* expected;
        bool closes = false;  // the peer reads the request and closes without a reply
    } cases[] = {
        {reply("500 Internal Server Error",
               envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                        "<faultstring>no</faultstring></SOAP-ENV:Fault>")),
         "#r.Status#|#r.faultcode#|#r.faultstring#", "[0|SOAP-ENV:Server|no]after"},
        {reply("404 Not Found", "<html><body>gone</body></html>"), failed,
         "[-1|-112|Error analysing the response]after"},
        {reply("200 OK", "this is <not xml"), failed,
         "[-1|-111|Failed to parse the reponse XML content]after"},
        {reply("200 OK", "<a><b/></a>"), failed, "[-1|-112|No body element found]after"},
        {"", failed, "[-1|-100|Fail to make a TCP/IP connection with the target server]after"},
        {"", failed, "[-1|-101|The server closed the connection without a reply]after", true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ScriptedPeer> peer;
        int port = refusedPort;
        // A peer is started whenever there is an answer or a close to script; otherwise the call
        // goes to the refused port.
        if (!c.answer.empty() || c.closes) {
            peer.reset(new ScriptedPeer(answer(c.answer)));
            port = peer->port();
        }
        std::string out = call(port, "", c.shown);
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.expected << "\n" << out;
        // Member order is checked only when a reply came back: the reply members come first and
        // Status is last. "Status," has 7 characters, hence size() - 7.
        if (!c.answer.empty()) {
            std::string order = memberOrder();
            EXPECT_EQ(order.rfind("ReplyEnvelope,ReplyHttpHeader,", 0), 0u) << order;
            EXPECT_EQ(order.substr(order.size() - 7), "Status,") << order;
        }
    }
}

// Without a Response attribute the call sends nothing, and a kelSoapParam outside any call does
// not stop the page from printing "done".
TEST_F(SoapCallTest, WithoutResponseNothingIsSentAndSentMessageSurvivesARefusal) {
    ScriptedPeer peer(answer(reply("200 OK", envelope("<r/>"))));
    std::string out =
        page("<kelSoapCall Method=\"m\" URL=\"http://127.0.0.1:" + std::to_string(peer.port()) +
             "/\">body ran</kelSoapCall>"
             "<kelSoapParam Name=\"stray\" Value=\"1\">"
             "<kelprint>done</kelprint>");
    EXPECT_NE(out.find("done"), std::string::npos) << out;
    EXPECT_EQ(peer.connections(), 0);

    int port = 0;
    close(zarvtest::listenLoopback(0, &port));
    // The connection is refused, yet `sent` already holds the full request, from the POST line to
    // the XML declaration of the body.
    out = call(port, "SentMessage=sent", "#r.Status#|#Len(sent)#");
    EXPECT_NE(out.find("[-1|"), std::string::npos) << out;
    CScriptValue sent;
    ASSERT_TRUE(context_->localScope.getMember(context_.get(), "sent", false, 0, sent));
    std::string text = sent.asCString();
    EXPECT_EQ(text.rfind("POST /path HTTP/1.0\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("<?xml version=\"1.0\"?>"), std::string::npos) << text;
}

TEST_F(SoapCallTest, DebugLogsNoSecretsAndSoapActionStaysOneLine) {
    // The log level is raised before the call so that the texts Debug=1 writes show up in
    // logText().
    setLogLevel(3);
    ScriptedPeer peer(answer(reply("200 OK", envelope("<r><x>1</x></r>"))));
    // The SoapAction value holds a CR LF followed by what would be a header line.
    std::string out = call(
        peer.port(), "Debug=1 User=\"u\" Password=\"pw9\" SoapAction=\"x\r\nY: 1\"", "#r.Status#");
    EXPECT_NE(out.find("[1]"), std::string::npos) << out;
    std::string log = logText();
    EXPECT_NE(log.find("KelSoapCall requests:\r\n<?xml"), std::string::npos) << log;
    EXPECT_NE(log.find("KelSoapCall responds:\r\nHTTP/1.0 200 OK"), std::string::npos) << log;
    // Neither the password nor its Basic encoding may reach the log.
    EXPECT_EQ(log.find("pw9"), std::string::npos);
    EXPECT_EQ(log.find("dTpwdzk="), std::string::npos);
    std::string sent = peer.recorded();
    // CR and LF are dropped from the value, so "Y: 1" stays part of the SOAPAction line and never
    // starts a line of its own.
    EXPECT_NE(sent.find("\r\nSOAPAction: xY: 1\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\r\nY:"), std::string::npos) << sent;
}

// The certificate lies outside /data, the only writable folder SetUp allows. The tag fails with
// 10510, the page stops before "after", and no connection is made.
TEST_F(SoapCallTest, ACertificateOutsideTheFileRightsFailsTheTagAndSendsNothing) {
    ScriptedPeer peer(answer(reply("200 OK", envelope("<r/>"))));
    std::string out = call(peer.port(), "Secure=1 CertificateFile=\"/etc/ssl/private/x.pem\"");
    EXPECT_EQ(out.find("after"), std::string::npos) << out;
    EXPECT_NE(out.find("10510"), std::string::npos) << out;
    EXPECT_EQ(peer.connections(), 0);
}

// An https URL is a request for TLS whatever Secure says: without the
// module the call fails, and the envelope never goes out in clear text.
TEST_F(SoapCallTest, AnHttpsUrlWithoutSecureNeverGoesOutInClearText) {
    ScriptedPeer peer(answer(reply("200 OK", envelope("<r><x>1</x></r>"))));
    // The scheme is matched without regard to case, and no Secure attribute is given.
    for (const char* scheme : {"https", "HTTPS"}) {
        std::string out = page(std::string("<kelSoapCall Method=\"add\" URL=\"") + scheme +
                               "://127.0.0.1:" + std::to_string(peer.port()) +
                               "/path\" User=\"alice\" Password=\"s3cret\" Response=r>"
                               "<kelSoapParam Name=\"card\" Value=\"4111\"></kelSoapCall>"
                               "<kelprint>[#r.Status#|#r.ErrorCode#|#r.ErrorMsg#]</kelprint>");
        EXPECT_NE(out.find("[-1|-100|SSL is not enabled]"), std::string::npos) << scheme << out;
    }
    // recorded() is printed only to show what went out if a connection did happen.
    EXPECT_EQ(peer.connections(), 0) << peer.recorded();
}

// A misspelt https (or any scheme but http and https) fails the call before
// a connection is made: the envelope and the credentials never go out.
TEST_F(SoapCallTest, AMisspeltSchemeSendsNothing) {
    ScriptedPeer peer(answer(reply("200 OK", envelope("<r><x>1</x></r>"))));
    // The empty scheme leaves a URL that starts with the host, and it is refused like the misspelt
    // ones.
    for (const char* scheme : {"https ://", "https: //", "https:://", "https//", "htps://",
                               "ftp://", ""}) {
        std::string out = page(std::string("<kelSoapCall Method=\"add\" URL=\"") + scheme +
                               "127.0.0.1:" + std::to_string(peer.port()) +
                               "/path\" User=\"alice\" Password=\"s3cret\" Response=r>"
                               "<kelSoapParam Name=\"card\" Value=\"4111\"></kelSoapCall>"
                               "<kelprint>[#r.Status#|#r.ErrorCode#|#r.ErrorMsg#]</kelprint>");
        EXPECT_NE(out.find("[-1|-100|The URL must begin with http:// or https://]"),
                  std::string::npos)
            << scheme << out;
    }
    EXPECT_EQ(peer.connections(), 0) << peer.recorded();
}

// A page saved in Latin-1 calls in the UTF-8 the request declares: the peer
// reads the letters the page holds, and a CR stays a CR.
TEST_F(SoapCallTest, ALatin1PageCallsInUtf8) {
    ScriptedPeer peer(answer(reply("200 OK", envelope("<r><x>1</x></r>"))));
    // The method name and the value carry Latin-1 bytes; the value is built by an expression so
    // that a CR from Chr(13) sits inside it.
    std::string out = page("<kelSoapCall Method=\"gr\xfc\xdf\" URL=\"http://127.0.0.1:" +
                           std::to_string(peer.port()) +
                           "/path\" Response=r><kelSoapParam Name=\"v\" Value=#\"Gr\xfc\xdf" "e\" & "
                           "Chr(13) & \"x\"# Type=\"string\"></kelSoapCall>"
                           "<kelprint>[#r.Status#]</kelprint>");
    EXPECT_NE(out.find("[1]"), std::string::npos) << out;
    std::string sent = peer.recorded();
    EXPECT_NE(sent.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos) << sent;
    // Only the body after the first blank line is given to the strict XML read.
    zarvtest::StrictXmlRead read = zarvtest::readStrictXml(sent.substr(sent.find("\r\n\r\n") + 4));
    ASSERT_TRUE(read.ok) << read.error << "\n" << sent;
    // Each Latin-1 byte comes back as its two-byte UTF-8 form, and the CR is still a CR in the
    // value that is read.
    EXPECT_EQ(read.values["v"], "Gr\xc3\xbc\xc3\x9f" "e\rx") << sent;
    // The method element's name is also found in UTF-8, exactly once.
    EXPECT_EQ(read.values.count("gr\xc3\xbc\xc3\x9f"), 1u) << sent;
}

// A string value is all of its element's text, blanks included; elements
// with children still lose the layout between them.
TEST_F(SoapCallTest, AnswerTextsKeepTheirBlanks) {
    // The reply uses CRLF layout and indentation between elements, unlike the other answers.
    ScriptedPeer peer(answer(reply(
        "200 OK", envelope("<m:addResponse xmlns:m=\"urn:calc\">\r\n  <s>  a b  </s>\r\n  <t>\r\n    <u> </u>\r\n  </t>\r\n"
                           "</m:addResponse>"))));
    std::string out = call(peer.port(), "",
                           "#r.Status#|#r.Return#|#r.Parameters.s#|#r.Parameters.t.u#");
    // Return is the first child's text with its blanks; t.u keeps its single blank.
    EXPECT_NE(out.find("[1|  a b  |  a b  | ]after"), std::string::npos) << out;
}

TEST_F(SoapCallTest, ASelfHoldingStructureGivesMinus110AndSendsNothing) {
    ScriptedPeer peer(answer(reply("200 OK", envelope("<r/>"))));
    // Member "me" of s holds s itself, so walking the structure never ends.
    CObjectRef holder(newAttrObject(nullptr, "s"));
    auto* s = static_cast<CZarvAttrObject*>(holder.get());
    CScriptValue self;
    self.setObject(s);
    s->setMember("me", false, self, -1);
    SoapMessage message;
    message.methodName = "m";
    message.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
    SoapParam param;
    param.name = "p";
    param.value = self;
    message.params.push_back(param);
    CObjectRef result(newAttrObject(nullptr, "r"));
    auto* r = static_cast<CZarvAttrObject*>(result.get());
    CScriptContext context;
    // postSoapCall is called directly, without a page, and with default settings; it must fail
    // while building the envelope, before any connection.
    EXPECT_FALSE(postSoapCall(&context, nullptr, message, r, SoapCallSettings()));
    CScriptValue code, text;
    ASSERT_TRUE(r->getMember(nullptr, "ErrorCode", false, 0, code));
    ASSERT_TRUE(r->getMember(nullptr, "ErrorMsg", false, 0, text));
    EXPECT_EQ(code.asInt(), -110);
    EXPECT_STREQ(text.asCString(), "Failed to generate the SOAP envelope call");
    EXPECT_EQ(peer.connections(), 0);
    s->clear();  // the cycle would keep the structure alive
}

}  // namespace

}  // namespace soap_call_test
