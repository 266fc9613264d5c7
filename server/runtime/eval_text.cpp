// The run-time evaluation of an expression text: one expression, or a
// double-quoted text holding expressions between "#" characters.
#include <memory>
#include <new>

#include "common/vxstring.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/script_lexer.h"
#include "server/runtime/eval_expr.h"

int evaluateExpressionText(CScriptContext* context, const char* text, CScriptValue& value) {
    vxstring work(text != nullptr ? text : "");
    if (work.find('#', 0) >= 0 && isQuotedText(work)) {
        std::unique_ptr<ScriptLexer> lexer(new (std::nothrow) ScriptLexer);
        if (!lexer || !rewriteHashString(*lexer, work))
            return 0;
    }
    return evaluateExpressionString(context, work, value);
}
