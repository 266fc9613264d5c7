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

const TagDescriptor mkDirTagDescriptor = {
    "kelMkDir",
    OP_MKDIR,
    MkDirSlot::FixedCount,
    0,
    MkDirSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kMkDirAttributes,
    std::size(kMkDirAttributes),
    kMkDirSlots,
    1,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
};

const TagDescriptor rmDirTagDescriptor = {
    "kelRmDir",
    OP_RMDIR,
    RmDirSlot::FixedCount,
    0,
    RmDirSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kRmDirAttributes,
    std::size(kRmDirAttributes),
    kRmDirSlots,
    1,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
};

const TagDescriptor dirTagDescriptor = {
    "kelDir",
    OP_DIR,
    DirSlot::FixedCount,
    0,
    DirSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kDirAttributes,
    std::size(kDirAttributes),
    kDirSlots,
    1,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
};
