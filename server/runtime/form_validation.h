// Server-side validation of a submitted form, before its script runs. A
// field F asks for checks through hidden companion fields: F_REQUIRED,
// F_MASK (mask list "," message), F_RANGE ("min=1 max=10"), F_INTEGER,
// F_FLOAT and F_DATE (with F_DATEFMT, a "|"-separated list of date masks).
// A companion's value is the message shown when its check fails. Failures
// are listed on the form error page (10010), whose texts are fixed: the
// message file is not used.
#pragma once

class CScriptContext;

// Checks the uploads, then the form fields, each in ascending order of
// their names (without regard to case). 1 when every check passed; 0 when
// one failed (the error page is in the page output) or a range rule is
// malformed (nothing more is written). An integer field holding a decimal
// number gets the rounded value, which the script then sees. The first date
// failure ends the checking.
int validateSubmittedForm(CScriptContext* context);

// The head of the form error page when `first` is set; nothing otherwise.
void writeFormErrorPage(CScriptContext* context, int first);
