/*
 * Carries the server's half of the remote debugger exchange: kelTrace opens or reuses a session
 * stored on the root context, and both kelTrace and a line marker that stops announce the source,
 * report the stop line, then run the command loop until a command resumes the page. Every packet
 * goes through the session's sendText, sendBytes and readText. A failed send or read simply ends
 * the exchange, and both executors still return 1, so the debugger never fails the page.
 */
#include "server/executors/trace_exec.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/trace.h"
#include "server/compiler/script_cache.h"
#include "server/compiler/script_source.h"
#include "server/core/debug_session.h"
#include "server/core/base/script_value.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/script_context.h"

namespace {

CDebugSession* sessionOf(CScriptContext* context) {
    return context->rootContext()->debugSession;
}

// "SOURCE", the script path and its time; the whole file when the debugger
// does not have this version. false when any step failed.
bool sendDebugSource(CScriptContext* context) {
    // The exchange is SOURCE, the path, the modification stamp, then one answer. An answer read as
    // the integer 0 (as is any text not starting with a number) means the debugger's copy is
    // current and nothing more is sent; anything else makes the whole script file follow.
    CDebugSession* session = sessionOf(context);
    const vxstring& path = context->currentScript;
    if (session->sendText("SOURCE") != 1 ||
        session->sendBytes(path, static_cast<size_t>(path.length())) != 1)
        return false;
    DateTimeParts modified;
    // Stays empty when the modification time cannot be read, so the stamp packet is still sent, as
    // an empty text.
    char stamp[64] = "";
    if (getFileModTime(path, modified))
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", modified.year,
                      modified.month, modified.day, modified.hour, modified.minute,
                      modified.second);
    if (session->sendText(stamp) != 1)
        return false;
    vxstring answer;
    if (!session->readText(answer))
        return false;
    if (std::strtol(answer, nullptr, 10) == 0)
        return true;
    std::unique_ptr<char[]> text;
    size_t length = 0;
    if (!readScriptFile(path, text, &length))
        return false;
    return session->sendBytes(text.get(), length) == 1;
}

bool sendBreakLine(CScriptContext* context, const char* tag, int line) {
    CDebugSession* session = sessionOf(context);
    const vxstring& path = context->currentScript;
    char number[16];
    std::snprintf(number, sizeof number, "%d", line);
    return session->sendText(tag) == 1 &&
           session->sendBytes(path, static_cast<size_t>(path.length())) == 1 &&
           session->sendText(number) == 1;
}

// The value of an expression of the page, with its errors kept from the
// page. false when it could not be evaluated.
bool evaluateForDebugger(CScriptContext* context, const char* text, vxstring& out) {
    // Saved before and restored after the call, also when it throws, so the page's own error
    // handling is back as it was once the debugger has its answer.
    unsigned char suppressed = context->errorsSuppressed;
    context->errorsSuppressed = 1;
    bool ok = false;
    try {
        CScriptValue value;
        if (evaluateExpressionText(context, text, value)) {
            value.updateText();
            out = value.asString();
            ok = true;
        }
    } catch (...) {
        // Any exception, a script throw among them, becomes a failed evaluation, so it cannot
        // unwind out of the command loop.
        ok = false;
    }
    context->errorsSuppressed = suppressed;
    return ok;
}

}  // namespace

void readKeptBreakpoints(CScriptContext* context) {
    CDebugSession* session = sessionOf(context);
    vxstring packet;
    // Packets other than the two named ones are read and dropped; a failed read also ends the
    // loop.
    while (session->readText(packet)) {
        if (strcasecmp(packet, "FINISHKEPTBREAKPOINTS") == 0)
            return;
        if (strcasecmp(packet, "SETBREAKPOINT") == 0)
            session->addBreakpoint();
    }
}

// Commands until one resumes the page, or the link fails.
void debugCommandLoop(CScriptContext* context) {
    CDebugSession* session = sessionOf(context);
    if (session->sendText("CONTINUE") != 1)
        return;
    vxstring command;
    while (session->readText(command)) {
        if (strcasecmp(command, "EVALUATE") == 0) {
            vxstring expression, value;
            if (!session->readText(expression))
                return;
            bool ok = evaluateForDebugger(context, expression, value);
            // The reply to EVALUATE is "0" followed by the value's bytes, or "-1" alone when
            // evaluation failed.
            if (session->sendText(ok ? "0" : "-1") != 1)
                return;
            if (ok && session->sendBytes(value, static_cast<size_t>(value.length())) != 1)
                return;
        } else if (strcasecmp(command, "NEXTCMD") == 0) {
            // Both resuming commands return at once; they differ only in the session's step mode,
            // set here and cleared for NEXTBREAKPOINT.
            session->setStepMode();
            return;
        } else if (strcasecmp(command, "NEXTBREAKPOINT") == 0) {
            session->clearStepMode();
            return;
        } else if (strcasecmp(command, "SETBREAKPOINT") == 0) {
            session->addBreakpoint();
        } else if (strcasecmp(command, "DESETBREAKPOINT") == 0) {
            session->removeBreakpoint();
        } else if (strcasecmp(command, "DESETALLBREAKPOINTS") == 0) {
            session->removeFileBreakpoints();
        }
        // "ISALIVE" and anything else: read on.
    }
}

int execKelTrace(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                 PrintLoopState* /*loopState*/) {
    vxstring host;
    int port = kDefaultDebuggerPort;
    if (!exec_slots::slotText(context, instruction, TraceSlot::Host, host) ||
        !exec_slots::slotInt(context, instruction, TraceSlot::Port, kDefaultDebuggerPort, port))
        return 0;
    CScriptContext* root = context->rootContext();
    if (root->debugSession == nullptr) {
        CDebugSession* session = new (std::nothrow) CDebugSession(host, port);
        if (session == nullptr)
            return 1;
        // Stored before connect; on a failed connect it is taken back out before deletion, leaving
        // the root without a session.
        root->debugSession = session;
        if (!session->connect()) {
            // Nobody to talk to: the page runs on untraced.
            root->debugSession = nullptr;
            delete session;
            return 1;
        }
    }
    // A later kelTrace that finds a session skips the connect and comes straight here. The tag's
    // stop goes as BREAKLINENO0, a line marker's as BREAKLINENO, and only kelTrace reads kept
    // breakpoints.
    if (!sendDebugSource(context) || !sendBreakLine(context, "BREAKLINENO0", instruction->line))
        return 1;
    readKeptBreakpoints(context);
    debugCommandLoop(context);
    return 1;
}

int execLineMarker(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                   PrintLoopState* /*loopState*/) {
    // Read from this context itself, not through sessionOf; with no session, or no breakpoint on
    // this script and line, the marker returns at once.
    CDebugSession* session = context->debugSession;
    if (session == nullptr || !session->isBreakpoint(context->currentScript, instruction->line))
        return 1;
    if (!sendDebugSource(context) || !sendBreakLine(context, "BREAKLINENO", instruction->line))
        return 1;
    debugCommandLoop(context);
    return 1;
}
