#include "server/net/smtp_pool.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "server/core/busy_count.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/net_routines.h"
#include "server/core/settings/mail_settings.h"
#include "server/net/mail_message.h"
#include "server/net/mail_queue.h"
#include "server/net/smtp_client.h"

namespace {

struct SmtpConnectionPool {
    // The pool lock: idle, broken, servers, total, and the idleSince and
    // the socket of each connection in the idle sequence.
    std::mutex lock;
    // Broadcast when a connection goes into the idle or the broken sequence.
    std::condition_variable connectionAvailable;
    std::deque<SmtpConnection*> idle;
    std::deque<SmtpConnection*> broken;
    std::map<std::string, int> servers;
    int total = 0;  // connections the pool owns, wherever they are
    bool reconnectThreadStarted = false;
};

SmtpConnectionPool& pool() {
    static auto* instance = new SmtpConnectionPool;
    return *instance;
}

// The delivery and reconnect threads are detached and wait on these
// conditions until the process ends, so they are never destroyed: exit's
// destructors would destroy them under the waits.
std::mutex reconnectLock;  // guards reconnectSignals
std::condition_variable& reconnectCondition = *new std::condition_variable;
int reconnectSignals = 0;

// Waited on with the queue lock, under which mail is queued, so no wake-up
// falls between a waiter's look at the queue and its wait.
std::condition_variable& mailAvailable = *new std::condition_variable;
std::mutex idlePollLock;  // held by the one thread polling the empty queue
int emptyPolls = 0;       // under idlePollLock

std::mutex activeCountLock;  // guards activeDeliveries
int activeDeliveries = 0;

std::atomic<int> deliveryThreads{0};
std::atomic<int> pollMilliseconds{2000};
std::atomic<void (*)()> idleWaitHook{nullptr};

constexpr int kIdleWaitSeconds = 240;
constexpr int kReconnectPauseSeconds = 60;
constexpr int kConnectionWaitSeconds = 10;
using Clock = std::chrono::steady_clock;
constexpr int kEmptyPollsBeforeFreeing = 500;

int retrialLimit() {
    return mailSettings.NbrRetrial;
}

// Connections of every server mixed: each goes in at a random place.
int randomConnectionIndex(int n) {
    unsigned int seed = static_cast<unsigned int>(std::clock() % 2147483647);
    int r = rand_r(&seed);
    return static_cast<int>(std::abs(r / 2147483647.0) * n);
}

// Caller holds the pool lock.
void insertIdleConnection(SmtpConnection* connection) {
    SmtpConnectionPool& p = pool();
    int index = randomConnectionIndex(static_cast<int>(p.idle.size()));
    if (index < static_cast<int>(p.idle.size()))
        p.idle.insert(p.idle.begin() + index, connection);
    else
        p.idle.push_back(connection);
}

void* reconnectThread(void*);

// Caller holds the pool lock.
void pushBrokenConnection(SmtpConnection* connection) {
    SmtpConnectionPool& p = pool();
    if (!p.reconnectThreadStarted) {
        p.reconnectThreadStarted = true;
        startDetachedThread(reconnectThread, nullptr);
    }
    p.broken.push_back(connection);
    // A synchronous send waiting for a connection in other hands learns
    // that this one will not come back soon.
    p.connectionAvailable.notify_all();
    std::lock_guard<std::mutex> guard(reconnectLock);
    ++reconnectSignals;
    reconnectCondition.notify_all();
}

SmtpConnection* takeBrokenConnection() {
    std::lock_guard<std::mutex> guard(pool().lock);
    if (pool().broken.empty())
        return nullptr;
    SmtpConnection* connection = pool().broken.front();
    pool().broken.pop_front();
    return connection;
}

void* reconnectThread(void*) {
    std::vector<SmtpConnection*> retry;
    for (;;) {
        SmtpConnection* connection = takeBrokenConnection();
        if (connection != nullptr) {
            if (reconnectSmtpConnection(connection))
                returnSmtpConnection(connection);
            else
                retry.push_back(connection);
            continue;
        }
        if (!retry.empty()) {
            {
                std::lock_guard<std::mutex> guard(pool().lock);
                for (SmtpConnection* failed : retry)
                    pushBrokenConnection(failed);
            }
            retry.clear();
            ::sleep(kReconnectPauseSeconds);
            std::lock_guard<std::mutex> guard(reconnectLock);
            reconnectSignals = 0;
            continue;
        }
        std::unique_lock<std::mutex> guard(reconnectLock);
        reconnectCondition.wait(guard, [] { return reconnectSignals > 0; });
        reconnectSignals = 0;
    }
    return nullptr;
}

// Caller holds the pool lock.
bool addSmtpConnections(const std::string& host, int port, int count) {
    SmtpConnectionPool& p = pool();
    int room = kSmtpConnectionLimit - p.total;
    if (count > room) {
        add_module_log(LOG_LEVEL_ERROR, "SMTP",
                       ("Warning: at most " + std::to_string(kSmtpConnectionLimit) +
                        " SMTP connections in all; " + std::to_string(count - std::max(room, 0)) +
                        " for " + host + " are not made")
                           .c_str());
        count = std::max(room, 0);
    }
    for (int n = 0; n < count; ++n) {
        auto* connection = new SmtpConnection;
        connection->host = host;
        connection->port = port;
        insertIdleConnection(connection);
        ++p.total;
    }
    return true;
}

void quitAndClose(SmtpConnection* connection) {
    if (connection->socket >= 0) {
        SmtpSession session;
        session.host = connection->host;
        sendQuit(session, &connection->socket);
    }
    closeSmtpConnection(connection);
}

// Caller holds the pool lock. Connections being used by a sender (or being
// reconnected by the reconnect thread): they come back.
int connectionsInHands() {
    SmtpConnectionPool& p = pool();
    return p.total - static_cast<int>(p.idle.size()) - static_cast<int>(p.broken.size());
}

// Closes, without QUIT, the open idle connections nobody used for
// `unusedFor`: the server would soon end them itself.
void closeUnusedConnections(std::chrono::milliseconds unusedFor) {
    const Clock::time_point before = Clock::now() - unusedFor;
    std::lock_guard<std::mutex> guard(pool().lock);
    for (SmtpConnection* connection : pool().idle) {
        if (connection->socket >= 0 && connection->idleSince <= before)
            closeSmtpConnection(connection);
    }
}

// At stop: QUIT on every open idle connection. They are taken out while
// they talk, so that no sender takes one meanwhile.
void quitIdleConnections() {
    std::vector<SmtpConnection*> open;
    {
        std::lock_guard<std::mutex> guard(pool().lock);
        std::deque<SmtpConnection*>& idle = pool().idle;
        for (auto at = idle.begin(); at != idle.end();) {
            if ((*at)->socket >= 0) {
                open.push_back(*at);
                at = idle.erase(at);
            } else {
                ++at;
            }
        }
    }
    for (SmtpConnection* connection : open) {
        quitAndClose(connection);
        returnSmtpConnection(connection);
    }
}

// takeSmtpConnection, waiting up to `limit` while every connection is in
// another sender's hands.
SmtpConnection* takeSmtpConnectionWithin(std::chrono::seconds limit, std::string* refusal) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (SmtpConnection* connection = takeSmtpConnection(refusal))
            return connection;
        std::unique_lock<std::mutex> guard(pool().lock);
        bool comesBack = pool().connectionAvailable.wait_until(
            guard, deadline, [] { return !pool().idle.empty() || connectionsInHands() <= 0; });
        if (!comesBack || pool().idle.empty())
            return nullptr;
    }
}

// The line a message given up leaves in the log: nothing else reports a
// queued mail that never went.
void logGivenUp(const MailMessage& message, const SmtpSession& session) {
    std::string recipients = headerSafe(message.to);
    if (!message.cc.empty())
        recipients += (recipients.empty() ? "" : ", ") + headerSafe(message.cc);
    std::string tries =
        std::to_string(message.attempts) + (message.attempts == 1 ? " try" : " tries");
    add_module_log(
        LOG_LEVEL_ERROR, "SMTP_SEND",
        withReplyLine("Mail to " + recipients + " given up after " + tries, session.reply).c_str());
}

std::chrono::milliseconds idleWaitLimit() {
    int poll = pollMilliseconds;
    return poll < 2000 ? std::chrono::milliseconds(poll * 2)
                       : std::chrono::milliseconds(kIdleWaitSeconds * 1000);
}

// Waits until mail is queued, the server stops or `limit` has passed. The
// queue is looked at and the wait begun under the queue lock, and mail
// becomes queued under it too: mail queued before the look is seen, mail
// queued after it wakes the wait (wakeIdleDeliveryThreads). A waiter counted
// apart from its wait, or a wait under a lock of its own, missed a wake-up
// sent in between and slept on with mail queued.
void waitForQueuedMail(std::chrono::milliseconds limit) {
    if (void (*hook)() = idleWaitHook.load())
        hook();
    MailQueue& queue = mailQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    ++queue.idleWaiters;
    mailAvailable.wait_for(guard, limit,
                           [&queue] { return !queue.messages.empty() || isShuttingDown(); });
    --queue.idleWaiters;
}

bool waitForMail(MailMessage*& message) {
    if (isShuttingDown())
        return false;
    if (dequeueMailMessage(message))
        return true;
    std::lock_guard<std::mutex> guard(idlePollLock);
    for (;;) {
        if (isShuttingDown()) {
            quitIdleConnections();
            return false;
        }
        // Each poll that finds nothing also wakes the spool thread (in
        // dequeueMailMessage).
        waitForQueuedMail(std::chrono::milliseconds(pollMilliseconds.load()));
        if (isShuttingDown()) {
            quitIdleConnections();
            return false;
        }
        if (dequeueMailMessage(message)) {
            emptyPolls = 0;
            wakeIdleDeliveryThreads();
            return true;
        }
        // Also those a synchronous send left open.
        closeUnusedConnections(idleWaitLimit());
        if (++emptyPolls > kEmptyPollsBeforeFreeing) {
            emptyMailMessagePool();
            emptyPolls = 0;
        }
    }
}

// Waits for mail after the last one went, its connection back in the idle
// sequence, open: a synchronous send may take it meanwhile (held here, it
// failed every ForegroundMail beside queued mail). False after the wait
// found none (connections unused all along are then closed) or the server
// is stopping (open idle connections say QUIT).
bool waitIdleForMail(MailMessage*& message) {
    const Clock::time_point deadline = Clock::now() + idleWaitLimit();
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        waitForQueuedMail(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        if (isShuttingDown()) {
            quitIdleConnections();
            return false;
        }
        // Another thread may have taken the mail first: the wait goes on.
        if (dequeueMailMessage(message)) {
            wakeIdleDeliveryThreads();
            return true;
        }
    }
    closeUnusedConnections(idleWaitLimit());
    return false;
}

void logNoConnection(int& noConnection) {
    if (++noConnection == 1 || noConnection > 1800) {
        noConnection = 1;
        add_module_log(LOG_LEVEL_ERROR, "SMTP_SEND", "No SMTP server available to use");
    }
}

// The message goes again on the connection opened anew (none when that
// fails: the next round takes another). While the server stops it goes
// back to the queue instead, the connection closed (after a QUIT when
// `sayQuit`), and false ends the cycle.
bool againOnANewConnection(SmtpConnection*& connection, MailMessage* message, bool sayQuit) {
    if (isShuttingDown()) {
        requeueMailMessage(message);
        if (sayQuit)
            quitAndClose(connection);
        else
            closeSmtpConnection(connection);
        returnSmtpConnection(connection);
        return false;
    }
    if (!reconnectSmtpConnection(connection)) {
        markSmtpConnectionBroken(connection);
        connection = nullptr;
    }
    return true;
}

void runDeliveryCycle(int& noConnection) {
    MailMessage* message = nullptr;
    if (!waitForMail(message))
        return;
    SmtpConnection* connection = nullptr;
    int sent = 0;
    // Whether this message already had its new connection for a stale one.
    bool reopened = false;
    for (;;) {
        if (connection == nullptr) {
            // A connection a synchronous send is using comes back once its
            // mail went: not a missing server.
            connection =
                takeSmtpConnectionWithin(std::chrono::seconds(kConnectionWaitSeconds), nullptr);
            if (connection == nullptr) {
                logNoConnection(noConnection);
                requeueMailMessage(message);
                return;
            }
            noConnection = 0;
        }
        SmtpSession session;
        session.host = connection->host;
        // A message read back from a file was committed without them.
        giveDateAndMessageId(*message, connection->domain);
        if (sendMessage(session, &connection->socket, *message)) {
            finishMailMessage(message);
        } else if (session.stale && !reopened) {
            // The server ended the session while the connection waited:
            // not a try of this message, which goes on a new connection.
            reopened = true;
            if (!againOnANewConnection(connection, message, false))
                return;
            continue;
        } else {
            ++message->attempts;
            bool giveUp = session.badAddress != 0 || session.attachmentMissing != 0 ||
                          message->attempts >= retrialLimit();
            if (session.broken && !giveUp) {
                if (!againOnANewConnection(connection, message, true))
                    return;
                continue;  // the same message again
            }
            if (giveUp) {
                logGivenUp(*message, session);
                finishMailMessage(message);
            } else {
                requeueMailMessage(message);
            }
            // A connection left inside DATA, or broken, is not used again as it is.
            if ((session.dataStarted || session.broken) && !isShuttingDown() &&
                !reconnectSmtpConnection(connection)) {
                markSmtpConnectionBroken(connection);
                connection = nullptr;
                reopened = false;
                if (!waitForMail(message))
                    return;
                sent = 0;
                continue;
            }
        }
        message = nullptr;
        reopened = false;
        if (++sent % kMessagesPerCycle == 0) {
            returnSmtpConnection(connection);
            connection = nullptr;
            if (!waitForMail(message))
                return;
            continue;
        }
        if (isShuttingDown()) {
            quitAndClose(connection);
            returnSmtpConnection(connection);
            return;
        }
        if (dequeueMailMessage(message))
            continue;
        returnSmtpConnection(connection);
        connection = nullptr;
        if (!waitIdleForMail(message))
            return;
        sent = 0;
    }
}

void* deliveryThread(void*) {
    // The host's name is looked up here, before any page sends a mail: a
    // resolver that does not answer then holds no page.
    fullyQualifiedHostName();
    int noConnection = 0;
    while (!isShuttingDown()) {
        beginDelivery();
        runDeliveryCycle(noConnection);
        endDelivery();
        if (!isShuttingDown() && noConnection != 0) {
            add_module_log(LOG_LEVEL_ERROR, "SMTP",
                           "Warning: No active SMTP connection available. Wait for an active "
                           "connection becoming available");
            waitForSmtpConnection();
        }
    }
    return nullptr;
}

}  // namespace

bool addSmtpServer(const char* host, int port, int count) {
    std::string name = host != nullptr ? host : "";
    std::lock_guard<std::mutex> guard(pool().lock);
    auto found = pool().servers.find(name);
    if (found == pool().servers.end()) {
        pool().servers[name] = count;
        return addSmtpConnections(name, port, count);
    }
    if (count > found->second) {
        int more = count - found->second;
        found->second = count;
        return addSmtpConnections(name, port, more);
    }
    return true;
}

void startMailDelivery(int n) {
    if (n <= 0)
        return;
    {
        std::lock_guard<std::mutex> guard(mailQueue().lock);
        if (mailQueue().deliveryStarted)
            return;
        mailQueue().deliveryStarted = true;
    }
    startDetachedThread(spoolThread, nullptr);
    n = std::min(n, kSmtpConnectionLimit);
    for (int i = 0; i < n; ++i) {
        if (startDetachedThread(deliveryThread, nullptr) != 0)
            ++deliveryThreads;
    }
}

SmtpConnection* takeSmtpConnection(std::string* refusal) {
    for (;;) {
        SmtpConnection* connection;
        {
            std::lock_guard<std::mutex> guard(pool().lock);
            if (pool().idle.empty())
                return nullptr;
            connection = pool().idle.front();
            pool().idle.pop_front();
        }
        if (connection->socket >= 0 || reconnectSmtpConnection(connection, refusal))
            return connection;
        std::lock_guard<std::mutex> guard(pool().lock);
        pushBrokenConnection(connection);
    }
}

void returnSmtpConnection(SmtpConnection* connection) {
    std::lock_guard<std::mutex> guard(pool().lock);
    connection->idleSince = Clock::now();
    insertIdleConnection(connection);
    pool().connectionAvailable.notify_all();
}

void markSmtpConnectionBroken(SmtpConnection* connection) {
    std::lock_guard<std::mutex> guard(pool().lock);
    closeSmtpConnection(connection);
    pushBrokenConnection(connection);
}

void closeSmtpConnection(SmtpConnection* connection) {
    if (connection->socket >= 0)
        sockClose(&connection->socket);
    connection->socket = -1;
}

bool reconnectSmtpConnection(SmtpConnection* connection, std::string* refusal) {
    closeSmtpConnection(connection);
    SmtpSession session;
    int socket = -1;
    if (connectSmtpServer(session, connection->host.c_str(), connection->port, &socket) == 1) {
        connection->socket = socket;
        connection->domain = session.domain;
        return true;
    }
    if (refusal != nullptr && !session.reply.empty())
        *refusal = session.reply;
    if (++connection->failures == 1 || connection->failures > 1800) {
        connection->failures = 1;
        add_module_log(LOG_LEVEL_ERROR, "SMTP",
                       ("Can not initialize SMTP Server: " + connection->host).c_str());
    }
    return false;
}

void waitForSmtpConnection() {
    // Bounded, so a thread waiting here still sees an orderly stop.
    std::unique_lock<std::mutex> guard(pool().lock);
    pool().connectionAvailable.wait_for(guard, std::chrono::seconds(kConnectionWaitSeconds));
}

void wakeIdleDeliveryThreads() {
    // Under the queue lock: a waiter either saw what the caller changed
    // (queued mail, the stopping flag) or is in its wait by now.
    std::lock_guard<std::mutex> guard(mailQueue().lock);
    if (mailQueue().idleWaiters != 0)
        mailAvailable.notify_all();
}

void beginDelivery() {
    std::lock_guard<std::mutex> guard(activeCountLock);
    ++activeDeliveries;
}

void endDelivery() {
    std::lock_guard<std::mutex> guard(activeCountLock);
    --activeDeliveries;
}

int activeDeliveryCount() {
    std::lock_guard<std::mutex> guard(activeCountLock);
    return activeDeliveries;
}

bool sendMailNow(MailMessage* message, vxstring& errorText) {
    // Whether this message already had its new connection for a stale one.
    bool reopened = false;
    for (;;) {
        // A connection a delivery thread is sending on comes back once its
        // mail went: worth a short wait, not a failed page.
        std::string refusal;
        SmtpConnection* connection =
            takeSmtpConnectionWithin(std::chrono::seconds(kConnectionWaitSeconds), &refusal);
        if (connection == nullptr) {
            errorText = withReplyLine("Can not find the SMTP connection for mail delivery", refusal)
                            .c_str();
            delete message;
            return false;
        }
        for (;;) {
            giveDateAndMessageId(*message, connection->domain);
            SmtpSession session;
            session.host = connection->host;
            if (sendMessage(session, &connection->socket, *message)) {
                returnSmtpConnection(connection);
                delete message;
                return true;
            }
            if (session.stale && !reopened) {
                // The server ended the pooled session: not a try.
                reopened = true;
                if (reconnectSmtpConnection(connection))
                    continue;
                markSmtpConnectionBroken(connection);
                break;  // the next pooled connection
            }
            ++message->attempts;
            bool blamed = session.badAddress != 0 || session.attachmentMissing != 0;
            bool exhausted = message->attempts >= retrialLimit();
            if (session.broken && !blamed && !exhausted) {
                if (reconnectSmtpConnection(connection))
                    continue;
                markSmtpConnectionBroken(connection);
                break;  // the next pooled connection
            }
            if (session.broken || session.dataStarted)
                closeSmtpConnection(connection);  // its next taker reconnects
            returnSmtpConnection(connection);
            logGivenUp(*message, session);
            delete message;
            errorText = withReplyLine(blamed || (!session.broken && exhausted)
                                          ? "Bad from or to address"
                                          : "Unknown error for email deployment to SMTP",
                                      session.reply)
                            .c_str();
            return false;
        }
    }
}

int smtpConnectionCount() {
    std::lock_guard<std::mutex> guard(pool().lock);
    return pool().total;
}

std::map<std::string, int> smtpServerCounts() {
    std::lock_guard<std::mutex> guard(pool().lock);
    return pool().servers;
}

int mailDeliveryThreadCount() {
    return deliveryThreads;
}

void resetSmtpPoolForTests() {
    std::lock_guard<std::mutex> guard(pool().lock);
    for (auto* list : {&pool().idle, &pool().broken}) {
        for (SmtpConnection* connection : *list) {
            closeSmtpConnection(connection);
            delete connection;
            --pool().total;
        }
        list->clear();
    }
    pool().servers.clear();
}

void setDeliveryPollForTests(int milliseconds) {
    pollMilliseconds = milliseconds > 0 ? milliseconds : 2000;
}

void setIdleWaitHookForTests(void (*hook)()) {
    idleWaitHook = hook;
}
