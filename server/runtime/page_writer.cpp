/*
 * Sends page text either to the request output or, while the context's mailTarget is set, into the
 * mail body being composed. The literal-text and expression executors both go through writeOrMail,
 * so each of them follows the same switch between the page and the mail.
 */
#include "server/runtime/page_writer.h"

#include <cstring>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/output_expr.h"
#include "server/core/cgi_class.h"
#include "server/core/base/script_value.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

void writeOrMail(CScriptContext* context, const char* text, int length) {
    cgiClass* output = context->output;
    // When mailTarget is 0 the bytes go to the page. A null output drops them without raising
    // anything.
    if (context->mailTarget == 0) {
        if (output != nullptr)
            output->writeBytes(text, length);
        return;
    }
    // In mail mode only the text pointer is handed to appendMailBody. A failed append raises its
    // error on that same output.
    if (!appendMailBody(context, output, text))
        raiseScriptError(context, ErrorCode::OUTPUT_FAILED, output, nullptr, 0);
}

void writeOrMail(CScriptContext* context, const vxstring& text) {
    writeOrMail(context, static_cast<const char*>(text), static_cast<int>(text.length()));
}

int execTextOutput(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    // A null literal is written as the empty text, so strlen never receives null.
    const char* text = instruction->text != nullptr ? instruction->text : "";
    writeOrMail(context, text, static_cast<int>(std::strlen(text)));
    return 1;
}

int execExprOutput(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    // A missing expression slot fails the executor with 0. A failed evaluation returns 1 instead.
    if (instruction->slots == nullptr || instruction->slotCount < 1)
        return 0;
    CScriptValue value;
    // A failed evaluation has reported itself; the page goes on without the text.
    if (!evaluateExpression(context, instruction->slots[OutputExprSlot::Expr], value))
        return 1;
    writeOrMail(context, value.asString());
    return 1;
}
