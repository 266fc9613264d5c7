// What the built-ins ask of the scheduler about its background tasks. Until
// the scheduler lands these know no task (bk_tasks_seam.cpp); it replaces
// that file.
#pragma once

#include <string>

// The names of all scheduled tasks joined by the separator, under the
// scheduler mutex.
void listBkTasks(const char* separator, std::string& out);
// One property ("status", "ScriptFile", "OutputFile", "StartAt", "EndAt",
// "RestartEvery") of a task; false, with `out` empty, for a task or property
// that does not exist.
bool getBkTaskProperty(const char* task, const char* property, std::string& out);
