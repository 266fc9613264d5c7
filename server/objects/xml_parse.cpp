/*
 * Builds a node tree from XML text with expat. parseXmlDocument makes the document root, registers
 * the callbacks and feeds the text. The callbacks keep `state.current` as the open node, gather
 * character data in `pendingText` until a tag starts or ends, and keep a stack of namespace
 * declarations that the next node created takes. A callback that fails records a reason through
 * stopParse and halts expat; after XML_Parse returns, any stop or parse error frees the partial
 * tree and throws CXMLError with " at line N" appended.
 */
#include "server/objects/xml_parse.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

XML_Parser parserOf(XmlParseState& state) {
    return static_cast<XML_Parser>(state.parser);
}

// Stops expat from inside a callback; the reason becomes the error message
// once XML_Parse has returned.
void stopParse(XmlParseState& state, const char* reason) {
    // Only the first reason is kept, so a later failure in the same callback chain cannot
    // overwrite the message that explains the stop.
    if (!state.stopReason.empty())
        return;
    state.stopReason = reason;
    XML_StopParser(parserOf(state), XML_FALSE);
}

bool stopped(const XmlParseState& state) {
    return !state.stopReason.empty();
}

// Hands the gathered character data to the open node in one piece; with no open node the text is
// dropped.
void flushPendingText(XmlParseState& state) {
    if (state.pendingText.empty() || !state.current) {
        state.pendingText.clear();
        return;
    }
    CZarvXML* current = state.current;
    bool ok = current->addParsedText(&state, state.pendingText.data(),
                                     static_cast<int>(state.pendingText.size()));
    // Puts back the open node as it was before the call, whatever addParsedText left in
    // `state.current`.
    state.current = current;
    state.pendingText.clear();
    if (!ok)
        stopParse(state, XML_ErrorString(XML_ERROR_NO_MEMORY));
}

void XMLCALL onStartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    XmlParseState& state = *static_cast<XmlParseState*>(data);
    if (stopped(state))
        return;
    // Text before a child's start tag belongs to the parent, so it is flushed before the child
    // opens and becomes `current`.
    if (!state.pendingText.empty())
        flushPendingText(state);
    if (stopped(state))
        return;
    // The start tag's line replaces any line noted for earlier text; openParsedNode gives it to
    // the new node and resets it to -1.
    state.pendingLine = static_cast<int>(XML_GetCurrentLineNumber(parserOf(state)));
    // `depth` rises once per element opened and falls once per element closed, so with a limit of
    // L the (L+1)th nested start tag stops the parse before any node is made for it.
    if (state.depth >= kMaxXmlElementDepth) {
        char message[96];
        std::snprintf(message, sizeof message, "element nesting deeper than %d levels",
                      kMaxXmlElementDepth);
        stopParse(state, message);
        return;
    }
    if (!openParsedNode(state, name, attributes, NODE_ELEMENT)) {
        stopParse(state, XML_ErrorString(XML_ERROR_NO_MEMORY));
        return;
    }
    ++state.depth;
}

void XMLCALL onEndElement(void* data, const XML_Char*) {
    XmlParseState& state = *static_cast<XmlParseState*>(data);
    if (stopped(state))
        return;
    // A leaf's text arrives here in one piece; marked as content it is taken
    // whole, and left untrimmed.
    bool exactLeaf = state.exactLeafText && state.current && !state.current->contentStarted() &&
                     !state.pendingText.empty();
    // Marking the leaf as started before the flush makes addParsedText take the text whole;
    // finishElement is then skipped for it.
    if (exactLeaf)
        state.current->setContentStarted(true);
    flushPendingText(state);
    if (stopped(state) || !state.current)
        return;
    if (!exactLeaf)
        state.current->finishElement();
    // Closing returns to the parent, which is also the node later text is added to.
    state.current = state.current->parentNode();
    --state.depth;
}

void XMLCALL onCharacterData(void* data, const XML_Char* bytes, int n) {
    XmlParseState& state = *static_cast<XmlParseState*>(data);
    if (stopped(state))
        return;
    // Notes the line where the gathered text began; it stays until a node takes it or a start tag
    // replaces it.
    if (state.pendingLine < 0) {
        state.pendingLine = static_cast<int>(XML_GetCurrentLineNumber(parserOf(state)));
    }
    // An exception must not pass back through expat's C code, so an append that throws becomes a
    // stop with expat's own out-of-memory message.
    try {
        state.pendingText.append(bytes, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        stopParse(state, XML_ErrorString(XML_ERROR_NO_MEMORY));
    } catch (const std::length_error&) {
        stopParse(state, XML_ErrorString(XML_ERROR_NO_MEMORY));
    }
}

void XMLCALL onStartCdata(void* data) {
    static_cast<XmlParseState*>(data)->inCdata = true;
}

void XMLCALL onEndCdata(void* data) {
    static_cast<XmlParseState*>(data)->inCdata = false;
}

void XMLCALL onStartNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
    addNamespaceDecl(*static_cast<XmlParseState*>(data), prefix, uri);
}

void XMLCALL onEndNamespace(void* data, const XML_Char* prefix) {
    removeNamespaceDecl(*static_cast<XmlParseState*>(data), prefix);
}

void XMLCALL onStartDoctype(void*, const XML_Char*, const XML_Char*, const XML_Char*, int) {}

void XMLCALL onEndDoctype(void*) {}

// Frees the expat handle however the parse ends.
struct ParserHolder {
    XmlParseState& state;
    XML_Parser parser;
    // Runs on the normal return and on each throw, and clears `state.parser` so that nothing
    // afterwards reaches the freed handle through the state.
    ~ParserHolder() {
        if (parser)
            XML_ParserFree(parser);
        state.parser = nullptr;
    }
};

// Names a node made by the parser: the name's buffer of the parse when the
// node stays with one thread, a copy of its own otherwise.
void nameParsedNode(XmlParseState& state, CZarvXML* node, bool shared, const char* name,
                    size_t length) {
    // Shared nodes and empty names get their own copy; an intern that fails also falls back to a
    // copy.
    vxstring* interned = shared || length == 0 ? nullptr : state.names.intern(name, length);
    if (interned)
        node->shareName(*interned);
    else
        node->setName(name);
}

}  // namespace

vxstring* XmlNameTable::intern(const char* name, size_t length) {
    try {
        // The lookup by view needs no temporary string; the map's keys view into each entry's own
        // `text`.
        auto found = m_entries.find(std::string_view(name, length));
        if (found != m_entries.end())
            return &found->second->shared;
        auto entry = std::make_unique<Entry>();
        entry->text.assign(name, length);
        entry->shared << entry->text.c_str();
        // A short vxstring after the stream is how a failed allocation shows, since streaming
        // reports none.
        if (entry->shared.length() != static_cast<int>(length))
            return nullptr;  // no memory for the buffer
        Entry& stored = *entry;
        // The key views `stored.text`, which lives on the heap inside the entry, so it stays valid
        // when the map rebalances or grows.
        m_entries.emplace(std::string_view(stored.text), std::move(entry));
        return &stored.shared;
    } catch (const std::exception&) {
        return nullptr;  // the caller copies the name instead
    }
}

void nameParsedAttribute(XmlParseState& state, CZarvXML* node, bool shared, const char* name) {
    nameParsedNode(state, node, shared, name, std::strlen(name));
}

void addNamespaceDecl(XmlParseState& state, const char* prefix, const char* uri) {
    // A null prefix is the default namespace and is stored as empty. The pending flag lets the
    // next node created take the whole list.
    state.declarations.emplace_back(prefix ? prefix : "", uri ? uri : "");
    state.declarationsPending = true;
}

void removeNamespaceDecl(XmlParseState& state, const char* prefix) {
    const char* wanted = prefix ? prefix : "";
    // Searching from the end removes the latest declaration of the prefix: with xmlns:a declared
    // on an outer and an inner element, ending the inner scope removes only the inner entry.
    for (auto it = state.declarations.rbegin(); it != state.declarations.rend(); ++it) {
        if (it->first == wanted) {
            state.declarations.erase(std::next(it).base());
            return;
        }
    }
}

void resolveExpandedName(const XmlParseState& state, const char* name, std::string& prefix,
                         std::string& uri, std::string& local) {
    // In namespace mode expat passes names as "URI:local" (the ':' separator chosen at creation).
    // With the declaration ("a", "urn:x"), the name "urn:x:item" yields prefix "a", URI "urn:x"
    // and local "item". Declarations with an empty URI are skipped.
    for (const auto& declaration : state.declarations) {
        if (declaration.second.empty())
            continue;
        const char* at = std::strstr(name, declaration.second.c_str());
        if (!at || at[declaration.second.size()] != ':')
            continue;
        prefix = declaration.first;
        uri = declaration.second;
        local = at + declaration.second.size() + 1;
        return;
    }
    // The "xml" prefix is bound by XML itself and never declared, so the
    // parser expands xml:lang and its kin without a declaration to match.
    static const std::string xmlNamespace = "http://www.w3.org/XML/1998/namespace";
    if (std::strncmp(name, xmlNamespace.c_str(), xmlNamespace.size()) == 0 &&
        name[xmlNamespace.size()] == ':') {
        prefix = "xml";
        uri = xmlNamespace;
        local = name + xmlNamespace.size() + 1;
        return;
    }
    // No declared URI matched: the whole name, expanded or not, becomes the local name with no
    // prefix.
    prefix.clear();
    uri.clear();
    local = name;
}

bool createParsedNode(XmlParseState& state, CZarvXML* parent, CZarvXML*& node, bool shared,
                      int kind, const char* name, const char** attributes, bool parserNaming) {
    node = createXmlNode(kind);
    if (!node)
        return false;
    node->setParent(parent);
    // A node takes its parent's document; a parentless node is its own document.
    node->setDocument(parent ? (parent->documentNode() ? parent->documentNode() : parent) : node);
    if (parserNaming) {
        if (state.namespaces && kind == NODE_ELEMENT) {
            std::string prefix, uri, local;
            resolveExpandedName(state, name, prefix, uri, local);
            node->setNames(prefix, uri, local);
            // For example prefix "a" and local "item" give the name "a:item"; no prefix gives the
            // bare local name.
            std::string qualified = prefix.empty() ? local : prefix + ":" + local;
            nameParsedNode(state, node, shared, qualified.c_str(), qualified.size());
        } else {
            nameParsedNode(state, node, shared, name, std::strlen(name));
        }
    } else {
        node->nameNode(name);
    }
    node->setShared(shared);
    // Documents and elements take the attribute values as the parser gives
    // them; a leaf refuses attributes as addAttribute does.
    CZarvXML_Node* element =
        kind == NODE_DOCUMENT || kind == NODE_ELEMENT ? static_cast<CZarvXML_Node*>(node) : nullptr;
    // expat passes attributes as name/value pairs ending with a null name.
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
        const char* value = attributes[i + 1];
        bool added = element ? element->addAttributeText(&state, attributes[i], value,
                                                         static_cast<int>(std::strlen(value)), true)
                             : false;
        if (!added) {
            // The node is freed directly since nothing refers to it yet; attributes already added
            // go with it.
            delete node;  // no reference was taken yet
            node = nullptr;
            return false;
        }
    }
    // Declarations made since the last node go to this one. expat reports namespace declarations
    // before the start tag that carries them, so it is the declaring element that receives them.
    if (state.declarationsPending) {
        node->setNamespaceDeclarations(state.declarations);
        state.declarationsPending = false;
    }
    return true;
}

bool openParsedNode(XmlParseState& state, const char* name, const char** attributes, int kind) {
    CZarvXML* node = nullptr;
    if (!createParsedNode(state, state.current, node, state.shared, kind, name, attributes, true)) {
        return false;
    }
    if (state.current) {
        if (!state.current->addChild(node->name(), node)) {
            // addChild refused the node, so it has no place in the tree and is freed here.
            delete node;
            return false;
        }
        state.current->setContentStarted(true);
    } else {
        // With no open node the new node becomes the root of the tree.
        node->setParent(nullptr);
        node->setDocument(node);
        state.root = node;
    }
    state.current = node;
    if (state.pendingLine >= 1) {
        node->setLineNumber(state.pendingLine);
        state.pendingLine = -1;
    }
    return true;
}

bool parseXmlDocument(XmlParseState& state, const char* text, size_t length, bool namespaces,
                      bool paramEntities) {
    // 1-2. The document root, with a lock when it will be shared.
    CZarvXML* root = nullptr;
    // The root is named through the script naming rules rather than the parser's, and carries no
    // attributes.
    if (!createParsedNode(state, nullptr, root, state.shared, NODE_DOCUMENT, "DOCROOT", nullptr,
                          false)) {
        return false;
    }
    state.root = root;
    state.current = root;
    state.namespaces = namespaces;
    // The lock is made before any child exists; createParsedNode marks each later node shared as
    // it is created.
    if (state.shared)
        root->makeShared();
    // 3-4. The parser and its callbacks. No handler for external entities:
    // a DOCTYPE never makes the server fetch anything.
    if (namespaces)
        root->setUsesNamespaces(true);
    XML_Parser parser = namespaces ? XML_ParserCreateNS(nullptr, ':') : XML_ParserCreate(nullptr);
    ParserHolder freeLater{state, parser};
    if (!parser) {
        delete root;
        state.root = nullptr;
        throw CXMLError("out of memory at line 0", 0);
    }
    state.parser = parser;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStartElement, onEndElement);
    XML_SetCharacterDataHandler(parser, onCharacterData);
    XML_SetCdataSectionHandler(parser, onStartCdata, onEndCdata);
    XML_SetDoctypeDeclHandler(parser, onStartDoctype, onEndDoctype);
    // Parameter entities are read only when the caller asks for them.
    XML_SetParamEntityParsing(
        parser, paramEntities ? XML_PARAM_ENTITY_PARSING_ALWAYS : XML_PARAM_ENTITY_PARSING_NEVER);
    if (namespaces)
        XML_SetNamespaceDeclHandler(parser, onStartNamespace, onEndNamespace);
    // 5. Blanks before an XML declaration would make it invalid.
    while (length > 0 && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) {
        ++text;
        --length;
    }
    try {
        // The reservation is capped at 1 MiB; a failure is ignored because each append still grows
        // the buffer on its own.
        state.pendingText.reserve(length < (1u << 20) ? length : (1u << 20));
    } catch (const std::exception&) {
    }
    // 6. The text, final; in pieces only when it exceeds expat's int length.
    XML_Status status = XML_STATUS_OK;
    // A text of INT_MAX/2 + 10 bytes is fed as INT_MAX/2 bytes, not final, then 10 bytes, final; a
    // text within the limit goes in one final call.
    do {
        int piece =
            length > static_cast<size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(length);
        bool last = static_cast<size_t>(piece) == length;
        status = XML_Parse(parser, text, piece, last ? XML_TRUE : XML_FALSE);
        text += piece;
        length -= static_cast<size_t>(piece);
    } while (status == XML_STATUS_OK && length > 0);
    // 7. Failure: the message, the line, the partial tree released.
    if (status != XML_STATUS_OK || stopped(state)) {
        int line = static_cast<int>(XML_GetCurrentLineNumber(parser));
        // After stopParse, our own reason is used instead of expat's generic error for the stopped
        // parse.
        std::string reason = stopped(state)
                                 ? state.stopReason
                                 : std::string(XML_ErrorString(XML_GetErrorCode(parser)));
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, " at line %d", line);
        reason += suffix;
        // The state's pointers are cleared before the delete so that none of them is left pointing
        // into the freed tree.
        state.root = nullptr;
        state.current = nullptr;
        delete root;  // holds no reference; its subtree goes with it
        throw CXMLError(reason.c_str(), line);
    }
    return true;
}
