// The mail box tags at run time: kelpopopen makes a mailbox object (a POP3
// or IMAP mail query) in a variable without talking to the server;
// kelpopretrieve fills it with the messages; kelpopdelete, kelpopreset and
// kelpopclose act on the session. The protocols are the mail clients'
// (server/net); every action holds the object's writer lock.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelPopOpen(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execKelPopRetrieve(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState);
int execKelPopDelete(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);
int execKelPopReset(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);
int execKelPopClose(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);
