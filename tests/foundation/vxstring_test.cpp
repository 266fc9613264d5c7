/*
 * Tests vxstring: sharing one buffer among copies, a share count that stops at 255, detaching
 * before any change, the capacity each operation picks, clipping of out-of-range indexes, edits,
 * URL coding and ordering. The file replaces the global array new and delete. While a CountBuffers
 * object is alive, the nothrow new[] counts buffers and records the last size, and delete[] counts
 * frees, so tests can check exactly which buffers were made and that each was freed once. Every
 * replacement allocates with malloc and frees with free, so counted and uncounted blocks can be
 * released alike.
 */
#include "common/vxstring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

// vxstring takes its buffers with new(std::nothrow) char[] and gives them
// back with delete[]. Counting those calls, while a test asks for it, shows
// exactly which buffers were made and that each was freed once.
namespace {
// on switches counting; lastSize is the size of the most recent counted nothrow request.
struct BufferCounter {
    bool on = false;
    int allocations = 0;
    int frees = 0;
    size_t lastSize = 0;
};
BufferCounter g_buffers;

// Construction zeroes the counts and turns counting on. Destruction turns it off, so allocations
// outside a test's scope are not counted.
class CountBuffers {
public:
    CountBuffers() { g_buffers = BufferCounter{true, 0, 0, 0}; }
    ~CountBuffers() { g_buffers.on = false; }
};
}  // namespace

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    if (g_buffers.on) {
        ++g_buffers.allocations;
        g_buffers.lastSize = size;
    }
    // A zero-size request still gets a non-null block, because 1 byte is asked of malloc.
    return std::malloc(size ? size : 1);
}
// The throwing form is not counted. Its blocks still pass through the counting delete[] while
// counting is on.
void* operator new[](size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete[](void* p) noexcept {
    if (p && g_buffers.on)
        ++g_buffers.frees;
    std::free(p);
}
// The sized form forwards, so sized deallocation is counted the same way.
void operator delete[](void* p, size_t) noexcept {
    operator delete[](p);
}

namespace {

// The string is built by length, keeping bytes after an embedded NUL. A missing buffer reads as
// empty.
std::string text(const vxstring& s) {
    return std::string(s.GetBufferPtr() ? s.GetBufferPtr() : "", s.length());
}

// ---------------------------------------------------------------------------
// Sharing and its limit

TEST(VxstringSharing, ThreeHundredCopiesShareUpToTheLimitAndFreeOnceInAnyOrder) {
    enum Order { OriginalFirst, OriginalLast, Shuffled };
    for (Order order : {OriginalFirst, OriginalLast, Shuffled}) {
        SCOPED_TRACE(order);
        std::vector<std::unique_ptr<vxstring>> holders;
        holders.reserve(301);
        // Counting starts before the original is built, so its buffer is the 1 in 1 + 45.
        CountBuffers count;
        holders.push_back(std::make_unique<vxstring>("shared text"));
        const vxstring& original = *holders[0];
        for (int i = 0; i < 300; ++i)
            holders.push_back(std::make_unique<vxstring>(original));

        // Copies 1 to 255 share the original's buffer and saturate the count. Copies 256 to 300,
        // 45 in all, each get a private exact buffer of 11 + 2 = 13 bytes with a count of 0.
        EXPECT_EQ(original.shareCount(), 255);
        for (int i = 1; i <= 255; ++i)
            ASSERT_EQ(holders[i]->GetBufferPtr(), original.GetBufferPtr()) << i;
        for (int i = 256; i <= 300; ++i) {
            ASSERT_NE(holders[i]->GetBufferPtr(), original.GetBufferPtr()) << i;
            EXPECT_EQ(holders[i]->capacity(), original.length() + 2) << i;
            EXPECT_EQ(holders[i]->shareCount(), 0) << i;
            EXPECT_STREQ(*holders[i], "shared text");
        }
        EXPECT_EQ(g_buffers.allocations, 1 + 45);

        std::vector<int> indexes(holders.size());
        for (size_t i = 0; i < indexes.size(); ++i)
            indexes[i] = static_cast<int>(i);
        if (order == OriginalLast)
            std::rotate(indexes.begin(), indexes.begin() + 1, indexes.end());
        if (order == Shuffled)
            std::shuffle(indexes.begin(), indexes.end(), std::mt19937(42));
        // Before each reset, the sampled survivors must still read the text. This shows a shared
        // buffer is not freed while any holder remains, whichever order the holders go in.
        for (int i : indexes) {
            // Every survivor still reads its text while others go away.
            for (int j : {0, 1, 255, 256, 300})
                if (holders[j]) {
                    ASSERT_STREQ(*holders[j], "shared text");
                }
            holders[i].reset();
        }
        // All 46 buffers are freed exactly once.
        EXPECT_EQ(g_buffers.frees, g_buffers.allocations);
    }
}

TEST(VxstringSharing, CopyOfASaturatedBufferByAssignmentIsExactAndPrivate) {
    vxstring original("abc");
    std::vector<vxstring> copies(255, original);
    ASSERT_EQ(original.shareCount(), 255);

    // assigned already owns a longer private buffer. Assigning the saturated original still leaves
    // it on a buffer of its own, and the original's count is unchanged.
    vxstring assigned("something longer than abc");
    assigned = original;
    EXPECT_NE(assigned.GetBufferPtr(), original.GetBufferPtr());
    EXPECT_STREQ(assigned, "abc");
    EXPECT_EQ(original.shareCount(), 255);

    vxstring fresh;
    fresh = original;
    // An empty target gets an exact copy: 3 + 2 = 5 bytes, unshared.
    EXPECT_EQ(fresh.capacity(), 5);
    EXPECT_EQ(fresh.shareCount(), 0);
}

TEST(VxstringSharing, AdvanceEqualMovesBothOntoOneBuffer) {
    vxstring a("left");
    vxstring b("right");
    // advance_equal puts a on b's buffer and raises b's count to 1.
    a.advance_equal(b);
    EXPECT_EQ(a.GetBufferPtr(), b.GetBufferPtr());
    EXPECT_STREQ(a, "right");
    EXPECT_EQ(b.shareCount(), 1);

    // With b's buffer saturated, a takes an exact copy and b leaves the
    // saturated buffer for it.
    vxstring original("full");
    // 254 copies plus other saturate the buffer. c then takes an exact 6-byte copy (4 + 2) and
    // other moves onto it, so the two share with a count of 1 and the original drops to 254.
    std::vector<vxstring> copies(254, original);
    vxstring other(original);
    ASSERT_EQ(original.shareCount(), 255);
    vxstring c;
    c.advance_equal(other);
    EXPECT_EQ(c.GetBufferPtr(), other.GetBufferPtr());
    EXPECT_NE(c.GetBufferPtr(), original.GetBufferPtr());
    EXPECT_EQ(c.capacity(), 6);
    EXPECT_EQ(c.shareCount(), 1);
    EXPECT_EQ(original.shareCount(), 254);
    EXPECT_STREQ(other, "full");
}

// Every changing member detaches first: the other sharer keeps its text.
TEST(VxstringSharing, ChangingOneSharerLeavesTheOtherUnchanged) {
    const std::vector<std::pair<const char*, std::function<void(vxstring&)>>> changes = {
        {"+= text", [](vxstring& s) { s += "!"; }},
        {"+= char", [](vxstring& s) { s += '!'; }},
        {"+= itself", [](vxstring& s) { s += s; }},
        {"append", [](vxstring& s) { s.append("xy", 2); }},
        {"insertCharAt", [](vxstring& s) { s.insertCharAt('x', 2); }},
        {"insertStringAt", [](vxstring& s) { s.insertStringAt("xy", 2, 1); }},
        {"setCharAt", [](vxstring& s) { s.setCharAt('x', 0); }},
        {"strSubstitute", [](vxstring& s) { s.strSubstitute("l", "L"); }},
        {"deleteTailChr", [](vxstring& s) { s.deleteTailChr(); }},
        {"deleteHeadChr", [](vxstring& s) { s.deleteHeadChr(); }},
        {"deleteCharAt", [](vxstring& s) { s.deleteCharAt(2); }},
        {"deleteTailStr", [](vxstring& s) { s.deleteTailStr(2); }},
        {"deleteSubStr", [](vxstring& s) { s.deleteSubStr(1, 2); }},
        {"toUpperCase", [](vxstring& s) { s.toUpperCase(); }},
        {"clear", [](vxstring& s) { s.clear(); }},
        {"= C string", [](vxstring& s) { s = "other"; }},
        {"<< C string", [](vxstring& s) { s << "other"; }},
        {"resize", [](vxstring& s) { s.resize(100); }},
        {"economy_inc_size", [](vxstring& s) { s.economy_inc_size(10); }},
        {"dereference", [](vxstring& s) { s.dereference(); }},
        {"setQuoted", [](vxstring& s) { s.setQuoted("q"); }},
    };
    // Each change is applied to the copy. Afterwards the original must read "hello", be unshared,
    // and sit on a different buffer. This includes clear and dereference, and += s, whose source
    // is the shared buffer itself.
    for (const auto& change : changes) {
        SCOPED_TRACE(change.first);
        vxstring a("hello");
        vxstring b(a);
        ASSERT_EQ(a.shareCount(), 1);
        change.second(b);
        EXPECT_STREQ(a, "hello");
        EXPECT_EQ(a.shareCount(), 0);
        EXPECT_NE(a.GetBufferPtr(), b.GetBufferPtr());
    }
}

// substr builds a new string, yet none of these reads detaches b from a.
TEST(VxstringSharing, ReadingNeverDetaches) {
    vxstring a("hello");
    vxstring b(a);
    EXPECT_EQ(b.charAt(1), 'e');
    EXPECT_EQ(b.find("ll", 0), 2);
    EXPECT_STREQ(b.stringFrom(3), "lo");
    vxstring part = b.substr(1, 2);
    EXPECT_STREQ(part, "el");
    EXPECT_EQ(a.GetBufferPtr(), b.GetBufferPtr());
    EXPECT_EQ(a.shareCount(), 1);
}

// ---------------------------------------------------------------------------
// Allocation policies

TEST(VxstringAllocation, OneByteAppendsAllocateOnceThenReuseUpTo257Bytes) {
    // A new string has no buffer. The first single-byte append asks for 259 bytes, which holds 257
    // characters plus two spare bytes without reallocating.
    vxstring s;
    EXPECT_EQ(s.capacity(), 0);
    CountBuffers count;
    s += 'x';
    EXPECT_EQ(g_buffers.allocations, 1);
    EXPECT_EQ(g_buffers.lastSize, 259u);
    const char* buffer = s.GetBufferPtr();
    while (s.length() < 257)
        s += 'x';
    EXPECT_EQ(g_buffers.allocations, 1);
    EXPECT_EQ(s.GetBufferPtr(), buffer);
    EXPECT_EQ(s.capacity(), 259);

    // The 258th byte grows by one eighth: m = 257 + 1 + 2, m + m * 8 / 64.
    s += 'x';
    EXPECT_EQ(g_buffers.allocations, 2);
    EXPECT_EQ(s.capacity(), 260 + 260 * 8 / 64);
    EXPECT_EQ(g_buffers.frees, 1);
    EXPECT_EQ(s.length(), 258);
    EXPECT_EQ(text(s), std::string(258, 'x'));
}

TEST(VxstringAllocation, EachOperationUsesItsPolicy) {
    struct Case {
        const char* name;
        std::function<void(vxstring&)> operation;
        int capacity;
        const char* text;
    };
    // Exact policies give length + 2 bytes and slack policies give length + 258. For example, 36
    // characters plus 10 need 48, and growth adds 48 * 8 / 64 = 6, giving 54. In the insert case,
    // 5 characters need 7, and growth adds 7 * 8 / 64 = 0.
    const std::vector<Case> cases = {
        {"C-string constructor is exact", [](vxstring& s) { s = vxstring("abc"); }, 5, "abc"},
        {"= C string takes slack", [](vxstring& s) { s = "abc"; }, 3 + 258, "abc"},
        {"<< C string is exact", [](vxstring& s) { s << "abc"; }, 5, "abc"},
        {"copy takes slack", [](vxstring& s) { s.copy("abcd", 3); }, 3 + 258, "abc"},
        {"exact_copy", [](vxstring& s) { s.exact_copy("abcd", 3); }, 5, "abc"},
        {"append on empty: new length + slack", [](vxstring& s) { s.append("abc", 3); }, 3 + 258,
         "abc"},
        {"append that outgrows: new length + 2 + slack",
         [](vxstring& s) {
             s << "ab";
             s.append("cd", 2);
         },
         4 + 2 + 258, "abcd"},
        {"+= that outgrows: growth",
         [](vxstring& s) {
             s << "abcdefghijklmnopqrstuvwxyz0123456789";
             s += "0123456789";
         },
         48 + 48 * 8 / 64, "abcdefghijklmnopqrstuvwxyz01234567890123456789"},
        {"insertStringAt: growth",
         [](vxstring& s) {
             s << "ab";
             s.insertStringAt("xyz", 3, 1);
         },
         7, "axyzb"},
        {"insertCharAt that outgrows: new length + slack",
         [](vxstring& s) {
             s << "ab";
             s.insertCharAt('x', 0);
         },
         3 + 258, "xab"},
        {"resize: max(n, length) + 260",
         [](vxstring& s) {
             s << "ab";
             s.resize(10);
         },
         270, "ab"},
        {"resize to the capacity it has changes nothing",
         [](vxstring& s) {
             s << "abcdef";
             s.resize(2);
         },
         8, "abcdef"},
        {"economy_inc_size: length + n + 2",
         [](vxstring& s) {
             s << "ab";
             s.economy_inc_size(5);
         },
         9, "ab"},
        {"= C string reuses a private buffer that fits",
         [](vxstring& s) {
             // The first text gets 17 + 258 bytes. The shorter text fits in that private buffer
             // and keeps it.
             s = "a long first text";
             s = "short";
         },
         17 + 258, "short"},
        {"empty text without buffer stays without buffer", [](vxstring& s) { s = ""; }, 0, ""},
        {"empty C-string constructor has a 2-byte buffer", [](vxstring& s) { s = vxstring(""); }, 2,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxstring s;
        c.operation(s);
        EXPECT_EQ(s.capacity(), c.capacity);
        EXPECT_EQ(text(s), c.text);
        // Any non-empty buffer keeps at least two bytes beyond the text.
        if (s.capacity()) {
            EXPECT_GE(s.capacity(), s.length() + 2);
        }
    }
}

TEST(VxstringAllocation, DetachingTakesASlackCopyAndClearOfASharedBufferLeavesNone) {
    vxstring a("abc");
    vxstring b(a);
    // Detaching to write takes a slack copy: 3 + 258.
    b.setCharAt('X', 0);
    EXPECT_EQ(b.capacity(), 3 + 258);
    EXPECT_STREQ(b, "Xbc");

    vxstring c(a);
    // Clearing a shared holder drops its reference and leaves it with no buffer at all.
    c.clear();
    EXPECT_EQ(c.capacity(), 0);
    EXPECT_EQ(c.GetBufferPtr(), nullptr);
    a.clear();  // private: keeps its buffer, emptied
    EXPECT_EQ(a.capacity(), 5);
    EXPECT_EQ(a.length(), 0);
    EXPECT_STREQ(a, "");
}

// ---------------------------------------------------------------------------
// Access

TEST(VxstringAccess, IndexesOutOfRangeAreClippedOrAnswered) {
    // Negative positions clip to 0. charAt past the end returns 0, stringFrom past the end gives
    // "", and searches respect case and return -1 when nothing is found.
    vxstring abc("abc");
    EXPECT_EQ(abc.charAt(-3), 'a');
    EXPECT_EQ(abc.charAt(2), 'c');
    EXPECT_EQ(abc.charAt(3), 0);
    EXPECT_STREQ(abc.stringFrom(-1), "abc");
    EXPECT_STREQ(abc.stringFrom(1), "bc");
    EXPECT_STREQ(abc.stringFrom(5), "");
    EXPECT_EQ(abc.findChar('c'), 2);
    EXPECT_EQ(abc.findChar('z'), -1);
    EXPECT_EQ(abc.find('a', -5), 0);
    EXPECT_EQ(abc.find('a', 1), -1);
    EXPECT_EQ(abc.find('c', 3), -1);
    EXPECT_EQ(abc.find("bc", 0), 1);
    EXPECT_EQ(abc.find("bc", 2), -1);
    EXPECT_EQ(abc.find("BC", 0), -1);

    vxstring none;
    EXPECT_EQ(none.charAt(0), 0);
    EXPECT_EQ(none.findChar('a'), -1);
    // A string without a buffer finds nothing, not even the empty pattern.
    EXPECT_EQ(none.find("", 0), -1);
    EXPECT_STREQ(none.stringFrom(0), "");
}

TEST(VxstringAccess, EmptyStringsReadAsAStaticEmptyText) {
    vxstring none;
    vxstring emptied("abc");
    emptied.clear();
    // Both a bufferless string and a cleared one convert to a non-null empty text, with the same
    // pointer for each conversion. GetBufferPtr stays null for the bufferless one.
    for (vxstring* s : {&none, &emptied}) {
        const char* asConst = *s;
        char* asChar = *s;
        void* asVoid = *s;
        ASSERT_NE(asConst, nullptr);
        EXPECT_STREQ(asConst, "");
        EXPECT_EQ(asChar, asConst);
        EXPECT_EQ(asVoid, static_cast<const void*>(asConst));
    }
    EXPECT_EQ(none.GetBufferPtr(), nullptr);
}

TEST(VxstringAccess, TextWithNulReadsAsCStringUpToTheNul) {
    vxstring s;
    // copy takes an explicit length, so the embedded NUL is kept. The C-string view ends at it,
    // while charAt and find reach past it.
    s.copy("ab\0cd", 5);
    EXPECT_EQ(s.length(), 5);
    EXPECT_STREQ(s, "ab");
    EXPECT_EQ(s.charAt(3), 'c');
    EXPECT_EQ(s.find('d', 0), 4);
}

TEST(VxstringAccess, BlankMeansOnlySpacesTabsAndLineEnds) {
    // Space, tab, CR and LF count as blank; a vertical tab does not.
    for (const char* blank : {"", " ", " \t\r\n "})
        EXPECT_TRUE(vxstring(blank).isBlank()) << blank;
    for (const char* notBlank : {"x", " x ", "\v"})
        EXPECT_FALSE(vxstring(notBlank).isBlank()) << notBlank;
    EXPECT_TRUE(vxstring().isBlank());
}

TEST(VxstringAccess, SetLengthAfterWritingIntoTheBuffer) {
    vxstring s;
    // On an empty string this asks for 0 + 8 + 2 = 10 bytes. Five bytes, including the terminator,
    // are then written directly.
    s.economy_inc_size(8);
    memcpy(s.GetBufferPtr(), "abcd", 5);
    s.SetLength(4);
    EXPECT_STREQ(s, "abcd");
    // The requested length is clipped to the capacity minus two, giving 8.
    s.SetLength(1000);  // never beyond the buffer
    EXPECT_EQ(s.length(), 8);
}

// ---------------------------------------------------------------------------
// Changing the text

TEST(VxstringEdit, TableOfEdits) {
    struct Case {
        const char* start;
        const char* name;
        std::function<int(vxstring&)> edit;
        const char* expected;
        int result;
    };
    // Each case runs from its start text and checks the returned value, the text, and the
    // terminator at length. deleteSubStr returns the new length, and its second argument acts as
    // an inclusive end: (-2, 1) clips the start to 0 and removes "ab", while (3, 2) removes
    // nothing. strSubstitute scans left to right without overlap, so "aaa" becomes "ba".
    const std::vector<Case> cases = {
        {"abcdef", "deleteSubStr(1, 99)", [](vxstring& s) { return s.deleteSubStr(1, 99); }, "a",
         1},
        {"abcdef", "deleteSubStr(-2, 1)", [](vxstring& s) { return s.deleteSubStr(-2, 1); }, "cdef",
         4},
        {"abcdef", "deleteSubStr(3, 2)", [](vxstring& s) { return s.deleteSubStr(3, 2); }, "abcdef",
         6},
        {"abcdef", "deleteSubStr(6, 9)", [](vxstring& s) { return s.deleteSubStr(6, 9); }, "abcdef",
         6},
        {"aaaa", "strSubstitute(aa, b)",
         [](vxstring& s) {
             s.strSubstitute("aa", "b");
             return 0;
         },
         "bb", 0},
        {"aaa", "strSubstitute(aa, b)",
         [](vxstring& s) {
             s.strSubstitute("aa", "b");
             return 0;
         },
         "ba", 0},
        {"xyz", "strSubstitute(aa, b)",
         [](vxstring& s) {
             s.strSubstitute("aa", "b");
             return 0;
         },
         "xyz", 0},
        {"a.b.c", "strSubstitute(., null)",
         [](vxstring& s) {
             // A null replacement deletes every match.
             s.strSubstitute(".", nullptr);
             return 0;
         },
         "abc", 0},
        {"ab", "strSubstitute(a, aa)",
         [](vxstring& s) {
             // The inserted "aa" is not searched again, so the substitution ends after one pass.
             s.strSubstitute("a", "aa");
             return 0;
         },
         "aab", 0},
        {"\"q\"", "rm_headtail('\"')", [](vxstring& s) { return s.rm_headtail('"'); }, "q", 1},
        {"\"", "rm_headtail one byte", [](vxstring& s) { return s.rm_headtail('"'); }, "\"", 0},
        {"'q\"", "rm_headtail mixed", [](vxstring& s) { return s.rm_headtail('"'); }, "'q\"", 0},
        {"abc", "deleteTailChr", [](vxstring& s) { return int(s.deleteTailChr()); }, "ab", 'c'},
        {"abc", "deleteHeadChr", [](vxstring& s) { return int(s.deleteHeadChr()); }, "bc", 'a'},
        {"abc", "deleteCharAt(-1)", [](vxstring& s) { return int(s.deleteCharAt(-1)); }, "bc", 'a'},
        {"abc", "deleteCharAt(3)", [](vxstring& s) { return int(s.deleteCharAt(3)); }, "abc", 0},
        {"", "deleteTailChr on empty", [](vxstring& s) { return int(s.deleteTailChr()); }, "", 0},
        {"abc", "deleteTailStr(1)",
         [](vxstring& s) {
             // The text is truncated to the given length. A length beyond the text changes
             // nothing.
             s.deleteTailStr(1);
             return 0;
         },
         "a", 0},
        {"abc", "deleteTailStr(7)",
         [](vxstring& s) {
             s.deleteTailStr(7);
             return 0;
         },
         "abc", 0},
        {"ab \t\r\n", "RemoveTailWhiteCharacters",
         [](vxstring& s) {
             s.RemoveTailWhiteCharacters();
             return 0;
         },
         "ab", 0},
        {"abc", "insertCharAt(x, 99)",
         [](vxstring& s) {
             s.insertCharAt('x', 99);
             return 0;
         },
         "abcx", 0},
        {"abc", "insertCharAt(x, -4)",
         [](vxstring& s) {
             s.insertCharAt('x', -4);
             return 0;
         },
         "xabc", 0},
        {"abc", "insertStringAt own text",
         [](vxstring& s) {
             // The source lies inside the buffer being changed. Two bytes "ab" go in at position
             // 1, giving "aabbc".
             s.insertStringAt(s.GetBufferPtr(), 2, 1);
             return 0;
         },
         "aabbc", 0},
        {"ab", "+= itself",
         [](vxstring& s) {
             s += s;
             return 0;
         },
         "abab", 0},
        {"ab", "+= NUL char",
         [](vxstring& s) {
             // Appending a NUL byte, a null pointer or a negative length leaves the text
             // unchanged.
             s += '\0';
             return 0;
         },
         "ab", 0},
        {"ab", "+= null",
         [](vxstring& s) {
             s += static_cast<const char*>(nullptr);
             return 0;
         },
         "ab", 0},
        {"ab", "append(-1)",
         [](vxstring& s) {
             s.append("x", -1);
             return 0;
         },
         "ab", 0},
        {"abc", "setCharAt(x, -1)",
         [](vxstring& s) {
             // A negative position clips to 0. A position at the length is ignored.
             s.setCharAt('x', -1);
             return 0;
         },
         "xbc", 0},
        {"abc", "setCharAt(x, 3)",
         [](vxstring& s) {
             s.setCharAt('x', 3);
             return 0;
         },
         "abc", 0},
        {"MiXed", "toLowerCase",
         [](vxstring& s) {
             s.toLowerCase();
             return 0;
         },
         "mixed", 0},
        {"MiXed", "toUpperCase",
         [](vxstring& s) {
             s.toUpperCase();
             return 0;
         },
         "MIXED", 0},
        {"old", "setQuoted",
         [](vxstring& s) {
             s.setQuoted("new");
             return 0;
         },
         "\"new\"", 0},
        {"old", "setQuoted(null)",
         [](vxstring& s) {
             // setQuoted wraps the text in double quotes; null gives two quotes with nothing
             // between them.
             s.setQuoted(nullptr);
             return 0;
         },
         "\"\"", 0},
        {"hello", "substr(1, 3)",
         [](vxstring& s) {
             // substr takes a start and a count. Both are clipped, so (-1, 99) gives the whole
             // text, and a start at the end or a zero count gives "".
             s = s.substr(1, 3);
             return 0;
         },
         "ell", 0},
        {"hello", "substr(-1, 99)",
         [](vxstring& s) {
             s = s.substr(-1, 99);
             return 0;
         },
         "hello", 0},
        {"hello", "substr(5, 1)",
         [](vxstring& s) {
             s = s.substr(5, 1);
             return 0;
         },
         "", 0},
        {"hello", "substr(0, 0)",
         [](vxstring& s) {
             s = s.substr(0, 0);
             return 0;
         },
         "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.name);
        vxstring s(c.start);
        EXPECT_EQ(c.edit(s), c.result);
        EXPECT_EQ(text(s), c.expected);
        if (s.GetBufferPtr()) {
            EXPECT_EQ(s.GetBufferPtr()[s.length()], '\0');
        }
    }
}

TEST(VxstringEdit, SubstituteOnNoMatchKeepsTheBuffer) {
    vxstring s("xyz");
    // When nothing matches, the buffer pointer stays the same, so no copy is made.
    const char* before = s.GetBufferPtr();
    s.strSubstitute("aa", "b");
    EXPECT_EQ(s.GetBufferPtr(), before);
}

TEST(VxstringEdit, AppendingItselfAcrossGrowthDoublesTheText) {
    vxstring s("0123456789");
    // Each append reads from the very buffer it may grow: 10 * 2^6 = 640 characters, repeating
    // "0123456789".
    for (int i = 0; i < 6; ++i)
        s += s;
    EXPECT_EQ(s.length(), 640);
    for (int i = 0; i < 640; ++i)
        ASSERT_EQ(s.charAt(i), '0' + i % 10) << i;
}

// ---------------------------------------------------------------------------
// URL coding

TEST(VxstringUrl, EncodeKeepsLettersAndDigitsOnly) {
    // Everything except ASCII letters and digits becomes '%' and two upper-case hex digits,
    // including '.', '-', '_' and '~'.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b&c", "a%20b%26c"},
        {"", ""},
        {"Az09", "Az09"},
        {"%+=.-_~", "%25%2B%3D%2E%2D%5F%7E"},
        {"\xC3\xA9\x7F\x01", "%C3%A9%7F%01"},
    };
    for (const auto& c : cases) {
        vxstring s(c.first.c_str());
        vxstring::doURLencode(s);
        EXPECT_EQ(text(s), c.second) << c.first;
    }
}

TEST(VxstringUrl, DecodeReadsOneFieldAndLeavesTheCursorAfterIt) {
    struct Case {
        std::string input;
        std::string decoded;
        std::string rest;
    };
    // Decoding appends to out and stops at a '&', which it skips, or at the terminator. '+'
    // becomes a blank. At most two hex digits are read, in either case. "%4Z" uses one digit,
    // "%zz" drops the '%', and "%00" yields nothing.
    const std::vector<Case> cases = {
        {"a%20b%26c&rest", "a b&c", "rest"},
        {"100%", "100", ""},
        {"%4Z", std::string("\x04") + "Z", ""},
        {"a+b", "a b", ""},
        {"%zz", "zz", ""},
        {"%00x", "x", ""},
        {"%4a%4A", "JJ", ""},
        {"%&x", "", "x"},
        {"&x&y", "", "x&y"},
        {"%C3%a9", "\xC3\xA9", ""},
        {"%414", "A4", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<char> buffer(c.input.begin(), c.input.end());
        buffer.push_back('\0');
        char* cursor = buffer.data();
        vxstring out("pre:");
        EXPECT_EQ(vxstring::doURLdecode(cursor, out), 1);
        EXPECT_EQ(text(out), "pre:" + c.decoded);
        EXPECT_EQ(std::string(cursor), c.rest);
        // The cursor rests just past the '&', or on the terminator.
        EXPECT_EQ(cursor, buffer.data() + c.input.size() - c.rest.size());
    }
}

TEST(VxstringUrl, EveryByteButNulRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    vxstring s(all.c_str());
    vxstring::doURLencode(s);
    // The encoded text holds no '&', so the appended "&next" ends the field. The decode returns
    // bytes 1 to 255 exactly.
    EXPECT_EQ(s.find('&', 0), -1);
    vxstring encoded(s);
    encoded += "&next";
    char* cursor = encoded;
    vxstring back;
    vxstring::doURLdecode(cursor, back);
    EXPECT_EQ(text(back), all);
    EXPECT_STREQ(cursor, "next");
}

// ---------------------------------------------------------------------------
// Order

TEST(VxstringOrder, CaseInsensitiveMapsHoldTheGreatestNameFirst) {
    // operator> ignores case, so this map orders names case-insensitively from greatest to least.
    std::map<vxstring, int, std::greater<vxstring>> names;
    for (const char* key : {"b", "A", "C"})
        names[vxstring(key)] = 1;
    std::vector<std::string> forward;
    for (const auto& entry : names)
        forward.push_back(text(entry.first));
    EXPECT_EQ(forward, (std::vector<std::string>{"C", "b", "A"}));
    std::vector<std::string> backward;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        backward.push_back(text(it->first));
    EXPECT_EQ(backward, (std::vector<std::string>{"A", "b", "C"}));

    // Names differing only in case are one key.
    names[vxstring("c")] = 2;
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(names[vxstring("C")], 2);
}

TEST(VxstringOrder, LessIsByteWiseGreaterIgnoresCase) {
    // operator< compares bytes, so upper-case "B" sorts before "a". operator> ignores case, so "a"
    // is not greater than "A", and an empty string is not greater than a bufferless one.
    EXPECT_TRUE(vxstring("B") < vxstring("a"));
    EXPECT_FALSE(vxstring("a") < vxstring("a"));
    EXPECT_TRUE(vxstring("") < vxstring("a"));
    EXPECT_TRUE(vxstring("b") > vxstring("A"));
    EXPECT_FALSE(vxstring("a") > vxstring("A"));
    EXPECT_FALSE(vxstring() > vxstring(""));
}

}  // namespace
