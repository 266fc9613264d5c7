/*
 * Builds the descriptions of keleval, kelrunscript and kelinirefresh from their slot tables, each
 * dropping any ending value. For the first two, it compiles attribute texts a caller has already
 * gathered, in slot order, by passing them with the matching description to compileTagTexts.
 */
#include "server/compiler/opcodes/eval.h"
#include "server/compiler/opcodes/ini_refresh.h"
#include "server/compiler/opcodes/run_script.h"
#include "server/compiler/tags/eval_tags.h"

namespace {

constexpr auto kEvalSlots = ZARV_DESCRIBED_SLOTS(Eval);

constexpr auto kRunScriptSlots = ZARV_DESCRIBED_SLOTS(RunScript);

// kelinirefresh: the administrator password through compileSingleExpr, whose
// syntax message says "the Password".
constexpr auto kIniRefreshSlots = ZARV_DESCRIBED_SLOTS(IniRefresh);

}  // namespace

// The same description serves compileEvalAttrs below, so the slot order of its texts array follows
// kEvalSlots.
const TagDescriptor evalTagDescriptor =
    describeTag("keleval", OP_EVAL, kEvalSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor runScriptTagDescriptor =
    describeTag("kelrunscript", OP_RUN_SCRIPT, kRunScriptSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor iniRefreshTagDescriptor =
    describeTag("kelinirefresh", OP_INI_REFRESH, kIniRefreshSlots)
        .endingValue(ENDING_VALUE_DROPPED);

int compileEvalAttrs(const TagParse& parse, const vxstring (&texts)[EvalSlot::FixedCount]) {
    return compileTagTexts(parse, evalTagDescriptor, texts);
}

// Works like compileEvalAttrs but with the run-script description; RunScriptSlot::FixedCount fixes
// the array's length at compile time.
int compileRunScriptAttrs(const TagParse& parse,
                          const vxstring (&texts)[RunScriptSlot::FixedCount]) {
    return compileTagTexts(parse, runScriptTagDescriptor, texts);
}
