// The calling side of a remote call: a kelsubcall whose URL names another
// server encodes its arguments into a "text/zarvrpc" body, posts it over
// HTTP (or HTTPS for an "https://" URL) and copies the final values of the
// arguments it passed by reference back from the reply.
//
// An argument goes by reference when it is one variable operand; anything
// else (a literal, a bare word, an expression of several nodes) goes by
// value and is never assigned back.
#pragma once

#include <string>

class CScriptContext;
class RemoteCallMessage;
struct ExprNode;

// `slots` are the kelsubcall instruction's slots (`slotCount` of them): the
// literal name, NewProcess, URL, Timeout, the argument count n and the n
// arguments. 1, or 0 after a script error, or when the reply could not be
// read.
int callRemoteSubroutine(CScriptContext* context, ExprNode** slots, int slotCount, int newProcess,
                         const char* url);

// Encodes the arguments; `argumentSlots` starts at the count slot and holds
// `argumentSlotCount` slots. False when an argument fails to evaluate or a
// segment cannot be written.
bool writeCallArguments(CScriptContext* context, ExprNode** argumentSlots, int argumentSlotCount,
                        RemoteCallMessage& message);

// Posts the body and applies the reply. False after a script error 19002, or
// when the reply cannot be read.
bool postRemoteCall(RemoteCallMessage& message, CScriptContext* context, ExprNode** argumentSlots,
                    int argumentSlotCount);

// Assigns what the reply carries to the by-reference arguments it names.
// False, raising nothing, when the body is malformed.
bool applyRemoteReply(CScriptContext* context, const std::string& body, ExprNode** argumentSlots,
                      int argumentSlotCount);
