// The ids of the methods a compiled call may carry: those of an XML node
// and the one of array and object values. As with the built-in functions
// (builtin_ids.h), the numbers are the contract between the compiler and the
// runtime; each table is one X-macro list below, and its enumerators and name
// table are generated from it. They have a header of their own so that a new
// built-in function leaves the files that name a method as they are.
#pragma once

#include "server/compiler/builtin_names.h"

// clang-format off
#define ZARV_XML_NODE_METHODS(X) \
    X(Children, 1) \
    X(GetNodesByTagName, 2) \
    X(HasChildNodes, 3) \
    X(TagName, 4) \
    X(GetText, 5) \
    X(SetText, 6) \
    X(Attributes, 7) \
    X(GetAttribute, 8) \
    X(GetAttributeNode, 9) \
    X(SetAttribute, 10) \
    X(NewChild, 11) \
    X(RemoveChild, 12) \
    X(GetNodeName, 13) \
    X(GetNodeType, 14) \
    X(GetNodeValue, 15) \
    X(SetNodeValue, 16) \
    X(GetNameSpaceUri, 17) \
    X(GetPrefix, 18) \
    X(GetLocalName, 19)
// clang-format on

// clang-format off
#define ZARV_OBJECT_METHODS(X) \
    X(At, 50)
// clang-format on

#define ZARV_ID_ENUMERATOR(name, id) name = id,
enum class XmlNodeMethodId : int { ZARV_XML_NODE_METHODS(ZARV_ID_ENUMERATOR) };
enum class ObjectMethodId : int { ZARV_OBJECT_METHODS(ZARV_ID_ENUMERATOR) };
#undef ZARV_ID_ENUMERATOR

#define ZARV_ID_ENTRY(name, id) {#name, id},
inline constexpr BuiltinNameEntry XmlNodeMethodTable[] = {ZARV_XML_NODE_METHODS(ZARV_ID_ENTRY)};
inline constexpr BuiltinNameEntry ObjectMethodTable[] = {ZARV_OBJECT_METHODS(ZARV_ID_ENTRY)};
#undef ZARV_ID_ENTRY

inline constexpr int XmlNodeMethodCount =
    sizeof(XmlNodeMethodTable) / sizeof(XmlNodeMethodTable[0]);
inline constexpr int ObjectMethodCount = sizeof(ObjectMethodTable) / sizeof(ObjectMethodTable[0]);
