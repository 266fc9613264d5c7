#include "server/net/header_words.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/vxstring.h"
#include "server/core/net_routines.h"

namespace {

// The longest an encoded word may be, and a line that holds one (RFC 2047).
constexpr std::size_t kMaxEncodedWord = 75;
constexpr std::size_t kMaxEncodedLine = 76;

const char* const kAsciiState = "\x1b(B";

// How a charset's bytes make characters.
enum class CharsetFamily {
    SingleByte,  // every byte a character
    Utf8,
    ShiftJis,    // 0x81-0x9F and 0xE0-0xFC lead a two-byte character
    EucJp,       // 0x8E leads two bytes, 0x8F three, 0xA1-0xFE two
    DoubleByte,  // GBK, GB2312, Big5, EUC-KR, UHC: 0x81-0xFE leads two bytes
    Gb18030,     // as DoubleByte, and four bytes when a digit follows the lead
    Iso2022Jp,   // 7-bit, two-byte characters between escape sequences
    Other,       // unknown: cut only between ASCII characters
};

bool named(const std::string& charset, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (strcasecmp(charset.c_str(), name) == 0)
            return true;
    }
    return false;
}

bool startsWith(const std::string& charset, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
        if (strncasecmp(charset.c_str(), prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

CharsetFamily familyOf(const std::string& charset) {
    if (named(charset, {"utf-8", "utf8"}))
        return CharsetFamily::Utf8;
    if (startsWith(charset, {"iso-8859-", "iso8859-", "windows-125", "cp125", "us-ascii", "ascii",
                             "koi8-", "latin"}))
        return CharsetFamily::SingleByte;
    if (named(charset, {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis",
                        "windows-31j", "cp932", "ms932"}))
        return CharsetFamily::ShiftJis;
    if (named(charset, {"euc-jp", "eucjp", "x-euc-jp", "cseucpkdfmtjapanese"}))
        return CharsetFamily::EucJp;
    if (startsWith(charset, {"iso-2022-jp", "csiso2022jp"}))
        return CharsetFamily::Iso2022Jp;
    if (named(charset, {"gb18030"}))
        return CharsetFamily::Gb18030;
    if (startsWith(charset, {"big5"}) ||
        named(charset, {"gbk", "gb2312", "euc-cn", "cp936", "ms936", "windows-936", "euc-kr",
                        "ks_c_5601-1987", "cp949", "uhc", "windows-949"}))
        return CharsetFamily::DoubleByte;
    return CharsetFamily::Other;
}

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// The bytes of the character that starts at `at` (at least one).
std::size_t characterLength(CharsetFamily family, const std::string& text, std::size_t at) {
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(at);
    std::size_t length = 1;
    switch (family) {
        case CharsetFamily::Utf8:
            length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
            // A broken sequence ends where its continuation does.
            for (std::size_t k = 1; k < length; ++k) {
                if (at + k >= text.size() || (byte(at + k) & 0xc0) != 0x80)
                    return k;
            }
            break;
        case CharsetFamily::ShiftJis:
            length = inRange(c, 0x81, 0x9f) || inRange(c, 0xe0, 0xfc) ? 2 : 1;
            break;
        case CharsetFamily::EucJp:
            length = c == 0x8f ? 3 : c == 0x8e || inRange(c, 0xa1, 0xfe) ? 2 : 1;
            break;
        case CharsetFamily::DoubleByte:
            length = inRange(c, 0x81, 0xfe) ? 2 : 1;
            break;
        case CharsetFamily::Gb18030:
            if (inRange(c, 0x81, 0xfe))
                length = at + 1 < text.size() && inRange(byte(at + 1), 0x30, 0x39) ? 4 : 2;
            break;
        case CharsetFamily::Other:
            // In every charset that keeps ASCII as it is, a byte below 0x80
            // after another is a character of its own: a cut after it is safe.
            while (at + length < text.size() &&
                   !(byte(at + length - 1) < 0x80 &&
                     (at + length < 2 || byte(at + length - 2) < 0x80)))
                ++length;
            break;
        default:
            break;
    }
    return std::min(length, text.size() - at);
}

// A piece of the text that no word boundary may cut: a character, or in
// ISO-2022-JP an escape sequence. `state` is the escape sequence in force
// after the piece ("" for ASCII).
struct Piece {
    std::size_t at;
    std::size_t length;
    bool escape;
    std::string state;
};

// The length of the escape sequence at `at`: ESC, intermediate bytes, a
// final byte.
std::size_t escapeLength(const std::string& text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && inRange(static_cast<unsigned char>(text[end]), 0x20, 0x2f))
        ++end;
    return std::min(end + 1, text.size()) - at;
}

std::vector<Piece> piecesOf(CharsetFamily family, const std::string& text) {
    std::vector<Piece> pieces;
    std::string state;
    bool twoByte = false;
    for (std::size_t at = 0; at < text.size();) {
        Piece piece{at, 1, false, state};
        if (family == CharsetFamily::Iso2022Jp && text[at] == '\x1b') {
            piece.length = escapeLength(text, at);
            piece.escape = true;
            std::string sequence = text.substr(at, piece.length);
            // A designation of the set the characters come from (G0).
            if (sequence.size() >= 3 && (sequence[1] == '(' || sequence[1] == '$')) {
                state = sequence == kAsciiState ? "" : sequence;
                twoByte = sequence[1] == '$';
            }
            piece.state = state;
        } else if (family == CharsetFamily::Iso2022Jp) {
            piece.length = twoByte && static_cast<unsigned char>(text[at]) >= 0x21 ? 2 : 1;
            piece.length = std::min(piece.length, text.size() - at);
        } else {
            piece.length = characterLength(family, text, at);
        }
        pieces.push_back(piece);
        at += piece.length;
    }
    return pieces;
}

// The bytes a word of at most `limit` characters carries in base64.
std::size_t bytesFor(const std::string& charset, std::size_t limit) {
    std::size_t frame = charset.size() + 7;  // "=?" charset "?B?" ... "?="
    return limit > frame ? (limit - frame) / 4 * 3 : 0;
}

}  // namespace

std::string encodeHeaderWord(const std::string& charset, const std::string& text) {
    vxstring encoded;
    base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                 encoded);
    return "=?" + charset + "?B?" +
           std::string(static_cast<const char*>(encoded), encoded.length()) + "?=";
}

bool needsEncodedWords(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1b')
            return true;
    }
    return false;
}

std::string encodeHeaderWords(const std::string& charset, const std::string& text,
                              std::size_t firstColumn, std::size_t lineLimit) {
    CharsetFamily family = familyOf(charset);
    // A stateful text this reader does not know (an escape or a shift in
    // another charset) is not cut at all.
    bool unknownShifts = family == CharsetFamily::Other &&
                         text.find_first_of(std::string("\x1b\x0e\x0f", 3)) != std::string::npos;
    std::vector<Piece> pieces =
        unknownShifts ? std::vector<Piece>{{0, text.size(), false, ""}} : piecesOf(family, text);
    lineLimit = std::min(lineLimit, kMaxEncodedLine);
    std::string words;
    std::size_t next = 0;
    bool first = true;
    do {
        std::size_t lineRoom =
            first && firstColumn < lineLimit ? lineLimit - firstColumn : lineLimit - 1;
        std::size_t limit = bytesFor(charset, std::min(lineRoom, kMaxEncodedWord));
        // A word that starts inside a two-byte set opens with its
        // designation; one that ends there goes back to ASCII, so that each
        // word decodes on its own.
        std::string bytes;
        if (next < pieces.size() && !pieces[next].escape && next > 0)
            bytes = pieces[next - 1].state;
        std::size_t end = next;
        while (end < pieces.size()) {
            const Piece& piece = pieces[end];
            std::size_t closing = piece.state.empty() ? 0 : std::strlen(kAsciiState);
            if (end > next && bytes.size() + piece.length + closing > limit)
                break;
            bytes.append(text, piece.at, piece.length);
            ++end;
        }
        if (end > next && !pieces[end - 1].state.empty())
            bytes += kAsciiState;
        if (!first)
            words += "\r\n ";
        words += encodeHeaderWord(charset, bytes);
        next = end;
        first = false;
    } while (next < pieces.size());
    return words;
}

std::vector<std::string> charsetCharacters(const std::string& charset, const std::string& text) {
    std::vector<std::string> characters;
    for (const Piece& piece : piecesOf(familyOf(charset), text))
        characters.push_back(text.substr(piece.at, piece.length));
    return characters;
}
