// Mailbox claims: a mail server allows one session per mail box at a time,
// so the requests of this server take turns. Before a request talks to a
// mail box over POP3 or IMAP it claims the box for its thread (the owner:
// the thread id of the request's root context); every claim of that thread
// is released when the request ends. A mail box is known by its user, host
// (both without regard to case) and port.
#pragma once

// Under the mailbox-claim mutex: 1 when the box is unclaimed (it is claimed
// for `owner` now) or already claimed by `owner`; 0 when another owner holds
// it; -1 when no memory could be had for the claim.
int claimMailbox(const char* user, const char* host, int port, unsigned long owner);

// claimMailbox up to kClaimAttempts times, waiting one second (outside the
// mutex) after each refusal. 1 when claimed, 0 after the last refusal.
constexpr int kClaimAttempts = 600;
int claimMailboxWait(const char* user, const char* host, int port, unsigned long owner);

// Releases every claim of `owner`; a request's root context calls it when
// it is destroyed, at the request's end whatever happened in it.
void releaseMailboxClaims(unsigned long owner);
