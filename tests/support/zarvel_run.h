#pragma once
// Runs the built CGI program zarvel as a web server would: in a folder of
// its own holding "zarvel.conf", with a given environment (nothing else),
// a body on standard input and its standard output captured.

#include <sys/types.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zarvtest {

struct ZarvelRun {
    std::string programName = "zarvel";  // argv[0], e.g. "/cgi-bin/nph-zarvel"
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input;  // standard input (a file, so its read offset can be seen)
    bool writeConf = true;
    std::string conf = "unixsocket=1\n";
};

struct ZarvelResult {
    int exitCode = -1;       // -1 when it did not exit normally
    std::string output;      // standard output
    long inputConsumed = 0;  // bytes of standard input it read
};

class ZarvelProcess {
public:
    ZarvelProcess() = default;
    ~ZarvelProcess();  // kills and reaps a process still running
    ZarvelProcess(const ZarvelProcess&) = delete;
    ZarvelProcess& operator=(const ZarvelProcess&) = delete;

    bool start(const ZarvelRun& run);
    pid_t pid() const { return pid_; }
    // Waits for the end (at most a minute, then kills it).
    ZarvelResult finish();
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int outFd_ = -1;
    int inFd_ = -1;
    std::string output_;
    std::thread reader_;
};

// start and finish in one.
ZarvelResult runZarvel(const ZarvelRun& run);

}  // namespace zarvtest
