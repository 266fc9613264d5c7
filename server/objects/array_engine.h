// The array engine: the ten array built-ins (ArrayMax ... ArrayToList) do
// their work here, on a member's stored ValueArray itself, without copying
// it. The built-in library evaluates the arguments and resolves the variable;
// the structure operations (CZarvObject::arrayFunction and
// CZarvAttrObject::arrayFunctionOf) and the shared-scope wrapper
// sharedArrayFunction find the stored array and call the worker. The worker
// takes no lock.
#pragma once

#include "server/core/base/script_value.h"

// The built-in ids the engine serves.
enum ArrayFunctionId {
    ARRAY_MAX = 411,
    ARRAY_MIN = 412,
    ARRAY_SUM = 413,
    ARRAY_SORT = 414,
    ARRAY_AVG = 415,
    ARRAY_APPEND = 416,
    ARRAY_PREPEND = 417,
    ARRAY_DELETE_AT = 418,
    ARRAY_INSERT_AT = 419,
    ARRAY_TO_LIST = 420,
};

// The most elements an insert may pad an array to. A position far past the
// end would otherwise have the worker build billions of empty elements and
// take the whole process down; such an insert fails instead.
constexpr int kMaxPaddedArrayLength = 1 << 24;

// One request to the engine.
//   functionId  one of ArrayFunctionId
//   first       value to add (416, 417), position (418, 419), sort type (414),
//               delimiter (420)
//   second      value to insert (419), sort order (414); receives the sorted
//               array (414) and the joined text (420)
struct ArrayCall {
    int functionId = 0;
    CScriptValue first;
    CScriptValue second;
};

// Runs the call on the array. 411-413 and 415 fail on an empty array and then
// leave `result` alone; otherwise `result` receives the maximum, minimum, sum
// or average of the elements read as numbers. 414 sorts into call.second
// (the array itself is not changed; an empty array succeeds with nothing
// sorted); 416/417 add a copy of call.first at the end / front; 418 removes
// the element at position call.first (result 0.0 when out of range, else
// 1.0); 419 inserts a copy of call.second at position call.first, padding
// with empty texts past the end (0.0 for a negative position, else 1.0; a
// position at or beyond kMaxPaddedArrayLength past the end fails);
// 420 joins the elements' texts with call.first's text into call.second (an
// empty array leaves call.second as it was; result untouched). Any other id
// succeeds and does nothing. False also when memory runs out.
bool applyArrayFunction(ValueArray& array, ArrayCall& call, double& result);

// The sort of 414: type from call.first ("numeric", "text", "textnocase",
// any case; anything else sorts as text), order from call.second ("asc",
// "desc"; anything else ascending). Numeric sorts write every element back
// as a double, text sorts as its text. The result goes into call.second as
// an array value. Not stable.
bool sortValueArray(const ValueArray& array, ArrayCall& call);

// applyArrayFunction, and for a successful sort the sorted elements replace
// the stored ones in the same call. Whoever holds the array's lock for the
// call therefore covers the sort and its write-back together: under a lock
// taken once for each half an append between them would be lost. Afterwards
// call.second of a sort holds nothing of the array (an empty array value),
// and the replaced elements are destroyed before this returns.
bool applyArrayFunctionInPlace(ValueArray& array, ArrayCall& call, double& result);

// True for the ids that leave the array as it is (411, 412, 413, 415, 420).
// ArraySort changes the stored array through its write-back and is no reader.
bool arrayFunctionOnlyReads(int functionId);
