// The attribute loop every tag parser runs over the attributes of its start
// tag, from the token after the tag name to the tag's ">". There is one loop;
// families differ only in the options below (set by their descriptors, see
// tag_descriptors.h, or directly by parsers that keep their own tables).
//
// The loop asks its caller which attribute a name is; a known attribute's
// value is read with the attribute's reader and handed back as text, an
// unknown token is dealt with as the family's policy says. The messages are
// those every tag shares (tag_messages.h):
//   "Missing = after %s in %s", "Missing expression for %s in %s",
//   "Missing > in %s", "Illegal parameter in %s".
#pragma once

#include <functional>

#include "common/vxstring.h"
#include "server/compiler/tag_dispatcher.h"

// How an attribute's value is read.
enum AttrReader : int {
    READ_VALUE = 0,            // readValue, quotes kept
    READ_SIGNED_VALUE = 1,     // readSignedValue, quotes kept
    READ_UNQUOTED_SIGNED = 2,  // readSignedValue, quotes dropped
};

// What becomes of a value that ends the tag (">" or "<" read where a value
// belongs; "Missing expression for %s in %s" is reported either way). Each
// family keeps the rule it has always had.
enum EndingValue : int {
    ENDING_VALUE_DROPPED =
        0,                  // the attribute stays as it was (print, mail, print table, data tags)
    ENDING_VALUE_KEPT = 1,  // the attribute holds ">" or "<" as read (XML, SOAP, utility tags)
};

// What the loop does with a token that is no attribute name of the tag.
enum UnknownTokenPolicy : int {
    UNKNOWN_SKIP = 0,          // skipped silently; a "<" reports "Missing > in %s" and ends the tag
    UNKNOWN_ILLEGAL_ONCE = 1,  // "Illegal parameter in %s" for the first only; no "<" check
    UNKNOWN_SKIP_TO_GT = 2,    // everything, "<" included, skipped up to ">"
};

// What the caller says about a token met where an attribute name may stand.
struct AttrLookup {
    int index = -1;  // the caller's attribute index; -1 for an unknown token
    AttrReader reader = READ_SIGNED_VALUE;
    const char* flagValue = nullptr;  // non-null: the name may stand alone and then takes this text
};

// How the loop ended.
enum AttrLoopEnd : int {
    ATTR_LOOP_STOP = 0,       // the text ended inside the tag: the parser gives 0
    ATTR_LOOP_CLOSED = 1,     // ">" read; the rest of its line was skipped
    ATTR_LOOP_CUT_SHORT = 2,  // ended by "<" or a missing value; nothing skipped
};

struct AttrLoopHandlers {
    // Which attribute a token is (names compared without regard to case).
    std::function<AttrLookup(const char* token)> lookup;
    // Stores the text read for attribute `index` (the last one read wins).
    std::function<void(int index, const vxstring& value)> store;
    // Optional: called after a value has been stored and the tag goes on
    // (not for a value that ended the tag), e.g. kelcheck's code-source flag.
    std::function<void(int index)> accepted;
    // Optional: the tag takes extra attributes written "@" name "=" value;
    // each complete pair is handed over in source order.
    std::function<void(const vxstring& name, const vxstring& value)> extra;
    // Optional: unknown attributes are not skipped but handed over as text
    // (one blank, the name as written and, with a value, "=" and the value).
    std::function<void(const vxstring& text)> passThrough;
    // The family's rule for a value that ends the tag. The statement tags'
    // scan (print, mail, print table, struct) relies on this default.
    EndingValue endingValue = ENDING_VALUE_DROPPED;
    UnknownTokenPolicy unknown = UNKNOWN_SKIP;
};

// Reads from the parse's lexer; messages name the parse's tag.
AttrLoopEnd runAttributeLoop(const TagParse& parse, const AttrLoopHandlers& handlers);

// 1 when `token` is one of the names in `names` ("Ret|RetVar"), compared
// without regard to case.
int nameInList(const char* token, const char* names);
