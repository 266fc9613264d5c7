// SOAP end to end: a page of zarvsvr calls a service page of the same
// server through lighttpd and zarvel (curl → lighttpd → zarvel → zarvsvr →
// kelSoapCall → lighttpd → zarvel → zarvsvr → kelSoapDecode and
// kelSoapResponse), in both envelope styles, over HTTP and over lighttpd's
// TLS listener with certificates of a test CA; and a service whose body
// breaks the schema it names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/runtime/runtime_kit.h"
#include "tests/support/lighttpd_site.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_paths.h"

namespace soap_e2e_test {

namespace {

using zarvtest::runCommand;

constexpr int kTlsPort = 8443;

// Echoes what it read: the scalars by their texts, the whole Parameters
// element as one returned value.
const char* const kService =
    "<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req Status=ok MethodName=\"Echo\"></kelSoapDecode>"
    "<kelSoapResponse Method=\"Echo\" MethodURI=\"urn:echo\" SMXP=\"#url.smxp#\">"
    "<kelSoapParam Name=\"n\" Value=\"#req.Parameters.n.GetText()#\" Type=\"int\">"
    "<kelSoapParam Name=\"all\" Value=\"#req.Parameters#\">"
    "</kelSoapResponse>";

// A variable holds a whole array only when assigned with empty brackets,
// and only the bracketed reference passes it whole.
const char* const kCaller =
    "<kelset #arr[]# = #ListToArray(\"a,b,c\")#>"
    "<kelStruct Name=s><kelset #s.x# = \"1\"><kelset #s.y# = \"two\">"
    "<kelSoapCall Method=\"Echo\" URL=\"#url.base#/svc.kls?smxp=#url.smxp#\" Secure=#url.secure# "
    "MethodURI=\"urn:echo\" SMXP=\"#url.smxp#\" Response=r>"
    "<kelSoapParam Name=\"n\" Value=\"5\" Type=\"int\">"
    "<kelSoapParam Name=\"d\" Value=\"2.5\" Type=\"double\">"
    "<kelSoapParam Name=\"list\" Value=\"#arr[]#\">"
    "<kelSoapParam Name=\"s\" Value=\"#s#\">"
    "</kelSoapCall>"
    "<kelprint>[#r.Status#|#r.Return#|#r.Parameters.all.d#|#r.Parameters.all.s.y#|"
    "#ArrayCount(r.Parameters.all.list)#,#r.Parameters.all.list[2]#]"
    "#r.ReplyEnvelope#</kelprint>";

const char* const kSchema =
    "<?xml version=\"1.0\"?>\n"
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">\n"
    "  <xsd:element name=\"Add\"><xsd:complexType><xsd:sequence>\n"
    "    <xsd:element name=\"a\" type=\"xsd:int\"/>\n"
    "  </xsd:sequence></xsd:complexType></xsd:element>\n"
    "</xsd:schema>\n";

// Calls the schema-checked service with a text where an int belongs.
const char* const kSchemaCaller =
    "<kelSoapCall Method=\"Add\" URL=\"http://127.0.0.1:8080/checked.kls\" SMXP=1 Response=r>"
    "<kelSoapParam Name=\"a\" Value=\"not a number\"></kelSoapCall>"
    "<kelprint>[#r.Status#|#r.faultcode#]#r.faultstring#</kelprint>";

const char* const kCheckedService =
    "<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req Schema=\"/data/add.xsd\"></kelSoapDecode>"
    "<kelSoapResponse Method=\"Add\"></kelSoapResponse>";

class SoapRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/zarv-soap-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        folder_ = folder;
        std::string site = folder_ + "/site";
        std::string data = folder_ + "/data";
        mkdir(site.c_str(), 0755);
        mkdir(data.c_str(), 0755);
        runtime_kit::writeFile(site + "/svc.kls", kService);
        runtime_kit::writeFile(site + "/caller.kls", kCaller);
        runtime_kit::writeFile(site + "/checked.kls", kCheckedService);
        runtime_kit::writeFile(site + "/schema_caller.kls", kSchemaCaller);
        runtime_kit::writeFile(data + "/add.xsd", kSchema);
        std::string why;
        if (!zarvtest::makeTestCertificates(folder_, &certs_, &why)) {
            setupError_ = "certificates: " + why;
            return;
        }
        server_ = new zarvtest::ServerLauncher();
        server_->setConfig("SSL", "ZarvSslDll", zarvtest::binDir() + "/../lib/zarvssl.so");
        server_->setConfig("SSL", "CAVerifyCertificateFile", certs_.caFile);
        server_->setConfig("Template", "TmpExtension", "kls");
        server_->setConfig("Template", "TmpLogicalPath1", "/");
        server_->setConfig("Template", "TmpPhysicalPath1", site);
        server_->setConfig("File IO", "FileIOLogicalPath1", "/data");
        server_->setConfig("File IO", "FileIOPhysicalPath1", data);
        server_->setConfig("File IO", "FileRead1", "1");
        if (!server_->start(&why)) {
            setupError_ = "zarvsvr: " + why;
            return;
        }
        site_ = new zarvtest::LighttpdSite();
        site_->setSiteDir(site);
        site_->addTlsListener(kTlsPort, certs_.localhost,
                              zarvtest::TestCertificates::keyOf(certs_.localhost));
        if (!site_->start(&why))
            setupError_ = "lighttpd: " + why;
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
        delete server_;
        server_ = nullptr;
        if (!folder_.empty())
            std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    void SetUp() override {
        if (!zarvtest::haveProgram("lighttpd") || !zarvtest::haveProgram("curl"))
            GTEST_SKIP() << "lighttpd and curl come with scripts/install-deps.sh";
        ASSERT_EQ("", setupError_);
    }
    static std::string fetch(const std::string& path) {
        int code = 0;
        std::string out = runCommand(
            {"curl", "-s", "-S", "--max-time", "60", "http://127.0.0.1:8080" + path}, &code);
        EXPECT_EQ(code, 0) << path;
        return out;
    }

    static inline std::string folder_;
    static inline zarvtest::ServerLauncher* server_ = nullptr;
    static inline zarvtest::LighttpdSite* site_ = nullptr;
    static inline std::string setupError_;
    static inline zarvtest::TestCertificates certs_;
};

TEST_F(SoapRoundTrip, BothStylesOverHttpAndHttpsCarryScalarsAnArrayAndAStructure) {
    const struct {
        const char* base;
        const char* secure;
    } schemes[] = {
        {"http://127.0.0.1:8080", "0"},
        {"https://127.0.0.1:8443", "1"},
    };
    for (const auto& scheme : schemes) {
        for (const char* style : {"0", "1"}) {
            SCOPED_TRACE(std::string(scheme.base) + " smxp=" + style);
            std::string out = fetch(std::string("/caller.kls?smxp=") + style +
                                    "&secure=" + scheme.secure + "&base=" + scheme.base);
            EXPECT_NE(out.find("[1|5|2.5|two|3,c]"), std::string::npos) << out;
            // The service read the list and the structure whole.
            EXPECT_NE(
                out.find("<list>a</list>\r\n        <list>b</list>\r\n        <list>c</list>"),
                std::string::npos)
                << out;
            EXPECT_NE(out.find("<s>\r\n          <x>1</x>\r\n          <y>two</y>\r\n        </s>"),
                      std::string::npos)
                << out;
            std::string typed =
                style[0] == '0' ? "<n xsi:type=\"xsd:int\">5</n>" : "<n xsi:type=\"int\">5</n>";
            EXPECT_NE(out.find(typed), std::string::npos) << out;
        }
    }
}

TEST_F(SoapRoundTrip, ABodyAgainstTheSchemaIsAFaultWithTheExplanations) {
    std::string out = fetch("/schema_caller.kls");
    EXPECT_NE(out.find("[0|SOAP-ENV:Server]"), std::string::npos) << out;
    EXPECT_NE(out.find("20002"), std::string::npos) << out;
    // The validator's explanation, not a complaint about the schema itself,
    // with its CR LF line ends: the fault carries each CR as a reference,
    // which no reader turns into LF.
    EXPECT_NE(out.find("Data type mismatch:\r\nExpected: http://www.w3.org/2000/10/XMLSchema:int "
                       "for <a>\r\nFound: <not a number>\r\n"),
              std::string::npos)
        << out;
}

}  // namespace

}  // namespace soap_e2e_test
