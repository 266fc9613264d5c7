#pragma once
// What tests of mail composition read and set up in the real outgoing queue:
// the queued messages, an empty queue, and a full one (so that the next
// commit, with no spool folder, fails).

#include <vector>

#include "server/net/mail_message.h"
#include "server/net/mail_queue.h"

namespace zarvtest {

inline std::vector<MailMessage> queuedMails() {
    return queuedMailSnapshot();
}

// Fills the queue to its limit with empty messages.
inline void fillMailQueue() {
    while (queuedMailCount() < kMailQueueLimit)
        enqueueMailMessage(takePooledMailMessage());
}

}  // namespace zarvtest
