#include "frontends/cgi/zarvel.h"

#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cgi_var_ids.h"
#include "frontends/request_sender.h"

namespace zfe {

const char* const kZarvelConfFile = "zarvel.conf";
const char* const kZarvelConfKeys[] = {
    "zarvserverpassword", "zarvserveruid", "unixsocket", "zarvserverip", "zarvserverport",
    "LoadBalance",        "enablewapcgiheaders",
    // The texts of the front end's own error page.
    "00000header", "00000c", "01000c", "00000e", "01000e", "00000t", "01000t", "00000footer"};
const size_t kZarvelConfKeyCount = sizeof kZarvelConfKeys / sizeof kZarvelConfKeys[0];

namespace {

// The settings of this run, read once from "zarvel.conf".
struct CgiSettings {
    char password[256] = "";
    bool wapHeaders = false;
};
CgiSettings g_settings;

// The program runs in non-parsed-header mode ("nph-" name).
bool g_nphMode = false;

// The open server connection, for the signal handler; -1 when none.
volatile sig_atomic_t g_serverFd = -1;

// How often a connection that died during the password exchange is made
// again before the error page is written.
constexpr int kMaxReconnects = 3;

const char* envOrNull(const char* name) { return std::getenv(name); }

long envNumber(const char* name) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : 0;
}

void addVar(RequestHeader* header, long id, const char* value) {
    CgiVarPacket var{id, value != nullptr, value ? value : ""};
    header->variables.push_back(var);
}

void addEnv(RequestHeader* header, long id, const char* name) { addVar(header, id, envOrNull(name)); }

void addNumber(RequestHeader* header, long id, long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    addVar(header, id, text);
}

// The CGI variables in id order, taken from the environment and the parsed
// request.
void buildVariables(const cgiClass& cgi, RequestHeader* header) {
    addEnv(header, CGI_SERVER_SOFTWARE, "SERVER_SOFTWARE");
    addEnv(header, CGI_SERVER_NAME, "SERVER_NAME");
    addNumber(header, CGI_SERVER_PORT, cgi.serverPort);
    addEnv(header, CGI_SERVER_PROTOCOL, "SERVER_PROTOCOL");
    addVar(header, CGI_SERVER_ADMIN, nullptr);
    addVar(header, CGI_CGI_VERSION, nullptr);
    addEnv(header, CGI_REQUEST_METHOD, "REQUEST_METHOD");
    for (long id = CGI_REQUEST_METHOD + 1; id < CGI_QUERY_STRING; ++id)
        addVar(header, id, nullptr);  // the unnamed ids 8 to 10
    addVar(header, CGI_QUERY_STRING, cgi.queryString.c_str());
    addEnv(header, CGI_REFERER, "HTTP_REFERER");
    addVar(header, CGI_REFERER + 1, nullptr);  // the unnamed id 13
    addEnv(header, CGI_REMOTE_HOST, "REMOTE_HOST");
    addEnv(header, CGI_REMOTE_ADDR, "REMOTE_ADDR");
    addEnv(header, CGI_AUTH_USER, "AUTH_USER");
    addEnv(header, CGI_AUTH_PASS, "AUTH_PASSWORD");
    addEnv(header, CGI_AUTH_TYPE, "AUTH_TYPE");
    addVar(header, CGI_AUTH_REALM, nullptr);
    addVar(header, CGI_CONTENT_TYPE, cgi.contentType.c_str());
    // From HTTP_USER_AGENT on, each variable has the id after the one before.
    static const char* const kFromUserAgent[] = {
        "HTTP_USER_AGENT", "HTTP_PRAGMA",     "HTTP_FROM",          "REMOTE_USER",
        "REMOTE_IDENT",    "SCRIPT_NAME",     "PATH_INFO",          "PATH_TRANSLATED",
        "GATEWAY_INTERFACE", "HTTP_ACCEPT",   "HTTP_CONNECTION",    "HTTP_HOST",
        "SERVER_PORT_SECURE", "USERPROFILE"};
    long id = CGI_HTTP_USER_AGENT;
    for (const char* name : kFromUserAgent)
        addEnv(header, id++, name);
    addNumber(header, CGI_NUMBER_OF_PROCESSORS, cgi.numberOfProcessors);
    if (envOrNull("HTTP_SOAPACTION"))
        addEnv(header, CGI_HTTP_SOAPACTION, "HTTP_SOAPACTION");
    addNumber(header, CGI_CONTENT_LENGTH, cgi.contentLength);
    addVar(header, CGI_CONTENT, cgi.hasTextBody ? cgi.textBody.c_str() : nullptr);
    addEnv(header, CGI_HTTP_ACCEPT_LANGUAGE, "HTTP_ACCEPT_LANGUAGE");

    const char* https = envOrNull("HTTPS");
    if (https && *https) {
        static const char* const kSecure[] = {
            "HTTPS",           "HTTPS_KEYSIZE",        "HTTPS_SECRETKEYSIZE", "HTTPS_SERVER_ISSUER",
            "HTTPS_SERVER_SUBJECT", "CERT_COOKIE",     "CERT_FLAGS",          "CERT_ISSUER",
            "CERT_KEYSIZE",    "CERT_SECRETKEYSIZE",   "CERT_SERIALNUMBER",   "CERT_SERVER_ISSUER",
            "CERT_SERVER_SUBJECT", "CERT_SUBJECT"};
        id = CGI_HTTPS;
        for (const char* name : kSecure)
            addEnv(header, id++, name);
    }
    if (g_settings.wapHeaders) {
        static const char* const kWap[] = {
            "HTTP_X_UP_DEVCAP_CHARSET",     "HTTP_X_UP_DEVCAP_IMMED_ALERT", "HTTP_X_UP_DEVCAP_MAX_PDU",
            "HTTP_X_UP_DEVCAP_NUMSOFTKEYS", "HTTP_X_UP_DEVCAP_SCREENPIXELS", "HTTP_X_UP_DEVCAP_SMARTDIALING",
            "HTTP_X_UP_FAX_ACCEPTS",        "HTTP_X_UP_FAX_ENCODINGS",      "HTTP_X_UP_FAX_LIMIT",
            "HTTP_X_UP_SUBNO",              "HTTP_X_UP_UPLINK"};
        id = CGI_HTTP_X_UP_DEVCAP_CHARSET;
        for (const char* name : kWap)
            addEnv(header, id++, name);
    }
}

class StdoutReplyWriter : public ReplyWriter {
public:
    bool writeFirst(const char* bytes, int n, bool) override {
        writeStatusFixedChunk(bytes, static_cast<size_t>(n));
        return true;
    }
    bool writeMore(const char* bytes, int n) override {
        writeStdout(bytes, static_cast<size_t>(n));
        return true;
    }
    void endPart() override { std::fflush(stdout); }
};

// A conf value, or the fallback when the key is absent.
std::string confText(const char* path, const char* key, size_t max, const char* fallback) {
    std::string buffer(max + 1, '\0');
    if (getConfValue(path, key, &buffer[0], max))
        return std::string(buffer.c_str());
    return fallback ? fallback : "";
}

bool confHas(const char* path, const char* key, size_t max, std::string* value) {
    std::string buffer(max + 1, '\0');
    if (!getConfValue(path, key, &buffer[0], max))
        return false;
    *value = buffer.c_str();
    return true;
}

void writeText(const std::string& text) { writeStdout(text.data(), text.size()); }

}  // namespace

void setCgiNphMode(bool on) { g_nphMode = on; }
bool cgiNphMode() { return g_nphMode; }

bool isNphProgramName(const char* argv0) {
    if (argv0 == nullptr)
        return false;
    const char* slash = std::strrchr(argv0, '/');
    const char* backslash = std::strrchr(argv0, '\\');
    const char* base = argv0;
    if (slash && (!backslash || slash > backslash))
        base = slash + 1;
    else if (backslash)
        base = backslash + 1;
    return std::strncmp(base, "nph-", 4) == 0;
}

int getConfValue(const char* file, const char* key, char* out, size_t max) {
    FILE* f = std::fopen(file, "r");
    if (f == nullptr)
        return 0;
    char line[1024];
    size_t keyLength = std::strlen(key);
    int found = 0;
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == ';')
            continue;
        bool hasKey = false;
        for (const char* s = line; *s && !hasKey; ++s)
            hasKey = strncasecmp(s, key, keyLength) == 0;
        const char* eq = std::strchr(line, '=');
        if (!hasKey || eq == nullptr)
            continue;
        const char* value = eq + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        std::string text(value);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (text.size() > max)
            text.resize(max);
        std::memcpy(out, text.c_str(), text.size() + 1);
        found = 1;
        break;
    }
    std::fclose(f);
    return found;
}

int readCgiSettings(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    std::fclose(f);
    g_settings = CgiSettings();
    getConfValue(path, "zarvserverpassword", g_settings.password, sizeof g_settings.password - 1);
    std::string value;
    if (confHas(path, "enablewapcgiheaders", 32, &value))
        g_settings.wapHeaders = std::atoi(value.c_str()) != 0;
    // The uid the server runs as, when it is not root: only such a peer gets
    // the password. A value that is no uid trusts no one but root.
    if (confHas(path, "zarvserveruid", 32, &value)) {
        char* end = nullptr;
        errno = 0;
        long uid = std::strtol(value.c_str(), &end, 10);
        bool valid = !value.empty() && *end == '\0' && errno == 0 && uid >= 0 && uid < INT_MAX;
        setExpectedServerUid(true, valid ? static_cast<uid_t>(uid) : static_cast<uid_t>(-1));
    } else {
        setExpectedServerUid(false, 0);
    }
    return 1;
}

int chooseCgiServer(const char* path, const char* sessionId, SZarvServer* server) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    std::fclose(f);
    ServerChoiceSettings settings;
    std::string value;
    if (confHas(path, "LoadBalance", 32, &value))
        settings.loadBalance = std::atoi(value.c_str()) != 0;
    if (confHas(path, "unixsocket", 32, &value))
        settings.unixSocket = std::atoi(value.c_str()) != 0;
    if (confHas(path, "zarvserverip", 255, &value))
        settings.serverIp = value.c_str();
    if (confHas(path, "zarvserverport", 32, &value))
        settings.serverPort = std::atoi(value.c_str());
    figureout_ZarvServer(settings, sessionId, server);
    return 1;
}

int readCgiRequest(cgiClass* cgi) {
    cgi->serverPort = static_cast<int>(envNumber("SERVER_PORT"));
    const char* query = envOrNull("QUERY_STRING");
    cgi->queryString = query ? query : "";
    const char* type = envOrNull("CONTENT_TYPE");
    cgi->contentType = type ? type : "";
    cgi->contentLength = envNumber("CONTENT_LENGTH");
    if (cgi->contentLength < 0)
        cgi->contentLength = 0;
    cgi->numberOfProcessors = static_cast<int>(envNumber("NUMBER_OF_PROCESSORS"));

    const char* method = envOrNull("REQUEST_METHOD");
    bool hasBody = method && std::strstr(method, "POST") && cgi->contentLength > 0;
    int ok = 1;
    if (!hasBody) {
        ok = cgi->GetFormTuples(nullptr);
    } else {
        // The body is exactly CONTENT_LENGTH bytes; whatever follows on
        // standard input is not the request's.
        FdBodySource source(STDIN_FILENO, cgi->contentLength);
        cgi->body = &source;
        int kind = cgi->contentType.empty() ? 0 : non_normal_form_submit(cgi->contentType.c_str());
        if (kind == 0) {
            std::string form;
            unsigned char c;
            while (cgi->ReadClientChar(&c))
                form += static_cast<char>(c);
            ok = cgi->GetFormTuples(form.c_str());
        } else if (kind == 1) {
            ok = cgi->get_multipart_data();
        } else {
            ok = cgi->get_http_data();
        }
        cgi->body = nullptr;
    }
    const char* cookies = envOrNull("HTTP_COOKIE");
    if (cookies)
        cgi->parseCookie(cookies);
    return ok;
}

int sendCgiRequest(CCommCache* channel, cgiClass* cgi, const char* password) {
    RequestHeader header;
    header.greeting = g_nphMode ? "__pWD" : "__PWD";
    header.versionPacket = "__VERSION:35,2";
    buildVariables(*cgi, &header);
    return startRun(channel, password, cgi, header);
}

int receiveCgiReply(CCommCache* channel, int* state) {
    StdoutReplyWriter writer;
    return rcv_reply(channel, state, &writer);
}

int processCgiRequest(const char* path) {
    cgiClass cgi;
    if (!readCgiRequest(&cgi)) {
        cgi.removeTempFiles();
        printCgiErrorPage(path);
        return 0;
    }
    SZarvServer server;
    chooseCgiServer(path, cgi.sessionId, &server);

    for (int reconnects = 0;; ++reconnects) {
        CCommCache* channel = nullptr;
        if (reconnects > kMaxReconnects || !connect_ZarvServer(server, &channel)) {
            cgi.removeTempFiles();
            printCgiErrorPage(path);
            return 0;
        }
        g_serverFd = channel->GetSocketHandle();
        int sent = sendCgiRequest(channel, &cgi, g_settings.password);
        if (sent == 1) {
            int state = 0;
            while (receiveCgiReply(channel, &state) == 1) {
            }
            std::fflush(stdout);
            g_serverFd = -1;
            channel->Close();
            delete channel;
            cgi.removeTempFiles();
            return 1;
        }
        g_serverFd = -1;
        channel->Abort();
        delete channel;
        if (sent == 0) {
            cgi.removeTempFiles();
            printCgiErrorPage(path);
            return 0;
        }
    }
}

void writeStdout(const char* bytes, size_t n) {
    while (n > 0) {
        size_t piece = n < 512 ? n : 512;
        if (std::fwrite(bytes, 1, piece, stdout) != piece)
            return;
        bytes += piece;
        n -= piece;
    }
}

void writeStatusFixedChunk(const char* bytes, size_t n) {
    static const char kStatus[] = "Status: ";
    const size_t prefix = sizeof kStatus - 1;
    if (n >= prefix && std::memcmp(bytes, kStatus, prefix) == 0 &&
        !(n > prefix && bytes[prefix] >= '1' && bytes[prefix] <= '8')) {
        // "Status: HTTP/1.0 302 Found": the protocol word goes, as a CGI
        // status line carries only the code and reason.
        size_t i = prefix;
        while (i < n && bytes[i] != ' ' && bytes[i] != '\t')
            ++i;
        while (i < n && (bytes[i] == ' ' || bytes[i] == '\t'))
            ++i;
        writeStdout(kStatus, prefix);
        writeStdout(bytes + i, n - i);
        return;
    }
    writeStdout(bytes, n);
}

void printCgiErrorPage(const char* path) {
    writeText("Content-Type:text/html\r\n\r\n");
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        char text[512];
        std::snprintf(text, sizeof text, "Missing %s file!!!\n", kZarvelConfFile);
        writeText(text);
        std::fflush(stdout);
        return;
    }
    std::fclose(f);
    writeText(confText(path, "00000header", 4096,
                       "<HR><H2> Zarvel&#153 Encountered Error(s) While Processing Request </H2>"
                       "<TABLE BORDER><TR><TD>\n"));
    writeText(confText(path, "00000c", 4096, "<h3>Error Message:</h3><p>\n"));
    writeText("Error Code = 01000: ");
    writeText(confText(path, "01000c", 512, ""));
    std::string value;
    if (confHas(path, "00000e", 4096, &value))
        writeText(value + "\n");
    else
        writeText("<h3>Explanation:</h3><p>\n");
    writeText(confText(path, "01000e", 512, ""));
    writeText(confText(path, "00000t", 4096, "<h3>Troubleshooting Information:</h3><p>\n"));
    writeText(confText(path, "01000t", 512, ""));
    writeText(confText(path, "00000footer", 4096,
                       "\n</TD></TR></TABLE> Please inform the site administrator</a> \n"
                       "that this error has occurred (be sure to include the contents of this page "
                       "in your message to the administrator). <HR>\n"));
    writeText("</html>\n");
    std::fflush(stdout);
}

void onCgiSignal(int) {
    int fd = g_serverFd;
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    _exit(0);
}

int cgiMain(int argc, char** argv) {
    g_nphMode = argc > 0 && isNphProgramName(argv[0]);
    if (argc == 2 && argv[1][0] == '/' && argv[1][1] != '\0' && std::getenv("QUERY_STRING") == nullptr) {
        std::string query(argv[1] + 1);
        while (!query.empty() && query.back() == ' ')
            query.pop_back();
        setenv("QUERY_STRING", query.c_str(), 1);
    }
    if (!readCgiSettings(kZarvelConfFile)) {
        printCgiErrorPage(kZarvelConfFile);
        return 0;
    }
    struct sigaction action{};
    action.sa_handler = onCgiSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT})
        sigaction(sig, &action, nullptr);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    processCgiRequest(kZarvelConfFile);
    return 0;
}

}  // namespace zfe
