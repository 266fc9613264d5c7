// Text encryption under a passphrase, written as printable hexadecimal (for
// cookies, URL variables and database columns) and read back on any server
// that knows the passphrase.
//
// The scheme is the legacy passphrase scheme of Crypto++ (DES-EDE2 in CBC
// mode, key and IV derived from the passphrase and a per-call 8-byte salt
// by 200 rounds of a SHA-1 based derivation, an 8-byte key check, HMAC-SHA1
// over the text). It is kept because values stored by earlier
// installations must still decrypt; do not switch it to a newer scheme
// without a migration of those values.
//
// Layout of the hexadecimal text (upper case, no separators):
//   salt[8] ‖ DES-EDE2-CBC( SHA1(passphrase ‖ salt)[0..7] ‖ text ‖ HMAC )
#pragma once

#include "common/vxstring.h"

// Encrypts the bytes of `text` up to its NUL under `passphrase`. 1 with out
// set to the hexadecimal form; 0 on any library error (out unchanged).
// Two calls on one text give different results (the salt is drawn anew).
int encryptToHex(const char* text, const char* passphrase, vxstring& out);

// Reads the hexadecimal text (up to its NUL) written by encryptToHex. 1 with
// out set to the decrypted text up to its first NUL byte; 0 (out unchanged)
// when the passphrase fails the key check, the data fails the MAC check, or
// the text is too short or malformed to be a ciphertext.
int decryptFromHex(const char* hexText, const char* passphrase, vxstring& out);
