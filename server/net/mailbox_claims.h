// Mailbox claims: a mail server allows one session per mail box at a time,
// so the requests of this server take turns. Before a request talks to a
// mail box over POP3 or IMAP it claims the box for its thread; every claim of
// that thread is released when the request ends. A mail box is known by its
// user, host (both without regard to case) and port.
#pragma once

#include <cstdint>

// Under the mailbox-claim mutex: 1 when the box is unclaimed (it is claimed
// for `owner` now) or already claimed by `owner`; 0 when another owner holds
// it; -1 when no memory could be had for the claim.
int claimMailbox(const char* user, const char* host, int port, uint32_t owner);

// claimMailbox up to kClaimAttempts times, waiting one second (outside the
// mutex) after each refusal. 1 when claimed, 0 after the last refusal.
constexpr int kClaimAttempts = 600;
int claimMailboxWait(const char* user, const char* host, int port, uint32_t owner);

// Releases every claim of `owner`; the request runner calls it when the
// request ends, whatever happened in it.
void releaseMailboxClaims(uint32_t owner);
