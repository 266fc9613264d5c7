/*
 * Runs four administrative tags, each of which evaluates its instruction slots first and returns 0
 * when any evaluation fails. kelSchedule reads every slot before Ret as text into an array indexed
 * by ScheduleSlot, then acts on Action. For an update, updateScheduledTask resolves the output
 * file, the restart period and the start and end times before storing the task. kelSessionparam
 * hands the evaluated name and pass-by mode to addSessionParam, and kelinirefresh checks the
 * administrator password before asking for a reload.
 */
#include "server/runtime/tags/admin_exec.h"

#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "server/builtins/admin_builtins.h"
#include "server/builtins/date_text.h"
#include "server/compiler/instruction.h"
#include "server/core/bk_tasks.h"
#include "server/core/base/log.h"
#include "server/core/reload.h"
#include "server/core/base/script_value.h"
#include "server/runtime/tags/cookie_exec.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/script_context.h"
#include "server/runtime/session_params.h"
#include "server/runtime/variables.h"

namespace {

using exec_slots::slotText;

// A kelSchedule time: "now" (start) or empty (end) is unset; anything else
// must be a date or time (10310 raised by the normaliser).
bool scheduleTime(CScriptContext* context, const vxstring& text, const char* unsetWord,
                  DateTimeParts& out) {
    // With an unset word the match ignores case, so "NOW" also leaves the start unset; without
    // one, only an empty text counts as unset.
    bool unset = unsetWord != nullptr ? strcasecmp(text, unsetWord) == 0 : text.length() == 0;
    if (unset) {
        out = unsetDateTime();
        return true;
    }
    vxstring normal;
    // A kind of 0 means normalisation failed, and then the split is not tried.
    int kind = normalizeDateTime(context, text, normal);
    return kind != 0 && splitDateTime(context, normal, kind, out) != 0;
}

// Action "Update": 1 or 0 as stored, -1 when the tag fails.
int updateScheduledTask(CScriptContext* context, const vxstring (&texts)[ScheduleSlot::Ret]) {
    vxstring output;
    const vxstring& outputFile = texts[ScheduleSlot::OutputFile];
    // An empty OutputFile leaves `output` empty; otherwise the path must resolve for writing, with
    // the Password slot passed through passwordOrNull.
    if (outputFile.length() != 0 &&
        !resolveNamedFilePath(context, outputFile, "w",
                              exec_slots::passwordOrNull(texts[ScheduleSlot::Password]), output))
        return -1;
    long period = kDefaultBkTaskPeriod;
    const vxstring& every = texts[ScheduleSlot::RestartEvery];
    // An empty RestartEvery keeps the default period; a text that does not parse fails the tag.
    if (every.length() != 0 && !parseTimeSpan(context, every, period))
        return -1;
    // Clamped into int range before the cast in the call below, e.g. a span of 3000000000 is
    // stored as 2147483647.
    if (period > INT32_MAX)
        period = INT32_MAX;
    if (period < INT32_MIN)
        period = INT32_MIN;
    DateTimeParts startAt, endAt;
    // The start is checked first; a bad start skips the end check entirely.
    if (!scheduleTime(context, texts[ScheduleSlot::StartAt], "now", startAt) ||
        !scheduleTime(context, texts[ScheduleSlot::EndAt], nullptr, endAt))
        return -1;
    return updateBkTask(1, 0, texts[ScheduleSlot::ScriptFile], texts[ScheduleSlot::Name], 0, output,
                        &startAt, &startAt, &endAt, static_cast<int>(period), nullptr);
}

}  // namespace

int execKelCheck(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                 PrintLoopState* /*loopState*/) {
    // Every slot from CodeSource to WritePassword is evaluated in order, only for its errors; the
    // values are thrown away.
    for (int slot = CheckSlot::CodeSource; slot <= CheckSlot::WritePassword; ++slot) {
        CScriptValue value;
        if (!evaluateExpression(context, instructionSlot(instruction, slot), value))
            return 0;
    }
    assignVariableInt(context, instructionSlot(instruction, CheckSlot::Ret), 1);
    return 1;
}

int execKelSessionParam(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                        PrintLoopState* /*loopState*/) {
    CScriptValue name, passBy;
    if (!evaluateExpression(context, instructionSlot(instruction, SessionParamSlot::Name), name) ||
        !evaluateExpression(context, instructionSlot(instruction, SessionParamSlot::PassBy),
                            passBy)) {
        return 0;
    }
    // The tag's result is whatever addSessionParam returns for the context's sessionParams.
    return addSessionParam(context, context->sessionParams, name.asCString(), passBy.asCString());
}

int execKelIniRefresh(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                      PrintLoopState* /*loopState*/) {
    vxstring password;
    if (!slotText(context, instruction, IniRefreshSlot::Password, password))
        return 0;
    if (adminPasswordRefused(context, password)) {
        // The attempt is logged, never the text that was tried.
        add_log_file(static_cast<int>(context->logId), LOG_LEVEL_ERROR,
                     "Error: Wrong Admin Password, KelTag KelRefresh failed\n");
        raiseScriptError(context, ErrorCode::RELOAD_PASSWORD, context->output, nullptr, 0);
        return 1;
    }
    reloadWhenIdle(1);
    return 1;
}

int execKelSchedule(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                    PrintLoopState* /*loopState*/) {
    // Sized to Ret, so each slot from ScriptFile up to Ret has its own text; Ret itself is the
    // result variable and is not read as text.
    vxstring texts[ScheduleSlot::Ret];
    for (int slot = ScheduleSlot::ScriptFile; slot < ScheduleSlot::Ret; ++slot) {
        if (!slotText(context, instruction, slot, texts[slot]))
            return 0;
    }
    // An Action other than Update or Delete, matched without regard to case, changes nothing and
    // stores 0.
    int outcome = 0;
    const vxstring& action = texts[ScheduleSlot::Action];
    if (strcasecmp(action, "Update") == 0) {
        outcome = updateScheduledTask(context, texts);
        // A failed update fails the tag and leaves the result variable untouched.
        if (outcome < 0)
            return 0;
    } else if (strcasecmp(action, "Delete") == 0) {
        outcome = deleteBkTask(texts[ScheduleSlot::Name]);
    }
    assignVariableInt(context, instructionSlot(instruction, ScheduleSlot::Ret), outcome);
    return 1;
}
