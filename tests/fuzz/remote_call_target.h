// Fuzz target: the remote-call body reader (a "text/zarvrpc" body comes
// from any peer a server admits, and a reply from any server called). The
// input is the body; a malformed one may only throw CDeserializeException.
// Every reference record read must carry its variable node and lie within
// the body.
#pragma once

#include <cstdlib>
#include <string>

#include "server/xml/remote_call_body.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::remote_call {

inline int testOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text = textOf(data, size);
    RemoteCallReader reader;
    try {
        reader.parse(text.data());
    } catch (const CDeserializeException&) {
        return 0;
    }
    if (reader.paramCount() < 0 || reader.paramCount() > kMaxRemoteParamIndex)
        std::abort();
    for (int i = 0; i <= reader.paramCount(); ++i) {
        RemoteParamRecord* record = nullptr;
        if (!reader.record(i, record))
            continue;
        if (i == 0 || (record->kind == 0 &&
                       (record->variable == nullptr || reader.receivedSegment(*record).empty())))
            std::abort();
    }
    return 0;
}

}  // namespace zarvfuzz::remote_call
