// Fuzz target: the script compiler, source bytes to compiled lists (nothing
// runs). The first byte chooses the comment markers (bit 0) and hash mode
// (bit 1); the rest is the page. It is compiled as a file (the encoded-script
// reader, comment stripping and the whole compile of a page) and as the text
// of a run-time compile.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>

#include "server/compiler/compile_driver.h"
#include "server/compiler/compile_text.h"
#include "server/compiler/script_cache.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/server_setup.h"

namespace zarvfuzz::script {

// Listings of failed compiles go to the scratch folder as "/temp".
inline bool prepare() {
    prepareQuietServer();
    return true;
}

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = prepare();
    (void)ready;
    if (size == 0)
        return 0;
    const int twoDashes = data[0] & 1;
    const int hashMode = (data[0] >> 1) & 1;
    std::string path = writeScratchFile("page.kls", data + 1, size - 1);
    {
        CompileStatus status;
        CachedScript entry;
        compileScriptFileWith(status, path.c_str(), entry, hashMode, twoDashes);
    }
    {
        std::vector<char> text = textOf(data + 1, size - 1);
        CompiledText compiled;
        compileScriptText(text.data(), compiled);
    }
    clearScratch();
    return 0;
}

}  // namespace zarvfuzz::script
