#pragma once
// The mail and network clients' services that the configuration load calls.
// Until the mail queue lands, these record their calls.

#include <string>
#include <vector>

struct MailQueue;

// The process-wide outgoing mail queue.
MailQueue* outgoingMailQueue();

// Adds one outgoing SMTP server with that many pooled connections.
void addSmtpServer(MailQueue* queue, const char* serverName, int port, int connectionCount);

// Starts the spool thread and one delivery thread per pooled connection.
void startMailDelivery(int totalConnectionCount);

// What the stand-ins were asked, in call order: "addSmtpServer <name> <port>
// <count>", "startMailDelivery <count>".
std::vector<std::string>& netSeamCalls();
