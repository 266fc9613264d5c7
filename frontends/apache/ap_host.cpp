// Our host layer of the Apache 1.3 module interface (ap_module_api.h) and the
// host side that drives a loaded module (ap_host.h). Written for the one
// module this system has: pools, tables, the CGI variables, the client
// block, the time-outs (recorded only) and the response, kept in memory.

#include "frontends/apache/ap_host.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

// A pool owns its memory blocks and tables until it is destroyed.
struct pool {
    // Blocks come from malloc in ap_palloc and are released with std::free by the destructor.
    std::vector<void*> blocks;
    // Tables made by ap_make_table on this pool; the destructor deletes them.
    std::vector<table*> tables;
    ~pool();
};

// The entries point into strings the table owns, so that a value that grows
// (merged values) is extended in place instead of copied into the pool at
// every merge.
struct table {
    // The view that ap_table_elts hands out. sync must refresh it after every add or erase,
    // because a growing entries vector can move its data.
    array_header header{};
    std::vector<table_entry> entries;
    // Each string is held through a unique_ptr, so growing these vectors never moves a string. An
    // entry's pointers go stale only when that string itself reallocates.
    std::vector<std::unique_ptr<std::string>> keys;
    std::vector<std::unique_ptr<std::string>> values;
    void add(const char* key, const char* val) {
        keys.push_back(std::make_unique<std::string>(key));
        values.push_back(std::make_unique<std::string>(val ? val : ""));
        // The entry points into the owned strings' buffers. An empty value still yields a valid
        // pointer, to its terminating zero.
        entries.push_back({&(*keys.back())[0], &(*values.back())[0]});
        sync();
    }
    // The count does not change, so sync is not needed. The val pointer is reset because the
    // assignment may reallocate the string.
    void setValue(size_t i, const std::string& val) {
        *values[i] = val;
        entries[i].val = &(*values[i])[0];
    }
    // For example, a value "a" merged with "b" becomes "a, b". The pointer is refreshed for the
    // same reason as in setValue.
    void appendValue(size_t i, const char* tail) {
        values[i]->append(", ").append(tail ? tail : "");
        entries[i].val = &(*values[i])[0];
    }
    // All three vectors are erased at the same index, so entry i and its key and value strings
    // stay aligned.
    void erase(size_t i) {
        entries.erase(entries.begin() + static_cast<long>(i));
        keys.erase(keys.begin() + static_cast<long>(i));
        values.erase(values.begin() + static_cast<long>(i));
        sync();
    }
    // Called from ap_make_table after its reserve, and after each add or erase. nalloc reports the
    // vector's capacity.
    void sync() {
        header.elt_size = sizeof(table_entry);
        header.nelts = static_cast<int>(entries.size());
        header.nalloc = static_cast<int>(entries.capacity());
        header.elts = reinterpret_cast<char*>(entries.data());
    }
};

pool::~pool() {
    for (table* t : tables)
        delete t;
    for (void* block : blocks)
        std::free(block);
}

namespace aphost {

// Sent both as SERVER_SOFTWARE and in the Server line of the response head.
const char* const kServerSoftware = "ZarvelTestHost/1.0";

namespace {

// What the host keeps of one client connection.
struct Client {
    std::string body;
    size_t bodyPos = 0;
    std::string output;
    size_t headEnd = 0;
    bool headSent = false;
    std::vector<std::string> timeouts;
};

// host_client is set by run to a Client on run's stack, so this pointer is valid only while run is
// executing.
Client* clientOf(request_rec* r) {
    return static_cast<Client*>(r->connection->host_client);
}

// Copies the keys and values into owned strings, because the table dies with the request pool when
// run returns. Null keys and values become "".
Headers copyTable(table* t) {
    Headers out;
    if (t == nullptr)
        return out;
    for (const table_entry& e : t->entries)
        out.emplace_back(e.key ? e.key : "", e.val ? e.val : "");
    return out;
}

// Used only when status_line is unset. For example, 413 gives "413 Request Entity Too Large", and
// the 501 from ap_setup_client_block gives "501 Unknown".
const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 411:
            return "Length Required";
        case 413:
            return "Request Entity Too Large";
        case 500:
            return "Internal Server Error";
        default:
            return "Unknown";
    }
}

// "Content-Type" -> "HTTP_CONTENT_TYPE".
std::string cgiHeaderName(const char* key) {
    std::string name = "HTTP_";
    for (const char* p = key; *p; ++p)
        name += *p == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return name;
}

}  // namespace

// Deleting the config pool frees whatever the directives and the init hook allocated from it.
LoadedModule::~LoadedModule() {
    delete configPool_;
    if (handle_)
        dlclose(handle_);
}

// RTLD_NOW resolves every symbol at load time, so an ap_* function the host does not export fails
// here with dlerror's text. On a missing symbol, handle_ stays open until the destructor closes
// it.
bool LoadedModule::load(const std::string& path, const char* symbol, std::string* why) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        *why = dlerror();
        return false;
    }
    module_ = static_cast<module*>(dlsym(handle_, symbol));
    if (module_ == nullptr) {
        *why = std::string("no symbol ") + symbol;
        return false;
    }
    attach(module_);
    return true;
}

// The config pool is created only once, so attaching again keeps earlier allocations. The hostname
// and port set here become SERVER_NAME and SERVER_PORT.
void LoadedModule::attach(module* record) {
    module_ = record;
    if (configPool_ == nullptr)
        configPool_ = new pool;
    server_.server_hostname = "localhost";
    server_.port = 80;
}

// Needs a module record from load or attach. The cmds list ends at the first entry with a null
// name; a null list finds nothing.
bool LoadedModule::hasDirective(const std::string& name) const {
    for (const command_rec* c = module_->cmds; c && c->name; ++c)
        if (strcasecmp(c->name, name.c_str()) == 0)
            return true;
    return false;
}

// Only the first directive whose name matches runs. There is no per-directory config, so config is
// null. Both pools are the config pool, so everything lives until the LoadedModule is destroyed.
std::string LoadedModule::directive(const std::string& name, const std::string& argument) {
    for (const command_rec* c = module_->cmds; c && c->name; ++c) {
        if (strcasecmp(c->name, name.c_str()) != 0)
            continue;
        cmd_parms parms{};
        parms.info = c->cmd_data;
        parms.override = RSRC_CONF;
        parms.pool = configPool_;
        parms.temp_pool = configPool_;
        parms.server = &server_;
        parms.cmd = c;
        const char* error = c->func(&parms, nullptr, argument.c_str());
        return error ? error : "";
    }
    return "";
}

void LoadedModule::init() {
    if (module_->init)
        module_->init(&server_, configPool_);
}

// Each call gets a fresh pool and Client. Both die when the call returns, which is why the
// Response is filled with copies.
Response LoadedModule::run(const Request& request, bool runHandlerAlways) {
    Response response;
    std::unique_ptr<pool> p(new pool);
    Client client;
    client.body = request.body;
    conn_rec connection{};
    connection.remote_ip = ap_pstrdup(p.get(), request.remoteAddr.c_str());
    connection.host_client = &client;

    request_rec r{};
    r.pool = p.get();
    r.connection = &connection;
    r.server = &server_;
    r.protocol = "HTTP/1.0";
    r.method = ap_pstrdup(p.get(), request.method.c_str());
    // An empty uri leaves r.uri null, and ap_add_cgi_vars then uses "".
    r.uri = request.uri.empty() ? nullptr : ap_pstrdup(p.get(), request.uri.c_str());
    r.args = request.hasQuery ? ap_pstrdup(p.get(), request.query.c_str()) : nullptr;
    // For example, GET, "/x" and "a=1" give "GET /x?a=1 HTTP/1.0". hasQuery with an empty query
    // gives "/x?" and args "".
    std::string line =
        request.method + " " + request.uri + (request.hasQuery ? "?" + request.query : "");
    r.the_request = ap_pstrdup(p.get(), (line + " HTTP/1.0").c_str());
    r.status = HTTP_OK;
    r.headers_in = ap_make_table(p.get(), 8);
    r.headers_out = ap_make_table(p.get(), 8);
    r.err_headers_out = ap_make_table(p.get(), 8);
    r.subprocess_env = ap_make_table(p.get(), 32);
    // ap_table_add keeps duplicate headers, in the order given.
    for (const auto& h : request.headers)
        ap_table_add(r.headers_in, h.first.c_str(), h.second.c_str());

    // The translation result is only recorded. Whether a content handler runs depends on
    // r.handler, or on runHandlerAlways.
    if (module_->translate_handler)
        response.translateResult = module_->translate_handler(&r);
    response.handler = r.handler ? r.handler : "";
    // The list ends at a null content_type, and only the first match runs. With runHandlerAlways
    // set, that is the first entry.
    for (const handler_rec* h = module_->handlers; h && h->content_type; ++h) {
        if (runHandlerAlways || (r.handler && strcasecmp(h->content_type, r.handler) == 0)) {
            response.handlerResult = h->handler(&r);
            break;
        }
    }

    response.status = r.status;
    response.statusLine = r.status_line ? r.status_line : "";
    response.contentType = r.content_type ? r.content_type : "";
    response.headersOut = copyTable(r.headers_out);
    response.errHeadersOut = copyTable(r.err_headers_out);
    response.cgiVars = copyTable(r.subprocess_env);
    response.headSent = client.headSent;
    response.output = client.output;
    // If no head was sent, headEnd is 0 and body equals output.
    response.body = client.output.substr(client.headEnd);
    response.timeouts = client.timeouts;
    return response;
}

}  // namespace aphost

using aphost::Client;

extern "C" {

// A size of zero or less still allocates one byte. A failed malloc returns null and is not
// recorded in the pool.
void* ap_palloc(pool* p, int size) {
    void* block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (block)
        p->blocks.push_back(block);
    return block;
}

// The one-byte block given for a size of zero or less is not zeroed.
void* ap_pcalloc(pool* p, int size) {
    void* block = ap_palloc(p, size);
    if (block && size > 0)
        std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

// A null string gives null.
char* ap_pstrdup(pool* p, const char* s) {
    if (s == nullptr)
        return nullptr;
    size_t n = std::strlen(s);
    char* copy = static_cast<char*>(ap_palloc(p, static_cast<int>(n + 1)));
    if (copy)
        std::memcpy(copy, s, n + 1);
    return copy;
}

// At least one slot is reserved. The table belongs to the pool and is deleted with it.
table* ap_make_table(pool* p, int nelts) {
    table* t = new table;
    t->header.pool = p;
    t->entries.reserve(nelts > 0 ? static_cast<size_t>(nelts) : 1);
    t->sync();
    p->tables.push_back(t);
    return t;
}

// Keys compare without regard to case. The first match wins; an absent key gives null.
const char* ap_table_get(const table* t, const char* key) {
    for (const table_entry& e : t->entries)
        if (strcasecmp(e.key, key) == 0)
            return e.val;
    return nullptr;
}

void ap_table_add(table* t, const char* key, const char* val) {
    t->add(key, val);
}

// Replaces the value of the first match and erases later matches; i stays put after an erase
// because the next entry shifts into it. For example, A=1, a=2, B=3 set with A=9 becomes A=9, B=3.
// The first entry keeps the case of its key.
void ap_table_set(table* t, const char* key, const char* val) {
    bool replaced = false;
    for (size_t i = 0; i < t->entries.size();) {
        if (strcasecmp(t->entries[i].key, key) != 0) {
            ++i;
        } else if (!replaced) {
            t->setValue(i, val ? val : "");
            replaced = true;
            ++i;
        } else {
            t->erase(i);
        }
    }
    if (!replaced)
        t->add(key, val);
}

// Only the first matching entry is extended.
void ap_table_merge(table* t, const char* key, const char* val) {
    for (size_t i = 0; i < t->entries.size(); ++i) {
        if (strcasecmp(t->entries[i].key, key) == 0) {
            t->appendValue(i, val);
            return;
        }
    }
    t->add(key, val);
}

array_header* ap_table_elts(table* t) {
    return &t->header;
}

void ap_add_common_vars(request_rec* r) {
    table* env = r->subprocess_env;
    for (const table_entry& e : r->headers_in->entries) {
        // The credentials stay with the web server.
        if (strcasecmp(e.key, "Authorization") == 0 ||
            strcasecmp(e.key, "Proxy-Authorization") == 0)
            continue;
        // These two keep their CGI names with no HTTP_ prefix. Other names go through
        // cgiHeaderName, so "X-Id" becomes HTTP_X_ID. Because ap_table_set is used, a repeated
        // header keeps only its last value.
        if (strcasecmp(e.key, "Content-Type") == 0)
            ap_table_set(env, "CONTENT_TYPE", e.val);
        else if (strcasecmp(e.key, "Content-Length") == 0)
            ap_table_set(env, "CONTENT_LENGTH", e.val);
        else
            ap_table_set(env, aphost::cgiHeaderName(e.key).c_str(), e.val);
    }
    ap_table_set(env, "SERVER_SOFTWARE", aphost::kServerSoftware);
    ap_table_set(env, "SERVER_NAME", r->server->server_hostname);
    if (r->server->server_admin)
        ap_table_set(env, "SERVER_ADMIN", r->server->server_admin);
    ap_table_set(env, "SERVER_PORT", std::to_string(r->server->port).c_str());
    if (r->connection->remote_host)
        ap_table_set(env, "REMOTE_HOST", r->connection->remote_host);
    ap_table_set(env, "REMOTE_ADDR", r->connection->remote_ip);
}

// For example, uri "/x" with args "a=1" gives REQUEST_URI "/x?a=1" and SCRIPT_NAME "/x".
void ap_add_cgi_vars(request_rec* r) {
    table* env = r->subprocess_env;
    ap_table_set(env, "GATEWAY_INTERFACE", "CGI/1.1");
    ap_table_set(env, "SERVER_PROTOCOL", r->protocol);
    ap_table_set(env, "REQUEST_METHOD", r->method);
    ap_table_set(env, "QUERY_STRING", r->args ? r->args : "");
    std::string uri = r->uri ? r->uri : "";
    ap_table_set(env, "REQUEST_URI", (r->args ? uri + "?" + r->args : uri).c_str());
    ap_table_set(env, "SCRIPT_NAME", uri.c_str());
}

// Transfer-Encoding takes precedence over Content-Length. Any encoding other than chunked gives
// 501.
int ap_setup_client_block(request_rec* r, int read_policy) {
    r->read_body = read_policy;
    r->read_chunked = 0;
    r->remaining = 0;
    const char* encoding = ap_table_get(r->headers_in, "Transfer-Encoding");
    const char* length = ap_table_get(r->headers_in, "Content-Length");
    if (encoding) {
        if (strcasecmp(encoding, "chunked") != 0)
            return 501;
        if (read_policy == REQUEST_CHUNKED_ERROR)
            return HTTP_LENGTH_REQUIRED;
        r->read_chunked = 1;
    } else if (length) {
        // Content-Length must be digits only: "", "12a" and "-5" all give 400.
        const char* p = length;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        if (p == length || *p != '\0')
            return HTTP_BAD_REQUEST;
        r->remaining = std::strtol(length, nullptr, 10);
    }
    // A body is refused under REQUEST_NO_BODY, but a Content-Length of "0" passes.
    if (read_policy == REQUEST_NO_BODY && (r->read_chunked || r->remaining > 0))
        return HTTP_REQUEST_ENTITY_TOO_LARGE;
    return OK;
}

// Reports 1 only before the first byte is read, because read_length grows with each
// ap_get_client_block.
int ap_should_client_block(request_rec* r) {
    return r->read_length == 0 && (r->read_chunked || r->remaining > 0) ? 1 : 0;
}

// Reads the smallest of what the body holds, the buffer size and remaining. For example,
// Content-Length 10 with a 6-byte body and bufsiz 4 reads 4, then 2, then 0.
long ap_get_client_block(request_rec* r, char* buffer, int bufsiz) {
    Client* client = aphost::clientOf(r);
    if (bufsiz <= 0 || r->remaining <= 0)
        return 0;
    size_t left = client->body.size() - client->bodyPos;
    size_t n =
        std::min<size_t>({left, static_cast<size_t>(bufsiz), static_cast<size_t>(r->remaining)});
    std::memcpy(buffer, client->body.data() + client->bodyPos, n);
    client->bodyPos += n;
    r->remaining -= static_cast<long>(n);
    r->read_length += static_cast<long>(n);
    return static_cast<long>(n);
}

// Time-outs are only logged for Response.timeouts; no timer runs.
void ap_soft_timeout(char* name, request_rec* r) {
    aphost::clientOf(r)->timeouts.push_back(std::string("start ") + (name ? name : ""));
}

void ap_kill_timeout(request_rec* r) {
    aphost::clientOf(r)->timeouts.push_back("kill");
}

// A second call does nothing. The head uses status_line, or the status and its reason, then
// text/html when content_type is unset. headers_out are written before err_headers_out, and
// headEnd marks where the body starts.
void ap_send_http_header(request_rec* r) {
    Client* client = aphost::clientOf(r);
    if (client->headSent)
        return;
    std::string head = "HTTP/1.0 ";
    head += r->status_line ? r->status_line
                           : std::to_string(r->status) + " " + aphost::reasonOf(r->status);
    head += "\r\nServer: ";
    head += aphost::kServerSoftware;
    head += "\r\nContent-Type: ";
    head += r->content_type ? r->content_type : "text/html";
    head += "\r\n";
    for (table* t : {r->headers_out, r->err_headers_out})
        for (const table_entry& e : t->entries)
            head += std::string(e.key) + ": " + e.val + "\r\n";
    head += "\r\n";
    client->output += head;
    client->headEnd = client->output.size();
    client->headSent = true;
}

// A negative count writes nothing. Bytes are appended whether or not the head was sent.
int ap_rwrite(const void* buf, int nbyte, request_rec* r) {
    if (nbyte < 0)
        return -1;
    aphost::clientOf(r)->output.append(static_cast<const char*>(buf), static_cast<size_t>(nbyte));
    return nbyte;
}

int ap_rputs(const char* str, request_rec* r) {
    return ap_rwrite(str, static_cast<int>(std::strlen(str)), r);
}

// Output is already kept in memory, so there is nothing to flush.
int ap_rflush(request_rec*) {
    return 0;
}

}  // extern "C"
