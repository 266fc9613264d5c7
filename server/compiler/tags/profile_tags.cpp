/*
 * Describes kelgetprofile and kelputprofile, which share one attribute table and one slot table.
 * parseProfileTag picks the descriptor from parse.mode (nonzero for get, zero for put). It hands
 * the descriptor to parseSingleTagWithCheck together with profileRequiredMissing as the required
 * check.
 */
#include "server/compiler/tags/profile_tags.h"

#include "server/compiler/opcodes/profile.h"
#include "server/compiler/tags/file_tags.h"

namespace {

// Kept by hand: value, the synonym of result, reads a signed value.
const AttrDescriptor kProfileAttributes[] = {
    {"section", ProfileSlot::Section, READ_VALUE, nullptr},
    {"key", ProfileSlot::Key, READ_VALUE, nullptr},
    {"result", ProfileSlot::Result, READ_VALUE, nullptr},
    {"value", ProfileSlot::Result, READ_SIGNED_VALUE, nullptr},
    {"size", ProfileSlot::Size, READ_VALUE, nullptr},
    {"file", ProfileSlot::File, READ_VALUE, nullptr},
    {"Password", ProfileSlot::Password, READ_VALUE, nullptr},
};
// Section, Key and File are WHEN_ALWAYS and compile even when empty. Result and Password are
// skipped when empty. Size is "0" when written bare, and its empty text is skipped.
const SlotDescriptor kProfileSlots[ProfileSlot::FixedCount] = {
    {ProfileSlot::Section, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Section",
     REQUIRED_NO, FAIL_REPORT},
    {ProfileSlot::Key, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Key", REQUIRED_NO,
     FAIL_REPORT},
    {ProfileSlot::Result, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Result or Value",
     REQUIRED_NO, FAIL_REPORT},
    {ProfileSlot::Size, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Size", REQUIRED_NO,
     FAIL_REPORT},
    {ProfileSlot::File, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "File", REQUIRED_NO,
     FAIL_REPORT},
    {ProfileSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
};

// One message covers all three texts: a non-null result means at least one of Section, Key or File
// is empty. The format keeps a %s.
const char* profileRequiredMissing(const TagState& state) {
    bool missing = state.texts[ProfileSlot::Section].empty() ||
                   state.texts[ProfileSlot::Key].empty() || state.texts[ProfileSlot::File].empty();
    return missing ? "Section, Key or File parameter can not be empty in %s" : nullptr;
}

}  // namespace

const TagDescriptor getProfileTagDescriptor = describeTag("kelgetprofile", OP_GET_PROFILE)
                                                  .attributes(kProfileAttributes)
                                                  .slots(kProfileSlots)
                                                  .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor putProfileTagDescriptor = describeTag("kelputprofile", OP_PUT_PROFILE)
                                                  .attributes(kProfileAttributes)
                                                  .slots(kProfileSlots)
                                                  .endingValue(ENDING_VALUE_DROPPED);

// A nonzero mode selects the get descriptor, zero the put descriptor; both use the same check.
int parseProfileTag(TagParse& parse) {
    return parseSingleTagWithCheck(
        parse, parse.mode != 0 ? getProfileTagDescriptor : putProfileTagDescriptor,
        profileRequiredMissing);
}
