// import and include: where nested files are found, what they add, and the
// checks on a location written in a schema file (the [File IO] rights of
// the request, no climbing out, no fetching, no endless chains).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "server/core/settings/path_settings.h"
#include "server/runtime/paths.h"
#include "server/xml/schema_location.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/schema/schema_kit.h"

namespace schema_import_test {

namespace {

using schema_kit::dataDir;
using schema_kit::displayOf;
using schema_kit::dump;
using schema_kit::expectGolden;

FileIOPathEntry fileEntry(const char* logical, const std::string& physical, int read) {
    FileIOPathEntry entry;
    entry.logicalPath = logical;
    entry.physicalPath = physical;
    entry.readAllowed = read;
    entry.writeAllowed = 0;
    return entry;
}

// A request context whose [File IO] table maps "/d" to the fixture folder
// D (readable), "/noread" to a folder without the read right and "/t" to
// the test's own folder.
class SchemaImportTest : public runtime_kit::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(createProcessLocks());
        registerSchemaBuiltins();
        savedFiles_ = pathSettings.FileIOPath;
        nested_ = dataDir() + "/nested";
        pathSettings.FileIOPath = {
            fileEntry("/d", nested_ + "/D", 1),
            fileEntry("/noread", nested_ + "/noread", 0),
            fileEntry("/t", dir_, 1),
        };
        context_ = newRoot();
    }
    void TearDown() override {
        context_.reset();
        pathSettings.FileIOPath = savedFiles_;
        RuntimeTest::TearDown();
    }
    // Loads the file of the logical path as the schema cache does: the path
    // resolved with the request's rights, nested files through the resolver.
    std::string load(CSchemaReader& reader, const char* logical) {
        vxstring physical;
        if (!resolveFilePath(context_.get(), logical, physical, "r", "", context_->output))
            return "refused";
        reader.setLocationResolver(fileIoSchemaResolver(context_.get(), ""), logical);
        return schema_kit::load(reader, std::string(physical));
    }

    std::string nested_;
    std::unique_ptr<CScriptContext> context_;

private:
    std::vector<FileIOPathEntry> savedFiles_;
};

TEST_F(SchemaImportTest, RelativeLocationsStartFromTheFirstFolder) {
    CSchemaReader reader;
    ASSERT_EQ(load(reader, "/d/main.xsd"), "");
    // sub/b.xsd includes c.xsd: D/c.xsd is read, not D/sub/c.xsd.
    EXPECT_NE(reader.findGlobalElement("fromC", "urn:m"), nullptr);
    EXPECT_NE(reader.findGlobalElement("fromB", "urn:m"), nullptr);
    EXPECT_EQ(reader.findGlobalElement("wrong", ""), nullptr);
    // The forward reference to a type of a file included later is linked.
    expectGolden("nested-main", dump(reader));
}

TEST_F(SchemaImportTest, ImportedDeclarationsKeepTheirNamespaceAndTheLastWins) {
    CSchemaReader reader;
    ASSERT_EQ(load(reader, "/d/import-main.xsd"), "");
    EXPECT_NE(reader.findGlobalElement("item", "urn:b"), nullptr);
    EXPECT_EQ(reader.findGlobalElement("item", "urn:a"), nullptr);
    CSchemaNode* dup = reader.findGlobalType("dup", "urn:a");
    ASSERT_NE(dup, nullptr);
    auto* dupType = static_cast<CSchemaComplexType*>(dup);
    auto* sequence = static_cast<CSchemaCompositor*>(dupType->particles().at(0));
    EXPECT_STREQ(sequence->particles().at(0)->name(), "mine");
    // The imported element was resolved to the Dup its file declared, which
    // the importer's replaced: the reference still reaches that live node.
    CSchemaNode* item2 = reader.findGlobalElement("item2", "urn:a");
    ASSERT_NE(item2, nullptr);
    auto* reference = static_cast<CSchemaTypeRef*>(item2->getType());
    ASSERT_NE(reference->target(), nullptr);
    EXPECT_NE(reference->target(), dup);
    auto* theirs = static_cast<CSchemaComplexType*>(reference->target());
    auto* theirSequence = static_cast<CSchemaCompositor*>(theirs->particles().at(0));
    EXPECT_STREQ(theirSequence->particles().at(0)->name(), "theirs");
    expectGolden("nested-import", dump(reader));
}

TEST_F(SchemaImportTest, ChainsOfIncludesAndImportsEnd) {
    for (const char* file : {"/d/loop-a.xsd", "/d/self.xsd", "/d/import-loop-a.xsd"}) {
        CSchemaReader reader;
        EXPECT_EQ(load(reader, file), "") << file;
    }
    CSchemaReader loop;
    ASSERT_EQ(load(loop, "/d/loop-a.xsd"), "");
    EXPECT_NE(loop.findGlobalElement("a", ""), nullptr);
    EXPECT_NE(loop.findGlobalElement("b", ""), nullptr);
    CSchemaReader imports;
    ASSERT_EQ(load(imports, "/d/import-loop-a.xsd"), "");
    EXPECT_NE(imports.findGlobalElement("b", "urn:lb"), nullptr);
}

// Every file of a level includes both files of the next one, so the ways
// down double at each level: each file is still read once per load, and the
// declarations of the deepest files are all there.
TEST_F(SchemaImportTest, FilesIncludedAlongManyWaysAreReadOnce) {
    const int levels = 14;
    auto name = [](int level, char which) { return "l" + std::to_string(level) + which + ".xsd"; };
    const std::string head = "<schema xmlns='http://www.w3.org/2000/10/XMLSchema'>";
    for (int level = 0; level < levels; ++level) {
        for (char which : {'a', 'b'}) {
            std::string text = head;
            if (level + 1 < levels) {
                text += "<include schemaLocation='" + name(level + 1, 'a') + "'/>";
                text += "<include schemaLocation='" + name(level + 1, 'b') + "'/>";
            } else {
                text += std::string("<element name='deep") + which + "' type='string'/>";
            }
            schema_kit::writeText(dir_ + "/" + name(level, which), text + "</schema>");
        }
    }
    schema_kit::writeText(dir_ + "/top.xsd", head + "<include schemaLocation='" + name(0, 'a') +
                                                 "'/><include schemaLocation='" + name(0, 'b') +
                                                 "'/></schema>");
    vxstring physical;
    ASSERT_TRUE(resolveFilePath(context_.get(), "/t/top.xsd", physical, "r", "", context_->output));
    int resolved = 0;
    SchemaLocationResolver files = fileIoSchemaResolver(context_.get(), "");
    CSchemaReader reader;
    reader.setLocationResolver(
        [&](const char* logical, vxstring& out) {
            ++resolved;
            return files(logical, out);
        },
        "/t/top.xsd");
    ASSERT_EQ(schema_kit::load(reader, std::string(physical)), "");
    EXPECT_NE(reader.findGlobalElement("deepa", ""), nullptr);
    EXPECT_NE(reader.findGlobalElement("deepb", ""), nullptr);
    // Two include elements in each file read: 2 + 2 * 2 * (levels - 1), where
    // reading every way down would resolve 2^(levels + 1) - 2 locations.
    EXPECT_LE(resolved, 2 + 4 * (levels - 1));
}

TEST_F(SchemaImportTest, LocationRulesAndMessages) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"/d/no-location.xsd", ""},
        {"/d/mismatch.xsd", "The included schema's targetNamespace does not match the parent's"},
        // Refused by the [File IO] rights: nothing is read (x.xsd above D and
        // the one in noread are valid schemas).
        {"/d/climb.xsd", "Fail to load XML schema definition from file \"../x.xsd\""},
        {"/d/passwd.xsd", "Fail to load XML schema definition from file \"/etc/passwd\""},
        {"/d/noright.xsd", "Fail to load XML schema definition from file \"/noread/x.xsd\""},
    };
    for (const auto& c : cases) {
        CSchemaReader reader;
        EXPECT_EQ(load(reader, c.file), c.message) << c.file;
        EXPECT_EQ(reader.findGlobalElement("outside", ""), nullptr) << c.file;
    }
    // A refusal raises no script error of its own on the request.
    EXPECT_EQ(errorField(*context_, "ERRORCODE"), "<absent>");
    EXPECT_EQ(context_->errorsSuppressed, 0);
}

TEST_F(SchemaImportTest, WithoutResolverEveryNestedLocationIsRefused) {
    CSchemaReader reader;
    EXPECT_EQ(schema_kit::load(reader, nested_ + "/D/main.xsd"),
              "Fail to load XML schema definition from file \"sub/b.xsd\"");
    CSchemaReader plain;
    EXPECT_EQ(schema_kit::load(plain, nested_ + "/D/no-location.xsd"), "");
}

// A listener on a loopback port that counts the connections it is offered.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    bool offered() const {
        pollfd wait{fd_, POLLIN, 0};
        return poll(&wait, 1, 100) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(SchemaImportTest, NothingIsFetchedFromTheNetwork) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.xsd";
    // An external DTD is not read; the schema loads.
    schema_kit::writeText(dir_ + "/dtd.xsd",
                          "<!DOCTYPE schema SYSTEM '" + url +
                              "'><schema xmlns='http://www.w3.org/2000/10/XMLSchema'>"
                              "<element name='e' type='string'/></schema>");
    CSchemaReader withDtd;
    EXPECT_EQ(load(withDtd, "/t/dtd.xsd"), "");
    EXPECT_NE(withDtd.findGlobalElement("e", ""), nullptr);
    // A URL as a schemaLocation is a file name: refused, not fetched.
    schema_kit::writeText(dir_ + "/url.xsd",
                          "<schema xmlns='http://www.w3.org/2000/10/XMLSchema'><import "
                          "schemaLocation='" +
                              url + "'/></schema>");
    CSchemaReader withUrl;
    EXPECT_EQ(load(withUrl, "/t/url.xsd"),
              "Fail to load XML schema definition from file \"" + url + "\"");
    EXPECT_FALSE(listener.offered());
}

}  // namespace

}  // namespace schema_import_test
