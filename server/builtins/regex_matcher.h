// The server's one regular-expression facility, over PCRE 8 (the pcre_*
// calls). The regular-expression tags use it to walk the matches of a
// pattern in a text, to replace matches and to split a text at them; the XML
// Schema validator uses matchesWhole on a matcher left in the raw form.
//
// Pattern forms:
//   raw (the default): the whole text is the pattern.
//   delimited (setDelimited(1), the tags): leading white space, a delimiter
//     that is not a letter, digit or backslash, the pattern, the closing
//     delimiter ("(", "[", "{" and "<" close with their partner and nest; a
//     backslash escapes the next character) and modifier letters:
//       i CASELESS  m MULTILINE  s DOTALL  x EXTENDED  A ANCHORED
//       D DOLLAR_ENDONLY  X EXTRA  U UNGREEDY  S study the pattern
//       e, F recorded in the flags only (not both); blanks and line feeds ignored.
//
// Compiled patterns live in one process-wide cache (compiled once per form
// and text, never evicted) under one lock; a matcher holds only borrowed
// pointers into it.
//
// Every search runs with PCRE's match limit and a recursion limit sized to
// the stack the calling thread has left, so that a pattern that backtracks
// without end or recurses deeper than the stack ends as "no match" with the
// error text "Match limit exceeded" instead of pinning or killing a worker.
//
// A matcher belongs to one thread (one tag execution or one facet test).
#pragma once

#include <pcre.h>

#include "common/vxstring.h"
#include "server/core/base/script_value.h"

class CZarvAttrObject;

// Modifier flags PCRE does not know, kept with a compiled pattern.
enum RegexFlags : int {
    REGEX_FLAG_E = 1,  // "e": recorded only
    REGEX_FLAG_F = 2,  // "F": recorded only
};

// PCRE execution options after an empty match: the next search must find a
// non-empty match right there, or the search steps one character on.
constexpr int kRegexAfterEmptyMatch = PCRE_NOTEMPTY | PCRE_ANCHORED;  // 0x410

// The error text of a search that hit PCRE's match or recursion limit.
extern const char kRegexMatchLimitText[];  // "Match limit exceeded"

class CRegexMatcher {
public:
    CRegexMatcher();
    ~CRegexMatcher();
    CRegexMatcher(const CRegexMatcher&) = delete;
    CRegexMatcher& operator=(const CRegexMatcher&) = delete;

    // 1: pattern texts are delimited (the tags); 0: raw (the default).
    void setDelimited(int delimited);
    // Where the first search starts. Clipped to the subject when a search
    // runs: below 0 counts as 0, beyond the subject's length as the length.
    void setStartOffset(int offset);
    // errorText from a printf-style format.
    void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The compiled pattern from the cache, or parsed, compiled and cached;
    // `flags` receives the pattern's RegexFlags. Null with errorText set when
    // the text does not compile.
    pcre* compile(const char* pattern, int* flags);

    // The next match of the pattern from the current position: 1 when found
    // (stored in `holder` as member "MATCHED" when a holder is given), 0 when
    // none is left or on error. The pattern is compiled at the first call and
    // kept, so successive calls walk through the subject.
    int match(const char* pattern, const char* subject, int subjectLength, CZarvAttrObject* holder);
    // Appends the subject from the start offset on, with matches replaced,
    // to `output`. `limit` -1 replaces every match, n > 0 at most n, any
    // other value none. "\n" and "$n" in the replacement (one or two digits,
    // not after a backslash) insert group n. 0 when the pattern does not
    // compile, else 1.
    int replace(const char* pattern, const char* subject, int subjectLength,
                const char* replacement, int replacementLength, vxstring& output, int limit);
    // Fills `pieces` with the texts between matches, from the subject's start
    // (the start offset does not apply). `limit` -1 gives every piece, n > 1
    // at most n (the last holds the rest), anything else one piece. 0 when
    // the pattern does not compile, else 1.
    int split(const char* pattern, const char* subject, int subjectLength, int limit,
              ValueArray& pieces);
    // 1 when the first match of the pattern in the NUL-terminated subject
    // starts at 0 and ends at the subject's end; 0 otherwise or on error.
    int matchesWhole(const char* pattern, const char* subject);

    // The text of the last error, empty when none.
    const vxstring& errorText() const { return m_errorText; }
    int startOffset() const { return m_startOffset; }
    int execFlags() const { return m_execFlags; }

private:
    // Compiles (or takes the kept pattern when `keep` and one is held) and
    // sizes the offset vector. 0 with errorText on failure.
    int prepare(const char* pattern, bool keep);
    // One search pass from startOffset: the number of substrings (> 0) of
    // the match found, or 0 when there is none (errorText tells a limit).
    int searchPass(const char* subject, int subjectLength);
    // pcre_exec with the limits; PCRE's result.
    int execute(const char* subject, int subjectLength, int start, int options);
    // The "MATCHED" structure of the match in the offsets, into the holder.
    int storeMatch(const char* subject, int substrings, CZarvAttrObject* holder);
    // The replacement with its group references expanded, appended.
    void expandReplacement(const char* subject, int substrings, const char* replacement,
                           int replacementLength, vxstring& output) const;
    void releaseOffsets();

    int m_startOffset;
    int m_execFlags;
    int* m_offsets;     // PCRE's offset vector (malloc), null until sized
    int m_offsetsSize;  // ints in m_offsets: (capture count + 1) * 3
    int m_captureCount;
    pcre* m_compiled;         // owned by the cache
    pcre_extra* m_studyData;  // owned by the cache; null when not studied
    int m_flags;
    vxstring m_errorText;
    int m_delimited;
};

// One entry of the compiled-pattern cache.
struct CachedRegex {
    pcre* compiled = nullptr;
    pcre_extra* studyData = nullptr;
    int flags = 0;
};

// 1 and the entry when the text has been compiled in that form (1 delimited,
// 0 raw); the same text in the two forms never shares an entry.
int findCachedRegex(int delimited, const char* pattern, CachedRegex& out);
// Enters a compiled pattern unless another thread entered the same form and
// text first; `entry` then becomes the one kept and the caller's compile is
// freed. Nothing is ever removed.
void cacheCompiledRegex(int delimited, const char* pattern, CachedRegex& entry);
// Creates the cache (done before the server starts; safe to call again). The
// cache is never destroyed: detached threads may still match while the
// process exits.
void regexCacheStaticInit();

// Test hook: how many times this process has called pcre_compile. With the
// environment variable ZARV_TEST_REGEX_COMPILES set to 1 each compile also
// writes the line "regex compile" to standard error, so that tests can
// count the compiles of a running daemon.
long regexCompileCount();
