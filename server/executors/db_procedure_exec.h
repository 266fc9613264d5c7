// The stored-procedure tags at run time: KelDbProcedure (129) collects its
// body's KelDbProcedureParam (132) and KelDbProcedureResult (131) tags into
// a ProcedureCall, leases a connection with the procedure right and calls
// the procedure where the driver can (db_procedure_call_exec.h). The
// parameter and result tags do nothing outside such a body.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelDbProcedure(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState);
int execKelDbProcedureParam(CScriptContext* context, Instruction* instruction, int printLoop,
                            PrintLoopState* loopState);
int execKelDbProcedureResult(CScriptContext* context, Instruction* instruction, int printLoop,
                             PrintLoopState* loopState);
