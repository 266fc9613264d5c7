// The text form's readers of the fields that can hold an object: an object,
// an array and a whole value. They make objects of every kind (structures,
// XML trees), so they sit with the kinds of object rather than beside the
// value type and its plain field readers (server/core/base/script_value.h).
// The cursor moves past what was read; on failure (0, or null) it stays where
// the failing field began. `depth` is the number of arrays and objects that
// enclose the field (0 at the top).
#pragma once

#include "server/core/base/script_value.h"

class CZarvObject;

// Reads one object written by CZarvObject::serialize; null when a field is
// missing, the kind cannot be read in this form, the body does not parse, or
// the object would lie deeper than kMaxValueNesting (`depth` = arrays and
// objects around it). The new object holds no reference.
CZarvObject* deserializeObjectValue(char*& cursor, int depth = 0);

// Reads an object marker: "0" gives no object and succeeds; "1" reads the
// object that follows into `object` (holding no reference yet) and fails when
// it cannot be read.
int parseObjectField(char*& cursor, CZarvObject*& object, int depth = 0);
// Fails on a missing "&", a count below 0, a count that the bytes left cannot
// hold (every element takes at least two), nesting deeper than
// kMaxValueNesting, or an element that fails.
// A count above 0 creates `array` when absent (the caller owns it); 0 empties
// an existing array and creates none.
int parseArrayField(char*& cursor, ValueArray*& array, int depth = 0);
// Fails on a missing "&" and on a type code other than 1, 2, 3, 5 and 10.
int deserializeValue(char*& cursor, CScriptValue& value, int depth = 0);
