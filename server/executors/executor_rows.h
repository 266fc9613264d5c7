// The executor rows the opcode table generates (executor_rows.cpp), one per
// opcode, in table order; a row without executor name has no executor.
#pragma once

struct ExecutorRow;

ExecutorRow* executorRows();
int executorRowsSize();
