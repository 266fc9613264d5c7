/*
 * Escapes text for HTML and finds the charset that decides how bytes of 128 and above are escaped.
 * htmlCharsetOfContentType walks the Content-Type parameters for charset. htmlEscapeText goes
 * through the text byte by byte. Plain bytes are gathered in a PlainRun, and each entity flushes
 * the pending bytes before it is appended, so the output keeps the text's order.
 */
#include "server/core/base/html_escape.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/base/utf8_text.h"

namespace {

// Plain bytes are gathered here and appended in pieces, so a text of any
// length is escaped without one allocation per byte.
class PlainRun {
public:
    explicit PlainRun(vxstring& out) : out_(out) {}
    void add(char c) {
        // A full buffer is flushed first, so a long text goes out in pieces of 1024 bytes.
        if (fill_ == sizeof(buffer_))
            flush();
        buffer_[fill_++] = c;
    }
    void flush() {
        if (fill_ > 0)
            out_.append(buffer_, fill_);
        fill_ = 0;
    }
    // Flushing first puts the pending plain bytes ahead of the entity.
    void entity(const char* text) {
        flush();
        out_ += text;
    }

private:
    vxstring& out_;
    char buffer_[1024];
    int fill_ = 0;
};

// These bytes become numeric references with either charset; other bytes of 128 and above are kept
// as they are on a Latin-1 page.
bool isNumericReference(unsigned char c) {
    return (c >= 180 && c <= 220) || c >= 224 || c == 160 || c == 161 || c == 163 || c == 165 ||
           c == 169;
}

std::string trimmedParameter(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    return std::string(begin, end);
}

}  // namespace

HtmlCharset htmlCharsetOfContentType(const char* contentType) {
    if (contentType == nullptr)
        return HtmlCharset::Latin1;
    // The parameters follow the media type, each after a ";".
    for (const char* p = std::strchr(contentType, ';'); p != nullptr;) {
        const char* begin = p + 1;
        const char* next = std::strchr(begin, ';');
        const char* end = next != nullptr ? next : begin + std::strlen(begin);
        // A parameter without "=" is passed over. Example: in `text/html; Charset = "UTF-8"` the
        // name trims to "Charset", and the value loses its quotes to give "UTF-8", so the result
        // is Utf8.
        const char* equals = static_cast<const char*>(std::memchr(begin, '=', end - begin));
        if (equals != nullptr &&
            strcasecmp(trimmedParameter(begin, equals).c_str(), "charset") == 0) {
            std::string value = trimmedParameter(equals + 1, end);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return strcasecmp(value.c_str(), "utf-8") == 0 || strcasecmp(value.c_str(), "utf8") == 0
                       ? HtmlCharset::Utf8
                       : HtmlCharset::Latin1;
        }
        // A null next ends the loop after the last parameter.
        p = next;
    }
    return HtmlCharset::Latin1;
}

int htmlEscapeText(vxstring& out, const char* text, int wrap, HtmlCharset charset) {
    out.clear();
    if (wrap)
        out += "<PRE>";
    PlainRun run(out);
    // A null text escapes as an empty one.
    const auto* begin = reinterpret_cast<const unsigned char*>(text ? text : "");
    const unsigned char* end = begin + std::strlen(reinterpret_cast<const char*>(begin));
    for (const unsigned char* p = begin; *p; ++p) {
        switch (*p) {
            case '<':
                run.entity("&lt;");
                break;
            case '>':
                run.entity("&gt;");
                break;
            case '"':
                run.entity("&quot;");
                break;
            case '\'':
                run.entity("&#39;");
                break;
            case '&':
                run.entity("&amp;");
                break;
            case '`':
                run.entity("&#96;");
                break;
            case '\r':
                break;
            default:
                if (*p >= 0x80 && charset == HtmlCharset::Utf8) {
                    // A length of 0 means no valid sequence starts at p, so the byte falls through
                    // to the reference below.
                    std::size_t length = utf8SequenceLength(p, static_cast<std::size_t>(end - p));
                    if (length > 0) {
                        for (std::size_t i = 0; i < length; ++i)
                            run.add(static_cast<char>(p[i]));
                        // One less than the length, because the loop's increment steps past the
                        // last byte.
                        p += length - 1;
                        break;
                    }
                }
                // On a UTF-8 page a byte that is no part of a letter would
                // leave the page invalid: it becomes the Latin-1 letter of
                // its value, as every byte does on other pages.
                if (isNumericReference(*p) || (*p >= 0x80 && charset == HtmlCharset::Utf8)) {
                    char ref[16];
                    // Every byte that reaches here is at least 128, so it prints as three digits;
                    // a lone 0xC3 on a UTF-8 page becomes "&#195;".
                    std::snprintf(ref, sizeof ref, "&#%3d;", *p);
                    run.entity(ref);
                } else {
                    run.add(static_cast<char>(*p));
                }
        }
    }
    // Bytes still pending must go out before the closing "</PRE>".
    run.flush();
    if (wrap)
        out += "</PRE>";
    return 1;
}
