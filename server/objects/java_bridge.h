// The working half of the Java bridge: a class's public methods,
// constructors and fields read through reflection, the overload that fits a
// script's arguments, script values converted to Java values and back,
// constructor and method calls, field reads and writes, and arrays.
//
// Every operation takes the JavaEnvScope of the operation it belongs to,
// returns false on failure and leaves the reason in the scope's error text.
#pragma once

#include <jni.h>

#include <mutex>
#include <vector>

#include "common/vxstring.h"
#include "server/core/base/script_value.h"
#include "server/objects/java_vm.h"

class CScriptContext;
struct ExprNode;

// What a Java wrapper holds: the class and, once constructed or when it came
// back from Java, the object.
struct JavaRef {
    jobject object = nullptr;        // global reference; null while only the class is bound
    JavaClassInfo* clazz = nullptr;  // counted
    // A wrapper in the shared scope is used by several requests: the object
    // is read and set (once) under this lock.
    mutable std::mutex objectLock;

    jobject currentObject() const {
        std::lock_guard<std::mutex> hold(objectLock);
        return object;
    }
    // False when an object is there already.
    bool setObjectOnce(jobject made) {
        std::lock_guard<std::mutex> hold(objectLock);
        if (object != nullptr)
            return false;
        object = made;
        return true;
    }
};

struct JavaMethodInfo {
    jmethodID id = nullptr;
    std::vector<JavaClassInfo*> parameters;  // counted
    JavaClassInfo* returnType = nullptr;     // counted; constructors: java.lang.Void.TYPE
    char* name = nullptr;
    JavaMethodInfo* next = nullptr;  // the next overload
};

struct JavaFieldInfo {
    jfieldID id = nullptr;
    JavaClassInfo* type = nullptr;  // counted
    int modifiers = 0;
    char* name = nullptr;
};

// One name of a class's member map (or the constructors, "<init>").
struct JavaMemberGroup {
    char* name = nullptr;
    JavaFieldInfo* field = nullptr;
    JavaMethodInfo* methods = nullptr;  // overloads in the order reflection listed them
};

// Classes and member tables.
bool loadJavaClass(JavaEnvScope& scope, const char* className, JavaClassInfo*& out);
JavaRef* newJavaClassRef(JavaEnvScope& scope, const char* className);
bool loadJavaMethods(JavaEnvScope& scope, JavaClassInfo* info, bool statics);
bool loadJavaFields(JavaEnvScope& scope, JavaClassInfo* info, bool statics);
JavaMemberGroup* findMemberGroup(const char* name, JavaMemberMap& map);
JavaMemberGroup* constructorGroup(JavaClassInfo* info);

// Signatures: malloc'ed texts, null when one cannot be built.
char* javaTypeSignature(const JavaClassInfo* type);
char* javaParameterSignature(const std::vector<JavaClassInfo*>& parameters);
char* javaMethodSignature(const std::vector<JavaClassInfo*>& parameters,
                          const JavaClassInfo* returnType);

// Overloads: lower scores fit better, 0 does not fit.
int javaArgumentScore(int scriptType, int javaTypeCode);
bool scoreJavaArguments(const JavaMethodInfo* method, const std::vector<int>& types, int& score);
bool findJavaMethod(JavaEnvScope& scope, JavaClassInfo* info, bool constructor, const char* name,
                    const std::vector<int>& types, JavaMethodInfo*& method, bool& isStatic);

bool evaluateJavaArguments(JavaEnvScope& scope, ExprNode** args, int argCount,
                           CScriptContext* context, std::vector<CScriptValue>& values,
                           std::vector<int>& types);

// Conversions. A Java value made here that is a local reference is flagged,
// and deleted by the caller after use.
bool toJavaValue(JavaEnvScope& scope, const CScriptValue& value, int valueType,
                 const JavaClassInfo* parameter, jvalue& out, bool& localRef);
bool toJavaObjectValue(JavaEnvScope& scope, const CScriptValue& value, int valueType,
                       const JavaClassInfo* parameter, jvalue& out, bool& localRef);
bool buildJavaArguments(JavaEnvScope& scope, const std::vector<CScriptValue>& values,
                        const std::vector<int>& types,
                        const std::vector<JavaClassInfo*>& parameters, std::vector<jvalue>& out,
                        std::vector<char>& localRefs);
void freeJavaArguments(JavaEnvScope& scope, std::vector<jvalue>& values,
                       const std::vector<char>& localRefs);
bool fromJavaValue(JavaEnvScope& scope, const JavaClassInfo* type, const jvalue& value,
                   CScriptValue& out);
bool wrapJavaObject(JavaEnvScope& scope, jobject object, CScriptValue& out);

// Calls and fields.
bool callJavaConstructor(JavaEnvScope& scope, JavaRef* ref, ExprNode** args, int argCount,
                         CScriptContext* context);
bool callJavaMethodByName(JavaEnvScope& scope, JavaRef* ref, const char* name, ExprNode** args,
                          int argCount, CScriptContext* context, CScriptValue& out);
bool getJavaFieldByName(JavaEnvScope& scope, JavaRef* ref, const char* name, CScriptValue& out);
bool setJavaFieldByName(JavaEnvScope& scope, JavaRef* ref, const char* name,
                        const CScriptValue& value);

// Object conversions.
bool javaStringToText(JavaEnvScope& scope, jstring text, vxstring& out);
bool javaObjectToText(JavaEnvScope& scope, JavaRef* ref, vxstring& out);
bool javaObjectToDouble(JavaEnvScope& scope, JavaRef* ref, double& out);
bool javaObjectToBoolean(JavaEnvScope& scope, JavaRef* ref, int& out);

// Arrays.
bool javaArrayToScriptArray(JavaEnvScope& scope, JavaRef* ref, CScriptValue& out);
bool scriptArrayToJavaArray(JavaEnvScope& scope, const ValueArray* elements,
                            const CScriptValue& elementType, int count, CScriptValue& out);

// Clean-up.
void freeJavaRef(JavaEnvScope& scope, JavaRef* ref);
void freeJavaFieldInfo(JavaEnvScope& scope, JavaFieldInfo* field);
void freeJavaMethodInfo(JavaEnvScope& scope, JavaMethodInfo* method);
void freeJavaMemberGroup(JavaEnvScope& scope, JavaMemberGroup* group);
void freeJavaMemberMap(JavaEnvScope& scope, JavaMemberMap& map);
