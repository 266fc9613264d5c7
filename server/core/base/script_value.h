// The value scripts compute with, and the text form in which values cross
// processes and files (remote calls, persisted objects, shared variables).
//
// Text form: a value is its type code in decimal, "&", then its payload:
//   1  integer "&"          2  double printed with "%f" "&"
//   3  URL-encoded text "&" 5  "0&" (no object) or "1" and the object's form
//   10 element count "&", then every element as a value
// e.g. the array [7, "a b"] is "10&2&1&7&3&a%20b&". Numbers always use "." as
// the decimal point, whatever the locale.
#pragma once

#include <deque>
#include <memory>

#include "common/vxstring.h"
#include "server/core/base/object_ref.h"

// Type code of a value; one byte.
enum ValueType : unsigned char {
    VT_INT = 1,
    VT_DOUBLE = 2,
    VT_STRING = 3,
    VT_OBJECT = 5,
    VT_ARRAY = 10,
};

class CScriptValue;

// The elements of an array value; owned by exactly one value.
using ValueArray = std::deque<CScriptValue>;

// Deepest nesting of arrays and objects that the text-form readers accept.
// The text form arrives from any HTTP client (remote calls), so a reader that
// recursed without bound could be made to overflow the stack. Object bodies
// count against the same limit.
constexpr int kMaxValueNesting = 256;

class CScriptValue {
public:
    // The number paths of construction, copy, move and destruction are here
    // in the header: the evaluator makes, copies and drops a value for every
    // operand and store, and a call for each cost more than the work.
    CScriptValue() : m_type(VT_STRING), m_number{0}, m_array(nullptr) {}  // VT_STRING, empty text
    CScriptValue(const CScriptValue& other) : m_type(VT_STRING), m_number{0}, m_array(nullptr) {
        *this = other;
    }
    CScriptValue& operator=(const CScriptValue& other) {
        if (!isNumberType(other.m_type))
            return copyOther(other);
        m_number = other.m_number;
        m_type = other.m_type;
        return *this;
    }
    // Moves take the source's text, array or object over without copying or
    // sharing; the source is left a valid value of unspecified content. A
    // moved-in number leaves the target's former object reference as
    // assigning a number does. The source must not live inside the target (an
    // element of the target's own array): move only from values of one's own.
    CScriptValue(CScriptValue&& other) noexcept
        : m_type(other.m_type), m_number(other.m_number), m_array(nullptr) {
        // Only what the type uses is taken: a fresh copy would not carry the
        // dormant array or object reference either.
        if (m_type == VT_ARRAY || m_type == VT_OBJECT)
            takeHolderOf(other);
        m_text.swap(other.m_text);
        other.m_type = VT_STRING;
    }
    CScriptValue& operator=(CScriptValue&& other) noexcept {
        if (!isNumberType(other.m_type))
            return moveOther(other);
        m_number = other.m_number;
        m_type = other.m_type;
        return *this;
    }
    ~CScriptValue() {
        if (m_array)
            deleteArray(m_array);
    }

    // Copies that share no text buffer with this value (for values handed to
    // other threads): copyUnsharedTo keeps referring to the same object,
    // cloneTo duplicates the object too (`flag` handed to the object's clone).
    void copyUnsharedTo(CScriptValue& target) const;
    void cloneTo(CScriptValue& target, int flag) const;

    // Setting; each sets the type code and writes only the member of the new
    // type (a value given a number keeps its former object reference alive).
    void setString(const char* text);
    void setString(const vxstring& text);
    void setBytes(const char* buffer, int offset, int length);
    void setInt(int value) {
        m_number.i = value;
        m_type = VT_INT;
    }
    void setDouble(double value) {
        m_number.d = value;
        m_type = VT_DOUBLE;
    }
    void setObject(CZarvObject* object) {
        // No holder yet stands for no object: letting go allocates nothing.
        if (!object && !m_object) {
            m_type = VT_OBJECT;
            return;
        }
        setHeldObject(object);
    }
    void setArray(const ValueArray& elements);
    void setArrayUnshared(const ValueArray& elements);
    // Gives a non-text value its text form first, then appends.
    void appendText(const char* text);
    // appendText of the text a value holding the number gives, without such
    // a value made for it.
    void appendNumberText(double number);
    // A text value grown in its own buffer, leaving the value as storing the
    // longer text would (a dormant object reference goes); false, nothing
    // changed, for any other type. The text is copied first when another
    // value shares its buffer. Taken as a vxstring, whose length is known:
    // a loop appending a compiled literal measures it on every append
    // otherwise.
    bool appendToStoredText(const vxstring& text);

    // Reading.
    ValueType type() const { return m_type; }
    int asInt() const { return m_type == VT_INT ? m_number.i : asIntOther(); }
    double asDouble() const {
        if (m_type == VT_DOUBLE)
            return m_number.d;
        return m_type == VT_INT ? m_number.i : asDoubleOther();
    }
    // Refreshes the text member from a number or object (the type stays).
    void updateText() const;
    const char* asCString() const;
    const vxstring& asString() const;
    const CObjectRef& objectRef() const;
    ValueArray* array() { return m_type == VT_ARRAY ? m_array : nullptr; }
    const ValueArray* array() const { return m_type == VT_ARRAY ? m_array : nullptr; }
    // 1 integer, 2 real, 0 not a number.
    int numberKind() const {
        if (m_type == VT_INT)
            return 1;
        return m_type == VT_DOUBLE ? 2 : numberKindOther();
    }
    bool isEmptyString() const;
    // The truth test of conditions, loops and logical operators.
    bool isFalse() const;
    // Compares by this value's type; not symmetric between types.
    bool equals(const CScriptValue& other) const;

    // Changing the kind.
    void convertTo(ValueType type);
    void negate();
    void promoteNumericText();

private:
    // The text form reads and writes the array storage of every type code.
    friend int deserializeValue(char*& cursor, CScriptValue& value, int depth);
    friend int serializeValue(const CScriptValue& value, vxstring& out);

    static bool isNumberType(ValueType type) { return type == VT_INT || type == VT_DOUBLE; }
    // The out-of-line rest of the inline members above: every type but the
    // numbers (the conversions: every type but the one read directly).
    CScriptValue& copyOther(const CScriptValue& other);
    CScriptValue& moveOther(CScriptValue& other) noexcept;
    void takeHolderOf(CScriptValue& other) noexcept;
    static void deleteArray(ValueArray* array) noexcept;
    void setHeldObject(CZarvObject* object);
    int asIntOther() const;
    double asDoubleOther() const;
    int numberKindOther() const;

    ValueType m_type;
    union {
        int i;
        double d;
    } m_number;
    ValueArray* m_array;  // owned; absent until the value first becomes an array
    std::unique_ptr<CObjectRef> m_object;
    // The text of a VT_STRING value; for numbers and objects the text of their
    // last conversion, refreshed by the const readers.
    mutable vxstring m_text;
};

// Element-wise copies: `to` is resized to the size of `from` (surplus elements
// destroyed from the end), then each element copied with operator=,
// copyUnsharedTo or cloneTo.
void copyValueArray(const ValueArray& from, ValueArray& to);
void copyValueArrayUnshared(const ValueArray& from, ValueArray& to);
void cloneValueArray(const ValueArray& from, ValueArray& to, int flag);

// printf("%.<precision>f") of the number without the locale (the same
// digits); the length written, 0 when it does not fit in `size`.
int formatFixed(char* buf, int size, double value, int precision);

// Number syntax, used for every decision whether a text is a number.
// isIntegerSyntax: optional sign and one or more digits, nothing else.
bool isIntegerSyntax(const char* text);
// 0 not a number, 1 integer, 2 real (one dot and/or an exponent).
int numberSyntaxKind(const char* text);

// Text form writers. Each appends its field and "&".
void serializeIntField(vxstring& out, int value);
void serializeDoubleField(vxstring& out, double value);
void serializeTextField(vxstring& out, const vxstring& text);
void serializeBytesField(vxstring& out, const char* bytes, int length);
// 1, or 0 when the object (also one inside an array) cannot be written.
int serializeObjectField(const CScriptValue& value, vxstring& out);
int serializeArrayField(vxstring& out, const ValueArray* array);
int serializeValue(const CScriptValue& value, vxstring& out);

// Text form readers. The cursor moves past what was read; on failure (0) it
// stays where the failing field began. `depth` is the number of arrays and
// objects that enclose the field (0 at the top).
int parseIntField(char*& cursor, int& value);
int parseDoubleField(char*& cursor, double& value);
int parseTextField(char*& cursor, vxstring& text);
// The readers of a field that can hold an object (an object, an array, a
// whole value) make objects of every kind: they are in
// server/objects/value_text_reader.h.
