/*
 * Implements the built-ins that turn a value into text fit for a URL or a web page. Each one
 * evaluates its first argument through evaluateHtmlText, which leaves the value converted to a
 * string in result, then rewrites that text and stores the rewritten text back in result.
 */
#include "server/builtins/html_builtins.h"

#include <string>
#include <string_view>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/core/base/html_escape.h"
#include "server/core/cgi_class.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"

namespace {

int evaluateHtmlText(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    // Returns 0 when there is no argument or it fails to evaluate; otherwise result holds the
    // value as a string.
    if (count < 1 || !evaluateExpression(context, args[0], result))
        return 0;
    result.convertTo(VT_STRING);
    return 1;
}

}  // namespace

int builtinURLEncodedFormat(CScriptContext* context, ExprNode** args, int count,
                            CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateHtmlText(context, args, count, result))
        return 0;
    vxstring text = result.asString();
    vxstring::doURLencode(text);
    result.setString(text);
    return 1;
}

// A pair of line feeds starts a new paragraph, a single one joins its lines
// with a space; carriage returns are dropped first.
int builtinParagraphFormat(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateHtmlText(context, args, count, result))
        return 0;
    const vxstring& source = result.asString();
    std::string_view text(static_cast<const char*>(source), static_cast<size_t>(source.length()));
    std::string out;
    out.reserve(text.size() + 16);
    // Carriage returns are removed before the line-feed scan, so "a\r\n\r\nb" counts as a
    // paragraph break.
    for (char c : text)
        if (c != '\r')
            out += c;
    std::string formatted;
    formatted.reserve(out.size() + 16);
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\n') {
            formatted += out[i];
        } else if (i + 1 < out.size() && out[i + 1] == '\n') {
            formatted += "<P>\n";
            ++i;
        } else {
            formatted += ' ';
        }
    }
    // A closing "<P>" is always appended, even to the empty text.
    formatted += "<P>";
    vxstring paragraphs;
    paragraphs.copy(formatted.data(), static_cast<int>(formatted.size()));
    result.setString(paragraphs);
    return 1;
}

int builtinHtmlFormat(CScriptContext* context, int mode, ExprNode** args, int count,
                      CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateHtmlText(context, args, count, result))
        return 0;
    vxstring text = result.asString();
    vxstring escaped;
    // escaped is sized to the input's length before htmlEscapeText writes into it; mode 1 is
    // passed as 1 and any other mode as 0.
    escaped.resize(text.length());
    htmlEscapeText(escaped, text, mode == 1 ? 1 : 0, htmlCharsetOf(context->output));
    result.setString(escaped);
    return 1;
}
