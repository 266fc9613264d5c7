#include "server/core/fe_protocol.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/cgi_var_ids.h"
#include "server/core/busy_count.h"
#include "server/core/base/file_utils.h"
#include "server/core/heap_release.h"
#include "server/core/settings/front_end_settings.h"
#include "server/core/temp_dir.h"
#include "server/core/base/log.h"
#include "server/core/password_guard.h"
#include "server/core/base/secret_compare.h"

namespace {

// A packet buffer from ReadPkt, freed when it goes out of scope.
struct PacketFree {
    void operator()(char* p) const { std::free(p); }
};
using Packet = std::unique_ptr<char, PacketFree>;

// Reads one packet of the request proper (after the password), capped by
// [Admin] MaxPacketSize. False on a failed read or an oversized packet.
bool readRequestPacket(cgiClass* request, Packet& packet, int* length = nullptr) {
    char* raw = nullptr;
    int n = request->ReadPkt(request->socket, &raw, largePacketCap());
    packet.reset(raw);
    if (n < 0 || raw == nullptr)
        return false;
    if (length != nullptr)
        *length = n;
    return true;
}

// Reads a packet that carries a word or a number of the protocol (the
// version, "__BeginCGI", a count, the raw-body flag): a few bytes, held to
// the cap the password has. Such packets count against no other limit, so
// a large one would otherwise be gathered up to MaxPacketSize.
bool readWordPacket(cgiClass* request, Packet& packet) {
    char* raw = nullptr;
    int n = request->ReadPkt(request->socket, &raw, kCommSmallCap);
    packet.reset(raw);
    return n >= 0 && raw != nullptr;
}

long decimalValue(const char* text) {
    return std::strtol(text ? text : "", nullptr, 10);
}

// The file an upload is stored in, closed when the upload ends.
struct UploadFile {
    FILE* file = nullptr;
    ~UploadFile() {
        if (file != nullptr)
            std::fclose(file);
    }
};

// Reads a packet of at most what the budget leaves and `overhead` bytes
// more. A packet over that is logged as a refusal of MaxRequestBody, one
// over MaxPacketSize (when that is the lower) as a packet too large: the
// log names the limit that refused it. Nothing is counted here.
bool readBudgetedPacket(cgiClass* request, Packet& packet, BodyBudget& budget, int overhead,
                        int* length) {
    int cap = budget.packetCap(overhead);
    if (cap >= largePacketCap())
        return readRequestPacket(request, packet, length);
    char* raw = nullptr;
    bool overCap = false;
    int n = request->ReadPktUnder(request->socket, &raw, cap, &overCap);
    packet.reset(raw);
    if (overCap)
        return budget.refuse();
    if (n < 0 || raw == nullptr)
        return false;
    *length = n;
    return true;
}

// Reads a packet that holds body bytes (and `overhead` bytes that are not:
// the flag byte of a chunk) and counts them against the budget, when there
// is one.
bool readBodyPacket(cgiClass* request, Packet& packet, BodyBudget* budget, int overhead,
                    int* length = nullptr) {
    if (budget == nullptr)
        return readRequestPacket(request, packet, length);
    int n = 0;
    if (!readBudgetedPacket(request, packet, *budget, overhead, &n))
        return false;
    if (length != nullptr)
        *length = n;
    return budget->charge(n > overhead ? n - overhead : 0);
}

// What a CGI variable's packet may hold beyond what the budget leaves, so
// that the closing "__EndCGI", which is not counted, is read whatever is
// left. A packet that goes over is refused once it has been weighed.
constexpr int kCgiEndBytes = 16;

}  // namespace

int BodyBudget::packetCap(int overhead) const {
    long cap = m_left + 1 +
               overhead;  // one byte more than fits: an excess is seen, not mistaken for a cut
    return static_cast<int>(std::min<long>(largePacketCap(), std::max<long>(cap, overhead)));
}

bool BodyBudget::charge(long bytes) {
    m_left -= bytes;
    return m_left >= 0 || refuse();
}

bool BodyBudget::refuse() {
    m_left = -1;
    std::string line = "Error: Refused a request carrying more than [Admin] MaxRequestBody (" +
                       std::to_string(m_limit) +
                       " bytes) of CGI variables, query-string variables, form fields, cookies, "
                       "uploads and body";
    add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
    return false;
}

bool FieldBudget::take(long count) {
    if (count <= 0)
        return true;
    if (count <= m_left) {
        m_left -= count;
        return true;
    }
    std::string line = "Error: Refused a request carrying more than [Admin] MaxRequestFields (" +
                       std::to_string(m_limit) +
                       " fields) of query-string variables, form fields, cookies and uploads";
    add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
    m_left = 0;
    return false;
}

bool checkClientPassword(const char* password, unsigned long tid) {
    const std::string& configured = frontEndSettings.ZarvServerPassword;
    bool accepted;
    if (configured.empty())
        accepted = password == nullptr || password[0] == '\0';
    else
        accepted = password != nullptr && sameSecretTextIgnoreCase(password, configured.c_str());
    // Neither password is written: only whether one came and what was decided.
    std::string line = "  Zarvel client password: ";
    line += password != nullptr && password[0] != '\0' ? "given" : "none";
    line += accepted ? ", accepted\n" : ", refused\n";
    add_log_file(static_cast<int>(tid), LOG_LEVEL_TRACE, line.c_str());
    return accepted;
}

bool isStopAllowed(int socket) {
    if (!frontEndSettings.ZarvServerPassword.empty())
        return true;
    sockaddr_storage address{};
    socklen_t addressLength = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
        address.ss_family != AF_UNIX)
        return false;
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0)
        return false;
    return peer.uid == 0 || peer.uid == geteuid();
}

bool closesAfterReply(int frontEndVersion) {
    return frontEndVersion == 34 || frontEndVersion == 35;
}

void setFrontEndPlatform(cgiClass* request, const char* packet) {
    const char* comma = std::strchr(packet, ',');
    long code = comma ? decimalValue(comma + 1) : static_cast<long>(PLATFORM_NT);
    std::free(request->frontEndPlatform);
    request->frontEndPlatform = strdup(frontEndPlatformName(code));
}

int setCgiVarById(long id, const char* value, cgiClass* request) {
    const char* name = cgiVarNameForId(id);
    if (name == nullptr)
        return 1;
    request->cgiVars[vxstring(name)] = value;
    const char* second = cgiVarSecondName(id);
    if (second != nullptr)
        request->cgiVars[vxstring(second)] = value;
    return 1;
}

void addVariable(CgiVarMap& map, CgiVarMap::iterator* out, const vxstring& name,
                 const vxstring& value, NameList* order) {
    auto it = map.find(name);
    if (it == map.end()) {
        it = map.emplace(name, value).first;
        if (order != nullptr)
            order->push_back(name);
    } else {
        it->second += ",";
        it->second += value;
    }
    if (out != nullptr)
        *out = it;
}

bool hasMaskSuffix(const char* start, const char* pos) {
    for (const char* p = pos - 1; p > start; --p) {
        if (*p == '_' && std::strncmp(p, "_MASK", 5) == 0)
            return true;
    }
    return false;
}

int readVariableList(cgiClass* request, CgiVarMap& map, NameList* order, BodyBudget* budget,
                     FieldBudget* fields) {
    Packet countPacket;
    if (!readWordPacket(request, countPacket))
        return 0;
    long count = decimalValue(countPacket.get());
    if (fields != nullptr && !fields->take(count))
        return 0;
    for (long i = 0; i < count; ++i) {
        Packet name, value;
        int nameLength = 0;
        int valueLength = 0;
        if (!readBodyPacket(request, name, budget, 0, &nameLength) ||
            !readBodyPacket(request, value, budget, 0, &valueLength))
            return 0;
        request->variableBytes += variableCost(nameLength, valueLength);
        const char* text = name.get();
        const char* equals = std::strchr(text, '=');
        if (equals != nullptr && hasMaskSuffix(text, equals)) {
            // A field mask: the mask's commas are doubled so the value can
            // still be split at the single comma before the field's value.
            vxstring stored;
            for (const char* p = equals + 1; *p; ++p) {
                stored += *p;
                if (*p == ',')
                    stored += ',';
            }
            stored += ",";
            stored += value.get();
            vxstring key;
            key.append(text, static_cast<int>(equals - text));
            addVariable(map, nullptr, key, stored, order);
            continue;
        }
        const char* dot = std::strchr(text, '.');
        if (dot != nullptr && (strcasecmp(dot + 1, "x") == 0 || strcasecmp(dot + 1, "y") == 0)) {
            // The two halves of an image button also give the button's name.
            request->variableBytes += variableCost(nameLength, valueLength);
            vxstring button;
            button.append(text, static_cast<int>(dot - text));
            addVariable(map, nullptr, button, vxstring(value.get()), order);
        }
        addVariable(map, nullptr, vxstring(text), vxstring(value.get()), order);
    }
    return 1;
}

void addUploadEntry(UploadMap& map, UploadMap::iterator* out, const vxstring& field,
                    const UploadEntry& entry, NameList& order) {
    auto it = map.find(field);
    if (it == map.end()) {
        it = map.emplace(field, entry).first;
        order.push_back(field);
    } else {
        it->second.clientName += ",";
        it->second.clientName += entry.clientName;
        it->second.serverPath += ",";
        it->second.serverPath += entry.serverPath;
    }
    if (out != nullptr)
        *out = it;
}

int receiveUploadFile(char** serverPath, const char* clientName, cgiClass* request,
                      BodyBudget* budget) {
    *serverPath = nullptr;
    bool storing = clientName != nullptr && clientName[0] != '\0';
    UploadFile upload;
    std::string logicalPath;
    if (storing) {
        std::string physicalPath;
        int fd = -1;
        // Made exclusively with mode 0600: nobody else can read or plant it.
        if (makeTempFile(logicalPath, physicalPath, &fd)) {
            // Owned by the request from now on: a request that fails or ends
            // takes the file with it.
            if (request->tempFiles == nullptr)
                request->tempFiles = std::make_shared<RequestTempFiles>();
            request->tempFiles->add(physicalPath, fd);
            upload.file = fdopen(fd, "wb");
            if (upload.file == nullptr)
                close(fd);
        }
        if (upload.file == nullptr) {
            std::string folder;
            if (!getTempDir(folder)) {
                add_log_file(0, LOG_LEVEL_ERROR,
                             "Error: No logical path /temp defined in [File IO] section of "
                             "zarvsvr.ini\n");
            } else {
                std::string line = "Error: Failed to open file " +
                                   (physicalPath.empty() ? folder + "/zarv..." : physicalPath) +
                                   " for writing\n";
                add_log_file(0, LOG_LEVEL_ERROR, line.c_str());
            }
            return 0;
        }
    }
    for (;;) {
        Packet chunk;
        int length = 0;
        if (!readBodyPacket(request, chunk, budget, 1, &length))
            return 0;
        if (length == 0 || chunk.get()[0] == '\0')
            break;
        // A chunk that carries no data counts its flag byte: chunks of
        // nothing would otherwise go on without end, uncounted.
        if (length == 1 && budget != nullptr && !budget->charge(1))
            return 0;
        if (upload.file != nullptr && std::fwrite(chunk.get() + 1, 1, length - 1, upload.file) !=
                                          static_cast<size_t>(length - 1))
            return 0;
    }
    *serverPath = strdup(storing ? logicalPath.c_str() : "");
    return *serverPath != nullptr ? 1 : 0;
}

int readUploadedFiles(cgiClass* request, BodyBudget* budget, FieldBudget* fields) {
    Packet countPacket;
    if (!readWordPacket(request, countPacket))
        return 0;
    long count = decimalValue(countPacket.get());
    if (fields != nullptr && !fields->take(count))
        return 0;
    for (long i = 0; i < count; ++i) {
        Packet field, clientName;
        if (!readBodyPacket(request, field, budget, 0) ||
            !readBodyPacket(request, clientName, budget, 0))
            return 0;
        char* path = nullptr;
        if (!receiveUploadFile(&path, clientName.get(), request, budget))
            return 0;
        UploadEntry entry;
        entry.clientName = clientName.get();
        entry.serverPath = path;
        std::free(path);
        request->variableBytes +=
            variableCost(entry.clientName.length(), entry.serverPath.length());
        addUploadEntry(request->uploads, nullptr, vxstring(field.get()), entry,
                       request->uploadOrder);
    }
    return 1;
}

int readRawBody(cgiClass* request, BodyBudget* budget) {
    Packet flag;
    if (!readWordPacket(request, flag))
        return 0;
    if (decimalValue(flag.get()) == 0)
        return 1;
    char* path = nullptr;
    if (!receiveUploadFile(&path, "fake", request, budget))
        return 0;
    request->cgiVars[vxstring("HTTP_DATAFILE")] = path;
    std::free(path);
    return 1;
}

namespace {

// A reply part as small as the reply buffer's goes out in one write.
constexpr size_t kOneWriteLimit = 2048;

// Appends one framed packet at `at`.
char* putPacket(char* at, const char* payload, size_t length) {
    commClass::intToBuf(reinterpret_cast<unsigned char*>(at), static_cast<int>(length));
    std::memcpy(at + 4, payload, length);
    return at + 4 + length;
}

}  // namespace

int sendBodyPacket(commClass& channel, int socket, const char* bytes, int length,
                   const char* closing) {
    static const char kBodyWord[] = "__Body";
    const size_t wordLength = sizeof kBodyWord - 1;
    size_t closingLength = closing != nullptr ? std::strlen(closing) : 0;
    size_t total = 4 + wordLength + 4 + static_cast<size_t>(length < 0 ? 0 : length) +
                   (closing != nullptr ? 4 + closingLength : 0);
    if (length >= 0 && total <= kOneWriteLimit) {
        // Each write wakes the front end, which waits on every packet: the
        // same bytes as separate packets, written at once.
        char frame[kOneWriteLimit];
        char* at = putPacket(frame, kBodyWord, wordLength);
        at = putPacket(at, bytes, static_cast<size_t>(length));
        if (closing != nullptr)
            at = putPacket(at, closing, closingLength);
        return channel.SendPkt(socket, frame, static_cast<int>(at - frame)) < 0 ? 0 : 1;
    }
    if (channel.WritePkt(socket, kBodyWord) < 0)
        return 0;
    unsigned char header[4];
    commClass::intToBuf(header, length);
    if (channel.SendPkt(socket, header, 4) < 0)
        return 0;
    if (channel.SendPkt(socket, bytes, length) < 0)
        return 0;
    return closing == nullptr || channel.WritePkt(socket, closing) >= 0 ? 1 : 0;
}

int readFeRequest(cgiClass* request, unsigned long tid, bool* isMonitor, char* first) {
    Packet greeting(first);
    *isMonitor = false;
    if (!request->connected)
        return 1;

    if (strcasecmp(greeting.get(), "__PWD") == 0) {
        if (greeting.get()[2] == 'p')
            request->statusText = "200 OK\n";
    } else if (strcasecmp(greeting.get(), "__MON") == 0) {
        *isMonitor = true;
    } else {
        return 0;
    }
    greeting.reset();

    // The password comes before anything is proved: the small cap.
    char* raw = nullptr;
    if (request->ReadPkt(request->socket, &raw, kCommSmallCap) < 0)
        return 0;
    Packet password(raw);
    if (!checkClientPassword(password.get(), tid)) {
        passwordGuard().recordFailure(request->socket);
        request->WritePkt(request->socket, "0");
        return 0;
    }
    passwordGuard().answered(request->socket);
    password.reset();
    if (request->WritePkt(request->socket, "1") < 0)
        return 0;

    Packet next;
    if (!readWordPacket(request, next))
        return 0;
    if (std::strncmp(next.get(), "__VERSION", 9) == 0) {
        // The number follows the separator after "__VERSION"; a packet that
        // is "__VERSION" alone has no separator to skip.
        const char* version = next.get() + 9;
        if (*version != '\0')
            ++version;
        request->frontEndVersion = static_cast<int>(decimalValue(version));
        setFrontEndPlatform(request, next.get());
        if (request->frontEndVersion <= 29)
            return -1;
        if (!readWordPacket(request, next))
            return 0;
    } else if (std::strncmp(next.get(), "__STOP", 6) == 0) {
        if (!isStopAllowed(request->socket)) {
            add_module_log(LOG_LEVEL_ERROR, nullptr,
                           "Error: Refused __STOP: no ZarvServerPassword is configured and the "
                           "client is not a local process of the server's user");
            return 0;
        }
        requestShutdown(1);
        return 1;
    }

    if (std::strcmp(next.get(), "__BeginCGI") != 0)
        return 0;
    BodyBudget budget(frontEndSettings.MaxRequestBody);
    for (;;) {
        Packet variable;
        int length = 0;
        if (!readBudgetedPacket(request, variable, budget, kCgiEndBytes, &length))
            return 0;
        if (std::strcmp(variable.get(), "__EndCGI") == 0)
            break;
        const char* semicolon = std::strchr(variable.get(), ';');
        if (semicolon == nullptr)
            return 0;
        long id = decimalValue(variable.get());
        // Every packet counts whole, its id as well as its value, whether
        // it is stored or not (an unknown id is dropped only once it has
        // been read): packets of ids alone would otherwise go on without
        // end.
        if (!budget.charge(length))
            return 0;
        setCgiVarById(id, semicolon + 1, request);
        request->variableBytes += variableCost(0, length);
    }

    FieldBudget fields(frontEndSettings.MaxRequestFields);
    if (!readVariableList(request, request->urlVars, nullptr, &budget, &fields) ||
        !readVariableList(request, request->formVars, &request->formOrder, &budget, &fields) ||
        !readVariableList(request, request->cookies, nullptr, &budget, &fields))
        return 0;
    if (!readUploadedFiles(request, &budget, &fields) || !readRawBody(request, &budget))
        return 0;
    return 1;
}
