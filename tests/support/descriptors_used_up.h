#pragma once
// Takes every descriptor the process may still open, under a soft limit
// lowered for the while, until release() or its end: how a thread of the
// server meets a shortage of descriptors in a test.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace zarvtest {

class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = dup(2)) >= 0;)
            taken_.push_back(fd);
    }
    ~DescriptorsUsedUp() { release(); }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

    void release() {
        for (int fd : taken_)
            close(fd);
        taken_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

}  // namespace zarvtest

// The undefined-behaviour sanitizer checks a virtual call it has not met
// before by writing the object to a pipe of its own; with every descriptor
// taken it cannot, and reports a sound object as a bad one. Tests that use
// descriptors up skip under it (the thread-sanitizer pass runs them).
extern "C" void __ubsan_handle_dynamic_type_cache_miss(void*, void*, void*) __attribute__((weak));

namespace zarvtest {

inline bool sanitizerNeedsDescriptors() {
    return &__ubsan_handle_dynamic_type_cache_miss != nullptr;
}

// The processor time the whole process has taken, in seconds.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace zarvtest
