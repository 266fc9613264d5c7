// The run-time side of the file tags: a file opened into a file object held
// in a variable (kelfileopen), read by line or character, written, closed;
// a whole file read into a variable; files deleted, copied, renamed and
// moved. Every path a script gives goes through resolveFilePath with the
// tag's password, so the [File IO] logical paths and their rights decide
// what a script reaches. ERROR.FILENAME holds the script's file name while an
// operation runs and is removed after success, so an error page raised on
// the way shows it.
//
// Slots (opcodes.h): FileOpenSlot, FileGetSlot, FilePutSlot, FileCloseSlot,
// FileGetAllSlot, FileDeleteSlot, FileCopySlot. The executors have the
// interpreter's form (context, instruction, print-loop flag, loop state).
#pragma once

#include <cstdio>

#include "common/vxstring.h"
#include "server/core/base/object_ref.h"

class CScriptContext;
class CZarvFile;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

// OP_FILE_OPEN 19 .. OP_FILE_GET_ALL 25, OP_FILE_DELETE 40, OP_FILE_COPY 41,
// OP_FILE_RENAME 42 (kelFileRename and kelFileMove).
int execKelFileOpen(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFileGetline(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFileGetchar(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFilePutline(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFilePutchar(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFileClose(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFileGetAll(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFileDelete(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFileCopy(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelFileRename(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);

// Mode "write" opens with "w", "append" and "insert" with "a+", anything
// else with "r"; a non-zero binary flag adds "b". Compared without regard
// to case.
vxstring fileOpenModeText(const char* mode, int binary);
// Lock "Read" 0x30, "Read Write" 0x10, "Write" 0x20, anything else 0x40.
int fileLockCode(const char* lock);

// Opens `file` into a file object stored in the variable `asNode` names.
// 0 when no file is given or its path is refused (the path error raised);
// else 1, with Ret 1 when the object was created and stored, else Ret 0
// and a trace warning.
int openFileVariable(CScriptContext* context, ExprNode* asNode, const char* file,
                     const char* password, const char* mode, const char* lock, int binary,
                     ExprNode* retNode);

// True when the expression yields a file object (held in `object`).
bool getFileObject(CScriptContext* context, ExprNode* expression, CObjectRef& object);

// A line (whole-line flag 1, line end kept) or one character into the
// Result variable, and "EOF" / "NOEOF" into the opening tag's Ret. 0 when
// the object has no stream.
int readFromFileObject(CScriptContext* context, CZarvFile* file, int wholeLine,
                       ExprNode* resultNode);
// The whole text, and "\n" after it for a line. 1 when the object has a stream.
int writeToFileObject(CScriptContext* context, CZarvFile* file, int lineEnd, const char* text);

// 1 removed, 0 removal failed, -1 no such file.
int deleteOneFile(const char* path);
// Splits a path at its last "/" or "\" into directory and pattern (a drive
// "c:x" gives "c:." and "x"; a bare name gives "." and the name).
void splitPathPattern(CScriptContext* context, const char* path, vxstring& directory,
                      vxstring& pattern);
// Removes every file matching the pattern in the directory (and, recursive,
// below it); directories stay. A symbolic link is never followed: one whose
// name matches is removed itself, and a linked folder is not entered. 0 at
// the first file that cannot be removed; a directory that cannot be opened
// counts as done.
int deleteMatchingFiles(CScriptContext* context, const char* directory, const char* pattern,
                        int recursive);

// From (read rights) copied onto To (write rights, created or truncated).
int copyFileContents(CScriptContext* context, const char* from, const char* to,
                     const char* fromPassword, const char* toPassword);

// The socket tags' transfers. sendFileToSocket: 1 when the whole file was
// sent (also an empty one). receiveToFile: a negative length receives until
// the peer pauses, else at most `length` bytes; the bytes go to the stream.
int sendFileToSocket(CScriptContext* context, int socket, const char* physicalPath, int timeout);
int receiveToFile(CScriptContext* context, int socket, FILE* stream, int length, int timeout,
                  int* received, int* timedOut);
