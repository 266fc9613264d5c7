// Replays a fuzz target's corpus (seeds and regression inputs alike) as a
// plain test, so that every build, not only the clang fuzz build, runs each
// input that once found a fault. A fault shows as a crash or a sanitizer
// report in the test, as it would in the fuzzer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace zarvfuzz {

using TargetFunction = int (*)(const uint8_t*, size_t);

inline std::vector<std::string> corpusInputs(const std::string& target) {
    std::vector<std::string> paths;
    std::filesystem::path folder =
        std::filesystem::path(zarvtest::sourceDir()) / "tests" / "fuzz" / "corpus" / target;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file())
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int runInput(TargetFunction target, const std::string& bytes) {
    return target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Every input of the corpus through the target; an empty corpus folder is a
// fault of its own (the fuzz run would start from nothing).
inline void replayCorpus(const std::string& name, TargetFunction target) {
    std::vector<std::string> inputs = corpusInputs(name);
    ASSERT_FALSE(inputs.empty()) << "no inputs in tests/fuzz/corpus/" << name;
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        EXPECT_EQ(runInput(target, fileBytes(path)), 0);
    }
}

}  // namespace zarvfuzz
