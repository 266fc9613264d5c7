// XML text into trees: the tree each text gives, node by node, the errors of
// texts that are not well-formed, and hostile texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/objects/attr_object.h"
#include "server/objects/value_text_reader.h"
#include "tests/support/thread_stack.h"
#include "tests/xml/xml_support.h"

namespace xml_parse_test {

using namespace xmltest;

TEST(XmlParse, EmptyAndBlankTextHaveNoElement) {
    for (const char* text : {"", "  \n\t "}) {
        Parsed p = parse(text);
        EXPECT_EQ(p.error, "no element found at line 1") << "[" << text << "]";
        EXPECT_EQ(p.errorLine, 1);
    }
}

TEST(XmlParse, RootAndLinesOfAPlainDocument) {
    Parsed p = parse("<?xml version=\"1.0\"?>\n<!-- c -->\n<a k=\"1\">\n  <b/>\n  <c/>\n</a>");
    ASSERT_TRUE(p.error.empty()) << p.error;
    CZarvXML_Node* root = p.root();
    // The root is a synthetic DOCUMENT node named DOCROOT with line -1; the declaration and the
    // comment add no children, leaving a as its one child.
    EXPECT_EQ(root->nodeKind(), NODE_DOCUMENT);
    EXPECT_STREQ(root->name(), "DOCROOT");
    EXPECT_EQ(root->lineNumber(), -1);
    ASSERT_EQ(root->children().size(), 1u);
    CZarvXML_Node* a = p.top();
    EXPECT_STREQ(a->name(), "a");
    EXPECT_EQ(a->lineNumber(), 3);
    EXPECT_EQ(a->parentNode(), root);
    EXPECT_EQ(a->documentNode(), root);
    // Of the blank runs inside a, only the one between b and c becomes a text node, as the three
    // children show.
    ASSERT_EQ(a->children().size(), 3u);
    EXPECT_STREQ(child(a, 0)->name(), "b");
    EXPECT_EQ(child(a, 1)->nodeKind(), NODE_TEXT);
    EXPECT_EQ(text(child(a, 1)), "\n  ");
    EXPECT_STREQ(child(a, 2)->name(), "c");
    EXPECT_EQ(child(a, 2)->lineNumber(), 5);
    // Attribute lookup ignores case: K finds k.
    CZarvXML* k = a->findAttribute("K");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->nodeKind(), NODE_ATTRIBUTE);
    EXPECT_EQ(text(k), "1");
    EXPECT_EQ(k->lineNumber(), 3);
    EXPECT_EQ(k->parentNode(), a);
}

TEST(XmlParse, BlanksBeforeTheDeclarationAreSkipped) {
    Parsed p = parse(" \t\r\n  <?xml version=\"1.0\"?><a/>");
    EXPECT_TRUE(p.error.empty()) << p.error;
}

TEST(XmlParse, TextPieces) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"<a>  x  </a>", "x"},
        {"<a>x<![CDATA[<]]>z</a>", "x<z"},
        {"<a>&lt;&amp;&#65;</a>", "<&A"},
    };
    // Surrounding blanks are trimmed, CDATA joins its neighbours into one text node, and entity
    // and character references decode in place; each case yields exactly one child.
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        ASSERT_TRUE(p.error.empty()) << p.error;
        ASSERT_EQ(p.top()->children().size(), 1u) << c.text;
        EXPECT_EQ(text(child(p.top(), 0)), c.expected) << c.text;
    }
    // Text made only of blanks makes no child at all.
    Parsed blank = parse("<a>   </a>");
    EXPECT_TRUE(blank.top()->children().empty());
}

TEST(XmlParse, PrefixedNamesWithNamespaces) {
    // The second argument turns namespaces on: the prefix is split off and resolved through the
    // declaration, which is also kept on the element.
    Parsed p = parse("<p:a xmlns:p=\"urn:q\" p:k=\"v\" plain=\"w\"/>", true);
    ASSERT_TRUE(p.error.empty()) << p.error;
    CZarvXML_Node* a = p.top();
    EXPECT_STREQ(a->name(), "p:a");
    EXPECT_EQ(a->prefix(), "p");
    EXPECT_EQ(a->namespaceUri(), "urn:q");
    EXPECT_EQ(a->localNameText(), "a");
    ASSERT_NE(a->namespaceDeclarations(), nullptr);
    EXPECT_EQ(*a->namespaceDeclarations(), (XmlNamespaceList{{"p", "urn:q"}}));
    CZarvXML* k = a->findAttribute("p:k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->prefix(), "p");
    EXPECT_EQ(k->namespaceUri(), "urn:q");
    EXPECT_EQ(k->localNameText(), "k");
    // An attribute without a prefix gets no namespace.
    CZarvXML* plain = a->findAttribute("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->namespaceUri(), "");
}

TEST(XmlParse, DeclarationsGoOutOfScope) {
    // The same URI is bound to two prefixes in sibling scopes; the second element keeps its own
    // prefix y rather than the first one declared.
    const char* text = "<r><x:a xmlns:x=\"urn:u\"/><y:b xmlns:y=\"urn:u\"/></r>";
    Parsed with = parse(text, true);
    ASSERT_TRUE(with.error.empty()) << with.error;
    EXPECT_STREQ(child(with.top(), 0)->name(), "x:a");
    EXPECT_STREQ(child(with.top(), 1)->name(), "y:b");
    EXPECT_EQ(child(with.top(), 1)->prefix(), "y");
    // Without namespaces the names stay whole, and prefix, URI and local name are all empty.
    Parsed without = parse(text, false);
    ASSERT_TRUE(without.error.empty()) << without.error;
    EXPECT_STREQ(child(without.top(), 0)->name(), "x:a");
    EXPECT_STREQ(child(without.top(), 1)->name(), "y:b");
    EXPECT_EQ(child(without.top(), 1)->prefix(), "");
    EXPECT_EQ(child(without.top(), 1)->namespaceUri(), "");
    EXPECT_EQ(child(without.top(), 1)->localNameText(), "");
}

TEST(XmlParse, DefaultNamespace) {
    Parsed p = parse("<a xmlns=\"urn:d\" k=\"1\"/>", true);
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_STREQ(p.top()->name(), "a");
    EXPECT_EQ(p.top()->prefix(), "");
    EXPECT_EQ(p.top()->namespaceUri(), "urn:d");
    // The default namespace applies to the element but not to its unprefixed attribute.
    EXPECT_EQ(p.top()->findAttribute("k")->namespaceUri(), "");
}

// The xml prefix is bound without a declaration: its names keep the prefix
// and the namespace, so the document's export reads back.
TEST(XmlParse, XmlPrefixNeedsNoDeclaration) {
    Parsed p = parse("<xml:da xml:lang=\"en\"/>", true);
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_STREQ(p.top()->name(), "xml:da");
    EXPECT_EQ(p.top()->prefix(), "xml");
    EXPECT_EQ(p.top()->namespaceUri(), "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(p.top()->localNameText(), "da");
    CZarvXML* lang = p.top()->findAttribute("xml:lang");
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(lang->localNameText(), "lang");
}

TEST(XmlParse, MismatchedTagReportsItsLine) {
    Parsed p = parse("<a>\n<b>\n</a>");
    EXPECT_EQ(p.error, "mismatched tag at line 3");
    EXPECT_EQ(p.errorLine, 3);
}

// ---------------------------------------------------------------------------
// Hostile texts

TEST(XmlHostile, NestingBeyondTheCapIsRefused) {
    Parsed p = parse(nested(kMaxXmlElementDepth + 1));
    EXPECT_EQ(p.error, "element nesting deeper than 256 levels at line 257");
    EXPECT_EQ(p.errorLine, 257);
}

// The deepest tree that parses goes through every deep operation on a stack
// the size of a worker's.
TEST(XmlHostile, DeepestTreeRoundTripsOnAWorkerStack) {
    constexpr size_t kWorkerStack = 256 * 1024;
    bool done = false;
    // ASSERT failures inside the lambda only return from it, so done, set on its last line, shows
    // that every step ran.
    ASSERT_TRUE(zarvtest::runOnStack(kWorkerStack, [&] {
        Parsed p = parse(nested(kMaxXmlElementDepth));
        ASSERT_TRUE(p.error.empty()) << p.error;
        std::string text = exported(p.root());
        EXPECT_NE(text, "<fail>");
        Parsed again = parse(text);
        EXPECT_TRUE(again.error.empty()) << again.error;
        // Export, reparse, clone, text form and storing in a structure each walk the full depth,
        // so each must fit the worker stack.
        CObjectRef copy(p.root()->clone(0));
        ASSERT_NE(copy.get(), nullptr);
        // The text form, alone and inside a structure, reads back.
        vxstring form;
        ASSERT_TRUE(copy.get()->serialize(form));
        char* cursor = form;
        CObjectRef back(deserializeObjectValue(cursor));
        ASSERT_NE(back.get(), nullptr);
        EXPECT_EQ(exported(static_cast<CZarvXML*>(back.get())), text);
        // The copy stored as a member of a structure must also serialize and read back as part of
        // that structure.
        CObjectRef holder(new CZarvAttrObject(false, "s", true));
        ASSERT_TRUE(
            static_cast<CZarvAttrObject*>(holder.get())->storeObjectMember("doc", copy.get()));
        vxstring structForm;
        ASSERT_TRUE(holder.get()->serialize(structForm));
        char* structCursor = structForm;
        CObjectRef structBack(deserializeObjectValue(structCursor));
        EXPECT_NE(structBack.get(), nullptr);
        // A node of the bottom level makes no child element deeper.
        CZarvXML_Node* bottom = p.top();
        // Follows first element children down to the deepest element, at level
        // kMaxXmlElementDepth.
        while (bottom->children().size() > 0 && element(bottom, 0))
            bottom = element(bottom, 0);
        EXPECT_EQ(bottom->elementLevel(), kMaxXmlElementDepth);
        // At the cap an element child is refused with nullptr, while a text child is still
        // allowed.
        EXPECT_EQ(bottom->createChild("f", NODE_ELEMENT, -1), nullptr);
        EXPECT_NE(bottom->createChild("", NODE_TEXT, -1), nullptr);
        done = true;
    }));
    EXPECT_TRUE(done);
}

TEST(XmlHostile, TooDeepTextFormIsRefused) {
    // A tree one level beyond the cap, written as text form by hand.
    std::string form;
    // i runs from 0 to kMaxXmlElementDepth inclusive, giving one element record more than the cap,
    // then a text record as the leaf.
    for (int i = 0; i <= kMaxXmlElementDepth; ++i)
        form += "14&e&2&0&&&&0&0&0&1&";
    form += "14&&3&0&&&&0&0&";
    std::vector<char> buffer(form.begin(), form.end());
    buffer.push_back('\0');
    char* cursor = buffer.data();
    // Reading such a form is refused as a whole with nullptr.
    EXPECT_EQ(deserializeObjectValue(cursor), nullptr);
}

TEST(XmlHostile, BillionLaughsIsStopped) {
    std::string text =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    // lol1 holds 10 copies of lol and each of lol2 to lol9 holds 10 references to the previous
    // one, so lol9 would expand to 10^9 copies, about three billion characters.
    for (int i = 2; i <= 9; ++i) {
        text += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            text += "&lol" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    text += "]><lolz>&lol9;</lolz>";
    Parsed p = parse(text);
    // The parser stops with an error naming amplification instead of expanding.
    EXPECT_NE(p.error.find("amplification"), std::string::npos) << p.error;
    // The next document parses as usual.
    EXPECT_TRUE(parse("<a/>").error.empty());
}

TEST(XmlHostile, ExternalEntitiesAreNeverFetched) {
    // A SYSTEM entity naming a local file parses without error, and its reference adds no child to
    // a.
    Parsed p = parse("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>");
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_TRUE(p.top()->children().empty());

    // An external DTD on a loopback listener is never asked for.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address leaves port 0, so bind picks a free port, which getsockname reads back
    // for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.dtd";
    for (bool namespaces : {false, true}) {
        // An external DTD and an external parameter entity, each pointing at the listener, are
        // tried with namespaces off and on.
        Parsed q = parse("<!DOCTYPE a SYSTEM \"" + url + "\"><a>&y;</a>", namespaces);
        (void)q;  // an undefined entity may or may not be an error; no fetch either way
        Parsed r = parse("<!DOCTYPE a [<!ENTITY % d SYSTEM \"" + url + "\"> %d;]><a/>", namespaces);
        (void)r;
    }
    // A listening socket turns readable when a connection is pending, so no event within 200 ms
    // means no parse tried to connect.
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 200), 0);
    close(listener);
}

TEST(XmlHostile, ParseFailuresLeaveNoTree) {
    // Each failure frees the partial tree (checked under AddressSanitizer).
    for (const char* text : {"<a><b>", "<a></b>", "<a>&undefined;</a>", "<a/><b/>", "\xff\xfe<"}) {
        // The texts cover an unclosed element, a wrong end tag, an undefined entity, two top-level
        // elements and a run of raw bytes; none leaves a holder.
        Parsed p = parse(text);
        EXPECT_FALSE(p.error.empty()) << text;
        EXPECT_EQ(p.holder.get(), nullptr);
    }
}

}  // namespace xml_parse_test
