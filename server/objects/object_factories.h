// Factories of script objects. A new object takes the shared flag of the scope
// or structure it is created for, so an object made for a shared variable is
// shared from its first moment. Each returns the object with no reference
// (the value or variable that stores it takes the first), or null.
#pragma once

class CZarvObject;
class CZarvSocket;
class CZarvAttrObject;

// A structure of that name with a member-name list.
CZarvAttrObject* newAttrObject(CZarvObject* scope, const char* name);

// A new XML document whose nodes take the scope's shared flag (a shared one
// gets its lock): for an empty text a document node named `rootName` without
// children, otherwise the text parsed by parseXmlDocument (names in expanded
// form when `namespaces` is set; parameter entities only with
// `paramEntities`, which the schema reader alone sets). Raises CXMLError for
// a text that is not well-formed; null when the document cannot be made.
// The declaration values are accepted for the callers' sake; the writer
// adds no declaration.
CZarvObject* parseXmlText(CZarvObject* scope, const char* rootName, const char* xmlText,
                          int namespaces, const char* version = nullptr,
                          const char* encoding = nullptr, const char* standalone = nullptr,
                          bool paramEntities = false);

// A socket object holding a connected descriptor and its time-out.
CZarvSocket* newSocketObject(CZarvObject* scope, int socket, int timeout);
