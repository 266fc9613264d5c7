#pragma once
// The test host of the Apache module: build/lib/zarv_apache.so loaded into
// this program through the host layer (frontends/apache/ap_host.h), given
// the directive "Zarvel" with an ini file of its own folder, initialised,
// and run on requests made up by the test.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "frontends/apache/ap_host.h"
#include "tests/support/test_paths.h"

namespace zarvtest {

inline std::string apacheModulePath() {
    return binDir() + "/../lib/zarv_apache.so";
}

// A request for "uri[?query]".
inline aphost::Request hostRequest(const std::string& target, const std::string& method = "GET") {
    aphost::Request request;
    request.method = method;
    size_t question = target.find('?');
    request.uri = target.substr(0, question);
    if (question != std::string::npos) {
        request.hasQuery = true;
        request.query = target.substr(question + 1);
    }
    return request;
}

// A request with a body of the given type.
inline aphost::Request postRequest(const std::string& target, const std::string& type,
                                   const std::string& body) {
    aphost::Request request = hostRequest(target, "POST");
    request.headers = {{"Content-Type", type}, {"Content-Length", std::to_string(body.size())}};
    request.body = body;
    return request;
}

inline std::string headerValue(const aphost::Headers& headers, const std::string& name) {
    for (const auto& h : headers)
        if (h.first == name)
            return h.second;
    return "";
}

// The module, loaded once per host, with its ini file in a folder of its
// own (removed with the host).
class ApacheModuleHost {
public:
    ApacheModuleHost() {
        char pattern[] = "/tmp/zarv-apache-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            folder_ = pattern;
        loaded_ = module_.load(apacheModulePath(), "zarv_module", &why_);
    }
    ~ApacheModuleHost() {
        std::remove(iniPath().c_str());
        if (!folder_.empty())
            rmdir(folder_.c_str());
    }
    ApacheModuleHost(const ApacheModuleHost&) = delete;
    ApacheModuleHost& operator=(const ApacheModuleHost&) = delete;

    bool loaded() const { return loaded_; }
    const std::string& why() const { return why_; }
    aphost::LoadedModule& module() { return module_; }
    std::string iniPath() const { return folder_ + "/zarvel.ini"; }

    // Writes the ini file, names it with the directive and initialises.
    void configure(const std::string& iniText) {
        std::ofstream(iniPath(), std::ios::binary) << iniText;
        module_.directive("Zarvel", iniPath());
        module_.init();
    }

    aphost::Response run(const aphost::Request& request) { return module_.run(request); }
    aphost::Response get(const std::string& target) { return module_.run(hostRequest(target)); }

private:
    std::string folder_;
    std::string why_;
    bool loaded_ = false;
    aphost::LoadedModule module_;
};

}  // namespace zarvtest
