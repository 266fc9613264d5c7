// glibc's allocator as zarvsvr sets it at start-up (heap_release.h): the
// long texts of a page come from the heap and are reused from one request
// to the next, and the heap a large request took still goes back to the
// system when it ends, also from a worker's own arena.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "server/core/heap_release.h"
#include "tests/support/sanitized_allocator.h"

namespace heap_release_test {

namespace {

constexpr bool kSanitized = zarvtest::kSanitizedAllocator;

// Blocks that are mappings of their own, and the bytes the arenas hold.
size_t mappedBlocks() {
    return mallinfo2().hblks;
}
size_t arenaBytes() {
    return mallinfo2().arena;
}

// A block of a few hundred kB or a few MB (a page's long text and its
// copies) is taken from the heap, where the next request finds it again,
// and is not a mapping of its own: a mapping's page faults and its unmapping
// on every such block made those pages ten times slower.
TEST(HeapRelease, LongTextsComeFromTheHeap) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers bring allocators of their own";
    setHeapThresholds();
    for (size_t size : {size_t{128} << 10, size_t{256} << 10, size_t{4} << 20, size_t{24} << 20}) {
        const size_t mapped = mappedBlocks();
        void* volatile block = std::malloc(size);
        EXPECT_EQ(mappedBlocks(), mapped) << size << " bytes were mapped";
        std::free(block);
    }
}

// A worker's request of many small blocks, after a value of a dozen MB:
// what its arena took goes back once the request has ended (glibc, left to
// itself, raises its trim threshold past twice such a value for good, and
// hands an arena's free end back only over that threshold).
TEST(HeapRelease, ALargeRequestsHeapLeavesItsWorkersArena) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers bring allocators of their own";
    setHeapThresholds();
    size_t before = 0;
    size_t peak = 0;
    size_t after = 0;
    std::thread worker([&] {
        before = arenaBytes();
        void* volatile value = std::malloc(size_t{12} << 20);
        std::free(value);
        std::vector<void*> fields(10000);
        for (void*& field : fields)
            field = std::malloc(1600);
        peak = arenaBytes();
        for (void* field : fields)
            std::free(field);
        EXPECT_TRUE(releaseHeapAfterRequest(kTrimAfterBytes));
        after = arenaBytes();
    });
    worker.join();
    ASSERT_GT(peak, before + (size_t{15} << 20)) << "the fields took less than they should";
    EXPECT_LT(after, before + (size_t{1} << 20))
        << "arenas held " << before << " bytes before, " << peak << " at the peak, " << after
        << " after the release";
}

}  // namespace

}  // namespace heap_release_test
