// The executors of keldeletevar, kelvarexistcheck, kelbeep, kelcheck and
// kelSchedule; the parsers are in compiler/tags/util_tags.cpp.
#include <strings.h>

#include <cstdint>

#include "server/runtime/date_text.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/check.h"
#include "server/compiler/opcodes/delete_var.h"
#include "server/compiler/opcodes/schedule.h"
#include "server/compiler/opcodes/var_exist_check.h"
#include "server/core/base/script_value.h"
#include "server/core/bk_tasks.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/executors/cookie_exec.h"
#include "server/executors/struct_exec.h"
#include "server/runtime/variables.h"

using exec_slots::slotText;

namespace {

// A kelSchedule time: "now" (start) or empty (end) is unset; anything else
// must be a date or time (10310 raised by the normaliser).
bool scheduleTime(CScriptContext* context, const vxstring& text, const char* unsetWord,
                  DateTimeParts& out) {
    bool unset = unsetWord != nullptr ? strcasecmp(text, unsetWord) == 0 : text.length() == 0;
    if (unset) {
        out = unsetDateTime();
        return true;
    }
    vxstring normal;
    int kind = normalizeDateTime(context, text, normal);
    return kind != 0 && splitDateTime(context, normal, kind, out) != 0;
}

// Action "Update": 1 or 0 as stored, -1 when the tag fails.
int updateScheduledTask(CScriptContext* context, const vxstring (&texts)[ScheduleSlot::Ret]) {
    vxstring output;
    const vxstring& outputFile = texts[ScheduleSlot::OutputFile];
    if (outputFile.length() != 0 &&
        !resolveNamedFilePath(context, outputFile, "w",
                              exec_slots::passwordOrNull(texts[ScheduleSlot::Password]), output))
        return -1;
    long period = kDefaultBkTaskPeriod;
    const vxstring& every = texts[ScheduleSlot::RestartEvery];
    if (every.length() != 0 && !parseTimeSpan(context, every, period))
        return -1;
    if (period > INT32_MAX)
        period = INT32_MAX;
    if (period < INT32_MIN)
        period = INT32_MIN;
    DateTimeParts startAt, endAt;
    if (!scheduleTime(context, texts[ScheduleSlot::StartAt], "now", startAt) ||
        !scheduleTime(context, texts[ScheduleSlot::EndAt], nullptr, endAt))
        return -1;
    return updateBkTask(1, 0, texts[ScheduleSlot::ScriptFile], texts[ScheduleSlot::Name], 0, output,
                        &startAt, &startAt, &endAt, static_cast<int>(period), nullptr);
}

}  // namespace

int execKelDeleteVar(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* slot = instructionSlot(instruction, DeleteVarSlot::Name);
    if (slot == nullptr) {
        return 1;
    }
    return deleteNamedVariable(context, slot);
}

int execKelVarExistCheck(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* slot = instructionSlot(instruction, VarExistCheckSlot::Value);
    if (slot == nullptr) {
        return 1;
    }
    CScriptValue value;
    if (!evaluateExpression(context, slot, value)) {
        return 0;
    }
    // The switch holds for the whole request: it lives on the root.
    CScriptContext* root = context->rootContext();
    const char* text = value.asCString();
    if (strcasecmp(text, "On") == 0) {
        root->quietLookups = 0;
    } else if (strcasecmp(text, "Off") == 0) {
        root->quietLookups = 1;
    }
    return 1;
}

int execKelBeep(CScriptContext*, Instruction*, int, PrintLoopState*) {
    return 1;
}

// Evaluates its attributes and stores 1 in its result variable: the check
// it once stood for is not made.
int execKelCheck(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                 PrintLoopState* /*loopState*/) {
    for (int slot = CheckSlot::CodeSource; slot <= CheckSlot::WritePassword; ++slot) {
        CScriptValue value;
        if (!evaluateExpression(context, instructionSlot(instruction, slot), value))
            return 0;
    }
    assignVariableInt(context, instructionSlot(instruction, CheckSlot::Ret), 1);
    return 1;
}

// Action "Update" stores the task (start "now" or a date, period 3600 s or
// RestartEvery as a time span, output file mapped for writing), "Delete"
// removes it; RetVar gets 1 or 0. Bad dates raise 10310 and fail the tag.
int execKelSchedule(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                    PrintLoopState* /*loopState*/) {
    vxstring texts[ScheduleSlot::Ret];
    for (int slot = ScheduleSlot::ScriptFile; slot < ScheduleSlot::Ret; ++slot) {
        if (!slotText(context, instruction, slot, texts[slot]))
            return 0;
    }
    int outcome = 0;
    const vxstring& action = texts[ScheduleSlot::Action];
    if (strcasecmp(action, "Update") == 0) {
        outcome = updateScheduledTask(context, texts);
        if (outcome < 0)
            return 0;
    } else if (strcasecmp(action, "Delete") == 0) {
        outcome = deleteBkTask(texts[ScheduleSlot::Name]);
    }
    assignVariableInt(context, instructionSlot(instruction, ScheduleSlot::Ret), outcome);
    return 1;
}
