/*
 * Every call returns null, the result of a text that does not parse.
 */
#include "server/objects/xml_seams.h"

CZarvObject* parseXmlText(CZarvObject*, const char*, const char*, int, const char*, const char*,
                          const char*) {
  return nullptr;
}
