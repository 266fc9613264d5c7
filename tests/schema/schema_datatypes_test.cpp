// The built-in datatypes: their lexical rules, the common facet check and
// the range facets, through the type table as the reader reaches them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/objects/xml_node.h"
#include "tests/schema/schema_kit.h"

namespace schema_datatypes_test {

namespace {

// Registers the built-in types before the lookup. A second registration changes nothing, as
// TypeTable shows. A missing type is recorded as a failure and returned as null, so callers still
// assert on it.
CSchemaBuiltinType* datatype(const char* name) {
    registerSchemaBuiltins();
    CSchemaBuiltinType* type = findBuiltinTypeByName(name);
    EXPECT_NE(type, nullptr) << name;
    return type;
}

struct LexicalCase {
    const char* type;
    std::string text;
    bool accepted;
};

TEST(SchemaDatatypes, LexicalRules) {
    // Each case is judged on its text alone. Signs are checked as written, so "0" is a
    // positiveInteger and "-0" a negativeInteger. Leading zeros do not count against the range
    // bounds. "P" is a valid duration but "PT" is not.
    const std::vector<LexicalCase> cases = {
        // booleans
        {"boolean", "true", true},
        {"boolean", "TRUE", true},
        {"boolean", "1", true},
        {"boolean", "0", true},
        {"boolean", "yes", false},
        {"boolean", "01", false},
        {"boolean", "", false},
        // floats and doubles
        {"float", "1.5e10", true},
        {"float", "-1E-3", true},
        {"float", ".5", true},
        {"float", "5.", true},
        {"float", "NaN", true},
        {"float", "nan", true},
        {"float", "-INF", true},
        {"double", "+inf", true},
        {"double", "1e", false},
        {"double", "e5", false},
        {"double", ".", false},
        {"double", "1.5.5", false},
        {"decimal", "-2.50", true},
        {"decimal", "+.5", true},
        {"decimal", "1e3", false},
        // signs
        {"negativeInteger", "-5", true},
        {"positiveInteger", "-5", false},
        {"positiveInteger", "5", true},
        {"positiveInteger", "+5", true},
        {"positiveInteger", "0", true},
        {"negativeInteger", "5", false},
        {"negativeInteger", "+5", false},
        {"negativeInteger", "0", false},
        {"negativeInteger", "-0", true},
        {"integer", "-0", true},
        {"integer", "007", true},
        {"integer", "+", false},
        {"integer", "1 ", false},
        // long, int, short bounds
        {"long", "-9223372036854775808", true},
        {"long", "9223372036854775807", true},
        {"long", "9223372036854775808", false},
        {"int", "-2147483648", true},
        {"int", "2147483647", true},
        {"int", "2147483648", false},
        {"int", "-2147483649", false},
        {"short", "-32768", true},
        {"short", "32768", false},
        {"short", "00001", true},
        {"short", "0000032767", true},
        {"short", "0000032768", false},
        {"long", "000009223372036854775807", true},
        // dates and times
        {"date", "2000-02-29", true},
        {"date", "2001-02-29", false},
        {"date", "2001-04-31", false},
        {"date", "2001-13-01", false},
        {"date", "2001-10-26Z", true},
        {"date", "-0001-10-26", true},
        {"dateTime", "2001-10-26T21:32:52", true},
        {"dateTime", "2001-10-26T21:32:52.125Z", true},
        {"dateTime", "2001-10-26T21:32:52+02:00", true},
        {"dateTime", "2001-10-26T21:32:60", true},
        {"dateTime", "2001-10-26T24:00:00", false},
        {"dateTime", "2001-10-26T21:32", false},
        {"dateTime", "2001-10-26T21:32:52+2", false},
        {"dateTime", "2001-10-26T21:32:61", false},
        {"timeInstant", "2001-10-26T21:32:52-0500", true},
        {"recurringDuration", "2001-10-26T21:32:52Z", true},
        {"time", "21:32:52", true},
        {"time", "21:32:52.5+01:00", true},
        {"time", "21:60:00", false},
        {"month", "2001-05", true},
        {"month", "2001-00", false},
        {"year", "2001", true},
        {"year", "2001-05", true},
        {"year", "12345", true},
        {"year", "200", false},
        // durations
        {"timeDuration", "P1Y2M3DT10H30M12.5S", true},
        {"timeDuration", "-P3D", true},
        {"timeDuration", "P", true},
        {"timeDuration", "PT1H", true},
        {"timeDuration", "P3D1Y", true},
        {"timeDuration", "P1.5Y", false},
        {"timeDuration", "PT", false},
        {"timeDuration", "P1D2D", false},
        {"timeDuration", "P1DT", false},
        {"timeDuration", "PT5", false},
        {"timeDuration", "PT1.5H", false},
        {"timeDuration", "1Y", false},
        // token and NMTOKEN
        {"token", "a b", true},
        {"NMTOKEN", "a b", true},
        {"token", " a", false},
        {"NMTOKEN", "a ", false},
        {"token", "a  b", false},
        {"NMTOKEN", "a\tb", false},
        {"token", "", true},
        {"NMTOKEN", "", false},
        {"CDATA", "a\nb", false},
        {"CDATA", "a  b ", true},
        {"string", "\t\r\n", true},
        {"anyType", "", true},
    };
    // ASSERT stops the test at the first unknown type name, because going on would dereference
    // null.
    for (const LexicalCase& c : cases) {
        CSchemaBuiltinType* type = datatype(c.type);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->checkLexical(c.text.c_str()), c.accepted)
            << c.type << " '" << c.text << "'";
    }
}

TEST(SchemaDatatypes, FactoryGivesAClassOnlyForTheListedCodes) {
    for (int code = -1; code <= 100; ++code) {
        // The factory hands over ownership, so unique_ptr deletes each class it makes. Codes
        // outside the listed set give null.
        std::unique_ptr<CSchemaBuiltinType> type(createBuiltinType(code));
        bool listed = (code >= 1 && code <= 7) || code == 14 || code == 15 || code == 19 ||
                      (code >= 24 && code <= 29 && code != 25) || code == 36 || code == 37 ||
                      code == 38 || (code >= 40 && code <= 42) || code == 46 || code == 99;
        EXPECT_EQ(type != nullptr, listed) << code;
        if (type) {
            // Each class reports the code it was made from.
            EXPECT_EQ(type->typeCode(), code);
        }
    }
}

// A simple type with facets, checked as the validator checks a value.
class FacetCheck {
public:
    explicit FacetCheck(const char* type) : type_(datatype(type)) {}
    // Only the facets are deleted. The type comes from the built-in table and is not owned here.
    ~FacetCheck() { deleteFacets(facets_); }
    // Facets are kept in a list for each kind, so adding a second facet of the same kind keeps
    // both.
    FacetCheck& add(int kind, const char* value) {
        facets_[kind].push_back(createSchemaNode(kind, value, ""));
        return *this;
    }
    // Wraps the text in a text node with an explicit length, then checks it the way the validator
    // checks a value: the datatype first, then every facet.
    bool accepts(const char* text) {
        CObjectRef node(createXmlNode(NODE_TEXT));
        auto* xml = static_cast<CZarvXML*>(node.get());
        xml->setText(text, static_cast<int>(std::strlen(text)));
        return checkBuiltinValue(type_, xml, facets_);
    }

private:
    CSchemaBuiltinType* type_;
    SchemaFacetTable facets_;
};

TEST(SchemaDatatypes, CommonFacets) {
    // minLength 3 accepts "abc", which is exactly 3 long.
    EXPECT_TRUE(FacetCheck("string").add(FACET_MIN_LENGTH, "3").accepts("abc"));
    EXPECT_FALSE(FacetCheck("string").add(FACET_MIN_LENGTH, "3").accepts("ab"));
    // Lengths count bytes: two letters of two bytes each are 4 long.
    EXPECT_TRUE(FacetCheck("string").add(FACET_LENGTH, "4").accepts("\xc3\xa9\xc3\xa9"));
    EXPECT_FALSE(FacetCheck("string").add(FACET_MAX_LENGTH, "3").accepts("\xc3\xa9\xc3\xa9"));
    // A negative minLength read as unsigned rejects everything; a length that
    // is no number compares against 0.
    EXPECT_FALSE(FacetCheck("string").add(FACET_MIN_LENGTH, "-1").accepts("abc"));
    // "x" compares as length 0, so only the empty string matches.
    EXPECT_TRUE(FacetCheck("string").add(FACET_LENGTH, "x").accepts(""));
    // All patterns must match; one enumeration suffices, compared exactly.
    FacetCheck patterns("string");
    // "ab" matches "a.*" but not ".*z", so it is rejected. "abz" matches both.
    patterns.add(FACET_PATTERN, "a.*").add(FACET_PATTERN, ".*z");
    EXPECT_TRUE(patterns.accepts("abz"));
    EXPECT_FALSE(patterns.accepts("ab"));
    FacetCheck enumeration("string");
    enumeration.add(FACET_ENUMERATION, "x").add(FACET_ENUMERATION, "y");
    EXPECT_TRUE(enumeration.accepts("y"));
    // Enumeration values are compared case-sensitively, and trailing spaces are not trimmed.
    EXPECT_FALSE(enumeration.accepts("X"));
    EXPECT_FALSE(enumeration.accepts("y "));
    // A pattern that is not a valid regular expression fails the value; it is not reported as an
    // error.
    EXPECT_FALSE(FacetCheck("string").add(FACET_PATTERN, "(").accepts("("));
    // The value must pass the datatype before any facet.
    EXPECT_FALSE(FacetCheck("int").add(FACET_ENUMERATION, "x").accepts("x"));
    // Facets the check does not know fail every value.
    std::unique_ptr<CSchemaNode> whiteSpace(createSchemaNode(FACET_WHITE_SPACE, "collapse", ""));
    for (const char* text : {"", "a", "5"}) {
        EXPECT_FALSE(datatype("string")->checkFacet(whiteSpace.get(), text)) << text;
    }
}

struct RangeCase {
    const char* type;
    int kind;
    const char* limit;
    const char* value;
    bool accepted;
};

TEST(SchemaDatatypes, RangeFacetsCompareNumerically) {
    // Limits and values are compared as numbers, so "002.500" equals "2.50", and integers beyond
    // the range of long still compare. NaN passes no bound. A limit that is not a valid value of
    // the type, such as "abc" or "2.5" for int, fails every value.
    const std::vector<RangeCase> cases = {
        {"int", FACET_MIN_INCLUSIVE, "1", "1", true},
        {"int", FACET_MIN_INCLUSIVE, "1", "0", false},
        {"int", FACET_MAX_EXCLUSIVE, "10", "9", true},
        {"int", FACET_MAX_EXCLUSIVE, "10", "10", false},
        {"int", FACET_MAX_EXCLUSIVE, "10", "-11", true},
        {"int", FACET_MIN_EXCLUSIVE, "-5", "-4", true},
        {"int", FACET_MIN_EXCLUSIVE, "-5", "-5", false},
        {"int", FACET_MIN_INCLUSIVE, "0", "-0", true},
        {"decimal", FACET_MAX_INCLUSIVE, "2.50", "2.5", true},
        {"decimal", FACET_MAX_INCLUSIVE, "2.50", "2.51", false},
        {"decimal", FACET_MAX_INCLUSIVE, "2.50", "002.500", true},
        {"decimal", FACET_MIN_INCLUSIVE, "-1.5", "-1.50001", false},
        {"decimal", FACET_MAX_EXCLUSIVE, ".5", "0.4999999999999999999999", true},
        {"long", FACET_MAX_INCLUSIVE, "9223372036854775806", "9223372036854775807", false},
        {"long", FACET_MAX_INCLUSIVE, "9223372036854775806", "9223372036854775806", true},
        {"integer", FACET_MIN_EXCLUSIVE, "99999999999999999999", "100000000000000000000", true},
        {"double", FACET_MIN_EXCLUSIVE, "0", "0", false},
        {"double", FACET_MIN_EXCLUSIVE, "0", "NaN", false},
        {"double", FACET_MIN_EXCLUSIVE, "0", "1e-300", true},
        {"float", FACET_MAX_INCLUSIVE, "INF", "1e38", true},
        {"int", FACET_MIN_INCLUSIVE, "abc", "5", false},
        {"int", FACET_MAX_INCLUSIVE, "2.5", "1", false},
        // Other datatypes keep failing every value.
        {"string", FACET_MAX_INCLUSIVE, "z", "a", false},
        {"date", FACET_MIN_INCLUSIVE, "2000-01-01", "2001-01-01", false},
    };
    // Each case builds a fresh check, so no facet carries over from one case to the next.
    for (const RangeCase& c : cases) {
        EXPECT_EQ(FacetCheck(c.type).add(c.kind, c.limit).accepts(c.value), c.accepted)
            << c.type << " facet " << c.kind << "=" << c.limit << " value " << c.value;
    }
    // The facets of one kind all apply: 1 <= x < 10.
    FacetCheck bounded("int");
    bounded.add(FACET_MIN_INCLUSIVE, "1").add(FACET_MAX_EXCLUSIVE, "10");
    EXPECT_TRUE(bounded.accepts("1"));
    EXPECT_TRUE(bounded.accepts("9"));
    EXPECT_FALSE(bounded.accepts("0"));
    EXPECT_FALSE(bounded.accepts("10"));
    // precision, scale, encoding, period and duration still reject everything.
    for (int kind : {FACET_PRECISION, FACET_SCALE, FACET_ENCODING, FACET_PERIOD, FACET_DURATION}) {
        // Each kind is tried with a value of 1 against a limit of 5. Each one rejects it.
        EXPECT_FALSE(FacetCheck("decimal").add(kind, "5").accepts("1")) << kind;
    }
}

TEST(SchemaDatatypes, TypeTable) {
    registerSchemaBuiltins();
    // The lookup returns null for these names.
    for (const char* name : {"ID", "byte", "unsignedInt", "NoSuchType"}) {
        EXPECT_EQ(findBuiltinTypeByName(name), nullptr) << name;
    }
    // "byte" has an entry in the table, even though the lookup above gave null for it.
    EXPECT_EQ(builtinTypeTable().count(vxstring("byte")), 1u);
    // The lookup ignores case, and every spelling of "duration" reaches the BT_TIME_DURATION
    // class.
    for (const char* name : {"duration", "DURATION", "Duration"}) {
        CSchemaBuiltinType* type = findBuiltinTypeByName(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_EQ(type->typeCode(), BT_TIME_DURATION) << name;
    }
    // "timeDuration" and "Duration" are separate objects, even though they share a type code.
    EXPECT_NE(findBuiltinTypeByName("timeDuration"), findBuiltinTypeByName("Duration"));
    EXPECT_EQ(findBuiltinTypeByName("STRING"), findBuiltinTypeByName("string"));
    for (const char* uri :
         {"http://www.w3.org/1999/XMLSchema", "http://www.w3.org/2000/08/XMLSchema",
          "http://www.w3.org/2000/10/XMLSchema", "http://www.w3.org/2001/XMLSchema.xsd",
          "HTTP://WWW.W3.ORG/2000/10/xmlschema"}) {
        EXPECT_TRUE(isSchemaNamespaceUri(uri)) << uri;
    }
    EXPECT_FALSE(isSchemaNamespaceUri("http://www.w3.org/2001/XMLSchema"));
    // The 1999 and 2000/10 instance namespaces are recognised. The 2001 one is not.
    EXPECT_TRUE(isInstanceNamespaceUri("http://www.w3.org/2000/10/XMLSchema-instance"));
    EXPECT_TRUE(isInstanceNamespaceUri("http://www.w3.org/1999/XMLSchema-instance"));
    EXPECT_FALSE(isInstanceNamespaceUri("http://www.w3.org/2001/XMLSchema-instance"));
    // The shared empty text node is a text node with empty text.
    ASSERT_NE(emptyTextNode(), nullptr);
    EXPECT_EQ(emptyTextNode()->nodeKind(), NODE_TEXT);
    EXPECT_STREQ(emptyTextNode()->textOrEmpty(), "");
    // A second registration changes nothing.
    CSchemaBuiltinType* before = findBuiltinTypeByName("int");
    // The entry for "int" keeps its address after registering again.
    registerSchemaBuiltins();
    EXPECT_EQ(findBuiltinTypeByName("int"), before);
}

}  // namespace

}  // namespace schema_datatypes_test
