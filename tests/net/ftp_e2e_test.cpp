// The FTP tags on pages run in-process against pyftpdlib on loopback: one
// user whose home is a folder of the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>
#include <string>
#include <thread>

#include "server/core/settings/path_settings.h"
#include "server/objects/shared_scope.h"
#include "server/objects/zarv_recordset.h"
#include "tests/data/shared_count_watch.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/lighttpd_site.h"
#include "tests/support/scripted_peer.h"

namespace ftp_e2e_test {

namespace {

constexpr int kFtpPort = 2121;

class FtpTagsTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        home_ = dir_ + "/home";
        data_ = dir_ + "/data";
        mkdir(home_.c_str(), 0755);
        mkdir(data_.c_str(), 0700);
        FileIOPathEntry entry;
        entry.logicalPath = "/data";
        entry.physicalPath = data_;
        entry.writeAllowed = 1;
        pathSettings.FileIOPath = {entry};
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // Debian's interpreter: pyftpdlib is its package. Named in full in
            // argv[0] too, or Python takes its library from the python3 first
            // on PATH.
            std::vector<std::string> args = serverArguments();
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        bool up = false;
        for (int i = 0; i < 1500 && !up; ++i) {
            int fd = zarvtest::connectLoopback(kFtpPort);
            up = fd >= 0;
            if (up)
                close(fd);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(up) << "pyftpdlib did not come up";
    }
    // The server's command line: pyftpdlib's own, one user whose home is
    // home_, every transfer mode.
    virtual std::vector<std::string> serverArguments() const {
        return {"/usr/bin/python3",
                "-m",
                "pyftpdlib",
                "-i",
                "127.0.0.1",
                "-p",
                std::to_string(kFtpPort),
                "-d",
                home_,
                "-u",
                "zuser",
                "-P",
                "zpass",
                "-w"};
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        SiteRuntimeTest::TearDown();
    }
    std::string page(const std::string& text) {
        std::string name = "p" + std::to_string(++pages_) + ".kls";
        writeSiteFile(name, text);
        return request("/" + name);
    }
    static std::string openTag(const std::string& extra = "") {
        return "<KelFtpOpen Host=\"127.0.0.1\" Port=" + std::to_string(kFtpPort) +
               " UserName=\"zuser\" Password=\"zpass\" Name=\"c\" " + extra + ">";
    }
    std::string home_;
    std::string data_;
    pid_t pid_ = -1;
    int pages_ = 0;
};

// The names of the query in the variable, in row order ("" when none).
std::vector<std::string> queryNames(CScriptContext* context, const char* variable) {
    std::vector<std::string> names;
    runtime_kit::Expr name(variable);
    CObjectRef object;
    if (!getObjectFromVariable(context, name.get(), object))
        return names;
    CZarvRecordset* query = asRecordset(object.get());
    if (query == nullptr)
        return {"<no query>"};
    RowList& rows = query->rows();
    if (query->columns().count(vxstring("FILENAME")) == 0)
        return {"<no FILENAME>"};
    for (int more = rows.moveFirst(); more && rows.hasCurrentRow(); more = rows.moveNext()) {
        names.push_back(rows.getCell(0) ? rows.getCell(0) : "");
    }
    return names;
}

TEST_F(FtpTagsTest, ListDirGivesAQueryOfNames) {
    mkdir((home_ + "/empty").c_str(), 0755);
    runtime_kit::writeFile(home_ + "/b.txt", "b");
    runtime_kit::writeFile(home_ + "/a.txt", "a");
    runtime_kit::writeFile(home_ + "/Z.txt", "z");
    writeSiteFile("list.kls",
                  openTag() +
                      "<KelFtpCmd Connection=c Action=\"ListDir\" Name=\"q\">"
                      "<KelFtpCmd Connection=c Action=\"ChangeDir\" Directory=\"empty\" Ret=r>"
                      "<KelFtpCmd Connection=c Action=\"ListDir\" Name=\"e\">"
                      "<kelprint>(#r#)end</kelprint>");
    CScriptContext* context = nullptr;
    std::string out = request("/list.kls", &context);
    EXPECT_NE(out.find("(1)end"), std::string::npos) << out;
    std::vector<std::string> names = queryNames(context, "q");
    // pyftpdlib sends NLST names in byte order (capitals first): the rows keep
    // the order the server sent, neither re-sorted nor folded by case.
    EXPECT_EQ(names, (std::vector<std::string>{"Z.txt", "a.txt", "b.txt", "empty"}));
    EXPECT_TRUE(queryNames(context, "e").empty());
}

// A listing for a shared name is seen by other requests only once it is
// whole: another request reading it meanwhile never meets a part of it.
TEST_F(FtpTagsTest, ASharedListingIsWholeBeforeAnotherRequestSeesIt) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        runtime_kit::writeFile(home_ + "/" + name, "x");
    data_kit::SharedCountWatch watch(newRoot(), "vxftp");
    std::string out = page(openTag() +
                           "<KelFtpCmd Connection=c Action=\"ListDir\" Name=\"shared.vxftp\">"
                           "<kelprint>[#shared.vxftp.RECORDCOUNT#]</kelprint>");
    std::vector<std::string> seen = watch.stop();
    EXPECT_NE(out.find("[3]"), std::string::npos) << out;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "3");
    EXPECT_EQ(data_kit::SharedCountWatch::partCounts(seen, 3), 0)
        << "reads of a listing still being filled, of " << seen.size();
    GlobalScope.deleteMember("vxftp");
}

TEST_F(FtpTagsTest, BinaryAndAsciiTransfersKeepTheFile) {
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>(i * 13);
    runtime_kit::writeFile(data_ + "/bin.dat", binary);
    runtime_kit::writeFile(data_ + "/lines.txt", "one\ntwo\nthree\n");
    writeSiteFile(
        "transfer.kls",
        openTag() +
            "<KelFtpCmd Connection=c Action=\"PutFile\" TransferMode=\"binary\" "
            "FromFile=\"/data/bin.dat\" "
            "ToFile=\"bin.dat\" Ret=r1>"
            "<KelFtpCmd Connection=c Action=\"PutFile\" FromFile=\"/data/lines.txt\" "
            "ToFile=\"lines.txt\" Ret=r2>"
            "<KelFtpCmd Connection=c Action=\"GetFile\" FromFile=\"lines.txt\" "
            "ToFile=\"/data/back.txt\" Ret=r3>"
            "<KelFtpCmd Connection=c Action=\"GetFile\" FromFile=\"bin.dat\" "
            "TransferMode=\"Binary\" "
            "ToFile=\"/data/bin.back\" Ret=r4>"
            "<KelFtpCmd Connection=c Action=\"GetFile\" FromFile=\"lines.txt\" ToVariable=t Ret=r5>"
            "<KelFtpCmd Connection=c Action=\"GetFile\" FromFile=\"bin.dat\" "
            "TransferMode=\"BINARY\" "
            "ToVariable=b Ret=r6>"
            "<kelprint>[#r1##r2##r3##r4##r5##r6#|#t#]</kelprint>");
    CScriptContext* context = nullptr;
    std::string out = request("/transfer.kls", &context);
    EXPECT_NE(out.find("[111111|one\ntwo\nthree\n]"), std::string::npos) << out;
    // The binary download into a variable keeps every byte.
    runtime_kit::Expr b("b");
    CScriptValue value;
    ASSERT_TRUE(evaluateExpression(context, b.get(), value));
    EXPECT_EQ(std::string(value.asString(), value.asString().length()), binary);
    EXPECT_EQ(runtime_kit::readFile(home_ + "/bin.dat"), binary);
    EXPECT_EQ(runtime_kit::readFile(home_ + "/lines.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(runtime_kit::readFile(data_ + "/back.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(runtime_kit::readFile(data_ + "/bin.back"), binary);
}

TEST_F(FtpTagsTest, FailuresWithAndWithoutResult) {
    std::string out =
        page("<KelFtpOpen Host=\"127.0.0.1\" Port=" + std::to_string(kFtpPort) +
             " UserName=\"zuser\" Password=\"wrong\" Name=\"c\" Result=r>"
             "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>" +
             openTag() +
             "<KelFtpCmd Connection=c Action=\"GetFile\" FromFile=\"missing.txt\" "
             "ToFile=\"/data/partial.txt\" Ret=g>"
             "<kelprint>[#g#]</kelprint><KelFtpClose Connection=c>"
             "<KelFtpCmd Connection=c Action=\"ChangeDir\" Directory=\"x\" Ret=d>"
             "<kelprint>[#d#|#ERROR.ERRORMSG#]</kelprint>"
             "<KelFtpOpen Host=\"127.0.0.1\" Port=" +
             std::to_string(kFtpPort) + " UserName=\"zuser\" Password=\"wrong\" Name=\"c2\">after");
    EXPECT_NE(out.find("[0|Authentication failed.]"), std::string::npos) << out;
    EXPECT_NE(out.find("[0][0|No ftp connection built]"), std::string::npos) << out;
    EXPECT_NE(out.find("15040"), std::string::npos) << out;
    EXPECT_EQ(out.find("after"), std::string::npos) << out;
    EXPECT_NE(access((data_ + "/partial.txt").c_str(), F_OK), 0);
}

// A server that takes passive transfers only and answers PORT as vsftpd
// with port_enable=NO does. The tags use active mode: each action says that
// the server refused it, in the server's words.
class PassiveOnlyFtpTest : public FtpTagsTest {
protected:
    std::vector<std::string> serverArguments() const override {
        return {"/usr/bin/python3", "-c",
                "import sys\n"
                "from pyftpdlib.authorizers import DummyAuthorizer\n"
                "from pyftpdlib.handlers import FTPHandler\n"
                "from pyftpdlib.servers import FTPServer\n"
                "class PassiveOnly(FTPHandler):\n"
                "    def ftp_PORT(self, line):\n"
                "        self.respond('550 Permission denied.')\n"
                "    ftp_EPRT = ftp_PORT\n"
                "users = DummyAuthorizer()\n"
                "users.add_user('zuser', 'zpass', sys.argv[1], perm='elradfmw')\n"
                "PassiveOnly.authorizer = users\n"
                "FTPServer(('127.0.0.1', int(sys.argv[2])), PassiveOnly).serve_forever()\n",
                home_, std::to_string(kFtpPort)};
    }
};

TEST_F(PassiveOnlyFtpTest, EachActionSaysTheServerRefusedActiveMode) {
    runtime_kit::writeFile(home_ + "/a.txt", "a");
    runtime_kit::writeFile(data_ + "/up.txt", "up");
    std::string out = page(
        openTag() +
        "<KelFtpCmd Connection=c Action=\"ListDir\" Name=\"q\" Ret=r>"
        "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>"
        "<KelFtpCmd Connection=c Action=\"GetFile\" FromFile=\"a.txt\" ToFile=\"/data/a.txt\" "
        "Ret=r>"
        "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>"
        "<KelFtpCmd Connection=c Action=\"PutFile\" FromFile=\"/data/up.txt\" ToFile=\"up.txt\" "
        "Ret=r>"
        "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>");
    std::string refused =
        "[0|The server refused an active-mode data connection (PORT): Permission denied.]";
    EXPECT_NE(out.find(refused + refused + refused), std::string::npos) << out;
    EXPECT_NE(access((data_ + "/a.txt").c_str(), F_OK), 0);
}

// A server that dies in the middle of a transfer: it announces the file
// (with its size or without), sends part of it and closes both connections.
zarvtest::ScriptedPeer::Script dyingServer(const std::string& opening) {
    return [=](int fd, std::string& recorded) {
        zarvtest::sendAll(fd, "220 hi\r\n");
        int data = -1;
        std::string word, argument;
        while (zarvtest::readCommand(fd, recorded, word, argument)) {
            if (word == "PORT") {
                data = zarvtest::connectToFtpPort(argument);
                zarvtest::sendAll(fd, "200 port\r\n");
            } else if (word == "RETR" || word == "NLST") {
                zarvtest::sendAll(fd, opening);
                zarvtest::sendAll(data, std::string(65536, 'x'));
                close(data);
                return;  // the peer closes the control connection
            } else if (word == "STOR") {
                zarvtest::sendAll(fd, opening);
                zarvtest::readBytes(data, 1000, 3000);
                close(data);
                return;
            } else {
                zarvtest::sendAll(fd, word == "USER" ? "230 in\r\n" : "200 ok\r\n");
            }
        }
    };
}

TEST_F(FtpTagsTest, ATransferCutShortSaysHowMuchCame) {
    struct {
        const char* opening;
        const char* action;
        std::string message;
    } cases[] = {
        {"150 Opening BINARY mode data connection for rand.bin (1048576 bytes).\r\n",
         "Action=\"GetFile\" FromFile=\"rand.bin\" TransferMode=\"Binary\" "
         "ToFile=\"/data/rand.bin\"",
         "The data connection ended before the transfer completed: 65536 bytes received of "
         "1048576 announced"},
        {"150 File status okay. About to open data connection.\r\n",
         "Action=\"GetFile\" FromFile=\"rand.bin\" ToVariable=\"v\"",
         "The data connection ended before the transfer completed: 65536 bytes received"},
        {"150 Here comes the directory listing.\r\n", "Action=\"ListDir\" Name=\"q\"",
         "The data connection ended before the transfer completed: 65536 bytes received"},
    };
    for (const auto& c : cases) {
        zarvtest::ScriptedPeer peer(dyingServer(c.opening), 1);
        std::string out =
            page("<KelFtpOpen Host=\"127.0.0.1\" Port=" + std::to_string(peer.port()) +
                 " UserName=\"u\" Password=\"p\" Name=\"c\">"
                 "<KelFtpCmd Connection=c " +
                 c.action + " Ret=r><kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>");
        EXPECT_NE(out.find("[0|" + c.message + "]"), std::string::npos) << out;
    }
    EXPECT_NE(access((data_ + "/rand.bin").c_str(), F_OK), 0) << "no partial download stays";
    // An upload cut short: how much went depends on the sockets' buffers.
    runtime_kit::writeFile(data_ + "/up.bin", std::string(262144, 'u'));
    zarvtest::ScriptedPeer peer(dyingServer("150 Ok to send data.\r\n"), 1);
    std::string out = page("<KelFtpOpen Host=\"127.0.0.1\" Port=" + std::to_string(peer.port()) +
                           " UserName=\"u\" Password=\"p\" Name=\"c\">"
                           "<KelFtpCmd Connection=c Action=\"PutFile\" FromFile=\"/data/up.bin\" "
                           "ToFile=\"up.bin\" TransferMode=\"Binary\" Ret=r>"
                           "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>");
    std::size_t at = out.find("[0|The data connection ended before the transfer completed: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find(" bytes handed to the connection]", at), std::string::npos) << out;
}

// A server that stops within a transfer and keeps its connections open
// until the client closes them.
enum class Stall {
    Reply,     // takes the whole upload, then never confirms it
    Take,      // takes no upload data
    Data,      // announces a download, sends a part of it and no more
    DataThen,  // the same, and says 426 once the client closes the data connection
    Late,      // confirms an upload after the client's time-out of 1 s, and
               // answers CWD ("good" is a folder, anything else is not)
};

zarvtest::ScriptedPeer::Script stallingServer(Stall stall) {
    return [=](int fd, std::string& recorded) {
        zarvtest::sendAll(fd, "220 hi\r\n");
        int data = -1;
        std::string word, argument;
        while (zarvtest::readCommand(fd, recorded, word, argument)) {
            if (word == "PORT") {
                data = zarvtest::connectToFtpPort(argument);
                zarvtest::sendAll(fd, "200 port\r\n");
            } else if (word == "STOR" && stall == Stall::Late) {
                zarvtest::sendAll(fd, "150 Ok to send data.\r\n");
                zarvtest::readUntilClosed(data);
                close(data);
                data = -1;
                usleep(1500 * 1000);
                zarvtest::sendAll(fd, "226 Transfer complete.\r\n");
            } else if (word == "STOR") {
                zarvtest::sendAll(fd, "150 Ok to send data.\r\n");
                if (stall == Stall::Reply)
                    recorded += " DATA:" + std::to_string(zarvtest::readUntilClosed(data).size());
                break;
            } else if (word == "RETR" || word == "NLST") {
                zarvtest::sendAll(fd,
                                  "150 Opening BINARY mode data connection for x (1048576 "
                                  "bytes).\r\n");
                zarvtest::sendAll(data, std::string(65536, 'x'));
                if (stall == Stall::DataThen) {
                    zarvtest::readUntilClosed(data);
                    zarvtest::sendAll(fd, "426 Connection closed; transfer aborted.\r\n");
                }
                break;
            } else if (word == "CWD" && stall == Stall::Late) {
                zarvtest::sendAll(fd, argument == "good" ? "250 ok\r\n"
                                                         : "550 No such directory.\r\n");
            } else if (word == "CWD") {
                break;
            } else {
                zarvtest::sendAll(fd, word == "USER" ? "230 in\r\n" : "200 ok\r\n");
            }
        }
        zarvtest::readUntilClosed(fd);
        if (data >= 0)
            close(data);
    };
}

// Runs one action on a connection to the peer with Timeout=1.
class StalledFtpTest : public FtpTagsTest {
protected:
    std::string run(zarvtest::ScriptedPeer& peer, const std::string& action) {
        return page("<KelFtpOpen Host=\"127.0.0.1\" Port=" + std::to_string(peer.port()) +
                    " UserName=\"u\" Password=\"p\" Name=\"c\" Timeout=1>"
                    "<KelFtpCmd Connection=c " +
                    action +
                    " Ret=r><kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint><KelFtpClose Connection=c>");
    }
};

// Data that does not come in time is named with the time-out, not taken for
// a connection that ended, also when the server then refuses the transfer.
TEST_F(StalledFtpTest, DataThatDoesNotComeInTimeSaysSo) {
    const std::string message =
        "No data from the server within 1 second: 65536 bytes received of 1048576 announced";
    struct {
        Stall stall;
        const char* action;
    } cases[] = {
        {Stall::Data,
         "Action=\"GetFile\" FromFile=\"x\" TransferMode=\"Binary\" ToFile=\"/data/x\""},
        {Stall::DataThen, "Action=\"ListDir\" Name=\"q\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        zarvtest::ScriptedPeer peer(stallingServer(c.stall), 1);
        std::string out = run(peer, c.action);
        EXPECT_NE(out.find("[0|" + message + "]"), std::string::npos) << out;
    }
    EXPECT_NE(access((data_ + "/x").c_str(), F_OK), 0) << "no partial download stays";
}

// An upload the server does not take or confirm in time, and a reply that
// does not come in time, say so; a count of bytes sent is what the
// connection took.
TEST_F(StalledFtpTest, AnUploadOrReplyNotInTimeSaysSo) {
    runtime_kit::writeFile(data_ + "/up.bin", std::string(1048576, 'u'));
    // More than the sockets of both ends hold.
    runtime_kit::writeFile(data_ + "/big.bin", std::string(16 << 20, 'b'));
    struct {
        Stall stall;
        const char* action;
        const char* message;
    } cases[] = {
        {Stall::Reply,
         "Action=\"PutFile\" FromFile=\"/data/up.bin\" ToFile=\"up.bin\" "
         "TransferMode=\"Binary\"",
         "No reply from the server to STOR within 1 second]"},
        {Stall::Take,
         "Action=\"PutFile\" FromFile=\"/data/big.bin\" ToFile=\"big.bin\" "
         "TransferMode=\"Binary\"",
         "The server took no data within 1 second: "},
        {Stall::Reply, "Action=\"ChangeDir\" Directory=\"d\"",
         "No reply from the server to CWD within 1 second]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        zarvtest::ScriptedPeer peer(stallingServer(c.stall), 1);
        std::string out = run(peer, c.action);
        std::size_t at = out.find(std::string("[0|") + c.message);
        EXPECT_NE(at, std::string::npos) << out;
        if (c.stall == Stall::Take && at != std::string::npos) {
            EXPECT_NE(out.find(" bytes handed to the connection]", at), std::string::npos) << out;
        }
        if (std::string(c.message).find("STOR") != std::string::npos) {
            EXPECT_NE(peer.recorded().find(" DATA:1048576"), std::string::npos)
                << "the whole file went";
        }
    }
}

// A reply that came after its time-out is never taken for the reply to a
// later command: the connection is closed once a reply has failed, so the
// commands after it fail and say why instead of reading the late replies
// one step out of turn (a CWD that read the 250 of the one before it
// reported success whatever its own answer).
TEST_F(FtpTagsTest, AReplyThatCameTooLateIsNotTakenForTheNextOne) {
    runtime_kit::writeFile(data_ + "/up.bin", std::string(4096, 'u'));
    zarvtest::ScriptedPeer peer(stallingServer(Stall::Late), 1);
    std::string out = page(
        "<KelFtpOpen Host=\"127.0.0.1\" Port=" + std::to_string(peer.port()) +
        " UserName=\"u\" Password=\"p\" Name=\"c\" Timeout=1>"
        "<KelFtpCmd Connection=c Action=\"PutFile\" FromFile=\"/data/up.bin\" "
        "ToFile=\"up.bin\" TransferMode=\"Binary\" Ret=r><kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>"
        "<KelFtpCmd Connection=c Action=\"ChangeDir\" Directory=\"good\" Ret=r>"
        "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>"
        "<KelFtpCmd Connection=c Action=\"ChangeDir\" Directory=\"bad\" Ret=r>"
        "<kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>");
    EXPECT_NE(out.find("[0|No reply from the server to STOR within 1 second]"), std::string::npos)
        << out;
    const std::string closed =
        "[0|The connection to the server was closed after an earlier reply failed]";
    std::size_t first = out.find(closed);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(closed, first + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("[1|"), std::string::npos) << out;
}

// An action KelFtpCmd does not have is named, with the ones it has.
TEST_F(FtpTagsTest, AnUnknownActionIsNamed) {
    for (const char* action : {"Remove", "Rename", "DeleteFile", "MakeDir", ""}) {
        SCOPED_TRACE(action);
        std::string out = page(openTag() + "<KelFtpCmd Connection=c Action=\"" + action +
                               "\" Ret=r><kelprint>[#r#|#ERROR.ERRORMSG#]</kelprint>" +
                               "<KelFtpCmd Connection=c Action=\"" + action + "\">after");
        std::string message = std::string("Unknown KelFtpCmd action \"") + action +
                              "\": the actions are PutFile, GetFile, ListDir and ChangeDir";
        EXPECT_NE(out.find("[0|" + message + "]"), std::string::npos) << out;
        // Without Ret the page ends with 15040 and the same message.
        EXPECT_NE(out.find("15040"), std::string::npos) << out;
        std::string shown = std::string("Unknown KelFtpCmd action &quot;") + action + "&quot;";
        EXPECT_NE(out.find(shown, out.find("15040")), std::string::npos) << out;
        EXPECT_EQ(out.find("after"), std::string::npos) << out;
    }
}

}  // namespace

}  // namespace ftp_e2e_test
