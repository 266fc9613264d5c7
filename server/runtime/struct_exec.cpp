#include "server/runtime/struct_exec.h"

#include "server/runtime/statement_executors.h"

// Filled in as the structure and variable executors land.
void installStructExecutors() {}
