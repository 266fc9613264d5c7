#include "server/compiler/tags/file_tags.h"

#include "server/compiler/instruction_builder.h"

namespace {

// ---------------------------------------------------------------- kelfileopen

const AttrDescriptor kOpenAttributes[] = {
    {"Name|File", FileOpenSlot::Name, READ_VALUE, nullptr},
    {"mode", FileOpenSlot::Mode, READ_VALUE, nullptr},
    {"lock", FileOpenSlot::Lock, READ_VALUE, nullptr},
    {"as", FileOpenSlot::As, READ_VALUE, nullptr},
    {"Ret", FileOpenSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
    {"Password", FileOpenSlot::Password, READ_VALUE, nullptr},
    {"Binary", FileOpenSlot::Binary, READ_VALUE, nullptr},
};
const SlotDescriptor kOpenSlots[FileOpenSlot::FixedCount] = {
    {FileOpenSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Name",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {FileOpenSlot::Mode, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Mode", REQUIRED_NO,
     FAIL_REPORT},
    {FileOpenSlot::Lock, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Lock", REQUIRED_NO,
     FAIL_REPORT},
    {FileOpenSlot::As, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_NOT_EMPTY, "As", REQUIRED_NO,
     FAIL_REPORT},
    {FileOpenSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
    {FileOpenSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
    {FileOpenSlot::Binary, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Binary", REQUIRED_NO,
     FAIL_REPORT},
};

// ---------------------------------------------------------------- get and put

const AttrDescriptor kGetAttributes[] = {
    {"File|Alias", FileGetSlot::File, READ_VALUE, nullptr},
    {"result", FileGetSlot::Result, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kGetSlots[FileGetSlot::FixedCount] = {
    {FileGetSlot::File, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "File",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {FileGetSlot::Result, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Result",
     REQUIRED_NO, FAIL_REPORT},
};
const AttrDescriptor kPutAttributes[] = {
    {"File|Alias", FilePutSlot::File, READ_VALUE, nullptr},
    {"Value", FilePutSlot::Value, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kPutSlots[FilePutSlot::FixedCount] = {
    {FilePutSlot::File, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "File",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {FilePutSlot::Value, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Value", REQUIRED_NO,
     FAIL_REPORT},
};

// clang-format off
#define ZARV_FILE_RW_TAG(name, opcode, attributes, slots)                                  \
    {name, opcode, 2, 0, 2, LOOP_NAMED, ENDING_VALUE_DROPPED, UNKNOWN_SKIP, INPROPER_STOPS,   \
     attributes, std::size(attributes), slots, 0, EMIT_FIRST, END_FINDER_NONE,            \
     EndFinderSpec(), MISSING_END_NOT_ENDED, BODY_HASH_PASSED, kNoHooks}
// clang-format on

// ---------------------------------------------------------------- kelfileclose

const AttrDescriptor kCloseAttributes[] = {
    {"File|Alias", FileCloseSlot::File, READ_VALUE, nullptr},
};
const SlotDescriptor kCloseSlots[FileCloseSlot::FixedCount] = {
    {FileCloseSlot::File, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "File",
     REQUIRED_NO, FAIL_REPORT},
};

const char* closeFileMissing(const TagState& state) {
    return state.texts[FileCloseSlot::File].empty()
               ? "File parameter is required and can not be empty in %s"
               : nullptr;
}

// ---------------------------------------------------------------- kelFileDelete

const AttrDescriptor kDeleteAttributes[] = {
    {"Name|File", FileDeleteSlot::Name, READ_VALUE, nullptr},
    {"Password", FileDeleteSlot::Password, READ_VALUE, nullptr},
    {"Recursive", FileDeleteSlot::Recursive, READ_VALUE, nullptr},
    {"Ret", FileDeleteSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kDeleteSlots[FileDeleteSlot::FixedCount] = {
    {FileDeleteSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Name",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {FileDeleteSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
    {FileDeleteSlot::Recursive, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Recursive",
     REQUIRED_NO, FAIL_REPORT},
    {FileDeleteSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
};

// ---------------------------------------------------------------- copy, rename, move

const AttrDescriptor kCopyAttributes[] = {
    {"from|FromFile", FileCopySlot::From, READ_VALUE, nullptr},
    {"to|ToFile", FileCopySlot::To, READ_VALUE, nullptr},
    {"Ret", FileCopySlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
    {"fromPassword", FileCopySlot::FromPassword, READ_VALUE, nullptr},
    {"toPassword", FileCopySlot::ToPassword, READ_VALUE, nullptr},
    {"OverWrite", FileCopySlot::OverWrite, READ_VALUE, nullptr},
};
// Both required messages come before anything is compiled; an OverWrite
// that does not compile stops the compile silently.
const SlotDescriptor kCopySlots[FileCopySlot::FixedCount] = {
    {FileCopySlot::From, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "From",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {FileCopySlot::To, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "To", REQUIRED_PARAMETER,
     FAIL_REPORT},
    {FileCopySlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
    {FileCopySlot::FromPassword, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY,
     "FromPassword", REQUIRED_NO, FAIL_REPORT},
    {FileCopySlot::ToPassword, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "ToPassword",
     REQUIRED_NO, FAIL_REPORT},
    {FileCopySlot::OverWrite, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_ALWAYS, nullptr, REQUIRED_NO,
     FAIL_SILENT_STOP},
};

// kelFileMove replaces whatever the target holds, whatever the tag says.
void forceOverWrite(CompileContext&, const TagDescriptor&, TagState& state, int*) {
    state.texts[FileCopySlot::OverWrite] = "1";
}

// clang-format off
#define ZARV_FILE_COPY_TAG(name, opcode, afterLoop)                                          \
    {name, opcode, FileCopySlot::FixedCount, 0, FileCopySlot::FixedCount, LOOP_NAMED,         \
     ENDING_VALUE_DROPPED, UNKNOWN_SKIP, INPROPER_STOPS, kCopyAttributes,                     \
     std::size(kCopyAttributes), kCopySlots, 1,                                              \
     EMIT_FIRST, END_FINDER_NONE, EndFinderSpec(), MISSING_END_NOT_ENDED, BODY_HASH_PASSED,    \
     {nullptr, afterLoop, nullptr, nullptr, nullptr}}
// clang-format on
const TagDescriptor kMoveTag = ZARV_FILE_COPY_TAG("kelFileMove", OP_FILE_RENAME, forceOverWrite);

// ---------------------------------------------------------------- kelFileGetAll

const AttrDescriptor kGetAllAttributes[] = {
    {"File", FileGetAllSlot::File, READ_VALUE, nullptr},
    {"Result", FileGetAllSlot::Result, READ_SIGNED_VALUE, nullptr},
    {"Error", FileGetAllSlot::Error, READ_SIGNED_VALUE, nullptr},
    {"Password", FileGetAllSlot::Password, READ_VALUE, nullptr},
    {"NullTo", FileGetAllSlot::NullTo, READ_VALUE, nullptr},
};
const SlotDescriptor kGetAllSlots[FileGetAllSlot::FixedCount] = {
    {FileGetAllSlot::File, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "File",
     REQUIRED_NO, FAIL_REPORT},
    {FileGetAllSlot::Result, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Result",
     REQUIRED_NO, FAIL_REPORT},
    {FileGetAllSlot::Error, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Error",
     REQUIRED_NO, FAIL_REPORT},
    {FileGetAllSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
    {FileGetAllSlot::NullTo, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "NullTo",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor fileOpenTagDescriptor = {
    "kelfileopen",
    OP_FILE_OPEN,
    FileOpenSlot::FixedCount,
    0,
    FileOpenSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kOpenAttributes,
    std::size(kOpenAttributes),
    kOpenSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
};

const TagDescriptor fileGetLineTagDescriptor =
    ZARV_FILE_RW_TAG("kelfilegetline", OP_FILE_GETLINE, kGetAttributes, kGetSlots);

const TagDescriptor fileGetCharTagDescriptor =
    ZARV_FILE_RW_TAG("kelfilegetchar", OP_FILE_GETCHAR, kGetAttributes, kGetSlots);

const TagDescriptor filePutLineTagDescriptor =
    ZARV_FILE_RW_TAG("kelfileputline", OP_FILE_PUTLINE, kPutAttributes, kPutSlots);

const TagDescriptor filePutCharTagDescriptor =
    ZARV_FILE_RW_TAG("kelfileputchar", OP_FILE_PUTCHAR, kPutAttributes, kPutSlots);

const TagDescriptor fileCloseTagDescriptor = {
    "kelfileclose",
    OP_FILE_CLOSE,
    FileCloseSlot::FixedCount,
    0,
    FileCloseSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kCloseAttributes,
    std::size(kCloseAttributes),
    kCloseSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
};

const TagDescriptor fileDeleteTagDescriptor = {
    "kelFileDelete",
    OP_FILE_DELETE,
    FileDeleteSlot::FixedCount,
    0,
    FileDeleteSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kDeleteAttributes,
    std::size(kDeleteAttributes),
    kDeleteSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
};

const TagDescriptor fileCopyTagDescriptor =
    ZARV_FILE_COPY_TAG("kelFileCopy", OP_FILE_COPY, nullptr);

const TagDescriptor fileRenameTagDescriptor =
    ZARV_FILE_COPY_TAG("kelFileRename", OP_FILE_RENAME, nullptr);

const TagDescriptor fileGetAllTagDescriptor = {
    "kelFileGetAll",
    OP_FILE_GET_ALL,
    FileGetAllSlot::FixedCount,
    0,
    FileGetAllSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kGetAllAttributes,
    std::size(kGetAllAttributes),
    kGetAllSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
};
#undef ZARV_FILE_RW_TAG
#undef ZARV_FILE_COPY_TAG

int parseSingleTagWithCheck(TagParse& parse, const TagDescriptor& tag,
                            const char* (*ownCheck)(const TagState& state)) {
    CompileContext& context = parse.context;
    TagState state;
    initTagState(tag, state);
    if (readTagAttributes(context, tag, parse.tagName, parse.lexer, parse.source, state) ==
        ATTR_LOOP_STOP)
        return 0;
    if (!addInstruction(context.builder, tag.opcode, context.tagLine))
        return 0;
    const char* message = ownCheck(state);
    if (message != nullptr)
        reportOwnMessage(context, parse.lexer, parse.source, message, parse.tagName);
    if (!compileTagSlots(context, parse.lexer, tag, parse.tagName, parse.source, state))
        return 0;
    if (context.pendingSlots != nullptr)
        attachPendingSlots(context);
    return 1;
}

int parseFileCloseTag(TagParse& parse) {
    return parseSingleTagWithCheck(parse, fileCloseTagDescriptor, closeFileMissing);
}

// mode 1 kelFileRename, 2 kelFileMove.
int parseFileRenameTag(TagParse& parse) {
    return parseDescribedTag(parse, parse.mode == 2 ? kMoveTag : fileRenameTagDescriptor);
}
