// The scheduler's task table and task files, in process: the file layout,
// what a file must hold to be loaded, the property texts, the due test with
// its catch-up and one-shot rules, and the poll's removal of finished tasks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/bk_tasks.h"
#include "server/core/base/process_locks.h"

namespace bk_tasks_test {

namespace {

namespace fs = std::filesystem;

// Sets only the six calendar fields; any other member keeps whatever default DateTimeParts gives
// it.
DateTimeParts at(int year, int month, int day, int hour, int minute, int second) {
    DateTimeParts time;
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    return time;
}

// Takes the time by value, so addSeconds moves a copy and the caller's time stays put; negative
// seconds move it back, as the catch-up and end-time cases use.
DateTimeParts shifted(DateTimeParts time, int seconds) {
    addSeconds(time, seconds);
    return time;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, which
// the later size checks catch.
std::vector<unsigned char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

// Creates or truncates the file and writes the bytes exactly, in binary mode with no text
// translation.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

int32_t intAt(const std::vector<unsigned char>& bytes, size_t offset) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return static_cast<int32_t>(bits);
}

// Mirror of intAt, low byte first: -4 is stored as FC FF FF FF, which the load tests use to plant
// a negative length.
void putIntAt(std::vector<unsigned char>& bytes, size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
}

// A task whose StartAt and nextRun are both set and whose period is one day; the script path keeps
// a query part so the round trip shows that '?' and '=' survive.
BkTask sampleTask(const char* name) {
    BkTask task;
    task.Name = name;
    task.ScriptFile = "reports/daily.kls?day=1";
    task.OutputFile = "/srv/out.txt";
    task.StartAt = at(2003, 7, 4, 9, 5, 0);
    task.nextRun = at(2003, 7, 4, 9, 5, 0);
    task.RestartEvery = 86400;
    return task;
}

// Every test gets its own program directory and leaves no task behind.
class BkTasks : public ::testing::Test {
protected:
    // Process locks come first; the current programDir is saved for TearDown, and mkdtemp rewrites
    // the X's in pattern in place, so pattern then holds the created directory's path.
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        saved_ = programDir;
        char pattern[] = "/tmp/zarv-sched-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(assignProgramDir(dir_.c_str()));
    }
    // The task table outlives each test, so every listed name (one per line with the "\n"
    // separator) is deleted while this test's directory is still the program directory; only then
    // is the old directory restored and the temporary tree removed, errors ignored.
    void TearDown() override {
        std::string names;
        listBkTasks("\n", names);
        std::istringstream lines(names);
        std::string name;
        while (std::getline(lines, name))
            deleteBkTask(name.c_str());
        assignProgramDir(saved_.c_str());
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string folder() const { return dir_ + "/Schedule"; }
    // The error_code overload makes a folder that was never created give an empty list instead of
    // throwing.
    std::vector<std::string> folderFiles() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder(), ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The same time is passed for both start arguments, so an unset start leaves nextRun unset too
    // (year -1 in the file); unset start and end read back as "Now" and "". Returns what
    // updateBkTask returns: 1 when stored, 0 when the file could not be written.
    static int store(const char* name, const char* script, int period,
                     DateTimeParts start = unsetDateTime(), DateTimeParts end = unsetDateTime()) {
        return updateBkTask(1, 0, script, name, 0, "", &start, &start, &end, period, nullptr);
    }
    // Seeded with "(unchanged)" so a case can tell when getBkTaskProperty leaves the output alone,
    // as it does for an unknown task or property.
    static std::string property(const char* name, const char* which) {
        std::string out = "(unchanged)";
        getBkTaskProperty(name, which, out);
        return out;
    }

    std::string saved_;
    std::string dir_;
};

// Layout traced for "Backup" with script "a.kls" and period 3600: marker 2 in bytes 0-3, nextRun
// from byte 4 (year -1 when unset), the name's length 6 at 76, the name in 80-85, the script's
// length 5 at 86, and the period in the last four bytes.
TEST_F(BkTasks, TaskFileLayout) {
    ASSERT_EQ(store("Backup", "a.kls", 3600), 1);
    std::vector<std::string> files = folderFiles();
    ASSERT_EQ(files.size(), 1u) << "only the task file, no temporary file is left";
    EXPECT_EQ(files[0].compare(0, 4, "zarv"), 0) << files[0];
    std::vector<unsigned char> bytes = fileBytes(folder() + "/" + files[0]);
    ASSERT_GE(bytes.size(), 80u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4),
              (std::vector<unsigned char>{2, 0, 0, 0}));
    EXPECT_EQ(intAt(bytes, 4), -1) << "nextRun unset";
    EXPECT_EQ(intAt(bytes, 76), 6) << "the Name's length";
    EXPECT_EQ(std::string(bytes.begin() + 80, bytes.begin() + 86), "Backup");
    EXPECT_EQ(intAt(bytes, 86), 5);
    EXPECT_EQ(intAt(bytes, static_cast<size_t>(bytes.size()) - 4), 3600);
    // Masked with perms::all so set-id and sticky bits are ignored; the folder must be exactly
    // 0751, that is 0700 | 040 | 010 | 001.
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_exec);
}

// Encoding and then reading back gives every field again; marker 2 reads with runAsIs 0.
TEST_F(BkTasks, FileBytesRoundTrip) {
    BkTask task = sampleTask("Nightly");
    std::vector<unsigned char> bytes = encodeBkTaskFile(task);
    BkTask back;
    ASSERT_TRUE(readBkTaskBytes(bytes.data(), bytes.size(), back));
    EXPECT_STREQ(back.Name, "Nightly");
    EXPECT_STREQ(back.ScriptFile, "reports/daily.kls?day=1");
    EXPECT_STREQ(back.OutputFile, "/srv/out.txt");
    EXPECT_EQ(back.StartAt.minute, 5);
    EXPECT_EQ(back.RestartEvery, 86400);
    EXPECT_EQ(back.runAsIs, 0);

    // Marker 1: complete, and the path is run as it is.
    putIntAt(bytes, 0, 1);
    ASSERT_TRUE(readBkTaskBytes(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.runAsIs, 1);

    // An empty Name and a length above 65536 read as empty texts; the latter
    // takes none of the bytes that follow.
    BkTask empty = sampleTask("");
    std::vector<unsigned char> noName = encodeBkTaskFile(empty);
    ASSERT_TRUE(readBkTaskBytes(noName.data(), noName.size(), back));
    EXPECT_EQ(back.Name.length(), 0);
    std::vector<unsigned char> huge = encodeBkTaskFile(empty);
    // With an empty Name the script's length sits right at byte 80, so ScriptFile only matches if
    // the reader resumes just after the rejected length field.
    putIntAt(huge, 76, 70000);
    ASSERT_TRUE(readBkTaskBytes(huge.data(), huge.size(), back));
    EXPECT_EQ(back.Name.length(), 0);
    EXPECT_STREQ(back.ScriptFile, "reports/daily.kls?day=1");
}

// Four damaged copies of a good file: marker 0, two bytes short, a name length of -4, and marker
// 3. Each must be refused and left on disk, and none may reach the table.
TEST_F(BkTasks, FilesThatAreNotLoadedStayInPlace) {
    std::vector<unsigned char> good = encodeBkTaskFile(sampleTask("Kept"));
    std::vector<unsigned char> torn = good;
    putIntAt(torn, 0, 0);
    std::vector<unsigned char> shortFile(good.begin(), good.end() - 2);
    std::vector<unsigned char> negative = good;
    putIntAt(negative, 76, -4);
    std::vector<unsigned char> otherMarker = good;
    putIntAt(otherMarker, 0, 3);
    // No store has run, so the folder must be made by hand before files are planted in it.
    fs::create_directories(folder());
    struct Case {
        const char* file;
        const std::vector<unsigned char>* bytes;
    } cases[] = {
        {"zarv1", &torn}, {"zarv2", &shortFile}, {"zarv3", &negative}, {"zarv4", &otherMarker}};
    for (const Case& c : cases) {
        std::string path = folder() + "/" + c.file;
        writeBytes(path, *c.bytes);
        EXPECT_FALSE(readBkTaskFile(path.c_str())) << c.file;
        EXPECT_TRUE(fs::exists(path)) << c.file;
    }
    std::string names;
    // With no task in the table the list is the empty string, with no separator.
    listBkTasks(",", names);
    EXPECT_EQ(names, "");

    // An empty Name is skipped without a word.
    std::string unnamed = folder() + "/zarv5";
    writeBytes(unnamed, encodeBkTaskFile(sampleTask("")));
    // A file that decodes fully is still refused when its Name is empty.
    EXPECT_FALSE(readBkTaskFile(unnamed.c_str()));
}

// Two files carrying the same Name are read zarva then zarvb: the second read replaces the first
// task in the table and deletes the first file, leaving only zarvb. Dates read back as
// month/day/year with unpadded hour, minute and second.
TEST_F(BkTasks, StartUpLoadsTaskFilesAndTheLaterOfTwoNamesWins) {
    fs::create_directories(folder());
    std::string first = folder() + "/zarva";
    std::string second = folder() + "/zarvb";
    BkTask older = sampleTask("Same");
    older.ScriptFile = "old.kls";
    BkTask newer = sampleTask("Same");
    newer.ScriptFile = "new.kls";
    writeBytes(first, encodeBkTaskFile(older));
    writeBytes(second, encodeBkTaskFile(newer));
    ASSERT_TRUE(readBkTaskFile(first.c_str()));
    ASSERT_TRUE(readBkTaskFile(second.c_str()));
    EXPECT_EQ(property("Same", "ScriptFile"), "new.kls");
    EXPECT_FALSE(fs::exists(first)) << "the earlier file of the name is removed";
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(property("Same", "StartAt"), "7/4/2003 9:5:0");
}

// RestartEvery reads as days,hours,minutes,seconds: 90061 = 86400 + 3600 + 60 + 1 gives "1,1,1,1",
// and 3600 gives "0,1,0,0". An unset start reads "Now" and an unset end reads empty; task and
// property names match in any case.
TEST_F(BkTasks, PropertyTexts) {
    ASSERT_EQ(store("Daily", "d.kls", 90061, at(2003, 7, 4, 9, 5, 0), at(2004, 12, 31, 23, 0, 9)),
              1);
    ASSERT_EQ(store("Hourly", "h.kls", 3600), 1);
    struct Case {
        const char* task;
        const char* property;
        const char* text;
    } cases[] = {
        {"Daily", "RestartEvery", "1,1,1,1"},
        {"Hourly", "restartevery", "0,1,0,0"},
        {"Daily", "StartAt", "7/4/2003 9:5:0"},
        {"Hourly", "StartAt", "Now"},
        {"Daily", "EndAt", "12/31/2004 23:0:9"},
        {"Hourly", "EndAt", ""},
        {"Daily", "status", "0"},
        {"Daily", "ScriptFile", "d.kls"},
        {"Daily", "OutputFile", ""},
        {"daily", "SCRIPTFILE", "d.kls"},
        {"Daily", "Colour", "(unchanged)"},
        {"Weekly", "status", "(unchanged)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(property(c.task, c.property), c.text) << c.task << " " << c.property;
}

// Names differing only in case are two tasks with two files; the list puts "Backup" before
// "backup" although it was stored second, and the lookup with "BACKUP" lands on "Backup".
TEST_F(BkTasks, NamesDifferingInCaseAreTwoTasks) {
    ASSERT_EQ(store("backup", "lower.kls", 3600), 1);
    ASSERT_EQ(store("Backup", "upper.kls", 3600), 1);
    std::string names;
    listBkTasks(",", names);
    EXPECT_EQ(names, "Backup,backup");
    EXPECT_EQ(property("BACKUP", "ScriptFile"), "upper.kls");
    EXPECT_EQ(folderFiles().size(), 2u);
}

// A second store of the same name rewrites its one file in place: same file name, marker 2, new
// script and period. Deleting removes the file and returns 1 whether or not the task exists.
TEST_F(BkTasks, UpdateRewritesTheSameFileAndDeleteRemovesIt) {
    ASSERT_EQ(store("Job", "one.kls", 3600), 1);
    std::vector<std::string> before = folderFiles();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(store("Job", "two.kls", 60), 1);
    std::vector<std::string> after = folderFiles();
    ASSERT_EQ(after, before) << "same file name, no temporary file left";
    std::vector<unsigned char> bytes = fileBytes(folder() + "/" + after[0]);
    EXPECT_EQ(intAt(bytes, 0), 2) << "no zarv file is left with marker 0";
    BkTask back;
    ASSERT_TRUE(readBkTaskBytes(bytes.data(), bytes.size(), back));
    EXPECT_STREQ(back.ScriptFile, "two.kls");
    EXPECT_EQ(back.RestartEvery, 60);

    EXPECT_EQ(deleteBkTask("Job"), 1);
    EXPECT_TRUE(folderFiles().empty());
    EXPECT_EQ(deleteBkTask("Job"), 1) << "deleting what is not there still succeeds";
}

// assignProgramDir accepts a regular file, after which the Schedule folder cannot be made: the
// store returns 0, yet the task stays in the table. The real directory is put back so TearDown
// deletes in it.
TEST_F(BkTasks, UnwritableFolderKeepsTheTaskWithoutAFile) {
    // The program directory is a file: no folder can be made in it.
    std::string blocker = dir_ + "/not-a-dir";
    writeBytes(blocker, {1});
    ASSERT_TRUE(assignProgramDir(blocker.c_str()));
    EXPECT_EQ(store("Lost", "x.kls", 3600), 0);
    EXPECT_EQ(property("Lost", "ScriptFile"), "x.kls");
    ASSERT_TRUE(assignProgramDir(dir_.c_str()));
}

// checkBkTaskDueAt returns 0 when the task should run now, 1 when not and -1 when finished, and it
// moves nextRun. An unset nextRun runs now and moves to now + period. A slot under a minute ahead,
// or under the period when that is shorter, runs and moves one period on, so 59 becomes 3659. A
// late nextRun moves forward by whole periods: three days late lands on now and runs, but three
// days less two hours lands on now + 7200 and is skipped, as is one second late, landing on now +
// 3599.
TEST(BkTaskDue, PeriodicTasks) {
    const DateTimeParts now = at(2026, 12, 15, 3, 0, 0);
    struct Case {
        const char* what;
        int period;
        int nextRunOffset;  // from now; INT32_MIN: unset
        int due;
        int nextRunAfter;  // offset of nextRun after the test
    } cases[] = {
        {"first test: now", 3600, INT32_MIN, 0, 3600},
        {"less than a minute ahead", 3600, 59, 0, 3659},
        {"a minute ahead", 3600, 60, 1, 60},
        {"short period: its own window", 30, 29, 0, 59},
        {"short period, not yet", 30, 30, 1, 30},
        {"three days late, a whole number of days", 86400, -3 * 86400, 0, 86400},
        {"three days late, two hours off", 86400, -3 * 86400 + 7200, 1, 7200},
        {"missed by one second", 3600, -1, 1, 3599},
    };
    for (const Case& c : cases) {
        BkTask task;
        task.RestartEvery = c.period;
        task.nextRun =
            c.nextRunOffset == INT32_MIN ? unsetDateTime() : shifted(now, c.nextRunOffset);
        EXPECT_EQ(checkBkTaskDueAt(task, now), c.due) << c.what;
        EXPECT_EQ(secondsBetween(now, task.nextRun), c.nextRunAfter) << c.what;
        // Each due result has already moved nextRun ahead, so asking again at the same moment says
        // not due.
        if (c.due == 0) {
            EXPECT_EQ(checkBkTaskDueAt(task, now), 1) << c.what << ": runs once";
        }
    }
}

// An end at or before now (now, one second back, one day back) finishes the task: -1 and state -1.
// An end one second ahead leaves the default task due.
TEST(BkTaskDue, EndTimeFinishesTheTask) {
    const DateTimeParts now = at(2026, 12, 15, 3, 0, 0);
    for (int endOffset : {0, -1, -86400}) {
        BkTask task;
        task.EndAt = shifted(now, endOffset);
        EXPECT_EQ(checkBkTaskDueAt(task, now), -1) << endOffset;
        EXPECT_EQ(task.state, -1);
    }
    BkTask later;
    later.EndAt = shifted(now, 1);
    EXPECT_EQ(checkBkTaskDueAt(later, now), 0);
}

// A nextRun in year 1 with a one-second period still lands on now and runs, leaving nextRun at now
// + 1.
TEST(BkTaskDue, FarPastTimeCatchesUpQuickly) {
    const DateTimeParts now = at(2026, 12, 15, 3, 0, 0);
    BkTask task;
    task.RestartEvery = 1;
    task.nextRun = at(1, 1, 1, 0, 0, 0);
    EXPECT_EQ(checkBkTaskDueAt(task, now), 0);
    EXPECT_EQ(secondsBetween(now, task.nextRun), 1);
}

// A period of 0 or below means a single run: with nextRun unset it is due at once, and once state
// shows a run has started it is never due again, even an hour later. A one-shot set two minutes
// ahead is not due yet.
TEST_F(BkTasks, OneShotTasksRunOnceAndAreRemoved) {
    const DateTimeParts now = currentDateTimeParts();
    for (int period : {0, -5}) {
        SCOPED_TRACE(period);
        BkTask task;
        task.RestartEvery = period;
        EXPECT_EQ(checkBkTaskDueAt(task, now), 0) << "due at once";
        task.state = 1;  // the poll started its run
        EXPECT_EQ(checkBkTaskDueAt(task, shifted(now, 3600)), 1) << "never a second run";

        BkTask ahead;
        ahead.RestartEvery = period;
        ahead.nextRun = shifted(now, 120);
        EXPECT_EQ(checkBkTaskDueAt(ahead, now), 1) << "not yet";
    }

    // Through the table: the end of its run finishes it, the poll removes it.
    DateTimeParts later = shifted(now, 3600);
    // The start is an hour ahead, yet after finishBkTaskRun for it, one poll drops it from the
    // table and deletes its file.
    ASSERT_EQ(updateBkTask(1, 0, "once.kls", "Once", 1, "", &later, &later, nullptr, 0, nullptr),
              1);
    ASSERT_EQ(folderFiles().size(), 1u);
    finishBkTaskRun("Once", 0);
    startDueBkTasks();
    std::string names;
    listBkTasks(",", names);
    EXPECT_EQ(names, "");
    EXPECT_TRUE(folderFiles().empty());
}

// Stored with null start and nextRun, an end a minute gone and a period of 3600; the poll removes
// both the task and its file, and because the output file never appears, the script did not run.
TEST_F(BkTasks, PollRemovesFinishedTasksWithoutRunningThem) {
    DateTimeParts past = shifted(currentDateTimeParts(), -60);
    std::string output = dir_ + "/never.txt";
    ASSERT_EQ(updateBkTask(1, 0, "x.kls", "Old", 0, output.c_str(), nullptr, nullptr, &past, 3600,
                           nullptr),
              1)
        << "stored although its end has passed";
    ASSERT_EQ(folderFiles().size(), 1u);
    startDueBkTasks();
    std::string names;
    listBkTasks(",", names);
    EXPECT_EQ(names, "");
    EXPECT_TRUE(folderFiles().empty());
    EXPECT_FALSE(fs::exists(output));
}

// finishBkTaskRun on a periodic task rewrites its file, so the year at byte 4 reads 2030, the
// start's year, and status reads "0". A name not in the table is ignored.
TEST_F(BkTasks, FinishedRunRewritesNextRun) {
    DateTimeParts start = at(2030, 1, 2, 3, 4, 5);
    ASSERT_EQ(updateBkTask(1, 0, "x.kls", "Later", 1, "", &start, &start, nullptr, 3600, nullptr),
              1);
    finishBkTaskRun("Later", 0);
    EXPECT_EQ(property("Later", "status"), "0");
    finishBkTaskRun("Gone", 0);  // deleted meanwhile: nothing happens
    std::vector<unsigned char> bytes = fileBytes(folder() + "/" + folderFiles().at(0));
    EXPECT_EQ(intAt(bytes, 4), 2030);
}

}  // namespace

}  // namespace bk_tasks_test
