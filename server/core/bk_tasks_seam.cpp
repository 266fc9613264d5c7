// Stand-in until the scheduler lands: no task is scheduled.
#include "server/core/bk_tasks.h"

void listBkTasks(const char*, std::string& out) { out.clear(); }

bool getBkTaskProperty(const char*, const char*, std::string& out) {
    out.clear();
    return false;
}
