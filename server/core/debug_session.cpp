#include "server/core/debug_session.h"

void CDebugSession::sendEndTrace(const char*) {
    // No debugger connection exists before the debugger lands.
}
