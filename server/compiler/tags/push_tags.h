// kelpushpage: one part of a server-push page, a block.
//
//   OP_PUSHPAGE 74: ContentType ("text/html"; compiled also when given
//   empty, which clears the part's type), and the word written in the end
//   tag after its name (</kelpushpage Exit> marks the last part), compiled
//   when there is one.
//
// The end is found before the slots compile, because the end word fills
// one. Nested kelpushpage blocks are counted silently. A header statement.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int parsePushPageTag(TagParse& parse);
int compilePushPageAttrs(const TagParse& parse, const vxstring& contentType,
                         const vxstring& endWord);
// 1 with the body's end and the end word (empty when the end tag has none);
// the lexer then stands after the end tag.
int findPushPageEnd(const TagParse& parse, int& endPosition, vxstring& endWord);
