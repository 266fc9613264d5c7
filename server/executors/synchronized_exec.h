// kelsynchronized: the body runs while the request holds a named
// readers/writer lock shared by all requests.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// How a request holds a lock name.
enum SynchronizedMode : int {
    SYNC_SHARED = 1,
    SYNC_EXCLUSIVE = 2,
};

// OP_SYNCHRONIZED 76: Name, Type ("Shared" in any case for a shared hold,
// anything else exclusive), Timeout (evaluated, without effect). The lock
// is given back on every way out of the body. A block nested in one of the
// same name in the same request runs without locking again when the outer
// hold covers it (exclusive, or shared in shared); exclusive inside shared
// fails the tag (0) with a trace line naming the lock.
int execKelSynchronized(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState* loopState);
