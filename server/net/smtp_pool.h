// The pool of persistent SMTP connections shared by the delivery threads
// (one per configured connection) and by synchronous sends, the reconnect
// thread that retries broken connections every 60 seconds, and the delivery
// cycle that takes queued mail and sends it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/vxstring.h"

struct MailMessage;

struct SmtpConnection {
    int socket = -1;  // -1 while not connected
    std::string host;
    int port = 25;
    int failures = 0;    // failed connection attempts; thins out the log only
    std::string domain;  // what its HELO named
    // When it was last put into the idle sequence (under the pool lock).
    std::chrono::steady_clock::time_point idleSince;
};

// At most this many connections in all, and as many delivery threads.
constexpr int kSmtpConnectionLimit = 256;
// Messages one cycle sends on one connection before returning it.
constexpr int kMessagesPerCycle = 200;

// Adds count connections for the host (only ever more; the port is not part
// of the key). Called by the configuration load at start-up and at reloads.
bool addSmtpServer(const char* host, int port, int count);
// Starts the spool thread and n delivery threads, once per process.
void startMailDelivery(int n);

// The first idle connection, opened when it is closed; null when none can
// be had now. `refusal`, when given, gets the reply line of a server that
// refused a connection on the way.
SmtpConnection* takeSmtpConnection(std::string* refusal = nullptr);
// Puts the connection, open or closed, into the idle sequence, where any
// sender (a delivery thread, a synchronous send) may take it.
void returnSmtpConnection(SmtpConnection* connection);
void markSmtpConnectionBroken(SmtpConnection* connection);
bool reconnectSmtpConnection(SmtpConnection* connection, std::string* refusal = nullptr);
void closeSmtpConnection(SmtpConnection* connection);
// Waits until a connection is returned or handed to the reconnect thread,
// at most 10 seconds.
void waitForSmtpConnection();

// Wakes the delivery threads that wait for mail, after mail was queued or
// the stopping flag set.
void wakeIdleDeliveryThreads();
void beginDelivery();
void endDelivery();
int activeDeliveryCount();

// Delivers one message at once on a pooled connection; the message is
// consumed in every outcome. On failure errorText says why.
bool sendMailNow(MailMessage* message, vxstring& errorText);

// --- For tests and the bench.
int smtpConnectionCount();                      // connections the pool owns
std::map<std::string, int> smtpServerCounts();  // host -> configured count
int mailDeliveryThreadCount();                  // delivery threads started
// Closes and forgets every connection that is not in use, and the servers.
void resetSmtpPoolForTests();
// Shortens the 2-second poll of an empty queue and the idle waits.
void setDeliveryPollForTests(int milliseconds);
// Called by a delivery thread that found the queue empty, just before it
// waits for mail (a test widens that moment with it); null for none.
void setIdleWaitHookForTests(void (*hook)());
