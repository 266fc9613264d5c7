/*
 * Implements the text built-ins over vxstring byte strings, borrowing std::string_view and
 * std::string algorithms through two small conversion helpers. Each built-in first counts the
 * written arguments, returning 0 when too few are given or when any argument fails to evaluate,
 * and returns 1 with its answer in `result` otherwise. Most evaluate their first argument straight
 * into `result` and copy or view its text before overwriting it with the answer. Positions and
 * counts are clipped with `clip` in 64-bit arithmetic, so sums such as start + n cannot overflow
 * int.
 */
#include "server/builtins/string_builtins.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"

namespace {

// Uses the explicit length, so embedded NUL bytes are kept; the view is valid only while `text`
// stays alive and unchanged.
std::string_view stringViewOf(const vxstring& text) {
    return std::string_view(static_cast<const char*>(text), static_cast<size_t>(text.length()));
}

vxstring stringTextOf(std::string_view bytes) {
    vxstring text;
    // For an empty view the copy is skipped and the default empty vxstring is returned.
    if (!bytes.empty())
        text.copy(bytes.data(), static_cast<int>(bytes.size()));
    return text;
}

// Evaluates argument `index` into `value` and makes it text.
int evaluateStringArg(CScriptContext* context, ExprNode** args, int index, CScriptValue& value) {
    if (!evaluateExpression(context, args[index], value))
        return 0;
    value.convertTo(VT_STRING);
    return 1;
}

// Reads the value through asInt; `number` is left untouched when evaluation fails.
int evaluateInt(CScriptContext* context, ExprNode** args, int index, int& number) {
    CScriptValue value;
    if (!evaluateExpression(context, args[index], value))
        return 0;
    number = value.asInt();
    return 1;
}

// Case-sensitive byte search; -1 when absent.
int findText(const vxstring& text, const vxstring& sub, int from) {
    if (from < 0)
        from = 0;
    // A `from` equal to the length still searches the empty tail, so an empty sub is found at the
    // end.
    if (from > text.length())
        return -1;
    size_t at = stringViewOf(text).find(stringViewOf(sub), static_cast<size_t>(from));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The bytes [from, from + n) of the text, both already inside it.
void keepRange(CScriptValue& result, const vxstring& text, int64_t from, int64_t n) {
    result.setString(
        stringTextOf(stringViewOf(text).substr(static_cast<size_t>(from), static_cast<size_t>(n))));
}

// Expects low <= high; all callers pass 0 as low and a length or INT32_MAX as high.
int64_t clip(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : (value > high ? high : value);
}

int leftText(CScriptValue& result, const vxstring& text, int n) {
    // A negative n gives the empty text and an n past the end gives the whole text; Left("abc",
    // 10) keeps 3 bytes.
    int64_t keep = clip(n, 0, text.length());
    keepRange(result, text, 0, keep);
    return 1;
}

int rightText(CScriptValue& result, const vxstring& text, int n) {
    int64_t keep = clip(n, 0, text.length());
    // Right("hello", 2): keep 2, range starts at 5 - 2 = 3, giving "lo".
    keepRange(result, text, text.length() - keep, keep);
    return 1;
}

// Start is 1-based; a start below 1 shortens the count by the positions
// that lie before the text.
int midText(CScriptValue& result, const vxstring& text, int start, int count) {
    int64_t first = start;
    int64_t n = count < 0 ? 0 : count;
    if (first < 1) {
        // Mid("abcdef", -1, 4): positions -1 and 0 lie before the text, so n = -1 + 4 - 1 = 2 and
        // the result is "ab".
        n = first + n - 1;
        first = 1;
    }
    int64_t length = text.length();
    if (first > length) {
        result.setString("");
        return 1;
    }
    // n can be negative after the shortening above; clipping turns it into 0 and caps it at the
    // bytes left from first - 1.
    keepRange(result, text, first - 1, clip(n, 0, length - (first - 1)));
    return 1;
}

}  // namespace

int findTextIgnoreCase(const vxstring& text, const vxstring& sub, int from) {
    if (from < 0)
        from = 0;
    int n = text.length();
    int m = sub.length();
    // Checked before the empty-sub case, so an empty sub in "ab" is found at `from` 2 but gives -1
    // for `from` 3.
    if (m > n || from > n - m)
        return -1;
    if (m == 0)
        return from;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(static_cast<const char*>(text));
    const unsigned char* s = reinterpret_cast<const unsigned char*>(static_cast<const char*>(sub));
    for (int i = from; i <= n - m; ++i) {
        int k = 0;
        // Both bytes are read as unsigned char, the range toupper accepts; the comparison follows
        // the C library's current locale.
        while (k < m && std::toupper(t[i + k]) == std::toupper(s[k]))
            ++k;
        if (k == m)
            return i;
    }
    return -1;
}

int builtinLen(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    // The value is not converted in place; the length counts the bytes of its text form.
    if (count < 1 || !evaluateExpression(context, args[0], result))
        return 0;
    result.setDouble(result.asString().length());
    return 1;
}

int builtinStrCat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateStringArg(context, args, 0, result))
        return 0;
    // A copy, because `result` is overwritten at the end.
    vxstring text = result.asString();
    for (int i = 1; i < count; ++i) {
        CScriptValue part;
        if (!evaluateExpression(context, args[i], part))
            return 0;
        const vxstring& partText = part.asString();
        // Later parts are read as text without converting them; empty parts are skipped.
        if (partText.length() > 0)
            text.concatenate(partText, partText.length());
    }
    result.setString(text);
    return 1;
}

int builtinLeftRightMid(CScriptContext* context, int mode, ExprNode** args, int count,
                        CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2 || !evaluateStringArg(context, args, 0, result))
        return 0;
    int n = 0;
    if (!evaluateInt(context, args, 1, n))
        return 0;
    vxstring text = result.asString();
    if (mode < 0)
        return leftText(result, text, n);
    if (mode > 0)
        return rightText(result, text, n);
    int length = text.length();
    if (count >= 3) {
        // An empty third argument leaves the whole rest, as none does.
        CScriptValue countValue;
        countValue.setInt(length);
        if (!evaluateExpression(context, args[2], countValue))
            return 0;
        length = countValue.asInt();
    }
    // Without a third argument the count is the whole length, so Mid keeps everything from the
    // start position on.
    return midText(result, text, n, length);
}

int builtinInStr(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    int start = 1;
    int next = 0;
    // With three or more arguments the first is the 1-based start and text and sub move one place
    // right; the ignore-case flag is always the fourth argument.
    if (count >= 3 && !evaluateInt(context, args, next++, start))
        return 0;
    CScriptValue text, sub;
    if (!evaluateStringArg(context, args, next++, text))
        return 0;
    if (!evaluateStringArg(context, args, next++, sub))
        return 0;
    int ignoreCase = 0;
    if (count >= 4 && !evaluateInt(context, args, 3, ignoreCase))
        return 0;
    // Converts the 1-based start to 0-based in 64 bits; a start of 0 or below searches from the
    // beginning. InStr(3, "abcabc", "c") searches from 2 and finds 2.
    int from = static_cast<int>(clip(static_cast<int64_t>(start) - 1, 0, INT32_MAX));
    int at = ignoreCase != 0 ? findTextIgnoreCase(text.asString(), sub.asString(), from)
                             : findText(text.asString(), sub.asString(), from);
    // Reported 1-based, with 0 for not found, so the example gives 3.
    result.setDouble(at < 0 ? 0 : at + 1);
    return 1;
}

int builtinChangeCase(CScriptContext* context, int mode, ExprNode** args, int count,
                      CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateStringArg(context, args, 0, result))
        return 0;
    vxstring text = result.asString();
    int length = text.length();
    for (int i = 0; i < length; ++i) {
        // tolower and toupper need an unsigned char value; any mode other than 1 upper-cases.
        int c = static_cast<unsigned char>(text.charAt(i));
        text.setCharAt(static_cast<char>(mode == 1 ? std::tolower(c) : std::toupper(c)), i);
    }
    result.setString(text);
    return 1;
}

int builtinAsc(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateExpression(context, args[0], result))
        return 0;
    const vxstring& text = result.asString();
    // Read as unsigned, so the code is 0..255; the empty text gives 0.
    double code = text.length() > 0 ? static_cast<unsigned char>(text.charAt(0)) : 0;
    result.setDouble(code);
    return 1;
}

// The byte of the code modulo 256; byte 0 gives the empty text.
int builtinChr(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateExpression(context, args[0], result))
        return 0;
    // Only the low byte counts: 321 gives 65, and -1 gives 255.
    char byte = static_cast<char>(static_cast<unsigned int>(result.asInt()) & 0xFFu);
    result.setString(stringTextOf(std::string_view(&byte, byte == 0 ? 0 : 1)));
    return 1;
}

// Only the space character is trimmed; tabs and line ends stay.
int builtinTrim(CScriptContext* context, int mode, ExprNode** args, int count,
                CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateStringArg(context, args, 0, result))
        return 0;
    std::string_view text = stringViewOf(result.asString());
    // Mode 0 trims both ends; a mode other than 0, 1 or 2 leaves the text as it is.
    if (mode == 1 || mode == 0) {
        size_t first = text.find_first_not_of(' ');
        // A text of spaces only has no non-space byte, so all of it is removed.
        text.remove_prefix(first == std::string_view::npos ? text.size() : first);
    }
    if (mode == 2 || mode == 0) {
        size_t last = text.find_last_not_of(' ');
        text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    // The view points into `result`, and stringTextOf copies it before setString replaces that
    // storage.
    result.setString(stringTextOf(text));
    return 1;
}

// Start is a 0-based index; the removed range is clipped to the text.
int builtinRemoveChars(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 3 || !evaluateStringArg(context, args, 0, result))
        return 0;
    int start = 0, n = 0;
    if (!evaluateInt(context, args, 1, start) || !evaluateInt(context, args, 2, n))
        return 0;
    // The text, already in `result`, is left unchanged.
    if (n <= 0)
        return 1;
    std::string_view text = stringViewOf(result.asString());
    int64_t length = static_cast<int64_t>(text.size());
    int64_t from = clip(start, 0, length);
    // RemoveChars("abcdef", 4, 10) removes [4, 6) giving "abcd"; a start of -2 with n 3 removes
    // only [0, 1).
    int64_t to = clip(static_cast<int64_t>(start) + n, 0, length);
    if (from >= to)
        return 1;
    // Built in a separate text because `text` views the storage of `result`.
    vxstring out = stringTextOf(text.substr(0, static_cast<size_t>(from)));
    std::string_view rest = text.substr(static_cast<size_t>(to));
    if (!rest.empty())
        out.concatenate(rest.data(), static_cast<int>(rest.size()));
    result.setString(out);
    return 1;
}

// Insert(sub, text, position): sub goes after `position` bytes of the text.
int builtinInsert(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 3)
        return 0;
    CScriptValue sub;
    // The inserted text comes first in the argument list but the target text goes into `result`.
    if (!evaluateStringArg(context, args, 0, sub) || !evaluateStringArg(context, args, 1, result))
        return 0;
    int position = 0;
    if (!evaluateInt(context, args, 2, position))
        return 0;
    vxstring text = result.asString();
    const vxstring& subText = sub.asString();
    // A negative position inserts at the front; one past the end appends.
    int at = static_cast<int>(clip(position, 0, text.length()));
    if (subText.length() > 0)
        text.insertStringAt(subText, subText.length(), at);
    result.setString(text);
    return 1;
}

int builtinReverse(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateStringArg(context, args, 0, result))
        return 0;
    std::string_view text = stringViewOf(result.asString());
    std::string reversed(text.rbegin(), text.rend());
    result.setString(stringTextOf(reversed));
    return 1;
}

int builtinStripCR(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateStringArg(context, args, 0, result))
        return 0;
    std::string_view text = stringViewOf(result.asString());
    // With no carriage return, `result` already holds the answer.
    if (text.find('\r') == std::string_view::npos)
        return 1;
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c != '\r')
            kept += c;
    result.setString(stringTextOf(kept));
    return 1;
}

// Occurrences do not overlap and the replacement is never searched again.
int builtinStrReplace(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 3 || !evaluateStringArg(context, args, 0, result))
        return 0;
    CScriptValue oldValue, newValue;
    if (!evaluateStringArg(context, args, 1, oldValue) ||
        !evaluateStringArg(context, args, 2, newValue))
        return 0;
    int ignoreCase = 0;
    if (count >= 4 && !evaluateInt(context, args, 3, ignoreCase))
        return 0;

    vxstring text = result.asString();
    const vxstring& oldText = oldValue.asString();
    const vxstring& newText = newValue.asString();
    // An empty search text is refused here; it would match at the same position forever.
    if (text.length() == 0 || oldText.length() == 0)
        return 1;

    std::string_view source = stringViewOf(text);
    std::string replaced;
    int done = 0;
    for (;;) {
        // Each search starts after the previous occurrence: replacing "aa" with "b" in "aaa" finds
        // 0, then nothing from 2, giving "ba".
        int at = ignoreCase != 0 ? findTextIgnoreCase(text, oldText, done)
                                 : findText(text, oldText, done);
        if (at < 0)
            break;
        replaced.append(source.substr(static_cast<size_t>(done), static_cast<size_t>(at - done)));
        replaced.append(stringViewOf(newText));
        done = at + oldText.length();
    }
    // Each occurrence moves `done` forward by at least one byte, so 0 here means none was found
    // and `result` is kept.
    if (done == 0)
        return 1;
    replaced.append(source.substr(static_cast<size_t>(done)));
    result.setString(stringTextOf(replaced));
    return 1;
}
