// The interpreter's executor table: the rows the executors' library
// installs (executors/executor_rows.cpp, generated from the opcode
// rows), indexed by opcode number. Nothing else installs an executor;
// tests swap one for a while through setOpcodeExecutor.
#include <cstddef>
#include <vector>

#include "server/runtime/interpreter.h"

namespace {

// The installed rows and the row of each opcode number that has an
// executor, for a lookup per instruction without a search. Filled once,
// while the program loads.
struct ExecutorTable {
    ExecutorRow* rows = nullptr;
    int size = 0;
    std::vector<ExecutorRow*> index;
};

ExecutorTable& executorTable() {
    static ExecutorTable table;
    return table;
}

// The index as the interpreter reads it once per instruction: plain values,
// set with the table, so that a lookup passes no guard of the table's
// first use (zero before any row is installed: no row found).
ExecutorRow* const* installedIndex = nullptr;
std::size_t installedIndexSize = 0;

ExecutorRow* rowFor(int opcode) {
    if (opcode < 0 || static_cast<std::size_t>(opcode) >= installedIndexSize) {
        return nullptr;
    }
    return installedIndex[static_cast<std::size_t>(opcode)];
}

}  // namespace

void installExecutorRows(ExecutorRow* rows, int size) {
    ExecutorTable& table = executorTable();
    table.rows = rows;
    table.size = size;
    int highest = -1;
    for (int i = 0; i < size; ++i) {
        highest = rows[i].opcode > highest ? rows[i].opcode : highest;
    }
    table.index.assign(static_cast<std::size_t>(highest + 1), nullptr);
    for (int i = 0; i < size; ++i) {
        if (rows[i].executorName != nullptr && rows[i].opcode >= 0) {
            table.index[static_cast<std::size_t>(rows[i].opcode)] = &rows[i];
        }
    }
    installedIndex = table.index.data();
    installedIndexSize = table.index.size();
}

const ExecutorRow* findExecutorRow(int opcode) {
    return rowFor(opcode);
}

int executorRowCount() {
    const ExecutorTable& table = executorTable();
    int count = 0;
    for (int i = 0; i < table.size; ++i) {
        count += table.rows[i].executorName != nullptr ? 1 : 0;
    }
    return count;
}

OpcodeExecutor setOpcodeExecutor(int opcode, OpcodeExecutor executor) {
    ExecutorRow* row = rowFor(opcode);
    if (row == nullptr || executor == nullptr) {
        return nullptr;
    }
    OpcodeExecutor previous = row->executor;
    row->executor = executor;
    return previous;
}
