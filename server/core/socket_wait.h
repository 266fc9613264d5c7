// Waiting for a socket with poll, which serves descriptors of any number
// (select's sets stop at FD_SETSIZE).
#pragma once

// Waits until the socket has one of the poll `events`, at most `seconds`
// (interrupted waits resume). 1 ready, 0 time-out (errno ETIMEDOUT), -1
// error.
int waitFor(int socket, short events, int seconds);
