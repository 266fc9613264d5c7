/*
 * Compiles the loop tags kelfor and kelwhile and the exit tags kelexitfor, kelexitwhile and
 * kelabort, reading their positional heads by hand rather than through a descriptor. A loop reads
 * its head, compiles it into the context's pending slot array and finds its end tag with the
 * lexer's hashMode at -1. It then emits OP_FOR or OP_WHILE with the slots attached, and
 * compileLoopBody compiles the saved span between the tags. kelfor compiles its slots and finds
 * its end before adding the instruction, while kelwhile adds the instruction first. Exit tags only
 * check their ending and emit a bare instruction.
 */
#include "server/compiler/tags/loop_tags.h"

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes/for.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/while.h"
#include "server/compiler/tags/end_finder.h"
#include "server/compiler/tags/set_if_tags.h"

namespace {

// One head operand read with the signed reader: 0 stops the head at the end
// of the text, 2 ends it at a ">" or "<", 1 goes on. Both stops report
// "Missing expression for <word> in <tag>".
int readForOperand(const TagParse& parse, const char* word, vxstring& out) {
    // TOK_END means the text ran out before any operand, so there is nothing left to parse and 0
    // stops the head.
    if (readSignedValue(parse.lexer, parse.source, 1, out) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", word, parse.tagName);
        return 0;
    }
    // A nonzero checkTagEnd on the text just read is taken as the tag ending where an operand
    // belonged. The return value 2 lets each caller turn this into 1, so the compile goes on with
    // the operands read so far.
    if (checkTagEnd(parse.context, parse.lexer, parse.source, out) != 0) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", word, parse.tagName);
        return 2;
    }
    return 1;
}

// Compiles one slot of the pending array, reporting a text that fails.
void compileForSlot(const TagParse& parse, int slot, const char* text, const char* word) {
    // The Counter slot goes through compileVariable and every other slot through compileValueAttr,
    // each writing into its own index of the pending array.
    int compiled = slot == ForSlot::Counter
                       ? compileVariable(parse.context, text, parse.context.pendingSlots[slot])
                       : compileValueAttr(parse.context, text, parse.context.pendingSlots[slot]);
    // A failed slot is only reported here. compileForAttrs goes on to the next slot and still
    // returns 1.
    if (!compiled) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with %s expression in %s", word, parse.tagName);
    }
}

// An exit tag's instruction once its head was accepted.
int emitExit(CompileContext& context, ScriptLexer& lexer, const char* source, int opcode) {
    // The rest of the tag's line is skipped before the instruction is added. The result is
    // addInstruction's, so a failure to add stops the compile.
    skipRestOfLine(lexer, source);
    return addInstruction(context.builder, opcode, context.tagLine);
}

// After a first token that is neither ">" nor the end of the text: the tag
// is accepted only when that token is a "<" (given back).
int acceptOnlyBeforeTag(const TagParse& parse, const vxstring& token, int opcode) {
    // The error is reported before the token is checked, so it appears even when the tag is then
    // accepted. Only a checkTagEnd result of 2 emits the instruction; any other result returns 0
    // with nothing emitted.
    reportCompileError(parse.context, parse.lexer, parse.source, "Inproper ending of %s",
                       parse.tagName);
    if (checkTagEnd(parse.context, parse.lexer, parse.source, token) != 2) {
        return 0;
    }
    return emitExit(parse.context, parse.lexer, parse.source, opcode);
}

// The loop body from the saved start to the end found, then the result rule.
int compileLoopBody(const TagParse& parse, const LexerState& bodyStart, int bodyEnd, int hashMode) {
    // compileStatementBody sets refused. When it is set, 0 is returned at once, without skipping
    // the end tag's line or mapping the result.
    int refused = 0;
    int result = compileStatementBody(parse, bodyStart, bodyEnd, hashMode, 1, refused);
    if (refused) {
        return 0;
    }
    // The end tag's line is skipped only after a body that was not refused. blockParserResult then
    // turns the body's result into the parser's 1 or 0.
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}

}  // namespace

// ---------------------------------------------------------------------------
// kelfor
// ---------------------------------------------------------------------------

int parseForHeader(const TagParse& parse, vxstring& counter, vxstring& from, vxstring& to,
                   vxstring& step) {
    // The counter alone is read with readValue and flag 0; every later operand uses the signed
    // reader through readForOperand.
    if (readValue(parse.lexer, parse.source, 0, counter) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", "Counter", parse.tagName);
        return 0;
    }
    // Returning 1 sends all four texts, still empty, on to compileForAttrs in prepareFor, so the
    // empty texts are compiled there.
    if (checkTagEnd(parse.context, parse.lexer, parse.source, counter) != 0) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", "Counter", parse.tagName);
        return 1;
    }
    vxstring token;
    int code = nextToken(parse.lexer, parse.source, token);
    // A wrong token in place of "=" is reported but is not fatal. Unless the text ended or
    // checkTagEnd closed the tag, that token is dropped, not given back, and the next token is
    // read as the From operand.
    if (!tokenIs(token, "=")) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing = after Counter expression in %s", parse.tagName);
        if (code == TOK_END) {
            return 0;
        }
        if (checkTagEnd(parse.context, parse.lexer, parse.source, token) != 0) {
            return 1;
        }
    }
    int read = readForOperand(parse, "From", from);
    // A result of 2 from readForOperand becomes 1 so the compile continues; 0 passes through as a
    // stop.
    if (read != 1) {
        return read == 0 ? 0 : 1;
    }
    // After From, running out of text reports Missing > rather than a missing keyword.
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
        return 0;
    }
    // As with "=", a token that is not the keyword To is reported and consumed, and the To operand
    // is read from the token after it.
    if (!nameIs(token, "to")) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing keyword To in %s",
                           parse.tagName);
        if (checkTagEnd(parse.context, parse.lexer, parse.source, token) != 0) {
            return 1;
        }
    }
    read = readForOperand(parse, "To", to);
    if (read != 1) {
        return read == 0 ? 0 : 1;
    }
    // The step gets its default only here, after To was read; every earlier return leaves it
    // empty.
    step = "1";
    vxstring value;
    // After To, tokens are taken one by one until ">". Each Step keyword reads one operand, a "<"
    // ends the head with an error, and any other token is ignored. For example, "i = 1 To 9 Step 2
    // x Step 3>" ends with step "3", and the "x" is passed over.
    for (;;) {
        if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                               parse.tagName);
            return 0;
        }
        if (tokenIs(token, ">")) {
            // The rest of the start tag's line is skipped, so the body saved by prepareFor begins
            // after it.
            skipRestOfLine(parse.lexer, parse.source);
            return 1;
        }
        if (nameIs(token, "step")) {
            read = readForOperand(parse, "Step", value);
            if (read != 1) {
                return read == 0 ? 0 : 1;
            }
            step = value;  // the last step written wins
        } else if (tokenIs(token, "<")) {
            // The result of checkTagEnd is not used here. The error follows, and 1 lets the
            // compile go on with counter, from, to and step as already read.
            checkTagEnd(parse.context, parse.lexer, parse.source, token);
            reportCompileError(parse.context, parse.lexer, parse.source, "Incorrect ending of %s",
                               parse.tagName);
            return 1;
        }
        // any other token is passed over
    }
}

int compileForAttrs(const TagParse& parse, const char* counter, const char* from, const char* to,
                    const char* step) {
    // The four-slot pending array has to exist before any slot compiles into it; without it, 0
    // stops the compile.
    if (!allocSlots(parse.context, ForSlot::FixedCount)) {
        return 0;
    }
    // All four slots are compiled in this order even after one of them fails.
    compileForSlot(parse, ForSlot::Counter, counter, "counter");
    compileForSlot(parse, ForSlot::From, from, "from");
    compileForSlot(parse, ForSlot::To, to, "to");
    compileForSlot(parse, ForSlot::Step, step, "step");
    return 1;
}

int findForEnd(const TagParse& parse, int& bodyEnd) {
    // One stray token before the end tag's ">" is tolerated; after an inner
    // end tag the token after what it took is read next.
    EndFinderSpec spec;
    // Only names, close and reexamineClose are set; nesting, reexamine and trim keep
    // EndFinderSpec's defaults, unlike the form and http finders.
    spec.names = "kelfor";
    spec.close = END_CLOSE_STRAY_TOKEN;
    spec.reexamineClose = 0;
    return findTagEnd(parse.named("kelfor"), spec, bodyEnd);
}

namespace {

// kelfor up to its body: head, slots, end tag, instruction. 0 stops the compile.
ZARV_OUT_OF_NESTING int prepareFor(const TagParse& parse, BodySpan& body) {
    vxstring counter;
    vxstring from;
    vxstring to;
    vxstring step;
    // parseForHeader's 1 also covers heads that were cut short, so those go on through slot
    // compiling with partly empty texts.
    if (!parseForHeader(parse, counter, from, to, step)) {
        return 0;
    }
    if (!compileForAttrs(parse, counter, from, to, step)) {
        return 0;
    }
    // The body start is saved before hashMode is changed; findForEnd then moves the lexer past the
    // end tag and sets body.end.
    saveLexerState(parse.lexer, body.start);
    // hashMode is -1 only while the end is searched and is reset to 0 after a success. On failure
    // the saved state is restored first, so the error is reported with the lexer back at the body
    // start.
    parse.lexer.hashMode = -1;
    if (!findForEnd(parse, body.end)) {
        restoreLexerState(parse.lexer, body.start);
        reportCompileError(parse.context, parse.lexer, parse.source, "%s is not endded correctly",
                           parse.tagName);
        return 0;
    }
    parse.lexer.hashMode = 0;
    // The instruction is added only once the end was found, so a kelfor with no end tag emits
    // nothing, although its slots were already compiled into the pending array.
    if (!addInstruction(parse.context.builder, OP_FOR, parse.context.tagLine)) {
        return 0;
    }
    attachPendingSlots(parse.context);
    return 1;
}

}  // namespace

int parseForTag(TagParse& parse) {
    BodySpan body;
    if (!prepareFor(parse, body)) {
        return 0;
    }
    // The body compiles with the dispatcher's parse.hashMode, not the lexer's hashMode, which
    // prepareFor set back to 0.
    return compileLoopBody(parse, body.start, body.end, parse.hashMode);
}

// ---------------------------------------------------------------------------
// kelwhile
// ---------------------------------------------------------------------------

int findWhileEnd(const TagParse& parse, int& bodyEnd) {
    // After the name in the end tag exactly one token is taken, whatever it is.
    EndFinderSpec spec;
    // Only names is set, so every other field keeps EndFinderSpec's defaults, including close,
    // which findForEnd sets to END_CLOSE_STRAY_TOKEN.
    spec.names = "kelwhile";
    return findTagEnd(parse.named("kelwhile"), spec, bodyEnd);
}

namespace {

// kelwhile up to its body: head, instruction, end tag. 0 stops the compile;
// `emitted` 0 with 1: no instruction.
ZARV_OUT_OF_NESTING int prepareWhile(const TagParse& parse, BodySpan& body, int& emitted) {
    // emitted starts at 0, so any early return leaves parseWhileTag knowing that no body compile
    // is to follow.
    emitted = 0;
    vxstring condition;
    if (readSignedValue(parse.lexer, parse.source, 1, condition) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", "While", parse.tagName);
        return 0;
    }
    // A condition that closed the tag returns 1 before anything is emitted: the compile goes on,
    // but with no OP_WHILE and no body.
    if (checkTagEnd(parse.context, parse.lexer, parse.source, condition) != 0) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", "While", parse.tagName);
        return 1;
    }
    vxstring token;
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
        return 0;
    }
    // For example, in "<kelwhile x y>" the y is read and passed over, and then the ">" is found.
    // When the second token is not ">" either, the error is reported, but the instruction is still
    // emitted and the line is not skipped.
    if (!tokenIs(token, ">")) {
        // One token between the condition and ">" is tolerated.
        if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                               parse.tagName);
            return 0;
        }
        if (!tokenIs(token, ">")) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Inproper ending of %s",
                               parse.tagName);
        }
    }
    if (tokenIs(token, ">")) {
        skipRestOfLine(parse.lexer, parse.source);
    }
    // Unlike kelfor, the instruction is added before its single slot compiles.
    if (!addInstruction(parse.context.builder, OP_WHILE, parse.context.tagLine)) {
        return 0;
    }
    // compileSingleExpr is expected to make the pending slots. A null pointer afterwards stops the
    // compile, while an expression that does not compile is only reported and its slots are still
    // attached.
    int compiled = compileSingleExpr(parse.context, condition);
    if (parse.context.pendingSlots == nullptr) {
        return 0;
    }
    if (!compiled) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with the while expression in %s", parse.tagName);
    }
    attachPendingSlots(parse.context);

    // Here hashMode is set before the body start is saved, the reverse of the order in kelfor, and
    // it is not set back to 0 after the end is found.
    parse.lexer.hashMode = -1;
    saveLexerState(parse.lexer, body.start);
    if (!findWhileEnd(parse, body.end)) {
        restoreLexerState(parse.lexer, body.start);
        reportCompileError(parse.context, parse.lexer, parse.source, "%s is not endded correctly",
                           parse.tagName);
        return 0;
    }
    // emitted becomes 1 only once the end tag was found; a failed search returns 0 with emitted
    // still 0.
    emitted = 1;
    return 1;
}

}  // namespace

int parseWhileTag(TagParse& parse) {
    BodySpan body;
    int emitted = 0;
    if (!prepareWhile(parse, body, emitted)) {
        return 0;
    }
    // No instruction means the head closed too early, so 1 lets the compile go on without
    // compiling a body.
    if (!emitted) {
        return 1;
    }
    return compileLoopBody(parse, body.start, body.end, parse.hashMode);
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
    // A second token that is still not ">" goes to acceptOnlyBeforeTag, so "<kelexitfor a b>" is
    // accepted only when checkTagEnd returns 2 for b.
    return acceptOnlyBeforeTag(parse, token, OP_EXIT_FOR);
}

// Unlike kelexitfor, no extra token is tolerated: anything but ">" goes straight to
// acceptOnlyBeforeTag. Running out of text reports Inproper ending rather than Missing >.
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
    return acceptOnlyBeforeTag(parse, token, OP_EXIT_WHILE);
}

// Same shape as kelexitwhile, except that running out of text reports Missing >.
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
    return acceptOnlyBeforeTag(parse, token, OP_ABORT);
}

// ---------------------------------------------------------------------------
// Dispatch-table forms
// ---------------------------------------------------------------------------
