/*
 * Answers case-insensitive name lookups for built-in functions, XML node methods and object
 * methods with a binary search over sorted copies of the three tables. Each copy is a
 * function-local static, made on first call by copying its table and sorting it with an ASCII
 * case-folding compare. Lookups search with that same compare, so the sort order and the search
 * always agree. initBuiltinNameTables builds all three up front, so later lookups only read.
 */
#include "server/compiler/builtin_names.h"

#include <algorithm>
#include <array>

#include "server/compiler/builtin_ids.h"
#include "server/compiler/method_ids.h"

namespace {

int lowerNameAscii(int c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// strcasecmp order, ASCII only: names are ASCII and the order must not change
// with the locale the server runs in.
int compareNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = lowerNameAscii(static_cast<unsigned char>(*a));
        int cb = lowerNameAscii(static_cast<unsigned char>(*b));
        // Ends at the first differing byte or at the end of both names; "Left" against "Len"
        // differs at 'f' (102) and 'n' (110), giving -8, so Left sorts first.
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

// A table's entries in case-insensitive name order, for binary search.
template <size_t N>
struct SortedNames {
    std::array<BuiltinNameEntry, N> entries;

    explicit SortedNames(const BuiltinNameEntry (&table)[N]) {
        std::copy(table, table + N, entries.begin());
        std::sort(entries.begin(), entries.end(),
                  [](const BuiltinNameEntry& x, const BuiltinNameEntry& y) {
                      return compareNoCase(x.name, y.name) < 0;
                  });
    }

    int lookup(const char* name) const {
        if (name == nullptr) {
            return 0;
        }
        auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                   [](const BuiltinNameEntry& e, const char* key) {
                                       return compareNoCase(e.name, key) < 0;
                                   });
        // lower_bound gives the first entry not below the name, which is a hit only when it
        // compares equal; otherwise the answer is 0.
        return (it != entries.end() && compareNoCase(it->name, name) == 0) ? it->id : 0;
    }
};

// Built on first use (thread-safe initialisation) and read-only afterwards.
const SortedNames<BuiltinFunctionCount>& functionNames() {
    static const SortedNames<BuiltinFunctionCount> names(BuiltinFunctionTable);
    return names;
}

const SortedNames<XmlNodeMethodCount>& xmlMethodNames() {
    static const SortedNames<XmlNodeMethodCount> names(XmlNodeMethodTable);
    return names;
}

const SortedNames<ObjectMethodCount>& objectMethodNames() {
    static const SortedNames<ObjectMethodCount> names(ObjectMethodTable);
    return names;
}

}  // namespace

// Each call constructs its static, so the tables are built here rather than during the first
// request.
void initBuiltinNameTables() {
    functionNames();
    xmlMethodNames();
    objectMethodNames();
}

int lookupBuiltinFunction(const char* name) {
    return functionNames().lookup(name);
}

int lookupXmlNodeMethod(const char* name) {
    return xmlMethodNames().lookup(name);
}

int lookupObjectMethod(const char* name) {
    return objectMethodNames().lookup(name);
}
