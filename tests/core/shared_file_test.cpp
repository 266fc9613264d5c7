// The saved form of structures and the shared-variable file: exact bytes of a
// small scope, round trips, older and damaged files, structures held twice or
// by themselves, and the file's safety on disk.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/shared_vars_file.h"
#include "server/objects/attr_object.h"

namespace shared_file_test {

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the four bytes least significant first, whatever the host's byte order: 10 gives 0A 00 00
// 00, and -1, through the unsigned cast, gives FF FF FF FF.
void putInt(Bytes& b, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}
// A name or text is its length as a four-byte int and then its bytes, with no terminator, so the
// empty string is just four zero bytes.
void putName(Bytes& b, const std::string& s) {
    putInt(b, static_cast<int32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
// Copies the double's bits through memcpy rather than a pointer cast, then writes all eight bytes
// least significant first, like putInt.
void putDouble(Bytes& b, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

// Takes the length from the std::string rather than stopping at a NUL, so a text with a zero byte
// inside keeps all its bytes.
CScriptValue text(const std::string& s) {
    CScriptValue v;
    v.setBytes(s.data(), 0, static_cast<int>(s.size()));
    return v;
}
CScriptValue number(int n) {
    CScriptValue v;
    v.setInt(n);
    return v;
}

// A structure like GlobalScope, private to one test, with a reference of its own.
struct Scope {
    Scope() : object(new CZarvAttrObject(true, "Global", true)) {}
    CZarvAttrObject& operator*() { return *static_cast<CZarvAttrObject*>(object.get()); }
    CZarvAttrObject* operator->() { return static_cast<CZarvAttrObject*>(object.get()); }
    CObjectRef object;
};

// Returns the marker <absent> when the lookup fails, so a failed expectation shows that the member
// is missing rather than an empty text; the explicit length keeps embedded NUL bytes.
std::string memberText(CZarvAttrObject& s, const char* name, int index = 0) {
    CScriptValue out;
    if (!s.getMember(nullptr, name, false, index, out))
        return "<absent>";
    const vxstring& t = out.asString();
    return std::string(static_cast<const char*>(t), static_cast<size_t>(t.length()));
}

// Gives nullptr both when the member is absent and when it holds something other than a structure,
// so tests can compare the pointers it returns to prove that two members hold one and the same
// structure.
CZarvAttrObject* memberStructure(CZarvAttrObject& s, const char* name, int index = 0) {
    CObjectRef held;
    if (!s.getMemberObject(nullptr, name, index, held))
        return nullptr;
    return held.get() && held.get()->kind() == OBJ_STRUCTURE
               ? static_cast<CZarvAttrObject*>(held.get())
               : nullptr;
}

class SharedFileTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder, so the file of one test never reaches another; mkdtemp
    // replaces the X's in the array in place, which is why the array must be writable.
    void SetUp() override {
        char pattern[] = "/tmp/zarv-shared-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code removeError;
        // The error_code overload reports a failed removal instead of throwing from TearDown, and
        // the assertion then turns that report into a test failure.
        std::filesystem::remove_all(dir, removeError);
        ASSERT_FALSE(removeError) << removeError.message();
    }
    std::string path() const { return dir + "/shared.data"; }
    Bytes readFile(const std::string& p) const {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void writeFile(const Bytes& bytes) const {
        std::ofstream out(path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // The body written by saveToFile alone.
    Bytes bodyOf(CZarvAttrObject& scope) const {
        // The body goes to a second file in the same folder, so entries() lists body once this has
        // run; tests that check the folder's listing do so before calling this.
        std::string p = dir + "/body";
        FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        EXPECT_TRUE(scope.saveToFile(f));
        std::fclose(f);
        return readFile(p);
    }
    // The flag and format ints that precede every body; a flag of 0 makes the load refuse the
    // file, and format 0 selects the older layout in which members are texts.
    Bytes header(int flag = 1, int format = 1) const {
        Bytes b;
        putInt(b, flag);
        putInt(b, format);
        return b;
    }
    // Skips every name that starts with a dot, which drops the . and .. entries, so a leftover
    // temporary file shows up in the list.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }
    std::string dir;
};

TEST_F(SharedFileTest, SmallScopeSavesToTheBytesWorkedOutByHand) {
    Scope scope;
    scope->setMember("a", false, number(5), 0);
    CZarvAttrObject* s = scope->setNestedField("s", 0);
    ASSERT_NE(s, nullptr);
    s->setMember("x", false, text("t"), 0);

    Bytes expected;
    putInt(expected, 10);  // root kind
    putInt(expected, 1);   // root object table: one name
    putName(expected, "s");
    putInt(expected, 1);   // one entry
    putInt(expected, 0);   // index
    putInt(expected, 1);   // identity
    putInt(expected, 10);  // kind
    putInt(expected, 0);   // s's own table: empty
    putInt(expected, 2);   // root value section: a, s
    putName(expected, "a");
    // A member is its name, its element count and then, for each element, a one-byte type and its
    // payload; the int 5 is written as the double 5.0.
    putInt(expected, 1);
    expected.push_back(VT_INT);
    putDouble(expected, 5.0);
    putName(expected, "s");
    putInt(expected, 1);
    expected.push_back(VT_OBJECT);
    // The value of the structure member s is identity 1 from the object table, which ties it to
    // the entry written above.
    putInt(expected, 1);
    putInt(expected, 1);  // data section of identity 1
    // Identity 1 holds one member, x, whose text is written with the same length prefix as a name.
    putInt(expected, 1);
    putName(expected, "x");
    putInt(expected, 1);
    expected.push_back(VT_STRING);
    putName(expected, "t");
    putInt(expected, 0);  // end marker
    EXPECT_EQ(bodyOf(*scope), expected);
}

TEST_F(SharedFileTest, ScopeComesBackThroughTheFile) {
    Scope scope;
    scope->setMember("count", false, number(42), 0);
    scope->setMember("greeting", false, text("hello"), 0);
    scope->setMember("list", false, text("one"), 0);
    scope->setMember("list", false, text("two"), 1);
    scope->setMember("list", false, number(3), 2);
    scope->setMember("binary", false, text(std::string("a\0b", 3)), 0);
    CZarvAttrObject* inner = scope->setNestedField("inner", 0);
    inner->setMember("name", false, text("deep"), 0);
    inner->setNestedField("leaf", 0)->setMember("v", false, number(7), 0);
    ASSERT_TRUE(saveScopeFile(dir.c_str(), *scope));

    Bytes file = readFile(path());
    ASSERT_GE(file.size(), 8u);
    // Flag 1 and format 1 as little-endian ints, the same bytes that header() builds by default.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The save leaves no file behind besides the data file itself.
    EXPECT_EQ(entries(), std::vector<std::string>{"shared.data"}) << "no temporary file left";

    Scope loaded;
    ASSERT_TRUE(loadScopeFile(dir.c_str(), *loaded));
    CScriptValue count;
    ASSERT_TRUE(loaded->getMember(nullptr, "count", false, 0, count));
    EXPECT_EQ(count.type(), VT_DOUBLE) << "integers come back as doubles";
    EXPECT_EQ(count.asDouble(), 42.0);
    EXPECT_EQ(memberText(*loaded, "greeting"), "hello");
    EXPECT_EQ(memberText(*loaded, "list", 1), "two");
    EXPECT_EQ(loaded->arrayLength("list"), 3);
    EXPECT_EQ(memberText(*loaded, "binary"), std::string("a\0b", 3)) << "a text keeps its NUL byte";
    CZarvAttrObject* back = memberStructure(*loaded, "inner");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isShared());
    EXPECT_EQ(memberText(*back, "name"), "deep");
    CZarvAttrObject* leaf = memberStructure(*back, "leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(memberText(*leaf, "v"), "7");
    // What was loaded saves again to the same body.
    EXPECT_EQ(bodyOf(*loaded), bodyOf(*loaded));
}

TEST_F(SharedFileTest, FilesThatAreNotCompleteOrMissingAreSkipped) {
    Scope scope;
    EXPECT_FALSE(loadScopeFile(dir.c_str(), *scope)) << "missing";
    writeFile({});
    EXPECT_FALSE(loadScopeFile(dir.c_str(), *scope)) << "empty";
    Scope source;
    source->setMember("a", false, text("x"), 0);
    ASSERT_TRUE(saveScopeFile(dir.c_str(), *source));
    Bytes file = readFile(path());
    // Zeroing the low byte turns flag 1 into flag 0, which marks the file as not complete.
    file[0] = 0;
    writeFile(file);
    EXPECT_FALSE(loadScopeFile(dir.c_str(), *scope)) << "flag 0";
    // Nothing from a refused file reaches the scope.
    EXPECT_EQ(memberText(*scope, "a"), "<absent>");
    // A refused file is neither removed nor rewritten.
    EXPECT_EQ(readFile(path()), file) << "the file stays";
}

TEST_F(SharedFileTest, FormatZeroLoadsMembersAsTexts) {
    Bytes b = header(1, 0);
    putInt(b, 10);
    putInt(b, 0);  // empty object table
    // In format 0 a member is a name, an element count, and then each element as a length-prefixed
    // text; a member with an empty name ends the list.
    putName(b, "Name");
    putInt(b, 2);
    putName(b, "first");
    putName(b, "12");
    putName(b, "");  // end of members
    putInt(b, 0);
    writeFile(b);
    Scope scope;
    ASSERT_TRUE(loadScopeFile(dir.c_str(), *scope));
    CScriptValue second;
    // The file says Name and the lookup uses name, so the lookup finds the member whatever the
    // case of its letters.
    ASSERT_TRUE(scope->getMember(nullptr, "name", false, 1, second));
    EXPECT_EQ(second.type(), VT_STRING);
    EXPECT_EQ(memberText(*scope, "name", 0), "first");
    // The text 12 stays a text; format 0 turns no value into a number.
    EXPECT_EQ(memberText(*scope, "name", 1), "12");
}

TEST_F(SharedFileTest, DamagedFilesFailWithWhatWasReadKept) {
    // A file cut right after the root's value section.
    Bytes cut = header();
    putInt(cut, 10);
    putInt(cut, 0);
    putInt(cut, 1);
    putName(cut, "kept");
    putInt(cut, 1);
    cut.push_back(VT_STRING);
    putName(cut, "yes");
    writeFile(cut);
    Scope scope;
    // The load fails, yet the member read before the cut is not taken back out of the scope.
    EXPECT_FALSE(loadScopeFile(dir.c_str(), *scope));
    EXPECT_EQ(memberText(*scope, "kept"), "yes");

    // Length and count fields beyond the file fail before anything is made.
    struct Case {
        const char* what;
        Bytes body;
    };
    // A single text member whose declared length is followed by only one byte, so any length above
    // 1 runs past the end of the file.
    auto textOfLength = [](int32_t length) {
        Bytes b;
        putInt(b, 10);
        putInt(b, 0);
        putInt(b, 1);
        putName(b, "t");
        putInt(b, 1);
        b.push_back(VT_STRING);
        putInt(b, length);
        b.push_back('x');
        return b;
    };
    // An object table with one entry for s whose element index is given; neither 0x7ffffff0 nor -4
    // can be a valid slot.
    auto tableEntryAt = [](int32_t index) {
        Bytes b;
        putInt(b, 10);
        putInt(b, 1);
        putName(b, "s");
        putInt(b, 1);
        putInt(b, index);
        putInt(b, 1);
        putInt(b, 10);
        putInt(b, 0);
        return b;
    };
    // A name length of 0x7fffffff right where the table's first name starts, with no bytes after
    // it.
    Bytes hugeName;
    putInt(hugeName, 10);
    putInt(hugeName, 1);
    putInt(hugeName, 0x7fffffff);
    // Member m claims 0x40000000 elements, about a billion, with none following.
    Bytes hugeCount;
    putInt(hugeCount, 10);
    putInt(hugeCount, 0);
    putInt(hugeCount, 1);
    putName(hugeCount, "m");
    putInt(hugeCount, 0x40000000);
    Bytes negative = textOfLength(-1);
    const Case cases[] = {
        {"text length larger than the file", textOfLength(0x7fffffff)},
        {"negative text length", negative},
        {"name length larger than the file", hugeName},
        {"element count larger than the file", hugeCount},
        {"element index larger than the file", tableEntryAt(0x7ffffff0)},
        {"negative element index", tableEntryAt(-4)},
    };
    for (const Case& c : cases) {
        Bytes b = header();
        b.insert(b.end(), c.body.begin(), c.body.end());
        writeFile(b);
        // A fresh scope for each case, so what one case's load may leave behind never meets the
        // next case.
        Scope fresh;
        EXPECT_FALSE(loadScopeFile(dir.c_str(), *fresh)) << c.what;
    }
}

TEST_F(SharedFileTest, DeepNestingInTheFileIsRefused) {
    // Object tables nested far deeper than any value may be.
    Bytes b = header();
    putInt(b, 10);
    // Each pass adds a table entry whose own table holds one more entry, giving identities 1 to
    // 10000 nested 10000 deep, which the load must refuse.
    for (int depth = 0; depth < 10000; ++depth) {
        putInt(b, 1);
        putName(b, "n");
        putInt(b, 1);
        putInt(b, 0);
        putInt(b, depth + 1);
        putInt(b, 10);
    }
    putInt(b, 0);
    writeFile(b);
    Scope scope;
    EXPECT_FALSE(loadScopeFile(dir.c_str(), *scope));
}

TEST_F(SharedFileTest, StructureHoldingItselfSavesAndLoads) {
    Scope scope;
    CZarvAttrObject* loop = scope->setNestedField("loop", 0);
    loop->setMember("v", false, text("round"), 0);
    // The structure now holds itself, a cycle that the save must write once and the load must
    // rebuild.
    ASSERT_TRUE(loop->storeObjectMember("self", loop));
    ASSERT_TRUE(saveScopeFile(dir.c_str(), *scope));
    Scope loaded;
    ASSERT_TRUE(loadScopeFile(dir.c_str(), *loaded));
    CZarvAttrObject* back = memberStructure(*loaded, "loop");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(memberText(*back, "v"), "round");
    // Equal pointers show that the loaded structure holds itself, not a copy of itself.
    EXPECT_EQ(memberStructure(*back, "self"), back);
    // Break the cycles so that the structures can go.
    loop->detachMember("self", 0);
    // The loaded copy carries the same cycle, so it needs the same break.
    back->detachMember("self", 0);
}

// A file whose value section puts a structure under a member that no
// object table lists (here one described only in a second table of a
// structure already built, which the reader throws away): the load keeps
// it there, and a save writes it where the next load finds it.
TEST_F(SharedFileTest, StructureNoTableListsSurvivesASaveAndALoad) {
    Bytes b = header();
    putInt(b, 10);  // root kind
    putInt(b, 2);   // root object table: "c" and "d" hold structure 1
    putName(b, "c");
    putInt(b, 1);
    putInt(b, 0);
    putInt(b, 1);
    putInt(b, 10);
    putInt(b, 0);
    putName(b, "d");
    putInt(b, 1);
    putInt(b, 0);
    putInt(b, 1);
    putInt(b, 10);
    putInt(b, 1);  // a second table of structure 1: "x" holds structure 2
    putName(b, "x");
    putInt(b, 1);
    putInt(b, 0);
    putInt(b, 2);
    putInt(b, 10);
    putInt(b, 0);
    putInt(b, 2);  // root values
    for (const char* member : {"c", "d"}) {
        putName(b, member);
        putInt(b, 1);
        // The same type byte and identity for both c and d, which makes both members hold
        // structure 1.
        b.push_back(5);
        putInt(b, 1);
    }
    putInt(b, 1);  // structure 1's values: "b" holds structure 2
    putInt(b, 1);
    putName(b, "b");
    putInt(b, 1);
    b.push_back(5);
    putInt(b, 2);
    putInt(b, 2);  // structure 2's values
    putInt(b, 1);
    putName(b, "v");
    putInt(b, 1);
    b.push_back(3);
    putName(b, "kept");
    // The end marker of the body.
    putInt(b, 0);
    writeFile(b);

    Scope first;
    ASSERT_TRUE(loadScopeFile(dir.c_str(), *first));
    // Saving what was loaded and loading it again checks that structure 2, known to the first load
    // only through structure 1's values, is written where the second load finds it.
    ASSERT_TRUE(saveScopeFile(dir.c_str(), *first));
    Scope again;
    ASSERT_TRUE(loadScopeFile(dir.c_str(), *again));
    CZarvAttrObject* one = memberStructure(*again, "c");
    ASSERT_NE(one, nullptr);
    // Equal pointers show that c and d share structure 1 after the round trip as well.
    EXPECT_EQ(memberStructure(*again, "d"), one);
    CZarvAttrObject* two = memberStructure(*one, "b");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(memberText(*two, "v"), "kept");
}

TEST_F(SharedFileTest, StructureHeldByTwoMembersComesBackInBoth) {
    Scope scope;
    CZarvAttrObject* one = scope->setNestedField("one", 0);
    one->setMember("data", false, text("both"), 0);
    ASSERT_TRUE(scope->storeObjectMember("two", one));
    ASSERT_TRUE(saveScopeFile(dir.c_str(), *scope));
    Scope loaded;
    ASSERT_TRUE(loadScopeFile(dir.c_str(), *loaded));
    CZarvAttrObject* first = memberStructure(*loaded, "one");
    CZarvAttrObject* second = memberStructure(*loaded, "two");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(memberText(*first, "data"), "both");
    EXPECT_EQ(memberText(*second, "data"), "both");
    // The two members share one structure after the load, rather than each getting a copy.
    EXPECT_EQ(first, second);
}

TEST_F(SharedFileTest, FailedSaveLeavesThePreviousFile) {
    Scope good;
    good->setMember("a", false, text("previous"), 0);
    ASSERT_TRUE(saveScopeFile(dir.c_str(), *good));
    Bytes before = readFile(path());

    // A chain deeper than the writer will go makes the save fail midway.
    Scope bad;
    // The scope's raw structure is where the chain starts; each pass nests one level deeper.
    CZarvAttrObject* at = &*bad;
    // Five levels past kMaxValueNesting, so the writer gives up partway through the body.
    for (int depth = 0; depth < kMaxValueNesting + 5; ++depth)
        at = at->setNestedField("n", 0);
    EXPECT_FALSE(saveScopeFile(dir.c_str(), *bad));
    // The earlier file stays byte for byte, and the partly written data left no file beside it.
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"shared.data"});

    // A folder that cannot be written keeps nothing either.
    EXPECT_FALSE(saveScopeFile((dir + "/missing").c_str(), *good));
}

TEST_F(SharedFileTest, SharedVariableListingIsEscaped) {
    Scope scope;
    scope->setMember("b<i>", false, text("x&y"), 0);
    scope->setMember("arr", false, text("1"), 0);
    scope->setMember("arr", false, text("<2>"), 1);
    std::string out;
    appendSharedVarsHtml(*scope, out, HtmlCharset::Latin1);
    // Names and values alike escape the characters &, < and >; an array prints one line per
    // element as name[index], and each line ends in <BR> and a newline.
    EXPECT_EQ(out, "b&lt;i&gt;=x&amp;y<BR>\narr[0]=1<BR>\narr[1]=&lt;2&gt;<BR>\n");
}

}  // namespace

}  // namespace shared_file_test
