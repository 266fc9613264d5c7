/*
 * Carries out the array built-ins on a stored ValueArray that the caller has already found.
 * applyArrayFunction dispatches on call.functionId to helpers for aggregates, deletion, insertion
 * and joining. Sorts go to sortValueArray, which builds a new array in call.second instead of
 * reordering the stored one; applyArrayFunctionInPlace then swaps that result into the stored
 * array within the same call. Element texts are read through unshared copies, so a read never
 * writes into an element, and running out of memory becomes a false return rather than an
 * exception.
 */
#include "server/objects/array_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace {

enum class SortType { Numeric, Text, TextNoCase };

// The sort type is matched ignoring case, so "NUMERIC" also sorts numerically; any other text,
// "text" included, falls through to a text sort.
SortType sortTypeOf(const CScriptValue& value) {
    const char* text = value.asCString();
    if (strcasecmp(text, "numeric") == 0)
        return SortType::Numeric;
    if (strcasecmp(text, "textnocase") == 0)
        return SortType::TextNoCase;
    return SortType::Text;
}

// Only "desc", in any case, gives descending order; "asc" and every other text give ascending.
bool descendingOrder(const CScriptValue& value) {
    return strcasecmp(value.asCString(), "desc") == 0;
}

// An order on doubles that stays a strict weak order when NaN turns up (an
// arithmetic result can be one): NaN sorts after every number.
bool numberBefore(double a, double b) {
    // A descending sort calls this with its operands swapped, which puts NaN first:
    // numberBefore(b, a) with a being NaN returns true, so NaN precedes every number.
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

// Appends an element's text. A text element is read in place; a number or an
// object is converted in a copy, because converting in place would write the
// element's text member, and readers of a shared array run side by side.
void appendElementText(const CScriptValue& element, vxstring& out) {
    if (element.type() == VT_STRING) {
        const vxstring& text = element.asString();
        out.concatenate(text, text.length());
        return;
    }
    CScriptValue copy;
    element.copyUnsharedTo(copy);
    const vxstring& text = copy.asString();
    out.concatenate(text, text.length());
}

bool aggregate(const ValueArray& array, int id, double& result) {
    if (array.empty())
        return false;
    // The first element seeds the running value for all four ids, so a one-element array gives
    // that element back. For the sum and the average, the default branch adds the rest: [2, 4, 9]
    // runs 2, 6, 15, and ARRAY_AVG then divides by 3 to give 5.
    double running = array.front().asDouble();
    for (size_t i = 1; i < array.size(); ++i) {
        double value = array[i].asDouble();
        switch (id) {
            case ARRAY_MAX:
                // Comparisons with NaN are false, so a NaN element never replaces the running
                // maximum or minimum, but a NaN first element stays as the result.
                if (value > running)
                    running = value;
                break;
            case ARRAY_MIN:
                if (value < running)
                    running = value;
                break;
            default:
                running += value;
                break;
        }
    }
    if (id == ARRAY_AVG)
        running /= static_cast<double>(array.size());
    result = running;
    return true;
}

double deleteAt(ValueArray& array, int position) {
    // The negative check comes before the cast, so the unsigned comparison only sees valid
    // positions; an out-of-range position leaves the array unchanged and reports 0.0.
    if (position < 0 || static_cast<size_t>(position) >= array.size())
        return 0.0;
    array.erase(array.begin() + position);
    return 1.0;
}

// -1 when the padding would pass kMaxPaddedArrayLength.
double insertAt(ValueArray& array, int position, const CScriptValue& value) {
    if (position < 0)
        return 0.0;
    // The limit applies only past the end; a position inside an existing array of any size inserts
    // normally.
    if (static_cast<size_t>(position) >= array.size() && position >= kMaxPaddedArrayLength)
        return -1.0;
    // Copied first: the value may be an element of this very array.
    CScriptValue copy(value);
    size_t at = static_cast<size_t>(position);
    if (at < array.size()) {
        array.insert(array.begin() + position, copy);
    } else {
        // Past the end, the gap is padded with default values before the copy goes in at
        // `position`. For size 2 and position 5, resize makes indices 2 to 4 and push_back puts
        // the value at 5, giving six elements.
        array.resize(at);
        array.push_back(copy);
    }
    return 1.0;
}

void joinInto(const ValueArray& array, const CScriptValue& delimiter, CScriptValue& out) {
    if (array.empty())
        return;
    // The delimiter is converted in a copy for the same reason the elements are: calling asString
    // on call.first itself could write its text member.
    CScriptValue separatorValue;
    delimiter.copyUnsharedTo(separatorValue);
    const vxstring& separator = separatorValue.asString();
    vxstring text;
    // The first element goes in without a separator, so n elements get n - 1 delimiters; ["a",
    // "b", "c"] with "," gives "a,b,c".
    appendElementText(array.front(), text);
    for (size_t i = 1; i < array.size(); ++i) {
        text.concatenate(separator, separator.length());
        appendElementText(array[i], text);
    }
    out.setString(text);
}

}  // namespace

bool sortValueArray(const ValueArray& array, ArrayCall& call) {
    // An empty array returns before call.second is touched, so call.second still holds the order
    // text afterwards.
    if (array.empty())
        return true;
    const SortType type = sortTypeOf(call.first);
    const bool descending = descendingOrder(call.second);
    try {
        ValueArray sorted;
        if (type == SortType::Numeric) {
            std::vector<double> numbers;
            numbers.reserve(array.size());
            for (const CScriptValue& element : array)
                numbers.push_back(element.asDouble());
            if (descending) {
                std::sort(numbers.begin(), numbers.end(),
                          [](double a, double b) { return numberBefore(b, a); });
            } else {
                std::sort(numbers.begin(), numbers.end(), numberBefore);
            }
            // Every element is written back as a double, so a text that does not read as a number
            // becomes whatever asDouble gives for it.
            sorted.resize(numbers.size());
            for (size_t i = 0; i < numbers.size(); ++i)
                sorted[i].setDouble(numbers[i]);
        } else {
            // The texts are taken as fresh copies, so the sorted array shares no
            // buffer with the stored one.
            std::vector<vxstring> texts(array.size());
            for (size_t i = 0; i < array.size(); ++i)
                appendElementText(array[i], texts[i]);
            // vxstring converts to const char* here, so each comparison stops at the first NUL in
            // a text.
            int (*compare)(const char*, const char*) =
                type == SortType::TextNoCase ? strcasecmp : std::strcmp;
            std::sort(texts.begin(), texts.end(),
                      [compare, descending](const vxstring& a, const vxstring& b) {
                          // Descending order swaps the operands instead of negating the result,
                          // which keeps the comparator a strict weak order for std::sort; equal
                          // texts compare false either way.
                          return descending ? compare(b, a) < 0 : compare(a, b) < 0;
                      });
            sorted.resize(texts.size());
            for (size_t i = 0; i < texts.size(); ++i)
                sorted[i].setString(texts[i]);
        }
        // The sorted elements are swapped into a fresh array value rather than copied element by
        // element.
        call.second.setArray(ValueArray());
        call.second.array()->swap(sorted);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool applyArrayFunction(ValueArray& array, ArrayCall& call, double& result) {
    try {
        switch (call.functionId) {
            case ARRAY_MAX:
            case ARRAY_MIN:
            case ARRAY_SUM:
            case ARRAY_AVG:
                return aggregate(array, call.functionId, result);
            case ARRAY_SORT:
                // A failed sort leaves `result` unchanged.
                if (!sortValueArray(array, call))
                    return false;
                result = 1.0;
                return true;
            case ARRAY_APPEND: {
                CScriptValue copy(call.first);
                array.push_back(copy);
                result = 1.0;
                return true;
            }
            case ARRAY_PREPEND: {
                CScriptValue copy(call.first);
                array.push_front(copy);
                result = 1.0;
                return true;
            }
            case ARRAY_DELETE_AT:
                result = deleteAt(array, call.first.asInt());
                return true;
            case ARRAY_INSERT_AT: {
                // insertAt returns -1 when the padding limit is hit; the call then fails and
                // `result` is left untouched. A 0.0 for a negative position still counts as
                // success.
                double inserted = insertAt(array, call.first.asInt(), call.second);
                if (inserted < 0)
                    return false;
                result = inserted;
                return true;
            }
            case ARRAY_TO_LIST:
                joinInto(array, call.first, call.second);
                return true;
            // Unknown ids succeed without writing `result`, so the caller sees the value it passed
            // in.
            default:
                return true;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool applyArrayFunctionInPlace(ValueArray& array, ArrayCall& call, double& result) {
    // An empty array is not sorted and call.second keeps the order value.
    const bool sorts = call.functionId == ARRAY_SORT && !array.empty();
    if (!applyArrayFunction(array, call, result))
        return false;
    ValueArray* sorted = call.second.array();
    if (!sorts || !sorted)
        return true;
    // After the two swaps, the old elements sit in `replaced`, the stored array holds the sorted
    // ones and call.second's array is empty; the old elements are destroyed when `replaced` goes
    // out of scope.
    ValueArray replaced;
    replaced.swap(array);
    array.swap(*sorted);
    return true;
}

bool arrayFunctionOnlyReads(int functionId) {
    switch (functionId) {
        case ARRAY_MAX:
        case ARRAY_MIN:
        case ARRAY_SUM:
        case ARRAY_AVG:
        case ARRAY_TO_LIST:
            return true;
        default:
            return false;
    }
}
