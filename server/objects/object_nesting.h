// How deeply the deep operations of the object model (clone, copy, text form,
// sharing) are nested on this thread. A script can make a structure hold
// itself, and those operations recurse through the objects a structure holds;
// past the text form's limit they fail instead of overflowing the stack.
#pragma once

class ObjectNesting {
public:
    ObjectNesting();
    ~ObjectNesting();
    ObjectNesting(const ObjectNesting&) = delete;
    ObjectNesting& operator=(const ObjectNesting&) = delete;

    // False when this level lies beyond kMaxValueNesting, or an enclosing
    // operation has already hit the limit; the operation must then give up at
    // once.
    bool ok() const { return m_ok; }
    // True once any level of the current outermost operation on this thread
    // has hit the limit. An operation that got a null or partial result from a
    // nested call checks it to tell "failed" from "not supported". Cleared when
    // the outermost level ends.
    static bool exceeded();

private:
    bool m_ok;
};
