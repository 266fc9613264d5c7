// The form tags at run time, in-process: the FORM, INPUT, SELECT and OPTION
// markup, the generated check functions and the library groups they flag,
// session parameters carried into a form, and the whole page with its
// script block through the page runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/compiler/opcodes/form.h"
#include "server/compiler/opcodes/input.h"
#include "server/compiler/opcodes/select.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/interpreter.h"
#include "server/executors/form_exec.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"

namespace form_exec_test {

using namespace runtime_kit;
using namespace interp_kit;

namespace {

// Compiles markup and executes it in-process against a root context, then reads back what the tag
// executors left: the page text, the check-function code gathered in validationCode and the
// per-group library flags. Tests that run several scripts replace context_ with newRoot() between
// runs so these start empty.
class FormExecTest : public SiteRuntimeTest {
protected:
    // Builtins are registered before any script is compiled, and currentScript is set to a page
    // path under the site directory prepared by SiteRuntimeTest.
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        registerAllBuiltins();
        context_ = newRoot();
        context_->currentScript = (site_ + "/page.kls").c_str();
    }

    // Returns the page text with a marker rather than failing outright: "<compile>" alone when
    // compilation fails, or the partial page followed by "<fail>" when executeInstructions returns
    // 0, so tests can assert how far output got before a failure.
    std::string run(const std::string& script) {
        code_.reset(new Compiled(script));
        if (!code_->ok())
            return "<compile>";
        int r = executeInstructions(context_.get(), code_->code(), 0, nullptr);
        return pageOf(*context_).page + (r == 0 ? "<fail>" : "");
    }
    // validationCode is the JavaScript text that the form, input and select executors append to;
    // the tests compare it whole.
    std::string code() const { return static_cast<const char*>(context_->validationCode); }
    std::string flags() const {
        std::string text;
        // Each flag becomes one digit in index order, so flags {1,1,1,0} read as "1110".
        for (unsigned char flag : context_->scriptLibraryFlags)
            text += static_cast<char>('0' + flag);
        return text;
    }

    // Builds a recordset named name in the local scope. Columns and cells are numbered from 1, so
    // columns {"id","label"} become columns 1 and 2, and each inner vector fills one row in order.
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
        // Rewinds to the first row so a test starts from a known position, then stores the
        // recordset under the same name so Query=name in the markup finds it.
        query->rows().moveFirst();
        context_->localScope.storeObjectMember(name, query);
        return query;
    }

    // Holds the last compiled script for the rest of the test; each run() replaces it.
    std::unique_ptr<Compiled> code_;
};

// Expected text of the block that follows every generated check condition: it calls the error
// handler with the form, the element, the element's value and the message, and returns false from
// the check function when the handler does. For example tail("myError", "d", "Error in d") gives a
// block calling myError(_ZV_this, _ZV_this.d, _ZV_this.d.value, "Error in d").
std::string tail(const char* onError, const char* name, const char* message) {
    return std::string("  {\n    if (!") + onError + "(_ZV_this, _ZV_this." + name + ", _ZV_this." +
           name + ".value, \"" + message + "\"))\n    {\n      return false;\n    }\n  }\n";
}

TEST(FormExecutors, AreTheTagsOwn) {
    // findExecutorRow must return a row for each of the three form opcodes; the streamed opcode
    // names the one that lacks it.
    for (int opcode : {OP_FORM, OP_INPUT, OP_SELECT})
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
}

TEST_F(FormExecTest, FormWritesItsElementAndFramesTheCheckFunction) {
    // The first form gets the default name ZarvForm_1, a quoted ACTION and METHOD=POST. The second
    // keeps its own Name, writes Target as given, and with Method=get writes no METHOD at all. The
    // numbers in both OnSubmit handlers come from one counter, whether the form is named or not.
    EXPECT_EQ(run("<kelform Action=\"next.kls\"><kelinput Name=\"age\" Validate=\"integer\" "
                  "Required=\"YES\" Message=\"Age?\"></kelform>"
                  "<kelform Name=\"two\" Target=_top Method=get></kelform>"),
              "<FORM NAME=\"ZarvForm_1\" ACTION=\"next.kls\" METHOD=POST "
              "OnSubmit=\"return _Zarv_checkForm_1(this)\">\n"
              "<INPUT TYPE=\"TEXT\" NAME=\"age\">\n"
              "</FORM>\n"
              "<FORM NAME=\"two\" Target=_top OnSubmit=\"return _Zarv_checkForm_2(this)\">\n"
              "</FORM>\n");
    // The input's Required check comes before its integer check, and both carry Message. The
    // second form has no inputs, so its function only returns true.
    EXPECT_EQ(code(),
              "function  _Zarv_checkForm_1(_ZV_this)\n{\n"
              "  if (!_Zarv_hasValue(_ZV_this.age,\"TEXT\"))\n" +
                  tail("_Zarv_onError", "age", "Age?") +
                  "  if (!_Zarv_checkinteger(_ZV_this.age.value))\n" +
                  tail("_Zarv_onError", "age", "Age?") +
                  "  return true;\n}\n"
                  "function  _Zarv_checkForm_2(_ZV_this)\n{\n  return true;\n}\n");
    // The first three library groups are flagged (the error handler, the value test and the group
    // holding the integer check), and the fourth is not.
    EXPECT_EQ(flags(), "1110");
    // Two forms were written and the counter stands at 3, the number the next form would take.
    EXPECT_EQ(context_->formCounter, 3);
}

TEST_F(FormExecTest, OnSubmitEndsTheFunctionReadingTheFormArgument) {
    // The OnSubmit text goes into the check function ahead of the closing return true, with this
    // rewritten to _ZV_this. thisone is left alone, so only the whole word is replaced.
    run("<kelform OnSubmit=\"return confirm(this.name+thisone)\"></kelform>");
    EXPECT_EQ(code(),
              "function  _Zarv_checkForm_1(_ZV_this)\n{\n"
              "\n  return confirm(_ZV_this.name+thisone)\n"
              "  return true;\n}\n");
}

TEST_F(FormExecTest, FailingBodyStillClosesFormAndFunction) {
    // e is empty, so Name=#e# makes the input fail; the run stops there, yet the form's closing
    // tag and its check function are still written.
    run("<kelset e = \"\"><kelform><kelinput Name=#e#></kelform>after");
    std::string page = pageOf(*context_).page;
    EXPECT_NE(page.find("</FORM>\n"), std::string::npos);
    // Execution ends at the failing input, so text after the form never reaches the page, while
    // the error output carries 17050.
    EXPECT_EQ(page.find("after"), std::string::npos);
    EXPECT_NE(page.find("17050"), std::string::npos);
    // The failed input added no check, so the function holds only return true.
    EXPECT_EQ(code(), "function  _Zarv_checkForm_1(_ZV_this)\n{\n  return true;\n}\n");
}

TEST_F(FormExecTest, InputElementsAndTheirChecks) {
    // Each case runs one input tag alone and gives the element written to the page, the check code
    // appended and the library flags.
    struct Case {
        const char* tag;
        const char* element;
        // Empty when the attributes produce no check.
        std::string checks;
        const char* flags;
    };
    // Attributes are kept per type: radio keeps CHECKED but drops SIZE, password keeps SIZE but
    // drops MAXLENGTH, and text keeps VALUE (even when empty) and MAXLENGTH but drops CHECKED. A
    // date check defaults to mm/dd/yyyy and to a message naming field and format, and a given
    // format is trimmed of spaces. OnError replaces the handler and clears the first flag. A
    // missing range bound becomes null. Range or mask without arguments adds no check. FLOAT maps
    // to checknumber, mask sets the fourth flag instead of the third, and OnValidate replaces the
    // built-in check.
    const Case cases[] = {
        {"<kelinput Type=radio Name=r Checked=yes Size=4>",
         "<INPUT TYPE=\"RADIO\" NAME=\"r\" CHECKED>\n", "", "1000"},
        {"<kelinput Type=password Name=p MaxLength=8 Size=5>",
         "<INPUT TYPE=\"PASSWORD\" NAME=\"p\" SIZE=\"5\">\n", "", "1000"},
        {"<kelinput Name=t MaxLength=8 Value=\"\" Checked=yes>",
         "<INPUT TYPE=\"TEXT\" NAME=\"t\" VALUE=\"\" MAXLENGTH=\"8\">\n", "", "1000"},
        {"<kelinput Name=d Validate=date>", "<INPUT TYPE=\"TEXT\" NAME=\"d\">\n",
         "  if (!_Zarv_checkdate(_ZV_this.d.value, \"mm/dd/yyyy\"))\n" +
             tail("_Zarv_onError", "d", "Please enter d mm/dd/yyyy"),
         "1010"},
        {"<kelinput Name=d Validate=\"date( dd.mm.yyyy )\" OnError=myError>",
         "<INPUT TYPE=\"TEXT\" NAME=\"d\">\n",
         "  if (!_Zarv_checkdate(_ZV_this.d.value, \"dd.mm.yyyy\"))\n" +
             tail("myError", "d", "Error in d"),
         "0010"},
        {"<kelinput Name=q Validate=\"range(1,10)\">", "<INPUT TYPE=\"TEXT\" NAME=\"q\">\n",
         "  if (!_Zarv_checkrange(_ZV_this.q.value, 1, 10))\n" +
             tail("_Zarv_onError", "q", "Error in q"),
         "1010"},
        {"<kelinput Name=q Validate=\"Range(,-10)\">", "<INPUT TYPE=\"TEXT\" NAME=\"q\">\n",
         "  if (!_Zarv_checkrange(_ZV_this.q.value, null, -10))\n" +
             tail("_Zarv_onError", "q", "Error in q"),
         "1010"},
        {"<kelinput Name=q Validate=\"range(5)\">", "<INPUT TYPE=\"TEXT\" NAME=\"q\">\n",
         "  if (!_Zarv_checkrange(_ZV_this.q.value, 5, null))\n" +
             tail("_Zarv_onError", "q", "Error in q"),
         "1010"},
        {"<kelinput Name=q Validate=range>", "<INPUT TYPE=\"TEXT\" NAME=\"q\">\n", "", "1000"},
        {"<kelinput Name=f Validate=FLOAT Message=\"Float!\">",
         "<INPUT TYPE=\"TEXT\" NAME=\"f\">\n",
         "  if (!_Zarv_checknumber(_ZV_this.f.value))\n" + tail("_Zarv_onError", "f", "Float!"),
         "1010"},
        {"<kelinput Name=m Validate=\"mask(000-0000)\">", "<INPUT TYPE=\"TEXT\" NAME=\"m\">\n",
         "  if (!_Zarv_checkmask(_ZV_this.m.value, \"000-0000\"))\n" +
             tail("_Zarv_onError", "m", "Error in m"),
         "1001"},
        {"<kelinput Name=m Validate=mask>", "<INPUT TYPE=\"TEXT\" NAME=\"m\">\n", "", "1000"},
        {"<kelinput Name=o Validate=integer OnValidate=mine Required=yes>",
         "<INPUT TYPE=\"TEXT\" NAME=\"o\">\n",
         "  if (!_Zarv_hasValue(_ZV_this.o,\"TEXT\"))\n" +
             tail("_Zarv_onError", "o", "Error in o") +
             "  if (!mine(_ZV_this, _ZV_this.o, _ZV_this.o.value))\n" +
             tail("_Zarv_onError", "o", "Error in o"),
         "1100"},
        {"<kelinput Name=d Validate=date Required=YES>", "<INPUT TYPE=\"TEXT\" NAME=\"d\">\n",
         "  if (!_Zarv_hasValue(_ZV_this.d,\"TEXT\"))\n" + tail("_Zarv_onError", "d", "") +
             "  if (!_Zarv_checkdate(_ZV_this.d.value, \"mm/dd/yyyy\"))\n" +
             tail("_Zarv_onError", "d", "Please enter d mm/dd/yyyy"),
         "1110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // A fresh root per case, so validationCode, the flags and the form counter do not carry
        // over from the previous case.
        context_ = newRoot();
        EXPECT_EQ(run(c.tag), c.element);
        EXPECT_EQ(code(), c.checks);
        EXPECT_EQ(flags(), c.flags);
    }
}

TEST_F(FormExecTest, InputWithEmptyNameRaises17050) {
    // Even outside a form, an empty name stops the run: the error with code 17050 is written, no
    // INPUT element is, and run() reports failure with its marker at the end.
    std::string page = run("<kelset e = \"\"><kelinput Name=#e# Value=x>");
    EXPECT_NE(page.find("Error Code = 17050"), std::string::npos);
    EXPECT_EQ(page.find("<INPUT"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 6), "<fail>");
}

TEST_F(FormExecTest, SelectWritesOptionsFromAQueryAndKeepsItsPosition) {
    CZarvRecordset* query =
        addQuery("q", {"id", "label"}, {{"a", "Ann"}, {"B", "Bob"}, {"c", "Cid"}});
    query->rows().moveNext();  // the page stands on the second row
    // One OPTION is written per row, its VALUE from the Value expression and its text from
    // Display. Selected="b" marks the row whose value is B, so the match ignores case. The literal
    // OPTION in the tag body follows the generated ones.
    EXPECT_EQ(run("<kelselect Name=s Size=3 Multiple=yes Required=YES Query=q Value=#id# "
                  "Display=#label# Selected=\"b\"><OPTION>x</kelselect>"),
              "<SELECT NAME=\"s\" SIZE=\"3\" MULTIPLE>"
              "<OPTION VALUE='a'>Ann</OPTION>\n"
              "<OPTION VALUE='B' SELECTED>Bob</OPTION>\n"
              "<OPTION VALUE='c'>Cid</OPTION>\n"
              "<OPTION>x</SELECT>");
    // After the loop the query is back on the second row the page stood on, with inLoop cleared
    // and no current row left in the context.
    EXPECT_EQ(query->rows().rowNumber, 2);
    EXPECT_EQ(std::string(query->rows().getCell(0)), "B");
    EXPECT_EQ(query->rows().inLoop, 0);
    EXPECT_EQ(context_->currentRow, nullptr);
    // Required on a select adds a value test with the type SELECT and the default message naming
    // the field. There is no format check, so the third flag stays 0.
    EXPECT_EQ(code(), "  if (!_Zarv_hasValue(_ZV_this.s,\"SELECT\"))\n" +
                          tail("_Zarv_onError", "s", "Error in s"));
    EXPECT_EQ(flags(), "1100");
    // Without Display each option shows its value.
    context_ = newRoot();
    addQuery("q", {"id"}, {{"x"}, {"y"}});
    EXPECT_EQ(run("<kelselect Name=s Query=q Value=#id#></kelselect>"),
              "<SELECT NAME=\"s\"><OPTION VALUE='x'>x</OPTION>\n<OPTION VALUE='y'>y</OPTION>\n"
              "</SELECT>");
}

TEST_F(FormExecTest, SelectOverAMissingQueryFailsAfterItsStartTag) {
    // The start tag is already written when the missing query is found, so the page ends with it
    // and the failure marker, and the body x is never written.
    EXPECT_EQ(run("<kelselect Name=s Query=nothing Value=#id#>x</kelselect>"),
              "<SELECT NAME=\"s\"><fail>");
}

TEST_F(FormExecTest, SessionParametersReachActionAndHiddenFields) {
    // A session id arriving in the URL variables is also written into the form; its markup
    // characters exercise the escaping.
    context_->output->urlVars[vxstring("ZVSESSIONID")] = "\"><script>";
    // The URL-passed parameter is appended to the ACTION query string URL-encoded, so a b becomes
    // a%20b. The form-passed one becomes a hidden input with an HTML-escaped value. The undefined
    // parameter produces nothing and raises no error.
    EXPECT_EQ(run("<kelset u = \"a b\"><kelset f = \"<v>\">"
                  "<kelsessionparam Name=u PassBy=Url><kelsessionparam Name=f PassBy=Form>"
                  "<kelsessionparam Name=undefinedOne PassBy=Form>"
                  "<kelform Action=\"next.kls\"></kelform>"),
              "<FORM NAME=\"ZarvForm_1\" ACTION=\"next.kls?u=a%20b\" METHOD=POST "
              "OnSubmit=\"return _Zarv_checkForm_1(this)\">\n"
              "<INPUT TYPE=\"hidden\" NAME=\"f\" VALUE=\"&lt;v&gt;\">\n"
              "<INPUT TYPE=\"hidden\" NAME=\"ZVSESSIONID\" VALUE=\"&quot;&gt;&lt;script&gt;\">\n"
              "</FORM>\n");
    // Looking up the session parameters leaves quietLookups as it found it.
    EXPECT_EQ(context_->quietLookups, 0);
    context_ = newRoot();
    context_->quietLookups = 1;  // as kelvarexistcheck Off leaves it
    run("<kelset f = 1><kelsessionparam Name=f PassBy=Form><kelform></kelform>");
    // Starting from 1 the value is still 1 afterwards, so the lookups restore the prior setting
    // rather than clearing it.
    EXPECT_EQ(context_->quietLookups, 1);
}

// The whole page: the check functions go out in the header block's script
// block with each needed library group once; a called template goes on
// with the numbering into the caller's block.
TEST_F(FormExecTest, PageCarriesOneScriptBlockWithTheGroupsOnce) {
    writeSiteFile("page.kls",
                  "<kelform Action=\"next.kls\"><kelinput Name=\"age\" Validate=\"integer\" "
                  "Required=\"YES\" Message=\"Age?\"></kelform>\n"
                  "<kelcall Script=\"/sub.kls\">");
    writeSiteFile("sub.kls", "<kelform><kelinput Name=\"n\" Validate=\"float\"></kelform>");
    // The request runs page.kls through the page runner with its header block, and the called
    // sub.kls adds a second form.
    std::string page = request("/page.kls");
    size_t block = page.find("<script LANGUAGE=JAVASCRIPT>\n<!--\n");
    ASSERT_NE(block, std::string::npos) << page;
    // The script block sits in the header block, ahead of the first form.
    EXPECT_LT(block, page.find("<FORM NAME=\"ZarvForm_1\""));
    // The called template's form continues the numbering at 2.
    EXPECT_NE(page.find("<FORM NAME=\"ZarvForm_2\""), std::string::npos);
    for (const char* function :
         {"function _Zarv_onError(", "function _Zarv_hasValue(", "function _Zarv_checkinteger("}) {
        // Each group's function must appear exactly once: a second search from one past the first
        // hit must fail, even though both templates flag groups.
        size_t at = page.find(function);
        EXPECT_NE(at, std::string::npos) << function;
        EXPECT_EQ(page.find(function, at + 1), std::string::npos) << function;
    }
    // No mask was used, so its group is left out.
    EXPECT_EQ(page.find("function _Zarv_checkmask("), std::string::npos);
    size_t first = page.find("function  _Zarv_checkForm_1(_ZV_this)\n{\n");
    size_t second = page.find("function  _Zarv_checkForm_2(_ZV_this)\n{\n");
    size_t end = page.find("//-->\n</script>\n");
    // Library functions come before the first check function, and checkrange is written though no
    // range check was used, because it belongs to a flagged group.
    EXPECT_LT(page.find("function _Zarv_checkrange("), first);
    EXPECT_LT(first, second);
    // Both check functions fall inside the one block, in form order.
    EXPECT_LT(second, end);
    // The template's float check is written as checknumber.
    EXPECT_NE(page.find("  if (!_Zarv_checknumber(_ZV_this.n.value))\n"), std::string::npos);
}

}  // namespace

}  // namespace form_exec_test
