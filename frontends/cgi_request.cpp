/*
 * Turns one web request into the lists of cgiClass. Url-encoded text is split by forEachFormPair
 * and decoded into KeyValueList buffers, while a body is pulled a byte at a time from a
 * BodySource. get_multipart_data walks the parts line by line with ReadClientLine and
 * skip_to_boundary. It keeps form fields in memory and streams file parts through copyPartContent
 * into temporary files made by createUploadFile. get_http_data keeps any other body as text unless
 * it holds a zero byte, and then moves it to such a file. Both readers call GetFormTuples first,
 * and the temporary paths stay in fileList and rawBodyFile until removeTempFiles unlinks them.
 */
#include "frontends/cgi_request.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zfe {

const char* const kUploadPrefix = "/tmp/upload";

namespace {

// The value of one hexadecimal digit in either case, or -1, which ends a '%' escape in
// urlDecodeInto.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The boundary after "oundary=": one opening quote skipped, then up to the
// first NUL, quote, ';', CR or LF.
std::string parseBoundary(const char* text) {
    if (*text == '"')
        ++text;
    const char* end = text;
    // A CR or LF ends the boundary, so the marker built from it holds '\r' only as its first byte,
    // which copyPartContent's matching relies on.
    while (*end && *end != '"' && *end != ';' && *end != '\r' && *end != '\n')
        ++end;
    return std::string(text, end);
}

// The multipart delimiter of a header text holding "oundary=", or false when
// there is none or the boundary is too long for the parser's buffers.
bool delimiterOf(const std::string& header, std::string* delimiter) {
    // The search leaves out the first letter so that "boundary=" and "Boundary=" both match; the 8
    // skipped below is the length of "oundary=". Example: `multipart/form-data; boundary="xy"`
    // gives the delimiter "--xy".
    size_t pos = header.find("oundary=");
    if (pos == std::string::npos)
        return false;
    std::string boundary = parseBoundary(header.c_str() + pos + 8);
    // A boundary longer than kMaxBoundaryChars is treated as no boundary, and the caller then
    // gives up on the body.
    if (boundary.size() > static_cast<size_t>(kMaxBoundaryChars))
        return false;
    *delimiter = "--" + boundary;
    return true;
}

// The "name=" of a disposition line, not the tail of "filename=".
size_t findFieldName(const std::string& line) {
    size_t pos = line.find("name=");
    // Example: in `form-data; filename="a.txt"; name="f"` the first hit is the tail of
    // "filename=", preceded by "file", so the search moves on and returns the position of
    // `name="f"`.
    while (pos != std::string::npos && pos >= 4 && line.compare(pos - 4, 4, "file") == 0)
        pos = line.find("name=", pos + 1);
    return pos;
}

bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        // A write cut by a signal is retried, and a short write goes on from where it stopped; an
        // error or a zero-byte write gives false.
        ssize_t k = write(fd, data, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        data += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

BodySource::~BodySource() = default;

int FdBodySource::nextByte() {
    // A new block is read only when the last one is used up, and never more than the bytes still
    // announced, so data after the body stays on the descriptor.
    if (m_blockPos == m_blockLength) {
        if (m_remaining <= 0)
            return -1;
        size_t want = static_cast<size_t>(std::min<long>(m_remaining, sizeof m_block));
        ssize_t n;
        do {
            n = read(m_fd, m_block, want);
        } while (n < 0 && errno == EINTR);
        // End of input or a read error zeroes the remaining count, so every later call returns -1
        // without reading again.
        if (n <= 0) {
            m_remaining = 0;
            return -1;
        }
        m_remaining -= n;
        m_blockLength = static_cast<int>(n);
        m_blockPos = 0;
    }
    // The block holds unsigned bytes, so 0xFF comes back as 255 and cannot be mistaken for the end
    // value -1.
    return m_block[m_blockPos++];
}

int StringBodySource::nextByte() {
    if (m_pos >= m_bytes.size())
        return -1;
    // Cast through unsigned char for the same reason: a byte 0xFF must not read as -1.
    return static_cast<unsigned char>(m_bytes[m_pos++]);
}

void urlDecodeInto(const char* p, const char* end, std::string* out) {
    out->clear();
    // Example: "a+b%41c" decodes to "a bAc"; an escape takes at most two digits, so "%414" gives
    // "A4".
    while (p < end) {
        char c = *p++;
        if (c == '+') {
            *out += ' ';
        } else if (c == '%') {
            int value = 0;
            int digits = 0;
            while (digits < 2 && p < end && hexValue(*p) >= 0) {
                value = value * 16 + hexValue(*p++);
                ++digits;
            }
            if (value == 0)
                break;  // a zero byte ends the text
            *out += static_cast<char>(value);
        } else {
            *out += c;
        }
    }
}

std::string urlDecodePiece(const char* p, const char* end) {
    std::string out;
    urlDecodeInto(p, end, &out);
    return out;
}

namespace {

// Calls pair(name, value) for every '&'-separated piece of the text, decoded;
// the two strings are reused from one piece to the next.
template <typename PairFn>
void forEachFormPair(const char* text, PairFn pair) {
    if (text == nullptr || *text == '\0')
        return;
    std::string name, value;
    const char* p = text;
    for (;;) {
        // Example: "a=1&b&=2&" calls pair with (a,"1"), (b,""), ("","2") and, for the empty text
        // after the trailing '&', ("","").
        const char* pieceEnd = std::strchr(p, '&');
        if (pieceEnd == nullptr)
            pieceEnd = p + std::strlen(p);
        const char* eq =
            static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(pieceEnd - p)));
        urlDecodeInto(p, eq ? eq : pieceEnd, &name);
        if (eq == nullptr)
            value.clear();
        else
            urlDecodeInto(eq + 1, pieceEnd, &value);
        pair(name, value);
        if (*pieceEnd == '\0')
            break;
        p = pieceEnd + 1;
    }
}

}  // namespace

void KeyValueList::clear() {
    m_text.clear();
    m_starts.clear();
}

void KeyValueList::reserve(size_t pairs, size_t bytes) {
    m_starts.reserve(m_starts.size() + 2 * pairs);
    m_text.reserve(m_text.size() + bytes);
}

bool KeyValueList::add(const char* name, size_t nameLength, const char* value, size_t valueLength) {
    // Offsets are 32-bit, so the whole text must stay within UINT32_MAX; the check comes before
    // any push, so a refused pair leaves the list unchanged.
    if (m_text.size() + nameLength + valueLength > UINT32_MAX)
        return false;
    m_starts.push_back(static_cast<uint32_t>(m_text.size()));
    m_text.append(name, nameLength);
    m_starts.push_back(static_cast<uint32_t>(m_text.size()));
    m_text.append(value, valueLength);
    return true;
}

std::string_view KeyValueList::name(size_t i) const {
    return std::string_view(m_text).substr(m_starts[2 * i], m_starts[2 * i + 1] - m_starts[2 * i]);
}

std::string_view KeyValueList::value(size_t i) const {
    // A value runs to the start of the next pair's name, or to the end of the text for the last
    // pair. Example: after (a,"bc") and (d,"") the text is "abcd" with starts 0,1,3,4, so value(0)
    // is [1,3) "bc" and value(1) is [4,4), empty.
    size_t end = 2 * i + 2 < m_starts.size() ? m_starts[2 * i + 2] : m_text.size();
    return std::string_view(m_text).substr(m_starts[2 * i + 1], end - m_starts[2 * i + 1]);
}

KeyValue KeyValueList::operator[](size_t i) const {
    KeyValue pair;
    std::string_view n = name(i), v = value(i);
    pair.name.append(n.data(), static_cast<int>(n.size()));
    pair.value.append(v.data(), static_cast<int>(v.size()));
    return pair;
}

void getFormData(const char* text, std::vector<std::string>* values,
                 std::vector<std::string>* names, int* count) {
    values->clear();
    names->clear();
    *count = 0;
    // The count ends equal to the sizes of both vectors, one entry per '&'-separated piece.
    forEachFormPair(text, [&](const std::string& name, const std::string& value) {
        names->push_back(name);
        values->push_back(value);
        ++*count;
    });
}

int non_normal_form_submit(const char* contentType) {
    if (contentType == nullptr)
        return -1;
    // Substring tests, so parameters such as a charset after the type do not matter; the
    // url-encoded type is tested first.
    if (std::strstr(contentType, "application/x-www-form-urlencoded"))
        return 0;
    if (std::strstr(contentType, "multipart/form-data"))
        return 1;
    return -1;
}

int add_CGI_FormTuple(KeyValueList* list, const std::string& name, const std::string& value) {
    list->add(name.data(), name.size(), value.data(), value.size());
    return 1;
}

int add_CGI_FormTuple(KeyValueList* list, const char* name, const char* value) {
    return add_CGI_FormTuple(list, std::string(name ? name : ""), std::string(value ? value : ""));
}

std::string get_string(const char* text, size_t max) {
    // Example: `name="f1"; x` gives "f1"; without a closing quote the rest of the text is taken,
    // and without any quote the result is empty.
    const char* open = std::strchr(text, '"');
    if (open == nullptr)
        return std::string();
    const char* begin = open + 1;
    const char* close = std::strchr(begin, '"');
    size_t n = close ? static_cast<size_t>(close - begin) : std::strlen(begin);
    return std::string(begin, std::min(n, max));
}

long parseMaxRequestBody(const char* text) {
    // strtol stops at the first non-digit, so "2048k" reads as 2048; "abc", "0" and "-5" all give
    // the default.
    long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    if (value <= 0)
        return kDefaultMaxRequestBody;
    return std::min(value, kLargestMaxRequestBody);
}

int createUploadFile(std::string* path) {
    // mkostemp replaces the six X's in place, which is why a writable, NUL-ended copy of the
    // characters is made.
    std::string name = std::string(kUploadPrefix) + "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkostemp creates the file with O_EXCL and mode 0600.
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    // On failure the path is left as it was.
    if (fd < 0)
        return -1;
    *path = buffer.data();
    return fd;
}

cgiClass::~cgiClass() = default;

void cgiClass::removeTempFiles() {
    for (FileTuple& file : fileList) {
        if (!file.tempPath.empty())
            unlink(file.tempPath);
        file.tempPath = "";
    }
    if (!rawBodyFile.empty())
        unlink(rawBodyFile.c_str());
    rawBodyFile.clear();
}

int cgiClass::key_name(const char* text, KeyValueList* list) {
    if (text == nullptr || *text == '\0')
        return 1;
    // Decoding never lengthens a piece, so the text's size and its pieces
    // bound what the list takes: reserved once, it never grows by copying.
    size_t length = std::strlen(text);
    list->reserve(1 + static_cast<size_t>(std::count(text, text + length, '&')), length);
    forEachFormPair(text, [&](const std::string& name, const std::string& value) {
        add_CGI_FormTuple(list, name, value);
        // When several pieces name the session id, the last one wins, since each match replaces
        // the earlier value.
        if (strcasecmp(name.c_str(), "zvsessionid") == 0) {
            sessionId = "";
            sessionId.append(value.data(), static_cast<int>(value.size()));
        }
    });
    return 1;
}

int cgiClass::parseCookie(const char* text) {
    if (text == nullptr)
        return 1;
    const char* p = text;
    // Example: "a=1; b = x%20y; c" stores (a,"1"), ("b ","x y") and (c,""): blanks before a name
    // and after '=' are skipped, those before '=' stay in the name.
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0')
            break;
        const char* eq = std::strchr(p, '=');
        if (eq == nullptr) {
            // A last piece without '=' is a name without value.
            std::string name = urlDecodePiece(p, p + std::strlen(p));
            if (!name.empty())
                add_CGI_FormTuple(&cookieList, name.substr(0, kMaxCookieBytes), std::string());
            break;
        }
        std::string name = urlDecodePiece(p, eq);
        const char* v = eq + 1;
        while (*v == ' ' || *v == '\t')
            ++v;
        const char* semi = std::strchr(v, ';');
        const char* valueEnd = semi ? semi : v + std::strlen(v);
        std::string value = urlDecodePiece(v, valueEnd);
        // Pairs with an empty name are dropped; name and value are each cut to kMaxCookieBytes
        // after decoding.
        if (!name.empty())
            add_CGI_FormTuple(&cookieList, name.substr(0, kMaxCookieBytes),
                              value.substr(0, kMaxCookieBytes));
        if (semi == nullptr)
            break;
        p = semi + 1;
    }
    return 1;
}

int cgiClass::GetFormTuples(const char* formBody) {
    // The query is split before the form body, so a "zvsessionid" in a given body overrides one in
    // the query.
    key_name(queryString.c_str(), &queryList);
    if (formBody != nullptr)
        key_name(formBody, &formList);
    if (!cookieHeader.empty())
        parseCookie(cookieHeader.c_str());
    return 1;
}

// Without a body source every read counts as the end of the body.
bool cgiClass::ReadClientChar(unsigned char* c) {
    if (body == nullptr)
        return false;
    int b = body->nextByte();
    if (b < 0)
        return false;
    *c = static_cast<unsigned char>(b);
    return true;
}

bool cgiClass::ReadClientLine(std::string* line, int size) {
    line->clear();
    unsigned char c;
    // With the default size of 2048 a piece holds at most 2047 bytes; a longer line comes back in
    // pieces, only the last ending in LF.
    while (static_cast<int>(line->size()) < size - 1 && ReadClientChar(&c)) {
        *line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return !line->empty();
}

bool cgiClass::skip_to_boundary(const std::string& delimiter) {
    std::string line;
    bool inLongLine = false;
    while (ReadClientLine(&line)) {
        // Only a whole line that does not continue a long one may match, so delimiter-like text
        // inside a long line is never taken.
        bool complete = line.back() == '\n';
        if (!inLongLine && complete && contains(line, delimiter.c_str()))
            return true;
        // A piece that filled the buffer without its LF belongs to a long
        // line, which is passed over up to its end.
        inLongLine = !complete && static_cast<int>(line.size()) == kMultipartLineSize - 1;
        if (!complete && !inLongLine)
            return false;  // the body ended inside a line
    }
    return false;
}

cgiClass::CopyEnd cgiClass::copyPartContent(const std::string& delimiter, int fd,
                                            std::string* memory) {
    // The content ends at the CR LF before the delimiter, so those two bytes are not copied. Since
    // '\r' appears only at the marker's start, a mismatch can restart matching only at a '\r'.
    const std::string marker = "\r\n" + delimiter;
    std::string out;
    size_t matched = 0;
    auto emit = [&](const char* bytes, size_t n) {
        if (memory != nullptr) {
            for (size_t i = 0; i < n; ++i)
                if (bytes[i] != '\0')
                    *memory += bytes[i];
        } else {
            out.append(bytes, n);
            // File content is written in blocks of at least 8192 bytes; with a negative fd (no
            // upload file) the bytes are still read and dropped, so parsing goes on past the part.
            if (out.size() >= 8192) {
                if (fd >= 0)
                    writeAll(fd, out.data(), out.size());
                out.clear();
            }
        }
    };
    CopyEnd result = kBodyEnded;
    unsigned char c;
    while (ReadClientChar(&c)) {
        if (static_cast<char>(c) == marker[matched]) {
            if (++matched == marker.size()) {
                result = kMarkerFound;
                break;
            }
            continue;
        }
        // On a mismatch the bytes matched so far were content after all and are emitted before the
        // current byte. Example: with marker "\r\n--b", input "\r\n-x" emits "\r\n-" and then "x".
        emit(marker.data(), matched);
        matched = 0;
        if (c == '\r') {
            matched = 1;
        } else {
            char ch = static_cast<char>(c);
            emit(&ch, 1);
        }
    }
    // A body that ends in mid-match keeps those bytes as content.
    if (result == kBodyEnded)
        emit(marker.data(), matched);
    if (fd >= 0 && !out.empty())
        writeAll(fd, out.data(), out.size());
    return result;
}

int cgiClass::get_multipart_data() {
    GetFormTuples(nullptr);
    std::string delimiter;
    if (!delimiterOf(contentType, &delimiter))
        return 0;
    // Delimiters of the enclosing multiparts, innermost last, restored when a nested part's
    // closing delimiter is met.
    std::vector<std::string> outer;
    if (!skip_to_boundary(delimiter))
        return 0;

    std::string fieldName;
    std::string line;
    for (;;) {
        if (!ReadClientLine(&line))
            return 1;
        // Lines before a Content-Disposition header are passed over; a closing delimiter among
        // them ends the body at top level or returns to the enclosing multipart.
        if (!startsWith(line, "Content-Disposition:")) {
            if (startsWith(line, (delimiter + "--").c_str())) {
                if (outer.empty())
                    return 1;
                delimiter = outer.back();
                outer.pop_back();
            }
            continue;
        }

        std::string fileName;
        bool isFile = false;
        // A form-data part needs a field name and is a file when it has a filename; any other
        // disposition is taken only as an attachment with a filename, which keeps the field name
        // of the part before.
        if (contains(line, "form-data;")) {
            size_t namePos = findFieldName(line);
            if (namePos == std::string::npos)
                return 0;
            fieldName = get_string(line.c_str() + namePos + 5);
            size_t filePos = line.find("filename=");
            if (filePos != std::string::npos) {
                isFile = true;
                fileName = get_string(line.c_str() + filePos + 9);
            }
        } else {
            size_t filePos = line.find("filename=");
            if (!contains(line, "attachment;") || filePos == std::string::npos)
                return 0;
            isFile = true;
            fileName = get_string(line.c_str() + filePos + 9);
        }

        // The part's header lines, up to the empty line.
        bool nested = false;
        for (;;) {
            if (!ReadClientLine(&line))
                return 1;
            // The empty line, CR LF or LF, ends the headers; line is never empty here since
            // ReadClientLine returned true.
            if (line[0] == '\r' || line[0] == '\n')
                break;
            // A part that is itself multipart switches to its own delimiter, pushing the current
            // one unless both are equal; its first inner delimiter is then sought and its parts go
            // through this same loop.
            if (startsWith(line, "Content-Type:") && contains(line, "oundary=")) {
                std::string inner;
                if (!delimiterOf(line, &inner))
                    return 0;
                if (inner != delimiter) {
                    outer.push_back(delimiter);
                    delimiter = inner;
                }
                nested = true;
            }
        }
        if (nested) {
            if (!skip_to_boundary(delimiter))
                return 0;
            continue;
        }

        CopyEnd end;
        if (isFile) {
            std::string path;
            int fd = createUploadFile(&path);
            end = copyPartContent(delimiter, fd, nullptr);
            if (fd >= 0)
                close(fd);
            // The path joins fileList only when the part was closed by its delimiter and has a
            // field name.
            if (end == kMarkerFound && !fieldName.empty()) {
                FileTuple file;
                file.fieldName.append(fieldName.data(), static_cast<int>(fieldName.size()));
                file.fileName.append(fileName.data(), static_cast<int>(fileName.size()));
                file.tempPath.append(path.data(), static_cast<int>(path.size()));
                fileList.push_back(file);
            } else if (fd >= 0) {
                // Nobody will send it: a part without field name, or one cut
                // short by the end of the body.
                unlink(path.c_str());
            }
        } else {
            std::string content;
            // Field content is kept in memory without zero bytes and added only when its delimiter
            // was found.
            end = copyPartContent(delimiter, -1, &content);
            if (end == kMarkerFound)
                add_CGI_FormTuple(&formList, fieldName, content);
        }
        if (end == kBodyEnded)
            return 1;

        // The rest of the delimiter line that ended the content.
        if (!ReadClientLine(&line))
            return 1;
        // After a delimiter, "--" marks the last part of the current multipart: the reader ends at
        // top level or goes back to the enclosing delimiter.
        if (startsWith(line, "--")) {
            if (outer.empty())
                return 1;
            delimiter = outer.back();
            outer.pop_back();
        }
    }
}

int cgiClass::get_http_data() {
    // Only the query and cookie lists are filled; this body is not split into pairs.
    GetFormTuples(nullptr);
    std::string text;
    std::string path;
    int fd = -1;
    std::string block;
    unsigned char c;
    // Bytes stay in text until the first zero byte; from there the text so far and the rest of the
    // body, zero bytes included, go to an upload file in 8192-byte blocks.
    while (ReadClientChar(&c)) {
        if (fd < 0) {
            if (c != 0) {
                text += static_cast<char>(c);
                continue;
            }
            // The first zero byte: the body goes to a file from here on.
            fd = createUploadFile(&path);
            if (fd < 0)
                return 0;
            block = text;
            text.clear();
        }
        block += static_cast<char>(c);
        if (block.size() >= 8192) {
            if (!writeAll(fd, block.data(), block.size())) {
                close(fd);
                // A failed write removes the partial file and gives 0.
                unlink(path.c_str());
                return 0;
            }
            block.clear();
        }
    }
    // Without a zero byte the whole body becomes textBody; otherwise only rawBodyFile is set and
    // textBody stays as it was.
    if (fd < 0) {
        textBody = text;
        hasTextBody = true;
        return 1;
    }
    bool ok = writeAll(fd, block.data(), block.size());
    close(fd);
    if (!ok) {
        unlink(path.c_str());
        return 0;
    }
    rawBodyFile = path;
    return 1;
}

}  // namespace zfe
