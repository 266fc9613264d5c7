// The validation findings: their explanations, their report into the
// page's ERROR.XML array and their joined text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/xml/schema_errors.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/schema/validate_kit.h"

namespace schema_errors_test {

namespace {

const char kAt3[] = "\r\nLocated: around line 3.";

// Nodes for the explanations: x:r holding x:b (line 3) with an attribute a
// and a text t, and a schema element urn:x:item with minOccurs 2.
class SchemaExplain : public ::testing::Test {
protected:
    void SetUp() override {
        doc_ = xmltest::parse("<x:r xmlns:x=\"urn:x\"><x:b a=\"v\">t</x:b></x:r>", true);
        // An ASSERT in SetUp ends the test before any node pointer below is used on a failed
        // parse.
        ASSERT_TRUE(doc_.error.empty()) << doc_.error;
        r_ = doc_.top();
        b_ = xmltest::element(r_, 0);
        text_ = xmltest::child(b_, 0);
        attribute_ = b_->findAttribute("a");
        ASSERT_NE(attribute_, nullptr);
        // The cast gives the braced list a single element type, CZarvXML*, so the element node can
        // sit beside the text and attribute nodes.
        for (CZarvXML* node : {static_cast<CZarvXML*>(b_), text_, attribute_})
            node->setLineNumber(3);
        // item_ owns the schema node for the whole test, and at() hands the same node to every
        // error.
        item_.reset(createSchemaNode(SCHEMA_ELEMENT, "item", "urn:x"));
        item_->setMinOccurs(2);
    }
    // Turns CSchemaValidateError::explain into a std::string; a code without a text gives "".
    std::string explain(const CSchemaValidateError& error) {
        vxstring out;
        error.explain(out);
        return std::string(out);
    }
    // Every error shares item_ as its schema node; count and the second node default to 0 and null
    // for the codes that do not use them.
    CSchemaValidateError at(int code, CZarvXML* node, int count = 0, CZarvXML* other = nullptr) {
        return CSchemaValidateError(code, item_.get(), node, count, other);
    }

    xmltest::Parsed doc_;
    CZarvXML_Node* r_ = nullptr;
    CZarvXML_Node* b_ = nullptr;
    CZarvXML* text_ = nullptr;
    CZarvXML* attribute_ = nullptr;
    std::unique_ptr<CSchemaNode> item_;
};

// One row per code from 2001 to 2018, with 2006 twice: once with no node found instead and once
// with x:b. Each expected text gets kAt3 appended, and codes just outside that range explain to
// nothing.
TEST_F(SchemaExplain, EveryCodeWithItsText) {
    struct Row {
        CSchemaValidateError error;
        std::string text;
    };
    // The suffix that follows the schema node's qualified name in many texts, e.g. "urn:x:item for
    // <x:b>".
    std::string forB = " for <x:b>";
    std::vector<Row> rows = {
        {at(2001, b_),
         "Element's local name matches, but Name Space does not match.\r\n"
         "Expected: <urn:x>\r\nFound: <urn:x>"},
        {at(2002, b_),
         "Element should not have namespace qualification but it does.\r\n"
         "Expected: <>\r\nFound: <urn:x>"},
        {at(2003, b_),
         "Element's name in the XML document does not match the schema.\r\n"
         "Expected: <item>\r\nFound: <b>"},
        {at(2004, b_, 1),
         "<1> of occurrences of the element were found,\r\n"
         "The schema requires <2> occurrances."},
        {at(2005, b_, 1), "<1> occurrences of <urn:x:item>" + forB +
                              " were found,\r\n"
                              "The schema requires <2> occurrences."},
        {at(2006, b_, 0), "<0> occurrences of <urn:x:item>" + forB +
                              " were found,\r\n"
                              "The schema requires <2> occurrences."},
        {at(2006, b_, 1, b_), "<1> occurrences of <urn:x:item>" + forB +
                                  " were found(<x:b> found instead),\r\n"
                                  "The schema requires <2> occurrences."},
        {at(2007, b_), "Sub-elements are not permitted in elements of type urn:x:item" + forB +
                           "\r\nExpected: <x:b...>Some Text</urn:x:item" + forB + ">"},
        {at(2008, b_), "Sub-elements are not permitted in elements of type urn:x:item" + forB +
                           "\r\nExpected: <x:b...>Some Text</urn:x:item" + forB + ">"},
        {at(2009, text_), "Data type mismatch:\r\nExpected: urn:x:item" + forB + "\r\nFound: <t>"},
        {at(2010, b_), "Required element <urn:x:item>" + forB + " not found under <x:b>"},
        {at(2011, b_), "Document contains an element <x:b> that is not defined in the schema."},
        {at(2012, b_), "Element <x:b> can not be validated in <urn:x:item> for <x:r>"},
        {at(2013, b_),
         "The nullable attribute has been set for this element, but the element is "
         "not empty.\r\nExpected: <x:b ...></x:b>\r\n"},
        {at(2014, b_), "Required attribute <urn:x:item>" + forB + " is missing."},
        {at(2015, attribute_),
         "Attribute value <v> does not match the schema.\r\n"
         "Legal values are: <urn:x:item>" +
             forB},
        {at(2016, attribute_), "Attribute <a> is not defined in <urn:x:item>" + forB},
        {at(2017, text_),
         "Invalid data found in element <x:b>.\r\nSchema definition does not "
         "permit this element to contain text data, but the text \"t\" was found."},
        {at(2018, b_), "<x:b> is not defined within <urn:x:item> for <x:r>"},
    };
    // The code is streamed into the failure message so a broken row names its code.
    for (const Row& row : rows) {
        EXPECT_EQ(explain(row.error), row.text + kAt3) << row.error.code;
    }
    // Outside the range, not even the location suffix is written.
    EXPECT_EQ(explain(at(1999, b_)), "");
    EXPECT_EQ(explain(at(2019, b_)), "");
}

TEST_F(SchemaExplain, OwnTextsCarryNoLocation) {
    for (int code : {1000, 1001, 2000}) {
        CSchemaValidateError error(code, "why");
        error.xmlNode = b_;
        EXPECT_EQ(explain(error), "why") << code;
    }
}

// The location suffix depends only on the node's line number: 3 adds it, -1 leaves it out, and a
// null schema node is accepted for 2011.
TEST_F(SchemaExplain, LocationOnlyWithALine) {
    // This replaces the fixture's document, so the fixture's node pointers are not used after this
    // line.
    doc_ = xmltest::parse("<a:order xmlns:a=\"urn:a\"/>", true);
    CZarvXML* order = doc_.top();
    order->setLineNumber(3);
    EXPECT_EQ(explain(CSchemaValidateError(2011, nullptr, order)),
              "Document contains an element <a:order> that is not defined in the schema."
              "\r\nLocated: around line 3.");
    order->setLineNumber(-1);
    EXPECT_EQ(explain(CSchemaValidateError(2011, nullptr, order)),
              "Document contains an element <a:order> that is not defined in the schema.");
}

// Code 2017 names the parent element of the text, so a text node outside any tree explains to "".
TEST_F(SchemaExplain, TextWithoutParentExplainsNothing) {
    CObjectRef lone(createXmlNode(NODE_TEXT));
    static_cast<CZarvXML*>(lone.get())->setText("t", 1);
    EXPECT_EQ(explain(at(2017, static_cast<CZarvXML*>(lone.get()))), "");
}

// schemaErrorsToText appends to the text it is given and ends each explanation with \r\n, so
// "before;" is kept.
TEST_F(SchemaExplain, ErrorsToTextAppends) {
    std::vector<CSchemaValidateError> errors = {CSchemaValidateError(1001, "one"),
                                                CSchemaValidateError(2000, "two")};
    vxstring text("before;");
    schemaErrorsToText(errors, text);
    EXPECT_EQ(std::string(text), "before;one\r\ntwo\r\n");
}

// ---------------------------------------------------------------- the report

class SchemaReport : public runtime_kit::RuntimeTest {
protected:
    // The runtime is set up first, then the validation fixture is prepared, and only then is the
    // root context made that the validations report into.
    void SetUp() override {
        RuntimeTest::SetUp();
        validate_kit::prepare();
        context_ = newRoot();
    }
    // The path closes the bracket itself, e.g. "0].ErrorNo" evaluates ERROR.XML[0].ErrorNo.
    std::string field(const std::string& path) {
        return runtime_kit::evalText(*context_, ("ERROR.XML[" + path).c_str());
    }
    // The number of elements of ERROR.XML.
    int reported() {
        CObjectRef error;
        // -1 tells apart a context with no ERROR member from an ERROR array that is empty.
        if (!context_->systemScope.getMemberObject(context_.get(), "ERROR", 0, error))
            return -1;
        return error.get()->arrayLength("XML");
    }
    std::unique_ptr<CScriptContext> context_;
};

// Two validations share one context. The first fails with 2011 and its text starts with the
// explanation; the second fails with 2014. ERROR.XML then holds both, with index 0 from the first
// validation and index 1 from the second.
TEST_F(SchemaReport, FieldsInOrderAndLaterValidationsAppend) {
    xmltest::Parsed doc = xmltest::parse("<q:order xmlns:q=\"urn:q\"/>", true);
    std::string schema = validate_kit::fixture("order.xsd");
    vxstring text;
    EXPECT_EQ(validateXmlWithSchema(context_.get(), doc.root(), schema.c_str(), 0, text, 0), 0);
    EXPECT_EQ(std::string(text).rfind("Document contains an element <q:order>", 0), 0u);
    xmltest::Parsed second =
        xmltest::parse("<o:order xmlns:o=\"urn:zarvel:order\"><customer/></o:order>", true);
    EXPECT_EQ(validateXmlWithSchema(context_.get(), second.root(), schema.c_str(), 0, text, 0), 0);
    EXPECT_EQ(std::string(text), "XML Schema Validation Error");

    EXPECT_EQ(field("0].ErrorNo"), "2011");
    EXPECT_EQ(field("0].LineNo"), "1");
    EXPECT_EQ(field("0].NodeName"), "q:order");
    EXPECT_EQ(field("0].NodeNS"), "urn:q");
    EXPECT_EQ(field("0].TypeName"), "");
    EXPECT_EQ(field("0].Explanation"),
              "Document contains an element <q:order> that is not defined in the schema."
              "\r\nLocated: around line 1.");
    // The second validation: the required id is missing.
    EXPECT_EQ(field("1].ErrorNo"), "2014");
    EXPECT_EQ(field("1].NodeName"), "o:order");
    EXPECT_EQ(field("1].NodeNS"), "urn:zarvel:order");
    EXPECT_EQ(field("1].TypeName"), "id");
    EXPECT_EQ(reported(), 2);
}

// The document is valid on its own (result 1), yet once the caller's list already holds an error,
// validateAgainstSchema returns 0 and reports that earlier error as entry 0.
TEST_F(SchemaReport, ACallersListWithAnErrorFailsAValidDocument) {
    xmltest::Parsed doc = xmltest::parse(
        "<o:order xmlns:o=\"urn:zarvel:order\" id=\"1\"><customer>A</customer>"
        "<date>2026-12-15</date><item><quantity>1</quantity></item></o:order>",
        true);
    std::string schema = validate_kit::fixture("order.xsd");
    vxstring text;
    EXPECT_EQ(validateXmlWithSchema(context_.get(), doc.root(), schema.c_str(), 0, text, 0), 1);
    SchemaErrorList errors{CSchemaValidateError(2000, "earlier")};
    EXPECT_EQ(validateAgainstSchema(context_.get(), doc.root(), schema.c_str(), 0, errors, text, 0),
              0);
    EXPECT_EQ(std::string(text), "XML Schema Validation Error");
    EXPECT_EQ(field("0].ErrorNo"), "2000");
    EXPECT_EQ(field("0].Explanation"), "earlier");
}

}  // namespace

}  // namespace schema_errors_test
