// One place that puts every statement executor of the runtime into the
// interpreter's table at start-up (and in tests that run compiled code
// without a whole server). Each family installs its own through
// setOpcodeExecutor; what is not installed keeps its "not available"
// stand-in.
#pragma once

void installStatementExecutors();

// The families, each defined beside its executors.
void installPrintExecutors();
void installSubroutineExecutors();   // kelcall, kelsub/kelsubcall, KelReturn
void installIncludeExecutors();      // kelinclude, kelrunscript, keleval
void installStructExecutors();       // kelStruct, kelGlobalize, keldeletevar, kelvarexistcheck, kelbeep
void installRegexExecutors();        // KelRegexMatch, KelRegexReplace, KelRegexSplit
