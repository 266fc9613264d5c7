/*
 * initSqlTypeNames has an empty body, so calling it at start-up registers nothing.
 */
#include "server/data/data_runtime_seams.h"

void initSqlTypeNames() {}
