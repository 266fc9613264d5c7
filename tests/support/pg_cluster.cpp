#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zarvtest {

namespace {

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::map<std::string, std::string> readEnvFile(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// The connection of the tests' own statements (pgRun): one per process
// rather than a psql process and a server backend for each statement.
struct CheckConnection {
    std::mutex lock;  // guards connection
    PGconn* connection = nullptr;
    ~CheckConnection() {
        if (connection != nullptr) PQfinish(connection);
    }
};

struct RunningServer {
    PgServer server;
    std::string folder;
    CheckConnection checks;
    ~RunningServer() {
        if (checks.connection != nullptr) {
            PQfinish(checks.connection);
            checks.connection = nullptr;
        }
        std::string stop = "cd / && runuser -u postgres -- " + shellQuote(server.bin + "/pg_ctl") + " -D " +
                           shellQuote(folder + "/data") + " -m immediate -w stop >/dev/null 2>&1";
        int ignored = std::system(stop.c_str());
        std::string remove = "rm -rf " + shellQuote(folder);
        ignored = std::system(remove.c_str());
        (void)ignored;
    }
};

std::unique_ptr<RunningServer>& running() {
    static std::unique_ptr<RunningServer> server;
    return server;
}

// The server's own folder: its copy of the cluster and its socket folder.
bool makeFolder(RunningServer& r, std::string* why) {
    char pattern[] = "/tmp/zarv-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *why = "no temporary folder";
        return false;
    }
    r.folder = pattern;
    r.server.socketDir = r.folder + "/sock";
    return true;
}

// A notice (e.g. "table ... does not exist, skipping") joins the output,
// as it did when psql wrote it to the merged output.
void keepNotice(void* output, const char* message) {
    static_cast<std::string*>(output)->append(message);
}
void dropNotice(void*, const char*) {}

// Appends each row of a result (fields joined by '|', NULL as empty), or
// the error; false on an error.
bool appendResult(PGresult* result, std::string* output) {
    ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK) {
        for (int row = 0; row < PQntuples(result); ++row) {
            for (int field = 0; field < PQnfields(result); ++field) {
                if (field > 0) *output += '|';
                *output += PQgetvalue(result, row, field);
            }
            *output += '\n';
        }
        return true;
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) return true;
    *output += PQresultErrorMessage(result);
    return false;
}

// Runs the statements of `sql` on `connection` (made or made again when it
// is missing or broken), stopping at the first error, like psql -c with
// ON_ERROR_STOP: every statement's rows are output.
bool runOn(PGconn*& connection, const PgServer& server, const std::string& sql, std::string* output) {
    if (connection != nullptr && PQstatus(connection) != CONNECTION_OK) {
        PQfinish(connection);
        connection = nullptr;
    }
    if (connection == nullptr) {
        connection = PQconnectdb(server.conninfo().c_str());
        if (PQstatus(connection) != CONNECTION_OK) {
            *output = PQerrorMessage(connection);
            PQfinish(connection);
            connection = nullptr;
            return false;
        }
    }
    PQsetNoticeProcessor(connection, keepNotice, output);
    bool ok = PQsendQuery(connection, sql.c_str()) == 1;
    if (!ok) *output += PQerrorMessage(connection);
    while (PGresult* result = PQgetResult(connection)) {
        if (!appendResult(result, output)) ok = false;
        PQclear(result);
    }
    PQsetNoticeProcessor(connection, dropNotice, nullptr);
    return ok;
}

}  // namespace

std::string PgServer::conninfo() const {
    return "host=" + host + " port=" + std::to_string(port) + " user=" + user +
           " password=" + password + " dbname=" + database;
}

const PgServer* pgServer(std::string* why) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    if (running()) return &running()->server;
    std::string envPath = zarvtest::binDir() + "/../pg-cluster/pg.env";
    std::map<std::string, std::string> env = readEnvFile(envPath);
    if (env["PG_TEMPLATE"].empty()) {
        *why = "no PostgreSQL cluster set up (" + envPath + "); run the test through ctest";
        return nullptr;
    }
    auto r = std::make_unique<RunningServer>();
    r->server.bin = env["PG_BIN"];
    r->server.user = env["PG_USER"];
    r->server.password = env["PG_PASSWORD"];
    r->server.database = env["PG_DATABASE"];
    if (!makeFolder(*r, why)) return nullptr;
    std::string copy = "cp -a " + shellQuote(env["PG_TEMPLATE"]) + " " +
                       shellQuote(r->folder + "/data") + " && mkdir " +
                       shellQuote(r->server.socketDir) + " && chown -R postgres:postgres " +
                       shellQuote(r->folder);
    if (std::system(copy.c_str()) != 0) {
        *why = "cannot copy the cluster template";
        return nullptr;
    }
    // A port taken between the probe and the start is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        r->server.port = freePort();
        std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(r->server.port) +
                              " -c unix_socket_directories=" + r->server.socketDir +
                              " -c fsync=off -c full_page_writes=off";
        std::string start = "cd / && runuser -u postgres -- " + shellQuote(r->server.bin + "/pg_ctl") +
                            " -D " + shellQuote(r->folder + "/data") + " -l " +
                            shellQuote(r->folder + "/server.log") + " -w -t 60 -o " +
                            shellQuote(options) + " start >/dev/null 2>&1";
        if (std::system(start.c_str()) == 0) {
            running() = std::move(r);
            return &running()->server;
        }
    }
    *why = "the PostgreSQL server did not start (see " + r->folder + "/server.log)";
    return nullptr;
}

std::string pgRun(const PgServer& server, const std::string& sql, bool* ok) {
    std::string output;
    bool done = false;
    if (running() && &running()->server == &server) {
        CheckConnection& checks = running()->checks;
        std::lock_guard<std::mutex> hold(checks.lock);
        done = runOn(checks.connection, server, sql, &output);
    } else {
        PGconn* connection = nullptr;
        done = runOn(connection, server, sql, &output);
        if (connection != nullptr) PQfinish(connection);
    }
    if (ok != nullptr) *ok = done;
    return output;
}

}  // namespace zarvtest
