#pragma once
// zarv_apache: the Apache 1.3 module front end. It claims the URIs of script
// files and "/zarvel.exe", forwards each such request to zarvsvr with the
// shared front-end client code, and writes the page back through the web
// server's status and header tables (or raw, when the page writes
// non-parsed headers). Its settings come from the ini file that the
// directive "Zarvel" names. The library exports only zarv_module.

#include <string>

#include "frontends/apache/ap_module_api.h"
#include "frontends/cgi_request.h"
#include "frontends/request_sender.h"

extern "C" module zarv_module;

namespace zapache {

// Field sizes of the settings, terminator included.
constexpr size_t kIniPathSize = 1024;
constexpr size_t kIniValueMax = 100;  // the longest value get_key_value gives
constexpr size_t kExtensionSize = 32;

// The settings, read by zarv_init and fixed until the next initialisation.
struct ModuleSettings {
    char INIFILE[kIniPathSize] = "zarvel.ini";
    bool g_loadBalance = false;
    bool UnixSocket = false;
    char host[kIniValueMax + 1] = "";
    int serverPort = 0;
    char clientPwd[kIniValueMax + 1] = "";
    char extension[kExtensionSize] = "";  // with its dot
    bool Enable_WAP = false;
    long maxRequestBody = kDefaultMaxRequestBody;  // "MaxRequestBody"
};
extern ModuleSettings g_settings;

const char* cmd_zarvel(cmd_parms* parms, void* config, const char* argument);
void zarv_init(server_rec* server, pool* p);
int zarv_translate(request_rec* r);
int zarv_handler(request_rec* r);

// 1 when the ini file was read, 0 when it could not be opened.
int get_ini_setting(const char* path);
// The value of the first line holding the key (any case) and a '=', cut to
// max characters, into out (max + 1 bytes). 1 found, else 0.
int get_key_value(const char* file, const char* key, char* out, size_t max);

// The request's header fields and body, into the parsed request. 1, or 0
// when the intake failed.
int initialize_CGI(request_rec* r, zfe::cgiClass* cgi, bool isExe);
int getFormVariables(request_rec* r, zfe::cgiClass* cgi);
// Whether the request has a body longer than the configured MaxRequestBody
// (judged on its announced length, before any of it is read).
bool bodyTooLarge(request_rec* r, const zfe::cgiClass& cgi);

// The communication error page, and its sending with status "200 OK".
std::string echo_error(int flag, request_rec* r);
void Reply_Error_Info(int flag, request_rec* r);

// The response writer: the first data of the reply (its header block), the
// header service and the client write. state: 1 after the first data, -1
// after a redirection page (later data dropped).
int send_http_header(request_rec* r, const char* data, int length, int* state, bool raw);
int ServerSupportFunction(request_rec* r, int service, const char* status, int size,
                          const char* headers);
int WriteClient(request_rec* r, const char* bytes, int* length);

// The reply loop's writer over the functions above.
class ApacheReplyWriter : public zfe::ReplyWriter {
public:
    explicit ApacheReplyWriter(request_rec* r) : r_(r) {}
    bool writeFirst(const char* bytes, int n, bool nonParsedHeaders) override;
    bool writeMore(const char* bytes, int n) override;
    void endPart() override {}
    int state() const { return state_; }

private:
    request_rec* r_;
    int state_ = 0;
};

// The text with ", <, > and & written as HTML entities.
std::string escapeHtmlAttribute(const std::string& text);

}  // namespace zapache
