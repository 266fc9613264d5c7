// Reading script files: whole into memory, decoded when the file is in the
// encoded form (script_codec.h), and cleared of script comments.
//
// Comments are cut out of the text rather than skipped by the lexer, so no
// tag or expression inside one is ever compiled. Each cut is recorded in the
// compile context (removedComments) so that line numbers and the error
// listing still refer to the file as written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

struct CompileContext;

// The comment markers of each [Admin] CommentsUseTwoDashes setting.
constexpr const char* kCommentStart3 = "<!---";
constexpr const char* kCommentEnd3 = "--->";
constexpr const char* kCommentStart2 = "<!--";
constexpr const char* kCommentEnd2 = "-->";

// Reads the script at `path` for a compile: stores the setting in the
// context's commentsUseTwoDashes and the path in its scriptPath, reads (and
// decodes) the file into `out` (NUL-terminated) and strips the comments of
// the marker pair the setting chooses. An encoded file marks the context so
// that its error listing shows no source lines.
// 1 on success; 0 when an encoded file cannot be decoded (or the file is too
// large to compile); -1 when the file cannot be opened or is no regular file.
int loadScriptSource(CompileContext& context, int twoDashes, const char* path,
                     std::unique_ptr<char[]>& out);

// The same reading (decoding included) without comment removal and without
// a context, for the debugger. `length` gets the text's length when given.
// 1, or 0 when the file cannot be opened or decoded.
int readScriptFile(const char* path, std::unique_ptr<char[]>& out, size_t* length = nullptr);

// Removes every comment from `buffer` (of `length` characters, NUL after
// them) in place and records each in the context; `length` becomes the new
// length. A start marker without an end marker leaves itself and the rest
// of the text in place. Comments do not nest. Returns 1; throws
// std::bad_alloc when a record cannot be made (its line numbers would be
// wrong).
int stripComments(CompileContext& context, int& length, const char* startMarker,
                  const char* endMarker, char* buffer);

// Whether the comment at [start, end) of `buffer` (of `length` characters)
// stands alone on its line: only spaces and tabs before it back to the line
// start (or the buffer start), only spaces, tabs and CR after it up to a
// line end. When it does, [start, end) is widened to the whole line with its
// line end and 1 is returned.
int isWholeLineComment(const char* buffer, int length, int& start, int& end);

// Whether the open file is in the encoded form: its first block can be read
// whole, passes its check and deciphers to the marker. The position is then
// after the first block (the caller rewinds for a plain read).
int isEncodedScriptFile(FILE* file);

// Reads the blocks from the file's position to its end, appending each
// block's decoded piece to `out`. 1, or -1 for a block that cannot be read,
// is too long, too short or fails its check ("Check sum error in code" on
// standard output for the last).
int decodeScriptFile(FILE* file, std::string& out);

// Whether the path names a regular file (after symbolic links). Scripts and
// static files are read only from such: a folder would read as an empty
// page, and opening a FIFO would wait for a writer.
bool isRegularFile(const char* path);

// Size in bytes, 0 when it cannot be determined.
long getStreamFileSize(FILE* file);
long getFileSizeByPath(const char* path);
