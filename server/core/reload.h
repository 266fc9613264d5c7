// Reloading the configuration while the server runs, once no other request
// is busy. Requests that wait to reload count as idle for one another, so
// two that ask at once do not wait for each other for ever; the reloads
// themselves run one at a time under the configuration mutex, and no request
// starts while one runs (a request that starts waits until it is done).
#pragma once

// One attempt under the configuration mutex: 1 when reloaded, 0 when more
// than `limit` requests are in progress. A configuration file that no longer
// exists keeps the configuration in force (the clients' variables are still
// re-read and the datasources connected).
int reloadIfIdle(int limit);
// Reloads as soon as every busy request beyond limit - 1 is itself waiting
// to reload, trying every second (2 s with limit 0); returns 1. Callers pass
// 1: the request that asks is the only one allowed to run.
int reloadWhenIdle(int limit);
// Requests waiting in reloadWhenIdle now.
int reloadWaiterCount();

// The reload itself, run with the configuration mutex held and no request
// running: the configuration file read again into the subsystems. The
// start-up wiring sets it (server/wiring/), once, before any thread
// starts.
void setConfigurationReloader(void (*reloader)());
