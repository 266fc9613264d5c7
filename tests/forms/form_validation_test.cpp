// Server-side validation of submitted forms through the page runner: the
// companion fields' rules, the fixed error page (10010), the rounded
// integer the script then reads, and request texts escaped on the page.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/runtime/form_validation.h"
#include "tests/runtime/runtime_kit.h"

namespace form_validation_test {

using namespace runtime_kit;

namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

// Each post builds a fresh request for show.kls. Its body, written in SetUp, prints FORM.age and
// FORM.qty after "ran ", so a page shows both whether the script ran and the values it read.
class FormValidationTest : public SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        registerAllBuiltins();
        writeSiteFile("show.kls", "ran <kelprint>#FORM.age#|#FORM.qty#</kelprint>");
    }
    // The page for a submitted form, with uploads (field, client file name).
    std::string post(const Fields& fields, const Fields& uploads = {}) {
        // Fields become form variables, and uploads carry only a client file name.
        // runScriptRequest checks the companion fields before running the script, so a failed
        // check leaves the error page instead of the script output.
        context_ = newRoot();
        cgiClass* request = context_->output;
        request->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
        request->urlVars[vxstring("SCRIPT")] = "/show.kls";
        for (const auto& field : fields)
            request->formVars[vxstring(field.first)] = field.second;
        for (const auto& upload : uploads)
            request->uploads[vxstring(upload.first)] = UploadEntry{upload.second, ""};
        runScriptRequest(context_.get());
        return pageOf(*context_).page;
    }
    static bool has(const std::string& page, const std::string& part) {
        return page.find(part) != std::string::npos;
    }
};

// Fixed text of the error page up to the list of failed items. kTail follows the last item, so a
// case's expected items must sit exactly between the two.
const char kHead[] =
    "<hr>\n<h3>Zarvel&#153 Error Occurred While Processing Request</h3>\n"
    "<table BORDER>\n<tr>\n<td>\n<h4>Error Message:</h4><p>Error Code = 10010: Form Entries "
    "Incomplete or Invalid<p><b>Explanation:</b></p>\n<P> One or more problems exist with the "
    "data you have entered: ";
const char kTail[] =
    "<p><b>Troubleshooting Information:</b></p>\n<P>Please use the Back button on your web "
    "browser to return to the previous page and correct the listed problems and then resubmit "
    "your input.</td>\n</tr>\n</table>\n";

TEST_F(FormValidationTest, FailedChecksListTheirItemsAndTheScriptDoesNotRun) {
    struct Case {
        Fields fields;
        std::string items;
    };
    // RANGE keys ignore case, allow spaces around = and skip unknown words, and a missing max
    // leaves its place empty. Above-max and below-min messages differ in the spacing before the
    // entry. A REQUIRED of no or a passing FLOAT adds nothing. MASK alternatives are split at |,
    // with the message after the last comma, and a mask may itself hold commas. DATEFMT lists the
    // accepted formats; without it, 13/45/2004 fails. Messages and entries are HTML-escaped.
    const Case cases[] = {
        {{{"age", "abc"}, {"age_INTEGER", "Bad age"}}, "<li>Bad age (You entered  'abc')"},
        {{{"age", "99999999999999999999.5"}, {"age_INTEGER", "Bad age"}},
         "<li>Bad age (You entered  '99999999999999999999.5')"},
        {{{"qty", "15"}, {"qty_RANGE", "min=1 max=10"}},
         "<li>The value entered for the qty field must be between 1 and 10 (your entry was 15)."},
        {{{"qty", "0"}, {"qty_RANGE", "min=1 max=10"}},
         "<li>The value entered for the qty field must be between 1 and 10  (your entry was 0)."},
        {{{"qty", "-2"}, {"qty_RANGE", "MAX=10 other min = -1.5"}},
         "<li>The value entered for the qty field must be between -1.5 and 10  (your entry was "
         "-2)."},
        {{{"qty", "x"}, {"qty_RANGE", "min=1"}},
         "<li>The value entered for the qty field must be between 1 and   (your entry was x)."},
        {{{"qty", "2"},
          {"qty_FLOAT", "Number!"},
          {"qty_REQUIRED", "no"},
          {"name", ""},
          {"name_REQUIRED", "Name?"},
          {"f", "1.5e3x"},
          {"f_FLOAT", "Float?"}},
         "<li>Float? (You entered  '1.5e3x')<li>Name?"},
        {{{"phone", "555-1234"}, {"phone_MASK", "000-0000|0000000,Bad phone"}}, ""},
        {{{"phone", "5551234"}, {"phone_MASK", "000-0000|0000000,Bad phone"}}, ""},
        {{{"phone", "55-1234"}, {"phone_MASK", "000-0000|0000000,Bad phone"}},
         "<li>Bad phone (You entered  '55-1234')"},
        {{{"code", "a,b"}, {"code_MASK", "Z,,Z,Comma form"}}, ""},
        {{{"code", "ab"}, {"code_MASK", "Z,,Z,Comma form"}}, "<li>Comma form (You entered  'ab')"},
        {{{"d", "2004-12-31"}, {"d_DATE", "Bad date"}, {"d_DATEFMT", "mm/dd/yyyy|yyyy-mm-dd"}}, ""},
        {{{"d", "31.12.2004"}, {"d_DATE", "Bad date"}, {"d_DATEFMT", "mm/dd/yyyy|yyyy-mm-dd"}},
         "<li>Bad date (You entered  '31.12.2004')"},
        {{{"d", "13/45/2004"}, {"d_DATE", "Bad date"}}, "<li>Bad date (You entered  '13/45/2004')"},
        // The date failure ends the checking: the later field is not listed.
        {{{"a", "x"}, {"a_DATE", "Date first"}, {"b", ""}, {"b_REQUIRED", "B missing"}},
         "<li>Date first (You entered  'x')"},
        {{{"age", "<script>"}, {"age_INTEGER", "<b>Bad</b>"}},
         "<li>&lt;b&gt;Bad&lt;/b&gt; (You entered  '&lt;script&gt;')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        std::string page = post(c.fields);
        // An empty item list means every check passed: the script runs and no error page appears.
        if (c.items.empty()) {
            EXPECT_TRUE(has(page, "ran ")) << page;
            EXPECT_FALSE(has(page, "10010")) << page;
            continue;
        }
        // A failure must give the whole error block verbatim and stop the script.
        EXPECT_TRUE(has(page, std::string(kHead) + c.items + kTail)) << page;
        EXPECT_FALSE(has(page, "ran ")) << page;
    }
}

TEST_F(FormValidationTest, DecimalIntegerIsRoundedForTheScript) {
    // A decimal integer field passes and reaches the script rounded with halves away from zero, so
    // 12.5 reads as 13 and -12.5 as -13; other fields stay as submitted.
    EXPECT_TRUE(has(post({{"age", "12.5"}, {"age_INTEGER", "Bad"}}), "ran 13|"));
    EXPECT_TRUE(has(post({{"age", "-12.5"}, {"age_INTEGER", "Bad"}}), "ran -13|"));
    EXPECT_TRUE(has(post({{"age", "7"}, {"age_INTEGER", "Bad"}, {"qty", "3"}}), "ran 7|3"));
}

TEST_F(FormValidationTest, MalformedRangeStopsWithoutPageText) {
    // min 1 has no =, and the request then stops with nothing written: neither the script's output
    // nor the error page.
    std::string page = post({{"qty", "5"}, {"qty_RANGE", "min 1"}});
    EXPECT_FALSE(has(page, "ran "));
    EXPECT_FALSE(has(page, "10010"));
    EXPECT_FALSE(has(page, "Troubleshooting"));
}

TEST_F(FormValidationTest, UploadsComeFirst) {
    // Upload checks are listed before form fields. The empty client file name fails REQUIRED, and
    // the mask is tested against the client file name x.png; only then does field a fail.
    std::string page = post({{"a", ""},
                             {"a_REQUIRED", "A missing"},
                             {"file_REQUIRED", "Pick a file"},
                             {"pic_MASK", "Z?.gif,A gif"}},
                            {{"file", ""}, {"pic", "x.png"}});
    EXPECT_TRUE(has(page, std::string(kHead) +
                              "<li>Pick a file<li>A gif (You entered  'x.png')<li>A missing" +
                              kTail))
        << page;
}

TEST_F(FormValidationTest, FormWithoutCompanionsRuns) {
    // Without companion fields no check applies, so abc reaches the script unchanged and the empty
    // qty prints as nothing.
    EXPECT_TRUE(has(post({{"age", "abc"}, {"qty", ""}}), "ran abc|"));
}

}  // namespace

}  // namespace form_validation_test
