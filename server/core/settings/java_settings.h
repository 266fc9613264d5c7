#pragma once
// The Java VM of [Main], loaded by the first load. A part of serverConfig
// (server_config.h says how it is loaded and when a lock is needed).

#include <string>

struct JavaSettings {
    // [Main]
    std::string JavaVmDll;
    std::string JavaClassPath;
    std::string JavaLibraryPath;
};

extern JavaSettings& javaSettings;
