// The sixteen entries of the callback table a native function gets
// (include/zarvel_native.h). Each works on the page of the call's state;
// none lets an exception into the library (see NativeCallState).
#pragma once

#include "include/zarvel_native.h"
#include "server/runtime/native_library.h"

// Fills the table: the handle is `state`, which must outlive the call.
void fillNativeCallbacks(NativeCallbacks& table, NativeCallState& state);
