// The shipped message file: every error code has its three texts, and every
// text is a template that compiles as a string expression.
#include "server/core/error_codes.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/test_paths.h"

#include <set>

namespace message_file_test {

using namespace runtime_kit;

namespace {

// Every error code the server raises: the rows of the code table.
const ErrorCode kErrorCodes[] = {
#define ZARV_TEST_ERROR_CODE(name, number, key) ErrorCode::name,
    ZARV_ERROR_CODES(ZARV_TEST_ERROR_CODE)
#undef ZARV_TEST_ERROR_CODE
};

// The shipped message file in the source tree. The ShippedTexts and ShippedTextPages cases copy
// its text into the fixture's message file, so their error pages are built from these texts.
const std::string kShippedFile = zarvtest::sourceDir() + "/data/zarvmsg.conf";

// The five digits of a code, as the page shows it and the file keys it.
std::string digitsOf(ErrorCode code) {
    // The enum value printed in decimal with no padding. For example, the code shown as "Error
    // Code = 10810" gives "10810", the prefix of the keys "10810c", "10810e" and "10810t".
    return std::to_string(static_cast<int>(code));
}

// Every row has its three texts, each written once, and the file has texts
// for no code the server does not raise (the page frame keys "00000..."
// aside).
TEST(ShippedMessageFile, HasEveryCodeOnce) {
    std::string text = readFile(kShippedFile);
    // A missing or empty file stops the test here, rather than failing once for every key.
    ASSERT_FALSE(text.empty()) << kShippedFile;
    std::set<std::string> keys;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only "key=value" lines are counted. Blank lines, ";" comment lines and "[section]"
        // headers are skipped, so keys of every section go into one set.
        if (line.empty() || line[0] == ';' || line[0] == '[')
            continue;
        // The key is the text before the first "="; a line with no "=" becomes a key as a whole.
        std::string key = line.substr(0, line.find('='));
        // insert reports false when the key is already in the set, so each repeat fails once.
        EXPECT_TRUE(keys.insert(key).second) << "key written twice: " << key;
    }
    std::set<std::string> rows;
    for (ErrorCode code : kErrorCodes) {
        rows.insert(digitsOf(code));
        // Each row needs exactly one key per suffix. For example, 10810 needs "10810c", "10810e"
        // and "10810t".
        for (const char* suffix : {"c", "e", "t"})
            EXPECT_EQ(keys.count(digitsOf(code) + suffix), 1u) << digitsOf(code) << suffix;
    }
    for (const std::string& key : keys) {
        // Page frame keys begin with "00000" and belong to no row, so they are skipped.
        if (key.compare(0, 5, "00000") == 0)
            continue;
        // The first five characters of every other key must be a row's digits. A key such as
        // "99999c" fails here when no code has those digits.
        EXPECT_EQ(rows.count(key.substr(0, 5)), 1u) << "a text for a code without a row: " << key;
    }
}

// Each of the three texts of every code is read from the "ErrorMsg" section, quoted, given its "#"
// rewrite and compiled. A text fails if any step fails.
TEST(ShippedMessageFile, EveryTextIsAStringExpression) {
    for (ErrorCode code : kErrorCodes) {
        for (const char* suffix : {"c", "e", "t"}) {
            std::string key = digitsOf(code) + suffix;
            vxstring text;
            // A result of 1 means the key was read; the default is empty and reads are limited to
            // 2048. A missing key stops the test at the first code that lacks it.
            ASSERT_EQ(
                readProfileString("ErrorMsg", key.c_str(), "", text, 2048, kShippedFile.c_str()), 1)
                << key;
            EXPECT_FALSE(text.empty()) << key;
            // The text is quoted with no context. Work is copied from the quoted text, so the
            // failure message below shows the form that was compiled.
            quoteMessageText(nullptr, text);
            // The rewrite of "#" parts, then one expression.
            vxstring work(text);
            // find returns a signed position, below zero when there is no "#". Only texts with a
            // "#" part are rewritten; the rest are compiled as they stand.
            if (work.find('#', 0) >= 0) {
                ScriptLexer lexer;
                // The rewrite must report 1 for the text to be compiled at all.
                ASSERT_EQ(rewriteHashString(lexer, work), 1) << key;
            }
            Expr expr(work);
            // Expr tests true only when the whole text compiled as one expression.
            EXPECT_TRUE(expr) << key << ": " << static_cast<const char*>(work);
        }
    }
}

// A RuntimeTest with nothing of its own; each case builds fresh root contexts from it.
class ShippedTexts : public RuntimeTest {};

TEST_F(ShippedTexts, TheUndefinedVariablePageNamesTheVariable) {
    // Replaces the fixture's message file with the shipped text before any context is built.
    writeFile(messageFile(), readFile(kShippedFile));
    auto context = newRoot();
    // An undefined name evaluates to "<fail>" and puts a 10810 page into the context's output.
    EXPECT_EQ(evalText(*context, "customerName"), "<fail>");
    const std::string& page = pageOf(*context).page;
    EXPECT_NE(page.find("Error Code = 10810: Variable customerName is not defined"),
              std::string::npos)
        << page;
    // "missing)" appears only when a text could not be found, so its absence shows that all three
    // texts of 10810 were present.
    EXPECT_EQ(page.find("missing)"), std::string::npos) << "every text was found: " << page;
}

TEST_F(ShippedTexts, EveryCodeMakesACompletePage) {
    writeFile(messageFile(), readFile(kShippedFile));
    for (ErrorCode code : kErrorCodes) {
        // A fresh root per code keeps one code's page out of the next one's check.
        auto context = newRoot();
        // Texts that name the variable, file or query show these values. For example, 10810 reads
        // "Variable v is not defined".
        setErrorFieldText(context.get(), PredefinedName::VARNAME, "v", 0);
        setErrorFieldText(context.get(), PredefinedName::FILENAME, "/f", 0);
        setErrorFieldText(context.get(), PredefinedName::QUERYNAME, "q", 0);
        // raiseScriptError reports 1 when it has written the page; no detail text is passed.
        EXPECT_EQ(raiseScriptError(context.get(), code, context->output, nullptr, 0), 1)
            << digitsOf(code);
        const std::string& page = pageOf(*context).page;
        EXPECT_EQ(page.find("missing)"), std::string::npos) << digitsOf(code) << ": " << page;
    }
}

// Every row of the code table with the comment the shipped file gives it,
// as the page shows it.
const struct {
    // The code as raised.
    ErrorCode code;
    // The exact comment expected after "Error Code = ", with the field values set below already
    // filled in.
    const char* shown;
} kShownComments[] = {
    {ErrorCode::NO_SCRIPT_NAMED, "No script was named"},
    {ErrorCode::FORM_INVALID, "The submitted form did not pass its checks"},
    {ErrorCode::DATA_SOURCE_UNUSABLE, "The data source cannot be used"},
    {ErrorCode::QUERY_FAILED, "The query could not be executed"},
    {ErrorCode::SQL_STATEMENT_FAILED, "An SQL statement failed"},
    {ErrorCode::DATA_SOURCE_DEFINED, "The data source is already defined"},
    {ErrorCode::ROW_KEY_MISSING, "The row cannot be inserted or updated"},
    {ErrorCode::FILE_NOT_FOUND, "The script or file was not found"},
    {ErrorCode::FILE_TYPE_REFUSED, "This kind of file may not be requested"},
    {ErrorCode::OUTPUT_FAILED, "Output could not be written"},
    {ErrorCode::DIVISION_BY_ZERO, "Division by zero"},
    {ErrorCode::LOG_ARGUMENT_RANGE, "Log argument out of range"},
    {ErrorCode::EXP_ARGUMENT_RANGE, "Exp argument out of range"},
    {ErrorCode::FILE_NOT_OPENED, "A file cannot be opened"},
    {ErrorCode::INVALID_DATE, "Not a valid date or time"},
    {ErrorCode::SELECT_REFUSED, "SELECT is not allowed"},
    {ErrorCode::INSERT_REFUSED, "INSERT is not allowed"},
    {ErrorCode::UPDATE_REFUSED, "UPDATE is not allowed"},
    {ErrorCode::DELETE_REFUSED, "DELETE is not allowed"},
    {ErrorCode::PROCEDURE_REFUSED, "Stored procedures are not allowed"},
    {ErrorCode::DATA_SOURCE_PASSWORD, "Wrong data source password"},
    {ErrorCode::BAD_FILE_PATH, "The file path cannot be used"},
    {ErrorCode::READ_REFUSED, "Reading the file is not allowed"},
    {ErrorCode::WRITE_REFUSED, "Writing the file is not allowed"},
    {ErrorCode::RUN_DISABLED, "Running programs is disabled"},
    {ErrorCode::RUN_PASSWORD, "Wrong password for running programs"},
    {ErrorCode::NATIVE_LIBRARY_PASSWORD, "Wrong password for native libraries"},
    {ErrorCode::PUSH_PASSWORD, "Wrong server push password"},
    {ErrorCode::READ_PASSWORD, "Wrong read password"},
    {ErrorCode::WRITE_PASSWORD, "Wrong write password"},
    {ErrorCode::RELOAD_PASSWORD, "Wrong administrator password"},
    {ErrorCode::STOP_PASSWORD, "Wrong administrator password"},
    {ErrorCode::CONFIG_PASSWORD, "Administrator password missing or wrong"},
    {ErrorCode::ARGUMENT_MISSING, "Argument missing"},
    {ErrorCode::VARIABLE_UNDEFINED, "Variable v is not defined"},
    {ErrorCode::VARIABLE_NOT_ASSIGNABLE, "The variable cannot be assigned"},
    {ErrorCode::SHARED_LOCAL_MIX, "Shared and local objects cannot be mixed"},
    {ErrorCode::EXPRESSION_SYNTAX, "Syntax error in an expression"},
    {ErrorCode::NOT_A_NUMBER, "Not a number"},
    {ErrorCode::TEMP_FILE_FAILED, "A temporary file cannot be created"},
    {ErrorCode::REQUEST_REFUSED, "The request was refused"},
    {ErrorCode::FRONT_END_TOO_OLD, "The front end is too old"},
    {ErrorCode::TOO_MANY_COLUMNS, "Too many columns"},
    {ErrorCode::SCRIPT_FAILED, "The script failed"},
    {ErrorCode::ARRAY_INDEX_RANGE, "Array index out of range in v"},
    {ErrorCode::NATIVE_LIBRARY_LOAD, "A native library cannot be loaded"},
    {ErrorCode::PAGE_ENDED_EARLY, "The page ended unexpectedly"},
    {ErrorCode::NESTING_TOO_DEEP, "Scripts nested too deeply"},
    {ErrorCode::SHARED_LOOP_WAIT, "A loop waited too long for a shared query"},
    {ErrorCode::SHARED_QUERY_CHANGED_IN_LOOP, "A shared query cannot change inside its own loop"},
    {ErrorCode::SHARED_CHANGE_WAIT, "A change inside a loop waited too long for a shared query"},
    {ErrorCode::BAD_SOCKET_ADDRESS, "Bad socket address"},
    {ErrorCode::EXIT_FOR_OUTSIDE_LOOP, "kelexitfor outside a loop"},
    {ErrorCode::EXIT_WHILE_OUTSIDE_LOOP, "kelexitwhile outside a loop"},
    {ErrorCode::BROWSER_CONNECTION_LOST, "The connection to the browser was lost"},
    {ErrorCode::MAIL_RETRIEVE_FAILED, "Mail cannot be retrieved"},
    {ErrorCode::MAILBOX_COMMAND_FAILED, "The mail box command failed"},
    {ErrorCode::FTP_NO_CONNECTION, "No FTP or IMAP connection"},
    {ErrorCode::FTP_COMMAND_FAILED, "The FTP command failed, or the IMAP mail box is busy"},
    {ErrorCode::MAILBOX_SELECT_FAILED, "The mail box cannot be selected"},
    {ErrorCode::UNKNOWN_CUSTOM_TAG, "Unknown custom tag"},
    {ErrorCode::CLIENT_VARIABLES_OFF, "Client variables are not enabled"},
    {ErrorCode::NOT_A_VARIABLE, "Argument is not a variable"},
    {ErrorCode::REQUIRED_ATTRIBUTE_EMPTY, "Required attribute empty"},
    {ErrorCode::CFX_FAILED, "The CFX tag failed"},
    {ErrorCode::NOT_A_QUERY, "Not a query"},
    {ErrorCode::SUBROUTINE_NOT_FOUND, "Subroutine not found"},
    {ErrorCode::ARGUMENTS_MISMATCH, "Arguments do not match"},
    {ErrorCode::REMOTE_CALL_DATA, "Remote call data error"},
    {ErrorCode::SOAP_DOCUMENT_FAILED, "SOAP content cannot be decoded"},
    {ErrorCode::SOAP_UNDECODABLE, "SOAP content cannot be decoded"},
    {ErrorCode::SOAP_RESPONSE_FAILED, "The SOAP response failed"},
    {ErrorCode::SOAP_METHOD_MISMATCH, "SOAP method mismatch"},
    {ErrorCode::EMPTY_COLUMN_NAME, "Empty column name"},
};

// The code's comment follows "Error Code = ", and its explanation and
// troubleshooting texts were found too.
void expectShownWithItsTexts(const std::string& page, const std::string& code,
                             const char* comment) {
    // For example, 10220 gives "Error Code = 10220: The script or file was not found".
    std::string line = "Error Code = " + code + ": " + comment;
    EXPECT_NE(page.find(line), std::string::npos) << code << ": " << page;
    // Checked after the comment line, so a page with the right comment still fails when its
    // explanation or troubleshooting text was not found.
    EXPECT_EQ(page.find("missing)"), std::string::npos) << code << ": " << page;
}

TEST_F(ShippedTexts, EveryRaisedCodeShowsItsComment) {
    std::set<ErrorCode> listed;
    // Every row of kShownComments must name a different code.
    for (const auto& row : kShownComments)
        EXPECT_TRUE(listed.insert(row.code).second) << "listed twice: " << digitsOf(row.code);
    // Every raised code must have a row, so a code added to the server's table fails here until
    // its comment is listed.
    for (ErrorCode code : kErrorCodes)
        EXPECT_EQ(listed.count(code), 1u) << "no shown comment listed for " << digitsOf(code);
    writeFile(messageFile(), readFile(kShippedFile));
    for (const auto& row : kShownComments) {
        auto context = newRoot();
        // The fields the raise sites set before raising, which the texts name.
        setErrorFieldText(context.get(), PredefinedName::VARNAME, "v", 0);
        setErrorFieldText(context.get(), PredefinedName::FILENAME, "/f", 0);
        setErrorFieldText(context.get(), PredefinedName::QUERYNAME, "q", 0);
        // The return value is not checked here; EveryCodeMakesACompletePage checks it for every
        // code.
        raiseScriptError(context.get(), row.code, context->output, nullptr, 0);
        expectShownWithItsTexts(pageOf(*context).page, digitsOf(row.code), row.shown);
    }
}

// The page puts ". " and the error's detail after the explanation, so no
// explanation may end in a period of its own.
TEST_F(ShippedTexts, TheDetailFollowsTheExplanationAfterOnePeriod) {
    writeFile(messageFile(), readFile(kShippedFile));
    for (ErrorCode code : kErrorCodes) {
        auto context = newRoot();
        setErrorFieldText(context.get(), PredefinedName::VARNAME, "v", 0);
        setErrorFieldText(context.get(), PredefinedName::FILENAME, "/f", 0);
        setErrorFieldText(context.get(), PredefinedName::QUERYNAME, "q", 0);
        // The detail is given, so the page should read "<explanation>. the detail<h3>".
        raiseScriptError(context.get(), code, context->output, "the detail", 0);
        const std::string& page = pageOf(*context).page;
        size_t detail = page.find(". the detail<h3>");
        // A page without that exact sequence stops the test at the code that lacks it.
        ASSERT_NE(detail, std::string::npos) << digitsOf(code) << ": " << page;
        // The character before ". the detail" must not be a period. An explanation ending in "."
        // would show as "..".
        EXPECT_NE(page[detail - 1], '.') << digitsOf(code) << ": " << page;
    }
}

// An expression nested past the evaluation limit fails while the whole
// failed evaluation is still on the stack; the error page's own texts are
// evaluations too, and must still be found.
class ShippedTextPages : public SiteRuntimeTest {};

TEST_F(ShippedTextPages, AnExpressionTooDeepShowsTheSyntaxErrorText) {
    std::string sum = "1";
    // One "1" and 4999 "+1" parts give 5000 operands in 9999 characters, nested well past the
    // evaluation limit.
    for (int i = 1; i < 5000; ++i)
        sum += "+1";
    // The "#" delimiters make the sum an expression evaluated inside kelprint.
    writeSiteFile("deep.kls", "<kelprint>#" + sum + "#</kelprint>");
    std::string page = request("/deep.kls");
    expectShownWithItsTexts(page, "11010", "Syntax error in an expression");
    // The explanation of 11010 must also be found while the failed evaluation is still on the
    // stack.
    EXPECT_NE(page.find("An expression could not be read"), std::string::npos) << page;
}

// A script that is not there: the page names the script asked for.
TEST_F(ShippedTextPages, AMissingScriptIsNamed) {
    std::string page = request("/no_such_page.kls");
    expectShownWithItsTexts(page, "10220", "The script or file was not found");
    // The missing name must appear on the page, besides code 10220 and its texts.
    EXPECT_NE(page.find("no_such_page.kls"), std::string::npos) << page;
}

}  // namespace

}  // namespace message_file_test
