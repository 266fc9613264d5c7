/*
 * Keeps the process's list of mailbox claims under mailboxMutex: claimMailbox finds a matching
 * claim or appends one, claimMailboxWait retries it once a second, and releaseMailboxClaims drops
 * every claim of one owner.
 */
#include "server/net/mailbox_claims.h"

#include <strings.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <new>
#include <string>

#include "server/core/base/process_locks.h"

namespace {

struct MailboxClaim {
    std::string user;
    std::string host;
    int port;
    unsigned long owner;
};

// Guarded by mailboxMutex. New claims go to the end.
std::list<MailboxClaim>& claimList() {
    static std::list<MailboxClaim> claims;
    return claims;
}

}  // namespace

int claimMailbox(const char* user, const char* host, int port, unsigned long owner) {
    // A null user or host counts as empty, both when matching and when stored.
    const char* userText = user != nullptr ? user : "";
    const char* hostText = host != nullptr ? host : "";
    std::lock_guard<ProcessMutex> hold(mailboxMutex);
    for (const MailboxClaim& claim : claimList()) {
        if (claim.port == port && strcasecmp(claim.user.c_str(), userText) == 0 &&
            strcasecmp(claim.host.c_str(), hostText) == 0) {
            // The first matching claim decides, and a box is in the list at most once.
            return claim.owner == owner ? 1 : 0;
        }
    }
    try {
        claimList().push_back(MailboxClaim{userText, hostText, port, owner});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 1;
}

int claimMailboxWait(const char* user, const char* host, int port, unsigned long owner) {
    // Each attempt takes the mutex afresh; a -1 is retried like a refusal, and the sleep follows
    // every failed attempt, the last included, so a call can wait 600 seconds.
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (claimMailbox(user, host, port, owner) == 1)
            return 1;
        sleep(1);
    }
    return 0;
}

void releaseMailboxClaims(unsigned long owner) {
    std::lock_guard<ProcessMutex> hold(mailboxMutex);
    claimList().remove_if([owner](const MailboxClaim& claim) { return claim.owner == owner; });
}
