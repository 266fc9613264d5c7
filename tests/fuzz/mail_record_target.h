// Fuzz target: the mail record reader, which reads spool files and
// "tosendmails.dat" (files that may be cut short, altered or left by an
// older version). The input is a queue file: a count, then records.
#pragma once

#include <cstdio>

#include "server/net/mail_message.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::mail_record {

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr)
        return 0;
    int32_t count = 0;
    if (readRecordInt(file, count)) {
        for (int32_t n = 0; n < count && n < 64; ++n) {
            MailMessage* message = takePooledMailMessage();
            bool read = message->readRecord(file);
            recycleMailMessage(message);
            if (!read)
                break;
        }
    }
    std::fclose(file);
    emptyMailMessagePool();
    return 0;
}

}  // namespace zarvfuzz::mail_record
