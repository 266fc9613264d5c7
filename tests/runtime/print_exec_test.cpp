// The query output loops: kelprint over rows, row windows and groups,
// kelmail's messages per group or row, kelprinttable over a query, a
// delimited file or an array, and kelprint File=.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/query_output.h"
#include "server/objects/zarv_recordset.h"
#include "server/executors/print_exec.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/object_test_refs.h"
#include "tests/support/mail_kit.h"

namespace print_exec_test {

using namespace runtime_kit;
using namespace interp_kit;

namespace {

class PrintExecTest : public SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        registerAllBuiltins();
        clearMailQueue();
        data_ = useWritableFolder("/data");
        context_ = newRoot();
        context_->currentScript = (site_ + "/page.kls").c_str();
    }
    void TearDown() override {
        clearMailQueue();
        SiteRuntimeTest::TearDown();
    }

    // A program-built query in the local variable `name`: columns, then rows
    // of cells.
    CZarvRecordset* addQuery(const char* name, std::vector<const char*> columns,
                             std::vector<std::vector<const char*>> rows) {
        CZarvRecordset* query =
            newRecordset(&context_->localScope, name, static_cast<int>(columns.size()));
        for (size_t c = 0; c < columns.size(); ++c)
            setRecordsetColumnName(query, static_cast<int>(c + 1), columns[c]);
        for (const auto& cells : rows) {
            RowNode* row = addRecordsetRow(query);
            for (size_t c = 0; c < cells.size(); ++c)
                setRowCell(row, static_cast<int>(c + 1), cells[c]);
        }
        query->rows().moveFirst();
        context_->localScope.storeObjectMember(name, query);
        return query;
    }
    CZarvRecordset* fiveRows() { return addQuery("q", {"n"}, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}); }

    std::string run(const std::string& script) {
        code_.reset(new Compiled(script));
        if (!code_->ok())
            return "<compile>";
        int r = executeInstructions(context_.get(), code_->code(), 0, nullptr);
        return pageOf(*context_).page + (r == 0 ? "<fail>" : "");
    }
    // A program-built query of one column n holding 1 .. rows, kept in the
    // shared scope under `name` (the caller deletes the variable); with
    // `mailbox`, a POP3 mail box object of that one column and those rows,
    // never connected.
    static CZarvRecordset* addSharedQuery(CScriptContext* context, const char* name, int rows,
                                          bool mailbox = false) {
        CZarvRecordset* query =
            mailbox ? newRecordsetForPop(&GlobalScope, name, "127.0.0.1", 1, "u", "p", 1, true)
                    : newRecordset(&GlobalScope, name, 1);
        if (query == nullptr)
            return nullptr;
        query->setColumnCount(1);
        setRecordsetColumnName(query, 1, "n");
        for (int row = 1; row <= rows; ++row)
            setRowCell(addRecordsetRow(query), 1, std::to_string(row).c_str());
        query->rows().moveFirst();
        TestRef ref(name);
        return lockedStoreObject(context, GlobalScope, ref, query) ? query : nullptr;
    }
    // Runs the script as one request of its own on another thread; its page
    // ("<fail>" appended when the walk failed), or "<hang>" when it has not
    // ended within a minute (the thread is then left behind). The request's
    // context is gone when its page is handed back.
    std::string requestOnThread(const std::string& script) {
        auto page = std::make_shared<std::string>();
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> end = ended->get_future();
        std::thread request([this, script, page, ended] {
            {
                std::unique_ptr<CScriptContext> context = newRoot();
                Compiled code(script);
                if (!code.ok()) {
                    *page = "<compile>";
                } else {
                    int result = executeInstructions(context.get(), code.code(), 0, nullptr);
                    *page = pageOf(*context).page + (result == 0 ? "<fail>" : "");
                }
            }
            ended->set_value();
        });
        if (end.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            request.detach();
            return "<hang>";
        }
        request.join();
        return *page;
    }
    std::string errorCode() { return errorField(*context_, "ERRORCODE"); }
    // The page is the error page of that code and the walk failed.
    static bool failedWith(const std::string& page, const std::string& code) {
        return page.find("Error Code = " + code + ":") != std::string::npos && page.size() >= 6 &&
               page.compare(page.size() - 6, 6, "<fail>") == 0;
    }

    std::string data_;
    std::unique_ptr<Compiled> code_;
};

TEST_F(PrintExecTest, BodyWithoutQueryRunsOnce) {
    EXPECT_EQ(run("<kelset n = 3><kelprint>n=#n#, sum=#n + 2#</kelprint>"), "n=3, sum=5");
    EXPECT_EQ(run("<kelfor i = 1 TO 3><kelprint>[#i#]</kelprint></kelfor>"), "n=3, sum=5[1][2][3]");
}

TEST_F(PrintExecTest, RowWindowLeavesTheCursorOnTheFirstRow) {
    CZarvRecordset* query = fiveRows();
    EXPECT_EQ(run("<kelprint query=\"q\" startrow=3 maxrows=2>[#n#]</kelprint>"), "[3][4]");
    EXPECT_EQ(query->rows().rowNumber, 1);
    EXPECT_EQ(query->rows().inLoop, 0);
    EXPECT_EQ(context_->currentRow, nullptr);
}

TEST_F(PrintExecTest, CurrentRowAndRecordCountCountTheRowsInTheLoop) {
    fiveRows();
    EXPECT_EQ(
        run("<kelprint query=\"q\">#CurrentRow()#/#q.RECORDCOUNT#,</kelprint>#q.RECORDCOUNT#"),
        "1/1,2/2,3/3,4/4,5/5,5");
}

TEST_F(PrintExecTest, GroupedPrintGivesHeaderDetailAndFooterPerGroup) {
    addQuery("q", {"dept", "name"}, {{"A", "ann"}, {"A", "bob"}, {"B", "cid"}});
    EXPECT_EQ(run("<kelprint query=\"q\" group=\"dept\">[#dept#:"
                  "<kelprint>(#name#)</kelprint>"
                  ":#dept#]</kelprint>"),
              "[A:(ann)(bob):A][B:(cid):B]");
}

TEST_F(PrintExecTest, NestedPrintOfTheSameQueryPrintsOneRowOfAnotherQueryAll) {
    fiveRows();
    addQuery("r", {"m"}, {{"x"}, {"y"}});
    EXPECT_EQ(
        run("<kelprint query=\"q\" maxrows=2>#n#<kelprint query=\"q\">=#n#</kelprint>;</kelprint>"),
        "1=1;2=2;");
    EXPECT_EQ(
        run("<kelprint query=\"q\" maxrows=2>#n#:<kelprint query=\"r\">#m#</kelprint>;</kelprint>"),
        "1=1;2=2;1:xy;2:xy;");
}

TEST_F(PrintExecTest, UnknownQueryFails) {
    EXPECT_EQ(run("<kelprint query=\"nothing\">x</kelprint>"), "<fail>");
}

TEST_F(PrintExecTest, MailWithGroupSendsAMessagePerGroupWithoutOnePerRow) {
    int savedLevel = currentLogLevel();
    setLogLevel(3);
    addQuery("q", {"dept"}, {{"A"}, {"A"}, {"B"}});
    ASSERT_EQ(
        run("<kelmail query=\"q\" group=\"dept\" To=\"b@y\" Subject=\"#dept#\">#dept#</kelmail>"),
        "");
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 2u);
    clearMailQueue();
    ASSERT_EQ(run("<kelmail query=\"q\" To=\"b@y\">#dept#</kelmail>"), "");
    EXPECT_EQ(zarvtest::queuedMails().size(), 3u);
    EXPECT_NE(logText().find("A mail definition started"), std::string::npos);
    setLogLevel(savedLevel);
}

TEST_F(PrintExecTest, TableStartsAndCells) {
    fiveRows();
    struct Case {
        const char* attributes;
        const char* column;
        const char* expected;
    } cases[] = {
        {"htmltable tablewidth=80 colspacing=2 border=1 ColPadding=3 colheaders=0 maxrows=0", "",
         "<TABLE WIDTH=\"80%\" CELLSPACING=\"2\"  BORDER CELLPADDING=3></TABLE>"},
        {"htmltable widthstyle=\"pixel\" colspacing=0 colheaders=0 maxrows=0", "",
         "<TABLE CELLSPACING=\"0\" ></TABLE>"},
        {"htmltable border=3 colheaders=0 maxrows=1",
         "<kelprinttablecol width=30 align=\"right\" text=\"abc\">",
         "<TABLE CELLSPACING=\"2\"  BORDER=3><TR><TD WIDTH=30%  "
         "ALIGN=RIGHT>abc</TD></TR>\n</TABLE>"},
        {"htmltable widthstyle=\"Pixel\" maxrows=1",
         "<kelprinttablecol width=10 header=\"H\" headerAlign=\"center\" headerbgcolor=\"red\" "
         "text=\"#n#\" bgcolor=\"blue\" valign=\"top\">",
         "<TABLE CELLSPACING=\"2\" ><TR><TH WIDTH=10 ALIGN=MIDDLE BGCOLOR=red>H</TH></TR>\n"
         "<TR><TD WIDTH=10  VALIGN=TOP BGCOLOR=blue>1</TD></TR>\n</TABLE>"},
        {"colheaders=0 maxrows=1", "<kelprinttablecol width=6 align=2 text=\"abc\">",
         "<PRE><TT>\n abc    \n</TT></PRE>"},
        {"maxrows=1 headerlines=1 colspacing=0",
         "<kelprinttablecol width=6 header=\"abc\" text=\"x\">",
         "<PRE><TT>\n abc  \nx     \n</TT></PRE>"},
        {"colheaders=0 maxrows=1 colspacing=0", "<kelprinttablecol text=\"ab<b>cd</b>\">",
         "<PRE><TT>\nab<b>cd</b>                \n</TT></PRE>"},
        {"colheaders=0 startrow=4 colspacing=0", "<kelprinttablecol width=1 align=1 text=\"#n#\">",
         "<PRE><TT>\n4\n5\n</TT></PRE>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        context_ = newRoot();
        fiveRows();
        EXPECT_EQ(run(std::string("<kelprinttable query=\"q\" ") + c.attributes + ">" + c.column +
                      "</kelprinttable>"),
                  c.expected);
    }
}

TEST_F(PrintExecTest, VisibleLengthLeavesMarkupOut) {
    struct Case {
        const char* text;
        int length;
    } cases[] = {
        {"ab<b>cd</b>", 4}, {"x <a href=\"http://h/\">link</a>", 5}, {"a < b", 5}, {"<b x>y", 6},
        {"#n#", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visibleTextLength(c.text), c.length) << c.text;
}

TEST_F(PrintExecTest, ArrayTableFillsRowsColumnByColumn) {
    EXPECT_EQ(run("<kelset #a[]# = #ListToArray(\"p,q,r,s\")#>"
                  "<kelprinttable array=\"a\" htmltable colheaders=0>"
                  "<kelprinttablecol><kelprinttablecol></kelprinttable>"),
              "<TABLE CELLSPACING=\"2\" ><TR><TD >p</TD><TD >q</TD></TR>\n"
              "<TR><TD >r</TD><TD >s</TD></TR>\n</TABLE>");
    EXPECT_EQ(
        run("<kelprinttable array=\"a b\"><kelprinttablecol></kelprinttable>").find("<fail>") !=
            std::string::npos,
        true);
    EXPECT_EQ(errorCode(), "11010");
}

TEST_F(PrintExecTest, DelimitedFileBecomesColumnsCn) {
    writeFile(data_ + "/d.txt", "a,b\nc,d\n");
    writeFile(data_ + "/s.txt", "a;b;;c\r\nd;;e\n");
    const char* table =
        "colheaders=0 colspacing=0><kelprinttablecol width=4 text=\"#C1#\">"
        "<kelprinttablecol width=4 text=\"#C2#\"></kelprinttable>";
    EXPECT_EQ(run(std::string("<kelprinttable file=\"/data/d.txt\" ") + table),
              "<PRE><TT>\na   b   \nc   d   \n</TT></PRE>");
    EXPECT_EQ(context_->currentRow, nullptr);
    context_ = newRoot();
    EXPECT_EQ(run(std::string("<kelprinttable file=\"/data/s.txt\" delimiter=\";;\" ") + table),
              "<PRE><TT>\na;b c   \nd   e   \n</TT></PRE>");
    context_ = newRoot();
    EXPECT_TRUE(
        failedWith(run(std::string("<kelprinttable file=\"/data/none.txt\" ") + table), "10260"));
    EXPECT_EQ(errorCode(), "10260");
}

TEST_F(PrintExecTest, FileCopyEscapesPreformatsAndCopiesBinary) {
    writeFile(data_ + "/t.txt", "a<b\nc");
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>(i * 7 % 256);
    writeFile(data_ + "/b.bin", binary);
    struct Case {
        const char* attributes;
        std::string expected;
    } cases[] = {
        {"File=\"/data/t.txt\" Htmlformat=\"ON\"", "a&lt;b<BR>\nc"},
        {"File=\"/data/t.txt\" Htmlformat=\"on\" Preformat=\"ON\"", "<PRE>\na&lt;b\nc</PRE>\n"},
        {"File=\"/data/t.txt\"", "a<b\nc"},
        {"File=\"/data/b.bin\" Binaryfile=1", binary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        context_ = newRoot();
        EXPECT_EQ(run(std::string("<kelprint ") + c.attributes + "></kelprint>"), c.expected);
    }
    context_ = newRoot();
    EXPECT_TRUE(failedWith(run("<kelprint File=\"/data/none.txt\"></kelprint>"), "10260"));
    EXPECT_EQ(errorCode(), "10260");
    EXPECT_EQ(errorField(*context_, "FILENAME"), "/data/none.txt");
    context_ = newRoot();
    EXPECT_TRUE(failedWith(run("<kelprint File=\"/data/../../etc/passwd\"></kelprint>"), "10510"));
    EXPECT_EQ(errorCode(), "10510");
}

TEST_F(PrintExecTest, MailFileGoesIntoTheMessageOnly) {
    writeFile(data_ + "/t.txt", "hello\n");
    ASSERT_EQ(run("<kelmail To=\"b@y\" File=\"/data/t.txt\"></kelmail>"), "");
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 1u);
}

// Two requests loop over one query kept in the shared scope at once: the
// loops share its one cursor, yet each sees every row once and in order, as
// it does alone (the thread sanitizer reports two moves that overlap).
TEST_F(PrintExecTest, TwoRequestsLoopingOneSharedQueryEachSeeEveryRowInOrder) {
    const int kRows = 30;
    const int kRuns = 40;
    TestRef name("loopQuery");
    {
        CZarvRecordset* query = newRecordset(&GlobalScope, "loopQuery", 1);
        ASSERT_NE(query, nullptr);
        setRecordsetColumnName(query, 1, "n");
        for (int row = 1; row <= kRows; ++row)
            setRowCell(addRecordsetRow(query), 1, std::to_string(row).c_str());
        query->rows().moveFirst();
        ASSERT_TRUE(lockedStoreObject(context_.get(), GlobalScope, name, query));
    }
    const char* loops[] = {
        "<kelprint query=\"shared.loopQuery\">#n#,</kelprint>",
        ("<kelprinttable query=\"shared.loopQuery\" colheaders=0 colspacing=0>"
         "<kelprinttablecol width=3 text=\"#n#\"></kelprinttable>"),
        "<kelselect name=\"s\" query=\"shared.loopQuery\" value=#n# display=#n#></kelselect>",
        "<kelmail query=\"shared.loopQuery\" To=\"#who#@y\" Subject=\"#n#\">x</kelmail>",
    };
    // One request of the page on the calling thread; its page, or "<fail>".
    auto request = [this](const std::string& who, const char* loop) {
        std::unique_ptr<CScriptContext> context = newRoot();
        Compiled code("<kelset who = \"" + who + "\">" + loop);
        if (!code.ok())
            return std::string("<compile>");
        int result = executeInstructions(context.get(), code.code(), 0, nullptr);
        return result != 0 ? pageOf(*context).page : std::string("<fail>");
    };
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        clearMailQueue();
        const std::string alone = request("alone", loop);
        ASSERT_EQ(alone.find("<fail>"), std::string::npos);
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        auto looper = [&](std::string who) {
            ready++;
            while (ready.load() < 2)
                std::this_thread::yield();
            for (int run = 0; run < kRuns; ++run)
                if (request(who, loop) != alone)
                    wrong++;
        };
        std::thread first(looper, "a");
        std::thread second(looper, "b");
        first.join();
        second.join();
        EXPECT_EQ(wrong.load(), 0);
        // kelmail prints nothing: its rows are the subjects of each
        // request's messages, in the order they were queued.
        std::map<std::string, std::string> subjects;
        for (const MailMessage& mail : zarvtest::queuedMails())
            subjects[mail.to] += mail.subject + ",";
        std::string everyRow;
        for (int row = 1; row <= kRows; ++row)
            everyRow += std::to_string(row) + ",";
        for (const auto& [to, seen] : subjects) {
            std::string expected = everyRow;
            for (int run = to == "alone@y" ? 1 : kRuns; run > 1; --run)
                expected += everyRow;
            EXPECT_TRUE(seen == expected) << to << " was sent the rows " << seen.substr(0, 200);
        }
    }
    clearMailQueue();
    EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, name));
}

// A cursor move on a shared query inside a loop over it moves the loop's
// cursor, as it does on a query of one request (it used to wait for the
// writer lock while its own loop held the reader lock, for ever).
TEST_F(PrintExecTest, CursorMoveInsideALoopOverASharedQueryMovesTheLoop) {
    struct Case {
        const char* move;
        const char* page;
    } cases[] = {{"MoveNext", "1,3,5,"}, {"MoveLast", "1,"}};
    TestRef name("movedQuery");
    ASSERT_NE(addSharedQuery(context_.get(), "movedQuery", 5), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        context_ = newRoot();
        fiveRows();
        std::string body = std::string("#n#<kelset m = #") + c.move + "(";
        EXPECT_EQ(run("<kelprint query=\"q\">" + body + "q)#>,</kelprint>"), c.page);
        EXPECT_EQ(requestOnThread("<kelprint query=\"shared.movedQuery\">" + body +
                                  "shared.movedQuery)#>,</kelprint>"),
                  c.page);
    }
    // A change to the query's rows cannot wait for its own loop to end: the
    // call fails with its own error.
    for (const char* change :
         {"QueryAddRow(shared.movedQuery)", "QuerySetCell(shared.movedQuery, 1, 9)",
          "QueryAddColumn(shared.movedQuery, \"m\")"}) {
        SCOPED_TRACE(change);
        std::string page =
            requestOnThread("<kelprint query=\"shared.movedQuery\">#n#<kelset m = #" +
                            std::string(change) + "#></kelprint>");
        EXPECT_EQ(page.substr(0, 1), "1");
        EXPECT_EQ(page.substr(page.size() - 6), "<fail>");
        EXPECT_TRUE(failedWith(page, "12151")) << page.substr(0, 300);
    }
    EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, name));
}

// Inside a loop over a shared query or mail box, work that takes the writer
// lock of that same object waited for ever for the reader lock its own loop
// holds. A column list reads the rows beside the loop and puts its cursor
// back, as it does on a query of one request; a mail box command or retrieval
// fails with its error, before it touches the mail box. A tag or call that
// puts a new query into the looped variable locks only the new one: the loop
// goes on over the rows it started with.
TEST_F(PrintExecTest, WriterWorkInsideALoopOverTheSameSharedObjectDoesNotWaitForTheLoop) {
    struct Case {
        const char* name;  // the shared variable, one of its own per case
        bool mailbox;
        const char* body;   // the loop's body; $ stands for the variable
        const char* page;   // the whole page, or null for the error page of
        const char* error;  // this code after the first row's text
    } cases[] = {
        {"listedQuery", false, "#n#:#ValueList($.n)#;", "1:1,2,3;2:1,2,3;3:1,2,3;", nullptr},
        {"quotedQuery", false, "#n#:#QuotedValueList($.n, \"-\")#;",
         "1:'1'-'2'-'3';2:'1'-'2'-'3';3:'1'-'2'-'3';", nullptr},
        {"renewedQuery", false, "#n#<kelset made = #QueryNew($, \"a\")#>", "123", nullptr},
        {"listedFolder", false, "#n#<keldir Path=\"/data\" Name=\"$\">", "123", nullptr},
        {"deletedBox", true, "#n#<kelpopdelete MailBox=\"#$#\">", nullptr, "15030"},
        {"deletedRowBox", true, "#n#<kelpopdelete MailBox=\"#$#\" MessageNumber=\"#n#\">", nullptr,
         "15030"},
        {"resetBox", true, "#n#<kelpopreset MailBox=\"#$#\">", nullptr, "15030"},
        {"closedBox", true, "#n#<kelpopclose MailBox=\"#$#\">", nullptr, "15030"},
        {"retrievedBox", true, "#n#<kelpopretrieve MailBox=\"#$#\">", nullptr, "15020"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TestRef name(c.name);
        CZarvRecordset* looped = addSharedQuery(context_.get(), c.name, 3, c.mailbox);
        ASSERT_NE(looped, nullptr);
        CObjectRef held(looped);
        std::string body = c.body;
        for (size_t at = body.find('$'); at != std::string::npos; at = body.find('$', at))
            body.replace(at, 1, std::string("shared.") + c.name);
        std::string page = requestOnThread("<kelprint query=\"shared." + std::string(c.name) +
                                           "\">" + body + "</kelprint>");
        if (c.page != nullptr) {
            EXPECT_EQ(page, c.page);
        } else {
            EXPECT_EQ(page.substr(0, 1), "1");
            EXPECT_TRUE(failedWith(page, c.error)) << page;
            EXPECT_NE(page.find("inside a loop of its own page"), std::string::npos);
        }
        // The looped rows are all still there.
        EXPECT_EQ(looped->rowsFetched, 3);
        EXPECT_EQ(looped->columns().count(vxstring("n")), 1u);
        EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, name));
    }
}

// A request nesting a loop over shared query b in a loop over shared query a,
// while another request loops over b and nests a loop over a: each waits for
// the other for ever unless a nested loop's wait ends. The request whose wait
// ends gets 12150 and gives back its loops; the other one goes on.
TEST_F(PrintExecTest, NestedLoopsOverSharedQueriesInOppositeOrdersDoNotDeadlock) {
    TestRef nameA("nestA");
    TestRef nameB("nestB");
    CZarvRecordset* a = addSharedQuery(context_.get(), "nestA", 2);
    CZarvRecordset* b = addSharedQuery(context_.get(), "nestB", 2);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    b->nestedLoopWait = std::chrono::milliseconds(200);
    {
        // This thread stands for the request that loops over b first.
        QueryLoopGuard loopingB;
        ASSERT_TRUE(loopingB.hold(b));
        std::future<std::string> page = std::async(std::launch::async, [this] {
            return requestOnThread(
                "<kelprint query=\"shared.nestA\">#n#"
                "<kelprint query=\"shared.nestB\">#n#</kelprint>;</kelprint>");
        });
        // Once the other request loops over a, its nested loop waits for b.
        while (!a->loopLock.held())
            std::this_thread::yield();
        QueryLoopGuard loopingA;
        EXPECT_TRUE(loopingA.hold(a));
        EXPECT_TRUE(failedWith(page.get(), "12150"));
    }
    // Without the other request both loops run in full.
    EXPECT_EQ(requestOnThread("<kelprint query=\"shared.nestA\">#n#"
                              "<kelprint query=\"shared.nestB\">#n#</kelprint>;</kelprint>"),
              "112;212;");
    EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, nameA));
    EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, nameB));
}

// Two requests each loop over one shared query and, inside, change the one
// the other loops over: each waits for the writer side of the other's query
// while its own loop holds the reader side of its own, both for ever unless a
// wait ends. Both loops first read a third shared query that this thread
// keeps under its writer side until both requests are inside their loops, so
// the two changes always meet. The first request's wait is the short one: it
// gets 12152 and gives back its loop, and the second one goes on.
TEST_F(PrintExecTest, ChangesAcrossTwoLoopsOverSharedQueriesDoNotDeadlock) {
    struct Case {
        const char* change;  // inside the loop over a; $ stands for b
        bool mailbox;        // b is a shared mail box
    } cases[] = {
        {"<kelset r = #QueryAddRow($)#>", false},
        {"<kelset r = #QuerySetCell($, 1, 9, 1)#>", false},
        {"<kelset r = #QueryAddColumn($, \"m\")#>", false},
        {"<kelset r = #MoveNext($)#>", false},
        {"<kelset r = #ValueList($.n)#>", false},
        {"<kelpopdelete MailBox=\"#$#\">", true},
        {"<kelpopretrieve MailBox=\"#$#\">", true},
    };
    TestRef gateName("crossGate");
    CZarvRecordset* gate = addSharedQuery(context_.get(), "crossGate", 1);
    ASSERT_NE(gate, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        TestRef nameA("crossA");
        TestRef nameB("crossB");
        CZarvRecordset* a = addSharedQuery(context_.get(), "crossA", 2);
        CZarvRecordset* b = addSharedQuery(context_.get(), "crossB", 2, c.mailbox);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        b->nestedLoopWait = std::chrono::milliseconds(200);
        a->nestedLoopWait = std::chrono::seconds(30);
        std::string change = c.change;
        change.replace(change.find('$'), 1, "shared.crossB");
        const std::string first =
            "<kelprint query=\"shared.crossA\"><kelset g = #shared.crossGate.n#>#n#" + change +
            "</kelprint>";
        const std::string second =
            "<kelprint query=\"shared.crossB\"><kelset g = #shared.crossGate.n#>"
            "#n#<kelset r = #QueryAddRow(shared.crossA)#></kelprint>";
        std::future<std::string> firstPage;
        std::future<std::string> secondPage;
        {
            ObjectLockGuard closed(gate, true);
            firstPage = std::async(std::launch::async, [&] { return requestOnThread(first); });
            secondPage = std::async(std::launch::async, [&] { return requestOnThread(second); });
            // Both requests are inside their loops once both wait for the gate
            // (a page that ends early ends the wait for it).
            while (gate->ownLock()->waiting() < 2 &&
                   firstPage.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
                   secondPage.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            }
        }
        const std::string pageA = firstPage.get();
        const std::string pageB = secondPage.get();
        // A request still waiting is left behind holding the queries.
        ASSERT_NE(pageA, "<hang>");
        ASSERT_NE(pageB, "<hang>");
        EXPECT_EQ(pageA.substr(0, 1), "1");
        EXPECT_TRUE(failedWith(pageA, "12152")) << pageA.substr(0, 300);
        EXPECT_EQ(pageB, "12");
        // The second request added its rows to a; b lost nothing.
        EXPECT_EQ(a->rowsFetched, 4);
        EXPECT_EQ(b->rowsFetched, 2);
        EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, nameA));
        EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, nameB));
    }
    EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, gateName));
}

// A change to a shared query by a request outside any loop cannot be part of
// such a wait: it waits for another request's loop over the query to end, as
// long as that takes, and then changes it (here with no wait left for a
// request that loops).
TEST_F(PrintExecTest, AChangeOutsideAnyLoopWaitsForALoopOverTheSharedQuery) {
    TestRef name("waitedQuery");
    CZarvRecordset* query = addSharedQuery(context_.get(), "waitedQuery", 2);
    ASSERT_NE(query, nullptr);
    query->nestedLoopWait = std::chrono::milliseconds(0);
    std::future<std::string> page;
    {
        // This thread stands for a request looping over the query.
        QueryLoopGuard looping;
        ASSERT_TRUE(looping.hold(query));
        ObjectLockGuard reading(query, false);
        page = std::async(std::launch::async, [this] {
            return requestOnThread("<kelset r = #QueryAddRow(shared.waitedQuery)#>added");
        });
        while (query->ownLock()->waiting() == 0 &&
               page.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        EXPECT_EQ(page.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    EXPECT_EQ(page.get(), "added");
    EXPECT_EQ(query->rowsFetched, 3);
    EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, name));
}

// One request loops over a shared query while another reads its current row
// and RECORDCOUNT outside any loop: each read gives a whole cell of some row
// and a count it could be, whatever row the loop is on (the thread sanitizer
// reports a cursor read while the loop moves it). A read may also find the
// loop past its last row: the reading page then ends with its error.
TEST_F(PrintExecTest, ReadingASharedQueryWhileAnotherRequestLoopsOverIt) {
    const int kRows = 20;
    TestRef name("readQuery");
    ASSERT_NE(addSharedQuery(context_.get(), "readQuery", kRows), nullptr);
    std::atomic<bool> looping{true};
    std::thread looper([&] {
        for (int run = 0; run < 50; ++run)
            requestOnThread("<kelprint query=\"shared.readQuery\">#n#</kelprint>");
        looping = false;
    });
    int reads = 0;
    int wrong = 0;
    while (looping.load()) {
        std::string page = requestOnThread(
            "<kelfor i = 1 to 50><r>#shared.readQuery.n#/"
            "#shared.readQuery.RECORDCOUNT#</r></kelfor>");
        for (size_t at = page.find("<r>"); at != std::string::npos; at = page.find("<r>", at + 1)) {
            // The read that found the loop past its last row ended the page.
            if (page.compare(at + 3, 4, "<HR>") == 0)
                break;
            size_t end = page.find("</r>", at);
            if (end == std::string::npos)
                break;
            int cell = 0;
            int count = 0;
            if (std::sscanf(page.substr(at + 3, end - at - 3).c_str(), "%d/%d", &cell, &count) !=
                    2 ||
                cell < 1 || cell > kRows || count < 1 || count > kRows)
                ++wrong;
            ++reads;
        }
    }
    looper.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(sharedDeleteVariable(context_.get(), GlobalScope, name));
}

}  // namespace

}  // namespace print_exec_test
