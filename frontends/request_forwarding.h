#pragma once
// What both front ends do around the packet sequence: the CGI variables of a
// request in id order, taken from the web server's variables through a
// lookup, and the forwarding driver that connects, sends (reconnecting when
// the connection dies during the password exchange) and reads the reply.
// The CGI program looks variables up in its environment, the Apache module
// in the request's variable table; where the two send something else under
// an id, the options say which.

#include <signal.h>

#include <functional>

#include "frontends/cgi_request.h"
#include "frontends/request_sender.h"
#include "frontends/server_choice.h"

namespace zfe {

// A web server variable by name, or null when it is not set.
using VariableLookup = std::function<const char*(const char* name)>;

struct VariableOptions {
    // Sent under SCRIPT_NAME, GATEWAY_INTERFACE and SERVER_PORT_SECURE
    // instead of the web server's variables, when not null.
    const char* scriptName = nullptr;
    const char* gatewayInterface = nullptr;
    const char* serverPortSecure = nullptr;
    // HTTP_ACCEPT_LANGUAGE (id 42) is sent.
    bool acceptLanguage = true;
    // The WAP variables are sent, under negative ids when wapNegativeIds.
    bool wapHeaders = false;
    bool wapNegativeIds = false;
};

// Appends the CGI variables of the request to header->variables in id order.
void buildVariables(const cgiClass& cgi, const VariableLookup& lookup,
                    const VariableOptions& options, RequestHeader* header);

// How often a connection that died during the password exchange is made
// again before the request counts as failed.
constexpr int kMaxReconnects = 3;

struct Forwarding {
    const SZarvServer* server = nullptr;
    const char* password = "";
    const RequestHeader* header = nullptr;
    ReplyWriter* writer = nullptr;
    // When set, holds the descriptor of the open server connection (-1 when
    // none), for a signal handler that must close it.
    volatile sig_atomic_t* openFd = nullptr;
};

// Connects, sends the request and reads the whole reply into the writer.
// 1 when some of the reply was written (it may have been cut short); a send
// that failed after the password exchange still reads what the server
// answered before it closed. 0 when no connection could be made, or no
// reply came or it broke off before any of it was written: the caller
// answers with its error page. The request's temporary files are removed
// either way.
int forwardRequest(const Forwarding& forwarding, cgiClass* cgi);

}  // namespace zfe
