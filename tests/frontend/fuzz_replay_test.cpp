// The fuzz corpora of the CGI front end's request intake, of its reader of
// the server's replies and of the front ends' "key = value" files replayed
// as plain tests, and the hostile requests it must answer with the error page or a
// sane parse: never a crash, a hang or memory beyond the request's size.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontends/cgi_request.h"
#include "tests/fuzz/cgi_request_target.h"
#include "tests/fuzz/fe_conf_target.h"
#include "tests/fuzz/fe_reply_target.h"
#include "tests/fuzz/replay.h"

namespace fuzz_replay_test {

namespace {

using zarvfuzz::cgi_request::CgiInput;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies by length rather than up to a zero byte, and a null buffer pointer becomes "", so a value
// that has no buffer compares equal to an empty literal.
std::string text(const vxstring& s) {
    return std::string(s.GetBufferPtr() ? s.GetBufferPtr() : "", s.length());
}

// Flattens the list into name/value pairs in list order, so a whole list can be checked with one
// EXPECT_EQ against a Pairs literal.
Pairs pairsOf(const zfe::KeyValueList& list) {
    Pairs out;
    for (const zfe::KeyValue& kv : list)
        out.emplace_back(text(kv.name), text(kv.value));
    return out;
}

// Each "\n" becomes "\r\n", so multipart bodies can be written with plain newlines and still have
// the CRLF line ends the format uses; a "\r" already present is kept as it is.
std::string crlf(const std::string& lines) {
    std::string out;
    for (char c : lines) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The announced Content-Length equals the body's size here; a case that needs a mismatch
// overwrites contentLength afterwards, as announcedTooMuch does.
CgiInput post(const std::string& contentType, const std::string& body) {
    CgiInput in;
    in.post = true;
    in.hasType = true;
    in.type = contentType;
    in.body = body;
    in.contentLength = static_cast<long>(body.size());
    return in;
}

// Only a Cookie header is set: no body and no query string, and every other field keeps CgiInput's
// defaults.
CgiInput getWithCookie(const std::string& cookie) {
    CgiInput in;
    in.hasCookie = true;
    in.cookie = cookie;
    return in;
}

// Every stored input of the "fe_reply" corpus goes through the same testOneInput the fuzzer calls,
// so a corpus entry that once crashed is checked on every run.
TEST(FuzzReplay, FrontEndReplyCorpus) {
    zarvfuzz::replayCorpus("fe_reply", zarvfuzz::fe_reply::testOneInput);
}

TEST(FuzzReplay, CgiRequestCorpus) {
    zarvfuzz::replayCorpus("cgi_request", zarvfuzz::cgi_request::testOneInput);
}

TEST(FuzzReplay, FrontEndConfCorpus) {
    zarvfuzz::replayCorpus("fe_conf", zarvfuzz::fe_conf::testOneInput);
}

// Each request through the intake: the result it must give (0 is the error
// page) and what the parse must hold afterwards.
struct HostileCase {
    // Passed to SCOPED_TRACE, so a failing expectation names its case.
    const char* what;
    CgiInput input;
    // The value readRequest must return: 1 for a parse, 0 for the error page, or
    // zfe::kCgiBodyTooLarge.
    int expected;
    // nullptr where only the return value matters, as in the two cases that expect the error page.
    std::function<void(const zfe::cgiClass&)> check;
};

TEST(HostileInput, RequestsEndInTheErrorPageOrASaneParse) {
    const std::string longBoundary(200, 'q');
    // 1 MiB, used as both the name and the value of a single cookie, so each side is far past
    // kMaxCookieBytes.
    const std::string mebibyte(1 << 20, 'c');
    // Built from whole five-byte "a=1; " units until it reaches 1 MiB: 209716 units give 1048580
    // bytes, and the check divides that size by 5 to expect 209716 cookies.
    std::string manyCookies;
    while (manyCookies.size() < (1u << 20))
        manyCookies += "a=1; ";

    // A complete, small multipart body whose announced length is then raised to 0x7FFFFFFF; the
    // intake must refuse it from the announced length alone and parse no fields or files.
    CgiInput announcedTooMuch =
        post("multipart/form-data; boundary=b",
             crlf("--b\nContent-Disposition: form-data; name=\"a\"\n\n1\n--b--\n"));
    announcedTooMuch.contentLength = 0x7FFFFFFF;

    // The session id field comes after the 1 MiB value, so the case also shows that a huge field
    // does not hide the fields that follow it.
    CgiInput hugeQuery;
    hugeQuery.hasQuery = true;
    hugeQuery.query = "big=" + std::string(1 << 20, 'x') + "&zvsessionid=s";

    const std::vector<HostileCase> cases = {
        {"a multipart boundary of 200 characters",
         post("multipart/form-data; boundary=" + longBoundary,
              crlf("--" + longBoundary + "\nContent-Disposition: form-data; name=\"a\"\n\n1\n--" +
                   longBoundary + "--\n")),
         0, nullptr},
        {"a nested part's boundary of 200 characters",
         post("multipart/form-data; boundary=b",
              crlf("--b\nContent-Disposition: form-data; name=\"n\"\nContent-Type: "
                   "multipart/mixed; boundary=" +
                   longBoundary + "\n\n--" + longBoundary + "\n")),
         0, nullptr},
        {"a field part with no end",
         post("multipart/form-data; boundary=b",
              crlf("--b\nContent-Disposition: form-data; name=\"whole\"\n\n1\n--b\n"
                   "Content-Disposition: form-data; name=\"open\"\n\n") +
                  std::string(100000, 'v')),
         1,
         [](const zfe::cgiClass& cgi) {
             // The open part, 100000 bytes with no closing delimiter, is dropped, while the part
             // completed before it is kept.
             EXPECT_EQ((Pairs{{"whole", "1"}}), pairsOf(cgi.formList));
         }},
        {"a file part with no end",
         post("multipart/form-data; boundary=b",
              crlf("--b\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\n\n") +
                  std::string(100000, '\r')),
         1, [](const zfe::cgiClass& cgi) { EXPECT_TRUE(cgi.fileList.empty()); }},
        {"a nested attachment with no end",
         post("multipart/form-data; boundary=OUT",
              crlf("--OUT\nContent-Disposition: form-data; name=\"files\"\n"
                   "Content-Type: multipart/mixed; boundary=IN\n\n--IN\n"
                   "Content-Disposition: attachment; filename=\"a1.txt\"\n\nA1\n--IN\n"
                   "Content-Disposition: attachment; filename=\"a2.txt\"\n\nA2 and on")),
         1,
         [](const zfe::cgiClass& cgi) {
             // Only the attachment closed by a delimiter becomes a file; a2.txt, cut off
             // mid-content, is not kept.
             ASSERT_EQ(1u, cgi.fileList.size());
             EXPECT_EQ("a1.txt", text(cgi.fileList[0].fileName));
         }},
        {"a part whose header never ends",
         post("multipart/form-data; boundary=b",
              "--b\r\nContent-Disposition: form-data; name=\"h\"\r\n" + std::string(100000, 'h')),
         1, [](const zfe::cgiClass& cgi) { EXPECT_TRUE(cgi.formList.empty()); }},
        {"a cookie header of 1 MiB in one cookie", getWithCookie("n" + mebibyte + "=" + mebibyte),
         1,
         [](const zfe::cgiClass& cgi) {
             // The single cookie is kept, with its name and its value each cut to exactly
             // kMaxCookieBytes.
             ASSERT_EQ(1u, cgi.cookieList.size());
             EXPECT_EQ(zfe::kMaxCookieBytes, cgi.cookieList[0].name.length());
             EXPECT_EQ(zfe::kMaxCookieBytes, cgi.cookieList[0].value.length());
         }},
        {"a cookie header of 1 MiB in small cookies", getWithCookie(manyCookies), 1,
         [&manyCookies](const zfe::cgiClass& cgi) {
             // No small cookie is lost: one list entry for each five-byte unit of the header.
             EXPECT_EQ(manyCookies.size() / 5, cgi.cookieList.size());
         }},
        {"a cookie header of 1 MiB without any '='", getWithCookie(std::string(1 << 20, ';')), 1,
         [](const zfe::cgiClass& cgi) {
             // A header of nothing but separators gives at most one cookie, and any name it gives
             // stays within the cookie limit.
             ASSERT_LE(cgi.cookieList.size(), 1u);
             for (const zfe::KeyValue& cookie : cgi.cookieList)
                 EXPECT_LE(cookie.name.length(), zfe::kMaxCookieBytes);
         }},
        {"a query string of 1 MiB", hugeQuery, 1,
         [](const zfe::cgiClass& cgi) {
             // Unlike cookies, the query value is kept whole at 1 MiB, and the session id after it
             // is still found.
             ASSERT_EQ(2u, cgi.queryList.size());
             EXPECT_EQ(1 << 20, cgi.queryList[0].value.length());
             EXPECT_EQ("s", text(cgi.sessionId));
         }},
        {"a body announced as 2 GiB is refused unread", announcedTooMuch, zfe::kCgiBodyTooLarge,
         [](const zfe::cgiClass& cgi) {
             EXPECT_TRUE(cgi.formList.empty());
             EXPECT_TRUE(cgi.fileList.empty());
         }},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        zfe::cgiClass cgi;
        // Each case runs on a fresh cgiClass, so nothing parsed by one case carries over into the
        // next.
        EXPECT_EQ(c.expected, zarvfuzz::cgi_request::readRequest(c.input, &cgi));
        if (c.check)
            c.check(cgi);
        // Runs after every case, the failing ones too, so file parts written to temporary files do
        // not pile up across cases.
        cgi.removeTempFiles();
    }
}

}  // namespace

}  // namespace fuzz_replay_test
