#include "server/compiler/tags/set_if_tags.h"

#include <memory>
#include <new>

#include "server/compiler/attr_compile.h"
#include "server/compiler/author_hints.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_node.h"
#include "server/compiler/opcodes/case.h"
#include "server/compiler/opcodes/case_else.h"
#include "server/compiler/opcodes/if.h"
#include "server/compiler/opcodes/select_case.h"
#include "server/compiler/opcodes/set.h"
#include "server/compiler/tags/end_finder.h"

namespace {

// The end finder of kelif: its own nesting counted, the token after the
// name of an end tag passed over, and kelelse/kelelseif of its own level
// reported. `takesElseHead`: a kelelse takes its ">" and the rest of its
// line, as the scan for the else part reads it.
EndFinderSpec ifEndSpec(int takesElseHead) {
    EndFinderSpec spec;
    spec.names = "kelif";
    spec.reexamineClose = 0;
    spec.branchNames = "kelelse|kelelseif";
    spec.branchHeadNames = takesElseHead ? "kelelse" : nullptr;
    return spec;
}

int isCaseTagName(const char* name) {
    return nameIs(name, "kelcase") || nameIs(name, "kelcaseelse");
}

// compileSingleExpr with its two failures told apart: 0 when the slot array
// cannot be allocated (the parser stops), otherwise 1 and `compiled` 0 when
// the text does not compile (the parser reports it and goes on).
int compileOperand(CompileContext& context, const char* text, int& compiled) {
    compiled = compileSingleExpr(context, text);
    return context.pendingSlots != nullptr;
}

// kelset from step 4 on: "=", the value and the trailing tokens. 0 stops the
// compile; `emit` says whether the tag is compiled.
int readSetValue(const TagParse& parse, const vxstring& variable, const vxstring& first,
                 vxstring& value, int& evaluate, int& emit) {
    emit = 0;
    if (!tokenIs(first, "=")) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing = after variable in %s", parse.tagName);
        logSetVariableHint(parse.context, variable, parse.source + parse.lexer.tokenStart);
        if (checkTagEnd(parse.context, parse.lexer, parse.source, first) != 0) {
            return 1;  // only a "<" can stand here; no instruction
        }
    }
    if (readSignedValue(parse.lexer, parse.source, 1, value) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", static_cast<const char*>(variable),
                           parse.tagName);
        return 0;
    }
    if (checkTagEnd(parse.context, parse.lexer, parse.source, value) != 0) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", static_cast<const char*>(variable),
                           parse.tagName);
        return 1;
    }
    emit = 1;
    vxstring token;
    for (;;) {
        int code = nextToken(parse.lexer, parse.source, token);
        if (code == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                               parse.tagName);
            return 0;
        }
        if (tokenIs(token, ">")) {
            skipRestOfLine(parse.lexer, parse.source);
            return 1;
        }
        if (tokenIs(token, "<")) {
            checkTagEnd(parse.context, parse.lexer, parse.source, token);
            reportCompileError(parse.context, parse.lexer, parse.source, "Inproper end of %s",
                               parse.tagName);
            return 1;
        }
        if (!nameIs(token, "Eval")) {
            continue;  // anything else after the value is passed over
        }
        code = nextToken(parse.lexer, parse.source, token);
        if (!tokenIs(token, "=")) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing = after %s in %s",
                               "Eval", parse.tagName);
            if (code == TOK_END) {
                return 0;
            }
            if (checkTagEnd(parse.context, parse.lexer, parse.source, token) != 0) {
                return 1;
            }
        }
        vxstring flag;
        if (readValue(parse.lexer, parse.source, 0, flag) == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Missing expression for %s in %s", "Eval", parse.tagName);
            return 0;
        }
        if (checkTagEnd(parse.context, parse.lexer, parse.source, flag) != 0) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Missing expression for %s in %s", "Eval", parse.tagName);
            return 1;
        }
        if (tokenIs(flag, "0")) {
            evaluate = 0;  // once literal, a later Eval does not turn it back
        }
    }
}

}  // namespace

int compileStatementBody(const TagParse& parse, const LexerState& bodyStart, int bodyEnd,
                         int hashMode, int which, int& refused) {
    refused = parse.context.builder.depth >= MAX_OPEN_BLOCKS;
    return compileBodyInPlace(parse, bodyStart, bodyEnd, hashMode, which);
}

// ---------------------------------------------------------------------------
// kelset
// ---------------------------------------------------------------------------

int compileSetAttrs(const TagParse& parse, const char* variable, const char* value, int evaluate) {
    if (!allocSlots(parse.context, SetSlot::FixedCount)) {
        return 0;
    }
    if (!compileVariable(parse.context, variable, parse.context.pendingSlots[SetSlot::Variable])) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with left variable in %s", parse.tagName);
    }
    ExprNode*& valueSlot = parse.context.pendingSlots[SetSlot::Value];
    int compiled = evaluate ? compileValueAttr(parse.context, value, valueSlot)
                            : compileLiteralText(parse.context, value, valueSlot);
    if (!compiled) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with right expression in %s", parse.tagName);
    }
    ExprNode* target = parse.context.pendingSlots[SetSlot::Variable];
    if (target != nullptr && isSelfAppend(target, valueSlot)) {
        target->selfAppend = 1;
    }
    return 1;
}

int parseSetTag(TagParse& parse) {
    vxstring variable;
    if (readValue(parse.lexer, parse.source, 0, variable) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
        return 0;
    }
    vxstring token;
    if (readValue(parse.lexer, parse.source, 1, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
        return 0;
    }
    vxstring value;
    int evaluate = 1;
    if (tokenIs(token, ">")) {
        // The short form sets a flag: "x" to 1, "#!x#" to 0. The rest of the
        // line is not skipped here.
        if (variable.charAt(0) == '#' && variable.charAt(1) == '!') {
            variable.deleteCharAt(1);
            value = "0";
        } else {
            value = "1";
        }
    } else {
        int emit = 0;
        if (!readSetValue(parse, variable, token, value, evaluate, emit)) {
            return 0;
        }
        if (!emit) {
            return 1;
        }
    }
    if (!compileSetAttrs(parse, variable, value, evaluate)) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, OP_SET, parse.context.tagLine)) {
        return 0;
    }
    return attachPendingSlots(parse.context);
}

// ---------------------------------------------------------------------------
// kelif, kelelseif, kelelse
// ---------------------------------------------------------------------------

int findIfEnd(const TagParse& parse, LexerState& bodyStart, int& thenEnd) {
    saveLexerState(parse.lexer, bodyStart);
    EndBranch branch;
    int end = 0;
    int found = findTagEnd(parse.named("kelif"), ifEndSpec(0), end, nullptr, &branch);
    if (branch.found) {
        thenEnd = branch.tagStart;
        trimBeforeEndTag(parse.context, parse.source, thenEnd);
    } else if (found) {
        thenEnd = end;
    }
    return found;
}

int findElseTag(const TagParse& parse, LexerState& elseStart, int& elseEnd) {
    EndBranch branch;
    int end = 0;
    int found = findTagEnd(parse.named("kelif"), ifEndSpec(1), end, nullptr, &branch);
    if (branch.found) {
        // After kelelse the else part is its text; a kelelseif starts it on
        // its own "<", so that its compile meets the tag and nests the next
        // conditional.
        elseStart = branch.headTaken ? branch.afterHead : branch.atTag;
    }
    if (!found) {
        return 0;
    }
    if (branch.headTaken) {
        elseEnd = end;
    } else {
        elseEnd = parse.lexer.position;  // the kelelseif chain ends with the block
        if (!branch.found) {
            saveLexerState(parse.lexer, elseStart);  // an empty else part
        }
    }
    return 1;
}

namespace {

// kelif up to the end of its then-part: the head, the instruction with its
// condition, and the scan for the end tag. 0 stops the compile.
ZARV_OUT_OF_NESTING int prepareIf(const TagParse& parse, BodySpan& thenPart) {
    vxstring condition;
    if (readSignedValue(parse.lexer, parse.source, 1, condition) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing conditional expression in %s", parse.tagName);
        return 0;
    }
    if (checkTagEnd(parse.context, parse.lexer, parse.source, condition) != 0) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing conditional expression in %s", parse.tagName);
    }
    vxstring token;
    nextToken(parse.lexer, parse.source, token);
    if (!tokenIs(token, ">")) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
    }
    skipRestOfLine(parse.lexer, parse.source);
    parse.lexer.hashMode = -1;

    if (!addInstruction(parse.context.builder, OP_IF, parse.context.tagLine)) {
        return 0;
    }
    int compiled = 0;
    if (!compileOperand(parse.context, condition, compiled)) {
        return 0;
    }
    if (!compiled) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with the conditional expression in %s", parse.tagName);
    }
    attachPendingSlots(parse.context);

    if (!findIfEnd(parse, thenPart.start, thenPart.end)) {
        restoreLexerState(parse.lexer, thenPart.start);
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "kelIf block is not endded correctly");
        return 0;
    }
    return 1;
}

// The else part, scanned again from the body start. 0 stops the compile.
ZARV_OUT_OF_NESTING int prepareElse(const TagParse& parse, const LexerState& bodyStart,
                                    BodySpan& elsePart) {
    restoreLexerState(parse.lexer, bodyStart);
    if (!findElseTag(parse, elsePart.start, elsePart.end)) {
        restoreLexerState(parse.lexer, bodyStart);
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "kelElse(If) block is not endded correctly");
        return 0;
    }
    return 1;
}

}  // namespace

int parseIfTag(TagParse& parse) {
    BodySpan span;
    if (!prepareIf(parse, span)) {
        return 0;
    }
    int refused = 0;
    int result = compileStatementBody(parse, span.start, span.end, parse.hashMode, 1, refused);
    if (refused || (result == 0 && !parse.context.failed)) {
        return 0;
    }
    LexerState bodyStart = span.start;
    if (!prepareElse(parse, bodyStart, span)) {
        return 0;
    }
    result = compileStatementBody(parse, span.start, span.end, parse.hashMode, 2, refused);
    if (refused) {
        return 0;
    }
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}

// ---------------------------------------------------------------------------
// kelselectcase, kelcase, kelcaseelse
// ---------------------------------------------------------------------------

namespace {

// The case instruction and its one slot. 0 stops the compile.
ZARV_OUT_OF_NESTING int emitCase(const TagParse& parse, int isElse, const char* caseValue) {
    if (!addInstruction(parse.context.builder, isElse ? OP_CASE_ELSE : OP_CASE,
                        parse.context.tagLine)) {
        return 0;
    }
    if (isElse) {
        if (!allocSlots(parse.context, CaseElseSlot::FixedCount)) {
            return 0;
        }
    } else {
        int compiled = 0;
        if (!compileOperand(parse.context, caseValue, compiled)) {
            return 0;
        }
        if (!compiled) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Syntax error with the kelCase expression");
        }
    }
    attachPendingSlots(parse.context);
    return 1;
}

}  // namespace

int compileCaseTag(const TagParse& parse, int isElse, const char* caseValue,
                   const LexerState& caseStart, int caseEnd) {
    if (!emitCase(parse, isElse, caseValue)) {
        return 0;
    }
    int refused = 0;
    int result = compileStatementBody(parse, caseStart, caseEnd, parse.hashMode, 1, refused);
    if (refused) {
        return 0;
    }
    return blockParserResult(parse.context, result);
}

namespace {

// Step 2 of a case: its head. 0 stops the compile; otherwise the lexer
// stands at the start of the case body.
ZARV_OUT_OF_NESTING int readCaseHead(const TagParse& parse, int isElse, vxstring& caseValue) {
    caseValue.clear();
    if (!isElse) {
        parse.lexer.hashMode = 0;  // a case value written #expr# is read whole
        int code = readSignedValue(parse.lexer, parse.source, 1, caseValue);
        parse.lexer.hashMode = -1;
        if (code == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Missing case expression in kelCase");
            return 0;
        }
        if (checkTagEnd(parse.context, parse.lexer, parse.source, caseValue) != 0) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Missing case expression in kelCase");
        }
    }
    vxstring token;
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Inproper ending of kelCase(or kelOther)");
        return 0;
    }
    if (tokenIs(token, ">")) {
        skipRestOfLine(parse.lexer, parse.source);
    } else {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Inproper ending of kelCase(or kelOther)");
    }
    return 1;
}

// A case instruction carries the line of its own tag: the tags compiled in
// the case before it have moved the context's tag line on.
void markCaseTagLine(CompileContext& context, const ScriptLexer& lexer) {
    context.tagLine = sourceLineOf(context, lexer.tokenStart, lexer.line);
}
void markCaseTagLine(CompileContext& context, const LexerState& state) {
    context.tagLine = sourceLineOf(context, state.tokenStart, state.line);
}

void reportSelectEnd(const TagParse& parse) {
    reportCompileError(parse.context, parse.lexer, parse.source,
                       "Inproper ending of kelSelectCase");
}

}  // namespace

namespace {

// The state of one case-list scan, kept off the stack: each case body
// compiles from inside the scan.
struct CaseScan {
    vxstring token;
    vxstring caseValue;
    LexerState caseStart;
    LexerState atNextCase;
    EndBranch nextCase;
    int code = 0;
    int isElse = 0;
};

// The end of one case: the next case tag of the list's own level, or the end
// tag of the kelselectcase (nested ones counted; no other tag is). 1 with
// `caseEnd` at that tag's "<" and the lexer after the case tag's name or the
// end tag's close; an end tag closed by something else than ">" is reported
// and the search goes on. 0 when the text ends first.
int findCaseEnd(const TagParse& parse, int& caseEnd, EndBranch& nextCase) {
    EndFinderSpec spec;
    spec.names = "kelselectcase";
    spec.close = END_CLOSE_REPORTS;
    spec.closeMessage = "Inproper ending of %s";
    spec.reexamineClose = 0;
    spec.branchNames = "kelcase|kelcaseelse";
    spec.branchStops = 1;
    return findTagEnd(parse.named("kelSelectCase"), spec, caseEnd, nullptr, &nextCase);
}

// Step 1: passes over everything up to the first case tag. 1 with the case
// tag's name in the scan's token; 0 stops the compile.
ZARV_OUT_OF_NESTING int findFirstCase(const TagParse& parse, CaseScan& scan) {
    scan.code = nextToken(parse.lexer, parse.source, scan.token);
    for (;;) {
        if (scan.code == TOK_END) {
            reportSelectEnd(parse);
            return 0;
        }
        if (!tokenIs(scan.token, "<")) {
            scan.code = nextToken(parse.lexer, parse.source, scan.token);
            continue;
        }
        scan.code = nextToken(parse.lexer, parse.source, scan.token);
        if (scan.code == TOK_END) {
            return 0;  // a "<" at the very end
        }
        if (isCaseTagName(scan.token)) {
            markCaseTagLine(parse.context, parse.lexer);
            return 1;
        }
    }
}

}  // namespace

int parseSelectCaseBody(const TagParse& parse) {
    std::unique_ptr<CaseScan> scan(new (std::nothrow) CaseScan);
    // The states a case body compiles under, off the stack: case lists nest.
    std::unique_ptr<TagParse> caseParse(new (std::nothrow) TagParse(parse.named("kelCase")));
    std::unique_ptr<TagParse> elseParse(new (std::nothrow) TagParse(parse.named("kelCaseElse")));
    if (!scan || !caseParse || !elseParse || !findFirstCase(parse, *scan)) {
        return 0;
    }
    scan->isElse = nameIs(scan->token, "kelcaseelse");
    for (;;) {
        if (!readCaseHead(parse, scan->isElse, scan->caseValue)) {
            return 0;
        }
        saveLexerState(parse.lexer, scan->caseStart);
        int caseEnd = 0;
        if (!findCaseEnd(parse, caseEnd, scan->nextCase)) {
            reportSelectEnd(parse);
            return 0;
        }
        if (!scan->nextCase.found) {
            return compileCaseTag(scan->isElse ? *elseParse : *caseParse, scan->isElse,
                                  scan->caseValue, scan->caseStart, caseEnd);
        }
        saveLexerState(parse.lexer, scan->atNextCase);
        if (!compileCaseTag(scan->isElse ? *elseParse : *caseParse, scan->isElse, scan->caseValue,
                            scan->caseStart, caseEnd)) {
            return 0;
        }
        scan->isElse = scan->nextCase.nameIndex == 1;  // kelcaseelse
        markCaseTagLine(parse.context, scan->atNextCase);
    }
}

namespace {

// kelselectcase up to its case list: the head and the instruction with its
// expression. 0 stops the compile; `emitted` 0 with 1: no instruction.
ZARV_OUT_OF_NESTING int prepareSelect(const TagParse& parse, int& emitted) {
    emitted = 0;
    vxstring expression;
    if (readSignedValue(parse.lexer, parse.source, 1, expression) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", "KelSelectCase", parse.tagName);
        return 0;
    }
    if (checkTagEnd(parse.context, parse.lexer, parse.source, expression) != 0) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", "KelSelectCase", parse.tagName);
        return 1;
    }
    vxstring token;
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                           parse.tagName);
        return 0;
    }
    if (tokenIs(token, ">")) {
        skipRestOfLine(parse.lexer, parse.source);
    } else {
        reportCompileError(parse.context, parse.lexer, parse.source, "Inproper ending of %s",
                           parse.tagName);
    }
    parse.lexer.hashMode = -1;
    if (!addInstruction(parse.context.builder, OP_SELECT_CASE, parse.context.tagLine)) {
        return 0;
    }
    int compiled = 0;
    if (!compileOperand(parse.context, expression, compiled)) {
        return 0;
    }
    if (!compiled) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with the select expression in %s", parse.tagName);
    }
    attachPendingSlots(parse.context);
    emitted = 1;
    return 1;
}

}  // namespace

int parseSelectCaseTag(TagParse& parse) {
    int emitted = 0;
    if (!prepareSelect(parse, emitted)) {
        return 0;
    }
    if (!emitted) {
        return 1;
    }
    // The case list is built here rather than by a body compile, so the
    // block is opened here too, and a refused one ends the compile.
    if (!pushBlockOrReport(parse)) {
        return 0;
    }
    int result = parseSelectCaseBody(parse);
    attachBlockList(parse.context.builder, 1);
    popBlock(parse.context.builder);
    skipRestOfLine(parse.lexer, parse.source);
    return result;
}

// ---------------------------------------------------------------------------
// Dispatch-table forms
// ---------------------------------------------------------------------------
