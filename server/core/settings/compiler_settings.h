#pragma once
// The [Admin] settings the script compiler and its cache read. A part of
// serverConfig (server_config.h says how it is loaded and when a lock is
// needed).

struct CompilerSettings {
    // [Admin]
    int CheckScriptTimestampForPurge = 1;
    int CommentsUseTwoDashes = 0;
};

extern CompilerSettings& compilerSettings;
