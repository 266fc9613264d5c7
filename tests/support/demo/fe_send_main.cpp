// Sends one request to a running zarvsvr, as a front end would, and prints
// the page it answers with. For trying the server by hand and for the demo.
//
//   zarv_fe_send [--tcp [port]] [--password text] [name=value ...]
//
// The name=value pairs travel as query-string variables; REMOTE_ADDR is
// 127.0.0.1. Exit status 0 when the reply ended normally.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fe_client.h"

int main(int argc, char** argv) {
    bool tcp = false;
    int port = zarvtest::kFrontEndPort;
    zarvtest::FeRequest request = zarvtest::simpleRequest("127.0.0.1");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tcp") == 0) {
            tcp = true;
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0)
                port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
            request.password = argv[++i];
        } else if (const char* equals = std::strchr(argv[i], '=')) {
            request.url.push_back({std::string(argv[i], equals - argv[i]), equals + 1});
        } else {
            std::fprintf(stderr, "usage: %s [--tcp [port]] [--password text] [name=value ...]\n",
                         argv[0]);
            return 2;
        }
    }
    zarvtest::FeClient client;
    if (!(tcp ? client.connectTcp(port) : client.connectUnix())) {
        std::fprintf(stderr, "cannot connect to zarvsvr (%s)\n",
                     tcp ? "TCP" : zarvtest::kFrontEndSocket);
        return 1;
    }
    zarvtest::FeReply reply = client.exchange(request);
    if (reply.passwordAnswer == "0")
        std::fprintf(stderr, "the server refused the password\n");
    std::string page = reply.page();
    std::fwrite(page.data(), 1, page.size(), stdout);
    std::printf("\n");
    return reply.ended ? 0 : 1;
}
