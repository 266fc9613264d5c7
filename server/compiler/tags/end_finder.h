// The configurable end finder of block tags: from the lexer's position (just
// behind the start tag) it reads tokens up to the end tag that matches the
// start tag, and gives the position where the body ends.
//
// Every block tag's own finder is one setting of these options; the shared
// finder that refuses nesting (findBlockEnd) is END_NEST_REFUSE with the
// token after the end name unchecked and the end trimmed.
//
// Nested blocks each look for their own end, and each such scan reads the
// rest of its body, which holds the bodies nested in it: a page of N nested
// blocks would be read N times over. So while a body compiles (an
// EndScanScope is open), the first scan of a kind writes down what it read:
// where each "<" stood, at which nesting level, and where the level it
// opened ends. A later scan of the same kind that starts inside that stretch
// takes its answer from there and reads only the end tag (and a branch tag)
// itself, so the lexer ends exactly where a full scan would leave it.
#pragma once

#include "common/vxstring.h"
#include "server/compiler/tag_dispatcher.h"

// How the tag's own name opened again inside its body is treated.
enum EndNesting : int {
    END_NEST_COUNT = 0,   // counted silently: each opening needs one more end tag
    END_NEST_REFUSE = 1,  // counted, and each opening reports "Nested %s is not allowed"
    END_NEST_NONE = 2,    // not looked at: the first end tag ends the body
};

// What follows the name of the end tag.
enum EndClose : int {
    END_CLOSE_UNCHECKED = 0,    // one token, read and not looked at
    END_CLOSE_NEEDS_GT = 1,     // must be ">"; anything else makes the search fail
    END_CLOSE_READS_VALUE = 2,  // a value is read there and handed back
    END_CLOSE_STRAY_TOKEN = 3,  // ">", or one stray token and the token after it
    END_CLOSE_REPORTS = 4,      // one token; when it is not ">", closeMessage is reported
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
    // What was read after the name of an inner end tag is looked at again
    // (it may be the next "<"); 0: it is passed over and the next token read.
    int reexamineClose = 1;
    // The end moved back over the indentation of an end tag alone on its line.
    int trim = 1;
    // Branch tags of the block ("kelelse|kelelseif"): the first one met
    // outside nested blocks is handed back in EndBranch; null: none.
    const char* branchNames = nullptr;
    // Of the branch names, those whose tag takes the token after the name
    // (its ">") and the rest of that line, so that the branch's text starts
    // after them; null: none.
    const char* branchHeadNames = nullptr;
    // The first branch tag of the block's level ends the scan there, with
    // the lexer after its name (the branches of a case list).
    int branchStops = 0;
    // END_CLOSE_REPORTS: the message, "%s" standing for the tag name.
    const char* closeMessage = nullptr;
    // END_NEST_REFUSE: the name the nesting message gives; null: the tag name
    // as written.
    const char* nestedName = nullptr;
};

// The first branch tag of the block's own level.
struct EndBranch {
    int found = 0;
    int tagStart = 0;      // its "<"
    int nameIndex = 0;     // which of branchNames, from 0
    int headTaken = 0;     // a name of branchHeadNames: `afterHead` is set
    LexerState atTag;      // the lexer at its "<", as before reading it
    LexerState afterHead;  // after its ">" and the rest of the line
};

// Scans from the parse's lexer; the parse's tag name is the block's name
// where the end-finder description names none, and the name its messages give.
// 1 with `endPosition` at the end tag's "<" (moved back over its indentation when `trim` is set) and
// the lexer behind the token after the end tag's name; `closeValue`, when
// given, receives the value read there (END_CLOSE_READS_VALUE); `branch`,
// when given, the first branch tag (also when the search fails). With
// branchStops, 1 and branch->found when the scan stopped at a branch tag:
// `endPosition` at its "<" (trimmed likewise), the lexer after its name. 0
// when the text ends first or an end tag fails its check; no message but the
// nesting one and closeMessage. The caller sets the lexer's hash mode first
// (-1: "#" is plain; only then are recorded scans used).
int findTagEnd(const TagParse& parse, const EndFinderSpec& spec, int& endPosition,
               vxstring* closeValue = nullptr, EndBranch* branch = nullptr);

struct EndScanMemo;

// Opened around the compile of a body: the end scans of the same compile and
// text on this thread share their records until the outermost scope closes.
// Scopes of another compile (or text) nest and are set aside meanwhile.
class EndScanScope {
public:
    EndScanScope(const CompileContext& context, const char* source);
    ~EndScanScope();
    EndScanScope(const EndScanScope&) = delete;
    EndScanScope& operator=(const EndScanScope&) = delete;

private:
    EndScanMemo* saved_ = nullptr;
    EndScanMemo* own_ = nullptr;
};
