// The XML tags at run time: kelXmlParse, kelXmlNode, kelXmlExport and
// kelXMLToQuery, and createXmlVariable, which the SOAP decoding tag uses
// too.
#pragma once

#include "common/vxstring.h"
#include "server/core/base/object_ref.h"

class CScriptContext;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

// The message (with " at line %d") and line of a text that did not parse.
struct XmlParseError {
    vxstring message;
    int line = 0;
};

// Parses the text into a new XML document (an empty text makes an empty
// document named after the variable) and stores it in the variable the
// target node designates, as kelStruct stores a structure: a shared name
// into the shared scope under its lock, a PARAM. name bound by reference
// into the caller's variable, any other name through the owning scope. The
// caller's reference to the document (the variable holds another), or null:
// a parse failure fills `error`.
CObjectRef createXmlVariable(CScriptContext* context, ExprNode* target, const char* text,
                             int namespaces, const char* version, const char* encoding,
                             const char* standalone, XmlParseError& error);

int execKelXmlParse(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);
int execKelXmlNode(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execKelXmlExport(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);
int execKelXmlToQuery(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);
