/*
 * Plays the debugger on a ScriptedPeer: its handler wraps the connection in a Link, runs the
 * test's conversation, then keeps reading until a read fails and marks the connection "ended".
 * Each packet is a four-byte little-endian length followed by that many bytes, and every packet
 * read is appended under mutex_, so packets() can copy the list from the test's thread.
 */
#include "tests/support/fake_debugger.h"

#include <cstdint>

namespace zarvtest {

namespace {

constexpr int kWaitMilliseconds = 10000;

// Little-endian, low byte first: a length of 5 gives the bytes 05 00 00 00.
std::string lengthHeader(size_t length) {
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return header;
}

}  // namespace

bool FakeDebugger::Link::read(std::string& packet) {
    std::string header = readBytes(fd_, 4, kWaitMilliseconds);
    if (header.size() < 4)
        return false;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    // A zero-length packet is valid and taken as empty without reading further.
    packet = length > 0 ? readBytes(fd_, length, kWaitMilliseconds) : std::string();
    if (packet.size() != length)
        return false;
    owner_.record(packet);
    return true;
}

std::string FakeDebugger::Link::next() {
    std::string packet;
    return read(packet) ? packet : "<none>";
}

std::string FakeDebugger::Link::nextJoined(int count) {
    std::string joined;
    for (int i = 0; i < count; ++i)
        joined += (i > 0 ? "|" : "") + next();
    return joined;
}

bool FakeDebugger::Link::send(const std::string& packet) {
    return sendAll(fd_, lengthHeader(packet.size()) + packet);
}

FakeDebugger::FakeDebugger(Conversation conversation)
    : conversation_(std::move(conversation)), peer_([this](int fd, std::string& recorded) {
          Link link(*this, fd);
          conversation_(link);
          std::string packet;
          while (link.read(packet)) {
          }
          recorded = "ended";
      }) {}

std::vector<std::string> FakeDebugger::packets() {
    peer_.recorded(0);
    std::lock_guard<std::mutex> hold(mutex_);
    return packets_;
}

void FakeDebugger::record(const std::string& packet) {
    std::lock_guard<std::mutex> hold(mutex_);
    packets_.push_back(packet);
}

}  // namespace zarvtest
