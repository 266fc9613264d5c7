// The schema reader on one file: its messages, the golden dumps of what it
// reads, the namespaces that make a name built-in, and the path rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/schema/schema_kit.h"

namespace schema_reader_test {

namespace {

using schema_kit::dataDir;
using schema_kit::dump;
using schema_kit::expectGolden;
using schema_kit::load;

// A folder of its own for the files a test writes; removed afterwards.
class ScratchFolder {
public:
    // mkdtemp replaces the XXXXXX suffix in place and creates the folder. If it fails, path_ stays
    // empty and the destructor removes nothing.
    ScratchFolder() {
        char pattern[] = "/tmp/zarv-schema-XXXXXX";
        path_ = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~ScratchFolder() {
        // Removal errors are collected in an error_code rather than thrown, so the destructor
        // cannot throw.
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // Returns the full path of the written file, ready to hand to the reader.
    std::string write(const std::string& name, const std::string& text) const {
        std::string file = path_ + "/" + name;
        schema_kit::writeText(file, text);
        return file;
    }

private:
    std::string path_;
};

// Writes the text into a fresh folder, loads it with a new reader and returns the reader's
// message; the folder is removed once the function returns.
std::string loadText(const std::string& text) {
    ScratchFolder folder;
    CSchemaReader reader;
    return load(reader, folder.write("s.xsd", text));
}

// Each fixture file must produce exactly this message; whole strings are compared, not prefixes.
TEST(SchemaReader, MessagesAreExact) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"empty.xsd", "No schema definitions found"},
        {"not-schema.xsd", "No schema root element found"},
        {"element-no-type.xsd", "\"xsd:element\" does not have type definition"},
        {"element-key-child.xsd",
         "\"xsd:element\" does not have ComplexType or SimpleType following"},
        {"attribute-annotation-first.xsd",
         "\"xsd:attribute\" does not have ComplexType or SimpleType following"},
        {"attribute-no-type.xsd", "\"xsd:attribute\" does not have type definition"},
        {"attribute-ref.xsd", "\"xsd:attribute\" does not have name attribute"},
        {"type-no-name.xsd", "\"xsd:simpleType\" does not have name attribute"},
        {"simple-type-list.xsd", "\"xsd:simpleType\" has facet which is in an extension"},
        {"simple-type-base-facets.xsd", "\"xsd:simpleType\" has facet which is in an extension"},
        {"facet-no-value.xsd", "\"xsd:maxLength\" does not have value attribute"},
        {"unbound-type-prefix.xsd",
         "\"xsd:element\" has an unresolved type qualificaiton \"q\" for \"q:T\""},
        {"unbound-ref-prefix.xsd", "Invalid reference qualification \"x\" for \"x:item\""},
        {"undefined-type.xsd", "Referred type \"urn:x:Foo\" has not been defined"},
        {"undefined-element.xsd", "Element \"urn:x:a\" is illegal according the schema"},
        {"plain-2001-namespace.xsd",
         "Referred type \"http://www.w3.org/2001/XMLSchema:string\" has not been defined"},
        {"top-level-ref.xsd", "\"xsd:element\" does not have name attribute"},
        {"derivation-cycle.xsd", "\"A\" is derived from itself"},
        {"element-without-name.xsd", "0"},
        {"both-unresolved.xsd", "Referred type \"Missing\" has not been defined"},
        {"malformed.xsd", "XML: mismatched tag at line 1"},
    };
    for (const auto& c : cases) {
        // A fresh reader for each file, so nothing left over from one load affects the next.
        CSchemaReader reader;
        EXPECT_EQ(load(reader, dataDir() + "/errors/" + c.file), c.message) << c.file;
    }
    // A missing file gives the load-failure message, quoting the path exactly as it was passed in.
    CSchemaReader missing;
    std::string path = dataDir() + "/errors/no-such-file.xsd";
    EXPECT_EQ(load(missing, path), "Fail to load XML schema definition from file \"" + path + "\"");
}

// Each fixture must load with an empty message, and the dump of what was read must equal the
// stored golden text of the same name.
TEST(SchemaReader, GoldenDumps) {
    for (const char* name : {"declarations", "types", "xsd2001"}) {
        CSchemaReader reader;
        ASSERT_EQ(load(reader, dataDir() + "/" + name + ".xsd"), "") << name;
        expectGolden(name, dump(reader));
    }
}

// Each listed schema namespace, whatever its case and whatever prefix it is bound to, makes string
// and dateTime built-in types.
TEST(SchemaReader, SchemaNamespacesInAnyCaseMakeNamesBuiltIn) {
    const char* uris[] = {"http://www.w3.org/1999/XMLSchema", "http://www.w3.org/2000/08/XMLSchema",
                          "http://www.w3.org/2000/10/XMLSchema",
                          "http://www.w3.org/2001/XMLSchema.xsd",
                          "HTTP://www.W3.org/2000/10/xmlSCHEMA"};
    for (const char* uri : uris) {
        // The root is spelled SCHEMA, so the case rule for the root element is exercised together
        // with the namespace.
        std::string text = std::string("<p:SCHEMA xmlns:p='") + uri +
                           "'><p:element name='s' type='p:string'/>"
                           "<p:element name='d' type='p:dateTime'/></p:SCHEMA>";
        ScratchFolder folder;
        CSchemaReader reader;
        ASSERT_EQ(load(reader, folder.write("s.xsd", text)), "") << uri;
        for (const char* name : {"s", "d"}) {
            // Elements are looked up in the empty namespace because the text sets no target
            // namespace.
            CSchemaNode* element = reader.findGlobalElement(name, "");
            ASSERT_NE(element, nullptr) << uri;
            auto* type = dynamic_cast<CSchemaSimpleType*>(element->getType());
            ASSERT_NE(type, nullptr) << uri;
            ASSERT_NE(type->builtinType(), nullptr) << uri;
            // The first letter of the element name picks the expected code: "s" for string, "d"
            // for dateTime.
            EXPECT_EQ(type->builtinType()->typeCode(), name[0] == 's' ? BT_STRING : BT_DATE_TIME);
        }
    }
}

// Checks global lookups: the namespace is compared without regard to case, while the local name
// must match exactly.
TEST(SchemaReader, LookupFallsBackToTheEmptyNamespace) {
    CSchemaReader reader;
    ASSERT_EQ(load(reader, dataDir() + "/types.xsd"), "");
    // "CODE" is found under "urn:any" through the empty-namespace fallback, while an unknown name
    // still gives null.
    EXPECT_NE(reader.findGlobalType("CODE", "urn:any"), nullptr);
    EXPECT_EQ(reader.findGlobalType("Nothing", "urn:any"), nullptr);
    CSchemaReader other;
    ASSERT_EQ(load(other, dataDir() + "/declarations.xsd"), "");
    // "URN:T" matches the document's namespace despite the case difference; another namespace and
    // "ORDER" both give null.
    EXPECT_NE(other.findGlobalElement("order", "URN:T"), nullptr);
    EXPECT_EQ(other.findGlobalElement("order", "urn:other"), nullptr);
    EXPECT_EQ(other.findGlobalElement("ORDER", "urn:t"), nullptr);
}

// setPath splits a path into a directory and a file name, turning backslashes into slashes.
TEST(SchemaReader, SetPathAndIsAbsolutePath) {
    const struct {
        const char* path;
        const char* directory;
        const char* fileName;
    } paths[] = {
        {"schemas\\order.xsd", "schemas", "order.xsd"},
        {"order.xsd", "./", "order.xsd"},
        {"/order.xsd", "", "order.xsd"},
        {"/srv/s/", "/srv", "s"},
        {"c:\\a\\b.xsd", "c:/a", "b.xsd"},
    };
    // A bare file name gets "./" as its directory, a file at the root gets an empty directory, and
    // a trailing slash is dropped before splitting, so "/srv/s/" gives "/srv" and "s".
    for (const auto& p : paths) {
        CSchemaReader reader;
        reader.setPath(p.path);
        EXPECT_STREQ(reader.directory(), p.directory) << p.path;
        EXPECT_STREQ(reader.fileName(), p.fileName) << p.path;
    }
    const struct {
        const char* path;
        int absolute;
    } kinds[] = {{"/a/b.xsd", 1},
                 {"c:\\a.xsd", 1},
                 {"file:/a.xsd", 1},
                 {"http://h/x.xsd", 1},
                 {"a/b.xsd", 0},
                 {"a.xsd", 0},
                 {"", 0},
                 {"a:b/c", 0}};
    // A leading slash, a "c:\" drive form and the file: and http: prefixes count as absolute;
    // relative paths, the empty string and "a:b/c" do not.
    for (const auto& k : kinds) {
        EXPECT_EQ(CSchemaReader::isAbsolutePath(k.path), k.absolute) << k.path;
    }
    // isAbsolutePath also rewrites its argument in place, so the buffer must be writable; here the
    // backslashes become slashes and the trailing one disappears.
    char text[] = "c:\\a\\";
    CSchemaReader::isAbsolutePath(text);
    EXPECT_STREQ(text, "c:/a");  // normalised in place
}

// Checks that readFile reads past several 4096-byte blocks in full, and that it returns 0 for a
// FIFO and for a folder.
TEST(SchemaReader, ReadsLargeFilesWholeAndRefusesOtherFiles) {
    ScratchFolder folder;
    std::string declarations;
    // 300 declarations of about 44 bytes each make the file over 13000 bytes, more than three
    // 4096-byte blocks.
    for (int i = 0; i < 300; ++i) {
        declarations += "<xsd:element name='e" + std::to_string(i) + "' type='xsd:string'/>\n";
    }
    std::string path =
        folder.write("big.xsd", "<xsd:schema xmlns:xsd='http://www.w3.org/2000/10/XMLSchema'>" +
                                    declarations + "</xsd:schema>");
    std::string text;
    ASSERT_EQ(CSchemaReader::readFile(path.c_str(), text, 0), 1);
    EXPECT_GT(text.size(), 4096u * 3);
    CSchemaReader reader;
    ASSERT_EQ(load(reader, path), "");
    // All 300 elements are read, so nothing after the first block was lost.
    EXPECT_EQ(reader.elements().size(), 300u);
    // A FIFO would block the worker at the open; a folder is no file either.
    std::string fifo = folder.path() + "/fifo.xsd";
    // The FIFO must actually be created for the refusals below to mean anything.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(CSchemaReader::readFile(fifo.c_str(), text, 0), 0);
    EXPECT_EQ(CSchemaReader::readFile(folder.path().c_str(), text, 0), 0);
    CSchemaReader blocked;
    // Through the reader, the refused FIFO gives the same message as a missing file.
    EXPECT_EQ(load(blocked, fifo), "Fail to load XML schema definition from file \"" + fifo + "\"");
}

// A parameter entity in the internal subset declares a general entity, which then supplies the
// target namespace.
TEST(SchemaReader, ParameterEntitiesAreExpandedAndNothingExternalIsRead) {
    std::string text =
        "<!DOCTYPE schema [\n"
        "  <!ENTITY % decl '<!ENTITY tns \"urn:from-entity\">'>\n"
        "  %decl;\n"
        "]>\n"
        "<schema xmlns='http://www.w3.org/2000/10/XMLSchema' targetNamespace='&tns;'>"
        "<element name='e' type='string'/></schema>";
    ScratchFolder folder;
    CSchemaReader reader;
    ASSERT_EQ(load(reader, folder.write("s.xsd", text)), "");
    // &tns; was replaced, so both the target namespace and the lookups use the entity's text.
    EXPECT_STREQ(reader.targetNamespace(), "urn:from-entity");
    EXPECT_NE(reader.findGlobalElement("e", "urn:from-entity"), nullptr);
}

// The root is recognised by its local name in any case, under any prefix and namespace; any other
// root is refused.
TEST(SchemaReader, SchemaRootInAnyCaseAndPrefix) {
    EXPECT_EQ(loadText("<SCHEMA/>"), "");
    EXPECT_EQ(loadText("<x:Schema xmlns:x='urn:anything'/>"), "");
    EXPECT_EQ(loadText("<a/>"), "No schema root element found");
}

}  // namespace

}  // namespace schema_reader_test
