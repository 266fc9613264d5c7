// The schema model: the factory, the identifying texts error reports show,
// the filing of facets and what a node owns.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/schema/schema_kit.h"

namespace schema_model_test {

namespace {

using schema_kit::displayOf;
using schema_kit::kindOf;
using Node = std::unique_ptr<CSchemaNode>;

// Wraps the factory result in a unique_ptr so each test frees what it creates. The name and uri
// default to empty strings, and for an unknown kind the Node simply holds null.
Node node(int kind, const char* name = "", const char* uri = "") {
    return Node(createSchemaNode(kind, name, uri));
}

// Checks that the factory builds nothing for codes it does not know, and that each known kind
// starts out with its defaults.
TEST(SchemaModel, FactoryKnowsOnlyTheKindCodes) {
    // Zero, a negative and several other codes must each give no node; the streamed kind shows
    // which code failed.
    for (int kind : {0, 12, 50, 66, -1, 100})
        EXPECT_EQ(node(kind), nullptr) << kind;
    // A length facet keeps its value as its name, and writeFacet renders it as attribute text,
    // length="5".
    Node facet = node(FACET_LENGTH, "5");
    ASSERT_NE(dynamic_cast<CSchemaFacetLength*>(facet.get()), nullptr);
    EXPECT_STREQ(facet->name(), "5");
    vxstring text;
    facet->writeFacet(text);
    EXPECT_STREQ(text, "length=\"5\"");
    // A fresh element declaration occurs exactly once, is not nillable, and stays qualified until
    // setForm says otherwise.
    Node element = node(SCHEMA_ELEMENT, "item", "urn:x");
    auto* declaration = static_cast<CSchemaElement*>(element.get());
    EXPECT_EQ(declaration->minOccurs(), 1);
    EXPECT_EQ(declaration->maxOccurs(), 1);
    EXPECT_EQ(declaration->nillable(), 0);
    EXPECT_EQ(element->qualified(), 1);
    // A new attribute declaration starts as optional.
    Node attribute = node(SCHEMA_ATTRIBUTE, "a");
    EXPECT_EQ(static_cast<CSchemaAttribute*>(attribute.get())->use(), USE_OPTIONAL);
    // Pins contentKind at 2 for a simple type and at 1 for a complex type, both read through the
    // CSchemaSimpleType pointer; each temporary node is freed at the end of its statement.
    EXPECT_EQ(static_cast<CSchemaSimpleType*>(node(SCHEMA_SIMPLE_TYPE).get())->contentKind(), 2);
    EXPECT_EQ(static_cast<CSchemaSimpleType*>(node(SCHEMA_COMPLEX_TYPE).get())->contentKind(), 1);
}

// Checks the two texts that error reports use: displayOf gives the identifying name, and kindOf
// gives the kind together with its base and facets.
TEST(SchemaModel, DisplayAndKindNames) {
    // A qualified element with a namespace displays as uri:name, here "urn:x:item".
    Node item = node(SCHEMA_ELEMENT, "item", "urn:x");
    EXPECT_EQ(displayOf(item.get()), "urn:x:item");
    // The form is compared without regard to case, so "UNQUALIFIED" drops the namespace from the
    // display.
    item->setForm("UNQUALIFIED");
    EXPECT_EQ(displayOf(item.get()), "item");
    item->setForm("qualifed");  // anything but "unqualified" qualifies
    EXPECT_EQ(item->qualified(), 1);
    // With no namespace the display is just the name, even though the element is qualified.
    EXPECT_EQ(displayOf(node(SCHEMA_ELEMENT, "item").get()), "item");
    EXPECT_EQ(displayOf(node(SCHEMA_SEQUENCE, "sequence").get()), "sequence");
    EXPECT_EQ(displayOf(node(SCHEMA_CHOICE).get()), "choice");
    // An element reference reports its kind, while a type reference gives an empty kind text.
    EXPECT_EQ(kindOf(node(SCHEMA_ELEMENT_REF, "r").get()), "elementref");
    EXPECT_EQ(kindOf(node(SCHEMA_TYPE_REF, "T").get()), "");

    // A restriction or an extension without a base is shown by its kind word alone.
    Node restriction = node(SCHEMA_RESTRICTION);
    EXPECT_EQ(kindOf(restriction.get()), "restriction");
    Node extension = node(SCHEMA_EXTENSION);
    // The raw base node is handed over and never freed by the test. The extension's kind text
    // still leaves the base out, whereas a restriction names its base.
    extension->setBase(createSchemaNode(SCHEMA_TYPE_REF, "T", "urn:x"));
    EXPECT_EQ(kindOf(extension.get()), "extension");
    // A restriction with a simple-type base appends "of " and the base's kind text, giving
    // "restriction of simpletype(int)".
    restriction->setBase(createSchemaNode(SCHEMA_SIMPLE_TYPE, "int", ""));
    EXPECT_EQ(kindOf(restriction.get()), "restriction of simpletype(int)");

    Node code = node(SCHEMA_SIMPLE_TYPE, "code", "urn:x");
    EXPECT_EQ(kindOf(code.get()), "simpletype(code)");
    // Facets follow " with facet(s)"; with a single facet kind, the list is just that facet's
    // text.
    code->addFacet(FACET_LENGTH, createSchemaNode(FACET_LENGTH, "5", ""));
    EXPECT_EQ(kindOf(code.get()), "simpletype(code) with facet(s)(length=\"5\")");
    // Each facet kind forms its own parenthesised group, and facets of one kind are joined by
    // commas inside that group. The whiteSpace facet added next does not appear in the asserted
    // text.
    code->addFacet(FACET_PATTERN, createSchemaNode(FACET_PATTERN, "a", ""));
    code->addFacet(FACET_PATTERN, createSchemaNode(FACET_PATTERN, "b", ""));
    code->addFacet(FACET_WHITE_SPACE, createSchemaNode(FACET_WHITE_SPACE, "collapse", ""));
    EXPECT_EQ(kindOf(code.get()),
              "simpletype(code) with facet(s)((length=\"5\"),(pattern=\"a\",pattern=\"b\"))");
    // An unnamed simple type is plain "simpletype", with no parentheses.
    EXPECT_EQ(kindOf(node(SCHEMA_SIMPLE_TYPE).get()), "simpletype");

    // A named type shows where it comes from; an unnamed one is its derivation.
    Node derived = node(SCHEMA_SIMPLE_TYPE, "code", "urn:x");
    // release() hands the restriction over to the derived type, so the two Nodes never both delete
    // it.
    derived->setDerivation(restriction.release());
    // A named type joins its display, " from ", and its derivation's kind text.
    EXPECT_EQ(displayOf(derived.get()), "urn:x:code from restriction of simpletype(int)");
    Node anonymous = node(SCHEMA_COMPLEX_TYPE);
    // An unnamed complex type shows only its derivation's kind text; with no derivation it falls
    // back to "complextype".
    anonymous->setDerivation(extension.release());
    EXPECT_EQ(displayOf(anonymous.get()), "extension");
    EXPECT_EQ(displayOf(node(SCHEMA_COMPLEX_TYPE).get()), "complextype");
}

// Checks that setUse, setValue and setMinOccurs store what they are given, and how the occurs text
// is written.
TEST(SchemaModel, SettersAndOccursText) {
    Node attribute = node(SCHEMA_ATTRIBUTE, "a");
    auto* declaration = static_cast<CSchemaAttribute*>(attribute.get());
    const struct {
        const char* use;
        int expected;
    } uses[] = {{"Required", 1}, {"prohibited", 1}, {"FIXED", 3}, {"optional", 3}, {"default", 4}};
    for (const auto& u : uses) {
        attribute->setUse(u.use);
        EXPECT_EQ(declaration->use(), u.expected) << u.use;
    }
    // Even an empty value counts as present.
    attribute->setValue("");
    EXPECT_EQ(declaration->hasValue(), 1);
    Node sequence = node(SCHEMA_SEQUENCE);
    // A negative minimum is stored unchanged and printed with its sign.
    sequence->setMinOccurs(-3);
    vxstring text;
    sequence->minOccursText(text);
    EXPECT_STREQ(text, "-3");
    // The same buffer is reused so the next check can see that it was not cleared.
    Node reference = node(SCHEMA_TYPE_REF, "T");
    reference->minOccursText(text);  // nothing to say: the text stays
    EXPECT_STREQ(text, "-3");
}

// Checks where addFacet files a facet, depending on the type's derivation, and that nodes keeping
// no facets free them.
TEST(SchemaModel, FacetsAreFiledWhereTheyTakePart) {
    // A restriction of a built-in files with its base.
    Node type = node(SCHEMA_SIMPLE_TYPE, "code");
    // These are raw nodes that the derivation chain holds once set. The test keeps the builtin
    // pointer so it can look inside afterwards.
    CSchemaNode* restriction = createSchemaNode(SCHEMA_RESTRICTION, "", "");
    CSchemaNode* builtin = createSchemaNode(SCHEMA_SIMPLE_TYPE, "string", "");
    restriction->setBase(builtin);
    type->setDerivation(restriction);
    // The facet is added on the type, yet it ends up in the builtin base's facet map under its own
    // kind.
    type->addFacet(FACET_ENUMERATION, createSchemaNode(FACET_ENUMERATION, "x", ""));
    EXPECT_EQ(static_cast<CSchemaSimpleType*>(builtin)->facets().at(FACET_ENUMERATION).size(), 1u);
    // Over a named type the restriction keeps the facet itself.
    Node named = node(SCHEMA_SIMPLE_TYPE, "code2");
    // Kept as a typed pointer so its facets() can still be read after named has taken it over.
    auto* overNamed =
        static_cast<CSchemaRestriction*>(createSchemaNode(SCHEMA_RESTRICTION, "", ""));
    overNamed->setBase(createSchemaNode(SCHEMA_TYPE_REF, "code", ""));
    named->setDerivation(overNamed);
    // Two facets are added, but the restriction's map ends up holding one entry, keyed by the
    // maxLength kind.
    named->addFacet(FACET_MAX_LENGTH, createSchemaNode(FACET_MAX_LENGTH, "3", ""));
    named->addFacet(FACET_WHITE_SPACE, createSchemaNode(FACET_WHITE_SPACE, "x", ""));
    ASSERT_EQ(overNamed->facets().size(), 1u);
    EXPECT_EQ(overNamed->facets().begin()->first, FACET_MAX_LENGTH);
    // Nodes that keep no facets delete them (ASan sees a leak otherwise).
    node(SCHEMA_COMPLEX_TYPE)->addFacet(FACET_LENGTH, createSchemaNode(FACET_LENGTH, "1", ""));
    node(SCHEMA_TYPE_REF)->addFacet(FACET_LENGTH, createSchemaNode(FACET_LENGTH, "1", ""));
    node(SCHEMA_EXTENSION)->addFacet(FACET_LENGTH, createSchemaNode(FACET_LENGTH, "1", ""));
    node(SCHEMA_ELEMENT, "e")->addFacet(FACET_LENGTH, createSchemaNode(FACET_LENGTH, "1", ""));
}

// Checks that destroying a complex type frees its attributes, particles, derivation and facets,
// but leaves alone the nodes it only points at.
TEST(SchemaModel, DeletingAComplexTypeFreesWhatItOwnsOnly) {
    // Global types live in the reader's tables; references only point there.
    Node shared = node(SCHEMA_SIMPLE_TYPE, "shared");
    Node global = node(SCHEMA_ELEMENT, "global");
    {
        Node type = node(SCHEMA_COMPLEX_TYPE, "T");
        CSchemaNode* attribute = createSchemaNode(SCHEMA_ATTRIBUTE, "a", "");
        CSchemaNode* reference = createSchemaNode(SCHEMA_TYPE_REF, "shared", "");
        // The type reference only points at shared; the attribute holds the reference itself.
        reference->setType(shared.get());
        attribute->setType(reference);
        type->addAttribute(attribute);
        CSchemaNode* sequence = createSchemaNode(SCHEMA_SEQUENCE, "sequence", "");
        CSchemaNode* element = createSchemaNode(SCHEMA_ELEMENT, "e", "");
        element->setType(createSchemaNode(SCHEMA_SIMPLE_TYPE, "string", ""));
        sequence->addParticle(element);
        CSchemaNode* elementRef = createSchemaNode(SCHEMA_ELEMENT_REF, "global", "");
        // The element reference points at global, which the sequence must not free.
        elementRef->setReferencedElement(global.get());
        sequence->addParticle(elementRef);
        type->addTypeParticle(sequence);
        CSchemaNode* restriction = createSchemaNode(SCHEMA_RESTRICTION, "", "");
        restriction->setBase(createSchemaNode(SCHEMA_SIMPLE_TYPE, "string", ""));
        type->setDerivation(restriction);
        type->addFacet(FACET_LENGTH, createSchemaNode(FACET_LENGTH, "2", ""));
    }
    // Both nodes still answer displayOf after type is gone, so its destructor deleted neither of
    // them.
    EXPECT_EQ(displayOf(shared.get()), "shared");
    EXPECT_EQ(displayOf(global.get()), "global");
}

}  // namespace

}  // namespace schema_model_test
