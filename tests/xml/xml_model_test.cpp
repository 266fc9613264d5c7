// The node model and the writer: children and attributes, member access,
// copies, the text form, outliving nodes and the exported text.
#include <gtest/gtest.h>

#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/objects/attr_object.h"
#include "server/objects/value_text_reader.h"
#include "server/objects/xml_node.h"
#include "server/runtime/script_context.h"
#include "tests/xml/xml_support.h"

namespace xml_model_test {

using namespace xmltest;

namespace {

// A member reference as the compiler makes it: a name, optionally `name[]`.
ExprNode memberRef(const char* name, bool whole = false) {
    ExprNode node;
    node.text = name;
    if (whole)
        node.valueType = VT_EMPTY_SUBSCRIPT;
    return node;
}

CZarvXML_Node* newElement(CObjectRef& holder, const char* name) {
    CZarvXML* node = createXmlNode(NODE_ELEMENT);
    holder = node;
    node->setDocument(node);
    node->nameNode(name);
    return static_cast<CZarvXML_Node*>(node);
}

std::vector<std::string> childNames(const CZarvXML_Node* node) {
    std::vector<std::string> names;
    for (const CObjectRef& ref : node->children())
        names.push_back(ref.get()->name().operator const char*());
    return names;
}

}  // namespace

TEST(XmlModel, KindsAndTypeNames) {
    CObjectRef odd(createXmlNode(7));
    EXPECT_EQ(dynamic_cast<CZarvXML_Node*>(odd.get()), nullptr);
    EXPECT_STREQ(nodeTypeName(7), "ELEMENT");
    EXPECT_STREQ(nodeTypeName(NODE_ATTRIBUTE), "ELEMENT");
    EXPECT_EQ(nodeKindFromName("cdata"), NODE_CDATA);
    EXPECT_EQ(nodeKindFromName("comment"), NODE_ELEMENT);
}

TEST(XmlModel, InsertChildPositions) {
    CObjectRef holder;
    CZarvXML_Node* list = newElement(holder, "list");
    list->createChild("a", NODE_ELEMENT, -1);
    list->createChild("b", NODE_ELEMENT, 1);   // the count: appended
    list->createChild("c", NODE_ELEMENT, 0);   // first
    list->createChild("a", NODE_ELEMENT, -5);  // appended
    list->createChild("d", NODE_ELEMENT, 99);  // appended
    EXPECT_EQ(childNames(list), (std::vector<std::string>{"c", "a", "b", "a", "d"}));
    // The by-name list keeps the order of adding.
    list->createChild("a", NODE_ELEMENT, 0);
    const std::vector<CZarvXML*>* named = list->childrenNamed("A");
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(named->size(), 3u);
    EXPECT_EQ((*named)[2], child(list, 0));
}

TEST(XmlModel, AttributeReplacedUnderAnotherCase) {
    CObjectRef holder;
    CZarvXML_Node* order = newElement(holder, "order");
    CScriptValue value;
    value.setInt(1);
    ASSERT_TRUE(order->addAttribute(nullptr, "id", value, false));
    CObjectRef kept(order->findAttribute("id"));
    value.setInt(5);
    ASSERT_TRUE(order->addAttribute(nullptr, "ID", value, false));
    EXPECT_EQ(*order->attributeNames(), (std::vector<std::string>{"id"}));
    EXPECT_EQ(text(order->findAttribute("Id")), "5");
    EXPECT_EQ(exported(order), "<order id=\"5\"></order>\r\n");
    // The replaced node outlives its element's hold, detached.
    CZarvXML* old = static_cast<CZarvXML*>(kept.get());
    EXPECT_EQ(old->parentNode(), nullptr);
    EXPECT_EQ(old->documentNode(), old);
    EXPECT_EQ(text(old), "1");
}

TEST(XmlModel, MemberAccess) {
    Parsed p = parse("<a color=\"x\"><item>1</item><item>2</item><color>c</color></a>");
    ASSERT_TRUE(p.error.empty());
    CZarvXML_Node* a = p.top();
    CScriptContext context;
    CScriptValue out;
    EXPECT_FALSE(a->getMember(&context, "item", false, 2, out));
    EXPECT_EQ(context.lookupErrorOutOfRange, 1);
    EXPECT_EQ(context.lookupErrorIndex, 2);
    EXPECT_FALSE(a->getMember(&context, "none", false, 0, out));
    EXPECT_EQ(context.lookupErrorOutOfRange, 0);
    ASSERT_TRUE(a->getMember(&context, "item", true, 0, out));
    ASSERT_NE(out.array(), nullptr);
    EXPECT_EQ(out.array()->size(), 2u);
    // Attribute first, then the children of that name.
    ExprNode color = memberRef("color");
    ASSERT_TRUE(a->getMemberByRef(&context, &color, 0, out));
    EXPECT_STREQ(out.asCString(), "x");
    EXPECT_TRUE(isXmlAttributeObject(out.objectRef().get()));
    ExprNode item = memberRef("item");
    ASSERT_TRUE(a->getMemberByRef(&context, &item, 1, out));
    CZarvXML_Node* second = static_cast<CZarvXML_Node*>(out.objectRef().get());
    EXPECT_EQ(text(child(second, 0)), "2");
    // Assigning to a member sets an attribute, read back as its text.
    ExprNode shade = memberRef("shade");
    CScriptValue red;
    red.setString("red");
    ASSERT_TRUE(a->setMemberByRef(&shade, false, red, 0));
    ASSERT_TRUE(a->getMemberByRef(&context, &shade, 0, out));
    EXPECT_STREQ(out.asCString(), "red");
    double number = 1;
    xmlObjectNumber(out.objectRef().get(), number);
    EXPECT_EQ(number, 0.0);
    // Deleting a child name only unindexes it.
    ASSERT_TRUE(a->deleteMember("item"));
    EXPECT_FALSE(a->getMember(&context, "item", false, 0, out));
    EXPECT_EQ(a->children().size(), 3u);
}

TEST(XmlModel, PathsCreateElements) {
    CObjectRef holder(parseXmlText(nullptr, "doc", "", 0));
    CZarvXML_Node* doc = static_cast<CZarvXML_Node*>(holder.get());
    EXPECT_STREQ(doc->name(), "doc");
    VarPathPart b;
    b.name = "b";
    VarPathPart a;
    a.name = "a";
    a.next = &b;
    CScriptContext context;
    CObjectRef out;
    ASSERT_TRUE(doc->resolveObject(&context, &a, out));
    a.next = nullptr;  // the parts are on the stack
    EXPECT_STREQ(out.get()->name(), "b");
    ASSERT_EQ(doc->children().size(), 1u);
    EXPECT_STREQ(child(doc, 0)->name(), "a");
    EXPECT_EQ(static_cast<CZarvXML*>(out.get())->parentNode(), child(doc, 0));
}

TEST(XmlModel, SharedCopiesLockThroughTheirOwnRoot) {
    CZarvAttrObject scope(true, "s", true);
    CObjectRef holder(parseXmlText(&scope, "x", "<a><b k=\"1\">t</b></a>", 0));
    CZarvXML* doc = static_cast<CZarvXML*>(holder.get());
    ASSERT_TRUE(doc->isShared());
    ASSERT_NE(doc->ownLock(), nullptr);
    CZarvXML_Node* b =
        element(static_cast<CZarvXML_Node*>(child(static_cast<CZarvXML_Node*>(doc), 0)), 0);
    EXPECT_EQ(b->lockingDocument().get(), doc);
    CObjectRef copy(b->clone(0));
    CZarvXML* c = static_cast<CZarvXML*>(copy.get());
    EXPECT_EQ(c->documentNode(), c);
    EXPECT_EQ(c->parentNode(), nullptr);
    EXPECT_EQ(exported(c), "<b k=\"1\">t</b>\r\n");
}

TEST(XmlModel, TextFormRoundTrip) {
    Parsed p = parse("<e a=\"1\">x</e>", true);
    vxstring form;
    ASSERT_TRUE(p.top()->serialize(form));
    char* cursor = form;
    CObjectRef back(deserializeObjectValue(cursor));
    CZarvXML_Node* e = dynamic_cast<CZarvXML_Node*>(back.get());
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name(), "e");
    EXPECT_EQ(e->documentNode(), e);
    ASSERT_EQ(e->children().size(), 1u);
    EXPECT_EQ(text(child(e, 0)), "x");
    EXPECT_EQ(child(e, 0)->parentNode(), e);
    ASSERT_NE(e->findAttribute("a"), nullptr);
    EXPECT_EQ(text(e->findAttribute("a")), "1");
    EXPECT_EQ(e->findAttribute("a")->parentNode(), e);
    EXPECT_TRUE(e->usesNamespaces());
    EXPECT_TRUE(e->contentStarted());
}

TEST(XmlModel, NodesOutliveTheirTree) {
    CObjectRef kept, removed, attribute;
    {
        Parsed p = parse("<a k=\"v\"><b><c>t</c></b><d/></a>");
        kept = child(p.top(), 0);
        attribute = p.top()->findAttribute("k");
        removed = child(p.top(), 1);
        ASSERT_TRUE(p.top()->removeChildAt(1));
    }
    CZarvXML_Node* b = static_cast<CZarvXML_Node*>(kept.get());
    EXPECT_EQ(b->parentNode(), nullptr);
    EXPECT_EQ(b->documentNode(), b);
    EXPECT_EQ(element(b, 0)->documentNode(), b);
    EXPECT_EQ(b->createChild("n", NODE_ELEMENT, -1)->documentNode(), b);
    ValueArray found;
    EXPECT_TRUE(b->collectByName(false, "c", false, "", found));
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(static_cast<CZarvXML*>(removed.get())->parentNode(), nullptr);
    EXPECT_EQ(static_cast<CZarvXML*>(attribute.get())->documentNode(), attribute.get());
    EXPECT_EQ(text(static_cast<CZarvXML*>(attribute.get())), "v");
}

TEST(XmlWriter, Layout) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"<a/>", "<a></a>\r\n"},
        {"<list><item/><item/></list>",
         "<list>\r\n  <item></item>\r\n  <item></item>\r\n</list>\r\n"},
        {"<order id=\"7\">x</order>", "<order id=\"7\">x</order>\r\n"},
        {"<a><b/>t<c/></a>", "<a>\r\n  <b></b>\r\nt  <c></c>\r\n</a>\r\n"},
        {"<a><![CDATA[x]]></a>", "<a>x</a>\r\n"},
        {"<a>1</a>", "<a>1</a>\r\n"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        ASSERT_TRUE(p.error.empty()) << c.text;
        EXPECT_EQ(exported(p.root()), c.expected) << c.text;
    }
}

TEST(XmlWriter, IndentAndNameOverride) {
    std::string text;
    for (int level : {0, 1, 2, 3, 4, 5}) {
        text.clear();
        appendIndent(level, text);
        EXPECT_EQ(text.size(), static_cast<size_t>(2 * ((level + 1) / 2))) << level;
    }
    Parsed p = parse("<a><b/></a>");
    std::string out;
    XmlAttributePairs extra{{"x", "1"}};
    ASSERT_TRUE(p.top()->toXmlText(0, nullptr, "z", &extra, out));
    EXPECT_EQ(out, "<z x=\"1\">\r\n  <b></b>\r\n</z>\r\n");
    // A CDATA node made by a script is not written.
    p.top()->createChild("", NODE_CDATA, -1)->setText("q", 1);
    EXPECT_EQ(exported(p.top()), "<a>\r\n  <b></b>\r\n</a>\r\n");
    // A leaf cannot be written.
    std::string leaf;
    EXPECT_FALSE(child(p.top(), 1)->toXmlText(0, nullptr, nullptr, nullptr, leaf));
}

TEST(XmlWriter, SpecialCharactersSurviveARoundTrip) {
    Parsed p = parse("<a k=\"a&lt;b&amp;c&gt;&quot;d&apos;e\">a&lt;b&amp;c&gt;\"d'e</a>");
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(text(p.top()->findAttribute("k")), "a<b&c>\"d'e");
    EXPECT_EQ(text(child(p.top(), 0)), "a<b&c>\"d'e");
    Parsed again = parse(exported(p.root()));
    ASSERT_TRUE(again.error.empty()) << again.error;
    EXPECT_EQ(text(again.top()->findAttribute("k")), "a<b&c>\"d'e");
    EXPECT_EQ(text(child(again.top(), 0)), "a<b&c>\"d'e");
}

}  // namespace xml_model_test
