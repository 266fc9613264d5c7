#include "server/objects/object_nesting.h"

#include "server/core/script_value.h"

namespace {

thread_local int t_depth = 0;
thread_local bool t_exceeded = false;

}  // namespace

ObjectNesting::ObjectNesting() : m_ok(++t_depth <= kMaxValueNesting) {
  if (!m_ok) t_exceeded = true;
}

ObjectNesting::~ObjectNesting() {
  if (--t_depth == 0) t_exceeded = false;
}

bool ObjectNesting::exceeded() { return t_exceeded; }
