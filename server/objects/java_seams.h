#pragma once
// The Java bridge's start-up service. Until the bridge lands the VM is never
// loaded: the server runs on without Java, as it does when loading fails.

#include <string>
#include <vector>

// Loads the Java VM library, resolves its entry points and creates the VM;
// false on any failure.
bool loadJavaVm(const char* libraryPath, const char* classPath, const char* librarySearchPath);

// The calls made so far: "loadJavaVm <library>|<class path>|<library path>".
std::vector<std::string>& javaSeamCalls();
