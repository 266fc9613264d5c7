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

const TagDescriptor ftpOpenTagDescriptor = describeTag("KelFtpOpen", OP_FTP_OPEN)
                                               .attributes(kFtpOpenAttributes)
                                               .slots(kFtpOpenSlots)
                                               .endingValue(ENDING_VALUE_DROPPED)
                                               .requiredBeforeAlloc(1);

const TagDescriptor ftpCloseTagDescriptor = describeTag("KelFtpClose", OP_FTP_CLOSE)
                                                .attributes(kFtpCloseAttributes)
                                                .slots(kFtpCloseSlots)
                                                .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor ftpCmdTagDescriptor = describeTag("KelFtpCmd", OP_FTP_CMD)
                                              .attributes(kFtpCmdAttributes)
                                              .slots(kFtpCmdSlots)
                                              .endingValue(ENDING_VALUE_DROPPED)
                                              .requiredBeforeAlloc(1);
