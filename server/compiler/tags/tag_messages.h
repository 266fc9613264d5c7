// The compile messages the tag parsers share, exact to the character: each
// is one line of the error listing, "%d: " + error prefix + text + error
// suffix + "<BR>\n", written by the compile context's one message writer
// after reportErrorAt has listed the source up to the offending token.
//
// The texts are part of the interface: authors and tools match them. The
// spellings "endded" and "Inproper" are kept as they have always been
// written, typos included.
#pragma once

#include "server/compiler/tag_dispatcher.h"

// The texts inside the frame. A "%s" before " in" is the attribute name as
// written, the last "%s" the tag name as written.
namespace tag_message {
inline constexpr const char kMissingEquals[] = "Missing = after %s in %s";
inline constexpr const char kMissingExpression[] = "Missing expression for %s in %s";
inline constexpr const char kMissingGreater[] = "Missing > in %s";
inline constexpr const char kInproperEnding[] = "Inproper ending of %s";
inline constexpr const char kNotEnded[] = "%s is not endded correctly";
inline constexpr const char kNested[] = "Nested %s is not allowed";
inline constexpr const char kIllegalParameter[] = "Illegal parameter in %s";
inline constexpr const char kMissingParameter[] = "Missing parameter in %s";
inline constexpr const char kTooManyBlocks[] = "Too many nested blocks in %s";
}  // namespace tag_message

// How the "can not be empty" message of a required attribute reads.
enum RequiredForm : int {
    REQUIRED_NO = 0,
    REQUIRED_PARAMETER = 1,  // "<word> parameter can not be empty in %s"
    REQUIRED_STRING = 2,     // "<word> string can not be empty in %s"
};

// Each message is listed at the parse's lexer position and names the parse's
// tag as the page spells it.

// One message naming only the tag: kMissingGreater, kInproperEnding,
// kNotEnded, kNested, kIllegalParameter, kMissingParameter.
void reportTagMessage(const TagParse& parse, const char* text);
// One message naming an attribute and the tag: kMissingEquals, kMissingExpression.
void reportAttributeMessage(const TagParse& parse, const char* text, const char* attributeName);
// "Syntax error with <word> expression in %s": a compile partner's slot.
void reportSlotSyntaxError(const TagParse& parse, const char* word);
// "Syntax error with the <word> expression in %s": tags compiled through
// compileSingleExpr without a partner.
void reportSingleExprSyntaxError(const TagParse& parse, const char* word);
// "<word> parameter can not be empty in %s" or "<word> string can not be
// empty in %s". Nothing for REQUIRED_NO.
void reportRequiredEmpty(const TagParse& parse, RequiredForm form, const char* word);
// A message of a family's own taken exactly as its table writes it (some
// have no " in %s"); every "%s" in it stands for the tag name.
void reportOwnMessage(const TagParse& parse, const char* text);
