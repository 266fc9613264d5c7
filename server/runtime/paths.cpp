/*
 * Maps script names and data file names to physical paths and decides what a script may do with
 * them. resolveScriptPath loads the permission flags and then maps the name through
 * findTemplatePath. Next, setScriptDir sets scriptDir, which a later "./" file name depends on.
 * File names take one of two routes. They go either through mapFilePath and the [File IO] logical
 * prefixes, or through normalizePathBelowRoot and checkFilePermission for the script's own
 * directory. The context fields scriptPath, scriptDir, logicalDir, documentRoot and the allow
 * flags carry state between these calls.
 */
#include "server/runtime/paths.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/secret_compare.h"
#include "server/core/settings/path_settings.h"
#include "server/core/template_settings.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// A mapped script path must be shorter than this. A template name may be at most this long.
// Untrusted-list lookups use only this many characters of the name.
const size_t kPathLimit = 1024;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// `prefix` is a prefix of `name` (without regard to case) and is followed
// there by a separator.
bool prefixMatches(const std::string& name, const std::string& prefix) {
    // The name must be strictly longer than the prefix and must have a separator right after it.
    // So "/docs" matches "/docs/a", but not "/docsx" or "/docs" itself.
    return name.size() > prefix.size() &&
           strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0 &&
           isSeparator(name[prefix.size()]);
}

// Callers use level 1 for mappings that were found and level 3 for refusals.
void tracePath(CScriptContext* context, int level, const std::string& text) {
    add_log_file(static_cast<int>(context->logId), level, text.c_str());
}

// A null output falls back to the context's own output.
cgiClass* outputOf(CScriptContext* context, cgiClass* output) {
    return output != nullptr ? output : context->output;
}

// `file`, when given, is the script's own name of the refused file: the
// error page shows it (escaped), whoever set ERROR.FILENAME or not.
void raise(CScriptContext* context, ErrorCode code, cgiClass* output,
           const std::string* file = nullptr) {
    raiseScriptError(context, code, outputOf(context, output),
                     file != nullptr ? file->c_str() : nullptr, 0);
}

// Any "r" in the mode counts as reading, so "r+" gets only the read checks. A null mode counts as
// writing.
bool wantsRead(const char* mode) {
    return mode != nullptr && std::strchr(mode, 'r') != nullptr;
}

// A password check: an entry without password passes; otherwise the given
// one must be there and equal (compared in constant time: it is a secret).
bool passwordFits(const std::string& required, const char* given) {
    return required.empty() || (given != nullptr && sameSecretText(given, required.c_str()));
}

// Resolves ".." segments of a template name the way script names always
// were: only whole segments count, and one that would climb above the first
// segment refuses the name.
bool resolveTemplateDots(const std::string& name, std::string& out) {
    // Example: "/a/b/../c" pushes a and b, pops b and pushes c, giving "/a/c"; "/../x" fails
    // because there is nothing to pop. Empty and "." segments are kept, so "a//b" stays "a//b".
    std::vector<std::string> segments;
    std::string current;
    bool leading = !name.empty() && isSeparator(name[0]);
    size_t start = leading ? 1 : 0;
    // The loop runs to i == size so that the last segment is flushed without a trailing separator.
    for (size_t i = start; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name[i])) {
            if (current == "..") {
                if (segments.empty())
                    return false;
                segments.pop_back();
            } else {
                segments.push_back(current);
            }
            current.clear();
        } else {
            current += name[i];
        }
    }
    out = leading ? "/" : "";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            out += '/';
        out += segments[i];
    }
    return true;
}

// Holds a copy of the winning entry, so it stays usable after the configuration mutex is released
// and the table may change.
struct FileIoMatch {
    bool found = false;
    FileIOPathEntry entry;
};

}  // namespace

// Example: "x/./y//../z" pushes x, drops "." and the empty segment, pushes y, pops it on "..", and
// pushes z, giving "/x/z". For "/.." there is nothing to pop, so it fails.
bool normalizePathBelowRoot(const char* path, std::string& out) {
    std::vector<std::string> segments;
    std::string current;
    const char* p = path ? path : "";
    for (;; ++p) {
        if (*p == '\0' || isSeparator(*p)) {
            if (current == "..") {
                if (segments.empty())
                    return false;
                segments.pop_back();
            } else if (!current.empty() && current != ".") {
                segments.push_back(current);
            }
            current.clear();
            if (*p == '\0')
                break;
        } else {
            current += *p;
        }
    }
    out.clear();
    for (const std::string& segment : segments) {
        out += '/';
        out += segment;
    }
    return true;
}

// ---------------------------------------------------------------- scripts

int resolveScriptPath(CScriptContext* context, const char* name) {
    if (name == nullptr)
        return 0;
    // The raw name is stored first. If the mapped path is refused for length below, scriptPath
    // keeps the requested name.
    std::free(context->scriptPath);
    context->scriptPath = strdup(name);
    if (context->scriptPath == nullptr)
        return 0;
    context->requestedScript = name;
    // Permissions are matched against the logical name as requested, before any mapping.
    loadScriptPermissions(context, name);
    vxstring physical;
    // With relative 0, a name without a leading separator is taken from the root and never from
    // logicalDir.
    findTemplatePath(context, name, physical, 0);
    std::string mapped(static_cast<const char*>(physical), physical.length());
    // Trailing blanks, tabs and line ends are stripped before the length check and before storing.
    while (!mapped.empty() && std::strchr(" \t\r\n", mapped.back()) != nullptr)
        mapped.pop_back();
    if (mapped.size() >= kPathLimit)
        return 0;
    char* stored = strdup(mapped.c_str());
    if (stored == nullptr)
        return 0;
    // The old buffer is freed only after the copy succeeded, so scriptPath is never left dangling.
    std::free(context->scriptPath);
    context->scriptPath = stored;
    setScriptDir(context, stored);
    return 1;
}

void findTemplatePath(CScriptContext* context, const char* name, vxstring& physical, int relative) {
    physical.clear();
    if (name == nullptr)
        name = "";
    std::string traceText;
    {
        const TemplateSettings& config = templateSettings();
        // With no template logical paths the name passes through unchanged, and documentRoot is
        // left as it was.
        if (config.TmpLogicalPath.empty()) {
            physical = name;
            return;
        }
        // A longer name would be cut into another file's name.
        if (std::strlen(name) > kPathLimit) {
            context->documentRoot.clear();
            return;
        }
        std::string full;
        if (!isSeparator(name[0])) {
            if (relative && config.EnableRelativePath != 0) {
                // Only "./" loses its dot: "../x" and ".x" are names in the
                // folder like any other, and ".." is resolved below.
                full.assign(context->logicalDir, context->logicalDir.length());
                // For logicalDir "/app": "./x" gives "/app/x" (the dot is dropped and the slash
                // kept) and "x" gives "/app/x". "../x" gives "/app/../x", which the dot pass turns
                // into "/x".
                if (name[0] == '.' && isSeparator(name[1]))
                    full += name + 1;
                else
                    full += std::string("/") + name;
            } else {
                full = std::string("/") + name;
            }
        } else {
            full = name;
        }
        std::string resolved;
        // A refused name clears documentRoot and leaves physical empty, since it was cleared on
        // entry.
        if (!resolveTemplateDots(full, resolved)) {
            context->documentRoot.clear();
            return;
        }
        // The dot pass already splits on both separators. Backslashes become "/" here because the
        // logicalDir split below looks only for "/".
        for (char& c : resolved) {
            if (c == '\\')
                c = '/';
        }
        // logicalDir is updated even when no logical path matches below. "/app/x.kls" leaves
        // "/app", and a name at the root leaves "".
        if (config.EnableRelativePath != 0) {
            size_t slash = resolved.rfind('/');
            context->logicalDir =
                slash == std::string::npos ? "" : resolved.substr(0, slash).c_str();
        }
        // The longest logical path that prefixes the name; a logical path
        // without a physical one is passed over.
        int chosen = -1;
        for (size_t i = 0; i < config.TmpLogicalPath.size(); ++i) {
            if (i >= config.TmpPhysicalPath.size() || config.TmpPhysicalPath[i].empty())
                continue;
            const std::string& logical = config.TmpLogicalPath[i];
            if (!prefixMatches(resolved, logical))
                continue;
            // Only a strictly longer logical path replaces the choice, so among equal lengths the
            // earlier entry wins.
            if (chosen < 0 || logical.size() > config.TmpLogicalPath[chosen].size())
                chosen = static_cast<int>(i);
        }
        if (chosen < 0) {
            context->documentRoot.clear();
            return;
        }
        const std::string& logical = config.TmpLogicalPath[chosen];
        const std::string& directory = config.TmpPhysicalPath[chosen];
        traceText = "Found Template Path=" + logical + " , " + directory + "\n";
        context->documentRoot = directory.c_str();
        // The logical prefix is swapped for the directory. Logical "/web" with directory
        // "/srv/web" turns "/web/a/b.kls" into "/srv/web/a/b.kls".
        std::string result = directory + resolved.substr(logical.size());
        size_t dot = result.rfind('.');
        // A result with no "." after its first character gets "." plus the last extension. With no
        // extensions configured it ends in a bare ".".
        if (dot == std::string::npos || dot == 0) {
            result += '.';
            if (!config.TmpExtension.empty())
                result += *config.TmpExtension.rbegin();
        }
        physical = result.c_str();
    }
    // Reached only when a mapping was found, since every refusal returns from inside the block.
    tracePath(context, 1, traceText);
}

void loadScriptPermissions(CScriptContext* context, const char* name) {
    // A null or relative name is rooted at "/" with "\" turned into "/", so "a\b.kls" is looked up
    // as "/a/b.kls".
    std::string normalised = name ? std::string(name).substr(0, kPathLimit) : std::string();
    if (normalised.empty() || !isSeparator(normalised[0]))
        normalised.insert(0, "/");
    for (char& c : normalised) {
        if (c == '\\')
            c = '/';
    }
    // The first listed entry whose path equals the name, ignoring case, replaces all five bits.
    // For example, allowOnly 3 grants file read and write and clears the other three flags.
    int bits = 0x1f;
    for (const UntrustedScriptEntry& entry : templateSettings().UntrustedScript) {
        if (strcasecmp(entry.path.c_str(), normalised.c_str()) == 0) {
            bits = entry.allowOnly;
            break;
        }
    }
    context->allowFileRead = (bits & 1) ? 1 : 0;
    context->allowFileWrite = (bits & 2) ? 1 : 0;
    context->allowReserved1 = (bits & 4) ? 1 : 0;
    context->allowRunProgram = (bits & 8) ? 1 : 0;
    context->allowReserved2 = (bits & 16) ? 1 : 0;
}

int setScriptDir(CScriptContext* context, const char* path) {
    std::string text = path ? path : "";
    std::string directory;
    size_t last = std::string::npos;
    // The last separator of either kind counts. "a\b/c" gives "a\b", which the loop below turns
    // into "a/b".
    for (size_t i = 0; i < text.size(); ++i) {
        if (isSeparator(text[i]))
            last = i;
    }
    if (last != std::string::npos) {
        // Segments before the last one, joined by "/".
        directory = text.substr(0, last);
        for (char& c : directory) {
            if (c == '\\')
                c = '/';
        }
    } else {
        size_t colon = text.find(':');
        if (colon != std::string::npos)
            directory = text.substr(0, colon + 1);
    }
    // The directory is cut to fit the fixed scriptDir buffer together with its terminator.
    if (directory.size() >= sizeof context->scriptDir)
        directory.resize(sizeof context->scriptDir - 1);
    std::memcpy(context->scriptDir, directory.c_str(), directory.size() + 1);
    return 1;
}

// ---------------------------------------------------------------- files

namespace {

// The path as a text; a path holding a NUL byte is refused (10510), since
// everything after it would be cut off by the file system calls.
bool pathText(CScriptContext* context, const vxstring& path, cgiClass* output, std::string& text) {
    // The text is copied by length, so a NUL inside it is kept and found below instead of ending
    // the copy.
    text.assign(static_cast<const char*>(path) ? static_cast<const char*>(path) : "",
                path.length());
    if (text.find('\0') == std::string::npos)
        return true;
    tracePath(context, 3, "Error: File name holds a NUL byte\n");
    raise(context, ErrorCode::BAD_FILE_PATH, output);
    return false;
}

}  // namespace

bool resolveFilePath(CScriptContext* context, const char* path, vxstring& physical,
                     const char* mode, const char* password, cgiClass* output) {
    // A null path becomes the empty text, which the [File IO] lookup then refuses.
    vxstring text(path ? path : "");
    return resolveFilePath(context, text, physical, mode, password, output);
}

bool resolveFilePath(CScriptContext* context, const vxstring& path, vxstring& physical,
                     const char* mode, const char* password, cgiClass* output) {
    physical.clear();
    std::string text;
    if (!pathText(context, path, output, text))
        return false;
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    // The first "./" decides the branch. "./x" and "C:./x" lie in the script's directory, while
    // "a/./b" and "../x" are refused just below.
    size_t dotSlash = text.find("./");
    if (dotSlash == std::string::npos) {
        vxstring converted(text.c_str());
        return mapFilePath(context, converted, physical, mode, password, output) != 0;
    }
    std::string before = text.substr(0, dotSlash);
    // Only a drive may stand before "./"; dots there ("../x") would climb
    // out of the script's directory.
    if (before.find('/') != std::string::npos ||
        (!before.empty() && before.find_first_not_of('.') == std::string::npos)) {
        tracePath(context, 3, "Error: No such Logical path defined for " + text + "\n");
        raise(context, ErrorCode::BAD_FILE_PATH, output, &text);
        return false;
    }
    std::string rest;
    // rest starts at the "/" of "./". With scriptDir "/srv/app", "./sub/f.txt" becomes
    // "/srv/app/sub/f.txt".
    if (!normalizePathBelowRoot(text.c_str() + dotSlash + 1, rest)) {
        tracePath(context, 3,
                  "Error: File name climbs above the script's directory: " + text + "\n");
        raise(context, ErrorCode::BAD_FILE_PATH, output, &text);
        return false;
    }
    std::string result = before + context->scriptDir + rest;
    if (result.size() >= kPathLimit) {
        tracePath(context, 3, "Error: File name is too long\n");
        raise(context, ErrorCode::BAD_FILE_PATH, output, &text);
        return false;
    }
    // physical is set before the rights check, so it holds the path even when that check refuses.
    physical = result.c_str();
    // Rights come from the entries whose physical directory is scriptDir, not from a logical
    // prefix match.
    return checkFilePermission(context, context->scriptDir, result.c_str(), mode, password,
                               output) != 0;
}

int mapFilePath(CScriptContext* context, const vxstring& path, vxstring& physical, const char* mode,
                const char* password, cgiClass* output) {
    physical.clear();
    std::string text;
    if (!pathText(context, path, output, text))
        return 0;
    FileIoMatch match;
    bool tableEmpty = false;
    // A name without a leading separator is rooted at "/", so "data/x" is looked up as "/data/x".
    if (!text.empty() && !isSeparator(text[0]))
        text.insert(0, "/");
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    {
        std::lock_guard<ProcessMutex> guard(configMutex);
        tableEmpty = pathSettings.FileIOPath.empty();
        size_t best = 0;
        // Only the table scan and the copy of the best entry happen under the guard. Raising waits
        // until the guard has been released.
        for (const FileIOPathEntry& entry : pathSettings.FileIOPath) {
            // An entry without its physical directory would map onto "/".
            if (entry.physicalPath.empty() || !prefixMatches(text, entry.logicalPath))
                continue;
            // The longest logical prefix wins, and among equal lengths the first entry is kept.
            if (!match.found || entry.logicalPath.size() > best) {
                match.found = true;
                match.entry = entry;
                best = entry.logicalPath.size();
            }
        }
    }
    // An empty name or an empty table is refused without a trace line.
    if (text.empty() || tableEmpty) {
        raise(context, ErrorCode::BAD_FILE_PATH, output, &text);
        return 0;
    }
    if (!match.found) {
        tracePath(context, 3, "Error: No such Logical path defined for " + text + "\n");
        raise(context, ErrorCode::BAD_FILE_PATH, output, &text);
        return 0;
    }
    const FileIOPathEntry& entry = match.entry;
    tracePath(context, 1, "Found File's Logical Path=" + entry.logicalPath + "\n");
    std::string rest;
    // Only what follows the logical prefix is normalised. With logical "/data" and physical
    // "/srv/d", "/data/a/../b" gives rest "/b" and the path "/srv/d/b".
    if (!normalizePathBelowRoot(text.c_str() + entry.logicalPath.size(), rest)) {
        tracePath(context, 3, "Error: File name climbs above its logical path: " + text + "\n");
        raise(context, ErrorCode::BAD_FILE_PATH, output, &text);
        return 0;
    }
    std::string result = entry.physicalPath + rest;
    if (result.size() >= kPathLimit) {
        tracePath(context, 3, "Error: File name is too long\n");
        raise(context, ErrorCode::BAD_FILE_PATH, output, &text);
        return 0;
    }
    tracePath(context, 1, "Found File's Physical Path=" + result + "\n");
    physical = result.c_str();
    // A read first needs the read password, then both the entry's and the script's read
    // permission.
    if (wantsRead(mode)) {
        if (!passwordFits(entry.readPassword, password)) {
            tracePath(context, 3, "Error: Wrong password for read on file: " + result + "\n");
            raise(context, ErrorCode::READ_PASSWORD, output, &text);
            return 0;
        }
        if (entry.readAllowed == 0 || !context->allowFileRead) {
            tracePath(context, 3, "Error: Read permission denied on file: " + result + "\n");
            raise(context, ErrorCode::READ_REFUSED, output, &text);
            return 0;
        }
        return 1;
    }
    if (!passwordFits(entry.writePassword, password)) {
        tracePath(context, 3, "Error: Wrong password for write on file: " + result + "\n");
        raise(context, ErrorCode::WRITE_PASSWORD, output, &text);
        return 0;
    }
    // A write needs the entry's read and write rights plus the script's write permission, so an
    // entry allowing only writes is refused.
    if (entry.readAllowed != 0 && entry.writeAllowed != 0 && context->allowFileWrite)
        return 1;
    tracePath(context, 3,
              "Error: You should have Read and Write permission on file: " + result + "\n");
    raise(context, ErrorCode::WRITE_REFUSED, output, &text);
    return 0;
}

int checkFilePermission(CScriptContext* context, const char* dir, const char* physical,
                        const char* mode, const char* password, cgiClass* output) {
    bool reading = wantsRead(mode);
    std::optional<ErrorCode> refusal;
    bool granted = false;
    {
        std::lock_guard<ProcessMutex> guard(configMutex);
        // Entries are tried in table order. A wrong password stops the search with its error,
        // while an entry lacking rights is passed over so a later entry for the same directory can
        // still grant.
        for (const FileIOPathEntry& entry : pathSettings.FileIOPath) {
            if (entry.physicalPath.empty() ||
                strcasecmp(entry.physicalPath.c_str(), dir ? dir : "") != 0)
                continue;
            if (reading) {
                if (!passwordFits(entry.readPassword, password)) {
                    refusal = ErrorCode::READ_PASSWORD;
                    break;
                }
                if (entry.readAllowed != 0 && context->allowFileRead) {
                    granted = true;
                    break;
                }
            } else {
                if (!passwordFits(entry.writePassword, password)) {
                    refusal = ErrorCode::WRITE_PASSWORD;
                    break;
                }
                if (entry.readAllowed != 0 && entry.writeAllowed != 0 && context->allowFileWrite) {
                    granted = true;
                    break;
                }
            }
        }
    }
    if (granted)
        return 1;
    std::string file = physical ? physical : "";
    // Without a grant or a password refusal, the plain read or write refusal applies. This
    // includes the case where no entry names dir.
    if (!refusal)
        refusal = reading ? ErrorCode::READ_REFUSED : ErrorCode::WRITE_REFUSED;
    if (*refusal == ErrorCode::READ_PASSWORD)
        tracePath(context, 3, "Error: Wrong password for read on file: " + file + "\n");
    else if (*refusal == ErrorCode::WRITE_PASSWORD)
        tracePath(context, 3, "Error: Wrong password for write on file: " + file + "\n");
    else if (reading)
        tracePath(context, 3, "Error: Read permission denied on file: " + file + "\n");
    else
        tracePath(context, 3,
                  "Error: You should have Read and Write permission on file: " + file + "\n");
    // No file name is passed here, so the error page does not get the escaped script name the
    // other paths give.
    raise(context, *refusal, output);
    return 0;
}

bool resolveNamedFilePath(CScriptContext* context, const char* path, const char* mode,
                          const char* password, vxstring& physical) {
    // The field is set before resolving so an error raised meanwhile can show the path. On refusal
    // it stays set after returning.
    setErrorFieldText(context, PredefinedName::FILENAME, path, 0);
    if (!resolveFilePath(context, path, physical, mode, password, context->output))
        return false;
    removeErrorField(context, PredefinedName::FILENAME);
    return true;
}
