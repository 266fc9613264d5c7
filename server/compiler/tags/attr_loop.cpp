/*
 * runAttributeLoop builds one AttributeLoop per call and runs it over the tokens after the tag
 * name. run reads a token, stops at the text's end or at ">", and otherwise chooses a branch in a
 * fixed order: the caller's lookup, then "@" extra pairs, then pass-through, then the
 * unknown-token policy. Each branch returns a Step, which run turns into an AttrLoopEnd or a next
 * turn. STEP_RECHECK means the branch already holds the next token in token_, so run must not read
 * another one. nameInList is a separate matcher for bar-separated name lists.
 */
#include "server/compiler/tags/attr_loop.h"

#include <cstring>

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_messages.h"

namespace {

// The third argument is 1 for the readers the header marks as keeping quotes and 0 for
// READ_UNQUOTED_SIGNED. Any reader value outside the enum reads like READ_SIGNED_VALUE.
int readWithReader(ScriptLexer& lexer, const char* source, AttrReader reader, vxstring& out) {
    switch (reader) {
        case READ_VALUE:
            return readValue(lexer, source, 1, out);
        case READ_UNQUOTED_SIGNED:
            return readSignedValue(lexer, source, 0, out);
        case READ_SIGNED_VALUE:
        default:
            return readSignedValue(lexer, source, 1, out);
    }
}

// One pass of the loop over a tag.
class AttributeLoop {
public:
    AttributeLoop(const TagParse& parse, const AttrLoopHandlers& handlers)
        : parse_(parse),
          context_(parse.context),
          lexer_(parse.lexer),
          source_(parse.source),
          handlers_(handlers) {}

    AttrLoopEnd run();

private:
    // Where a read of "=" and a value left the loop.
    enum Step { STEP_GO_ON, STEP_STOP, STEP_CUT_SHORT, STEP_RECHECK };

    Step readEquals(const char* attributeName);
    Step readAttributeValue(const char* attributeName, AttrReader reader, vxstring& value);
    Step knownAttribute(const AttrLookup& attribute);
    Step extraAttribute();
    Step passedThrough();
    Step unknownToken();
    void missingGreater() { reportTagMessage(parse_, tag_message::kMissingGreater); }

    // The loop holds only references. The TagParse and the handlers must outlive it, which
    // runAttributeLoop ensures by keeping the loop local.
    const TagParse& parse_;  // messages name its tag
    CompileContext& context_;
    ScriptLexer& lexer_;
    const char* source_;
    const AttrLoopHandlers& handlers_;
    vxstring token_;
    int code_ = 0;
    // This is per loop, so each tag reports "Illegal parameter" at most once.
    int illegalReported_ = 0;
};

// After a name: the "=". STEP_GO_ON when the value is to be read (also when
// the token in its place was dropped), STEP_RECHECK never.
AttributeLoop::Step AttributeLoop::readEquals(const char* attributeName) {
    code_ = nextToken(lexer_, source_, token_);
    if (code_ != TOK_END && tokenIs(token_, "=")) {
        return STEP_GO_ON;
    }
    reportAttributeMessage(parse_, tag_message::kMissingEquals, attributeName);
    if (code_ == TOK_END) {
        return STEP_STOP;
    }
    // A ">" or "<" where "=" belongs ends the tag. checkTagEnd hands a "<" back to the lexer so
    // that the next tag can be dispatched from there.
    if (checkTagEnd(context_, lexer_, source_, token_) != 0) {
        return STEP_CUT_SHORT;
    }
    return STEP_GO_ON;  // the token is lost; the value is read from the next one
}

// The value after "=". STEP_CUT_SHORT with `value` ">" or "<" when the value
// ended the tag (a "<" is given back to the lexer).
AttributeLoop::Step AttributeLoop::readAttributeValue(const char* attributeName, AttrReader reader,
                                                      vxstring& value) {
    if (readWithReader(lexer_, source_, reader, value) == TOK_END) {
        reportAttributeMessage(parse_, tag_message::kMissingExpression, attributeName);
        return STEP_STOP;
    }
    // A value that is itself ">" or "<" is left in `value`. The caller decides by endingValue
    // whether to keep it.
    if (checkTagEnd(context_, lexer_, source_, value) != 0) {
        reportAttributeMessage(parse_, tag_message::kMissingExpression, attributeName);
        return STEP_CUT_SHORT;
    }
    return STEP_GO_ON;
}

AttributeLoop::Step AttributeLoop::knownAttribute(const AttrLookup& attribute) {
    vxstring attributeName = token_;
    code_ = nextToken(lexer_, source_, token_);
    // Suppose lookup gives flagValue "1" and the page writes the bare name before ">". The ">" is
    // not "=", so "1" is stored and run re-examines the ">" and closes the tag.
    if (attribute.flagValue != nullptr && (code_ == TOK_END || !tokenIs(token_, "="))) {
        handlers_.store(attribute.index, vxstring(attribute.flagValue));
        return STEP_RECHECK;  // the token read is examined as the next one
    }
    if (code_ == TOK_END || !tokenIs(token_, "=")) {
        reportAttributeMessage(parse_, tag_message::kMissingEquals, attributeName);
        if (code_ == TOK_END) {
            return STEP_STOP;
        }
        if (checkTagEnd(context_, lexer_, source_, token_) != 0) {
            return STEP_CUT_SHORT;
        }
        // The token is lost; the value is read from the next one.
    }
    vxstring value;
    Step step = readAttributeValue(attributeName, attribute.reader, value);
    if (step == STEP_STOP) {
        return STEP_STOP;
    }
    if (step == STEP_CUT_SHORT) {
        // With ENDING_VALUE_DROPPED, any earlier value of the attribute stays. accepted is called
        // in neither case, because the tag ends here.
        if (handlers_.endingValue == ENDING_VALUE_KEPT) {
            handlers_.store(attribute.index, value);
        }
        return STEP_CUT_SHORT;
    }
    handlers_.store(attribute.index, value);
    if (handlers_.accepted) {
        handlers_.accepted(attribute.index);
    }
    return STEP_GO_ON;
}

// "@" name "=" value. Messages name the attribute "@"; a pair whose value
// ended the tag is not recorded.
AttributeLoop::Step AttributeLoop::extraAttribute() {
    vxstring name;
    // The name token is taken as written and is not checked. Only the text ending here is caught.
    code_ = nextToken(lexer_, source_, name);
    if (code_ == TOK_END) {
        missingGreater();
        return STEP_STOP;
    }
    // Passing "@" as the attribute name makes the messages name "@" instead of the extra name.
    Step step = readEquals("@");
    if (step != STEP_GO_ON) {
        return step;
    }
    vxstring value;
    step = readAttributeValue("@", READ_VALUE, value);
    // Only a pair with a proper value reaches extra. A value that ended the tag is not recorded.
    if (step == STEP_GO_ON) {
        handlers_.extra(name, value);
    }
    return step;
}

// An unknown attribute of a pass-through tag: " name" or " name=value".
AttributeLoop::Step AttributeLoop::passedThrough() {
    // run handles ">" before this point, so a nonzero result here means a "<" that was given back
    // to the lexer.
    if (checkTagEnd(context_, lexer_, source_, token_) != 0) {
        missingGreater();
        return STEP_CUT_SHORT;
    }
    vxstring name = token_;
    vxstring text = " ";
    text += name;
    code_ = nextToken(lexer_, source_, token_);
    if (code_ == TOK_END) {
        handlers_.passThrough(text);
        missingGreater();
        return STEP_STOP;
    }
    if (!tokenIs(token_, "=")) {
        handlers_.passThrough(text);
        return STEP_RECHECK;  // no value: the token is the next name (or the ">")
    }
    vxstring value;
    // On STEP_CUT_SHORT or STEP_STOP the text handed over is only " name", without the value. For
    // example, an unknown align=left gives " align=left", while the same name whose value ended
    // the tag gives " align".
    Step step = readAttributeValue(name, READ_VALUE, value);
    if (step == STEP_GO_ON) {
        text += "=";
        text += value;
    }
    handlers_.passThrough(text);
    return step;
}

AttributeLoop::Step AttributeLoop::unknownToken() {
    switch (handlers_.unknown) {
        // This branch does no "<" check, so a "<" is skipped like any other token and the loop
        // keeps reading until ">" or the text's end.
        case UNKNOWN_ILLEGAL_ONCE:
            if (!illegalReported_) {
                illegalReported_ = 1;
                reportTagMessage(parse_, tag_message::kIllegalParameter);
            }
            return STEP_GO_ON;
        case UNKNOWN_SKIP_TO_GT:
            return STEP_GO_ON;
        case UNKNOWN_SKIP:
        default:
            if (tokenIs(token_, "<")) {
                // The return value is not needed: the token is "<", so checkTagEnd gives it back
                // and reports 2.
                checkTagEnd(context_, lexer_, source_, token_);  // the next tag starts there
                missingGreater();
                return STEP_CUT_SHORT;
            }
            return STEP_GO_ON;
    }
}

AttrLoopEnd AttributeLoop::run() {
    code_ = nextToken(lexer_, source_, token_);
    for (;;) {
        if (code_ == TOK_END) {
            missingGreater();
            return ATTR_LOOP_STOP;
        }
        if (tokenIs(token_, ">")) {
            // Only a closed tag skips the rest of its line. A cut-short tag leaves the lexer where
            // the "<" or the value stopped.
            skipRestOfLine(lexer_, source_);
            return ATTR_LOOP_CLOSED;
        }
        Step step;
        // lookup is asked first, so extra, passThrough and the unknown policy only ever see tokens
        // it reports with index -1.
        AttrLookup attribute = handlers_.lookup(token_);
        if (attribute.index >= 0) {
            step = knownAttribute(attribute);
        } else if (handlers_.extra && tokenIs(token_, "@")) {
            step = extraAttribute();
        } else if (handlers_.passThrough) {
            step = passedThrough();
        } else {
            step = unknownToken();
        }
        switch (step) {
            case STEP_STOP:
                return ATTR_LOOP_STOP;
            case STEP_CUT_SHORT:
                return ATTR_LOOP_CUT_SHORT;
            case STEP_RECHECK:
                continue;
            case STEP_GO_ON:
                // STEP_GO_ON means the branch consumed its tokens, so the next candidate name is
                // read here.
                code_ = nextToken(lexer_, source_, token_);
                continue;
        }
    }
}

}  // namespace

AttrLoopEnd runAttributeLoop(const TagParse& parse, const AttrLoopHandlers& handlers) {
    AttributeLoop loop(parse, handlers);
    return loop.run();
}

// Take "Ret|RetVar" and "retvar". The first segment has length 3, not 6, and is skipped. The
// second has length 6 and matches without regard to case, giving 1. An empty token gives 0, so an
// empty segment as in "a||b" never matches.
int nameInList(const char* token, const char* names) {
    if (token == nullptr || names == nullptr) {
        return 0;
    }
    std::size_t length = std::strlen(token);
    if (length == 0) {
        return 0;
    }
    const char* at = names;
    while (*at != '\0') {
        const char* bar = std::strchr(at, '|');
        std::size_t size = bar != nullptr ? static_cast<std::size_t>(bar - at) : std::strlen(at);
        if (size == length && strncasecmp(at, token, length) == 0) {
            return 1;
        }
        // The bar is stepped over only if one follows. A trailing bar leaves the scan at the NUL,
        // which ends the loop.
        at += size;
        if (*at == '|') {
            ++at;
        }
    }
    return 0;
}
