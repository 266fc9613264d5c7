// The socket tags at run time: raw TCP client connections for scripts.
//
// kelsocketopen connects and keeps the connection either as a socket object
// (CZarvSocket) in the Name variable, used by kelsocketsend,
// kelsocketreceive and kelsocketclose through their Socket attribute, or as
// a handle text "<descriptor> <time-out>" in the Handle variable, used by
// kelsocketsendtext, kelsocketrcvtext and kelsocketclose through Handle.
// Destroying a socket object closes its connection; a handle's connection
// stays open until kelsocketclose. Handles reach only descriptors that
// kelsocketopen listed (socket_handles.h); any other handle gives Result 0
// and touches nothing.
//
// Result (RetVar) gets 1 for success, 0 for failure and, from the
// receiving tags, -1 when the wait for data timed out; the page goes on.
// Slots: server/compiler/tags/socket_tags.h.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

int execKelSocketOpen(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);
int execKelSocketClose(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState);
int execKelSocketSend(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);
int execKelSocketReceive(CScriptContext* context, Instruction* instruction, int printLoop,
                         PrintLoopState* loopState);
int execKelSocketSendText(CScriptContext* context, Instruction* instruction, int printLoop,
                          PrintLoopState* loopState);
int execKelSocketRcvText(CScriptContext* context, Instruction* instruction, int printLoop,
                         PrintLoopState* loopState);

// The socket object the expression yields: 1 with its descriptor and
// time-out, 0 when it yields no socket object. With `take` the descriptor
// is taken out of the object (which then holds -1), so destroying the
// object no longer closes it.
int getSocketFromVariable(CScriptContext* context, ExprNode* expression, int* socket, int* timeout,
                          int take);

// The first `length` bytes of the buffer with every zero byte replaced by
// the separator.
void joinNulSeparated(CScriptContext* context, const char* buffer, int length,
                      const char* separator, vxstring& out);
