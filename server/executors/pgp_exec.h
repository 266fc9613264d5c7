// kelpgp: adds keys, encrypts, decrypts and signs files or texts with the
// outside pgp program. pgp runs without a shell, each user id one argument;
// the pass phrase reaches it only through a pipe on its standard input; the
// tag's own files live in a private folder under "/temp" that is removed
// before the tag returns.
#pragma once

#include <string>

#include "common/vxstring.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// The pgp actions, in the order of their codes.
enum PgpAction : int {
    PGP_ADD_KEY = 1,
    PGP_ENCRYPT = 2,
    PGP_DECRYPT = 3,
    PGP_SIGN = 4,
};

int execKelPgp(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState);

// Runs pgp for one action. `userIds` are the recipients of an encryption
// (split at ","; none: nothing runs) or the signer of a signature (optional);
// one that starts with "-" would read as an option, and nothing runs. The
// pass phrase (decrypt and sign; empty: none) goes to pgp's standard input.
// 1 when pgp ran and, for actions 2 to 4, the output file can be read; else 0.
int runPgpCommand(CScriptContext* context, int action, const std::string& input,
                  const std::string& output, const vxstring& userIds, const vxstring& passPhrase);

// Writes the text into the file (mode "wb"). 1 when written, else 0.
int writeTextToFile(CScriptContext* context, const std::string& path, const vxstring& text);
