/*
 * Wraps a bridged Java reference as a script object. bindClass binds a class by name.
 * callNamedMethod, getMemberByRef and setMemberByRef then forward to the bridge's call and field
 * functions, each inside a fresh JavaEnvScope. resolveObject walks a variable path one part at a
 * time, calling a method or reading a field, and goes on only while each result is another
 * wrapper. The free functions add the factory newJavaObject, the string, double and boolean
 * readings installed through kJavaValueReading, and the array conversions in both directions.
 */
#include "server/objects/java_wrapper.h"

#include <cstring>

#include "server/compiler/expr_node.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/java_objects.h"

namespace {

// A value holding a wrapper reads as the Java object's string form,
// doubleValue and booleanValue, and counts as a number when doubleValue reads.
const ObjectValueReading kJavaValueReading = {javaToString, javaToDouble, javaToBoolean, true};

}  // namespace

CZarvJavaWrapper::CZarvJavaWrapper() : CZarvObject(OBJ_JAVA_WRAPPER) {
    // Both constructors install the same reading table, so any wrapper's value conversion goes
    // through javaToString, javaToDouble and javaToBoolean.
    setValueReading(&kJavaValueReading);
}

CZarvJavaWrapper::CZarvJavaWrapper(bool shared) : CZarvObject(OBJ_JAVA_WRAPPER, nullptr, shared) {
    setValueReading(&kJavaValueReading);
}

CZarvJavaWrapper::~CZarvJavaWrapper() {
    // A wrapper that was never bound, or whose binding failed, has nothing to free, so no scope is
    // opened.
    if (m_ref == nullptr)
        return;
    // Also inside a call: the scope nests, and the thread stays attached.
    JavaEnvScope scope;
    freeJavaRef(scope, m_ref);
    m_ref = nullptr;
}

bool CZarvJavaWrapper::bindClass(const char* className) {
    JavaEnvScope scope;
    // The name is stored before binding, so it is kept even when the class lookup fails.
    m_className = className;
    m_ref = newJavaClassRef(scope, className);
    // Success is judged only by whether the bridge returned a reference.
    return m_ref != nullptr;
}

bool CZarvJavaWrapper::callNamedMethod(CScriptContext* context, const char* method, ExprNode** args,
                                       int argCount, CScriptValue& out) {
    // An unbound wrapper or a null method name fails without touching out.
    if (m_ref == nullptr || method == nullptr)
        return false;
    JavaEnvScope scope;
    // Exactly "init": any other spelling is an ordinary method name.
    if (std::strcmp(method, "init") == 0) {
        bool constructed = callJavaConstructor(scope, m_ref, args, argCount, context);
        // out mirrors the return flag: 1 when the constructor ran, 0 when it did not.
        out.setInt(constructed ? 1 : 0);
        return constructed;
    }
    return callJavaMethodByName(scope, m_ref, method, args, argCount, context, out);
}

// The context and index are ignored; the field name is the node's text.
bool CZarvJavaWrapper::getMemberByRef(CScriptContext*, ExprNode* ref, int, CScriptValue& out) {
    if (m_ref == nullptr || ref == nullptr)
        return false;
    JavaEnvScope scope;
    return getJavaFieldByName(scope, m_ref, ref->text, out);
}

// The whole-array flag and the index are ignored; only the node's text names the field.
bool CZarvJavaWrapper::setMemberByRef(ExprNode* ref, bool, const CScriptValue& value, int) {
    if (m_ref == nullptr || ref == nullptr)
        return false;
    JavaEnvScope scope;
    return setJavaFieldByName(scope, m_ref, ref->text, value);
}

bool CZarvJavaWrapper::resolveObject(CScriptContext* context, VarPathPart* path, CObjectRef& out) {
    // The end of the path yields the wrapper itself, even an unbound one.
    if (path == nullptr) {
        out = this;
        return true;
    }
    if (m_ref == nullptr)
        return false;
    CScriptValue value;
    bool found;
    // For a path a.b(1).c, the part b carries args and is called, while a and c are read as
    // fields.
    if (path->args != nullptr) {
        // "name(...)" in a path: a method call, "init" included.
        found = callNamedMethod(context, path->name, path->args, path->argCount, value);
    } else {
        JavaEnvScope scope;
        found = getJavaFieldByName(scope, m_ref, path->name, value);
    }
    // A non-object result, such as a number, ends the walk as a failure even at the last part,
    // because only objects can be returned through out.
    if (!found || value.type() != VT_OBJECT)
        return false;
    CZarvObject* next = value.objectRef().get();
    // Objects of any other kind stop the walk; only wrappers recurse, and the last one lands in
    // out when path->next is null.
    if (next == nullptr || next->kind() != OBJ_JAVA_WRAPPER)
        return false;
    return next->resolveObject(context, path->next, out);
}

// ---------------------------------------------------------------------------
// The factory and the conversions the rest of the server calls

CZarvObject* newJavaObject(CZarvObject* scope, const char* className) {
    // The shared flag follows the scope; a null scope gives an unshared wrapper.
    auto* wrapper = new CZarvJavaWrapper(scope != nullptr && scope->isShared());
    // When the class lookup fails, the wrapper is deleted here, and the caller gets null rather
    // than an unbound object.
    if (!wrapper->bindClass(className)) {
        delete wrapper;
        return nullptr;
    }
    return wrapper;
}

int isJavaWrapper(CZarvObject* object) {
    return object != nullptr && object->kind() == OBJ_JAVA_WRAPPER ? 1 : 0;
}

namespace {

JavaRef* heldRef(CZarvObject* object) {
    // The kind test decides the cast; null and other kinds give null.
    return isJavaWrapper(object) ? static_cast<CZarvJavaWrapper*>(object)->getJavaRef() : nullptr;
}

// One conversion of the Java object a wrapper holds, inside a scope of its
// own; false when the wrapper holds none.
template <typename Out, typename Convert>
bool convertHeld(CZarvObject* object, Out& out, Convert convert) {
    // The scope is opened before the lookup, so it exists for the whole conversion.
    JavaEnvScope scope;
    JavaRef* ref = heldRef(object);
    // A reference with no current object converts nothing, and out is left as it was.
    if (ref == nullptr || ref->currentObject() == nullptr)
        return false;
    return convert(scope, ref, out);
}

}  // namespace

int javaToString(CZarvObject* object, vxstring& out) {
    return convertHeld(object, out, javaObjectToText) ? 1 : 0;
}

int javaToDouble(CZarvObject* object, double& out) {
    return convertHeld(object, out, javaObjectToDouble) ? 1 : 0;
}

int javaToBoolean(CZarvObject* object, int& out) {
    return convertHeld(object, out, javaObjectToBoolean) ? 1 : 0;
}

bool javaArrayToValue(CZarvObject* wrapper, CScriptValue& out) {
    return convertHeld(wrapper, out, javaArrayToScriptArray);
}

bool valueToJavaArray(const CScriptValue& elementType, int length, const ValueArray* elements,
                      CScriptValue& out) {
    JavaEnvScope scope;
    // This conversion alone checks for a Java environment and fails when there is none.
    if (scope.env() == nullptr)
        return false;
    return scriptArrayToJavaArray(scope, elements, elementType, length, out);
}
