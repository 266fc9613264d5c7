// SOAP value encoding: one SoapParam as an encoded element of an envelope
// body.
#include <strings.h>

#include <cstdio>

#include "server/core/base/utf8_text.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_nesting.h"
#include "server/objects/xml_writer.h"
#include "server/xml/soap_message.h"

namespace {

// Pairs a schema type name with its SOAP type code, so that one table serves lookups in both
// directions.
struct TypeEntry {
    const char* name;
    int code;
};

// Searched linearly in both directions: soapTypeCode matches a name without regard to case, and
// soapTypeName matches a code and takes the first entry that has it.
const TypeEntry kTypes[] = {
    {"string", SOAP_TYPE_STRING},
    {"int", SOAP_TYPE_INT},
    {"long", SOAP_TYPE_LONG},
    {"short", SOAP_TYPE_SHORT},
    {"float", SOAP_TYPE_FLOAT},
    {"double", SOAP_TYPE_DOUBLE},
    {"boolean", SOAP_TYPE_BOOLEAN},
    {"byte", SOAP_TYPE_BYTE},
    {"unsignedShort", SOAP_TYPE_UNSIGNED_SHORT},
    {"unsignedLong", SOAP_TYPE_UNSIGNED_LONG},
    {"unsignedInt", SOAP_TYPE_UNSIGNED_INT},
    {"unsignedByte", SOAP_TYPE_UNSIGNED_BYTE},
    {"date", SOAP_TYPE_DATE},
};

// The item type of an array that names none: the 1999 schema's any-type,
// its items called "item".
constexpr const char* kAnyItemType = "ur-type";
constexpr const char* kAnyItemName = "item";

// A null list means no extra attributes; nested members and array items are always written with
// nullptr here.
void appendAttributes(const XmlAttributePairs* attributes, std::string& out) {
    if (attributes != nullptr)
        appendXmlAttributes(*attributes, out);
}

// Writes one element on a single line, with xsi:type added only when the code has a table name.
// For example, SOAP_TYPE_INT with the value 5 named n in the prefixed style gives <n
// xsi:type="xsd:int">5</n>. The function always returns true.
bool writeScalar(const SoapMessage& message, int level, const char* name, const CScriptValue& value,
                 int typeCode, const XmlAttributePairs* attributes, std::string& out) {
    appendIndent(level, out);
    out += '<';
    out += name;
    std::string typeName, prefix;
    if (soapTypeName(message, typeCode, typeName, prefix)) {
        out += " xsi:type=\"";
        out += prefix;
        out += typeName;
        out += '"';
    }
    appendAttributes(attributes, out);
    out += '>';
    // The value is taken as its string form whatever the type code says; escapeSoapText makes it
    // UTF-8 and escapes it.
    const vxstring& text = value.asString();
    escapeSoapText(text, text.length(), out);
    out += "</";
    out += name;
    out += ">\r\n";
    return true;
}

bool writeArray(const SoapMessage& message, int level, const char* name, const ValueArray& elements,
                int typeCode, const XmlAttributePairs* attributes, std::string& out);

// A structure: its members in member order, each at level + 2.
bool writeStructure(const SoapMessage& message, int level, const char* name,
                    CZarvAttrObject* structure, const XmlAttributePairs* attributes,
                    std::string& out) {
    // A missing member map fails the write before any tag is appended, so no half-open element is
    // left in out.
    MemberTable* table = nullptr;
    if (!structure->memberMap(table) || table == nullptr)
        return false;
    appendIndent(level, out);
    out += '<';
    out += name;
    appendAttributes(attributes, out);
    out += ">\r\n";
    // A null or empty member writes nothing. One value is written as a plain value, and several
    // are written as an array under the member's name. SOAP_TYPE_NONE leaves the type to each
    // value.
    auto writeMember = [&](const char* member, const ValueArray* elements) {
        if (elements == nullptr || elements->empty())
            return true;
        if (elements->size() == 1) {
            return writeSoapValue(message, level + 2, member, elements->front(), SOAP_TYPE_NONE,
                                  nullptr, out);
        }
        return writeArray(message, level + 2, member, *elements, SOAP_TYPE_NONE, nullptr, out);
    };
    // The declared member order wins when present, and names absent from the table are skipped.
    // Otherwise the table's own iteration order is used.
    if (const std::vector<vxstring>* names = structure->memberNames()) {
        for (const vxstring& member : *names) {
            auto found = table->find(static_cast<const char*>(member));
            if (found == table->end())
                continue;
            if (!writeMember(member, found->second.get()))
                return false;
        }
    } else {
        for (const auto& entry : *table) {
            if (!writeMember(entry.first, entry.second.get()))
                return false;
        }
    }
    appendIndent(level, out);
    out += "</";
    out += name;
    out += ">\r\n";
    return true;
}

bool writeObject(const SoapMessage& message, int level, const char* name, const CScriptValue& value,
                 const XmlAttributePairs* attributes, std::string& out) {
    // A null object writes nothing and still counts as success.
    CZarvObject* object = value.objectRef().get();
    if (object == nullptr)
        return true;
    if (object->kind() == OBJ_STRUCTURE) {
        return writeStructure(message, level, name, static_cast<CZarvAttrObject*>(object),
                              attributes, out);
    }
    if (object->kind() == OBJ_XML_NODE) {
        CZarvXML* node = static_cast<CZarvXML*>(object);
        if (node->nodeKind() != NODE_ELEMENT && node->nodeKind() != NODE_DOCUMENT)
            return true;
        // The node's locking document is held by the guard while toXmlText serializes. Text and
        // other non-element nodes are skipped above.
        CObjectRef document = node->lockingDocument();
        ObjectLockGuard lock(document.get(), false);
        return node->toXmlText(level, message.context, name, attributes, out);
    }
    return true;  // record sets, files, sockets: nothing to write
}

// The prefixed style's item type of an array: its own code, else the first
// element's type; an object's name when that has none.
void arrayItemType(const SoapMessage& message, const ValueArray& elements, int typeCode,
                   std::string& prefix, std::string& itemName) {
    // With no code given, the first element's value type is used as the code. An empty array with
    // no code falls through to the object test and then to the any-type.
    int code = typeCode;
    if (code == SOAP_TYPE_NONE && !elements.empty())
        code = elements.front().type();
    if (soapTypeName(message, code, itemName, prefix))
        return;
    if (!elements.empty() && elements.front().type() == VT_OBJECT) {
        CZarvObject* object = elements.front().objectRef().get();
        if (object != nullptr && !object->name().empty()) {
            // "m:" is the prefix that writePrefixed binds on the method element.
            prefix = "m:";
            itemName = static_cast<const char*>(object->name());
            return;
        }
    }
    // The prefix keeps the value soapTypeName set, so in the prefixed style an untyped array of
    // three reads arrayType="xsd:ur-type[3]".
    itemName = kAnyItemType;
}

bool writeArray(const SoapMessage& message, int level, const char* name, const ValueArray& elements,
                int typeCode, const XmlAttributePairs* attributes, std::string& out) {
    // The plain style has no wrapper. Each element is written as a sibling with the same name and
    // attributes, so three values named x give three <x> elements.
    if (message.plainStyle) {
        for (const CScriptValue& element : elements) {
            if (!writeSoapValue(message, level, name, element, typeCode, attributes, out))
                return false;
        }
        return true;
    }
    std::string prefix, itemType;
    arrayItemType(message, elements, typeCode, prefix, itemType);
    // Any-type items are called "item"; typed items are named after their type, so an int array
    // holds <int> elements.
    std::string itemName = itemType == kAnyItemType ? kAnyItemName : itemType;
    char count[32];
    // The count of items in brackets, such as "[3]"; 32 bytes covers any int.
    std::snprintf(count, sizeof count, "[%d]", static_cast<int>(elements.size()));
    appendIndent(level, out);
    out += '<';
    out += name;
    out += " encodingStyle:arrayType=\"";
    out += prefix;
    out += itemType;
    out += count;
    out += '"';
    appendAttributes(attributes, out);
    out += ">\r\n";
    for (const CScriptValue& element : elements) {
        // Items are indented two more than the array and carry no attributes; the array's type
        // code passes down to each of them.
        if (!writeSoapValue(message, level + 2, itemName.c_str(), element, typeCode, nullptr, out))
            return false;
    }
    appendIndent(level, out);
    out += "</";
    out += name;
    out += ">\r\n";
    return true;
}

}  // namespace

SoapMessage* soapMessageOf(PrintLoopState* parent) {
    return parentAs<SoapMessage>(parent, PARENT_SOAP_MESSAGE);
}

// A null or empty name, or a name not in the table, gives SOAP_TYPE_NONE. Matching ignores case,
// so "INT" gives SOAP_TYPE_INT.
int soapTypeCode(const char* typeName) {
    if (typeName == nullptr || *typeName == '\0')
        return SOAP_TYPE_NONE;
    for (const TypeEntry& entry : kTypes) {
        if (strcasecmp(entry.name, typeName) == 0)
            return entry.code;
    }
    return SOAP_TYPE_NONE;
}

bool soapTypeName(const SoapMessage& message, int code, std::string& name, std::string& prefix) {
    // The prefix is set and the name cleared before the search, so both are written even when the
    // function returns false.
    prefix = message.plainStyle ? "" : "xsd:";
    name.clear();
    for (const TypeEntry& entry : kTypes) {
        if (entry.code == code) {
            name += entry.name;
            return true;
        }
    }
    return false;
}

void escapeSoapText(const char* text, int length, std::string& out) {
    // The envelope is UTF-8; a text that is not comes from a page saved in
    // Latin-1, and goes as the letters it holds there.
    std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (isValidUtf8(text, size)) {
        appendXmlEscaped(text, length, out);
        return;
    }
    // The conversion goes into its own buffer so that escaping sees only UTF-8 text.
    std::string converted;
    appendAsUtf8(text, size, converted);
    appendXmlEscaped(converted.data(), static_cast<int>(converted.size()), out);
}

bool writeSoapValue(const SoapMessage& message, int level, const char* name,
                    const CScriptValue& value, int typeCode, const XmlAttributePairs* attributes,
                    std::string& out) {
    // Structures can hold themselves; the object model's nesting bound ends
    // such a write instead of the stack.
    ObjectNesting nesting;
    // A nesting guard is made on every call. Once the bound is passed this returns false, and each
    // enclosing writer passes the false up and stops.
    if (!nesting.ok())
        return false;
    switch (value.type()) {
        case VT_OBJECT:
            return writeObject(message, level, name, value, attributes, out);
        case VT_ARRAY:
            // A null array writes nothing and succeeds.
            return value.array() == nullptr ||
                   writeArray(message, level, name, *value.array(), typeCode, attributes, out);
        default:
            return writeScalar(message, level, name, value, typeCode, attributes, out);
    }
}

// Parameters are written in message order. The first failure stops the loop and leaves the partial
// text already appended in out.
bool writeSoapParams(const SoapMessage& message, int level, std::string& out) {
    for (const SoapParam& param : message.params) {
        if (!writeSoapValue(message, level, param.name, param.value, param.typeCode,
                            &param.attributes, out)) {
            return false;
        }
    }
    return true;
}
