#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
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

struct RunningServer {
    PgServer server;
    std::string folder;
    ~RunningServer() {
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
    std::string command = "PGPASSWORD=" + shellQuote(server.password) + " " +
                          shellQuote(server.bin + "/psql") + " -X -q -t -A -v ON_ERROR_STOP=1 -h " +
                          server.host + " -p " + std::to_string(server.port) + " -U " +
                          shellQuote(server.user) + " -d " + shellQuote(server.database) +
                          " -c " + shellQuote(sql) + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (ok != nullptr) *ok = false;
        return "";
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    if (ok != nullptr) *ok = status == 0;
    return output;
}

}  // namespace zarvtest
