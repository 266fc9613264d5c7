// Scrambled form of short texts (EncodeCC / DecodeCC): the text in a fixed
// 44-symbol alphabet, a check against damage, and a random shift so that two
// encodings of one text usually differ.
//
// This is obfuscation, not protection: anyone holding this code reverses it.
// Texts that must stay secret belong in Encrypt.
#pragma once

// Scrambles the NUL-terminated text in buffer in place. The buffer must hold
// 4 more bytes than the text and its terminator (n symbols become n + 4).
// Only a text of alphabet symbols comes back unchanged: a small letter comes
// back as its capital, any other character outside the alphabet as "_".
// 1, or 0 for a null buffer.
int scrambleText(char* buffer);

// Restores the text in place. 1, or 0 when the form is shorter than 4
// symbols, holds a symbol outside the alphabet, records an impossible shift,
// or fails its check.
int unscrambleText(char* buffer);
