// The SOAP tags at run time: kelSoapCall with kelSoapParam (the client
// side, soap_call_exec.cpp), kelSoapDecode and kelSoapResponse (the server
// side, soap_service_exec.cpp), and the fault the error handling writes
// when a script serving a SOAP request fails.
#pragma once

#include <string>

#include "common/vxstring.h"
#include "server/objects/xml_node.h"

class CScriptContext;
class CZarvAttrObject;
class CZarvXML;
class httpClient;
struct ExprNode;
struct Instruction;
struct PrintLoopState;
struct SoapMessage;

int execKelSoapCall(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);
int execKelSoapParam(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);
int execKelSoapResponse(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState* loopState);
int execKelSoapDecode(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);

// The extra attributes of a SOAP tag: the count in `countSlot`, then one
// (name, value) slot pair each, evaluated as texts. False when one fails.
bool evaluateSoapExtras(CScriptContext* context, const Instruction* instruction, int countSlot,
                        XmlAttributePairs& out);

// What one call sends with, beside the message.
struct SoapCallSettings {
    vxstring soapAction;
    vxstring user;
    vxstring password;
    int secure = 0;
    vxstring certificateFile;  // physical paths, already resolved
    vxstring keyFile;
    int verifyServer = 2;
    int debug = 0;
    int timeout = -1;  // -1: the client's own
};

// An httpsClient when `secure` is non-zero or `url` is an https one, else
// an httpClient; the caller deletes it (destroyHttpClient).
httpClient* newSoapHttpClient(const char* url, int secure);

// Sends the message and fills `result` (ReplyEnvelope, ReplyHttpHeader, the
// decoded answer, Status), or adds ErrorCode and ErrorMsg and gives false.
// `sentMessage` (a variable name node, or null) receives the request head
// and the envelope, also when the sending failed.
bool postSoapCall(CScriptContext* context, ExprNode* sentMessage, const SoapMessage& message,
                  CZarvAttrObject* result, const SoapCallSettings& settings);

// Fills `target` (a new document) from a posted request envelope: Header
// (when the request has one), Method and Parameters. With a schema path the
// body is validated first. Raises CSoapError; false (no text) when an
// element cannot be made.
bool decodeSoapRequest(CScriptContext* context, const char* requestText, CZarvXML* target,
                       std::string& methodName, const char* schemaPath);

// Answers the request with a "SOAP-ENV:Server" fault holding `errorText`,
// status 500, unless a SOAP reply was written already.
void writeSoapFaultForError(CScriptContext* context, const char* errorText);

// Status, content type and length of the reply; marks the reply written.
void setSoapReplyHead(CScriptContext* context, int fault, int contentLength);
// Writes the pending header block (into `capture` too when given) while the
// page output is held back.
void flushSoapReplyHeaders(CScriptContext* context, vxstring* capture);
