// The entry points of a driver library resolved into a DbDriverTable, in
// the loader's fixed order, over the platform's symbol look-up (dlsym here,
// GetProcAddress in the Windows gateway service).
#pragma once

#include "server/data/driver_loader.h"

// The address of the named export of the library, or null.
using DriverSymbolLookup = void* (*)(void* library, const char* name);

// Fills the entries of table (table.library set), stopping at the first
// missing required one: false then.
bool resolveDriverEntries(DbDriverTable& table, DriverSymbolLookup lookup);
