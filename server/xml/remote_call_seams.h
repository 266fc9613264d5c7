// What kelsubcall needs of the remote calls between servers before they land.
#pragma once

#include <string>
#include <vector>

class CScriptContext;
struct ExprNode;

// Calls the subroutine that a kelsubcall names on another server with the
// call's arguments. `slots` are the kelsubcall instruction's slots
// (`slotCount` of them). 1 or 0. Stand-in: records the call and fails,
// raising nothing.
int callRemoteSubroutine(CScriptContext* context, ExprNode** slots, int slotCount, int newProcess,
                         const char* url);

// One recorded call of the stand-in.
struct RecordedRemoteCall {
    std::string url;
    int newProcess = 0;
    int slotCount = 0;
    ExprNode** slots = nullptr;  // the instruction's own slots (not owned)
};

// The calls the stand-in was given, oldest first (tests); guarded by a mutex.
std::vector<RecordedRemoteCall> recordedRemoteCalls();
void clearRecordedRemoteCalls();
