/*
 * Runs a stored-procedure block in two phases. First execKelDbProcedure executes its body with a
 * fresh ProcedureCall as the parent record, so each nested parameter and result tag evaluates its
 * own slots and appends one entry to that call. Only then does it lease a connection and pass the
 * filled call to callProcedure. The call lives on the block's stack, so its entries last for one
 * run only, and the lease is released both on return and when an exception passes through.
 */
#include "server/executors/db_procedure_exec.h"

#include <strings.h>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/db_procedure.h"
#include "server/compiler/opcodes/db_procedure_param.h"
#include "server/compiler/opcodes/db_procedure_result.h"
#include "server/data/datasource.h"
#include "server/executors/db_procedure_call_exec.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"

using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// Compares case-insensitively, so "inout" and "InOut" both give 3. Any other text gives 0, which
// execKelDbProcedureParam treats as a failure.
int directionOf(const vxstring& type) {
    if (strcasecmp(type, "IN") == 0)
        return 1;
    if (strcasecmp(type, "OUT") == 0)
        return 2;
    if (strcasecmp(type, "INOUT") == 0)
        return 3;
    return 0;
}

}  // namespace

int execKelDbProcedure(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState*) {
    vxstring procedure, dataSource, password;
    int debug = -1;
    if (!slotText(context, instruction, DbProcedureSlot::Procedure, procedure) ||
        !slotText(context, instruction, DbProcedureSlot::DataSource, dataSource) ||
        !slotInt(context, instruction, DbProcedureSlot::Debug, -1, debug) ||
        !slotText(context, instruction, DbProcedureSlot::DsnPassword, password))
        return 0;
    ProcedureCall call;
    call.procedureName = static_cast<const char*>(procedure);
    ParentRecord* parent = &call;
    // The body must run before the lease is taken, because callProcedure needs the complete
    // parameter and result lists. A failing tag in the body therefore ends the block before any
    // connection is leased.
    if (!executeInstructions(context, instruction->body, printLoop, asLoopArgument(parent)))
        return 0;
    context->currentInstruction = instruction;
    DbLease lease;
    // Requests right 4, which the header calls the procedure right; no user name buffer is passed.
    // A refused lease ends the block with 0.
    if (!acquireDbLease(context, dataSource, exec_slots::passwordOrNull(password), 4, nullptr,
                        lease))
        return 0;
    int result = 0;
    try {
        // With no current connection after leasing, the procedure is not called and the block
        // returns 0.
        if (context->currentConnection != nullptr)
            result = callProcedure(context, lease, call);
    } catch (...) {
        releaseDbLease(context, lease);
        throw;
    }
    releaseDbLease(context, lease);
    return result;
}

int execKelDbProcedureParam(CScriptContext* context, Instruction* instruction, int,
                            PrintLoopState* loopState) {
    auto* call = parentAs<ProcedureCall>(loopState, PARENT_PROCEDURE_CALL);
    // Outside a procedure block there is no call to add to, so the tag does nothing and still
    // reports success.
    if (call == nullptr)
        return 1;
    ProcedureParam param;
    vxstring type, value, dbVarName, sqlType;
    if (!slotText(context, instruction, DbProcedureParamSlot::Type, type))
        return 0;
    param.direction = directionOf(type);
    if (param.direction == 0)
        return 0;
    // Only IN and INOUT parameters (1 and 3) read InValue; an OUT parameter keeps an empty value.
    if (param.direction != 2) {
        if (!slotText(context, instruction, DbProcedureParamSlot::InValue, value))
            return 0;
        param.value = static_cast<const char*>(value);
    }
    // OutVar is kept as an unevaluated expression because it designates where the value is stored
    // after the call.
    param.outVar = slotOf(instruction, DbProcedureParamSlot::OutVar);
    if (!slotText(context, instruction, DbProcedureParamSlot::DbVarName, dbVarName) ||
        !slotText(context, instruction, DbProcedureParamSlot::SqlType, sqlType) ||
        !slotInt(context, instruction, DbProcedureParamSlot::MaxLength, -1, param.maxLength) ||
        !slotInt(context, instruction, DbProcedureParamSlot::Scale, -1, param.scale) ||
        !slotInt(context, instruction, DbProcedureParamSlot::Null, 0, param.nullFlag))
        return 0;
    param.dbVarName = static_cast<const char*>(dbVarName);
    param.sqlType = static_cast<const char*>(sqlType);
    call->parameters.push_back(param);
    return 1;
}

int execKelDbProcedureResult(CScriptContext* context, Instruction* instruction, int,
                             PrintLoopState* loopState) {
    auto* call = parentAs<ProcedureCall>(loopState, PARENT_PROCEDURE_CALL);
    if (call == nullptr)
        return 1;
    ProcedureResult result;
    // Name is likewise kept unevaluated; ResultSet and StartRow default to 1 and MaxRows to -1.
    result.name = slotOf(instruction, DbProcedureResultSlot::Name);
    if (!slotInt(context, instruction, DbProcedureResultSlot::ResultSet, 1, result.resultSet) ||
        !slotInt(context, instruction, DbProcedureResultSlot::StartRow, 1, result.startRow) ||
        !slotInt(context, instruction, DbProcedureResultSlot::MaxRows, -1, result.maxRows))
        return 0;
    call->results.push_back(result);
    return 1;
}
