// The attribute loop every tag parser runs over the attributes of its start
// tag, from the token after the tag name to the tag's ">".
//
// The loop asks its caller which attribute a name is; a known attribute's
// value is read with the attribute's reader and handed back as text, an
// unknown token is skipped (a "<" ends the tag: its ">" is missing). The
// messages are those every tag shares:
//   "Missing = after %s in %s", "Missing expression for %s in %s",
//   "Missing > in %s".
#pragma once

#include <functional>

#include "common/vxstring.h"
#include "server/compiler/compile_context.h"

// How an attribute's value is read.
enum AttrReader : int {
    READ_VALUE = 0,            // readValue, quotes kept
    READ_SIGNED_VALUE = 1,     // readSignedValue, quotes kept
    READ_UNQUOTED_SIGNED = 2,  // readSignedValue, quotes dropped
};

// What the caller says about a token met where an attribute name may stand.
struct AttrLookup {
    int index = -1;            // the caller's attribute index; -1 for an unknown token
    AttrReader reader = READ_SIGNED_VALUE;
    const char* flagValue = nullptr;  // non-null: the name may stand alone and then takes this text
};

// How the loop ended.
enum AttrLoopEnd : int {
    ATTR_LOOP_STOP = 0,          // the text ended inside the tag: the parser gives 0
    ATTR_LOOP_CLOSED = 1,        // ">" read; the rest of its line was skipped
    ATTR_LOOP_CUT_SHORT = 2,     // ended by "<" or a missing value; nothing skipped
};

struct AttrLoopHandlers {
    // Which attribute a token is (names compared without regard to case).
    std::function<AttrLookup(const char* token)> lookup;
    // Stores the text read for attribute `index` (the last one read wins).
    std::function<void(int index, const vxstring& value)> store;
};

AttrLoopEnd runAttributeLoop(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                             const char* source, const AttrLoopHandlers& handlers);
