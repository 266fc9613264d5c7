// The compiler's lookups of a called name: a built-in function
// (builtin_ids.h), an XML node method or the method of array and object
// values (method_ids.h), each answered with the id the call stores. The
// sorted tables behind them are made from the rows in builtin_names.cpp, so
// a file that only looks names up is not rebuilt for a new row.
#pragma once

// One name of a table; `name` is spelled as stored, lookups ignore case.
struct BuiltinNameEntry {
    const char* name;
    int id;
};

// Prepares the three tables for lookups without a lock. Called once at
// start-up before any request is served; a second call does nothing.
void initBuiltinNameTables();

// The id of a name, compared without regard to case (ASCII); 0 when the name
// is not in the table.
int lookupBuiltinFunction(const char* name);
int lookupXmlNodeMethod(const char* name);
int lookupObjectMethod(const char* name);
