#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvtest {

namespace {

namespace fs = std::filesystem;

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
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
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// The connection of the tests' own statements (pgRun): one per process
// rather than a psql process and a server backend for each statement.
struct CheckConnection {
    std::mutex lock;  // guards connection
    PGconn* connection = nullptr;
};

// The account the server runs as: it refuses to run as root.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

bool postgresAccount(Account* account, std::string* why) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r("postgres", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        *why = "no postgres account";
        return false;
    }
    account->uid = entry.pw_uid;
    account->gid = entry.pw_gid;
    return true;
}

// Ends the server at once (immediate shutdown: the copy is thrown away) and
// waits for it, so its folder can go.
void stopPostmaster(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGQUIT);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

struct RunningServer {
    PgServer server;
    std::string folder;
    pid_t postmaster = 0;
    CheckConnection checks;
    ~RunningServer() {
        if (checks.connection != nullptr)
            PQfinish(checks.connection);
        stopPostmaster(postmaster);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

std::unique_ptr<RunningServer>& running() {
    static std::unique_ptr<RunningServer> server;
    return server;
}

// The server's own folder: its copy of the cluster and its socket folder.
// It lies on /var/tmp, a disk: copying the cluster into a tmpfs (a test's
// private /tmp) cost this VM two to five times the CPU.
bool makeFolder(RunningServer& r, std::string* why) {
    char pattern[] = "/var/tmp/zarv-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *why = "no temporary folder";
        return false;
    }
    r.folder = pattern;
    r.server.socketDir = r.folder + "/sock";
    return true;
}

// Copies the template into the folder, all of it owned by the server's
// account, done here rather than by cp, chown and mkdir processes.
bool copyTemplate(const RunningServer& r, const std::string& templateDir, const Account& account,
                  std::string* why) {
    std::error_code error;
    fs::copy(templateDir, r.folder + "/data", fs::copy_options::recursive, error);
    if (!error)
        fs::create_directory(r.server.socketDir, error);
    if (!error)
        fs::permissions(r.server.socketDir, fs::perms::owner_all, error);
    if (error) {
        *why = "cannot copy the cluster template: " + error.message();
        return false;
    }
    bool owned = chown(r.folder.c_str(), account.uid, account.gid) == 0;
    for (fs::recursive_directory_iterator it(r.folder, error), end; owned && !error && it != end;
         it.increment(error))
        owned = lchown(it->path().c_str(), account.uid, account.gid) == 0;
    if (!owned || error) {
        *why = "cannot hand the cluster copy to the postgres account";
        return false;
    }
    return true;
}

// Runs `work` on a thread that lasts as long as the process. A child forked
// there with a parent-death signal gets the signal when the process ends,
// however it ends; forked on the caller's thread it would get it when that
// thread ends, and a test may ask for the server from a short-lived one.
void onLastingThread(const std::function<void()>& work) {
    struct Lasting {
        std::mutex lock;  // guards job and done
        std::condition_variable wake;
        const std::function<void()>* job = nullptr;
        bool done = false;
        std::mutex turn;  // one job at a time
    };
    // Never destroyed: the thread waits on it until the process ends.
    static Lasting* lasting = [] {
        auto* made = new Lasting;
        std::thread([made] {
            std::unique_lock<std::mutex> hold(made->lock);
            for (;;) {
                made->wake.wait(hold, [made] { return made->job != nullptr; });
                (*made->job)();
                made->job = nullptr;
                made->done = true;
                made->wake.notify_all();
            }
        }).detach();
        return made;
    }();
    std::lock_guard<std::mutex> myTurn(lasting->turn);
    std::unique_lock<std::mutex> hold(lasting->lock);
    lasting->job = &work;
    lasting->done = false;
    lasting->wake.notify_all();
    lasting->wake.wait(hold, [] { return lasting->done; });
}

// Starts postgres itself as the server's account, its output in server.log,
// from the lasting thread: a test killed by its time-out (SIGKILL) takes its
// server with it, through the parent-death signal, an immediate shutdown.
// The child only calls what is safe after fork in a threaded process.
pid_t startPostmaster(const RunningServer& r, const Account& account) {
    std::string program = r.server.bin + "/postgres";
    std::vector<std::string> words = {"postgres",
                                      "-D",
                                      r.folder + "/data",
                                      "-p",
                                      std::to_string(r.server.port),
                                      "-c",
                                      "listen_addresses=127.0.0.1",
                                      "-c",
                                      "unix_socket_directories=" + r.server.socketDir,
                                      "-c",
                                      "fsync=off",
                                      "-c",
                                      "full_page_writes=off"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int log =
        open((r.folder + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || nothing < 0 || fchown(log, account.uid, account.gid) != 0) {
        if (log >= 0)
            close(log);
        if (nothing >= 0)
            close(nothing);
        return -1;
    }
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = getpid();
    pid_t pid = -1;
    onLastingThread([&] {
        pid = fork();
        if (pid != 0)
            return;
        // The forking thread's blocked signals would pass through exec. The
        // parent-death signal is set after the change of account, which
        // clears it; a parent already gone is not waited for.
        if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || dup2(nothing, 0) < 0 ||
            dup2(log, 1) < 0 || dup2(log, 2) < 0 || setgroups(0, nullptr) != 0 ||
            setgid(account.gid) != 0 || setuid(account.uid) != 0 || chdir("/") != 0 ||
            prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    });
    close(log);
    close(nothing);
    return pid;
}

// Waits until the server says it is ready in its pid file (its eighth
// line); false when it ended first (its port was taken) or took too long.
bool waitReady(pid_t pid, const std::string& pidFile) {
    for (int tick = 0; tick < 6000; ++tick) {
        if (waitpid(pid, nullptr, WNOHANG) != 0)
            return false;
        std::ifstream in(pidFile);
        std::string line;
        for (int n = 0; n < 8 && std::getline(in, line); ++n) {
        }
        if (line.rfind("ready", 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

std::string tailOf(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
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
                if (field > 0)
                    *output += '|';
                *output += PQgetvalue(result, row, field);
            }
            *output += '\n';
        }
        return true;
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY)
        return true;
    *output += PQresultErrorMessage(result);
    return false;
}

// Runs the statements of `sql` on `connection` (made or made again when it
// is missing or broken), stopping at the first error, like psql -c with
// ON_ERROR_STOP: every statement's rows are output.
bool runOn(PGconn*& connection, const PgServer& server, const std::string& sql,
           std::string* output) {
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
    if (!ok)
        *output += PQerrorMessage(connection);
    while (PGresult* result = PQgetResult(connection)) {
        if (!appendResult(result, output))
            ok = false;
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
    if (why == nullptr)
        why = &ignored;
    if (running())
        return &running()->server;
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
    Account account;
    if (!postgresAccount(&account, why) || !makeFolder(*r, why) ||
        !copyTemplate(*r, env["PG_TEMPLATE"], account, why))
        return nullptr;
    // A port taken between the probe and the start is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        r->server.port = freePort();
        pid_t pid = startPostmaster(*r, account);
        if (pid < 0)
            break;
        if (waitReady(pid, r->folder + "/data/postmaster.pid")) {
            r->postmaster = pid;
            running() = std::move(r);
            return &running()->server;
        }
    }
    *why = "the PostgreSQL server did not start:\n" + tailOf(r->folder + "/server.log");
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
        if (connection != nullptr)
            PQfinish(connection);
    }
    if (ok != nullptr)
        *ok = done;
    return output;
}

}  // namespace zarvtest
