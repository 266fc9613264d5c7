// The SOAP server side in-process: service pages requested with a posted
// envelope (CONTENT_TYPE "text/xml", the envelope as CONTENT), as the front
// end passes a text body. The reply is the whole page: header block, then
// the envelope.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "server/core/settings/path_settings.h"

#include "tests/runtime/runtime_kit.h"
#include "tests/support/strict_xml.h"

namespace soap_service_test {

namespace {

using runtime_kit::SiteRuntimeTest;

// A prefixed request with a Header entry and the method Add in urn:calc. Parameter a is prefixed
// and b is not, and list is a SOAP-ENC array of three ints. The echo golden below shows the decode
// dropping every prefix and naming each array item after its parameter.
const char* const kRequest =
    "<?xml version=\"1.0\"?>\r\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Header><t:Trans xmlns:t=\"urn:t\">7</t:Trans></SOAP-ENV:Header>"
    "<SOAP-ENV:Body><m:Add xmlns:m=\"urn:calc\"><m:a>2</m:a><b>3</b>"
    "<list SOAP-ENC:arrayType=\"xsd:int[3]\"><i>4</i><i>5</i><i>6</i></list>"
    "</m:Add></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Answers with the decoded document as a parameter.
const char* const kEchoService =
    "<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req Status=ok></kelSoapDecode>"
    "<kelSoapResponse Method=\"Add\" MethodURI=\"urn:calc\" SentMessage=\"sent\">"
    "<kelSoapParam Name=\"doc\" Value=\"#req#\"></kelSoapResponse>"
    "<kelSoapResponse Method=\"Again\"></kelSoapResponse>";

// A page reporting what the decode left, from inside its body.
std::string decodeProbe(const std::string& attributes) {
    // The response sits inside kelSoapDecode's body, so it reports the ok status, ERROR.ERRORCODE
    // and ERROR.ERRORMSG left by the decode just run. The caller's attributes are spliced into the
    // decode tag.
    return "<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req Status=ok " + attributes +
           ">"
           "<kelSoapResponse Method=\"Probe\"><kelSoapParam Name=\"status\" Value=\"#ok#\">"
           "<kelSoapParam Name=\"code\" Value=\"#ERROR.ERRORCODE#\">"
           "<kelSoapParam Name=\"msg\" Value=\"#ERROR.ERRORMSG#\"></kelSoapResponse>"
           "</kelSoapDecode>";
}

// Builds a minimal envelope under the prefix e around the given content, so each case below states
// only the part it breaks.
std::string wrapped(const std::string& inside) {
    return "<?xml version=\"1.0\"?><e:Envelope "
           "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
           inside + "</e:Envelope>";
}

class SoapServiceTest : public SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        // Replaces the configured FileIO paths with this single entry, so the names /temp/... used
        // by the schema tests below resolve into the test directory.
        FileIOPathEntry temp;  // where compile listings go
        temp.logicalPath = "/temp";
        temp.physicalPath = dir_;
        pathSettings.FileIOPath = {temp};
    }
    // Posts `envelope` to a page of the given text; the reply.
    std::string post(const std::string& pageText, const std::string& envelope) {
        // Every post writes a new page file svcN.kls, so no two posts in one test share a page.
        std::string name = "svc" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, pageText);
        // context_ is kept after the request so tests can read the page's variables once it has
        // run.
        context_ = newRoot();
        cgiClass* request = context_->output;
        request->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
        request->cgiVars[vxstring("CONTENT_TYPE")] = "text/xml";
        request->cgiVars[vxstring("CONTENT")] = envelope.c_str();
        request->urlVars[vxstring("SCRIPT")] = ("/" + name).c_str();
        runScriptRequest(context_.get());
        // Per the tests below, the reply begins with a one-character marker 1 before the Status
        // line.
        return pageOf(*context_).page;
    }
    // The head of a reply up to its empty line, and the envelope after it.
    static void split(const std::string& reply, std::string& head, std::string& body) {
        // The head keeps its closing CR LF CR LF. If the reply has no empty line, the whole reply
        // counts as head and the body is empty.
        std::size_t end = reply.find("\r\n\r\n");
        head = end == std::string::npos ? reply : reply.substr(0, end + 4);
        body = end == std::string::npos ? "" : reply.substr(end + 4);
    }
    int pages_ = 0;
};

TEST_F(SoapServiceTest, DecodeAndRespond) {
    std::string reply = post(kEchoService, kRequest);
    std::string head, body;
    split(reply, head, body);
    // Content-Length must equal the byte length of the envelope after the empty line.
    EXPECT_EQ(head, "1Status:  200 OK \r\nContent-Type: text/xml\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n")
        << reply;
    EXPECT_NE(body.find("<m:AddResponse xmlns:m=\"urn:calc\">"), std::string::npos) << body;
    // The decoded document echoes back as a structure of Header, Method and Parameters. The three
    // array items reappear as three list elements.
    EXPECT_NE(body.find("      <doc>\r\n"
                        "        <Header>\r\n          <Trans>7</Trans>\r\n        </Header>\r\n"
                        "        <Method>Add</Method>\r\n"
                        "        <Parameters>\r\n          <a>2</a>\r\n          <b>3</b>\r\n"
                        "          <list>4</list>\r\n          <list>5</list>\r\n"
                        "          <list>6</list>\r\n        </Parameters>\r\n      </doc>\r\n"),
              std::string::npos)
        << body;
    // Only the first kelSoapResponse of a page answers; the second adds nothing, neither to the
    // body nor to the reply as a whole.
    EXPECT_EQ(body.find("AgainResponse"), std::string::npos) << "a second response adds nothing";
    EXPECT_EQ(reply.find("AgainResponse"), std::string::npos);
    CScriptValue sent;
    ASSERT_TRUE(context_->localScope.getMember(context_.get(), "sent", false, 0, sent));
    // SentMessage stores the whole reply in the page variable sent, without the leading marker,
    // hence substr(1).
    EXPECT_EQ(std::string(sent.asCString()), reply.substr(1))
        << "the header block without its marker";
}

TEST_F(SoapServiceTest, AFaultAnswersWith500) {
    std::string reply = post(
        "<kelSoapResponse Fault=1 Faultcode=\"Client\" Faultstring=\"bad input\" "
        "Detail=\"d\"></kelSoapResponse>",
        kRequest);
    // rfind with position 0 succeeds only at the start, so this asserts that the reply begins with
    // the 500 status.
    EXPECT_EQ(reply.rfind("1Status:  500 Internal Server Error \r\nContent-Type: text/xml\r\n", 0),
              0u)
        << reply;
    // The short code Client comes back with the SOAP-ENV: prefix, and Detail is written as the
    // detail element.
    EXPECT_NE(reply.find("<faultcode>SOAP-ENV:Client</faultcode>\r\n"
                         "      <faultstring>bad input</faultstring>\r\n"
                         "      <detail>d</detail>\r\n"),
              std::string::npos)
        << reply;
}

// A page saved in Latin-1 answers in the UTF-8 its envelope declares: a
// strict reader takes the reply and reads the letters the page holds, in
// the answer and in a fault.
TEST_F(SoapServiceTest, ALatin1PageAnswersInUtf8) {
    // The page bytes FC and DF are the Latin-1 letters u-umlaut and sharp s, expected back as two
    // UTF-8 bytes each. The Content-Length check confirms the length was counted after that
    // widening.
    const struct {
        const char* page;
        const char* element;
    } cases[] = {
        {"<kelSoapResponse Method=\"Gr\xfc\xdf\"><kelSoapParam Name=\"r\" Value=\"Gr\xfc\xdf" "e\">"
         "</kelSoapResponse>",
         "r"},
        {"<kelSoapResponse Fault=1 Faultcode=\"Client\" Faultstring=\"Gr\xfc\xdf" "e\">"
         "</kelSoapResponse>",
         "faultstring"},
    };
    for (const auto& c : cases) {
        std::string head, body;
        split(post(c.page, kRequest), head, body);
        zarvtest::StrictXmlRead read = zarvtest::readStrictXml(body);
        ASSERT_TRUE(read.ok) << read.error << "\n" << body;
        EXPECT_NE(read.values[c.element].find("Gr\xc3\xbc\xc3\x9f" "e"), std::string::npos)
            << c.page << "\n" << body;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos)
            << head;
    }
}

// The first page fails at run time on an undefined variable; the second fails to compile because
// its parameter lacks a Name. Both must answer with a 500 Server fault carrying the error text and
// no HTML markup.
TEST_F(SoapServiceTest, AScriptErrorAndACompileErrorGetAServerFault) {
    struct Case {
        const char* page;
        const char* text;
    } cases[] = {
        {"<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req></kelSoapDecode>"
         "<kelSoapResponse Method=\"x\"><kelSoapParam Name=\"p\" Value=\"#nosuch.var#\">"
         "</kelSoapResponse>",
         "nosuch.var"},
        {"<kelSoapResponse Method=\"x\"><kelSoapParam Value=1></kelSoapResponse>",
         "The following syntax error(s)"},
    };
    for (const Case& c : cases) {
        std::string reply = post(c.page, kRequest);
        EXPECT_EQ(
            reply.rfind("1Status:  500 Internal Server Error \r\nContent-Type: text/xml\r\n", 0),
            0u)
            << reply;
        EXPECT_NE(reply.find("<faultcode>SOAP-ENV:Server</faultcode>"), std::string::npos) << reply;
        EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
        EXPECT_EQ(reply.find("<HR>"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("<BR>"), std::string::npos) << reply;
    }
}

TEST_F(SoapServiceTest, DecodeErrorsRunTheBodyFirstAndStayOutOfTheTrace) {
    // The log level is raised so that, if decode errors were traced, the log check after the loop
    // would see them.
    setLogLevel(3);
    const std::string methodHead = "<e:Header/><e:Body><m:Add xmlns:m=\"u\"/></e:Body>";
    struct Case {
        std::string request;
        std::string attributes;
        std::string code;
        std::string message;
    } cases[] = {
        {wrapped("<e:Header/>"), "", "20002", "Missing Body element"},
        {wrapped(methodHead + "<e:X/>"), "", "20002", "Invalid envelope content"},
        {wrapped("<e:Body><Add/></e:Body><e:Header/>"), "", "20002",
         "First element should be Header or Body within an envelope"},
        {"no xml at all", "", "20002", "Failed to parse the reponse XML content"},
        {wrapped(methodHead), "MethodName=\"add\"", "20004",
         "Method names Add and add do not match"},
    };
    // A failed decode still runs its body: ok is 0, the code and message are set, and the reply is
    // a normal 200 answer rather than a fault. Code 20002 covers parse and envelope-shape errors,
    // 20004 a method name mismatch.
    for (const Case& c : cases) {
        std::string reply = post(decodeProbe(c.attributes), c.request);
        EXPECT_NE(reply.find("<status>0</status>\r\n      <code>" + c.code +
                             "</code>\r\n      <msg>" + c.message + "</msg>"),
                  std::string::npos)
            << c.message << "\n"
            << reply;
        EXPECT_EQ(reply.rfind("1Status:  200 OK", 0), 0u) << "the body answered first: " << reply;
    }
    EXPECT_EQ(logText().find("kelSoapDecode at line"), std::string::npos) << logText();
    // The same MethodName check passes with ok 1 when its case matches, so the 20004 case above
    // comes from the lowercase add alone.
    std::string ok = post(
        "<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req Status=ok MethodName=\"Add\">"
        "<kelSoapResponse Method=\"Probe\"><kelSoapParam Name=\"status\" "
        "Value=\"#ok#\"></kelSoapResponse></kelSoapDecode>",
        wrapped(methodHead));
    EXPECT_NE(ok.find("<status>1</status>"), std::string::npos) << ok;
}

// A parameter's text is its value, blanks included, and the schema check
// sees the values as it always did (an int with blanks around it passes).
TEST_F(SoapServiceTest, ParameterTextsKeepTheirBlanks) {
    // Written one level above the site files, this schema is reached as /temp/echo.xsd through the
    // entry set in SetUp.
    writeSiteFile("../echo.xsd",
                  "<?xml version=\"1.0\"?>\n"
                  "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">\n"
                  "  <xsd:element name=\"Echo\"><xsd:complexType><xsd:sequence>\n"
                  "    <xsd:element name=\"n\" type=\"xsd:int\"/>\n"
                  "    <xsd:element name=\"s\" type=\"xsd:string\"/>\n"
                  "    <xsd:element name=\"t\"><xsd:complexType><xsd:sequence>\n"
                  "      <xsd:element name=\"u\" type=\"xsd:string\"/>\n"
                  "    </xsd:sequence></xsd:complexType></xsd:element>\n"
                  "  </xsd:sequence></xsd:complexType></xsd:element>\n"
                  "</xsd:schema>\n");
    // Line breaks surround the elements, and the values themselves carry leading and trailing
    // blanks and a tab.
    const std::string request =
        wrapped("<e:Body><Echo>\n  <n> 5 </n>\n  <s>  a b  </s>\n  <t>\n    <u> \t </u>\n  </t>\n"
                "</Echo></e:Body>");
    // The same page runs first without a schema and then with one; both runs must accept the body
    // and keep the same texts.
    for (const char* schema : {"", " Schema=\"/temp/echo.xsd\""}) {
        std::string reply = post(std::string("<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req "
                                             "Status=ok") +
                                     schema +
                                     "></kelSoapDecode>"
                                     "<kelset n = #req.Parameters.n.GetText()#>"
                                     "<kelset s = #req.Parameters.s.GetText()#>"
                                     "<kelset u = #req.Parameters.t.u.GetText()#>",
                                 request);
        CScriptValue ok, n, s, u;
        for (auto [name, value] : {std::pair<const char*, CScriptValue*>{"ok", &ok},
                                   {"n", &n}, {"s", &s}, {"u", &u}}) {
            // ASSERT inside the loop ends the test at the first variable the page failed to set,
            // and prints the reply.
            ASSERT_TRUE(context_->localScope.getMember(context_.get(), name, false, 0, *value))
                << schema << " " << name << "\n"
                << reply;
        }
        EXPECT_EQ(ok.asInt(), 1) << schema << reply;
        // The int element still reads " 5 " with its blanks, and the schema check accepted it.
        EXPECT_STREQ(n.asCString(), " 5 ") << schema;
        EXPECT_STREQ(s.asCString(), "  a b  ") << schema;
        EXPECT_STREQ(u.asCString(), " \t ") << schema;
    }
}

// Two elements of the body break the schema: the message is the
// validator's explanations, each ended by CR LF. (The validator knows the
// schema namespaces of 1999 and 2000; a 2001 schema would fail on its own
// type names, not on the body.)
TEST_F(SoapServiceTest, ABodyBreakingTheSchemaGivesTheExplanations) {
    writeSiteFile("../add.xsd",
                  "<?xml version=\"1.0\"?>\n"
                  "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">\n"
                  "  <xsd:element name=\"Add\"><xsd:complexType><xsd:sequence>\n"
                  "    <xsd:element name=\"a\" type=\"xsd:int\"/>\n"
                  "    <xsd:element name=\"b\" type=\"xsd:int\"/>\n"
                  "  </xsd:sequence></xsd:complexType></xsd:element>\n"
                  "</xsd:schema>\n");
    // The body runs after the failed decode, so msg and code capture what the decode left.
    std::string reply = post(
        "<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req Status=ok "
        "Schema=\"/temp/add.xsd\"><kelset msg = #ERROR.ERRORMSG#>"
        "<kelset code = #ERROR.ERRORCODE#></kelSoapDecode>",
        wrapped("<e:Body><Add><a>two</a><b>3.5</b></Add></e:Body>"));
    CScriptValue code, msg;
    ASSERT_TRUE(context_->localScope.getMember(context_.get(), "code", false, 0, code)) << reply;
    ASSERT_TRUE(context_->localScope.getMember(context_.get(), "msg", false, 0, msg)) << reply;
    EXPECT_STREQ(code.asCString(), "20002");
    auto explained = [](const char* element, const char* found) {
        return std::string(
                   "Data type mismatch:\r\nExpected: http://www.w3.org/2000/10/XMLSchema:int for "
                   "<") +
               element + ">\r\nFound: <" + found + ">\r\nLocated: around line 1.";
    };
    // Both failing elements, a and b, are reported in body order, each explanation ended by CR LF.
    EXPECT_EQ(std::string(msg.asCString()),
              explained("a", "two") + "\r\n" + explained("b", "3.5") + "\r\n");
}

}  // namespace

}  // namespace soap_service_test
