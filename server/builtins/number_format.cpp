/*
 * Turns a script value's number into display text for the formatting built-ins, overwriting the
 * value in place with a text. Grouped fixed-point output from formatGrouped and
 * insertGroupSeparators serves NumberFormat, DecimalFormat and Standard; formatMoney builds
 * currency text and formatBoolean picks a word pair. Format matches a format name
 * case-insensitively to one of these; any other text takes the mask path. On that path shapeOf
 * reads the mask, the number is printed and rounded by roundToMask, and maskIntegerPart and
 * maskFractionPart fill the mask's positions from its point outward.
 */
#include "server/builtins/number_format.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/runtime/script_context.h"

namespace {

void setText(CScriptValue& value, const std::string& text) {
    vxstring out;
    out.copy(text.data(), static_cast<int>(text.size()));
    value.setString(out);
}

// "%.<precision>f" of the number, grouped with ",".
void formatGrouped(CScriptValue& value, int precision) {
    const double number = value.asDouble();
    char buffer[128];
    int length = 0;
    vxstring text;
    // Written without printf's machinery (a page formats many numbers);
    // infinity, NaN and texts too long for the buffer keep printf's form.
    if (std::isfinite(number) &&
        (length = formatFixed(buffer, sizeof buffer, number, precision)) > 0) {
        text.copy(buffer, length);
    } else {
        std::string digits = printfText("%.*f", precision, number);
        text.copy(digits.data(), static_cast<int>(digits.size()));
    }
    insertGroupSeparators(text, ",", 1);
    value.setString(text);
}

// ---------------------------------------------------------------------------
// The mask language

struct MaskShape {
    size_t dot;  // index of the mask's first ".", or its length
    bool hasDot;
    bool fractionDigits;    // a "0" or "?" after the "."
    int fractionZeros;      // "0" after the "."
    int fractionPositions;  // "0" and "?" after the "."
};

MaskShape shapeOf(const std::string& mask) {
    // A mask without "." keeps dot at its length, so the integer walk covers the whole mask and
    // the fraction walk runs zero times.
    MaskShape shape{mask.size(), false, false, 0, 0};
    size_t dot = mask.find('.');
    if (dot == std::string::npos)
        return shape;
    shape.dot = dot;
    shape.hasDot = true;
    for (size_t i = dot + 1; i < mask.size(); ++i) {
        if (mask[i] == '0')
            ++shape.fractionZeros;
        if (mask[i] == '0' || mask[i] == '?')
            ++shape.fractionPositions;
    }
    shape.fractionDigits = shape.fractionPositions > 0;
    return shape;
}

// "%.15f" without its trailing zeros, one digit kept after the point.
std::string fullPrecisionText(double number) {
    std::string text = printfText("%.15f", number);
    size_t dot = text.find('.');
    if (dot == std::string::npos)
        return text;
    size_t end = text.size();
    // end stops two past the point, so 3 gives "3.0" and 2.5 gives "2.5" rather than
    // "2.500000000000000".
    while (end > dot + 2 && text[end - 1] == '0')
        --end;
    text.resize(end);
    return text;
}

// Rounds T to the precision that the mask's fraction asks for (step 3).
void roundToMask(std::string& text, const MaskShape& shape) {
    size_t dot = text.find('.');
    int have = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
    int precision = shape.fractionZeros;
    if (have > shape.fractionZeros)
        precision = have < shape.fractionPositions ? have : shape.fractionPositions;
    // Printing again rounds the text to exactly precision digits, which never exceeds
    // fractionPositions, so the fraction walk never gets more digits than it has positions.
    text = printfText("%.*f", precision, std::strtod(text.c_str(), nullptr));
}

// Integer part, built from the right end of the mask's integer positions.
std::string maskIntegerPart(const std::string& mask, const MaskShape& shape,
                            const std::string& text) {
    size_t textDot = text.find('.');
    // j indexes the last integer digit of text and moves left as digits are placed; -1 means none
    // are left.
    long j = static_cast<long>(textDot == std::string::npos ? text.size() : textDot) - 1;

    // zerosLeft[i] / placesLeft[i]: "0" / "0" and "?" at indexes below i.
    std::string::size_type n = shape.dot;
    // Both tables have n+1 entries so that index i reads the count of positions strictly left of
    // mask index i.
    std::vector<long> zerosLeft(n + 1, 0), placesLeft(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        zerosLeft[i + 1] = zerosLeft[i] + (mask[i] == '0');
        placesLeft[i + 1] = placesLeft[i] + (mask[i] == '0' || mask[i] == '?');
    }

    std::string reversed;
    // Walks the integer positions right to left, building the output reversed.
    for (size_t i = n; i-- > 0;) {
        char m = mask[i];
        bool placed = false;
        if (m == '0') {
            if (j >= 0) {
                reversed += text[static_cast<size_t>(j--)];
                placed = true;
            } else {
                reversed += '0';
            }
        } else if (m == '?') {
            // A "?" takes a digit only while more digits remain than "0" positions further left,
            // so digits move toward the zeros: "0?" with 5 gives "5".
            if (j >= 0 && j >= zerosLeft[i]) {
                reversed += text[static_cast<size_t>(j--)];
                placed = true;
            }
        } else if (m == ',') {
            if (j >= 0 || zerosLeft[i] > 0)
                reversed += ',';
        } else {
            reversed += m;
        }
        // The last digit position of the mask takes every digit left, so a
        // number wider than the mask is never cut.
        if (placed && placesLeft[i] == 0) {
            while (j >= 0)
                reversed += text[static_cast<size_t>(j--)];
        }
    }
    // Example: 1234567 through "0,000" gives "1234,567": the separator stays at its mask position
    // and the leftmost "0" takes 1234.
    return std::string(reversed.rbegin(), reversed.rend());
}

// Fraction part, from the mask's "." (included) to its end.
std::string maskFractionPart(const std::string& mask, const MaskShape& shape,
                             const std::string& text) {
    size_t textDot = text.find('.');
    // p starts at the first fraction digit, or at the end when text has no ".", so every "0" then
    // pads with '0'.
    size_t p = textDot == std::string::npos ? text.size() : textDot + 1;

    // zerosFrom[i]: "0" at indexes i and above.
    std::vector<long> zerosFrom(mask.size() + 1, 0);
    // zerosFrom[i] counts "0" at i and to its right; read at a "?" index it counts only zeros
    // still ahead.
    for (size_t i = mask.size(); i-- > shape.dot;)
        zerosFrom[i] = zerosFrom[i + 1] + (mask[i] == '0');

    std::string out;
    for (size_t i = shape.dot; i < mask.size(); ++i) {
        char m = mask[i];
        // The mask's own "." is copied whatever the text holds, so the mask "0." applied to 5
        // gives "5.".
        if (i == shape.dot) {
            out += m;
        } else if (m == '0') {
            out += p < text.size() ? text[p++] : '0';
        } else if (m == '?') {
            long digitsLeft = static_cast<long>(text.size() - p);
            if (digitsLeft > zerosFrom[i])
                out += text[p++];
        } else {
            out += m;
        }
    }
    return out;
}

// Steps 2 to 6 of the mask language on a prepared value text; `exponent` is
// the part of a scientific text set aside before.
std::string maskText(std::string text, const std::string& mask, const std::string& exponent) {
    MaskShape shape = shapeOf(mask);
    // The sign is taken off before the walks so no digit position sees "-", then put in front of
    // the whole result: "$0" with -5 gives "-$5".
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.erase(0, 1);
    // Without a "." there is no rounding step; applyNumberMask then supplies a whole-number text.
    if (shape.hasDot)
        roundToMask(text, shape);
    std::string out = maskIntegerPart(mask, shape, text);
    out += maskFractionPart(mask, shape, text);
    if (negative)
        out.insert(0, 1, '-');
    out += exponent;
    return out;
}

// "%.2E" through the mask "0.00", the exponent appended ("1.23E+04").
void formatScientific(CScriptValue& value) {
    std::string text = printfText("%.2E", value.asDouble());
    std::string exponent;
    size_t e = text.find('E');
    if (e != std::string::npos) {
        exponent = text.substr(e);
        text.resize(e);
    }
    setText(value, maskText(text, "0.00", exponent));
}

// "%f" cut at its ".": the integer part, truncated, with its sign.
void formatDiscardDecimal(CScriptValue& value) {
    // Truncation comes from cutting the printed text: 2.9 gives "2" and -3.7 gives "-3".
    std::string text = printfText("%f", value.asDouble());
    size_t dot = text.find('.');
    if (dot != std::string::npos)
        text.resize(dot);
    setText(value, text);
}

int evaluateArg(CScriptContext* context, ExprNode** args, int index, CScriptValue& value) {
    return evaluateExpression(context, args[index], value);
}

// Format's "Currency": sign, group separator, decimal text and sign position
// come from the arguments 3 to 6 when given.
int formatCurrency(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    // Defaults are "$", ",", "." and the sign in front; arguments at indexes 2 to 5 replace them
    // in that order.
    CScriptValue sign, separator, decimal, inFront;
    sign.setString("$");
    separator.setString(",");
    decimal.setString(".");
    inFront.setInt(1);
    if (count > 2 && !evaluateArg(context, args, 2, sign))
        return 0;
    if (count > 3 && !evaluateArg(context, args, 3, separator))
        return 0;
    if (count > 4 && !evaluateArg(context, args, 4, decimal))
        return 0;
    if (count > 5 && !evaluateArg(context, args, 5, inFront))
        return 0;
    const vxstring& signText = sign.asString();
    const vxstring& separatorText = separator.asString();
    // inFront is read through asInt, so any nonzero number puts the sign first.
    formatMoney(result, signText, signText.length(), separatorText, separatorText.length(),
                decimal.asCString(), inFront.asInt() != 0);
    return 1;
}

}  // namespace

void insertGroupSeparators(vxstring& text, const char* separator, int separatorLength) {
    if (separatorLength <= 0 || separator == nullptr)
        return;
    int start = text.length() > 0 && text.charAt(0) == '-' ? 1 : 0;
    int dot = text.findChar('.');
    int p = (dot < 0 ? text.length() : dot) - 3;
    // Insertions go right to left, so each one leaves the positions still to come unchanged:
    // "-1234567.5" takes a separator at 5, then at 2, giving "-1,234,567.5".
    for (; p > start; p -= 3)
        text.insertStringAt(separator, separatorLength, p);
}

void formatStandard(CScriptValue& value) {
    formatGrouped(value, 2);
}

void formatMoney(CScriptValue& value, const char* sign, int signLength, const char* groupSeparator,
                 int separatorLength, const char* decimalText, int signInFront) {
    std::string digits = printfText("%.2f", value.asDouble());
    size_t dot = digits.find('.');
    if (dot == std::string::npos) {
        digits += ".00";
    } else if (digits.size() - dot == 2) {
        digits += '0';
    }
    // Group separators go only before the decimal point, so the point keeps
    // its distance from the end; only the point itself gets the decimal
    // text, even when the group separator is a "." too.
    size_t afterPoint = digits.size() - digits.find('.');
    vxstring text;
    text.copy(digits.data(), static_cast<int>(digits.size()));
    insertGroupSeparators(text, groupSeparator, separatorLength);
    // point is counted from the end because grouping shifted the start: "1,234.50" has length 8,
    // so the point is at 8 - 3 = 5.
    int point = text.length() - static_cast<int>(afterPoint);
    // A null decimalText removes the point, since the empty text differs from ".".
    const char* decimal = decimalText ? decimalText : "";
    if (std::strcmp(decimal, ".") != 0) {
        text.deleteCharAt(point);
        text.insertStringAt(decimal, static_cast<int>(std::strlen(decimal)), point);
    }
    // Example: -1234.5 with the defaults becomes "(-1,234.50)" here and "$(-1,234.50)" after the
    // sign.
    if (text.length() > 0 && text.charAt(0) == '-') {
        text.insertCharAt('(', 0);
        text += ')';
    }
    if (sign != nullptr && signLength > 0) {
        if (signInFront) {
            text.insertStringAt(sign, signLength, 0);
        } else {
            text.append(sign, signLength);
        }
    }
    value.setString(text);
}

void formatBoolean(CScriptValue& value, int mode) {
    static const char* const kWords[3][2] = {{"Yes", "No"}, {"True", "False"}, {"On", "Off"}};
    // Modes outside 1 to 3 fall back to Yes/No.
    int row = mode >= 1 && mode <= 3 ? mode - 1 : 0;
    value.setString(kWords[row][value.asDouble() == 0.0 ? 1 : 0]);
}

void applyNumberMask(CScriptValue& value, const char* mask) {
    std::string maskString(mask ? mask : "");
    MaskShape shape = shapeOf(maskString);
    double number = value.asDouble();
    // A mask with fraction positions starts from up to 15 decimals for roundToMask to cut; any
    // other mask starts from the number rounded to a whole by "%.0f".
    std::string text = shape.hasDot && shape.fractionDigits ? fullPrecisionText(number)
                                                            : printfText("%.0f", number);
    setText(value, maskText(text, maskString, std::string()));
}

int builtinNumberFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateArg(context, args, 0, result))
        return 0;
    // NumberFormat is the grouped text with no decimals: 1234567.891 gives "1,234,568".
    formatGrouped(result, 0);
    return 1;
}

int builtinDecimalFormat(CScriptContext* context, ExprNode** args, int count,
                         CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateArg(context, args, 0, result))
        return 0;
    formatStandard(result);
    return 1;
}

int builtinDollarFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateArg(context, args, 0, result))
        return 0;
    formatMoney(result, "$", 1, ",", 1, ".", 1);
    return 1;
}

int builtinYesNoFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateArg(context, args, 0, result))
        return 0;
    formatBoolean(result, 1);
    return 1;
}

int builtinFormat(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateArg(context, args, 0, result))
        return 0;
    // With one argument, an empty format or "General Number", the evaluated value comes back
    // unchanged rather than turned into text.
    if (count < 2)
        return 1;
    CScriptValue formatValue;
    if (!evaluateArg(context, args, 1, formatValue))
        return 0;
    const char* format = formatValue.asCString();
    if (*format == '\0')
        return 1;

    if (strcasecmp(format, "General Number") == 0)
        return 1;
    if (strcasecmp(format, "Currency") == 0)
        return formatCurrency(context, args, count, result);
    if (strcasecmp(format, "Percent") == 0) {
        // The number is scaled by 100 and the "%" after the mask's fraction is copied: 0.125 gives
        // "12.50%".
        setText(result,
                maskText(printfText("%.2f", result.asDouble() * 100), "0.00%", std::string()));
    } else if (strcasecmp(format, "Yes/No") == 0) {
        formatBoolean(result, 1);
    } else if (strcasecmp(format, "Fixed") == 0) {
        // Fixed has no grouping: 1234.5 gives "1234.50", where Standard gives "1,234.50".
        setText(result, maskText(printfText("%.2f", result.asDouble()), "0.00", std::string()));
    } else if (strcasecmp(format, "Standard") == 0) {
        formatStandard(result);
    } else if (strcasecmp(format, "Discard Decimal") == 0) {
        formatDiscardDecimal(result);
    } else if (strcasecmp(format, "Scientific") == 0) {
        formatScientific(result);
    } else if (strcasecmp(format, "True/False") == 0) {
        formatBoolean(result, 2);
    } else if (strcasecmp(format, "On/Off") == 0) {
        formatBoolean(result, 3);
    } else {
        // Any format text not named above is read as a mask.
        applyNumberMask(result, format);
    }
    return 1;
}
