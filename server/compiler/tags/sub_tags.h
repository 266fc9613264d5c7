// Subroutines and calls: kelsub (a definition, moved into the script's
// sub-definition list), kelsubcall (calls one with positional values),
// kelcall (runs another script with named parameters), KelReturn, and the
// custom-tag call kel_NAME (named parameters; whether NAME is registered is
// decided when the page runs).
//
// The parameters follow the fixed slots, each parameter's texts in
// consecutive slots, and the count slot holds the number of parameter slots
// that follow it (not the number of parameters): the interpreter reads it so.
// Parsers return 1 when the dispatcher is to go on and 0 when the compile stops.
#pragma once

#include <vector>

#include "common/vxstring.h"
#include "server/compiler/tag_dispatcher.h"

// Parameter texts in slot order: (name, flag) per kelsub parameter; (name,
// value, flag) per kelcall or kel_NAME parameter; one value per kelsubcall
// parameter.
using ParamTexts = std::vector<vxstring>;

int parseSubTag(TagParse& parse);
int parseCallTag(TagParse& parse);
int parseSubCallTag(TagParse& parse);
int parseReturnTag(TagParse& parse);
int parseUserTagCall(TagParse& parse);

// The matching "</kelsub" and one more token; nested definitions counted.
int findSubEnd(const TagParse& parse, int& bodyEnd);

// The compile partners. Each reports a missing required attribute first,
// then fills the pending array in slot order; a slot whose text does not
// compile is reported and stays empty. 0 when the array cannot be made or
// its count slot does not compile.
int compileSubAttrs(const TagParse& parse, const char* name, const ParamTexts& params);
int compileCallAttrs(const TagParse& parse, const char* script, const ParamTexts& params);
int compileSubCallAttrs(const TagParse& parse, const char* name, const char* newProcess,
                        const char* url, const char* timeout, const ParamTexts& params);
int compileUserTagCallAttrs(const TagParse& parse, const ParamTexts& params);
