#pragma once
// The part of the Apache 1.3 module interface that zarv_apache uses, as our
// own host layer provides it (frontends/apache/ap_host.cpp). The names are
// those of that interface, so the module's source reads as a 1.3 module; the
// records hold only the fields used here, so this is not the binary layout
// of a real Apache 1.3 and the module loads only in our own host.
//
// A host program links the layer and exports its ap_* functions to the
// modules it loads (the module resolves them when it is loaded).

#ifdef __cplusplus
extern "C" {
#endif

// The module interface of this release, and its cookie ("AP13").
#define MODULE_MAGIC_NUMBER_MAJOR 19990320
#define MODULE_MAGIC_NUMBER_MINOR 10
#define MODULE_MAGIC_COOKIE 0x41503133UL

// Handler results: a status code, or one of these.
#define OK 0
#define DECLINED -1
#define DONE -2

#define HTTP_OK 200
#define HTTP_NO_CONTENT 204
#define HTTP_MOVED_TEMPORARILY 302
#define HTTP_BAD_REQUEST 400
#define HTTP_LENGTH_REQUIRED 411
#define HTTP_REQUEST_ENTITY_TOO_LARGE 413

// Where a directive may stand: the server configuration.
#define RSRC_CONF 128

// Body policies of ap_setup_client_block.
#define REQUEST_NO_BODY 0
#define REQUEST_CHUNKED_ERROR 1

typedef struct pool pool;

// A table: entries of key and value in the order set; keys compare without
// regard to case.
typedef struct table table;
typedef struct {
    char* key;
    char* val;
} table_entry;
typedef struct {
    struct pool* pool;
    int elt_size;
    int nelts;
    int nalloc;
    char* elts;
} array_header;

typedef struct server_rec {
    const char* server_admin;
    const char* server_hostname;
    unsigned short port;
    const char* error_fname;
} server_rec;

// The client connection; the host keeps what is written to it.
typedef struct conn_rec {
    const char* remote_ip;
    const char* remote_host;
    void* host_client;  // the host's own record of the connection
} conn_rec;

typedef struct request_rec {
    struct pool* pool;
    conn_rec* connection;
    server_rec* server;

    const char* the_request;
    const char* protocol;
    const char* method;
    char* uri;
    char* args;
    const char* handler;

    const char* status_line;
    int status;
    const char* content_type;

    table* headers_in;
    table* headers_out;
    table* err_headers_out;
    table* subprocess_env;

    // The body: the bytes the client still has to send, what was read, and
    // the policy of ap_setup_client_block.
    long remaining;
    long read_length;
    int read_body;
    int read_chunked;
} request_rec;

enum cmd_how {
    RAW_ARGS,
    TAKE1,
    TAKE2,
    ITERATE,
    ITERATE2,
    FLAG,
    NO_ARGS,
    TAKE12,
    TAKE3,
    TAKE23,
    TAKE123,
    TAKE13
};

typedef struct cmd_parms cmd_parms;

// A directive; func takes the argument of a TAKE1 directive and returns an
// error text, or NULL.
typedef struct command_struct {
    const char* name;
    const char* (*func)(cmd_parms* parms, void* config, const char* argument);
    void* cmd_data;
    int req_override;
    enum cmd_how args_how;
    const char* errmsg;
} command_rec;

struct cmd_parms {
    void* info;
    int override;
    struct pool* pool;
    struct pool* temp_pool;
    server_rec* server;
    const command_rec* cmd;
};

typedef struct {
    const char* content_type;
    int (*handler)(request_rec* r);
} handler_rec;

typedef struct module_struct {
    int version;
    int minor_version;
    int module_index;
    const char* name;
    void* dynamic_load_handle;
    struct module_struct* next;
    unsigned long magic;

    void (*init)(server_rec* s, pool* p);
    void* (*create_dir_config)(pool* p, char* dir);
    void* (*merge_dir_config)(pool* p, void* base, void* add);
    void* (*create_server_config)(pool* p, server_rec* s);
    void* (*merge_server_config)(pool* p, void* base, void* add);
    const command_rec* cmds;
    const handler_rec* handlers;
    int (*translate_handler)(request_rec* r);
    int (*ap_check_user_id)(request_rec* r);
    int (*auth_checker)(request_rec* r);
    int (*access_checker)(request_rec* r);
    int (*type_checker)(request_rec* r);
    int (*fixer_upper)(request_rec* r);
    int (*logger)(request_rec* r);
    int (*header_parser)(request_rec* r);
    void (*child_init)(server_rec* s, pool* p);
    void (*child_exit)(server_rec* s, pool* p);
    int (*post_read_request)(request_rec* r);
} module;

// Memory that lives as long as its pool (a request's pool dies with it).
void* ap_palloc(pool* p, int size);
void* ap_pcalloc(pool* p, int size);
char* ap_pstrdup(pool* p, const char* s);

table* ap_make_table(pool* p, int nelts);
const char* ap_table_get(const table* t, const char* key);
void ap_table_set(table* t, const char* key, const char* val);
void ap_table_add(table* t, const char* key, const char* val);
// Joins the value to an existing one with ", ", else adds it.
void ap_table_merge(table* t, const char* key, const char* val);
// The entries (table_entry) in order, for iteration.
array_header* ap_table_elts(table* t);

// The CGI variables of the request into r->subprocess_env.
void ap_add_common_vars(request_rec* r);
void ap_add_cgi_vars(request_rec* r);

// The request body: the policy (0 or a status to return), whether a body
// follows, then its bytes (the count read, 0 at its end, -1 on failure).
int ap_setup_client_block(request_rec* r, int read_policy);
int ap_should_client_block(request_rec* r);
long ap_get_client_block(request_rec* r, char* buffer, int bufsiz);

// A named time-out around slow work, and its removal.
void ap_soft_timeout(char* name, request_rec* r);
void ap_kill_timeout(request_rec* r);

// The response: the head from status, content type and the two header
// tables; then body bytes. ap_rwrite and ap_rputs return the count written,
// or -1.
void ap_send_http_header(request_rec* r);
int ap_rwrite(const void* buf, int nbyte, request_rec* r);
int ap_rputs(const char* str, request_rec* r);
int ap_rflush(request_rec* r);

#ifdef __cplusplus
}
#endif
