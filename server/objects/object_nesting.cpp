#include "server/objects/object_nesting.h"

#include "server/core/base/script_value.h"

namespace {

thread_local int t_depth = 0;
thread_local bool t_exceeded = false;

}  // namespace

// Once one level has hit the limit, every further level of the same
// operation fails at once: an operation that goes on with its next element
// after a failure must not try the whole depth again for each element.
ObjectNesting::ObjectNesting() : m_ok(++t_depth <= kMaxValueNesting && !t_exceeded) {
    if (!m_ok)
        t_exceeded = true;
}

ObjectNesting::~ObjectNesting() {
    if (--t_depth == 0)
        t_exceeded = false;
}

bool ObjectNesting::exceeded() {
    return t_exceeded;
}
