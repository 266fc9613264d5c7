// The remote debugger link of a traced request. Until the debugger lands no
// session is ever made; the run context already ends a trace through here.
#pragma once

class CDebugSession {
public:
    CDebugSession() = default;
    virtual ~CDebugSession() = default;  // closes the connection
    CDebugSession(const CDebugSession&) = delete;
    CDebugSession& operator=(const CDebugSession&) = delete;

    // Sends "ENDTRACE" and the script path to the debugger.
    virtual void sendEndTrace(const char* scriptPath);
};
