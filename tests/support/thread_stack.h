#pragma once
// Runs a piece of a test on a thread with a stack of a chosen size, as the
// server's worker threads have, so that deep recursion shows where a worker
// would overflow.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace zarvtest {

// Runs `work` on a new thread with the given stack size and waits for it.
// False when no such thread could be started (then `work` has not run).
inline bool runOnStack(std::size_t stackSize, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace zarvtest
