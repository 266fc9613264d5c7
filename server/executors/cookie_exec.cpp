/*
 * Turns dates and spans into cookie texts and runs kelcookie. execKelCookie evaluates the tag's
 * attributes and reads Expires through parseCookieExpires. That step either shifts the current
 * time or normalises a given date, and then converts it with formatCookieDate into the GMT form.
 * The cookie is mirrored into the request's COOKIE variables through updateRequestCookie, and a
 * Set-Cookie line is appended to the root context's pendingCookies. parseTimeSpan serves other
 * tags as well, such as kelClient's Timeout.
 */
#include "server/executors/cookie_exec.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/runtime/date_text.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/cookie.h"
#include "server/compiler/script_lexer.h"
#include "server/core/cgi_class.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"
#include "server/executors/header_exec.h"

namespace {

// Browsers read cookie dates up to 2035 reliably; later years are capped.
constexpr int kLastCookieYear = 2035;

// Saturating helpers: a span of absurd size must not wrap into the past.
long addClamped(long a, long b) {
    // Only a positive b can push past LONG_MAX and only a negative one below LONG_MIN, so the sign
    // of b picks the bound: LONG_MAX + 1 gives LONG_MAX.
    long sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? LONG_MAX : LONG_MIN;
    return sum;
}

long mulClamped(long a, long b) {
    // An overflowing product is positive when the signs agree and negative otherwise.
    long product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a > 0) == (b > 0) ? LONG_MAX : LONG_MIN;
    return product;
}

// "mm/dd/yyyy hh:nn:ss", the normal form of date and time.
void writeNormalForm(const struct tm& when, vxstring& out) {
    char text[64];
    // tm_mon and tm_year are zero-based and years since 1900: tm_mon 11 and tm_year 110 print as
    // "12/../2010".
    snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", when.tm_mon + 1, when.tm_mday,
             when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
    out = text;
}

// The normal form of now shifted by days and years (normalised by mktime).
void shiftedNow(int days, int years, vxstring& out) {
    struct tm now = {};
    getLocalTimeNow(&now);
    now.tm_mday += days;
    now.tm_year += years;
    // With -1, mktime works out daylight saving itself. It also normalises overflowing fields, so
    // 30 January plus 5 days becomes 4 February.
    now.tm_isdst = -1;
    mktime(&now);
    writeNormalForm(now, out);
}

// 1 when the date lies now or later, -1 when it lies before now, 0 when it
// cannot be read (10310 raised by the normaliser). Dates are compared as
// their sortable "yyyy-mm-dd hh:nn:ss" texts.
int compareWithNow(CScriptContext* context, const vxstring& text) {
    vxstring normal;
    // Kind 0 means the text could not be read; the normaliser has already raised its error.
    int kind = normalizeDateTime(context, text, normal);
    if (kind == 0)
        return 0;
    vxstring now;
    shiftedNow(0, 0, now);
    vxstring mask = "yyy-mm-dd hh:nn:ss";
    vxstring given;
    applyDateTimeMask(context, normal, kind, mask, given);
    mask = "yyy-mm-dd hh:nn:ss";
    vxstring current;
    applyDateTimeMask(context, now, DATE_KIND_BOTH, mask, current);
    // Both texts share one fixed-width layout with the largest unit first, so text order is time
    // order; an equal time counts as now or later.
    return strcmp(given, current) >= 0 ? 1 : -1;
}

// The cookie date of a date text; 0 when it cannot be read.
int toCookieDate(CScriptContext* context, vxstring& text) {
    vxstring normal;
    // The text is rewritten only when every step succeeds, since formatCookieDate leaves out
    // untouched on failure.
    int kind = normalizeDateTime(context, text, normal);
    if (kind == 0)
        return 0;
    DateTimeParts parts;
    if (!splitDateTime(context, normal, kind, parts))
        return 0;
    return formatCookieDate(context, parts.year, parts.month, parts.day, parts.hour, parts.minute,
                            parts.second, text);
}

}  // namespace

int formatCookieDate(CScriptContext* context, int year, int month, int day, int hour, int minute,
                     int second, vxstring& out) {
    if (year < 1900)
        return 0;
    if (year > kLastCookieYear)
        year = kLastCookieYear;
    struct tm local = {};
    // The current local time is read first; every date and time field is then overwritten, and
    // mktime reads them as local time.
    getLocalTimeNow(&local);
    local.tm_sec = second;
    local.tm_min = minute;
    local.tm_hour = hour;
    local.tm_mday = day;
    local.tm_mon = month - 1;
    local.tm_year = year - 1900;
    local.tm_isdst = -1;
    time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1))
        return 0;
    struct tm utc = {};
    // The weekday, like every other printed field, is taken from the UTC time, which can fall on
    // another day than the local one.
    if (gmtime_r(&when, &utc) == nullptr)
        return 0;
    char weekday[kDateNameBufferSize];
    char monthName[kDateNameBufferSize];
    getWeekdayName(context, utc.tm_wday, 1, weekday);
    getMonthName(context, utc.tm_mon + 1, 0, monthName);
    char text[96];
    snprintf(text, sizeof text, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", weekday, utc.tm_mday,
             monthName, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    out = text;
    return 1;
}

int parseTimeSpan(CScriptContext*, const char* text, long& seconds) {
    // A null text reads as empty, which yields a single part of 0 and a span of 0 seconds.
    if (text == nullptr)
        text = "";
    // Up to four parts, the last one always seconds.
    long parts[4] = {};
    int count = 0;
    const char* part = text;
    for (;;) {
        // A fifth part is refused: "1,2,3,4" passes, while "1,2,3,4,5" returns 0.
        if (count == 4)
            return 0;
        // strtol reads a leading number only, so "abc" counts 0 and "5x" counts 5.
        parts[count++] = strtol(part, nullptr, 10);
        const char* comma = strchr(part, ',');
        if (comma == nullptr)
            break;
        part = comma + 1;
    }
    static const long kUnits[4] = {86400, 3600, 60, 1};
    long total = 0;
    for (int i = 0; i < count; ++i) {
        // Parts line up with the units from the right: "2,30" has two parts, uses 60 and 1, and
        // gives 150 seconds, while "1,0,0,5" gives 86405.
        total = addClamped(total, mulClamped(parts[i], kUnits[4 - count + i]));
    }
    seconds = total;
    return 1;
}

int parseCookieExpires(CScriptContext* context, vxstring& text) {
    vxstring date;
    int state;
    // A numeric text counts days from now: "7" is a week ahead. The state is 1 whatever the sign
    // of the number.
    if (classifyNumber(text) != 0) {
        shiftedNow(static_cast<int>(strtol(text, nullptr, 10)), 0, date);
        state = 1;
    } else if (strcasecmp(text, "Now") == 0) {
        // A year before now, so browsers drop the cookie at once; the state -1 also removes it
        // from the request's cookies.
        shiftedNow(0, -1, date);
        state = -1;
    } else if (strcasecmp(text, "Never") == 0) {
        // Today's date and time, moved to the last cookie year.
        struct tm now = {};
        getLocalTimeNow(&now);
        now.tm_year = kLastCookieYear - 1900;
        writeNormalForm(now, date);
        state = 1;
    } else {
        // Any other text must be a valid date; compareWithNow then gives the state, with 0 for an
        // unreadable date.
        if (!isValidDateString(context, text))
            return 0;
        state = compareWithNow(context, text);
        if (state == 0)
            return 0;
        date = text;
    }
    // Every branch ends in the cookie date form; the text is replaced only on success.
    if (!toCookieDate(context, date))
        return 0;
    text = date;
    return state;
}

int updateRequestCookie(CScriptContext* context, const char* upperName, const char* value,
                        int expiryState) {
    cgiClass* request = context->output;
    // Without a request there is nothing to mirror, and the result is still 1.
    if (request == nullptr)
        return 1;
    // Later reads in the same request see what the browser will hold: a future or absent expiry
    // (state 1) stores the value, and a past one removes the name.
    if (expiryState > 0) {
        request->cookies[vxstring(upperName)] = value;
    } else {
        request->cookies.erase(vxstring(upperName));
    }
    return 1;
}

int execKelCookie(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                  PrintLoopState* /*loopState*/) {
    CScriptValue name, value, expires, path, secure, domain;
    // Expires is read before Path, Secure and Domain are evaluated, so an unreadable expiry stops
    // the tag before those attributes run.
    if (!evaluateExpression(context, instructionSlot(instruction, CookieSlot::Name), name) ||
        !evaluateExpression(context, instructionSlot(instruction, CookieSlot::Value), value) ||
        !evaluateExpression(context, instructionSlot(instruction, CookieSlot::Expires), expires)) {
        return 0;
    }
    vxstring expiryDate = expires.asCString();
    // Empty Expires leaves state 1 and writes no expires attribute.
    int expiryState = 1;
    if (!expiryDate.empty()) {
        expiryState = parseCookieExpires(context, expiryDate);
        if (expiryState == 0)
            return 0;
    }
    if (!evaluateExpression(context, instructionSlot(instruction, CookieSlot::Path), path) ||
        !evaluateExpression(context, instructionSlot(instruction, CookieSlot::Secure), secure) ||
        !evaluateExpression(context, instructionSlot(instruction, CookieSlot::Domain), domain)) {
        return 0;
    }
    vxstring cookieName = name.asCString();
    // An empty name fails after every attribute has been evaluated but before the request's
    // cookies are touched.
    if (cookieName.empty())
        return 0;
    vxstring upperName = cookieName;
    // The request's cookie map is keyed by the upper-cased name, while the header line keeps the
    // name as given.
    upperName.toUpperCase();
    updateRequestCookie(context, upperName, value.asCString(), expiryState);

    vxstring encodedName = cookieName;
    // Both parts are URL-encoded, so characters such as ';' or '=' cannot end the pair early.
    vxstring::doURLencode(encodedName);
    vxstring encodedValue = value.asCString();
    vxstring::doURLencode(encodedValue);
    vxstring pathText = headerSafeText(path.asCString());
    vxstring domainText = headerSafeText(domain.asCString());
    int secureFlag = secure.asInt();

    vxstring line = "Set-Cookie:";
    line += encodedName;
    line += "=";
    line += encodedValue;
    if (!expiryDate.empty()) {
        line += ";expires=";
        line += expiryDate;
    }
    if (!pathText.empty()) {
        line += ";path=";
        line += pathText;
    }
    if (!domainText.empty()) {
        line += ";domain=";
        line += domainText;
        // With a domain, the secure flag follows it, and a bare ";" ends the line when secure is
        // off, as in "Set-Cookie:n=v;path=/;domain=d;".
        line += secureFlag != 0 ? ";secure" : ";";
    } else if (secureFlag != 0) {
        line += ";secure";
    }
    line += "\r\n";
    // The header block is the request's: a cookie set in a subroutine or a
    // called script waits on the root, whose block is written after the call.
    CScriptContext* root = context->rootContext();
    // Created at the first queued cookie of the request.
    if (root->pendingCookies == nullptr)
        root->pendingCookies = new vxstring;
    *root->pendingCookies += line;
    return 1;
}
