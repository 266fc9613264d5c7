#include "server/runtime/statement_executors.h"

// Filled in as the regular-expression executors land.
void installRegexExecutors() {}
