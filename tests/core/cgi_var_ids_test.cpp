// The CGI variable ids and platform codes that the front ends and the server
// share.

#include "common/cgi_var_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace cgi_var_ids_test {

namespace {

// Each listed id gives one name, and negative ids such as -70, -75 and -80 give the same names as
// their positive ids. Gaps such as 8, 10, 13 and 37, zero, and ids past either end give null.
TEST(CgiVarIds, IdsGiveTheirNames) {
    struct Case {
        long id;
        const char* name;  // null: accepted and dropped
    } cases[] = {
        {1, "SERVER_SOFTWARE"},
        {7, "REQUEST_METHOD"},
        {11, "QUERY_STRING"},
        {12, "REFERER"},
        {14, "REMOTE_HOST"},
        {15, "REMOTE_ADDR"},
        {17, "AUTH_PASS"},
        {25, "REMOTE_IDENT"},
        {26, "SCRIPT_NAME"},
        {36, "HTTP_SOAPACTION"},
        {40, "CONTENT_LENGTH"},
        {42, "HTTP_ACCEPT_LANGUAGE"},
        {50, "HTTPS"},
        {63, "CERT_SUBJECT"},
        {70, "HTTP_X_UP_DEVCAP_CHARSET"},
        {-70, "HTTP_X_UP_DEVCAP_CHARSET"},
        {-75, "HTTP_X_UP_DEVCAP_SMARTDIALING"},
        {80, "HTTP_X_UP_UPLINK"},
        {-80, "HTTP_X_UP_UPLINK"},
        {0, nullptr},
        {8, nullptr},
        {10, nullptr},
        {13, nullptr},
        {37, nullptr},
        {43, nullptr},
        {49, nullptr},
        {64, nullptr},
        {69, nullptr},
        {-1, nullptr},
        {-69, nullptr},
        {81, nullptr},
        {-81, nullptr},
        {100000, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = cgiVarNameForId(c.id);
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr) << c.id;
        else
            EXPECT_STREQ(name, c.name) << c.id;
    }
    // Id 12 also has the name HTTP_REFERER, while 15 has no second name.
    EXPECT_STREQ(cgiVarSecondName(12), "HTTP_REFERER");
    EXPECT_EQ(cgiVarSecondName(15), nullptr);
}

TEST(CgiVarIds, NamesGiveTheirIdsBackAndAreUnique) {
    int count = 0;
    // The table lists 60 entries, each name maps back to its own id, and no name repeats. The
    // second name also resolves to 12, while an unknown name or a null name gives 0.
    const CgiVarIdEntry* table = cgiVarIdTable(&count);
    EXPECT_EQ(count, 60);
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(cgiVarIdForName(table[i].name), table[i].id) << table[i].name;
        names.insert(table[i].name);
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(count));
    EXPECT_EQ(cgiVarIdForName("HTTP_REFERER"), 12);
    EXPECT_EQ(cgiVarIdForName("NO_SUCH_VAR"), 0);
    EXPECT_EQ(cgiVarIdForName(nullptr), 0);
}

TEST(CgiVarIds, PlatformNames) {
    const char* names[] = {"Win95", "NT", "Linux", "Solaris", "IRIX", "FreeBSD", "AIX"};
    // Codes 0 to 6 index the name list in order. Any other code, negative ones included, falls
    // back to "NT".
    for (int code = 0; code <= 6; ++code)
        EXPECT_STREQ(frontEndPlatformName(code), names[code]);
    for (long code : {-1L, 7L, 1000L})
        EXPECT_STREQ(frontEndPlatformName(code), "NT") << code;
}

}  // namespace

}  // namespace cgi_var_ids_test
