#include "server/objects/object_factories.h"

#include <new>

#include "server/objects/attr_object.h"

CZarvAttrObject* newAttrObject(CZarvObject* scope, const char* name) {
  try {
    return new CZarvAttrObject(scope && scope->isShared(), name, true);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
