#include "server/builtins/regex_matcher.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "server/core/base/locks.h"
#include "server/core/base/object_ref.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/core/base/zarv_object.h"

const char kRegexMatchLimitText[] = "Match limit exceeded";

namespace {

// ------------------------------------------------------------------ cache

// Key: the form (1 delimited, 0 raw) and the pattern text as written.
using RegexCacheKey = std::pair<int, std::string>;

struct RegexCache {
    std::mutex lock;  // guards `entries`, lookups and inserts alike
    std::map<RegexCacheKey, CachedRegex> entries;
};

// Created once and never destroyed (see regexCacheStaticInit).
RegexCache& regexCache() {
    static RegexCache* cache = new RegexCache;
    return *cache;
}

std::atomic<long> g_compileCount{0};

bool traceCompiles() {
    static const bool trace = [] {
        const char* flag = std::getenv("ZARV_TEST_REGEX_COMPILES");
        return flag != nullptr && std::strcmp(flag, "1") == 0;
    }();
    return trace;
}

// The cache exists before the server's threads start.
[[maybe_unused]] const int g_cacheCreated = (regexCacheStaticInit(), 1);

// ------------------------------------------------------------------ limits

// Calls of PCRE's internal match() per start position; far above what any
// sane pattern needs, low enough that an exponential backtrack ends soon.
constexpr unsigned long kMatchLimit = 1000000;

// Stack kept free beneath PCRE's deepest frame, for what PCRE and the C
// library call from there and for the guard page.
constexpr size_t kStackReserve = 64 * 1024;

// What a thread whose stack cannot be measured is assumed to have left.
constexpr size_t kUnknownStackLeft = 256 * 1024;

// Bytes one level of PCRE's recursion takes. PCRE answers this for the
// library actually loaded when asked with null arguments and -999 (what its
// own test program does); a library that does not know the question gets a
// generous guess.
size_t pcreFrameSize() {
    static const size_t size = [] {
        int answer = pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
        size_t frame = (answer < -16 && answer > -65536) ? static_cast<size_t>(-answer) : 1024;
        return frame + 16;  // some levels take a little more
    }();
    return size;
}

// The lowest address of the calling thread's stack, looked up once per
// thread; null when unknown.
char* stackLowEnd() {
    thread_local bool known = false;
    thread_local char* low = nullptr;
    if (!known) {
        known = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0)
                low = static_cast<char*>(address);
            pthread_attr_destroy(&attributes);
        }
    }
    return low;
}

__attribute__((noinline)) size_t stackLeft() {
    char* here = static_cast<char*>(__builtin_frame_address(0));
    char* low = stackLowEnd();
    if (low == nullptr || here <= low)
        return kUnknownStackLeft;
    return static_cast<size_t>(here - low);
}

// How deep PCRE may recurse on this thread from here.
unsigned long recursionLimitHere() {
    size_t left = stackLeft();
    size_t usable = left > 2 * kStackReserve ? left - kStackReserve : left / 2;
    unsigned long limit = static_cast<unsigned long>(usable / pcreFrameSize());
    return limit > 0 ? limit : 1;
}

// ------------------------------------------------------------------ delimited form

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char closingBracket(char delimiter) {
    switch (delimiter) {
        case '(':
            return ')';
        case '[':
            return ']';
        case '{':
            return '}';
        case '<':
            return '>';
        default:
            return 0;
    }
}

// What the delimited text yields for pcre_compile.
struct DelimitedPattern {
    std::string body;
    int options = 0;
    int flags = 0;
    bool study = false;
};

}  // namespace

// ------------------------------------------------------------------ cache interface

int findCachedRegex(int delimited, const char* pattern, CachedRegex& out) {
    RegexCache& cache = regexCache();
    RegexCacheKey key(delimited ? 1 : 0, pattern ? pattern : "");
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.entries.find(key);
    if (found == cache.entries.end())
        return 0;
    out = found->second;
    return 1;
}

void cacheCompiledRegex(int delimited, const char* pattern, CachedRegex& entry) {
    RegexCache& cache = regexCache();
    RegexCacheKey key(delimited ? 1 : 0, pattern ? pattern : "");
    CachedRegex loser;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto inserted = cache.entries.emplace(std::move(key), entry);
        if (!inserted.second) {
            // Another thread compiled the same text meanwhile: keep theirs,
            // which other matchers may already use.
            loser = entry;
            entry = inserted.first->second;
        }
    }
    if (loser.studyData != nullptr)
        pcre_free_study(loser.studyData);
    if (loser.compiled != nullptr)
        pcre_free(loser.compiled);
}

void regexCacheStaticInit() {
    (void)regexCache();
}

long regexCompileCount() {
    return g_compileCount.load();
}

// ------------------------------------------------------------------ matcher

CRegexMatcher::CRegexMatcher()
    : m_startOffset(0),
      m_execFlags(0),
      m_offsets(nullptr),
      m_offsetsSize(0),
      m_captureCount(0),
      m_compiled(nullptr),
      m_studyData(nullptr),
      m_flags(0),
      m_delimited(0) {}

CRegexMatcher::~CRegexMatcher() {
    releaseOffsets();
}

void CRegexMatcher::releaseOffsets() {
    std::free(m_offsets);
    m_offsets = nullptr;
    m_offsetsSize = 0;
}

void CRegexMatcher::setDelimited(int delimited) {
    m_delimited = delimited ? 1 : 0;
}

void CRegexMatcher::setStartOffset(int offset) {
    m_startOffset = offset;
}

void CRegexMatcher::setError(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        m_errorText = "";
        return;
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        m_errorText = small;
        return;
    }
    std::string large(static_cast<size_t>(needed) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(&large[0], large.size(), format, args);
    va_end(args);
    m_errorText = large.c_str();
}

namespace {

// Splits a delimited pattern text; 0 with the error set on the matcher.
int parseDelimited(CRegexMatcher& matcher, const char* text, DelimitedPattern& out) {
    const char* p = text;
    while (isBlank(*p))
        ++p;
    if (*p == '\0') {
        matcher.setError("Empty regular expression");
        return 0;
    }
    char delimiter = *p;
    if (isAlphanumeric(delimiter) || delimiter == '\\') {
        matcher.setError("Delimiter must not be alphanumeric or backslash");
        return 0;
    }
    const char* start = ++p;
    char closing = closingBracket(delimiter);
    if (closing == 0) {
        while (*p != '\0' && *p != delimiter) {
            if (*p == '\\' && p[1] != '\0')
                ++p;
            ++p;
        }
        if (*p == '\0') {
            matcher.setError("No ending delimiter '%c' found", delimiter);
            return 0;
        }
    } else {
        int depth = 1;
        while (*p != '\0') {
            if (*p == '\\' && p[1] != '\0') {
                p += 2;
                continue;
            }
            if (*p == closing && --depth <= 0)
                break;
            if (*p == delimiter)
                ++depth;
            ++p;
        }
        if (*p == '\0') {
            matcher.setError("No ending matching delimiter '%c' found", closing);
            return 0;
        }
    }
    out.body.assign(start, static_cast<size_t>(p - start));
    for (++p; *p != '\0'; ++p) {
        switch (*p) {
            case 'i':
                out.options |= PCRE_CASELESS;
                break;
            case 'm':
                out.options |= PCRE_MULTILINE;
                break;
            case 's':
                out.options |= PCRE_DOTALL;
                break;
            case 'x':
                out.options |= PCRE_EXTENDED;
                break;
            case 'A':
                out.options |= PCRE_ANCHORED;
                break;
            case 'D':
                out.options |= PCRE_DOLLAR_ENDONLY;
                break;
            case 'X':
                out.options |= PCRE_EXTRA;
                break;
            case 'U':
                out.options |= PCRE_UNGREEDY;
                break;
            case 'S':
                out.study = true;
                break;
            case 'e':
                out.flags |= REGEX_FLAG_E;
                break;
            case 'F':
                out.flags |= REGEX_FLAG_F;
                break;
            case ' ':
            case '\n':
                break;
            default:
                matcher.setError("Unknown modifier '%c'", *p);
                return 0;
        }
    }
    if ((out.flags & REGEX_FLAG_E) && (out.flags & REGEX_FLAG_F)) {
        matcher.setError("'e' and 'F' modifiers cannot be used together");
        return 0;
    }
    return 1;
}

}  // namespace

pcre* CRegexMatcher::compile(const char* pattern, int* flags) {
    if (pattern == nullptr)
        pattern = "";
    CachedRegex entry;
    if (findCachedRegex(m_delimited, pattern, entry)) {
        if (flags != nullptr)
            *flags = entry.flags;
        m_studyData = entry.studyData;
        return entry.compiled;
    }
    DelimitedPattern parsed;
    if (m_delimited) {
        if (!parseDelimited(*this, pattern, parsed))
            return nullptr;
    } else {
        parsed.body = pattern;
    }
    const char* error = nullptr;
    int errorOffset = 0;
    g_compileCount.fetch_add(1);
    if (traceCompiles())
        std::fputs("regex compile\n", stderr);
    pcre* compiled =
        pcre_compile(parsed.body.c_str(), parsed.options, &error, &errorOffset, nullptr);
    if (compiled == nullptr) {
        setError("Compilation failed: %s at offset %d\n", error ? error : "", errorOffset);
        return nullptr;
    }
    entry.compiled = compiled;
    entry.flags = parsed.flags;
    if (parsed.study) {
        error = nullptr;
        entry.studyData = pcre_study(compiled, 0, &error);
        if (error != nullptr)
            setError("Error while studying pattern");
    }
    cacheCompiledRegex(m_delimited, pattern, entry);
    if (flags != nullptr)
        *flags = entry.flags;
    m_studyData = entry.studyData;
    return entry.compiled;
}

int CRegexMatcher::prepare(const char* pattern, bool keep) {
    if (!keep || m_compiled == nullptr) {
        releaseOffsets();
        m_compiled = compile(pattern, &m_flags);
        if (m_compiled == nullptr)
            return 0;
    }
    if (m_offsets != nullptr)
        return 1;
    int captures = 0;
    if (pcre_fullinfo(m_compiled, nullptr, PCRE_INFO_CAPTURECOUNT, &captures) != 0 || captures < 0)
        captures = 0;
    m_captureCount = captures;
    int size = (captures + 1) * 3;
    m_offsets = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(size)));
    if (m_offsets == nullptr) {
        setError("Not enough memory for the match offsets of %d groups", captures);
        return 0;
    }
    m_offsetsSize = size;
    return 1;
}

int CRegexMatcher::execute(const char* subject, int subjectLength, int start, int options) {
    pcre_extra extra;
    std::memset(&extra, 0, sizeof extra);
    if (m_studyData != nullptr)
        extra = *m_studyData;
    extra.flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = kMatchLimit;
    extra.match_limit_recursion = recursionLimitHere();
    return pcre_exec(m_compiled, &extra, subject, subjectLength, start, options, m_offsets,
                     m_offsetsSize);
}

int CRegexMatcher::searchPass(const char* subject, int subjectLength) {
    for (;;) {
        int searchStart = m_startOffset;
        int searchFlags = m_execFlags;
        int result = execute(subject, subjectLength, searchStart, searchFlags);
        if (result >= 0) {
            int substrings = result;
            if (result == 0) {
                setError("Matched, but too many substrings");
                substrings = m_offsetsSize / 3;
            }
            // \K inside a lookahead can report a start behind the end; the
            // match then counts as the empty one at its end.
            if (m_offsets[0] > m_offsets[1])
                m_offsets[0] = m_offsets[1];
            int end = m_offsets[1];
            // A match that would not move the search on (possible only with
            // such \K tricks) is treated as none, so no walk can loop.
            if (!(searchFlags != 0 && end <= searchStart)) {
                m_execFlags = (end == m_offsets[0]) ? kRegexAfterEmptyMatch : 0;
                m_startOffset = end;
                return substrings;
            }
            result = PCRE_ERROR_NOMATCH;
        }
        if (result == PCRE_ERROR_MATCHLIMIT || result == PCRE_ERROR_RECURSIONLIMIT) {
            setError("%s", kRegexMatchLimitText);
            return 0;
        }
        if (result != PCRE_ERROR_NOMATCH) {
            setError("Match failed with PCRE error %d", result);
            return 0;
        }
        // After an empty match: step one character on and search again.
        if (searchFlags == 0 || searchStart >= subjectLength)
            return 0;
        m_startOffset = searchStart + 1;
        m_execFlags = 0;
    }
}

namespace {

// A missing text, or one with a negative length, is the empty text.
void emptyWhenMissing(const char*& text, int& length) {
    if (text == nullptr || length < 0)
        length = 0;
    if (text == nullptr)
        text = "";
}

// The shared scope's write lock when the holder can be reached by other
// requests, nothing otherwise.
class HolderWriteGuard {
public:
    explicit HolderWriteGuard(CZarvAttrObject* holder) : m_guard(&SharedScopeLock()) {
        if (holder->isShared())
            m_guard.lockWrite();
    }

private:
    CRWLockGuard m_guard;
};

}  // namespace

int CRegexMatcher::storeMatch(const char* subject, int substrings, CZarvAttrObject* holder) {
    CZarvAttrObject* created = newAttrObject(holder, "MATCHED");
    if (created == nullptr) {
        setError("Out of memory for the MATCHED structure");
        return 0;
    }
    CObjectRef matched(created);  // released again when it is not stored
    const char** list = nullptr;
    if (pcre_get_substring_list(subject, m_offsets, substrings, &list) < 0 || list == nullptr) {
        setError("Get subpatterns list failed");
        return 0;
    }
    // Every group of the pattern gets an element; an unset one is empty.
    int groups = std::max(substrings, m_captureCount + 1);
    for (int i = 0; i < groups; ++i) {
        CScriptValue text;
        if (i < substrings && m_offsets[2 * i] >= 0 && m_offsets[2 * i + 1] > m_offsets[2 * i])
            text.setBytes(list[i], 0, m_offsets[2 * i + 1] - m_offsets[2 * i]);
        else
            text.setString("");
        created->setMember("SUBSTRING", false, text, i);
    }
    pcre_free_substring_list(list);
    HolderWriteGuard guard(holder);
    // The member describes the latest match only.
    holder->deleteMember("MATCHED");
    if (!holder->storeObjectMember("MATCHED", created)) {
        setError("The match could not be stored");
        return 0;
    }
    return 1;
}

int CRegexMatcher::match(const char* pattern, const char* subject, int subjectLength,
                         CZarvAttrObject* holder) {
    if (!prepare(pattern, true))
        return 0;
    emptyWhenMissing(subject, subjectLength);
    m_startOffset = std::min(std::max(m_startOffset, 0), subjectLength);
    int substrings = searchPass(subject, subjectLength);
    if (substrings <= 0)
        return 0;
    if (holder != nullptr)
        return storeMatch(subject, substrings, holder);
    return 1;
}

namespace {

// A group number of one or two digits at `p` (the first is a digit);
// `digits` receives how many were read.
int parseGroupNumber(const char* p, const char* end, int* digits) {
    int number = p[0] - '0';
    *digits = 1;
    if (p + 1 < end && p[1] >= '0' && p[1] <= '9') {
        number = number * 10 + (p[1] - '0');
        *digits = 2;
    }
    return number;
}

}  // namespace

void CRegexMatcher::expandReplacement(const char* subject, int substrings, const char* replacement,
                                      int replacementLength, vxstring& output) const {
    const char* p = replacement;
    const char* end = replacement + replacementLength;
    const char* literal = p;  // start of the text not yet appended
    bool afterBackslash = false;
    while (p < end) {
        char c = *p;
        if ((c == '\\' || c == '$') && !afterBackslash && p + 1 < end && p[1] >= '0' &&
            p[1] <= '9') {
            output.concatenate(literal, static_cast<int>(p - literal));
            int digits = 0;
            int group = parseGroupNumber(p + 1, end, &digits);
            if (group < substrings && m_offsets[2 * group] >= 0) {
                int from = m_offsets[2 * group];
                int to = m_offsets[2 * group + 1];
                if (to > from)
                    output.concatenate(subject + from, to - from);
            }
            p += 1 + digits;
            literal = p;
            afterBackslash = false;
            continue;
        }
        // A backslash consumed right before makes the next "\" or "$" plain.
        afterBackslash = (c == '\\' && !afterBackslash);
        ++p;
    }
    output.concatenate(literal, static_cast<int>(end - literal));
}

int CRegexMatcher::replace(const char* pattern, const char* subject, int subjectLength,
                           const char* replacement, int replacementLength, vxstring& output,
                           int limit) {
    if (!prepare(pattern, false))
        return 0;
    emptyWhenMissing(subject, subjectLength);
    emptyWhenMissing(replacement, replacementLength);
    m_startOffset = std::min(std::max(m_startOffset, 0), subjectLength);
    int copiedTo = m_startOffset;  // the subject is in the output up to here
    while (limit == -1 || limit > 0) {
        int substrings = searchPass(subject, subjectLength);
        if (substrings <= 0)
            break;
        int matchStart = std::max(m_offsets[0], copiedTo);
        output.concatenate(subject + copiedTo, matchStart - copiedTo);
        expandReplacement(subject, substrings, replacement, replacementLength, output);
        copiedTo = std::max(m_offsets[1], copiedTo);
        if (limit > 0)
            --limit;
    }
    output.concatenate(subject + copiedTo, subjectLength - copiedTo);
    return 1;
}

int CRegexMatcher::split(const char* pattern, const char* subject, int subjectLength, int limit,
                         ValueArray& pieces) {
    if (!prepare(pattern, false))
        return 0;
    emptyWhenMissing(subject, subjectLength);
    pieces.clear();
    m_startOffset = 0;
    m_execFlags = 0;
    int pieceStart = 0;
    while (limit == -1 || limit > 1) {
        int substrings = searchPass(subject, subjectLength);
        if (substrings <= 0)
            break;
        int matchStart = std::max(m_offsets[0], pieceStart);
        pieces.emplace_back();
        pieces.back().setBytes(subject, pieceStart, matchStart - pieceStart);
        pieceStart = std::max(m_offsets[1], pieceStart);
        if (limit > 1)
            --limit;
    }
    // The rest from the end of the last match: a one-character step after an
    // empty match must not drop the characters it stepped over.
    pieces.emplace_back();
    pieces.back().setBytes(subject, pieceStart, subjectLength - pieceStart);
    return 1;
}

int CRegexMatcher::matchesWhole(const char* pattern, const char* subject) {
    if (!prepare(pattern, false))
        return 0;
    if (subject == nullptr)
        subject = "";
    int length = static_cast<int>(std::strlen(subject));
    int result = execute(subject, length, 0, 0);
    if (result == PCRE_ERROR_MATCHLIMIT || result == PCRE_ERROR_RECURSIONLIMIT) {
        setError("%s", kRegexMatchLimitText);
        return 0;
    }
    if (result < 0)
        return 0;
    return m_offsets[0] == 0 && m_offsets[1] == length ? 1 : 0;
}
