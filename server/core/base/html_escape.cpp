#include "server/core/base/html_escape.h"

#include <cstdio>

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

}  // namespace

int htmlEscapeText(vxstring& out, const char* text, int wrap) {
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
            case '&':
                run.entity("&amp;");
                break;
            case '`':
                run.entity("&#96;");
                break;
            case '\r':
                break;
            default:
                if (isNumericReference(*p)) {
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
