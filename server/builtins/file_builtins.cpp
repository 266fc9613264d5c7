/*
 * Implements the file and folder built-ins. Each one evaluates its arguments with the script
 * evaluator, passes every file path through resolveFilePath in read or write mode with an optional
 * password, and then calls the file system. The reading built-ins set ERROR.FILENAME to the
 * script's own name before resolving and clear it just before returning a result, so any earlier
 * failure leaves the name in place for the error handler. Directory calls take the process-wide
 * fileMutex. kelChDir and kelCurDir keep their directory in the root context's workingDir, and
 * upload lookups ask the request's output object.
 */
#include "server/builtins/file_builtins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "server/builtins/builtin_args.h"
#include "server/core/base/local_time.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/temp_dir.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// FileType inspects this many bytes; detectBinaryFile takes them from the middle of a larger file.
constexpr long kSampleSize = 2048;
// DefaultFileName probes names numbered 000 to 999, so with %03d every candidate has exactly three
// digits.
constexpr int kDefaultNameTries = 1000;
// The permission bits for kelMkDir's new directories, which mkdir then reduces by the process
// umask.
constexpr mode_t kDirectoryMode = 0751;

// Evaluates one argument as a text.
int evaluateFileText(CScriptContext* context, ExprNode* arg, vxstring& text) {
    CScriptValue value;
    if (!evaluateExpression(context, arg, value))
        return 0;
    // The value is read through asString only after updateText, because the evaluated value need
    // not be a text.
    value.updateText();
    text = value.asString();
    return 1;
}

// The optional password argument at `index`: "" when absent.
int optionalText(CScriptContext* context, ExprNode** args, int count, int index, vxstring& text) {
    // Cleared first, so an absent password reaches resolveFilePath as the empty text rather than
    // as whatever the caller's variable held; a missing optional argument is not an error.
    text.clear();
    return index < count ? evaluateFileText(context, args[index], text) : 1;
}

void setFileName(CScriptContext* context, const char* name) {
    // The script's logical name is recorded, not the physical path, so an error handler reports
    // what the script asked for.
    setBuiltinErrorField(context, PredefinedName::FILENAME, name);
}

void clearFileName(CScriptContext* context) {
    removeErrorField(context, PredefinedName::FILENAME);
}

// The file argument and optional password at `passwordIndex`, resolved for
// reading with ERROR.FILENAME set. 0 when refused (the error raised).
int resolveFileArgument(CScriptContext* context, ExprNode** args, int count, int passwordIndex,
                        vxstring& file, vxstring& physical) {
    vxstring password;
    if (!evaluateFileText(context, args[0], file) ||
        !optionalText(context, args, count, passwordIndex, password))
        return 0;
    // Set before resolution, so the error raised by a refusal already carries the name.
    setFileName(context, file);
    return resolveFilePath(context, file, physical, "r", password, context->output) ? 1 : 0;
}

// A directory as the path resolution takes it: with a trailing "/" ("./"
// for the empty text).
std::string withTrailingSlash(const char* text) {
    std::string path = text != nullptr ? text : "";
    if (path.empty())
        return "./";
    // Both separators count, so "docs" becomes "docs/" while "docs\\" is left as it is.
    if (path.back() != '/' && path.back() != '\\')
        path += '/';
    return path;
}

// The physical directory of a resolved directory path, without a trailing "/".
std::string physicalDirectory(const vxstring& physical) {
    std::string path(static_cast<const char*>(physical));
    // The size > 1 test keeps a lone "/" for the root, and "/var/data//" becomes "/var/data".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The directory argument resolved for writing; 0 when refused.
int resolveDirectoryArgument(CScriptContext* context, ExprNode** args, std::string& directory) {
    vxstring text;
    if (!evaluateFileText(context, args[0], text))
        return 0;
    vxstring physical;
    // The text is resolved as a directory, in write mode and with no password, so a logical folder
    // without write rights is refused and its error raised.
    if (!resolveFilePath(context, withTrailingSlash(text).c_str(), physical, "w", nullptr,
                         context->output))
        return 0;
    directory = physicalDirectory(physical);
    return 1;
}

// The name of an upload field as written in the call: a bare name's own
// text; any other argument is evaluated.
int fieldNameAsWritten(CScriptContext* context, ExprNode* arg, vxstring& name) {
    // A lone operand with no path or children is taken by its written text, so UploadFile(photo)
    // names the field photo without evaluating it; a quoted text or any expression is evaluated
    // instead.
    if (arg != nullptr && arg->next == nullptr && arg->kind == NODE_OPERAND &&
        arg->path == nullptr && arg->child == nullptr) {
        name = arg->text;
        return 1;
    }
    return evaluateFileText(context, arg, name);
}

int uploadPath(CScriptContext* context, const char* field, CScriptValue& result) {
    UploadEntry upload;
    // Fails without raising an error when there is no output object or no upload under that field;
    // on success the result is the upload's path on the server.
    if (context->output == nullptr || !context->output->getUpload(field, upload))
        return 0;
    result.setString(upload.serverPath);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------- files

int builtinFileTime(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    vxstring file, which, password, physical;
    if (!evaluateFileText(context, args[0], file) || !evaluateFileText(context, args[1], which) ||
        !optionalText(context, args, count, 2, password))
        return 0;
    setFileName(context, file);
    if (!resolveFilePath(context, file, physical, "r", password, context->output))
        return 0;
    struct stat status;
    if (stat(physical, &status) != 0)
        return 0;  // ERROR.FILENAME stays
    // Any second argument other than "modified", compared in any case, selects the access time, so
    // "accessed", "created" or a typo all give st_atime.
    time_t when = strcasecmp(which, "modified") == 0 ? status.st_mtime : status.st_atime;
    struct tm fields;
    toLocalTime(&when, &fields);
    // The time is written as YYYY-MM-DD hh:mm:ss in local time; tm_year counts from 1900 and
    // tm_mon from 0, hence the two corrections.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    clearFileName(context);
    result.setString(text);
    return 1;
}

int builtinFileSize(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    vxstring file, physical;
    if (!resolveFileArgument(context, args, count, 1, file, physical))
        return 0;
    clearFileName(context);
    struct stat status;
    // A file that resolves but cannot be stat'ed gives -1 rather than failing the call, and
    // ERROR.FILENAME has already been cleared by then.
    result.setDouble(stat(physical, &status) == 0 ? static_cast<double>(status.st_size) : -1.0);
    return 1;
}

bool isTextByte(unsigned char byte) {
    return (byte >= 0x20 && byte <= 0x7e) || byte == '\r' || byte == '\n' || byte == '\t';
}

bool detectBinaryFile(FILE* file, bool& binary) {
    binary = false;
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(file);
    if (size < 0)
        return false;
    // For a file above 2048 bytes the window is centred, so a 10000-byte file is read from byte
    // 3976 to byte 6023; a smaller file is read whole from its start.
    long start = size > kSampleSize ? (size - kSampleSize) / 2 : 0;
    if (std::fseek(file, start, SEEK_SET) != 0)
        return false;
    unsigned char sample[kSampleSize];
    // A short read only shortens the sample, and an empty file reads nothing and counts as text.
    size_t got = std::fread(sample, 1, sizeof sample, file);
    for (size_t i = 0; i < got; ++i) {
        // A single byte outside the text set decides, such as a NUL or any byte above 0x7E, so
        // UTF-8 or Latin-1 text also reports Binary.
        if (!isTextByte(sample[i])) {
            binary = true;
            break;
        }
    }
    return true;
}

int builtinFileType(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    vxstring file, physical;
    if (!resolveFileArgument(context, args, count, 1, file, physical))
        return 0;
    FILE* stream = openFile(physical, "rb");
    // An open failure is logged at level 3 and raised as FILE_NOT_OPENED with the logical name,
    // and ERROR.FILENAME stays set.
    if (stream == nullptr) {
        std::string line = std::string("Error: Can not open file ") +
                           static_cast<const char*>(file) + " for read\n";
        add_log_file(builtinTraceId(context), 3, line.c_str());
        raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, file, 0);
        return 0;
    }
    bool binary = false;
    bool read = detectBinaryFile(stream, binary);
    closeFile(stream);
    // A failed seek or tell fails the call without raising any error.
    if (!read)
        return 0;
    clearFileName(context);
    result.setString(binary ? "Binary" : "Text");
    return 1;
}

int builtinDefaultFileName(CScriptContext*, ExprNode**, int, CScriptValue& result) {
    const char* directory = std::getenv("TEMP");
    if (directory == nullptr)
        directory = "c:\\temp";
    for (int n = 0; n < kDefaultNameTries; ++n) {
        char name[1200];
        // Candidates are TEMP, a backslash, then fileNNN.dat; for n = 7 that is file007.dat.
        std::snprintf(name, sizeof name, "%s\\file%03d.dat", directory, n);
        FILE* probe = std::fopen(name, "r");
        // The first name that cannot be opened for reading is returned without creating the file;
        // when all 1000 open, the call fails.
        if (probe == nullptr) {
            result.setString(name);
            return 1;
        }
        std::fclose(probe);
    }
    return 0;
}

int builtinGetTempFileName(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    vxstring extension;
    if (!optionalText(context, args, count, 0, extension))
        return 0;
    std::string logical, physical;
    // When makeTempFile fails, the call still succeeds and returns the empty text.
    if (!makeTempFile(logical, physical)) {
        result.setString("");
        return 1;
    }
    // Only the logical name is returned, with "." and the extension appended when one was given,
    // so "csv" yields a name ending in ".csv".
    if (extension.length() > 0)
        logical += std::string(".") + static_cast<const char*>(extension);
    result.setString(logical.c_str());
    return 1;
}

int builtinToPhysicalPath(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    vxstring path, password, physical;
    if (!evaluateFileText(context, args[0], path) ||
        !optionalText(context, args, count, 1, password))
        return 0;
    // The argument is treated as a directory with a trailing slash added and resolved for reading
    // with the optional password; the physical path is returned without its trailing slash.
    if (!resolveFilePath(context, withTrailingSlash(path).c_str(), physical, "r", password,
                         context->output))
        return 0;
    result.setString(physicalDirectory(physical).c_str());
    return 1;
}

// ---------------------------------------------------------------- folders

bool makeDirectoryLocked(const char* path) {
    std::lock_guard<ProcessMutex> guard(fileMutex);
    // The lock covers only the mkdir call.
    return mkdir(path, kDirectoryMode) == 0;
}

bool removeDirectoryLocked(const char* path) {
    std::lock_guard<ProcessMutex> guard(fileMutex);
    return rmdir(path) == 0;
}

bool getWorkingDirectoryLocked(std::string& out) {
    std::lock_guard<ProcessMutex> guard(fileMutex);
    // A working directory longer than 1023 bytes makes getcwd fail, and the function then returns
    // false.
    char buffer[1024];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return false;
    out = buffer;
    return true;
}

bool changeDirectoryLocked(CScriptContext* context, const char* directory) {
    if (directory == nullptr || *directory == '\0')
        return false;
    // The directory lives on the root context, so every context of the request shares one current
    // directory.
    CScriptContext* root = context->rootContext();
    std::filesystem::path target(directory);
    if (target.is_relative()) {
        std::string current;
        // A relative target is joined to the request's directory, or to the process's working
        // directory when none has been set yet.
        if (root->workingDir.length() > 0)
            current = static_cast<const char*>(root->workingDir);
        else if (!getWorkingDirectoryLocked(current))
            return false;
        target = std::filesystem::path(current) / target;
    }
    // lexically_normal resolves "." and ".." on the text alone; with the current directory
    // /srv/app, "../logs/" gives "/srv/logs/", and the loop below trims it to "/srv/logs".
    std::string normal = target.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    {
        std::lock_guard<ProcessMutex> guard(fileMutex);
        struct stat status;
        // Only an existing directory is accepted; on failure workingDir keeps its previous value.
        if (stat(normal.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
    }
    root->workingDir = normal.c_str();
    return true;
}

namespace {

// kelMkDir and kelRmDir: the directory argument resolved for writing, then
// the one system call; 1 or 0 as it succeeded (the call succeeds either way).
int onDirectoryArgument(CScriptContext* context, ExprNode** args, int count, CScriptValue& result,
                        bool (*operation)(const char* path)) {
    count = writtenArgumentCount(args, count);
    std::string directory;
    if (count < 1 || !resolveDirectoryArgument(context, args, directory))
        return 0;
    result.setDouble(operation(directory.c_str()) ? 1 : 0);
    return 1;
}

}  // namespace

int builtinKelMkDir(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return onDirectoryArgument(context, args, count, result, makeDirectoryLocked);
}

int builtinKelRmDir(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return onDirectoryArgument(context, args, count, result, removeDirectoryLocked);
}

int builtinKelCurDir(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    // The argument is evaluated and its value discarded, so its side effects still happen and a
    // failed evaluation fails the call.
    CScriptValue ignored;
    if (!evaluateExpression(context, args[0], ignored))
        return 0;
    CScriptContext* root = context->rootContext();
    std::string directory;
    if (root->workingDir.length() > 0)
        directory = static_cast<const char*>(root->workingDir);
    else if (!getWorkingDirectoryLocked(directory))
        directory.clear();
    result.setString(directory.c_str());
    return 1;
}

int builtinKelChDir(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    vxstring directory;
    if (count < 1 || !evaluateFileText(context, args[0], directory))
        return 0;
    // The result is 1 when the directory changed and 0 otherwise; the call itself succeeds once
    // its argument evaluates.
    result.setDouble(changeDirectoryLocked(context, directory) ? 1 : 0);
    return 1;
}

// ---------------------------------------------------------------- uploads

int builtinUploadFile(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    vxstring field;
    if (count < 1 || !fieldNameAsWritten(context, args[0], field))
        return 0;
    return uploadPath(context, field, result);
}

int builtinUploadedFileName(CScriptContext* context, ExprNode** args, int count,
                            CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    vxstring field;
    // Unlike UploadFile, the field argument is always evaluated, so a bare name is read as an
    // expression.
    if (count < 1 || !evaluateFileText(context, args[0], field))
        return 0;
    return uploadPath(context, field, result);
}
