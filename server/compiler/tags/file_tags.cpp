/*
 * Defines the file tags' descriptions from their slot tables, plus the two parsers that need more
 * than the plain descriptor loop. Most tags only drop the ending value, while the copy family also
 * checks required attributes before slots are allocated. parseSingleTagWithCheck runs in a fixed
 * order: it reads the attributes, adds the instruction, runs the tag's own check, compiles the
 * slots, and then attaches any pending slots; kelfileclose uses it for its File message.
 * kelFileRename and kelFileMove share one opcode and differ only by a hook that forces OverWrite.
 */
#include "server/compiler/tags/file_tags.h"

#include "server/compiler/instruction_builder.h"
#include "server/compiler/opcodes/file_close.h"
#include "server/compiler/opcodes/file_copy.h"
#include "server/compiler/opcodes/file_delete.h"
#include "server/compiler/opcodes/file_get.h"
#include "server/compiler/opcodes/file_get_all.h"
#include "server/compiler/opcodes/file_open.h"
#include "server/compiler/opcodes/file_put.h"

namespace {

// ---------------------------------------------------------------- kelfileopen

constexpr auto kOpenSlots = ZARV_DESCRIBED_SLOTS(FileOpen);

// ---------------------------------------------------------------- get and put

constexpr auto kGetSlots = ZARV_DESCRIBED_SLOTS(FileGet);
constexpr auto kPutSlots = ZARV_DESCRIBED_SLOTS(FilePut);

// What the four line and character tags share.
template <std::size_t N>
constexpr TagBuilder fileReadWriteTag(const char* name, int opcode,
                                      const DescribedSlots<N>& slots) {
    // Only the name and opcode differ within each pair: getline and getchar share kGetSlots, and
    // putline and putchar share kPutSlots.
    return describeTag(name, opcode, slots).endingValue(ENDING_VALUE_DROPPED);
}

// ---------------------------------------------------------------- kelfileclose

constexpr auto kCloseSlots = ZARV_DESCRIBED_SLOTS(FileClose);

// Looks only at the File slot's text. An empty text yields the message, which is reported without
// stopping the compile.
const char* closeFileMissing(const TagState& state) {
    return state.texts[FileCloseSlot::File].empty()
               ? "File parameter is required and can not be empty in %s"
               : nullptr;
}

// ---------------------------------------------------------------- kelFileDelete

constexpr auto kDeleteSlots = ZARV_DESCRIBED_SLOTS(FileDelete);

// ---------------------------------------------------------------- copy, rename, move

// Both required messages come before anything is compiled; an OverWrite
// that does not compile stops the compile silently.
constexpr auto kCopySlots = ZARV_DESCRIBED_SLOTS(FileCopy);

// kelFileMove replaces whatever the target holds, whatever the tag says.
void forceOverWrite(CompileContext&, const TagDescriptor&, TagState& state, int*) {
    // Runs after the attribute loop, so it replaces any OverWrite the tag itself gave.
    state.texts[FileCopySlot::OverWrite] = "1";
}

// What kelFileCopy, kelFileRename and kelFileMove share.
constexpr TagBuilder fileCopyTag(const char* name, int opcode) {
    return describeTag(name, opcode, kCopySlots)
        .endingValue(ENDING_VALUE_DROPPED)
        .requiredBeforeAlloc(1);
}
// Has the same opcode as kelFileRename and differs only by the afterLoop hook, so
// parseFileRenameTag chooses between the two by mode.
const TagDescriptor kMoveTag = fileCopyTag("kelFileMove", OP_FILE_RENAME).afterLoop(forceOverWrite);

// ---------------------------------------------------------------- kelFileGetAll

constexpr auto kGetAllSlots = ZARV_DESCRIBED_SLOTS(FileGetAll);

}  // namespace

const TagDescriptor fileOpenTagDescriptor =
    describeTag("kelfileopen", OP_FILE_OPEN, kOpenSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor fileGetLineTagDescriptor =
    fileReadWriteTag("kelfilegetline", OP_FILE_GETLINE, kGetSlots);

const TagDescriptor fileGetCharTagDescriptor =
    fileReadWriteTag("kelfilegetchar", OP_FILE_GETCHAR, kGetSlots);

const TagDescriptor filePutLineTagDescriptor =
    fileReadWriteTag("kelfileputline", OP_FILE_PUTLINE, kPutSlots);

const TagDescriptor filePutCharTagDescriptor =
    fileReadWriteTag("kelfileputchar", OP_FILE_PUTCHAR, kPutSlots);

const TagDescriptor fileCloseTagDescriptor =
    describeTag("kelfileclose", OP_FILE_CLOSE, kCloseSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor fileDeleteTagDescriptor =
    describeTag("kelFileDelete", OP_FILE_DELETE, kDeleteSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor fileCopyTagDescriptor = fileCopyTag("kelFileCopy", OP_FILE_COPY);

const TagDescriptor fileRenameTagDescriptor = fileCopyTag("kelFileRename", OP_FILE_RENAME);

const TagDescriptor fileGetAllTagDescriptor =
    describeTag("kelFileGetAll", OP_FILE_GET_ALL, kGetAllSlots).endingValue(ENDING_VALUE_DROPPED);

int parseSingleTagWithCheck(TagParse& parse, const TagDescriptor& tag,
                            const char* (*ownCheck)(const TagState& state)) {
    CompileContext& context = parse.context;
    TagState state;
    initTagState(tag, state);
    // A stopped attribute loop ends the compile before any instruction is added.
    if (readTagAttributes(parse, tag, state) == ATTR_LOOP_STOP)
        return 0;
    // The instruction is added before the check and the slot compile; if adding it fails, the
    // compile stops.
    if (!addInstruction(context.builder, tag.opcode, context.tagLine))
        return 0;
    const char* message = ownCheck(state);
    // The message is only reported, and compiling goes on, so an empty File still compiles.
    if (message != nullptr)
        reportOwnMessage(parse, message);
    if (!compileTagSlots(parse, tag, state))
        return 0;
    // Pending slots, when there are any, are attached last, after all of this tag's slots have
    // compiled.
    if (context.pendingSlots != nullptr)
        attachPendingSlots(context);
    return 1;
}

int parseFileCloseTag(TagParse& parse) {
    return parseSingleTagWithCheck(parse, fileCloseTagDescriptor, closeFileMissing);
}

// mode 1 kelFileRename, 2 kelFileMove.
int parseFileRenameTag(TagParse& parse) {
    // Any mode other than 2, including 1, uses the rename description.
    return parseDescribedTag(parse, parse.mode == 2 ? kMoveTag : fileRenameTagDescriptor);
}
