// The libFuzzer entry of every fuzz target. The clang fuzz build links one
// program holding them all; each target is a symbolic link named
// zarv_fuzz_<name> to it, and the program runs the target its name gives,
// so every target is run, reproduced and minimized as a program of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_target_list.h"  // generated: the targets' headers, ZARV_FUZZ_TARGETS

namespace {

using TestOneInput = int (*)(const uint8_t*, size_t);

struct FuzzTarget {
    const char* name;
    TestOneInput run;
};

#define ZARV_FUZZ_ROW(name) {#name, zarvfuzz::name::testOneInput},
const FuzzTarget kFuzzTargets[] = {ZARV_FUZZ_TARGETS(ZARV_FUZZ_ROW)};
#undef ZARV_FUZZ_ROW

TestOneInput chosenTarget = nullptr;

// The target a program name zarv_fuzz_<name> (any folder) gives, or null.
TestOneInput targetNamed(const char* program) {
    const char* base = std::strrchr(program, '/');
    base = base != nullptr ? base + 1 : program;
    const char prefix[] = "zarv_fuzz_";
    if (std::strncmp(base, prefix, sizeof prefix - 1) != 0)
        return nullptr;
    for (const FuzzTarget& target : kFuzzTargets) {
        if (std::strcmp(base + sizeof prefix - 1, target.name) == 0)
            return target.run;
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* program = *argc > 0 ? (*argv)[0] : "";
    chosenTarget = targetNamed(program);
    if (chosenTarget == nullptr) {
        std::fprintf(stderr, "%s: run as zarv_fuzz_<target>; the targets:", program);
        for (const FuzzTarget& target : kFuzzTargets)
            std::fprintf(stderr, " %s", target.name);
        std::fputc('\n', stderr);
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return chosenTarget(data, size);
}
