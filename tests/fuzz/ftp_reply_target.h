// Fuzz target: the FTP client's reply and listing readers. The input is what
// an FTP server sends on the control connection, served on a socket pair and
// read reply after reply (each also read for the size a transfer's opening
// reply announces); the same bytes also go through the listing splitter and
// the ASCII conversion of received data.
#pragma once

#include <string>

#include "server/net/ftp_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::ftp_reply {

inline int testOneInput(const uint8_t* data, size_t size) {
    {
        SocketFeed feed(data, size);
        FtpConnection connection;
        connection.controlSocket = feed.readEnd();
        connection.timeout = 2;
        // Each reply also as a transfer's opening, which may announce a size.
        for (int replies = 0; replies < 64 && ftpReadReply(&connection); ++replies)
            ftpAnnouncedSize(connection.replyText);
        connection.controlSocket = -1;  // the feed owns it
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    ftpSplitListing(bytes);
    bool held = false;
    std::string converted;
    ftpAsciiFromWire(bytes.data(), bytes.size(), &held, converted);
    return 0;
}

}  // namespace zarvfuzz::ftp_reply
