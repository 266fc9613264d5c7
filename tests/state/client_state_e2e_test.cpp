// Client variables through a real zarvsvr: the clientUCID cookie, the files
// of the store with their modes, appends of CLIENT writes, and the value
// coming back after an orderly stop and a new start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/state/state_kit.h"

namespace client_state_e2e_test {

namespace {

using statekit::modeOf;
using zarvtest::contains;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;

class ClientStatePages : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarv-client-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        const std::string site = base_ + "/site";
        ASSERT_EQ(mkdir(site.c_str(), 0700), 0);
        std::ofstream(site + "/shop.kls")
            << "<kelClient Name=\"shop\" timeout=\"0,1,0,0\" Ret=\"n\"><kelprint>n=#n#</kelprint>";
        std::ofstream(site + "/set.kls")
            << "<kelClient Name=\"shop\" timeout=\"0,1,0,0\"><kelset #CLIENT.x# = #url.v#>set";
        std::ofstream(site + "/get.kls") << "<kelClient Name=\"shop\" timeout=\"0,1,0,0\">"
                                            "<kelprint>x=[#CLIENT.x#]</kelprint>";
        server_.reset(new ServerLauncher);
        std::string why;
        ASSERT_TRUE(start(*server_, &why)) << why;
    }
    void TearDown() override {
        server_.reset();
        std::string command = "rm -rf '" + base_ + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << base_;
    }

    // Every daemon of the test serves the same site and keeps its clients
    // in the same folder.
    bool start(ServerLauncher& server, std::string* why) {
        zarvtest::mapSiteRoot(server, base_ + "/site");
        server.setConfig("ClientVar", "RootDir", base_ + "/Client");
        server.setEnv("TZ", "UTC");
        return server.start(why);
    }

    FeReply fetch(const std::string& script, const std::string& cookie = "",
                  const std::string& v = "") {
        FeRequest request = zarvtest::scriptRequest(script);
        if (!cookie.empty())
            request.cookies.push_back({"CLIENTUCID", cookie});
        if (!v.empty())
            request.url.push_back({"v", v});
        return zarvtest::fetchOnce(request);
    }
    std::string readFile(const std::string& name) const {
        std::ifstream in(base_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string base_;
    std::unique_ptr<ServerLauncher> server_;
};

TEST_F(ClientStatePages, ACookieNamesTheClientWhoseVariablesOutliveTheServer) {
    FeReply first = fetch("/shop.kls");
    const std::string page = first.page();
    const std::string prefix = "Set-Cookie: clientUCID=";
    const size_t at = page.find(prefix);
    ASSERT_NE(at, std::string::npos) << page;
    const std::string id = page.substr(at + prefix.size(), 12);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << page;
    EXPECT_TRUE(
        contains(page, prefix + id + "; path=/; expires=Monday, 31 Dec 2035 23:59:59 GMT\r\n"))
        << page;
    EXPECT_TRUE(contains(page, "n=1")) << page;

    const std::string client = base_ + "/Client/" + id;
    const std::string header = readFile("Client/" + id + "/Client.dat");
    EXPECT_EQ(header.rfind("__TIMEOUT\n-1\nHITCOUNT\n1\n__ACCESSTIME\n", 0), 0u) << header;
    const std::string session = client + "/Sessions/shop/Session.dat";
    for (const std::string& folder :
         {base_ + "/Client", client, client + "/Sessions", client + "/Sessions/shop"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(modeOf(client + "/Client.dat"), 0600u);
    EXPECT_EQ(modeOf(session), 0600u);

    FeReply second = fetch("/shop.kls", id);
    EXPECT_FALSE(contains(second.page(), "Set-Cookie")) << second.page();
    EXPECT_TRUE(contains(second.page(), "n=0")) << second.page();

    // CLIENT names are upper-cased; the value is written URL-encoded, once.
    const std::string before = readFile("Client/" + id + "/Sessions/shop/Session.dat");
    ASSERT_TRUE(contains(fetch("/set.kls", id, "a b%+\n").page(), "set"));
    const std::string after = readFile("Client/" + id + "/Sessions/shop/Session.dat");
    EXPECT_TRUE(contains(after, "X\na%20b%25%2B%0A\n")) << after;
    ASSERT_TRUE(contains(fetch("/set.kls", id, "a b%+\n").page(), "set"));
    const std::string again = readFile("Client/" + id + "/Sessions/shop/Session.dat");
    EXPECT_EQ(again.find("X\n", after.find("X\n") + 1), std::string::npos) << again;

    int status = -1;
    ASSERT_TRUE(server_->stopOrderly(&status));
    server_.reset(new ServerLauncher);
    std::string why;
    ASSERT_TRUE(start(*server_, &why)) << why;
    const std::string back = fetch("/get.kls", id).page();
    EXPECT_TRUE(contains(back, "x=[a b%+\n]")) << back;
}

}  // namespace

}  // namespace client_state_e2e_test
