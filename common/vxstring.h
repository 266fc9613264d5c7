#pragma once

#include <cstdint>

// vxstring: the system's own copy-on-write text.
//
// Buffer layout: byte 0 is the share count, bytes 1..length hold the text,
// byte length+1 is a NUL, the rest up to capacity is free room. The share
// count is the number of *further* holders (0 = one holder, 255 = 256
// holders); a copy of a buffer whose count is already 255 gets an exact
// private copy instead of sharing. The count is a plain byte without a lock:
// strings that share a buffer belong to one thread at a time, and values
// handed to another thread must be copied with their text duplicated.
//
// Allocation policies (n = text bytes to hold):
//   slack   (allocate)          asked size + 258
//   growth  (allocate_bygrowth) m + m * s_64BasedPercent / 64, m = length + n + 2
//   exact   (exact_copy)        n + 2
//   economy (economy_inc_size)  length + n + 2
// A private buffer is reused whenever the new text fits (n <= capacity - 2).
//
// No member throws; exhausted memory is reported only by copy/exact_copy
// (result 0, string left empty without buffer), every other member leaves
// the string unchanged when it cannot get a buffer.
//
// Ordering: operator< is byte-wise (strcmp) and is the key order of
// case-sensitive maps. operator> is case-insensitive (strcasecmp) and is the
// key order of every map keyed by names compared without regard to case,
// e.g. std::map<vxstring, T, std::greater<vxstring>>: such a map holds its
// greatest name first, and ascending listings walk it from its end.
class vxstring {
public:
    // Growth numerator, in 64ths: buffers grow by one eighth.
    static const int s_64BasedPercent = 8;

    // The empty string's construction, destruction and swap are inline: every
    // script value holds a vxstring, and most values of a computation never
    // get a buffer.
    vxstring() : m_buffer(nullptr), m_length(0), m_capacity(0) {}
    vxstring(const char* text);
    vxstring(const vxstring& other);
    ~vxstring() {
        if (m_buffer)
            release();
    }

    vxstring& operator=(const vxstring& other);
    vxstring& operator=(const char* text);
    vxstring& operator<<(const char* text);

    // Makes this string and `other` hold one buffer; when other's buffer is
    // saturated, this string takes an exact copy and other moves onto it.
    void advance_equal(vxstring& other);

    // Set the text to n bytes (the caller has detached first). 1, or 0 when
    // memory is exhausted (the string is then empty without buffer).
    int copy(const char* bytes, int n);
    int exact_copy(const char* bytes, int n);

    // Access.
    int length() const { return m_length; }
    bool empty() const { return m_length == 0; }
    char* GetBufferPtr() const { return m_buffer ? m_buffer + 1 : nullptr; }
    void SetLength(int n);

    // The text, or a static "" when the length is 0 (never null).
    operator const char*() const;
    operator char*();
    operator unsigned char*();
    operator void*();

    char charAt(int i) const;
    const char* stringFrom(int i) const;
    int findChar(char c) const;
    int find(char c, int from) const;
    int find(const char* s, int from) const;
    bool isBlank() const;

    // Changing the text; each first detaches from a shared buffer.
    vxstring& operator+=(const vxstring& other);
    vxstring& operator+=(const char* text);
    vxstring& operator+=(char c);
    void concatenate(const char* bytes, int n);
    void append(const char* bytes, int n);
    void insertCharAt(char c, int i);
    void insertStringAt(const char* bytes, int n, int i);
    void setCharAt(char c, int i);
    void strSubstitute(const char* from, const char* to);
    char deleteTailChr();
    char deleteHeadChr();
    char deleteCharAt(int i);
    void deleteTailStr(int i);
    int deleteSubStr(int from, int to);
    int rm_headtail(char c);
    void RemoveTailWhiteCharacters();
    void toLowerCase();
    void toUpperCase();
    void clear();
    // Exchanges the two texts' buffers; nothing is copied or shared anew.
    void swap(vxstring& other) noexcept {
        char* buffer = m_buffer;
        int32_t length = m_length;
        int32_t capacity = m_capacity;
        m_buffer = other.m_buffer;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        other.m_buffer = buffer;
        other.m_length = length;
        other.m_capacity = capacity;
    }
    int dereference();
    void resize(int n);
    void economy_inc_size(int n);
    void setQuoted(const char* s);

    vxstring substr(int from, int n) const;

    // URL coding of the value text form: letters and digits stay, a space is
    // "%20", every other byte "%XX". doURLdecode appends the field at `cursor`
    // (up to the next "&" or the end) to `out` and leaves the cursor past the
    // "&" or on the terminating NUL; always 1.
    static void doURLencode(vxstring& s);
    static int doURLdecode(char*& cursor, vxstring& out);

    // Read-only views of the buffer bookkeeping (0 without a buffer), for
    // checks of the allocation and sharing rules.
    int capacity() const { return m_capacity; }
    int shareCount() const { return m_buffer ? static_cast<unsigned char>(m_buffer[0]) : 0; }

private:
    static const int kShareLimit = 255;
    static const int kSlackRoom = 258;

    // Each replaces the buffer by a new private one, keeping the text.
    bool allocate(int64_t size);        // slack: size + 258
    bool allocate_bygrowth(int64_t n);  // growth, for n more bytes
    bool reallocate(int64_t total);     // exactly `total` bytes
    void release();
    bool detach();
    void terminate();
    bool saturated() const;

    char* m_buffer;
    int32_t m_length;
    int32_t m_capacity;
};

bool operator<(const vxstring& a, const vxstring& b);
bool operator>(const vxstring& a, const vxstring& b);
