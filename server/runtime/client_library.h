// The client-side validation library: fixed JavaScript that the generated
// check functions of the form tags call, in four groups. The header block
// writes a group into the page's script block once per request, when the
// page's checks need it (scriptLibraryFlags).
//
// The functions' names, parameters, results, the order of their tests and
// their quirks are a contract with the generated code and with pages that
// call them: "5 5" passes _Zarv_checknumber (the first character never
// counts as a digit) and ".5" passes _Zarv_checkinteger.
#pragma once

#include "common/vxstring.h"

// The library groups (scriptLibraryFlags entries).
enum ClientLibraryGroup : int {
    LIBRARY_ON_ERROR = 0,     // _Zarv_onError
    LIBRARY_HAS_VALUE = 1,    // _Zarv_hasValue
    LIBRARY_DATE_NUMBER = 2,  // dates, numbers and ranges
    LIBRARY_MASK = 3,         // masks
};

// Group 0: _Zarv_onError.
void appendOnErrorLibrary(vxstring& text);
// Group 1: _Zarv_hasValue.
void appendHasValueLibrary(vxstring& text);
// Group 2: the date, number and range functions.
void appendDateNumberLibrary(vxstring& text);
// Group 3: the mask functions.
void appendMaskLibrary(vxstring& text);
// The group of that number (ClientLibraryGroup, form_exec.h); nothing for
// any other number.
void appendClientLibraryGroup(int group, vxstring& text);
