/*
 * Records the mailbox services' calls in a list and keeps connections per object in a map keyed by
 * the object's address, both under one mutex. Tests give an object a connection with
 * setStandInMailboxConnection; takePop3Connection or imapClose removes it, and pop3Quit only
 * records. hasStandInMailboxConnection tells whether one is left, and mailboxSeamCalls returns the
 * record.
 */
#include "server/net/mailbox_seams.h"

#include <map>
#include <mutex>

#include "server/runtime/script_context.h"

namespace {

struct StandInConnection {
    int socket = -1;
    int timeout = 0;
};

// Guards the stand-in connections and the call record: the tags run on any
// worker.
std::mutex& mailboxSeamMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const CZarvObject*, StandInConnection>& standInConnections() {
    static std::map<const CZarvObject*, StandInConnection> connections;
    return connections;
}

std::vector<std::string>& recordedCalls() {
    static std::vector<std::string> calls;
    return calls;
}

}  // namespace

void pop3Quit(int socket, int timeout) {
    std::lock_guard<std::mutex> lock(mailboxSeamMutex());
    // Socket 7 and time-out 30 are recorded as "pop3Quit 7 30".
    recordedCalls().push_back("pop3Quit " + std::to_string(socket) + " " +
                              std::to_string(timeout));
}

int imapClose(CZarvObject* object) {
    std::lock_guard<std::mutex> lock(mailboxSeamMutex());
    // Only an object that held a connection is recorded; the result is 1 either way.
    if (standInConnections().erase(object) > 0) {
        recordedCalls().push_back("imapClose");
    }
    return 1;
}

bool takePop3Connection(CZarvObject* object, int& socket, int& timeout) {
    std::lock_guard<std::mutex> lock(mailboxSeamMutex());
    auto found = standInConnections().find(object);
    if (found == standInConnections().end()) {
        return false;
    }
    socket = found->second.socket;
    timeout = found->second.timeout;
    // The entry is copied out and then erased, so a second call for the same object returns false.
    standInConnections().erase(found);
    return true;
}

void setStandInMailboxConnection(CZarvObject* object, int socket, int timeout) {
    std::lock_guard<std::mutex> lock(mailboxSeamMutex());
    // Replaces any connection the object already held.
    standInConnections()[object] = StandInConnection{socket, timeout};
}

bool hasStandInMailboxConnection(CZarvObject* object) {
    std::lock_guard<std::mutex> lock(mailboxSeamMutex());
    return standInConnections().count(object) > 0;
}

std::vector<std::string>& mailboxSeamCalls() {
    return recordedCalls();
}

void freeAttachmentNameList(CScriptContext* context) {
    // A null context is ignored; the cleared pointer makes a second call delete nothing.
    if (context == nullptr)
        return;
    delete context->attachmentNames;
    context->attachmentNames = nullptr;
}
