#include "server/objects/attr_object.h"

bool CZarvAttrObject::saveRefs(FILE* file, std::vector<CZarvObject*>& pending) {
  return CZarvObject::saveRefs(file, pending);
}
bool CZarvAttrObject::saveData(FILE* file) { return CZarvObject::saveData(file); }
bool CZarvAttrObject::saveToFile(FILE* file) { return CZarvObject::saveToFile(file); }
bool CZarvAttrObject::loadData(FILE* file, int format, std::map<int, CZarvObject*>& identities) {
  return CZarvObject::loadData(file, format, identities);
}
bool CZarvAttrObject::loadFromFile(FILE* file, int format) {
  return CZarvObject::loadFromFile(file, format);
}
