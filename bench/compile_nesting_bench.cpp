// Compile time of hostile pages against their size: blocks nested as deep as
// the page allows, 10 KB, 100 KB and 1 MB of them, for a block that counts
// its own nesting (kelif), blocks that refuse it and report each nested
// opening (KelMailText, kelSoapDecode), and kelTry. The compile must grow
// with the page's size, not with its square: each row prints its time per
// byte and the ratio of that to the 10 KB row of its kind (about 1 when the
// work is linear; a tenfold page at a ratio of 10 is quadratic).
//
//   build/bench/compile_nesting_bench
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "server/compiler/compile_text.h"
#include "server/core/base/file_utils.h"

namespace {

struct Kind {
    const char* name;
    const char* open;
    const char* close;
};

const Kind kKinds[] = {
    {"kelif", "<kelif #a#>", "</kelif>"},
    {"KelMailText", "<KelMailText>", "</KelMailText>"},
    {"kelSoapDecode", "<kelSoapDecode>", "</kelSoapDecode>"},
    {"kelTry", "<kelTry>", "</kelTry>"},
};

std::string nestedPage(const Kind& kind, std::size_t bytes) {
    std::string open;
    std::string close;
    while (open.size() + close.size() + 1 < bytes) {
        open += kind.open;
        close += kind.close;
    }
    return open + "x" + close;
}

// A request worker's stack: run-time compiles take pages from requests.
constexpr std::size_t kWorkerStack = 256 * 1024;

void* runWork(void* work) {
    (*static_cast<std::function<void()>*>(work))();
    return nullptr;
}

double compileSeconds(const std::string& page) {
    double seconds = 0;
    std::function<void()> work = [&] {
        auto start = std::chrono::steady_clock::now();
        CompiledText compiled;
        compileScriptText(page.c_str(), compiled);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!compiled.errorFile.empty()) {
            removeFile(compiled.errorFile.c_str());
        }
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, runWork, &work) == 0) {
        pthread_join(thread, nullptr);
    } else {
        work();
    }
    pthread_attr_destroy(&attributes);
    return seconds;
}

}  // namespace

int main() {
    const std::size_t sizes[] = {10 * 1000, 100 * 1000, 1000 * 1000};
    compileSeconds(nestedPage(kKinds[0], 10 * 1000));  // first-use set-up off the table
    std::printf("%-14s %10s %12s %12s %8s\n", "block", "bytes", "seconds", "ns/byte", "ratio");
    for (const Kind& kind : kKinds) {
        double first = 0;
        for (std::size_t bytes : sizes) {
            std::string page = nestedPage(kind, bytes);
            // The fastest of three: a loaded machine only ever adds time.
            double seconds = compileSeconds(page);
            for (int i = 0; i < 2; ++i) {
                seconds = std::min(seconds, compileSeconds(page));
            }
            double perByte = seconds * 1e9 / static_cast<double>(page.size());
            if (first == 0) {
                first = perByte;
            }
            std::printf("%-14s %10zu %12.4f %12.1f %8.2f\n", kind.name, page.size(), seconds,
                        perByte, perByte / first);
        }
    }
    return 0;
}
