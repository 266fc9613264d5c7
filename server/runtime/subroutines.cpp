#include "server/runtime/statement_executors.h"

// Filled in as the subroutine executors land.
void installSubroutineExecutors() {}
