// The shipped message file: every error code has its three texts, and every
// text is a template that compiles as a string expression.
#include "tests/runtime/runtime_kit.h"
#include "tests/support/test_paths.h"

#include <set>

namespace message_file_test {

using namespace runtime_kit;

namespace {

// Every error code the server raises.
const char* const kErrorCodes[] = {
    "10000", "10010", "10020", "10022", "10023", "10025", "10026", "10220", "10221",
    "10230", "10240", "10250", "10251", "10260", "10310", "10410", "10420", "10430",
    "10440", "10450", "10460", "10510", "10520", "10530", "10610", "10620", "10621",
    "10622", "10650", "10660", "10710", "10711", "10720", "10730", "10810", "10811",
    "10812", "11010", "11012", "11020", "12020", "12030", "12040", "12080", "12120",
    "12132", "12140", "12141", "12200", "12210", "12220", "13100", "15020", "15030",
    "15040", "15050", "15060", "16010", "16020", "16030", "17050", "18030", "18050",
    "19000", "19001", "19002", "20001", "20002", "20003", "20004", "20020",
};

const std::string kShippedFile = zarvtest::sourceDir() + "/data/zarvmsg.conf";

TEST(ShippedMessageFile, HasEveryCodeOnce) {
    EXPECT_EQ(sizeof kErrorCodes / sizeof kErrorCodes[0], 71u);
    std::string text = readFile(kShippedFile);
    ASSERT_FALSE(text.empty()) << kShippedFile;
    std::set<std::string> keys;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ';' || line[0] == '[')
            continue;
        std::string key = line.substr(0, line.find('='));
        EXPECT_TRUE(keys.insert(key).second) << "key written twice: " << key;
    }
    for (const char* code : kErrorCodes) {
        for (const char* suffix : {"c", "e", "t"})
            EXPECT_EQ(keys.count(std::string(code) + suffix), 1u) << code << suffix;
    }
}

TEST(ShippedMessageFile, EveryTextIsAStringExpression) {
    for (const char* code : kErrorCodes) {
        for (const char* suffix : {"c", "e", "t"}) {
            std::string key = std::string(code) + suffix;
            vxstring text;
            ASSERT_EQ(
                readProfileString("ErrorMsg", key.c_str(), "", text, 2048, kShippedFile.c_str()), 1)
                << key;
            EXPECT_FALSE(text.empty()) << key;
            quoteMessageText(nullptr, text);
            // The rewrite of "#" parts, then one expression.
            vxstring work(text);
            if (work.find('#', 0) >= 0) {
                ScriptLexer lexer;
                ASSERT_EQ(rewriteHashString(lexer, work), 1) << key;
            }
            Expr expr(work);
            EXPECT_TRUE(expr) << key << ": " << static_cast<const char*>(work);
        }
    }
}

class ShippedTexts : public RuntimeTest {};

TEST_F(ShippedTexts, TheUndefinedVariablePageNamesTheVariable) {
    writeFile(messageFile(), readFile(kShippedFile));
    auto context = newRoot();
    EXPECT_EQ(evalText(*context, "customerName"), "<fail>");
    const std::string& page = pageOf(*context).page;
    EXPECT_NE(page.find("Error Code = 10810: Variable customerName is not defined"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("missing)"), std::string::npos) << "every text was found: " << page;
}

TEST_F(ShippedTexts, EveryCodeMakesACompletePage) {
    writeFile(messageFile(), readFile(kShippedFile));
    for (const char* code : kErrorCodes) {
        auto context = newRoot();
        setErrorFieldText(context.get(), PredefinedName::VARNAME, "v", 0);
        setErrorFieldText(context.get(), PredefinedName::FILENAME, "/f", 0);
        setErrorFieldText(context.get(), PredefinedName::QUERYNAME, "q", 0);
        EXPECT_EQ(raiseScriptError(context.get(), code, context->output, nullptr, 0), 1) << code;
        const std::string& page = pageOf(*context).page;
        EXPECT_EQ(page.find("missing)"), std::string::npos) << code << ": " << page;
    }
}

// Every code the server raises (its raise sites, grepped from the sources)
// with the comment the shipped file gives it, as the page shows it.
const struct {
    const char* code;
    const char* shown;
} kShownComments[] = {
    {"10000", "No script was named"},
    {"10010", "The submitted form did not pass its checks"},
    {"10020", "The data source cannot be used"},
    {"10022", "The query could not be executed"},
    {"10023", "An SQL statement failed"},
    {"10025", "The data source is already defined"},
    {"10026", "The row cannot be inserted or updated"},
    {"10220", "The script or file was not found"},
    {"10221", "This kind of file may not be requested"},
    {"10230", "Output could not be written"},
    {"10240", "Division by zero"},
    {"10250", "Log argument out of range"},
    {"10251", "Exp argument out of range"},
    {"10260", "A file cannot be opened"},
    {"10310", "Not a valid date or time"},
    {"10410", "SELECT is not allowed"},
    {"10420", "INSERT is not allowed"},
    {"10430", "UPDATE is not allowed"},
    {"10440", "DELETE is not allowed"},
    {"10450", "Stored procedures are not allowed"},
    {"10460", "Wrong data source password"},
    {"10510", "The file path cannot be used"},
    {"10520", "Reading the file is not allowed"},
    {"10530", "Writing the file is not allowed"},
    {"10610", "Running programs is disabled"},
    {"10620", "Wrong password for running programs"},
    {"10621", "Wrong password for native libraries"},
    {"10622", "Wrong server push password"},
    {"10650", "Wrong read password"},
    {"10660", "Wrong write password"},
    {"10710", "Wrong administrator password"},
    {"10711", "Wrong administrator password"},
    {"10720", "Administrator password missing or wrong"},
    {"10730", "Argument missing"},
    {"10810", "Variable v is not defined"},
    {"10811", "The variable cannot be assigned"},
    {"10812", "Shared and local objects cannot be mixed"},
    {"11010", "Syntax error in an expression"},
    {"11012", "Not a number"},
    {"11020", "A temporary file cannot be created"},
    {"12020", "The request was refused"},
    {"12030", "The front end is too old"},
    {"12040", "Too many columns"},
    {"12080", "The script failed"},
    {"12120", "Array index out of range in v"},
    {"12132", "A native library cannot be loaded"},
    {"12140", "The page ended unexpectedly"},
    {"12141", "Scripts nested too deeply"},
    {"12200", "Bad socket address"},
    {"12210", "kelexitfor outside a loop"},
    {"12220", "kelexitwhile outside a loop"},
    {"13100", "The connection to the browser was lost"},
    {"15020", "Mail cannot be retrieved"},
    {"15030", "The mail box command failed"},
    {"15040", "No FTP connection"},
    {"15050", "The FTP command failed"},
    {"15060", "The mail box cannot be selected"},
    {"16010", "Unknown custom tag"},
    {"16020", "Client variables are not enabled"},
    {"16030", "Argument is not a variable"},
    {"17050", "Required attribute empty"},
    {"18030", "The CFX tag failed"},
    {"18050", "Not a query"},
    {"19000", "Subroutine not found"},
    {"19001", "Arguments do not match"},
    {"19002", "Remote call data error"},
    {"20001", "SOAP content cannot be decoded"},
    {"20002", "SOAP content cannot be decoded"},
    {"20003", "The SOAP response failed"},
    {"20004", "SOAP method mismatch"},
    {"20020", "Empty column name"},
};

// The code's comment follows "Error Code = ", and its explanation and
// troubleshooting texts were found too.
void expectShownWithItsTexts(const std::string& page, const char* code, const char* comment) {
    std::string line = std::string("Error Code = ") + code + ": " + comment;
    EXPECT_NE(page.find(line), std::string::npos) << code << ": " << page;
    EXPECT_EQ(page.find("missing)"), std::string::npos) << code << ": " << page;
}

TEST_F(ShippedTexts, EveryRaisedCodeShowsItsComment) {
    EXPECT_EQ(sizeof kShownComments / sizeof kShownComments[0],
              sizeof kErrorCodes / sizeof kErrorCodes[0]);
    writeFile(messageFile(), readFile(kShippedFile));
    for (const auto& row : kShownComments) {
        auto context = newRoot();
        // The fields the raise sites set before raising, which the texts name.
        setErrorFieldText(context.get(), PredefinedName::VARNAME, "v", 0);
        setErrorFieldText(context.get(), PredefinedName::FILENAME, "/f", 0);
        setErrorFieldText(context.get(), PredefinedName::QUERYNAME, "q", 0);
        raiseScriptError(context.get(), row.code, context->output, nullptr, 0);
        expectShownWithItsTexts(pageOf(*context).page, row.code, row.shown);
    }
}

// An expression nested past the evaluation limit fails while the whole
// failed evaluation is still on the stack; the error page's own texts are
// evaluations too, and must still be found.
class ShippedTextPages : public SiteRuntimeTest {};

TEST_F(ShippedTextPages, AnExpressionTooDeepShowsTheSyntaxErrorText) {
    std::string sum = "1";
    for (int i = 1; i < 5000; ++i)
        sum += "+1";
    writeSiteFile("deep.kls", "<kelprint>#" + sum + "#</kelprint>");
    std::string page = request("/deep.kls");
    expectShownWithItsTexts(page, "11010", "Syntax error in an expression");
    EXPECT_NE(page.find("An expression could not be read."), std::string::npos) << page;
}

}  // namespace

}  // namespace message_file_test
