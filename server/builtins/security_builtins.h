// Built-ins for card numbers, encryption, password hashes and input masks:
// ValidateCC, EncodeCC, DecodeCC, Encrypt, Decrypt, EncryptPwd, IsMasked.
// Each takes its text arguments as texts; codes and 0/1 results are real
// numbers, texts are texts.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// (card number) -> 0 invalid, else the card kind: 1 fifteen digits
// beginning with 3, 2 beginning with 4, 3 with 5, 4 with 6011, 9 any other.
// Spaces, tabs and hyphens are ignored.
int builtinValidateCC(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// (text) -> the scrambled form (obfuscation, not encryption); the empty
// text when the text holds a character the scrambler cannot write.
int builtinEncodeCC(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// (scrambled text) -> the original; on a failed check the empty text and
// ERROR.ERRORMSG "Decoding Error" (the call still succeeds).
int builtinDecodeCC(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// (text, passphrase) -> upper-case hexadecimal ciphertext; the empty text
// on failure.
int builtinEncrypt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// (hexadecimal ciphertext, passphrase) -> the text; the empty text when the
// passphrase is wrong or the ciphertext damaged.
int builtinDecrypt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// (password) -> its MD5-crypt string with the fixed salt "qorbl":
// "$1$qorbl$" and 22 characters. Fails when the hash cannot be computed.
int builtinEncryptPwd(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// (text, "|"-separated mask list) -> 1 when the whole text matches one mask.
int builtinIsMasked(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
