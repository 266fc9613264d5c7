/*
 * Tests the ampersand-separated text form of script values: a numeric type code and then the
 * value's fields, each field ending in '&'. Reading advances a char* cursor through a
 * NUL-terminated buffer. Helpers build values of each kind, write them with serializeValue, read
 * them back through readValue, which reports how far the cursor moved, and compare them
 * structurally with sameValue. The tests fix the written forms, the six-decimal doubles,
 * percent-coding of text, reading values back to back, failures that leave the cursor where it
 * started, and limits on counts and nesting measured with an AllocationMeter.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "server/core/base/script_value.h"
#include "server/core/base/zarv_object.h"
#include "server/objects/value_text_reader.h"
#include "tests/support/allocation_meter.h"

namespace {

// A structure-like test object whose body is one text field.
class TestObject : public CZarvObject {
public:
    TestObject(const char* name, const char* payload, bool shared = false)
        : CZarvObject(OBJ_STRUCTURE, name, shared), m_payload(payload) {}
    // Returning true lets this object be written: its name is written first, then the payload
    // percent-coded. The plain CZarvObject used later, which has no such override, makes the write
    // fail.
    bool serializeBody(vxstring& out) override {
        serializeTextField(out, m_payload);
        return true;
    }

private:
    vxstring m_payload;
};

// Each builder returns a fresh value of one kind. noObject sets a null object reference, which is
// written as "5&0&".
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

CScriptValue array(std::initializer_list<CScriptValue> elements) {
    CScriptValue v;
    v.setArray(ValueArray(elements));
    return v;
}

CScriptValue noObject() {
    CScriptValue v;
    v.setObject(nullptr);
    return v;
}

// The write is checked inside the helper so any failure is reported. The text is copied by length,
// so bytes past an embedded NUL are kept, and a missing buffer reads as empty.
std::string written(const CScriptValue& value) {
    vxstring out;
    EXPECT_EQ(serializeValue(value, out), 1);
    return std::string(out.GetBufferPtr() ? out.GetBufferPtr() : "", out.length());
}

// Reads one value from the text; the cursor's offset afterwards, or -1 on
// failure (the cursor must then still be at the start).
struct ReadResult {
    int ok;
    long consumed;
};

// deserializeValue needs a mutable cursor, so the form is copied into a terminated vector. The
// amount consumed is the cursor's distance from the buffer start.
ReadResult readValue(std::string textForm, CScriptValue& value) {
    std::vector<char> buffer(textForm.begin(), textForm.end());
    buffer.push_back('\0');
    char* cursor = buffer.data();
    int ok = deserializeValue(cursor, value);
    return {ok, cursor - buffer.data()};
}

// Structural equality for the round trips (equals() compares arrays as
// never equal, by design).
bool sameValue(const CScriptValue& a, const CScriptValue& b) {
    // Ints, doubles and string bytes are compared exactly, and objects by pointer identity. The
    // default branch treats the value as an array, counting a missing array as size 0, so an array
    // with no storage equals an empty one.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
        case VT_INT:
            return a.asInt() == b.asInt();
        case VT_DOUBLE:
            return a.asDouble() == b.asDouble();
        case VT_STRING:
            return a.asString().length() == b.asString().length() &&
                   std::memcmp(a.asString().GetBufferPtr() ? a.asString().GetBufferPtr() : "",
                               b.asString().GetBufferPtr() ? b.asString().GetBufferPtr() : "",
                               a.asString().length()) == 0;
        case VT_OBJECT:
            return a.objectRef().get() == b.objectRef().get();
        default: {
            const ValueArray* x = a.array();
            const ValueArray* y = b.array();
            size_t nx = x ? x->size() : 0, ny = y ? y->size() : 0;
            if (nx != ny)
                return false;
            for (size_t i = 0; i < nx; ++i) {
                if (!sameValue((*x)[i], (*y)[i]))
                    return false;
            }
            return true;
        }
    }
}

}  // namespace

// The cases show the type codes: 1 for ints, 3 for text, 10 for arrays and 5 for object
// references. An array writes its count and then each element in its full form. The consumed
// length must equal the whole form, so the reader stops right after the last '&'.
TEST(ValueTextForm, WritesAndReadsTheCommonForms) {
    struct Case {
        const char* name;
        CScriptValue value;
        const char* form;
    } cases[] = {
        {"integer", integer(7), "1&7&"},
        {"negative integer", integer(-12), "1&-12&"},
        {"text with a blank", text("a b"), "3&a%20b&"},
        {"empty text", text(""), "3&&"},
        {"array", array({integer(7), text("a b")}), "10&2&1&7&3&a%20b&"},
        {"empty array", array({}), "10&0&"},
        {"nested array", array({array({integer(1)}), integer(2)}), "10&2&10&1&1&1&1&2&"},
        {"no object", noObject(), "5&0&"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written(c.value), c.form) << c.name;
        CScriptValue back;
        ReadResult r = readValue(c.form, back);
        EXPECT_EQ(r.ok, 1) << c.name;
        EXPECT_EQ(r.consumed, static_cast<long>(std::strlen(c.form))) << c.name;
        EXPECT_TRUE(sameValue(back, c.value)) << c.name;
    }
}

// Doubles are written in fixed notation with six decimals, so -1e10 prints every digit. Reading
// back gives the rounded value: 1.23456789 becomes 1.234568, and 1e-7 is written as 0.000000 and
// reads as 0.0.
TEST(ValueTextForm, DoublesKeepSixDecimals) {
    EXPECT_EQ(written(real(0.5)), "2&0.500000&");
    EXPECT_EQ(written(real(-1e10)), "2&-10000000000.000000&");
    struct Case {
        double value;
        double readBack;
    } cases[] = {{0.5, 0.5}, {1.23456789, 1.234568}, {1e-7, 0.0}, {-2.5, -2.5}};
    for (const Case& c : cases) {
        CScriptValue back;
        ASSERT_EQ(readValue(written(real(c.value)), back).ok, 1);
        EXPECT_EQ(back.type(), VT_DOUBLE);
        EXPECT_DOUBLE_EQ(back.asDouble(), c.readBack) << c.value;
    }
}

TEST(ValueTextForm, AwkwardTextsRoundTrip) {
    std::string high;
    for (int c = 128; c < 256; ++c)
        high += static_cast<char>(c);
    const std::string texts[] = {"a&b", "100%",    "%41", "1+1",
                                 "&&&", "x=1&y=2", high,  "tab\there\n"};
    for (const std::string& t : texts) {
        CScriptValue v;
        // setBytes takes an explicit length, so all 128 high bytes and the '&', '%', '+' and '='
        // characters go in unaltered.
        v.setBytes(t.data(), 0, static_cast<int>(t.size()));
        std::string form = written(v);
        // The type code "3" is one character, so the first '&' must be at index 1. The second find
        // shows that the text field itself contains no '&' before the final one.
        EXPECT_EQ(form.find('&'), 1u) << "only the separators are '&'";
        EXPECT_EQ(form.find('&', 2), form.size() - 1);
        CScriptValue back;
        ASSERT_EQ(readValue(form, back).ok, 1) << form;
        EXPECT_TRUE(sameValue(back, v)) << form;
    }

    // Mixed nesting round-trips too: coded text, an inner array holding another, a null object and
    // a double.
    CScriptValue nested = array(
        {text("a&b"), array({text("%"), array({integer(-3), text("+")})}), noObject(), real(0.25)});
    CScriptValue back;
    ASSERT_EQ(readValue(written(nested), back).ok, 1);
    EXPECT_TRUE(sameValue(back, nested));
}

TEST(ValueTextForm, ConsecutiveValuesAndTheEndOfTheText) {
    char twoObjects[] = "5&0&5&0&";
    char* cursor = twoObjects;
    CScriptValue a, b;
    // After the first value the cursor rests on the second, so reads can be chained.
    ASSERT_EQ(deserializeValue(cursor, a), 1);
    ASSERT_EQ(deserializeValue(cursor, b), 1);
    EXPECT_EQ(a.type(), VT_OBJECT);
    EXPECT_EQ(b.type(), VT_OBJECT);
    EXPECT_EQ(*cursor, '\0');

    // A text field with no closing '&' is read up to the terminator, and the cursor stops on it at
    // offset 5.
    char unterminated[] = "3&abc";
    cursor = unterminated;
    CScriptValue t;
    ASSERT_EQ(deserializeValue(cursor, t), 1);
    EXPECT_STREQ(t.asCString(), "abc");
    EXPECT_EQ(cursor, unterminated + 5);

    char noObjectAtEnd[] = "5&0";
    cursor = noObjectAtEnd;
    ASSERT_EQ(deserializeValue(cursor, t), 1);
    EXPECT_EQ(cursor, noObjectAtEnd + 3) << "never past the terminator";
}

TEST(ValueTextForm, FieldReaders) {
    // "-4x&" yields -4: digits stop at 'x' and the field is skipped through the '&'. The last
    // field "7" has no '&', so the read fails and the cursor stays put.
    char ints[] = "12&-4x&7";
    char* cursor = ints;
    int i = 0;
    ASSERT_EQ(parseIntField(cursor, i), 1);
    EXPECT_EQ(i, 12);
    ASSERT_EQ(parseIntField(cursor, i), 1);
    EXPECT_EQ(i, -4) << "the number ends at the first non-digit, the field at the '&'";
    char* before = cursor;
    EXPECT_EQ(parseIntField(cursor, i), 0);
    EXPECT_EQ(cursor, before);

    char doubles[] = "1.5&";
    cursor = doubles;
    double d = 0;
    ASSERT_EQ(parseDoubleField(cursor, d), 1);
    EXPECT_DOUBLE_EQ(d, 1.5);
    // Nothing is left after "1.5&", so a second double read fails.
    EXPECT_EQ(parseDoubleField(cursor, d), 0);

    vxstring out;
    // Each writer appends its field and a '&'. Bytes are percent-coded and the double uses six
    // decimals.
    serializeBytesField(out, "a b", 3);
    serializeIntField(out, -1);
    serializeDoubleField(out, 2.0);
    EXPECT_STREQ(out, "a%20b&-1&2.000000&");
}

TEST(ValueTextForm, ObjectsAreWrittenByTheirOwnForm) {
    CScriptValue v;
    // The object's form follows the marker 5. The shared flag does not change the shape of the
    // form.
    v.setObject(new TestObject("n", "p q"));
    EXPECT_EQ(written(v), "5&110&n&p%20q&");

    CScriptValue shared;
    shared.setObject(new TestObject("s", "x", true));
    EXPECT_EQ(written(shared), "5&110&s&x&");

    // An object without a text form fails the write, also inside an array.
    CScriptValue opaque;
    opaque.setObject(new CZarvObject(OBJ_STRUCTURE, "o"));
    vxstring out;
    EXPECT_EQ(serializeValue(opaque, out), 0);
    CScriptValue holder = array({integer(1), opaque});
    // Resetting out before the array write keeps the earlier partial output from mixing in.
    out = "";
    EXPECT_EQ(serializeValue(holder, out), 0);
}

TEST(ValueTextForm, MalformedFormsFail) {
    const char* forms[] = {
        "1&7",        // no final "&" after the integer
        "",           // nothing at all
        "1",          // no "&" after the type code
        "7&x&",       // unknown type code
        "0&1&",       // unknown type code
        "257&1&",     // a code that only its low byte would make valid
        "-2&",        // negative code
        "10&",        // array without count field
        "10&-1&",     // negative count
        "10&2&1&7&",  // fewer elements than counted
        "10&1&7&x&",  // an element of unknown type
        "10&1&1&5",   // an element that misses its "&"
        "5&1&",       // an object marker whose object cannot be read
    };
    // Every value starts as "unchanged" text. Each form must fail with the cursor back at the
    // start, even when the failure is inside an array element. "257&1&" must not be taken as code
    // 1.
    for (const char* form : forms) {
        CScriptValue v = text("unchanged");
        ReadResult r = readValue(form, v);
        EXPECT_EQ(r.ok, 0) << "'" << form << "'";
        EXPECT_EQ(r.consumed, 0) << "'" << form << "'";
    }
}

TEST(ValueTextForm, HostileCountsFailBeforeAllocating) {
    struct Case {
        const char* name;
        std::string form;
    } cases[] = {
        {"negative count", "10&-1&"},
        {"count beyond the bytes", "10&99999999&1&7&"},
        {"count beyond the bytes, nested", "10&1&10&2147483647&1&7&"},
        {"huge count", "10&99999999999999999999&"},
    };
    // The meter lives only around the read, so gtest's own allocations are not counted. Counts
    // that are negative, exceed the remaining bytes or overflow must be refused with no single
    // allocation of 4096 bytes or more, so no storage is reserved for the claimed count.
    for (const Case& c : cases) {
        CScriptValue v;
        size_t largest;
        int ok;
        {
            std::vector<char> buffer(c.form.begin(), c.form.end());
            buffer.push_back('\0');
            char* cursor = buffer.data();
            zarvtest::AllocationMeter meter;
            ok = deserializeValue(cursor, v);
            largest = meter.counts().largest;
        }
        EXPECT_EQ(ok, 0) << c.name;
        EXPECT_LT(largest, 4096u) << c.name;
    }
}

TEST(ValueTextForm, NestingIsCappedWithoutExhaustingTheStack) {
    // Each level adds "10&1&", an array of one element. The innermost element is the int 7.
    auto nestedArrays = [](int levels) {
        std::string form;
        for (int i = 0; i < levels; ++i)
            form += "10&1&";
        return form + "1&7&";
    };

    CScriptValue v;
    EXPECT_EQ(readValue(nestedArrays(kMaxValueNesting), v).ok, 1);
    const CScriptValue* innermost = &v;
    // Walking down exactly kMaxValueNesting arrays reaches the 7, so the cap itself is accepted.
    // One level more fails.
    for (int i = 0; i < kMaxValueNesting; ++i) {
        ASSERT_NE(innermost->array(), nullptr);
        innermost = &(*innermost->array())[0];
    }
    EXPECT_EQ(innermost->asInt(), 7);

    EXPECT_EQ(readValue(nestedArrays(kMaxValueNesting + 1), v).ok, 0);

    // One hundred thousand levels must fail and restore the cursor. Fewer than 1 MiB may be
    // allocated in total, which means reading stops at the cap.
    std::string deep = nestedArrays(100000);
    std::vector<char> buffer(deep.begin(), deep.end());
    buffer.push_back('\0');
    char* cursor = buffer.data();
    CScriptValue hostile;
    size_t total;
    int ok;
    {
        zarvtest::AllocationMeter meter;
        ok = deserializeValue(cursor, hostile);
        total = meter.counts().bytes;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(cursor, buffer.data());
    EXPECT_LT(total, 1u << 20) << "only the levels up to the cap are ever built";
}

TEST(ValueTextForm, AnArrayReadReusesAndTrimsTheTarget) {
    // Reading into a value that already holds three elements reuses the array and trims it to the
    // one element read.
    CScriptValue v = array({integer(1), integer(2), integer(3)});
    ASSERT_EQ(readValue("10&1&3&x&", v).ok, 1);
    ASSERT_NE(v.array(), nullptr);
    ASSERT_EQ(v.array()->size(), 1u);
    EXPECT_STREQ((*v.array())[0].asCString(), "x");

    ValueArray* storage = v.array();
    ASSERT_EQ(readValue("10&0&", v).ok, 1);
    EXPECT_EQ(v.array(), storage) << "a count of 0 empties the existing array";
    EXPECT_TRUE(v.array()->empty());

    ValueArray* none = nullptr;
    // "0&" is a bare count field for parseArrayField. With a count of 0 the null pointer is left
    // null.
    char empty[] = "0&";
    char* cursor = empty;
    ASSERT_EQ(parseArrayField(cursor, none), 1);
    EXPECT_EQ(none, nullptr) << "a count of 0 creates no array";
}
