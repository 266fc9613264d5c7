#pragma once

// Allocation meter for tests that bound what a reader allocates: while a
// meter lives, every operator new of the program is counted. A test program
// that uses it gets this file's replacement of the global operator new and
// delete (the linker takes the object in because the meter is referenced),
// so the meter sees every allocation, the standard library's included.
// One meter at a time, on the test's own thread.

#include <cstddef>

namespace zarvtest {

struct AllocationCounts {
    size_t allocations = 0;  // operator new calls
    size_t bytes = 0;        // bytes asked for, all together
    size_t largest = 0;      // the largest single request
};

class AllocationMeter {
public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // What was allocated since the meter started.
    AllocationCounts counts() const;
};

}  // namespace zarvtest
