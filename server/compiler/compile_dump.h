// The compile-dump tool of the compiler tests: compiles a script file through
// compileScriptFile and prints the compiled tree as text, so a test can hold
// the whole result of a compile in one reviewed fixture.
//
// Form, one item per line, nested lists indented by two spaces:
//
//     OP_SET 1 line 2
//       slot 0 Variable: var x
//       slot 1 Value: num 1
//     OP_IF 3 line 3
//       slot 0 Condition: var a, num 1, CMP_EQ
//       body:
//         OP_TEXT 5 line 4 text "yes\n"
//     subs:
//       OP_SUB 90 line 9
//         ...
//     headers: 0
//     soap: 0
//     result: 1
//     listing:
//     <the error listing as written, when there is one>
//
// Slots print through the chain printer; an empty slot prints "-". Slots of
// a repeated group print without a name.
#pragma once

#include <string>

struct Instruction;

struct DumpOptions {
    int hashMode = 0;              // compile in hash mode
    int commentsUseTwoDashes = 0;  // the [Admin] setting to compile with
};

// Compiles the file and appends the dump to `out`. The error listing, when
// one was written, is read into the dump and removed. The compile's result.
int dumpCompiledFile(const char* path, const DumpOptions& options, std::string& out);

// The dump of one instruction list, each line indented by `indent` spaces.
void dumpInstructionList(const Instruction* list, int indent, std::string& out);

// A text quoted for the dump: printable ASCII as it is, "\n", "\r", "\t",
// "\\", "\"" and "\xNN" for the other bytes.
std::string quoteDumpText(const char* text);
