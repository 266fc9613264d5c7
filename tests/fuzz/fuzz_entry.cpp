// The libFuzzer entry of one fuzz target: built once per target in the clang
// fuzz build, with ZARV_FUZZ_HEADER naming the target's header and
// ZARV_FUZZ_NS its namespace under zarvfuzz.
#include <cstddef>
#include <cstdint>

#include ZARV_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zarvfuzz::ZARV_FUZZ_NS::testOneInput(data, size);
}
