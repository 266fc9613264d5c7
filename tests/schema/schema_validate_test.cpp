// Element, attribute, content-model and type validation against the fixture
// schemas of data/validate, through the validator entry.
#include <gtest/gtest.h>

#include <string>

#include "tests/schema/validate_kit.h"

namespace schema_validate_test {

namespace {

using validate_kit::Case;
using validate_kit::expectCases;
using validate_kit::fixture;
using validate_kit::validate;

// A missing attribute gives "<absent>", so that it cannot be confused with an empty value.
std::string attributeText(CZarvXML_Node* element, const char* name) {
    CZarvXML* attribute = element->findAttribute(name);
    return attribute != nullptr ? attribute->textOrEmpty() : "<absent>";
}

// ---------------------------------------------------------------- elements

TEST(SchemaElements, NamesNamespacesAndOccurrences) {
    // Each case lists the document, the flag for undeclared attributes, the expected result and
    // the comma-joined codes. Zero or three <i> pass; a non-number <i> is 2009; one <p> is 2005
    // and four are 2012.
    expectCases("elements.xsd",
                {
                    {"<plain>x</plain>", 0, 1, ""},
                    // A qualified declaration without namespace takes any.
                    {"<p:plain xmlns:p=\"urn:any\">x</p:plain>", 0, 1, ""},
                    {"<wrap><inner>x</inner></wrap>", 0, 1, ""},
                    // The unqualified inner in a namespace is a 2002, which the
                    // sequence below its minimum reports as its own 2005.
                    {"<wrap><p:inner xmlns:p=\"urn:p\">x</p:inner></wrap>", 0, 0, "2005"},
                    {"<items/>", 0, 1, ""},
                    {"<items><i>1</i><i>2</i><i>3</i></items>", 0, 1, ""},
                    {"<items><i>1</i><i>x</i></items>", 0, 0, "2009"},
                    {"<pair><p/><p/></pair>", 0, 1, ""},
                    {"<pair><p/></pair>", 0, 0, "2005"},
                    {"<pair><p/><p/><p/><p/></pair>", 0, 0, "2012"},
                    {"<nope/>", 0, 0, "2011"},
                });
}

// Calls matchContent directly on a single element declaration to pin down its occurrence rules.
TEST(SchemaElements, MatchContentBelowTheMinimumThrows2010AndDropsAboveIt) {
    validate_kit::prepare();
    xmltest::Parsed doc = xmltest::parse("<r><p/></r>", true);
    ASSERT_TRUE(doc.error.empty());
    std::unique_ptr<CSchemaNode> decl(createSchemaNode(SCHEMA_ELEMENT, "p", ""));
    // The list holds only the first child <p/>, so at most one occurrence can match.
    XmlNodeList children{xmltest::child(doc.top(), 0)};
    int position = 0;
    // Needing two occurrences of a single child throws 2010, with position left at the start of
    // the run.
    decl->setMinOccurs(2);
    decl->setMaxOccurs(-1);
    try {
        decl->matchContent(nullptr, doc.top(), children, position, 0, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const CSchemaValidateError& error) {
        EXPECT_EQ(error.code, 2010);
        EXPECT_EQ(position, 0);
    }
    // At its minimum the run ends quietly at the end of the children.
    decl->setMinOccurs(1);
    // The call returns 1 and the position moves past the one child.
    EXPECT_EQ(decl->matchContent(nullptr, doc.top(), children, position, 0, nullptr), 1);
    EXPECT_EQ(position, 1);
    // maxOccurs 0 matches nothing and leaves the position.
    position = 0;
    decl->setMaxOccurs(0);
    // Even with minOccurs still at 1, a maximum of 0 returns 1 and consumes nothing.
    EXPECT_EQ(decl->matchContent(nullptr, doc.top(), children, position, 0, nullptr), 1);
    EXPECT_EQ(position, 0);
}

TEST(SchemaElements, AttributesFixedDefaultRequiredAndLeftOver) {
    // A fixed value is compared as text, so "01" is 2015. An undeclared attribute is 2016 unless
    // the flag is 1, and a required attribute that is missing is 2014.
    expectCases("elements.xsd",
                {
                    {"<attrs fixed=\"1\"/>", 0, 1, ""},
                    {"<attrs fixed=\"01\"/>", 0, 0, "2015"},
                    // A default value is never compared.
                    {"<attrs dflt=\"zz\"/>", 0, 1, ""},
                    {"<attrs other=\"x\"/>", 0, 0, "2016"},
                    {"<attrs other=\"x\"/>", 1, 1, ""},
                    // Names are taken case-sensitively.
                    {"<attrs Code=\"x\"/>", 0, 0, "2016"},
                    {"<attrs Code=\"x\"/>", 1, 1, ""},
                    {"<needs/>", 0, 0, "2014"},
                    {"<needs Code=\"x\"/>", 0, 0, "2014"},
                    // Null attributes of an instance namespace are left over
                    // and accepted.
                    {"<attrs code=\"c\" i:null=\"true\" "
                     "xmlns:i=\"http://www.w3.org/1999/XMLSchema-instance\"/>",
                     0, 1, ""},
                    // One error per element: the second wrong value of the
                    // first sibling is not examined.
                    {"<siblings><s a=\"2\" b=\"2\"/><s a=\"3\"/></siblings>", 0, 0, "2015,2015"},
                });
}

TEST(SchemaElements, MissingFixedAndDefaultAttributesAreSupplied) {
    // After validation the missing fixed and default attributes hold their schema values, sit
    // under the element itself, and carry the plain local name.
    validate_kit::Outcome out = validate(fixture("elements.xsd"), "<attrs code=\"c\"/>");
    ASSERT_EQ(out.result, 1) << out.codes();
    EXPECT_EQ(attributeText(out.doc.top(), "fixed"), "1");
    EXPECT_EQ(attributeText(out.doc.top(), "dflt"), "d");
    EXPECT_EQ(attributeText(out.doc.top(), "code"), "c");
    CZarvXML* supplied = out.doc.top()->findAttribute("dflt");
    ASSERT_NE(supplied, nullptr);
    EXPECT_EQ(supplied->parentNode(), out.doc.top());
    EXPECT_EQ(supplied->localNameText(), "dflt");
    // Supplied also when the validation fails afterwards.
    out = validate(fixture("elements.xsd"), "<attrs other=\"x\"/>");
    EXPECT_EQ(out.codes(), "2016");
    EXPECT_EQ(attributeText(out.doc.top(), "dflt"), "d");
}

TEST(SchemaElements, NilForms) {
    // In the instance namespace, "true" in any case with whitespace-only content is nil. A child
    // under nil is 2013. "false" falls back to the type, so "5" passes and "x" is 2009.
    expectCases(
        "elements.xsd",
        {
            {"<nil i:null=\"true\" xmlns:i=\"http://www.w3.org/2000/10/XMLSchema-instance\"/>", 0,
             1, ""},
            {"<nil i:null=\"TRUE\" xmlns:i=\"http://www.w3.org/2000/10/XMLSchema-instance\">  "
             "\r\n</nil>",
             0, 1, ""},
            {"<nil i:null=\"true\" "
             "xmlns:i=\"http://www.w3.org/2000/10/XMLSchema-instance\"><x/></nil>",
             0, 0, "2013"},
            {"<nil i:null=\"false\" "
             "xmlns:i=\"http://www.w3.org/2000/10/XMLSchema-instance\">5</nil>",
             0, 1, ""},
            {"<nil i:null=\"false\" "
             "xmlns:i=\"http://www.w3.org/2000/10/XMLSchema-instance\">x</nil>",
             0, 0, "2009"},
            // A null attribute outside the instance namespaces is
            // not the nil form.
            {"<nil i:null=\"true\" xmlns:i=\"urn:other\"/>", 0, 0, "2009"},
            // Typed by name, the nil form is accepted the same way.
            {"<nilNamed i:null=\"true\" xmlns:i=\"http://www.w3.org/2000/10/XMLSchema-instance\"/>",
             0, 1, ""},
            {"<nilNamed><x>1</x></nilNamed>", 0, 1, ""},
            {"<nilNamed i:null=\"true\" extra=\"1\" "
             "xmlns:i=\"http://www.w3.org/2000/10/XMLSchema-instance\"/>",
             0, 0, "2016"},
        });
}

TEST(SchemaElements, WhitespaceOnly) {
    // The children of r are a, the "\r\n" text, b, the "x" text and c, in that order; an element
    // with no text at all counts as whitespace only.
    xmltest::Parsed doc = xmltest::parse("<r><a/>\r\n<b/>x<c/></r>", true);
    ASSERT_TRUE(doc.error.empty());
    EXPECT_TRUE(isWhitespaceOnly(xmltest::child(doc.top(), 1)));
    EXPECT_FALSE(isWhitespaceOnly(xmltest::child(doc.top(), 3)));
    EXPECT_TRUE(isWhitespaceOnly(xmltest::child(doc.top(), 0)));  // no text at all
}

// ---------------------------------------------------------------- content models

TEST(SchemaContent, SequenceChoiceAndAll) {
    // Whitespace between children is ignored, while other text in element-only content is 2017. An
    // all group in the wrong order is 2003, and an empty all is 2010.
    expectCases("content.xsd", {
                                   // The second repetition stops at the end: dropped.
                                   {"<seq><a/><b/><a/></seq>", 0, 1, ""},
                                   {"<seq><a/><b/><a/><b/></seq>", 0, 1, ""},
                                   {"<seq><a/><c/></seq>", 0, 0, "2003"},
                                   {"<seq>\n  <a/>\n\t<b/>\n</seq>", 0, 1, ""},
                                   {"<seq><a/><b/>x</seq>", 0, 0, "2017"},
                                   {"<cho><b/></cho>", 0, 1, ""},
                                   {"<cho><c/></cho>", 0, 0, "2006"},
                                   {"<cho><a/><b/></cho>", 0, 0, "2012"},
                                   {"<all><a/><b/></all>", 0, 1, ""},
                                   {"<all><b/><a/></all>", 0, 0, "2003"},
                                   {"<allOpt><b/><a/></allOpt>", 0, 0, "2012"},
                                   {"<allNone/>", 0, 1, ""},
                                   {"<all/>", 0, 0, "2010"},
                                   {"<nothing/>", 0, 1, ""},
                                   {"<nothing><x/></nothing>", 0, 0, "2012"},
                                   {"<nothing>t</nothing>", 0, 0, "2017"},
                                   {"<words/>", 0, 1, ""},
                                   {"<words>some words</words>", 0, 1, ""},
                                   {"<mixed>one<b/>two<b/>three</mixed>", 0, 1, ""},
                               });
}

TEST(SchemaContent, ChoiceNamesTheNodeFoundInstead) {
    // The leading newline text is skipped, so the explanation names the prefixed <x:c> found in
    // place of the choice, followed by its line.
    validate_kit::Outcome out =
        validate(fixture("content.xsd"), "<cho>\n<x:c xmlns:x=\"urn:x\"/></cho>");
    ASSERT_EQ(out.codes(), "2006");
    EXPECT_EQ(out.explanation(0),
              "<0> occurrences of <choice> for <cho> were found(<x:c> found instead),\r\n"
              "The schema requires <1> occurrences.\r\nLocated: around line 1.");
}

// Unbounded repetitions that take no child end, with the outcome of a
// bounded repetition.
TEST(SchemaContent, UnboundedRepetitionsWithoutProgressEnd) {
    // When an unbounded group takes no child, it ends quietly on an empty element; a child that is
    // left over is then 2012.
    expectCases("content.xsd", {
                                   {"<loopSeq/>", 0, 1, ""},
                                   {"<loopSeq><b/></loopSeq>", 0, 0, "2012"},
                                   {"<loopCho/>", 0, 1, ""},
                                   {"<loopCho><b/></loopCho>", 0, 0, "2012"},
                                   // Repetitions that take children keep going.
                                   {"<loopSeq><a/><a/><a/></loopSeq>", 0, 1, ""},
                                   {"<loopCho><a/><a/></loopCho>", 0, 1, ""},
                                   {"<loopMany><a/><b/><b/><a/><a/></loopMany>", 0, 1, ""},
                                   {"<loopMany><a/><b/><c/></loopMany>", 0, 0, "2012"},
                               });
}

// ---------------------------------------------------------------- types

TEST(SchemaTypes, SimpleValues) {
    // An empty <num> is 2009. Text mixed with a child, or two children, is 2007, and one child
    // alone is 2008; <short> accepts at most three characters.
    expectCases("types.xsd", {
                                 {"<num>12</num>", 0, 1, ""},
                                 {"<num>x</num>", 0, 0, "2009"},
                                 {"<num/>", 0, 0, "2009"},
                                 {"<num>1<b/></num>", 0, 0, "2007"},
                                 {"<num><b/><b/></num>", 0, 0, "2007"},
                                 {"<num><b/></num>", 0, 0, "2008"},
                                 {"<anything>whatever</anything>", 0, 1, ""},
                                 {"<any>x</any>", 0, 1, ""},
                                 {"<short>abc</short>", 0, 1, ""},
                                 {"<short>abcd</short>", 0, 0, "2009"},
                                 // Facets kept over a named base narrow what it accepts.
                                 {"<code>abc</code>", 0, 1, ""},
                                 {"<code>abcd</code>", 0, 0, "2009"},
                             });
}

TEST(SchemaTypes, AnEmptyValueNamesTheElement) {
    // The error of an empty value is attached to the element node itself.
    validate_kit::Outcome out = validate(fixture("types.xsd"), "<num/>");
    ASSERT_EQ(out.codes(), "2009");
    EXPECT_EQ(out.errors[0].xmlNode, out.doc.top());
    EXPECT_EQ(out.explanation(0).rfind("Data type mismatch:\r\nExpected: ", 0), 0u);
}

TEST(SchemaTypes, ExtensionsOfNamedComplexTypesCheckTheBaseFirst) {
    // The base's attribute and particles are checked first: a missing id is 2014 and a missing
    // <first/> is 2003, at every level of the chain.
    expectCases("types.xsd", {
                                 {"<big id=\"1\"><first/><second/></big>", 0, 1, ""},
                                 {"<big id=\"1\" extra=\"e\"><first/><second/></big>", 0, 1, ""},
                                 {"<big><first/><second/></big>", 0, 0, "2014"},
                                 {"<big id=\"1\"><second/></big>", 0, 0, "2003"},
                                 {"<big id=\"x\"><first/><second/></big>", 0, 0, "2009"},
                                 // Through every level of a chain.
                                 {"<bigger id=\"1\"><first/><second/><third/></bigger>", 0, 1, ""},
                                 {"<bigger><first/><second/><third/></bigger>", 0, 0, "2014"},
                                 {"<bigger id=\"1\"><second/><third/></bigger>", 0, 0, "2003"},
                                 {"<bigger id=\"1\"><first/><third/></bigger>", 0, 0, "2003"},
                             });
}

TEST(SchemaTypes, AttributeDeclarationsAreMatchedByExactLocalName) {
    // An attribute spelled with a different case does not satisfy a required declaration (2014),
    // and as an undeclared attribute it is 2016 unless the flag is 1.
    expectCases("types.xsd", {
                                 {"<decl code=\"x\"/>", 0, 1, ""},
                                 {"<decl Code=\"x\"/>", 0, 0, "2014"},
                                 {"<opt Code=\"x\"/>", 0, 0, "2016"},
                                 {"<opt Code=\"x\"/>", 1, 1, ""},
                             });
}

}  // namespace

}  // namespace schema_validate_test
