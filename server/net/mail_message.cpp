/*
 * Keeps the process-wide pool of MailMessage objects and the binary record through which a message
 * and its attachments go to and from a file. Each field uses one of two encodings, a little-endian
 * int32 or a byte count followed by the bytes, and readRecord takes fields back in the order
 * writeRecord writes them. String and attachment counts are checked against the bytes left in the
 * file, when the stream can tell, before anything grows. The pool is a deque under one mutex;
 * messages are cleared when taken, not when recycled.
 */
#include "server/net/mail_message.h"

#include <deque>
#include <mutex>

namespace {

std::mutex messagePoolLock;  // guards pooledMessages
// Allocated once and never deleted, so the pool outlives static destruction.
std::deque<MailMessage*>& pooledMessages() {
    static auto* pool = new std::deque<MailMessage*>;
    return *pool;
}

// Bytes between the read position and the end of the file; -1 when the
// stream cannot tell (the reader then trusts the count).
long bytesLeft(FILE* file) {
    long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long end = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0 || end < here)
        return -1;
    return end - here;
}

}  // namespace

void MailMessage::clear() {
    sender.clear();
    to.clear();
    cc.clear();
    replyTo.clear();
    fromDisplay.clear();
    // This is the member initializer's default, so a reused message matches a new one.
    charset = "iso-8859-1";
    useBase64 = 0;
    subject.clear();
    textBody.clear();
    htmlBody.clear();
    reserved = 0;
    attempts = 0;
    attachments.clear();
    spoolFile.clear();
    date.clear();
    messageId.clear();
}

bool writeRecordInt(FILE* file, int32_t value) {
    // Example: -2 is 0xFFFFFFFE, written FE FF FF FF, lowest byte first; readRecordInt rebuilds it
    // through the unsigned value.
    uint32_t bits = static_cast<uint32_t>(value);
    unsigned char bytes[4] = {
        static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
        static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    return std::fwrite(bytes, 1, 4, file) == 4;
}

bool writeRecordString(FILE* file, const std::string& text) {
    // A text whose size does not fit a non-negative int32 count is refused before anything is
    // written.
    if (text.size() > 0x7fffffffu || !writeRecordInt(file, static_cast<int32_t>(text.size())))
        return false;
    return text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool readRecordInt(FILE* file, int32_t& value) {
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4)
        return false;
    value = static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool readRecordString(FILE* file, std::string& text) {
    int32_t count = 0;
    if (!readRecordInt(file, count))
        return false;
    text.clear();
    if (count < 0)
        return false;
    long left = bytesLeft(file);
    // Example: a count of 1,000,000 with 200 bytes left fails before resize, so a damaged count
    // cannot force a large allocation.
    if (left >= 0 && count > left)
        return false;
    text.resize(static_cast<std::size_t>(count));
    if (count > 0 && std::fread(&text[0], 1, static_cast<std::size_t>(count), file) !=
                         static_cast<std::size_t>(count)) {
        // A short read leaves the string empty, not partly filled.
        text.clear();
        return false;
    }
    return true;
}

bool MailAttachment::writeRecord(FILE* file) const {
    return writeRecordString(file, path) && writeRecordString(file, name) &&
           writeRecordString(file, contentId) && writeRecordInt(file, kind) &&
           writeRecordInt(file, removeAfterSend);
}

bool MailAttachment::readRecord(FILE* file) {
    return readRecordString(file, path) && readRecordString(file, name) &&
           readRecordString(file, contentId) && readRecordInt(file, kind) &&
           readRecordInt(file, removeAfterSend);
}

bool MailMessage::writeRecord(FILE* file) const {
    // cc and attempts come after the attachments, where layout 100 ends, so readRecord reads both
    // layouts alike up to that point.
    if (!writeRecordInt(file, kMailRecordVersion) || !writeRecordString(file, sender) ||
        !writeRecordString(file, to) || !writeRecordString(file, replyTo) ||
        !writeRecordString(file, fromDisplay) || !writeRecordString(file, charset) ||
        !writeRecordInt(file, useBase64) || !writeRecordString(file, subject) ||
        !writeRecordString(file, textBody) || !writeRecordString(file, htmlBody) ||
        !writeRecordInt(file, reserved) ||
        !writeRecordInt(file, static_cast<int32_t>(attachments.size())))
        return false;
    for (const MailAttachment& attachment : attachments) {
        if (!attachment.writeRecord(file))
            return false;
    }
    return writeRecordString(file, cc) && writeRecordInt(file, attempts);
}

bool MailMessage::readRecord(FILE* file) {
    int32_t version = 0;
    int32_t flag = 0;
    if (!readRecordInt(file, version) || !readRecordString(file, sender) ||
        !readRecordString(file, to) || !readRecordString(file, replyTo) ||
        !readRecordString(file, fromDisplay) || !readRecordString(file, charset) ||
        !readRecordInt(file, flag))
        return false;
    useBase64 = flag;
    if (!readRecordString(file, subject) || !readRecordString(file, textBody) ||
        !readRecordString(file, htmlBody) || !readRecordInt(file, reserved))
        return false;
    int32_t count = 0;
    if (!readRecordInt(file, count) || count < 0)
        return false;
    // Every entry takes at least 20 bytes: a count past the end is refused
    // before the sequence grows.
    long left = bytesLeft(file);
    // Three string counts and two ints make those 20 bytes, so a count of 1000 needs at least
    // 20,000 bytes left.
    if (left >= 0 && static_cast<long long>(count) * 20 > left)
        return false;
    attachments.resize(static_cast<std::size_t>(count));
    for (MailAttachment& attachment : attachments) {
        if (!attachment.readRecord(file))
            return false;
    }
    // Any version but 101 stops here, leaving cc and attempts as they were: empty and 0 for a
    // message fresh from the pool.
    if (version != kMailRecordVersion)
        return true;
    int32_t tries = 0;
    if (!readRecordString(file, cc) || !readRecordInt(file, tries))
        return false;
    attempts = tries;
    return true;
}

MailMessage* takePooledMailMessage() {
    MailMessage* message = nullptr;
    {
        // Only the deque is touched under the lock; allocating and clearing happen outside it, and
        // an empty pool gives a new message.
        std::lock_guard<std::mutex> guard(messagePoolLock);
        if (!pooledMessages().empty()) {
            message = pooledMessages().front();
            pooledMessages().pop_front();
        }
    }
    if (message == nullptr)
        message = new MailMessage;
    message->clear();
    return message;
}

void recycleMailMessage(MailMessage* message) {
    // Null is ignored; the message is cleared only when it is taken again.
    if (message == nullptr)
        return;
    std::lock_guard<std::mutex> guard(messagePoolLock);
    pooledMessages().push_back(message);
}

void emptyMailMessagePool() {
    std::lock_guard<std::mutex> guard(messagePoolLock);
    // Only waiting messages are deleted; taken ones stay with their holders.
    for (MailMessage* message : pooledMessages())
        delete message;
    pooledMessages().clear();
}

int pooledMailMessageCount() {
    std::lock_guard<std::mutex> guard(messagePoolLock);
    return static_cast<int>(pooledMessages().size());
}
