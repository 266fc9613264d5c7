// Helpers of the interpreter tests: script text compiled in-process and run
// through the interpreter in a root context whose page is kept, and
// instruction lists built by hand.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "server/compiler/compile_context.h"
#include "server/compiler/compile_driver.h"
#include "server/compiler/instruction_builder.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/instruction.h"
#include "server/runtime/interpreter.h"
#include "tests/runtime/runtime_kit.h"

namespace interp_kit {

using runtime_kit::PageCapture;

// A compiled expression chain whose ownership passes to an instruction.
inline ExprNode* chainOf(const char* text) {
    ScriptLexer lexer;
    lexer.hashMode = 1;
    int ok = parseExpression(lexer, text);
    finishExpression(lexer);
    ExprNode* chain = nullptr;
    if (ok && lexer.result != nullptr) {
        chain = lexer.result;
        lexer.result = nullptr;
    }
    return chain;
}

// A copy of the text as an instruction owns it (freed with delete[]).
inline char* ownedText(const char* text) {
    size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// A hand-built list, freed with the holder.
class List {
public:
    ~List() { freeInstructionList(first_); }
    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Appends an instruction to the top-level list and returns it.
    Instruction* add(int opcode, int line = 1) { return append(first_, opcode, line); }
    Instruction* addText(const char* text, int line = 1) {
        Instruction* instruction = add(OP_TEXT, line);
        instruction->text = ownedText(text);
        return instruction;
    }
    Instruction* first() const { return first_; }

    // Appends to a nested list (body or else list of an instruction).
    static Instruction* append(Instruction*& list, int opcode, int line = 1) {
        Instruction* instruction = newInstruction(opcode, line);
        Instruction** tail = &list;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = instruction;
        return instruction;
    }
    static Instruction* appendText(Instruction*& list, const char* text) {
        Instruction* instruction = append(list, OP_TEXT);
        instruction->text = ownedText(text);
        return instruction;
    }
    // Gives the instruction `count` slots, the first ones compiled from `texts`
    // (null: an absent attribute).
    static void setSlots(Instruction* instruction, std::initializer_list<const char*> texts) {
        int count = static_cast<int>(texts.size());
        instruction->slots = newSlotArray(count);
        instruction->slotCount = count;
        int slot = 0;
        for (const char* text : texts)
            instruction->slots[slot++] = text != nullptr ? chainOf(text) : nullptr;
    }

private:
    Instruction* first_ = nullptr;
};

// Installs a test executor for an opcode and puts the old one back.
class ExecutorSwap {
public:
    ExecutorSwap(int opcode, OpcodeExecutor executor)
        : opcode_(opcode), previous_(setOpcodeExecutor(opcode, executor)) {}
    ~ExecutorSwap() { setOpcodeExecutor(opcode_, previous_); }
    ExecutorSwap(const ExecutorSwap&) = delete;
    ExecutorSwap& operator=(const ExecutorSwap&) = delete;

private:
    int opcode_;
    OpcodeExecutor previous_;
};

inline int noOpExecutor(CScriptContext*, Instruction*, int, PrintLoopState*) {
    return 1;
}

// Fails without reporting anything, as a tag whose error went elsewhere.
inline int failingExecutor(CScriptContext*, Instruction*, int, PrintLoopState*) {
    return 0;
}

// Script text compiled in-process in hash mode (page text's "#expr#" is
// output), as page files are.
class Compiled {
public:
    explicit Compiled(const std::string& text) {
        CompileContext context;
        context.htmlErrors = 1;
        ScriptLexer lexer;
        std::string source = text;
        int parsed = parseBlock(context, lexer, &source[0], 1);
        if (parsed && !context.failed) {
            takeLists(context.builder, code_, subs_);
            ok_ = 1;
            return;
        }
        std::string errorFile;
        finishFailedCompile(context, lexer, source.c_str(), false, errorFile);
        if (!errorFile.empty())
            std::remove(errorFile.c_str());
    }
    ~Compiled() {
        freeInstructionList(code_);
        freeInstructionList(subs_);
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    bool ok() const { return ok_ != 0; }
    Instruction* code() const { return code_; }

private:
    Instruction* code_ = nullptr;
    Instruction* subs_ = nullptr;
    int ok_ = 0;
};

}  // namespace interp_kit
