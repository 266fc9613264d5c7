#include "server/core/base/html_escape.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Plain bytes are gathered here and appended in pieces, so a text of any
// length is escaped without one allocation per byte.
class PlainRun {
public:
    explicit PlainRun(vxstring& out) : out_(out) {}
    void add(char c) {
        if (fill_ == sizeof(buffer_))
            flush();
        buffer_[fill_++] = c;
    }
    void flush() {
        if (fill_ > 0)
            out_.append(buffer_, fill_);
        fill_ = 0;
    }
    void entity(const char* text) {
        flush();
        out_ += text;
    }

private:
    vxstring& out_;
    char buffer_[1024];
    int fill_ = 0;
};

bool isNumericReference(unsigned char c) {
    return (c >= 180 && c <= 220) || c >= 224 || c == 160 || c == 161 || c == 163 || c == 165 ||
           c == 169;
}

// The length of the valid UTF-8 sequence that starts at p (a byte of 128 or
// above), or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
// The text ends with NUL, which is no continuation byte, so the checks stop
// there.
int utf8SequenceLength(const unsigned char* p) {
    auto inRange = [](unsigned char c, unsigned char low, unsigned char high) {
        return c >= low && c <= high;
    };
    unsigned char lead = p[0];
    if (inRange(lead, 0xC2, 0xDF))
        return inRange(p[1], 0x80, 0xBF) ? 2 : 0;
    if (inRange(lead, 0xE0, 0xEF)) {
        unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return inRange(p[1], low, high) && inRange(p[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (inRange(lead, 0xF0, 0xF4)) {
        unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return inRange(p[1], low, high) && inRange(p[2], 0x80, 0xBF) && inRange(p[3], 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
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
        p = next;
    }
    return HtmlCharset::Latin1;
}

int htmlEscapeText(vxstring& out, const char* text, int wrap, HtmlCharset charset) {
    out.clear();
    if (wrap)
        out += "<PRE>";
    PlainRun run(out);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p;
         ++p) {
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
                    int length = utf8SequenceLength(p);
                    if (length > 0) {
                        for (int i = 0; i < length; ++i)
                            run.add(static_cast<char>(p[i]));
                        p += length - 1;
                        break;
                    }
                }
                // On a UTF-8 page a byte that is no part of a letter would
                // leave the page invalid: it becomes the Latin-1 letter of
                // its value, as every byte does on other pages.
                if (isNumericReference(*p) || (*p >= 0x80 && charset == HtmlCharset::Utf8)) {
                    char ref[16];
                    std::snprintf(ref, sizeof ref, "&#%3d;", *p);
                    run.entity(ref);
                } else {
                    run.add(static_cast<char>(*p));
                }
        }
    }
    run.flush();
    if (wrap)
        out += "</PRE>";
    return 1;
}
