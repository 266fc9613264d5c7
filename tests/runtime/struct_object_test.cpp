// The structure object: members, elements, whole arrays, paths, the object
// table, copies and its text body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/objects/value_text_reader.h"
#include "server/runtime/script_context.h"
#include "tests/runtime/object_test_refs.h"

namespace struct_object_test {

namespace {

// An object that reports its destruction and cannot be cloned or written.
// Its flag is declared before the structure holding it, which destroys the
// probe when it goes.
class Probe : public CZarvObject {
public:
    // Keeps only a pointer to the caller's flag and does not own it; the destructor writes through
    // it, so the flag must still exist whenever the probe is released.
    explicit Probe(bool* destroyed) : CZarvObject(OBJ_FILE, "probe"), m_destroyed(destroyed) {}
    ~Probe() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

// Wraps a C string as a string script value. The tests pass it both as a single element value and
// as a delimited text for whole-array assignment.
CScriptValue text(const char* s) {
    CScriptValue v;
    v.setString(s);
    return v;
}

CScriptValue objectValue(CZarvObject* object) {
    CScriptValue v;
    v.setObject(object);
    return v;
}

// Reads a member's elements as C strings through findMember. An absent member gives the single
// marker "<absent>", so it can be told apart from a member that exists with no elements, which
// gives an empty list.
std::vector<std::string> elements(CZarvAttrObject& s, const char* name) {
    std::vector<std::string> out;
    ValueArray* array = nullptr;
    if (!s.findMember(name, array))
        return {"<absent>"};
    for (const CScriptValue& v : *array)
        out.push_back(v.asCString());
    return out;
}

using Texts = std::vector<std::string>;

// Returns the structure's member-name list in its stored order, or nothing when memberNames
// returns null, which is the case for structures made without such a list.
Texts names(const CZarvAttrObject& s) {
    Texts out;
    if (s.memberNames()) {
        for (const vxstring& n : *s.memberNames())
            out.push_back(static_cast<const char*>(n));
    }
    return out;
}

// A structure made by the factory, held for the test's length.
struct Held {
    // The object member is declared before ref, so it is initialized first and ref can take the
    // pointer the factory just returned.
    explicit Held(const char* name = "s", CZarvObject* scope = nullptr)
        : object(newAttrObject(scope, name)), ref(object) {}
    CZarvAttrObject* operator->() { return object; }
    CZarvAttrObject& operator*() { return *object; }
    CZarvAttrObject* object;
    CObjectRef ref;
};

class StructObject : public ::testing::Test {
protected:
    // Every call that takes a context gets this one, and failing lookups write their reason into
    // its lookupErrorOutOfRange and lookupErrorIndex fields, which the tests read back.
    CScriptContext context;
};

// Traces growth of an absent member: index 3 pads indices 0 to 2 with empty texts, giving 4
// elements. Index -1 appends, giving 5. Index 1 overwrites inside the array. Index -1 on an absent
// member makes one element.
TEST_F(StructObject, SettingAnElementPastTheEndFillsWithEmptyTexts) {
    Held s;
    ASSERT_TRUE(s->setMember("a", false, text("v"), 3));
    EXPECT_EQ(elements(*s, "a"), (Texts{"", "", "", "v"}));
    ASSERT_TRUE(s->setMember("a", false, text("w"), -1));
    EXPECT_EQ(elements(*s, "a"), (Texts{"", "", "", "v", "w"}));
    ASSERT_TRUE(s->setMember("a", false, text("x"), 1));
    EXPECT_EQ(elements(*s, "a"), (Texts{"", "x", "", "v", "w"}));
    ASSERT_TRUE(s->setMember("b", false, text("first"), -1));
    EXPECT_EQ(elements(*s, "b"), (Texts{"first"}));
}

// An array value placed in one element keeps only its first entry, "p". An empty array stores
// nothing, yet member e is still created and padded up to index 2, leaving two empty texts rather
// than three.
TEST_F(StructObject, AnArrayValueStoresItsFirstElement) {
    Held s;
    CScriptValue pair;
    pair.setArray(ValueArray{text("p"), text("q")});
    ASSERT_TRUE(s->setMember("a", false, pair, 0));
    EXPECT_EQ(elements(*s, "a"), (Texts{"p"}));

    CScriptValue empty;
    empty.setArray(ValueArray{});
    ASSERT_TRUE(s->setMember("e", false, empty, 2));
    EXPECT_EQ(elements(*s, "e"), (Texts{"", ""}))
        << "the member and its padding exist, nothing stored";
}

// Names fold case, so the second set overwrites element 0 of the same member. The name list keeps
// the spelling that was used first.
TEST_F(StructObject, NamesDifferingInCaseAreOneMember) {
    Held s;
    s->setMember("Total", false, text("1"), 0);
    s->setMember("TOTAL", false, text("2"), 0);
    EXPECT_EQ(s->arrayLength("total"), 1);
    EXPECT_EQ(elements(*s, "Total"), (Texts{"2"}));
    EXPECT_EQ(names(*s), (Texts{"Total"}));
}

// The first character of the value is the delimiter. ",x,,y" splits into x, an empty text and y. A
// trailing delimiter adds an empty element. A lone delimiter or an empty text gives one empty
// element. ";a;b" over five elements overwrites only the first two and leaves 3, 4 and 5.
TEST_F(StructObject, WholeArrayAssignment) {
    struct Case {
        const char* before;  // delimited text setting the initial elements, or ""
        const char* value;
        Texts expected;
    } cases[] = {
        {"", ",x,,y", {"x", "", "y"}},
        {"", "|a|b|", {"a", "b", ""}},
        {"", "|a|b", {"a", "b"}},
        {"", "|", {""}},
        {"", "", {""}},
        {",1,2,3,4,5", ";a;b", {"a", "b", "3", "4", "5"}},
    };
    for (const Case& c : cases) {
        Held s;
        // Only a non-empty before text is stored first, so most cases start from an absent member.
        if (*c.before)
            s->setMember("m", true, text(c.before), 0);
        ASSERT_TRUE(s->setMember("m", true, text(c.value), 0)) << c.value;
        EXPECT_EQ(elements(*s, "m"), c.expected) << "'" << c.value << "'";
    }

    Held s;
    s->setMember("m", true, text(",1,2,3,4,5"), 0);
    CScriptValue two;
    two.setArray(ValueArray{text("x"), text("y")});
    ASSERT_TRUE(s->setMember("m", true, two, 0));
    EXPECT_EQ(elements(*s, "m"), (Texts{"x", "y"})) << "an array value replaces the whole member";
}

// Element 1 holds x after padding, so the lookup of A at index 1 succeeds through case folding.
// The absent name b fails without marking out-of-range. Index 2, past a length of 2, and index -1
// both fail with out-of-range 1 and record the index that was asked for.
TEST_F(StructObject, LookupsRecordWhyTheyFailed) {
    Held s;
    s->setMember("a", false, text("x"), 1);
    CScriptValue out;
    struct Case {
        const char* name;
        int index;
        bool ok;
        int outOfRange;
        int recordedIndex;
    } cases[] = {
        {"A", 1, true, 0, 0},
        {"b", 0, false, 0, 0},
        {"a", 2, false, 1, 2},
        {"a", -1, false, 1, -1},
    };
    for (const Case& c : cases) {
        // Sentinels are written before each call, so the expected zeros for the absent name show
        // that such a failure resets both fields instead of leaving them.
        context.lookupErrorOutOfRange = 9;
        context.lookupErrorIndex = 99;
        EXPECT_EQ(s->getMember(&context, c.name, false, c.index, out), c.ok) << c.name << c.index;
        CScriptValue* element = nullptr;
        EXPECT_EQ(s->elementAt(&context, c.name, c.index, element), c.ok) << c.name << c.index;
        if (c.ok) {
            EXPECT_STREQ(out.asCString(), "x");
            continue;
        }
        EXPECT_EQ(context.lookupErrorOutOfRange, c.outOfRange) << c.name << c.index;
        EXPECT_EQ(context.lookupErrorIndex, c.recordedIndex) << c.name << c.index;
    }
    // With the whole-array flag, the member comes back as an array of both its elements: the
    // padding and x.
    ASSERT_TRUE(s->getMember(&context, "a", true, 0, out));
    ASSERT_NE(out.array(), nullptr);
    EXPECT_EQ(out.array()->size(), 2u);
}

// Detaching index 1 of a two-element member blanks it but keeps the length at 2. Index 7, past the
// end, succeeds and changes nothing. Detaching the only element of "ONE" removes the member and
// its name. Absent names count as success for both detach and delete.
TEST_F(StructObject, DetachingAnElement) {
    Held s;
    s->setMember("two", false, text("a"), 0);
    s->setMember("two", false, text("b"), 1);
    s->setMember("one", false, text("a"), 0);
    ASSERT_TRUE(s->detachMember("two", 1));
    EXPECT_EQ(elements(*s, "two"), (Texts{"a", ""}));
    ASSERT_TRUE(s->detachMember("two", 7));
    EXPECT_EQ(elements(*s, "two"), (Texts{"a", ""}));
    ASSERT_TRUE(s->detachMember("ONE", 5));
    EXPECT_EQ(elements(*s, "one"), (Texts{"<absent>"}));
    EXPECT_EQ(names(*s), (Texts{"two"}));
    EXPECT_TRUE(s->detachMember("none", 0));
    EXPECT_TRUE(s->deleteMember("none"));
}

// Each case starts a fresh structure whose member o holds a Probe, then drops it one way. The
// probe's destruction together with the emptied object table shows that both the element and its
// table entry released it.
TEST_F(StructObject, DroppingAnElementDropsItsObject) {
    // Every way an element holding an object goes away lets the object go.
    struct Case {
        const char* how;
        void (*drop)(CScriptContext*, CZarvAttrObject&);
    } cases[] = {
        {"deleteMember", [](CScriptContext*, CZarvAttrObject& s) { s.deleteMember("O"); }},
        {"deleteVariable",
         [](CScriptContext* c, CZarvAttrObject& s) {
             TestRef ref("o");
             s.deleteVariable(c, ref);
         }},
        {"detachMember", [](CScriptContext*, CZarvAttrObject& s) { s.detachMember("o", 0); }},
        {"removeMember",
         [](CScriptContext* c, CZarvAttrObject& s) {
             TestRef ref("o");
             s.removeMember(c, ref);
         }},
        {"setMember over it",
         [](CScriptContext*, CZarvAttrObject& s) { s.setMember("o", false, text("x"), 0); }},
        {"whole array over it",
         [](CScriptContext*, CZarvAttrObject& s) { s.setMember("o", true, text(",x"), 0); }},
    };
    for (const Case& c : cases) {
        bool destroyed = false;
        Held s;
        TestRef ref("o");
        // Storing through a path reference enters the object in the object table as well as in the
        // element, hence the table size of 1 before the drop.
        ASSERT_TRUE(s->assignMember(&context, ref, new Probe(&destroyed)));
        EXPECT_EQ(s->objectTable().size(), 1u);
        c.drop(&context, *s);
        EXPECT_TRUE(destroyed) << c.how;
        EXPECT_TRUE(s->objectTable().empty()) << c.how;
    }

    // Detaching one element of several keeps the others' entries.
    bool first = false, second = false;
    Held s;
    // The two probes are appended at indices 0 and 1. Detaching 0 destroys only the first, and the
    // table still keys the second under list at index 1.
    s->storeObjectMember("list", new Probe(&first));
    s->storeObjectMember("list", new Probe(&second));
    s->detachMember("list", 0);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(s->objectTable().at("list").count(1), 1u);
}

// The stored object is appended after the plain text, so it lands at index 1 and the table records
// that index. Its owner becomes the structure.
TEST_F(StructObject, ObjectsStoredThroughTheObjectOperationsAreIndexed) {
    bool destroyed = false;
    Held s;
    s->setMember("list", false, text("plain"), 0);
    Probe* probe = new Probe(&destroyed);
    ASSERT_TRUE(s->storeObjectMember("list", probe));
    EXPECT_EQ(s->arrayLength("list"), 2);
    EXPECT_EQ(s->objectTable().at("list").count(1), 1u) << "entered at the element's index";
    EXPECT_EQ(probe->getOwner(), s.object);
    EXPECT_EQ(probe->refCount(), 2) << "element and table entry";

    // The subscripted reference x[2] pads x to three elements. Only element 2 holds the object, so
    // looking up element 0 finds none.
    TestRef indexed("x[2]");
    Probe* other = new Probe(&destroyed);
    ASSERT_TRUE(s->assignMember(&context, indexed, other));
    EXPECT_EQ(s->arrayLength("x"), 3);
    CObjectRef found;
    ASSERT_TRUE(s->getMemberObject(&context, "x", 2, found));
    EXPECT_EQ(found.get(), other);
    EXPECT_FALSE(s->getMemberObject(&context, "x", 0, found)) << "an element without an object";
}

// Setting a.b[2].c.m creates every part along the way: a with one element, b padded to three, then
// c and m.
TEST_F(StructObject, PathsResolveAndCreate) {
    bool destroyed = false;
    Held s;
    TestRef deep("a.b[2].c.m");
    ASSERT_TRUE(s->setVariable(&context, deep, text("v"), 0)) << "every absent part is created";
    CScriptValue out;
    ASSERT_TRUE(s->getVariable(&context, deep, 0, out));
    EXPECT_STREQ(out.asCString(), "v");
    EXPECT_EQ(s->arrayLength("a"), 1);

    // resolveObject stops at the structure holding the path's last part. Here that is element 2 of
    // b, a structure named b whose own members are c but not b.
    CObjectRef b;
    TestRef toB("a.b[2].x");
    ASSERT_TRUE(s->resolveObject(&context, toB.path(), b));
    ASSERT_NE(b.get(), nullptr);
    EXPECT_STREQ(b.get()->getName(), "b");
    EXPECT_EQ(b.get()->arrayLength("b"), 0);
    EXPECT_EQ(b.get()->arrayLength("c"), 1);

    TestRef viaScopeWord("VARIABLES.a.b[2].c.m");
    ASSERT_TRUE(s->getVariable(&context, viaScopeWord, 0, out))
        << "a leading VARIABLES part is skipped";

    // b has three elements, so index 5 fails and records out-of-range 1 along with index 5.
    TestRef missing("a.b[5].c.m");
    EXPECT_FALSE(s->getVariable(&context, missing, 0, out));
    EXPECT_EQ(context.lookupErrorOutOfRange, 1);
    EXPECT_EQ(context.lookupErrorIndex, 5);

    // A member holding a number cannot be walked through for reading nor for
    // setting a value; storing an object along the same path replaces the
    // number with a structure.
    s->setMember("n", false, text("42"), 0);
    TestRef throughNumber("n.k");
    EXPECT_FALSE(s->getVariable(&context, throughNumber, 0, out));
    EXPECT_FALSE(s->setVariable(&context, throughNumber, text("v"), 0));
    ASSERT_TRUE(s->getMember(&context, "n", false, 0, out));
    EXPECT_STREQ(out.asCString(), "42") << "the number stays";
    // Storing an object along n.k replaces n's number with a new OBJ_STRUCTURE whose member k
    // holds the probe.
    ASSERT_TRUE(s->storeObjectVariable(&context, throughNumber, new Probe(&destroyed)));
    CObjectRef n;
    ASSERT_TRUE(s->getMemberObject(&context, "n", 0, n));
    EXPECT_EQ(n.get()->kind(), OBJ_STRUCTURE);
    EXPECT_EQ(n.get()->arrayLength("k"), 1);

    // zz is absent, so the delete finds nothing yet returns success. arrayLengthOf gives 0 for
    // that path and 1 for the created m.
    TestRef absentFirst("zz.m");
    EXPECT_TRUE(s->deleteVariable(&context, absentFirst))
        << "an unresolvable path counts as deleted";
    EXPECT_EQ(s->arrayLengthOf(&context, deep), 1);
    EXPECT_EQ(s->arrayLengthOf(&context, absentFirst), 0);

    // A part with a subscript list is not a structure path.
    TestRef call("a.m");
    // A one-entry argument list, even with a null entry, makes the part a subscript list and the
    // read fails. args is reset to null before the local array noArgs goes out of scope.
    ExprNode* noArgs[1] = {nullptr};
    call.path()->args = noArgs;
    call.path()->argCount = 1;
    EXPECT_FALSE(s->getVariable(&context, call, 0, out));
    call.path()->args = nullptr;
}

TEST_F(StructObject, NestedFields) {
    CZarvAttrObject scope;  // as a run context embeds it
    // This structure lives on the stack, so the test gives it its reference by hand, as Held's
    // CObjectRef does for factory-made ones.
    scope.addRef();
    CZarvAttrObject* error = scope.setNestedField("ERROR", 0);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->memberNames(), nullptr);
    // The by-ref form sets CODE inside element 0 of ERROR. For XML at index 1, it pads XML to two
    // elements and creates a structure at element 1 holding LINE.
    ASSERT_TRUE(scope.setNestedFieldByRef(&context, "ERROR", 0, "CODE", false, text("10810"), 0));
    EXPECT_EQ(elements(*error, "CODE"), (Texts{"10810"}));
    ASSERT_TRUE(scope.setNestedFieldByRef(&context, "XML", 1, "LINE", false, text("3"), 0));
    CObjectRef xml;
    ASSERT_TRUE(scope.getMemberObject(&context, "XML", 1, xml));
    EXPECT_EQ(xml.get()->arrayLength("LINE"), 1);
    EXPECT_EQ(scope.arrayLength("XML"), 2);
}

// The clone is deep. The child structure is a new object owned by the copy and entered in the
// copy's table. The probe member is dropped from the copy. copyFrom then merges into an existing
// structure: it keeps the target's own members and overwrites t.
TEST_F(StructObject, CloneAndCopyAreDeep) {
    bool destroyed = false;
    Held s;
    s->setMember("t", false, text("x"), 0);
    CZarvAttrObject* child = newAttrObject(s.object, "inner");
    TestRef innerName("inner");
    ASSERT_TRUE(s->assignMember(&context, innerName, child));
    child->setMember("v", false, text("1"), 0);
    s->storeObjectMember("file", new Probe(&destroyed));

    CObjectRef copy(s->clone(0));
    ASSERT_NE(copy.get(), nullptr);
    CZarvAttrObject& c = static_cast<CZarvAttrObject&>(*copy.get());
    EXPECT_STREQ(c.getName(), "s");
    EXPECT_EQ(elements(c, "t"), (Texts{"x"}));
    CObjectRef copiedChild;
    ASSERT_TRUE(c.getMemberObject(&context, "inner", 0, copiedChild));
    EXPECT_NE(copiedChild.get(), child);
    EXPECT_EQ(copiedChild.get()->arrayLength("v"), 1);
    EXPECT_EQ(c.objectTable().count("inner"), 1u);
    EXPECT_EQ(copiedChild.get()->getOwner(), &c);
    CObjectRef copiedFile;
    EXPECT_FALSE(c.getMemberObject(&context, "file", 0, copiedFile))
        << "an object that cannot be cloned is left out";

    Held target("target");
    target->setMember("own", false, text("kept"), 0);
    target->setMember("t", false, text("old"), 0);
    ASSERT_TRUE(target->copyFrom(*s));
    EXPECT_EQ(elements(*target, "own"), (Texts{"kept"}));
    EXPECT_EQ(elements(*target, "t"), (Texts{"x"}));

    // Built with the default constructor, like the scope above. Its clone is checked through
    // memberMap, since no name list exists to list what was copied.
    CZarvAttrObject scopeWithoutList;
    scopeWithoutList.addRef();
    scopeWithoutList.setMember("a", false, text("1"), 0);
    CObjectRef empty(scopeWithoutList.clone(0));
    ASSERT_NE(empty.get(), nullptr);
    MemberTable* members = nullptr;
    ASSERT_TRUE(empty.get()->memberMap(members));
    EXPECT_TRUE(members->empty()) << "a scope without a member-name list clones empty";
}

// The body holds the name and then a member count of 4 (Name, list, n, child) before the members.
// Reading it back keeps the names' order and spelling, keeps the & inside a value, and reads the
// integer 7 through asCString as "7".
TEST_F(StructObject, TextBodyRoundTrip) {
    Held s("orig");
    s->setMember("Name", false, text("a b&c"), 0);
    s->setMember("list", true, text(",1,,3"), 0);
    CScriptValue number;
    number.setInt(7);
    s->setMember("n", false, number, 0);
    CZarvAttrObject* child = newAttrObject(s.object, "child");
    TestRef childRef("child");
    s->assignMember(&context, childRef, child);
    child->setMember("deep", false, text("d"), 0);

    vxstring form;
    ASSERT_TRUE(s->serialize(form));
    // rfind with position 0 equals 0 only when form starts with the given text, so this is a
    // prefix check.
    EXPECT_EQ(std::string(form).rfind("10&orig&4&Name&", 0), 0u) << form;

    std::string copy(form);
    // deserializeObjectValue takes the cursor by reference and moves it past what it reads, so it
    // needs a mutable copy. Reaching '\0' shows it consumed the whole body.
    char* cursor = &copy[0];
    CObjectRef back(deserializeObjectValue(cursor));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(*cursor, '\0');
    CZarvAttrObject& r = static_cast<CZarvAttrObject&>(*back.get());
    EXPECT_STREQ(r.getName(), "orig");
    EXPECT_EQ(names(r), (Texts{"Name", "list", "n", "child"}));
    EXPECT_EQ(elements(r, "name"), (Texts{"a b&c"}));
    EXPECT_EQ(elements(r, "list"), (Texts{"1", "", "3"}));
    EXPECT_EQ(elements(r, "n"), (Texts{"7"}));
    CObjectRef readChild;
    ASSERT_TRUE(r.getMemberObject(&context, "child", 0, readChild));
    EXPECT_EQ(readChild.get()->arrayLength("deep"), 1);
    EXPECT_EQ(r.objectTable().count("child"), 1u);

    // A structure without a member-name list writes a count of 0 and reads
    // back empty.
    CZarvAttrObject plain(false, "p", false);
    plain.addRef();
    plain.setMember("x", false, text("1"), 0);
    form = "";
    ASSERT_TRUE(plain.serialize(form));
    EXPECT_STREQ(form, "10&p&0&");
    copy = std::string(form);
    cursor = &copy[0];
    CObjectRef empty(deserializeObjectValue(cursor));
    ASSERT_NE(empty.get(), nullptr);
    // The CObjectRef is the only holder of the structure read back.
    EXPECT_EQ(empty.get()->refCount(), 1);
    EXPECT_EQ(empty.get()->arrayLength("x"), 0);
}

// Every malformed body must give null and leave the cursor at its start, so a failed read consumes
// no text.
TEST_F(StructObject, MalformedBodiesFail) {
    const char* forms[] = {
        "10&s&",                   // no count
        "10&s&1&",                 // a name promised, nothing follows
        "10&s&1&a&",               // no array field
        "10&s&1&a&1&",             // array count with no element
        "10&s&2&a&1&3&x&",         // second member missing
        "10&s&99999999&a&0&",      // count beyond the text
        "10&s&-1&",                // negative count
        "10&s&1&a&1&5&1&12&f&0&",  // an object of a kind without a text form
    };
    for (const char* f : forms) {
        std::string form(f);
        char* cursor = &form[0];
        EXPECT_EQ(deserializeObjectValue(cursor), nullptr) << f;
        EXPECT_EQ(cursor, &form[0]) << f;
    }
}

// The structure holds itself through two named members, four list elements and an array inside an
// element. clone, serialize, serializeValue, cloneTo and copyFrom are each expected to fail, while
// makeShared still completes and marks it.
TEST_F(StructObject, SelfHoldingStructureFailsDeepOperationsCleanly) {
    Held s;
    s->setMember("t", false, text("x"), 0);
    TestRef self("self");
    TestRef again("again");
    ASSERT_TRUE(s->assignMember(&context, self, s.object));
    ASSERT_TRUE(s->assignMember(&context, again, s.object));
    // Several elements holding it too: every way down fails as fast as the first.
    for (int i = 0; i < 4; ++i)
        s->storeObjectMember("list", s.object);
    CScriptValue asArray;
    asArray.setArray(ValueArray{objectValue(s.object), objectValue(s.object)});
    s->setMember("arrays", false, text("x"), 0);
    CScriptValue* slot = nullptr;
    // The array is written straight into the element slot that elementAt exposes. asArray is then
    // emptied so the local value no longer holds the structure.
    ASSERT_TRUE(s->elementAt(&context, "arrays", 0, slot));
    *slot = asArray;
    asArray.setArray(ValueArray{});

    EXPECT_EQ(s->clone(0), nullptr);
    vxstring form;
    EXPECT_FALSE(s->serialize(form));
    CScriptValue holder = objectValue(s.object);
    vxstring out;
    EXPECT_EQ(serializeValue(holder, out), 0);
    CScriptValue copy;
    holder.cloneTo(copy, 0);
    EXPECT_EQ(copy.objectRef().get(), nullptr);
    Held target;
    EXPECT_FALSE(target->copyFrom(*s));
    s->makeShared();
    EXPECT_TRUE(s->isShared());

    // After the failures everything works again on this thread.
    Held fine;
    fine->setMember("a", false, text("1"), 0);
    CObjectRef fineCopy(fine->clone(0));
    EXPECT_NE(fineCopy.get(), nullptr);

    // Releasing the holder value and all four self-holding members should leave only Held's
    // reference, which the count of 1 checks.
    holder.setObject(nullptr);
    s->deleteMember("self");
    s->deleteMember("again");
    s->deleteMember("list");
    s->deleteMember("arrays");
    EXPECT_EQ(s->refCount(), 1) << "no reference is left behind by the failed operations";
}

// makeShared marks through every level: the child structure held in a member and the probe held
// inside that child.
TEST_F(StructObject, MakeSharedMarksWhatMembersHold) {
    bool destroyed = false;
    Held s;
    CZarvAttrObject* child = newAttrObject(s.object, "c");
    TestRef c("c");
    s->assignMember(&context, c, child);
    Probe* probe = new Probe(&destroyed);
    child->storeObjectMember("p", probe);
    EXPECT_FALSE(child->isShared());
    s->makeShared();
    EXPECT_TRUE(s->isShared());
    EXPECT_TRUE(child->isShared());
    EXPECT_TRUE(probe->isShared());
}

// Reads from a shared structure are expected to return text whose share count is 0 for getMember,
// elementAt and the whole-array read. The same read on a local structure gives 1.
TEST_F(StructObject, ReadsOfASharedStructureShareNoTextBuffer) {
    Held shared("g");
    shared->makeShared();
    CScriptValue stored = text("some shared text");
    shared->setMember("t", false, stored, 0);
    // Resetting stored leaves the element as the only holder, so the counts measure only sharing
    // caused by the reads.
    stored = CScriptValue();  // the structure's element is now the only holder

    CScriptValue out;
    ASSERT_TRUE(shared->getMember(&context, "t", false, 0, out));
    EXPECT_EQ(out.asString().shareCount(), 0);
    CScriptValue* element = nullptr;
    ASSERT_TRUE(shared->elementAt(&context, "t", 0, element));
    EXPECT_EQ(element->asString().shareCount(), 0);
    ASSERT_TRUE(shared->getMember(&context, "t", true, 0, out));
    EXPECT_EQ((*out.array())[0].asString().shareCount(), 0);

    Held local("l");
    local->setMember("t", false, text("local text"), 0);
    ASSERT_TRUE(local->getMember(&context, "t", false, 0, out));
    EXPECT_EQ(out.asString().shareCount(), 1) << "a local read shares, as value copies do";
}

// The object member prints as "o=" with no value and no <BR>, so the next line runs on after it.
// Members follow name-list order, and each element of a whole array is printed with its subscript.
TEST_F(StructObject, DebugListing) {
    bool destroyed = false;
    Held s;
    s->setMember("b", false, text("one"), 0);
    s->setMember("A", true, text(",x,y"), 0);
    s->storeObjectMember("o", new Probe(&destroyed));
    vxstring out;
    printStructMembersHtml(*s, out);
    EXPECT_STREQ(out, "o=b=one<BR>\nA[0]=x<BR>\nA[1]=y<BR>\n");
}

}  // namespace

}  // namespace struct_object_test
