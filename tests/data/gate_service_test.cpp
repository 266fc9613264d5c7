// The gateway service's portable core on a recording platform: the states
// it reports under STOP and PAUSE, the program folder from a Windows
// command line, and the log's line format.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dbgate/db_gate_session.h"
#include "dbgate/service/gate_platform_linux.h"
#include "dbgate/service/gate_service.h"
#include "server/core/base/process_locks.h"
#include "tests/data/gate_kit.h"
#include "tests/support/fakedb_kit.h"

namespace gate_service_test {

namespace {

// The Linux layer with every reported status recorded and a fixed clock.
class RecordingPlatform : public LinuxGatePlatform {
public:
    explicit RecordingPlatform(const std::string& program) : LinuxGatePlatform(program.c_str()) {}
    bool reportStatus(const GateServiceStatus& status) override {
        std::lock_guard<std::mutex> hold(recordMutex);
        reported.push_back({status.state, static_cast<int>(status.checkpoint)});
        return LinuxGatePlatform::reportStatus(status);
    }
    std::tm localTime() override {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 5;
        t.tm_hour = 7;
        t.tm_min = 8;
        t.tm_sec = 9;
        return t;
    }
    std::vector<std::pair<int, int>> states() {
        std::lock_guard<std::mutex> hold(recordMutex);
        return reported;
    }

private:
    std::mutex recordMutex;  // guards reported
    std::vector<std::pair<int, int>> reported;
};

// A port nobody listens on at the moment.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GateServicePaths, ProgramFolderAndLogPathFromTheCommandLine) {
    struct Case {
        const char* commandLine;
        const char* folder;
        const char* log;
    } cases[] = {
        {"\"C:\\zv\\zarvdbgate.exe\"", "C:\\zv\\", "C:\\zv\\\\zarvdbgate.log"},
        {"C:\\Zv\\ZarvDbGate.EXE -debug", "C:\\Zv\\", "C:\\Zv\\\\zarvdbgate.log"},
        {"service.exe", ".", ".\\zarvdbgate.log"},
    };
    for (const Case& c : cases) {
        setGateLogPath(c.commandLine);
        EXPECT_EQ(gateProgramDir, c.folder) << c.commandLine;
        EXPECT_EQ(gateLogPath, c.log) << c.commandLine;
    }
    EXPECT_STREQ(findNoCase("abcZARVdb", "zarvDB"), "ZARVdb");
    EXPECT_EQ(findNoCase("abc", "abcd"), nullptr);
}

class GateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        clearGatewayDrivers();
        platform_ = std::make_unique<RecordingPlatform>(fake_.dir() + "/zarvdbgate");
        gatePlatform = platform_.get();
    }
    void TearDown() override {
        clearGatewayDrivers();
        // The worker's accept loop outlives the service, as it does on
        // Windows: the platform it calls stays for the process's life, so
        // what keeps it is never destroyed, not even at exit.
        static auto* kept = new std::vector<std::unique_ptr<RecordingPlatform>>;
        kept->push_back(std::move(platform_));
    }
    std::string log() { return readText(fake_.dir() + "/zarvdbgate.log"); }

    fakedb::Folder fake_;
    std::unique_ptr<RecordingPlatform> platform_;
};

TEST_F(GateServiceTest, LogLinesCarryTheYearsSince1900AndTheSource) {
    platform_->locateProgram();
    writeGateLog(kGateLogSource, "Info: one");
    writeGateLog(nullptr, "two");
    EXPECT_EQ(log(),
              "126-12-05 07:08:09:         ZarvelDB Info: one\n"
              "126-12-05 07:08:09:                 two\n");
}

TEST_F(GateServiceTest, StopAndPauseReportTheirStatesAndAPausedServiceServes) {
    ASSERT_EQ(symlink(fakedb::driverPath().c_str(), (fake_.dir() + "/zarv_odbc.so").c_str()), 0);
    int port = freePort();
    fake_.fixture("zarvdbgate.ini", "[Main]\nPort=" + std::to_string(port) + "\n");
    std::string fixture = fake_.fixture("s.fx", "dbms Served\n");
    std::thread service(serviceMain);
    // The worker thread logs that it waits before the service reports itself
    // running; a pause that came between would find the service still
    // starting, which accepts no control. Wait for both, as the Windows
    // service manager does.
    auto started = [&] {
        std::vector<std::pair<int, int>> states = platform_->states();
        return log().find("waits for requests") != std::string::npos && !states.empty() &&
               states.back().first == kServiceRunning;
    };
    for (int i = 0; i < 6000 && !started(); ++i)
        usleep(10000);  // a generous guard
    ASSERT_TRUE(started()) << log();

    serviceCtrlHandler(kControlPause);
    gate_kit::RawClient client;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    client.setSocket(s);
    EXPECT_EQ(client.connect("ODBC", fixture), std::vector<std::string>{"0"});
    EXPECT_EQ(client.ask({"1014"}, 2), (std::vector<std::string>{"0", "Served"}));

    serviceCtrlHandler(kControlStop);
    service.join();
    std::vector<std::pair<int, int>> expected = {
        {kServiceStartPending, 1}, {kServiceStartPending, 2}, {kServiceRunning, 0},
        {kServicePaused, 0},       {kServiceStopPending, 1},  {kServiceStopped, 0}};
    EXPECT_EQ(platform_->states(), expected);
    EXPECT_NE(log().find("Info: ZarvgateService reports SERVICE_PAUSED"), std::string::npos);
}

}  // namespace

}  // namespace gate_service_test
