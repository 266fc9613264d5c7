#include "frontends/cgi/zarvel.h"

#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontends/key_value_file.h"
#include "frontends/request_forwarding.h"
#include "frontends/request_sender.h"

namespace zfe {

const char* const kZarvelConfFile = "zarvel.conf";
const char* const kZarvelConfKeys[] = {
    "zarvserverpassword", "zarvserveruid", "unixsocket", "zarvserverip", "zarvserverport",
    "LoadBalance", "enablewapcgiheaders", "MaxRequestBody",
    // The texts of the front end's own error page.
    "00000header", "00000c", "01000c", "00000e", "01000e", "00000t", "01000t", "00000footer"};
const size_t kZarvelConfKeyCount = sizeof kZarvelConfKeys / sizeof kZarvelConfKeys[0];

namespace {

// The settings of this run, read once from "zarvel.conf".
struct CgiSettings {
    char password[256] = "";
    bool wapHeaders = false;
    long maxRequestBody = kDefaultMaxRequestBody;
};
CgiSettings g_settings;

// The program runs in non-parsed-header mode ("nph-" name).
bool g_nphMode = false;

// The open server connection, for the signal handler; -1 when none.
volatile sig_atomic_t g_serverFd = -1;

// zarvel.conf as the program read it once at start; lookups of that path
// are served from memory. Other paths (and calls before the start) read
// their file.
struct PinnedConf {
    bool pinned = false;
    std::string path;
    KeyValueText text;
};
PinnedConf g_conf;

// The text of `path`: the pinned one, or the file read into `scratch`.
// Null when the file cannot be read.
const KeyValueText* confFor(const char* path, KeyValueText* scratch) {
    if (g_conf.pinned && g_conf.path == path)
        return &g_conf.text;
    return scratch->load(path) ? scratch : nullptr;
}

const char* envOrNull(const char* name) {
    return std::getenv(name);
}

long envNumber(const char* name) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : 0;
}

// The greeting, the version packet and the variables, every one from the
// environment.
void buildCgiHeader(const cgiClass& cgi, RequestHeader* header) {
    header->greeting = g_nphMode ? "__pWD" : "__PWD";
    header->versionPacket = "__VERSION:35,2";
    VariableOptions options;
    options.wapHeaders = g_settings.wapHeaders;
    buildVariables(cgi, envOrNull, options, header);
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
bool confHas(const KeyValueText& conf, const char* key, size_t max, std::string* value) {
    std::string buffer(max + 1, '\0');
    if (!conf.find(key, &buffer[0], max, true))
        return false;
    *value = buffer.c_str();
    return true;
}

std::string confText(const KeyValueText& conf, const char* key, size_t max, const char* fallback) {
    std::string value;
    if (confHas(conf, key, max, &value))
        return value;
    return fallback ? fallback : "";
}

void writeText(const std::string& text) {
    writeStdout(text.data(), text.size());
}

// The texts of error 01000 when zarvel.conf gives none: the page is all a
// browser learns of a request that never reached the server, so it says
// what failed and what to check.
const char kErrorMessage[] = "The request could not be passed to the Zarvel&#153 server";
const char kErrorExplanation[] =
    "The server is not running or cannot be reached where zarvel.conf says, the connection "
    "broke before the server answered, or the request could not be read.";
const char kErrorTroubleshooting[] =
    "Check that zarvsvr is running and that zarvel.conf names it (unixsocket=1, or "
    "zarvserverip and zarvserverport), then send the request again.";

}  // namespace

void setCgiNphMode(bool on) {
    g_nphMode = on;
}
bool cgiNphMode() {
    return g_nphMode;
}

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
    KeyValueText scratch;
    const KeyValueText* conf = confFor(file, &scratch);
    // zarvel.conf lines starting with ';' are comments.
    return conf != nullptr && conf->find(key, out, max, true);
}

int readCgiSettings(const char* path) {
    KeyValueText scratch;
    const KeyValueText* conf = confFor(path, &scratch);
    if (conf == nullptr)
        return 0;
    g_settings = CgiSettings();
    conf->find("zarvserverpassword", g_settings.password, sizeof g_settings.password - 1, true);
    std::string value;
    if (confHas(*conf, "enablewapcgiheaders", 32, &value))
        g_settings.wapHeaders = std::atoi(value.c_str()) != 0;
    if (confHas(*conf, "MaxRequestBody", 32, &value))
        g_settings.maxRequestBody = parseMaxRequestBody(value.c_str());
    // The uid the server runs as, when it is not root: only such a peer gets
    // the password.
    setExpectedServerUidText(confHas(*conf, "zarvserveruid", 32, &value) ? value.c_str() : nullptr);
    return 1;
}

int chooseCgiServer(const char* path, const char* sessionId, SZarvServer* server) {
    KeyValueText scratch;
    const KeyValueText* conf = confFor(path, &scratch);
    if (conf == nullptr)
        return 0;
    ServerChoiceSettings settings;
    std::string value;
    if (confHas(*conf, "LoadBalance", 32, &value))
        settings.loadBalance = std::atoi(value.c_str()) != 0;
    if (confHas(*conf, "unixsocket", 32, &value))
        settings.unixSocket = std::atoi(value.c_str()) != 0;
    if (confHas(*conf, "zarvserverip", 255, &value))
        settings.serverIp = value.c_str();
    if (confHas(*conf, "zarvserverport", 32, &value))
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
    // Refused on its announced length, before a byte of it is read or stored.
    if (hasBody && cgi->contentLength > g_settings.maxRequestBody)
        return kCgiBodyTooLarge;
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
            form.reserve(static_cast<size_t>(cgi->contentLength));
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
    buildCgiHeader(*cgi, &header);
    return startRun(channel, password, cgi, header);
}

int receiveCgiReply(CCommCache* channel, int* state) {
    StdoutReplyWriter writer;
    return rcv_reply(channel, state, &writer);
}

int processCgiRequest(const char* path) {
    cgiClass cgi;
    int read = readCgiRequest(&cgi);
    if (read == kCgiBodyTooLarge) {
        printCgiBodyTooLargePage(g_settings.maxRequestBody);
        return 0;
    }
    if (read != 1) {
        cgi.removeTempFiles();
        printCgiErrorPage(path);
        return 0;
    }
    SZarvServer server;
    chooseCgiServer(path, cgi.sessionId, &server);

    RequestHeader header;
    buildCgiHeader(cgi, &header);
    StdoutReplyWriter writer;
    Forwarding forwarding;
    forwarding.server = &server;
    forwarding.password = g_settings.password;
    forwarding.header = &header;
    forwarding.writer = &writer;
    forwarding.openFd = &g_serverFd;
    int result = forwardRequest(forwarding, &cgi);
    if (result == 0)
        printCgiErrorPage(path);
    std::fflush(stdout);
    return result;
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
    KeyValueText scratch;
    const KeyValueText* found = confFor(path, &scratch);
    if (found == nullptr) {
        char text[512];
        std::snprintf(text, sizeof text, "Missing %s file!!!\n", kZarvelConfFile);
        writeText(text);
        std::fflush(stdout);
        return;
    }
    const KeyValueText& conf = *found;
    writeText(confText(conf, "00000header", 4096,
                       "<HR><H2> Zarvel&#153 Encountered Error(s) While Processing Request </H2>"
                       "<TABLE BORDER><TR><TD>\n"));
    writeText(confText(conf, "00000c", 4096, "<h3>Error Message:</h3><p>\n"));
    writeText("Error Code = 01000: ");
    writeText(confText(conf, "01000c", 512, kErrorMessage));
    std::string value;
    if (confHas(conf, "00000e", 4096, &value))
        writeText(value + "\n");
    else
        writeText("<h3>Explanation:</h3><p>\n");
    writeText(confText(conf, "01000e", 512, kErrorExplanation));
    writeText(confText(conf, "00000t", 4096, "<h3>Troubleshooting Information:</h3><p>\n"));
    writeText(confText(conf, "01000t", 512, kErrorTroubleshooting));
    writeText(confText(conf, "00000footer", 4096,
                       "\n</TD></TR></TABLE> Please inform the site administrator</a> \n"
                       "that this error has occurred (be sure to include the contents of this page "
                       "in your message to the administrator). <HR>\n"));
    writeText("</html>\n");
    std::fflush(stdout);
}

void printCgiBodyTooLargePage(long limit) {
    // A web server passes a "Status:" header on; in non-parsed-header mode
    // the output goes to the browser as it is and needs a status line.
    writeText(g_nphMode ? "HTTP/1.0 413 Request Entity Too Large\r\n"
                        : "Status: 413 Request Entity Too Large\r\n");
    writeText("Content-Type: text/html\r\n\r\n");
    char text[256];
    std::snprintf(text, sizeof text,
                  "<HTML><HEAD><TITLE>413 Request Entity Too Large</TITLE></HEAD><BODY>\n"
                  "<H2>Request Entity Too Large</H2>\n"
                  "<P>The request body is larger than the %ld bytes this server accepts.</P>\n"
                  "</BODY></HTML>\n",
                  limit);
    writeText(text);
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
    if (argc == 2 && argv[1][0] == '/' && argv[1][1] != '\0' &&
        std::getenv("QUERY_STRING") == nullptr) {
        std::string query(argv[1] + 1);
        while (!query.empty() && query.back() == ' ')
            query.pop_back();
        setenv("QUERY_STRING", query.c_str(), 1);
    }
    // The settings file is read once; every lookup after this is in memory.
    g_conf.path = kZarvelConfFile;
    g_conf.pinned = g_conf.text.load(kZarvelConfFile);
    if (!readCgiSettings(kZarvelConfFile)) {
        printCgiErrorPage(kZarvelConfFile);
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = onCgiSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT})
        sigaction(sig, &action, nullptr);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    processCgiRequest(kZarvelConfFile);
    return 0;
}

}  // namespace zfe
