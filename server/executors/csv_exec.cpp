// KelCsvTextToQuery (135) and KelCsvTextCol (136) at run time.
#include "server/executors/csv_exec.h"

#include <memory>
#include <string>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/csv_text_col.h"
#include "server/compiler/opcodes/csv_text_to_query.h"
#include "server/compiler/script_lexer.h"
#include "server/core/base/script_value.h"
#include "server/executors/csv_query_exec.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace PN = PredefinedName;
using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// The delimiter a Delimiter text stands for: TAB, a blank, else a comma.
char delimiterOf(const vxstring& text) {
    // Only the first character counts: ";" or an empty text both give a comma.
    char first = text.length() > 0 ? text.charAt(0) : ',';
    return first == '\t' || first == ' ' ? first : ',';
}

// The Ret variable gets 1 or 0 when the tag names one.
void setRet(CScriptContext* context, const vxstring& ret, bool given, int value) {
    // The Ret variable is assigned by name and only when the tag has a Ret slot.
    if (!given)
        return;
    CScriptValue number;
    number.setInt(value);
    assignVariableByName(context, ret, number);
}

// The names of a Columns list, read token by token: a name, then a
// separator passed over. 0 for a comma where a name belongs.
int readColumnList(const vxstring& list, std::vector<std::string>& names) {
    ScriptLexer lexer;
    lexer.hashMode = -1;
    vxstring token;
    // Tokens alternate between name and separator, and separator tokens are not checked: "a,,b"
    // gives the name "a", passes over the first comma and then meets a comma where a name belongs,
    // so it returns 0.
    for (bool namePosition = true; nextToken(lexer, list, token) != TOK_END;
         namePosition = !namePosition) {
        if (!namePosition)
            continue;
        if (std::string(token) == ",")
            return 0;
        names.push_back(static_cast<const char*>(token));
    }
    return 1;
}

struct CsvSettings {
    vxstring file, password, text, delimiter, enclosure, columns, ret;
    bool fileMode = false;
    bool hasRet = false;
    int keepLeading = 1, keepTrailing = 1, keepEnclosure = 0, fromLine = 1;
};

int evaluateSettings(CScriptContext* context, Instruction* instruction, CsvSettings& s) {
    // The presence of the File slot selects file mode; then Text is never evaluated, and Password
    // is evaluated only in file mode.
    s.fileMode = slotOf(instruction, CsvTextToQuerySlot::File) != nullptr;
    if (s.fileMode) {
        if (!slotText(context, instruction, CsvTextToQuerySlot::File, s.file) ||
            !slotText(context, instruction, CsvTextToQuerySlot::Password, s.password))
            return 0;
    } else if (!slotText(context, instruction, CsvTextToQuerySlot::Text, s.text)) {
        return 0;
    }
    s.hasRet = slotOf(instruction, CsvTextToQuerySlot::Ret) != nullptr;
    // The chain stops at the first attribute that fails to evaluate.
    return slotText(context, instruction, CsvTextToQuerySlot::Delimiter, s.delimiter) &&
           slotText(context, instruction, CsvTextToQuerySlot::ColumnEnclosureChar, s.enclosure) &&
           slotInt(context, instruction, CsvTextToQuerySlot::KeepLeadingSpaces, 1, s.keepLeading) &&
           slotInt(context, instruction, CsvTextToQuerySlot::KeepTrailingSpaces, 1,
                   s.keepTrailing) &&
           slotInt(context, instruction, CsvTextToQuerySlot::KeepColumnEnclosureChar, 0,
                   s.keepEnclosure) &&
           slotInt(context, instruction, CsvTextToQuerySlot::FromLine, 1, s.fromLine) &&
           slotText(context, instruction, CsvTextToQuerySlot::Columns, s.columns) &&
           slotText(context, instruction, CsvTextToQuerySlot::Ret, s.ret);
}

// A reader failure: with Ret, ERROR.ERRORMSG and Ret 0 and the page goes
// on; without, 20020 with the reader's text.
int csvFailure(CScriptContext* context, const CsvSettings& s, const std::string& text) {
    // With Ret the failure is only reported and the page continues (returns 1).
    if (s.hasRet) {
        setErrorFieldText(context, PN::ERRORMSG, text.c_str(), 0);
        setRet(context, s.ret, true, 0);
        return 1;
    }
    raiseScriptError(context, ErrorCode::EMPTY_COLUMN_NAME, context->output, text.c_str(), 0);
    return 0;
}

}  // namespace

int execKelCsvTextToQuery(CScriptContext* context, Instruction* instruction, int printLoop,
                          PrintLoopState*) {
    // Steps in order: settings, a reader for a file or a text, its options, the Columns list, the
    // source, the body and finally the query. KelCsvTextCol tags in the body add names after any
    // names from Columns.
    CsvSettings s;
    if (!evaluateSettings(context, instruction, s))
        return 0;
    std::unique_ptr<CZarvCsvQuery> reader;
    if (s.fileMode)
        reader.reset(new CZarvCsvFileQuery(context));
    else
        reader.reset(new CZarvCsvTextQuery(context));
    reader->delimiter = delimiterOf(s.delimiter);
    // An enclosure of 0 means none; takeField then treats no field as quoted.
    reader->enclosure = s.enclosure.length() > 0 ? s.enclosure.charAt(0) : 0;
    reader->keepLeadingSpaces = s.keepLeading;
    reader->keepTrailingSpaces = s.keepTrailing;
    reader->keepEnclosure = s.keepEnclosure;
    reader->fromLine = s.fromLine;
    // A bad Columns list is raised as an error even when the tag has Ret.
    if (s.columns.length() > 0 && !readColumnList(s.columns, reader->columnNames)) {
        raiseScriptError(context, ErrorCode::EMPTY_COLUMN_NAME, context->output,
                         "Column name(s) in KelCsvTextToQuery can not be empty", 0);
        return 0;
    }
    if (!s.fileMode) {
        reader->setText(s.text);
    } else {
        // FILENAME stays among the error fields while the file is being opened and is removed only
        // after a successful open.
        setErrorFieldText(context, PN::FILENAME, s.file, 0);
        vxstring physical;
        if (!resolveFilePath(context, s.file, physical, "r", exec_slots::passwordOrNull(s.password),
                             context->output)) {
            setRet(context, s.ret, s.hasRet, 0);
            // With Ret, a file that cannot be resolved or opened gives Ret 0 and the page
            // continues; without Ret the tag fails.
            return s.hasRet ? 1 : 0;
        }
        if (!reader->openFile(physical)) {
            setErrorFieldText(context, PN::ERRORMSG, reader->errorText.c_str(), 0);
            setRet(context, s.ret, s.hasRet, 0);
            return s.hasRet ? 1 : 0;
        }
        removeErrorField(context, PN::FILENAME);
    }
    ParentRecord* parent = reader.get();
    // The reader is the body's parent, so the KelCsvTextCol tags inside it find the reader. A
    // failing body stops the tag without touching Ret.
    if (!executeInstructions(context, instruction->body, printLoop, asLoopArgument(parent)))
        return 0;
    // The QueryName expression is passed on unevaluated; makeQuery stores the query under it.
    if (!reader->makeQuery(slotOf(instruction, CsvTextToQuerySlot::QueryName)))
        return csvFailure(context, s, reader->errorText);
    setRet(context, s.ret, s.hasRet, 1);
    return 1;
}

int execKelCsvTextColumn(CScriptContext* context, Instruction* instruction, int,
                         PrintLoopState* loopState) {
    // Outside a KelCsvTextToQuery body there is no CSV reader parent, and the tag does nothing.
    auto* reader = parentAs<CZarvCsvQuery>(loopState, PARENT_CSV_READER);
    if (reader == nullptr)
        return 1;
    vxstring name;
    if (!slotText(context, instruction, CsvTextColSlot::Name, name))
        return 0;
    // Names are appended in body order after any names from the Columns list.
    reader->columnNames.push_back(static_cast<const char*>(name));
    return 1;
}
