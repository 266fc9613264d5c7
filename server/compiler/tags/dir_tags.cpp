#include "server/compiler/tags/dir_tags.h"

namespace {

const AttrDescriptor kMkDirAttributes[] = {
    {"Path", MkDirSlot::Path, READ_VALUE, nullptr},
    {"Password", MkDirSlot::Password, READ_SIGNED_VALUE, nullptr},
    {"Ret", MkDirSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kMkDirSlots[MkDirSlot::FixedCount] = {
    {MkDirSlot::Path, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Path", REQUIRED_STRING,
     FAIL_REPORT},
    {MkDirSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
    {MkDirSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
};

const AttrDescriptor kRmDirAttributes[] = {
    {"Path", RmDirSlot::Path, READ_VALUE, nullptr},
    {"Password", RmDirSlot::Password, READ_SIGNED_VALUE, nullptr},
    {"Recursive", RmDirSlot::Recursive, READ_SIGNED_VALUE, nullptr},
    {"Ret", RmDirSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kRmDirSlots[RmDirSlot::FixedCount] = {
    {RmDirSlot::Path, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Path", REQUIRED_STRING,
     FAIL_REPORT},
    {RmDirSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
    {RmDirSlot::Recursive, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Recursive",
     REQUIRED_NO, FAIL_REPORT},
    {RmDirSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
};

const AttrDescriptor kDirAttributes[] = {
    {"Path", DirSlot::Path, READ_VALUE, nullptr},
    {"Password", DirSlot::Password, READ_SIGNED_VALUE, nullptr},
    {"File", DirSlot::File, READ_VALUE, nullptr},
    {"Name", DirSlot::Name, READ_VALUE, nullptr},
    {"Recursive", DirSlot::Recursive, READ_SIGNED_VALUE, nullptr},
    {"Ret", DirSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kDirSlots[DirSlot::FixedCount] = {
    {DirSlot::Path, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Path", REQUIRED_STRING,
     FAIL_REPORT},
    {DirSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
    {DirSlot::File, DEFAULT_QUOTED, "*", COMPILE_VALUE, WHEN_NOT_EMPTY, "File", REQUIRED_NO,
     FAIL_REPORT},
    {DirSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Name", REQUIRED_NO,
     FAIL_REPORT},
    {DirSlot::Recursive, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Recursive", REQUIRED_NO,
     FAIL_REPORT},
    {DirSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
};

}  // namespace

const TagDescriptor mkDirTagDescriptor = describeTag("kelMkDir", OP_MKDIR)
                                             .attributes(kMkDirAttributes)
                                             .slots(kMkDirSlots)
                                             .endingValue(ENDING_VALUE_DROPPED)
                                             .requiredBeforeAlloc(1);

const TagDescriptor rmDirTagDescriptor = describeTag("kelRmDir", OP_RMDIR)
                                             .attributes(kRmDirAttributes)
                                             .slots(kRmDirSlots)
                                             .endingValue(ENDING_VALUE_DROPPED)
                                             .requiredBeforeAlloc(1);

const TagDescriptor dirTagDescriptor = describeTag("kelDir", OP_DIR)
                                           .attributes(kDirAttributes)
                                           .slots(kDirSlots)
                                           .endingValue(ENDING_VALUE_DROPPED)
                                           .requiredBeforeAlloc(1);
