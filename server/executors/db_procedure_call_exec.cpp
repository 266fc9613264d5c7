/*
 * Calls a stored procedure on the context's current connection. The page's parameter descriptions
 * become the driver's ZarvProcParam array, whose value pointers point into buffers kept in each
 * ProcedureParam, so `call` must stay unchanged until OUT values are read. The "{call name(?,…)}"
 * text is executed through the driver table, then OUT and INOUT values go to the variables their
 * OutVar names, then the described result sets are read into query variables. Every failure sets
 * the SQL error field to the call text, and once a statement is allocated a guard frees it on
 * every return.
 */
#include "server/executors/db_procedure_call_exec.h"

#include <algorithm>

#include "server/core/base/script_value.h"
#include "server/data/datasource.h"
#include "server/data/query_exec.h"
#include "server/data/sql_type_names.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/query_run.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace PN = PredefinedName;

namespace {

// The column size a parameter is bound with when MaxLength is -1.
int defaultColumnSize(int code) {
    // Codes not listed give -1. An IN parameter then takes its value's length as column size, and
    // an OUT one gets an open 8000-byte buffer.
    switch (code) {
        case kSqlMoney:
            return 19;
        case -7:
            return 1;
        case -6:
            return 3;
        case -5:
            return 20;
        case 5:
            return 5;
        case 4:
            return 10;
        case 9:
            return 10;
        case 7:
            return 7;
        case 6:
        case 8:
            return 15;
        case 10:
            return 13;
        case 11:
            return 24;
        default:
            return -1;
    }
}

// The decimal digits when Scale is -1.
int defaultDigits(int code) {
    // Only kSqlMoney has a fixed scale (4); the listed codes give -1, and all others give 0.
    switch (code) {
        case kSqlMoney:
            return 4;
        case 6:
        case 8:
        case 7:
        case 2:
        case 3:
            return -1;
        default:
            return 0;
    }
}

// The capacity of an OUT value buffer whose size the page left open.
constexpr int kOpenOutCapacity = 8000;

// The driver's form of the parameters; the buffers stay in `call`.
int bindParameters(CScriptContext* context, ProcedureCall& call,
                   std::vector<ZarvProcParam>& bound) {
    // Each parameter starts from a value-initialised ZarvProcParam, so fields set below only for
    // some directions, such as valueLength for OUT, keep that initial value.
    bound.assign(call.parameters.size(), ZarvProcParam{});
    for (size_t i = 0; i < call.parameters.size(); ++i) {
        ProcedureParam& param = call.parameters[i];
        ZarvProcParam& out = bound[i];
        int code = 12;  // a parameter without SqlType travels as text
        // An unknown SqlType name stops the binding with an error before any statement is
        // allocated.
        if (!param.sqlType.empty() && !sqlTypeCodeOf(param.sqlType.c_str(), code)) {
            std::string text = "Unknown SQL type " + param.sqlType;
            raiseScriptError(context, ErrorCode::SQL_STATEMENT_FAILED, context->output,
                             text.c_str(), 0);
            return 0;
        }
        out.direction = param.direction;
        // Money is sent with code 3, but its defaults still come from kSqlMoney. With MaxLength -1
        // and Scale -1 that gives columnSize 19 and decimalDigits 4.
        out.sqlType = code == kSqlMoney ? 3 : code;
        out.columnSize = param.maxLength != -1 ? param.maxLength : defaultColumnSize(code);
        out.decimalDigits =
            static_cast<short>(param.scale) != -1 ? param.scale : defaultDigits(code);
        if (param.direction == 1) {
            // An IN parameter with no known size uses its value's length; "abc" gives columnSize
            // 3.
            if (out.columnSize == -1)
                out.columnSize = static_cast<int>(param.value.size());
            param.buffer.assign(param.value.begin(), param.value.end());
            param.buffer.push_back('\0');  // an empty value still has its byte
            out.valueLength = static_cast<int>(param.value.size());
        } else {
            // The capacity is columnSize plus a terminator, or 8000 when the size is 0 or -1. An
            // INOUT value longer than that widens it: columnSize 5 with value "abcdefgh" gives 9
            // bytes.
            size_t capacity = out.columnSize > 0 ? static_cast<size_t>(out.columnSize) + 1
                                                 : static_cast<size_t>(kOpenOutCapacity);
            if (param.direction == 3)
                capacity = std::max(capacity, param.value.size() + 1);
            param.buffer.assign(capacity, '\0');
            if (param.direction == 3) {
                // The rest of the zero-filled buffer stays 0 and serves as the terminator.
                std::copy(param.value.begin(), param.value.end(), param.buffer.begin());
                out.valueLength = static_cast<int>(param.value.size());
            }
        }
        // The pointer into param.buffer stays valid only while that buffer is not reassigned or
        // the parameter vector resized.
        out.value = param.buffer.data();
        out.valueCapacity = static_cast<int>(param.buffer.size());
    }
    return 1;
}

// A variable named by an expression's text: the OutVar and Name attributes
// hold the name, not the variable.
int variableNameOf(CScriptContext* context, ExprNode* expression, vxstring& name) {
    name.clear();
    if (expression == nullptr)
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, expression, value))
        return 0;
    value.updateText();
    name = value.asString();
    return 1;
}

int storeOutValues(CScriptContext* context, ProcedureCall& call,
                   const std::vector<ZarvProcParam>& bound) {
    for (size_t i = 0; i < call.parameters.size(); ++i) {
        const ProcedureParam& param = call.parameters[i];
        // Only directions 2 and 3 return values; other parameters are skipped.
        if (param.direction != 2 && param.direction != 3)
            continue;
        vxstring name;
        if (!variableNameOf(context, param.outVar, name))
            return 0;
        // An empty name, including a missing OutVar, leaves the returned value unstored.
        if (name.length() == 0)
            continue;
        const ZarvProcParam& value = bound[i];
        // The driver's length is clamped to the buffer minus its terminator: capacity 6 with
        // returnedLength 20 keeps 5 characters. A NULL or non-positive length stores an empty
        // text.
        int length = std::min(value.returnedLength, value.valueCapacity - 1);
        std::string text = value.isNull || length <= 0
                               ? std::string()
                               : std::string(value.value, static_cast<size_t>(length));
        if (!assignVariableTextByName(context, name, text.c_str()))
            return 0;
    }
    return 1;
}

// One described result set into a query in its variable.
int readResult(CScriptContext* context, DbDriverTable* driver, void* handle, void* statement,
               const ProcedureResult& result, const std::string& callText) {
    // The Name attribute holds the variable's name as a text, which names
    // a local variable (or, with points, a path) as every object tag's does.
    // The rows are read before the query is stored (a shared name shows it
    // to other requests at once); a query whose reading failed is stored all
    // the same, with the rows read so far.
    int read = 0;
    CObjectRef held =
        createFilledRecordsetVariable(context, result.name, 0, [&](CZarvRecordset* query) {
            query->maxRows = result.maxRows;
            query->startRow = result.startRow < 1 ? 1 : result.startRow;
            read = readResultRows(context, driver, handle, statement, query, callText.c_str());
        });
    // The rows' read result counts only when the variable ended up holding a query; otherwise the
    // call returns 0.
    return held.get() != nullptr ? read : 0;
}

int readResults(CScriptContext* context, DbDriverTable* driver, void* handle, void* statement,
                const ProcedureCall& call, const std::string& callText) {
    std::vector<const ProcedureResult*> wanted;
    for (const ProcedureResult& result : call.results)
        wanted.push_back(&result);
    // Sorting by set number lets the driver move only forward. Results naming the same set keep
    // the page's order and are each read at that position.
    std::stable_sort(wanted.begin(), wanted.end(),
                     [](const ProcedureResult* a, const ProcedureResult* b) {
                         return a->resultSet < b->resultSet;
                     });
    int current = 1;
    for (const ProcedureResult* result : wanted) {
        while (current < result->resultSet) {
            int next = driver->NextResultSet != nullptr ? driver->NextResultSet(statement) : 0;
            // A negative result from NextResultSet is a driver error; 0 means no further sets; a
            // missing NextResultSet counts as 0.
            if (next < 0) {
                setErrorFieldText(context, PN::SQL, callText.c_str(), 0);
                reportStatementError(context, driver, handle, statement,
                                     ErrorCode::SQL_STATEMENT_FAILED);
                return 0;
            }
            if (next == 0)
                return 1;  // fewer sets than described
            ++current;
        }
        // A resultSet below 1 never equals current, which starts at 1, so such a description is
        // skipped without error.
        if (current == result->resultSet &&
            !readResult(context, driver, handle, statement, *result, callText))
            return 0;
    }
    return 1;
}

// Frees the statement when the scope ends, on every return after allocation and on exceptions.
struct StatementHold {
    DbDriverTable* driver;
    void* statement;
    ~StatementHold() { driver->FreeStatement(statement); }
};

}  // namespace

// For example, procedure p with three parameters gives "{call p(?,?,?)}", and with none gives
// "{call p}".
std::string procedureCallText(const ProcedureCall& call) {
    std::string text = "{call " + call.procedureName;
    if (!call.parameters.empty()) {
        text += "(?";
        for (size_t i = 1; i < call.parameters.size(); ++i)
            text += ",?";
        text += ")";
    }
    return text + "}";
}

int callProcedure(CScriptContext* context, DbLease&, ProcedureCall& call) {
    // The connection is taken from the context, and the DbLease argument is not read. A missing
    // connection or driver returns 0 without raising an error.
    DbConnection* connection = context->currentConnection;
    if (connection == nullptr || connection->driver == nullptr)
        return 0;
    DbDriverTable* driver = connection->driver;
    std::string callText = procedureCallText(call);
    if (driver->ExecuteProcedure == nullptr) {
        setErrorFieldText(context, PN::SQL, callText.c_str(), 0);
        raiseScriptError(context, ErrorCode::SQL_STATEMENT_FAILED, context->output,
                         "Stored procedures are not supported by this driver", 0);
        return 0;
    }
    std::vector<ZarvProcParam> bound;
    // Binding comes before allocation, so a bad SqlType never allocates a statement.
    if (!bindParameters(context, call, bound))
        return 0;
    void* statement = driver->AllocStatement(connection->handle);
    if (statement == nullptr) {
        setErrorFieldText(context, PN::SQL, callText.c_str(), 0);
        reportStatementError(context, driver, connection->handle, nullptr,
                             ErrorCode::SQL_STATEMENT_FAILED);
        return 0;
    }
    StatementHold hold{driver, statement};
    if (!driver->ExecuteProcedure(statement, callText.c_str(), static_cast<int>(bound.size()),
                                  bound.data())) {
        setErrorFieldText(context, PN::SQL, callText.c_str(), 0);
        reportStatementError(context, driver, connection->handle, statement,
                             ErrorCode::SQL_STATEMENT_FAILED);
        return 0;
    }
    // OUT values are stored before any result set is read; a failed store returns 0 and reads no
    // sets.
    if (!storeOutValues(context, call, bound))
        return 0;
    return readResults(context, driver, connection->handle, statement, call, callText);
}
