// CScopedFlag: sets an integer flag for the length of a scope and puts the
// old value back when the scope ends, whichever way it ends (a return, a
// loop exit, an abort or a script exception unwinding through it).
//
//     CScopedFlag quiet(&request->outputEnabled, 0);   // output off ...
//     runBody();                                       // ... back on after
//
// A guard owns nothing and lives on the stack of the code that uses it.
// `release` disarms it (nothing is restored); `set` arms a disarmed guard.
#pragma once

#include <cstdint>

class CScopedFlag {
public:
    CScopedFlag() = default;
    CScopedFlag(int32_t* flag, int32_t value) { set(flag, value); }
    ~CScopedFlag() {
        if (flag_ != nullptr)
            *flag_ = saved_;
    }
    CScopedFlag(const CScopedFlag&) = delete;
    CScopedFlag& operator=(const CScopedFlag&) = delete;

    // Arms the guard: remembers the flag's value, then stores `value`. The
    // guard must be empty (fresh or released); an armed guard restores its
    // earlier flag first so that no flag is left changed.
    void set(int32_t* flag, int32_t value) {
        if (flag_ != nullptr)
            *flag_ = saved_;
        flag_ = flag;
        if (flag_ != nullptr) {
            saved_ = *flag_;
            *flag_ = value;
        }
    }

    // Forgets the flag: it keeps whatever value it has now.
    void release() { flag_ = nullptr; }

private:
    int32_t saved_ = 0;
    int32_t* flag_ = nullptr;
};
