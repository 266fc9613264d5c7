#include "server/compiler/tags/ftp_tags.h"

namespace {

const AttrDescriptor kFtpOpenAttributes[] = {
    {"Host", FtpOpenSlot::Host, READ_VALUE, nullptr},
    {"Port", FtpOpenSlot::Port, READ_VALUE, nullptr},
    {"UserName", FtpOpenSlot::UserName, READ_VALUE, nullptr},
    {"Password", FtpOpenSlot::Password, READ_VALUE, nullptr},
    {"Name", FtpOpenSlot::Name, READ_VALUE, nullptr},
    {"Timeout", FtpOpenSlot::Timeout, READ_VALUE, nullptr},
    {"Result|Ret", FtpOpenSlot::Result, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kFtpOpenSlots[FtpOpenSlot::FixedCount] = {
    optionalValueSlot(FtpOpenSlot::Host, "Host"),
    {FtpOpenSlot::Port, DEFAULT_BARE, "21", COMPILE_VALUE, WHEN_ALWAYS, "Port", REQUIRED_NO,
     FAIL_REPORT},
    optionalValueSlot(FtpOpenSlot::UserName, "UserName"),
    optionalValueSlot(FtpOpenSlot::Password, "Password"),
    {FtpOpenSlot::Name, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_ALWAYS, "Name",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {FtpOpenSlot::Timeout, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_ALWAYS, "Timeout", REQUIRED_NO,
     FAIL_REPORT},
    optionalValueSlot(FtpOpenSlot::Result, "Result"),
};

const AttrDescriptor kFtpCloseAttributes[] = {
    {"Connection", FtpCloseSlot::Connection, READ_VALUE, nullptr},
};
const SlotDescriptor kFtpCloseSlots[FtpCloseSlot::FixedCount] = {
    {FtpCloseSlot::Connection, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "Connection",
     REQUIRED_NO, FAIL_REPORT},
};

const AttrDescriptor kFtpCmdAttributes[] = {
    {"Connection", FtpCmdSlot::Connection, READ_VALUE, nullptr},
    {"Action", FtpCmdSlot::Action, READ_VALUE, nullptr},
    {"Name", FtpCmdSlot::Name, READ_VALUE, nullptr},
    {"TransferMode", FtpCmdSlot::TransferMode, READ_VALUE, nullptr},
    {"FromFile", FtpCmdSlot::FromFile, READ_VALUE, nullptr},
    {"FromPassword", FtpCmdSlot::FromPassword, READ_VALUE, nullptr},
    {"ToFile", FtpCmdSlot::ToFile, READ_VALUE, nullptr},
    {"ToPassword", FtpCmdSlot::ToPassword, READ_VALUE, nullptr},
    {"ToVariable", FtpCmdSlot::ToVariable, READ_SIGNED_VALUE, nullptr},
    {"Directory", FtpCmdSlot::Directory, READ_VALUE, nullptr},
    {"Ret|Result", FtpCmdSlot::Ret, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kFtpCmdSlots[FtpCmdSlot::FixedCount] = {
    {FtpCmdSlot::Connection, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Connection",
     REQUIRED_PARAMETER, FAIL_REPORT},
    optionalValueSlot(FtpCmdSlot::Action, "Action"),
    optionalValueSlot(FtpCmdSlot::Name, "Name"),
    optionalValueSlot(FtpCmdSlot::TransferMode, "TransferMode"),
    optionalValueSlot(FtpCmdSlot::FromFile, "FromFile"),
    optionalValueSlot(FtpCmdSlot::FromPassword, "FromPassword"),
    optionalValueSlot(FtpCmdSlot::ToFile, "ToFile"),
    optionalValueSlot(FtpCmdSlot::ToPassword, "ToPassword"),
    optionalValueSlot(FtpCmdSlot::ToVariable, "ToVariable"),
    {FtpCmdSlot::Directory, DEFAULT_QUOTED, ".", COMPILE_VALUE, WHEN_NOT_EMPTY, "Directory",
     REQUIRED_NO, FAIL_REPORT},
    optionalValueSlot(FtpCmdSlot::Ret, "Ret"),
};

}  // namespace

const TagDescriptor ftpOpenTagDescriptor = {
    "KelFtpOpen",
    OP_FTP_OPEN,
    FtpOpenSlot::FixedCount,
    0,
    FtpOpenSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kFtpOpenAttributes,
    std::size(kFtpOpenAttributes),
    kFtpOpenSlots,
    1,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const TagDescriptor ftpCloseTagDescriptor = {
    "KelFtpClose",
    OP_FTP_CLOSE,
    FtpCloseSlot::FixedCount,
    0,
    FtpCloseSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kFtpCloseAttributes,
    std::size(kFtpCloseAttributes),
    kFtpCloseSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const TagDescriptor ftpCmdTagDescriptor = {
    "KelFtpCmd",
    OP_FTP_CMD,
    FtpCmdSlot::FixedCount,
    0,
    FtpCmdSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kFtpCmdAttributes,
    std::size(kFtpCmdAttributes),
    kFtpCmdSlots,
    1,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
