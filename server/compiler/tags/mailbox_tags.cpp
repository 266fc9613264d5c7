/*
 * Builds the descriptors and parsers of the five mail box tags, all of which compile their own
 * slot messages without a tag name. kelpopopen, kelpopretrieve and kelpopdelete go through
 * parseWithPartner. It reads the attributes into a TagState and appends the instruction, then
 * compileMailboxSlots checks the required texts, allocates the pending slot array and compiles
 * each slot as its descriptor says, and the array is attached to the instruction. kelpopreset and
 * kelpopclose go through parseMailBoxOnly, which compiles their single text with
 * compileSingleExpr. For kelpopretrieve, the valueAccepted hook noteAttachmentPath switches the
 * attachment flag text from "0" to "1".
 */
#include "server/compiler/tags/mailbox_tags.h"

#include <string>

#include "server/compiler/attr_compile.h"
#include "server/compiler/instruction_builder.h"
#include "server/compiler/opcodes/pop_delete.h"
#include "server/compiler/opcodes/pop_mail_box.h"
#include "server/compiler/opcodes/pop_open.h"
#include "server/compiler/opcodes/pop_retrieve.h"

namespace {

// ---------------------------------------------------------------- kelpopopen

constexpr auto kPopOpenSlots = ZARV_DESCRIBED_SLOTS(PopOpen);

// ---------------------------------------------------------------- kelpopretrieve

// Each value of AttachmentPath that does not end the tag sets the flag;
// nothing sets it back.
void noteAttachmentPath(TagState& state, int attribute);

// Kept by hand: the AttachmentPath hook counts the attributes in this order
// (CountMailOnly before it); no two names match one word.
const AttrDescriptor kRetrieveAttributes[] = {
    {"MailBox", PopRetrieveSlot::MailBox, READ_VALUE, nullptr},
    {"MessageNumber", PopRetrieveSlot::MessageNumber, READ_VALUE, nullptr},
    {"Lines", PopRetrieveSlot::Lines, READ_VALUE, nullptr},
    {"CountMailOnly", PopRetrieveSlot::CountMailOnly, READ_VALUE, nullptr},
    {"AttachmentPath", PopRetrieveSlot::AttachmentPath, READ_VALUE, nullptr},
    {"AttachmentPathPassword", PopRetrieveSlot::AttachmentPathPassword, READ_VALUE, nullptr},
    {"maxrows", PopRetrieveSlot::Maxrows, READ_SIGNED_VALUE, nullptr},
    {"startrow", PopRetrieveSlot::Startrow, READ_SIGNED_VALUE, nullptr},
};
constexpr int kAttachmentPathAttribute = 4;

// The slot order (CountMailOnly last, AttachmentFlag fourth) differs from the attribute order, so
// rows are matched by their slot index, not by position. AttachmentFlag has no attribute of its
// own: its text starts as "0" and is compiled as a literal in every case. MailBox is the only
// required slot, and Lines is skipped when its text is empty.
const SlotDescriptor kRetrieveSlots[PopRetrieveSlot::FixedCount] = {
    {PopRetrieveSlot::MailBox, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Mailbox",
     REQUIRED_PARAMETER, FAIL_REPORT},
    optionalValueSlot(PopRetrieveSlot::MessageNumber, "MessageNumber"),
    {PopRetrieveSlot::Lines, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_NOT_EMPTY, "Lines",
     REQUIRED_NO, FAIL_REPORT},
    {PopRetrieveSlot::AttachmentFlag, DEFAULT_BARE, "0", COMPILE_LITERAL, WHEN_ALWAYS, nullptr,
     REQUIRED_NO, FAIL_SILENT_STOP},
    optionalValueSlot(PopRetrieveSlot::AttachmentPath, "AttachmentPath"),
    optionalValueSlot(PopRetrieveSlot::AttachmentPathPassword, "AttachmentPathPassword"),
    {PopRetrieveSlot::Maxrows, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, "Maxrows",
     REQUIRED_NO, FAIL_REPORT},
    {PopRetrieveSlot::Startrow, DEFAULT_BARE, "1", COMPILE_VALUE, WHEN_ALWAYS, "Startrow",
     REQUIRED_NO, FAIL_REPORT},
    {PopRetrieveSlot::CountMailOnly, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_ALWAYS, "CountMailOnly",
     REQUIRED_NO, FAIL_REPORT},
};

// Called with the index of each attribute that received a value. Only index 4 (AttachmentPath)
// writes "1"; AttachmentPathPassword at index 5 leaves the flag alone.
void noteAttachmentPath(TagState& state, int attribute) {
    if (attribute == kAttachmentPathAttribute) {
        state.texts[PopRetrieveSlot::AttachmentFlag] = "1";
    }
}

// ---------------------------------------------------------------- kelpopdelete

constexpr auto kPopDeleteSlots = ZARV_DESCRIBED_SLOTS(PopDelete);

// ---------------------------------------------------------------- kelpopreset, kelpopclose

constexpr auto kMailBoxSlots = ZARV_DESCRIBED_SLOTS(PopMailBox);
// Kept by hand: kelpopclose reads the same list but does not require the mailbox.
const SlotDescriptor kPopCloseSlots[PopMailBoxSlot::FixedCount] = {
    {PopMailBoxSlot::MailBox, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "Mailbox",
     REQUIRED_NO, FAIL_REPORT},
};

// ---------------------------------------------------------------- compiling

int compileText(CompileContext& context, const SlotDescriptor& slot, const vxstring& text,
                ExprNode*& out) {
    // COMPILE_NAME texts go through compileNameAttr; every other kind, including COMPILE_LITERAL
    // for the attachment flag, goes through compileValueAttr.
    return slot.kind == COMPILE_NAME ? compileNameAttr(context, text, out)
                                     : compileValueAttr(context, text, out);
}

// The compile partner of the tags with several slots: the required check,
// the slots, then each slot as its table says. A slot that does not compile
// is reported with its word and left empty; the attachment flag stops the
// partner silently (only exhausted memory can fail it).
int compileMailboxSlots(const TagParse& parse, const TagDescriptor& tag, const TagState& state) {
    // The required check only reports, so every empty required text gets its own message and
    // compiling still goes on. The check also runs before the slot array is allocated.
    for (int i = 0; i < tag.fixedSlots; ++i) {
        const SlotDescriptor& slot = tag.slots[i];
        if (slot.required == REQUIRED_PARAMETER && state.texts[slot.slot].empty()) {
            std::string message = std::string(slot.messageWord) + " parameter can not be empty";
            reportOwnMessage(parse, message.c_str());
        }
    }
    // A failed allocation ends the compile with 0 and no message of its own.
    if (!allocSlots(parse.context, tag.fixedSlots))
        return 0;
    for (int i = 0; i < tag.fixedSlots; ++i) {
        const SlotDescriptor& slot = tag.slots[i];
        const vxstring& text = state.texts[slot.slot];
        // A WHEN_NOT_EMPTY slot with empty text is skipped and its slot stays empty. A WHEN_ALWAYS
        // slot is compiled even when empty, so an empty required MailBox is compiled after its
        // "can not be empty" message.
        if (text.empty() && slot.when != WHEN_ALWAYS)
            continue;
        // The result goes to the slot's own index (slot.slot), not to the loop position i, because
        // the table rows need not be in slot order.
        if (compileText(parse.context, slot, text, parse.context.pendingSlots[slot.slot]))
            continue;
        // Only the attachment flag is FAIL_SILENT_STOP. Its literal "0" or "1" fails only when
        // memory runs out, so the compile ends without a message.
        if (slot.failure == FAIL_SILENT_STOP)
            return 0;
        // For example, a Lines text that does not compile reports "Syntax error with Lines
        // expression". The loop then goes on with that slot left empty.
        std::string message = std::string("Syntax error with ") + slot.messageWord + " expression";
        reportOwnMessage(parse, message.c_str());
    }
    return 1;
}

// The instruction is appended before the slots compile, so attachPendingSlots hangs the array on
// this tag's instruction. A loop that stops, a failed append or a failed slot compile returns 0.
int parseWithPartner(const TagParse& parse, const TagDescriptor& tag) {
    TagState state;
    initTagState(tag, state);
    if (readTagAttributes(parse, tag, state) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, tag.opcode, parse.context.tagLine))
        return 0;
    if (!compileMailboxSlots(parse, tag, state))
        return 0;
    // The array is attached only when it exists.
    if (parse.context.pendingSlots != nullptr)
        attachPendingSlots(parse.context);
    return 1;
}

// kelpopreset and kelpopclose: one slot through compileSingleExpr, attached
// in every case.
int parseMailBoxOnly(const TagParse& parse, const TagDescriptor& tag) {
    // Unlike the partner path, the slot array comes from compileSingleExpr instead of allocSlots.
    TagState state;
    initTagState(tag, state);
    if (readTagAttributes(parse, tag, state) == ATTR_LOOP_STOP) {
        return 0;
    }
    const SlotDescriptor& slot = tag.slots[0];
    const vxstring& text = state.texts[slot.slot];
    // With the hand-kept kPopCloseSlots the MailBox is REQUIRED_NO, so kelpopclose never reports
    // here.
    if (slot.required == REQUIRED_PARAMETER && text.empty()) {
        reportOwnMessage(parse, "Mailbox parameter can not be empty");
    }
    if (!addInstruction(parse.context.builder, tag.opcode, parse.context.tagLine))
        return 0;
    // When the expression fails but the array exists, the message is reported and the tag is still
    // attached and accepted. A null array means the allocation itself failed.
    if (!compileSingleExpr(parse.context, text)) {
        if (parse.context.pendingSlots == nullptr)
            return 0;  // out of memory
        reportOwnMessage(parse, "Syntax error with the MailBox expression");
    }
    if (parse.context.pendingSlots != nullptr)
        attachPendingSlots(parse.context);
    return 1;
}

}  // namespace

// The slots of kelpopopen come from the described PopOpen list; a value that ends the tag is
// dropped.
const TagDescriptor popOpenTagDescriptor = describeTag("kelpopopen", OP_POP_OPEN, kPopOpenSlots)
                                               .endingValue(ENDING_VALUE_DROPPED)
                                               .requiredBeforeAlloc(1);

// kelpopretrieve is the only tag here with hand-kept attribute and slot tables and a value hook.
const TagDescriptor popRetrieveTagDescriptor = describeTag("kelpopretrieve", OP_POP_RETRIEVE)
                                                   .attributes(kRetrieveAttributes)
                                                   .slots(kRetrieveSlots)
                                                   .endingValue(ENDING_VALUE_DROPPED)
                                                   .requiredBeforeAlloc(1)
                                                   .valueAccepted(noteAttachmentPath);

const TagDescriptor popDeleteTagDescriptor =
    describeTag("kelpopdelete", OP_POP_DELETE, kPopDeleteSlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);

const TagDescriptor popResetTagDescriptor = describeTag("kelpopreset", OP_POP_RESET, kMailBoxSlots)
                                                .endingValue(ENDING_VALUE_DROPPED)
                                                .requiredBeforeAlloc(1);

// kelpopclose starts from the same described list, then takes kPopCloseSlots so the mailbox is not
// required. It sets no requiredBeforeAlloc.
const TagDescriptor popCloseTagDescriptor = describeTag("kelpopclose", OP_POP_CLOSE, kMailBoxSlots)
                                                .slots(kPopCloseSlots)
                                                .endingValue(ENDING_VALUE_DROPPED);

// kelpopopen, kelpopretrieve and kelpopdelete share the partner path and differ only in their
// descriptors.
int parsePopOpenTag(TagParse& parse) {
    return parseWithPartner(parse, popOpenTagDescriptor);
}

int parsePopRetrieveTag(TagParse& parse) {
    return parseWithPartner(parse, popRetrieveTagDescriptor);
}

int parsePopDeleteTag(TagParse& parse) {
    return parseWithPartner(parse, popDeleteTagDescriptor);
}

// kelpopreset and kelpopclose share the one-slot path.
int parsePopResetTag(TagParse& parse) {
    return parseMailBoxOnly(parse, popResetTagDescriptor);
}

int parsePopCloseTag(TagParse& parse) {
    return parseMailBoxOnly(parse, popCloseTagDescriptor);
}
