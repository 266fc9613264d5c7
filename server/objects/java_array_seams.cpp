/*
 * Both Java array conversions always fail and leave `out` untouched.
 */
#include "server/objects/java_array_seams.h"

bool javaArrayToValue(CZarvObject*, CScriptValue&) { return false; }

bool valueToJavaArray(const CScriptValue&, int, const ValueArray*, CScriptValue&) { return false; }
