// SOAP value encoding and the envelope writer, in-process: goldens of the
// four envelope forms and a table of value encodings.
#include <gtest/gtest.h>

#include <string>

#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"
#include "server/xml/soap_message.h"
#include "tests/support/strict_xml.h"

namespace soap_encoding_test {

namespace {

// Head shared by every prefixed-style envelope: the XML declaration, then the Envelope start tag
// binding SOAP-ENV, SOAP-ENC, encodingStyle, xsd and xsi. That is six CR LF lines, which the empty
// request below extends to eleven with its five Body lines.
std::string prefixedHead() {
    return "<?xml version=\"1.0\"?>\r\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
           "                   xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"\r\n"
           "                   "
           "xmlns:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"\r\n"
           "                   xmlns:xsd=\"http://www.w3.org/1999/XMLSchema/\"\r\n"
           "                   xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance/\">\r\n";
}

// Wraps a C string as a string script value, so the tables below can list texts inline.
CScriptValue text(const char* t) {
    CScriptValue value;
    value.setString(t);
    return value;
}

// The default type code 0 makes the writer add no xsi:type attribute, as the faultcode line of the
// fault golden shows. Code 1 writes an int type and code 3 a string type.
SoapParam param(const char* name, const CScriptValue& value, int type = 0) {
    SoapParam p;
    p.name = name;
    p.value = value;
    p.typeCode = type;
    return p;
}

// Counts CR LF pairs only, so a lone CR or LF is not a line, and a last line without CR LF goes
// uncounted. The search resumes two characters past each match, so "a\r\nb\r\n" gives 2.
int lineCount(const std::string& text) {
    int lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2))
        ++lines;
    return lines;
}

// The envelope parses with a namespace-aware reader (no unbound prefix).
bool parsesWithNamespaces(const std::string& envelope) {
    // Failure can come back either as a false return or as a thrown CXMLError; both count as "does
    // not parse". The true argument asks for the namespace-aware reading the comment above names.
    XmlParseState state;
    try {
        if (!parseXmlDocument(state, envelope.data(), envelope.size(), true))
            return false;
        // Taking the root into a CObjectRef ties the parsed document's lifetime to this scope.
        CObjectRef hold(state.root);
        return true;
    } catch (const CXMLError&) {
        return false;
    }
}

// The golden shows that the prefixed style puts no Header into the envelope and does not write the
// extra attribute unit on the method element. The method element takes the prefix m, bound to
// methodUri.
TEST(SoapEnvelope, PrefixedRequestWithoutParametersIsElevenLines) {
    SoapMessage message;
    message.methodName = "add";
    message.methodUri = "urn:calc";
    message.extraAttributes = {{"unit", "cm"}};
    std::string out;
    ASSERT_TRUE(writeSoapEnvelope(message, out));
    EXPECT_EQ(out, prefixedHead() +
                       "  <SOAP-ENV:Body>\r\n"
                       "    <m:add xmlns:m=\"urn:calc\">\r\n"
                       "    </m:add>\r\n"
                       "  </SOAP-ENV:Body>\r\n"
                       "</SOAP-ENV:Envelope>\r\n");
    EXPECT_EQ(lineCount(out), 11);
    EXPECT_TRUE(parsesWithNamespaces(out));
}

// With fault set, no method element is written: the parameters go straight into SOAP-ENV:Fault at
// six spaces. Only the parameter with type code 1 gets xsd:int, and the parse check proves the
// head binds that prefix.
TEST(SoapEnvelope, PrefixedFaultDeclaresEveryPrefix) {
    SoapMessage message;
    message.fault = 1;
    message.params = {param("faultcode", text("SOAP-ENV:Client")), param("n", text("1"), 1)};
    std::string out;
    ASSERT_TRUE(writeSoapEnvelope(message, out));
    EXPECT_EQ(out, prefixedHead() +
                       "  <SOAP-ENV:Body>\r\n"
                       "    <SOAP-ENV:Fault>\r\n"
                       "      <faultcode>SOAP-ENV:Client</faultcode>\r\n"
                       "      <n xsi:type=\"xsd:int\">1</n>\r\n"
                       "    </SOAP-ENV:Fault>\r\n"
                       "  </SOAP-ENV:Body>\r\n"
                       "</SOAP-ENV:Envelope>\r\n");
    EXPECT_TRUE(parsesWithNamespaces(out));
}

// The plain style uses the envelope namespace as the default, writes an empty Header pair, and
// gives the method element xmlns=methodUri. Here the extra attribute is written, with its quote
// escaped. Type names lose the xsd: prefix, because only xsi and encodingStyle are declared.
TEST(SoapEnvelope, PlainRequestDeclaresXsiAndCarriesTheExtraAttributes) {
    SoapMessage message;
    message.plainStyle = 1;
    message.methodName = "add";
    message.methodUri = "urn:calc";
    message.extraAttributes = {{"unit", "c\"m"}};
    message.params = {param("a", text("5"), 1)};
    std::string out;
    ASSERT_TRUE(writeSoapEnvelope(message, out));
    EXPECT_EQ(out,
              "<?xml version=\"1.0\"?>\r\n"
              "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
              "          xmlns:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"\r\n"
              "          xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance/\">\r\n"
              "  <Header>\r\n"
              "  </Header>\r\n"
              "  <Body>\r\n"
              "    <add xmlns=\"urn:calc\" unit=\"c&quot;m\">\r\n"
              "      <a xsi:type=\"int\">5</a>\r\n"
              "    </add>\r\n"
              "  </Body>\r\n"
              "</Envelope>\r\n");
    EXPECT_TRUE(parsesWithNamespaces(out));
}

// A plain fault drops both the Header and the encodingStyle declaration, keeping only xsi. The
// extra attributes move onto the Fault element.
TEST(SoapEnvelope, PlainFaultHasNoHeaderAndDeclaresXsi) {
    SoapMessage message;
    message.plainStyle = 1;
    message.fault = 1;
    message.extraAttributes = {{"x", "1"}};
    message.params = {param("faultstring", text("bad"), 3)};
    std::string out;
    ASSERT_TRUE(writeSoapEnvelope(message, out));
    EXPECT_EQ(out,
              "<?xml version=\"1.0\"?>\r\n"
              "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
              "          xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance/\">\r\n"
              "  <Body>\r\n"
              "    <Fault x=\"1\">\r\n"
              "      <faultstring xsi:type=\"string\">bad</faultstring>\r\n"
              "    </Fault>\r\n"
              "  </Body>\r\n"
              "</Envelope>\r\n");
    EXPECT_TRUE(parsesWithNamespaces(out));
}

// Names match ignoring case. The empty name and any unknown name give 0, including XSD names such
// as integer and decimal that are missing from the writer's table.
TEST(SoapEncoding, TypeNamesCompareWithoutCase) {
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"INT", 1},    {"Int", 1}, {"string", 3},  {"unsignedByte", 109},
                 {"DATE", 110}, {"", 0},    {"integer", 0}, {"decimal", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(soapTypeCode(c.name), c.code) << c.name;
}

// One value written by writeSoapValue in either style.
std::string written(const CScriptValue& value, int type, int plain = 0, int level = 6,
                    const XmlAttributePairs* attributes = nullptr) {
    // The return value is checked with EXPECT_TRUE, so a writer failure is reported, but whatever
    // was written is still returned for the comparison.
    SoapMessage message;
    message.plainStyle = plain;
    std::string out;
    EXPECT_TRUE(writeSoapValue(message, level, "v", value, type, attributes, out));
    return out;
}

// Code 0 from an unknown name writes no type attribute. All five markup characters are escaped in
// text and in attribute values alike. Indentation is the level in spaces, except that level 7
// gives eight spaces, the same as level 8.
TEST(SoapEncoding, ScalarsTable) {
    CScriptValue number;
    number.setInt(7);
    XmlAttributePairs quote = {{"note", "say \"hi\""}};
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {written(number, soapTypeCode("INT")), "      <v xsi:type=\"xsd:int\">7</v>\r\n"},
        {written(number, soapTypeCode("int"), 1), "      <v xsi:type=\"int\">7</v>\r\n"},
        {written(number, soapTypeCode("nonsense")), "      <v>7</v>\r\n"},
        {written(text("a<b&c>\"d'"), 0), "      <v>a&lt;b&amp;c&gt;&quot;d&apos;</v>\r\n"},
        {written(text("x"), 0, 0, 6, &quote), "      <v note=\"say &quot;hi&quot;\">x</v>\r\n"},
        {written(text("x"), 0, 0, 8), "        <v>x</v>\r\n"},
        {written(text("x"), 0, 0, 7), "        <v>x</v>\r\n"},
        {written(text("x"), 0, 0, 0), "<v>x</v>\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// A three-element array of the texts a, b and c.
CScriptValue threeTexts() {
    ValueArray items;
    for (const char* t : {"a", "b", "c"})
        items.push_back(text(t));
    CScriptValue value;
    value.setArray(items);
    return value;
}

// The prefixed style wraps an array in the parameter element carrying encodingStyle:arrayType, and
// names each item string. With type 3 each item also carries xsi:type. With type 0 the arrayType
// still reads xsd:string[3] and the items carry no type.
TEST(SoapEncoding, ArraysInBothStyles) {
    EXPECT_EQ(written(threeTexts(), 3),
              "      <v encodingStyle:arrayType=\"xsd:string[3]\">\r\n"
              "        <string xsi:type=\"xsd:string\">a</string>\r\n"
              "        <string xsi:type=\"xsd:string\">b</string>\r\n"
              "        <string xsi:type=\"xsd:string\">c</string>\r\n"
              "      </v>\r\n");
    EXPECT_EQ(written(threeTexts(), 0),
              "      <v encodingStyle:arrayType=\"xsd:string[3]\">\r\n"
              "        <string>a</string>\r\n"
              "        <string>b</string>\r\n"
              "        <string>c</string>\r\n"
              "      </v>\r\n");
    // The plain style writes no wrapper: it repeats the parameter element once per item.
    EXPECT_EQ(written(threeTexts(), 0, 1),
              "      <v>a</v>\r\n      <v>b</v>\r\n      <v>c</v>\r\n");
    CScriptValue empty;
    empty.setArray(ValueArray());
    // An empty array has no item type to name, so the golden shows ur-type[0] and an open and
    // close line with nothing between.
    EXPECT_EQ(written(empty, 0),
              "      <v encodingStyle:arrayType=\"xsd:ur-type[0]\">\r\n      </v>\r\n");
}

TEST(SoapEncoding, StructuresInMemberOrder) {
    // The CObjectRef keeps the structure alive, while s and the script value only point at it.
    CObjectRef hold(newAttrObject(nullptr, "s"));
    auto* s = static_cast<CZarvAttrObject*>(hold.get());
    CScriptValue value;
    value.setObject(s);
    // A type code given for a structure adds no type attribute, as the empty golden shows.
    EXPECT_EQ(written(value, 1), "      <v>\r\n      </v>\r\n") << "an empty structure: two lines";
    s->setMember("zeta", false, text("1"), -1);
    s->setMember("alpha", false, text("x"), -1);
    // Setting alpha a second time turns it into a two-element array, written as a nested string
    // array. The members appear in the order they were first set, so zeta comes before alpha.
    s->setMember("alpha", false, text("y"), -1);
    EXPECT_EQ(written(value, 0),
              "      <v>\r\n"
              "        <zeta>1</zeta>\r\n"
              "        <alpha encodingStyle:arrayType=\"xsd:string[2]\">\r\n"
              "          <string>x</string>\r\n"
              "          <string>y</string>\r\n"
              "        </alpha>\r\n"
              "      </v>\r\n");
}

TEST(SoapEncoding, AnXmlNodeIsWrittenUnderTheParameterName) {
    // The only element child of the parsed document is r. The writer renames it to the parameter
    // name v and keeps its attributes and children.
    CObjectRef document(parseXmlText(nullptr, "d", "<r a=\"1\"><c>t</c></r>", 0));
    ASSERT_NE(document.get(), nullptr);
    ValueArray children;
    static_cast<CZarvXML*>(document.get())->getChildNodes(NODE_ELEMENT, children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(written(children[0], 0), "      <v a=\"1\">\r\n        <c>t</c>\r\n      </v>\r\n");
}

// What a strict reader reads from an envelope is what the page wrote: a CR
// is no line end to be normalised, tab and line breaks in an attribute are
// no blanks, and a text that is not UTF-8 (a page saved in Latin-1) arrives
// as the Latin-1 letters it holds, in the UTF-8 the envelope is read in.
TEST(SoapEnvelope, AStrictReaderReadsWhatThePageWrote) {
    // The tab, LF and CR are given as character references so the parser keeps them; literal line
    // breaks would be normalised by XML parsing. That gives the node the CR in its text and the
    // attribute value 1, tab, 2, LF, 3, CR, 4.
    CObjectRef document(parseXmlText(nullptr, "d", "<n a=\"1&#9;2&#10;3&#13;4\">x&#13;y</n>", 0));
    ASSERT_NE(document.get(), nullptr);
    ValueArray nodes;
    static_cast<CZarvXML*>(document.get())->getChildNodes(NODE_ELEMENT, nodes);
    ASSERT_EQ(nodes.size(), 1u);
    const struct {
        const char* key;
        CScriptValue value;
        const char* attribute;
        const char* read;  // the element's text as read
    } cases[] = {
        {"cr", text("a\rb\r\nc"), "", "a\rb\r\nc"},
        {"blanks", text("\t x \n"), "", "\t x \n"},
        {"latin1", text("Gr\xfc\xdf" "e \xa0\xff"), "", "Gr\xc3\xbc\xc3\x9f" "e \xc2\xa0\xc3\xbf"},
        {"utf8", text("Gr\xc3\xbc\xc3\x9f" "e"), "", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"markup", text("<&>\"'"), "", "<&>\"'"},
        {"attr", text("v"), "x\ty\nz\rw \xe9", "v"},
        {"node", nodes[0], "", "x\ry"},
    };
    // Covers all four envelope forms: prefixed or plain, each as a request and as a fault.
    for (int plain : {0, 1}) {
        for (int fault : {0, 1}) {
            SoapMessage message;
            // The method name ends in the Latin-1 byte E9. It can only be checked in requests,
            // since a fault has no method element.
            message.methodName = "m\xe9";
            message.methodUri = "urn:t";
            message.plainStyle = plain;
            message.fault = fault;
            for (const auto& c : cases) {
                // Texts are written as strings (code 3); the XML node is written untyped (code 0).
                SoapParam p = param(c.key, c.value, c.value.type() == VT_OBJECT ? 0 : 3);
                if (*c.attribute)
                    p.attributes = {{"note", c.attribute}};
                message.params.push_back(p);
            }
            std::string out;
            ASSERT_TRUE(writeSoapEnvelope(message, out));
            // The strict reader's values are keyed by element name, and by element@attribute for
            // attributes.
            zarvtest::StrictXmlRead read = zarvtest::readStrictXml(out);
            ASSERT_TRUE(read.ok) << plain << fault << ": " << read.error << "\n" << out;
            for (const auto& c : cases)
                EXPECT_EQ(read.values[c.key], c.read) << plain << fault << ": " << c.key;
            // Tab, LF and CR inside the attribute survive the round trip, and the Latin-1 E9 byte
            // arrives as its two UTF-8 bytes.
            EXPECT_EQ(read.values["attr@note"], "x\ty\nz\rw \xc3\xa9") << plain << fault;
            EXPECT_EQ(read.values["node@a"], "1\t2\n3\r4") << plain << fault;
            if (fault == 0) {
                EXPECT_EQ(read.values.count("m\xc3\xa9"), 1u) << plain << ": " << out;
            }
        }
    }
}

TEST(SoapEncoding, ASelfHoldingStructureFailsWithoutACrash) {
    CObjectRef hold(newAttrObject(nullptr, "s"));
    auto* s = static_cast<CZarvAttrObject*>(hold.get());
    CScriptValue self;
    self.setObject(s);
    // The structure now holds itself as a member, so writing it would descend without end. The
    // writer must stop and return false.
    s->setMember("me", false, self, -1);
    SoapMessage message;
    message.methodName = "m";
    message.params = {param("p", self)};
    std::string out;
    EXPECT_FALSE(writeSoapEnvelope(message, out));
    s->clear();  // the cycle would keep the structure alive
}

}  // namespace

}  // namespace soap_encoding_test
