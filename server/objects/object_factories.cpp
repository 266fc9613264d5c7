/*
 * Creates attribute structures, XML documents and socket objects, each taking its shared flag from
 * the scope it is made for. Allocation failure gives null: newAttrObject catches bad_alloc, and
 * newSocketObject uses nothrow new.
 */
#include "server/objects/object_factories.h"

#include <cstring>
#include <new>

#include "server/objects/attr_object.h"
#include "server/objects/resource_objects.h"
#include "server/objects/xml_parse.h"

CZarvAttrObject* newAttrObject(CZarvObject* scope, const char* name) {
    try {
        return new CZarvAttrObject(scope && scope->isShared(), name, true);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CZarvObject* parseXmlText(CZarvObject* scope, const char* rootName, const char* xmlText,
                          int namespaces, const char*, const char*, const char*,
                          bool paramEntities) {
    bool shared = scope && scope->isShared();
    // A null or empty text skips the parser and builds a bare document node that is its own
    // document.
    if (!xmlText || !*xmlText) {
        CZarvXML* root = createXmlNode(NODE_DOCUMENT);
        if (!root)
            return nullptr;
        root->setName(rootName ? rootName : "");
        root->setDocument(root);
        if (namespaces)
            root->setUsesNamespaces(true);
        if (shared)
            root->makeShared();
        return root;
    }
    XmlParseState state;
    state.shared = shared;
    // The length comes from strlen, and the int flag becomes a bool; a parse failure yields null.
    if (!parseXmlDocument(state, xmlText, std::strlen(xmlText), namespaces != 0, paramEntities)) {
        return nullptr;
    }
    return state.root;
}

CZarvSocket* newSocketObject(CZarvObject* scope, int socket, int timeout) {
    CZarvSocket* object = new (std::nothrow) CZarvSocket(scope && scope->isShared());
    if (object == nullptr)
        return nullptr;
    object->setSocket(socket);
    object->setTimeout(timeout);
    return object;
}
