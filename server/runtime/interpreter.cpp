#include "server/runtime/interpreter.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes.h"
#include "server/core/cgi_class.h"
#include "server/core/log.h"
#include "server/core/script_value.h"
#include "server/core/server_config.h"
#include "server/runtime/control_flow.h"
#include "server/runtime/exceptions_exec.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/runtime_pending_seams.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// The executor of a tag whose run-time handler is not built yet: the page
// stops (and ends with 12080) instead of silently skipping the tag.
int execNotAvailable(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    const OpcodeInfo* info = findOpcodeInfo(instruction->opcode);
    vxstring line("Error: ");
    if (info != nullptr && info->displayName[0] != '\0') {
        line += info->displayName;
    } else if (info != nullptr && info->tagNames[0] != '\0') {
        // The first tag name that produces the opcode ("kelHeader").
        const char* blank = std::strchr(info->tagNames, ' ');
        int length = blank != nullptr ? static_cast<int>(blank - info->tagNames)
                                      : static_cast<int>(std::strlen(info->tagNames));
        line.append(info->tagNames, length);
    } else if (info != nullptr) {
        line += info->constant;
    }
    line += " is not available\n";
    add_log_file(static_cast<int>(context->logId), 3, line);
    return 0;
}

#define STAND_IN(opcode, name, countdown) {opcode, name, execNotAvailable, countdown}

// One row per opcode with an executor; the opcode numbers and display names
// are the compiler's (opcodes.h).
ExecutorRow kExecutorRows[] = {
    {OP_SET, "execKelSet", execKelSet, COUNTDOWN_NONE},
    {OP_FOR, "execKelFor", execKelFor, COUNTDOWN_NONE},
    {OP_IF, "execKelIf", execKelIf, COUNTDOWN_NONE},
    STAND_IN(OP_PRINT, "execKelPrintOrMail", COUNTDOWN_NONE),
    {OP_TEXT, "execTextOutput", execTextOutput, COUNTDOWN_NONE},
    {OP_OUTPUT_EXPR, "execExprOutput", execExprOutput, COUNTDOWN_NONE},
    STAND_IN(OP_DB_SET, "execKelDbSet", COUNTDOWN_NONE),
    STAND_IN(OP_DB_QUERY, "execKelDbQuery", COUNTDOWN_NONE),
    STAND_IN(OP_PRINT_TABLE, "execKelPrintTable", COUNTDOWN_NONE),
    STAND_IN(OP_DB_INSERT, "execKelDbInsertOrUpdate", COUNTDOWN_NONE),
    STAND_IN(OP_DB_UPDATE, "execKelDbInsertOrUpdate", COUNTDOWN_NONE),
    STAND_IN(OP_MAIL, "execKelPrintOrMail", COUNTDOWN_NONE),
    STAND_IN(OP_INCLUDE, "execKelInclude", COUNTDOWN_ALSO_ON_THROW),
    {OP_ABORT, "execKelAbort", execKelAbort, COUNTDOWN_NONE},
    STAND_IN(OP_RUN_EXE, "execKelRunExe", COUNTDOWN_NONE),
    STAND_IN(OP_RUN_DLL, "execKelRunDll", COUNTDOWN_AFTER),
    STAND_IN(OP_FILE_OPEN, "execKelFileOpen", COUNTDOWN_NONE),
    STAND_IN(OP_FILE_CLOSE, "execKelFileClose", COUNTDOWN_NONE),
    STAND_IN(OP_FILE_GETLINE, "execKelFileGetline", COUNTDOWN_NONE),
    STAND_IN(OP_FILE_GETCHAR, "execKelFileGetchar", COUNTDOWN_NONE),
    STAND_IN(OP_FILE_PUTLINE, "execKelFilePutline", COUNTDOWN_NONE),
    STAND_IN(OP_FILE_PUTCHAR, "execKelFilePutchar", COUNTDOWN_NONE),
    STAND_IN(OP_FILE_GET_ALL, "execKelFileGetAll", COUNTDOWN_NONE),
    STAND_IN(OP_GET_PROFILE, "execKelGetProfile", COUNTDOWN_NONE),
    STAND_IN(OP_PUT_PROFILE, "execKelPutProfile", COUNTDOWN_NONE),
    {OP_WHILE, "execKelWhile", execKelWhile, COUNTDOWN_NONE},
    {OP_EXIT_WHILE, "execKelExitWhile", execKelExitWhile, COUNTDOWN_NONE},
    {OP_EXIT_FOR, "execKelExitFor", execKelExitFor, COUNTDOWN_NONE},
    {OP_SELECT_CASE, "execKelSelectCase", execKelSelectCase, COUNTDOWN_NONE},
    STAND_IN(OP_FILE_DELETE, "execKelFileDelete", COUNTDOWN_NONE),
    STAND_IN(OP_FILE_COPY, "execKelFileCopy", COUNTDOWN_NONE),
    STAND_IN(OP_FILE_RENAME, "execKelFileRename", COUNTDOWN_NONE),
    STAND_IN(OP_LOCATION, "execKelLocation", COUNTDOWN_AFTER),
    STAND_IN(OP_COOKIE, "execKelCookie", COUNTDOWN_AFTER),
    STAND_IN(OP_DB_TRANSACTION, "execKelDbTransaction", COUNTDOWN_NONE),
    STAND_IN(OP_BEEP, "execKelBeep", COUNTDOWN_NONE),
    STAND_IN(OP_SLEEP, "execKelSleep", COUNTDOWN_NONE),
    STAND_IN(OP_INI_REFRESH, "execKelIniRefresh", COUNTDOWN_NONE),
    STAND_IN(OP_EVAL, "execKelEval", COUNTDOWN_NONE),
    STAND_IN(OP_RUN_SCRIPT, "execKelRunScript", COUNTDOWN_ALSO_ON_THROW),
    STAND_IN(OP_CHECK, "execKelCheck", COUNTDOWN_NONE),
    STAND_IN(OP_DB_ROLLBACK, "execKelDbRollback", COUNTDOWN_NONE),
    STAND_IN(OP_VAR_EXIST_CHECK, "execKelVarExistCheck", COUNTDOWN_NONE),
    STAND_IN(OP_SOCKET_OPEN, "execKelSocketOpen", COUNTDOWN_NONE),
    STAND_IN(OP_SOCKET_CLOSE, "execKelSocketClose", COUNTDOWN_NONE),
    STAND_IN(OP_SOCKET_SEND, "execKelSocketSend", COUNTDOWN_NONE),
    STAND_IN(OP_SOCKET_RECEIVE, "execKelSocketReceive", COUNTDOWN_NONE),
    STAND_IN(OP_SOCKET_SENDTEXT, "execKelSocketSendText", COUNTDOWN_NONE),
    STAND_IN(OP_SOCKET_RCVTEXT, "execKelSocketRcvText", COUNTDOWN_NONE),
    STAND_IN(OP_AUTHENTICATE, "execKelAuthenticate", COUNTDOWN_AFTER),
    STAND_IN(OP_CONTENT, "execKelContent", COUNTDOWN_AFTER),
    STAND_IN(OP_CLIENT, "execKelClient", COUNTDOWN_AFTER),
    STAND_IN(OP_DELETE_VAR, "execKelDeleteVar", COUNTDOWN_NONE),
    STAND_IN(OP_COUNTER, "execKelCounter", COUNTDOWN_NONE),
    STAND_IN(OP_OBJECT, "execKelObject", COUNTDOWN_NONE),
    STAND_IN(OP_POP_OPEN, "execKelPopOpen", COUNTDOWN_NONE),
    STAND_IN(OP_POP_RETRIEVE, "execKelPopRetrieve", COUNTDOWN_NONE),
    STAND_IN(OP_POP_DELETE, "execKelPopDelete", COUNTDOWN_NONE),
    STAND_IN(OP_POP_RESET, "execKelPopReset", COUNTDOWN_NONE),
    STAND_IN(OP_POP_CLOSE, "execKelPopClose", COUNTDOWN_NONE),
    STAND_IN(OP_PUSHPAGE, "execKelPushPage", COUNTDOWN_ALSO_ON_THROW),
    STAND_IN(OP_PGP, "execKelPgp", COUNTDOWN_NONE),
    STAND_IN(OP_SYNCHRONIZED, "execKelSynchronized", COUNTDOWN_NONE),
    STAND_IN(OP_CALL, "execKelCall", COUNTDOWN_ALSO_ON_THROW),
    STAND_IN(OP_SAVE_HTML, "execKelSaveHtml", COUNTDOWN_ALSO_ON_THROW),
    STAND_IN(OP_FORM, "execKelForm", COUNTDOWN_AFTER),
    STAND_IN(OP_INPUT, "execKelInput", COUNTDOWN_NONE),
    STAND_IN(OP_SELECT, "execKelSelect", COUNTDOWN_NONE),
    STAND_IN(OP_MONITOR, "execKelMonitor", COUNTDOWN_NONE),
    STAND_IN(OP_HTTP, "execKelHttp", COUNTDOWN_NONE),
    STAND_IN(OP_HTTP_PARAM, "execKelHttpParam", COUNTDOWN_NONE),
    STAND_IN(OP_SESSION_PARAM, "execKelSessionParam", COUNTDOWN_NONE),
    STAND_IN(OP_SCHEDULE, "execKelSchedule", COUNTDOWN_NONE),
    STAND_IN(OP_ERROR, "execKelError", COUNTDOWN_NONE),
    STAND_IN(OP_STRUCT, "execKelStruct", COUNTDOWN_NONE),
    STAND_IN(OP_SUB_CALL, "execKelSubCall", COUNTDOWN_ROOT_ONLY),
    STAND_IN(OP_HEADER, "execKelHeader", COUNTDOWN_AFTER),
    STAND_IN(OP_NO_OUTPUT, "execKelNoOutput", COUNTDOWN_NONE),
    STAND_IN(OP_XML_PARSE, "execKelXmlParse", COUNTDOWN_NONE),
    STAND_IN(OP_XML_EXPORT, "execKelXmlExport", COUNTDOWN_NONE),
    STAND_IN(OP_XML_NODE, "execKelXmlNode", COUNTDOWN_NONE),
    STAND_IN(OP_SOAP_CALL, "execKelSoapCall", COUNTDOWN_NONE),
    STAND_IN(OP_SOAP_PARAM, "execKelSoapParam", COUNTDOWN_NONE),
    STAND_IN(OP_SOAP_RESPONSE, "execKelSoapResponse", COUNTDOWN_AFTER),
    STAND_IN(OP_SOAP_DECODE, "execKelSoapDecode", COUNTDOWN_NONE),
    STAND_IN(OP_XML_TO_QUERY, "execKelXmlToQuery", COUNTDOWN_NONE),
    STAND_IN(OP_IMAGE_SIZE, "execKelImageSize", COUNTDOWN_NONE),
    STAND_IN(OP_MKDIR, "execKelMkDir", COUNTDOWN_NONE),
    STAND_IN(OP_RMDIR, "execKelRmDir", COUNTDOWN_NONE),
    STAND_IN(OP_DIR, "execKelDir", COUNTDOWN_NONE),
    STAND_IN(OP_GLOBALIZE, "execKelGlobalize", COUNTDOWN_NONE),
    STAND_IN(OP_USER_TAG_CALL, "execCustomTagCall", COUNTDOWN_NONE),
    STAND_IN(OP_CONTROL, "execKelControl", COUNTDOWN_NONE),
    {OP_TRY, "execKelTry", execKelTry, COUNTDOWN_NONE},
    {OP_THROW, "execKelThrow", execKelThrow, COUNTDOWN_NONE},
    STAND_IN(OP_TRACE, "execKelTrace", COUNTDOWN_NONE),
    STAND_IN(OP_LINE, "execLineMarker", COUNTDOWN_NONE),
    STAND_IN(OP_DB_TABLE_COLUMNS, "execKelDbTableColumns", COUNTDOWN_NONE),
    STAND_IN(OP_DB_PROCEDURE, "execKelDbProcedure", COUNTDOWN_ALSO_ON_THROW),
    STAND_IN(OP_DB_PROCEDURE_RESULT, "execKelDbProcedureResult", COUNTDOWN_NONE),
    STAND_IN(OP_DB_PROCEDURE_PARAM, "execKelDbProcedureParam", COUNTDOWN_NONE),
    STAND_IN(OP_CSV_TEXT_TO_QUERY, "execKelCsvTextToQuery", COUNTDOWN_NONE),
    STAND_IN(OP_CSV_TEXT_COL, "execKelCsvTextColumn", COUNTDOWN_NONE),
    STAND_IN(OP_FTP_OPEN, "execKelFtpOpen", COUNTDOWN_NONE),
    STAND_IN(OP_FTP_CLOSE, "execKelFtpClose", COUNTDOWN_NONE),
    STAND_IN(OP_FTP_CMD, "execKelFtpCmd", COUNTDOWN_NONE),
    STAND_IN(OP_RETURN, "execKelReturn", COUNTDOWN_NONE),
    STAND_IN(OP_MAIL_ATTACHMENT, "execKelMailAttachment", COUNTDOWN_NONE),
    STAND_IN(OP_REGEX_MATCH, "execKelRegexMatch", COUNTDOWN_NONE),
    STAND_IN(OP_REGEX_REPLACE, "execKelRegexReplace", COUNTDOWN_NONE),
    STAND_IN(OP_REGEX_SPLIT, "execKelRegexSplit", COUNTDOWN_NONE),
    STAND_IN(OP_MAIL_TEXT, "execKelMailBody", COUNTDOWN_NONE),
    STAND_IN(OP_MAIL_HTML, "execKelMailBody", COUNTDOWN_NONE),
};

#undef STAND_IN

constexpr int kExecutorRowCount = static_cast<int>(sizeof(kExecutorRows) / sizeof(kExecutorRows[0]));
static_assert(kExecutorRowCount == 113, "one executor row per opcode that has an executor");

// The row of each opcode number, for a lookup per instruction without a search.
std::array<ExecutorRow*, OPCODE_MAX + 1> buildRowIndex() {
    std::array<ExecutorRow*, OPCODE_MAX + 1> index{};
    for (ExecutorRow& row : kExecutorRows)
        index[static_cast<std::size_t>(row.opcode)] = &row;
    return index;
}

std::array<ExecutorRow*, OPCODE_MAX + 1>& rowIndex() {
    static std::array<ExecutorRow*, OPCODE_MAX + 1> index = buildRowIndex();
    return index;
}

ExecutorRow* rowFor(int opcode) {
    if (opcode < 0 || opcode > OPCODE_MAX)
        return nullptr;
    return rowIndex()[static_cast<std::size_t>(opcode)];
}

int channelStateOf(const CScriptContext* context) {
    return context->output != nullptr ? context->output->state : 0;
}

// kelprint and kelmail loops run with printLoopDepth 1; the caller's depth
// comes back however the executor ends.
class PrintLoopDepthScope {
public:
    explicit PrintLoopDepthScope(CScriptContext* context)
        : m_context(context), m_saved(context->printLoopDepth) {
        context->printLoopDepth = 1;
    }
    ~PrintLoopDepthScope() { m_context->printLoopDepth = m_saved; }
    PrintLoopDepthScope(const PrintLoopDepthScope&) = delete;
    PrintLoopDepthScope& operator=(const PrintLoopDepthScope&) = delete;

private:
    CScriptContext* m_context;
    int m_saved;
};

int runExecutor(CScriptContext* context, const ExecutorRow& row, Instruction* instruction,
                int printLoop, PrintLoopState* loopState) {
    switch (instruction->opcode) {
        case OP_PRINT:
        case OP_MAIL: {
            PrintLoopDepthScope depth(context);
            return row.executor(context, instruction, printLoop, loopState);
        }
        case OP_INCLUDE: {
            int state = channelStateOf(context);
            if (state == 2) {
                // The client has gone: stop quietly, there is nobody to show an error to.
                context->stopRequested = 1;
                return 0;
            }
            if (state != 0) {
                raiseScriptError(context, "13100", context->output, nullptr, 0);
                return 0;
            }
            return row.executor(context, instruction, printLoop, loopState);
        }
        default:
            return row.executor(context, instruction, printLoop, loopState);
    }
}

bool countsDownOnThrow(const CScriptContext* context, HeaderCountdown countdown) {
    if (countdown == COUNTDOWN_ALSO_ON_THROW)
        return true;
    return countdown == COUNTDOWN_ROOT_ONLY && context->root == context;
}

bool countsDownOnReturn(const CScriptContext* context, HeaderCountdown countdown) {
    if (countdown == COUNTDOWN_AFTER || countdown == COUNTDOWN_ALSO_ON_THROW)
        return true;
    return countdown == COUNTDOWN_ROOT_ONLY && context->root == context;
}

// One instruction through its executor, with the header countdown and the
// trace of a runtime error that leaves it as an exception.
int executeOne(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState) {
    const ExecutorRow* row = rowFor(instruction->opcode);
    if (row == nullptr)
        return 1;  // read by the enclosing executor (cases, catches, table columns)
    int result;
    try {
        result = runExecutor(context, *row, instruction, printLoop, loopState);
    } catch (ZarvThrowedException& thrown) {
        if (countsDownOnThrow(context, row->countdown))
            countDownHeaders(context);
        if (thrown.systemError)
            traceFailedInstruction(context, instruction);
        throw;
    }
    if (countsDownOnReturn(context, row->countdown))
        countDownHeaders(context);
    return result;
}

void writeOrMail(CScriptContext* context, const char* text, int length) {
    cgiClass* output = context->output;
    if (context->mailTarget == 0) {
        if (output != nullptr)
            output->writeBytes(text, length);
        return;
    }
    if (!appendMailBody(context, output, text))
        raiseScriptError(context, "10230", output, nullptr, 0);
}

}  // namespace

int executeInstructions(CScriptContext* context, Instruction* first, int printLoop,
                        PrintLoopState* loopState) {
    if (first == nullptr)
        return 1;
    int result = 1;
    for (Instruction* instruction = first; instruction != nullptr; instruction = instruction->next) {
        context->currentInstruction = instruction;
        result = executeOne(context, instruction, printLoop, loopState);
        if (result == 0) {
            traceFailedInstruction(context, instruction);
            return 0;
        }
    }
    return result;
}

const ExecutorRow* findExecutorRow(int opcode) {
    return rowFor(opcode);
}

int executorRowCount() {
    return kExecutorRowCount;
}

OpcodeExecutor setOpcodeExecutor(int opcode, OpcodeExecutor executor) {
    ExecutorRow* row = rowFor(opcode);
    if (row == nullptr)
        return nullptr;
    OpcodeExecutor previous = row->executor;
    row->executor = executor != nullptr ? executor : execNotAvailable;
    return previous;
}

int isStandInExecutor(int opcode) {
    const ExecutorRow* row = rowFor(opcode);
    return row != nullptr && row->executor == execNotAvailable ? 1 : 0;
}

vxstring& getOpcodeTagName(CScriptContext*, const Instruction* instruction, vxstring& name) {
    const OpcodeInfo* info = instruction != nullptr ? findOpcodeInfo(instruction->opcode) : nullptr;
    if (info != nullptr && info->displayName[0] != '\0')
        name = info->displayName;
    return name;
}

int traceFailedInstruction(CScriptContext* context, const Instruction* instruction) {
    if (serverConfig.LogLevel < 3 || instruction == nullptr)
        return 1;
    if (instruction->opcode == OP_SOAP_DECODE && isSoapDecodeFault(context))
        return 1;
    vxstring name;
    getOpcodeTagName(context, instruction, name);
    if (name.empty())
        return 1;
    std::string line(64 + name.length() + context->currentScript.length(), '\0');
    int length = std::snprintf(&line[0], line.size(), "Error: Fail to execute %18s at line %5d in script file %s",
                               static_cast<const char*>(name), instruction->line,
                               static_cast<const char*>(context->currentScript));
    if (length < 0)
        return 1;
    line.resize(static_cast<std::size_t>(length) < line.size() ? static_cast<std::size_t>(length)
                                                               : line.size() - 1);
    const char* source = context->output != nullptr ? static_cast<const char*>(context->output->clientAddress) : "";
    add_module_log(3, source, line.c_str());
    return 1;
}

void countDownHeaders(CScriptContext* context) {
    cgiClass* output = context->output;
    if (output == nullptr || output->captureDepth <= 0)
        return;
    if (--output->captureDepth == 0)
        flushPendingHeaders(context, nullptr);
}

int execTextOutput(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    const char* text = instruction->text != nullptr ? instruction->text : "";
    writeOrMail(context, text, static_cast<int>(std::strlen(text)));
    return 1;
}

int execExprOutput(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    if (instruction->slots == nullptr || instruction->slotCount < 1)
        return 0;
    CScriptValue value;
    // A failed evaluation has reported itself; the page goes on without the text.
    if (!evaluateExpression(context, instruction->slots[OutputExprSlot::Expr], value))
        return 1;
    const vxstring& text = value.asString();
    writeOrMail(context, static_cast<const char*>(text), static_cast<int>(text.length()));
    return 1;
}

int isSoapDecodeFault(CScriptContext* context) {
    CScriptValue code;
    if (!getErrorField(context, PredefinedName::ERRORCODE, 0, 0, code))
        return 0;
    return isSoapDecodeFault(code.asCString());
}
