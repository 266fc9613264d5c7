#include "server/compiler/tags/http_tags.h"

namespace {

EndFinderSpec httpEnd() {
    EndFinderSpec spec;
    spec.names = "kelhttp";  // the word itself, whatever the start tag's spelling
    spec.nesting = END_NEST_REFUSE;
    spec.nestedName = "KelHttp";
    spec.close = END_CLOSE_UNCHECKED;
    spec.reexamine = 0;
    spec.reexamineClose = 1;
    spec.trim = 1;
    return spec;
}

const AttrDescriptor kHttpAttributes[] = {
    {"URL", HttpSlot::Url, READ_VALUE, nullptr},
    {"User", HttpSlot::User, READ_VALUE, nullptr},
    {"Password", HttpSlot::Password, READ_VALUE, nullptr},
    {"MimeType", HttpSlot::MimeType, READ_VALUE, nullptr},
    {"Method", HttpSlot::Method, READ_VALUE, nullptr},
    {"Proxy", HttpSlot::Proxy, READ_VALUE, nullptr},
    {"ProxyUser", HttpSlot::ProxyUser, READ_VALUE, nullptr},
    {"ProxyPassword", HttpSlot::ProxyPassword, READ_VALUE, nullptr},
    {"FromFile", HttpSlot::FromFile, READ_VALUE, nullptr},
    {"FromPassword", HttpSlot::FromPassword, READ_VALUE, nullptr},
    {"ToFile", HttpSlot::ToFile, READ_VALUE, nullptr},
    {"ToPassword", HttpSlot::ToPassword, READ_VALUE, nullptr},
    {"Ret", HttpSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
    {"Secure", HttpSlot::Secure, READ_VALUE, nullptr},
    {"CertificateFile", HttpSlot::CertificateFile, READ_VALUE, nullptr},
    {"PrivateKeyFile", HttpSlot::PrivateKeyFile, READ_VALUE, nullptr},
    {"VerifyServer", HttpSlot::VerifyServer, READ_VALUE, nullptr},
    {"Response", HttpSlot::Response, READ_UNQUOTED_SIGNED, nullptr},
};

const SlotDescriptor kHttpSlots[HttpSlot::FixedCount] = {
    {HttpSlot::Url, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "URL", REQUIRED_PARAMETER,
     FAIL_REPORT},
    optionalValueSlot(HttpSlot::User, "UserName"),
    optionalValueSlot(HttpSlot::Password, "Password"),
    optionalValueSlot(HttpSlot::MimeType, "MimeType"),
    {HttpSlot::Method, DEFAULT_QUOTED, "GET", COMPILE_VALUE, WHEN_NOT_EMPTY, "Method", REQUIRED_NO,
     FAIL_REPORT},
    optionalValueSlot(HttpSlot::Proxy, "Proxy"),
    optionalValueSlot(HttpSlot::ProxyUser, "ProxyUser"),
    optionalValueSlot(HttpSlot::ProxyPassword, "ProxyPassword"),
    optionalValueSlot(HttpSlot::FromFile, "FromFile"),
    optionalValueSlot(HttpSlot::FromPassword, "FromPass"),
    optionalValueSlot(HttpSlot::ToFile, "ToFile"),
    optionalValueSlot(HttpSlot::ToPassword, "ToPass"),
    optionalValueSlot(HttpSlot::Ret, "Ret"),
    {HttpSlot::Secure, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Secure", REQUIRED_NO,
     FAIL_REPORT},
    optionalValueSlot(HttpSlot::CertificateFile, "CertificateFile"),
    optionalValueSlot(HttpSlot::PrivateKeyFile, "PrivateKeyFile"),
    optionalValueSlot(HttpSlot::VerifyServer, "VerifyServer"),
    {HttpSlot::Response, DEFAULT_QUOTED, "KELHTTP", COMPILE_NAME, WHEN_NOT_EMPTY, "Response",
     REQUIRED_NO, FAIL_REPORT},
};

const AttrDescriptor kHttpParamAttributes[] = {
    {"Name", HttpParamSlot::Name, READ_VALUE, nullptr},
    {"Type", HttpParamSlot::Type, READ_VALUE, nullptr},
    {"Value", HttpParamSlot::Value, READ_VALUE, nullptr},
};
const SlotDescriptor kHttpParamSlots[HttpParamSlot::FixedCount] = {
    {HttpParamSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Name",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {HttpParamSlot::Type, DEFAULT_QUOTED, "URL", COMPILE_VALUE, WHEN_NOT_EMPTY, "Type", REQUIRED_NO,
     FAIL_REPORT},
    optionalValueSlot(HttpParamSlot::Value, "Value"),
};

const AttrDescriptor kSessionParamAttributes[] = {
    {"Name", SessionParamSlot::Name, READ_VALUE, nullptr},
    {"PassBy", SessionParamSlot::PassBy, READ_VALUE, nullptr},
};
const SlotDescriptor kSessionParamSlots[SessionParamSlot::FixedCount] = {
    {SessionParamSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Name",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {SessionParamSlot::PassBy, DEFAULT_QUOTED, "url", COMPILE_VALUE, WHEN_NOT_EMPTY, "Passby",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor httpTagDescriptor = describeTag("kelhttp", OP_HTTP)
                                            .attributes(kHttpAttributes)
                                            .slots(kHttpSlots)
                                            .endingValue(ENDING_VALUE_DROPPED)
                                            .requiredBeforeAlloc(1)
                                            .order(COMPILE_FIRST)
                                            .endFinder(END_FINDER_BEFORE, httpEnd());

const TagDescriptor httpParamTagDescriptor = describeTag("kelhttpparam", OP_HTTP_PARAM)
                                                 .attributes(kHttpParamAttributes)
                                                 .slots(kHttpParamSlots)
                                                 .endingValue(ENDING_VALUE_DROPPED)
                                                 .requiredBeforeAlloc(1);

const TagDescriptor sessionParamTagDescriptor = describeTag("kelSessionparam", OP_SESSION_PARAM)
                                                    .attributes(kSessionParamAttributes)
                                                    .slots(kSessionParamSlots)
                                                    .endingValue(ENDING_VALUE_DROPPED)
                                                    .requiredBeforeAlloc(1);

int findHttpEnd(CompileContext& context, ScriptLexer& lexer, const char* source, int& endPosition) {
    return findTagEnd(context, httpTagDescriptor.endFinder, "kelhttp", lexer, source, endPosition);
}
