/*
 * Runs the FTP tags. KelFtpOpen connects and logs in, then stores the connection in an FTP object
 * held in the variable its Name slot names. KelFtpCmd finds that object through its Connection
 * slot and puts, gets or lists files, or changes directory; KelFtpClose closes the object's
 * connection. Failures go through fail, which sets ERRORMSG and then either writes 0 into the
 * tag's result variable and lets the script go on, or raises an error when there is no such
 * variable. Local paths are resolved with the tag's passwords before any local file is opened.
 */
#include "server/executors/ftp_exec.h"

#include <strings.h>

#include <cstdlib>
#include <initializer_list>

#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/ftp_close.h"
#include "server/compiler/opcodes/ftp_cmd.h"
#include "server/compiler/opcodes/ftp_open.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/socket_settings.h"
#include "server/net/ftp_client.h"
#include "server/objects/object_factories.h"
#include "server/objects/zarv_recordset.h"
#include "server/executors/db_exec.h"
#include "server/objects/resource_objects.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/executors/struct_exec.h"
#include "server/runtime/variables.h"

namespace {

// The ERRORMSG text used when Connection names no FTP object, or one whose connection is null.
const char kNoConnection[] = "No ftp connection built";

// The common ending of a failed KelFtpOpen or KelFtpCmd.
int fail(CScriptContext* context, ExprNode* result, const std::string& message) {
    // ERRORMSG is set on every failure, even to an empty text when fail is given none.
    setErrorFieldText(context, PredefinedName::ERRORMSG, message.c_str(), 0);
    // With a result variable the failure is reported there as 0, and returning 1 lets the script
    // continue; without one the error is raised and 0 stops it.
    if (result != nullptr) {
        assignVariableInt(context, result, 0);
        return 1;
    }
    raiseScriptError(context, ErrorCode::FTP_NO_CONNECTION, context->output, message.c_str(), 0);
    return 0;
}

int succeed(CScriptContext* context, ExprNode* result) {
    // Success writes 1 only when there is a result variable; ERRORMSG is left as it was.
    if (result != nullptr)
        assignVariableInt(context, result, 1);
    return 1;
}

// Evaluates the slots as texts, in the order given; 0 when one fails.
int evaluateTexts(CScriptContext* context, Instruction* instruction,
                  std::initializer_list<int> slots, vxstring* texts) {
    // Each text is stored at its slot's index, so texts must have room for the highest slot
    // listed; slots not in the list stay empty.
    for (int slot : slots) {
        CScriptValue value;
        if (!evaluateExpression(context, instructionSlot(instruction, slot), value))
            return 0;
        texts[slot] = value.asCString();
    }
    return 1;
}

// Closes the stream on every return path of putFile.
struct FileCloser {
    FILE* file;
    ~FileCloser() { closeFile(file); }
};

int putFile(CScriptContext* context, FtpConnection* connection, const vxstring* t, bool binary,
            ExprNode* result) {
    vxstring physical;
    // A refused path returns 0 straight away, not through fail, so the result variable is not
    // written.
    if (!resolveNamedFilePath(context, t[FtpCmdSlot::FromFile], "r", t[FtpCmdSlot::FromPassword],
                              physical)) {
        return 0;
    }
    // Binary opens the file with "rb" and passes 1 to ftpStore; any other TransferMode reads the
    // file in text mode.
    FILE* file = openFile(physical, binary ? "rb" : "r");
    if (file == nullptr)
        return fail(context, result, "Failed to open file for reading");
    FileCloser closer{file};  // the local file stays, whatever the outcome
    // The remote name is ToFile as given; no local path resolution applies to it.
    if (!ftpStore(connection, t[FtpCmdSlot::ToFile], file, binary ? 1 : 0)) {
        return fail(context, result, connection->failure);
    }
    return succeed(context, result);
}

int getFile(CScriptContext* context, Instruction* instruction, FtpConnection* connection,
            const vxstring* t, bool binary, ExprNode* result) {
    // With a ToVariable slot the download goes into that variable, and ToFile and ToPassword are
    // not used.
    ExprNode* toVariable = instructionSlot(instruction, FtpCmdSlot::ToVariable);
    if (toVariable != nullptr) {
        std::string text;
        if (!ftpRetrieve(connection, nullptr, &text, t[FtpCmdSlot::FromFile], binary ? 1 : 0)) {
            return fail(context, result, connection->failure);
        }
        // A binary download keeps every byte, NULs included.
        CScriptValue value;
        value.setBytes(text.data(), 0, static_cast<int>(text.size()));
        if (!assignVariable(context, toVariable, value))
            return 0;
        return succeed(context, result);
    }
    vxstring physical;
    // The local target is resolved for write rights, then opened with "w", which creates or
    // truncates it.
    if (!resolveNamedFilePath(context, t[FtpCmdSlot::ToFile], "w", t[FtpCmdSlot::ToPassword],
                              physical)) {
        return 0;
    }
    FILE* file = openFile(physical, binary ? "wb" : "w");
    if (file == nullptr)
        return fail(context, result, "Failed to open file for writing");
    int done = ftpRetrieve(connection, file, nullptr, t[FtpCmdSlot::FromFile], binary ? 1 : 0);
    // The stream is closed before a failed download's file is removed.
    closeFile(file);
    if (!done) {
        removeFile(physical);  // no half-written download stays behind
        return fail(context, result, connection->failure);
    }
    return succeed(context, result);
}

int listDir(CScriptContext* context, Instruction* instruction, FtpConnection* connection,
            const vxstring* t, ExprNode* result) {
    std::vector<std::string> names;
    // The names come from an NLST of the Directory text as given.
    if (!ftpNlst(connection, t[FtpCmdSlot::Directory], names))
        return fail(context, result, connection->failure);
    ExprNode* nameSlot = instructionSlot(instruction, FtpCmdSlot::Name);
    // Without a Name slot the listing only reports success.
    if (nameSlot == nullptr)
        return succeed(context, result);
    // The rows are added before the query is stored (a shared name shows it
    // to other requests at once); a row that cannot be added ends the
    // listing, the rows before it stored all the same.
    bool whole = true;
    CObjectRef held =
        createFilledRecordsetVariable(context, nameSlot, 1, [&](CZarvRecordset* query) {
            // One column, FILENAME, at index 0, which each row's setCell fills.
            query->columns()[vxstring("FILENAME")] = 0;
            for (const std::string& name : names) {
                whole = addRecordsetRow(query) != nullptr;
                if (!whole)
                    return;
                query->rows().setCell(0, name.c_str());
            }
        });
    // A stored but partial listing also fails, with an empty message, so the result variable reads
    // 0 although the rows before the failure are there.
    if (held.get() == nullptr || !whole)
        return fail(context, result, "");
    return succeed(context, result);
}

}  // namespace

bool findFtpObject(CScriptContext* context, ExprNode* variable, CObjectRef& object) {
    // object is assigned only when the variable holds an FTP object, so on false the caller's
    // reference is left untouched.
    CObjectRef found;
    if (variable == nullptr || !getObjectFromVariable(context, variable, found) ||
        asFtpObject(found.get()) == nullptr) {
        return false;
    }
    object = found;
    return true;
}

int execKelFtpOpen(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring t[FtpOpenSlot::FixedCount];
    if (!evaluateTexts(context, instruction,
                       {FtpOpenSlot::Host, FtpOpenSlot::Port, FtpOpenSlot::UserName,
                        FtpOpenSlot::Password, FtpOpenSlot::Timeout},
                       t)) {
        return 0;
    }
    ExprNode* result = instructionSlot(instruction, FtpOpenSlot::Result);
    // The port text is read in base 10 and masked to 16 bits: "21" gives 21, "70000" gives 4464,
    // and text with no leading digits gives 0.
    int port = static_cast<int>(std::strtol(t[FtpOpenSlot::Port], nullptr, 10)) & 0xffff;
    int timeout = static_cast<int>(std::strtol(t[FtpOpenSlot::Timeout], nullptr, 10));
    FtpConnection* connection = ftpConnect(t[FtpOpenSlot::Host], port, timeout);
    if (connection == nullptr)
        return fail(context, result, "Failed to make connection to ftp server");
    if (!ftpLogin(connection, t[FtpOpenSlot::UserName], t[FtpOpenSlot::Password])) {
        // The failure text is copied before the connection that holds it is freed.
        std::string message = connection->failure;
        ftpFreeConnection(connection);
        return fail(context, result, message);
    }
    // ftpConnect received the raw timeout, but with timeout 0 the stored object takes the
    // configured SocketTimeout instead.
    int objectTimeout = timeout == 0 ? socketSettings.SocketTimeout : timeout;
    bool handedOver = false;
    CObjectRef stored =
        createObjectVariable(context, instructionSlot(instruction, FtpOpenSlot::Name),
                             [&](CZarvObject* owner, const char*) -> CZarvObject* {
                                 CZarvFtp* object = newFtpObject(owner, connection, objectTimeout);
                                 handedOver = object != nullptr;
                                 return object;
                             });
    if (stored.get() == nullptr) {
        // A made object was destroyed with the connection in it.
        if (!handedOver)
            ftpFreeConnection(connection);
        return fail(context, result, "");
    }
    return succeed(context, result);
}

int execKelFtpCmd(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring t[FtpCmdSlot::FixedCount];
    if (!evaluateTexts(context, instruction,
                       {FtpCmdSlot::Action, FtpCmdSlot::TransferMode, FtpCmdSlot::FromFile,
                        FtpCmdSlot::FromPassword, FtpCmdSlot::ToFile, FtpCmdSlot::ToPassword,
                        FtpCmdSlot::Directory},
                       t)) {
        return 0;
    }
    ExprNode* result = instructionSlot(instruction, FtpCmdSlot::Ret);
    ExprNode* connectionSlot = instructionSlot(instruction, FtpCmdSlot::Connection);
    // Without a Connection slot the command fails with an empty message.
    if (connectionSlot == nullptr)
        return fail(context, result, "");
    CObjectRef object;
    // Both a variable with no FTP object and an object whose connection is null give the
    // no-connection message.
    if (!findFtpObject(context, connectionSlot, object) ||
        asFtpObject(object.get())->connection() == nullptr) {
        return fail(context, result, kNoConnection);
    }
    FtpConnection* connection = asFtpObject(object.get())->connection();
    // Only "Binary", in any case, selects binary transfer; any other mode, empty included, means
    // text.
    bool binary = strcasecmp(t[FtpCmdSlot::TransferMode], "Binary") == 0;
    const char* action = t[FtpCmdSlot::Action];
    if (strcasecmp(action, "PutFile") == 0) {
        return putFile(context, connection, t, binary, result);
    }
    if (strcasecmp(action, "GetFile") == 0) {
        return getFile(context, instruction, connection, t, binary, result);
    }
    if (strcasecmp(action, "ListDir") == 0) {
        return listDir(context, instruction, connection, t, result);
    }
    if (strcasecmp(action, "ChangeDir") == 0) {
        if (!ftpCwd(connection, t[FtpCmdSlot::Directory])) {
            return fail(context, result, connection->failure);
        }
        return succeed(context, result);
    }
    // Any other action fails with a message that lists the four known ones.
    return fail(context, result,
                std::string("Unknown KelFtpCmd action \"") + action +
                    "\": the actions are PutFile, GetFile, ListDir and ChangeDir");
}

int execKelFtpClose(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* connectionSlot = instructionSlot(instruction, FtpCloseSlot::Connection);
    // With no Connection slot the tag does nothing and succeeds.
    if (connectionSlot == nullptr)
        return 1;
    CObjectRef object;
    // A variable without an FTP object returns 0 with no error raised here, unlike KelFtpCmd,
    // which reports the same case through fail.
    if (!findFtpObject(context, connectionSlot, object))
        return 0;
    asFtpObject(object.get())->closeConnection();
    return 1;
}
