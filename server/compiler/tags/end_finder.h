// The configurable end finder of block tags: from the lexer's position (just
// behind the start tag) it reads tokens up to the end tag that matches the
// start tag, and gives the position where the body ends.
//
// Every block tag's own finder is one setting of these options; the shared
// finder that refuses nesting (findBlockEnd) is END_NEST_REFUSE with the
// token after the end name unchecked and the end trimmed.
#pragma once

#include "common/vxstring.h"
#include "server/compiler/compile_context.h"

// How the tag's own name opened again inside its body is treated.
enum EndNesting : int {
    END_NEST_COUNT = 0,   // counted silently: each opening needs one more end tag
    END_NEST_REFUSE = 1,  // counted, and each opening reports "Nested %s is not allowed"
    END_NEST_NONE = 2,    // not looked at: the first end tag ends the body
};

// What follows the name of the end tag.
enum EndClose : int {
    END_CLOSE_UNCHECKED = 0,   // one token, read and not looked at
    END_CLOSE_NEEDS_GT = 1,    // must be ">"; anything else makes the search fail
    END_CLOSE_READS_VALUE = 2, // a value is read there and handed back
};

struct EndFinderSpec {
    // The names that open and close the block, "|" between them
    // ("kelprint|kelmail"); null: the tag name as written.
    const char* names = nullptr;
    EndNesting nesting = END_NEST_COUNT;
    EndClose close = END_CLOSE_UNCHECKED;
    // A token after "<" that is neither an own name nor "/" is looked at
    // again (it may be the next "<"); 0: it is passed over.
    int reexamine = 1;
    // The end moved back over the indentation of an end tag alone on its line.
    int trim = 1;
};

// 1 with `endPosition` at the end tag's "<" (moved back over its indentation when `trim` is set) and
// the lexer behind the token after the end tag's name; `closeValue`, when
// given, receives the value read there (END_CLOSE_READS_VALUE). 0 when the
// text ends first or an end tag fails its check; no message but the nesting
// one. The caller sets the lexer's hash mode first (-1: "#" is plain).
int findTagEnd(CompileContext& context, const EndFinderSpec& spec, const char* tagName,
               ScriptLexer& lexer, const char* source, int& endPosition,
               vxstring* closeValue = nullptr);
