#pragma once
// The front ends' parsed web request: the query variables, the form fields,
// the cookies, the uploaded files (each in a temporary file) and the raw
// body of any other kind of submission. This is not the application
// server's request object; it only feeds the request sender.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/request_limits.h"
#include "common/vxstring.h"

namespace zfe {

struct KeyValue {
    vxstring name;
    vxstring value;
};

// The pairs of one list (query variables, form fields or cookies) in the
// order met. Names and values lie end to end in one buffer with two offsets
// per pair: a body of a million short fields would otherwise cost two heap
// blocks per field, many times the size of the body itself.
class KeyValueList {
public:
    size_t size() const { return m_starts.size() / 2; }
    bool empty() const { return m_starts.empty(); }
    void clear();
    // Room for `pairs` more pairs holding `bytes` more bytes in all.
    void reserve(size_t pairs, size_t bytes);
    // Appends a pair; false (nothing appended) when the list would pass the
    // reach of its offsets (4 GB), which a bounded body never does.
    bool add(const char* name, size_t nameLength, const char* value, size_t valueLength);
    std::string_view name(size_t i) const;
    std::string_view value(size_t i) const;
    // The i-th pair as strings of its own.
    KeyValue operator[](size_t i) const;

    class const_iterator {
    public:
        const_iterator(const KeyValueList* list, size_t i) : m_list(list), m_i(i) {}
        KeyValue operator*() const { return (*m_list)[m_i]; }
        const_iterator& operator++() {
            ++m_i;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_i == other.m_i; }
        bool operator!=(const const_iterator& other) const { return m_i != other.m_i; }

    private:
        const KeyValueList* m_list;
        size_t m_i;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

private:
    std::string m_text;
    std::vector<uint32_t> m_starts;  // per pair: where its name and its value start
};

struct FileTuple {
    vxstring fieldName;
    vxstring fileName;  // as the browser gave it
    vxstring tempPath;  // the temporary file holding the content
};

// Where the body bytes come from: standard input for the CGI program, the
// web server's client block for a module. Never reads past the body's
// announced length.
class BodySource {
public:
    virtual ~BodySource();
    // The next byte (0-255), or -1 at the end of the body.
    virtual int nextByte() = 0;
};

// A body on a descriptor, read in blocks but never beyond `length` bytes, so
// that whatever follows the body is left unread.
class FdBodySource : public BodySource {
public:
    FdBodySource(int fd, long length) : m_fd(fd), m_remaining(length > 0 ? length : 0) {}
    int nextByte() override;

private:
    int m_fd;
    long m_remaining;
    unsigned char m_block[4096];
    int m_blockLength = 0;
    int m_blockPos = 0;
};

// A body held in memory (tests, and bodies already read whole).
class StringBodySource : public BodySource {
public:
    explicit StringBodySource(std::string bytes) : m_bytes(std::move(bytes)) {}
    int nextByte() override;

private:
    std::string m_bytes;
    size_t m_pos = 0;
};

// Limits of the parsers.
constexpr int kMultipartLineSize = 2048;  // a line, NUL included
constexpr int kMaxNameBytes = 511;        // field and file names
constexpr int kMaxBoundaryChars = 95;     // "--" + boundary + "--" in 100 bytes
constexpr int kMaxCookieBytes = 1023;     // decoded cookie name or value
extern const char* const kUploadPrefix;   // "/tmp/upload"

// Splits name=value&name=value text into decoded pairs.
void getFormData(const char* text, std::vector<std::string>* values,
                 std::vector<std::string>* names, int* count);

// Decodes one piece of url-encoded text: '+' is a blank, '%' and one or two
// hexadecimal digits a byte; a zero byte ends the text.
std::string urlDecodePiece(const char* begin, const char* end);
// The same into `out` (cleared first), whose room is reused.
void urlDecodeInto(const char* begin, const char* end, std::string* out);

// 0 url-encoded, 1 multipart/form-data, -1 anything else.
int non_normal_form_submit(const char* contentType);

// Appends a pair; a missing value is stored as "".
int add_CGI_FormTuple(KeyValueList* list, const char* name, const char* value);
int add_CGI_FormTuple(KeyValueList* list, const std::string& name, const std::string& value);

// The text between the first double quote and the next one (or the end),
// cut at `max` bytes.
std::string get_string(const char* text, size_t max = kMaxNameBytes);

// The configured largest request body: a decimal number of bytes; no
// number, or one of 0 or less, gives kDefaultMaxRequestBody, one beyond
// kLargestMaxRequestBody that.
long parseMaxRequestBody(const char* text);

// A new temporary file "/tmp/uploadXXXXXX": created exclusively, mode 0600,
// closed on exec. The descriptor (path set), or -1.
int createUploadFile(std::string* path);

class cgiClass {
public:
    cgiClass() = default;
    ~cgiClass();
    cgiClass(const cgiClass&) = delete;
    cgiClass& operator=(const cgiClass&) = delete;

    int serverPort = 0;
    std::string queryString;
    std::string contentType;
    std::string cookieHeader;
    std::string textBody;
    bool hasTextBody = false;
    std::string rawBodyFile;  // empty: no raw-body file
    long contentLength = 0;
    int numberOfProcessors = 0;
    KeyValueList queryList;
    KeyValueList formList;
    KeyValueList cookieList;
    std::vector<FileTuple> fileList;
    vxstring sessionId;

    // Where the body comes from (not owned).
    BodySource* body = nullptr;

    // The query string into the query list, the url-encoded body (when
    // given) into the form list, the cookie header into the cookie list.
    int GetFormTuples(const char* formBody);
    // Splits text into the list; a name equal to "zvsessionid" (any case)
    // sets the session id.
    int key_name(const char* text, KeyValueList* list);
    // The cookie header text into the cookie list.
    int parseCookie(const char* text);

    // The body readers: multipart/form-data, and any other kind of body.
    // 1, or 0 when the intake failed.
    int get_multipart_data();
    int get_http_data();

    // Reading primitives over the body. ReadClientChar: false at the end.
    // ReadClientLine: the bytes up to and including the next LF, at most
    // size - 1 of them; false when the body had already ended.
    bool ReadClientChar(unsigned char* c);
    bool ReadClientLine(std::string* line, int size = kMultipartLineSize);
    // Reads lines until one holds the delimiter; false at the end of the
    // body. Lines longer than the buffer are passed over whole.
    bool skip_to_boundary(const std::string& delimiter);

    // Removes the temporary files still recorded (the sender removes each
    // after sending it; this catches a request never sent).
    void removeTempFiles();

private:
    enum CopyEnd { kMarkerFound, kBodyEnded };
    // Copies part content up to CR LF + delimiter, to fd (>= 0) or into
    // memory (zero bytes dropped).
    CopyEnd copyPartContent(const std::string& delimiter, int fd, std::string* memory);
};

}  // namespace zfe
