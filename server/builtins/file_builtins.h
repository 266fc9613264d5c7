// Built-ins that look at files and folders: FileTime, FileSize, FileType,
// DefaultFileName, GetTempFileName, ToPhysicalPath, kelMkDir, kelRmDir,
// kelCurDir, kelChDir, UploadFile and UploadedFileName.
//
// Every path goes through resolveFilePath, so the [File IO] logical paths
// and their rights and passwords decide what a script reaches; a refusal has
// raised its error and fails the call. kelMkDir and kelRmDir resolve their
// directory for writing. kelChDir and kelCurDir work on a directory of the
// request's own (kept on the root context, starting at the server's start
// directory): the process's working directory, on which the pid file, the
// gateway socket and relative driver paths depend, never changes.
#pragma once

#include <cstdio>
#include <string>

class CScriptContext;
class CScriptValue;
struct ExprNode;

int builtinFileTime(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinFileSize(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinFileType(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinDefaultFileName(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result);
int builtinGetTempFileName(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result);
int builtinToPhysicalPath(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result);
int builtinKelMkDir(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinKelRmDir(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinKelCurDir(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinKelChDir(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinUploadFile(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinUploadedFileName(CScriptContext* context, ExprNode** args, int count,
                            CScriptValue& result);

// Printable ASCII (0x20 to 0x7E), carriage return, line feed or tab.
bool isTextByte(unsigned char byte);
// Samples up to 2048 bytes (from the middle of a larger file) and sets
// `binary` when one is no text byte. False when the file cannot be read.
bool detectBinaryFile(FILE* file, bool& binary);

// One system call each under the file mutex; true on success.
bool makeDirectoryLocked(const char* path);
bool removeDirectoryLocked(const char* path);
// The server's start directory (the process's working directory).
bool getWorkingDirectoryLocked(std::string& out);
// `directory` taken relative to the request's directory when it does not
// start with "/", normalised; true when it names an existing directory, which
// becomes the request's directory.
bool changeDirectoryLocked(CScriptContext* context, const char* directory);
