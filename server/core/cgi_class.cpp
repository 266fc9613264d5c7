/*
 * The request object's output and variables. Page output goes through writeBytes: into a capture
 * sink, into a linked list of captured blocks while captureDepth is positive, or into a reply
 * buffer that bufferReply sends as body packets once it would overflow. Header writers emit the
 * status text, Content-Type and extra headers once each and then clear them. The variable maps
 * (CGI, URL, form, uploads, cookies) answer lookups by name or by index; parseQueryString fills
 * the URL map, and the listings mask AUTH_PASS. RequestTempFiles unlinks recorded files at
 * destruction, but only those whose path still names the same file.
 */
#include "server/core/cgi_class.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server/core/base/html_escape.h"
#include "server/core/base/cpu_clock.h"
#include "server/core/fe_protocol.h"
#include "server/core/base/scoped_flag.h"
#include "server/core/base/script_value.h"

namespace {

const int kReplyLimit = 1023;  // the reply buffer never holds 1024 bytes
// appendToBlocks fills each block to at most this many bytes and always writes a NUL after them,
// so a block's data can also be read as C text.
const int kBlockLimit = 1023;  // a captured block keeps room for its NUL

// The password of the HTTP authentication is never shown in a listing.
bool isHiddenVar(const vxstring& name) {
    return strcasecmp(name, "AUTH_PASS") == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes one part of a query text up to any of the stop characters: "+" is
// a blank, "%" with one or two hexadecimal digits the byte they give; a "%"
// without a digit and a decoded NUL are dropped.
const char* decodeQueryPart(const char* p, const char* stops, vxstring& out) {
    // Example with stops "=": "a+b%41%=c" gives "a bA" and returns at the "=". The "%" before "="
    // has no digit and is dropped. "%4g" gives byte 4 followed by "g".
    while (*p && std::strchr(stops, *p) == nullptr) {
        char c = *p++;
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            int value = 0;
            int digits = 0;
            // At most two digits are taken, so "%414" gives "A" and then "4".
            while (digits < 2 && hexValue(*p) >= 0) {
                value = value * 16 + hexValue(*p++);
                ++digits;
            }
            if (digits > 0 && value != 0)
                out += static_cast<char>(value);
        } else {
            out += c;
        }
    }
    return p;
}

}  // namespace

// Device and inode are recorded now, so the destructor can tell whether the path still names this
// file. When fstat fails, the file is not recorded and is never removed.
void RequestTempFiles::add(const std::string& physicalPath, int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return;
    m_files.push_back({physicalPath, static_cast<unsigned long>(info.st_dev),
                       static_cast<unsigned long>(info.st_ino)});
}

RequestTempFiles::~RequestTempFiles() {
    // lstat examines the path itself, so a symbolic link or a different file standing there now
    // does not match and is left in place.
    for (const File& file : m_files) {
        struct stat info {};
        if (lstat(file.path.c_str(), &info) == 0 &&
            static_cast<unsigned long>(info.st_dev) == file.device &&
            static_cast<unsigned long>(info.st_ino) == file.inode)
            unlink(file.path.c_str());
    }
}

// True when a sorts after b without regard to case; a map ordered by this holds its names in
// descending order.
bool NameGreater::operator()(const vxstring& a, const vxstring& b) const {
    return strcasecmp(static_cast<const char*>(a), static_cast<const char*>(b)) > 0;
}

int CSavedZarvOutput::writeBytes(const char*, int) {
    return 0;
}

int CSavedZarvOutput::writeText(const char*) {
    return 0;
}

void CSavedZarvOutput::getText(vxstring&) {}

// headerModeText starts as "0". writeStatusLine writes it first and then clears it, so it goes out
// only once.
cgiClass::cgiClass() : headerModeText("0") {}

cgiClass::~cgiClass() {
    std::free(frontEndPlatform);
    freeOutputChunks();
}

// ---------------------------------------------------------------- output

int cgiClass::writeToClient(const char* data, int length) {
    // After the output is closed, every write is dropped but still reported as done (1).
    if (outputClosed)
        return 1;
    return bufferReply(data, length);
}

void cgiClass::writeText(const char* text) {
    if (text == nullptr)
        return;
    writeBytes(text, static_cast<int>(std::strlen(text)));
}

// Routing: a sink without echo takes everything. While blocks are being captured, the bytes go to
// the blocks and also to the sink when one is set. Otherwise they go to the client and then to any
// sink.
void cgiClass::writeBytes(const char* data, int length) {
    if (!outputEnabled || data == nullptr || length < 0)
        return;
    if (captureSink != nullptr && captureEcho == 0) {
        captureSink->writeBytes(data, length);
        return;
    }
    if (captureDepth > 0) {
        // A block that could not be had dropped the rest, and the sink with it.
        if (appendToBlocks(data, length) && captureSink != nullptr)
            captureSink->writeBytes(data, length);
        return;
    }
    writeToClient(data, length);
    if (captureSink != nullptr)
        captureSink->writeBytes(data, length);
}

// Example: 1500 bytes into an empty list fill one block with 1023 bytes and a second with 477.
// false means a block could not be allocated; the bytes copied before that stay.
bool cgiClass::appendToBlocks(const char* data, int length) {
    if (lastBlock == nullptr && !addOutputChunk())
        return false;
    int done = 0;
    while (done < length) {
        OutputChunk* block = lastBlock;
        int room = kBlockLimit - block->fill;
        if (room == 0) {
            if (!addOutputChunk())
                return false;
            continue;
        }
        int piece = length - done < room ? length - done : room;
        std::memcpy(block->data + block->fill, data + done, piece);
        block->fill += piece;
        block->data[block->fill] = '\0';
        done += piece;
    }
    return true;
}

// Example: with replyFill 1000 and length 100, 1100 exceeds 1023, so the 1000 bytes go out as one
// packet and the 100 start a fresh buffer. A write of 1024 bytes or more is sent directly after
// the flush. Without a connection the buffered bytes are discarded. 0 only when a send fails.
int cgiClass::bufferReply(const char* data, int length) {
    if (replyFill + length <= kReplyLimit) {
        std::memcpy(replyBuffer + replyFill, data, length);
        replyFill += length;
        return 1;
    }
    // The thread CPU time of a flush is added to sendTicks only when timeSends is set.
    long started = timeSends ? threadCpuClock() : 0;
    if (connected) {
        // Sent even when empty: the wire shows an empty body before a large one.
        if (!sendBodyPacket(*this, socket, replyBuffer, replyFill))
            return 0;
    }
    replyFill = 0;
    if (length < 1024) {
        std::memcpy(replyBuffer, data, length);
        replyFill = length;
    } else if (connected) {
        if (!sendBodyPacket(*this, socket, data, length))
            return 0;
    }
    if (timeSends)
        sendTicks += threadCpuClock() - started;
    return 1;
}

void cgiClass::writeStatusLine() {
    CScopedFlag on(&outputEnabled, 1);  // whatever the page set
    // Each text is written once and cleared, so a second call adds nothing.
    if (!headerModeText.empty()) {
        writeText(headerModeText);
        headerModeText.clear();
    }
    if (!statusText.empty()) {
        writeText("Status: ");
        writeText(statusText);
        statusText.clear();
    }
}

void cgiClass::writeExtraHeaders() {
    if (headerText.empty())
        return;
    CScopedFlag on(&outputEnabled, 1);  // whatever the page set
    writeText(headerText);
    // The early return guarantees headerText is not empty, so length() - 1 is a valid index. CRLF
    // is added only when the text does not already end a line.
    if (headerText.charAt(headerText.length() - 1) != '\n')
        writeText("\r\n");
    headerText.clear();
}

void cgiClass::writeHeaders(int end) {
    CScopedFlag on(&outputEnabled, 1);  // whatever the page set
    writeStatusLine();
    // When ownHeaders is set, the default Content-Type is not written.
    if (!ownHeaders)
        writeText("Content-Type: text/html\r\n");
    writeExtraHeaders();
    // A non-zero end writes the blank line that closes the header block.
    if (end)
        writeText("\r\n");
}

void cgiClass::writeHtmlEnd() {
    writeText("</HTML>");
}

// ---------------------------------------------------------------- captured blocks

int cgiClass::addOutputChunk() {
    // nothrow: a failed allocation returns 0 instead of throwing; appendToBlocks then drops the
    // rest of the write.
    OutputChunk* block = new (std::nothrow) OutputChunk;
    if (block == nullptr)
        return 0;
    block->data[0] = '\0';
    if (lastBlock == nullptr)
        firstBlock = block;
    else
        lastBlock->next = block;
    lastBlock = block;
    return 1;
}

void cgiClass::freeOutputChunks() {
    while (firstBlock != nullptr) {
        OutputChunk* next = firstBlock->next;
        delete firstBlock;
        firstBlock = next;
    }
    lastBlock = nullptr;
}

void cgiClass::flushOutputChunks() {
    for (OutputChunk* block = firstBlock; block != nullptr; block = block->next)
        writeToClient(block->data, block->fill);
}

// Records the current end of the captured output for truncateOutput or takeOutputSince. A null
// block means nothing was captured yet, and truncating to it frees every block.
void cgiClass::markOutput(OutputChunk** block, int* fill) {
    *block = lastBlock;
    *fill = lastBlock ? lastBlock->fill : 0;
}

void cgiClass::truncateOutput(OutputChunk* block, int fill) {
    if (block == nullptr) {
        freeOutputChunks();
        return;
    }
    OutputChunk* rest = block->next;
    while (rest != nullptr) {
        OutputChunk* next = rest->next;
        delete rest;
        rest = next;
    }
    block->next = nullptr;
    lastBlock = block;
    // A fill outside 0 to the block's fill only drops the later blocks and leaves this block's
    // bytes as they are.
    if (fill >= 0 && fill <= block->fill) {
        block->fill = fill;
        block->data[fill] = '\0';
    }
}

// Example: with a mark of (B, 10), the text from offset 10 of B through every later block is
// appended, and the capture is then cut back to the mark.
void cgiClass::takeOutputSince(OutputChunk* block, int fill, vxstring& text) {
    OutputChunk* from = block ? block : firstBlock;
    int offset = block ? fill : 0;
    for (OutputChunk* b = from; b != nullptr; b = b->next) {
        if (b->fill > offset)
            text.append(b->data + offset, b->fill - offset);
        offset = 0;
    }
    truncateOutput(block, fill);
}

// ---------------------------------------------------------------- variables

int cgiClass::findVar(const CgiVarMap& map, const char* name, CScriptValue& out) {
    // On a hit the value is given as a string and 1 is returned; on a miss out is left unchanged.
    auto it = map.find(vxstring(name));
    if (it == map.end())
        return 0;
    out.setString(it->second);
    return 1;
}

const char* cgiClass::getCgiVar(const char* name) const {
    auto it = cgiVars.find(vxstring(name));
    if (it == cgiVars.end())
        return nullptr;
    return it->second;
}

int cgiClass::getCgiVarValue(const char* name, CScriptValue& out) const {
    return findVar(cgiVars, name, out);
}

int cgiClass::getUrlVar(const char* name, CScriptValue& out) const {
    return findVar(urlVars, name, out);
}

// A name found only among the uploads gives the upload's client file name.
int cgiClass::getFormVar(const char* name, CScriptValue& out) const {
    if (findVar(formVars, name, out))
        return 1;
    auto it = uploads.find(vxstring(name));
    if (it == uploads.end())
        return 0;
    out.setString(it->second.clientName);
    return 1;
}

int cgiClass::getUpload(const char* name, UploadEntry& out) const {
    auto it = uploads.find(vxstring(name));
    if (it == uploads.end())
        return 0;
    out = it->second;
    return 1;
}

int cgiClass::getUrlVarAt(int index, int wantName, CScriptValue& out) const {
    // Ascending order is the map walked from its end.
    int i = 0;
    // Index 0 is the smallest name; an index past the end, or a negative one, gives 0.
    for (auto it = urlVars.rbegin(); it != urlVars.rend(); ++it, ++i) {
        if (i == index) {
            out.setString(wantName ? it->first : it->second);
            return 1;
        }
    }
    return 0;
}

namespace {

// A linear walk of the list in its own order; nullptr when the index is out of range.
const vxstring* nameAt(const NameList& list, int index) {
    int i = 0;
    for (const vxstring& name : list) {
        if (i++ == index)
            return &name;
    }
    return nullptr;
}

}  // namespace

int cgiClass::getFormVarAt(int index, int wantName, CScriptValue& out) const {
    const vxstring* name = nameAt(formOrder, index);
    if (name == nullptr)
        return 0;
    if (wantName) {
        out.setString(*name);
        return 1;
    }
    return findVar(formVars, *name, out);
}

int cgiClass::getUploadAt(int index, int wantName, CScriptValue& out) const {
    const vxstring* name = nameAt(uploadOrder, index);
    if (name == nullptr)
        return 0;
    if (wantName) {
        out.setString(*name);
        return 1;
    }
    auto it = uploads.find(*name);
    if (it == uploads.end())
        return 0;
    out.setString(it->second.clientName);
    return 1;
}

int cgiClass::deleteUrlVar(const char* name) {
    return urlVars.erase(vxstring(name)) > 0 ? 1 : 0;
}

int cgiClass::deleteFormVar(const char* name) {
    // A form variable is removed first; an upload with the same name goes only when no form
    // variable had it.
    if (formVars.erase(vxstring(name)) > 0)
        return 1;
    return uploads.erase(vxstring(name)) > 0 ? 1 : 0;
}

int cgiClass::countSubmittedVars(CScriptValue& out) const {
    // Counts URL variables, form variables and uploads; cookies and CGI variables are not
    // included.
    out.setInt(static_cast<int>(urlVars.size() + formVars.size() + uploads.size()));
    return 1;
}

int cgiClass::countUrlVars(CScriptValue& out) const {
    out.setInt(static_cast<int>(urlVars.size()));
    return 1;
}

void cgiClass::cacheRemoteAddr() {
    const char* address = getCgiVar("REMOTE_ADDR");
    if (address != nullptr)
        clientAddress = address;
}

bool cgiClass::isLogoRequest() const {
    // True only for exactly two URL variables, where the smaller name is "logo" (compared with
    // case) and the other variable's value is "/.kls".
    if (urlVars.size() != 2)
        return false;
    // Descending order: the smaller name is the second entry.
    const auto& larger = *urlVars.begin();
    const auto& smaller = *urlVars.rbegin();
    return std::strcmp(smaller.first, "logo") == 0 && std::strcmp(larger.second, "/.kls") == 0;
}

// Example: " a=1=2&b" gives a = "1=2" and b = "". Blanks are skipped before a name and after "=";
// a pair with an empty name, such as "=x" or the gap in "&&", is skipped.
void cgiClass::parseQueryString(const char* text) {
    const char* p = text ? text : "";
    while (*p) {
        while (*p == ' ')
            ++p;
        vxstring name;
        p = decodeQueryPart(p, "=", name);
        vxstring value;
        if (*p == '=') {
            ++p;
            while (*p == ' ')
                ++p;
            p = decodeQueryPart(p, "&", value);
        }
        // A last pair without "=" is kept as a name with an empty value.
        if (!name.empty())
            addVariable(urlVars, nullptr, name, value, nullptr);
        if (*p == '&')
            ++p;
    }
}

// ---------------------------------------------------------------- listings

void cgiClass::printMapHtml(const CgiVarMap& map, const char* skipName) {
    vxstring escaped;
    // Walking backwards lists the names in ascending order. skipName is compared with case, and
    // one escape buffer is reused for every name and value.
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        if (skipName != nullptr && std::strcmp(it->first, skipName) == 0)
            continue;
        htmlEscapeText(escaped, it->first, 0, textCharset);
        writeText(escaped);
        writeText("=");
        if (isHiddenVar(it->first)) {
            writeText("********");
        } else {
            htmlEscapeText(escaped, it->second, 0, textCharset);
            writeText(escaped);
        }
        writeText("<BR>");
    }
}

void cgiClass::printMapText(const CgiVarMap& map, const char* skipName, vxstring& out) {
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        if (skipName != nullptr && std::strcmp(it->first, skipName) == 0)
            continue;
        out += it->first;
        out += "=";
        out += isHiddenVar(it->first) ? "********" : static_cast<const char*>(it->second);
        out += "\n";
    }
}

void cgiClass::printCgiVarsHtml() {
    writeText("<BR><B>The CGI Variables:</B><BR>");
    printMapHtml(cgiVars, nullptr);
}

void cgiClass::printFormVarsHtml() {
    writeText("<BR><B>The URL and Form Variables:</B><BR>");
    printMapHtml(urlVars, nullptr);
    printMapHtml(formVars, nullptr);
}

void cgiClass::printCookiesHtml() {
    writeText("<BR><B>The Cookie Variables:</B><BR>");
    // The CLIENTUCID cookie is left out of the listing.
    printMapHtml(cookies, "CLIENTUCID");
}

void cgiClass::printFormVarsText(vxstring& out) const {
    // The assignment replaces whatever out held, whereas printMapText only appends to it.
    out = "The URL and Form Variables:\n";
    printMapText(urlVars, nullptr, out);
    printMapText(formVars, nullptr, out);
}

void cgiClass::printCookiesText(vxstring& out) const {
    out = "The Cookie Variables:\n";
    printMapText(cookies, "CLIENTUCID", out);
}
