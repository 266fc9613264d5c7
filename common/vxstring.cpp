/*
 * Implements the copy-on-write string declared in vxstring.h. Every buffer comes from obtainBuffer
 * with its share count in byte 0. A copy shares a buffer by raising that byte until it saturates,
 * and each changing member first calls detach so it writes only into a private buffer. Growth goes
 * through reallocate (slack, growth and economy sizing) or through setBytes (copy and exact_copy),
 * and setBytes reuses a private buffer whenever the new text fits. Readers clamp their indices and
 * fall back to a static empty text, so the conversions never yield null. URL encoding and decoding
 * stream bytes through ChunkWriter.
 */
#include "common/vxstring.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "common/ascii.h"

namespace {

// What every empty string reads as. Writable storage so that the char*
// conversions need no cast; nobody may write into it.
char s_emptyText[1] = {0};

// m_capacity is an int32_t, so a buffer larger than this could not be recorded.
const int64_t kMaxBufferSize = INT32_MAX;

// A new buffer with share count 0, or null (size out of range or memory
// exhausted). Buffers never come from anywhere else.
char* obtainBuffer(int64_t size) {
    // Two bytes is the least a buffer can be: the share byte plus the NUL of an empty text.
    if (size < 2 || size > kMaxBufferSize)
        return nullptr;
    char* buffer = new (std::nothrow) char[static_cast<size_t>(size)];
    if (buffer)
        buffer[0] = 0;
    return buffer;
}

void freeBuffer(char* buffer) {
    delete[] buffer;
}

// Whether p lies in the buffer (compared as addresses: p may be unrelated).
bool pointsInto(const char* p, const char* buffer, int capacity) {
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    // The end bound is exclusive and counts from the share byte, so any byte from the share count
    // up to capacity-1 is inside.
    return buffer && at >= start && at < start + static_cast<uintptr_t>(capacity);
}

void incrementShare(char* buffer) {
    // The byte wraps at 256. Callers in this file check saturated() first, so the count never goes
    // past 255.
    buffer[0] = static_cast<char>(static_cast<unsigned char>(buffer[0]) + 1);
}

// Gives -1 for a non-hex byte, including the terminating NUL, which stops doURLdecode's digit loop
// at the end of the text.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only these four bytes count as white; vertical tab and form feed do not, unlike isspace.
bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Collects bytes on the stack and hands them to a string in chunks, so that
// coding a long text does not append byte by byte.
class ChunkWriter {
public:
    // The destructor flushes, so `m_out` is complete only once the writer has left its scope.
    explicit ChunkWriter(vxstring& out) : m_out(out) {}
    ~ChunkWriter() { flush(); }
    void put(char c) {
        // A full chunk is handed over before the next byte goes in, so every concatenate call
        // carries 256 bytes except the last.
        if (m_used == sizeof(m_chunk))
            flush();
        m_chunk[m_used++] = c;
    }
    void flush() {
        if (m_used)
            m_out.concatenate(m_chunk, m_used);
        m_used = 0;
    }

private:
    vxstring& m_out;
    char m_chunk[256];
    int m_used = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Buffer bookkeeping

bool vxstring::saturated() const {
    // A count of 255 means 256 holders. One more share would wrap the count to 0 and make the
    // buffer look private.
    return m_buffer && static_cast<unsigned char>(m_buffer[0]) >= kShareLimit;
}

void vxstring::terminate() {
    // This stays in range because every buffer has capacity of at least length + 2.
    if (m_buffer)
        m_buffer[1 + m_length] = 0;
}

// Gives up this holder's claim on the buffer: a shared buffer loses one
// holder, a private one is freed.
void vxstring::release() {
    // A non-zero count means other holders remain, so only the count drops. Zero means this is the
    // last holder.
    if (m_buffer) {
        if (m_buffer[0] != 0)
            m_buffer[0] = static_cast<char>(static_cast<unsigned char>(m_buffer[0]) - 1);
        else
            freeBuffer(m_buffer);
    }
    // After the release the string is empty with no buffer, whichever branch ran.
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}

// Copy on write: before changing a shared buffer take a private slack copy.
// false (string unchanged) when no buffer can be had.
bool vxstring::detach() {
    // Nothing to copy when there is no buffer or this string is its only holder.
    if (!m_buffer || m_buffer[0] == 0)
        return true;
    // An empty shared string just drops its claim instead of copying nothing.
    if (m_length == 0) {
        release();
        return true;
    }
    // The copy gets m_length + 258 bytes, and reallocate's release lowers the old count. Example:
    // length 5 on a buffer with count 2 gives a 263-byte private buffer and leaves the old count
    // at 1.
    return allocate(m_length);
}

bool vxstring::reallocate(int64_t total) {
    // A total that cannot hold the text plus the share byte and the NUL is refused, and the string
    // is left as it was.
    if (total < static_cast<int64_t>(m_length) + 2)
        return false;
    char* fresh = obtainBuffer(total);
    if (!fresh)
        return false;
    // m_length is saved because release() zeroes it.
    int keep = m_length;
    // The text is copied before release(), which frees a private old buffer.
    if (m_buffer)
        memcpy(fresh + 1, m_buffer + 1, static_cast<size_t>(keep));
    release();
    m_buffer = fresh;
    m_length = keep;
    m_capacity = static_cast<int32_t>(total);
    terminate();
    return true;
}

bool vxstring::allocate(int64_t size) {
    return reallocate(size + kSlackRoom);
}

// Example: length 100 with n = 20 gives m = 122 and size 122 + 122*8/64 = 137 bytes.
bool vxstring::allocate_bygrowth(int64_t n) {
    int64_t m = static_cast<int64_t>(m_length) + n + 2;
    // The bare minimum must fit; only the extra eighth is cut back to the maximum.
    if (m > kMaxBufferSize)
        return false;
    int64_t size = m + (m * s_64BasedPercent) / 64;
    if (size > kMaxBufferSize)
        size = kMaxBufferSize;
    return reallocate(size);
}

// ---------------------------------------------------------------------------
// Construction, copy and release

vxstring::vxstring(const char* text) : vxstring() {
    // The bound keeps length + 2 within the int32 capacity.
    if (text)
        exact_copy(text, static_cast<int>(strnlen(text, INT32_MAX - 2)));
    if (text && *text == 0) {
        // The exact policy keeps "" without a buffer; this constructor gives
        // it a 2-byte one, like any other text it is handed.
        m_buffer = obtainBuffer(2);
        if (m_buffer) {
            m_capacity = 2;
            terminate();
        }
    }
}

vxstring::vxstring(const vxstring& other) : vxstring() {
    if (!other.m_buffer)
        return;
    // Shared only while the count can still rise; a saturated buffer gets an exact private copy
    // instead.
    if (!other.saturated()) {
        incrementShare(other.m_buffer);
        m_buffer = other.m_buffer;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
    } else {
        exact_copy(other.m_buffer + 1, other.m_length);
    }
}

vxstring& vxstring::operator=(const vxstring& other) {
    // Returning early here also keeps a buffer both sides hold from being released before it is
    // shared again.
    if (this == &other || (m_buffer && m_buffer == other.m_buffer))
        return *this;
    if (other.saturated()) {
        // A private buffer is kept so exact_copy can reuse it if the text fits; a shared one is
        // only given up.
        if (m_buffer && m_buffer[0] != 0)
            release();
        exact_copy(other.m_buffer + 1, other.m_length);
        return *this;
    }
    // The old claim goes first, then this string becomes one more holder of other's buffer.
    release();
    if (other.m_buffer) {
        incrementShare(other.m_buffer);
        m_buffer = other.m_buffer;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
    }
    return *this;
}

void vxstring::advance_equal(vxstring& other) {
    // When other's buffer is saturated, this string takes an exact copy and other moves onto it.
    // Both then share a buffer whose count is 1, and other's old buffer has one holder fewer.
    if (this == &other || (m_buffer && m_buffer == other.m_buffer))
        return;
    if (!other.saturated()) {
        *this = other;
        return;
    }
    if (m_buffer && m_buffer[0] != 0)
        release();
    exact_copy(other.m_buffer + 1, other.m_length);
    other.release();
    other = *this;
}

vxstring& vxstring::operator=(const char* text) {
    // A shared buffer is given up. A private one is left for copy() to reuse if the text fits;
    // otherwise the new buffer is sized n + 258.
    if (m_buffer && m_buffer[0] != 0)
        release();
    copy(text, text ? static_cast<int>(strnlen(text, INT32_MAX - 2)) : 0);
    return *this;
}

vxstring& vxstring::operator<<(const char* text) {
    // Same as assignment except the new buffer, when one is needed, is sized exactly n + 2.
    if (m_buffer && m_buffer[0] != 0)
        release();
    exact_copy(text, text ? static_cast<int>(strnlen(text, INT32_MAX - 2)) : 0);
    return *this;
}

namespace {

// Shared body of copy and exact_copy: reuse a private buffer that fits,
// otherwise a new one of `newSize` bytes.
int setBytes(char*& buffer, int32_t& length, int32_t& capacity, const char* bytes, int n,
             int64_t newSize) {
    // A negative count or null bytes set the empty text.
    if (n < 0 || !bytes)
        n = 0;
    // Dropping the claim here only lowers the count; the shared buffer belongs to its other
    // holders and is not freed.
    if (buffer && buffer[0] != 0) {
        // Callers detach first; never write into a shared buffer regardless.
        buffer[0] = static_cast<char>(static_cast<unsigned char>(buffer[0]) - 1);
        buffer = nullptr;
        length = capacity = 0;
    }
    // An empty text keeps a private buffer for later reuse, with the NUL written at byte 1.
    if (n == 0) {
        length = 0;
        if (buffer)
            buffer[1] = 0;
        return 1;
    }
    // memmove because the bytes may be a piece of this same buffer.
    if (buffer && n <= capacity - 2) {
        memmove(buffer + 1, bytes, static_cast<size_t>(n));
        length = n;
        buffer[1 + n] = 0;
        return 1;
    }
    char* fresh = obtainBuffer(newSize);
    // On failure the old private buffer is freed too, and the result is 0 with the string empty
    // and without a buffer.
    if (!fresh) {
        if (buffer)
            freeBuffer(buffer);
        buffer = nullptr;
        length = capacity = 0;
        return 0;
    }
    memcpy(fresh + 1, bytes, static_cast<size_t>(n));  // bytes may lie in the old buffer
    if (buffer)
        freeBuffer(buffer);
    buffer = fresh;
    length = n;
    capacity = static_cast<int32_t>(newSize);
    buffer[1 + n] = 0;
    return 1;
}

}  // namespace

int vxstring::copy(const char* bytes, int n) {
    // Slack sizing: n + 258 bytes when the text does not fit the current private buffer.
    return setBytes(m_buffer, m_length, m_capacity, bytes, n, static_cast<int64_t>(n) + kSlackRoom);
}

int vxstring::exact_copy(const char* bytes, int n) {
    // Exact sizing: n + 2 bytes, room for the text, the share byte and the NUL only.
    return setBytes(m_buffer, m_length, m_capacity, bytes, n, static_cast<int64_t>(n) + 2);
}

// ---------------------------------------------------------------------------
// Access

void vxstring::SetLength(int n) {
    // Only the recorded length changes, clamped to 0..capacity-2. No NUL is written and a shared
    // buffer is not detached.
    if (!m_buffer)
        return;
    if (n < 0)
        n = 0;
    if (n > m_capacity - 2)
        n = m_capacity - 2;
    m_length = n;
}

vxstring::operator const char*() const {
    // A zero length gives the static empty text even when a buffer exists.
    return m_length ? m_buffer + 1 : s_emptyText;
}
vxstring::operator char*() {
    return m_length ? m_buffer + 1 : s_emptyText;
}
vxstring::operator unsigned char*() {
    return reinterpret_cast<unsigned char*>(m_length ? m_buffer + 1 : s_emptyText);
}
vxstring::operator void*() {
    return m_length ? m_buffer + 1 : s_emptyText;
}

char vxstring::charAt(int i) const {
    // A negative index reads byte 0; an index at or past the end gives 0.
    if (i < 0)
        i = 0;
    if (i >= m_length)
        return 0;
    return m_buffer[1 + i];
}

const char* vxstring::stringFrom(int i) const {
    if (i < 0)
        i = 0;
    if (i >= m_length)
        return s_emptyText;
    return m_buffer + 1 + i;
}

int vxstring::findChar(char c) const {
    return find(c, 0);
}

int vxstring::find(char c, int from) const {
    if (from < 0)
        from = 0;
    if (from >= m_length)
        return -1;
    // The search is bounded by the length, so it never reads the NUL or the free room after the
    // text.
    const void* hit = memchr(m_buffer + 1 + from, c, static_cast<size_t>(m_length - from));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - (m_buffer + 1)) : -1;
}

int vxstring::find(const char* s, int from) const {
    if (!s)
        return -1;
    if (from < 0)
        from = 0;
    if (from >= m_length)
        return -1;
    // `s` is read up to its NUL, and the match offset is counted from the start of the text, not
    // from `from`.
    std::string_view text(m_buffer + 1, static_cast<size_t>(m_length));
    size_t at = text.find(s, static_cast<size_t>(from));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool vxstring::isBlank() const {
    // An empty string counts as blank.
    for (int i = 0; i < m_length; ++i)
        if (!isWhite(m_buffer[1 + i]))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Changing the text

vxstring& vxstring::operator+=(const vxstring& other) {
    // Passing the string itself (s += s) is handled by concatenate's own-pointer check.
    if (other.m_length > 0)
        concatenate(other.m_buffer + 1, other.m_length);
    return *this;
}

vxstring& vxstring::operator+=(const char* text) {
    if (text)
        concatenate(text, static_cast<int>(strnlen(text, INT32_MAX - 2)));
    return *this;
}

vxstring& vxstring::operator+=(char c) {
    // A NUL byte is ignored so the text keeps reading as a C string.
    if (c != 0)
        concatenate(&c, 1);
    return *this;
}

void vxstring::concatenate(const char* bytes, int n) {
    if (!bytes || n <= 0)
        return;
    // When a private copy cannot be had, the string is left as it was.
    if (!detach())
        return;
    // An empty string takes the bytes through copy(), which reuses a private buffer or sizes a new
    // one n + 258.
    if (m_length == 0) {
        copy(bytes, n);
        return;
    }
    // Example: length 10 and capacity 20 with n = 9 needs 21 bytes, so the buffer grows by the
    // growth policy.
    int64_t need = static_cast<int64_t>(m_length) + n + 2;
    if (need > m_capacity) {
        // The bytes may be our own text (s += s); the text keeps its offset.
        bool own = pointsInto(bytes, m_buffer, m_capacity);
        // The offset is taken before the old private buffer is freed by the growth; the same bytes
        // are then found in the new copy at that offset.
        std::ptrdiff_t offset = own ? bytes - m_buffer : 0;
        if (!allocate_bygrowth(n))
            return;
        if (own)
            bytes = m_buffer + offset;
    }
    memmove(m_buffer + 1 + m_length, bytes, static_cast<size_t>(n));
    m_length += n;
    terminate();
}

// Like concatenate, but growth uses slack sizing: length 10 plus n = 9 gives need 21 and a
// 279-byte buffer.
void vxstring::append(const char* bytes, int n) {
    if (!bytes || n <= 0)
        return;
    if (!detach())
        return;
    if (m_length == 0) {
        copy(bytes, n);
        return;
    }
    int64_t need = static_cast<int64_t>(m_length) + n + 2;
    if (need > m_capacity) {
        bool own = pointsInto(bytes, m_buffer, m_capacity);
        std::ptrdiff_t offset = own ? bytes - m_buffer : 0;
        if (!allocate(need))
            return;
        if (own)
            bytes = m_buffer + offset;
    }
    memmove(m_buffer + 1 + m_length, bytes, static_cast<size_t>(n));
    m_length += n;
    terminate();
}

void vxstring::insertCharAt(char c, int i) {
    // Without a buffer the character is simply appended; a NUL character is then dropped by
    // operator+=.
    if (!m_buffer) {
        *this += c;
        return;
    }
    if (!detach())
        return;
    // detach() on an empty shared buffer only releases it, leaving no buffer.
    if (!m_buffer) {
        *this += c;
        return;
    }
    if (i < 0)
        i = 0;
    if (i > m_length)
        i = m_length;
    // Room for one more byte plus the share byte and the NUL; otherwise slack growth to length + 1
    // + 258.
    if (static_cast<int64_t>(m_length) + 3 > m_capacity &&
        !allocate(static_cast<int64_t>(m_length) + 1))
        return;
    // The tail shifts right by one, and terminate() writes the NUL again at the new end.
    memmove(m_buffer + 2 + i, m_buffer + 1 + i, static_cast<size_t>(m_length - i));
    m_buffer[1 + i] = c;
    ++m_length;
    terminate();
}

void vxstring::insertStringAt(const char* bytes, int n, int i) {
    if (!bytes || n <= 0)
        return;
    // detach() runs only when a buffer exists; without one the bytes are appended.
    if (m_buffer && !detach())
        return;
    if (!m_buffer) {
        append(bytes, n);
        return;
    }
    if (i < 0)
        i = 0;
    if (i > m_length)
        i = m_length;
    // Inserting a piece of our own text: the move below would overwrite it.
    vxstring ownCopy;
    // An exact private copy protects the bytes from both the memmove and a growth that would free
    // the old buffer.
    if (pointsInto(bytes, m_buffer, m_capacity)) {
        if (!ownCopy.exact_copy(bytes, n))
            return;
        bytes = ownCopy.GetBufferPtr();
    }
    if (static_cast<int64_t>(m_length) + n + 2 > m_capacity && !allocate_bygrowth(n))
        return;
    memmove(m_buffer + 1 + i + n, m_buffer + 1 + i, static_cast<size_t>(m_length - i));
    memcpy(m_buffer + 1 + i, bytes, static_cast<size_t>(n));
    m_length += n;
    terminate();
}

void vxstring::setCharAt(char c, int i) {
    // A negative index writes byte 0; an index at or past the end changes nothing.
    if (i < 0)
        i = 0;
    if (i >= m_length || !detach())
        return;
    m_buffer[1 + i] = c;
}

void vxstring::strSubstitute(const char* from, const char* to) {
    // Matches are replaced left to right without overlap. Example: "aaa" with "aa" -> "b" gives
    // "ba". A null `to` deletes the matches, and an empty `from` changes nothing.
    if (m_length == 0 || !from || !*from)
        return;
    int at = find(from, 0);
    if (at < 0)
        return;
    int fromLength = static_cast<int>(strlen(from));
    int toLength = to ? static_cast<int>(strlen(to)) : 0;
    vxstring result;
    int done = 0;
    while (at >= 0) {
        result.concatenate(m_buffer + 1 + done, at - done);
        result.concatenate(to, toLength);
        done = at + fromLength;
        at = find(from, done);
    }
    result.concatenate(m_buffer + 1 + done, m_length - done);
    *this = result;
}

char vxstring::deleteTailChr() {
    if (m_length == 0 || !detach())
        return 0;
    // Byte m_length of the buffer is the last text byte, because the text starts at byte 1.
    char c = m_buffer[m_length];
    --m_length;
    terminate();
    return c;
}

char vxstring::deleteHeadChr() {
    return deleteCharAt(0);
}

char vxstring::deleteCharAt(int i) {
    // Returns the removed byte, or 0 when the index is past the end; a negative index removes byte
    // 0.
    if (i < 0)
        i = 0;
    if (i >= m_length || !detach())
        return 0;
    char c = m_buffer[1 + i];
    memmove(m_buffer + 1 + i, m_buffer + 2 + i, static_cast<size_t>(m_length - i - 1));
    --m_length;
    terminate();
    return c;
}

void vxstring::deleteTailStr(int i) {
    // Keeps the first i bytes; i at or past the length leaves the string as it was.
    if (i < 0)
        i = 0;
    if (i >= m_length || !detach())
        return;
    if (!m_buffer)
        return;
    m_length = i;
    terminate();
}

// Removes the inclusive range from..to, with `to` cut to the last byte. Example: "abcdef" with
// 1..3 becomes "aef" and returns 3. Nothing is removed when from > to, and the result is always
// the new length.
int vxstring::deleteSubStr(int from, int to) {
    if (from < 0)
        from = 0;
    if (to < 0)
        to = 0;
    if (m_length == 0 || from > to || from >= m_length)
        return m_length;
    if (to > m_length - 1)
        to = m_length - 1;
    if (!detach())
        return m_length;
    memmove(m_buffer + 1 + from, m_buffer + 2 + to, static_cast<size_t>(m_length - to - 1));
    m_length -= to - from + 1;
    terminate();
    return m_length;
}

int vxstring::rm_headtail(char c) {
    // Strips one `c` from each end only when both ends hold it. A one-byte string, even "\""
    // alone, is left as it is.
    if (m_length < 2 || m_buffer[1] != c || m_buffer[m_length] != c)
        return 0;
    if (!detach())
        return 0;
    memmove(m_buffer + 1, m_buffer + 2, static_cast<size_t>(m_length - 2));
    m_length -= 2;
    terminate();
    return 1;
}

void vxstring::RemoveTailWhiteCharacters() {
    // `keep` is read as a 1-based buffer index. Example: "ab \n" stops at 2 and becomes "ab".
    int keep = m_length;
    while (keep > 0 && isWhite(m_buffer[keep]))
        --keep;
    deleteTailStr(keep);
}

void vxstring::toLowerCase() {
    // Each byte goes through unsigned char so that high bytes reach tolower as non-negative
    // values. The mapping follows the current C locale.
    if (m_length == 0 || !detach())
        return;
    for (int i = 1; i <= m_length; ++i)
        m_buffer[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_buffer[i])));
}

void vxstring::toUpperCase() {
    if (m_length == 0 || !detach())
        return;
    for (int i = 1; i <= m_length; ++i)
        m_buffer[i] = static_cast<char>(toupper(static_cast<unsigned char>(m_buffer[i])));
}

void vxstring::clear() {
    if (!m_buffer)
        return;
    // A shared buffer is only given up; a private one is kept empty for reuse.
    if (m_buffer[0] != 0) {
        release();
        return;
    }
    m_length = 0;
    terminate();
}

// Like detach, but a failed copy releases the buffer and returns 0, leaving the string empty.
int vxstring::dereference() {
    if (!m_buffer || m_buffer[0] == 0)
        return 1;
    if (m_length == 0) {
        release();
        return 1;
    }
    if (allocate(m_length))
        return 1;
    release();
    return 0;
}

void vxstring::resize(int n) {
    // Never shrinks below the text. Unless the capacity is already exactly target + 2, the buffer
    // becomes target + 260 bytes, the slack size.
    int64_t target = n > m_length ? n : m_length;
    if (m_capacity == target + 2)
        return;
    reallocate(target + 260);
}

void vxstring::economy_inc_size(int n) {
    if (n < 0)
        n = 0;
    // Exactly room for n more bytes, with no slack.
    reallocate(static_cast<int64_t>(m_length) + n + 2);
}

void vxstring::setQuoted(const char* s) {
    vxstring quoted;
    quoted.concatenate("\"", 1);
    // The bound leaves room for the two quotes within the int32 capacity.
    if (s)
        quoted.concatenate(s, static_cast<int>(strnlen(s, INT32_MAX - 4)));
    quoted.concatenate("\"", 1);
    *this = quoted;
}

vxstring vxstring::substr(int from, int n) const {
    vxstring part;
    if (from < 0)
        from = 0;
    // A start past the end or a non-positive count gives an empty string; `n` is cut to the bytes
    // left.
    if (from >= m_length || n <= 0)
        return part;
    if (n > m_length - from)
        n = m_length - from;
    part.exact_copy(m_buffer + 1 + from, n);
    return part;
}

// ---------------------------------------------------------------------------
// URL coding

void vxstring::doURLencode(vxstring& s) {
    static const char hex[] = "0123456789ABCDEF";
    vxstring encoded;
    // Reserves the input's length plus slack, so text that mostly stays as it is needs no growth.
    encoded.resize(s.length());
    {
        ChunkWriter out(encoded);
        for (int i = 0; i < s.m_length; ++i) {
            unsigned char c = static_cast<unsigned char>(s.m_buffer[1 + i]);
            if (isAsciiAlnum(c)) {
                out.put(static_cast<char>(c));
            } else {
                out.put('%');
                // High nibble, then low. Example: a space (0x20) becomes "%", "2", "0".
                out.put(hex[c >> 4]);
                out.put(hex[c & 15]);
            }
        }
    }
    s = encoded;
}

int vxstring::doURLdecode(char*& cursor, vxstring& out) {
    // A null cursor decodes nothing and stays null.
    if (!cursor)
        return 1;
    char* p = cursor;
    ChunkWriter writer(out);
    while (*p && *p != '&') {
        char c = *p++;
        if (c == '+') {
            writer.put(' ');
        } else if (c == '%') {
            int value = 0;
            int digits = 0;
            // At most two hex digits are read. Example: "%zz" reads none, so the "%" is dropped
            // and "zz" is kept.
            while (digits < 2 && hexValue(*p) >= 0) {
                value = value * 16 + hexValue(*p++);
                ++digits;
            }
            // A "%" without digits is dropped, and so is a decoded NUL: the
            // decoded text must read the same as a C string.
            if (digits > 0 && value != 0)
                writer.put(static_cast<char>(value));
        } else {
            writer.put(c);
        }
    }
    // Stepping past the "&" makes the next call start on the next field.
    if (*p == '&')
        ++p;
    cursor = p;
    return 1;
}

// ---------------------------------------------------------------------------
// Order

bool operator<(const vxstring& a, const vxstring& b) {
    // The empty text converts to "", so empty strings sort before every other.
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) < 0;
}

bool operator>(const vxstring& a, const vxstring& b) {
    return strcasecmp(static_cast<const char*>(a), static_cast<const char*>(b)) > 0;
}
