// The XML tags and the node methods on pages run in-process: a fixture page
// parses a document, the methods are evaluated in the request's context.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "server/core/settings/path_settings.h"
#include "server/compiler/opcodes/xml_export.h"
#include "server/compiler/opcodes/xml_node.h"
#include "server/compiler/opcodes/xml_parse.h"
#include "server/compiler/opcodes/xml_to_query.h"
#include "server/objects/zarv_recordset.h"
#include "server/objects/shared_scope.h"
#include "server/objects/xml_node.h"
#include "server/runtime/interpreter.h"
#include "tests/runtime/runtime_kit.h"

namespace xml_tags_test {

namespace {

using runtime_kit::Expr;

// Each page runs as a request in-process, and the fixture keeps that request's context so eval can
// later read the page's variables and call node methods in it.
class XmlPageTest : public runtime_kit::SiteRuntimeTest {
protected:
    // The page's body after the header block.
    std::string run(const std::string& page) {
        // Every page gets a new file name, p1.kls, p2.kls and so on, so an earlier page is never
        // overwritten.
        std::string name = "p" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, page);
        std::string out = request(name, &context);
        size_t body = out.find("\r\n\r\n");
        // The body starts after the first blank line; output without one is returned whole.
        return body == std::string::npos ? out : out.substr(body + 4);
    }
    // An expression evaluated in the last page's context.
    CScriptValue eval(const char* text) {
        Expr expr(text);
        CScriptValue value;
        EXPECT_TRUE(expr) << text;
        // A failed evaluation turns into the string "<fail>", which the tests compare against.
        if (!evaluateExpression(context, expr.get(), value))
            value.setString("<fail>");
        return value;
    }
    std::string text(const char* expression) { return eval(expression).asCString(); }
    // The node names of an array of nodes.
    std::string names(const char* expression) {
        CScriptValue value = eval(expression);
        std::string out;
        if (value.array() == nullptr)
            return "<no array>";
        for (const CScriptValue& element : *value.array())
            out += std::string(element.objectRef().get()->name()) + ",";
        return out;
    }

    CScriptContext* context = nullptr;
    int pages_ = 0;
};

// ---------------------------------------------------------------- tags

TEST_F(XmlPageTest, ParseThenExportIntoAVariable) {
    // r is 1 for a parse that succeeded and e is 1 for an export that succeeded. t holds the
    // exported text, ending in CRLF.
    EXPECT_EQ(run("<kelXmlParse XmlDoc=\"<a>1</a>\" DomRoot=d Ret=r></kelXmlParse>"
                  "<kelXmlExport DomRoot=#d# ToVar=t Ret=e><kelprint>[#r#][#e#][#t#]</kelprint>"),
              "[1][1][<a>1</a>\r\n]");
}

TEST_F(XmlPageTest, TheBodyBecomesTheTextAndNeverReachesThePage) {
    // The body is evaluated first, so #1+1# becomes the text 2. Only A and B reach the page.
    EXPECT_EQ(run("A<kelXmlParse DomRoot=d Ret=r><a>#1+1#</a></kelXmlParse>B"
                  "<kelprint>[#r#][#d.a.GetText()#]</kelprint>"),
              "AB[1][2]");
    // A body that fails leaves nothing of its own output on the page.
    std::string page =
        run("A<kelXmlParse DomRoot=d Ret=r><a>partial<kelset x=1><kelXmlExport DomRoot=#x#></a>"
            "</kelXmlParse>B");
    EXPECT_EQ(page.find("partial"), std::string::npos) << page;
    // Exporting x, which holds a number, fails with 12080 inside the body.
    EXPECT_NE(page.find("Error Code = 12080"), std::string::npos) << page;
}

TEST_F(XmlPageTest, MalformedTextGoesOnWithRetZero) {
    EXPECT_EQ(run("<kelXmlParse DomRoot=d Ret=r><a>\n<b></a></kelXmlParse>"
                  "<kelprint>[#r#][#ERROR.ERRORMSG#][#ERROR.XML[0].ErrorNo#]"
                  "[#ERROR.XML[0].Explanation#]</kelprint>after"),
              "[0][mismatched tag at line 2][1000][mismatched tag at line 2]after");
}

TEST_F(XmlPageTest, AnIndexBeyondTheChildrenIsReported) {
    std::string page =
        run("<kelXmlParse DomRoot=d><list><item/><item/></list></kelXmlParse>"
            "<kelprint>#d.list.item[2]#</kelprint>");
    // The list has items 0 and 1, so index 2 is past the end.
    EXPECT_NE(page.find("Error Code = 12120"), std::string::npos) << page;
    EXPECT_NE(page.find("Trying to refer index (2) which is larger than the array size"),
              std::string::npos)
        << page;
}

TEST_F(XmlPageTest, ParseOptions) {
    // Without DomRoot nothing is parsed.
    EXPECT_EQ(run("<kelXmlParse XmlDoc=\"<a/>\" Ret=r></kelXmlParse><kelprint>[#r#]</kelprint>"),
              "[0]");
    // A Schema turns namespaces on (an empty one validates nothing).
    EXPECT_EQ(run("<kelset s=\"\"><kelXmlParse Schema=#s# EnableNameSpace=\"0\" DomRoot=d Ret=r>"
                  "<p:a xmlns:p=\"urn:p\"/></kelXmlParse><kelprint>[#r#]</kelprint>"),
              "[1]");
    // Namespaces are on, so the prefixed element is found through its URI.
    EXPECT_EQ(names("d.GetNodesByTagName(\"a\", \"urn:p\")"), "p:a,");
    // kelXmlNode makes an empty document named after its variable.
    EXPECT_EQ(run("<kelXmlNode Name=n><kelprint>[#n.GetNodeName()#][#n.HasChildNodes()#]"
                  "[#n.GetNodeType()#]</kelprint>"),
              "[n][0][DOCUMENT]");
}

TEST_F(XmlPageTest, ExportToAFile) {
    std::string files = dir_ + "/files";
    mkdir(files.c_str(), 0700);
    FileIOPathEntry entry;
    entry.logicalPath = "/out";
    entry.physicalPath = files;
    entry.writeAllowed = 1;
    // Maps the logical path /out to the new directory and allows writes there.
    pathSettings.FileIOPath = {entry};
    EXPECT_EQ(run("<kelXmlParse XmlDoc=\"<a><b/></a>\" DomRoot=d></kelXmlParse>"
                  "<kelXmlExport DomRoot=#d# ToVar=t ToFile=\"/out/x.xml\">"
                  "<kelprint>[#t#]</kelprint>"),
              "[<a>\r\n  <b></b>\r\n</a>\r\n]");
    EXPECT_EQ(runtime_kit::readFile(files + "/x.xml"), "<a>\r\n  <b></b>\r\n</a>\r\n");
    // Outside [File IO], a file that cannot be opened, and no XML object.
    EXPECT_NE(run("<kelXmlNode Name=d><kelXmlExport DomRoot=#d# ToFile=\"/elsewhere/x\">after")
                  .find("10510"),
              std::string::npos);
    std::string unwritable =
        run("<kelXmlNode Name=d><kelXmlExport DomRoot=#d# "
            "ToFile=\"/out/none/x.xml\">after");
    // The directory none does not exist, so the file cannot be opened.
    EXPECT_NE(unwritable.find("10260"), std::string::npos) << unwritable;
    EXPECT_NE(unwritable.find("Can not open file /out/none/x.xml for writting."),
              std::string::npos);
    std::string number = run("<kelset d=1><kelXmlExport DomRoot=#d# ToVar=t>after");
    EXPECT_NE(number.find("12080"), std::string::npos) << number;
    // The error ends the page before "after".
    EXPECT_EQ(number.find("after"), std::string::npos);
}

TEST_F(XmlPageTest, RepeatedElementsBecomeAQuery) {
    EXPECT_EQ(run("<kelXmlParse DomRoot=d><list>"
                  "<item id=\"1\" name=\"a\"><price>3</price><qty>4</qty></item>"
                  "<item id=\"2\" name=\"b\"><price>5</price></item></list></kelXmlParse>"
                  "<kelXMLToQuery QueryName=q XmlNode=#d# TagName=\"item\" Ret=r>"
                  "<kelXMLToQuery QueryName=none XmlNode=#d# TagName=\"nothing\" Ret=r2>"
                  "<kelprint>[#r#][#r2#]</kelprint>"),
              "[1][0]");
    CZarvObject* query = eval("q").objectRef().get();
    ASSERT_NE(query, nullptr);
    auto* recordset = static_cast<CZarvRecordset*>(query);
    std::vector<std::string> columns(4);
    for (const auto& entry : recordset->columns())
        columns.at(static_cast<size_t>(entry.second)) = static_cast<const char*>(entry.first);
    // Attributes come first, then child elements, in the order they first appear; qty appears only
    // in the first item.
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "name", "price", "qty"}));
    RowList& rows = recordset->rows();
    EXPECT_EQ(rows.rowCount, 2);
    ASSERT_TRUE(rows.moveFirst());
    // Cell 3 of the first row is qty, which is 4.
    EXPECT_STREQ(rows.getCell(3), "4");
    ASSERT_TRUE(rows.moveNext());
    EXPECT_STREQ(rows.getCell(0), "2");
    // The second item has no qty, so the cell is empty.
    EXPECT_STREQ(rows.getCell(3), "");
}

// ---------------------------------------------------------------- methods

const char* kOrder =
    "<kelXmlParse DomRoot=doc EnableNameSpace=1><order xmlns:x=\"urn:x\"><item>a</item>"
    "<x:item>b</x:item><note/>text</order></kelXmlParse>";

TEST_F(XmlPageTest, SearchAndChildren) {
    run(kOrder);
    // The "*" search includes the document node itself, DOCROOT, but no text node.
    EXPECT_EQ(names("doc.GetNodesByTagName(\"*\")"), "DOCROOT,order,item,x:item,note,");
    // A namespace of "*" matches item in any namespace; without one only the unprefixed item
    // matches.
    EXPECT_EQ(names("doc.GetNodesByTagName(\"item\", \"*\")"), "item,x:item,");
    EXPECT_EQ(names("doc.GetNodesByTagName(\"item\")"), "item,");
    EXPECT_EQ(text("doc.GetNodesByTagName()"), "<fail>");
    // The unnamed last entry is the text node "text".
    EXPECT_EQ(names("doc.order.Children()"), "item,x:item,note,,");
    // With "comment" the text node is left out; with "text" only it is kept.
    EXPECT_EQ(names("doc.order.Children(\"comment\")"), "item,x:item,note,");
    EXPECT_EQ(names("doc.order.Children(\"text\")"), ",");
    EXPECT_EQ(text("doc.order.HasChildNodes(\"CDATA\")"), "0");
    EXPECT_EQ(text("doc.order.GetText()"), "text");
    // n holds the one node matching item in urn:x.
    run(std::string(kOrder) + "<kelset n=#doc.GetNodesByTagName(\"item\", \"urn:x\")#>");
    EXPECT_EQ(text("n.GetPrefix()"), "x");
    EXPECT_EQ(text("n.GetLocalName()"), "item");
    EXPECT_EQ(text("n.GetNameSpaceUri()"), "urn:x");
}

TEST_F(XmlPageTest, AttributesAndValues) {
    run("<kelXmlParse DomRoot=doc><e b=\"2\" a=\"1\">t</e></kelXmlParse>");
    // Attributes are listed sorted by name, a before b, not in written order.
    EXPECT_EQ(names("doc.e.Attributes()"), "a,b,");
    EXPECT_EQ(text("doc.e.SetAttribute(\"id\", 5)"), "");
    // The lookup ignores case: "ID" finds the id attribute set just before.
    EXPECT_EQ(text("doc.e.GetAttribute(\"ID\")"), "5");
    EXPECT_EQ(text("doc.e.GetAttribute(\"none\")"), "<fail>");
    run("<kelXmlParse DomRoot=doc><e b=\"2\" a=\"1\">t</e></kelXmlParse>"
        "<kelset n=#doc.e.GetAttributeNode(\"a\")#><kelprint>[#doc.e.a#]</kelprint>");
    // An attribute node reports its type as ELEMENT and carries the attribute's value as its node
    // value.
    EXPECT_EQ(text("n.GetNodeType()"), "ELEMENT");
    EXPECT_EQ(text("n.GetNodeValue()"), "1");
    EXPECT_EQ(text("n.GetNodeName()"), "a");
    EXPECT_EQ(text("doc.e.SetNodeValue()"), "<fail>");
    // SetNodeValue without an argument fails with 10810.
    EXPECT_EQ(text("ERROR.ERRORCODE"), "10810");
}

TEST_F(XmlPageTest, ChangingTheTree) {
    run("<kelXmlParse DomRoot=doc><list><a/><b/></list></kelXmlParse>");
    // Calling a method on NewChild's result fails, and the children stay as they were.
    EXPECT_EQ(text("doc.list.NewChild(\"ELEMENT\", \"row\", \"\", 0).GetNodeName()"), "<fail>");
    EXPECT_EQ(names("doc.list.Children()"), "a,b,");
    CScriptValue made = eval("doc.list.NewChild(\"ELEMENT\", \"row\", \"\", 0)");
    ASSERT_NE(made.objectRef().get(), nullptr);
    // The position argument 0 puts row first.
    EXPECT_EQ(names("doc.list.Children()"), "row,a,b,");
    eval("doc.list.NewChild(\"TEXT\", \"\", \"hello\")");
    EXPECT_EQ(text("doc.list.GetText()"), "hello");
    eval("doc.list.NewChild(\"ELEMENT\", \"x\")");
    // NewChild with only a type and a name adds no child; the unnamed entry is the text node added
    // above.
    EXPECT_EQ(names("doc.list.Children()"), "row,a,b,,");
    eval("doc.list.RemoveChild(-1)");
    eval("doc.list.RemoveChild(4)");
    // There are four children, indices 0 to 3, so -1 and 4 remove nothing.
    EXPECT_EQ(names("doc.list.Children()"), "row,a,b,,");
    eval("doc.list.RemoveChild(0)");
    EXPECT_EQ(names("doc.list.Children()"), "a,b,,");
    EXPECT_EQ(names("doc.list.GetNodesByTagName(\"row\")"), "");
    eval("doc.list.SetText(\"t\")");
    // SetText rewrites the existing text node and adds no new child.
    EXPECT_EQ(names("doc.list.Children()"), "a,b,,");
    EXPECT_EQ(text("doc.list.GetText()"), "t");
    // Assigning to a member sets an attribute; a path creates elements.
    std::string page =
        run("<kelXmlNode Name=n><kelset #n.color# = \"red\"><kelset #n.a.b.c# = \"1\">"
            "<kelprint>[#n.color#]</kelprint>");
    EXPECT_EQ(page, "[red]");
    EXPECT_EQ(text("n.color"), "red");
    // The path creates elements a and b; the last name, c, becomes an attribute of b, as color did
    // on n.
    EXPECT_EQ(names("n.GetNodesByTagName(\"*\")"), "n,a,b,");
}

// Nodes kept in variables outlive their document: after the document
// variable is gone they still answer, detached (checked under
// AddressSanitizer for reads of freed nodes).
TEST_F(XmlPageTest, NodesOutliveTheirDocument) {
    EXPECT_EQ(
        run("<kelXmlParse DomRoot=doc><a k=\"v\"><b>t</b><c/></a></kelXmlParse>"
            "<kelset kid = #doc.a.b#><kelset gone = #doc.a.c#>"
            "<kelset attr = #doc.a.GetAttributeNode(\"k\")#>"
            "<kelset x = #doc.a.RemoveChild(1)#><kelset x = #doc.a.SetAttribute(\"K\", \"w\")#>"
            "<keldeletevar doc>"
            "<kelprint>[#kid.GetNodeName()#][#kid.GetText()#][#gone.GetNodeName()#]"
            "[#attr.GetNodeValue()#]</kelprint>"),
        "[b][t][c][v]");
    // A node detached from its document still accepts new children.
    ASSERT_NE(eval("kid.NewChild(\"ELEMENT\", \"n\", \"\")").objectRef().get(), nullptr);
    EXPECT_EQ(names("kid.GetNodesByTagName(\"*\")"), "b,n,");
    EXPECT_EQ(names("gone.GetNodesByTagName(\"*\")"), "c,");
    auto* kid = static_cast<CZarvXML*>(eval("kid").objectRef().get());
    // After the document is gone, kid has no parent and serves as its own document.
    EXPECT_EQ(kid->parentNode(), nullptr);
    EXPECT_EQ(kid->documentNode(), kid);
}

TEST(XmlTagsWiring, TheXmlTagsRunTheirOwnExecutors) {
    // Each of the four XML opcodes must have a row in the executor table.
    for (int opcode : {OP_XML_PARSE, OP_XML_EXPORT, OP_XML_NODE, OP_XML_TO_QUERY})
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
}

}  // namespace

}  // namespace xml_tags_test
