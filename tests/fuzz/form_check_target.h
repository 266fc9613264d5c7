// Fuzz target: the server-side check of a submitted form, whose fields and
// companion rules (masks, ranges, numbers, date masks) all come from the
// request. Each input line is one field "name=value" (a line starting with
// "@" is an upload "name=client file name"). The messages of the check
// escape the request's bytes for the page: a page sent as UTF-8 must stay
// valid UTF-8 whatever bytes came in.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/vxstring.h"
#include "server/core/cgi_class.h"
#include "server/runtime/form_validation.h"
#include "server/runtime/script_context.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/server_setup.h"
#include "tests/support/utf8_text.h"

namespace zarvfuzz::form_check {

class KeptPage : public cgiClass {
public:
    int writeToClient(const char* data, int length) override {
        page.append(data, static_cast<size_t>(length));
        return length;
    }
    std::string page;
};

inline bool prepare() {
    prepareQuietServer();
    return true;
}

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = prepare();
    (void)ready;
    CScriptContext context;
    KeptPage* page = new KeptPage;
    context.output = page;
    // The first byte's low bit chooses the page's charset, so the messages'
    // escapes see the request's bytes both ways.
    if (size > 0 && (data[0] & 1) != 0)
        context.output->textCharset = HtmlCharset::Utf8;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= input.size()) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(at, end - at);
        at = end + 1;
        bool upload = !line.empty() && line[0] == '@';
        if (upload)
            line.erase(0, 1);
        size_t equals = line.find('=');
        std::string name = line.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        name.resize(std::strlen(name.c_str()));
        value.resize(std::strlen(value.c_str()));
        if (upload)
            context.output->uploads[vxstring(name.c_str())] = UploadEntry{value.c_str(), ""};
        else
            context.output->formVars[vxstring(name.c_str())] = value.c_str();
    }
    validateSubmittedForm(&context);
    if (context.output->textCharset == HtmlCharset::Utf8 && !zarvtest::isValidUtf8(page->page))
        std::abort();
    return 0;
}

}  // namespace zarvfuzz::form_check
