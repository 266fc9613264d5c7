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
    "10000", "10010", "10020", "10022", "10023", "10025", "10026", "10220", "10221", "10230",
    "10240", "10250", "10251", "10260", "10310", "10410", "10420", "10430", "10440", "10450",
    "10460", "10510", "10520", "10530", "10610", "10620", "10621", "10622", "10650", "10660",
    "10710", "10711", "10720", "10730", "10810", "10811", "10812", "11010", "11012", "11020",
    "12020", "12030", "12040", "12080", "12120", "12132", "12140", "12141", "12200", "12210",
    "12220", "13100", "15020", "15030", "15040", "15050", "15060", "16010", "16020", "16030",
    "17050", "18030", "18050", "19000", "19001", "19002", "20001", "20002", "20003", "20004",
    "20020",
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
            ASSERT_EQ(readProfileString("ErrorMsg", key.c_str(), "", text, 2048,
                                        kShippedFile.c_str()),
                      1)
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

}  // namespace

}  // namespace message_file_test
