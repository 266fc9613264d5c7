// The run-time side of kelgetprofile and kelputprofile: one key of an
// INI-style file read into a variable or written (an empty value removes
// the key). The file's path goes through resolveFilePath with the tag's
// password. The INI reader and writer serialise on the INI mutex and lock
// the file, so requests and other processes see whole files.
//
// Slots (opcodes.h ProfileSlot): Section, Key, Result (kelgetprofile: the
// variable; kelputprofile: the value), Size, File, Password.
#pragma once

class CScriptContext;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

// OP_GET_PROFILE 27 and OP_PUT_PROFILE 28.
int execKelGetProfile(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
int execKelPutProfile(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);

// The value cut to `size` characters (0 reads up to 4096, nothing reads more
// than 65535) into the Result variable; a missing key gives "". 0 when the
// path is refused (its error raised) or the file does not exist (10260).
int getProfileValue(CScriptContext* context, const char* password, const char* section,
                    const char* key, ExprNode* resultNode, int size, const char* file);
// Writes the key, or removes it for an empty value. 0 when the path is
// refused or the file cannot be written (10260).
int putProfileValue(CScriptContext* context, const char* password, const char* section,
                    const char* key, const char* value, const char* file);
