/*
 * Keeps a process-wide cache of (function, library) pairs opened with dlopen and found with dlsym,
 * and runs a found function with a callback table bound to a per-call state. callNativeFunction
 * loads through loadNativeFunctionLocked, which copies the cached entry under nativeLibraryMutex.
 * The copy's shared library handle keeps the library open while the function runs, even if
 * unloadNativeLibraries empties the cache. After the function returns, the queries held back for
 * shared variables are stored and the first exception a callback caught is thrown.
 */
#include "server/runtime/native_library.h"

#include <dlfcn.h>
#include <strings.h>

#include <list>
#include <mutex>
#include <new>

#include "include/zarvel_native.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/object_ref.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/native_callbacks.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// The cache; guarded by nativeLibraryMutex. A list, so an entry handed out
// stays where it is while others are added.
std::list<NativeFunctionEntry> nativeFunctions;

// Carries a failed first load out of findOrLoad, so that the error can be raised once the lock is
// released; a pair found in the cache never sets it.
struct LoadFailure {
    bool failed = false;
    std::string extra;  // dlopen's text; empty when the function was missing
};

// A copy of the cached entry: the caller's share keeps the library open.
NativeFunctionEntry findOrLoad(const char* functionName, const char* libraryPath,
                               LoadFailure& failure) {
    std::lock_guard<ProcessMutex> lock(nativeLibraryMutex);
    // Both names are compared without regard to case, so "Init" in "lib.so" reuses an entry cached
    // as "INIT" in "LIB.SO".
    for (const NativeFunctionEntry& entry : nativeFunctions) {
        if (strcasecmp(entry.functionName.c_str(), functionName) == 0 &&
            strcasecmp(entry.libraryPath.c_str(), libraryPath) == 0)
            return entry;
    }
    // The entry is cached before the load is tried. A pair that fails stays cached without a
    // function, and later lookups return it without raising again.
    nativeFunctions.emplace_back();
    NativeFunctionEntry& entry = nativeFunctions.back();
    entry.functionName = functionName;
    entry.libraryPath = libraryPath;
    void* library = dlopen(libraryPath, RTLD_LAZY);
    if (library == nullptr) {
        failure.failed = true;
        const char* why = dlerror();
        failure.extra = why != nullptr ? why : "";
    } else {
        // The deleter runs dlclose when the last copy of the entry is released, whether that copy
        // is the cache's or a running call's.
        entry.library = std::shared_ptr<void>(library, [](void* handle) { dlclose(handle); });
        entry.function = dlsym(library, functionName);
        // A library that opened but lacks the function also counts as failed; the extra text then
        // stays empty.
        failure.failed = entry.function == nullptr;
    }
    return entry;
}

}  // namespace

int loadNativeFunctionLocked(CScriptContext* context, const char* functionName,
                             const char* libraryPath, NativeFunctionEntry& entry,
                             cgiClass* output) {
    // Cleared first, so an allocation failure returns 0 with an empty entry.
    entry = NativeFunctionEntry();
    LoadFailure failure;
    try {
        entry = findOrLoad(functionName != nullptr ? functionName : "",
                           libraryPath != nullptr ? libraryPath : "", failure);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Raised outside the lock: an error template run from here may call a
    // library itself.
    if (failure.failed)
        raiseScriptError(context, ErrorCode::NATIVE_LIBRARY_LOAD, output,
                         failure.extra.empty() ? nullptr : failure.extra.c_str(), 0);
    // A cached pair that failed earlier ends here with 0 and raises nothing.
    return entry.function != nullptr ? 1 : 0;
}

void unloadNativeLibraries() {
    std::lock_guard<ProcessMutex> lock(nativeLibraryMutex);
    // Clearing drops only the cache's shares. A library that a running call still holds stays open
    // until that call's copy goes.
    nativeFunctions.clear();
}

int nativeLibraryCacheSize() {
    std::lock_guard<ProcessMutex> lock(nativeLibraryMutex);
    return static_cast<int>(nativeFunctions.size());
}

void NativeCallState::raisePending() {
    if (pending) {
        // Cleared before the rethrow, so a second call throws nothing.
        std::exception_ptr first = pending;
        pending = nullptr;
        std::rethrow_exception(first);
    }
}

int callNativeFunction(CScriptContext* context, const char* functionName, const char* libraryPath,
                       cgiClass* output) {
    NativeFunctionEntry entry;  // holds the library open until the call is done
    if (!loadNativeFunctionLocked(context, functionName, libraryPath, entry, output))
        return 0;
    // Lives on this frame, so it outlives the call, as fillNativeCallbacks requires.
    NativeCallState state;
    state.context = context;
    NativeCallbacks table;
    fillNativeCallbacks(table, state);
    int called = 1;
    try {
        reinterpret_cast<ZarvNativeFunction>(entry.function)(&table);
    } catch (...) {
        // Whatever the library threw itself ends the call as failed.
        called = 0;
    }
    // Held-back queries are stored even when an exception is about to be thrown.
    state.storeSharedQueries();
    state.raisePending();
    return called;
}

void nativeUnlock(CScriptContext* context) {
    // Acts only while the flag is set, so a second call, or a context that never took the lock,
    // does not unlock the mutex again.
    if (context == nullptr || !context->nativeLibraryActive)
        return;
    context->nativeLibraryActive = 0;
    nativeCallbackMutex.unlock();
}

CZarvRecordset* createLocalQuery(CScriptContext* context, const char* name, int columnCount) {
    if (context == nullptr || name == nullptr || *name == '\0')
        return nullptr;
    CZarvRecordset* query = newRecordset(&context->localScope, name, columnCount);
    if (query == nullptr)
        return nullptr;
    CObjectRef hold(query);  // destroys it when storing fails
    // An existing variable of that name is removed first, so the store replaces it.
    context->localScope.deleteMember(name);
    if (!context->localScope.storeObjectMember(name, query))
        return nullptr;
    return query;
}
