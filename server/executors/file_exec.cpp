/*
 * Runs the script's file tags: opening a file into an object variable, reading or writing a line
 * or one character through that object, closing it, reading a whole file into a variable, deleting
 * one file or a wildcard set, copying and renaming, plus the socket transfers to and from files.
 * Each tag evaluates its slots, records the logical name as the FILENAME error field, and resolves
 * it to a physical path for the access mode and optional password before touching the disk.
 * Evaluation or resolution failures return 0 and stop the page. Most disk failures only set a Ret
 * or Error variable and return 1. A file object keeps its stream and the name of a variable that
 * later reads set to EOF or NOEOF.
 */
#include "server/executors/file_exec.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"
#include "server/compiler/opcodes/file_close.h"
#include "server/compiler/opcodes/file_copy.h"
#include "server/compiler/opcodes/file_delete.h"
#include "server/compiler/opcodes/file_get.h"
#include "server/compiler/opcodes/file_get_all.h"
#include "server/compiler/opcodes/file_open.h"
#include "server/compiler/opcodes/file_put.h"
#include "server/core/cgi_class.h"
#include "server/core/base/dir_iterator.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/net_routines.h"
#include "server/objects/zarv_file.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_errors.h"
#include "server/executors/dir_exec.h"
#include "server/executors/struct_exec.h"
#include "server/runtime/variables.h"

using exec_slots::passwordOrNull;
using exec_slots::slotInt;
using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

// fgets is given kLinePiece + 1 bytes, so each piece holds at most 1024 characters before its
// terminator.
constexpr int kLinePiece = 1024;    // fgets piece of a line read
constexpr int kGetAllBlock = 4096;  // block of kelFileGetAll
constexpr int kCopyBlock = 1024;    // block of a copy and of a socket send

// Writes to the request's log under its logId. Callers here use 1 for routine traces, 2 for a
// failed-open warning and 3 for copy or open failures.
void traceFile(CScriptContext* context, int level, const std::string& text) {
    add_log_file(static_cast<int>(context->logId), level, text.c_str());
}

// A null name becomes the empty text, so the field is always set.
void setFileName(CScriptContext* context, const char* name) {
    setErrorFieldText(context, PredefinedName::FILENAME, name != nullptr ? name : "", 0);
}

void clearFileName(CScriptContext* context) {
    removeErrorField(context, PredefinedName::FILENAME);
}

// Every path check in this file goes through here, with the request's output passed to
// resolveFilePath.
bool resolve(CScriptContext* context, const char* path, vxstring& physical, const char* mode,
             const char* password) {
    return resolveFilePath(context, path, physical, mode, password, context->output);
}

// The name text of a variable reference, kept by a file object so that a
// later tag (perhaps in another page of the request) can assign it.
vxstring variableNameOf(CScriptContext* context, ExprNode* node) {
    // A missing node gives the empty name, so no Ret variable is remembered.
    vxstring name;
    if (node == nullptr)
        return name;
    // A single literal operand with no path is taken as written. Any other reference goes through
    // formatVariableName.
    if (node->next == nullptr && node->kind == NODE_OPERAND &&
        node->operandKind == OPERAND_LITERAL && node->path == nullptr) {
        name = node->text;
        return name;
    }
    formatVariableName(context, node, name);
    return name;
}

// A closed file object: 10260 with its name.
int raiseClosedFile(CScriptContext* context, CZarvFile* file) {
    // FILENAME is set before raising, so the 10260 error carries the file's path. The 0 return
    // stops the tag.
    setFileName(context, file->path());
    raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, file->path(), 0);
    return 0;
}

// The file object of slot 0 for a read or write, or 0 (10260 raised for a
// closed one).
int openFileObjectOf(CScriptContext* context, Instruction* instruction, CObjectRef& object) {
    // Both the get and put tags come here, and both read the file from FileGetSlot::File. The put
    // opcode's file slot must therefore sit at the same position.
    if (!getFileObject(context, slotOf(instruction, FileGetSlot::File), object))
        return 0;
    CZarvFile* file = asFileObject(object.get());
    // A file object whose stream is null counts as closed.
    if (file->stream() == nullptr)
        return raiseClosedFile(context, file);
    return 1;
}

int getFrom(CScriptContext* context, Instruction* instruction, int wholeLine) {
    CObjectRef object;
    if (!openFileObjectOf(context, instruction, object))
        return 0;
    return readFromFileObject(context, asFileObject(object.get()), wholeLine,
                              slotOf(instruction, FileGetSlot::Result));
}

int putTo(CScriptContext* context, Instruction* instruction, int lineEnd) {
    vxstring text;
    // The value is evaluated before the file object is looked up, so its evaluation error is
    // reported first.
    if (!slotText(context, instruction, FilePutSlot::Value, text))
        return 0;
    CObjectRef object;
    if (!openFileObjectOf(context, instruction, object))
        return 0;
    return writeToFileObject(context, asFileObject(object.get()), lineEnd, text);
}

// One line of up to kLinePiece-character pieces. `atEnd`: the file ended
// before a piece read anything.
std::string readLine(FILE* stream, bool& atEnd) {
    // Example: a 3000-character line plus its newline comes back in three pieces of 1024, 1024 and
    // 953 characters, and the short piece ends the loop. A last line without a newline returns
    // with atEnd false, and the next call returns empty text with atEnd true.
    std::string text;
    char piece[kLinePiece + 1];
    atEnd = false;
    for (;;) {
        if (std::fgets(piece, sizeof piece, stream) == nullptr) {
            atEnd = true;
            return text;
        }
        size_t length = std::strlen(piece);
        text.append(piece, length);
        // A full piece only ends the line if its last character is a line end. Otherwise the line
        // continues into the next piece.
        if (length < static_cast<size_t>(kLinePiece) || piece[kLinePiece - 1] == '\n' ||
            piece[kLinePiece - 1] == '\r')
            return text;
    }
}

bool isWildcardPath(const char* path) {
    // Only * and ? make a path a wildcard.
    return std::strchr(path, '*') != nullptr || std::strchr(path, '?') != nullptr;
}

// The module log's line for a failed delete, with the client's address as
// its source.
void logDeleteFailure(CScriptContext* context, const char* name) {
    std::string text = std::string("Warning: Fail to delete file ") + name;
    // The failure goes to the module log at level 2. Without an output, the source is empty.
    const char* source =
        context->output != nullptr ? static_cast<const char*>(context->output->clientAddress) : "";
    add_module_log(2, source, text.c_str());
}

}  // namespace

// ---------------------------------------------------------------- open

vxstring fileOpenModeText(const char* mode, int binary) {
    // Names are matched without regard to case, and any other or absent mode reads. Example:
    // "Insert" with binary 1 gives "a+b", and "write" with binary 0 gives "w". The same text is
    // the access mode that resolve checks.
    vxstring text("r");
    if (mode != nullptr && strcasecmp(mode, "write") == 0)
        text = "w";
    else if (mode != nullptr &&
             (strcasecmp(mode, "append") == 0 || strcasecmp(mode, "insert") == 0))
        text = "a+";
    if (binary != 0)
        text += "b";
    return text;
}

// An unknown lock name means no lock rather than an error.
int fileLockCode(const char* lock) {
    if (lock == nullptr)
        return FILE_LOCK_NONE;
    if (strcasecmp(lock, "Read") == 0)
        return FILE_LOCK_EXCLUSIVE;
    if (strcasecmp(lock, "Read Write") == 0)
        return FILE_LOCK_EXCLUSIVE_RW;
    if (strcasecmp(lock, "Write") == 0)
        return FILE_LOCK_SHARED;
    return FILE_LOCK_NONE;
}

int openFileVariable(CScriptContext* context, ExprNode* asNode, const char* file,
                     const char* password, const char* mode, const char* lock, int binary,
                     ExprNode* retNode) {
    // An absent or empty name returns 0, stopping the page, before FILENAME is set.
    if (file == nullptr || *file == '\0')
        return 0;
    vxstring modeText = fileOpenModeText(mode, binary);
    setFileName(context, file);
    vxstring physical;
    if (!resolve(context, file, physical, modeText, password))
        return 0;
    int lockCode = fileLockCode(lock);
    traceFile(context, 1, std::string("File Name=") + static_cast<const char*>(physical) + "\n");
    // The Ret variable's name is taken before the object exists, so the object can keep it for
    // later reads.
    vxstring retName = variableNameOf(context, retNode);
    CObjectRef stored;
    // Without an As slot no object is created at all, so Ret gets 0 and the failed-open warning is
    // logged.
    if (asNode != nullptr) {
        stored = createObjectVariable(
            context, asNode, [&](CZarvObject* owner, const char* name) -> CZarvObject* {
                CZarvFile* object =
                    newFileObject(owner, physical, modeText, lockCode, 0, context->threadId);
                // Only a created object gets its variable name and the Ret name that
                // readFromFileObject later sets.
                if (object != nullptr) {
                    object->setName(name);
                    object->setRetName(retName);
                }
                return object;
            });
    }
    // A failed open still returns 1. The page goes on, and only Ret (when given) reports the
    // failure.
    if (retNode != nullptr) {
        assignVariableInt(context, retNode, stored.get() != nullptr ? 1 : 0);
        if (stored.get() == nullptr)
            traceFile(context, 2, std::string("Warning: File open on ") + file + " failed!\n");
    }
    clearFileName(context);
    return 1;
}

int execKelFileOpen(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring file, mode, lock, password;
    int binary = 0;
    if (!slotText(context, instruction, FileOpenSlot::Name, file) ||
        !slotText(context, instruction, FileOpenSlot::Mode, mode) ||
        !slotText(context, instruction, FileOpenSlot::Lock, lock) ||
        !slotText(context, instruction, FileOpenSlot::Password, password) ||
        !slotInt(context, instruction, FileOpenSlot::Binary, 0, binary))
        return 0;
    return openFileVariable(context, slotOf(instruction, FileOpenSlot::As), file,
                            passwordOrNull(password), mode, lock, binary,
                            slotOf(instruction, FileOpenSlot::Ret));
}

// ---------------------------------------------------------------- objects

bool getFileObject(CScriptContext* context, ExprNode* expression, CObjectRef& object) {
    // The reference is cleared first, so on every false return the caller holds no object.
    object = nullptr;
    if (expression == nullptr)
        return false;
    CScriptValue value;
    // A value that is not a file object returns false. This function raises nothing itself.
    if (!evaluateExpression(context, expression, value) || value.type() != VT_OBJECT)
        return false;
    if (asFileObject(value.objectRef().get()) == nullptr)
        return false;
    object = value.objectRef().get();
    return true;
}

int readFromFileObject(CScriptContext* context, CZarvFile* file, int wholeLine,
                       ExprNode* resultNode) {
    // FILENAME is set before the stream check, and a closed stream returns 0 with it still set.
    setFileName(context, file->path());
    FILE* stream = file->stream();
    if (stream == nullptr)
        return 0;
    std::string text;
    bool atEnd = false;
    // Getline keeps the line's newline in the result, and Getchar reads one byte. At end of file
    // the result is the empty text.
    if (wholeLine != 0) {
        text = readLine(stream, atEnd);
    } else {
        int c = std::getc(stream);
        if (c == EOF)
            atEnd = true;
        else
            text.assign(1, static_cast<char>(c));
    }
    assignVariableText(context, resultNode, text.c_str());
    // Only objects opened with a Ret slot report EOF or NOEOF. The variable is found by name at
    // this read.
    if (file->retName().length() > 0)
        assignVariableTextByName(context, file->retName(), atEnd ? "EOF" : "NOEOF");
    traceFile(context, 1, "File Read Result=" + text + "\n");
    clearFileName(context);
    return 1;
}

int writeToFileObject(CScriptContext* context, CZarvFile* file, int lineEnd, const char* text) {
    FILE* stream = file->stream();
    if (stream == nullptr)
        return 0;
    // A null text writes nothing, but lineEnd still adds the newline.
    const char* bytes = text != nullptr ? text : "";
    std::fputs(bytes, stream);
    if (lineEnd != 0)
        std::fputc('\n', stream);
    traceFile(context, 1, std::string("Write to file with: ") + bytes + "\n");
    return 1;
}

// The four tags differ only in the flag: 1 reads a whole line or ends the write with a newline,
// and 0 handles one character without a newline.
int execKelFileGetline(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    return getFrom(context, instruction, 1);
}

int execKelFileGetchar(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    return getFrom(context, instruction, 0);
}

int execKelFilePutline(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    return putTo(context, instruction, 1);
}

int execKelFilePutchar(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    return putTo(context, instruction, 0);
}

int execKelFileClose(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    CObjectRef object;
    // A slot that is not a file object is ignored, and the tag still returns 1.
    if (getFileObject(context, slotOf(instruction, FileCloseSlot::File), object))
        asFileObject(object.get())->close();
    return 1;
}

// ---------------------------------------------------------------- whole files

int execKelFileGetAll(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring file, password, nullTo;
    bool nullGiven = false;
    if (!slotText(context, instruction, FileGetAllSlot::File, file) ||
        !slotText(context, instruction, FileGetAllSlot::Password, password) ||
        !slotText(context, instruction, FileGetAllSlot::NullTo, nullTo, &nullGiven))
        return 0;
    ExprNode* resultNode = slotOf(instruction, FileGetAllSlot::Result);
    ExprNode* errorNode = slotOf(instruction, FileGetAllSlot::Error);
    // With no file name or no Result slot the tag does nothing, returns 1 and leaves Error
    // untouched.
    if (file.length() == 0 || resultNode == nullptr)
        return 1;
    setFileName(context, file);
    vxstring physical;
    if (!resolve(context, file, physical, "r", passwordOrNull(password)))
        return 0;
    // A file that resolves but cannot be opened sets Error to 1 and lets the page go on. A
    // resolution failure instead returns 0.
    FILE* stream = openFile(physical, "r");
    if (stream == nullptr) {
        assignVariableInt(context, errorNode, 1);
        clearFileName(context);
        return 1;
    }
    std::string text;
    struct stat status;
    // The reserve is only a size hint; the loop reads to end of file whatever the size says.
    if (fstat(fileno(stream), &status) == 0 && status.st_size > 0)
        text.reserve(static_cast<size_t>(status.st_size));
    char block[kGetAllBlock];
    size_t count;
    while ((count = std::fread(block, 1, sizeof block, stream)) > 0) {
        // Every zero byte becomes NullTo's first character. Example: NullTo " " turns the bytes a,
        // 0, b into "a b". An empty NullTo changes nothing.
        if (nullGiven && nullTo.length() > 0) {
            char replacement = nullTo.charAt(0);
            for (size_t i = 0; i < count; ++i) {
                if (block[i] == '\0')
                    block[i] = replacement;
            }
        }
        text.append(block, count);
    }
    closeFile(stream);
    assignVariableInt(context, errorNode, 0);
    // A text value: without NullTo it ends at the file's first zero byte.
    assignVariableText(context, resultNode, text.c_str());
    clearFileName(context);
    return 1;
}

// ---------------------------------------------------------------- delete

int deleteOneFile(const char* path) {
    // Returns -1 when lstat finds no such path, 1 when it is removed, and 0 when remove fails.
    // Because lstat is used, a symbolic link is judged and removed itself. In execKelFileDelete
    // the -1 counts as nonzero, so Ret becomes -1 and nothing is logged as a failure.
    struct stat status;
    if (lstat(path, &status) != 0)
        return -1;
    return std::remove(path) == 0 ? 1 : 0;
}

void splitPathPattern(CScriptContext*, const char* path, vxstring& directory, vxstring& pattern) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    if (last != nullptr) {
        directory = std::string(path, static_cast<size_t>(last - path)).c_str();
        if (last == path)
            directory = "/";  // "/x*": the root itself
        pattern = last + 1;
        return;
    }
    const char* colon = std::strchr(path, ':');
    if (colon != nullptr) {
        std::string drive(path, static_cast<size_t>(colon - path));
        directory = (drive + ":.").c_str();
        pattern = colon + 1;
        return;
    }
    directory = ".";
    pattern = path;
}

int deleteMatchingFiles(CScriptContext* context, const char* directory, const char* pattern,
                        int recursive) {
    // Directories are never removed. They are only descended into when recursive, and the same
    // pattern is matched against entry names at every depth. The callback returns 0 after a failed
    // remove.
    return forEachDirectoryEntry(directory, [&](const char* name, const std::string& path,
                                                const struct stat& status) {
        if (S_ISDIR(status.st_mode))
            return recursive == 0 ? 1
                                  : deleteMatchingFiles(context, path.c_str(), pattern, recursive);
        // A file or a symbolic link (removed itself, whatever it points at).
        if (!CDirIterator::matchWildcard(name, pattern))
            return 1;
        return std::remove(path.c_str()) == 0 ? 1 : 0;
    });
}

int execKelFileDelete(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring name, password;
    int recursive = 0;
    if (!slotText(context, instruction, FileDeleteSlot::Name, name) ||
        !slotText(context, instruction, FileDeleteSlot::Password, password) ||
        !slotInt(context, instruction, FileDeleteSlot::Recursive, 0, recursive))
        return 0;
    setFileName(context, name);
    vxstring physical;
    // Deleting asks for write access on the resolved path, also when the path holds a wildcard.
    if (!resolve(context, name, physical, "w", passwordOrNull(password)))
        return 0;
    int result;
    // Recursive deletes always take the pattern route, even without a wildcard. Example:
    // "logs/app.log" with Recursive 1 walks every entry under logs and matches the pattern app.log
    // at each depth.
    if (recursive != 0 || isWildcardPath(physical)) {
        vxstring directory, pattern;
        splitPathPattern(context, physical, directory, pattern);
        result = deleteMatchingFiles(context, directory, pattern, recursive);
    } else {
        result = deleteOneFile(physical);
    }
    ExprNode* retNode = slotOf(instruction, FileDeleteSlot::Ret);
    // Any nonzero result is reported as success and stored in Ret as it is.
    if (result != 0) {
        traceFile(context, 1, " succeeded\n");
        assignVariableInt(context, retNode, result);
    } else {
        // The failure is logged under the logical name, not the physical path.
        logDeleteFailure(context, name);
        assignVariableInt(context, retNode, 0);
    }
    clearFileName(context);
    return 1;
}

// ---------------------------------------------------------------- copy, rename

int copyFileContents(CScriptContext* context, const char* from, const char* to,
                     const char* fromPassword, const char* toPassword) {
    // FILENAME names the source during its checks, then the target. It is cleared only on success,
    // so after a failure it names the side that failed.
    setFileName(context, from);
    vxstring source;
    if (!resolve(context, from, source, "r", fromPassword))
        return 0;
    // Both ends are opened in binary so the bytes copy unchanged. Each early return below closes
    // whatever is already open.
    FILE* in = openFile(source, "rb");
    if (in == nullptr) {
        traceFile(context, 3,
                  std::string("open file: ") + static_cast<const char*>(source) +
                      " for reading failed\n");
        return 0;
    }
    setFileName(context, to);
    vxstring target;
    if (!resolve(context, to, target, "w", toPassword)) {
        closeFile(in);
        return 0;
    }
    FILE* out = openFile(target, "wb");
    if (out == nullptr) {
        traceFile(context, 3,
                  std::string("open file: ") + static_cast<const char*>(target) +
                      " for writing failed\n");
        closeFile(in);
        return 0;
    }
    char block[kCopyBlock];
    size_t count;
    bool written = true;
    // The loop stops at the first write that takes fewer bytes than were read.
    while (written && (count = std::fread(block, 1, sizeof block, in)) > 0)
        written = std::fwrite(block, 1, count, out) == count;
    closeFile(in);
    // A failed flush (a full disk) is a failed copy, not a short file.
    written = std::fflush(out) == 0 && written;
    closeFile(out);
    if (!written)
        return 0;
    clearFileName(context);
    return 1;
}

int execKelFileCopy(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring from, to, fromPassword, toPassword;
    if (!slotText(context, instruction, FileCopySlot::From, from) ||
        !slotText(context, instruction, FileCopySlot::To, to) ||
        !slotText(context, instruction, FileCopySlot::FromPassword, fromPassword) ||
        !slotText(context, instruction, FileCopySlot::ToPassword, toPassword))
        return 0;
    int copied = copyFileContents(context, from, to, passwordOrNull(fromPassword),
                                  passwordOrNull(toPassword));
    // The tag returns 1 either way. The copy's outcome reaches the page only through Ret.
    traceFile(context, copied ? 1 : 3, copied ? " succeeded\n" : " failed\n");
    assignVariableInt(context, slotOf(instruction, FileCopySlot::Ret), copied ? 1 : 0);
    return 1;
}

int execKelFileRename(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring from, to, fromPassword, toPassword;
    int overwrite = 0;
    // Rename reads the copy tag's slot layout, plus its OverWrite slot.
    if (!slotText(context, instruction, FileCopySlot::From, from) ||
        !slotText(context, instruction, FileCopySlot::To, to) ||
        !slotText(context, instruction, FileCopySlot::FromPassword, fromPassword) ||
        !slotText(context, instruction, FileCopySlot::ToPassword, toPassword) ||
        !slotInt(context, instruction, FileCopySlot::OverWrite, 0, overwrite))
        return 0;
    setFileName(context, from);
    vxstring source, target;
    // The file leaves From, so From needs the write rights too: a read-only
    // logical path cannot be emptied by moving its files away.
    if (!resolve(context, from, source, "r", passwordOrNull(fromPassword)) ||
        !resolve(context, from, source, "w", passwordOrNull(fromPassword)))
        return 0;
    setFileName(context, to);
    if (!resolve(context, to, target, "w", passwordOrNull(toPassword)))
        return 0;
    // With OverWrite an existing target is removed first. Without it, an existing target is left
    // to renameFile.
    if (overwrite != 0)
        removeIfExists(target);
    bool renamed = renameFile(source, target) == 0;
    traceFile(context, renamed ? 1 : 3, renamed ? " succeeded\n" : " failed\n");
    assignVariableInt(context, slotOf(instruction, FileCopySlot::Ret), renamed ? 1 : 0);
    clearFileName(context);
    return 1;
}

// ---------------------------------------------------------------- sockets

int sendFileToSocket(CScriptContext* context, int socket, const char* physicalPath, int timeout) {
    // The path is taken as already physical: there is no resolution and no FILENAME here.
    FILE* in = openFile(physicalPath, "rb");
    if (in == nullptr) {
        traceFile(context, 1,
                  std::string("Failed to open file ") + physicalPath + " for socket sending\n");
        return 0;
    }
    char block[kCopyBlock];
    size_t count;
    int result = 1;
    while ((count = std::fread(block, 1, sizeof block, in)) > 0) {
        // The same timeout is given to each block's send, and the first failed send ends the loop
        // with 0.
        if (!sockSendBytes(&socket, block, static_cast<int>(count), timeout)) {
            result = 0;
            break;
        }
    }
    closeFile(in);
    return result;
}

int receiveToFile(CScriptContext*, int socket, FILE* stream, int length, int timeout, int* received,
                  int* timedOut) {
    int got = 0;
    int late = 0;
    char* buffer = nullptr;
    bool ok;
    // A negative length asks sockRecvAll for everything, and it fills buffer itself. Otherwise
    // exactly length bytes are read into a buffer of length + 1.
    if (length < 0) {
        ok = sockRecvAll(&socket, &buffer, timeout, &got, &late);
    } else {
        buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (buffer == nullptr)
            return 0;
        ok = sockRecvExact(&socket, buffer, length, timeout, &got, &late);
    }
    // Both counts are filled even when the receive fails, so a caller can tell a timeout apart.
    if (received != nullptr)
        *received = got;
    if (timedOut != nullptr)
        *timedOut = late;
    int result = ok ? 1 : 0;
    // Data is written only after a successful receive, and a short write makes the result 0.
    // Example: length 500 with 500 bytes received writes 500 bytes and returns 1.
    if (ok && got > 0 &&
        std::fwrite(buffer, 1, static_cast<size_t>(got), stream) != static_cast<size_t>(got))
        result = 0;
    // One free covers both paths, so sockRecvAll's buffer has to come from malloc.
    std::free(buffer);
    return result;
}
