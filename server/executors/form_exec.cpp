/*
 * Runs the form tags. kelform writes a FORM element and opens a JavaScript check function in the
 * context's validationCode, numbered by the per-request form counter. kelinput and kelselect
 * inside its body write their elements and append their checks to that function, flagging in
 * scriptLibraryFlags the client library groups those checks call. After the body, kelform appends
 * the OnSubmit code and closes the function. kelselect can also write OPTION elements from a
 * query's rows; CurrentQueryScope makes that query current for the walk and puts its row position
 * back afterwards.
 */
#include "server/executors/form_exec.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/form.h"
#include "server/compiler/opcodes/input.h"
#include "server/compiler/opcodes/select.h"
#include "server/compiler/script_lexer.h"
#include "server/core/cgi_class.h"
#include "server/core/base/script_value.h"
#include "server/objects/row_list.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/session_params.h"
#include "server/runtime/variables.h"

using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// The error function written into a check when the tag names none; chooseOnError flags
// LIBRARY_ON_ERROR whenever it puts this name in.
const char kDefaultOnError[] = "_Zarv_onError";

// A group the page's script block must carry; one already written stays so.
void needLibraryGroup(CScriptContext* context, ClientLibraryGroup group) {
    // Only a zero flag is raised to 1, so any other non-zero value a flag already holds is kept as
    // it is.
    if (context->scriptLibraryFlags[group] == 0)
        context->scriptLibraryFlags[group] = 1;
}

// The end of every check: the error function is called with the form, the
// field, its value and the message, and a false answer stops the submit.
void appendErrorTail(vxstring& code, const char* onError, const char* name, const char* message) {
    // With onError _Zarv_onError, name age and message "Error in age", this writes a block that
    // calls _Zarv_onError(_ZV_this, _ZV_this.age, _ZV_this.age.value, "Error in age") and returns
    // false when that call answers false; the block is the body of the if that appendCheckHead
    // opened.
    code += "  {\n    if (!";
    code += onError;
    code += "(_ZV_this, _ZV_this.";
    code += name;
    code += ", _ZV_this.";
    code += name;
    code += ".value, \"";
    code += message;
    code += "\"))\n    {\n      return false;\n    }\n  }\n";
}

// Writes "  if (!function(" and nothing more: each append*Check adds its arguments and the closing
// "))" after it. A required check on age of type TEXT thus reads if
// (!_Zarv_hasValue(_ZV_this.age,"TEXT")) and is followed by the error tail.
void appendCheckHead(vxstring& code, const char* function) {
    code += "  if (!";
    code += function;
    code += "(";
}

// Evaluated slots of kelinput, in slot order.
struct InputAttrs {
    vxstring type, name, value, required, validate, onValidate, message, onError;
    // -1 is the slot default and means the attribute is left out; writeInputElement tests for
    // exactly -1.
    int size = -1;
    int maxLength = -1;
    vxstring checked;
    // Non-zero makes VALUE appear even when the value text is empty.
    int valueGiven = 0;
};

int evaluateInputAttrs(CScriptContext* context, const Instruction* instruction, InputAttrs& a) {
    // The && chain stops at the first slot that fails, so later slots are not evaluated and the
    // struct is only partly filled when 0 comes back.
    return slotText(context, instruction, InputSlot::Type, a.type) &&
           slotText(context, instruction, InputSlot::Name, a.name) &&
           slotText(context, instruction, InputSlot::Value, a.value) &&
           slotText(context, instruction, InputSlot::Required, a.required) &&
           slotText(context, instruction, InputSlot::Validate, a.validate) &&
           slotText(context, instruction, InputSlot::OnValidate, a.onValidate) &&
           slotText(context, instruction, InputSlot::Message, a.message) &&
           slotText(context, instruction, InputSlot::OnError, a.onError) &&
           slotInt(context, instruction, InputSlot::Size, -1, a.size) &&
           slotInt(context, instruction, InputSlot::MaxLength, -1, a.maxLength) &&
           slotText(context, instruction, InputSlot::Checked, a.checked) &&
           slotInt(context, instruction, InputSlot::ValueGiven, 0, a.valueGiven);
}

// Expects a.type already upper-cased, as execKelInput does, because RADIO, CHECKBOX and TEXT are
// compared case-sensitively. For type TEXT, name age, an empty value with valueGiven 0, size 5 and
// maxLength 10 it writes <INPUT TYPE="TEXT" NAME="age" SIZE="5" MAXLENGTH="10">.
void writeInputElement(CScriptContext* context, const InputAttrs& a) {
    const char* type = a.type;
    bool choice = std::strcmp(type, "RADIO") == 0 || std::strcmp(type, "CHECKBOX") == 0;
    vxstring tag("<INPUT TYPE=\"");
    tag += type;
    tag += "\" NAME=\"";
    tag += a.name;
    tag += "\"";
    if (!a.value.empty() || a.valueGiven != 0) {
        tag += " VALUE=\"";
        tag += a.value;
        tag += "\"";
    }
    // Radio buttons and checkboxes never get SIZE; MAXLENGTH below is written only for TEXT.
    if (a.size != -1 && !choice) {
        tag += " SIZE=\"";
        tag += std::to_string(a.size).c_str();
        tag += "\"";
    }
    if (a.maxLength != -1 && std::strcmp(type, "TEXT") == 0) {
        tag += " MAXLENGTH=\"";
        tag += std::to_string(a.maxLength).c_str();
        tag += "\"";
    }
    // CHECKED is added only to a radio button or checkbox whose Checked slot is Yes, in any case.
    if (choice && strcasecmp(a.checked, "Yes") == 0)
        tag += " CHECKED";
    tag += ">\n";
    context->output->writeText(tag);
}

// The text between "(" and the next ")" (or the end); false without "(".
bool parenthesised(const char* text, std::string& inside) {
    // "date(dd / mm / yyyy)" gives "dd / mm / yyyy"; "mask(999" with no closing parenthesis gives
    // "999".
    const char* open = std::strchr(text, '(');
    if (open == nullptr)
        return false;
    const char* close = std::strchr(open + 1, ')');
    inside = close != nullptr ? std::string(open + 1, close) : std::string(open + 1);
    return true;
}

// One bound of range(min,max): a value with optional sign read from the
// text; "null" when nothing is there or it is not a number.
std::string rangeBound(const char* text) {
    ScriptLexer lexer;
    // -1 makes "#" plain text to the lexer, as in rewriteThisReferences.
    lexer.hashMode = -1;
    vxstring value;
    // A token end before any value, or a value that is not numeric, makes the bound the JavaScript
    // literal null, which the generated call passes in its place.
    if (readSignedValue(lexer, text, 1, value) == TOK_END || !isNumericText(value))
        return "null";
    return static_cast<const char*>(value);
}

// The check Validate asks for; nothing for an unknown kind.
void appendValidateCheck(CScriptContext* context, const InputAttrs& a, vxstring& message) {
    const char* validate = a.validate;
    vxstring& code = context->validationCode;
    std::string inside;
    // Any validate text that starts with "date" in any case takes this branch, with or without a
    // parenthesised format. integer and float must match the whole text, while range and mask are
    // found anywhere in it, and range is tested before mask.
    if (strncasecmp(validate, "date", 4) == 0) {
        std::string format = "mm/dd/yyyy";
        if (parenthesised(validate, inside)) {
            // Spaces and tabs are dropped, so "date(dd / mm / yyyy)" checks the format
            // "dd/mm/yyyy".
            format.clear();
            for (char c : inside)
                if (c != ' ' && c != '\t')
                    format += c;
        }
        // execKelInput leaves the message empty only for a Validate of exactly "date" with no
        // Message, so only then is this text built: for a field born it reads "Please enter born
        // mm/dd/yyyy".
        if (message.empty()) {
            message = "Please enter ";
            message += a.name;
            message += " ";
            message += format.c_str();
        }
        appendValueArgCheck(code, "_Zarv_checkdate", a.onError, a.name, format.c_str(), message);
        needLibraryGroup(context, LIBRARY_DATE_NUMBER);
    } else if (strcasecmp(validate, "integer") == 0) {
        appendValueCheck(code, "_Zarv_checkinteger", a.onError, a.name, message);
        needLibraryGroup(context, LIBRARY_DATE_NUMBER);
    } else if (strcasecmp(validate, "float") == 0) {
        appendValueCheck(code, "_Zarv_checknumber", a.onError, a.name, message);
        needLibraryGroup(context, LIBRARY_DATE_NUMBER);
    } else if (strcasestr(validate, "range") != nullptr) {
        // Without "(" no range check is written and no library group is flagged.
        const char* open = std::strchr(validate, '(');
        if (open == nullptr)
            return;
        // min is read from the text after "(" and max from the text after the first comma anywhere
        // in the validate text; with no comma, as in "range(5)", max is "null".
        const char* comma = std::strchr(validate, ',');
        std::string min = rangeBound(open + 1);
        std::string max = comma != nullptr ? rangeBound(comma + 1) : "null";
        appendRangeCheck(code, "_Zarv_checkrange", a.onError, a.name, min.c_str(), max.c_str(),
                         message);
        needLibraryGroup(context, LIBRARY_DATE_NUMBER);
    } else if (strcasestr(validate, "mask") != nullptr) {
        // The mask is the raw text inside the parentheses, spaces kept, passed as the quoted
        // argument of _Zarv_checkmask; without "(" nothing is written or flagged.
        if (!parenthesised(validate, inside))
            return;
        appendValueArgCheck(code, "_Zarv_checkmask", a.onError, a.name, inside.c_str(), message);
        needLibraryGroup(context, LIBRARY_MASK);
    }
}

// An error function named by the tag, or the library's own (then needed).
void chooseOnError(CScriptContext* context, vxstring& onError) {
    // A named function is used as given, and no library group is flagged for it.
    if (!onError.empty())
        return;
    onError = kDefaultOnError;
    needLibraryGroup(context, LIBRARY_ON_ERROR);
}

// While options are written the query is the context's current one, its
// rows marked as looped over; both come back however the walk ends.
class CurrentQueryScope {
public:
    // When query is null only currentRow is saved and restored; the loop mark and row position are
    // touched only for a real query.
    CurrentQueryScope(CScriptContext* context, CZarvRecordset* query)
        : context_(context), query_(query), savedRow_(context->currentRow) {
        if (query_ == nullptr)
            return;
        // The earlier inLoop mark is kept and set back on exit, so a query an enclosing loop
        // already marked stays marked.
        savedMark_ = query_->rows().inLoop;
        query_->rows().inLoop = 1;
        context_->currentRow = query_;
        // The row number and cursor are saved before the walk moves the rows; the destructor
        // restores them before it sets the loop mark back.
        query_->rows().savePosition(savedNumber_, savedCursor_);
    }
    ~CurrentQueryScope() {
        context_->currentRow = savedRow_;
        if (query_ == nullptr)
            return;
        query_->rows().restorePosition(savedNumber_, savedCursor_);
        query_->rows().inLoop = savedMark_;
    }
    CurrentQueryScope(const CurrentQueryScope&) = delete;
    CurrentQueryScope& operator=(const CurrentQueryScope&) = delete;

private:
    CScriptContext* context_;
    CZarvRecordset* query_;
    // Taken even for a null query, so the destructor sets currentRow back in every case.
    CZarvRecordset* savedRow_;
    int savedMark_ = 0;
    int savedNumber_ = 0;
    RowNode* savedCursor_ = nullptr;
};

// A missing expression gives empty text and success, so a kelselect without Value or Display
// writes empty option values or texts; 0 comes back only when evaluation fails.
int evaluateText(CScriptContext* context, ExprNode* chain, vxstring& text) {
    text.clear();
    if (chain == nullptr)
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, chain, value))
        return 0;
    // updateText brings the value's text form up to date before asString reads it, so a number
    // comes out as its text.
    value.updateText();
    text = value.asString();
    return 1;
}

}  // namespace

// --- generated checks ---------------------------------------------------------

void appendRequiredCheck(vxstring& code, const char* function, const char* onError,
                         const char* name, const char* type, const char* message) {
    appendCheckHead(code, function);
    code += "_ZV_this.";
    code += name;
    code += ",\"";
    code += type;
    code += "\"))\n";
    appendErrorTail(code, onError, name, message);
}

void appendCustomCheck(vxstring& code, const char* function, const char* onError, const char* name,
                       const char* message) {
    appendCheckHead(code, function);
    code += "_ZV_this, _ZV_this.";
    code += name;
    code += ", _ZV_this.";
    code += name;
    code += ".value))\n";
    appendErrorTail(code, onError, name, message);
}

void appendValueCheck(vxstring& code, const char* function, const char* onError, const char* name,
                      const char* message) {
    appendCheckHead(code, function);
    code += "_ZV_this.";
    code += name;
    code += ".value))\n";
    appendErrorTail(code, onError, name, message);
}

void appendValueArgCheck(vxstring& code, const char* function, const char* onError,
                         const char* name, const char* argument, const char* message) {
    appendCheckHead(code, function);
    code += "_ZV_this.";
    code += name;
    code += ".value, \"";
    code += argument;
    code += "\"))\n";
    appendErrorTail(code, onError, name, message);
}

void appendRangeCheck(vxstring& code, const char* function, const char* onError, const char* name,
                      const char* min, const char* max, const char* message) {
    appendCheckHead(code, function);
    code += "_ZV_this.";
    code += name;
    code += ".value, ";
    code += min;
    code += ", ";
    code += max;
    code += "))\n";
    appendErrorTail(code, onError, name, message);
}

void rewriteThisReferences(CScriptContext*, const char* text, vxstring& out) {
    // Walks the tokens and copies the whole source span each one consumed, skipped text included,
    // so everything except the rewritten tokens is copied byte for byte: "return check(this);"
    // becomes "return check(_ZV_this);".
    out.clear();
    if (text == nullptr)
        return;
    ScriptLexer lexer;
    lexer.hashMode = -1;  // "#" is plain script text here
    vxstring token;
    for (;;) {
        // from marks where this token's span starts, including any text the lexer skips before the
        // token.
        int from = lexer.position;
        if (nextToken(lexer, text, token) == TOK_END) {
            // At the end, the rest of the text after the last token is copied unchanged.
            out += text + from;
            return;
        }
        int length = lexer.position - from;
        int tokenLength = token.length();
        // Both tests must pass: the token reads "this" and the four source characters ending the
        // span are "this". A token whose text is "this" but that is written differently in the
        // source is copied unchanged.
        if (std::strcmp(token, "this") == 0 && length >= tokenLength &&
            std::strncmp(text + lexer.position - tokenLength, "this", 4) == 0) {
            // The part of the span before the token is kept, then the replacement name is written
            // in place of "this".
            out.append(text + from, length - tokenLength);
            out += "_ZV_this";
        } else {
            out.append(text + from, length);
        }
    }
}

// --- kelform ------------------------------------------------------------------

int execKelForm(CScriptContext* context, Instruction* instruction, int printLoop,
                PrintLoopState* loopState) {
    vxstring name, action, onSubmit, method, others;
    if (!slotText(context, instruction, FormSlot::Name, name) ||
        !slotText(context, instruction, FormSlot::Action, action) ||
        !slotText(context, instruction, FormSlot::OnSubmit, onSubmit) ||
        !slotText(context, instruction, FormSlot::Method, method) ||
        !slotText(context, instruction, FormSlot::PassThrough, others))
        return 0;
    // The counter numbers both the default form name and its check function. It is raised here so
    // the next form in the request gets another number: counter 0 gives ZarvForm_0 and
    // _Zarv_checkForm_0.
    std::string number = std::to_string(context->formCounter);
    context->formCounter += 1;

    vxstring tag("<FORM NAME=\"");
    if (name.empty()) {
        tag += "ZarvForm_";
        tag += number.c_str();
    } else {
        tag += name;
    }
    tag += "\"";
    // The pass-through attributes are written straight after NAME, with no space added.
    tag += others;
    // ACTION and METHOD are written only when Action is given; the session parameters are appended
    // to the action URL first, and METHOD is written unquoted.
    if (!action.empty()) {
        appendSessionParamsToUrl(context, 1, action);
        tag += " ACTION=\"";
        tag += action;
        tag += "\" METHOD=";
        tag += method;
    }
    // The submit handler returns the check function's answer, so a false from any check stops the
    // submit.
    tag += " OnSubmit=\"return _Zarv_checkForm_";
    tag += number.c_str();
    tag += "(this)\">\n";

    // The function is opened before the body runs, so each kelinput and kelselect inside the body
    // appends its checks into it.
    context->validationCode += "function  _Zarv_checkForm_";
    context->validationCode += number.c_str();
    context->validationCode += "(_ZV_this)\n{\n";
    context->output->writeText(tag);
    // The session id and session fields are written right after the start tag, inside the form.
    addSessionIdParam(context, 1);
    writeFormSessionFields(context);

    // The body's result is kept, but the function and the FORM element are closed whatever it is.
    int result = executeInstructions(context, instruction->body, printLoop, loopState);

    // OnSubmit code comes after every field check, with this made _ZV_this, because inside the
    // function the form is its argument.
    if (!onSubmit.empty()) {
        vxstring rewritten;
        rewriteThisReferences(context, onSubmit, rewritten);
        context->validationCode += "\n  ";
        context->validationCode += rewritten;
        context->validationCode += "\n";
    }
    context->validationCode += "  return true;\n}\n";
    context->output->writeText("</FORM>\n");
    return result;
}

// --- kelinput -----------------------------------------------------------------

int execKelInput(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    InputAttrs a;
    if (!evaluateInputAttrs(context, instruction, a))
        return 0;
    // Checked only after every slot has been evaluated; the error is raised with no extra text.
    if (a.name.empty()) {
        raiseScriptError(context, ErrorCode::REQUIRED_ATTRIBUTE_EMPTY, context->output, nullptr, 0);
        return 0;
    }
    // Upper-cased before the element is written and before it is passed as the type argument of
    // _Zarv_hasValue.
    a.type.toUpperCase();
    writeInputElement(context, a);

    vxstring message = a.message;
    // A Validate of exactly "date", in any case, keeps an empty message so appendValidateCheck can
    // build its date wording; any other field without Message gets "Error in <name>".
    if (message.empty() && strcasecmp(a.validate, "date") != 0) {
        message = "Error in ";
        message += a.name;
    }
    chooseOnError(context, a.onError);
    // The required check is written before any other check of this field, so it runs first in the
    // generated function.
    if (strcasecmp(a.required, "YES") == 0) {
        appendRequiredCheck(context->validationCode, "_Zarv_hasValue", a.onError, a.name, a.type,
                            message);
        needLibraryGroup(context, LIBRARY_HAS_VALUE);
    }
    // OnValidate takes the place of Validate: with a custom function, the Validate slot is not
    // used at all.
    if (!a.onValidate.empty()) {
        appendCustomCheck(context->validationCode, a.onValidate, a.onError, a.name, message);
        return 1;
    }
    if (!a.validate.empty())
        appendValidateCheck(context, a, message);
    return 1;
}

// --- kelselect ----------------------------------------------------------------

int execKelSelect(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState) {
    vxstring name, required, message, onError, multiple, selected;
    int size = -1;
    if (!slotText(context, instruction, SelectSlot::Name, name) ||
        !slotText(context, instruction, SelectSlot::Required, required) ||
        !slotText(context, instruction, SelectSlot::Message, message) ||
        !slotText(context, instruction, SelectSlot::OnError, onError) ||
        !slotInt(context, instruction, SelectSlot::Size, -1, size) ||
        !slotText(context, instruction, SelectSlot::Multiple, multiple) ||
        !slotText(context, instruction, SelectSlot::Selected, selected))
        return 0;
    vxstring tag("<SELECT NAME=\"");
    tag += name;
    tag += "\"";
    // -1, the slot default, leaves SIZE out.
    if (size != -1) {
        tag += " SIZE=\"";
        tag += std::to_string(size).c_str();
        tag += "\"";
    }
    if (strcasecmp(multiple, "YES") == 0)
        tag += " MULTIPLE";
    // Unlike the INPUT element, the start tag ends with no newline.
    tag += ">";
    context->output->writeText(tag);

    // Unlike kelinput, every select with an empty Message gets the "Error in <name>" default.
    chooseOnError(context, onError);
    if (message.empty()) {
        message = "Error in ";
        message += name;
    }
    if (strcasecmp(required, "YES") == 0) {
        // The type argument is always "SELECT" here.
        appendRequiredCheck(context->validationCode, "_Zarv_hasValue", onError, name, "SELECT",
                            message);
        needLibraryGroup(context, LIBRARY_HAS_VALUE);
    }
    // Options from the query are written before the body runs, so OPTION elements the body writes
    // come after them.
    ExprNode* query = slotOf(instruction, SelectSlot::Query);
    if (query != nullptr &&
        !writeQueryOptions(context, query, slotOf(instruction, SelectSlot::Value),
                           slotOf(instruction, SelectSlot::Display), selected))
        return 0;
    int result = executeInstructions(context, instruction->body, printLoop, loopState);
    context->output->writeText("</SELECT>");
    return result;
}

int writeQueryOptions(CScriptContext* context, ExprNode* query, ExprNode* value, ExprNode* display,
                      const char* selected) {
    // Declared first: the scope's end still touches the query `held` may own.
    CObjectRef held;
    // getQueryForPrint fills held with the object the expression names; on 0 no OPTION is written.
    if (!getQueryForPrint(context, query, held))
        return 0;
    // As in the output loops, only a query's rows can be offered.
    CZarvRecordset* recordset = asRecordset(held.get());
    // An object that is not a recordset, or whose kind is not a query kind, gives 0 with no error
    // raised here.
    if (recordset == nullptr || !isRecordsetKind(recordset->kind()))
        return 0;
    QueryLoopGuard looping;
    // The loop guard must be held before the rows are walked; when it cannot be taken, the
    // shared-loop wait error is raised.
    if (!looping.hold(recordset)) {
        raiseScriptError(context, ErrorCode::SHARED_LOOP_WAIT, context->output, nullptr, 0);
        return 0;
    }
    // The guards are destroyed in reverse order, the scope first, so the row position and the
    // current query are back before the lock and the loop hold are let go.
    ObjectLockGuard lock(recordset, false);
    CurrentQueryScope scope(context, recordset);
    RowList& rows = recordset->rows();
    vxstring optionValue, optionText;
    // Each row is current through the scope while it is visited, so column names in Value and
    // Display resolve to it.
    for (rows.moveFirst(); rows.hasCurrentRow(); rows.moveNext()) {
        // A failed expression returns 0 at once; OPTION elements already written stay in the
        // output, and the guards still restore the position.
        if (!evaluateText(context, value, optionValue) ||
            !evaluateText(context, display, optionText))
            return 0;
        vxstring option("<OPTION VALUE='");
        option += optionValue;
        // The comparison ignores case, and a null selected counts as empty text. Value "us"
        // against selected "US" is marked SELECTED, and with no selection only an empty value
        // would be.
        option += strcasecmp(optionValue, selected != nullptr ? selected : "") == 0 ? "' SELECTED>"
                                                                                    : "'>";
        option += optionText;
        option += "</OPTION>\n";
        context->output->writeText(option);
    }
    return 1;
}
