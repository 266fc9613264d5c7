// Stored procedures: the call object a KelDbProcedure block fills through
// its KelDbProcedureParam and KelDbProcedureResult tags, and the call
// through the driver's optional ExecuteProcedure entry (drivers without it:
// 10023, "Stored procedures are not supported by this driver"). The SQL type
// names of the parameters are the data layer's (server/data/sql_type_names.h).
#pragma once

#include <string>
#include <vector>

#include "server/runtime/print_loop.h"

class CScriptContext;
struct DbLease;
struct ExprNode;

struct ProcedureParam {
    int direction = 1;  // 1 IN, 2 OUT, 3 INOUT; 0 unknown
    std::string value;  // InValue (IN and INOUT)
    std::string dbVarName;
    ExprNode* outVar = nullptr;  // the OutVar expression (not owned), evaluated when stored
    std::string sqlType;
    int maxLength = -1;
    int scale = -1;
    int nullFlag = 0;
    std::vector<char> buffer;  // OUT and INOUT values
};

struct ProcedureResult {
    ExprNode* name = nullptr;  // the Name expression (not owned)
    int resultSet = 1;
    int startRow = 1;
    int maxRows = -1;
};

// One run of a KelDbProcedure block; the parent its body's tags are handed.
struct ProcedureCall : ParentRecord {
    ProcedureCall() : ParentRecord(PARENT_PROCEDURE_CALL) {}
    std::string procedureName;
    std::vector<ProcedureParam> parameters;
    std::vector<ProcedureResult> results;
};

// "{call name}" or "{call name(?,?...)}", one "?" per parameter.
std::string procedureCallText(const ProcedureCall& call);

// Calls the procedure on the lease's connection: OUT and INOUT values go to
// their variables, each described result set to a query in its variable.
// 1, or 0 with 10023 raised.
int callProcedure(CScriptContext* context, DbLease& lease, ProcedureCall& call);
