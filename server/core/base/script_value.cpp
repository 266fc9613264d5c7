#include "server/core/base/script_value.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>
#include <utility>

namespace {

// strtod as in the C locale, whatever locale the process was given: the text
// form and the script's numbers always use ".".
double strtodC(const char* text, char** end) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0))
        return strtod(text, end);
    return strtod_l(text, end, cLocale);
}

int clampValueToInt(long value) {
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// strtol in base 10, saturated to the 32-bit range.
int strtolInt(const char* text, char** end) {
    return clampValueToInt(strtol(text, end, 10));
}

// A double truncated toward zero; outside the 32-bit range (and NaN) gives
// INT_MIN, as the processor's conversion does.
int truncateToInt(double value) {
    if (value > -2147483649.0 && value < 2147483648.0)
        return static_cast<int>(value);
    return INT_MIN;
}

// printf("%d") / printf("%.<precision>f") without the locale.
void appendInt(vxstring& out, int value) {
    char buf[16];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<int>(r.ptr - buf));
}

// 2^53: below it every whole double is exact in a long long.
constexpr double kExactWholeLimit = 9007199254740992.0;

// Room for "%.14f" of the largest double: 309 integer digits, sign, point, 14.
constexpr int kDoubleTextRoom = 400;

// The script's text of a double into `buf` (kDoubleTextRoom bytes, NUL
// written): "%.14f", then trailing zeros dropped, and the point too when
// nothing follows it. Gives its length.
int writeDoubleText(char* buf, double value) {
    // A whole number below 2^53 has no fraction digits to drop: its integer
    // digits are the same text, written without the fixed-point conversion.
    // Negative zero keeps the long way, which writes its sign.
    if (value > -kExactWholeLimit && value < kExactWholeLimit && value == std::trunc(value) &&
        !(value == 0.0 && std::signbit(value))) {
        std::to_chars_result r =
            std::to_chars(buf, buf + kDoubleTextRoom - 1, static_cast<long long>(value));
        *r.ptr = '\0';
        return static_cast<int>(r.ptr - buf);
    }
    int n = formatFixed(buf, kDoubleTextRoom - 1, value, 14);
    if (std::memchr(buf, '.', n) != nullptr) {
        while (n > 0 && buf[n - 1] == '0')
            --n;
        if (n > 0 && buf[n - 1] == '.')
            --n;
    }
    buf[n] = '\0';
    return n;
}

void doubleToText(double value, vxstring& out) {
    char buf[kDoubleTextRoom];
    const int n = writeDoubleText(buf, value);
    out.copy(buf, n);
}

// Sets `to` to the bytes of `from` in a buffer of its own (no sharing).
void copyTextByContent(const vxstring& from, vxstring& to) {
    if (&from == &to) {
        to.dereference();
        return;
    }
    to.clear();  // a shared buffer is let go, a private one kept for reuse
    to.append(from.GetBufferPtr(), from.length());
}

// A null text reads as "".
const char* orEmpty(const char* text) {
    return text ? text : "";
}

}  // namespace

int formatFixed(char* buf, int size, double value, int precision) {
    // No fraction digits, below 2^53: the whole number nearest, a tie going
    // to the even one as the conversion rounds it, written from its digits
    // (NumberFormat asks for this on every number it groups).
    constexpr int kWholeRoom = 24;  // sign and 16 digits with room to spare
    if (precision == 0 && size >= kWholeRoom && value > -kExactWholeLimit &&
        value < kExactWholeLimit) {
        const double rounded = std::nearbyint(value);
        char* end = buf;
        if (std::signbit(rounded))
            *end++ = '-';
        const long long magnitude = static_cast<long long>(std::fabs(rounded));
        return static_cast<int>(std::to_chars(end, buf + size, magnitude).ptr - buf);
    }
    std::to_chars_result r =
        std::to_chars(buf, buf + size, value, std::chars_format::fixed, precision);
    if (r.ec != std::errc())
        return 0;
    return static_cast<int>(r.ptr - buf);
}

// ---------------------------------------------------------------------------
// Construction, copy, destruction

void CScriptValue::takeHolderOf(CScriptValue& other) noexcept {
    if (m_type == VT_ARRAY) {
        m_array = other.m_array;
        other.m_array = nullptr;
    } else {
        m_object = std::move(other.m_object);
    }
}

CScriptValue& CScriptValue::moveOther(CScriptValue& other) noexcept {
    if (this == &other)
        return *this;
    const ValueType type = other.m_type;
    switch (type) {
        case VT_STRING:
            m_text.swap(other.m_text);
            break;
        case VT_OBJECT:
            // The former object goes with the source, which lets it go when it is
            // destroyed.
            m_object.swap(other.m_object);
            other.m_type = VT_STRING;
            break;
        default: {
            ValueArray* old = m_array;
            m_array = other.m_array;
            other.m_array = nullptr;
            other.m_type = VT_STRING;
            delete old;
            break;
        }
    }
    m_type = type;
    return *this;
}

void CScriptValue::deleteArray(ValueArray* array) noexcept {
    delete array;
}

// In the three copies below the source may live inside the target (a = a[1],
// or a member of the object the target holds), so its type is read first and
// it is not touched again once the target has let go of its old content.

CScriptValue& CScriptValue::copyOther(const CScriptValue& other) {
    if (this == &other)
        return *this;
    const ValueType type = other.m_type;
    switch (type) {
        case VT_STRING:
            m_text = other.m_text;
            break;
        case VT_OBJECT:
            setObject(other.objectRef().get());
            break;
        default: {
            // The source may live inside this value's own array (a = a[1]), so the
            // elements are copied aside before this value's array is touched.
            ValueArray* copy = new ValueArray;
            if (other.m_array)
                copyValueArray(*other.m_array, *copy);
            delete m_array;
            m_array = copy;
            break;
        }
    }
    m_type = type;
    return *this;
}

void CScriptValue::copyUnsharedTo(CScriptValue& target) const {
    if (this == &target) {
        CScriptValue copy;
        copyUnsharedTo(copy);
        target = copy;  // shares copy's fresh buffers, which copy then gives up
        return;
    }
    const ValueType type = m_type;
    switch (type) {
        case VT_INT:
        case VT_DOUBLE:
            target.m_number = m_number;
            break;
        case VT_STRING:
            copyTextByContent(m_text, target.m_text);
            break;
        case VT_OBJECT:
            target.setObject(objectRef().get());
            break;
        default: {
            ValueArray* copy = new ValueArray;
            if (m_array)
                copyValueArrayUnshared(*m_array, *copy);
            delete target.m_array;
            target.m_array = copy;
            break;
        }
    }
    target.m_type = type;
}

void CScriptValue::cloneTo(CScriptValue& target, int flag) const {
    if (this == &target) {
        CScriptValue copy;
        cloneTo(copy, flag);
        target = copy;
        return;
    }
    const ValueType type = m_type;
    switch (type) {
        case VT_INT:
        case VT_DOUBLE:
            target.m_number = m_number;
            break;
        case VT_STRING:
            copyTextByContent(m_text, target.m_text);
            break;
        case VT_OBJECT:
            target.setObject(lockedClone(objectRef().get(), flag));
            break;
        default: {
            ValueArray* copy = new ValueArray;
            if (m_array)
                cloneValueArray(*m_array, *copy, flag);
            delete target.m_array;
            target.m_array = copy;
            break;
        }
    }
    target.m_type = type;
}

namespace {

template <typename CopyElement>
void copyElements(const ValueArray& from, ValueArray& to, CopyElement copyElement) {
    if (&from == &to)
        return;
    to.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i)
        copyElement(from[i], to[i]);
}

}  // namespace

void copyValueArray(const ValueArray& from, ValueArray& to) {
    copyElements(from, to, [](const CScriptValue& s, CScriptValue& d) { d = s; });
}

void copyValueArrayUnshared(const ValueArray& from, ValueArray& to) {
    copyElements(from, to, [](const CScriptValue& s, CScriptValue& d) { s.copyUnsharedTo(d); });
}

void cloneValueArray(const ValueArray& from, ValueArray& to, int flag) {
    copyElements(from, to, [flag](const CScriptValue& s, CScriptValue& d) { s.cloneTo(d, flag); });
}

// ---------------------------------------------------------------------------
// Setting

void CScriptValue::setString(const char* text) {
    m_text = orEmpty(text);
    m_type = VT_STRING;
}

void CScriptValue::setString(const vxstring& text) {
    m_text = text;
    m_type = VT_STRING;
}

void CScriptValue::setBytes(const char* buffer, int offset, int length) {
    m_text.clear();
    if (buffer && length > 0)
        m_text.append(buffer + offset, length);
    m_type = VT_STRING;
}

void CScriptValue::setHeldObject(CZarvObject* object) {
    if (!m_object)
        m_object.reset(new CObjectRef);
    *m_object = object;
    m_type = VT_OBJECT;
}

void CScriptValue::setArray(const ValueArray& elements) {
    if (&elements == m_array) {
        m_type = VT_ARRAY;
        return;
    }
    ValueArray* copy = new ValueArray;
    copyValueArray(elements, *copy);
    delete m_array;
    m_array = copy;
    m_type = VT_ARRAY;
}

void CScriptValue::setArrayUnshared(const ValueArray& elements) {
    ValueArray* copy = new ValueArray;
    copyValueArrayUnshared(elements, *copy);
    delete m_array;
    m_array = copy;
    m_type = VT_ARRAY;
}

void CScriptValue::appendText(const char* text) {
    if (m_type != VT_STRING) {
        updateText();
        m_type = VT_STRING;
    }
    if (text)
        m_text += text;
}

void CScriptValue::appendNumberText(double number) {
    if (m_type != VT_STRING) {
        updateText();
        m_type = VT_STRING;
    }
    char buf[kDoubleTextRoom];
    const int n = writeDoubleText(buf, number);
    m_text.concatenate(buf, n);
}

bool CScriptValue::appendToStoredText(const vxstring& text) {
    if (m_type != VT_STRING)
        return false;
    if (m_object)
        *m_object = static_cast<CZarvObject*>(nullptr);
    m_text += text;
    return true;
}

// ---------------------------------------------------------------------------
// Reading

int CScriptValue::asIntOther() const {
    switch (m_type) {
        case VT_DOUBLE:
            return truncateToInt(m_number.d);
        case VT_STRING:
            if (numberSyntaxKind(m_text) > 0)
                return strtolInt(m_text, nullptr);
            return 0;
        case VT_OBJECT: {
            CZarvObject* object = objectRef().get();
            const ObjectValueReading* reading = object ? object->valueReading() : nullptr;
            if (!reading)
                return 0;
            double d = 0.0;
            if (reading->number(object, d))
                return truncateToInt(d);
            int i = 0;
            if (reading->truth && reading->truth(object, i))
                return i;
            return 0;
        }
        default:
            return 0;
    }
}

double CScriptValue::asDoubleOther() const {
    switch (m_type) {
        case VT_STRING:
            if (numberSyntaxKind(m_text) > 0)
                return strtodC(m_text, nullptr);
            return 0.0;
        case VT_OBJECT: {
            CZarvObject* object = objectRef().get();
            const ObjectValueReading* reading = object ? object->valueReading() : nullptr;
            double d = 0.0;
            if (reading && reading->number(object, d))
                return d;
            return 0.0;
        }
        default:
            return 0.0;
    }
}

void CScriptValue::updateText() const {
    switch (m_type) {
        case VT_INT: {
            char buf[16];
            std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 1, m_number.i);
            *r.ptr = '\0';
            m_text = buf;
            break;
        }
        case VT_DOUBLE:
            doubleToText(m_number.d, m_text);
            break;
        case VT_OBJECT: {
            CZarvObject* object = objectRef().get();
            const ObjectValueReading* reading = object ? object->valueReading() : nullptr;
            vxstring text;
            if (reading && !reading->text(object, text))
                text = "";
            m_text = text;
            break;
        }
        default:
            break;
    }
}

const char* CScriptValue::asCString() const {
    if (m_type != VT_STRING)
        updateText();
    return m_text;
}

const vxstring& CScriptValue::asString() const {
    if (m_type != VT_STRING)
        updateText();
    return m_text;
}

const CObjectRef& CScriptValue::objectRef() const {
    // Stands for "no object" wherever a value is not an object or holds none.
    static const CObjectRef noObject;
    if (m_type == VT_OBJECT && m_object)
        return *m_object;
    return noObject;
}

int CScriptValue::numberKindOther() const {
    switch (m_type) {
        case VT_STRING:
            return numberSyntaxKind(m_text);
        case VT_OBJECT: {
            // A Java object counts as its doubleValue (or its text read as a
            // number), as asDouble reads it; an XML attribute does not count.
            CZarvObject* object = objectRef().get();
            const ObjectValueReading* reading = object ? object->valueReading() : nullptr;
            double d = 0.0;
            return reading && reading->countsAsNumber && reading->number(object, d) ? 2 : 0;
        }
        default:
            return 0;
    }
}

bool CScriptValue::isEmptyString() const {
    return m_type == VT_STRING && m_text.empty();
}

bool CScriptValue::isFalse() const {
    switch (m_type) {
        case VT_INT:
            return m_number.i == 0;
        case VT_DOUBLE:
            return m_number.d == 0.0;
        case VT_STRING:
            if (numberSyntaxKind(m_text) > 0)
                return strtodC(m_text, nullptr) == 0.0;
            return m_text.empty();
        case VT_OBJECT:
            return objectRef().get() == nullptr;
        default:
            return m_array == nullptr;
    }
}

bool CScriptValue::equals(const CScriptValue& other) const {
    switch (m_type) {
        case VT_INT:
            return other.asInt() == m_number.i;
        case VT_DOUBLE:
            return other.asDouble() == m_number.d;
        case VT_STRING:
            return strcasecmp(other.asCString(), m_text) == 0;
        case VT_OBJECT:
            return other.objectRef().get() == objectRef().get();
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Changing the kind

void CScriptValue::convertTo(ValueType type) {
    if (m_type == type)
        return;
    switch (type) {
        case VT_STRING:
            updateText();
            break;
        case VT_INT:
            if (m_type == VT_STRING) {
                m_number.i = strtolInt(m_text, nullptr);
            } else {
                m_number.i = asInt();
            }
            break;
        case VT_DOUBLE:
            if (m_type == VT_STRING) {
                m_number.d = strtodC(m_text, nullptr);
            } else {
                m_number.d = asDouble();
            }
            break;
        default:
            break;
    }
    m_type = type;
}

void CScriptValue::negate() {
    switch (m_type) {
        case VT_INT:
            // Two's complement: INT_MIN stays INT_MIN.
            m_number.i = static_cast<int>(0u - static_cast<unsigned>(m_number.i));
            break;
        case VT_DOUBLE:
            m_number.d = -m_number.d;
            break;
        case VT_STRING:
            if (numberSyntaxKind(m_text) > 0)
                setDouble(-strtodC(m_text, nullptr));
            break;
        default:
            break;
    }
}

void CScriptValue::promoteNumericText() {
    if (m_type == VT_STRING && numberSyntaxKind(m_text) > 0)
        setDouble(strtodC(m_text, nullptr));
}

// ---------------------------------------------------------------------------
// Number syntax

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool isIntegerSyntax(const char* text) {
    if (!text)
        return false;
    if (*text == '+' || *text == '-')
        ++text;
    if (!isDigit(*text))
        return false;
    while (isDigit(*text))
        ++text;
    return *text == '\0';
}

int numberSyntaxKind(const char* text) {
    if (!text)
        return 0;
    if (*text == '+' || *text == '-')
        ++text;
    int digits = 0;
    int dots = 0;
    for (; *text != '\0' && *text != 'e' && *text != 'E'; ++text) {
        if (isDigit(*text)) {
            ++digits;
        } else if (*text == '.') {
            ++dots;
        } else {
            return 0;
        }
    }
    if (*text == '\0') {
        if (digits == 0 || dots > 1)
            return 0;
        return dots == 0 ? 1 : 2;
    }
    // An exponent: the mantissa needs a digit and at most one dot.
    if (digits == 0 || dots > 1)
        return 0;
    return isIntegerSyntax(text + 1) ? 2 : 0;
}

// ---------------------------------------------------------------------------
// Text form: writers

void serializeIntField(vxstring& out, int value) {
    appendInt(out, value);
    out += '&';
}

void serializeDoubleField(vxstring& out, double value) {
    char buf[kDoubleTextRoom];
    int n = formatFixed(buf, sizeof buf, value, 6);
    out.append(buf, n);
    out += '&';
}

void serializeTextField(vxstring& out, const vxstring& text) {
    serializeBytesField(out, text.GetBufferPtr(), text.length());
}

void serializeBytesField(vxstring& out, const char* bytes, int length) {
    vxstring encoded;
    if (bytes && length > 0) {
        encoded.append(bytes, length);
        vxstring::doURLencode(encoded);
    }
    out += encoded;
    out += '&';
}

int serializeObjectField(const CScriptValue& value, vxstring& out) {
    CZarvObject* object = value.objectRef().get();
    if (!object) {
        out += "0&";
        return 1;
    }
    out += '1';
    return lockedSerialize(object, out);
}

int serializeArrayField(vxstring& out, const ValueArray* array) {
    if (!array) {
        out += "0&";
        return 1;
    }
    serializeIntField(out, static_cast<int>(array->size()));
    int ok = 1;
    for (const CScriptValue& element : *array) {
        if (!serializeValue(element, out))
            ok = 0;
    }
    return ok;
}

int serializeValue(const CScriptValue& value, vxstring& out) {
    ValueType type = value.type();
    appendInt(out, type);
    out += '&';
    switch (type) {
        case VT_INT:
            serializeIntField(out, value.asInt());
            return 1;
        case VT_DOUBLE:
            serializeDoubleField(out, value.asDouble());
            return 1;
        case VT_STRING:
            serializeTextField(out, value.asString());
            return 1;
        case VT_OBJECT:
            return serializeObjectField(value, out);
        default:
            // Every other code is written as an array too.
            return serializeArrayField(out, value.m_array);
    }
}

// ---------------------------------------------------------------------------
// Text form: readers

int parseIntField(char*& cursor, int& value) {
    char* amp = std::strchr(cursor, '&');
    if (!amp)
        return 0;
    value = strtolInt(cursor, nullptr);
    cursor = amp + 1;
    return 1;
}

int parseDoubleField(char*& cursor, double& value) {
    char* amp = std::strchr(cursor, '&');
    if (!amp)
        return 0;
    value = strtodC(cursor, nullptr);
    cursor = amp + 1;
    return 1;
}

int parseTextField(char*& cursor, vxstring& text) {
    return vxstring::doURLdecode(cursor, text);
}
