// The Apache module in the test host without any server: its record, its
// directive and ini settings, and which URIs it claims.

#include <gtest/gtest.h>

#include <string>

#include "tests/apache/apache_host_kit.h"

namespace module_host_test {

namespace {

using zarvtest::ApacheModuleHost;

// Only the load is checked here. Each test configures the module itself, and one names a missing
// ini instead.
class ApacheModule : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host_.loaded()) << host_.why(); }
    ApacheModuleHost host_;
};

TEST_F(ApacheModule, TheRecordIsThatOfTheModuleInterface) {
    const module* m = host_.module().record();
    // The record must carry these fixed values as loaded: the interface version pair, index -1, no
    // load handle, no next module and the interface's magic value.
    EXPECT_EQ(19990320, m->version);
    EXPECT_EQ(10, m->minor_version);
    EXPECT_EQ(-1, m->module_index);
    EXPECT_STREQ("zarvapache", m->name);
    EXPECT_EQ(nullptr, m->dynamic_load_handle);
    EXPECT_EQ(nullptr, m->next);
    EXPECT_EQ(0x41503133UL, m->magic);

    // Init and the translate handler are the only hooks set. Every other hook listed must be null,
    // and the loop reports the index of any that is not.
    EXPECT_NE(nullptr, m->init);
    EXPECT_NE(nullptr, m->translate_handler);
    const void* unset[] = {reinterpret_cast<const void*>(m->create_dir_config),
                           reinterpret_cast<const void*>(m->merge_dir_config),
                           reinterpret_cast<const void*>(m->create_server_config),
                           reinterpret_cast<const void*>(m->merge_server_config),
                           reinterpret_cast<const void*>(m->ap_check_user_id),
                           reinterpret_cast<const void*>(m->auth_checker),
                           reinterpret_cast<const void*>(m->access_checker),
                           reinterpret_cast<const void*>(m->type_checker),
                           reinterpret_cast<const void*>(m->fixer_upper),
                           reinterpret_cast<const void*>(m->logger),
                           reinterpret_cast<const void*>(m->header_parser),
                           reinterpret_cast<const void*>(m->child_init),
                           reinterpret_cast<const void*>(m->child_exit),
                           reinterpret_cast<const void*>(m->post_read_request)};
    for (size_t i = 0; i < sizeof unset / sizeof unset[0]; ++i)
        EXPECT_EQ(nullptr, unset[i]) << "hook " << i;

    // The command table holds one entry, Zarvel, taking one argument in the server configuration,
    // and ends with a null name. The handler table likewise holds only zarv-handler.
    ASSERT_NE(nullptr, m->cmds);
    EXPECT_STREQ("Zarvel", m->cmds[0].name);
    EXPECT_NE(nullptr, m->cmds[0].func);
    EXPECT_EQ(RSRC_CONF, m->cmds[0].req_override);
    EXPECT_EQ(TAKE1, m->cmds[0].args_how);
    EXPECT_STREQ("full path for zarvel client configure file", m->cmds[0].errmsg);
    EXPECT_EQ(nullptr, m->cmds[1].name);

    ASSERT_NE(nullptr, m->handlers);
    EXPECT_STREQ("zarv-handler", m->handlers[0].content_type);
    EXPECT_NE(nullptr, m->handlers[0].handler);
    EXPECT_EQ(nullptr, m->handlers[1].content_type);
}

TEST_F(ApacheModule, TheScriptExtensionAndTheSpecialUriAreClaimed) {
    host_.configure("TmpExtension=kls\n");
    const struct {
        const char* uri;
        bool claimed;
    } rows[] = {
        {"/a/page.kls", true},      {"/a/page.KLS", true},        {"/a/page.kls&x=1", true},
        {"/a/page.kls.bak", false}, {"/a/page.klsx", false},      {"/zarvel.exe", true},
        {"/ZARVEL.EXE", true},      {"/other/zarvel.exe", false}, {"/index.html", false},
    };
    // The extension matches in any case and only at the end of the path or just before '&'.
    // zarvel.exe is claimed only at the root.
    for (const auto& row : rows) {
        aphost::Response response = host_.get(row.uri);
        EXPECT_EQ(row.claimed ? OK : DECLINED, response.translateResult) << row.uri;
        // A claimed URI gets zarv-handler as its handler, which routes it to the content handler
        // in the handler table.
        EXPECT_EQ(row.claimed ? "zarv-handler" : "", response.handler) << row.uri;
    }
}

TEST_F(ApacheModule, TheSpecialUriServesOnlyTheAboutPageAndTheLogo) {
    host_.configure("TmpExtension=kls\n");
    // Any query but logo or about is declined with no timeout note and no output. The word must
    // match whole, so aboutx fails.
    for (const char* query : {"x=1", "", "aboutx"}) {
        aphost::Response response = host_.get(std::string("/zarvel.exe?") + query);
        EXPECT_EQ(DECLINED, response.handlerResult) << query;
        EXPECT_TRUE(response.timeouts.empty()) << query;
        EXPECT_EQ("", response.output) << query;
    }
}

TEST_F(ApacheModule, AChunkedBodyIsRefusedBeforeAnythingIsRead) {
    host_.configure("TmpExtension=kls\n");
    aphost::Request request = zarvtest::hostRequest("/p.kls", "POST");
    request.headers = {{"Transfer-Encoding", "chunked"}};
    request.body = "3\r\na=1\r\n0\r\n\r\n";
    // A chunked body gets 411 before any timeout note or output, so nothing of the body is read.
    aphost::Response response = host_.run(request);
    EXPECT_EQ(HTTP_LENGTH_REQUIRED, response.handlerResult);
    EXPECT_TRUE(response.timeouts.empty());
    EXPECT_EQ("", response.output);
}

TEST_F(ApacheModule, WithoutItsIniFileTheModuleClaimsNothing) {
    // The directive names a file that does not exist, so the module has no settings after init and
    // declines every URI, the special one included.
    host_.module().directive("Zarvel", "/nonexistent/zarvel.ini");
    host_.module().init();
    for (const char* uri : {"/a/page.kls", "/zarvel.exe", "/"})
        EXPECT_EQ(DECLINED, host_.get(uri).translateResult) << uri;
}

TEST_F(ApacheModule, OverlongSettingsAreRefusedAndTheirFieldsKept) {
    // A directive argument beyond its 1023 characters is refused: the ini
    // file named before stays in force.
    host_.configure("TmpExtension=abc\n");
    // stderr is captured so the test can find the module's log line about the refused argument.
    testing::internal::CaptureStderr();
    host_.module().directive("Zarvel", "/" + std::string(2000, 'x'));
    host_.module().init();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("Zarvel directive argument")) << log;
    // That .abc is still claimed shows the earlier ini stayed in force after the refusal.
    EXPECT_EQ(OK, host_.get("/p.abc").translateResult);

    // An extension beyond 30 characters is refused (the default stays); an
    // address or password beyond 100 is cut there.
    testing::internal::CaptureStderr();
    host_.configure("TmpExtension=" + std::string(31, 'e') +
                    "\nzarvserverip=" + std::string(300, '1') +
                    "\nzarvserverpassword=" + std::string(1500, 'p') + "\n");
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("TmpExtension")) << log;
    // The configured ini no longer names kls, yet .kls is claimed, so the refused 31-character
    // extension left the default in place.
    EXPECT_EQ(OK, host_.get("/p.kls").translateResult);
    EXPECT_EQ(DECLINED, host_.get("/p." + std::string(31, 'e')).translateResult);

    // The longest extension that fits is taken.
    host_.configure("TmpExtension=" + std::string(30, 'e') + "\n");
    // Thirty characters is the limit, so this extension is accepted and claimed.
    EXPECT_EQ(OK, host_.get("/p." + std::string(30, 'e')).translateResult);
}

TEST_F(ApacheModule, IniLinesAreNotCommentsAndKeysMatchInAnyCase) {
    // A ';' line is no comment: the first line holding the key counts.
    host_.configure(";tmpextension=abc\nTmpExtension=xyz\n");
    EXPECT_EQ(OK, host_.get("/p.abc").translateResult);
    // That xyz is declined shows the later line was never used for the key: the first match wins.
    EXPECT_EQ(DECLINED, host_.get("/p.xyz").translateResult);
}

}  // namespace

}  // namespace module_host_test
