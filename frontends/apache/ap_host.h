#pragma once
// The host side of our Apache 1.3 layer: what a host program does to run a
// module built on frontends/apache/ap_module_api.h. It loads the module with
// dlopen, hands it its directives, calls its init hook, and runs its
// translation and content handlers on requests made up by the host, keeping
// everything the module writes to the client.

#include <string>
#include <utility>
#include <vector>

#include "frontends/apache/ap_module_api.h"

namespace aphost {

// The server software the host announces (SERVER_SOFTWARE).
extern const char* const kServerSoftware;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string uri;
    bool hasQuery = false;  // the request line carries a '?'
    std::string query;
    Headers headers;  // headers_in, in order
    std::string body;
    std::string remoteAddr = "127.0.0.1";
};

struct Response {
    int translateResult = DECLINED;
    std::string handler;  // the handler the translation chose
    int handlerResult = DECLINED;
    int status = 0;
    std::string statusLine;
    std::string contentType;
    Headers headersOut;
    Headers errHeadersOut;
    bool headSent = false;              // ap_send_http_header was called
    std::string output;                 // every byte written to the client, head included
    std::string body;                   // the bytes written after the head
    std::vector<std::string> timeouts;  // "start <name>" and "kill", in order
    Headers cgiVars;                    // subprocess_env after the handler
};

class LoadedModule {
public:
    LoadedModule() = default;
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Loads the library and finds its module record under symbol; false
    // with the reason.
    bool load(const std::string& path, const char* symbol, std::string* why);
    // Uses a module record of this program instead (no library loaded).
    void attach(module* record);
    module* record() const { return module_; }

    // Runs the directive's handler with the argument: its error text, or ""
    // (also "" when the module has no such directive: see hasDirective).
    std::string directive(const std::string& name, const std::string& argument);
    bool hasDirective(const std::string& name) const;
    // Calls the init hook (when set).
    void init();

    // Translation, then (when it named a handler of the module, or always
    // with runHandlerAlways) the content handler.
    Response run(const Request& request, bool runHandlerAlways = false);

    server_rec* server() { return &server_; }

private:
    void* handle_ = nullptr;
    module* module_ = nullptr;
    pool* configPool_ = nullptr;
    server_rec server_{};
};

}  // namespace aphost
