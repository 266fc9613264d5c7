/*
 * Describes three FTP tags, KelFtpOpen, KelFtpClose and KelFtpCmd, each built from its described
 * slot table with the ending value dropped and no end finder. Only the open and command tags also
 * pass 1 to requiredBeforeAlloc; the close tag leaves it unset. No compile partners are defined
 * here.
 */
#include "server/compiler/opcodes/ftp_close.h"
#include "server/compiler/opcodes/ftp_cmd.h"
#include "server/compiler/opcodes/ftp_open.h"
#include "server/compiler/tags/ftp_tags.h"

namespace {

constexpr auto kFtpOpenSlots = ZARV_DESCRIBED_SLOTS(FtpOpen);

constexpr auto kFtpCloseSlots = ZARV_DESCRIBED_SLOTS(FtpClose);

constexpr auto kFtpCmdSlots = ZARV_DESCRIBED_SLOTS(FtpCmd);

}  // namespace

const TagDescriptor ftpOpenTagDescriptor = describeTag("KelFtpOpen", OP_FTP_OPEN, kFtpOpenSlots)
                                               .endingValue(ENDING_VALUE_DROPPED)
                                               .requiredBeforeAlloc(1);

const TagDescriptor ftpCloseTagDescriptor =
    describeTag("KelFtpClose", OP_FTP_CLOSE, kFtpCloseSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor ftpCmdTagDescriptor = describeTag("KelFtpCmd", OP_FTP_CMD, kFtpCmdSlots)
                                              .endingValue(ENDING_VALUE_DROPPED)
                                              .requiredBeforeAlloc(1);
