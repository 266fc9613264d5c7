#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/core/base/html_escape.h"
#include "server/core/comm_class.h"

class CScriptValue;
class OutgoingMail;

// Names of request variables are compared without regard to case; the maps
// keep them in descending order (vxstring's operator>), and listings in
// ascending order walk them from the end.
struct NameGreater {
    bool operator()(const vxstring& a, const vxstring& b) const;
};

using CgiVarMap = std::map<vxstring, vxstring, NameGreater>;
using NameList = std::list<vxstring>;

// An uploaded file: the file name the client sent and the logical path
// ("/Temp/zarv...") of the stored copy, empty when nothing was stored.
struct UploadEntry {
    vxstring clientName;
    vxstring serverPath;
};

using UploadMap = std::map<vxstring, UploadEntry, NameGreater>;

// The files a request's uploads and raw body were stored in. They serve that
// request only: the last holder to let go removes them, which is the request
// object at the end of its request, or a background run (an asynchronous
// subroutine call) that was handed the uploads and outlives the request.
// Pages that keep an upload move or copy it elsewhere while they run. A file
// no longer at its path (moved away), or replaced there by another file, is
// left alone.
class RequestTempFiles {
public:
    RequestTempFiles() = default;
    ~RequestTempFiles();
    RequestTempFiles(const RequestTempFiles&) = delete;
    RequestTempFiles& operator=(const RequestTempFiles&) = delete;

    // Records a file this request has just created, open on `fd`.
    void add(const std::string& physicalPath, int fd);
    size_t size() const { return m_files.size(); }

private:
    struct File {
        std::string path;
        unsigned long device;
        unsigned long inode;
    };
    std::vector<File> m_files;
};

// One block of output captured while a tag collects its body. The text ends
// with a NUL at position fill, so a block never holds more than 1023 bytes.
struct OutputChunk {
    int fill = 0;
    char data[1024];
    OutputChunk* next = nullptr;
};

// A capture sink: while set on a request object it receives a copy (or, with
// captureEcho 0, all) of the page output. The base writes nothing.
class CSavedZarvOutput {
public:
    virtual ~CSavedZarvOutput() {}
    virtual int writeBytes(const char* data, int length);
    virtual int writeText(const char* text);
    virtual void getText(vxstring& out);
};

// The server's object for one request: the packet channel of the connection,
// everything the front end sent, and the sink of all page output.
class cgiClass : public commClass {
public:
    cgiClass();
    virtual ~cgiClass();
    cgiClass(const cgiClass&) = delete;
    cgiClass& operator=(const cgiClass&) = delete;

    // Delivers page bytes: dropped once outputClosed is set, else buffered.
    virtual int writeToClient(const char* data, int length);

    // Output routing.
    void writeText(const char* text);
    void writeBytes(const char* data, int length);
    int bufferReply(const char* data, int length);

    // Header block writers.
    void writeStatusLine();
    void writeExtraHeaders();
    void writeHeaders(int end);
    void writeHtmlEnd();

    // Captured output blocks and bookmarks into them.
    int addOutputChunk();
    void freeOutputChunks();
    void flushOutputChunks();
    void markOutput(OutputChunk** block, int* fill);
    void truncateOutput(OutputChunk* block, int fill);
    void takeOutputSince(OutputChunk* block, int fill, vxstring& text);

    // Variables; the value forms set the value as text and return 1 when
    // found, 0 otherwise.
    static int findVar(const CgiVarMap& map, const char* name, CScriptValue& out);
    const char* getCgiVar(const char* name) const;
    int getCgiVarValue(const char* name, CScriptValue& out) const;
    int getUrlVar(const char* name, CScriptValue& out) const;
    int getFormVar(const char* name, CScriptValue& out) const;
    int getUpload(const char* name, UploadEntry& out) const;
    int getUrlVarAt(int index, int wantName, CScriptValue& out) const;
    int getFormVarAt(int index, int wantName, CScriptValue& out) const;
    int getUploadAt(int index, int wantName, CScriptValue& out) const;
    int deleteUrlVar(const char* name);
    int deleteFormVar(const char* name);
    int countSubmittedVars(CScriptValue& out) const;
    int countUrlVars(CScriptValue& out) const;
    void cacheRemoteAddr();
    bool isLogoRequest() const;
    void parseQueryString(const char* text);

    // Debug listings. Names and values are HTML-escaped in the HTML forms and
    // the password of the HTTP authentication is never shown.
    void printCgiVarsHtml();
    void printFormVarsHtml();
    void printCookiesHtml();
    void printFormVarsText(vxstring& out) const;
    void printCookiesText(vxstring& out) const;

    int captureDepth = 0;
    int headersWritten = 0;
    OutputChunk* firstBlock = nullptr;
    OutputChunk* lastBlock = nullptr;
    unsigned long threadId = 0;
    unsigned char outputClosed = 0;
    unsigned char ownHeaders = 0;
    vxstring statusText;
    vxstring headerText;
    vxstring headerModeText;
    unsigned char soapService = 0;
    // How this request's HTML escapes treat bytes of 128 and above: as
    // UTF-8 while the Content-Type the page set last names charset=utf-8.
    HtmlCharset textCharset = HtmlCharset::Latin1;
    int socket = -1;
    unsigned char connected = 0;
    int replyFill = 0;
    char replyBuffer[1024];
    long sendTicks = 0;  // microseconds of this thread's processor time (threadCpuClock)
    // Whether sends are timed into sendTicks: only the footer's execution
    // time needs them, and each clock read is a system call.
    bool timeSends = false;
    int frontEndVersion = 0;
    int outputEnabled = 1;
    char* frontEndPlatform = nullptr;
    CgiVarMap cgiVars;
    vxstring clientAddress;
    OutgoingMail* currentMail = nullptr;
    std::vector<OutgoingMail*> outerMails;
    CgiVarMap urlVars;
    CgiVarMap formVars;
    CgiVarMap cookies;
    NameList formOrder;
    NameList uploadOrder;
    UploadMap uploads;
    // The stored files of uploads and raw body (null until one is stored);
    // shared with a background run that is given the uploads.
    std::shared_ptr<RequestTempFiles> tempFiles;
    // What the variables the front end sent took of the heap, estimated as
    // they were read (variableCost, heap_release.h): a large request's heap
    // is handed back once it has ended.
    size_t variableBytes = 0;
    int captureEcho = 1;
    CSavedZarvOutput* captureSink = nullptr;

private:
    bool appendToBlocks(const char* data, int length);
    void printMapHtml(const CgiVarMap& map, const char* skipName);
    static void printMapText(const CgiVarMap& map, const char* skipName, vxstring& out);
};

// The charset the HTML escapes of a request follow; Latin1 without one.
inline HtmlCharset htmlCharsetOf(const cgiClass* request) {
    return request != nullptr ? request->textCharset : HtmlCharset::Latin1;
}
