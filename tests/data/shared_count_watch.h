// What other requests see of a query while one request fills it under a
// shared name: a thread reads the name's record count in a request of its
// own, over and over, until the filling request is done. While it watches,
// each store into a shared variable pauses the storing request a moment
// before it goes on, so a query stored before it is whole is read as such
// however short the filling would be.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/object_variables.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"

namespace data_kit {

class SharedCountWatch {
public:
    // `request` is the watching request's root context; `name` a variable
    // of the shared scope without its "shared." prefix.
    SharedCountWatch(std::unique_ptr<CScriptContext> request, const std::string& name)
        : request_(std::move(request)),
          read_("<kelif #ParameterExists(shared." + name + ".RECORDCOUNT)#>#shared." + name +
                ".RECORDCOUNT#<kelelse>-</kelif>;"),
          thread_([this] { watch(); }) {
        setAfterSharedStoreForTests(&pause);
    }
    ~SharedCountWatch() { stop(); }
    SharedCountWatch(const SharedCountWatch&) = delete;
    SharedCountWatch& operator=(const SharedCountWatch&) = delete;

    // Ends the watch; the counts read, "-" while the name was not defined,
    // the last one read after the filling request ended.
    std::vector<std::string> stop() {
        setAfterSharedStoreForTests(nullptr);
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        std::vector<std::string> seen;
        const std::string& page = static_cast<runtime_kit::PageCapture*>(request_->output)->page;
        for (size_t at = 0, end; (end = page.find(';', at)) != std::string::npos; at = end + 1)
            seen.push_back(page.substr(at, end - at));
        return seen;
    }

    // How many of the counts are neither "-" nor the whole count.
    static int partCounts(const std::vector<std::string>& seen, int whole) {
        int parts = 0;
        for (const std::string& count : seen)
            parts += count != "-" && count != std::to_string(whole) ? 1 : 0;
        return parts;
    }

private:
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    void watch() {
        if (!read_.ok())
            return;
        // Bounded: the filling request ends long before.
        for (int i = 0; i < 200000 && !done_.load(); ++i)
            executeInstructions(request_.get(), read_.code(), 0, nullptr);
        executeInstructions(request_.get(), read_.code(), 0, nullptr);
    }

    std::unique_ptr<CScriptContext> request_;
    interp_kit::Compiled read_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace data_kit
