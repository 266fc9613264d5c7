// Factories of script objects. A new object takes the shared flag of the scope
// or structure it is created for, so an object made for a shared variable is
// shared from its first moment. Each returns the object with no reference
// (the value or variable that stores it takes the first), or null.
#pragma once

class CZarvObject;
class CZarvAttrObject;

// A structure of that name with a member-name list.
CZarvAttrObject* newAttrObject(CZarvObject* scope, const char* name);
