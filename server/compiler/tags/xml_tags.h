// The XML tags, compile side.
//
//   OP_XML_PARSE 94 (block): XmlDoc, DomRoot (a name), EnableNameSpace (bare
//   0), Version ("1.0"), Encoding ("UTF-8"), Standalone ("yes"), Ret (read
//   unquoted), Schema, Password. The slots are compiled first, then the end
//   tag is found (nested kelXmlParse tags counted, the token after "<"
//   looked at again, the end tag's indentation left out), then the
//   instruction is emitted; the body always compiles with #expr# output, as
//   it builds the XML text.
//   OP_XML_NODE 96: Name (a name, required: without it nothing is emitted),
//   EnableNameSpace (bare 0).
//   OP_XML_EXPORT 95: DomRoot, ToVar (unquoted), ToFile, ToPassword, Ret
//   (unquoted); its DomRoot message names XmlRoot.
//   OP_XML_TO_QUERY 101: QueryName (a name), XmlNode, TagName, Ret
//   (unquoted); the messages of XmlNode and TagName name XmlRoot and
//   NodeName.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int parseXmlNodeTag(TagParse& parse);
int findXmlParseEnd(const TagParse& parse, int& endPosition);
