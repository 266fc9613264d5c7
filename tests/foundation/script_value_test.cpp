/*
 * Checks CScriptValue, a value that holds text, an int, a double, an object reference or an array,
 * along with the free helpers that classify number texts, format fixed-point numbers and copy
 * value arrays. The text, integer and real helpers each build a value of one kind. TestObject
 * bumps a caller's counter when it is destroyed, so tests can see when a value releases its last
 * reference. The tests pin down conversions between kinds, the text written for numbers, truth,
 * equality taken in the left operand's type, and how copies, unshared copies, clones and moves
 * treat text buffers, arrays and objects.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "server/core/base/script_value.h"
#include "server/core/base/zarv_object.h"

namespace script_value_test {

namespace {

// A script object for tests: counts its destructions, and clones itself with
// the flag it was given recorded in the copy.
class TestObject : public CZarvObject {
public:
    // The shared flag only goes to the base; clones are always made unshared.
    explicit TestObject(int* destroyed, bool shared = false)
        : CZarvObject(OBJ_STRUCTURE, "test", shared), m_destroyed(destroyed) {}
    ~TestObject() override {
        if (m_destroyed)
            ++*m_destroyed;
    }
    // The copy counts into the same counter, so its destruction is seen too, and it records the
    // flag so cloneTo's argument can be checked.
    CZarvObject* clone(int flag) override {
        TestObject* copy = new TestObject(m_destroyed, false);
        copy->cloneFlag = flag;
        return copy;
    }
    // Stays -1 on objects not made by clone.
    int cloneFlag = -1;

private:
    // May be null, in which case the destructor counts nothing.
    int* m_destroyed;
};

CScriptValue text(const char* s) {
    CScriptValue v;
    v.setString(s);
    return v;
}

CScriptValue integer(int i) {
    CScriptValue v;
    v.setInt(i);
    return v;
}

CScriptValue real(double d) {
    CScriptValue v;
    v.setDouble(d);
    return v;
}

}  // namespace

TEST(NumberSyntax, KindOfTexts) {
    struct Case {
        const char* text;
        int kind;
    } cases[] = {
        {"12", 1},  {"-12", 1},   {"+3", 1},      {"007", 1},   {"1.5", 2},   {".5", 2},
        {"5.", 2},  {"1e5", 2},   {"1.5E-3", 2},  {"-2e+7", 2}, {"1.2.3", 0}, {"1e", 0},
        {"e5", 0},  {".", 0},     {"0x10", 0},    {" 5", 0},    {"5 ", 0},    {"-", 0},
        {"", 0},    {"1e5.0", 0}, {"1.2.3e4", 0}, {".e1", 0},   {"--1", 0},   {"1e--2", 0},
        {"abc", 0}, {"1,5", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numberSyntaxKind(c.text), c.kind) << "'" << c.text << "'";
    EXPECT_EQ(numberSyntaxKind(nullptr), 0);
}

// An optional sign followed by at least one digit and nothing else; a point or an exponent makes
// it false.
TEST(NumberSyntax, IntegerSyntax) {
    struct Case {
        const char* text;
        bool integer;
    } cases[] = {{"0", true},    {"-12", true}, {"+3", true},  {"", false},   {"+", false},
                 {"1.0", false}, {" 1", false}, {"1 ", false}, {"1e5", false}};
    for (const Case& c : cases)
        EXPECT_EQ(isIntegerSyntax(c.text), c.integer) << "'" << c.text << "'";
    EXPECT_FALSE(isIntegerSyntax(nullptr));
}

TEST(ScriptValue, NewValueIsEmptyText) {
    CScriptValue v;
    EXPECT_EQ(v.type(), VT_STRING);
    EXPECT_TRUE(v.isEmptyString());
    EXPECT_STREQ(v.asCString(), "");
    EXPECT_EQ(v.objectRef().get(), nullptr);
    EXPECT_EQ(v.array(), nullptr);
}

// Text reads as an int only when it is a number text, otherwise 0, as with 12abc or a leading
// space. For decimal texts only the digits before the point or exponent count, so 1e5 gives 1, and
// texts too large clamp to INT_MAX or INT_MIN. Doubles are cut toward zero; 3e10 and -3e10 both
// give INT_MIN, while 2147483647.0 still fits.
TEST(ScriptValue, AsIntOfEveryKind) {
    struct Case {
        CScriptValue value;
        int expected;
    } cases[] = {
        {text("1e5"), 1},
        {text("-7.9"), -7},
        {text("abc"), 0},
        {text("12.9"), 12},
        {text("12abc"), 0},
        {text(" 5"), 0},
        {text("+8"), 8},
        {text("99999999999"), INT_MAX},
        {text("-99999999999"), INT_MIN},
        {real(-7.9), -7},
        {real(7.9), 7},
        {real(3e10), INT_MIN},
        {real(-3e10), INT_MIN},
        {real(2147483647.0), INT_MAX},
        {integer(-5), -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.asInt(), c.expected) << c.value.asCString();
}

TEST(ScriptValue, AsDoubleOfEveryKind) {
    EXPECT_DOUBLE_EQ(text("1.5E-3").asDouble(), 0.0015);
    EXPECT_DOUBLE_EQ(text(".5").asDouble(), 0.5);
    // This is not a number text, so the result is 0 rather than the 12 a prefix reading would
    // give.
    EXPECT_DOUBLE_EQ(text("12abc").asDouble(), 0.0);
    EXPECT_DOUBLE_EQ(integer(-3).asDouble(), -3.0);
    EXPECT_DOUBLE_EQ(real(2.25).asDouble(), 2.25);
    CScriptValue noObject;
    // An object value holding no object reads as zero in both numeric forms.
    noObject.setObject(nullptr);
    EXPECT_DOUBLE_EQ(noObject.asDouble(), 0.0);
    EXPECT_EQ(noObject.asInt(), 0);
}

// Fractions get up to 14 digits after the point, as 1/3 shows, and rounding at that width turns
// 0.1 + 0.2 into 0.3. Tiny magnitudes round to 0 but keep a minus sign. Whole values are written
// in full without an exponent, even past 2^53 and at 1e20, and infinity as inf.
TEST(ScriptValue, TextOfNumbers) {
    struct Case {
        CScriptValue value;
        const char* expected;
    } cases[] = {
        {real(100.0), "100"},
        {real(0.1 + 0.2), "0.3"},
        {real(1e-20), "0"},
        {real(-1e-20), "-0"},
        {real(2.5), "2.5"},
        {real(3.0), "3"},
        {real(1.0 / 3), "0.33333333333333"},
        {real(-1.5), "-1.5"},
        {real(0.0), "0"},
        {real(1e15), "1000000000000000"},
        // Whole numbers: on both sides of 2^53 (written as an integer below
        // it, through the fixed-point text above), and negative zero's sign.
        {real(-7.0), "-7"},
        {real(-0.0), "-0"},
        {real(9007199254740991.0), "9007199254740991"},
        {real(-9007199254740991.0), "-9007199254740991"},
        {real(9007199254740992.0), "9007199254740992"},
        {real(1e20), "100000000000000000000"},
        {real(std::numeric_limits<double>::infinity()), "inf"},
        {integer(-42), "-42"},
        {integer(INT_MIN), "-2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.value.asCString(), c.expected);
        // asCString writes the text for a number but leaves its type as it was.
        EXPECT_NE(c.value.type(), VT_STRING) << "reading the text does not change the type";
    }
}

TEST(ScriptValue, NumbersUseAPointWhateverTheLocale) {
    // German and French locales use a decimal comma; if neither is installed the test is skipped
    // rather than passing without checking anything.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_STREQ(real(2.5).asCString(), "2.5");
    EXPECT_DOUBLE_EQ(text("1.25").asDouble(), 1.25);
    EXPECT_FALSE(text("0.5").isFalse());
    // EXPECT failures do not return early, so the locale is always reset for later tests.
    std::setlocale(LC_NUMERIC, "C");
}

// Text is false only when it is empty or a number text equal to zero, so 0e5 and -0 are false
// while false, no, a blank and 0x are true. Numbers are false at zero of either sign, and 1e-300
// is true.
TEST(ScriptValue, Truth) {
    struct Case {
        CScriptValue value;
        bool isFalse;
    } cases[] = {
        {text("0"), true},   {text("0.0"), true},    {text("-0"), true},    {text("0e5"), true},
        {text(""), true},    {text("false"), false}, {text(" "), false},    {text("no"), false},
        {text("0x"), false}, {text("0.001"), false}, {integer(0), true},    {integer(-1), false},
        {real(0.0), true},   {real(-0.0), true},     {real(1e-300), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.isFalse(), c.isFalse) << "'" << c.value.asCString() << "'";
}

TEST(ScriptValue, TruthOfObjectsAndArrays) {
    int destroyed = 0;
    CScriptValue object;
    object.setObject(nullptr);
    EXPECT_TRUE(object.isFalse());
    object.setObject(new TestObject(&destroyed));
    EXPECT_FALSE(object.isFalse());

    CScriptValue noStorage;
    // Converting to the array kind gives no array storage, and that counts as false.
    noStorage.convertTo(VT_ARRAY);
    EXPECT_EQ(noStorage.array(), nullptr);
    EXPECT_TRUE(noStorage.isFalse());

    CScriptValue emptyArray;
    emptyArray.setArray(ValueArray());
    ASSERT_NE(emptyArray.array(), nullptr);
    EXPECT_EQ(emptyArray.array()->size(), 0u);
    EXPECT_FALSE(emptyArray.isFalse()) << "an array with storage is true even without elements";
}

// The right operand is converted to the left one's type. Int 1 equals text 1.9 because that text
// reads as 1, but text 1.9 against int 1 compares the texts 1.9 and 1. Text comparison ignores
// letter case, and a double against .5 compares numerically.
TEST(ScriptValue, EqualityFollowsTheLeftType) {
    EXPECT_TRUE(integer(1).equals(text("1.9")));
    EXPECT_FALSE(text("1.9").equals(integer(1)));
    EXPECT_TRUE(text("ABC").equals(text("abc")));
    EXPECT_FALSE(text("abc").equals(text("abd")));
    EXPECT_TRUE(real(0.5).equals(text(".5")));
    EXPECT_TRUE(text("2.5").equals(real(2.5)));
    EXPECT_TRUE(integer(3).equals(real(3.7)));
    EXPECT_FALSE(real(3.7).equals(integer(3)));

    int destroyed = 0;
    TestObject* object = new TestObject(&destroyed);
    // Objects are equal only when they are the very same object.
    CScriptValue a, b, c;
    a.setObject(object);
    b.setObject(object);
    c.setObject(new TestObject(&destroyed));
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(c));

    CScriptValue array;
    array.setArray(ValueArray(1, integer(1)));
    EXPECT_FALSE(array.equals(array)) << "arrays are never equal";
}

TEST(ScriptValue, NegateAndPromote) {
    // Negating a number text makes it a double, whose whole value then reads back as -5.
    CScriptValue v = text("5");
    v.negate();
    EXPECT_EQ(v.type(), VT_DOUBLE);
    EXPECT_STREQ(v.asCString(), "-5");

    // INT_MIN has no positive int counterpart, and negating it is expected to leave INT_MIN.
    CScriptValue minimum = integer(INT_MIN);
    minimum.negate();
    EXPECT_EQ(minimum.asInt(), INT_MIN);

    // A text that is not a number stays text and is unchanged.
    CScriptValue word = text("abc");
    word.negate();
    EXPECT_EQ(word.type(), VT_STRING);
    EXPECT_STREQ(word.asCString(), "abc");

    // promoteNumericText makes the same switch to double without changing the sign.
    CScriptValue number = text("1.5e1");
    number.promoteNumericText();
    EXPECT_EQ(number.type(), VT_DOUBLE);
    EXPECT_DOUBLE_EQ(number.asDouble(), 15.0);
    word.promoteNumericText();
    EXPECT_EQ(word.type(), VT_STRING);
}

TEST(ScriptValue, ConvertTo) {
    // Unlike asInt, convertTo skips leading spaces and reads the digits that start the text,
    // stopping at the first other character.
    CScriptValue v = text(" 42abc");
    v.convertTo(VT_INT);
    EXPECT_EQ(v.type(), VT_INT);
    EXPECT_EQ(v.asInt(), 42) << "conversion reads the leading digits even of a non-number";

    CScriptValue none = text("abc");
    none.convertTo(VT_INT);
    EXPECT_EQ(none.asInt(), 0);

    CScriptValue d = text("2.5x");
    d.convertTo(VT_DOUBLE);
    EXPECT_DOUBLE_EQ(d.asDouble(), 2.5);

    // A double is cut toward zero on conversion, and the int then converts to its decimal text.
    CScriptValue t = real(-7.9);
    t.convertTo(VT_INT);
    EXPECT_EQ(t.asInt(), -7);
    t.convertTo(VT_STRING);
    EXPECT_EQ(t.type(), VT_STRING);
    EXPECT_STREQ(t.asCString(), "-7");
}

TEST(ScriptValue, AppendTextGivesANumberItsTextFirst) {
    CScriptValue v = integer(7);
    // The number is first replaced by its text, 7, so the result is 7x and the type becomes text.
    v.appendText("x");
    EXPECT_EQ(v.type(), VT_STRING);
    EXPECT_STREQ(v.asCString(), "7x");
    // A null text appends nothing.
    v.appendText(nullptr);
    EXPECT_STREQ(v.asCString(), "7x");
}

TEST(ScriptValue, AppendNumberTextAppendsTheNumbersText) {
    const double numbers[] = {100.0,
                              0.1 + 0.2,
                              -1e-20,
                              2.5,
                              1.0 / 3,
                              -0.0,
                              0.0,
                              -7.0,
                              9007199254740991.0,
                              9007199254740992.0,
                              1e20,
                              std::numeric_limits<double>::infinity()};
    for (double number : numbers) {
        // start is taken by value, so each pass begins from a fresh int, double or empty text.
        for (CScriptValue start : {integer(7), real(0.5), CScriptValue()}) {
            CScriptValue expected = start;
            // The expected text is built by appending a double value's own text, so
            // appendNumberText must write exactly what asCString writes.
            expected.appendText(real(number).asCString());
            start.appendNumberText(number);
            EXPECT_EQ(start.type(), VT_STRING);
            EXPECT_STREQ(start.asCString(), expected.asCString()) << number;
        }
    }
}

// Without fraction digits the text is printf's "%.0f": the nearest whole
// number, a tie to the even one, negative zero's sign kept.
TEST(FormatFixed, NoFractionDigitsAsPrintfWritesThem) {
    // The edge values are both zeros, the double just below 0.5, tiny magnitudes, values around
    // 2^52 and 2^53 where the gap between neighbouring doubles reaches 1 and then 2, and numbers
    // of up to 301 digits.
    std::vector<double> numbers = {0.0,
                                   -0.0,
                                   0.49999999999999994,
                                   -0.4,
                                   1e-300,
                                   -1e-300,
                                   4503599627370495.5,
                                   4503599627370496.5,
                                   9007199254740991.0,
                                   9007199254740992.0,
                                   -9007199254740993.0,
                                   1e20,
                                   1e300};
    // The generated values add ties k + 0.5 (0.5 gives 0, 1.5 gives 2, 2.5 gives 2), quarters,
    // fractions with many digits, and large numbers up to 2e15 carrying a half.
    for (int k = -2000; k <= 2000; ++k) {
        numbers.push_back(k + 0.5);
        numbers.push_back(k * 0.25);
        numbers.push_back(k * 1234.567);
        numbers.push_back(k * 1e12 + 0.5);
    }
    for (double number : numbers) {
        // 512 bytes hold the 301 digits of 1e300 plus a terminator.
        char expected[512];
        std::snprintf(expected, sizeof expected, "%.0f", number);
        char written[512];
        // The return value is taken as the written length, so the text is compared over exactly
        // those bytes.
        const int n = formatFixed(written, sizeof written, number, 0);
        EXPECT_EQ(std::string(written, static_cast<size_t>(n)), expected) << number;
    }
}

TEST(ScriptValue, SetBytesTakesARangeWithNuls) {
    const char buffer[] = {'x', 'a', '\0', 'b', 'y'};
    CScriptValue v;
    // From offset 1 take 3 bytes, a, NUL and b; the embedded NUL is kept in the length.
    v.setBytes(buffer, 1, 3);
    EXPECT_EQ(v.asString().length(), 3);
    EXPECT_EQ(std::string(v.asString().GetBufferPtr(), 3), std::string("a\0b", 3));
    // A null pointer sets empty text rather than failing.
    v.setString(static_cast<const char*>(nullptr));
    EXPECT_TRUE(v.isEmptyString());
}

TEST(ScriptValue, ValueGivenANumberKeepsItsObjectAlive) {
    int destroyed = 0;
    TestObject* object = new TestObject(&destroyed);
    {
        CScriptValue v;
        v.setObject(object);
        EXPECT_EQ(object->refCount(), 1);
        // Setting an int keeps the object reference held, so the object survives until v itself is
        // destroyed at the end of the block.
        v.setInt(3);
        EXPECT_EQ(v.asInt(), 3);
        EXPECT_EQ(v.objectRef().get(), nullptr) << "a number is not an object";
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(object->refCount(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(ScriptValue, SettingTheHeldObjectAgainKeepsTheCount) {
    int destroyed = 0;
    TestObject* object = new TestObject(&destroyed);
    CScriptValue v;
    v.setObject(object);
    // Setting the object already held adds no second reference.
    v.setObject(object);
    EXPECT_EQ(object->refCount(), 1);
    TestObject* other = new TestObject(&destroyed);
    v.setObject(other);
    EXPECT_EQ(destroyed, 1) << "the former object is released";
    EXPECT_EQ(other->refCount(), 1);
}

TEST(ScriptValue, CopiesShareTextButNotArrays) {
    CScriptValue original = text("shared text");
    // The copy shares the text buffer itself, as the equal pointers show.
    CScriptValue copy(original);
    EXPECT_EQ(copy.asString().GetBufferPtr(), original.asString().GetBufferPtr());

    CScriptValue array;
    ValueArray elements;
    elements.push_back(integer(1));
    elements.push_back(text("two"));
    array.setArray(elements);
    CScriptValue arrayCopy;
    arrayCopy = array;
    ASSERT_NE(arrayCopy.array(), nullptr);
    (*arrayCopy.array())[0].setInt(99);
    EXPECT_EQ((*array.array())[0].asInt(), 1);
    EXPECT_STREQ((*arrayCopy.array())[1].asCString(), "two");
}

TEST(ScriptValue, AssigningAnElementOfItsOwnArray) {
    CScriptValue inner;
    inner.setArray(ValueArray{integer(5), text("six")});
    CScriptValue outer;
    outer.setArray(ValueArray{inner, integer(7)});

    // The source is an element of the very array this assignment replaces, so its content must be
    // taken before that array goes; otherwise the reads that follow would see freed storage.
    outer = (*outer.array())[0];
    ASSERT_EQ(outer.type(), VT_ARRAY);
    ASSERT_EQ(outer.array()->size(), 2u);
    EXPECT_EQ((*outer.array())[0].asInt(), 5);
    EXPECT_STREQ((*outer.array())[1].asCString(), "six");

    // The same again, this time with a text element of the new array.
    outer = (*outer.array())[1];
    EXPECT_EQ(outer.type(), VT_STRING);
    EXPECT_STREQ(outer.asCString(), "six");

    // The unshared copy and the clone read their source before replacing the
    // target's array too.
    CScriptValue nested;
    nested.setArray(ValueArray{inner});
    (*nested.array())[0].copyUnsharedTo(nested);
    ASSERT_EQ(nested.array()->size(), 2u);
    EXPECT_EQ((*nested.array())[0].asInt(), 5);
    nested.setArray(ValueArray{inner});
    (*nested.array())[0].cloneTo(nested, 0);
    ASSERT_EQ(nested.array()->size(), 2u);
    EXPECT_STREQ((*nested.array())[1].asCString(), "six");
}

TEST(ScriptValue, CopyUnsharedSharesNoTextButTheObject) {
    int destroyed = 0;
    TestObject* object = new TestObject(&destroyed);
    CScriptValue source;
    source.setArray(ValueArray{text("hello"), CScriptValue()});
    (*source.array())[1].setObject(object);

    CScriptValue target;
    source.copyUnsharedTo(target);
    // copyUnsharedTo gives each text its own buffer and leaves the source's buffer with no sharer,
    // while the object is shared: same pointer, and a count of 2.
    const vxstring& a = (*source.array())[0].asString();
    const vxstring& b = (*target.array())[0].asString();
    EXPECT_STREQ(b, "hello");
    EXPECT_NE(a.GetBufferPtr(), b.GetBufferPtr());
    EXPECT_EQ(a.shareCount(), 0);
    EXPECT_EQ((*target.array())[1].objectRef().get(), object);
    EXPECT_EQ(object->refCount(), 2);

    CScriptValue plain = text("abc");
    CScriptValue holder = text("old");
    // Writing into holder must not change the buffer that sharer still reads.
    CScriptValue sharer(holder);  // the target's buffer is shared beforehand
    plain.copyUnsharedTo(holder);
    EXPECT_STREQ(holder.asCString(), "abc");
    EXPECT_STREQ(sharer.asCString(), "old");
    EXPECT_NE(holder.asString().GetBufferPtr(), plain.asString().GetBufferPtr());
}

TEST(ScriptValue, CloneDuplicatesObjectsWithTheFlag) {
    int destroyed = 0;
    TestObject* object = new TestObject(&destroyed);
    CScriptValue source;
    source.setArray(ValueArray{CScriptValue(), text("t")});
    (*source.array())[0].setObject(object);

    CScriptValue target;
    // cloneTo asks each object for a clone with the given flag, so the copy is a new object
    // carrying 7 while the original keeps a count of 1. Text is copied into a new buffer as well.
    source.cloneTo(target, 7);
    CZarvObject* copy = (*target.array())[0].objectRef().get();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, object);
    EXPECT_EQ(static_cast<TestObject*>(copy)->cloneFlag, 7);
    EXPECT_EQ(object->refCount(), 1);
    EXPECT_NE((*target.array())[1].asString().GetBufferPtr(),
              (*source.array())[1].asString().GetBufferPtr());

    // An object that cannot be cloned leaves the copy without object.
    CScriptValue plain;
    // A base CZarvObject is expected to give no clone, so the copy stays an object value holding
    // null.
    plain.setObject(new CZarvObject(OBJ_STRUCTURE));
    CScriptValue plainCopy;
    plain.cloneTo(plainCopy, 0);
    EXPECT_EQ(plainCopy.type(), VT_OBJECT);
    EXPECT_EQ(plainCopy.objectRef().get(), nullptr);
}

TEST(ScriptValue, ArrayCopiesResizeTheTarget) {
    ValueArray from{integer(1), integer(2)};
    ValueArray to{text("a"), text("b"), text("c")};
    // All three helpers size the target to the source: three elements shrink to two, and an empty
    // source empties the target.
    copyValueArray(from, to);
    ASSERT_EQ(to.size(), 2u);
    EXPECT_EQ(to[1].asInt(), 2);
    ValueArray longer;
    copyValueArrayUnshared(from, longer);
    EXPECT_EQ(longer.size(), 2u);
    ValueArray cloned{integer(9)};
    cloneValueArray(ValueArray(), cloned, 0);
    EXPECT_TRUE(cloned.empty());
}

TEST(ScriptValue, MovesTakeTheContentOverWithoutCopying) {
    // Every kind moved in by construction and by assignment onto a target of
    // every kind: the target reads as the source did.
    int destroyed = 0;
    // Every kind-3 source uses this object; keep below holds one reference so it outlives each
    // value that lets it go.
    TestObject* object = new TestObject(&destroyed);
    auto source = [&](int kind) {
        CScriptValue v;
        switch (kind) {
            case 0:
                v.setInt(-4);
                break;
            case 1:
                v.setDouble(2.5);
                break;
            case 2:
                v.setString("moved text");
                break;
            case 3:
                v.setObject(object);
                break;
            default:
                v.setArray(ValueArray{integer(1), text("two")});
                break;
        }
        return v;
    };
    auto check = [&](const CScriptValue& v, int kind, const std::string& what) {
        switch (kind) {
            case 0:
                EXPECT_EQ(v.type(), VT_INT) << what;
                EXPECT_EQ(v.asInt(), -4) << what;
                break;
            case 1:
                EXPECT_EQ(v.type(), VT_DOUBLE) << what;
                EXPECT_EQ(v.asDouble(), 2.5) << what;
                break;
            case 2:
                EXPECT_STREQ(v.asCString(), "moved text") << what;
                break;
            case 3:
                EXPECT_EQ(v.objectRef().get(), object) << what;
                break;
            default:
                ASSERT_NE(v.array(), nullptr) << what;
                ASSERT_EQ(v.array()->size(), 2u) << what;
                EXPECT_STREQ((*v.array())[1].asCString(), "two") << what;
                break;
        }
    };
    CObjectRef keep(object);
    for (int kind = 0; kind < 5; ++kind) {
        CScriptValue from = source(kind);
        // The buffer and array pointers are taken before the move, so the new value can be shown
        // to reuse them.
        const char* buffer = from.type() == VT_STRING ? from.asString().GetBufferPtr() : nullptr;
        const ValueArray* array = from.array();
        CScriptValue built(std::move(from));
        check(built, kind, "constructed, kind " + std::to_string(kind));
        if (buffer != nullptr) {
            EXPECT_EQ(built.asString().GetBufferPtr(), buffer) << "not copied";
        }
        if (array != nullptr) {
            EXPECT_EQ(built.array(), array) << "not copied";
        }
        for (int targetKind = 0; targetKind < 5; ++targetKind) {
            std::string what =
                "assigned, kind " + std::to_string(kind) + " onto " + std::to_string(targetKind);
            CScriptValue target = source(targetKind);
            CScriptValue moving = source(kind);
            // Each of the five kinds is moved onto each of the five kinds of target, 25 cases,
            // covering every pairing of release and take-over.
            target = std::move(moving);
            check(target, kind, what);
            moving.setString("reused");
            EXPECT_STREQ(moving.asCString(), "reused") << what << ": the source stays usable";
        }
    }
    // With keep's reference the only one left, every move handed its reference on rather than
    // adding one, and every value that held the object let it go.
    EXPECT_EQ(object->refCount(), 1) << "only the test's own reference is left";
    EXPECT_EQ(destroyed, 0);
}

TEST(ScriptValue, MovingAnObjectLetsTheTargetsFormerObjectGoWithTheSource) {
    int destroyed = 0;
    TestObject* former = new TestObject(&destroyed);
    TestObject* incoming = new TestObject(&destroyed);
    CScriptValue target;
    target.setObject(former);
    {
        CScriptValue source;
        source.setObject(incoming);
        target = std::move(source);
        EXPECT_EQ(target.objectRef().get(), incoming);
        // The count stays 1 because the reference is handed over, not added.
        EXPECT_EQ(incoming->refCount(), 1);
    }
    EXPECT_EQ(destroyed, 1) << "the former object went with the source";
    target.setInt(1);
    target = CScriptValue();
    EXPECT_EQ(destroyed, 1)
        << "a moved-in text keeps the number's object reference, as a copy does";
}
}  // namespace script_value_test
