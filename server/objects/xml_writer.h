// The XML text writer's companions (the SOAP writers use them too) and the
// export of a whole document. The element writer itself is the node
// operation CZarvXML_Node::toXmlText.
#pragma once

#include <string>

#include "server/objects/xml_node.h"

class CScriptContext;

// "  " once for every started pair of levels: none for 0 and below, one
// for 1 and 2, two for 3 and 4, and so on.
void appendIndent(int level, std::string& text);
// For each pair in order: a space, the name, ="value" (the value escaped
// as an attribute value).
void appendXmlAttributes(const XmlAttributePairs& pairs, std::string& text);
// Appends the bytes of a text with & < > " ' written as entity references
// and CR as "&#13;" (a reader would read a raw CR as LF).
void appendXmlEscaped(const char* bytes, int n, std::string& text);
// The same for an attribute value, with tab and LF as "&#9;" and "&#10;"
// too (a reader would read them raw as blanks).
void appendXmlAttributeEscaped(const char* bytes, int n, std::string& text);

// The text of a node and everything below it, under the reader side of its
// document's lock: an element is written whole; a document writes its
// element children from level 0 (a document without any writes itself as
// an empty element of its name). False for a leaf node.
bool writeXmlDocumentText(CZarvXML* node, CScriptContext* context, std::string& text);
