// The findings of the XML Schema validator, and their report to the page.
//
// Every failure the validator finds in a document, and every failure to
// load the schema itself, is one CSchemaValidateError. The validation
// operations throw it; an element that matched its declaration collects the
// errors found inside it into the validation's error list; the validator
// entry (schema_cache.h) reports the list into the array XML of the page's
// ERROR structure, one element per error with its number, line, node,
// namespace, type and a readable explanation.
#pragma once

#include <vector>

#include "common/vxstring.h"

class CScriptContext;
class CSchemaNode;
class CZarvXML;

// Error codes.
enum SchemaErrorCode : int {
    SCHEMA_ERR_NOT_WELL_FORMED = 1000,    // the text is not XML; text = the parser's message
    SCHEMA_ERR_NOT_LOADED = 1001,         // the schema did not load; text = why
    SCHEMA_ERR_GENERAL = 2000,            // a root failed without a precise error
    SCHEMA_ERR_NAMESPACE = 2001,          // local name matches, namespace differs
    SCHEMA_ERR_UNQUALIFIED = 2002,        // an unqualified element carries a namespace
    SCHEMA_ERR_NAME = 2003,               // local name differs
    SCHEMA_ERR_ELEMENT_COUNT = 2004,      // too few occurrences of an element
    SCHEMA_ERR_SEQUENCE_COUNT = 2005,     // too few occurrences of a sequence
    SCHEMA_ERR_CHOICE_COUNT = 2006,       // too few occurrences of a choice
    SCHEMA_ERR_SIMPLE_CHILDREN = 2007,    // simple content with more than one child
    SCHEMA_ERR_SIMPLE_NOT_TEXT = 2008,    // the one child of simple content is no text
    SCHEMA_ERR_VALUE = 2009,              // the text does not fit the simple type
    SCHEMA_ERR_MISSING_ELEMENT = 2010,    // the children ran out before a required element
    SCHEMA_ERR_UNDECLARED_ROOT = 2011,    // a root element without global declaration
    SCHEMA_ERR_LEFT_OVER = 2012,          // an element left over after the content model
    SCHEMA_ERR_NIL_NOT_EMPTY = 2013,      // an element marked null is not empty
    SCHEMA_ERR_MISSING_ATTRIBUTE = 2014,  // a required attribute is missing
    SCHEMA_ERR_FIXED_VALUE = 2015,        // a fixed attribute value differs
    SCHEMA_ERR_UNDECLARED_ATTRIBUTE = 2016,
    SCHEMA_ERR_TEXT_NOT_ALLOWED = 2017,  // text where the type allows none
    SCHEMA_ERR_NOT_IN_ALL = 2018,        // a child that an all group does not take
};

// One finding: a plain record, copied when thrown and when stored.
struct CSchemaValidateError {
    // A finding of the validation: text empty.
    CSchemaValidateError(int code, CSchemaNode* schemaNode, CZarvXML* xmlNode, int count = 0,
                         CZarvXML* otherXmlNode = nullptr);
    // A finding explained by its own text (1000, 1001, 2000): no nodes.
    CSchemaValidateError(int code, const char* text);
    CSchemaValidateError(const CSchemaValidateError&) = default;
    CSchemaValidateError& operator=(const CSchemaValidateError&) = default;

    // 2007 and 2009: the element's own content is wrong, so the error must
    // stand; any other error may just mean "does not match at this place".
    bool isContentError() const { return code == 2007 || code == 2009; }
    // count as "%d".
    void countText(vxstring& out) const;
    // "\r\nLocated: around line N." for an XML node with a line, else "".
    void locationText(vxstring& out) const;
    // The readable explanation of the finding.
    void explain(vxstring& out) const;

    // Fields in order.
    int code;
    int count = 0;                      // occurrences found, where that matters
    CSchemaNode* schemaNode = nullptr;  // not owned
    CZarvXML* xmlNode = nullptr;        // not owned
    CZarvXML* otherXmlNode = nullptr;   // the node found instead (2006); not owned
    vxstring text;                      // 1000, 1001, 2000
};

// The schema node's display name, in "<...>" when `brackets`, followed by
// " for <name>" of the element concerned when an XML node is given (the
// parent of a text or attribute node).
void describeSchemaNode(CSchemaNode* schemaNode, vxstring& out, CZarvXML* xmlNode, bool brackets);

// Appends the errors, in list order, to the array XML of the request's
// ERROR structure (after the ones reported earlier in the request): ErrorNo,
// LineNo, NodeName, NodeNS, TypeName, Explanation. Never fails towards the
// caller; a structure that cannot be made ends the report.
void reportSchemaError(const std::vector<CSchemaValidateError>& errors, CScriptContext* context);

// Appends each error's explanation and "\r\n" to the text.
void schemaErrorsToText(const std::vector<CSchemaValidateError>& errors, vxstring& text);
