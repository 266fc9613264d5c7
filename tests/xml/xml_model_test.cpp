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
    // VT_EMPTY_SUBSCRIPT is the only mark of the `name[]` form; otherwise the node carries just
    // its text.
    if (whole)
        node.valueType = VT_EMPTY_SUBSCRIPT;
    return node;
}

// Makes an element that is its own document and gives holder the reference that keeps it alive;
// the returned pointer is valid only as long as holder keeps it.
CZarvXML_Node* newElement(CObjectRef& holder, const char* name) {
    CZarvXML* node = createXmlNode(NODE_ELEMENT);
    holder = node;
    node->setDocument(node);
    node->nameNode(name);
    return static_cast<CZarvXML_Node*>(node);
}

std::vector<std::string> childNames(const CZarvXML_Node* node) {
    std::vector<std::string> names;
    // Names in tree order, read through each node's name conversion to const char*.
    for (const CObjectRef& ref : node->children())
        names.push_back(ref.get()->name().operator const char*());
    return names;
}

}  // namespace

TEST(XmlModel, KindsAndTypeNames) {
    // Kind 7 still yields an object, though not a CZarvXML_Node; the assertions below pin that
    // nodeTypeName gives ELEMENT for kind 7 and for attributes, and that comment maps to
    // NODE_ELEMENT.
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
    // Positions traced: a gives [a]; b at 1, equal to the count, gives [a b]; c at 0 gives [c a
    // b]; a at -5 and d at 99 are out of range and both append, ending in [c a b a d].
    list->createChild("a", NODE_ELEMENT, -1);
    list->createChild("b", NODE_ELEMENT, 1);   // the count: appended
    list->createChild("c", NODE_ELEMENT, 0);   // first
    list->createChild("a", NODE_ELEMENT, -5);  // appended
    list->createChild("d", NODE_ELEMENT, 99);  // appended
    EXPECT_EQ(childNames(list), (std::vector<std::string>{"c", "a", "b", "a", "d"}));
    // The by-name list keeps the order of adding.
    list->createChild("a", NODE_ELEMENT, 0);
    // Tree order is now [a c a b a d], but the by-name list, found case-insensitively with A,
    // holds the three a nodes in the order they were added, so the newest, child 0, is last.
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
    // The first argument is left null; addAttribute returns true both when it adds and when it
    // replaces.
    ASSERT_TRUE(order->addAttribute(nullptr, "id", value, false));
    CObjectRef kept(order->findAttribute("id"));
    value.setInt(5);
    // Names compare without case, so ID replaces the id attribute: the names list keeps the first
    // spelling and the export writes id, while the value becomes 5.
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
    // Only two item children exist, so index 2 fails and the context records an out-of-range
    // lookup with index 2; a missing name then fails too, but sets the out-of-range flag back to
    // 0.
    EXPECT_FALSE(a->getMember(&context, "item", false, 2, out));
    EXPECT_EQ(context.lookupErrorOutOfRange, 1);
    EXPECT_EQ(context.lookupErrorIndex, 2);
    EXPECT_FALSE(a->getMember(&context, "none", false, 0, out));
    EXPECT_EQ(context.lookupErrorOutOfRange, 0);
    // The third argument set to true returns all children of that name as an array, here both
    // items.
    ASSERT_TRUE(a->getMember(&context, "item", true, 0, out));
    ASSERT_NE(out.array(), nullptr);
    EXPECT_EQ(out.array()->size(), 2u);
    // Attribute first, then the children of that name.
    ExprNode color = memberRef("color");
    // color is both an attribute and a child element; the attribute is returned, as an attribute
    // object whose string is x.
    ASSERT_TRUE(a->getMemberByRef(&context, &color, 0, out));
    EXPECT_STREQ(out.asCString(), "x");
    EXPECT_TRUE(isXmlAttributeObject(out.objectRef().get()));
    ExprNode item = memberRef("item");
    // Index 1 picks the second item element, whose first child is the text 2.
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
    // number starts at 1 so the test shows that xmlObjectNumber writes 0 for the text red.
    xmlObjectNumber(out.objectRef().get(), number);
    EXPECT_EQ(number, 0.0);
    // Deleting a child name only unindexes it.
    ASSERT_TRUE(a->deleteMember("item"));
    EXPECT_FALSE(a->getMember(&context, "item", false, 0, out));
    EXPECT_EQ(a->children().size(), 3u);
}

TEST(XmlModel, PathsCreateElements) {
    // Empty text with the name doc gives a document node named doc with no children.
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
    // Resolving the path a then b creates each missing element, a under doc and b under a, and
    // returns b.
    ASSERT_TRUE(doc->resolveObject(&context, &a, out));
    a.next = nullptr;  // the parts are on the stack
    EXPECT_STREQ(out.get()->name(), "b");
    ASSERT_EQ(doc->children().size(), 1u);
    EXPECT_STREQ(child(doc, 0)->name(), "a");
    EXPECT_EQ(static_cast<CZarvXML*>(out.get())->parentNode(), child(doc, 0));
}

TEST(XmlModel, SharedCopiesLockThroughTheirOwnRoot) {
    CZarvAttrObject scope(true, "s", true);
    // Parsing with a scope object gives a shared document with a lock of its own; nodes deep
    // inside, like b, lock through that document.
    CObjectRef holder(parseXmlText(&scope, "x", "<a><b k=\"1\">t</b></a>", 0));
    CZarvXML* doc = static_cast<CZarvXML*>(holder.get());
    ASSERT_TRUE(doc->isShared());
    ASSERT_NE(doc->ownLock(), nullptr);
    CZarvXML_Node* b =
        element(static_cast<CZarvXML_Node*>(child(static_cast<CZarvXML_Node*>(doc), 0)), 0);
    EXPECT_EQ(b->lockingDocument().get(), doc);
    // The copy of b is detached: it is its own document, has no parent and exports only b's
    // subtree with its attribute and text.
    CObjectRef copy(b->clone(0));
    CZarvXML* c = static_cast<CZarvXML*>(copy.get());
    EXPECT_EQ(c->documentNode(), c);
    EXPECT_EQ(c->parentNode(), nullptr);
    EXPECT_EQ(exported(c), "<b k=\"1\">t</b>\r\n");
}

TEST(XmlModel, TextFormRoundTrip) {
    // The second argument turns namespaces on, so the rebuilt node must also keep the namespace
    // flag and the content-started flag.
    Parsed p = parse("<e a=\"1\">x</e>", true);
    vxstring form;
    ASSERT_TRUE(p.top()->serialize(form));
    char* cursor = form;
    // Reading the form back must rebuild the parent links of both the text child and the
    // attribute, with e as document root.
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
    // Declared outside the block so these references outlive the parsed tree.
    CObjectRef kept, removed, attribute;
    {
        Parsed p = parse("<a k=\"v\"><b><c>t</c></b><d/></a>");
        kept = child(p.top(), 0);
        attribute = p.top()->findAttribute("k");
        removed = child(p.top(), 1);
        // Removes child 1, the d element, which from then on lives only through removed.
        ASSERT_TRUE(p.top()->removeChildAt(1));
    }
    CZarvXML_Node* b = static_cast<CZarvXML_Node*>(kept.get());
    EXPECT_EQ(b->parentNode(), nullptr);
    // After the tree is gone, b becomes the document of its own subtree: its existing descendants
    // and a newly created child all report b, and a search by name still reaches c below.
    EXPECT_EQ(b->documentNode(), b);
    EXPECT_EQ(element(b, 0)->documentNode(), b);
    EXPECT_EQ(b->createChild("n", NODE_ELEMENT, -1)->documentNode(), b);
    ValueArray found;
    EXPECT_TRUE(b->collectByName(false, "c", false, "", found));
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(static_cast<CZarvXML*>(removed.get())->parentNode(), nullptr);
    // The attribute left behind is its own document and keeps its value v.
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
    // Each nested element goes on its own line, indented two spaces per level; in mixed content a
    // text run is written right after the previous line end and before the next child's indent, as
    // t shows in the fourth case. CDATA content is written as plain text, and every line ends in
    // \r\n.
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
        // Width is 2*((level+1)/2): levels 0 to 5 give 0, 2, 2, 4, 4 and 6 spaces, so odd levels
        // round up to the next pair.
        EXPECT_EQ(text.size(), static_cast<size_t>(2 * ((level + 1) / 2))) << level;
    }
    Parsed p = parse("<a><b/></a>");
    std::string out;
    XmlAttributePairs extra{{"x", "1"}};
    // Given a name and extra pairs, the element is written as z with x="1" added, while its
    // children are written as usual.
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
    // Entity references in the attribute and in the text decode to the same characters; the raw
    // quote and apostrophe are allowed in element content.
    Parsed p = parse("<a k=\"a&lt;b&amp;c&gt;&quot;d&apos;e\">a&lt;b&amp;c&gt;\"d'e</a>");
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(text(p.top()->findAttribute("k")), "a<b&c>\"d'e");
    EXPECT_EQ(text(child(p.top(), 0)), "a<b&c>\"d'e");
    // Exporting must escape these characters again so that parsing the export reads back the same
    // text.
    Parsed again = parse(exported(p.root()));
    ASSERT_TRUE(again.error.empty()) << again.error;
    EXPECT_EQ(text(again.top()->findAttribute("k")), "a<b&c>\"d'e");
    EXPECT_EQ(text(child(again.top(), 0)), "a<b&c>\"d'e");
}

}  // namespace xml_model_test

namespace xml_model_test {

namespace {

// Every field a page can reach, one line per node, in tree order.
void dumpTree(const CZarvXML* node, int depth, std::string& out) {
    // Two spaces of indent per depth, then kind name and number, name, prefix, namespace, local
    // name, line, content-started flag and text.
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += std::string(nodeTypeName(node->nodeKind())) + "/" + std::to_string(node->nodeKind()) +
           " [" + static_cast<const char*>(node->name()) + "] p=" + node->prefix() +
           " u=" + node->namespaceUri() + " l=" + node->localNameText() +
           " line=" + std::to_string(node->lineNumber()) +
           " started=" + std::to_string(node->contentStarted()) + " text=[" + text(node) + "]\n";
    const CZarvXML_Node* element = dynamic_cast<const CZarvXML_Node*>(node);
    if (!element)
        return;
    // Declarations are listed only when the element has a namespace list; in the expected dumps
    // that happens in the namespace run, while without namespaces the xmlns entries appear as
    // attributes.
    if (const XmlNamespaceList* declarations = element->namespaceDeclarations()) {
        for (const auto& pair : *declarations)
            out.append(static_cast<size_t>(depth) * 2 + 2, ' ') +=
                "xmlns " + pair.first + "=" + pair.second + "\n";
    }
    if (element->attributeNames()) {
        for (const std::string& name : *element->attributeNames()) {
            out.append(static_cast<size_t>(depth) * 2 + 2, ' ') += "@" + name + " ";
            // Depth 0 because the attribute's line already starts with the indent and the @name
            // written just above.
            dumpTree(element->findAttribute(name.c_str()), 0, out);
        }
    }
    // Children follow the element's declarations and attributes, one level deeper.
    for (const CObjectRef& ref : element->children())
        dumpTree(static_cast<CZarvXML*>(ref.get()), depth + 1, out);
}

// Covers blanks before the declaration, a DOCTYPE with an internal entity, a comment, a processing
// instruction, attributes differing only in case, character references, CDATA, a namespace
// declared on an inner element, empty elements and a five-level chain.
const char kVariedDocument[] =
    "  \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE r [<!ENTITY who \"W &amp; co\">]>\n"
    "<!-- a comment -->\n"
    "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" id=\"1\" ID=\"2\" p:k=\"&lt;&#233;&gt;\">\n"
    "  <p:a x=\"a&quot;b&apos;c\">  lead &amp; &who; <![CDATA[<raw> & ]]>tail  </p:a>\n"
    "  <?pi data?>\n"
    "  <b>one<c/>two<c>three</c>  four  </b>\n"
    "  <q:n xmlns:q=\"urn:q\"><q:m q:z=\"1\"/></q:n>\n"
    "  <e></e><e>\t</e><p:y xml:lang=\"zh\">&#x4e2d;\xe6\x96\x87</p:y>\n"
    "  <deep><d1><d2><d3><d4>bottom</d4></d3></d2></d1></deep>\n"
    "</r>\n";

// What the document gave before the node model was built straight from the
// parser's callbacks: the tree, the export ("\r" shown as \r) and the text
// form, without and with namespaces.
const char* const kVariedExpected[] = {
    R"golden(DOCUMENT/1 [DOCROOT] p= u= l= line=-1 started=1 text=[]
  ELEMENT/2 [r] p= u= l= line=4 started=1 text=[]
    @xmlns ELEMENT/5 [xmlns] p= u= l= line=4 started=0 text=[urn:d]
    @xmlns:p ELEMENT/5 [xmlns:p] p= u= l= line=4 started=0 text=[urn:p]
    @id ELEMENT/5 [ID] p= u= l= line=4 started=0 text=[2]
    @p:k ELEMENT/5 [p:k] p= u= l= line=4 started=0 text=[<é>]
    ELEMENT/2 [p:a] p= u= l= line=5 started=1 text=[]
      @x ELEMENT/5 [x] p= u= l= line=5 started=0 text=[a"b'c]
      TEXT/3 [] p= u= l= line=5 started=0 text=[lead & W & co <raw> & tail]
    TEXT/3 [] p= u= l= line=5 started=0 text=[
  
  ]
    ELEMENT/2 [b] p= u= l= line=7 started=1 text=[]
      TEXT/3 [] p= u= l= line=7 started=0 text=[one]
      ELEMENT/2 [c] p= u= l= line=7 started=0 text=[]
      TEXT/3 [] p= u= l= line=7 started=0 text=[two]
      ELEMENT/2 [c] p= u= l= line=7 started=1 text=[]
        TEXT/3 [] p= u= l= line=7 started=0 text=[three]
      TEXT/3 [] p= u= l= line=7 started=0 text=[  four]
    TEXT/3 [] p= u= l= line=7 started=0 text=[
  ]
    ELEMENT/2 [q:n] p= u= l= line=8 started=1 text=[]
      @xmlns:q ELEMENT/5 [xmlns:q] p= u= l= line=8 started=0 text=[urn:q]
      ELEMENT/2 [q:m] p= u= l= line=8 started=0 text=[]
        @q:z ELEMENT/5 [q:z] p= u= l= line=8 started=0 text=[1]
    TEXT/3 [] p= u= l= line=8 started=0 text=[
  ]
    ELEMENT/2 [e] p= u= l= line=9 started=0 text=[]
    ELEMENT/2 [e] p= u= l= line=9 started=0 text=[]
    ELEMENT/2 [p:y] p= u= l= line=9 started=1 text=[]
      @xml:lang ELEMENT/5 [xml:lang] p= u= l= line=9 started=0 text=[zh]
      TEXT/3 [] p= u= l= line=9 started=0 text=[中文]
    TEXT/3 [] p= u= l= line=9 started=0 text=[
  ]
    ELEMENT/2 [deep] p= u= l= line=10 started=1 text=[]
      ELEMENT/2 [d1] p= u= l= line=10 started=1 text=[]
        ELEMENT/2 [d2] p= u= l= line=10 started=1 text=[]
          ELEMENT/2 [d3] p= u= l= line=10 started=1 text=[]
            ELEMENT/2 [d4] p= u= l= line=10 started=1 text=[]
              TEXT/3 [] p= u= l= line=10 started=0 text=[bottom]
--
<r xmlns="urn:d" xmlns:p="urn:p" id="2" p:k="&lt;é&gt;">\r
  <p:a x="a&quot;b&apos;c">lead &amp; W &amp; co &lt;raw&gt; &amp; tail</p:a>\r

  
    <b>\r
one    <c></c>\r
two    <c>three</c>\r
  four  </b>\r

    <q:n xmlns:q="urn:q">\r
    <q:m q:z="1"></q:m>\r
  </q:n>\r

    <e></e>\r
  <e></e>\r
  <p:y xml:lang="zh">中文</p:y>\r

    <deep>\r
    <d1>\r
      <d2>\r
        <d3>\r
          <d4>bottom</d4>\r
        </d3>\r
      </d2>\r
    </d1>\r
  </deep>\r
</r>\r
--
14&DOCROOT&1&0&&&&1&0&0&1&14&r&2&0&&&&1&0&4&xmlns&14&xmlns&5&5&urn%3Ad&&&&0&0&xmlns%3Ap&14&xmlns%3Ap&5&5&urn%3Ap&&&&0&0&id&14&ID&5&1&2&&&&0&0&p%3Ak&14&p%3Ak&5&4&%3C%C3%A9%3E&&&&0&0&11&14&p%3Aa&2&0&&&&1&0&1&x&14&x&5&5&a%22b%27c&&&&0&0&1&14&&3&26&lead%20%26%20W%20%26%20co%20%3Craw%3E%20%26%20tail&&&&0&0&14&&3&6&%0A%20%20%0A%20%20&&&&0&0&14&b&2&0&&&&1&0&0&5&14&&3&3&one&&&&0&0&14&c&2&0&&&&0&0&0&0&14&&3&3&two&&&&0&0&14&c&2&0&&&&1&0&0&1&14&&3&5&three&&&&0&0&14&&3&6&%20%20four&&&&0&0&14&&3&3&%0A%20%20&&&&0&0&14&q%3An&2&0&&&&1&0&1&xmlns%3Aq&14&xmlns%3Aq&5&5&urn%3Aq&&&&0&0&1&14&q%3Am&2&0&&&&0&0&1&q%3Az&14&q%3Az&5&1&1&&&&0&0&0&14&&3&3&%0A%20%20&&&&0&0&14&e&2&0&&&&0&0&0&0&14&e&2&0&&&&0&0&0&0&14&p%3Ay&2&0&&&&1&0&1&xml%3Alang&14&xml%3Alang&5&2&zh&&&&0&0&1&14&&3&6&%E4%B8%AD%E6%96%87&&&&0&0&14&&3&3&%0A%20%20&&&&0&0&14&deep&2&0&&&&1&0&0&1&14&d1&2&0&&&&1&0&0&1&14&d2&2&0&&&&1&0&0&1&14&d3&2&0&&&&1&0&0&1&14&d4&2&0&&&&1&0&0&1&14&&3&6&bottom&&&&0&0&
)golden",
    R"golden(DOCUMENT/1 [DOCROOT] p= u= l= line=-1 started=1 text=[]
  ELEMENT/2 [r] p= u=urn:d l=r line=4 started=1 text=[]
    xmlns =urn:d
    xmlns p=urn:p
    @id ELEMENT/5 [ID] p= u= l=ID line=4 started=0 text=[2]
    @p:k ELEMENT/5 [p:k] p=p u=urn:p l=k line=4 started=0 text=[<é>]
    ELEMENT/2 [p:a] p=p u=urn:p l=a line=5 started=1 text=[]
      @x ELEMENT/5 [x] p= u= l=x line=5 started=0 text=[a"b'c]
      TEXT/3 [] p= u= l= line=5 started=0 text=[lead & W & co <raw> & tail]
    TEXT/3 [] p= u= l= line=5 started=0 text=[
  
  ]
    ELEMENT/2 [b] p= u=urn:d l=b line=7 started=1 text=[]
      TEXT/3 [] p= u= l= line=7 started=0 text=[one]
      ELEMENT/2 [c] p= u=urn:d l=c line=7 started=0 text=[]
      TEXT/3 [] p= u= l= line=7 started=0 text=[two]
      ELEMENT/2 [c] p= u=urn:d l=c line=7 started=1 text=[]
        TEXT/3 [] p= u= l= line=7 started=0 text=[three]
      TEXT/3 [] p= u= l= line=7 started=0 text=[  four]
    TEXT/3 [] p= u= l= line=7 started=0 text=[
  ]
    ELEMENT/2 [q:n] p=q u=urn:q l=n line=8 started=1 text=[]
      ELEMENT/2 [q:m] p=q u=urn:q l=m line=8 started=0 text=[]
        @q:z ELEMENT/5 [q:z] p=q u=urn:q l=z line=8 started=0 text=[1]
    TEXT/3 [] p= u= l= line=8 started=0 text=[
  ]
    ELEMENT/2 [e] p= u=urn:d l=e line=9 started=0 text=[]
    ELEMENT/2 [e] p= u=urn:d l=e line=9 started=0 text=[]
    ELEMENT/2 [p:y] p=p u=urn:p l=y line=9 started=1 text=[]
      @xml:lang ELEMENT/5 [xml:lang] p=xml u=http://www.w3.org/XML/1998/namespace l=lang line=9 started=0 text=[zh]
      TEXT/3 [] p= u= l= line=9 started=0 text=[中文]
    TEXT/3 [] p= u= l= line=9 started=0 text=[
  ]
    ELEMENT/2 [deep] p= u=urn:d l=deep line=10 started=1 text=[]
      ELEMENT/2 [d1] p= u=urn:d l=d1 line=10 started=1 text=[]
        ELEMENT/2 [d2] p= u=urn:d l=d2 line=10 started=1 text=[]
          ELEMENT/2 [d3] p= u=urn:d l=d3 line=10 started=1 text=[]
            ELEMENT/2 [d4] p= u=urn:d l=d4 line=10 started=1 text=[]
              TEXT/3 [] p= u= l= line=10 started=0 text=[bottom]
--
<r id="2" p:k="&lt;é&gt;">\r
  <p:a x="a&quot;b&apos;c">lead &amp; W &amp; co &lt;raw&gt; &amp; tail</p:a>\r

  
    <b>\r
one    <c></c>\r
two    <c>three</c>\r
  four  </b>\r

    <q:n>\r
    <q:m q:z="1"></q:m>\r
  </q:n>\r

    <e></e>\r
  <e></e>\r
  <p:y xml:lang="zh">中文</p:y>\r

    <deep>\r
    <d1>\r
      <d2>\r
        <d3>\r
          <d4>bottom</d4>\r
        </d3>\r
      </d2>\r
    </d1>\r
  </deep>\r
</r>\r
--
14&DOCROOT&1&0&&&&1&1&0&1&14&r&2&0&&urn%3Ad&r&1&1&2&id&14&ID&5&1&2&&&ID&0&1&p%3Ak&14&p%3Ak&5&4&%3C%C3%A9%3E&p&urn%3Ap&k&0&1&11&14&p%3Aa&2&0&p&urn%3Ap&a&1&1&1&x&14&x&5&5&a%22b%27c&&&x&0&1&1&14&&3&26&lead%20%26%20W%20%26%20co%20%3Craw%3E%20%26%20tail&&&&0&1&14&&3&6&%0A%20%20%0A%20%20&&&&0&1&14&b&2&0&&urn%3Ad&b&1&1&0&5&14&&3&3&one&&&&0&1&14&c&2&0&&urn%3Ad&c&0&1&0&0&14&&3&3&two&&&&0&1&14&c&2&0&&urn%3Ad&c&1&1&0&1&14&&3&5&three&&&&0&1&14&&3&6&%20%20four&&&&0&1&14&&3&3&%0A%20%20&&&&0&1&14&q%3An&2&0&q&urn%3Aq&n&1&1&0&1&14&q%3Am&2&0&q&urn%3Aq&m&0&1&1&q%3Az&14&q%3Az&5&1&1&q&urn%3Aq&z&0&1&0&14&&3&3&%0A%20%20&&&&0&1&14&e&2&0&&urn%3Ad&e&0&1&0&0&14&e&2&0&&urn%3Ad&e&0&1&0&0&14&p%3Ay&2&0&p&urn%3Ap&y&1&1&1&xml%3Alang&14&xml%3Alang&5&2&zh&xml&http%3A%2F%2Fwww%2Ew3%2Eorg%2FXML%2F1998%2Fnamespace&lang&0&1&1&14&&3&6&%E4%B8%AD%E6%96%87&&&&0&1&14&&3&3&%0A%20%20&&&&0&1&14&deep&2&0&&urn%3Ad&deep&1&1&0&1&14&d1&2&0&&urn%3Ad&d1&1&1&0&1&14&d2&2&0&&urn%3Ad&d2&1&1&0&1&14&d3&2&0&&urn%3Ad&d3&1&1&0&1&14&d4&2&0&&urn%3Ad&d4&1&1&0&1&14&&3&6&bottom&&&&0&1&
)golden",
};

}  // namespace

// The tree, the export and the text form of a document that uses every
// construct the parser keeps or drops, with and without namespaces.
TEST(XmlModel, VariedDocumentKeepsItsTreeExportAndTextForm) {
    // Index 0 of kVariedExpected is the run without namespaces, index 1 the run with them.
    for (bool namespaces : {false, true}) {
        Parsed p = parse(kVariedDocument, namespaces);
        ASSERT_TRUE(p.error.empty()) << p.error;
        std::string tree;
        dumpTree(p.root(), 0, tree);
        vxstring form;
        // The root's text form is the third part of each expected entry, after the tree and the
        // export.
        ASSERT_TRUE(p.root()->serialize(form));
        // The three parts are joined with -- lines, matching the layout of the expected strings.
        std::string all =
            tree + "--\n" + exported(p.root()) + "--\n" + static_cast<const char*>(form) + "\n";
        // Each \r becomes the two characters backslash and r; the search resumes at the backslash
        // just written, which is not \r, so the loop moves on instead of matching its own output.
        for (size_t at = all.find('\r'); at != std::string::npos; at = all.find('\r', at))
            all.replace(at, 1, "\\r");
        EXPECT_EQ(all, kVariedExpected[namespaces ? 1 : 0]) << "namespaces " << namespaces;
    }
}

}  // namespace xml_model_test
