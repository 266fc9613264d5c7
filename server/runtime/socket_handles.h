// The descriptors that kelsocketopen handed to scripts in handle form.
//
// A handle is a text ("<descriptor> <time-out>") that any script can write,
// so a forged or stale one could otherwise name any descriptor of the
// server: a listener, another request's front-end connection, the locked
// pid file. The handle tags act only on a descriptor listed here. The list
// is process-wide, as handles may be kept in shared or client variables and
// used by later requests; it has a mutex of its own.
#pragma once

// Lists a descriptor that kelsocketopen connected for a handle.
void registerSocketHandle(int socket);

// A close-on-exec duplicate of a listed descriptor for one send or receive,
// which the caller closes; -1 when the descriptor is not listed (or cannot
// be duplicated). The duplicate keeps the connection valid while it is in
// use, even if another request closes the handle meanwhile: the number can
// then be reused by the server, but the duplicate still names the socket.
int borrowSocketHandle(int socket);

// Takes a descriptor off the list; 1 when it was listed (the caller then
// closes it), 0 otherwise.
int unregisterSocketHandle(int socket);

// 1 when the descriptor is listed.
int isSocketHandle(int socket);
