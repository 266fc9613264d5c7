/*
 * Writes a request to the server as length-prefixed packets and reads the reply back into a
 * ReplyWriter. startRun sends the greeting and password first. After the server's answer it sends
 * the version, the CGI variables between __BeginCGI and __EndCGI, the query, form and cookie
 * lists, the uploaded files and the raw body. get_allreply then repeats rcv_reply until the end
 * marker or a failure.
 */
#include "frontends/request_sender.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zfe {

ReplyWriter::~ReplyWriter() = default;

namespace {

// A zero length sends only the 4-byte header, which is an empty packet.
int sendPacket(CCommCache* channel, const char* bytes, int n) {
    unsigned char header[4];
    CCommCache::intToBuf(n, header);
    if (channel->SendPkt(header, 4) != 1)
        return -1;
    if (n > 0 && channel->SendPkt(bytes, n) != 1)
        return -1;
    return 1;
}

int sendCount(CCommCache* channel, size_t count) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(count));
    return channel->WritePkt(text) == 1 ? 1 : -1;
}

// A list is its count as decimal text, then one name packet and one value packet for each entry.
int sendList(CCommCache* channel, const KeyValueList& list) {
    if (sendCount(channel, list.size()) != 1)
        return -1;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string_view name = list.name(i);
        std::string_view value = list.value(i);
        if (sendKVdata(channel, name.data(), static_cast<int>(name.size())) != 1 ||
            sendKVdata(channel, value.data(), static_cast<int>(value.size())) != 1)
            return -1;
    }
    return 1;
}

}  // namespace

int sendCGIdata(CCommCache* channel, long id, const char* value, int valueLength) {
    char prefix[32];
    // One packet holds "id;" followed by the value: id 5 with "GET" gives length 2 + 3 = 5 and the
    // bytes "5;GET". A null value sends "id;" alone, and a negative valueLength means strlen is
    // used.
    int prefixLength = std::snprintf(prefix, sizeof prefix, "%ld;", id);
    int n = value ? (valueLength >= 0 ? valueLength : static_cast<int>(std::strlen(value))) : 0;
    unsigned char header[4];
    CCommCache::intToBuf(prefixLength + n, header);
    if (channel->SendPkt(header, 4) != 1 || channel->SendPkt(prefix, prefixLength) != 1)
        return -1;
    if (n > 0 && channel->SendPkt(value, n) != 1)
        return -1;
    return 1;
}

int sendKVdata(CCommCache* channel, const char* text, int length) {
    int n = text ? (length >= 0 ? length : static_cast<int>(std::strlen(text))) : 0;
    return sendPacket(channel, text, n);
}

int sendUploadFile(CCommCache* channel, const char* path) {
    // Each piece of the file goes as a packet whose first byte is 1, and a single 0 byte ends the
    // file. An empty path or a file that cannot be opened sends only the end, so the server sees
    // an empty file. A read error ends the file early in the same way.
    int fd = path && *path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        char chunk[1 + kUploadChunkBytes];
        chunk[0] = 1;
        for (;;) {
            ssize_t n = read(fd, chunk + 1, kUploadChunkBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (sendPacket(channel, chunk, static_cast<int>(n) + 1) != 1) {
                close(fd);
                return -1;
            }
        }
        close(fd);
    }
    char end = 0;
    return sendPacket(channel, &end, 1);
}

int startRun(CCommCache* channel, const char* password, cgiClass* cgi,
             const RequestHeader& header) {
    // A failure up to and including reading the answer returns -1, which the caller treats as
    // grounds to reconnect. Failures after that return 0.
    if (channel->WritePkt(header.greeting) != 1 || channel->WritePkt(password ? password : "") != 1)
        return -1;
    char* answer = nullptr;
    if (channel->ReadPkt(&answer) < 0)
        return -1;
    // Only an answer that starts with '0' is a refusal. It returns 1 so that the caller still
    // reads the reply the server sends.
    bool refused = answer[0] == '0';
    delete[] answer;
    if (refused)
        return 1;

    if (channel->WritePkt(header.versionPacket.c_str()) != 1 ||
        channel->WritePkt("__BeginCGI") != 1)
        return 0;
    for (const CgiVarPacket& var : header.variables) {
        const char* value = var.hasValue ? var.value.c_str() : nullptr;
        if (sendCGIdata(channel, var.id, value, static_cast<int>(var.value.size())) != 1)
            return 0;
    }
    if (channel->WritePkt("__EndCGI") != 1)
        return 0;
    if (sendList(channel, cgi->queryList) != 1 || sendList(channel, cgi->formList) != 1 ||
        sendList(channel, cgi->cookieList) != 1)
        return 0;

    if (sendCount(channel, cgi->fileList.size()) != 1)
        return 0;
    // Each temporary file is unlinked and its path cleared as soon as it has been tried, whether
    // or not it was sent.
    for (FileTuple& file : cgi->fileList) {
        int sent = sendKVdata(channel, file.fieldName, file.fieldName.length()) == 1 &&
                   sendKVdata(channel, file.fileName, file.fileName.length()) == 1 &&
                   sendUploadFile(channel, file.tempPath) == 1;
        if (!file.tempPath.empty())
            unlink(file.tempPath);
        file.tempPath = "";
        if (!sent)
            return 0;
    }

    // A raw body is announced by a "1" packet followed by the file's packets; a lone "0" packet
    // means there is none.
    if (!cgi->rawBodyFile.empty()) {
        int sent =
            channel->WritePkt("1") == 1 && sendUploadFile(channel, cgi->rawBodyFile.c_str()) == 1;
        unlink(cgi->rawBodyFile.c_str());
        cgi->rawBodyFile.clear();
        if (!sent)
            return 0;
    } else if (channel->WritePkt("0") != 1) {
        return 0;
    }
    return 1;
}

int rcv_reply(CCommCache* channel, int* state, ReplyWriter* writer) {
    char* packet = nullptr;
    if (channel->ReadPkt(&packet) < 0)
        return -1;
    int result = -1;
    // Each reply step is a marker packet, and __Body is followed by a data packet. An unknown
    // marker gives -1, as a failed read does.
    if (std::strcmp(packet, "__EndReply") == 0) {
        result = 0;
    } else if (std::strcmp(packet, "__Body") == 0) {
        char* data = nullptr;
        int n = channel->ReadPkt(&data);
        if (n >= 0) {
            bool ok;
            if (*state == 0) {
                *state = 1;
                const char* bytes = data;
                bool nph = false;
                // The first body packet may begin with a flag byte: '1' asks for non-parsed
                // headers and '0' does not. Either flag is removed before writing.
                if (n > 0 && (data[0] == '0' || data[0] == '1')) {
                    nph = data[0] == '1';
                    ++bytes;
                    --n;
                }
                ok = writer->writeFirst(bytes, n, nph);
            } else {
                ok = writer->writeMore(data, n);
            }
            result = ok ? 1 : -1;
        }
        delete[] data;
    } else if (std::strcmp(packet, "__DUMP") == 0) {
        writer->endPart();
        result = 1;
    }
    delete[] packet;
    return result;
}

// Returns 0 after __EndReply, or -1 on a failed read, a failed write or an unknown marker.
int get_allreply(CCommCache* channel, ReplyWriter* writer) {
    int state = 0;
    int result;
    do {
        result = rcv_reply(channel, &state, writer);
    } while (result == 1);
    return result;
}

}  // namespace zfe
