// The socket tags: six single tags without body, each one instruction,
// emitted before its slots are compiled. The run-time side is
// server/executors/socket_exec.h.
//
//   OP_SOCKET_OPEN 54: Host (or DomainName, IPAddress), Port (or PortNumber;
//     -1), Name (a name: the variable that receives the socket object),
//     Handle, Timeout (0), Result (or RetVar), the address-kind flag and the
//     handle-mode flag.
//   OP_SOCKET_CLOSE 55: Socket, Handle, Result (or RetVar), handle-mode flag.
//   OP_SOCKET_SEND 56: Socket (required), Text, File, Password, Result.
//   OP_SOCKET_RECEIVE 57: Socket (required), Text, Result, NumOfChars (-1),
//     NullTo, NUL-replacement flag, File, Password, Append (0), NumOfCharsGot.
//   OP_SOCKET_SENDTEXT 58: Text, Handle (required), RetVar.
//   OP_SOCKET_RCVTEXT 59: Text, Handle (required), RetVar, NullTo,
//     NUL-replacement flag.
//
// The flag slots are no attribute: the parser writes "0" or "1" into them
// while it reads the attributes, so the handler learns which attribute or
// form the script used (Host against IPAddress, Handle against Name or
// Socket, whether NullTo was written). They always compile, as numbers; a
// flag that does not compile stops the tag without a message. Every other
// attribute that names a variable (Socket, Handle, Result, RetVar, the
// receiving tags' Text, NumOfCharsGot) compiles as a value: a bare or quoted
// word becomes the string naming a local variable. Only Name compiles as a
// name.
#pragma once

#include "server/compiler/opcodes/socket_close.h"
#include "server/compiler/opcodes/socket_open.h"
#include "server/compiler/opcodes/socket_rcv_text.h"
#include "server/compiler/opcodes/socket_receive.h"
#include "server/compiler/opcodes/socket_send.h"
#include "server/compiler/opcodes/socket_send_text.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The compile partners: the texts in slot order, the flag slots included.
// A value that does not compile gets its "Syntax error with" message and
// stays empty; 0 when the slots cannot be allocated or a flag does not
// compile.
int compileSocketOpenAttrs(const TagParse& parse,
                           const vxstring (&texts)[SocketOpenSlot::FixedCount]);
int compileSocketCloseAttrs(const TagParse& parse,
                            const vxstring (&texts)[SocketCloseSlot::FixedCount]);
int compileSocketSendAttrs(const TagParse& parse,
                           const vxstring (&texts)[SocketSendSlot::FixedCount]);
int compileSocketReceiveAttrs(const TagParse& parse,
                              const vxstring (&texts)[SocketReceiveSlot::FixedCount]);
int compileSocketSendTextAttrs(const TagParse& parse,
                               const vxstring (&texts)[SocketSendTextSlot::FixedCount]);
int compileSocketRcvTextAttrs(const TagParse& parse,
                              const vxstring (&texts)[SocketRcvTextSlot::FixedCount]);
