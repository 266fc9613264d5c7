#include "server/compiler/tags/util_tags.h"

#include <strings.h>

#include "server/compiler/attr_compile.h"
#include "server/compiler/opcodes/check.h"
#include "server/compiler/opcodes/delete_var.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/schedule.h"
#include "server/compiler/opcodes/var_exist_check.h"

namespace {

// keldeletevar, kept by hand: one positional value, read without a name.
const AttrDescriptor kDeleteVarAttributes[] = {
    {"", DeleteVarSlot::Name, READ_VALUE, nullptr},
};
const SlotDescriptor kDeleteVarSlots[DeleteVarSlot::FixedCount] = {
    {DeleteVarSlot::Name, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "variable",
     REQUIRED_NO, FAIL_REPORT},
};

// kelcheck, kept by hand: CodeVar and CodeFile fill one slot, and the hook
// tells them apart by their place in this order.
enum CheckAttribute : int { CHECK_CODE_VAR = 0, CHECK_CODE_FILE = 1 };
const AttrDescriptor kCheckAttributes[] = {
    {"CodeVar", CheckSlot::Code, READ_SIGNED_VALUE, nullptr},
    {"CodeFile", CheckSlot::Code, READ_SIGNED_VALUE, nullptr},
    {"ReadPassword", CheckSlot::ReadPassword, READ_VALUE, nullptr},
    {"WritePassword", CheckSlot::WritePassword, READ_VALUE, nullptr},
    {"Ret|RetVar", CheckSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kCheckSlots[CheckSlot::FixedCount] = {
    // The flag the parser writes; a flag that does not compile stops the tag silently.
    {CheckSlot::CodeSource, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, nullptr, REQUIRED_NO,
     FAIL_SILENT_STOP},
    {CheckSlot::Code, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "CodeVar(CodeFile)",
     REQUIRED_NO, FAIL_REPORT},
    {CheckSlot::ReadPassword, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "ReadPassword",
     REQUIRED_NO, FAIL_REPORT},
    {CheckSlot::WritePassword, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY,
     "WritePassword", REQUIRED_NO, FAIL_REPORT},
    {CheckSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "RetVar", REQUIRED_NO,
     FAIL_REPORT},
};

// The code-source flag follows the code attribute read last; a value that
// ended the tag leaves it as it was.
void checkValueAccepted(TagState& state, int attribute) {
    if (attribute == CHECK_CODE_VAR) {
        state.texts[CheckSlot::CodeSource] = "1";
    } else if (attribute == CHECK_CODE_FILE) {
        state.texts[CheckSlot::CodeSource] = "0";
    }
}

// kelSchedule, names tested in slot order.
constexpr auto kScheduleSlots = ZARV_DESCRIBED_SLOTS(Schedule);

// On and Off in any case become the string literals On and Off; anything
// else (a quoted text, a bare word, a #expr#) compiles as it was written.
void applyOnOffRule(vxstring& text) {
    if (strcasecmp(text, "On") == 0) {
        text.setQuoted("On");
    } else if (strcasecmp(text, "Off") == 0) {
        text.setQuoted("Off");
    }
}

// The token after the kelvarexistcheck value: 1 the tag has ended, 0 stop.
int readVarExistCheckEnd(const TagParse& parse) {
    vxstring token;
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportTagMessage(parse, tag_message::kMissingGreater);
        return 0;
    }
    switch (checkTagEnd(parse.context, parse.lexer, parse.source, token)) {
        case 1:
            skipRestOfLine(parse.lexer, parse.source);
            return 1;
        case 2:  // the next tag starts at the "<", given back
            reportTagMessage(parse, tag_message::kMissingGreater);
            return 1;
        default:
            // A second value: stop rather than let the rest of the tag reach
            // the page as text.
            reportTagMessage(parse, tag_message::kInproperEnding);
            return 0;
    }
}

}  // namespace

const TagDescriptor deleteVarTagDescriptor = describeTag("keldeletevar", OP_DELETE_VAR)
                                                 .attributes(kDeleteVarAttributes)
                                                 .slots(kDeleteVarSlots)
                                                 .loop(LOOP_POSITIONAL);

const TagDescriptor checkTagDescriptor = describeTag("kelcheck", OP_CHECK)
                                             .attributes(kCheckAttributes)
                                             .slots(kCheckSlots)
                                             .valueAccepted(checkValueAccepted);

const TagDescriptor scheduleTagDescriptor =
    describeTag("kelSchedule", OP_SCHEDULE, kScheduleSlots).requiredBeforeAlloc(1);

// kelbeep: a start tag and nothing else.
const TagDescriptor beepTagDescriptor = describeTag("kelbeep", OP_BEEP).loop(LOOP_NONE);

int compileCheckAttrs(const TagParse& parse, const vxstring (&texts)[CheckSlot::FixedCount]) {
    return compileTagTexts(parse, checkTagDescriptor, texts);
}

int compileScheduleAttrs(const TagParse& parse, const vxstring (&texts)[ScheduleSlot::FixedCount]) {
    return compileTagTexts(parse, scheduleTagDescriptor, texts);
}

int parseVarExistCheckTag(TagParse& parse) {
    vxstring value;
    if (readValue(parse.lexer, parse.source, 1, value) == TOK_END) {
        reportTagMessage(parse, tag_message::kMissingGreater);
        return 0;
    }
    if (checkTagEnd(parse.context, parse.lexer, parse.source, value) != 0) {
        // No value: the compile goes on so that the rest is checked too,
        // and fails as a whole.
        reportTagMessage(parse, tag_message::kMissingParameter);
        return 1;
    }
    applyOnOffRule(value);
    if (!readVarExistCheckEnd(parse)) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, OP_VAR_EXIST_CHECK, parse.context.tagLine)) {
        return 0;
    }
    if (!compileSingleExpr(parse.context, value)) {
        if (parse.context.pendingSlots == nullptr) {
            return 0;  // no memory for the slot: the instruction keeps no slot count
        }
        reportOwnMessage(parse, "Syntax error with the expression in %s");
    }
    return attachPendingSlots(parse.context);
}

int parseBeepTag(TagParse& parse) {
    TagState state;
    initTagState(beepTagDescriptor, state);
    if (readTagAttributes(parse, beepTagDescriptor, state) == ATTR_LOOP_STOP) {
        return 0;
    }
    return addInstruction(parse.context.builder, OP_BEEP, parse.context.tagLine) ? 1 : 0;
}
