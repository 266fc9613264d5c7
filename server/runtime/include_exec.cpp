#include "server/runtime/statement_executors.h"

// Filled in as the include executors land.
void installIncludeExecutors() {}
