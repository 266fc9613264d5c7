// kelSchedule in pages and the scheduler behind it, in a running server
// whose poll comes every second: runs into output files, the task files in
// "Schedule", a restart, one-shot and ended tasks, and the tag's actions.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sched/sched_kit.h"

namespace schedule_e2e_test {

namespace {

namespace fs = std::filesystem;
using schedkit::page;
using schedkit::waitFor;
using schedkit::writeFile;
using zarvtest::contains;
using zarvtest::ServerLauncher;

// Gathers the paths of the files in the server's "Schedule" folder whose names begin with "zarv".
// The error_code overload of directory_iterator means a folder that does not exist yet gives an
// empty list instead of throwing. The hand-written "zarvfeed" below matches the same prefix.
std::vector<std::string> taskFiles(const ServerLauncher& server) {
    std::vector<std::string> paths;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(server.path("Schedule"), ignored)) {
        if (entry.path().filename().string().compare(0, 4, "zarv") == 0)
            paths.push_back(entry.path().string());
    }
    return paths;
}

// Reads a whole file as raw bytes. A file that does not exist yet gives an empty string, so the
// waitFor polls on output files keep waiting instead of failing.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a little-endian 32-bit integer at offset. For example, the bytes 10 0E 00 00 (hex) give
// 3600. bytes.at throws if the file is shorter than offset + 4.
int32_t intAt(const std::string& bytes, size_t offset) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
    return static_cast<int32_t>(bits);
}

// The seconds from now to the nextRun stored in a task file.
double secondsToNextRun(const std::string& bytes) {
    // The task file stores year, month (1-based), day, hour, minute and second as six 4-byte
    // fields at offsets 4 to 24. They are read as local time. tm_isdst = -1 lets mktime work out
    // daylight saving, so the result lines up with time(nullptr).
    std::tm fields{};
    fields.tm_year = intAt(bytes, 4) - 1900;
    fields.tm_mon = intAt(bytes, 8) - 1;
    fields.tm_mday = intAt(bytes, 12);
    fields.tm_hour = intAt(bytes, 16);
    fields.tm_min = intAt(bytes, 20);
    fields.tm_sec = intAt(bytes, 24);
    fields.tm_isdst = -1;
    // This is negative once the stored run time has passed.
    return std::difftime(std::mktime(&fields), std::time(nullptr));
}

// Each run appends an "x" to a shared variable that count.kls prints.
// Tasks run in threads of their own, so the count is taken under a named
// lock (two runs at once could otherwise both read the old text).
const char kCountedJob[] =
    "<kelsynchronized Name=\"runs\"><kelset #shared.runs# = \"#shared.runs#x\"></kelsynchronized>"
    "<kelprint>day=#url.day# mode=#url.mode# script=#url.SCRIPT#</kelprint>";
// The task names sit between brackets, so no tasks left prints "tasks=[]". Each run's "x" appears
// inside "runs=[...]".
const char kCounter[] = "<kelprint>runs=[#shared.runs#] tasks=[#AllBkTasks()#]</kelprint>";

// "temp" is created up front because each OutputFile "/temp/name" is read back through
// server.path("temp/name").
void writeCountingSite(ServerLauncher& server) {
    writeFile(server, "site/reports/daily.kls", kCountedJob);
    writeFile(server, "site/count.kls", kCounter);
    writeFile(server, "site/reset.kls", "<kelset #shared.runs# = \"\">reset");
    fs::create_directories(server.path("temp"));
}

TEST(ScheduledRuns, TaskRunsAtTheNextPollIntoItsOutputFile) {
    ServerLauncher server;
    schedkit::configureSite(server);
    writeCountingSite(server);
    writeFile(server, "site/add.kls",
              "<kelSchedule ScriptFile=\"reports/daily.kls?day=1&mode=full\" Name=\"Daily\" "
              "OutputFile=\"/temp/daily.txt\" RetVar=r>"
              "<kelprint>r=#r# start=#BkTaskProperty(\"Daily\", \"StartAt\")# "
              "every=#BkTaskProperty(\"Daily\", \"RestartEvery\")#</kelprint>");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    // Sets shared.runs to empty, so the "x" marks counted later come only from scheduled runs.
    page("/reset.kls");

    std::string added = page("/add.kls");
    // With no StartAt or RestartEvery, the properties read "Now" and "0,1,0,0". The check on the
    // task file below puts the next run an hour later.
    EXPECT_TRUE(contains(added, "r=1 start=Now every=0,1,0,0")) << added;
    std::string output = server.path("temp/daily.txt");
    ASSERT_TRUE(waitFor([&] { return contains(fileText(output), "day=1"); })) << server.log();
    std::string text = fileText(output);
    // The run's page goes to the file as it is: it begins with CRLF and has no Content-Type
    // header.
    EXPECT_EQ(text.compare(0, 2, "\r\n"), 0) << text;
    EXPECT_TRUE(contains(text, "day=1 mode=full script=reports/daily.kls")) << text;
    EXPECT_FALSE(contains(text, "Content-Type")) << text;
    EXPECT_NE(text.compare(0, 1, "0"), 0) << "no header flag";

    // The run has ended once its file holds the next run, an hour ahead.
    std::vector<std::string> files = taskFiles(server);
    ASSERT_EQ(files.size(), 1u);
    // The task file is rewritten with the next run time once the run ends. Waiting for a value
    // above 3000 seconds tells that rewrite apart from the first run time, which is "now". The
    // tolerance of 30 seconds covers the gap between the run and this check.
    ASSERT_TRUE(waitFor([&] { return secondsToNextRun(fileText(files[0])) > 3000; }));
    EXPECT_NEAR(secondsToNextRun(fileText(files[0])), 3600, 30);
    // Two more one-second polls pass, so a second run would already have added a second "x".
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(contains(page("/count.kls"), "runs=[x] tasks=[Daily]"))
        << "one run, the next an hour later";
}

TEST(ScheduledRuns, TagActionsPeriodsAndDates) {
    ServerLauncher server;
    schedkit::configureSite(server);
    // Tasks that start in the future and never run during the test.
    const std::string later = "StartAt=\"12/31/2099 10:00\"";
    writeFile(server, "site/update.kls",
              "<kelSchedule ScriptFile=\"j.kls\" Name=\"T\" " + later +
                  " RestartEvery=\"1,30\" RetVar=r>"
                  "<kelprint>r=#r# every=#BkTaskProperty(\"T\", \"RestartEvery\")# "
                  "start=#BkTaskProperty(\"T\", \"StartAt\")# all=[#AllBkTasks()#]</kelprint>");
    writeFile(server, "site/delete.kls",
              "<kelSchedule ScriptFile=\"j.kls\" Name=\"T\" Action=\"delete\" RetVar=r>"
              "<kelprint>r=#r# all=[#AllBkTasks()#]</kelprint>");
    writeFile(server, "site/unknown.kls",
              "<kelSchedule ScriptFile=\"j.kls\" Name=\"T\" Action=\"x\" RetVar=r>"
              "<kelprint>r=#r# all=[#AllBkTasks()#]</kelprint>");
    writeFile(server, "site/badperiod.kls",
              "<kelSchedule ScriptFile=\"j.kls\" Name=\"B\" " + later +
                  " RestartEvery=\"1,2,3,4,5\" RetVar=r><kelprint>after r=#r#</kelprint>");
    writeFile(server, "site/baddate.kls",
              "<kelSchedule ScriptFile=\"j.kls\" Name=\"D\" StartAt=\"2/30/2004\" RetVar=r>"
              "<kelprint>after</kelprint>");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    std::string updated = page("/update.kls");
    // The two given fields of RestartEvery are padded with zeros on the left, giving "0,0,1,30".
    // StartAt prints unpadded minutes and seconds, as in "10:0:0".
    EXPECT_TRUE(contains(updated, "r=1 every=0,0,1,30 start=12/31/2099 10:0:0 all=[T]")) << updated;
    std::string unknown = page("/unknown.kls");
    // An unknown Action sets RetVar to 0 and leaves task T in place.
    EXPECT_TRUE(contains(unknown, "r=0 all=[T]")) << unknown;
    std::string deleted = page("/delete.kls");
    EXPECT_TRUE(contains(deleted, "r=1 all=[]")) << deleted;
    // Deleting the task also removes its file from "Schedule".
    EXPECT_TRUE(taskFiles(server).empty());

    std::string period = page("/badperiod.kls");
    // A period of five fields makes the tag fail, so the page stops before "after".
    EXPECT_FALSE(contains(period, "after")) << "the tag fails\n" << period;
    std::string date = page("/baddate.kls");
    // The impossible date February 30 is reported with code 10310.
    EXPECT_TRUE(contains(date, "10310")) << date;
    // Loading unknown.kls again lists the tasks once more. The empty list shows that neither B nor
    // D was stored.
    EXPECT_TRUE(contains(page("/unknown.kls"), "r=0 all=[]")) << "neither was stored";
}

TEST(ScheduledRuns, OneShotAndEndedTasks) {
    ServerLauncher server;
    schedkit::configureSite(server);
    writeCountingSite(server);
    writeFile(server, "site/add.kls",
              "<kelSchedule ScriptFile=\"reports/daily.kls\" Name=\"Zero\" RestartEvery=\"0\">"
              "<kelSchedule ScriptFile=\"reports/daily.kls\" Name=\"Minus\" RestartEvery=\"-5\">"
              "<kelSchedule ScriptFile=\"reports/daily.kls\" Name=\"Ended\" EndAt=\"1/1/2001\" "
              "OutputFile=\"/temp/ended.txt\" RetVar=r>"
              "<kelprint>ended=#r# all=[#AllBkTasks()#]</kelprint>");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    page("/reset.kls");
    std::string added = page("/add.kls");
    // An EndAt in the past is still accepted with RetVar 1. AllBkTasks lists the names in
    // alphabetical order, not in the order they were added.
    EXPECT_TRUE(contains(added, "ended=1 all=[Ended,Minus,Zero]")) << added;

    // The list empties once Zero and Minus have each run once and been dropped, and Ended has been
    // dropped without running.
    ASSERT_TRUE(waitFor([&] { return contains(page("/count.kls"), "tasks=[]"); }))
        << page("/count.kls");
    // Time for a second run, were there one.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string counted = page("/count.kls");
    // "xx" means one run each of Zero and Minus; neither restarts.
    EXPECT_TRUE(contains(counted, "runs=[xx] tasks=[]")) << counted;
    EXPECT_TRUE(taskFiles(server).empty());
    EXPECT_FALSE(fs::exists(server.path("temp/ended.txt"))) << "an ended task never runs";
}

TEST(ScheduledRuns, TasksSurviveARestartAndMarkerOneRunsAPath) {
    ServerLauncher server;
    schedkit::configureSite(server);
    writeCountingSite(server);
    writeFile(
        server, "site/add.kls",
        "<kelSchedule ScriptFile=\"reports/daily.kls?day=2\" Name=\"Often\" "
        "RestartEvery=\"2\" OutputFile=\"/temp/often.txt\" RetVar=r><kelprint>r=#r#</kelprint>");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    page("/reset.kls");
    EXPECT_TRUE(contains(page("/add.kls"), "r=1"));
    std::string output = server.path("temp/often.txt");
    ASSERT_TRUE(waitFor([&] { return contains(fileText(output), "day=2"); }));
    int status = 0;
    // An orderly stop leaves the task file in "Schedule", so the restart below can load it again.
    ASSERT_TRUE(server.stopOrderly(&status));

    std::vector<std::string> files = taskFiles(server);
    ASSERT_EQ(files.size(), 1u);
    std::string bytes = fileText(files[0]);
    // The 4-byte field at offset 0 is the marker that is overwritten with 1 below. The Name's
    // length is at offset 76 and the Name itself at offset 80.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(intAt(bytes, 76), 5) << "the Name's length";
    EXPECT_EQ(bytes.substr(80, 5), "Often");
    // The output is removed so that text appearing after the restart can only come from a new run.
    fs::remove(output);

    // A task file written by another tool: marker 1 runs the path as it is,
    // outside the template folders.
    writeFile(server, "elsewhere/asis.kls", "<kelprint>as is ran</kelprint>");
    // This builds a second record from the real one. It takes the first 76 bytes with the marker
    // set to 1, then Name, script path and output path, each with a length prefix. Last come the
    // original's final 4 bytes.
    std::string asIs = bytes;
    asIs[0] = 1;
    // This is an absolute path outside "site", which is the path that marker 1 is meant to run
    // unchanged.
    std::string physical = server.path("elsewhere/asis.kls");
    std::string asIsOutput = server.path("temp/asis.txt");
    // Writes the length in the same little-endian order that intAt reads, followed by the text.
    auto putText = [](std::string& into, const std::string& text) {
        uint32_t n = static_cast<uint32_t>(text.size());
        for (int i = 0; i < 4; ++i)
            into.push_back(static_cast<char>(n >> (8 * i)));
        into += text;
    };
    std::string record = asIs.substr(0, 76);
    putText(record, "AsIs");
    putText(record, physical);
    putText(record, asIsOutput);
    record += bytes.substr(bytes.size() - 4);
    // The name starts with "zarv", the same prefix taskFiles matches.
    writeFile(server, "Schedule/zarvfeed", record);

    ASSERT_TRUE(server.start(&why)) << why;
    page("/reset.kls");
    EXPECT_TRUE(waitFor([&] { return contains(fileText(output), "day=2"); }))
        << "the task was loaded and runs again";
    EXPECT_TRUE(waitFor([&] { return contains(fileText(asIsOutput), "as is ran"); }))
        << server.log();
    // Both the reloaded task and the hand-written one are listed after the restart.
    EXPECT_TRUE(contains(page("/count.kls"), "tasks=[AsIs,Often]"));
}

}  // namespace

}  // namespace schedule_e2e_test
