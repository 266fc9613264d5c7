// The cost of one built-in call through the dispatcher. Now: the row is found
// through the index by id (builtin_table.cpp). Baseline ("search"): the way
// calls were dispatched before, a walk over the table rows to the id and a
// string comparison of the function column with "dispatcher", then the same
// registered call. Each is timed on a built-in near the start of the table
// (Len, id 25) and on the last one (MoveLast, id 802; its function has not
// landed, so the call ends with the "not available" report, the same in both).
// Prints the times and the ratio search / index.
#include "server/builtins/builtin_call.h"
#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_table.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_node.h"
#include "server/core/base/script_value.h"
#include "server/runtime/builtin_dispatch.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// The dispatcher as it was: a search over the rows and a strcmp per call.
int dispatchBySearch(CScriptContext* context, ExprNode* call, CScriptValue& result) {
    int id = call->functionId;
    const BuiltinTableRow* rows = builtinTableRows();
    const BuiltinTableRow* row = nullptr;
    for (int i = 0; i < builtinTableRowCount(); ++i) {
        if (rows[i].id == id) {
            row = &rows[i];
            break;
        }
    }
    if (row == nullptr)
        return 1;
    if (std::strcmp(row->function, "dispatcher") == 0)
        return 1;
    if (!isBuiltinRegistered(id))
        return reportBuiltinNotAvailable(context, id);
    int count = writtenArgumentCount(call->args, call->argCount);
    return callRegisteredBuiltin(context, id, call->args, count, result);
}

// The call node of a one-call expression ("Len(\"abc\")").
struct CompiledCall {
    explicit CompiledCall(const char* text) {
        parseExpressionText(text, chain);
        call = chain;
        while (call != nullptr && call->next != nullptr)
            call = call->next;
    }
    ~CompiledCall() { freeExprChain(chain); }
    ExprNode* chain = nullptr;
    ExprNode* call = nullptr;
};

const char* const kCalls[] = {"Len(\"abc\")", "MoveLast(q)"};

template <int (*Dispatch)(CScriptContext*, ExprNode*, CScriptValue&)>
void BM_call(benchmark::State& state) {
    CompiledCall compiled(kCalls[state.range(0)]);
    CScriptContext context;
    CScriptValue result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Dispatch(&context, compiled.call, result));
    }
}

void BM_index(benchmark::State& state) {
    BM_call<dispatchBuiltinByTable>(state);
}
void BM_search(benchmark::State& state) {
    BM_call<dispatchBySearch>(state);
}

BENCHMARK(BM_index)->DenseRange(0, 1);
BENCHMARK(BM_search)->DenseRange(0, 1);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    registerAllBuiltins();
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nBuilt-in call: index by id against the search (ratio: search / index)\n");
    std::printf("%-14s %12s %12s %8s\n", "call", "index ns", "search ns", "ratio");
    for (int i = 0; i < 2; ++i) {
        const std::string suffix = "/" + std::to_string(i);
        const auto fast = reporter.times.find("BM_index" + suffix);
        const auto slow = reporter.times.find("BM_search" + suffix);
        if (fast == reporter.times.end() || slow == reporter.times.end() || fast->second <= 0)
            continue;
        std::printf("%-14s %12.1f %12.1f %7.2fx\n", kCalls[i], fast->second, slow->second,
                    slow->second / fast->second);
    }
    return 0;
}
