// A datasource pointed at the tests' PostgreSQL server, for the tests and
// benches that run the data layer against it.
#pragma once

#include "tests/support/pg_cluster.h"

namespace zarvtest {

// Host, port, login and database of the server; the driver is the caller's.
inline void usePgServer(DataSource& ds, const PgServer& pg) {
    ds.host = pg.host;
    ds.port = pg.port;
    ds.userName = pg.user;
    ds.password = pg.password;
    ds.database = pg.database;
}

}  // namespace zarvtest
