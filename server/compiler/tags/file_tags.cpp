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
const TagDescriptor kOpenTag = {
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
    7,
    kOpenSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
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
     attributes, 2, slots, 0, EMIT_FIRST, END_FINDER_NONE, EndFinderSpec(),                \
     MISSING_END_NOT_ENDED, BODY_HASH_PASSED, kNoHooks}
// clang-format on
const TagDescriptor kGetLineTag =
    ZARV_FILE_RW_TAG("kelfilegetline", OP_FILE_GETLINE, kGetAttributes, kGetSlots);
const TagDescriptor kGetCharTag =
    ZARV_FILE_RW_TAG("kelfilegetchar", OP_FILE_GETCHAR, kGetAttributes, kGetSlots);
const TagDescriptor kPutLineTag =
    ZARV_FILE_RW_TAG("kelfileputline", OP_FILE_PUTLINE, kPutAttributes, kPutSlots);
const TagDescriptor kPutCharTag =
    ZARV_FILE_RW_TAG("kelfileputchar", OP_FILE_PUTCHAR, kPutAttributes, kPutSlots);
#undef ZARV_FILE_RW_TAG

// ---------------------------------------------------------------- kelfileclose

const AttrDescriptor kCloseAttributes[] = {
    {"File|Alias", FileCloseSlot::File, READ_VALUE, nullptr},
};
const SlotDescriptor kCloseSlots[FileCloseSlot::FixedCount] = {
    {FileCloseSlot::File, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "File",
     REQUIRED_NO, FAIL_REPORT},
};
const TagDescriptor kCloseTag = {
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
    1,
    kCloseSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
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
const TagDescriptor kDeleteTag = {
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
    4,
    kDeleteSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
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
     ENDING_VALUE_DROPPED, UNKNOWN_SKIP, INPROPER_STOPS, kCopyAttributes, 6, kCopySlots, 1,      \
     EMIT_FIRST, END_FINDER_NONE, EndFinderSpec(), MISSING_END_NOT_ENDED, BODY_HASH_PASSED,    \
     {nullptr, afterLoop, nullptr, nullptr, nullptr}}
// clang-format on
const TagDescriptor kCopyTag = ZARV_FILE_COPY_TAG("kelFileCopy", OP_FILE_COPY, nullptr);
const TagDescriptor kRenameTag = ZARV_FILE_COPY_TAG("kelFileRename", OP_FILE_RENAME, nullptr);
const TagDescriptor kMoveTag = ZARV_FILE_COPY_TAG("kelFileMove", OP_FILE_RENAME, forceOverWrite);
#undef ZARV_FILE_COPY_TAG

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
const TagDescriptor kGetAllTag = {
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
    5,
    kGetAllSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    kNoHooks,
};

int parse(CompileContext& context, const TagDescriptor& tag, const char* tagName,
          ScriptLexer& lexer, char* source) {
    return parseDescribedTag(context, tag, tagName, lexer, source, 0, nullptr);
}

}  // namespace

int parseSingleTagWithCheck(CompileContext& context, const TagDescriptor& tag, const char* tagName,
                            ScriptLexer& lexer, char* source,
                            const char* (*ownCheck)(const TagState& state)) {
    TagState state;
    initTagState(tag, state);
    if (readTagAttributes(context, tag, tagName, lexer, source, state) == ATTR_LOOP_STOP)
        return 0;
    if (!addInstruction(context.builder, tag.opcode, context.tagLine))
        return 0;
    const char* message = ownCheck(state);
    if (message != nullptr)
        reportOwnMessage(context, lexer, source, message, tagName);
    if (!compileTagSlots(context, lexer, tag, tagName, source, state))
        return 0;
    if (context.pendingSlots != nullptr)
        attachPendingSlots(context);
    return 1;
}

const TagDescriptor& fileOpenTagDescriptor() {
    return kOpenTag;
}
const TagDescriptor& fileCloseTagDescriptor() {
    return kCloseTag;
}
const TagDescriptor& fileGetLineTagDescriptor() {
    return kGetLineTag;
}
const TagDescriptor& fileGetCharTagDescriptor() {
    return kGetCharTag;
}
const TagDescriptor& filePutLineTagDescriptor() {
    return kPutLineTag;
}
const TagDescriptor& filePutCharTagDescriptor() {
    return kPutCharTag;
}
const TagDescriptor& fileDeleteTagDescriptor() {
    return kDeleteTag;
}
const TagDescriptor& fileCopyTagDescriptor() {
    return kCopyTag;
}
const TagDescriptor& fileRenameTagDescriptor() {
    return kRenameTag;
}
const TagDescriptor& fileMoveTagDescriptor() {
    return kMoveTag;
}
const TagDescriptor& fileGetAllTagDescriptor() {
    return kGetAllTag;
}

int parseFileOpenTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                     char* source) {
    return parse(context, kOpenTag, tagName, lexer, source);
}

int parseFileCloseTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                      char* source) {
    return parseSingleTagWithCheck(context, kCloseTag, tagName, lexer, source, closeFileMissing);
}

int parseFileGetTag(CompileContext& context, const char* tagName, ScriptLexer& lexer, char* source,
                    int mode) {
    return parse(context, mode != 0 ? kGetLineTag : kGetCharTag, tagName, lexer, source);
}

int parseFilePutTag(CompileContext& context, const char* tagName, ScriptLexer& lexer, char* source,
                    int mode) {
    return parse(context, mode != 0 ? kPutLineTag : kPutCharTag, tagName, lexer, source);
}

int parseFileDeleteTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                       char* source) {
    return parse(context, kDeleteTag, tagName, lexer, source);
}

int parseFileCopyTag(CompileContext& context, const char* tagName, ScriptLexer& lexer, char* source,
                     int mode) {
    const TagDescriptor& tag = mode == 0 ? kCopyTag : mode == 1 ? kRenameTag : kMoveTag;
    return parse(context, tag, tagName, lexer, source);
}

int parseFileGetAllTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                       char* source) {
    return parse(context, kGetAllTag, tagName, lexer, source);
}

int dispatchFileTag(CompileContext& context, const TagDispatchEntry& entry, const char* tagName,
                    ScriptLexer& lexer, char* source, int /*hashMode*/, int* /*outFlag*/) {
    switch (entry.opcode) {
        case OP_FILE_OPEN:
            return parseFileOpenTag(context, tagName, lexer, source);
        case OP_FILE_CLOSE:
            return parseFileCloseTag(context, tagName, lexer, source);
        case OP_FILE_GETLINE:
        case OP_FILE_GETCHAR:
            return parseFileGetTag(context, tagName, lexer, source,
                                   entry.opcode == OP_FILE_GETLINE ? 1 : 0);
        case OP_FILE_PUTLINE:
        case OP_FILE_PUTCHAR:
            return parseFilePutTag(context, tagName, lexer, source,
                                   entry.opcode == OP_FILE_PUTLINE ? 1 : 0);
        case OP_FILE_DELETE:
            return parseFileDeleteTag(context, tagName, lexer, source);
        case OP_FILE_COPY:
            return parseFileCopyTag(context, tagName, lexer, source, 0);
        case OP_FILE_RENAME:
            return parseFileCopyTag(context, tagName, lexer, source, entry.mode == 2 ? 2 : 1);
        case OP_FILE_GET_ALL:
            return parseFileGetAllTag(context, tagName, lexer, source);
        default:
            return 0;
    }
}
