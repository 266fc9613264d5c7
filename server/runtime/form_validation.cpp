#include "server/runtime/form_validation.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/runtime/date_masks.h"
#include "server/runtime/date_text.h"
#include "server/core/base/html_escape.h"
#include "server/compiler/script_lexer.h"
#include "server/core/cgi_class.h"
#include "server/core/error_codes.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/runtime/script_context.h"

namespace {

// The page grows item by item; every text that came with the request is
// escaped, the fixed texts are written as they are.
class ErrorList {
public:
    explicit ErrorList(CScriptContext* context) : context_(context) {}

    // Starts an item: the page head before the first one, then "<li>".
    void begin() {
        writeFormErrorPage(context_, first_);
        first_ = 0;
        context_->output->writeText("<li>");
    }
    void fixed(const char* text) { context_->output->writeText(text); }
    void escaped(const char* text) {
        vxstring out;
        htmlEscapeText(out, text, 0, htmlCharsetOf(context_->output));
        context_->output->writeText(out);
    }
    // The common item: the companion's message and what was entered.
    void entered(const char* message, const char* value) {
        begin();
        escaped(message);
        fixed(" (You entered  '");
        escaped(value);
        fixed("')");
    }
    void message(const char* text) {
        begin();
        escaped(text);
    }
    bool any() const { return first_ == 0; }

private:
    CScriptContext* context_;
    int first_ = 1;
};

// The companion F + suffix, looked up as a form field (uploads too).
bool companion(const cgiClass* request, const char* field, const char* suffix, vxstring& text) {
    vxstring name(field);
    name += suffix;
    CScriptValue value;
    if (!request->getFormVar(name, value))
        return false;
    text = value.asString();
    return true;
}

// "mask list,message": the value must fit one mask of the list (",," is a
// literal comma inside it); an empty list accepts everything.
void checkMask(const cgiClass* request, ErrorList& errors, const char* field, const char* value) {
    vxstring rule;
    if (*value == 0 || !companion(request, field, "_MASK", rule))
        return;
    const char* message = rule;
    if (!matchNextListMask(rule, value, &message))
        errors.entered(message, value);
}

// "%lf" as the rule reads it; a text that reads as no number counts 0.
double readDouble(const char* text) {
    double number = 0;
    if (std::sscanf(text, "%lf", &number) != 1)
        number = 0;
    return number;
}

// One bound of a range rule after its word: "=" and a value with optional
// sign. False when the "=" is missing.
bool readBound(ScriptLexer& lexer, const char* rule, vxstring& text, double& number) {
    vxstring token;
    if (nextToken(lexer, rule, token) == TOK_END || std::strcmp(token, "=") != 0)
        return false;
    readSignedValue(lexer, rule, 1, text);
    number = readDouble(text);
    return true;
}

// 0 when the rule is malformed (the validation ends at once), else 1.
int checkRange(const cgiClass* request, ErrorList& errors, const char* field, const char* value) {
    vxstring rule;
    if (*value == 0 || !companion(request, field, "_RANGE", rule))
        return 1;
    double entered = readDouble(value);
    ScriptLexer lexer;
    lexer.hashMode = -1;
    vxstring token, minText, maxText;
    double min = 0, max = 0;
    bool hasMin = false, hasMax = false;
    while (nextToken(lexer, rule, token) != TOK_END) {
        if (strcasecmp(token, "min") == 0) {
            if (!readBound(lexer, rule, minText, min))
                return 0;
            hasMin = true;
        } else if (strcasecmp(token, "max") == 0) {
            if (!readBound(lexer, rule, maxText, max))
                return 0;
            hasMax = true;
        }
    }
    auto item = [&](const char* gap) {
        errors.begin();
        errors.fixed("The value entered for the ");
        errors.escaped(field);
        errors.fixed(" field must be between ");
        errors.escaped(minText);
        errors.fixed(" and ");
        errors.escaped(maxText);
        errors.fixed(gap);
        errors.fixed("(your entry was ");
        errors.escaped(value);
        errors.fixed(").");
    };
    if (hasMin && entered < min)
        item("  ");
    if (hasMax && entered > max)
        item(" ");
    return 1;
}

// An integer text passes; a decimal number is rounded half away from zero
// and replaces the value. A decimal beyond the range of a long fails like
// any other text.
void checkInteger(cgiClass* request, ErrorList& errors, const char* field, vxstring& value) {
    vxstring rule;
    if (value.empty() || !companion(request, field, "_INTEGER", rule))
        return;
    if (isIntegerText(value))
        return;
    if (isDecimalText(value)) {
        double number = readDouble(value);
        double rounded = std::trunc(number < 0 ? number - 0.5 : number + 0.5);
        // 2^63 is exact as a double; every long lies in [-2^63, 2^63).
        const double limit = 9223372036854775808.0;
        if (rounded >= -limit && rounded < limit) {
            char text[32];
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(rounded));
            value = text;
            return;
        }
    }
    errors.entered(rule, value);
}

void checkFloat(const cgiClass* request, ErrorList& errors, const char* field, const char* value) {
    vxstring rule;
    if (*value == 0 || !companion(request, field, "_FLOAT", rule))
        return;
    if (!isNumericText(value))
        errors.entered(rule, value);
}

// 0 when the date failed (the checking ends), else 1.
int checkDate(CScriptContext* context, ErrorList& errors, const char* field,
              const vxstring& value) {
    const cgiClass* request = context->output;
    vxstring rule, formats;
    if (value.empty() || !companion(request, field, "_DATE", rule))
        return 1;
    bool valid;
    if (companion(request, field, "_DATEFMT", formats) && !formats.empty())
        valid = matchesAnyMask(context, value, value.length(), formats) != 0;
    else
        valid = isValidDateString(context, value) != 0;
    if (valid)
        return 1;
    errors.entered(rule, value);
    return 0;
}

void writeTroubleshooting(cgiClass* request) {
    request->writeText("<p><b>Troubleshooting Information:</b></p>\n");
    request->writeText("<P>");
    request->writeText(
        "Please use the Back button on your web browser to return to the previous page and "
        "correct the listed problems and then resubmit your input.");
    request->writeText("</td>\n</tr>\n</table>\n");
}

}  // namespace

void writeFormErrorPage(CScriptContext* context, int first) {
    if (!first)
        return;
    cgiClass* request = context->output;
    request->writeText("<hr>\n<h3>Zarvel&#153 Error Occurred While Processing Request</h3>\n");
    request->writeText("<table BORDER>\n<tr>\n<td>\n");
    request->writeText("<h4>Error Message:</h4>");
    request->writeText("<p>Error Code = ");
    request->writeText(errorCodeText(ErrorCode::FORM_INVALID));
    request->writeText(": ");
    request->writeText("Form Entries Incomplete or Invalid");
    request->writeText("<p><b>Explanation:</b></p>\n");
    request->writeText("<P>");
    request->writeText(" One or more problems exist with the data you have entered: ");
}

int validateSubmittedForm(CScriptContext* context) {
    cgiClass* request = context->output;
    ErrorList errors(context);
    vxstring rule;
    // The maps keep their names in descending order: walked from the end.
    for (auto upload = request->uploads.rbegin(); upload != request->uploads.rend(); ++upload) {
        const char* field = upload->first;
        const char* value = upload->second.clientName;
        if (*value == 0 && companion(request, field, "_REQUIRED", rule))
            errors.message(rule);
        checkMask(request, errors, field, value);
    }
    for (auto entry = request->formVars.rbegin(); entry != request->formVars.rend(); ++entry) {
        const char* field = entry->first;
        vxstring& value = entry->second;
        if (value.empty() && companion(request, field, "_REQUIRED", rule))
            errors.message(rule);
        if (!checkRange(request, errors, field, value))
            return 0;
        checkInteger(request, errors, field, value);
        checkFloat(request, errors, field, value);
        checkMask(request, errors, field, value);
        if (!checkDate(context, errors, field, value))
            break;
    }
    if (!errors.any())
        return 1;
    writeTroubleshooting(request);
    return 0;
}
