// The built-in datatypes of XML Schema (string, boolean, dateTime, int and
// the rest): one small object per datatype that says whether a text belongs
// to it, and the facet check every datatype shares. The objects are created
// once at start-up (schema_tables.h) and shared by every schema and thread;
// everything here is a pure function of its arguments.
//
// All rules work on the bytes of a NUL-terminated text: nothing is trimmed,
// no white space is collapsed, and a digit is one of "0" to "9".
#pragma once

#include <vector>

#include "server/xml/schema_node.h"

class CZarvXML;

// The codes of the built-in type names (schema_tables.cpp lists the names).
enum BuiltinTypeCode : int {
    BT_STRING = 1,
    BT_BOOLEAN = 2,
    BT_FLOAT = 3,
    BT_DOUBLE = 4,
    BT_DECIMAL = 5,
    BT_TIME_DURATION = 6,
    BT_RECURRING_DURATION = 7,
    BT_BINARY = 8,
    BT_URI_REFERENCE = 9,
    BT_ID = 10,
    BT_IDREF = 11,
    BT_ENTITY = 12,
    BT_QNAME = 13,
    BT_CDATA = 14,
    BT_TOKEN = 15,
    BT_LANGUAGE = 16,
    BT_IDREFS = 17,
    BT_ENTITIES = 18,
    BT_NMTOKEN = 19,
    BT_NMTOKENS = 20,
    BT_NAME = 21,
    BT_NCNAME = 22,
    BT_NOTATION = 23,
    BT_INTEGER = 24,
    BT_NON_POSITIVE_INTEGER = 25,
    BT_NEGATIVE_INTEGER = 26,
    BT_LONG = 27,
    BT_INT = 28,
    BT_SHORT = 29,
    BT_BYTE = 30,
    BT_NON_NEGATIVE_INTEGER = 31,
    BT_UNSIGNED_LONG = 32,
    BT_UNSIGNED_INT = 33,
    BT_UNSIGNED_SHORT = 34,
    BT_UNSIGNED_BYTE = 35,
    BT_POSITIVE_INTEGER = 36,
    BT_TIME_INSTANT = 37,
    BT_TIME = 38,
    BT_TIME_PERIOD = 39,
    BT_DATE = 40,
    BT_MONTH = 41,
    BT_YEAR = 42,
    BT_CENTURY = 43,
    BT_RECURRING_DATE = 44,
    BT_RECURRING_DAY = 45,
    BT_DATE_TIME = 46,
    BT_ANY_TYPE = 99,
};

class CSchemaBuiltinType {
public:
    explicit CSchemaBuiltinType(int code) : m_typeCode(code) {}
    CSchemaBuiltinType(const CSchemaBuiltinType&) = delete;
    CSchemaBuiltinType& operator=(const CSchemaBuiltinType&) = delete;
    int typeCode() const { return m_typeCode; }

    virtual ~CSchemaBuiltinType();
    // Does the text belong to the datatype? The base answers false.
    virtual bool checkLexical(const char* text);
    // The common facet check: length, minLength, maxLength (bytes against the
    // facet read as a decimal integer), pattern (whole-value match),
    // enumeration (exact equality), and the range facets on the numeric
    // datatypes (by value); every other facet fails.
    virtual bool checkFacet(CSchemaNode* facet, const char* text);

private:
    // Range facets (maxInclusive ... minExclusive): decimal and the integer
    // datatypes compare exactly by their digits, float and double as doubles
    // (NaN fails); other datatypes, and a facet value that is no number of
    // the datatype, fail every value.
    bool checkRangeFacet(int kind, const char* limit, const char* text);

    int m_typeCode;
};

// clang-format off
#define ZARV_BUILTIN_CLASS(cls, base) \
  class cls : public base { \
   public: \
    using base::base; \
    bool checkLexical(const char* text) override; \
  };
// clang-format on
ZARV_BUILTIN_CLASS(CSchemaBuiltinString, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinCDATA, CSchemaBuiltinString)
ZARV_BUILTIN_CLASS(CSchemaBuiltinToken, CSchemaBuiltinCDATA)
ZARV_BUILTIN_CLASS(CSchemaBuiltinNMTOKEN, CSchemaBuiltinToken)
ZARV_BUILTIN_CLASS(CSchemaBuiltinBoolean, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinFloat, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinDouble, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinDecimal, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinTimeDuration, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinRecurringDuration, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinTimeInstant, CSchemaBuiltinRecurringDuration)
ZARV_BUILTIN_CLASS(CSchemaBuiltinDateTime, CSchemaBuiltinRecurringDuration)
ZARV_BUILTIN_CLASS(CSchemaBuiltinTime, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinDate, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinMonth, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinYear, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinInteger, CSchemaBuiltinType)
ZARV_BUILTIN_CLASS(CSchemaBuiltinNegativeInteger, CSchemaBuiltinInteger)
ZARV_BUILTIN_CLASS(CSchemaBuiltinPositiveInteger, CSchemaBuiltinInteger)
ZARV_BUILTIN_CLASS(CSchemaBuiltinLong, CSchemaBuiltinInteger)
ZARV_BUILTIN_CLASS(CSchemaBuiltinInt, CSchemaBuiltinInteger)
ZARV_BUILTIN_CLASS(CSchemaBuiltinShort, CSchemaBuiltinInteger)
ZARV_BUILTIN_CLASS(CSchemaBuiltinAnytype, CSchemaBuiltinType)
#undef ZARV_BUILTIN_CLASS

// What a scanner read: the sign ("+", "-" or 0), the first character after
// it, the digit count (scanDecimal: the characters of the integer digits,
// the point and the fraction digits) and the fraction digits.
struct DigitRun {
    char sign = 0;
    const char* firstDigit = nullptr;
    int digitCount = 0;
    int fractionCount = 0;
};

// The scanners. A null `end` means: up to the terminating NUL. Each returns
// the characters read (sign included), 0 when nothing was read.
int scanDigits(const char* begin, const char* end, const char** stop, DigitRun& run,
               bool signAllowed);
int scanDecimal(const char* begin, const char* end, const char** stop, DigitRun& run,
                bool signAllowed);
bool scanFloat(const char* text, const char** stop);
bool isSpecialFloat(const char* text);
// The value of the run's integer digits, negated for "-"; saturates far
// beyond every range the rules test.
long long digitsValue(const DigitRun& run);
// A decimal number as facet values and occurrences are read: leading white
// space and a sign allowed, reading stops at the first non-digit, no digits
// give 0; clamped to int.
int readDecimalNumber(const char* text);
bool inRange(long long value, long long low, long long high);
bool isValidDay(long long year, long long month, long long day);
// kind 3: year; 2: year and month; 1: full date.
bool parseDatePart(int kind, const char* text, const char** stop);
bool parseTimePart(const char* text, const char** stop);
bool parseTimeZone(const char* text);
bool matchesPatternFacet(const char* text, const char* pattern);
bool anyFacetPasses(CSchemaBuiltinType* datatype, const std::vector<CSchemaNode*>& facets,
                    const char* text);
bool allFacetsPass(CSchemaBuiltinType* datatype, const std::vector<CSchemaNode*>& facets,
                   const char* text);

// A new datatype object for the code, or null when the code has no class.
CSchemaBuiltinType* createBuiltinType(int code);

// The text of the node ("" when it has none) against the datatype and the
// facets: the datatype's lexical rule first, then the facet kinds in
// ascending order (enumeration: one facet must pass; every other kind: all).
bool checkBuiltinValue(CSchemaBuiltinType* datatype, CZarvXML* textNode,
                       const SchemaFacetTable& facets);
