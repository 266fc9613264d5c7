#include "frontends/request_forwarding.h"

#include <cstdio>

#include "common/cgi_var_ids.h"

namespace zfe {

namespace {

void addVar(RequestHeader* header, long id, const char* value) {
    CgiVarPacket var{id, value != nullptr, value ? value : ""};
    header->variables.push_back(var);
}

void addNumber(RequestHeader* header, long id, long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    addVar(header, id, text);
}

// The web server's variable, unless the front end sends a value of its own.
const char* chosen(const VariableLookup& lookup, const char* own, const char* name) {
    return own ? own : lookup(name);
}

}  // namespace

void buildVariables(const cgiClass& cgi, const VariableLookup& lookup,
                    const VariableOptions& options, RequestHeader* header) {
    auto addEnv = [&](long id, const char* name) { addVar(header, id, lookup(name)); };
    addEnv(CGI_SERVER_SOFTWARE, "SERVER_SOFTWARE");
    addEnv(CGI_SERVER_NAME, "SERVER_NAME");
    addNumber(header, CGI_SERVER_PORT, cgi.serverPort);
    addEnv(CGI_SERVER_PROTOCOL, "SERVER_PROTOCOL");
    addVar(header, CGI_SERVER_ADMIN, nullptr);
    addVar(header, CGI_CGI_VERSION, nullptr);
    addEnv(CGI_REQUEST_METHOD, "REQUEST_METHOD");
    for (long id = CGI_REQUEST_METHOD + 1; id < CGI_QUERY_STRING; ++id)
        addVar(header, id, nullptr);  // the unnamed ids 8 to 10
    addVar(header, CGI_QUERY_STRING, cgi.queryString.c_str());
    addEnv(CGI_REFERER, "HTTP_REFERER");
    addVar(header, CGI_REFERER + 1, nullptr);  // the unnamed id 13
    addEnv(CGI_REMOTE_HOST, "REMOTE_HOST");
    addEnv(CGI_REMOTE_ADDR, "REMOTE_ADDR");
    addEnv(CGI_AUTH_USER, "AUTH_USER");
    addEnv(CGI_AUTH_PASS, "AUTH_PASSWORD");
    addEnv(CGI_AUTH_TYPE, "AUTH_TYPE");
    addVar(header, CGI_AUTH_REALM, nullptr);
    addVar(header, CGI_CONTENT_TYPE, cgi.contentType.c_str());
    // From HTTP_USER_AGENT on, each variable has the id after the one before.
    static const char* const kFromUserAgent[] = {
        "HTTP_USER_AGENT", "HTTP_PRAGMA", "HTTP_FROM",          "REMOTE_USER",       "REMOTE_IDENT",
        "SCRIPT_NAME",     "PATH_INFO",   "PATH_TRANSLATED",    "GATEWAY_INTERFACE", "HTTP_ACCEPT",
        "HTTP_CONNECTION", "HTTP_HOST",   "SERVER_PORT_SECURE", "USERPROFILE"};
    long id = CGI_HTTP_USER_AGENT;
    for (const char* name : kFromUserAgent) {
        const char* value = lookup(name);
        if (id == CGI_SCRIPT_NAME)
            value = chosen(lookup, options.scriptName, name);
        else if (id == CGI_GATEWAY_INTERFACE)
            value = chosen(lookup, options.gatewayInterface, name);
        else if (id == CGI_SERVER_PORT_SECURE)
            value = chosen(lookup, options.serverPortSecure, name);
        addVar(header, id++, value);
    }
    addNumber(header, CGI_NUMBER_OF_PROCESSORS, cgi.numberOfProcessors);
    if (lookup("HTTP_SOAPACTION"))
        addEnv(CGI_HTTP_SOAPACTION, "HTTP_SOAPACTION");
    addNumber(header, CGI_CONTENT_LENGTH, cgi.contentLength);
    addVar(header, CGI_CONTENT, cgi.hasTextBody ? cgi.textBody.c_str() : nullptr);
    if (options.acceptLanguage)
        addEnv(CGI_HTTP_ACCEPT_LANGUAGE, "HTTP_ACCEPT_LANGUAGE");

    const char* https = lookup("HTTPS");
    if (https && *https) {
        static const char* const kSecure[] = {"HTTPS",
                                              "HTTPS_KEYSIZE",
                                              "HTTPS_SECRETKEYSIZE",
                                              "HTTPS_SERVER_ISSUER",
                                              "HTTPS_SERVER_SUBJECT",
                                              "CERT_COOKIE",
                                              "CERT_FLAGS",
                                              "CERT_ISSUER",
                                              "CERT_KEYSIZE",
                                              "CERT_SECRETKEYSIZE",
                                              "CERT_SERIALNUMBER",
                                              "CERT_SERVER_ISSUER",
                                              "CERT_SERVER_SUBJECT",
                                              "CERT_SUBJECT"};
        id = CGI_HTTPS;
        for (const char* name : kSecure)
            addEnv(id++, name);
    }
    if (options.wapHeaders) {
        static const char* const kWap[] = {"HTTP_X_UP_DEVCAP_CHARSET",
                                           "HTTP_X_UP_DEVCAP_IMMED_ALERT",
                                           "HTTP_X_UP_DEVCAP_MAX_PDU",
                                           "HTTP_X_UP_DEVCAP_NUMSOFTKEYS",
                                           "HTTP_X_UP_DEVCAP_SCREENPIXELS",
                                           "HTTP_X_UP_DEVCAP_SMARTDIALING",
                                           "HTTP_X_UP_FAX_ACCEPTS",
                                           "HTTP_X_UP_FAX_ENCODINGS",
                                           "HTTP_X_UP_FAX_LIMIT",
                                           "HTTP_X_UP_SUBNO",
                                           "HTTP_X_UP_UPLINK"};
        // The Apache module sends them under the negative ids, which the
        // server stores under the same names.
        long sign = options.wapNegativeIds ? -1 : 1;
        id = CGI_HTTP_X_UP_DEVCAP_CHARSET;
        for (const char* name : kWap)
            addEnv(sign * id++, name);
    }
}

namespace {

// Notes whether any of the reply reached the real writer.
class WatchedWriter : public ReplyWriter {
public:
    explicit WatchedWriter(ReplyWriter* inner) : m_inner(inner) {}
    bool writeFirst(const char* bytes, int n, bool nonParsedHeaders) override {
        m_wrote = true;
        return m_inner->writeFirst(bytes, n, nonParsedHeaders);
    }
    bool writeMore(const char* bytes, int n) override {
        m_wrote = true;
        return m_inner->writeMore(bytes, n);
    }
    void endPart() override {
        m_wrote = true;
        m_inner->endPart();
    }
    bool wrote() const { return m_wrote; }

private:
    ReplyWriter* m_inner;
    bool m_wrote = false;
};

}  // namespace

int forwardRequest(const Forwarding& forwarding, cgiClass* cgi) {
    for (int reconnects = 0;; ++reconnects) {
        CCommCache* channel = nullptr;
        if (reconnects > kMaxReconnects || !connect_ZarvServer(*forwarding.server, &channel)) {
            cgi->removeTempFiles();
            return 0;
        }
        if (forwarding.openFd)
            *forwarding.openFd = channel->GetSocketHandle();
        int sent = startRun(channel, forwarding.password, cgi, *forwarding.header);
        if (sent != -1) {
            // A send that failed after the password exchange is most often a
            // server that stopped reading a request it refused (one over its
            // largest body): it wrote its refusal page before it closed, and
            // that page, still to be read here, says more than ours would.
            WatchedWriter writer(forwarding.writer);
            int replied = get_allreply(channel, &writer);
            // A reply that broke off before any of it was written would
            // leave an empty page that looks like success: the caller's
            // error page says what happened instead.
            sent = replied < 0 && !writer.wrote() ? 0 : 1;
        }
        if (forwarding.openFd)
            *forwarding.openFd = -1;
        if (sent == 1)
            channel->Close();
        else
            channel->Abort();
        delete channel;
        if (sent != -1) {
            cgi->removeTempFiles();
            return sent;
        }
    }
}

}  // namespace zfe
