#include "server/builtins/builtin_table.h"

#include <cstring>

#include "common/vxstring.h"
#include "server/builtins/array_builtins.h"
#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/builtins/date_builtins.h"
#include "server/builtins/html_builtins.h"
#include "server/builtins/list_builtins.h"
#include "server/builtins/math_builtins.h"
#include "server/builtins/number_format.h"
#include "server/builtins/numeric_builtins.h"
#include "server/builtins/security_builtins.h"
#include "server/builtins/string_builtins.h"
#include "server/compiler/expr_node.h"
#include "server/core/busy_count.h"
#include "server/core/cgi_class.h"
#include "server/core/log.h"
#include "server/core/script_value.h"
#include "server/data/row_list.h"
#include "server/runtime/builtin_dispatch_seam.h"
#include "server/runtime/script_context.h"
#include "server/runtime/session_seams.h"

namespace {

constexpr const char* kAnsweredByDispatcher = "dispatcher";

// id, name, function, has mode, mode
const BuiltinTableRow kRows[] = {
    {1, "valuelist", "builtinValueList", 1, 0},
    {2, "quotedvaluelist", "builtinValueList", 1, 1},
    {3, "preservesinglequotes", "builtinPreserveSingleQuotes", 0, 0},
    {4, "URLEncodedFormat", "builtinURLEncodedFormat", 0, 0},
    {5, "DateFormat", "builtinDateTimeFormat", 1, 1},
    {6, "TimeFormat", "builtinDateTimeFormat", 1, 0},
    {7, "NumberFormat", "builtinNumberFormat", 0, 0},
    {8, "DecimalFormat", "builtinDecimalFormat", 0, 0},
    {9, "CurrentDateTime", "builtinCurrentDateTime", 0, 0},
    {10, "CurrentTime", "builtinCurrentTime", 0, 0},
    {11, "CurrentDate", "builtinCurrentDate", 0, 0},
    {12, "Rnd", "builtinRnd", 0, 0},
    {13, "DollarFormat", "builtinDollarFormat", 0, 0},
    {14, "YesNoFormat", "builtinYesNoFormat", 0, 0},
    {15, "StripCR", "builtinStripCR", 0, 0},
    {16, "StrReplace", "builtinStrReplace", 0, 0},
    {17, "Format", "builtinFormat", 0, 0},
    {18, "ParagraphFormat", "builtinParagraphFormat", 0, 0},
    {19, "HTMLCodeFormat", "builtinHtmlFormat", 1, 1},
    {20, "HTMLEditFormat", "builtinHtmlFormat", 1, 0},
    {21, "ParameterExists", "builtinParameterExists", 0, 0},
    {22, "IncrementValue", "builtinStepValue", 1, 1},
    {23, "DecrementValue", "builtinStepValue", 1, 0},
    {24, "DefaultFileName", "builtinDefaultFileName", 0, 0},
    {25, "Len", "builtinLen", 0, 0},
    {26, "StrCat", "builtinStrCat", 0, 0},
    {27, "Left", "builtinLeftRightMid", 1, -1},
    {28, "Right", "builtinLeftRightMid", 1, 1},
    {29, "Mid", "builtinLeftRightMid", 1, 0},
    {30, "InStr", "builtinInStr", 0, 0},
    {31, "LCase", "builtinChangeCase", 1, 1},
    {32, "UCase", "builtinChangeCase", 1, 0},
    {33, "Asc", "builtinAsc", 0, 0},
    {34, "Chr", "builtinChr", 0, 0},
    {35, "Abs", "builtinAbs", 0, 0},
    {36, "Int", "builtinInt", 0, 0},
    {37, "DateDiff", "builtinDateDiff", 0, 0},
    {38, "LTrim", "builtinTrim", 1, 1},
    {39, "RTrim", "builtinTrim", 1, 2},
    {40, "Trim", "builtinTrim", 1, 0},
    {41, "ArrayCount", "builtinArrayCount", 0, 0},
    {42, "KelIniRefresh", "builtinKelIniRefresh", 0, 0},
    {43, "KelIniGet", "builtinKelIniGet", 0, 0},
    {44, "KelIniPut", "builtinKelIniPut", 0, 0},
    {45, "KelGetVersion", "builtinKelGetVersion", 0, 0},
    {46, "GetTempFileName", "builtinGetTempFileName", 0, 0},
    {47, "kelMkDir", "builtinKelMkDir", 0, 0},
    {48, "kelRmDir", "builtinKelRmDir", 0, 0},
    {49, "kelCurDir", "builtinKelCurDir", 0, 0},
    {50, "kelChDir", "builtinKelChDir", 0, 0},
    {51, "CurrentPath", "dispatcher", 0, 0},
    {52, "IsDate", "builtinIsDate", 0, 0},
    {53, "IsNumeric", "builtinIsNumeric", 0, 0},
    {54, "DatePart", "builtinDatePart", 0, 0},
    {55, "DateAdd", "builtinDateAdd", 0, 0},
    {56, "NumSubmittedVars", "dispatcher", 0, 0},
    {57, "NumSubmittedUrlVars", "dispatcher", 0, 0},
    {58, "SubmittedName", "builtinSubmittedName", 0, 0},
    {59, "SubmittedValue", "builtinSubmittedValue", 0, 0},
    {60, "FileTime", "builtinFileTime", 0, 0},
    {61, "IsMasked", "builtinIsMasked", 0, 0},
    {62, "Log", "builtinLog", 0, 0},
    {63, "Exp", "builtinExp", 0, 0},
    {64, "TreatedAsVar", "builtinTreatedAsVar", 0, 0},
    {65, "ListCount", "builtinListCount", 0, 0},
    {66, "GetListElement", "builtinGetListElement", 0, 0},
    {67, "ClientDeleteVar", "builtinClientDeleteVar", 0, 0},
    {68, "ClientVarList", "builtinClientVarList", 0, 0},
    {69, "ClientDeleteAllVars", "builtinClientDeleteAllVars", 0, 0},
    {70, "ValidateCC", "builtinValidateCC", 0, 0},
    {71, "DecodeCC", "builtinDecodeCC", 0, 0},
    {72, "KelDataSource", "builtinKelDataSource", 0, 0},
    {73, "currentrow", "dispatcher", 0, 0},
    {74, "Sin", "builtinTrig", 1, 1},
    {75, "Cos", "builtinTrig", 1, 2},
    {76, "SessionURLString", "dispatcher", 0, 0},
    {77, "MkSessionId", "builtinMkSessionId", 0, 0},
    {78, "CheckAdminPwd", "builtinCheckAdminPwd", 0, 0},
    {79, "MoveNext", "builtinMoveNext", 0, 0},
    {80, "MoveFirst", "builtinMoveFirst", 0, 0},
    {81, "UploadFile", "builtinUploadFile", 0, 0},
    {82, "UploadedFileName", "builtinUploadedFileName", 0, 0},
    {83, "ToPhysicalPath", "builtinToPhysicalPath", 0, 0},
    {88, "FileSize", "builtinFileSize", 0, 0},
    {89, "FileType", "builtinFileType", 0, 0},
    {90, "WeekDay", "builtinWeekDay", 0, 0},
    {161, "Min", "builtinMin", 0, 0},
    {162, "Max", "builtinMax", 0, 0},
    {201, "QueryNew", "builtinQueryNew", 0, 0},
    {202, "QueryAddRow", "builtinQueryAddRow", 0, 0},
    {203, "QuerySetCell", "builtinQuerySetCell", 0, 0},
    {204, "QueryAddColumn", "builtinQueryAddColumn", 0, 0},
    {210, "Fix", "builtinFix", 0, 0},
    {211, "Ceiling", "builtinCeiling", 0, 0},
    {212, "Round", "builtinRound", 0, 0},
    {221, "Encrypt", "builtinEncrypt", 0, 0},
    {222, "Decrypt", "builtinDecrypt", 0, 0},
    {223, "AllBkTasks", "builtinAllBkTasks", 0, 0},
    {224, "BkTaskProperty", "builtinBkTaskProperty", 0, 0},
    {225, "EncodeCC", "builtinEncodeCC", 0, 0},
    {226, "KelGetConnection", "dispatcher", 0, 0},
    {227, "ProcessorTimeUsed", "builtinProcessorTimeUsed", 0, 0},
    {228, "JavaArrayObjectToZarv", "builtinJavaArrayObjectToZarv", 0, 0},
    {229, "ZarvArrayToJavaObject", "builtinZarvArrayToJavaObject", 0, 0},
    {230, "EncryptPwd", "builtinEncryptPwd", 0, 0},
    {341, "RemoveChars", "builtinRemoveChars", 0, 0},
    {342, "Insert", "builtinInsert", 0, 0},
    {343, "Reverse", "builtinReverse", 0, 0},
    {411, "ArrayMax", "builtinArrayMax", 0, 0},
    {412, "ArrayMin", "builtinArrayMin", 0, 0},
    {413, "ArraySum", "builtinArraySum", 0, 0},
    {414, "ArraySort", "builtinArraySort", 0, 0},
    {415, "ArrayAvg", "builtinArrayAvg", 0, 0},
    {416, "ArrayAppend", "builtinArrayAppend", 0, 0},
    {417, "ArrayPrepend", "builtinArrayPrepend", 0, 0},
    {418, "ArrayDeleteAt", "builtinArrayDeleteAt", 0, 0},
    {419, "ArrayInsertAt", "builtinArrayInsertAt", 0, 0},
    {420, "ArrayToList", "builtinArrayToList", 0, 0},
    {661, "ListAppend", "builtinListAppend", 0, 0},
    {662, "ListPrepend", "builtinListPrepend", 0, 0},
    {663, "ListContains", "builtinListContains", 1, 1},
    {664, "ListContainsNoCase", "builtinListContains", 1, 0},
    {665, "ListFind", "builtinListFind", 1, 1},
    {666, "ListFindNoCase", "builtinListFind", 1, 0},
    {667, "ListDeleteAt", "builtinListDeleteAt", 0, 0},
    {668, "ListInsertAt", "builtinListInsertAt", 0, 0},
    {669, "ListToArray", "builtinListToArray", 0, 0},
    {741, "Tan", "builtinTrig", 1, 3},
    {801, "MovePrev", "builtinMovePrev", 0, 0},
    {802, "MoveLast", "builtinMoveLast", 0, 0},
};

constexpr int kRowCount = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
static_assert(kRowCount == 130, "the language has 130 built-in functions");

enum DispatcherId : int {
    kCurrentPath = 51,
    kNumSubmittedVars = 56,
    kNumSubmittedUrlVars = 57,
    kCurrentRow = 73,
    kSessionUrlString = 76,
    kKelGetConnection = 226,
};

int currentRowNumber(CScriptContext* context, CScriptValue& result) {
    if (context->currentRow == nullptr)
        return 0;
    int rowNumber = 0;
    int cursor = 0;
    context->currentRow->rows.savePosition(rowNumber, cursor);
    result.setInt(rowNumber);
    return 1;
}

// The six ids answered here; their arguments are never evaluated.
int answerInDispatcher(CScriptContext* context, int id, CScriptValue& result) {
    switch (id) {
        case kCurrentPath:
            result.setString(context->scriptDir);
            return 1;
        case kNumSubmittedVars:
            return context->output != nullptr ? context->output->countSubmittedVars(result) : 0;
        case kNumSubmittedUrlVars:
            return context->output != nullptr ? context->output->countUrlVars(result) : 0;
        case kCurrentRow:
            return currentRowNumber(context, result);
        case kSessionUrlString: {
            vxstring text;
            int ok = buildSessionUrlString(context, 0, text);
            result.setString(text);
            return ok;
        }
        case kKelGetConnection:
            result.setInt(getBusyCount());
            return 1;
        default:
            return 1;
    }
}

}  // namespace

const BuiltinTableRow* builtinTableRows() {
    return kRows;
}

int builtinTableRowCount() {
    return kRowCount;
}

const BuiltinTableRow* findBuiltinTableRow(int id) {
    for (const BuiltinTableRow& row : kRows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

int dispatchBuiltinByTable(CScriptContext* context, ExprNode* call, CScriptValue& result) {
    int id = call->functionId;
    const BuiltinTableRow* row = findBuiltinTableRow(id);
    if (row == nullptr)
        return 1;  // no built-in has this id: nothing to do
    if (std::strcmp(row->function, kAnsweredByDispatcher) == 0)
        return answerInDispatcher(context, id, result);
    if (!isBuiltinRegistered(id)) {
        vxstring line("Error: built-in ");
        line += row->name;
        line += " is not available\n";
        add_log_file(static_cast<int>(context->logId), 3, line);
        return 0;
    }
    // "f()" carries one empty argument; for the built-ins it has none.
    int count = writtenArgumentCount(call->args, call->argCount);
    return callRegisteredBuiltin(context, id, call->args, count, result);
}

void installBuiltinTable() {
    installBuiltinDispatcher(dispatchBuiltinByTable);
}

void registerAllBuiltins() {
    registerDateBuiltins();
    registerNumberFormatBuiltins();
    registerNumericBuiltins();
    registerStringBuiltins();
    registerHtmlBuiltins();
    registerMathBuiltins();
    registerSecurityBuiltins();
    registerListBuiltins();
    registerArrayBuiltins();
    installBuiltinTable();
}
