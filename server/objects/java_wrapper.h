// CZarvJavaWrapper: the script object (kind 17) through which a page uses a
// Java object. "init" runs a constructor, other names call methods, members
// read and write public fields, and object results come back as new
// wrappers, so a path can walk from object to object. Every operation runs
// inside its own JavaEnvScope.
#pragma once

#include "common/vxstring.h"
#include "server/objects/java_bridge.h"
#include "server/core/base/zarv_object.h"

class CZarvJavaWrapper : public CZarvObject {
public:
    CZarvJavaWrapper();
    explicit CZarvJavaWrapper(bool shared);
    ~CZarvJavaWrapper() override;

    // Remembers the name and binds the class without an object; false when
    // the class cannot be found.
    bool bindClass(const char* className);
    JavaRef* getJavaRef() const { return m_ref; }
    void setJavaRef(JavaRef* ref) { m_ref = ref; }

    bool resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out) override;
    bool getMemberByRef(CScriptContext* context, ExprNode* ref, int index,
                        CScriptValue& out) override;
    bool setMemberByRef(ExprNode* ref, bool wholeArray, const CScriptValue& value,
                        int index) override;
    bool callNamedMethod(CScriptContext* context, const char* method, ExprNode** args, int argCount,
                         CScriptValue& out) override;

private:
    JavaRef* m_ref = nullptr;
    vxstring m_className;
};
