// The schema cache: one load per path, kept until restart, failed loads
// retried, exact paths; shared use across threads; shared documents; the
// deepest document on a worker's stack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/core/base/zarv_object.h"
#include "tests/schema/validate_kit.h"
#include "tests/support/thread_stack.h"

namespace schema_cache_test {

namespace {

using validate_kit::fixture;
using validate_kit::validate;

const char kSchema[] =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">"
    "<xsd:element name=\"a\" type=\"xsd:int\"/></xsd:schema>";
const char kOtherSchema[] =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">"
    "<xsd:element name=\"a\" type=\"xsd:string\"/></xsd:schema>";

// A folder of the test's own for schema files that change.
class SchemaCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        validate_kit::prepare();
        char pattern[] = "/tmp/zarv-schema-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code removeError;
        std::filesystem::remove_all(dir_, removeError);
        EXPECT_FALSE(removeError) << removeError.message();
    }
    std::string file(const std::string& name, const char* text) {
        std::string path = dir_ + "/" + name;
        schema_kit::writeText(path, text);
        return path;
    }
    std::string dir_;
};

TEST_F(SchemaCacheTest, AFileIsReadOncePerPathUntilRestart) {
    std::string path = file("s.xsd", kSchema);
    EXPECT_EQ(validate(path, "<a>1</a>").codes(), "");
    file("s.xsd", "<not well formed");
    EXPECT_EQ(validate(path, "<a>1</a>").codes(), "");
    EXPECT_EQ(validate(path, "<a>x</a>").codes(), "2009");
}

TEST_F(SchemaCacheTest, AFailedLoadIsTriedAgain) {
    std::string path = dir_ + "/later.xsd";
    validate_kit::Outcome out = validate(path, "<a>1</a>");
    EXPECT_EQ(out.result, 0);
    ASSERT_EQ(out.codes(), "1001");
    EXPECT_EQ(out.text, "Fail to load XML schema definition from file \"" + path + "\"");
    file("later.xsd", kSchema);
    EXPECT_EQ(validate(path, "<a>1</a>").result, 1);
}

TEST_F(SchemaCacheTest, PathsAreComparedExactly) {
    std::string upper = file("Order.xsd", kSchema);
    std::string lower = file("order.xsd", kOtherSchema);
    EXPECT_EQ(validate(upper, "<a>x</a>").codes(), "2009");
    EXPECT_EQ(validate(lower, "<a>x</a>").codes(), "");
}

TEST_F(SchemaCacheTest, LoadFailuresAreReported) {
    struct Row {
        const char* text;
        int code;
        const char* start;
    };
    const Row rows[] = {
        {"<xsd:schema", 1000, "unclosed token at line 1"},
        {"<definitions/>", 1001, "No schema root element found"},
        {"<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">"
         "<xsd:element name=\"a\" type=\"Missing\"/></xsd:schema>",
         1001, "Referred type "},
    };
    int n = 0;
    for (const Row& row : rows) {
        std::string path = file("bad" + std::to_string(n++) + ".xsd", row.text);
        validate_kit::Outcome out = validate(path, "<a>1</a>");
        EXPECT_EQ(out.result, 0);
        ASSERT_EQ(out.codes(), std::to_string(row.code)) << row.text;
        EXPECT_EQ(out.text.rfind(row.start, 0), 0u) << out.text;
        EXPECT_EQ(out.explanation(0), out.text);
    }
}

// Eight threads validate against one schema while its entry is replaced
// again and again; a holder of the first reader keeps it alive, and the
// cache's own use of it is gone once it was replaced.
TEST_F(SchemaCacheTest, ConcurrentValidationsWhileTheEntryIsReplaced) {
    std::string path = fixture("order.xsd");
    const std::string document =
        "<o:order xmlns:o=\"urn:zarvel:order\" id=\"1\"><customer>A</customer>"
        "<date>2026-12-15</date><item size=\"M\"><quantity>1</quantity></item></o:order>";
    SchemaRef first;
    ASSERT_TRUE(schemaCache().get(path.c_str(), first, 0, SchemaLocationResolver(), ""));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                validate_kit::Outcome out = validate(path, document);
                if (out.result != 1)
                    ++failures;
            }
        });
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(schemaCache().load(path.c_str(), 0, SchemaLocationResolver(), ""), 1);
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(first.get()->useCount, 1);  // only this handle holds it now
    SchemaRef current;
    ASSERT_TRUE(schemaCache().lookup(path.c_str(), current));
    EXPECT_NE(current.get(), first.get());
    EXPECT_EQ(current.get()->useCount, 2);
}

// Validation holds a shared document's writer lock and adds the missing
// default attribute without locking again.
TEST_F(SchemaCacheTest, ASharedDocumentGetsItsDefaultAttribute) {
    xmltest::Parsed doc = xmltest::parse("<attrs code=\"c\"/>", true);
    ASSERT_TRUE(doc.error.empty());
    doc.root()->makeShared();
    ASSERT_NE(doc.root()->ownLock(), nullptr);
    std::string path = fixture("elements.xsd");
    vxstring text;
    EXPECT_EQ(validateXmlWithSchema(nullptr, doc.root(), path.c_str(), 0, text, 0), 1);
    CZarvXML* supplied = doc.top()->findAttribute("dflt");
    ASSERT_NE(supplied, nullptr);
    EXPECT_TRUE(supplied->isShared());
    EXPECT_STREQ(supplied->textOrEmpty(), "d");
    // The lock is free again.
    EXPECT_FALSE(doc.root()->ownLock()->writerHolds());
}

// The deepest document the parser allows, against a recursive schema, on a
// stack the size of a request worker's (sanitized builds need more).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kWorkerStack = 8 * 256 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kWorkerStack = 8 * 256 * 1024;
#else
constexpr size_t kWorkerStack = 256 * 1024;
#endif
#else
constexpr size_t kWorkerStack = 256 * 1024;
#endif

TEST_F(SchemaCacheTest, TheDeepestDocumentValidatesOnAWorkerStack) {
    std::string path = fixture("recursive.xsd");
    std::string document = xmltest::nested(kMaxXmlElementDepth);
    validate_kit::Outcome out;
    ASSERT_TRUE(zarvtest::runOnStack(kWorkerStack, [&] { out = validate(path, document); }));
    EXPECT_EQ(out.result, 1) << out.codes() << " " << out.explanation(0);
}

}  // namespace

}  // namespace schema_cache_test
