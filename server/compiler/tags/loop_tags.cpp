#include "server/compiler/tags/loop_tags.h"

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/tags/end_finder.h"
#include "server/compiler/tags/set_if_tags.h"

namespace {

// One head operand read with the signed reader: 0 stops the head at the end
// of the text, 2 ends it at a ">" or "<", 1 goes on. Both stops report
// "Missing expression for <word> in <tag>".
int readForOperand(CompileContext& context, ScriptLexer& lexer, const char* tagName,
                   const char* source, const char* word, vxstring& out) {
    if (readSignedValue(lexer, source, 1, out) == TOK_END) {
        reportCompileError(context, lexer, source, "Missing expression for %s in %s", word,
                           tagName);
        return 0;
    }
    if (checkTagEnd(context, lexer, source, out) != 0) {
        reportCompileError(context, lexer, source, "Missing expression for %s in %s", word,
                           tagName);
        return 2;
    }
    return 1;
}

// Compiles one slot of the pending array, reporting a text that fails.
void compileForSlot(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                    const char* source, int slot, const char* text, const char* word) {
    int compiled = slot == ForSlot::Counter
                       ? compileVariable(context, text, context.pendingSlots[slot])
                       : compileValueAttr(context, text, context.pendingSlots[slot]);
    if (!compiled) {
        reportCompileError(context, lexer, source, "Syntax error with %s expression in %s", word,
                           tagName);
    }
}

// An exit tag's instruction once its head was accepted.
int emitExit(CompileContext& context, ScriptLexer& lexer, const char* source, int opcode) {
    skipRestOfLine(lexer, source);
    return addInstruction(context.builder, opcode, context.tagLine);
}

// After a first token that is neither ">" nor the end of the text: the tag
// is accepted only when that token is a "<" (given back).
int acceptOnlyBeforeTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                        const char* source, const vxstring& token, int opcode) {
    reportCompileError(context, lexer, source, "Inproper ending of %s", tagName);
    if (checkTagEnd(context, lexer, source, token) != 2) {
        return 0;
    }
    return emitExit(context, lexer, source, opcode);
}

// The loop body from the saved start to the end found, then the result rule.
int compileLoopBody(CompileContext& context, const char* tagName, ScriptLexer& lexer, char* source,
                    const LexerState& bodyStart, int bodyEnd, int hashMode) {
    int refused = 0;
    int result = compileStatementBody(context, tagName, lexer, source, bodyStart, bodyEnd, hashMode,
                                      1, refused);
    if (refused) {
        return 0;
    }
    skipRestOfLine(lexer, source);
    return blockParserResult(context, result);
}

}  // namespace

// ---------------------------------------------------------------------------
// kelfor
// ---------------------------------------------------------------------------

int parseForHeader(CompileContext& context, ScriptLexer& lexer, const char* tagName,
                   const char* source, vxstring& counter, vxstring& from, vxstring& to,
                   vxstring& step) {
    if (readValue(lexer, source, 0, counter) == TOK_END) {
        reportCompileError(context, lexer, source, "Missing expression for %s in %s", "Counter",
                           tagName);
        return 0;
    }
    if (checkTagEnd(context, lexer, source, counter) != 0) {
        reportCompileError(context, lexer, source, "Missing expression for %s in %s", "Counter",
                           tagName);
        return 1;
    }
    vxstring token;
    int code = nextToken(lexer, source, token);
    if (!tokenIs(token, "=")) {
        reportCompileError(context, lexer, source, "Missing = after Counter expression in %s",
                           tagName);
        if (code == TOK_END) {
            return 0;
        }
        if (checkTagEnd(context, lexer, source, token) != 0) {
            return 1;
        }
    }
    int read = readForOperand(context, lexer, tagName, source, "From", from);
    if (read != 1) {
        return read == 0 ? 0 : 1;
    }
    if (nextToken(lexer, source, token) == TOK_END) {
        reportCompileError(context, lexer, source, "Missing > in %s", tagName);
        return 0;
    }
    if (!nameIs(token, "to")) {
        reportCompileError(context, lexer, source, "Missing keyword To in %s", tagName);
        if (checkTagEnd(context, lexer, source, token) != 0) {
            return 1;
        }
    }
    read = readForOperand(context, lexer, tagName, source, "To", to);
    if (read != 1) {
        return read == 0 ? 0 : 1;
    }
    step = "1";
    vxstring value;
    for (;;) {
        if (nextToken(lexer, source, token) == TOK_END) {
            reportCompileError(context, lexer, source, "Missing > in %s", tagName);
            return 0;
        }
        if (tokenIs(token, ">")) {
            skipRestOfLine(lexer, source);
            return 1;
        }
        if (nameIs(token, "step")) {
            read = readForOperand(context, lexer, tagName, source, "Step", value);
            if (read != 1) {
                return read == 0 ? 0 : 1;
            }
            step = value;  // the last step written wins
        } else if (tokenIs(token, "<")) {
            checkTagEnd(context, lexer, source, token);
            reportCompileError(context, lexer, source, "Incorrect ending of %s", tagName);
            return 1;
        }
        // any other token is passed over
    }
}

int compileForAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                    const char* source, const char* counter, const char* from, const char* to,
                    const char* step) {
    if (!allocSlots(context, ForSlot::FixedCount)) {
        return 0;
    }
    compileForSlot(context, lexer, tagName, source, ForSlot::Counter, counter, "counter");
    compileForSlot(context, lexer, tagName, source, ForSlot::From, from, "from");
    compileForSlot(context, lexer, tagName, source, ForSlot::To, to, "to");
    compileForSlot(context, lexer, tagName, source, ForSlot::Step, step, "step");
    return 1;
}

int findForEnd(CompileContext& context, ScriptLexer& lexer, const char* source, int& bodyEnd) {
    // One stray token before the end tag's ">" is tolerated; after an inner
    // end tag the token after what it took is read next.
    EndFinderSpec spec;
    spec.names = "kelfor";
    spec.close = END_CLOSE_STRAY_TOKEN;
    spec.reexamineClose = 0;
    return findTagEnd(context, spec, "kelfor", lexer, source, bodyEnd);
}

namespace {

// kelfor up to its body: head, slots, end tag, instruction. 0 stops the compile.
ZARV_OUT_OF_NESTING int prepareFor(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                                   const char* source, BodySpan& body) {
    vxstring counter;
    vxstring from;
    vxstring to;
    vxstring step;
    if (!parseForHeader(context, lexer, tagName, source, counter, from, to, step)) {
        return 0;
    }
    if (!compileForAttrs(context, lexer, tagName, source, counter, from, to, step)) {
        return 0;
    }
    saveLexerState(lexer, body.start);
    lexer.hashMode = -1;
    if (!findForEnd(context, lexer, source, body.end)) {
        restoreLexerState(lexer, body.start);
        reportCompileError(context, lexer, source, "%s is not endded correctly", tagName);
        return 0;
    }
    lexer.hashMode = 0;
    if (!addInstruction(context.builder, OP_FOR, context.tagLine)) {
        return 0;
    }
    attachPendingSlots(context);
    return 1;
}

}  // namespace

int parseForTag(TagParse& parse) {
    BodySpan body;
    if (!prepareFor(parse.context, parse.tagName, parse.lexer, parse.source, body)) {
        return 0;
    }
    return compileLoopBody(parse.context, parse.tagName, parse.lexer, parse.source, body.start,
                           body.end, parse.hashMode);
}

// ---------------------------------------------------------------------------
// kelwhile
// ---------------------------------------------------------------------------

int findWhileEnd(CompileContext& context, ScriptLexer& lexer, const char* source, int& bodyEnd) {
    // After the name in the end tag exactly one token is taken, whatever it is.
    EndFinderSpec spec;
    spec.names = "kelwhile";
    return findTagEnd(context, spec, "kelwhile", lexer, source, bodyEnd);
}

namespace {

// kelwhile up to its body: head, instruction, end tag. 0 stops the compile;
// `emitted` 0 with 1: no instruction.
ZARV_OUT_OF_NESTING int prepareWhile(CompileContext& context, const char* tagName,
                                     ScriptLexer& lexer, const char* source, BodySpan& body,
                                     int& emitted) {
    emitted = 0;
    vxstring condition;
    if (readSignedValue(lexer, source, 1, condition) == TOK_END) {
        reportCompileError(context, lexer, source, "Missing expression for %s in %s", "While",
                           tagName);
        return 0;
    }
    if (checkTagEnd(context, lexer, source, condition) != 0) {
        reportCompileError(context, lexer, source, "Missing expression for %s in %s", "While",
                           tagName);
        return 1;
    }
    vxstring token;
    if (nextToken(lexer, source, token) == TOK_END) {
        reportCompileError(context, lexer, source, "Missing > in %s", tagName);
        return 0;
    }
    if (!tokenIs(token, ">")) {
        // One token between the condition and ">" is tolerated.
        if (nextToken(lexer, source, token) == TOK_END) {
            reportCompileError(context, lexer, source, "Missing > in %s", tagName);
            return 0;
        }
        if (!tokenIs(token, ">")) {
            reportCompileError(context, lexer, source, "Inproper ending of %s", tagName);
        }
    }
    if (tokenIs(token, ">")) {
        skipRestOfLine(lexer, source);
    }
    if (!addInstruction(context.builder, OP_WHILE, context.tagLine)) {
        return 0;
    }
    int compiled = compileSingleExpr(context, condition);
    if (context.pendingSlots == nullptr) {
        return 0;
    }
    if (!compiled) {
        reportCompileError(context, lexer, source, "Syntax error with the while expression in %s",
                           tagName);
    }
    attachPendingSlots(context);

    lexer.hashMode = -1;
    saveLexerState(lexer, body.start);
    if (!findWhileEnd(context, lexer, source, body.end)) {
        restoreLexerState(lexer, body.start);
        reportCompileError(context, lexer, source, "%s is not endded correctly", tagName);
        return 0;
    }
    emitted = 1;
    return 1;
}

}  // namespace

int parseWhileTag(TagParse& parse) {
    BodySpan body;
    int emitted = 0;
    if (!prepareWhile(parse.context, parse.tagName, parse.lexer, parse.source, body, emitted)) {
        return 0;
    }
    if (!emitted) {
        return 1;
    }
    return compileLoopBody(parse.context, parse.tagName, parse.lexer, parse.source, body.start,
                           body.end, parse.hashMode);
}

// ---------------------------------------------------------------------------
// Exit tags
// ---------------------------------------------------------------------------

int parseExitForTag(TagParse& parse) {
    vxstring token;
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
        return 0;
    }
    if (tokenIs(token, ">")) {
        return emitExit(parse.context, parse.lexer, parse.source, OP_EXIT_FOR);
    }
    // One token before ">" is tolerated.
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
        return 0;
    }
    if (tokenIs(token, ">")) {
        return emitExit(parse.context, parse.lexer, parse.source, OP_EXIT_FOR);
    }
    return acceptOnlyBeforeTag(parse.context, parse.tagName, parse.lexer, parse.source, token,
                               OP_EXIT_FOR);
}

int parseExitWhileTag(TagParse& parse) {
    vxstring token;
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Inproper ending of %s",
                           parse.tagName);
        return 0;
    }
    if (tokenIs(token, ">")) {
        return emitExit(parse.context, parse.lexer, parse.source, OP_EXIT_WHILE);
    }
    return acceptOnlyBeforeTag(parse.context, parse.tagName, parse.lexer, parse.source, token,
                               OP_EXIT_WHILE);
}

int parseAbortTag(TagParse& parse) {
    vxstring token;
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
        return 0;
    }
    if (tokenIs(token, ">")) {
        return emitExit(parse.context, parse.lexer, parse.source, OP_ABORT);
    }
    return acceptOnlyBeforeTag(parse.context, parse.tagName, parse.lexer, parse.source, token,
                               OP_ABORT);
}

// ---------------------------------------------------------------------------
// Dispatch-table forms
// ---------------------------------------------------------------------------
