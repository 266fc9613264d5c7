/*
 * Counts global operator new calls while a meter exists: constructing a meter zeroes the shared
 * counts and turns metering on, the replaced operator new adds to them while it is on, and the
 * destructor only turns metering off, leaving the counts as they were. One flag and one set of
 * counts serve the whole program.
 */
#include "tests/support/allocation_meter.h"

#include <cstdlib>
#include <new>

namespace zarvtest {

namespace {

bool g_metering = false;
AllocationCounts g_counts;

}  // namespace

AllocationMeter::AllocationMeter() {
    g_counts = AllocationCounts();
    g_metering = true;
}

AllocationMeter::~AllocationMeter() {
    g_metering = false;
}

AllocationCounts AllocationMeter::counts() const {
    return g_counts;
}

}  // namespace zarvtest

// The replacement pairs malloc with free, which g++ cannot see through once
// it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (zarvtest::g_metering) {
        ++zarvtest::g_counts.allocations;
        zarvtest::g_counts.bytes += size;
        if (size > zarvtest::g_counts.largest)
            zarvtest::g_counts.largest = size;
    }
    // A zero-byte request still gets a unique non-null pointer, as operator new must give;
    // malloc(0) may return null, which would otherwise be taken as failure and throw.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
