// A counted reference to a script object: while a CObjectRef holds an object,
// one of the object's references is its own. The object deletes itself when
// the last reference goes.
//
// References to shared objects may be copied and dropped from any thread (the
// count changes under the process-wide recursive lock); references to objects
// that are not shared stay within one request.
#pragma once

#include "server/core/base/zarv_object.h"

class CObjectRef {
public:
    explicit CObjectRef(CZarvObject* object = nullptr) : m_object(object) {
        if (m_object)
            m_object->addRef();
    }
    CObjectRef(const CObjectRef& other) : CObjectRef(other.m_object) {}
    ~CObjectRef() {
        if (m_object)
            m_object->release();
    }

    CObjectRef& operator=(const CObjectRef& other) { return *this = other.m_object; }

    CObjectRef& operator=(CZarvObject* object) {
        if (object == m_object)
            return *this;
        // Take the new reference before giving the old one back: the old object
        // may be what keeps the new one alive.
        if (object)
            object->addRef();
        CZarvObject* old = m_object;
        m_object = object;
        if (old)
            old->release();
        return *this;
    }

    CZarvObject* get() const { return m_object; }

private:
    CZarvObject* m_object;
};
