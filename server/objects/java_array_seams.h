// The Java bridge's array conversions, as the built-ins JavaArrayObjectToZarv
// and ZarvArrayToJavaObject call them. Until the bridge lands no Java object
// exists, so both conversions fail and the built-ins fail with them.
#pragma once

#include "server/core/script_value.h"

class CZarvObject;

// The Java array that the wrapper holds, as a script array value in `out`.
bool javaArrayToValue(CZarvObject* wrapper, CScriptValue& out);

// A new Java array of the element type named by `elementType` and `length`
// elements, filled from `elements` when given (at least `length` of them),
// as an object value in `out`.
bool valueToJavaArray(const CScriptValue& elementType, int length, const ValueArray* elements,
                      CScriptValue& out);
