/*
 * Logs each call to the outgoing-mail services as a text line, such as "startMailDelivery 4", in
 * one process-wide list. A mutex guards the appends. Every caller of outgoingMailQueue gets the
 * same static queue object.
 */
#include "server/net/net_seams.h"

#include <mutex>

namespace {
std::mutex seamCallsMutex;

void recordCall(const std::string& call)
{
    std::lock_guard<std::mutex> guard(seamCallsMutex);
    netSeamCalls().push_back(call);
}
}  // namespace

std::vector<std::string>& netSeamCalls()
{
    // A function-local static, so the list exists once it is first used.
    static std::vector<std::string> calls;
    return calls;
}

// Stands for the mail queue until the outgoing mail machinery lands.
struct MailQueue {};

MailQueue* outgoingMailQueue()
{
    static MailQueue queue;
    return &queue;
}

void addSmtpServer(MailQueue*, const char* serverName, int port, int connectionCount)
{
    // A null server name is recorded as "".
    recordCall("addSmtpServer " + std::string(serverName ? serverName : "") + " " +
               std::to_string(port) + " " + std::to_string(connectionCount));
}

void startMailDelivery(int totalConnectionCount)
{
    recordCall("startMailDelivery " + std::to_string(totalConnectionCount));
}
