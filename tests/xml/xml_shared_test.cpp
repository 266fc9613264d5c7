// Shared documents: changes of one request through every changing operation
// complete (no thread waits on a lock it holds itself), requests that add,
// search and copy at once end with every child in place, and a document
// becomes locked when it is globalized.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "server/objects/shared_scope.h"
#include "server/objects/xml_node.h"
#include "tests/runtime/runtime_kit.h"

namespace xml_shared_test {

namespace {

// Runs site scripts each in a root context of its own and reads the XML documents they leave in
// the global shared scope.
class XmlSharedTest : public runtime_kit::SiteRuntimeTest {
protected:
    // Deletes every shared member these tests create, under the shared scope's write lock, so no
    // test sees another's documents. The inner block releases that lock before the base TearDown
    // runs.
    void TearDown() override {
        {
            CRWLockGuard lock(&SharedScopeLock());
            lock.lockWrite();
            for (const char* name : {"doc", "big", "loc", "tmp", "found"})
                GlobalScope.deleteMember(name);
        }
        SiteRuntimeTest::TearDown();
    }
    // Runs a script of the site in a root context of its own (any thread).
    std::string runOwn(const std::string& script) {
        auto context = newRoot();
        context->output->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
        // The script a request runs is passed to it as the SCRIPT URL variable.
        context->output->urlVars[vxstring("SCRIPT")] = script.c_str();
        runScriptRequest(context.get());
        return pageOf(*context).page;
    }
    // Looks the member up under the shared scope's read lock. Returns nullptr when the member is
    // missing or does not hold an XML node.
    static CZarvXML_Node* sharedDocument(const char* name) {
        CObjectRef holder;
        CScriptValue value;
        CRWLockGuard lock(&SharedScopeLock());
        lock.lockRead();
        if (!GlobalScope.getMember(nullptr, name, false, 0, value))
            return nullptr;
        return dynamic_cast<CZarvXML_Node*>(value.objectRef().get());
    }
};

TEST_F(XmlSharedTest, EveryChangeOfASharedDocumentCompletes) {
    writeSiteFile("make.kls",
                  "<kelXmlParse DomRoot=\"shared.doc\"><root><a/><b/></root></kelXmlParse>");
    writeSiteFile("change.kls",
                  "<kelset #shared.tmp# = #shared.doc.root.NewChild(\"ELEMENT\", \"n\", \"v\")#>"
                  "<kelset x = #shared.doc.root.SetText(\"t\")#>"
                  "<kelset x = #shared.doc.root.SetAttribute(\"k\", \"1\")#>"
                  "<kelset x = #shared.doc.root.RemoveChild(0)#>"
                  "<kelset x = #shared.doc.root.SetNodeValue(\"v\")#>"
                  "<kelset #shared.doc.root.color# = \"red\">"
                  "<keldeletevar #shared.doc.root.k#>"
                  "<kelset #shared.tmp# = #shared.doc.root.NewChild(\"ELEMENT\", "
                  "shared.doc.GetNodeName(), \"\")#>"
                  "<kelset x = #shared.doc.root.SetAttribute(\"copy\", "
                  "shared.doc.root.GetAttributeNode(\"color\"))#>"
                  "<kelprint>done #shared.doc.root.color#</kelprint>");
    // Parsing with DomRoot in shared scope leaves a shared document, which carries a lock of its
    // own.
    runOwn("make.kls");
    CZarvXML_Node* doc = sharedDocument("doc");

    ASSERT_NE(doc, nullptr);
    EXPECT_NE(doc->ownLock(), nullptr);
    std::string page;
    // The change script runs on a worker thread, and join waits for it.
    std::thread worker([&] { page = runOwn("change.kls"); });
    auto start = std::chrono::steady_clock::now();
    worker.join();  // a self-deadlock would hang here (the ctest time-out ends it)
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(page.find("done red"), std::string::npos) << page;
    CZarvXML_Node* root = dynamic_cast<CZarvXML_Node*>(doc->children().at(0).get());
    ASSERT_NE(root, nullptr);
    std::vector<std::string> names;
    for (const CObjectRef& child : root->children())
        names.push_back(static_cast<const char*>(child.get()->name()));
    // Traced through change.kls: NewChild appends n (a,b,n). SetText adds an unnamed text child
    // (a,b,n,""). RemoveChild(0) drops a (b,n,""). SetNodeValue only changes that text. The last
    // NewChild is named after the document node, DOCROOT.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "n", "", "DOCROOT"}));
    // keldeletevar on an element member removes the attribute k set just before it.
    EXPECT_EQ(root->findAttribute("k"), nullptr);
    ASSERT_NE(root->findAttribute("copy"), nullptr);
    // SetAttribute given an attribute node copies its value, the "red" of color.
    EXPECT_STREQ(root->findAttribute("copy")->textOrEmpty(), "red");
    // SetNodeValue("v") replaced the "t" that SetText stored.
    EXPECT_STREQ(root->textOrEmpty(), "v");
}

TEST_F(XmlSharedTest, AddingSearchingAndCopyingAtOnce) {
    writeSiteFile("make.kls", "<kelXmlParse DomRoot=\"shared.big\"><root/></kelXmlParse>");
    writeSiteFile("add.kls",
                  "<kelfor i = 1 to 200><kelset #shared.tmp# = "
                  "#shared.big.root.NewChild(\"ELEMENT\", \"c\", i)#></kelfor>");
    writeSiteFile("search.kls",
                  "<kelfor i = 1 to 50><kelset #shared.found# = "
                  "#shared.big.GetNodesByTagName(\"*\")#></kelfor>");
    // The document is made before any thread starts, so every thread finds shared.big.
    runOwn("make.kls");
    CZarvXML_Node* doc = sharedDocument("big");
    ASSERT_NE(doc, nullptr);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.emplace_back([&] { runOwn("add.kls"); });
    threads.emplace_back([&] { runOwn("add.kls"); });
    threads.emplace_back([&] { runOwn("search.kls"); });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            // Clones the whole document under its lock while the other threads add children and
            // search.
            CObjectRef copy(lockedClone(doc, 0));
            EXPECT_NE(copy.get(), nullptr);
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    CZarvXML_Node* root = dynamic_cast<CZarvXML_Node*>(doc->children().at(0).get());
    ASSERT_NE(root, nullptr);
    // Two add.kls runs of 200 NewChild calls each give 400 children. Searching and cloning add
    // none, so a lost insert shows as a smaller count.
    EXPECT_EQ(root->children().size(), 400u);
    // The by-name index of children must hold the same 400 nodes as the child list.
    const std::vector<CZarvXML*>* named = root->childrenNamed("c");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->size(), 400u);
}

TEST_F(XmlSharedTest, AGlobalizedDocumentIsLocked) {
    // kelXmlNode makes a document in the request's own variables; kelGlobalize moves it into
    // shared scope before NewChild runs on it.
    writeSiteFile("glob.kls",
                  "<kelXmlNode Name=\"loc\"><kelGlobalize Name=\"loc\">"
                  "<kelset #shared.tmp# = #shared.loc.NewChild(\"ELEMENT\", \"e\", \"\")#>");
    runOwn("glob.kls");
    CZarvXML_Node* doc = sharedDocument("loc");
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->isShared());
    EXPECT_NE(doc->ownLock(), nullptr);
    ASSERT_EQ(doc->children().size(), 1u);
    // A child added after globalizing is marked shared as well.
    EXPECT_TRUE(doc->children()[0].get()->isShared());
}

// Requests read a shared node's name at once: each gets a copy, so the
// name's buffer (whose share count has no lock) is never shared with a
// request's value (the thread sanitizer reports two counts that overlap; a
// lost count leaves the buffer's count changed).
TEST_F(XmlSharedTest, RequestsReadingASharedNodesNameAtOnce) {
    writeSiteFile("make.kls",
                  "<kelXmlParse DomRoot=\"shared.doc\"><root><a/></root></kelXmlParse>");
    writeSiteFile(
        "names.kls",
        "<kelfor i = 1 to 2000><kelset t = #shared.doc.root.TagName()#>"
        "<kelset n = #shared.doc.root.GetNodeName()#></kelfor><kelprint>#t#,#n#</kelprint>");
    runOwn("make.kls");
    CZarvXML_Node* doc = sharedDocument("doc");
    ASSERT_NE(doc, nullptr);
    CZarvObject* root = doc->children().at(0).get();
    // Read after make.kls has ended, while no request holds the name, as the base the final check
    // compares with.
    const int countBefore = root->name().shareCount();
    std::vector<std::string> pages(3);
    std::vector<std::thread> threads;
    for (std::string& page : pages)
        threads.emplace_back([&] { page = runOwn("names.kls"); });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& page : pages)
        EXPECT_NE(page.find("root,root"), std::string::npos) << page;
    EXPECT_EQ(root->name().shareCount(), countBefore);
}

}  // namespace

}  // namespace xml_shared_test
