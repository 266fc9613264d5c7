// XML documents: a generated 10 MB document of short texts and entity
// references parsed into the node model, walked and exported, beside a bare
// expat pass over the same text (no handlers but a counting one). Prints MB/s
// for each row and its ratio to bare expat: the parse alone (the tree's
// release not timed), the walk and the export of a parsed tree, and the three
// together with the release.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "server/core/base/object_ref.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"
#include "server/objects/xml_writer.h"

namespace {

const std::string& document() {
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\"?>\n<orders>\n";
        for (int i = 0; out.size() < 10u * 1024 * 1024; ++i) {
            out += "  <order id=\"" + std::to_string(i) +
                   "\"><item>pen &amp; ink</item>"
                   "<qty>" +
                   std::to_string(i % 97) + "</qty><note>a &lt; b</note></order>\n";
        }
        out += "</orders>\n";
        return out;
    }();
    return text;
}

void XMLCALL countStart(void* data, const XML_Char*, const XML_Char**) {
    ++*static_cast<long*>(data);
}

void BM_bareExpat(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        long elements = 0;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &elements);
        XML_SetElementHandler(parser, countStart, nullptr);
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Counts the elements of a subtree.
long walk(CZarvXML* node) {
    auto* element = dynamic_cast<CZarvXML_Node*>(node);
    if (!element)
        return 0;
    long count = 1;
    for (const CObjectRef& child : element->children())
        count += walk(static_cast<CZarvXML*>(child.get()));
    return count;
}

// A parsed document for the rows that time one step.
struct ParsedDocument {
    CObjectRef holder;
    CZarvXML* root = nullptr;
    ParsedDocument() {
        XmlParseState parse;
        parseXmlDocument(parse, document().data(), document().size(), false);
        holder = parse.root;
        root = parse.root;
    }
};

void BM_parse(benchmark::State& state) {
    const std::string& text = document();
    // One parse before the timing: the rows measure a process that has
    // parsed before, as a server has, not the kernel's first touch of the
    // tree's pages (which the first parse of a process pays; see README).
    { ParsedDocument warm; }
    for (auto _ : state) {
        XmlParseState parse;
        parseXmlDocument(parse, text.data(), text.size(), false);
        state.PauseTiming();
        CObjectRef release(parse.root);
        release = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_walk(benchmark::State& state) {
    ParsedDocument parsed;
    for (auto _ : state)
        benchmark::DoNotOptimize(walk(parsed.root));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_export(benchmark::State& state) {
    ParsedDocument parsed;
    for (auto _ : state) {
        std::string out;
        writeXmlDocumentText(parsed.root, nullptr, out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_parseWalkExport(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        XmlParseState parse;
        parseXmlDocument(parse, text.data(), text.size(), false);
        CObjectRef holder(parse.root);
        benchmark::DoNotOptimize(walk(parse.root));
        std::string out;
        writeXmlDocumentText(parse.root, nullptr, out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_bareExpat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parseWalkExport)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // MB/s of each row, by its name after "BM_".
    struct Recorder : benchmark::ConsoleReporter {
        std::map<std::string, double> rates;
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs) {
                double seconds = run.GetAdjustedRealTime() / 1e3;  // milliseconds
                double mb = document().size() / (1024.0 * 1024.0);
                if (run.run_type != Run::RT_Iteration || seconds <= 0)
                    continue;
                rates[run.benchmark_name().substr(3)] = mb / seconds;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double bare = reporter.rates["bareExpat"];
    std::printf("bare expat: %.1f MB/s", bare);
    for (const char* row : {"parse", "walk", "export", "parseWalkExport"}) {
        double rate = reporter.rates[row];
        std::printf("; %s: %.1f MB/s, ratio %.2f", row, rate, rate > 0 ? bare / rate : 0.0);
    }
    std::printf("\n");
    return 0;
}
