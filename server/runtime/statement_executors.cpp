/*
 * Installs each executor family in a fixed order, one call apiece.
 */
#include "server/runtime/statement_executors.h"

void installStatementExecutors() {
    installPrintExecutors();
    installSubroutineExecutors();
    installIncludeExecutors();
    installStructExecutors();
    installRegexExecutors();
}
