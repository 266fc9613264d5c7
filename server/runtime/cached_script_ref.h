#pragma once
// The runtime's counted handle on a compiled script of the script cache.

#include "server/compiler/script_cache.h"

// Made around the entry acquireCompiledScript returned (taking over the use
// counted for the caller); gives that use back when destroyed. A copy counts
// one use more.
class CachedScriptRef {
public:
    CachedScriptRef() = default;
    explicit CachedScriptRef(CachedScript* entry) : entry_(entry) {}
    CachedScriptRef(const CachedScriptRef& other) : entry_(other.entry_) {
        if (entry_ != nullptr)
            retainCompiledScript(entry_);
    }
    CachedScriptRef(CachedScriptRef&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
    CachedScriptRef& operator=(CachedScriptRef other) noexcept {
        CachedScript* held = entry_;
        entry_ = other.entry_;
        other.entry_ = held;
        return *this;
    }
    ~CachedScriptRef() { reset(); }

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
