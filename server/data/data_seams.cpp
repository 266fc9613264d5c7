/*
 * Records each call made on the client-state database store as a text entry in one process-wide
 * vector. Construction logs the class name. setDataSource keeps every argument (null text becomes
 * empty), sets the port and the configured flag, then logs its DSN. Appends are serialised by one
 * mutex, and dataSeamCalls hands out the vector itself.
 */
#include "server/data/data_seams.h"

#include <mutex>

namespace {
std::mutex seamCallsMutex;

void recordCall(const std::string& call)
{
    std::lock_guard<std::mutex> guard(seamCallsMutex);
    dataSeamCalls().push_back(call);
}
}  // namespace

std::vector<std::string>& dataSeamCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

clientStateDbClass::clientStateDbClass()
{
    recordCall("clientStateDbClass");
}

void clientStateDbClass::setDataSource(const char* driverFile, const char* dataSourceType,
                                       const char* dsn, const char* user, const char* password,
                                       const char* database, const char* host, int port)
{
    for (const char* text : {driverFile, dataSourceType, dsn, user, password, database, host})
        dataSourceArgs.push_back(text ? text : "");
    dataSourcePort = port;
    configured = true;
    recordCall("setDataSource " + std::string(dsn ? dsn : ""));
}
