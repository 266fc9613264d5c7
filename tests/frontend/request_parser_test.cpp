// Request parsing of the front ends: url-encoded text, cookies, multipart
// bodies (nested ones too) and raw bodies, over an in-memory body.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frontends/cgi_request.h"

namespace request_parser_test {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies by length, so embedded zero bytes survive, and a null buffer pointer gives "".
std::string text(const vxstring& s) {
    return std::string(s.GetBufferPtr() ? s.GetBufferPtr() : "", s.length());
}

// List order is kept, so a whole parsed list compares against one Pairs literal.
Pairs pairsOf(const zfe::KeyValueList& list) {
    Pairs out;
    for (const zfe::KeyValue& kv : list)
        out.emplace_back(text(kv.name), text(kv.value));
    return out;
}

// Binary mode and a whole-buffer copy keep "\0" and "\r" bytes intact, which the zero-byte test
// depends on; a file that cannot be opened reads as "".
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FormData, SplittingAndDecoding) {
    struct Case {
        const char* input;
        Pairs expected;
    };
    // The table's rules: an empty piece between "&&" still gives an ("", "") pair; only the first
    // "=" splits, so "d=x=y" keeps "x=y"; "%2" with one hex digit gives byte 2; "%zz" gives an
    // empty value; "+" becomes a space but "%2b" a literal "+"; "%00" ends the value there; hex
    // digits may be either case; an empty input gives no pairs.
    const std::vector<Case> cases = {
        {"a=1&b=&c&&d=x=y", {{"a", "1"}, {"b", ""}, {"c", ""}, {"", ""}, {"d", "x=y"}}},
        {"n%41me=v%2", {{"nAme", std::string("v\x02")}}},
        {"x=%zz", {{"x", ""}}},
        {"a+b=c+d%2b", {{"a b", "c d+"}}},
        {"k=ab%00cd", {{"k", "ab"}}},
        {"%4a%4B=1", {{"JK", "1"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names, values;
        // Starts at -1, so a count that is never written runs the loop zero times.
        int count = -1;
        // Fills parallel vectors, values before names in the argument order; the i-th name goes
        // with the i-th value.
        zfe::getFormData(c.input, &values, &names, &count);
        Pairs got;
        for (int i = 0; i < count; ++i)
            got.emplace_back(names[i], values[i]);
        EXPECT_EQ(c.expected, got) << c.input;
        // The request's lists hold the same pairs.
        zfe::cgiClass cgi;
        // The same input through cgiClass::key_name must give exactly the same pairs as
        // getFormData.
        cgi.key_name(c.input, &cgi.formList);
        EXPECT_EQ(c.expected, pairsOf(cgi.formList)) << c.input;
    }
}

TEST(FormData, TheLastSessionIdOfQueryAndFormWins) {
    // GetFormTuples also parses the stored queryString. The session id is recognized under both
    // spellings, and the form's value, taken after the query's, wins; each raw list keeps its own
    // spelling.
    zfe::cgiClass cgi;
    cgi.queryString = "zvsessionid=abc&x=1";
    cgi.GetFormTuples("ZVSessionId=def");
    EXPECT_EQ("def", text(cgi.sessionId));
    EXPECT_EQ((Pairs{{"zvsessionid", "abc"}, {"x", "1"}}), pairsOf(cgi.queryList));
    EXPECT_EQ((Pairs{{"ZVSessionId", "def"}}), pairsOf(cgi.formList));
}

TEST(FormData, ContentTypeKinds) {
    // Parameters after ";" do not matter. The function gives 0 for url-encoded, 1 for multipart
    // and -1 for any other type, including a null pointer.
    EXPECT_EQ(0, zfe::non_normal_form_submit("application/x-www-form-urlencoded; charset=UTF-8"));
    EXPECT_EQ(1, zfe::non_normal_form_submit("multipart/form-data; boundary=x"));
    EXPECT_EQ(-1, zfe::non_normal_form_submit("text/plain"));
    EXPECT_EQ(-1, zfe::non_normal_form_submit(nullptr));
}

TEST(Cookies, HeaderTable) {
    struct Case {
        const char* header;
        Pairs expected;
    };
    // Cookies split on ";" with optional spaces after it. A cookie with an empty name is dropped,
    // a space before "=" stays in the name, a value loses its leading spaces but keeps its
    // trailing ones, a final piece without "=" becomes a name with an empty value, and "%41" in a
    // value decodes.
    const std::vector<Case> cases = {
        {"a=1; b=2;c=%41", {{"a", "1"}, {"b", "2"}, {"c", "A"}}},
        {"=x; y=2", {{"y", "2"}}},
        {"k =v", {{"k ", "v"}}},
        {"k=  v ;z=1", {{"k", "v "}, {"z", "1"}}},
        {"a=1; last", {{"a", "1"}, {"last", ""}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        zfe::cgiClass cgi;
        cgi.parseCookie(c.header);
        EXPECT_EQ(c.expected, pairsOf(cgi.cookieList)) << c.header;
    }
}

TEST(Cookies, LongNamesAndValuesAreCut) {
    zfe::cgiClass cgi;
    // 3000 and 5000 bytes are each cut to 1023 bytes on their own, and the cookie is kept rather
    // than rejected.
    std::string header = std::string(3000, 'n') + "=" + std::string(5000, 'v');
    cgi.parseCookie(header.c_str());
    ASSERT_EQ(1u, cgi.cookieList.size());
    EXPECT_EQ(1023, cgi.cookieList[0].name.length());
    EXPECT_EQ(1023, cgi.cookieList[0].value.length());
}

// A multipart request parsed from memory; its temporary files are removed
// by the fixture.
class MultipartTest : public ::testing::Test {
protected:
    // The body source is held in a member, so the raw pointer stored in cgi_.body stays valid
    // until the next parse or the end of the test.
    int parse(const std::string& contentType, const std::string& body) {
        source_ = std::make_unique<zfe::StringBodySource>(body);
        cgi_.contentType = contentType;
        cgi_.body = source_.get();
        return cgi_.get_multipart_data();
    }
    // Deletes the uploaded temporary files even when a failed assertion ended the test early.
    void TearDown() override { cgi_.removeTempFiles(); }

    static std::string crlf(const std::string& lines) {
        std::string out;
        for (char c : lines) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    }

    zfe::cgiClass cgi_;
    std::unique_ptr<zfe::StringBodySource> source_;
};

TEST_F(MultipartTest, FieldsFilesAndNestedAttachments) {
    // The preamble before the first delimiter is ignored. The nested multipart/mixed part adds two
    // files, both under the outer field name "files", and the field after the nested part is still
    // parsed.
    std::string body = crlf(
        "preamble\n"
        "--OUT\n"
        "Content-Disposition: form-data; name=\"field1\"\n"
        "\n"
        "hello\n"
        "--OUT\n"
        "Content-Disposition: form-data; name=\"up\"; filename=\"f1.txt\"\n"
        "Content-Type: text/plain\n"
        "\n"
        "one\n"
        "--OUT\n"
        "Content-Disposition: form-data; name=\"files\"\n"
        "Content-Type: multipart/mixed; boundary=IN\n"
        "\n"
        "--IN\n"
        "Content-Disposition: attachment; filename=\"a1.txt\"\n"
        "\n"
        "A1\n"
        "--IN\n"
        "Content-Disposition: attachment; filename=\"a2.txt\"\n"
        "\n"
        "A2\n"
        "--IN--\n"
        "--OUT\n"
        "Content-Disposition: form-data; name=\"after\"\n"
        "\n"
        "yes\n"
        "--OUT--\n");
    ASSERT_EQ(1, parse("multipart/form-data; boundary=OUT", body));
    EXPECT_EQ((Pairs{{"field1", "hello"}, {"after", "yes"}}), pairsOf(cgi_.formList));
    ASSERT_EQ(3u, cgi_.fileList.size());
    const char* fields[] = {"up", "files", "files"};
    const char* names[] = {"f1.txt", "a1.txt", "a2.txt"};
    const char* contents[] = {"one", "A1", "A2"};
    // Files appear in body order. Each is stored under /tmp/upload with mode 0600, so only the
    // owning user can read or write it.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fields[i], text(cgi_.fileList[i].fieldName));
        EXPECT_EQ(names[i], text(cgi_.fileList[i].fileName));
        std::string path = text(cgi_.fileList[i].tempPath);
        EXPECT_EQ(0u, path.rfind("/tmp/upload", 0)) << path;
        EXPECT_EQ(contents[i], readFile(path));
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777) << path;
    }
}

TEST_F(MultipartTest, AnEmptyFileFieldGivesATupleWithAnEmptyFile) {
    // The boundary is given in quotes, and an empty filename still makes a file tuple. The lone
    // CRLF before the delimiter belongs to the delimiter, so the stored file is empty.
    std::string body = crlf(
        "--b\n"
        "Content-Disposition: form-data; name=\"f\"; filename=\"\"\n"
        "Content-Type: application/octet-stream\n"
        "\n"
        "\n"
        "--b--\n");
    ASSERT_EQ(1, parse("multipart/form-data; boundary=\"b\"", body));
    ASSERT_EQ(1u, cgi_.fileList.size());
    EXPECT_EQ("", text(cgi_.fileList[0].fileName));
    EXPECT_EQ("", readFile(text(cgi_.fileList[0].tempPath)));
}

TEST_F(MultipartTest, ContentEndingInPartOfTheMarkerKeepsThoseBytes) {
    // "--bound" starts like the delimiter but stops short, so it stays part of the content: the
    // value ends with "\r\n--bound".
    std::string body = crlf(
        "--boundary\n"
        "Content-Disposition: form-data; name=\"v\"\n"
        "\n"
        "data\n"
        "--bound\n"
        "--boundary--\n");
    ASSERT_EQ(1, parse("multipart/form-data; boundary=boundary", body));
    EXPECT_EQ((Pairs{{"v", "data\r\n--bound"}}), pairsOf(cgi_.formList));
}

TEST_F(MultipartTest, ZeroBytesOfAFieldAreDroppedButKeptInFiles) {
    // A zero byte is dropped from a field value ("a\0b" gives "ab") but kept in a file. The "\r"
    // just before the closing CRLF also stays in the file, giving the four bytes x, \0, y, \r.
    std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\na" + std::string(1, '\0') +
        "b\r\n--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"z\"\r\n\r\nx" +
        std::string(1, '\0') + "y\r\r\n--b--\r\n";
    ASSERT_EQ(1, parse("multipart/form-data; boundary=b", body));
    EXPECT_EQ((Pairs{{"v", "ab"}}), pairsOf(cgi_.formList));
    ASSERT_EQ(1u, cgi_.fileList.size());
    EXPECT_EQ(std::string("x\0y\r", 4), readFile(text(cgi_.fileList[0].tempPath)));
}

TEST_F(MultipartTest, AFilePartWithoutFieldNameIsNotKept) {
    // An empty field name does not fail the request, but the part produces no file entry.
    std::string body = crlf(
        "--b\n"
        "Content-Disposition: form-data; name=\"\"; filename=\"lost.txt\"\n"
        "\n"
        "content\n"
        "--b--\n");
    ASSERT_EQ(1, parse("multipart/form-data; boundary=b", body));
    EXPECT_TRUE(cgi_.fileList.empty());
}

TEST_F(MultipartTest, LongNamesAreCutAt511Bytes) {
    // Names of 700 and 900 bytes are each cut to 511, and the file part is still kept.
    std::string longName(700, 'n');
    std::string body = crlf("--b\nContent-Disposition: form-data; name=\"" + longName +
                            "\"; filename=\"" + std::string(900, 'f') + "\"\n\nx\n--b--\n");
    ASSERT_EQ(1, parse("multipart/form-data; boundary=b", body));
    ASSERT_EQ(1u, cgi_.fileList.size());
    EXPECT_EQ(511, cgi_.fileList[0].fieldName.length());
    EXPECT_EQ(511, cgi_.fileList[0].fileName.length());
}

TEST_F(MultipartTest, ABodyEndingEarlyKeepsWhatWasComplete) {
    // The body stops inside a part's content, yet the parse still returns 1: the finished field is
    // kept and the unfinished one is discarded.
    std::string body = crlf(
        "--b\n"
        "Content-Disposition: form-data; name=\"whole\"\n"
        "\n"
        "1\n"
        "--b\n"
        "Content-Disposition: form-data; name=\"cut\"\n"
        "\n"
        "half");
    ASSERT_EQ(1, parse("multipart/form-data; boundary=b", body));
    EXPECT_EQ((Pairs{{"whole", "1"}}), pairsOf(cgi_.formList));
}

TEST(MultipartFailures, IntakeFails) {
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
    };
    // Each case must make get_multipart_data return 0: no boundary parameter, no delimiter line, a
    // boundary of 96 characters, a form-data part without a name, and a disposition that is
    // neither form-data nor attachment.
    const std::vector<Case> cases = {
        {"no boundary", "multipart/form-data", "--b\r\n"},
        {"no delimiter line", "multipart/form-data; boundary=b", "nothing here\r\n"},
        {"boundary of 96 characters", "multipart/form-data; boundary=" + std::string(96, 'q'),
         "--" + std::string(96, 'q') + "\r\n"},
        {"form-data without name", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; x=1\r\n\r\nv\r\n--b--\r\n"},
        {"other disposition without attachment", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: inline; filename=\"a\"\r\n\r\nv\r\n--b--\r\n"},
    };
    for (const Case& c : cases) {
        zfe::cgiClass cgi;
        zfe::StringBodySource source(c.body);
        cgi.contentType = c.contentType;
        cgi.body = &source;
        EXPECT_EQ(0, cgi.get_multipart_data()) << c.what;
        // Runs after each case, since a failing parse may already have written files.
        cgi.removeTempFiles();
    }
    // 95 characters still fit.
    zfe::cgiClass cgi;
    // The boundary limit lies between the two lengths: 95 characters still parse, where 96
    // returned 0 above.
    std::string b(95, 'q');
    zfe::StringBodySource source(
        "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b + "--\r\n");
    cgi.contentType = "multipart/form-data; boundary=" + b;
    cgi.body = &source;
    EXPECT_EQ(1, cgi.get_multipart_data());
    EXPECT_EQ((Pairs{{"a", "1"}}), pairsOf(cgi.formList));
}

TEST(RawBody, TextStaysInMemoryABodyWithAZeroByteGoesToAFile) {
    {
        zfe::cgiClass cgi;
        zfe::StringBodySource source("abc");
        cgi.body = &source;
        ASSERT_EQ(1, cgi.get_http_data());
        EXPECT_TRUE(cgi.hasTextBody);
        EXPECT_EQ("abc", cgi.textBody);
        EXPECT_TRUE(cgi.rawBodyFile.empty());
    }
    {
        zfe::cgiClass cgi;
        const std::string bytes("a\0b", 3);
        zfe::StringBodySource source(bytes);
        cgi.body = &source;
        ASSERT_EQ(1, cgi.get_http_data());
        EXPECT_FALSE(cgi.hasTextBody);
        ASSERT_FALSE(cgi.rawBodyFile.empty());
        EXPECT_EQ(0u, cgi.rawBodyFile.rfind("/tmp/upload", 0));
        EXPECT_EQ(bytes, readFile(cgi.rawBodyFile));
        // The path is copied before removeTempFiles, so the check on the deleted file does not
        // depend on what that call leaves in rawBodyFile.
        std::string path = cgi.rawBodyFile;
        cgi.removeTempFiles();
        EXPECT_NE(0, access(path.c_str(), F_OK));
    }
}

TEST(BodySource, ADescriptorIsNotReadPastTheAnnouncedLength) {
    int fds[2];
    // The pipe holds 9 bytes, but the source is told only 3 were announced; nextByte must return a
    // negative value after the third byte.
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(9, write(fds[1], "a=1XYZXYZ", 9));
    // The write end is closed, so the later read returns at once instead of blocking.
    close(fds[1]);
    zfe::FdBodySource source(fds[0], 3);
    std::string got;
    for (int c; (c = source.nextByte()) >= 0;)
        got += static_cast<char>(c);
    EXPECT_EQ("a=1", got);
    char rest[16];
    // The six bytes past the announced length are still in the pipe, which shows the source did
    // not read ahead.
    EXPECT_EQ(6, read(fds[0], rest, sizeof rest));
    close(fds[0]);
}

}  // namespace

}  // namespace request_parser_test
