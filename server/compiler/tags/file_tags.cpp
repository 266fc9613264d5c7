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

// What the four line and character tags share.
template <std::size_t A, std::size_t S>
constexpr TagBuilder fileReadWriteTag(const char* name, int opcode,
                                      const AttrDescriptor (&attributes)[A],
                                      const SlotDescriptor (&slots)[S]) {
    return describeTag(name, opcode)
        .attributes(attributes)
        .slots(slots)
        .endingValue(ENDING_VALUE_DROPPED);
}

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

// What kelFileCopy, kelFileRename and kelFileMove share.
constexpr TagBuilder fileCopyTag(const char* name, int opcode) {
    return describeTag(name, opcode)
        .attributes(kCopyAttributes)
        .slots(kCopySlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);
}
const TagDescriptor kMoveTag = fileCopyTag("kelFileMove", OP_FILE_RENAME).afterLoop(forceOverWrite);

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

const TagDescriptor fileOpenTagDescriptor = describeTag("kelfileopen", OP_FILE_OPEN)
                                                .attributes(kOpenAttributes)
                                                .slots(kOpenSlots)
                                                .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor fileGetLineTagDescriptor =
    fileReadWriteTag("kelfilegetline", OP_FILE_GETLINE, kGetAttributes, kGetSlots);

const TagDescriptor fileGetCharTagDescriptor =
    fileReadWriteTag("kelfilegetchar", OP_FILE_GETCHAR, kGetAttributes, kGetSlots);

const TagDescriptor filePutLineTagDescriptor =
    fileReadWriteTag("kelfileputline", OP_FILE_PUTLINE, kPutAttributes, kPutSlots);

const TagDescriptor filePutCharTagDescriptor =
    fileReadWriteTag("kelfileputchar", OP_FILE_PUTCHAR, kPutAttributes, kPutSlots);

const TagDescriptor fileCloseTagDescriptor = describeTag("kelfileclose", OP_FILE_CLOSE)
                                                 .attributes(kCloseAttributes)
                                                 .slots(kCloseSlots)
                                                 .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor fileDeleteTagDescriptor = describeTag("kelFileDelete", OP_FILE_DELETE)
                                                  .attributes(kDeleteAttributes)
                                                  .slots(kDeleteSlots)
                                                  .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor fileCopyTagDescriptor = fileCopyTag("kelFileCopy", OP_FILE_COPY);

const TagDescriptor fileRenameTagDescriptor = fileCopyTag("kelFileRename", OP_FILE_RENAME);

const TagDescriptor fileGetAllTagDescriptor = describeTag("kelFileGetAll", OP_FILE_GET_ALL)
                                                  .attributes(kGetAllAttributes)
                                                  .slots(kGetAllSlots)
                                                  .endingValue(ENDING_VALUE_DROPPED);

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
