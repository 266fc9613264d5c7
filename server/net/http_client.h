// One HTTP/1.0 request from inside a page run: kelhttp, the SOAP client and
// remote calls each make a client on the heap, set it up, call sendRequest
// and, when that succeeded, readResponse, read the results and delete it.
// The plain client speaks TCP; httpsClient replaces the transport with the
// SSL module and tunnels through a proxy with CONNECT.
//
// The client never follows redirects, never decodes chunked bodies and makes
// exactly one connection. Every text that ends up in the request head has CR,
// LF and NUL removed when it is set, so no value can add a header line.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class httpClient {
public:
    httpClient();
    virtual ~httpClient();
    httpClient(const httpClient&) = delete;
    httpClient& operator=(const httpClient&) = delete;

    // The virtual operations, in their fixed order.
    virtual void setClientCertificate(const char* certificateFile, const char* keyFile);
    virtual void setVerifyServer(int mode);
    virtual int sendData(void* sslHandle, int* socketHolder, const char* bytes, int length,
                         int timeout);
    virtual int sendPostFile(int bodyLength);
    virtual int sendRequest(std::string& request);
    virtual int readResponseHeaders();
    virtual int readResponseBody();
    virtual int readResponse();

    // Setters; each copies its arguments.
    void setThreadId(int threadId) { threadId_ = threadId; }
    // 0, and sendRequest refuses to connect, when the URL (after cleanUrl)
    // does not begin with "http://" or "https://": a misspelt https must not
    // send the request and its credentials in clear text. Host, port and
    // path are split all the same.
    int setUrl(const char* url);
    void setProxy(const char* proxy, const char* user, const char* password);
    void setContentType(const char* type);
    void setMethod(const char* method);
    void setCredentials(const char* user, const char* password);
    void setBody(const char* body);
    void setBody(const std::string& body) { body_ = body; }
    void setPostFile(const char* path);
    void setResultFile(const char* path);
    void setCharset(const char* charset);
    void addHeader(const char* name, const char* value);
    // Names and values arrive URL-encoded where the caller wants it.
    int addUrlParam(const char* name, const char* value);
    int addFormField(const char* name, const char* value);
    int addCookie(const char* name, const char* value);

    // Results.
    const std::string& responseBody() const { return responseBody_; }
    const std::string& responseContentType() const { return responseContentType_; }
    const std::string& sslCipher() const { return cipher_; }
    int bodyLength() const;

    // Read directly by the callers.
    int timeout;         // seconds; 0 or less: [Admin] SocketTimeout
    int statusCode = 0;  // 0 until a status line was read
    std::string reasonText;
    int contentLength = -1;  // -1: no Content-Length header
    std::string headText;    // the response head as received
    std::string errorText;

    // What setUrl and setProxy made of their texts (for the tests and SOAP).
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::string& proxyHost() const { return proxyHost_; }
    int proxyPort() const { return proxyPort_; }

protected:
    friend void parseResponseHeaders(httpClient& client);

    // The head up to and including the credentials lines (the request line
    // carries the scheme and host only for a plain request through a proxy).
    std::string requestLine(bool absoluteForm) const;
    // "Host:" to the empty line.
    std::string headTail() const;
    // "Proxy-authorization: Basic ..." with CR LF, or "" without a proxy user.
    std::string proxyAuthorizationLine() const;
    // Connects to the target, or to the proxy when one is set.
    bool connectTransport();
    // Sends the head with the body (form fields, else the post file, else
    // the body text) in one write; a post file's further blocks follow.
    int sendHeadAndBody(const std::string& head);
    // Sends `message` with the post file's first block after it, then the
    // file's further blocks; 0 when the file cannot be read or a send fails.
    int sendFileAfter(std::string& message);
    // The head text is complete (CR LF CR LF, LF LF or CR CR at its end).
    static bool headComplete(const std::string& head);
    // Waits until the socket is readable: 1 ready, 0 time-out, -1 error.
    int waitReadable() const;
    // Opens the result file, or says the body is kept in memory.
    bool openResultFile();
    // Keeps or writes one piece of the body.
    bool takeBodyPiece(const char* bytes, int count);
    // Takes the body bytes read with the head as the first piece, unless
    // nothing is announced (`remaining` 0); `remaining` counts them.
    bool takeBodyStart(int& remaining);
    // Closes the result file; with `failed` it is removed too.
    void finishResultFile(bool failed);
    int effectiveTimeout() const;
    // True, with the error text set, when setUrl did not take the URL.
    bool refuseUrl();

    int socket_ = -1;
    void* sslHandle_ = nullptr;
    bool urlTaken_ = false;
    int threadId_ = 0;
    int method_ = 1;  // 1 GET, 3 POST
    int port_ = 80;
    int proxyPort_ = 80;
    std::string protocol_ = "1.0";
    std::string host_;
    std::string path_ = "/";
    std::string contentType_;
    std::string postFile_;
    std::string resultFile_;
    std::string user_;
    std::string password_;
    std::string proxyHost_;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::string urlParams_;
    std::string formFields_;
    std::string cookieHeader_;
    std::string body_;
    std::string charset_;
    std::vector<std::pair<std::string, std::string>> extraHeaders_;
    std::string responseContentType_;
    std::string cipher_;
    std::string responseBody_;

    // The body being read: its first bytes, read in the head's block, and
    // where it goes.
    std::string bodyStart_;
    FILE* resultStream_ = nullptr;
    bool keepBodyText_ = false;
};

class httpsClient : public httpClient {
public:
    httpsClient();
    ~httpsClient() override;

    void setClientCertificate(const char* certificateFile, const char* keyFile) override;
    void setVerifyServer(int mode) override;
    int sendData(void* sslHandle, int* socketHolder, const char* bytes, int length,
                 int timeout) override;
    int sendRequest(std::string& request) override;
    int readResponseHeaders() override;
    int readResponseBody() override;
    int readResponse() override;

    // CONNECT through the proxy on the plain socket; 1 when it answered 2xx,
    // else 0 with the reason (a refusal names the status line it sent).
    int openProxyTunnel(int* socketHolder);
    // One read through the module; "SSL is not enabled" and 0 without it.
    int sslRead(void* sslHandle, int* socketHolder, char* buffer, int capacity, int timeout);

private:
    int verifyMode_ = 2;
    std::string certificateFile_;
    std::string keyFile_;
};

// Parses a complete response head into the client's status code, reason,
// content type and content length (shared by both clients; a reader of
// outside input, so it is also a fuzz target).
void parseResponseHeaders(httpClient& client);

// The status code of a CONNECT reply's first line; -1 when it has none.
int parseTunnelStatus(const std::string& head);

// The URL as a browser reads it before anything else: ASCII tab, LF and CR
// removed wherever they stand, blanks and control characters (up to 0x20)
// cut off both ends.
std::string cleanUrl(const char* url);

// The scheme a URL names after cleanUrl: "http://" or "https://" (any case)
// at its start; None for any other beginning.
enum class UrlScheme { None, Http, Https };
UrlScheme urlScheme(const char* url);

// Whether the URL names the https scheme (urlScheme).
bool isHttpsUrl(const char* url);

// The client for a request to `url`: httpsClient when `secure` is non-zero
// or the URL is an https one, so that such a URL never goes out in clear
// text; else httpClient. The caller deletes it (destroyHttpClient).
httpClient* newHttpClientFor(const char* url, int secure);

// Deletes a client through its virtual destructor (a null one is ignored).
void destroyHttpClient(httpClient* client);
