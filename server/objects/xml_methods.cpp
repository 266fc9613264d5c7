// The nineteen node methods scripts call on XML nodes (Children, NewChild,
// GetAttribute …), and their dispatcher.
//
// The dispatcher evaluates the arguments first, then takes the document
// lock once for the whole call: the writer side for the methods that change
// the tree (SetText, SetAttribute, NewChild, RemoveChild, SetNodeValue),
// the reader side for the others. The methods themselves never lock.
#include <strings.h>

#include "server/compiler/method_ids.h"
#include "server/compiler/expr_node.h"
#include "server/core/eval_helpers.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"

namespace {

using Id = XmlNodeMethodId;

// How many arguments a method reads at most.
int argumentsRead(int id) {
    // Methods not listed here (TagName, GetText, Attributes, GetNodeType and the other getters)
    // read no argument, so evaluateArguments evaluates none of theirs; arguments past the number a
    // method reads are never evaluated.
    switch (static_cast<Id>(id)) {
        case Id::Children:
        case Id::HasChildNodes:
        case Id::SetText:
        case Id::RemoveChild:
        case Id::SetNodeValue:
            return 1;
        case Id::GetNodesByTagName:
        case Id::GetAttribute:
        case Id::GetAttributeNode:
            return 2;
        case Id::SetAttribute:
            return 3;
        case Id::NewChild:
            return 4;
        default:
            return 0;
    }
}

// Chooses the lock side in callMethod: true takes the writer side for the whole call. A method
// that edits the tree but is missing here would edit it while other requests hold the reader side.
bool changesTree(int id) {
    switch (static_cast<Id>(id)) {
        case Id::SetText:
        case Id::SetAttribute:
        case Id::NewChild:
        case Id::RemoveChild:
        case Id::SetNodeValue:
            return true;
        default:
            return false;
    }
}

// args.count is the number of arguments written in the call, even those past `wanted` or kMax, and
// the methods choose their form by it; only the first min(wanted, written) are evaluated. Example:
// NewChild written with two arguments gives count 2, evaluates both, and NewChild then returns
// true without making a node because count is below 3.
void evaluateArguments(CScriptContext* context, ExprNode* call, int wanted, XmlMethodArgs& args) {
    args.count = call->argCount;
    int n = wanted < call->argCount ? wanted : call->argCount;
    for (int i = 0; i < n && i < XmlMethodArgs::kMax; ++i) {
        ExprNode* expression = call->args ? call->args[i] : nullptr;
        // A null argument expression is skipped: given[i] stays false, so has(i) reports it absent
        // while count still includes it.
        if (!expression)
            continue;
        // The first failing argument stops evaluation; callMethod then fails the whole call,
        // except for HasChildNodes.
        if (!evaluateExpr(context, expression, args.values[i])) {
            args.failed = true;
            return;
        }
        // Every method reads its arguments as texts or numbers. An object's text
        // is taken now: reading an XML node's text takes its document's reader
        // side, which a changing method of the same document would hold as a
        // writer.
        if (args.values[i].type() == VT_OBJECT) {
            // The text is copied into its own string before setString replaces the object value it
            // was read from.
            vxstring text(args.values[i].asCString());
            args.values[i].setString(text);
        }
        args.given[i] = true;
    }
}

}  // namespace

bool CZarvXML::callMethod(CScriptContext* context, ExprNode* call, CScriptValue& out) {
    if (!call)
        return false;
    // Ids outside 1..XmlNodeMethodCount fail before any argument is evaluated or any lock taken.
    int id = call->functionId;
    if (id < 1 || id > XmlNodeMethodCount)
        return false;
    XmlMethodArgs args;
    evaluateArguments(context, call, argumentsRead(id), args);
    if (args.failed && static_cast<Id>(id) != Id::HasChildNodes)
        return false;
    // The document reference is declared before the guard, so it is released only after the guard
    // gives the lock back when the function returns.
    CObjectRef document = lockingDocument();
    ObjectLockGuard lock(document.get(), changesTree(id));
    switch (static_cast<Id>(id)) {
        case Id::Children:
            return Children(context, args, out);
        case Id::GetNodesByTagName:
            return GetNodesByTagName(context, args, out);
        case Id::HasChildNodes:
            return HasChildNodes(context, args, out);
        case Id::TagName:
        case Id::GetNodeName:
            // A shared node's name buffer is read by other requests at once,
            // and its share count has no lock: the value gets a copy.
            if (isShared())
                out.setString(static_cast<const char*>(name()));
            else
                out.setString(name());
            return true;
        case Id::GetText:
            return GetText(context, args, out);
        case Id::SetText:
            return SetText(context, args, out);
        // On failure out keeps its prior value; on success it gets a fresh array of the attribute
        // nodes.
        case Id::Attributes: {
            ValueArray list;
            if (!Attributes(list))
                return false;
            out.setArray(list);
            return true;
        }
        case Id::GetAttribute:
            return GetAttribute(context, args, out);
        case Id::GetAttributeNode:
            return GetAttributeNode(context, args, out);
        case Id::SetAttribute:
            return SetAttribute(context, args, out);
        case Id::NewChild:
            return NewChild(context, args, out);
        case Id::RemoveChild:
            return RemoveChild(context, args, out);
        case Id::GetNodeType:
            nodeTypeName(nodeKind(), out);
            return true;
        case Id::GetNodeValue:
            getTextValue(out);
            return true;
        // Writes this node's own text, while SetText writes the first text child; unlike SetText,
        // a missing argument fails here.
        case Id::SetNodeValue: {
            if (!args.has(0))
                return false;
            const vxstring& text = args.values[0].asString();
            return setText(text.GetBufferPtr(), text.length());
        }
        case Id::GetNameSpaceUri:
            namespaceUriValue(out);
            return true;
        case Id::GetPrefix:
            prefixValue(out);
            return true;
        case Id::GetLocalName:
            localNameValue(out);
            return true;
    }
    // Reached only by an id inside the range that no case handles.
    return false;
}

bool CZarvXML_Node::Children(CScriptContext*, const XmlMethodArgs& args, CScriptValue& out) {
    ValueArray list;
    // No argument lists every child (kind 0); a kind name is matched case-insensitively, and an
    // unknown name selects elements.
    getChildNodes(args.has(0) ? nodeKindFromName(args.text(0)) : 0, list);
    out.setArray(list);
    return true;
}

bool CZarvXML_Node::GetNodesByTagName(CScriptContext*, const XmlMethodArgs& args,
                                      CScriptValue& out) {
    // The name is required; "*" as the name or the namespace URI matches any, and an empty URI
    // text makes collectByName compare qualified names instead.
    if (args.count < 1 || !args.has(0))
        return false;
    std::string wanted = args.text(0);
    std::string uri = args.text(1);
    ValueArray list;
    if (!collectByName(wanted == "*", wanted.c_str(), uri == "*", uri.c_str(), list))
        return false;
    out.setArray(list);
    return true;
}

bool CZarvXML_Node::HasChildNodes(CScriptContext*, const XmlMethodArgs& args, CScriptValue& out) {
    int result = 0;
    // Only this method is reached with failed set: a failed argument gives 0 rather than failing
    // the call.
    if (args.failed) {
        result = 0;
    } else if (!args.has(0)) {
        result = m_children.empty() ? 0 : 1;
    } else {
        // Example: HasChildNodes("text") gives NODE_TEXT, and the loop answers 1 at the first text
        // child.
        int kind = nodeKindFromName(args.text(0));
        for (const CObjectRef& child : m_children) {
            if (static_cast<CZarvXML*>(child.get())->nodeKind() == kind) {
                result = 1;
                break;
            }
        }
    }
    out.setInt(result);
    return true;
}

bool CZarvXML_Node::GetText(CScriptContext*, const XmlMethodArgs&, CScriptValue& out) {
    // Only the first text child is read; CDATA children and text nested deeper are not, and a node
    // with no text child gives an empty text.
    for (const CObjectRef& child : m_children) {
        CZarvXML* node = static_cast<CZarvXML*>(child.get());
        if (node->nodeKind() == NODE_TEXT) {
            node->getTextValue(out);
            return true;
        }
    }
    out.setString("");
    return true;
}

bool CZarvXML_Node::SetText(CScriptContext*, const XmlMethodArgs& args, CScriptValue&) {
    // No argument: success without a change.
    if (!args.has(0))
        return true;
    const vxstring& text = args.values[0].asString();
    CZarvXML* target = nullptr;
    for (const CObjectRef& child : m_children) {
        CZarvXML* node = static_cast<CZarvXML*>(child.get());
        if (node->nodeKind() == NODE_TEXT) {
            target = node;
            break;
        }
    }
    // With no text child a new one is appended (position -1); a text node adds no element level,
    // so createChild fails here only on allocation or insertion.
    if (!target)
        target = createChild("", NODE_TEXT, -1);
    if (!target)
        return false;
    return target->setText(text.GetBufferPtr(), text.length());
}

bool CZarvXML_Node::GetAttribute(CScriptContext* context, const XmlMethodArgs& args,
                                 CScriptValue& out) {
    CScriptValue node;
    // A missing attribute fails the call rather than giving an empty text.
    if (!GetAttributeNode(context, args, node))
        return false;
    static_cast<CZarvXML*>(node.objectRef().get())->getTextValue(out);
    return true;
}

bool CZarvXML_Node::GetAttributeNode(CScriptContext*, const XmlMethodArgs& args,
                                     CScriptValue& out) {
    if (!args.has(0))
        return false;
    // The count of written arguments, not whether the second was evaluated, selects the lookup by
    // local name and namespace URI.
    if (args.count >= 2)
        return findAttributeNs(args.text(0), args.text(1), out);
    CZarvXML* attribute = findAttribute(args.text(0));
    if (!attribute)
        return false;
    out.setObject(attribute);
    return true;
}

bool CZarvXML_Node::SetAttribute(CScriptContext*, const XmlMethodArgs& args, CScriptValue&) {
    // At least two written arguments; a second argument whose expression is absent stores the text
    // of an unset value.
    if (args.count < 2 || !args.has(0))
        return false;
    std::string attrName = args.text(0);
    CScriptValue value;
    if (args.has(1))
        value = args.values[1];
    if (args.count < 3)
        return addAttribute(nullptr, attrName.c_str(), value, false);
    // With a namespace URI: the name is bound to it by a declaration of its
    // own, as if the parser had read it.
    XmlParseState state;
    // Example: SetAttribute("x:id", "7", "urn:a") splits into prefix "x" and local "id", declares
    // x as urn:a in the state, and hands "urn:a:id" to addAttribute as if parsed.
    state.shared = isShared();
    state.namespaces = usesNamespaces();
    std::string prefix, local;
    splitQName(attrName.c_str(), prefix, local);
    std::string uri = args.text(2);
    addNamespaceDecl(state, prefix.c_str(), uri.c_str());
    std::string expanded = uri + ":" + local;
    return addAttribute(&state, expanded.c_str(), value, true);
}

bool CZarvXML_Node::NewChild(CScriptContext*, const XmlMethodArgs& args, CScriptValue& out) {
    // Fewer than three written arguments, or no kind, succeeds without making a node and leaves
    // out unset.
    if (args.count < 3 || !args.has(0))
        return true;
    int kind = nodeKindFromName(args.text(0));
    std::string childName = args.text(1);
    // The fourth argument is the insertion position; when absent, -1 appends.
    int position = args.has(3) ? args.values[3].asInt() : -1;
    CZarvXML* node = createChild(childName.c_str(), kind, position);
    if (!node)
        return false;
    // The child is already in the tree when its text is set, so a failure here returns false with
    // the child kept.
    if (args.has(2)) {
        const vxstring& text = args.values[2].asString();
        if (!node->setText(text.GetBufferPtr(), text.length()))
            return false;
    }
    out.setObject(node);
    return true;
}

bool CZarvXML_Node::RemoveChild(CScriptContext*, const XmlMethodArgs& args, CScriptValue&) {
    if (!args.has(0))
        return true;
    // An out-of-range position is ignored by removeChildAt and the call still succeeds.
    removeChildAt(args.values[0].asInt());
    return true;
}
