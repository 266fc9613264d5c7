// The Java objects as the rest of the server sees them: the factory behind
// kelobject and the array conversions of the built-ins JavaArrayObjectToZarv
// and ZarvArrayToJavaObject, and the text, number and truth conversions of
// a Java object.
#pragma once

#include "server/core/base/script_value.h"

class CZarvObject;

// A new Java wrapper bound to the class (the JNI form, "java/lang/String"),
// taking the shared flag of `scope`; without references. Null when no VM runs
// or the class cannot be bound.
CZarvObject* newJavaObject(CZarvObject* scope, const char* className);

// The Java array that the wrapper holds, as a script array value in `out`.
bool javaArrayToValue(CZarvObject* wrapper, CScriptValue& out);

// A new Java array of the element type named by `elementType` (a primitive
// type's name, or a wrapper whose class is the element class) and `length`
// elements, filled from `elements` when given (at least `length` of them),
// as an object value in `out`.
bool valueToJavaArray(const CScriptValue& elementType, int length, const ValueArray* elements,
                      CScriptValue& out);

// 1 for a Java wrapper object.
int isJavaWrapper(CZarvObject* object);
// The Java object's string form, its doubleValue and its booleanValue (0 or
// 1); 0 when the wrapper holds no Java object or the conversion fails. An
// object without booleanValue counts as true. A value holding a wrapper
// reads through these (the wrapper's ObjectValueReading).
int javaToString(CZarvObject* object, vxstring& out);
int javaToDouble(CZarvObject* object, double& out);
int javaToBoolean(CZarvObject* object, int& out);
