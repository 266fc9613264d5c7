#pragma once

// Closing a front-end connection after a refusal (a request over [Admin]
// MaxRequestBody, say) while the front end may still be sending that
// request. Closing a socket with unread bytes makes the kernel reset the
// connection, and a reset can throw away the refusal page still on its way
// to the front end (and the front end's send fails at once). So the page is
// followed by the end of our sending side, and what the front end still
// sends is read and dropped for a bounded while: within the bounds the
// front end finishes its send and reads the page as usual; past them the
// page has long arrived, and the reset only ends the front end's send.

#include <cstddef>

// How much of the rest of a refused request is read and dropped, at most:
// a slow or hostile front end holds the worker no longer than this.
struct RefusalDrainBounds {
    size_t bytes = 1024 * 1024;
    int millis = 2000;
};

// Closes `socket`. When bytes of the request wait on it unread, first ends
// the sending side and drains until the front end closes or a bound is
// reached; a front end that sent nothing more gets a plain close.
void closeAfterRefusal(int socket, RefusalDrainBounds bounds = {});
