/*
 * Parses the heads of kelsub, kelcall, kel_NAME, kelsubcall and KelReturn, gathering attribute and
 * parameter texts into ParamTexts, then emits one instruction and compiles those texts into its
 * pending slot array. Each call-style parser reads tokens until ">" or the end of the text, then
 * passes its texts to emitWithPartner. emitWithPartner appends the instruction, runs the matching
 * compile partner and attaches the filled slots, in that order. kelsub differs: after its head it
 * finds the matching end tag with the lexer's hash mode set to -1, emits and compiles its slots,
 * then compiles the body and moves the result into the sub list. readAttributeStep and readByRef
 * are the steps the heads share for "= value" and for the optional byref/byval keyword.
 */
#include "server/compiler/tags/sub_tags.h"

#include <cstdio>

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes/call.h"
#include "server/compiler/opcodes/groups.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/sub.h"
#include "server/compiler/opcodes/sub_call.h"
#include "server/compiler/opcodes/user_tag.h"
#include "server/compiler/tags/end_finder.h"
#include "server/compiler/tags/set_if_tags.h"

namespace {

// How an attribute step of a head ended.
enum StepEnd : int {
    // Callers return 0 on STEP_STOP and break out to emit on STEP_FINISH, so a tag that is cut
    // short still compiles whatever was read before the cut.
    STEP_STOP = 0,    // end of the text: the parser gives 0
    STEP_READ = 1,    // the value was read; the head goes on
    STEP_FINISH = 2,  // the tag ended (">" taken or "<" given back): compile what was read
};

// The attribute step the heads share: "=", then the value with the given
// reader (quotes kept or dropped). `name` is the attribute as written.
StepEnd readAttributeStep(const TagParse& parse, const char* name, int keepQuotes,
                          vxstring& value) {
    vxstring token;
    int code = nextToken(parse.lexer, parse.source, token);
    // A missing "=" is reported but is not fatal: unless the text ended or the stray token closed
    // the tag, that token is discarded and the value is read from the text that follows it.
    if (!tokenIs(token, "=")) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Missing = after %s in %s",
                           name, parse.tagName);
        if (code == TOK_END) {
            return STEP_STOP;
        }
        if (checkTagEnd(parse.context, parse.lexer, parse.source, token) != 0) {
            return STEP_FINISH;
        }
        // the token is dropped; the value follows it
    }
    vxstring read;
    if (readValue(parse.lexer, parse.source, keepQuotes, read) == TOK_END) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", name, parse.tagName);
        return STEP_STOP;
    }
    // A value that checkTagEnd treats as the end of the tag is never stored; the step reports a
    // missing expression and finishes the tag instead.
    if (checkTagEnd(parse.context, parse.lexer, parse.source, read) != 0) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Missing expression for %s in %s", name, parse.tagName);
        return STEP_FINISH;
    }
    // The caller's string is written only on STEP_READ, so on STOP or FINISH a text it already
    // held stays. kelsubcall's defaults "0" and "-1" survive this way.
    value = read;
    return STEP_READ;
}

// After a parameter: an optional byref (flag "1") or byval. `token` holds the
// text read after the parameter and `code` its code; on return both are those
// of the text after the keyword. Heads read with readValue pass `asValue`.
int readByRef(const TagParse& parse, int asValue, int code, vxstring& token, const char*& flag) {
    // When the token is neither keyword, nothing is consumed: token and code go back unchanged,
    // and the caller examines the token as the next attribute.
    flag = "0";
    if (code == TOK_END) {
        return code;
    }
    if (nameIs(token, "byref")) {
        flag = "1";
    } else if (!nameIs(token, "byval")) {
        return code;
    }
    // After a keyword, the next token is read in the head's own mode, so the caller ends up on the
    // text that follows the keyword.
    return asValue ? readValue(parse.lexer, parse.source, 1, token)
                   : nextToken(parse.lexer, parse.source, token);
}

// The count slot: the number of parameter slots, as a number literal.
int compileCountSlot(CompileContext& context, int slot, std::size_t count) {
    // 24 chars fit any size_t in decimal plus the terminator. For example, two kelcall parameters
    // give six texts, so the slot compiles the value text "6".
    char text[24];
    std::snprintf(text, sizeof text, "%zu", count);
    return compileValueAttr(context, text, context.pendingSlots[slot]);
}

// One slot of a partner; a failure is reported and leaves the slot empty.
void compileSlot(const TagParse& parse, int slot, const char* text, int asVariable,
                 const char* message) {
    ExprNode*& out = parse.context.pendingSlots[slot];
    // Parameter names compile as variables and everything else as values; a failure is reported
    // with the tag name, and compilation of the other slots goes on.
    int compiled = asVariable ? compileVariable(parse.context, text, out)
                              : compileValueAttr(parse.context, text, out);
    if (!compiled) {
        reportCompileError(parse.context, parse.lexer, parse.source, message, parse.tagName);
    }
}

// The parameter slots of kelcall and kel_NAME: name, value (empty stays
// empty) and flag per parameter.
void compileCallParams(const TagParse& parse, int first, const ParamTexts& params) {
    // The loop bound admits only whole groups, so trailing texts that do not fill a group get no
    // slots. Slot indices follow text indices: the group starting at text i fills slots first+i
    // onward.
    for (std::size_t i = 0; i + CallParamGroup::Size <= params.size(); i += CallParamGroup::Size) {
        int slot = first + static_cast<int>(i);
        compileSlot(parse, slot + CallParamGroup::Name, params[i], 1, "Syntax error in %s");
        // An empty value text (a kel_NAME parameter written without "=") is not compiled, so its
        // Value slot keeps whatever the allocation left there.
        if (!params[i + 1].empty()) {
            compileSlot(parse, slot + CallParamGroup::Value, params[i + 1], 0,
                        "Syntax error in %s");
        }
        compileSlot(parse, slot + CallParamGroup::ByRef, params[i + 2], 0, "Syntax error in %s");
    }
}

// Emits the instruction of a call tag and attaches its compiled slots.
template <typename Partner>
int emitWithPartner(CompileContext& context, int opcode, Partner partner) {
    // The instruction is appended before the partner fills the pending slots, because
    // attachPendingSlots binds them to it. A failure at either step returns 0 with nothing
    // attached.
    if (!addInstruction(context.builder, opcode, context.tagLine)) {
        return 0;
    }
    if (!partner()) {
        return 0;
    }
    attachPendingSlots(context);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// kelsub
// ---------------------------------------------------------------------------

int findSubEnd(const TagParse& parse, int& bodyEnd) {
    // Only the tag name is set; every other field of the spec keeps its default.
    EndFinderSpec spec;
    spec.names = "kelsub";
    return findTagEnd(parse.named("kelsub"), spec, bodyEnd);
}

int compileSubAttrs(const TagParse& parse, const char* name, const ParamTexts& params) {
    // An empty Name is reported but does not stop the compile; the Name slot is still compiled
    // from the empty text.
    if (name[0] == '\0') {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Name parameter can not be empty in %s", parse.tagName);
    }
    // One slot per text follows the fixed slots. Two kelsub parameters, for example, give four
    // texts (name and flag each), so FixedCount+4 slots.
    if (!allocSlots(parse.context, SubSlot::FixedCount + static_cast<int>(params.size()))) {
        return 0;
    }
    compileSlot(parse, SubSlot::Name, name, 0, "Syntax error with Name expression in %s");
    if (!compileCountSlot(parse.context, SubSlot::ParamCount, params.size())) {
        return 0;
    }
    // Names compile as variables and flags as values, each at its offset inside the parameter's
    // group.
    for (std::size_t i = 0; i + 1 < params.size(); i += SubParamGroup::Size) {
        int slot = SubSlot::FixedCount + static_cast<int>(i);
        compileSlot(parse, slot + SubParamGroup::Name, params[i], 1, "Syntax error in %s");
        compileSlot(parse, slot + SubParamGroup::ByRef, params[i + 1], 0, "Syntax error in %s");
    }
    return 1;
}

namespace {

// kelsub up to its body: head, end tag, instruction and slots. 0 stops the
// compile.
ZARV_OUT_OF_NESTING int prepareSub(const TagParse& parse, BodySpan& body) {
    ParamTexts params;
    vxstring name;
    int nameRead = 0;
    vxstring value;
    // Head tokens are read with quotes kept. The first Name is an attribute, and every other token
    // is a parameter name, optionally followed by byref or byval.
    int code = readValue(parse.lexer, parse.source, 1, value);
    for (;;) {
        if (code == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                               parse.tagName);
            return 0;
        }
        if (tokenIs(value, ">")) {
            skipRestOfLine(parse.lexer, parse.source);
            break;
        }
        if (!nameRead && nameIs(value, "Name")) {
            nameRead = 1;  // a second Name is a parameter
            StepEnd end = readAttributeStep(parse, value, 0, name);
            if (end == STEP_STOP) {
                return 0;
            }
            if (end == STEP_FINISH) {
                break;
            }
            code = readValue(parse.lexer, parse.source, 1, value);
            continue;
        }
        vxstring parameter = value;
        const char* flag = "0";
        // The token after the parameter is read first and handed to readByRef. Afterwards value
        // holds the text after any keyword, and the loop examines that next.
        code = readByRef(parse, 1, readValue(parse.lexer, parse.source, 1, value), value, flag);
        params.push_back(parameter);
        params.push_back(vxstring(flag));
    }

    // The end search runs with hash mode -1. body.start is saved so that a missing end can be
    // reported from the start of the body rather than from where the search gave up.
    parse.lexer.hashMode = -1;
    saveLexerState(parse.lexer, body.start);
    if (!findSubEnd(parse, body.end)) {
        restoreLexerState(parse.lexer, body.start);
        reportCompileError(parse.context, parse.lexer, parse.source, "%s is not endded correctly",
                           parse.tagName);
        return 0;
    }
    parse.lexer.hashMode = 0;
    // The instruction is appended only after the end is found, so a kelsub without an end emits
    // nothing.
    if (!addInstruction(parse.context.builder, OP_SUB, parse.context.tagLine)) {
        return 0;
    }
    if (!compileSubAttrs(parse, name, params)) {
        return 0;
    }
    attachPendingSlots(parse.context);
    return 1;
}

}  // namespace

int parseSubTag(TagParse& parse) {
    BodySpan body;
    if (!prepareSub(parse, body)) {
        return 0;
    }
    // The body's #...# is plain text whatever the page around it does.
    int refused = 0;
    int result = compileStatementBody(parse, body.start, body.end, 0, 1, refused);
    // The result is moved into the sub list before refused is checked, so it leaves the main list
    // even when the body was refused.
    moveLastToSubList(parse.context.builder);
    if (refused) {
        return 0;
    }
    // Skips the remainder of the end tag's line after the body has been compiled.
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}

// ---------------------------------------------------------------------------
// kelcall and kel_NAME
// ---------------------------------------------------------------------------

int compileCallAttrs(const TagParse& parse, const char* script, const ParamTexts& params) {
    // As with kelsub, an empty Script is only reported; the Script slot is still compiled from the
    // empty text.
    if (script[0] == '\0') {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Script parameter can not be empty in %s", parse.tagName);
    }
    if (!allocSlots(parse.context, CallSlot::FixedCount + static_cast<int>(params.size()))) {
        return 0;
    }
    compileSlot(parse, CallSlot::Script, script, 0, "Syntax error with Script expression in %s");
    if (!compileCountSlot(parse.context, CallSlot::ParamCount, params.size())) {
        return 0;
    }
    compileCallParams(parse, CallSlot::FixedCount, params);
    return 1;
}

int compileUserTagCallAttrs(const TagParse& parse, const ParamTexts& params) {
    if (!allocSlots(parse.context, UserTagSlot::FixedCount + static_cast<int>(params.size()))) {
        return 0;
    }
    // The custom tag's name: the tag name without "kel_".
    compileSlot(parse, UserTagSlot::TagName, parse.tagName + 4, 0, "Syntax error in %s");
    if (!compileCountSlot(parse.context, UserTagSlot::ParamCount, params.size())) {
        return 0;
    }
    compileCallParams(parse, UserTagSlot::FixedCount, params);
    return 1;
}

int parseCallTag(TagParse& parse) {
    ParamTexts params;
    vxstring script;
    vxstring token;
    // kelcall reads attribute names with nextToken and values with quotes kept. Every attribute
    // other than Script becomes a parameter stored as name, value and flag.
    int code = nextToken(parse.lexer, parse.source, token);
    for (;;) {
        if (code == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                               parse.tagName);
            return 0;
        }
        if (tokenIs(token, ">")) {
            skipRestOfLine(parse.lexer, parse.source);
            break;
        }
        vxstring value;
        StepEnd end = readAttributeStep(parse, token, 1, value);
        if (end == STEP_STOP) {
            return 0;
        }
        if (end == STEP_FINISH) {
            break;
        }
        // Script is recognised only after its value has been read, so it passes through the same
        // "=" checks as a parameter.
        if (nameIs(token, "Script")) {
            script = value;  // a later Script replaces an earlier one
            code = nextToken(parse.lexer, parse.source, token);
            continue;
        }
        vxstring parameter = token;
        const char* flag = "0";
        // The flag comes from an optional byref/byval after the value; the token after the
        // keyword, or the same token if there is none, drives the next iteration.
        code = readByRef(parse, 0, nextToken(parse.lexer, parse.source, token), token, flag);
        params.push_back(parameter);
        params.push_back(value);
        params.push_back(vxstring(flag));
    }
    return emitWithPartner(parse.context, OP_CALL,
                           [&] { return compileCallAttrs(parse, script, params); });
}

int parseUserTagCall(TagParse& parse) {
    ParamTexts params;
    vxstring token;
    int code = nextToken(parse.lexer, parse.source, token);
    for (;;) {
        if (code == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                               parse.tagName);
            return 0;
        }
        if (tokenIs(token, ">")) {
            skipRestOfLine(parse.lexer, parse.source);
            break;
        }
        vxstring parameter = token;
        // A parameter name needs one more token: "=" starts its value, and anything else records
        // the name with an empty value and flag "0".
        code = nextToken(parse.lexer, parse.source, token);
        if (code == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                               parse.tagName);
            return 0;
        }
        if (!tokenIs(token, "=")) {
            // A name alone is a parameter without a value; the token after
            // it is looked at again.
            params.push_back(parameter);
            params.push_back(vxstring());
            params.push_back(vxstring("0"));
            continue;
        }
        vxstring value;
        if (readValue(parse.lexer, parse.source, 1, value) == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Missing expression for %s in %s",
                               static_cast<const char*>(parameter), parse.tagName);
            return 0;
        }
        if (checkTagEnd(parse.context, parse.lexer, parse.source, value) != 0) {
            reportCompileError(parse.context, parse.lexer, parse.source,
                               "Missing expression for %s in %s",
                               static_cast<const char*>(parameter), parse.tagName);
            // Breaking here emits the call with the parameters gathered so far; the parameter
            // whose value was missing is not added.
            break;
        }
        const char* flag = "0";
        code = readByRef(parse, 0, nextToken(parse.lexer, parse.source, token), token, flag);
        params.push_back(parameter);
        params.push_back(value);
        params.push_back(vxstring(flag));
    }
    return emitWithPartner(parse.context, OP_USER_TAG_CALL,
                           [&] { return compileUserTagCallAttrs(parse, params); });
}

// ---------------------------------------------------------------------------
// kelsubcall
// ---------------------------------------------------------------------------

int compileSubCallAttrs(const TagParse& parse, const char* name, const char* newProcess,
                        const char* url, const char* timeout, const ParamTexts& params) {
    if (name[0] == '\0') {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Name parameter can not be empty in %s", parse.tagName);
    }
    if (!allocSlots(parse.context, SubCallSlot::FixedCount + static_cast<int>(params.size()))) {
        return 0;
    }
    compileSlot(parse, SubCallSlot::Name, name, 0, "Syntax error with Name expression in %s");
    compileSlot(parse, SubCallSlot::NewProcess, newProcess, 0,
                "Syntax error with NewProcess expression in %s");
    // URL is compiled only when given, so its slot stays empty otherwise. Name, NewProcess and
    // Timeout always compile, falling back on "0" and "-1" when absent.
    if (url[0] != '\0') {
        compileSlot(parse, SubCallSlot::Url, url, 0, "Syntax error with URL expression in %s");
    }
    compileSlot(parse, SubCallSlot::Timeout, timeout, 0,
                "Syntax error with Timeout expression in %s");
    if (!compileCountSlot(parse.context, SubCallSlot::ParamCount, params.size())) {
        return 0;
    }
    // Each positional value gets one slot, at FixedCount + i + SubCallParamGroup::Value.
    for (std::size_t i = 0; i < params.size(); ++i) {
        compileSlot(parse, SubCallSlot::FixedCount + static_cast<int>(i) + SubCallParamGroup::Value,
                    params[i], 0, "Syntax error in %s");
    }
    return 1;
}

int parseSubCallTag(TagParse& parse) {
    // The fixed attributes in the order they are tried; each is recognised
    // once, so a second one is a positional value.
    struct Attribute {
        const char* name;
        int keepQuotes;
        vxstring text;
        int read;
    } attributes[] = {
        {"Name", 0, vxstring(), 0},
        {"NewProcess", 0, vxstring("0"), 0},
        {"URL", 1, vxstring(), 0},
        {"Timeout", 1, vxstring("-1"), 0},
    };
    ParamTexts params;
    vxstring value;
    int code = readValue(parse.lexer, parse.source, 1, value);
    for (;;) {
        if (code == TOK_END) {
            reportCompileError(parse.context, parse.lexer, parse.source, "Missing > in %s",
                               parse.tagName);
            return 0;
        }
        if (tokenIs(value, ">")) {
            skipRestOfLine(parse.lexer, parse.source);
            break;
        }
        Attribute* attribute = nullptr;
        // The first untaken attribute whose name matches wins; the order of the table decides the
        // match.
        for (Attribute& candidate : attributes) {
            if (!candidate.read && nameIs(value, candidate.name)) {
                attribute = &candidate;
                break;
            }
        }
        if (attribute == nullptr) {
            params.push_back(value);
            code = readValue(parse.lexer, parse.source, 1, value);
            continue;
        }
        attribute->read = 1;
        StepEnd end = readAttributeStep(parse, value, attribute->keepQuotes, attribute->text);
        if (end == STEP_STOP) {
            return 0;
        }
        if (end == STEP_FINISH) {
            break;
        }
        code = readValue(parse.lexer, parse.source, 1, value);
    }
    return emitWithPartner(parse.context, OP_SUB_CALL, [&] {
        // The indices 0 to 3 follow the table order: Name, NewProcess, URL, Timeout.
        return compileSubCallAttrs(parse, attributes[0].text, attributes[1].text,
                                   attributes[2].text, attributes[3].text, params);
    });
}

// ---------------------------------------------------------------------------
// KelReturn
// ---------------------------------------------------------------------------

int parseReturnTag(TagParse& parse) {
    vxstring token;
    // KelReturn takes no attributes. Any token other than ">" is reported, and the compile goes on
    // only when checkTagEnd returns 2; in that case the instruction is still appended.
    nextToken(parse.lexer, parse.source, token);
    if (!tokenIs(token, ">")) {
        reportCompileError(parse.context, parse.lexer, parse.source, "Inproper ending of %s",
                           parse.tagName);
        if (checkTagEnd(parse.context, parse.lexer, parse.source, token) != 2) {
            return 0;
        }
    }
    skipRestOfLine(parse.lexer, parse.source);
    return addInstruction(parse.context.builder, OP_RETURN, parse.context.tagLine);
}

// ---------------------------------------------------------------------------
// Dispatch-table forms
// ---------------------------------------------------------------------------
