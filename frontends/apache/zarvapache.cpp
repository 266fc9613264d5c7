// The module record, its directive and settings, the URI translation and
// the content handler of zarv_apache.

#include "frontends/apache/zarvapache.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontends/key_value_file.h"
#include "frontends/request_forwarding.h"
#include "frontends/server_choice.h"

namespace zapache {

ModuleSettings g_settings;

namespace {

const char kHandlerName[] = "zarv-handler";
const char kSpecialUri[] = "/zarvel.exe";
const char kDefaultExtension[] = ".kls";
const char kDefaultHost[] = "127.0.0.1";
// The soft time-out around a served request.
char kTimeoutName[] = "send zarvel call trace";

// Copies a value into a field of `size` bytes; false (the field untouched)
// when it does not fit, after a line on standard error, the web server's
// error log.
bool copySetting(char* field, size_t size, const std::string& value, const char* what) {
    if (value.size() >= size) {
        std::fprintf(stderr, "zarv_apache: %s longer than %zu characters refused\n", what,
                     size - 1);
        return false;
    }
    std::memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

bool iniValue(const char* path, const char* key, std::string* value) {
    char buffer[kIniValueMax + 1];
    if (!get_key_value(path, key, buffer, kIniValueMax))
        return false;
    *value = buffer;
    return true;
}

// The first occurrence of the extension in the URI, without regard to case.
const char* findExtension(const char* uri) {
    if (g_settings.extension[0] == '\0')
        return nullptr;
    return strcasestr(uri, g_settings.extension);
}

}  // namespace

const char* cmd_zarvel(cmd_parms*, void*, const char* argument) {
    copySetting(g_settings.INIFILE, sizeof g_settings.INIFILE, argument ? argument : "",
                "Zarvel directive argument");
    return nullptr;
}

int get_key_value(const char* file, const char* key, char* out, size_t max) {
    // The module's ini file has no comment lines.
    return readKeyValue(file, key, out, max, false);
}

int get_ini_setting(const char* path) {
    // Without a readable file nothing is claimed: no extension, no server.
    char iniPath[kIniPathSize];
    std::snprintf(iniPath, sizeof iniPath, "%s", path);
    ModuleSettings fresh;
    std::memcpy(fresh.INIFILE, iniPath, sizeof iniPath);
    g_settings = fresh;
    zfe::setExpectedServerUidText(nullptr);
    FILE* f = std::fopen(iniPath, "r");
    if (f == nullptr)
        return 0;
    std::fclose(f);

    std::string value;
    if (iniValue(iniPath, "loadbalance", &value))
        g_settings.g_loadBalance = std::atoi(value.c_str()) != 0;
    if (iniValue(iniPath, "unixsocket", &value))
        g_settings.UnixSocket = std::atoi(value.c_str()) != 0;
    std::strcpy(g_settings.host, kDefaultHost);
    if (iniValue(iniPath, "zarvserverip", &value))
        copySetting(g_settings.host, sizeof g_settings.host, value, "zarvserverip");
    g_settings.serverPort = zfe::kDefaultZarvServerPort;
    if (iniValue(iniPath, "zarvserverport", &value))
        g_settings.serverPort = std::atoi(value.c_str());
    if (iniValue(iniPath, "zarvserverpassword", &value))
        copySetting(g_settings.clientPwd, sizeof g_settings.clientPwd, value, "zarvserverpassword");
    std::strcpy(g_settings.extension, kDefaultExtension);
    if (iniValue(iniPath, "TmpExtension", &value))
        copySetting(g_settings.extension, sizeof g_settings.extension, "." + value, "TmpExtension");
    if (iniValue(iniPath, "EnableWapCGIHeaders", &value))
        g_settings.Enable_WAP = std::atoi(value.c_str()) != 0;
    if (iniValue(iniPath, "MaxRequestBody", &value))
        g_settings.maxRequestBody = zfe::parseMaxRequestBody(value.c_str());
    // The uid the server runs as, when it is not root: only such a peer of
    // the unix socket gets the password.
    zfe::setExpectedServerUidText(iniValue(iniPath, "zarvserveruid", &value) ? value.c_str()
                                                                             : nullptr);
    return 1;
}

void zarv_init(server_rec*, pool*) {
    get_ini_setting(g_settings.INIFILE);
}

int zarv_translate(request_rec* r) {
    // Without settings (no ini file read) nothing is claimed.
    if (r->uri == nullptr || g_settings.extension[0] == '\0')
        return DECLINED;
    const char* found = findExtension(r->uri);
    if (found) {
        char after = found[std::strlen(g_settings.extension)];
        if (after != '\0' && after != '&')
            return DECLINED;
    } else if (strcasecmp(r->uri, kSpecialUri) != 0) {
        return DECLINED;
    }
    r->handler = kHandlerName;
    return OK;
}

namespace {

// The request's header for the server: the module's own values under
// SCRIPT_NAME, GATEWAY_INTERFACE and SERVER_PORT_SECURE, no
// HTTP_ACCEPT_LANGUAGE, the WAP variables under their negative ids.
void buildModuleHeader(request_rec* r, const zfe::cgiClass& cgi, zfe::RequestHeader* header) {
    header->greeting = "__PWD";
    header->versionPacket = "__VERSION:34,2";
    zfe::VariableOptions options;
    options.scriptName = r->uri;
    options.gatewayInterface = "Zarvel 5.0";
    options.serverPortSecure = "0";
    options.acceptLanguage = false;
    options.wapHeaders = g_settings.Enable_WAP;
    options.wapNegativeIds = true;
    table* env = r->subprocess_env;
    zfe::buildVariables(
        cgi, [env](const char* name) { return ap_table_get(env, name); }, options, header);
}

void forward(request_rec* r, zfe::cgiClass* cgi) {
    zfe::ServerChoiceSettings choice;
    choice.loadBalance = g_settings.g_loadBalance;
    choice.unixSocket = g_settings.UnixSocket;
    choice.serverIp = g_settings.host;
    choice.serverPort = g_settings.serverPort;
    zfe::SZarvServer server;
    zfe::figureout_ZarvServer(choice, cgi->sessionId, &server);

    zfe::RequestHeader header;
    buildModuleHeader(r, *cgi, &header);
    ApacheReplyWriter writer(r);
    zfe::Forwarding forwarding;
    forwarding.server = &server;
    forwarding.password = g_settings.clientPwd;
    forwarding.header = &header;
    forwarding.writer = &writer;
    if (!zfe::forwardRequest(forwarding, cgi))
        Reply_Error_Info(0, r);
}

}  // namespace

int zarv_handler(request_rec* r) {
    if (r->uri == nullptr)
        return DECLINED;
    bool isExe = false;
    if (findExtension(r->uri) == nullptr) {
        if (strcasestr(r->uri, ".exe") == nullptr || strcasecmp(r->uri, kSpecialUri) != 0)
            return DECLINED;
        isExe = true;
    }
    ap_add_common_vars(r);
    ap_add_cgi_vars(r);
    if (isExe) {
        // Only the server's about page and logo are asked for this way.
        const char* query = ap_table_get(r->subprocess_env, "QUERY_STRING");
        if (query == nullptr || (strcasecmp(query, "about") != 0 && strcasecmp(query, "logo") != 0))
            return DECLINED;
    }
    int setup = ap_setup_client_block(r, REQUEST_CHUNKED_ERROR);
    if (setup != OK)
        return setup;
    ap_soft_timeout(kTimeoutName, r);

    zfe::cgiClass cgi;
    bool filled = initialize_CGI(r, &cgi, isExe) != 0;
    if (filled && bodyTooLarge(r, cgi)) {
        // Refused before a byte of the body is read; the web server sends
        // its own 413 page.
        ap_kill_timeout(r);
        return HTTP_REQUEST_ENTITY_TOO_LARGE;
    }
    if (!filled || !getFormVariables(r, &cgi)) {
        cgi.removeTempFiles();
        ap_kill_timeout(r);
        return HTTP_NO_CONTENT;
    }
    forward(r, &cgi);
    ap_kill_timeout(r);
    return OK;
}

}  // namespace zapache

namespace {

const command_rec zarv_cmds[] = {{"Zarvel", zapache::cmd_zarvel, nullptr, RSRC_CONF, TAKE1,
                                  "full path for zarvel client configure file"},
                                 {nullptr, nullptr, nullptr, 0, RAW_ARGS, nullptr}};

const handler_rec zarv_handlers[] = {{"zarv-handler", zapache::zarv_handler}, {nullptr, nullptr}};

}  // namespace

extern "C" {
module zarv_module = {
    MODULE_MAGIC_NUMBER_MAJOR,
    MODULE_MAGIC_NUMBER_MINOR,
    -1,
    "zarvapache",
    nullptr,
    nullptr,
    MODULE_MAGIC_COOKIE,
    zapache::zarv_init,
    nullptr,  // per-directory configuration creator
    nullptr,  // per-directory configuration merger
    nullptr,  // per-server configuration creator
    nullptr,  // per-server configuration merger
    zarv_cmds,
    zarv_handlers,
    zapache::zarv_translate,
    nullptr,  // user id
    nullptr,  // authentication
    nullptr,  // access
    nullptr,  // type
    nullptr,  // fix-up
    nullptr,  // logging
    nullptr,  // header parsing
    nullptr,  // child init
    nullptr,  // child exit
    nullptr,  // post-read
};
}  // extern "C"
