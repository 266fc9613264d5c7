// KelFtpOpen, KelFtpCmd and KelFtpClose at run time. An FTP object in a
// variable keeps the logged-in connection between the tags.
//
// Open and Cmd share one result convention: success sets the Result/Ret
// variable (when given) to 1; a failure puts its message in ERROR.ERRORMSG
// and then either sets that variable to 0 (the page goes on) or, without
// one, raises 15040 with the message.
#pragma once

class CScriptContext;
class CObjectRef;
class CZarvFtp;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

int execKelFtpOpen(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execKelFtpCmd(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);
int execKelFtpClose(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);

// The FTP object the variable holds; false when it holds none.
bool findFtpObject(CScriptContext* context, ExprNode* variable, CObjectRef& object);
