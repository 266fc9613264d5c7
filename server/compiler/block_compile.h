// The mechanics every block tag shares: the end of a body moved back over the
// indentation of its end tag, the body compiled in place, and the result a
// block parser gives.
#pragma once

#include "server/compiler/tag_dispatcher.h"

// From the "<" of the tag that ends a body, walks back over spaces, tabs and
// carriage returns; at a line feed the end becomes the position after it,
// at any other character it stays.
void trimBeforeEndTag(CompileContext& context, const char* source, int& bodyEnd);

// Compiles source[bodyStart.position, bodyEnd) as the body (which = 1) or the
// else list (which = 2) of the current instruction: pushBlock, a second lexer
// at `bodyStart`, a NUL at bodyEnd for the duration (the byte is always put
// back), parseBlock with `hashMode`, attachBlockList, popBlock. The result is
// parseBlock's. When the block would be one too many, reports "Too many
// nested blocks in %s" at the body's start and gives 0. `lexer` is the
// caller's (standing after the end tag).
int compileBodyInPlace(const TagParse& parse, const LexerState& bodyStart, int bodyEnd,
                       int hashMode, int which);

// How an end-tag scan treats the tag's own name opened again inside its body.
enum EndTagNesting : int {
    END_TAG_FIRST = 0,   // no nesting: the first end tag ends the body
    END_TAG_COUNT = 1,   // each opening needs one more end tag
    END_TAG_REFUSE = 2,  // as COUNT, and each opening reports "Nested %s is not allowed"
};

// findTagEnd (tags/end_finder.h) with the tag name as written, the token
// after the end tag's name unchecked, and `nesting` as above.
int findEndTag(const TagParse& parse, EndTagNesting nesting, int trim, int& endPosition);

// pushBlock for parsers that build a block list themselves (case and catch
// lists): 1, or the report above and 0 when the block would be one too many.
int pushBlockOrReport(const TagParse& parse);

// What a block parser gives after its bodies: 1 once the compile has failed
// (so that later errors are listed too), otherwise its last body's result.
int blockParserResult(const CompileContext& context, int lastBodyResult);
