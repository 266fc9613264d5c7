#pragma once
// The runtime's counted handle on a compiled script of the script cache:
// while a handle holds a script, the script's use count is one higher, so
// the cache neither purges nor replaces it.

#include "server/compiler/script_cache.h"

class CachedScriptRef {
public:
    CachedScriptRef() = default;
    // Takes a further use of a script that is already held.
    explicit CachedScriptRef(CachedScript* entry) : entry_(entry) {
        if (entry_ != nullptr)
            retainCompiledScript(entry_);
    }
    CachedScriptRef(const CachedScriptRef& other) : entry_(other.entry_) {
        if (entry_ != nullptr)
            retainCompiledScript(entry_);
    }
    CachedScriptRef(CachedScriptRef&& other) noexcept : entry_(other.entry_) {
        other.entry_ = nullptr;
    }
    CachedScriptRef& operator=(CachedScriptRef other) noexcept {
        CachedScript* held = entry_;
        entry_ = other.entry_;
        other.entry_ = held;
        return *this;
    }
    ~CachedScriptRef() { reset(); }

    // Takes over the use that acquireCompiledScript counted for its caller
    // (the held script, if any, is given back first).
    void adopt(CachedScript* entry) {
        reset();
        entry_ = entry;
    }
    void reset() {
        if (entry_ != nullptr)
            releaseCompiledScript(entry_);
        entry_ = nullptr;
    }
    CachedScript* get() const { return entry_; }
    CachedScript* operator->() const { return entry_; }
    explicit operator bool() const { return entry_ != nullptr; }

private:
    CachedScript* entry_ = nullptr;
};

// acquireCompiledScript into a handle, which then owns the counted use.
inline int acquireCompiledScript(CompileStatus& status, int rememberFailure, const char* path,
                                 CachedScriptRef& ref, int cacheFlag) {
    CachedScript* entry = nullptr;
    int ok = acquireCompiledScript(status, rememberFailure, path, entry, cacheFlag);
    ref.adopt(ok ? entry : nullptr);
    return ok;
}
