// Native libraries: the cache of (function, library) pairs loaded with
// dlopen/dlsym, the call of such a function with the callback table of
// include/zarvel_native.h, and the process-wide lock libraries take through
// that table.
//
// A pair is loaded once and stays cached, also when loading failed, until
// the configuration is released (reload or stop). Lookups and loads are
// serialised by the native-library lock, which is not held while a function
// runs: a call holds its own share of the library instead, so a reload that
// empties the cache meanwhile closes the library only once the call is done.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "server/core/base/object_ref.h"

class CScriptContext;
class CZarvRecordset;
class cgiClass;

struct NativeFunctionEntry {
    std::string functionName;
    std::string libraryPath;
    // The open library, closed when its last holder lets go; null when
    // dlopen failed.
    std::shared_ptr<void> library;
    void* function = nullptr;  // null when the library or the function was not found
};

// Finds the pair (both names compared without regard to case) or loads it
// and caches it, under the native-library lock. A new pair that cannot be
// loaded raises 12132 once (the dlopen text as its extra text when the
// library did not open), after the lock is released; later calls get the
// cached entry without a function and no error. 1 with a copy of the entry
// (which keeps the library open for as long as the caller holds it) when
// the function is there; 0 when it is not or memory ran out.
int loadNativeFunctionLocked(CScriptContext* context, const char* functionName,
                             const char* libraryPath, NativeFunctionEntry& entry, cgiClass* output);

// Empties the cache, under the lock; each library closes once no call runs
// in it any more.
void unloadNativeLibraries();

// Pairs cached now (loaded or failed). For diagnostics and tests.
int nativeLibraryCacheSize();

// Calls the function of the pair with a callback table for the context.
// 1 when the function was found and called, else 0. A script error that an
// entry of the table caught is raised here once the function has returned
// (with [Admin] ThrowExceptionForZarvError it is thrown).
int callNativeFunction(CScriptContext* context, const char* functionName, const char* libraryPath,
                       cgiClass* output);

// Releases the native-call lock when the context holds it (a page that
// ended without its library's nativeUnlock).
void nativeUnlock(CScriptContext* context);

// A new empty query of `columnCount` columns stored as the local variable
// `name` (an existing variable of that name is replaced). Null on failure.
CZarvRecordset* createLocalQuery(CScriptContext* context, const char* name, int columnCount);

// A query the library made for a shared variable, not stored yet
// (native_callbacks.cpp).
struct PendingSharedQuery;

// One call into library code on behalf of a page: the page, and the first
// exception a host operation caught, raised again once the library is done.
struct NativeCallState {
    NativeCallState();
    ~NativeCallState();
    NativeCallState(const NativeCallState&) = delete;
    NativeCallState& operator=(const NativeCallState&) = delete;

    CScriptContext* context = nullptr;
    std::exception_ptr pending;
    // The queries the library made, held until the call ends: the library
    // keeps a bare pointer to each, and the variable that holds one may let
    // go of it meanwhile (a shared variable another request replaces).
    std::vector<CObjectRef> madeQueries;
    // The queries made for shared variables, in the order made. The library
    // fills a query through entries that take no lock, and a row entry
    // does not even know its query, while other requests read a stored
    // shared query under its lock: so such a query is stored only once the
    // library is done with it, when the call ends or before an entry through
    // which the library reads or writes script variables or lets go of the
    // native-call lock. The library itself, and what it orders with those
    // entries, still find the query where it put it.
    std::vector<std::unique_ptr<PendingSharedQuery>> sharedQueries;

    // Stores the queries kept back, in order. A store that fails leaves its
    // variable as it was; an exception it raises becomes the pending one
    // unless another is pending already.
    void storeSharedQueries() noexcept;

    // Runs a host operation for the library: nothing escapes into the
    // library's frames. Once an exception is pending every further
    // operation fails at once.
    template <typename Result, typename Body>
    Result guarded(Result failure, Body body) noexcept {
        if (context == nullptr || pending)
            return failure;
        try {
            return body(context);
        } catch (...) {
            pending = std::current_exception();
            return failure;
        }
    }
    // Throws the pending exception, if any.
    void raisePending();
};
