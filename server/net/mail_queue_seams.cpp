/*
 * Counts the calls to the mail queue's save and reload in two atomic counters that tests read
 * back.
 */
#include "server/net/mail_queue_seams.h"

#include <atomic>

namespace {

std::atomic<int> saves{0};
std::atomic<int> loads{0};

}  // namespace

void saveMailQueue() {
    ++saves;
}

void loadSavedMailQueue() {
    ++loads;
}

int saveMailQueueCount() {
    return saves;
}

int loadSavedMailQueueCount() {
    return loads;
}
