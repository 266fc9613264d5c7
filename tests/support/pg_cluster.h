#pragma once
// A PostgreSQL server for the tests of this process, started on first use
// from a copy of the cluster the test run set up (fixture "pg",
// tests/support/pg_cluster.sh) and stopped when the process exits, or, when
// the process is killed (a test's time-out), by a parent-death signal. It
// listens on 127.0.0.1 on a free port, with its socket folder inside its own
// folder, so a test in a private network namespace reaches it too.

#include <string>

namespace zarvtest {

struct PgServer {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string socketDir;
    std::string user;
    std::string password;
    std::string database;
    std::string bin;  // the server's program folder (psql, pg_ctl)

    // A libpq connection string for the test's own checks.
    std::string conninfo() const;
};

// The server, or null with the reason when no cluster was set up or it
// cannot start.
const PgServer* pgServer(std::string* why);

// Runs SQL through psql as the test role; the output (tuples only, fields
// separated by '|'), or "" with *ok false on failure.
std::string pgRun(const PgServer& server, const std::string& sql, bool* ok = nullptr);

}  // namespace zarvtest
