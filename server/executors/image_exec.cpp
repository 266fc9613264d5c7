/*
 * Writes the hit counter's GIF into the page and measures image files into script variables.
 * execKelCounter evaluates its six attributes, strips the quotes from the colour and hands
 * everything to writeCounterGif. writeCounterGif renders the image into a temporary file, copies
 * that file to the output and deletes it. execKelImageSize resolves the named file through the
 * script's file rules and measures it while holding imageProbeMutex.
 */
#include "server/executors/image_exec.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "server/builtins/image/hit_counter.h"
#include "server/builtins/image/image_size.h"
#include "server/compiler/opcodes/counter.h"
#include "server/compiler/opcodes/image_size.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/temp_dir.h"
#include "server/core/base/process_locks.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

using exec_slots::passwordOrNull;
using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// A colour written as "\"255;0;0\"" loses the quotes at both ends.
vxstring withoutSurroundingQuotes(const vxstring& text) {
    int length = static_cast<int>(text.length());
    const char* chars = text;
    // Needs at least two characters: "\"a\"" gives "a", "\"\"" gives an empty text, and a lone
    // quote is kept.
    if (length >= 2 && chars[0] == '"' && chars[length - 1] == '"')
        return vxstring(std::string(chars + 1, static_cast<size_t>(length - 2)).c_str());
    return text;
}

}  // namespace

int writeCounterGif(CScriptContext* context, int count, cgiClass* output, int frameThickness,
                    const char* frameColor, const char* digitStyle, int useStrip,
                    const char* subDir) {
    std::string folder;
    if (!getTempDir(folder)) {
        raiseScriptError(context, ErrorCode::TEMP_FILE_FAILED, output, nullptr, 0);
        return 1;
    }
    std::string logical, physical;
    int fd = -1;
    // If no temporary file can be made, the tag returns 1 without raising an error, and no image
    // is written.
    if (!makeTempFile(logical, physical, &fd))
        return 1;
    // The descriptor is closed before rendering because renderCounterImage receives only the path.
    if (fd >= 0)
        close(fd);
    renderCounterImage(physical.c_str(), count, frameThickness, frameColor, digitStyle, useStrip,
                       subDir);
    FILE* file = openFile(physical.c_str(), "rb");
    if (file == nullptr) {
        unlink(physical.c_str());
        raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, output, physical.c_str(), 0);
        return 1;
    }
    char piece[1024];
    size_t got;
    // Copied in pieces of up to 1024 bytes until fread returns 0.
    while ((got = std::fread(piece, 1, sizeof(piece), file)) > 0)
        output->writeBytes(piece, static_cast<int>(got));
    closeFile(file);
    // The file is removed after the copy. On the open failure above it is removed before the error
    // is raised.
    unlink(physical.c_str());
    return 1;
}

int execKelCounter(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    // Count starts at -1, thickness at 6 and useStrip at 1. The same values are passed to slotInt
    // beside each slot.
    int count = -1, thickness = 6, useStrip = 1;
    vxstring color, style, subDir;
    if (!slotInt(context, instruction, CounterSlot::Value, -1, count) ||
        !slotInt(context, instruction, CounterSlot::FrameThick, 6, thickness) ||
        !slotText(context, instruction, CounterSlot::FrameColor, color) ||
        !slotText(context, instruction, CounterSlot::DigitStyle, style) ||
        !slotInt(context, instruction, CounterSlot::UseStrip, 1, useStrip) ||
        !slotText(context, instruction, CounterSlot::SubDir, subDir))
        return 0;
    // Only the colour has its quotes stripped. The style and subfolder texts are used as they were
    // evaluated.
    color = withoutSurroundingQuotes(color);
    return writeCounterGif(context, count, context->output, thickness, color, style, useStrip,
                           subDir);
}

int getImageSizeLocked(const char* path, int* width, int* height) {
    std::lock_guard<ProcessMutex> hold(imageProbeMutex);
    return getImageSize(path, width, height);
}

int execKelImageSize(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring file, password;
    if (!slotText(context, instruction, ImageSizeSlot::File, file) ||
        !slotText(context, instruction, ImageSizeSlot::Password, password))
        return 0;
    vxstring physical;
    // A path that cannot be resolved returns 0 and stops the page, before anything is measured.
    if (!resolveNamedFilePath(context, file, "r", passwordOrNull(password), physical))
        return 0;
    int width = 0, height = 0;
    // Width and height start at 0, and the measurement runs while holding imageProbeMutex.
    int measured = getImageSizeLocked(physical, &width, &height);
    assignVariableInt(context, slotOf(instruction, ImageSizeSlot::Ret), measured);
    // Width and Height are assigned only when the measurement succeeded; otherwise the variables
    // keep their earlier values.
    if (measured) {
        assignVariableInt(context, slotOf(instruction, ImageSizeSlot::Width), width);
        assignVariableInt(context, slotOf(instruction, ImageSizeSlot::Height), height);
    }
    return 1;
}
