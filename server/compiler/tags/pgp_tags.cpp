#include "server/compiler/tags/pgp_tags.h"

namespace {

const AttrDescriptor kPgpAttributes[] = {
    {"Action", PgpSlot::Action, READ_VALUE, nullptr},
    {"FromFile", PgpSlot::FromFile, READ_VALUE, nullptr},
    {"Key", PgpSlot::Key, READ_VALUE, nullptr},
    {"ToFile", PgpSlot::ToFile, READ_VALUE, nullptr},
    {"FromText", PgpSlot::FromText, READ_VALUE, nullptr},
    {"ToVar", PgpSlot::ToVar, READ_SIGNED_VALUE, nullptr},
    {"UserIDs|UserID", PgpSlot::UserIds, READ_VALUE, nullptr},
    {"PassPhrase", PgpSlot::PassPhrase, READ_VALUE, nullptr},
    {"FromPassword", PgpSlot::FromPassword, READ_VALUE, nullptr},
    {"ToPassword", PgpSlot::ToPassword, READ_VALUE, nullptr},
    {"Ret", PgpSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};

// clang-format off
#define ZARV_PGP_SLOT(slot, word) \
    {PgpSlot::slot, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, word, REQUIRED_NO, FAIL_REPORT}
// clang-format on
const SlotDescriptor kPgpSlots[PgpSlot::FixedCount] = {
    {PgpSlot::Action, DEFAULT_QUOTED, "Encrypt", COMPILE_VALUE, WHEN_NOT_EMPTY, "Action",
     REQUIRED_NO, FAIL_REPORT},
    ZARV_PGP_SLOT(FromFile, "FromFile"),
    ZARV_PGP_SLOT(Key, "Key"),
    ZARV_PGP_SLOT(ToFile, "ToFile"),
    ZARV_PGP_SLOT(FromText, "FromText"),
    ZARV_PGP_SLOT(ToVar, "ToVar"),
    ZARV_PGP_SLOT(UserIds, "UserID(s)"),
    ZARV_PGP_SLOT(PassPhrase, "Passphrase"),
    ZARV_PGP_SLOT(FromPassword, "FromPass"),
    ZARV_PGP_SLOT(ToPassword, "ToPass"),
    ZARV_PGP_SLOT(Ret, "Ret"),
};
#undef ZARV_PGP_SLOT

}  // namespace

const TagDescriptor pgpTagDescriptor =
    describeTag("kelpgp", OP_PGP).attributes(kPgpAttributes).slots(kPgpSlots);

int compilePgpAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                    const char* source, const vxstring (&texts)[PgpSlot::FixedCount]) {
    return compileTagTexts(context, lexer, pgpTagDescriptor, tagName, source, texts);
}
