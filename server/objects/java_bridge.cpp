/*
 * Connects script code to Java through JNI: classes are resolved, their public constructors,
 * methods and fields are read by reflection into per-class member tables, and a call picks the
 * overload whose parameters best fit the script argument types before values are converted both
 * ways. Tables are filled lazily, one kind at a time, under the class description's membersLock,
 * and a failed method pass is rolled back so a retry starts clean. Each JNI call that can throw is
 * followed by threw(), which clears the exception. Java objects kept past a call live as global
 * references in JavaRef, wrapped as script objects, and local references are deleted once used.
 */
#include "server/objects/java_bridge.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/builtins/builtin_args.h"
#include "server/core/eval_helpers.h"
#include "server/core/base/log.h"
#include "server/objects/java_objects.h"
#include "server/objects/java_wrapper.h"

namespace {

// Frees a malloc'ed text at the end of a scope.
struct OwnedText {
    // Null is allowed because std::free ignores it, so a failed formatCString or dupCString needs
    // no special case.
    char* text = nullptr;
    explicit OwnedText(char* owned) : text(owned) {}
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText() { std::free(text); }
};

// Deletes a JNI local reference at the end of a scope.
class LocalRef {
public:
    LocalRef(JNIEnv* env, jobject object) : m_env(env), m_object(object) {}
    ~LocalRef() {
        if (m_object != nullptr)
            m_env->DeleteLocalRef(m_object);
    }
    // Copies are deleted so that a reference is never deleted twice. A null object is kept as is
    // and skipped by the destructor.
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    jobject get() const { return m_object; }

private:
    JNIEnv* m_env;
    jobject m_object;
};

// True (and the exception cleared) when the last JNI call threw.
bool threw(JNIEnv* env) {
    // Clearing matters because most JNI functions must not be called while an exception is
    // pending. Every caller therefore checks right after the call that might throw.
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionClear();
    return true;
}

// Gives an empty name for a missing description or name, so messages can always append it.
std::string nameOf(const JavaClassInfo* info) {
    return info != nullptr && info->name != nullptr ? info->name : "";
}

// Returns the group for a name and creates it with a copied name on first use. All overloads of
// one name therefore share one group, and that group also holds the field of the same name.
JavaMemberGroup* groupFor(JavaMemberMap& map, const char* name) {
    auto found = map.find(name);
    if (found != map.end())
        return found->second;
    auto* group = new JavaMemberGroup;
    group->name = dupCString(name);
    map.emplace(name, group);
    return group;
}

// Walks to the end of the list so that methods keep the order getMethods gave them. That order
// decides ties in findJavaMethod.
void appendMethod(JavaMemberGroup* group, JavaMethodInfo* method) {
    JavaMethodInfo** tail = &group->methods;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = method;
}

// The parameter and return types of one reflected method or constructor, its
// id, appended to the group.
bool addJavaMethod(JavaEnvScope& scope, JavaClassInfo* info, JavaMemberGroup* group,
                   jobject reflected, const char* name, bool isStatic, bool constructor) {
    JNIEnv* env = scope.env();
    const JavaReflectionCache& r = javaReflection();
    // Constructors and methods expose getParameterTypes through different reflection ids, hence
    // the choice on `constructor`.
    LocalRef types(env,
                   env->CallObjectMethod(reflected, constructor ? r.constructorGetParameterTypes
                                                                : r.methodGetParameterTypes));
    // The returned Class[] gives one class description per parameter. Each description is kept by
    // the method and later released by freeJavaMethodInfo.
    if (types.get() == nullptr || threw(env)) {
        logJava("Can't determine argument signature of method");
        return false;
    }
    // Freed on every way out unless it joined the group.
    struct MethodHolder {
        JavaEnvScope& scope;
        JavaMethodInfo* method = new JavaMethodInfo;
        // freeJavaMethodInfo accepts null. After release() the destructor therefore does nothing,
        // and the method stays in the group.
        ~MethodHolder() { freeJavaMethodInfo(scope, method); }
        JavaMethodInfo* operator->() { return method; }
        JavaMethodInfo* release() {
            JavaMethodInfo* kept = method;
            method = nullptr;
            return kept;
        }
    } method{scope};
    int count = javaArrayLength(scope, static_cast<jarray>(types.get()));
    // A negative length means the array could not be measured. The holder frees the half-built
    // method on the way out.
    if (count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        LocalRef type(env, env->GetObjectArrayElement(static_cast<jobjectArray>(types.get()), i));
        // A null element, or a class that yields no description, aborts the whole method and
        // clears any exception the lookup left.
        JavaClassInfo* parameter = type.get() != nullptr
                                       ? getJavaClassInfo(scope, static_cast<jclass>(type.get()))
                                       : nullptr;
        if (parameter == nullptr) {
            env->ExceptionClear();
            logJava("Could not determine Java class signature using java.lang.reflect");
            return false;
        }
        method->parameters.push_back(parameter);
    }
    // A constructor's return type is void and its name is <init>, which is the form JNI's
    // GetMethodID expects for constructors.
    if (constructor) {
        method->returnType = getJavaClassInfo(scope, static_cast<jclass>(r.voidType));
    } else {
        LocalRef returned(env, env->CallObjectMethod(reflected, r.methodGetReturnType));
        if (returned.get() == nullptr || threw(env)) {
            logJava(
                "Can't determine return type of method using "
                "java.lang.reflect.Method.getReturnType()");
            return false;
        }
        method->returnType = getJavaClassInfo(scope, static_cast<jclass>(returned.get()));
    }
    if (method->returnType == nullptr)
        return false;
    // The signature is built from the descriptions. For example, one String parameter with a
    // String return gives (Ljava/lang/String;)Ljava/lang/String;.
    OwnedText signature(javaMethodSignature(method->parameters, method->returnType));
    if (signature.text == nullptr) {
        logJava("Out of memmory");
        return false;
    }
    method->name = dupCString(constructor ? "<init>" : name);
    // The id is resolved against the class being read, using the name and signature built here. If
    // JNI finds no match it throws, and that exception is cleared below.
    method->id = isStatic ? env->GetStaticMethodID(info->clazz, method->name, signature.text)
                          : env->GetMethodID(info->clazz, method->name, signature.text);
    if (method->id == nullptr) {
        env->ExceptionClear();
        OwnedText line(formatCString("Can't get Java method ID for %s.%s() (sig=%s)", info->name,
                                     method->name, signature.text));
        logJava(line.text != nullptr ? line.text : "Can't get Java method ID");
        return false;
    }
    // release() hands ownership to the group, so the holder's destructor frees nothing.
    appendMethod(group, method.release());
    return true;
}

bool addJavaField(JavaEnvScope& scope, JavaClassInfo* info, jobject reflected, const char* name,
                  int modifiers, bool isStatic) {
    JNIEnv* env = scope.env();
    LocalRef type(env, env->CallObjectMethod(reflected, javaReflection().fieldGetType));
    if (type.get() == nullptr || threw(env)) {
        logJava("Unable to determine type of field using java.lang.reflect.Field.getType()");
        return false;
    }
    // Unlike a method, a field joins its group only after its id is found, so each failure below
    // frees the half-built info itself.
    auto* field = new JavaFieldInfo;
    field->type = getJavaClassInfo(scope, static_cast<jclass>(type.get()));
    field->modifiers = modifiers;
    field->name = dupCString(name);
    // A field whose type has no description yields no signature and takes this same failure path.
    OwnedText signature(field->type != nullptr ? javaTypeSignature(field->type) : nullptr);
    if (signature.text == nullptr) {
        logJava("Out of memory");
        freeJavaFieldInfo(scope, field);
        return false;
    }
    field->id = isStatic ? env->GetStaticFieldID(info->clazz, name, signature.text)
                         : env->GetFieldID(info->clazz, name, signature.text);
    if (field->id == nullptr) {
        env->ExceptionClear();
        OwnedText line(formatCString("Can't get Java field ID for class %s, field %s (sig=%s)",
                                     info->name, name, signature.text));
        logJava(line.text != nullptr ? line.text : "Can't get Java field ID");
        freeJavaFieldInfo(scope, field);
        return false;
    }
    // A second field of the same name in the same map replaces the first, which is freed. This
    // also keeps a repeated fields pass from leaving duplicates.
    JavaMemberGroup* group = groupFor(isStatic ? info->staticMembers : info->instanceMembers, name);
    freeJavaFieldInfo(scope, group->field);
    group->field = field;
    return true;
}

// The public constructors into the constructor group.
bool loadJavaConstructors(JavaEnvScope& scope, JavaClassInfo* info) {
    JNIEnv* env = scope.env();
    const JavaReflectionCache& r = javaReflection();
    LocalRef constructors(env, env->CallObjectMethod(info->clazz, r.classGetConstructors));
    // A failure to list constructors is only logged and still counts as success. The static pass
    // then completes without any constructors from this call.
    if (constructors.get() == nullptr || threw(env)) {
        logJava(
            "internal error: Can't determine Java class's constructors using "
            "java.lang.Class.getConstructors()");
        return true;
    }
    // A negative count skips the loop.
    int count = javaArrayLength(scope, static_cast<jarray>(constructors.get()));
    // Created even when no constructor turns out to be public, so findJavaMethod then sees a group
    // with no methods.
    JavaMemberGroup* group = constructorGroup(info);
    for (int i = 0; i < count; ++i) {
        LocalRef constructor(
            env, env->GetObjectArrayElement(static_cast<jobjectArray>(constructors.get()), i));
        if (constructor.get() == nullptr)
            return false;
        int modifiers = env->CallIntMethod(constructor.get(), r.constructorGetModifiers);
        if (threw(env))
            return false;
        // Only public constructors can be chosen. Others are skipped without error.
        if ((modifiers & kJavaPublic) == 0)
            continue;
        if (!addJavaMethod(scope, info, group, constructor.get(), "<init>", false, true))
            return false;
    }
    return true;
}

// A pass that failed leaves out what it had added: the next lookup reads
// the methods again, and the class's tables, kept for the process, would
// otherwise gain a copy of each overload per failed pass. No lookup has
// handed out a method of a kind that was never read whole.
void dropMethods(JavaEnvScope& scope, JavaMemberGroup* group) {
    // Only the method lists are freed. Groups and the fields they hold stay in the maps.
    JavaMethodInfo* method = group != nullptr ? group->methods : nullptr;
    while (method != nullptr) {
        JavaMethodInfo* next = method->next;
        freeJavaMethodInfo(scope, method);
        method = next;
    }
    if (group != nullptr)
        group->methods = nullptr;
}

// The methods of one kind and the fields of one kind: looked up once, under
// the description's lock (see findJavaMethod and findJavaField).
bool ensureMethods(JavaEnvScope& scope, JavaClassInfo* info, bool statics) {
    // Refers to the flag of the requested kind, so the single assignment below marks that kind as
    // loaded.
    bool& loaded = statics ? info->staticMethodsLoaded : info->instanceMethodsLoaded;
    if (loaded)
        return true;
    if (loadJavaMethods(scope, info, statics)) {
        loaded = true;
        return true;
    }
    // Drops the methods of every group of this kind, including groups that fields created earlier,
    // whose fields stay.
    for (auto& entry : statics ? info->staticMembers : info->instanceMembers)
        dropMethods(scope, entry.second);
    // The static pass also reads the constructors, so a failed static pass empties the constructor
    // group too.
    if (statics)
        dropMethods(scope, info->constructors);
    return false;
}

bool ensureFields(JavaEnvScope& scope, JavaClassInfo* info, bool statics) {
    // A failed field pass is not rolled back. The fields it added stay, and a retry replaces each
    // same-named field in addJavaField rather than duplicating it.
    bool& loaded = statics ? info->staticFieldsLoaded : info->instanceFieldsLoaded;
    if (!loaded && loadJavaFields(scope, info, statics))
        loaded = true;
    return loaded;
}

bool findJavaField(JavaEnvScope& scope, JavaClassInfo* info, const char* name,
                   JavaFieldInfo*& field, bool& isStatic) {
    // The lock covers both the lazy loading and the lookup, so two requests never read the same
    // kind of members at once.
    std::lock_guard<std::mutex> hold(info->membersLock);
    // Cleared first so that every false return leaves `field` null. isStatic is set only on
    // success.
    field = nullptr;
    // Static fields are loaded and searched first. A name found there means the instance fields
    // are never read for this lookup.
    if (!ensureFields(scope, info, true))
        return false;
    JavaMemberGroup* group = findMemberGroup(name, info->staticMembers);
    if (group != nullptr && group->field != nullptr) {
        field = group->field;
        isStatic = true;
        return true;
    }
    if (!ensureFields(scope, info, false))
        return false;
    group = findMemberGroup(name, info->instanceMembers);
    if (group == nullptr || group->field == nullptr)
        return false;
    field = group->field;
    isStatic = false;
    return true;
}

// The id of one of the object conversions' methods for `object`, from its
// class's description when `ref` describes the object's class; null (and
// no exception left) when the class has no such method.
jmethodID objectMethodId(JNIEnv* env, JavaRef* ref, jobject object, JavaObjectMethod which) {
    // Rows are indexed by `which`, so their order must follow the values of JavaObjectMethod.
    static const struct {
        const char* name;
        const char* signature;
    } kMethods[] = {
        {"toString", "()Ljava/lang/String;"},
        {"doubleValue", "()D"},
        {"booleanValue", "()Z"},
    };
    // The class is read from the object itself, since the wrapper's description may name a
    // different class.
    LocalRef clazz(env, env->GetObjectClass(object));
    auto lookUp = [&] {
        jmethodID id = env->GetMethodID(static_cast<jclass>(clazz.get()), kMethods[which].name,
                                        kMethods[which].signature);
        if (id == nullptr)
            env->ExceptionClear();
        return id;
    };
    JavaClassInfo* info = ref->clazz;
    // The id is cached only when the wrapper's description is the object's own class. Any other
    // object looks the id up on every call.
    if (info == nullptr || !env->IsSameObject(clazz.get(), info->clazz))
        return lookUp();
    std::lock_guard<std::mutex> hold(info->membersLock);
    // A missing method is cached too, as a null id with its loaded flag set, so it is not looked
    // up again.
    if (!info->objectMethodsLoaded[which]) {
        info->objectMethods[which] = lookUp();
        info->objectMethodsLoaded[which] = true;
    }
    return info->objectMethods[which];
}

const char* textOf(const CScriptValue& value) {
    return value.asCString();
}

// The first byte of a value's text, widened with its sign.
jbyte firstByte(const CScriptValue& value) {
    // The sign is kept. For example, a leading byte 0x80 becomes -128, which toJavaValue turns
    // into the char 0xFF80 for a char parameter.
    return static_cast<jbyte>(textOf(value)[0]);
}

bool readJavaArrayElement(JavaEnvScope& scope, jarray array, const JavaClassInfo* element,
                          int index, jvalue& out) {
    JNIEnv* env = scope.env();
    // Zeroing the whole union first leaves no stray bytes beside the narrower member that gets
    // written.
    out.j = 0;
    switch (element->typeCode) {
        case JT_BOOLEAN:
            // Each case reads a one-element region. An index out of range makes JNI throw, and
            // threw() catches that below.
            env->GetBooleanArrayRegion(static_cast<jbooleanArray>(array), index, 1, &out.z);
            break;
        case JT_CHAR:
            env->GetCharArrayRegion(static_cast<jcharArray>(array), index, 1, &out.c);
            break;
        case JT_BYTE:
            env->GetByteArrayRegion(static_cast<jbyteArray>(array), index, 1, &out.b);
            break;
        case JT_SHORT:
            env->GetShortArrayRegion(static_cast<jshortArray>(array), index, 1, &out.s);
            break;
        case JT_INT:
            env->GetIntArrayRegion(static_cast<jintArray>(array), index, 1, &out.i);
            break;
        case JT_LONG:
            env->GetLongArrayRegion(static_cast<jlongArray>(array), index, 1, &out.j);
            break;
        case JT_FLOAT:
            env->GetFloatArrayRegion(static_cast<jfloatArray>(array), index, 1, &out.f);
            break;
        case JT_DOUBLE:
            env->GetDoubleArrayRegion(static_cast<jdoubleArray>(array), index, 1, &out.d);
            break;
        // These codes have no array form, so they fail before any JNI call.
        case JT_UNKNOWN:
        case JT_VOID:
            scope.fail("Error reading element of Java primitive array");
            return false;
        default:
            // Object elements come back as local references, which the caller must delete once it
            // has converted them.
            out.l = env->GetObjectArrayElement(static_cast<jobjectArray>(array), index);
            if (threw(env)) {
                scope.fail("Error reading Java object array");
                return false;
            }
            return true;
    }
    if (threw(env)) {
        scope.fail("Error reading element of Java primitive array");
        return false;
    }
    return true;
}

bool setJavaArrayElement(JavaEnvScope& scope, jarray array, const JavaClassInfo* element, int index,
                         const CScriptValue& value) {
    JNIEnv* env = scope.env();
    // Boxed numbers and strings made by toJavaValue are local references. They are flagged in
    // `local` and deleted after the store.
    jvalue v{};
    bool local = false;
    if (!toJavaValue(scope, value, value.type(), element, v, local))
        return false;
    bool objectArray = false;
    switch (element->typeCode) {
        case JT_BOOLEAN:
            env->SetBooleanArrayRegion(static_cast<jbooleanArray>(array), index, 1, &v.z);
            break;
        case JT_CHAR:
            env->SetCharArrayRegion(static_cast<jcharArray>(array), index, 1, &v.c);
            break;
        case JT_BYTE:
            env->SetByteArrayRegion(static_cast<jbyteArray>(array), index, 1, &v.b);
            break;
        case JT_SHORT:
            env->SetShortArrayRegion(static_cast<jshortArray>(array), index, 1, &v.s);
            break;
        case JT_INT:
            env->SetIntArrayRegion(static_cast<jintArray>(array), index, 1, &v.i);
            break;
        case JT_LONG:
            env->SetLongArrayRegion(static_cast<jlongArray>(array), index, 1, &v.j);
            break;
        case JT_FLOAT:
            env->SetFloatArrayRegion(static_cast<jfloatArray>(array), index, 1, &v.f);
            break;
        case JT_DOUBLE:
            env->SetDoubleArrayRegion(static_cast<jdoubleArray>(array), index, 1, &v.d);
            break;
        default:
            objectArray = true;
            env->SetObjectArrayElement(static_cast<jobjectArray>(array), index, v.l);
            break;
    }
    // The exception is read before the delete, so the result reflects the store itself.
    bool failed = threw(env);
    if (local && v.l != nullptr)
        env->DeleteLocalRef(v.l);
    if (failed) {
        scope.fail(objectArray ? "Error assigning to Java object array"
                               : "Error assigning to element of Java primitive array");
        return false;
    }
    return true;
}

jarray newJavaArray(JavaEnvScope& scope, const JavaClassInfo* element, int count) {
    JNIEnv* env = scope.env();
    jarray array = nullptr;
    // A primitive code picks the matching JNI array type. Any other code makes an object array of
    // element->clazz with every slot null.
    switch (element->typeCode) {
        case JT_BOOLEAN:
            array = env->NewBooleanArray(count);
            break;
        case JT_CHAR:
            array = env->NewCharArray(count);
            break;
        case JT_BYTE:
            array = env->NewByteArray(count);
            break;
        case JT_SHORT:
            array = env->NewShortArray(count);
            break;
        case JT_INT:
            array = env->NewIntArray(count);
            break;
        case JT_LONG:
            array = env->NewLongArray(count);
            break;
        case JT_FLOAT:
            array = env->NewFloatArray(count);
            break;
        case JT_DOUBLE:
            array = env->NewDoubleArray(count);
            break;
        default:
            array = env->NewObjectArray(count, element->clazz, nullptr);
            break;
    }
    // A negative count makes the JNI call throw, which is reported like any other failure.
    if (array == nullptr || threw(env)) {
        scope.fail("Can't create the Java array");
        return nullptr;
    }
    return array;
}

}  // namespace

// ---------------------------------------------------------------------------
// Classes and member tables

bool loadJavaClass(JavaEnvScope& scope, const char* className, JavaClassInfo*& out) {
    // Cleared up front so that a failed load never leaves an older value in `out`.
    out = nullptr;
    JNIEnv* env = scope.env();
    if (env == nullptr) {
        scope.fail("JVM is not initialized correctly");
        return false;
    }
    // The name as the script wrote it, in the JNI form with "/".
    LocalRef found(env, env->FindClass(className != nullptr ? className : ""));
    if (found.get() == nullptr) {
        env->ExceptionClear();
        scope.fail(std::string("Can't load class ") + (className != nullptr ? className : ""));
        return false;
    }
    // The local class reference is deleted at the end of scope. The description obtained here is
    // what is kept.
    out = getJavaClassInfo(scope, static_cast<jclass>(found.get()));
    return out != nullptr;
}

JavaRef* newJavaClassRef(JavaEnvScope& scope, const char* className) {
    JavaClassInfo* info = nullptr;
    if (!loadJavaClass(scope, className, info))
        return nullptr;
    // The reference holds only the class. Its object stays null until callJavaConstructor or a
    // field access builds one.
    auto* ref = new JavaRef;
    ref->clazz = info;
    return ref;
}

bool loadJavaMethods(JavaEnvScope& scope, JavaClassInfo* info, bool statics) {
    JNIEnv* env = scope.env();
    const JavaReflectionCache& r = javaReflection();
    add_module_log(LOG_LEVEL_TRACE, "JAVA",
                   (std::string("Info: reading the ") + (statics ? "static" : "instance") +
                    " methods of " + nameOf(info))
                       .c_str());
    // getMethods lists the public methods, including inherited ones. Each pass reads the whole
    // list and keeps only the kind it was asked for.
    LocalRef methods(env, env->CallObjectMethod(info->clazz, r.classGetMethods));
    if (methods.get() == nullptr || threw(env)) {
        scope.fail("Can't determine Java object's methods using java.lang.Class.getMethods()");
        return false;
    }
    int count = javaArrayLength(scope, static_cast<jarray>(methods.get()));
    if (count < 0)
        return false;
    JavaMemberMap& map = statics ? info->staticMembers : info->instanceMembers;
    for (int i = 0; i < count; ++i) {
        LocalRef method(env,
                        env->GetObjectArrayElement(static_cast<jobjectArray>(methods.get()), i));
        if (method.get() == nullptr)
            return false;
        int modifiers = env->CallIntMethod(method.get(), r.methodGetModifiers);
        if (threw(env))
            return false;
        bool isStatic = (modifiers & kJavaStatic) != 0;
        // Abstract methods are left out, and each pass keeps only its own kind, so reading all of
        // a class's methods takes both passes.
        if ((modifiers & kJavaPublic) == 0 || (modifiers & kJavaAbstract) != 0 ||
            isStatic != statics)
            continue;
        LocalRef name(env, env->CallObjectMethod(method.get(), r.methodGetName));
        // The name becomes malloc'ed UTF-8 text owned by this iteration. It serves both as the
        // group key and as the method name.
        OwnedText text(name.get() != nullptr
                           ? javaStringUtf(scope, static_cast<jstring>(name.get()))
                           : nullptr);
        if (text.text == nullptr)
            return false;
        // Any single method that cannot be added fails the whole pass, which ensureMethods then
        // rolls back.
        if (!addJavaMethod(scope, info, groupFor(map, text.text), method.get(), text.text, statics,
                           false))
            return false;
    }
    // Constructors come only with the static pass, so they are read once, and a constructor lookup
    // needs only that pass.
    return statics ? loadJavaConstructors(scope, info) : true;
}

bool loadJavaFields(JavaEnvScope& scope, JavaClassInfo* info, bool statics) {
    JNIEnv* env = scope.env();
    const JavaReflectionCache& r = javaReflection();
    LocalRef fields(env, env->CallObjectMethod(info->clazz, r.classGetFields));
    if (fields.get() == nullptr || threw(env)) {
        // Field failures are logged rather than reported through scope. prepareField then gives
        // its own "Can not find field" message.
        logJava("Can't determine Java object's fields using java.lang.Class.getFields()");
        return false;
    }
    int count = javaArrayLength(scope, static_cast<jarray>(fields.get()));
    if (count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        LocalRef field(env, env->GetObjectArrayElement(static_cast<jobjectArray>(fields.get()), i));
        if (field.get() == nullptr || threw(env)) {
            logJava("Can't access a Field[] array");
            return false;
        }
        int modifiers = env->CallIntMethod(field.get(), r.fieldGetModifiers);
        if (threw(env)) {
            logJava(
                "Can't access a Field's modifiers using java.lang.reflect.Field.getModifiers()");
            return false;
        }
        // Only public fields of the requested kind are kept.
        if ((modifiers & kJavaPublic) == 0 || ((modifiers & kJavaStatic) != 0) != statics)
            continue;
        LocalRef name(env, env->CallObjectMethod(field.get(), r.fieldGetName));
        // threw() here also clears any exception getName left before javaStringUtf makes further
        // JNI calls.
        OwnedText text(name.get() != nullptr && !threw(env)
                           ? javaStringUtf(scope, static_cast<jstring>(name.get()))
                           : nullptr);
        if (text.text == nullptr) {
            logJava("Can't obtain a Field's name java.lang.reflect.Field.getName()");
            return false;
        }
        if (!addJavaField(scope, info, field.get(), text.text, modifiers, statics))
            return false;
    }
    return true;
}

JavaMemberGroup* findMemberGroup(const char* name, JavaMemberMap& map) {
    // A null name is looked up as the empty name.
    auto found = map.find(name != nullptr ? name : "");
    return found != map.end() ? found->second : nullptr;
}

JavaMemberGroup* constructorGroup(JavaClassInfo* info) {
    // Made lazily with the fixed name <init>, which matches the name addJavaMethod stores for each
    // constructor.
    if (info->constructors == nullptr) {
        info->constructors = new JavaMemberGroup;
        info->constructors->name = dupCString("<init>");
    }
    return info->constructors;
}

// ---------------------------------------------------------------------------
// Signatures

char* javaTypeSignature(const JavaClassInfo* type) {
    // The caller frees the result. Null comes back for a missing type or an allocation failure,
    // and it propagates through the callers.
    if (type == nullptr)
        return nullptr;
    // Class and object codes use the class name in L...; form, with dots turned into slashes. For
    // example, java.lang.String gives Ljava/lang/String;.
    if (type->typeCode >= JT_OBJECT) {
        char* signature = formatCString("L%s;", type->name);
        dotsToSlashes(signature);
        return signature;
    }
    // An array recurses on its element. String[] gives [Ljava/lang/String;, and each deeper level
    // adds one more [.
    if (type->typeCode == JT_ARRAY) {
        OwnedText element(javaTypeSignature(type->element));
        return element.text != nullptr ? formatCString("[%s", element.text) : nullptr;
    }
    // Every other code is a primitive, spelled with the single letter that javaSignatureChar
    // gives.
    char letter[2] = {javaSignatureChar(type->typeCode), '\0'};
    return dupCString(letter);
}

// Concatenates the parameter signatures with no separator, as JNI signatures require. One failed
// parameter fails the whole list.
char* javaParameterSignature(const std::vector<JavaClassInfo*>& parameters) {
    std::string joined;
    for (const JavaClassInfo* parameter : parameters) {
        OwnedText one(javaTypeSignature(parameter));
        if (one.text == nullptr)
            return nullptr;
        joined += one.text;
    }
    return dupCString(joined.c_str());
}

char* javaMethodSignature(const std::vector<JavaClassInfo*>& parameters,
                          const JavaClassInfo* returnType) {
    OwnedText returned(javaTypeSignature(returnType));
    if (returned.text == nullptr)
        return nullptr;
    // With no parameters the list is skipped, and only () comes before the return type.
    if (parameters.empty())
        return formatCString("()%s", returned.text);
    OwnedText list(javaParameterSignature(parameters));
    return list.text != nullptr ? formatCString("(%s)%s", list.text, returned.text) : nullptr;
}

// ---------------------------------------------------------------------------
// Choosing an overload

int javaArgumentScore(int scriptType, int javaTypeCode) {
    // A lower score is a better fit, and 0 means the value cannot be passed at all. This switch
    // picks the column for the script type: int, double, string or object.
    int column;
    switch (scriptType) {
        case VT_INT:
            column = 0;
            break;
        case VT_DOUBLE:
            column = 1;
            break;
        case VT_STRING:
            column = 2;
            break;
        case VT_OBJECT:
            column = 3;
            break;
        default:
            return 0;  // an array fits nothing
    }
    // Each row holds the scores for those four columns. For example, a script int scores 1 against
    // int, 2 against short or long, 3 against double, 5 against char and 6 against boolean.
    static const int kObjectOnly[4] = {0, 0, 0, 1};
    static const int kBoolean[4] = {6, 7, 8, 0};
    static const int kChar[4] = {5, 6, 2, 0};
    static const int kByte[4] = {5, 6, 3, 0};
    static const int kShortLong[4] = {2, 3, 4, 0};
    static const int kInt[4] = {1, 3, 4, 0};
    static const int kFloat[4] = {3, 2, 4, 0};
    static const int kDouble[4] = {3, 1, 4, 0};
    // A script string fits String best (1), then char (2), then byte (3). A script object fits
    // only the reference kinds that use kObjectOnly.
    static const int kString[4] = {4, 4, 1, 0};
    switch (javaTypeCode) {
        case JT_BOOLEAN:
        case JT_BOOLEAN_OBJECT:
            return kBoolean[column];
        case JT_CHAR:
            return kChar[column];
        case JT_BYTE:
            return kByte[column];
        case JT_SHORT:
        case JT_LONG:
            return kShortLong[column];
        case JT_INT:
        case JT_INTEGER_OBJECT:
            return kInt[column];
        case JT_FLOAT:
            return kFloat[column];
        case JT_DOUBLE:
        case JT_DOUBLE_OBJECT:
            return kDouble[column];
        case JT_ARRAY:
        case JT_OBJECT:
        case JT_CLASS:
        case JT_JAVA_OBJECT:
            return kObjectOnly[column];
        case JT_STRING:
            return kString[column];
        default:
            return 0;  // unknown, void, java.lang.Short, java.lang.Byte
    }
}

bool scoreJavaArguments(const JavaMethodInfo* method, const std::vector<int>& types, int& score) {
    // The argument count must match the parameter count exactly.
    if (method->parameters.size() != types.size())
        return false;
    // Scores multiply, so a single 0 rejects the method at once. For example, (int, string) scores
    // 1×1=1 against (int, String), 3×1=3 against (double, String) and 2×2=4 against (long, char).
    score = 1;
    for (std::size_t i = 0; i < types.size(); ++i) {
        score *= javaArgumentScore(types[i], method->parameters[i]->typeCode);
        if (score == 0)
            return false;
    }
    return true;
}

bool findJavaMethod(JavaEnvScope& scope, JavaClassInfo* info, bool constructor, const char* name,
                    const std::vector<int>& types, JavaMethodInfo*& method, bool& isStatic) {
    // Held for the whole lookup, so loading and choosing both see one consistent table.
    std::lock_guard<std::mutex> hold(info->membersLock);
    method = nullptr;
    isStatic = false;
    // The static pass runs first even for an instance name, because it is also the pass that reads
    // the constructors.
    if (!ensureMethods(scope, info, true))
        return false;
    JavaMemberGroup* group = nullptr;
    if (constructor) {
        // Constructors live only in this group, which the static pass fills. It stays null when
        // the constructor list could not be read.
        group = info->constructors;
    } else {
        group = findMemberGroup(name, info->staticMembers);
        // A static group can exist with only a field in it. Such a name still goes on to the
        // instance methods.
        if (group != nullptr && group->methods != nullptr) {
            // A name found among the static methods is never looked up
            // among the instance methods.
            isStatic = true;
        } else {
            if (!ensureMethods(scope, info, false))
                return false;
            group = findMemberGroup(name, info->instanceMembers);
        }
    }
    int best = 0;
    for (JavaMethodInfo* candidate = group != nullptr ? group->methods : nullptr;
         candidate != nullptr; candidate = candidate->next) {
        int score = 0;
        // The strict < keeps the first of equally scored candidates, so ties go to the one
        // earliest in getMethods order.
        if (scoreJavaArguments(candidate, types, score) && (method == nullptr || score < best)) {
            method = candidate;
            best = score;
        }
    }
    return method != nullptr;
}

bool evaluateJavaArguments(JavaEnvScope&, ExprNode** args, int argCount, CScriptContext* context,
                           std::vector<CScriptValue>& values, std::vector<int>& types) {
    // "m()" is a call without arguments, as for the built-ins.
    argCount = writtenArgumentCount(args, argCount);
    // A negative count gives no arguments.
    values.assign(static_cast<std::size_t>(argCount > 0 ? argCount : 0), CScriptValue());
    // Each type is then replaced by the evaluated value's own type. A slot with no expression
    // keeps a default value and reports that value's type.
    types.assign(values.size(), VT_STRING);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ExprNode* expression = args != nullptr ? args[i] : nullptr;
        // Evaluation stops at the first argument that fails, leaving the later values at their
        // defaults.
        if (expression != nullptr && !evaluateExpr(context, expression, values[i]))
            return false;
        types[i] = values[i].type();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Conversions

bool toJavaValue(JavaEnvScope& scope, const CScriptValue& value, int valueType,
                 const JavaClassInfo* parameter, jvalue& out, bool& localRef) {
    // localRef is set only on the object path, for references that the caller must delete.
    localRef = false;
    out.j = 0;
    switch (parameter->typeCode) {
        case JT_UNKNOWN:
        case JT_VOID:
            return false;
        case JT_BOOLEAN:
            out.z = value.asDouble() == 0.0 ? JNI_FALSE : JNI_TRUE;  // a NaN is true
            return true;
        case JT_CHAR:
            // Only the first byte of the text is used, sign-extended through jshort.
            out.c = static_cast<jchar>(static_cast<jshort>(firstByte(value)));
            return true;
        case JT_BYTE:
            // Numbers keep their low 8 bits, so 300 gives 44. A text gives its first byte, so "65"
            // gives the character code of 6, not 65.
            out.b = valueType == VT_INT || valueType == VT_DOUBLE
                        ? static_cast<jbyte>(value.asInt())
                        : firstByte(value);
            return true;
        case JT_SHORT:
            out.s = static_cast<jshort>(value.asInt());
            return true;
        case JT_INT:
            out.i = value.asInt();
            return true;
        case JT_LONG:
            // A long goes through asInt, so the value is held to the int range before it is
            // widened.
            out.j = static_cast<jlong>(value.asInt());
            return true;
        case JT_FLOAT:
            out.f = static_cast<jfloat>(value.asDouble());
            return true;
        case JT_DOUBLE:
            out.d = value.asDouble();
            return true;
        default:
            // Every reference type goes through the object rules: boxes, strings, classes and
            // arrays.
            return toJavaObjectValue(scope, value, valueType, parameter, out, localRef);
    }
}

bool toJavaObjectValue(JavaEnvScope& scope, const CScriptValue& value, int valueType,
                       const JavaClassInfo* parameter, jvalue& out, bool& localRef) {
    JNIEnv* env = scope.env();
    const JavaReflectionCache& r = javaReflection();
    jclass target = parameter->clazz;
    localRef = false;
    out.l = nullptr;
    // A null or non-Java script object is passed as Java null, and so is a wrapper with no
    // reference.
    if (valueType == VT_OBJECT) {
        CZarvObject* object = value.objectRef().get();
        if (object == nullptr || !isJavaWrapper(object))
            return true;  // passed as null
        JavaRef* ref = static_cast<CZarvJavaWrapper*>(object)->getJavaRef();
        if (ref == nullptr)
            return true;
        // The wrapper's own global reference is passed, so localRef stays false and nothing is
        // deleted afterwards. A java.lang.Class parameter skips this step and takes the class
        // instead.
        if (ref->object != nullptr && parameter->typeCode != JT_CLASS &&
            env->IsInstanceOf(ref->object, target)) {
            out.l = ref->object;
            return true;
        }
        // This holds when a Class object can go where `target` is expected, as for a Class or
        // Object parameter. A wrapper not yet constructed is passed as its class in this way.
        if (ref->clazz != nullptr && env->IsAssignableFrom(r.classClass, target)) {
            out.l = ref->clazz->clazz;
            return true;
        }
    } else {
        // Boxes one primitive into a new local reference through the cached constructor id. A null
        // failure message, as used for Short and Byte, leaves the failure unreported in scope.
        auto box = [&](jclass boxClass, jmethodID init, jvalue argument, const char* failure) {
            out.l = env->NewObjectA(boxClass, init, &argument);
            if (out.l == nullptr || threw(env)) {
                out.l = nullptr;
                if (failure != nullptr)
                    scope.fail(failure);
                return false;
            }
            localRef = true;
            return true;
        };
        jvalue argument{};
        switch (parameter->typeCode) {
            case JT_DOUBLE_OBJECT:
                // Each box is made only when the box class fits the declared type. Otherwise the
                // value falls through to the string rule.
                if (env->IsAssignableFrom(r.doubleClass, target)) {
                    argument.d = value.asDouble();
                    return box(r.doubleClass, r.doubleInit, argument,
                               "Couldn't construct instance of java.lang.Double");
                }
                break;
            case JT_INTEGER_OBJECT:
                if (env->IsAssignableFrom(r.integerClass, target)) {
                    argument.i = value.asInt();
                    return box(r.integerClass, r.integerInit, argument,
                               "Couldn't construct instance of java.lang.Integer");
                }
                break;
            case JT_SHORT_OBJECT:
                if (env->IsAssignableFrom(r.shortClass, target)) {
                    argument.s = static_cast<jshort>(value.asInt());
                    return box(r.shortClass, r.shortInit, argument, nullptr);
                }
                break;
            case JT_BYTE_OBJECT:
                if (env->IsAssignableFrom(r.byteClass, target)) {
                    // The Byte box takes the first byte of the value's text, whatever the value's
                    // type.
                    argument.b = firstByte(value);
                    return box(r.byteClass, r.byteInit, argument, nullptr);
                }
                break;
            case JT_BOOLEAN_OBJECT:
                if (env->IsAssignableFrom(r.booleanClass, target)) {
                    argument.z = value.asDouble() == 0.0 ? JNI_FALSE : JNI_TRUE;
                    return box(r.booleanClass, r.booleanInit, argument,
                               "Couldn't construct instance of java.lang.Boolean");
                }
                break;
            default:
                break;
        }
    }
    // The string rule: the value's text, when a String fits the parameter.
    // For a Java object the text comes from its toString, a bridge call of
    // its own inside this one.
    if (!env->IsAssignableFrom(r.stringClass, target))
        return false;
    // NewStringUTF reads modified UTF-8. The new string is a local reference, flagged so that the
    // caller deletes it.
    out.l = env->NewStringUTF(textOf(value));
    if (out.l == nullptr || threw(env)) {
        out.l = nullptr;
        return false;
    }
    localRef = true;
    return true;
}

bool buildJavaArguments(JavaEnvScope& scope, const std::vector<CScriptValue>& values,
                        const std::vector<int>& types,
                        const std::vector<JavaClassInfo*>& parameters, std::vector<jvalue>& out,
                        std::vector<char>& localRefs) {
    // The vectors are sized from the parameters. values and types must hold as many entries, which
    // the exact count check in scoreJavaArguments ensures.
    out.assign(parameters.size(), jvalue{});
    // One flag per argument marks the references that this call created.
    localRefs.assign(parameters.size(), 0);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        bool local = false;
        // On failure, the references built for earlier arguments are deleted before returning.
        if (!toJavaValue(scope, values[i], types[i], parameters[i], out[i], local)) {
            freeJavaArguments(scope, out, localRefs);
            return false;
        }
        localRefs[i] = local ? 1 : 0;
    }
    return true;
}

void freeJavaArguments(JavaEnvScope& scope, std::vector<jvalue>& values,
                       const std::vector<char>& localRefs) {
    // Walks only as far as both vectors reach, and nulls each slot afterwards, so a second call
    // deletes nothing.
    for (std::size_t i = 0; i < values.size() && i < localRefs.size(); ++i) {
        if (localRefs[i] && values[i].l != nullptr)
            scope.env()->DeleteLocalRef(values[i].l);
        values[i].l = nullptr;
    }
}

bool fromJavaValue(JavaEnvScope& scope, const JavaClassInfo* type, const jvalue& value,
                   CScriptValue& out) {
    switch (type->typeCode) {
        case JT_UNKNOWN:
            return false;
        // void gives success and leaves `out` untouched.
        case JT_VOID:
            return true;
        case JT_BOOLEAN:
            out.setInt(value.z ? 1 : 0);
            return true;
        case JT_CHAR: {
            // Only the low 8 bits of the char survive: 0x0141 becomes 0x41. This reverses the sign
            // extension that toJavaValue applies to a byte.
            char text[2] = {static_cast<char>(value.c & 0xFF), '\0'};
            out.setString(text);
            return true;
        }
        case JT_BYTE:
            out.setInt(value.b);
            return true;
        case JT_SHORT:
            out.setInt(value.s);
            return true;
        case JT_INT:
            out.setInt(value.i);
            return true;
        // For example, 0x100000005 becomes 5.
        case JT_LONG:
            out.setInt(static_cast<int>(static_cast<std::uint32_t>(value.j)));  // the low 32 bits
            return true;
        case JT_FLOAT:
            out.setDouble(value.f);
            return true;
        case JT_DOUBLE:
            out.setDouble(value.d);
            return true;
        default:
            if (value.l == nullptr) {
                out.setString("");  // a null object is an empty text
                return true;
            }
            // The wrapper takes its own global reference. The caller still owns the local
            // reference passed here and must delete it.
            return wrapJavaObject(scope, value.l, out);
    }
}

bool wrapJavaObject(JavaEnvScope& scope, jobject object, CScriptValue& out) {
    JNIEnv* env = scope.env();
    auto* ref = new JavaRef;
    // A global reference keeps the object alive beyond the current JNI frame, which the wrapper
    // outlives.
    ref->object = env->NewGlobalRef(object);
    LocalRef clazz(env, env->GetObjectClass(object));
    // The description is for the object's runtime class, not the declared type. This is what gives
    // javaArrayToScriptArray the element info of an array.
    ref->clazz = clazz.get() != nullptr ? getJavaClassInfo(scope, static_cast<jclass>(clazz.get()))
                                        : nullptr;
    if (ref->object == nullptr || ref->clazz == nullptr) {
        // freeJavaRef releases whichever of the description and the global reference were
        // obtained.
        freeJavaRef(scope, ref);
        scope.fail("Unable to reference Java object");
        return false;
    }
    auto* wrapper = new CZarvJavaWrapper();
    wrapper->setJavaRef(ref);
    out.setObject(wrapper);
    return true;
}

// ---------------------------------------------------------------------------
// Constructors and methods

bool callJavaConstructor(JavaEnvScope& scope, JavaRef* ref, ExprNode** args, int argCount,
                         CScriptContext* context) {
    JNIEnv* env = scope.env();
    if (env == nullptr || ref == nullptr || ref->clazz == nullptr) {
        scope.fail("JVM is not initialized correctly");
        return false;
    }
    JavaClassInfo* info = ref->clazz;
    // An interface also carries the abstract bit: test it first, so that its
    // own message is the one given.
    if ((info->modifiers & kJavaInterface) != 0) {
        scope.fail("Can not call the constructor of an interface");
        return false;
    }
    if ((info->modifiers & kJavaAbstract) != 0) {
        scope.fail("Can not call the constructor of an abstract class");
        return false;
    }
    if ((info->modifiers & kJavaPublic) == 0) {
        scope.fail("Can not call the constructor of a non-public class");
        return false;
    }
    // A wrapper that already holds an object is not constructed again. This returns failure
    // without a message.
    if (ref->object != nullptr)
        return false;
    std::vector<CScriptValue> values;
    std::vector<int> types;
    if (!evaluateJavaArguments(scope, args, argCount, context, values, types))
        return false;
    JavaMethodInfo* constructor = nullptr;
    bool isStatic = false;
    // A constructor is chosen by the same scoring as methods, from the group that the static pass
    // filled.
    if (!findJavaMethod(scope, info, true, nullptr, types, constructor, isStatic)) {
        scope.fail("Can not find the constructor of the class");
        return false;
    }
    std::vector<jvalue> arguments;
    std::vector<char> localRefs;
    if (!buildJavaArguments(scope, values, types, constructor->parameters, arguments, localRefs))
        return false;
    jobject made = env->NewObjectA(info->clazz, constructor->id, arguments.data());
    // The arguments are freed on both paths, after the call and before any message.
    bool failed = made == nullptr || threw(env);
    freeJavaArguments(scope, arguments, localRefs);
    if (failed) {
        if (made != nullptr)
            env->DeleteLocalRef(made);
        scope.fail("Error while constructing instance of " + nameOf(info));
        return false;
    }
    // The local result is swapped for a global one so that it outlives this frame.
    jobject global = env->NewGlobalRef(made);
    env->DeleteLocalRef(made);
    if (!ref->setObjectOnce(global)) {
        // Another request constructed a shared wrapper's object first.
        env->DeleteGlobalRef(global);
        return false;
    }
    return true;
}

bool callJavaMethodByName(JavaEnvScope& scope, JavaRef* ref, const char* name, ExprNode** args,
                          int argCount, CScriptContext* context, CScriptValue& out) {
    JNIEnv* env = scope.env();
    if (env == nullptr || ref == nullptr || ref->clazz == nullptr) {
        scope.fail("JVM is not initialized correctly");
        return false;
    }
    JavaClassInfo* info = ref->clazz;
    std::vector<CScriptValue> values;
    std::vector<int> types;
    if (!evaluateJavaArguments(scope, args, argCount, context, values, types))
        return false;
    JavaMethodInfo* method = nullptr;
    bool isStatic = false;
    // A static method of this name hides instance methods of the same name, so isStatic comes from
    // where the name was found.
    if (!findJavaMethod(scope, info, false, name, types, method, isStatic)) {
        scope.fail(std::string("Can not find method ") + name);
        return false;
    }
    // Read once, so the call uses the same object that the check below saw.
    jobject self = ref->currentObject();
    if (!isStatic && self == nullptr) {
        // An instance method needs the object: JNI has no answer for a null
        // one but to end the process.
        scope.fail("Error calling method " + nameOf(info) + "." + name +
                   ": the object is not constructed");
        return false;
    }
    std::vector<jvalue> arguments;
    std::vector<char> localRefs;
    if (!buildJavaArguments(scope, values, types, method->parameters, arguments, localRefs))
        return false;
    // Static calls go through the class and instance calls through the object. The JNI call used
    // matches the code of the return type.
    const jvalue* a = arguments.data();
    jclass clazz = info->clazz;
    jmethodID id = method->id;
    jvalue result{};
    switch (method->returnType->typeCode) {
        case JT_VOID:
            isStatic ? env->CallStaticVoidMethodA(clazz, id, a) : env->CallVoidMethodA(self, id, a);
            break;
        case JT_BOOLEAN:
            result.z = isStatic ? env->CallStaticBooleanMethodA(clazz, id, a)
                                : env->CallBooleanMethodA(self, id, a);
            break;
        case JT_CHAR:
            result.c = isStatic ? env->CallStaticCharMethodA(clazz, id, a)
                                : env->CallCharMethodA(self, id, a);
            break;
        case JT_BYTE:
            result.b = isStatic ? env->CallStaticByteMethodA(clazz, id, a)
                                : env->CallByteMethodA(self, id, a);
            break;
        case JT_SHORT:
            result.s = isStatic ? env->CallStaticShortMethodA(clazz, id, a)
                                : env->CallShortMethodA(self, id, a);
            break;
        case JT_INT:
            result.i = isStatic ? env->CallStaticIntMethodA(clazz, id, a)
                                : env->CallIntMethodA(self, id, a);
            break;
        case JT_LONG:
            result.j = isStatic ? env->CallStaticLongMethodA(clazz, id, a)
                                : env->CallLongMethodA(self, id, a);
            break;
        case JT_FLOAT:
            result.f = isStatic ? env->CallStaticFloatMethodA(clazz, id, a)
                                : env->CallFloatMethodA(self, id, a);
            break;
        case JT_DOUBLE:
            result.d = isStatic ? env->CallStaticDoubleMethodA(clazz, id, a)
                                : env->CallDoubleMethodA(self, id, a);
            break;
        // A return type without a code has no JNI call to make. The arguments are freed and the
        // call fails without a message.
        case JT_UNKNOWN:
            freeJavaArguments(scope, arguments, localRefs);
            return false;
        default:
            result.l = isStatic ? env->CallStaticObjectMethodA(clazz, id, a)
                                : env->CallObjectMethodA(self, id, a);
            break;
    }
    // The exception is checked before the arguments are freed, so the check reflects the Java
    // call.
    bool failed = threw(env);
    freeJavaArguments(scope, arguments, localRefs);
    if (failed) {
        scope.fail("Error calling method " + nameOf(info) + "." + name);
        return false;
    }
    bool converted = fromJavaValue(scope, method->returnType, result, out);
    // Reference results arrive as local references. Once converted, the wrapper holds its own
    // global reference, so the local one is deleted.
    if (method->returnType->typeCode >= JT_ARRAY && result.l != nullptr)
        env->DeleteLocalRef(result.l);
    return converted;
}

// ---------------------------------------------------------------------------
// Fields

namespace {

// The field and, for an instance field, the object: a wrapper that holds no
// object yet runs the public no-argument constructor first.
bool prepareField(JavaEnvScope& scope, JavaRef* ref, const char* name, JavaFieldInfo*& field,
                  bool& isStatic) {
    if (scope.env() == nullptr || ref == nullptr || ref->clazz == nullptr) {
        scope.fail("JVM is not initialized correctly");
        return false;
    }
    if (!findJavaField(scope, ref->clazz, name, field, isStatic)) {
        scope.fail(std::string("Can not find field ") + name);
        return false;
    }
    // If construction fails because another request set the object first, the object now exists
    // and the field access goes on. It fails only when there is still no object.
    if (!isStatic && ref->currentObject() == nullptr &&
        !callJavaConstructor(scope, ref, nullptr, 0, nullptr) && ref->currentObject() == nullptr)
        return false;
    return true;
}

}  // namespace

bool getJavaFieldByName(JavaEnvScope& scope, JavaRef* ref, const char* name, CScriptValue& out) {
    JavaFieldInfo* field = nullptr;
    bool isStatic = false;
    if (!prepareField(scope, ref, name, field, isStatic))
        return false;
    JNIEnv* env = scope.env();
    // The field's kind picks the JNI getter: static fields through the class, instance fields
    // through the object that prepareField ensured.
    jclass clazz = ref->clazz->clazz;
    jobject self = ref->currentObject();
    jfieldID id = field->id;
    jvalue value{};
    switch (field->type->typeCode) {
        case JT_BOOLEAN:
            value.z =
                isStatic ? env->GetStaticBooleanField(clazz, id) : env->GetBooleanField(self, id);
            break;
        case JT_CHAR:
            value.c = isStatic ? env->GetStaticCharField(clazz, id) : env->GetCharField(self, id);
            break;
        case JT_BYTE:
            value.b = isStatic ? env->GetStaticByteField(clazz, id) : env->GetByteField(self, id);
            break;
        case JT_SHORT:
            value.s = isStatic ? env->GetStaticShortField(clazz, id) : env->GetShortField(self, id);
            break;
        case JT_INT:
            value.i = isStatic ? env->GetStaticIntField(clazz, id) : env->GetIntField(self, id);
            break;
        case JT_LONG:
            value.j = isStatic ? env->GetStaticLongField(clazz, id) : env->GetLongField(self, id);
            break;
        case JT_FLOAT:
            value.f = isStatic ? env->GetStaticFloatField(clazz, id) : env->GetFloatField(self, id);
            break;
        case JT_DOUBLE:
            value.d =
                isStatic ? env->GetStaticDoubleField(clazz, id) : env->GetDoubleField(self, id);
            break;
        // These codes have no field getter, so they fail before any JNI call.
        case JT_UNKNOWN:
        case JT_VOID:
            scope.fail("Error reading Java field");
            return false;
        default:
            value.l =
                isStatic ? env->GetStaticObjectField(clazz, id) : env->GetObjectField(self, id);
            break;
    }
    if (threw(env)) {
        scope.fail("Error reading Java field");
        return false;
    }
    bool converted = fromJavaValue(scope, field->type, value, out);
    // As with method results, the local reference is dropped after conversion.
    if (field->type->typeCode >= JT_ARRAY && value.l != nullptr)
        env->DeleteLocalRef(value.l);
    return converted;
}

bool setJavaFieldByName(JavaEnvScope& scope, JavaRef* ref, const char* name,
                        const CScriptValue& value) {
    JavaFieldInfo* field = nullptr;
    bool isStatic = false;
    if (!prepareField(scope, ref, name, field, isStatic))
        return false;
    JNIEnv* env = scope.env();
    jvalue v{};
    bool local = false;
    // The value is converted to the field's declared type first, by the same rules used for method
    // arguments.
    if (!toJavaValue(scope, value, value.type(), field->type, v, local)) {
        scope.fail("Error assigning to Java field");
        return false;
    }
    jclass clazz = ref->clazz->clazz;
    jobject self = ref->currentObject();
    jfieldID id = field->id;
    switch (field->type->typeCode) {
        case JT_BOOLEAN:
            isStatic ? env->SetStaticBooleanField(clazz, id, v.z)
                     : env->SetBooleanField(self, id, v.z);
            break;
        case JT_CHAR:
            isStatic ? env->SetStaticCharField(clazz, id, v.c) : env->SetCharField(self, id, v.c);
            break;
        case JT_BYTE:
            isStatic ? env->SetStaticByteField(clazz, id, v.b) : env->SetByteField(self, id, v.b);
            break;
        case JT_SHORT:
            isStatic ? env->SetStaticShortField(clazz, id, v.s) : env->SetShortField(self, id, v.s);
            break;
        case JT_INT:
            isStatic ? env->SetStaticIntField(clazz, id, v.i) : env->SetIntField(self, id, v.i);
            break;
        case JT_LONG:
            isStatic ? env->SetStaticLongField(clazz, id, v.j) : env->SetLongField(self, id, v.j);
            break;
        case JT_FLOAT:
            isStatic ? env->SetStaticFloatField(clazz, id, v.f) : env->SetFloatField(self, id, v.f);
            break;
        case JT_DOUBLE:
            isStatic ? env->SetStaticDoubleField(clazz, id, v.d)
                     : env->SetDoubleField(self, id, v.d);
            break;
        default:
            isStatic ? env->SetStaticObjectField(clazz, id, v.l)
                     : env->SetObjectField(self, id, v.l);
            break;
    }
    // Checked before the converted reference is deleted, so the result reflects the store.
    bool failed = threw(env);
    if (local && v.l != nullptr)
        env->DeleteLocalRef(v.l);
    if (failed) {
        scope.fail("Error assigning to Java field");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Object conversions

bool javaStringToText(JavaEnvScope& scope, jstring text, vxstring& out) {
    JNIEnv* env = scope.env();
    // GetStringUTFChars returns modified UTF-8 that must be released. It is copied into `out`
    // first.
    const char* chars = text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr;
    if (chars == nullptr) {
        env->ExceptionClear();
        logJava("Can't get UTF8 characters from Java string");
        return false;
    }
    out = chars;
    env->ReleaseStringUTFChars(text, chars);
    return true;
}

bool javaObjectToText(JavaEnvScope& scope, JavaRef* ref, vxstring& out) {
    JNIEnv* env = scope.env();
    jobject object = ref != nullptr ? ref->currentObject() : nullptr;
    if (env == nullptr || object == nullptr)
        return false;
    // Java strings are read directly rather than through toString.
    if (env->IsInstanceOf(object, javaReflection().stringClass))
        return javaStringToText(scope, static_cast<jstring>(object), out);
    // toString is looked up through the cached table when the wrapper describes the object's own
    // class.
    jmethodID toString = objectMethodId(env, ref, object, JOM_TO_STRING);
    if (toString == nullptr) {
        scope.fail("No toString() method for class " + nameOf(ref->clazz));
        return false;
    }
    LocalRef text(env, env->CallObjectMethod(object, toString));
    if (threw(env) || text.get() == nullptr) {
        scope.fail("toString() method failed");
        return false;
    }
    return javaStringToText(scope, static_cast<jstring>(text.get()), out);
}

bool javaObjectToDouble(JavaEnvScope& scope, JavaRef* ref, double& out) {
    JNIEnv* env = scope.env();
    jobject object = ref != nullptr ? ref->currentObject() : nullptr;
    if (env == nullptr || object == nullptr)
        return false;
    jmethodID doubleValue = objectMethodId(env, ref, object, JOM_DOUBLE_VALUE);
    // Without doubleValue, the object's text is parsed instead: "12.5kg" gives 12.5, and text with
    // no leading number gives 0.
    if (doubleValue == nullptr) {
        vxstring text;
        if (!javaObjectToText(scope, ref, text))
            return false;
        out = std::strtod(text, nullptr);
        return true;
    }
    double value = env->CallDoubleMethod(object, doubleValue);
    if (threw(env)) {
        scope.fail("doubleValue() method failed");
        return false;
    }
    out = value;
    return true;
}

bool javaObjectToBoolean(JavaEnvScope& scope, JavaRef* ref, int& out) {
    JNIEnv* env = scope.env();
    jobject object = ref != nullptr ? ref->currentObject() : nullptr;
    // No environment or no object counts as false and is returned as success.
    out = 0;
    if (env == nullptr || object == nullptr)
        return true;
    jmethodID booleanValue = objectMethodId(env, ref, object, JOM_BOOLEAN_VALUE);
    // Any object without booleanValue counts as true.
    if (booleanValue == nullptr) {
        out = 1;
        return true;
    }
    jboolean value = env->CallBooleanMethod(object, booleanValue);
    if (threw(env)) {
        scope.fail("booleanValue() method failed");
        return false;
    }
    out = value ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------------------
// Arrays

bool javaArrayToScriptArray(JavaEnvScope& scope, JavaRef* ref, CScriptValue& out) {
    JNIEnv* env = scope.env();
    jobject object = ref != nullptr ? ref->currentObject() : nullptr;
    // Only a wrapper whose object's class is an array with a known element type is converted.
    if (env == nullptr || object == nullptr || ref->clazz == nullptr ||
        ref->clazz->typeCode != JT_ARRAY || ref->clazz->element == nullptr)
        return false;
    auto array = static_cast<jarray>(object);
    int length = javaArrayLength(scope, array);
    if (length < 0)
        return false;
    const JavaClassInfo* element = ref->clazz->element;
    ValueArray values;
    // Elements are read one at a time. Any failure abandons the partly built list and leaves `out`
    // unchanged.
    for (int i = 0; i < length; ++i) {
        jvalue item{};
        if (!readJavaArrayElement(scope, array, element, i, item))
            return false;
        CScriptValue value;
        bool converted = fromJavaValue(scope, element, item, value);
        // Object elements become wrappers with their own global references, so each local
        // reference is deleted as soon as it is converted. Null elements become empty texts.
        if (element->typeCode >= JT_ARRAY && item.l != nullptr)
            env->DeleteLocalRef(item.l);
        if (!converted)
            return false;
        values.push_back(value);
    }
    out.setArray(values);
    return true;
}

bool scriptArrayToJavaArray(JavaEnvScope& scope, const ValueArray* elements,
                            const CScriptValue& elementType, int count, CScriptValue& out) {
    JNIEnv* env = scope.env();
    if (env == nullptr) {
        scope.fail("JVM is not initialized correctly");
        return false;
    }
    // A description on the stack with only a primitive code set. newJavaArray and toJavaValue read
    // nothing but typeCode for primitives.
    JavaClassInfo primitive;
    const JavaClassInfo* element = nullptr;
    // A wrapper names the element class by its description. A wrapper that holds an instance gives
    // that object's class.
    if (elementType.type() == VT_OBJECT) {
        CZarvObject* object = elementType.objectRef().get();
        JavaRef* ref = object != nullptr && isJavaWrapper(object)
                           ? static_cast<CZarvJavaWrapper*>(object)->getJavaRef()
                           : nullptr;
        if (ref != nullptr && ref->clazz != nullptr)
            element = ref->clazz;
    } else {
        static const struct {
            const char* name;
            int code;
        } primitives[] = {{"int", JT_INT},       {"long", JT_LONG},   {"float", JT_FLOAT},
                          {"double", JT_DOUBLE}, {"short", JT_SHORT}, {"boolean", JT_BOOLEAN},
                          {"char", JT_CHAR},     {"byte", JT_BYTE}};
        for (const auto& row : primitives) {
            // Primitive names match case-insensitively, so "Int" and "INT" both give an int array.
            if (strcasecmp(elementType.asCString(), row.name) == 0) {
                primitive.typeCode = row.code;
                element = &primitive;
                break;
            }
        }
    }
    if (element == nullptr) {
        scope.fail(std::string("Unknown type of Java array element: ") + elementType.asCString());
        return false;
    }
    jarray array = newJavaArray(scope, element, count);
    if (array == nullptr)
        return false;
    // The local array is deleted on every way out. By then wrapJavaObject has taken its own global
    // reference when it succeeds.
    LocalRef hold(env, array);
    // Without elements, the array keeps its default contents: zeros, or nulls for an object array.
    // With elements, `elements` must hold at least `count` values.
    for (int i = 0; elements != nullptr && i < count; ++i) {
        if (!setJavaArrayElement(scope, array, element, i,
                                 (*elements)[static_cast<std::size_t>(i)]))
            return false;
    }
    return wrapJavaObject(scope, array, out);
}

// ---------------------------------------------------------------------------
// Clean-up

void freeJavaRef(JavaEnvScope& scope, JavaRef* ref) {
    if (ref == nullptr)
        return;
    // The class description is released and the object's global reference deleted. Without an env,
    // the reference is left as it is.
    releaseJavaClassInfo(scope, ref->clazz);
    jobject object = ref->currentObject();
    if (object != nullptr && scope.env() != nullptr)
        scope.env()->DeleteGlobalRef(object);
    delete ref;
}

void freeJavaFieldInfo(JavaEnvScope& scope, JavaFieldInfo* field) {
    if (field == nullptr)
        return;
    releaseJavaClassInfo(scope, field->type);
    std::free(field->name);
    delete field;
}

void freeJavaMethodInfo(JavaEnvScope& scope, JavaMethodInfo* method) {
    if (method == nullptr)
        return;
    // Each parameter and the return type had its description taken when read, so each one is
    // released here.
    for (JavaClassInfo* parameter : method->parameters)
        releaseJavaClassInfo(scope, parameter);
    releaseJavaClassInfo(scope, method->returnType);
    std::free(method->name);
    delete method;
}

void freeJavaMemberGroup(JavaEnvScope& scope, JavaMemberGroup* group) {
    if (group == nullptr)
        return;
    // The field and every overload of the name are freed along with their group.
    freeJavaFieldInfo(scope, group->field);
    JavaMethodInfo* method = group->methods;
    while (method != nullptr) {
        JavaMethodInfo* next = method->next;
        freeJavaMethodInfo(scope, method);
        method = next;
    }
    std::free(group->name);
    delete group;
}

void freeJavaMemberMap(JavaEnvScope& scope, JavaMemberMap& map) {
    for (auto& entry : map)
        freeJavaMemberGroup(scope, entry.second);
    // Cleared so that no freed group stays reachable from the map.
    map.clear();
}
