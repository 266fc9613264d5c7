/*
 * Runs the external pgp program for the kelpgp tag. execKelPgp evaluates every slot and maps the
 * action name to a code. It then makes a private temporary folder, prepares the input (the mapped
 * FromFile, or Key or FromText written into the folder), picks the output (the mapped ToFile, or a
 * reserved name in the folder when only ToVar is given) and calls runPgpCommand. runPgpCommand
 * builds the argument vector, feeds the pass phrase through a pipe for Decrypt and Sign, runs the
 * program and judges success by whether the output file can be opened. A temporary output is read
 * back into ToVar, the result goes to Ret, and the PrivateFolder destructor clears the folder on
 * every return.
 */
#include "server/executors/pgp_exec.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "server/compiler/opcodes/pgp.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/temp_dir.h"
#include "server/core/base/log.h"
#include "server/core/startup.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// Everything a pass phrase and its line end may take: it is written whole
// into the pipe before pgp starts, so the pipe's buffer must hold it.
constexpr std::size_t kMaxPassPhrase = 4000;

// The tag's private folder (mode 0700) under "/temp" and everything in it,
// removed when the tag is done, on every path.
class PrivateFolder {
public:
    // Files go first because rmdir removes only an empty folder; removeIfExists also covers
    // reserved names that pgp never created.
    ~PrivateFolder() {
        for (const std::string& file : files_)
            removeIfExists(file.c_str());
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    bool make(const std::string& tempDir) {
        return makeTempDirName(path_, tempDir.c_str(), 0700) == 1;
    }
    // A new empty file (mode 0600) in the folder.
    bool newFile(std::string& path) {
        // The path is recorded only after the file exists, so the destructor removes exactly what
        // was made.
        if (!makeTempName(path, path_.c_str()))
            return false;
        files_.push_back(path);
        return true;
    }
    // A name in the folder that pgp itself creates.
    std::string reserve(const char* name) {
        // The name is recorded without creating anything, so pgp can write the file and the
        // destructor still removes it.
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Matching ignores case, so "encrypt" and "ENCRYPT" both give PGP_ENCRYPT; any other text gives 0,
// which execKelPgp returns without raising an error.
int actionCode(const char* text) {
    static const struct {
        const char* name;
        int code;
    } kActions[] = {{"AddKey", PGP_ADD_KEY},
                    {"Encrypt", PGP_ENCRYPT},
                    {"Decrypt", PGP_DECRYPT},
                    {"Sign", PGP_SIGN}};
    for (const auto& action : kActions) {
        if (strcasecmp(text, action.name) == 0)
            return action.code;
    }
    return 0;
}

// The argument vector of an action; false when a user id would read as an
// option or an encryption has no recipient.
bool pgpArguments(int action, const std::string& input, const std::string& output,
                  const vxstring& userIds, std::vector<std::string>& arguments) {
    // Element 0 is the program name; the rest follow the action's option layout.
    arguments = {"pgp"};
    std::string ids = static_cast<const char*>(userIds);
    switch (action) {
        case PGP_ADD_KEY:
            arguments.insert(arguments.end(), {"-ka", input});
            return true;
        case PGP_ENCRYPT: {
            if (ids.empty())
                return false;
            arguments.insert(arguments.end(), {"-ea", input, "-o", output});
            // UserIds is split at each comma into separate recipient arguments, so "x,y" appends
            // "x" and then "y" after the output path.
            std::size_t start = 0;
            while (true) {
                std::size_t comma = ids.find(',', start);
                std::string id = ids.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                // One id beginning with '-' refuses the whole command, since pgp would take it for
                // an option.
                if (!id.empty() && id[0] == '-')
                    return false;
                arguments.push_back(id);
                if (comma == std::string::npos)
                    return true;
                start = comma + 1;
            }
        }
        // Decrypt takes no user ids; pgp works from the input alone.
        case PGP_DECRYPT:
            arguments.insert(arguments.end(), {input, "-o", output});
            return true;
        case PGP_SIGN:
            arguments.insert(arguments.end(), {"-sta", input, "-o", output});
            // For Sign the whole UserIds text, commas included, is passed as the single -u value.
            if (!ids.empty()) {
                if (ids[0] == '-')
                    return false;
                arguments.insert(arguments.end(), {"-u", ids});
            }
            return true;
        default:
            return false;
    }
}

// A pipe already holding the pass phrase and its line end, its writing end
// closed: pgp reads it to the end. -1 when it cannot be made.
int passPhrasePipe(const vxstring& passPhrase) {
    std::string text = static_cast<const char*>(passPhrase);
    text += '\n';
    // The limit counts the line end, so a 3999-character pass phrase fits and a 4000-character one
    // gives -1.
    if (text.size() > kMaxPassPhrase)
        return -1;
    int ends[2];
    // With O_CLOEXEC both ends are closed across an exec unless they are duplicated.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    bool written = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Closing the writing end lets pgp see end-of-file right after the pass phrase.
    close(ends[1]);
    if (!written) {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

// This file-local reader appends in 4096-byte pieces; the loop ends when a read returns nothing,
// and the function then reports success.
bool readWholeFile(const std::string& path, std::string& text) {
    FILE* file = openFile(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char piece[4096];
    std::size_t got;
    while ((got = fileRead(piece, 1, sizeof piece, file)) > 0)
        text.append(piece, got);
    closeFile(file);
    return true;
}

// The input of an action: the FromFile mapped for reading, else the text
// written into a file of the private folder. False when there is neither or
// it fails (a path error has been raised).
bool pgpInput(CScriptContext* context, PrivateFolder& folder, const vxstring& fromFile,
              const vxstring& fromText, const vxstring& password, std::string& input) {
    // A non-empty FromFile wins over the text, which is then ignored.
    if (fromFile.length() > 0) {
        vxstring physical;
        if (!resolveNamedFilePath(context, fromFile, "r", exec_slots::passwordOrNull(password),
                                  physical))
            return false;
        input = static_cast<const char*>(physical);
        return true;
    }
    // Neither a file nor a text gives false without raising an error of its own.
    if (fromText.length() == 0 || !folder.newFile(input))
        return false;
    return writeTextToFile(context, input, fromText) == 1;
}

}  // namespace

// An open failure raises FILE_NOT_OPENED; a short write gives 0 without an error; an empty text
// leaves an empty file and gives 1.
int writeTextToFile(CScriptContext* context, const std::string& path, const vxstring& text) {
    FILE* file = openFile(path.c_str(), "wb");
    if (file == nullptr) {
        raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, nullptr, 0);
        return 0;
    }
    std::size_t length = static_cast<std::size_t>(text.length());
    bool written =
        length == 0 || fileWrite(static_cast<const char*>(text), 1, length, file) == length;
    closeFile(file);
    return written ? 1 : 0;
}

int runPgpCommand(CScriptContext* context, int action, const std::string& input,
                  const std::string& output, const vxstring& userIds, const vxstring& passPhrase) {
    std::vector<std::string> arguments;
    // Rejected arguments give 0 before anything runs and without an error.
    if (!pgpArguments(action, input, output, userIds, arguments))
        return 0;
    int inputFd = -1;
    // The pass phrase is piped only for Decrypt and Sign, and only when it is non-empty; otherwise
    // pgp gets no prepared input.
    if ((action == PGP_DECRYPT || action == PGP_SIGN) && passPhrase.length() > 0) {
        inputFd = passPhrasePipe(passPhrase);
        if (inputFd < 0) {
            add_log_file(static_cast<int>(context->logId), LOG_LEVEL_ERROR,
                         "Error: The pass phrase cannot be handed to pgp\n");
            return 0;
        }
    }
    // Success is judged below by the output file, not by the program's result.
    runProgram(arguments, inputFd);
    if (inputFd >= 0)
        close(inputFd);
    // AddKey has no output file and counts as done once the program has run.
    if (action == PGP_ADD_KEY)
        return 1;
    FILE* produced = openFile(output.c_str(), "rb");
    if (produced == nullptr)
        return 0;
    closeFile(produced);
    return 1;
}

int execKelPgp(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring actionText, fromFile, key, toFile, fromText, userIds, passPhrase, fromPassword,
        toPassword;
    if (!slotText(context, instruction, PgpSlot::Action, actionText) ||
        !slotText(context, instruction, PgpSlot::FromFile, fromFile) ||
        !slotText(context, instruction, PgpSlot::Key, key) ||
        !slotText(context, instruction, PgpSlot::ToFile, toFile) ||
        !slotText(context, instruction, PgpSlot::FromText, fromText) ||
        !slotText(context, instruction, PgpSlot::UserIds, userIds) ||
        !slotText(context, instruction, PgpSlot::PassPhrase, passPhrase) ||
        !slotText(context, instruction, PgpSlot::FromPassword, fromPassword) ||
        !slotText(context, instruction, PgpSlot::ToPassword, toPassword))
        return 0;
    std::string tempDir;
    // The temp directory is checked before the action name, so a bad temp setting raises its error
    // even for an unknown action.
    if (!getTempDir(tempDir)) {
        raiseScriptError(context, ErrorCode::TEMP_FILE_FAILED, context->output, nullptr, 0);
        return 0;
    }
    int action = actionCode(actionText);
    if (action == 0)
        return 0;
    PrivateFolder folder;
    if (!folder.make(tempDir)) {
        // A failed folder is reported as an HTML message on the page, not as a script error.
        context->output->writeText(
            "<H2>Generate temporary file error, Please check the system setting and disk "
            "space</H2><BR>");
        return 0;
    }
    ExprNode* toVar = slotOf(instruction, PgpSlot::ToVar);
    int succeeded = 0;
    if (action == PGP_ADD_KEY) {
        std::string input;
        // AddKey takes its text input from Key rather than FromText, and its output is an empty
        // path.
        if (!pgpInput(context, folder, fromFile, key, fromPassword, input))
            return 0;
        succeeded = runPgpCommand(context, action, input, std::string(), userIds, passPhrase);
    } else {
        std::string input, output;
        if (!pgpInput(context, folder, fromFile, fromText, fromPassword, input))
            return 0;
        // ToFile wins over ToVar: with both given, pgp writes to the file and ToVar is left
        // unchanged.
        bool outputIsTemporary = toFile.length() == 0;
        if (!outputIsTemporary) {
            vxstring physical;
            if (!resolveNamedFilePath(context, toFile, "w", exec_slots::passwordOrNull(toPassword),
                                      physical))
                return 0;
            output = static_cast<const char*>(physical);
        } else if (toVar != nullptr) {
            output = folder.reserve("output.asc");
        } else {
            // With neither ToFile nor ToVar there is nowhere to put the result, so the tag returns
            // 0.
            return 0;
        }
        succeeded = runPgpCommand(context, action, input, output, userIds, passPhrase);
        if (succeeded && outputIsTemporary) {
            std::string text;
            // A temporary output that cannot be read gives 0 before Ret is set.
            if (!readWholeFile(output, text))
                return 0;
            assignVariableText(context, toVar, text.c_str());
        }
    }
    // Ret receives 1 or 0, and the tag itself returns 1, so a failed pgp run does not stop the
    // page.
    assignVariableInt(context, slotOf(instruction, PgpSlot::Ret), succeeded);
    return 1;
}
