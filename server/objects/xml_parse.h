// XML text into the node model, through expat. One document root named
// "DOCROOT" whose child is the top-level element.
//
// The text comes from outside (pages, SOAP peers, schema files), so the
// parser is hardened: no handler for external entities is registered (a
// DOCTYPE never makes the server read a file or open a connection),
// parameter entities are parsed only when the caller asks (the schema
// reader), expat's amplification limits stay on, and element nesting is
// capped at kMaxXmlElementDepth. A callback that cannot go on (no memory,
// too deep) stops expat; the error is raised once XML_Parse has returned,
// so no exception crosses expat's frames.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/vxstring.h"
#include "server/objects/xml_node.h"

// A text that is not well-formed: the parser's message with " at line %d",
// and that line.
class CXMLError : public std::exception {
public:
    CXMLError(const char* message, int line) : m_message(message), m_line(line) {}
    const vxstring& message() const { return m_message; }
    int line() const { return m_line; }
    const char* what() const noexcept override { return m_message; }

private:
    vxstring m_message;
    int m_line;
};

// The names of one parse, each held once: the nodes of a name share its
// buffer instead of copying it.
class XmlNameTable {
public:
    // The table's string for the name (the name itself stays the caller's);
    // null when memory runs out.
    vxstring* intern(const char* name, size_t length);

private:
    struct Entry {
        std::string text;
        vxstring shared;
    };
    std::unordered_map<std::string_view, std::unique_ptr<Entry>> m_entries;
};

// What the callbacks share during one parse (usually on the caller's stack).
struct XmlParseState {
    CZarvXML* root = nullptr;  // the document being built; the caller's after the parse
    void* parser = nullptr;    // the expat handle while a parse runs
    int pendingLine = -1;
    std::string pendingText;
    CZarvXML* current = nullptr;
    bool shared = false;
    bool inCdata = false;
    bool namespaces = false;
    XmlNamespaceList declarations;
    bool declarationsPending = false;
    // An element without child elements keeps its text as it came, blanks
    // around it included (a SOAP value); otherwise that text is trimmed.
    bool exactLeafText = false;
    // Why a callback stopped the parser (empty: it did not).
    std::string stopReason;
    int depth = 0;  // element levels open
    // Names of the nodes made by the parser; not used for a shared document,
    // whose nodes are reached by several threads.
    XmlNameTable names;
};

// Parses the whole text into state.root, a new document that holds no
// reference yet (the caller stores it or deletes it). True, or raises
// CXMLError (the partial tree freed); false only when the document root
// cannot be created. `paramEntities`: parse parameter entities (the schema
// reader only).
bool parseXmlDocument(XmlParseState& state, const char* text, size_t length, bool namespaces,
                      bool paramEntities = false);

// The common node-creation step of the parser and of script-made nodes.
bool createParsedNode(XmlParseState& state, CZarvXML* parent, CZarvXML*& node, bool shared,
                      int kind, const char* name, const char** attributes, bool parserNaming);
bool openParsedNode(XmlParseState& state, const char* name, const char** attributes, int kind);
void resolveExpandedName(const XmlParseState& state, const char* name, std::string& prefix,
                         std::string& uri, std::string& local);
void addNamespaceDecl(XmlParseState& state, const char* prefix, const char* uri);
// Names an attribute node made from the parser's name: it shares the parse's
// buffer of the name, or copies it when `shared` (several threads reach it).
void nameParsedAttribute(XmlParseState& state, CZarvXML* node, bool shared, const char* name);
void removeNamespaceDecl(XmlParseState& state, const char* prefix);
