// Fuzz target: the readers of table text. The first byte picks the CSV
// reader's options (delimiter, enclosure, the three keep flags); the rest
// is CSV text, read line by line as a header and data lines, then as a
// delimited file field by field, then as a CR LF terminated reply from a
// socket.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "server/data/crlf_reader.h"
#include "server/executors/csv_query_exec.h"
#include "server/executors/print_table_exec.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::table_text {

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    unsigned options = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        CZarvCsvTextQuery reader(nullptr);
        static const char kDelimiters[] = {',', '\t', ' ', ';'};
        reader.delimiter = kDelimiters[options & 3];
        reader.enclosure = (options & 4) != 0 ? '"' : 0;
        reader.keepLeadingSpaces = (options >> 3) & 1;
        reader.keepTrailingSpaces = (options >> 4) & 1;
        reader.keepEnclosure = (options >> 5) & 1;
        reader.setText(text.c_str());
        std::string line;
        std::vector<std::string> cells;
        if (reader.readLine(line)) {
            reader.parseHeaderLine(line);
            for (int lines = 0; lines < 4096 && reader.readLine(line); ++lines)
                reader.parseDataLine(line, cells);
        }
    }
    if (FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r")) {
        const char* delimiter = (options & 64) != 0 ? ";;" : ",";
        vxstring field;
        for (int fields = 0; fields < 65536; ++fields) {
            field.clear();
            if (readDelimitedField(file, field, delimiter) == 3)
                break;
        }
        fclose(file);
    }
    {
        SocketFeed feed(data + 1, size - 1);
        std::string reply;
        recvUntilCrLf(feed.readEnd(), reply, 2);
    }
    return 0;
}

}  // namespace zarvfuzz::table_text
