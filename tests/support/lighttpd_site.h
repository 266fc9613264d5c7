#pragma once
// lighttpd in front of zarvel for end-to-end tests: a folder of its own with
// the configuration made from the repository's template, zarvel and its
// "zarvel.conf" in cgi-bin/, run in the foreground on port 8080 and always
// stopped again by its pid.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace zarvtest {

constexpr int kDemoPort = 8080;

class LighttpdSite {
public:
    LighttpdSite() = default;
    ~LighttpdSite();
    LighttpdSite(const LighttpdSite&) = delete;
    LighttpdSite& operator=(const LighttpdSite&) = delete;

    // The site's pages (the demo site by default) and zarvel's settings.
    void setSiteDir(const std::string& dir) { siteDir_ = dir; }
    void setZarvelConf(const std::string& text) { zarvelConf_ = text; }
    // The port of the plain listener (8080 by default) and lines added to
    // the configuration (a TLS listener, more modules).
    void setPort(int port) { port_ = port; }
    void setExtraConfig(const std::string& text) { extraConfig_ = text; }
    // Adds to those lines a TLS listener (mod_openssl) on 127.0.0.1:port
    // serving the certificate with its key.
    void addTlsListener(int port, const std::string& certificate, const std::string& key);
    int port() const { return port_; }

    // Starts lighttpd and waits (bounded) until it accepts connections.
    bool start(std::string* why);
    void stop();
    const std::string& folder() const { return folder_; }
    std::string errorLog() const;

private:
    std::string folder_;
    std::string siteDir_ = zarvtest::sourceDir() + "/demo/site";
    std::string zarvelConf_ = "unixsocket=1\n";
    std::string extraConfig_;
    int port_ = kDemoPort;
    pid_t pid_ = -1;
};

// Runs a program (found on PATH) with the arguments and returns its
// standard output; *exitCode gets its exit status (-1 when it did not exit
// normally).
std::string runCommand(const std::vector<std::string>& argv, int* exitCode);

// True when a program is on PATH.
bool haveProgram(const std::string& name);

}  // namespace zarvtest
