/*
 * Decides whether a peer address may make remote calls by matching it against a comma-separated
 * list of addresses and prefixes. The peer's address and each entry's are parsed into one 16-byte
 * form, with IPv4 stored IPv4-mapped, and a prefix is then compared bit by bit in that form. A
 * blank list falls back to the loopback entries. A "*" entry admits everyone before the peer's
 * address is even parsed.
 */
#include "server/xml/remote_call_peers.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "server/core/base/string_helpers.h"

namespace {

constexpr const char* kLoopbackPeers = "127.0.0.0/8,::1";

// An address as 16 bytes; IPv4 in the IPv4-mapped form, so one comparison
// serves both families.
struct PeerAddress {
    unsigned char bytes[16] = {};
    bool ipv4 = false;
};

bool parseAddress(const std::string& text, PeerAddress& out) {
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out = PeerAddress();
        // Bytes 10 and 11 are 0xff and the four IPv4 bytes go last, so an IPv4-mapped IPv6 text
        // parses to the same bytes and flag as the plain IPv4 text.
        out.bytes[10] = 0xff;
        out.bytes[11] = 0xff;
        std::memcpy(out.bytes + 12, &v4, 4);
        out.ipv4 = true;
        return true;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return false;
    std::memcpy(out.bytes, &v6, 16);
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    out.ipv4 = std::memcmp(out.bytes, mapped, 12) == 0;
    return true;
}

bool samePrefix(const PeerAddress& a, const PeerAddress& b, int bits) {
    int whole = bits / 8;
    if (std::memcmp(a.bytes, b.bytes, static_cast<size_t>(whole)) != 0)
        return false;
    int rest = bits % 8;
    if (rest == 0)
        return true;
    // Example: bits 20 gives whole 2 and rest 4, so the first two bytes must match and the third
    // is compared under mask 0xf0.
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// One entry of the list: an address, or an address, "/" and a prefix length
// within its family.
bool entryAdmits(const std::string& entry, const PeerAddress& peer) {
    std::string address = entry;
    int bits = -1;
    size_t slash = entry.find('/');
    if (slash != std::string::npos) {
        address = entry.substr(0, slash);
        std::string length = entry.substr(slash + 1);
        // Only one to three digits are accepted as a prefix length; "/", "/x" or "/1234" make the
        // entry admit nothing.
        if (length.empty() || length.size() > 3 ||
            length.find_first_not_of("0123456789") != std::string::npos)
            return false;
        bits = std::atoi(length.c_str());
    }
    PeerAddress allowed;
    if (!parseAddress(address, allowed))
        return false;
    const int familyBits = allowed.ipv4 ? 32 : 128;
    // Without a prefix the whole address must match.
    if (bits < 0)
        bits = familyBits;
    if (bits > familyBits)
        return false;
    if (allowed.ipv4 != peer.ipv4)
        return false;
    return samePrefix(allowed, peer, bits + (allowed.ipv4 ? 96 : 0));
}

}  // namespace

bool remoteCallPeersOpen(const std::string& peerList) {
    std::stringstream entries(peerList);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        if (trimBlanks(entry) == "*")
            return true;
    }
    return false;
}

bool remoteCallPeerAllowed(const std::string& peerList, const char* address) {
    const std::string list = trimBlanks(peerList).empty() ? kLoopbackPeers : peerList;
    if (remoteCallPeersOpen(list))
        return true;
    PeerAddress peer;
    if (address == nullptr || !parseAddress(trimBlanks(address), peer))
        return false;
    std::stringstream entries(list);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        if (entryAdmits(trimBlanks(entry), peer))
            return true;
    }
    return false;
}
