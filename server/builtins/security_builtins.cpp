#include "server/builtins/security_builtins.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/builtins/encryption.h"
#include "server/core/base/scrambler.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// MD5-crypt with a fixed salt: stored password tables were written with it,
// so it cannot change without making every stored password fail.
constexpr const char* kPasswordSalt = "$1$qorbl$";

constexpr const char* kDecodingError = "Decoding Error";

// The scrambled form is at most 7 bytes longer than the text.
constexpr size_t kScrambleRoom = 8;

// Evaluates one argument into `value` as a text.
int evaluateSecurityText(CScriptContext* context, ExprNode* arg, CScriptValue& value) {
    if (!evaluateExpression(context, arg, value))
        return 0;
    value.convertTo(VT_STRING);
    return 1;
}

// Evaluates the first two arguments as texts: the first into `first` (the
// caller's result), the second into `second`.
int evaluateTwoTexts(CScriptContext* context, ExprNode** args, CScriptValue& first,
                     CScriptValue& second) {
    return evaluateSecurityText(context, args[0], first) &&
           evaluateSecurityText(context, args[1], second);
}

// Card numbers are written with spaces and hyphens between the groups.
std::string withoutSeparators(const char* text) {
    std::string digits;
    for (const char* p = text; *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '-')
            digits += *p;
    }
    return digits;
}

// A private copy of the text in a buffer `room` bytes longer than the text,
// for the scrambler, which works in place. Null when memory runs out.
std::unique_ptr<char[]> scrambleBuffer(const char* text, size_t room) {
    size_t length = std::strlen(text);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + room + 1]);
    if (buffer)
        std::memcpy(buffer.get(), text, length + 1);
    return buffer;
}

}  // namespace

int builtinValidateCC(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateSecurityText(context, args[0], result))
        return 0;
    // checkCardNumber refuses any character but a digit, so "4:11..." does
    // not pass as a number whose ":" counts as ten.
    result.setDouble(checkCardNumber(withoutSeparators(result.asCString()).c_str()));
    return 1;
}

int builtinEncodeCC(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateSecurityText(context, args[0], result))
        return 0;
    std::unique_ptr<char[]> buffer = scrambleBuffer(result.asCString(), kScrambleRoom);
    if (!buffer)
        return 0;
    result.setString(scrambleText(buffer.get()) ? buffer.get() : "");
    return 1;
}

int builtinDecodeCC(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1 || !evaluateSecurityText(context, args[0], result))
        return 0;
    std::unique_ptr<char[]> buffer = scrambleBuffer(result.asCString(), 0);
    if (!buffer)
        return 0;
    if (unscrambleText(buffer.get())) {
        result.setString(buffer.get());
        return 1;
    }
    // A damaged or forged form: the page learns it from ERROR.ERRORMSG and
    // goes on with the empty text.
    setBuiltinErrorField(context, PredefinedName::ERRORMSG, kDecodingError);
    result.setString("");
    return 1;
}

int builtinEncrypt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    CScriptValue passphrase;
    if (count < 2 || !evaluateTwoTexts(context, args, result, passphrase))
        return 0;
    vxstring hex;
    if (!encryptToHex(result.asCString(), passphrase.asCString(), hex))
        hex = "";
    result.setString(hex);
    return 1;
}

int builtinDecrypt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    CScriptValue passphrase;
    if (count < 2 || !evaluateTwoTexts(context, args, result, passphrase))
        return 0;
    vxstring text;
    if (!decryptFromHex(result.asCString(), passphrase.asCString(), text))
        text = "";
    result.setString(text);
    return 1;
}

int builtinEncryptPwd(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    // The password stays in a value of its own, so that a failed call
    // leaves no clear password in the caller's result.
    CScriptValue password;
    if (count < 1 || !evaluateSecurityText(context, args[0], password))
        return 0;
    // crypt_r with a work area of this call's own: plain crypt returns one
    // static buffer that concurrent requests would overwrite. The area is
    // large (tens of kilobytes), too large for a worker's stack, and must
    // start zeroed.
    std::unique_ptr<crypt_data> work(new (std::nothrow) crypt_data());
    if (!work)
        return 0;
    const char* hash = crypt_r(password.asCString(), kPasswordSalt, work.get());
    // On failure (for example a password longer than the library accepts)
    // crypt_r gives null or a "*" token. Passing the token on would make
    // every such password hash alike, so the call fails instead.
    int hashed = hash != nullptr && hash[0] == '$';
    if (hashed)
        result.setString(hash);
    // The work area holds state derived from the password.
    explicit_bzero(work.get(), sizeof(crypt_data));
    return hashed;
}

int builtinIsMasked(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    CScriptValue masks;
    if (count < 2 || !evaluateTwoTexts(context, args, result, masks))
        return 0;
    result.setDouble(matchMaskList(masks.asCString(), result.asCString()));
    return 1;
}
