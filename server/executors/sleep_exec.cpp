#include "server/executors/sleep_exec.h"

#include <unistd.h>

#include "server/compiler/opcodes/sleep.h"
#include "server/runtime/exec_slots.h"

int execKelSleep(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    int seconds = 0;
    if (!exec_slots::slotInt(context, instruction, SleepSlot::Seconds, 0, seconds))
        return 0;
    // A negative count would be a sleep of many years as an unsigned one.
    if (seconds > 0)
        sleep(static_cast<unsigned int>(seconds));
    return 1;
}
