/*
 * Saves GlobalScope to shared.data, loads it back, and lists its members as escaped HTML. A save
 * creates a uniquely named temp file with the flag 0, has the scope write its body, rewrites the
 * flag as 1, fsyncs, then renames the temp file over shared.data. A load checks the flag, reads
 * the format and hands the rest of the file to the scope's loadFromFile. The array wrappers leave
 * locking to the shared-scope calls they reach.
 */
#include "server/objects/shared_vars_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "server/core/base/html_escape.h"
#include "server/core/cgi_class.h"
#include "server/core/base/locks.h"
#include "server/core/base/script_value.h"
#include "server/objects/array_engine.h"
#include "server/objects/shared_scope.h"

const char* const kSharedDataFileName = "shared.data";

namespace {

// A null directory means the current one: null gives "./shared.data".
std::string sharedDataPath(const char* directory) {
    return std::string(directory ? directory : ".") + "/" + kSharedDataFileName;
}

// Header ints use the machine's own size and byte order, unlike the body's little-endian ints.
bool writeHeaderInt(FILE* file, int value) {
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

bool readHeaderInt(FILE* file, int& value) {
    return std::fread(&value, sizeof value, 1, file) == 1;
}

void appendEscaped(std::string& out, const char* text, HtmlCharset charset) {
    vxstring escaped;
    htmlEscapeText(escaped, text, 0, charset);
    out += static_cast<const char*>(escaped);
}

}  // namespace

// ---------------------------------------------------------------- array operations

int getSharedArrayCount(CScriptContext* context, ExprNode* variable) {
    return sharedArrayLength(context, GlobalScope, variable);
}

int applySharedArrayFunction(CScriptContext* context, ExprNode* variable, ArrayCall& call,
                             double& result) {
    // The wrapper chooses the reader or writer side by the function id.
    return sharedArrayFunction(context, GlobalScope, variable, call, result) ? 1 : 0;
}

// ---------------------------------------------------------------- listing

void appendSharedVarsHtml(CZarvAttrObject& scope, std::string& out, HtmlCharset charset) {
    MemberTable* members = nullptr;
    if (!scope.memberMap(members) || !members)
        return;
    // Members appear in the reverse of the member table's order.
    for (auto it = members->rbegin(); it != members->rend(); ++it) {
        const char* name = static_cast<const char*>(it->first);
        const ValueArray& array = *it->second;
        appendEscaped(out, name, charset);
        // One element prints as "name=value"; any other count labels the first "name[0]=" and each
        // later one "name[k]=". Example: three elements give a[0]=, a[1]=, a[2]=, each on its own
        // line.
        out += array.size() != 1 ? "[0]=" : "=";
        for (size_t k = 0; k < array.size(); ++k) {
            const CScriptValue& element = array[k];
            // Objects and nested arrays print nothing, not even a line break.
            if (element.type() == VT_OBJECT || element.type() == VT_ARRAY)
                continue;
            // A copy gives the text: converting the element would write to the
            // shared scope other readers are reading.
            CScriptValue copy;
            element.copyUnsharedTo(copy);
            appendEscaped(out, copy.asCString(), charset);
            out += "<BR>\n";
            if (k + 1 < array.size()) {
                appendEscaped(out, name, charset);
                out += "[" + std::to_string(k + 1) + "]=";
            }
        }
    }
}

void printSharedVarsHtml(cgiClass* request) {
    if (!request)
        return;
    std::string text = "<BR><B>The Shared Variables:</B><BR>";
    {
        // The read lock covers only building the text; writeText runs after the block ends, so
        // writing to the request holds no lock.
        CRWLockGuard lock(&SharedScopeLock());
        lock.lockRead();
        appendSharedVarsHtml(GlobalScope, text, request->textCharset);
    }
    request->writeText(text.c_str());
}

// ---------------------------------------------------------------- file steps

FILE* openSharedDataFile(const char* directory, std::string& tempPath) {
    // The process id and this counter keep temp names apart between processes and between
    // concurrent saves in one process; up to 100 names are tried.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = sharedDataPath(directory) + "." + std::to_string(getpid()) + "." +
                   std::to_string(serial++) + ".tmp";
        // O_EXCL fails on any existing name and O_NOFOLLOW on a symbolic link; 0600 leaves the
        // file readable and writable by its owner only.
        int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a name clash moves on to the next serial; any other open error ends the attempt
            // at once.
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            unlink(tempPath.c_str());
            return nullptr;
        }
        if (!writeHeaderInt(file, 0) || !writeHeaderInt(file, kSharedDataFormat)) {
            std::fclose(file);
            unlink(tempPath.c_str());
            return nullptr;
        }
        return file;
    }
    return nullptr;
}

bool markSharedDataComplete(FILE* file) {
    // The body is flushed before seeking back to offset 0 and overwriting the flag with 1; the
    // second flush pushes the flag out before the caller's fsync.
    return std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0 &&
           writeHeaderInt(file, 1) && std::fflush(file) == 0;
}

bool readSharedDataComplete(FILE* file) {
    int flag = 0;
    // A zero flag, or a file shorter than one int, reads as incomplete.
    return readHeaderInt(file, flag) && flag != 0;
}

bool readSharedDataFormat(FILE* file, int& format) {
    return readHeaderInt(file, format);
}

// ---------------------------------------------------------------- save and load

bool saveScopeFile(const char* directory, CZarvAttrObject& scope) {
    std::string tempPath;
    FILE* file = openSharedDataFile(directory, tempPath);
    if (!file)
        return false;
    // Each step runs only if the one before succeeded: the flag is set after the whole body, and
    // fsync follows the flag, so the file is on disk before the rename makes it shared.data.
    bool ok = scope.saveToFile(file) && markSharedDataComplete(file) && fsync(fileno(file)) == 0;
    // fclose runs whatever happened before, and its failure fails the save too, since it may flush
    // buffered bytes.
    ok = (std::fclose(file) == 0) && ok;
    if (ok)
        ok = std::rename(tempPath.c_str(), sharedDataPath(directory).c_str()) == 0;
    // Any failure, the rename's included, removes the temp file and leaves the existing
    // shared.data as it was.
    if (!ok)
        unlink(tempPath.c_str());
    return ok;
}

bool saveSharedVars(const char* directory) {
    return saveScopeFile(directory, GlobalScope);
}

bool loadScopeFile(const char* directory, CZarvAttrObject& scope) {
    std::string path = sharedDataPath(directory);
    // A symbolic link at shared.data fails to open here, which loads nothing, as a missing file
    // does.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return false;
    }
    int format = 0;
    // Flag, format, then body, in file order; loadFromFile is given the format read here.
    bool ok = readSharedDataComplete(file) && readSharedDataFormat(file, format) &&
              scope.loadFromFile(file, format);
    std::fclose(file);
    return ok;
}

bool loadSharedVars(const char* directory) {
    return loadScopeFile(directory, GlobalScope);
}
