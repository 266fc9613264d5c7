/*
 * Helpers for the client-state store: a clock that can be replaced, access times written and read
 * as fixed-width "YYYY-MM-DD hh:mm:ss" local time, and expiry tests that compare those texts
 * directly, which works because zero-padded fields sort in time order. There are also checks on
 * state and variable names, random client numbers, output of a variable table as escaped HTML or
 * plain text, and a variable lookup in a client record or one of its sessions. That lookup falls
 * back to the pseudo variables HitCount, LastVisit and TimeCreated, which the records do not
 * store.
 */
#include "server/data/client_state.h"

#include <strings.h>
#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/core/base/html_escape.h"
#include "server/core/calendar.h"
#include "server/core/cgi_class.h"

virtualClassStateClass* clientStateStore = nullptr;

const char* const kHitCountEntry = "HITCOUNT";
const char* const kTimeoutEntry = "__TIMEOUT";
const char* const kAccessTimeEntry = "__ACCESSTIME";

namespace {

// Atomic, so setClientStateClock and clientStateNow may run on different threads; null means the
// system time.
std::atomic<ClientStateClock> stateClock{nullptr};

std::string formatParts(const DateTimeParts& parts) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.year, parts.month,
                  parts.day, parts.hour, parts.minute, parts.second);
    return text;
}

// atoi yields 0 for non-digits instead of an error, so a malformed field reads as zero.
int field(const std::string& text, size_t at, size_t width) {
    return std::atoi(text.substr(at, width).c_str());
}

}  // namespace

// Names are matched without regard to case; 0 for any other name lets the caller report the
// variable as missing.
int getPseudoVar(int hitCount, const std::string& lastAccess, const char* name, vxstring& out) {
    if (name == nullptr)
        return 0;
    if (strcasecmp(name, "HitCount") == 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(hitCount));
        out = text;
        return 1;
    }
    if (strcasecmp(name, "LastVisit") == 0) {
        out = lastAccess.c_str();
        return 1;
    }
    if (strcasecmp(name, "TimeCreated") == 0) {
        // The records keep no creation time.
        out = "";
        return 1;
    }
    return 0;
}

void setClientStateClock(ClientStateClock clock) {
    stateClock.store(clock);
}

time_t clientStateNow() {
    ClientStateClock clock = stateClock.load();
    return clock != nullptr ? clock() : time(nullptr);
}

std::string formatAccessTime(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    return formatParts(dateTimePartsOf(local));
}

std::string formatNowAccessTime() {
    return formatAccessTime(clientStateNow());
}

// Only the length is checked; separators are not, and fields are read at fixed offsets.
bool parseAccessTime(const std::string& text, DateTimeParts& out) {
    if (text.size() < 19)
        return false;
    out.year = field(text, 0, 4);
    out.month = field(text, 5, 2);
    out.day = field(text, 8, 2);
    out.hour = field(text, 11, 2);
    out.minute = field(text, 14, 2);
    out.second = field(text, 17, 2);
    return true;
}

// A negative timeout never expires and zero always does. Otherwise lastAccess plus the timeout is
// formatted and compared as text: with last access 10:00:00 and timeout 90, the limit is 10:01:30,
// and a now of exactly 10:01:30 already counts as expired.
int isEntryExpiredAt(int timeout, const std::string& lastAccess, const std::string& now) {
    if (timeout < 0)
        return 0;
    if (timeout == 0)
        return 1;
    DateTimeParts parts;
    // An access time too short to parse counts as not expired.
    if (!parseAccessTime(lastAccess, parts))
        return 0;
    addSeconds(parts, timeout);
    return now >= formatParts(parts) ? 1 : 0;
}

int isEntryExpired(int timeout, const std::string& lastAccess) {
    return isEntryExpiredAt(timeout, lastAccess, formatNowAccessTime());
}

// An empty access time counts as not expired, even with timeout 0, which isEntryExpired alone
// would treat as expired.
int isRecordExpired(int timeout, const std::string& lastAccess) {
    if (lastAccess.empty())
        return 0;
    return isEntryExpired(timeout, lastAccess);
}

// Rejects empty names, names longer than 200 bytes, "." and "..", and any name holding a slash, a
// backslash, CR or LF.
int isValidStateName(const char* name) {
    if (name == nullptr || *name == '\0')
        return 0;
    const size_t length = std::strlen(name);
    if (length > 200 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    return std::strpbrk(name, "/\\\r\n") == nullptr ? 1 : 0;
}

// Only null and names holding CR or LF are rejected; an empty name passes.
int isValidVarName(const char* name) {
    return name != nullptr && std::strpbrk(name, "\r\n") == nullptr ? 1 : 0;
}

// Retries until getrandom fills all eight bytes; the result lies between 1 and 999999999999.
long randomClientNumber() {
    unsigned long long value = 0;
    while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    }
    return static_cast<long>(value % 999999999999ULL) + 1;
}

void writeVarsHtml(const ClientVarTable& vars, cgiClass* request) {
    for (const auto& entry : vars) {
        vxstring escaped;
        htmlEscapeText(escaped, entry.first.c_str(), 0, request->textCharset);
        request->writeText(static_cast<const char*>(escaped));
        request->writeText("=");
        htmlEscapeText(escaped, entry.second.c_str(), 0, request->textCharset);
        request->writeText(static_cast<const char*>(escaped));
        request->writeText("<BR>");
    }
}

void appendVarsText(const ClientVarTable& vars, vxstring& out) {
    for (const auto& entry : vars) {
        out += entry.first.c_str();
        out += "=";
        out += entry.second.c_str();
        out += "\n";
    }
}

// A comma goes before each name whenever out is not empty, so text already in out is separated
// from the first name too.
void appendVarNames(const ClientVarTable& vars, vxstring& out) {
    for (const auto& entry : vars) {
        if (!out.empty())
            out += ",";
        out += entry.first.c_str();
    }
}

// A null or empty session name reads the client's own variables; an unknown session yields 0
// without trying the pseudo variables. A stored variable named HitCount hides the pseudo variable
// of that name.
int readRecordVar(const ClientRecord& client, const char* sessionName, const char* name,
                  vxstring& out) {
    const ClientVarTable* vars = &client.vars;
    int hitCount = client.hitCount;
    const std::string* lastAccess = &client.lastAccess;
    if (sessionName != nullptr && *sessionName != '\0') {
        auto session = client.sessions.find(sessionName);
        if (session == client.sessions.end())
            return 0;
        vars = &session->second->vars;
        hitCount = session->second->hitCount;
        lastAccess = &session->second->lastAccess;
    }
    auto found = vars->find(name);
    if (found != vars->end()) {
        out = found->second.c_str();
        return 1;
    }
    return getPseudoVar(hitCount, *lastAccess, name, out);
}
