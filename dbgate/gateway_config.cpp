/*
 * Reads the port from section Main and the driver rows DBMS<n>/DllPath<n> from section DbDrivers
 * of a profile file through the given reader, and registers each driver.
 */
#include "dbgate/gateway_config.h"

#include <cstdio>
#include <cstdlib>

#include "dbgate/db_gate_session.h"

namespace {

constexpr int kMaxRows = 199;
constexpr int kNameSize = 512;
constexpr int kPathSize = 1024;

}  // namespace

int readGatewayConfigRows(const char* file, GateProfileReader read, int* port) {
    char value[kPathSize];
    // The port changes only when a value is read; text that is not a number gives 0.
    if (read("Main", "Port", value, sizeof value, file) > 0)
        *port = std::atoi(value);
    for (int n = 1; n <= kMaxRows; ++n) {
        char key[32];
        char name[kNameSize];
        std::snprintf(key, sizeof key, "DBMS%d", n);
        // The first missing name or path ends the scan, so later rows are ignored.
        if (read("DbDrivers", key, name, sizeof name, file) <= 0)
            break;
        std::snprintf(key, sizeof key, "DllPath%d", n);
        if (read("DbDrivers", key, value, sizeof value, file) <= 0)
            break;
        registerGatewayDriver(name, value);
    }
    return 1;
}
