// Turning an XML text into a script object, as the XML tags, the SOAP client
// and server and the schema reader ask for it. Until the XML document model
// lands no document can be built: every call gives null, the result of a
// text that does not parse, so callers take their failure path.
#pragma once

class CZarvObject;

// A new XML document (no reference held yet) whose nodes take the shared flag
// of `scope`: for an empty text a document node named `rootName` without
// children, otherwise the text parsed with names in expanded form when
// `namespaces` is set. The declaration values are kept for the document's
// text form. Null when the text does not parse or the document cannot be
// made.
CZarvObject* parseXmlText(CZarvObject* scope, const char* rootName, const char* xmlText,
                          int namespaces, const char* version = nullptr,
                          const char* encoding = nullptr, const char* standalone = nullptr);
