/*
 * Socket tags for scripts, in two forms. In object form kelsocketopen connects and stores the
 * connection as a socket object in the Name variable, and the send, receive and close tags fetch
 * it back from their Socket variable. In handle form the descriptor is put on a handle list and
 * written as the text "<descriptor> <time-out>" into the Handle variable; the text tags parse that
 * text and borrow a duplicate for one transfer, and close by handle takes the descriptor off the
 * list before closing it. Tags give 0 when a slot fails to evaluate or a needed one is absent.
 * Otherwise they report in a result variable: 1 for success, 0 for failure, -1 for a receive that
 * timed out.
 */
#include "server/executors/socket_exec.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/socket_close.h"
#include "server/compiler/opcodes/socket_open.h"
#include "server/compiler/opcodes/socket_rcv_text.h"
#include "server/compiler/opcodes/socket_receive.h"
#include "server/compiler/opcodes/socket_send.h"
#include "server/compiler/opcodes/socket_send_text.h"
#include "server/core/base/file_utils.h"
#include "server/core/net_routines.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/core/settings/socket_settings.h"
#include "server/objects/object_factories.h"
#include "server/objects/resource_objects.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/socket_handles.h"
#include "server/executors/file_exec.h"
#include "server/executors/struct_exec.h"
#include "server/runtime/variables.h"

namespace {

// The slot's value as a text ("" for an absent slot); 0 when it fails.
int evaluateText(CScriptContext* context, Instruction* instruction, int slot, vxstring& text) {
    CScriptValue value;
    if (!evaluateExpression(context, instructionSlot(instruction, slot), value))
        return 0;
    text = value.asCString();
    return 1;
}

// The number is written only after a successful evaluation, so a failure leaves the caller's
// preset untouched.
int evaluateInt(CScriptContext* context, Instruction* instruction, int slot, int& number) {
    CScriptValue value;
    if (!evaluateExpression(context, instructionSlot(instruction, slot), value))
        return 0;
    number = value.asInt();
    return 1;
}

// Assigns to an outcome variable when the tag names one.
void assignOutcome(CScriptContext* context, ExprNode* variable, int outcome) {
    if (variable != nullptr)
        assignVariableInt(context, variable, outcome);
}

// A handle text as written by kelsocketopen, "<descriptor> <time-out>".
struct Handle {
    int socket = -1;
    int timeout = 0;
};

// The text 7 30 gives descriptor 7 and time-out 30; 7 alone gives time-out 0; a text that does not
// start with a number gives descriptor -1.
Handle readHandle(const char* text) {
    Handle handle;
    if (std::sscanf(text, "%d%d", &handle.socket, &handle.timeout) < 1)
        handle.socket = -1;
    return handle;
}

// The connection of a listed handle for one send or receive (a duplicate,
// closed again when this ends); -1 when the handle names no socket that
// kelsocketopen handed out.
class BorrowedHandle {
public:
    // Copying is deleted so that the duplicate is closed exactly once, by the destructor; the
    // listed descriptor itself is not closed here.
    explicit BorrowedHandle(const Handle& handle) : socket_(borrowSocketHandle(handle.socket)) {}
    ~BorrowedHandle() {
        if (socket_ >= 0)
            sockClose(&socket_);
    }
    BorrowedHandle(const BorrowedHandle&) = delete;
    BorrowedHandle& operator=(const BorrowedHandle&) = delete;
    int* socket() { return &socket_; }
    bool valid() const { return socket_ >= 0; }

private:
    int socket_;
};

// Host and port as the script wrote them: "name:port" overrides Port, and
// trailing white space is cut.
void splitHostPort(vxstring& host, int& port) {
    // Host server:8080 with Port 80 gives host server and port 8080. The digits are read by
    // strtol, so server:abc gives port 0. White space before the colon is cut only after the
    // split.
    int colon = host.findChar(':');
    if (colon >= 0) {
        port = static_cast<int>(std::strtol(host.stringFrom(colon + 1), nullptr, 10));
        host = host.substr(0, colon);
    }
    host.RemoveTailWhiteCharacters();
}

// The host's dotted address: unchanged when the address kind asks for it or
// it already looks like one, else looked up (an empty name is this host).
bool hostAddress(const vxstring& host, int lookUp, vxstring& address) {
    // With look-up off, the host text is used as it stands, and connectToAddress later rejects
    // anything that is not a dotted IPv4 address.
    if (!lookUp || matchMaskList("?.?.?.?", host)) {
        address = host;
        return true;
    }
    char name[101] = {};
    char dotted[16] = {};
    // Names of 101 characters or more are rejected before the copy, which keeps the terminator in
    // the 101-byte buffer; dotted holds the longest dotted form of 15 characters plus its
    // terminator.
    if (host.length() >= static_cast<int>(sizeof name))
        return false;
    std::memcpy(name, static_cast<const char*>(host), static_cast<size_t>(host.length()));
    if (!getLocalHostAddress(name, dotted))
        return false;
    address = dotted;
    return true;
}

// Connects to a dotted IPv4 address only, so that no text used "unchanged"
// reaches the resolver; the connect waits at most the socket's time-out.
bool connectToAddress(const vxstring& address, int port, int timeout, int* socket) {
    struct in_addr parsed;
    // inet_pton with AF_INET accepts only four dotted decimal parts, so a name passed unchanged
    // fails here and the tag reports 0 instead of resolving it.
    if (inet_pton(AF_INET, address, &parsed) != 1)
        return false;
    return sockConnectTcp(address, port, socket, timeout);
}

// Keeps a new connection as a socket object in the Name variable; the
// object closes it when storing fails. `refused` is set when the name is a
// PARAM. variable not passed by reference: the script cannot get the socket
// back from there, so the tag fails instead of reporting an outcome.
int storeSocketObject(CScriptContext* context, ExprNode* name, int socket, int timeout,
                      bool& refused) {
    // Once newSocketObject has returned an object, that object owns the descriptor; the descriptor
    // is closed here only when the factory never ran or returned null.
    bool handedOver = false;
    CObjectRef stored = createObjectVariable(
        context, name,
        [&](CZarvObject* owner, const char*) -> CZarvObject* {
            CZarvSocket* object = newSocketObject(owner, socket, timeout);
            handedOver = object != nullptr;
            return object;
        },
        &refused);
    if (stored.get() == nullptr && !handedOver)
        sockClose(&socket);
    return stored.get() != nullptr ? 1 : 0;
}

// Writes the handle text into the Handle variable and lists the descriptor.
int storeSocketHandle(CScriptContext* context, ExprNode* handle, int socket, int timeout) {
    // The descriptor is listed before the variable is written; descriptor 9 with time-out 30
    // writes 9 30. Without a Handle variable, or when the assignment fails, it is unlisted and
    // closed, and the outcome is 0.
    registerSocketHandle(socket);
    char text[32];
    std::snprintf(text, sizeof text, "%d %d", socket, timeout);
    if (handle != nullptr && assignVariableText(context, handle, text))
        return 1;
    unregisterSocketHandle(socket);  // nobody could ever close it
    sockClose(&socket);
    return 0;
}

// What one text receive brought.
struct Received {
    char* data = nullptr;  // malloc'ed, terminated
    int length = 0;
    int timedOut = 0;
    // The buffer is freed here, also when a receive failed after it was allocated.
    ~Received() { std::free(data); }
};

// Until the peer pauses when count is negative, else at most count bytes.
bool receiveText(int* socket, int count, int timeout, Received& received) {
    // A negative count lets sockRecvAllText allocate the buffer. Otherwise count+1 bytes are
    // allocated to leave room for the terminator, and the first byte is zeroed so that a receive
    // bringing nothing reads as empty text.
    if (count < 0) {
        return sockRecvAllText(socket, &received.data, timeout, &received.length,
                               &received.timedOut);
    }
    received.data = static_cast<char*>(std::malloc(static_cast<size_t>(count) + 1));
    if (received.data == nullptr)
        return false;
    received.data[0] = '\0';
    return sockRecvExactText(socket, received.data, count, timeout, &received.length,
                             &received.timedOut);
}

// Text (and NumOfCharsGot) from the bytes received: zero bytes replaced by
// the NullTo text when asked for, else the text ends at the first one.
void assignReceived(CScriptContext* context, ExprNode* text, ExprNode* count, int replaceNul,
                    const vxstring& nullTo, const Received& received) {
    // With replaceNul, NumOfCharsGot is the length of the joined text. Without it, the text stops
    // at the first zero byte while the count still covers every byte received. For the bytes a, b,
    // zero, c with NullTo | the result is ab|c with count 4; without replacement it is ab with
    // count 4.
    if (replaceNul) {
        vxstring joined;
        joinNulSeparated(context, received.data, received.length, nullTo, joined);
        assignVariableText(context, text, joined);
        assignOutcome(context, count, joined.length());
    } else {
        assignVariableText(context, text, received.data != nullptr ? received.data : "");
        assignOutcome(context, count, received.length);
    }
}

// Where a receive without Text goes.
struct FileTarget {
    vxstring file;
    vxstring password;
    int append = 0;
};

// Evaluates File, Password and Append in that order and stops at the first failure.
int evaluateFileTarget(CScriptContext* context, Instruction* instruction, FileTarget& target) {
    return evaluateText(context, instruction, SocketReceiveSlot::File, target.file) &&
           evaluateText(context, instruction, SocketReceiveSlot::Password, target.password) &&
           evaluateInt(context, instruction, SocketReceiveSlot::Append, target.append);
}

// A path that cannot be resolved fails the tag, but a file that cannot be opened only sets Result
// to 0. Append opens with a+b; otherwise wb truncates the file. NumOfCharsGot is set only when
// receiveToFile succeeded.
int receiveIntoFile(CScriptContext* context, Instruction* instruction, const FileTarget& target,
                    int socket, int count, int timeout) {
    ExprNode* result = instructionSlot(instruction, SocketReceiveSlot::Result);
    vxstring physical;
    if (!resolveNamedFilePath(context, target.file, "w", target.password, physical))
        return 0;
    FILE* stream = openFile(physical, target.append != 0 ? "a+b" : "wb");
    if (stream == nullptr) {
        assignOutcome(context, result, 0);
        return 1;
    }
    int received = 0;
    int timedOut = 0;
    int ok = receiveToFile(context, socket, stream, count, timeout, &received, &timedOut);
    closeFile(stream);
    // The stream is closed before the outcome is assigned: 0 on failure, -1 on a time-out, else 1.
    assignOutcome(context, result, !ok ? 0 : timedOut ? -1 : 1);
    if (ok) {
        assignOutcome(context, instructionSlot(instruction, SocketReceiveSlot::NumOfCharsGot),
                      received);
    }
    return 1;
}

}  // namespace

// Returns 0 when there is no expression, the variable holds no object, or the object is not a
// socket. With take the descriptor comes from takeSocket, as the close tag asks for; send and
// receive use socket().
int getSocketFromVariable(CScriptContext* context, ExprNode* expression, int* socket, int* timeout,
                          int take) {
    CObjectRef object;
    if (expression == nullptr || !getObjectFromVariable(context, expression, object))
        return 0;
    CZarvSocket* held = asSocketObject(object.get());
    if (held == nullptr)
        return 0;
    *socket = take ? held->takeSocket() : held->socket();
    *timeout = held->timeout();
    return 1;
}

// Each zero byte ends a piece and is replaced by the separator, and bytes after the last zero byte
// are appended only when there are any. With separator |, the bytes ab, zero, cd give ab|cd; ab
// followed by zero gives ab|; a length of 0 gives empty text.
void joinNulSeparated(CScriptContext*, const char* buffer, int length, const char* separator,
                      vxstring& out) {
    out.clear();
    int start = 0;
    for (int i = 0; i < length; ++i) {
        if (buffer[i] != '\0')
            continue;
        out.append(buffer + start, i - start);
        out += separator;
        start = i + 1;
    }
    if (length > start)
        out.append(buffer + start, length - start);
}

// AddressKind is inverted into lookUp, and the host's own :port is applied after Port was
// evaluated. Without Name and Handle, or with a negative port, the tag gives 0 and sets no
// outcome. HandleMode 0 chooses handle form; any other value chooses object form.
int execKelSocketOpen(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring host;
    int port = -1;
    int timeout = 0;
    int lookUp = 0;
    int objectForm = 1;
    if (!evaluateText(context, instruction, SocketOpenSlot::Host, host) ||
        !evaluateInt(context, instruction, SocketOpenSlot::Port, port) ||
        !evaluateInt(context, instruction, SocketOpenSlot::Timeout, timeout) ||
        !evaluateInt(context, instruction, SocketOpenSlot::AddressKind, lookUp) ||
        !evaluateInt(context, instruction, SocketOpenSlot::HandleMode, objectForm)) {
        return 0;
    }
    lookUp = lookUp == 0 ? 1 : 0;  // the flag is 0 for Host and DomainName
    ExprNode* name = instructionSlot(instruction, SocketOpenSlot::Name);
    ExprNode* handle = instructionSlot(instruction, SocketOpenSlot::Handle);
    ExprNode* result = instructionSlot(instruction, SocketOpenSlot::Result);
    splitHostPort(host, port);
    if (port < 0 || (name == nullptr && handle == nullptr))
        return 0;

    vxstring address;
    // A bad address is reported through Result when the tag has one; only without Result is
    // BAD_SOCKET_ADDRESS raised.
    if (!hostAddress(host, lookUp, address)) {
        if (result != nullptr) {
            assignOutcome(context, result, 0);
            return 1;
        }
        raiseScriptError(context, ErrorCode::BAD_SOCKET_ADDRESS, context->output, "", 0);
        return 0;
    }
    // A time-out of 0 takes the SocketTimeout setting. That value is used for the connect and
    // stored with the socket for later transfers.
    if (timeout == 0)
        timeout = socketSettings.SocketTimeout;
    int socket = -1;
    // A failed connect is an outcome of 0, not a tag failure, and nothing is stored.
    if (!connectToAddress(address, port, timeout, &socket)) {
        assignOutcome(context, result, 0);
        return 1;
    }
    bool refused = false;
    int outcome = objectForm == 0 ? storeSocketHandle(context, handle, socket, timeout)
                                  : storeSocketObject(context, name, socket, timeout, refused);
    // A refused Name variable fails the tag instead of setting Result.
    if (refused)
        return 0;
    assignOutcome(context, result, outcome);
    return 1;
}

// In object form the descriptor is taken from the variable's object and closed when it is
// non-negative, and Result is 1 even when there was no descriptor. In handle form a handle that is
// not listed gives Result 0, and nothing is closed.
int execKelSocketClose(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    int objectForm = 1;
    if (!evaluateInt(context, instruction, SocketCloseSlot::HandleMode, objectForm))
        return 0;
    ExprNode* socketSlot = instructionSlot(instruction, SocketCloseSlot::Socket);
    ExprNode* result = instructionSlot(instruction, SocketCloseSlot::Result);
    if (objectForm != 0) {
        int socket = -1;
        int timeout = 0;
        if (socketSlot == nullptr ||
            !getSocketFromVariable(context, socketSlot, &socket, &timeout, 1)) {
            return 0;
        }
        if (socket >= 0)
            sockClose(&socket);
        assignOutcome(context, result, 1);
        return 1;
    }
    vxstring text;
    if (!evaluateText(context, instruction, SocketCloseSlot::Handle, text))
        return 0;
    Handle handle = readHandle(text);
    // Taken off the list first, so no other request borrows it meanwhile.
    if (!unregisterSocketHandle(handle.socket)) {
        assignOutcome(context, result, 0);
        return 1;
    }
    sockClose(&handle.socket);
    assignOutcome(context, result, 1);
    return 1;
}

// The presence of the Text slot, not its value, picks text mode; File and Password are evaluated
// only in the other mode. The socket is read without take, so the object keeps it.
int execKelSocketSend(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    bool textMode = instructionSlot(instruction, SocketSendSlot::Text) != nullptr;
    vxstring text;
    vxstring file;
    vxstring password;
    if (textMode) {
        if (!evaluateText(context, instruction, SocketSendSlot::Text, text))
            return 0;
    } else if (!evaluateText(context, instruction, SocketSendSlot::File, file) ||
               !evaluateText(context, instruction, SocketSendSlot::Password, password)) {
        return 0;
    }
    int socket = -1;
    int timeout = 0;
    if (!getSocketFromVariable(context, instructionSlot(instruction, SocketSendSlot::Socket),
                               &socket, &timeout, 0)) {
        return 0;
    }
    int sent;
    if (textMode) {
        sent = sockSendText(&socket, text, timeout) ? 1 : 0;
    } else {
        vxstring physical;
        // A file path that cannot be resolved fails the tag; otherwise sendFileToSocket's result
        // becomes Result.
        if (!resolveNamedFilePath(context, file, "r", password, physical))
            return 0;
        sent = sendFileToSocket(context, socket, physical, timeout);
    }
    assignOutcome(context, instructionSlot(instruction, SocketSendSlot::Result), sent);
    return 1;
}

// The file target is evaluated only when Text is absent, and before the socket is fetched, so a
// failing File slot ends the tag first.
int execKelSocketReceive(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    int count = -1;
    vxstring nullTo;
    int replaceNul = 0;
    if (!evaluateInt(context, instruction, SocketReceiveSlot::NumOfChars, count) ||
        !evaluateText(context, instruction, SocketReceiveSlot::NullTo, nullTo) ||
        !evaluateInt(context, instruction, SocketReceiveSlot::NulReplace, replaceNul)) {
        return 0;
    }
    ExprNode* text = instructionSlot(instruction, SocketReceiveSlot::Text);
    FileTarget target;
    if (text == nullptr && !evaluateFileTarget(context, instruction, target))
        return 0;
    int socket = -1;
    int timeout = 0;
    if (!getSocketFromVariable(context, instructionSlot(instruction, SocketReceiveSlot::Socket),
                               &socket, &timeout, 0)) {
        return 0;
    }
    if (text == nullptr) {
        return receiveIntoFile(context, instruction, target, socket, count, timeout);
    }

    ExprNode* result = instructionSlot(instruction, SocketReceiveSlot::Result);
    Received received;
    // A failed receive sets only Result to 0; Text and NumOfCharsGot keep their values.
    if (!receiveText(&socket, count, timeout, received)) {
        assignOutcome(context, result, 0);
        return 1;
    }
    assignReceived(context, text, instructionSlot(instruction, SocketReceiveSlot::NumOfCharsGot),
                   replaceNul, nullTo, received);
    assignOutcome(context, result, received.timedOut ? -1 : 1);
    return 1;
}

// The Handle slot is required. The time-out is the one written in the handle text, and both a
// handle that is not listed and a failed send give RetVar 0.
int execKelSocketSendText(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring text;
    if (!evaluateText(context, instruction, SocketSendTextSlot::Text, text))
        return 0;
    if (instructionSlot(instruction, SocketSendTextSlot::Handle) == nullptr)
        return 0;
    vxstring handleText;
    if (!evaluateText(context, instruction, SocketSendTextSlot::Handle, handleText))
        return 0;
    Handle handle = readHandle(handleText);
    BorrowedHandle socket(handle);
    int sent = socket.valid() && sockSendText(socket.socket(), text, handle.timeout) ? 1 : 0;
    assignOutcome(context, instructionSlot(instruction, SocketSendTextSlot::RetVar), sent);
    return 1;
}

// Always reads until the peer pauses and passes no count variable, so only Text and RetVar are
// set; a handle that is not listed gives RetVar 0.
int execKelSocketRcvText(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    if (instructionSlot(instruction, SocketRcvTextSlot::Handle) == nullptr)
        return 0;
    vxstring handleText;
    vxstring nullTo;
    int replaceNul = 0;
    if (!evaluateText(context, instruction, SocketRcvTextSlot::Handle, handleText) ||
        !evaluateText(context, instruction, SocketRcvTextSlot::NullTo, nullTo) ||
        !evaluateInt(context, instruction, SocketRcvTextSlot::NulReplace, replaceNul)) {
        return 0;
    }
    ExprNode* retVar = instructionSlot(instruction, SocketRcvTextSlot::RetVar);
    Handle handle = readHandle(handleText);
    BorrowedHandle socket(handle);
    Received received;
    if (!socket.valid() || !receiveText(socket.socket(), -1, handle.timeout, received)) {
        assignOutcome(context, retVar, 0);
        return 1;
    }
    assignReceived(context, instructionSlot(instruction, SocketRcvTextSlot::Text), nullptr,
                   replaceNul, nullTo, received);
    assignOutcome(context, retVar, received.timedOut ? -1 : 1);
    return 1;
}
