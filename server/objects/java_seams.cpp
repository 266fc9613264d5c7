/*
 * Records each loadJavaVm call as one text in a process-wide list, guarded by a mutex, and always
 * reports failure, so no VM ever starts.
 */
#include "server/objects/java_seams.h"

#include <mutex>

namespace {
std::mutex seamCallsMutex;

// Null arguments are written as empty texts in the recorded line.
std::string orEmpty(const char* text)
{
    return text ? text : "";
}
}  // namespace

std::vector<std::string>& javaSeamCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

bool loadJavaVm(const char* libraryPath, const char* classPath, const char* librarySearchPath)
{
    std::lock_guard<std::mutex> guard(seamCallsMutex);
    javaSeamCalls().push_back("loadJavaVm " + orEmpty(libraryPath) + "|" + orEmpty(classPath) +
                              "|" + orEmpty(librarySearchPath));
    return false;
}
