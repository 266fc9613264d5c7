// The Java VM's start-up as the configuration loader and the object tag see
// it (no JNI types here).
#pragma once

#include <string>

// Loads the VM library, finds its entry points and creates the VM. Called
// once at start-up by the configuration loader, only when [Main] JavaVmDll is
// set; false on any failure (the server runs on without Java).
bool loadJavaVm(const char* libraryPath, const char* classPath, const char* librarySearchPath);

// What loadJavaVm does with its arguments. The configuration test and the
// configuration fuzz target put a recorder here, so that no in-process load
// ever opens a library a test or a fuzz input names. Null restores the real
// loader.
using JavaVmLoader = bool (*)(const char* libraryPath, const char* classPath,
                              const char* librarySearchPath);
void setJavaVmLoader(JavaVmLoader loader);

// Whether a VM runs (and the reflection classes were read).
bool javaVmRunning();

// Why no VM runs: "[Main] JavaVmDll is not set" until loadJavaVm was tried,
// then the reason it failed: the loader's error, the missing entry point, or
// the result of the create call.
std::string javaVmUnavailableReason();
