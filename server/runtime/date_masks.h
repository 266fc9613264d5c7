// Date masks of form fields: a hidden companion field lists masks such as
// "mm/dd/yyyy|dd.mm.yy", and a submitted date must fit one of them. A mask
// is a sequence of runs of "m", "d" and "y", each followed by one separator
// character or by the end of the mask.
#pragma once

class CScriptContext;

// 1 when the value is empty (or null) or fits one of the "|"-separated masks
// of the list, tried from the left; else 0. The list is split in a copy of
// its own: the caller's text is never written.
int matchesAnyMask(CScriptContext* context, const char* value, int valueLength,
                   const char* maskList);

// 1 when the value (of `valueLength` bytes) fits the one mask.
int matchDateMask(const char* value, int valueLength, const char* mask);
