// What the error handling needs of the SOAP server side before it lands.
#pragma once

#include <string>
#include <vector>

class CScriptContext;

// Answers a SOAP request with a fault built from the ERROR structure and the
// collected text. Stand-in: records the fault text.
void writeSoapFaultForError(CScriptContext* context, const char* faultText);

// The fault texts the stand-in was given, oldest first (tests).
std::vector<std::string> recordedSoapFaults();
void clearRecordedSoapFaults();
