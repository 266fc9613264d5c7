// XML Schema validation: a generated 1 MB order document validated against
// a moderate schema (sequences, attributes with defaults, enumerations, int
// and date values), from one thread and from several threads sharing the
// loaded schema through the cache. Documents whose items use an `all` group
// are measured apart: an all matches particles x children. Prints
// validations per second and, for N threads, the ratio to one thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "server/core/base/object_ref.h"
#include "server/core/base/process_locks.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"
#include "server/xml/schema_cache.h"
#include "server/xml/schema_tables.h"

namespace {

// Bundle's all group requires a to d and leaves e optional (minOccurs 0), so the bundles written
// below, holding a to d, are valid; orders needs at least one order, because that element's
// minOccurs is left at the default of 1.
const char kSchema[] =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2000/10/XMLSchema\">"
    "<xsd:element name=\"orders\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"order\" type=\"Order\" maxOccurs=\"unbounded\"/>"
    "<xsd:element name=\"bundle\" type=\"Bundle\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element>"
    "<xsd:complexType name=\"Order\"><xsd:sequence>"
    "<xsd:element name=\"customer\" type=\"xsd:string\"/>"
    "<xsd:element name=\"date\" type=\"xsd:date\"/>"
    "<xsd:element name=\"item\" type=\"Item\" maxOccurs=\"unbounded\"/></xsd:sequence>"
    "<xsd:attribute name=\"id\" type=\"xsd:int\" use=\"required\"/>"
    "<xsd:attribute name=\"currency\" type=\"xsd:string\" use=\"default\" value=\"EUR\"/>"
    "</xsd:complexType>"
    "<xsd:complexType name=\"Item\"><xsd:sequence>"
    "<xsd:element name=\"sku\" type=\"xsd:string\"/>"
    "<xsd:element name=\"quantity\" type=\"xsd:int\"/></xsd:sequence>"
    "<xsd:attribute name=\"size\" type=\"Size\"/></xsd:complexType>"
    "<xsd:complexType name=\"Bundle\"><xsd:all>"
    "<xsd:element name=\"a\" type=\"xsd:int\"/><xsd:element name=\"b\" type=\"xsd:int\"/>"
    "<xsd:element name=\"c\" type=\"xsd:int\"/><xsd:element name=\"d\" type=\"xsd:int\"/>"
    "<xsd:element name=\"e\" type=\"xsd:int\" minOccurs=\"0\"/></xsd:all></xsd:complexType>"
    "<xsd:simpleType name=\"Size\"><xsd:restriction base=\"xsd:string\">"
    "<xsd:enumeration value=\"S\"/><xsd:enumeration value=\"M\"/>"
    "<xsd:enumeration value=\"L\"/></xsd:restriction></xsd:simpleType>"
    "</xsd:schema>";

// Writes the schema to a per-process file on first use; the validator is given its path, and main
// removes the file at the end.
const std::string& schemaPath() {
    static const std::string path = [] {
        std::string file = "/tmp/zarv-schema-bench-" + std::to_string(getpid()) + ".xsd";
        std::ofstream(file) << kSchema;
        return file;
    }();
    return path;
}

// About 1 MB of orders; with `bundles`, the same size of all groups.
std::string document(bool bundles) {
    std::string out = "<orders>\n";
    // Appends until the text reaches 1 MiB, so it ends slightly over; with bundles only the first
    // element is an order, which the orders sequence requires, and every later one is a bundle.
    for (int i = 0; out.size() < 1024 * 1024; ++i) {
        if (!bundles || i == 0) {
            out += "<order id=\"" + std::to_string(i) + "\"><customer>c" + std::to_string(i) +
                   "</customer><date>2026-12-15</date>"
                   "<item size=\"M\"><sku>A-1</sku><quantity>3</quantity></item>"
                   "<item><sku>B-2</sku><quantity>1</quantity></item></order>\n";
        } else {
            out += "<bundle><a>1</a><b>2</b><c>3</c><d>4</d></bundle>\n";
        }
    }
    out += "</orders>\n";
    return out;
}

// ThreadRange(1, kMaxThreads) runs 1, 2, 4 and 8 threads, and Documents parses this many copies so
// that every thread index has its own.
constexpr int kMaxThreads = 8;

// One parsed document per thread: validation adds default attributes, so
// threads never share one.
struct Documents {
    std::vector<CObjectRef> held;
    explicit Documents(bool bundles) {
        std::string text = document(bundles);
        for (int i = 0; i < kMaxThreads; ++i) {
            XmlParseState state;
            // Every copy is parsed from the same text; held keeps a reference to each root.
            parseXmlDocument(state, text.data(), text.size(), true);
            held.emplace_back(state.root);
        }
    }
};

void validateLoop(benchmark::State& state, bool bundles) {
    // Both sets are built on first use as function statics, before any timed loop, so parsing is
    // not measured; static initialisation makes threads that arrive together wait for the one
    // building them.
    static Documents orders(false);
    static Documents groups(true);
    Documents& docs = bundles ? groups : orders;
    CZarvXML* root =
        static_cast<CZarvXML*>(docs.held[static_cast<size_t>(state.thread_index())].get());
    for (auto _ : state) {
        vxstring text;
        // Returns 1 for a valid document; otherwise text holds the message that becomes the error.
        int valid = validateXmlWithSchema(nullptr, root, schemaPath().c_str(), 0, text, 0);
        if (valid != 1)
            state.SkipWithError(static_cast<const char*>(text));
    }
    // Items per second is then validations per second, the counter main reads.
    state.SetItemsProcessed(state.iterations());
}

void BM_validateOrders(benchmark::State& state) {
    validateLoop(state, false);
}
void BM_validateAllGroups(benchmark::State& state) {
    validateLoop(state, true);
}

BENCHMARK(BM_validateOrders)
    ->Unit(benchmark::kMillisecond)
    ->ThreadRange(1, kMaxThreads)
    ->UseRealTime();
BENCHMARK(BM_validateAllGroups)
    ->Unit(benchmark::kMillisecond)
    ->ThreadRange(1, kMaxThreads)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    createProcessLocks();
    registerSchemaBuiltins();
    benchmark::Initialize(&argc, argv);
    // Collects items_per_second of every run by name in report order, besides the usual console
    // output.
    struct Recorder : benchmark::ConsoleReporter {
        std::vector<std::pair<std::string, double>> rates;
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs) {
                auto found = run.counters.find("items_per_second");
                if (found != run.counters.end())
                    rates.emplace_back(run.benchmark_name(), found->second);
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double single = 0;
    for (const auto& rate : reporter.rates) {
        // A row counts as one thread only when its name ends in threads:1 (nine characters). Runs
        // of one benchmark are reported in thread order, so single holds that benchmark's own
        // one-thread rate when its 2, 4 and 8 rows print: 40 validations/s alone and 130 with 4
        // threads prints x3.25.
        bool one = rate.first.find("threads:1") != std::string::npos &&
                   rate.first.find("threads:1") + 9 == rate.first.size();
        if (one)
            single = rate.second;
        std::printf("%-48s %10.1f validations/s", rate.first.c_str(), rate.second);
        if (!one && single > 0)
            std::printf("  (x%.2f of one thread)", rate.second / single);
        std::printf("\n");
    }
    // Calling schemaPath here writes the file if no benchmark did, then removes it.
    std::remove(schemaPath().c_str());
    benchmark::Shutdown();
    return 0;
}
