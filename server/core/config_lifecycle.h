#pragma once
// What the start-up, a reload and the stop do with the configuration record
// (server_config.h). Declared apart from the record, so that the code and the
// tests that load, reload or free it but read only a group or two of its
// settings include those groups' headers and are not recompiled for every
// new key.

#include <atomic>

// serverConfig.configReady: cleared before a load, set by the caller once the
// datasources are connected; loadServerConfig does nothing while it is set.
extern std::atomic<bool>& configurationReady;

// Reads the file into serverConfig: firstLoad at start-up, false at a reload.
void loadServerConfig(bool firstLoad);

// Frees what the record owns; finalFree at the stop also drops the
// datasources with their connections.
void freeServerConfig(bool finalFree);
// What freeServerConfig also has the subsystems let go of (the native
// libraries). The start-up wiring sets it once, before any thread starts.
void setConfigurationReleaser(void (*releaser)());

bool openServerLog();
void writeStartupReport();
void computeServerIdentity();

// Sets the environment variable TMP to the "/temp" folder of [File IO] when
// it is an existing directory; prints "temporary dir does not exist" when it
// is configured but is none. Takes the configuration mutex (start-up only).
void setTmpFromTempPath();
