/*
 * Starts the process's single Java VM from a library opened at run time, reads the reflection
 * classes and method ids the bridge needs, hands each bridge operation a JNI environment, and
 * keeps one description per Java class. loadJavaVm goes through a replaceable loader; the real one
 * tries the JNI 1.2 arguments first and the 1.1 record only when no VM was created, and both paths
 * end in finishCreate, which fills the reflection cache. The reason no VM runs sits under its own
 * lock and is cleared on success. JavaEnvScope attaches a thread only at its outermost nesting
 * level, and getJavaClassInfo shares each class description by use count through a name-keyed
 * cache.
 */
#include "server/objects/java_vm.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "server/core/base/log.h"

namespace {

// vmState.vm stays null until a create call returns 0, and is cleared again when the reflection
// cache fails; javaVmRunning reads only this pointer.
JavaVmState vmState;
JavaReflectionCache reflection;

// Set once a create call succeeded: a VM whose reflection classes could not
// be read is not created a second time with the old arguments.
bool vmWasCreated = false;

std::mutex reasonLock;  // guards unavailableReason
std::string unavailableReason = "[Main] JavaVmDll is not set";

void setUnavailableReason(const std::string& reason) {
    std::lock_guard<std::mutex> hold(reasonLock);
    unavailableReason = reason;
}

// Declared ahead so that vmLoader can start out pointing at it; setJavaVmLoader(nullptr) restores
// this same function.
bool realLoadJavaVm(const char* libraryPath, const char* classPath, const char* librarySearchPath);
JavaVmLoader vmLoader = realLoadJavaVm;

// The scopes of this thread: how deep they are nested, the environment the
// outermost one obtained, and whether it attached the thread (and so must
// detach it).
thread_local int t_scopeDepth = 0;
thread_local JNIEnv* t_env = nullptr;
thread_local bool t_attachedHere = false;

bool realLoadJavaVm(const char* libraryPath, const char* classPath, const char* librarySearchPath) {
    // RTLD_LAZY defers resolving the library's own symbols; only the two entry points below are
    // looked up explicitly.
    void* library = dlopen(libraryPath, RTLD_LAZY);
    if (library == nullptr) {
        // dlerror may return null, hence the fallback text that also becomes the unavailable
        // reason.
        const char* why = dlerror();
        std::string text = why != nullptr ? why : "cannot open the library";
        logJava(text);
        setUnavailableReason(text);
        return false;
    }
    auto defaultArgs =
        reinterpret_cast<JniGetDefaultArgsFn>(dlsym(library, "JNI_GetDefaultJavaVMInitArgs"));
    auto create = reinterpret_cast<JniCreateVmFn>(dlsym(library, "JNI_CreateJavaVM"));
    // Only the first missing name is reported: with both missing, the text names
    // JNI_GetDefaultJavaVMInitArgs.
    if (defaultArgs == nullptr || create == nullptr) {
        std::string text = std::string(defaultArgs == nullptr ? "JNI_GetDefaultJavaVMInitArgs"
                                                              : "JNI_CreateJavaVM") +
                           " not found in " + libraryPath;
        logJava(text);
        setUnavailableReason(text);
        dlclose(library);
        return false;
    }
    // Only success with the 1.2 arguments sets jniLevel to 12, which later decides whether
    // attaching a thread passes JavaVMAttachArgs.
    if (createJavaVmWithOptions(classPath, librarySearchPath, create)) {
        vmState.jniLevel = 12;
        setUnavailableReason("");
        return true;
    }
    // Reached when the 1.2 attempt failed; the 1.1 fallback runs only when that failure came from
    // the create call itself, not from the reflection cache.
    if (vmWasCreated)
        return false;
    if (createJavaVmDefaultArgs(classPath, defaultArgs, create)) {
        setUnavailableReason("");
        return true;
    }
    return false;
}

// The end of both ways of creating the VM: the reason when the create call
// failed, the reflection cache when it did not.
bool finishCreate(jint result) {
    // Any nonzero JNI result leaves no VM: both pointers are cleared, and for -1 the reason reads
    // "JNI_CreateJavaVM returned -1".
    if (result != 0) {
        vmState.vm = nullptr;
        vmState.startEnv = nullptr;
        std::string text = "JNI_CreateJavaVM returned " + std::to_string(result);
        logJava(text);
        setUnavailableReason(text);
        return false;
    }
    // Set before the cache is read, so a cache failure still counts as a created VM and blocks the
    // 1.1 retry in realLoadJavaVm.
    vmWasCreated = true;
    // The cache is filled through the creating thread's environment; on failure it clears
    // vmState.vm itself.
    return initJavaReflectionCache(vmState.startEnv);
}

}  // namespace

JavaVmState& javaVmState() {
    return vmState;
}

const JavaReflectionCache& javaReflection() {
    return reflection;
}

bool javaVmRunning() {
    // True only after a create call returned 0 and the reflection cache was filled.
    return vmState.vm != nullptr;
}

std::string javaVmUnavailableReason() {
    std::lock_guard<std::mutex> hold(reasonLock);
    return unavailableReason;
}

void setJavaVmLoader(JavaVmLoader loader) {
    // A null loader puts the real dlopen loader back.
    vmLoader = loader != nullptr ? loader : realLoadJavaVm;
}

bool loadJavaVm(const char* libraryPath, const char* classPath, const char* librarySearchPath) {
    // Null arguments become empty texts, so every loader receives non-null pointers.
    return vmLoader(libraryPath != nullptr ? libraryPath : "",
                    classPath != nullptr ? classPath : "",
                    librarySearchPath != nullptr ? librarySearchPath : "");
}

// Builds at most four options: the two signal options always, then the class path and library path
// options only when those texts are non-empty.
bool createJavaVmWithOptions(const char* classPath, const char* librarySearchPath,
                             JniCreateVmFn create) {
    // -Xrs: the server's own SIGTERM handler must stay; the VM would replace
    // it with Java's shutdown otherwise.
    JavaVMOption options[4];
    int count = 0;
    options[count++].optionString = const_cast<char*>("-XX:+AllowUserSignalHandlers");
    options[count++].optionString = const_cast<char*>("-Xrs");
    if (classPath != nullptr && classPath[0] != '\0') {
        // Formatted on the first call and stored in vmState; later calls reuse the stored text as
        // it is.
        if (vmState.classPathOption == nullptr)
            vmState.classPathOption = formatCString("-Djava.class.path=%s", classPath);
        // A failed format leaves the pointer null, which drops this one option rather than the
        // whole start.
        if (vmState.classPathOption != nullptr)
            options[count++].optionString = vmState.classPathOption;
    }
    if (librarySearchPath != nullptr && librarySearchPath[0] != '\0') {
        if (vmState.libraryPathOption == nullptr)
            vmState.libraryPathOption = formatCString("-Djava.library.path=%s", librarySearchPath);
        if (vmState.libraryPathOption != nullptr)
            options[count++].optionString = vmState.libraryPathOption;
    }
    // extraInfo is cleared only for the slots actually filled.
    for (int i = 0; i < count; ++i)
        options[i].extraInfo = nullptr;
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_2;
    args.nOptions = count;
    args.options = options;
    // With ignoreUnrecognized set, a VM that does not know an -XX option skips it instead of
    // refusing to start.
    args.ignoreUnrecognized = JNI_TRUE;
    // The VM and start environment are written straight into vmState; finishCreate then decides
    // whether they are kept.
    return finishCreate(create(&vmState.vm, reinterpret_cast<void**>(&vmState.startEnv), &args));
}

bool createJavaVmDefaultArgs(const char* classPath, JniGetDefaultArgsFn defaultArgs,
                             JniCreateVmFn create) {
    // The 1.1 record is zeroed, given its version and filled with the library's defaults before
    // the class path is changed.
    JavaVm11InitArgs args{};
    args.version = JNI_VERSION_1_1;
    defaultArgs(&args);
    char* joined = nullptr;
    if (classPath != nullptr && classPath[0] != '\0') {
        // The configured path goes first: with classPath "app.jar" and a default "/jre/classes"
        // the VM gets "app.jar:/jre/classes"; with no default it gets "app.jar:".
        joined = formatCString("%s:%s", classPath, args.classpath != nullptr ? args.classpath : "");
        if (joined != nullptr)
            args.classpath = joined;
    }
    jint result = create(&vmState.vm, reinterpret_cast<void**>(&vmState.startEnv), &args);
    // The class path lives as long as the process, like the 1.2 options.
    vmState.classPathOption = joined != nullptr ? joined : vmState.classPathOption;
    return finishCreate(result);
}

// ---------------------------------------------------------------------------
// Reflection cache

bool cacheJavaClass(JNIEnv* env, const char* name, jclass& out) {
    // A failed FindClass leaves a pending exception, cleared here so later JNI calls are allowed.
    jclass local = env->FindClass(name);
    if (local == nullptr) {
        env->ExceptionClear();
        logJava(std::string("Can't load class ") + name);
        return false;
    }
    // The global reference outlives the current local frame; the local one is dropped at once, and
    // a failed NewGlobalRef reports false.
    out = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return out != nullptr;
}

bool cacheJavaMethodId(JNIEnv* env, const char* className, const char* methodName,
                       const char* signature, jclass owner, jmethodID& out) {
    // GetMethodID also fails for a wrong signature; the pending exception is cleared and the class
    // and method names are logged.
    out = env->GetMethodID(owner, methodName, signature);
    if (out == nullptr) {
        env->ExceptionClear();
        logJava(std::string("Can't get method id for ") + className + "." + methodName);
        return false;
    }
    return true;
}

bool cacheJavaConstructorId(JNIEnv* env, const char* className, const char* signature, jclass owner,
                            jmethodID& out) {
    return cacheJavaMethodId(env, className, "<init>", signature, owner, out);
}

bool initJavaReflectionCache(JNIEnv* env) {
    JavaReflectionCache& r = reflection;
    // Each row names a class and the cache field it fills; the first class not found stops the
    // loop and leaves later slots null.
    struct ClassRow {
        const char* name;
        jclass* slot;
    } classes[] = {
        {"java/lang/Class", &r.classClass},
        {"java/lang/reflect/Method", &r.methodClass},
        {"java/lang/reflect/Constructor", &r.constructorClass},
        {"java/lang/Void", &r.voidClass},
        {"java/lang/reflect/Field", &r.fieldClass},
        {"java/lang/Boolean", &r.booleanClass},
        {"java/lang/Double", &r.doubleClass},
        {"java/lang/String", &r.stringClass},
        {"java/lang/Integer", &r.integerClass},
        {"java/lang/Short", &r.shortClass},
        {"java/lang/Byte", &r.byteClass},
    };
    bool ok = true;
    for (const ClassRow& row : classes) {
        if (!cacheJavaClass(env, row.name, *row.slot)) {
            ok = false;
            break;
        }
    }
    struct MethodRow {
        const char* className;
        jclass owner;
        const char* method;
        const char* signature;
        jmethodID* slot;
    } methods[] = {
        {"java/lang/Class", r.classClass, "getName", "()Ljava/lang/String;", &r.classGetName},
        {"java/lang/Class", r.classClass, "getMethods", "()[Ljava/lang/reflect/Method;",
         &r.classGetMethods},
        {"java/lang/Class", r.classClass, "getComponentType", "()Ljava/lang/Class;",
         &r.classGetComponentType},
        {"java/lang/Class", r.classClass, "getModifiers", "()I", &r.classGetModifiers},
        {"java/lang/Class", r.classClass, "getConstructors", "()[Ljava/lang/reflect/Constructor;",
         &r.classGetConstructors},
        {"java/lang/Class", r.classClass, "isArray", "()Z", &r.classIsArray},
        {"java/lang/Class", r.classClass, "getFields", "()[Ljava/lang/reflect/Field;",
         &r.classGetFields},
        {"java/lang/reflect/Method", r.methodClass, "getName", "()Ljava/lang/String;",
         &r.methodGetName},
        {"java/lang/reflect/Method", r.methodClass, "getModifiers", "()I", &r.methodGetModifiers},
        {"java/lang/reflect/Method", r.methodClass, "getParameterTypes", "()[Ljava/lang/Class;",
         &r.methodGetParameterTypes},
        {"java/lang/reflect/Method", r.methodClass, "getReturnType", "()Ljava/lang/Class;",
         &r.methodGetReturnType},
        {"java/lang/reflect/Constructor", r.constructorClass, "getModifiers", "()I",
         &r.constructorGetModifiers},
        {"java/lang/reflect/Constructor", r.constructorClass, "getParameterTypes",
         "()[Ljava/lang/Class;", &r.constructorGetParameterTypes},
        {"java/lang/reflect/Field", r.fieldClass, "getModifiers", "()I", &r.fieldGetModifiers},
        {"java/lang/reflect/Field", r.fieldClass, "getName", "()Ljava/lang/String;",
         &r.fieldGetName},
        {"java/lang/reflect/Field", r.fieldClass, "getType", "()Ljava/lang/Class;",
         &r.fieldGetType},
        {"java/lang/Boolean", r.booleanClass, "<init>", "(Z)V", &r.booleanInit},
        {"java/lang/Double", r.doubleClass, "<init>", "(D)V", &r.doubleInit},
        {"java/lang/Integer", r.integerClass, "<init>", "(I)V", &r.integerInit},
        {"java/lang/Short", r.shortClass, "<init>", "(S)V", &r.shortInit},
        {"java/lang/Byte", r.byteClass, "<init>", "(B)V", &r.byteInit},
    };
    // Skipped entirely when a class failed, since rows would carry null owners; otherwise it stops
    // at the first method id not found.
    for (const MethodRow& row : methods) {
        if (!ok)
            break;
        ok = cacheJavaMethodId(env, row.className, row.method, row.signature, row.owner, *row.slot);
    }
    if (ok) {
        // Void.TYPE is the Class object of void itself, read from a static field and kept as a
        // global reference.
        jfieldID typeField = env->GetStaticFieldID(r.voidClass, "TYPE", "Ljava/lang/Class;");
        if (typeField == nullptr) {
            env->ExceptionClear();
            logJava("Can't get field id for java.lang.Void.TYPE");
            ok = false;
        } else {
            jobject type = env->GetStaticObjectField(r.voidClass, typeField);
            if (type == nullptr) {
                env->ExceptionClear();
                logJava("Can't read static field java.lang.Void.TYPE");
                ok = false;
            } else {
                r.voidType = env->NewGlobalRef(type);
                env->DeleteLocalRef(type);
            }
        }
    }
    if (!ok) {
        setUnavailableReason("the Java reflection classes could not be read");
        // Without the cache no operation can work: no scope gets an
        // environment, so every page that asks for Java gets the reason.
        vmState.vm = nullptr;
        vmState.startEnv = nullptr;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Environment of one operation

JavaEnvScope::JavaEnvScope() {
    // With no VM the scope keeps a null environment, and neither the constructor nor the
    // destructor touches the depth count, so the two stay paired.
    JavaVM* vm = vmState.vm;
    if (vm == nullptr)
        return;
    // Only the outermost scope looks up or attaches; inner scopes reuse t_env unchanged.
    if (t_scopeDepth == 0) {
        t_env = nullptr;
        t_attachedHere = false;
        JNIEnv* env = nullptr;
        // GetEnv succeeds when the thread is already attached, such as the thread that created the
        // VM.
        if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) == JNI_OK) {
            t_env = env;  // attached by someone else: theirs to detach
        } else {
            JavaVMAttachArgs attach{};
            attach.version = JNI_VERSION_1_2;
            attach.name = nullptr;
            attach.group = nullptr;
            // A VM started with the 1.1 record gets null attach arguments; the 1.2 record is
            // passed only when jniLevel is 12.
            void* attachArgs = vmState.jniLevel == 12 ? &attach : nullptr;
            // When attaching fails, t_env stays null and every scope of this thread at this
            // nesting gets a null env().
            if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), attachArgs) == 0) {
                t_env = env;
                t_attachedHere = true;
                add_module_log(LOG_LEVEL_TRACE, "JAVA", "Info: thread attached to the Java VM");
            }
        }
    }
    // Counted even when no environment was obtained, so the destructor's decrement always matches.
    ++t_scopeDepth;
    m_env = t_env;
}

JavaEnvScope::~JavaEnvScope() {
    JavaVM* vm = vmState.vm;
    if (vm == nullptr)
        return;
    // Inner scopes only decrement: at depth 2 the destructor leaves depth 1 and the environment as
    // it was.
    if (--t_scopeDepth > 0)
        return;
    // Detaching drops all local references of the thread, which is why only the outermost scope
    // may do it.
    if (t_attachedHere) {
        vm->DetachCurrentThread();
        t_attachedHere = false;
    }
    t_env = nullptr;
}

void JavaEnvScope::fail(const std::string& text) {
    // Only the latest text is kept in m_error; earlier ones remain only in the log.
    m_error = text;
    logJava(text);
}

void logJava(const std::string& text) {
    add_module_log(LOG_LEVEL_ERROR, "JAVA", text.c_str());
}

// ---------------------------------------------------------------------------
// Class descriptions

int javaTypeCodeOf(const char* name) {
    // Names as Class.getName gives them: primitives by their keyword, classes with dots.
    static const struct {
        const char* name;
        int code;
    } names[] = {
        {"void", JT_VOID},
        {"boolean", JT_BOOLEAN},
        {"char", JT_CHAR},
        {"byte", JT_BYTE},
        {"short", JT_SHORT},
        {"int", JT_INT},
        {"long", JT_LONG},
        {"float", JT_FLOAT},
        {"double", JT_DOUBLE},
        {"java.lang.Boolean", JT_BOOLEAN_OBJECT},
        {"java.lang.Class", JT_CLASS},
        {"java.lang.Integer", JT_INTEGER_OBJECT},
        {"java.lang.Double", JT_DOUBLE_OBJECT},
        {"java.lang.Object", JT_JAVA_OBJECT},
        {"java.lang.String", JT_STRING},
        {"java.lang.Short", JT_SHORT_OBJECT},
        {"java.lang.Byte", JT_BYTE_OBJECT},
    };
    // A null name is JT_UNKNOWN, while any unlisted name is JT_OBJECT.
    if (name == nullptr)
        return JT_UNKNOWN;
    for (const auto& row : names) {
        if (std::strcmp(row.name, name) == 0)
            return row.code;
    }
    return JT_OBJECT;
}

char javaSignatureChar(int code) {
    // Indexed by JavaTypeCode: code 1 gives 'V', 6 gives 'I', 10 gives '[', 11 to 19 all give 'L',
    // and code 0 gives 'X'.
    static const char letters[] = "XVZCBSIJFD[LLLLLLLLL";
    // sizeof counts the terminating zero, so the bound is the 20 letters; any code outside 0 to 19
    // also yields 'X'.
    if (code < 0 || code >= static_cast<int>(sizeof letters) - 1)
        return 'X';
    return letters[code];
}

char* javaStringUtf(JavaEnvScope& scope, jstring text) {
    JNIEnv* env = scope.env();
    // A null jstring is handled like a failed conversion: logged and null returned.
    const char* chars = text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr;
    if (chars == nullptr) {
        env->ExceptionClear();
        logJava("Can't get UTF8 characters from Java string");
        return nullptr;
    }
    // The modified UTF-8 characters are copied into malloc'ed memory before the JNI buffer is
    // released; the caller frees the copy.
    char* copy = dupCString(chars);
    env->ReleaseStringUTFChars(text, chars);
    return copy;
}

char* javaClassName(JavaEnvScope& scope, jclass clazz) {
    JNIEnv* env = scope.env();
    // A pending exception counts as failure even when a name came back.
    auto name = static_cast<jstring>(env->CallObjectMethod(clazz, reflection.classGetName));
    if (name == nullptr || env->ExceptionCheck()) {
        env->ExceptionClear();
        logJava("Can't get Java class name using java.lang.Class.getName()");
        return nullptr;
    }
    char* text = javaStringUtf(scope, name);
    env->DeleteLocalRef(name);
    return text;
}

bool javaIsArray(JavaEnvScope& scope, jclass clazz) {
    JNIEnv* env = scope.env();
    // Any exception is cleared without being logged; only JNI_TRUE counts as an array.
    bool array = env->CallBooleanMethod(clazz, reflection.classIsArray) == JNI_TRUE;
    env->ExceptionClear();
    return array;
}

jclass javaComponentType(JavaEnvScope& scope, jclass clazz) {
    JNIEnv* env = scope.env();
    auto component =
        static_cast<jclass>(env->CallObjectMethod(clazz, reflection.classGetComponentType));
    // On success the component is a local reference the caller must delete, as resolveJavaType
    // does.
    if (component == nullptr || env->ExceptionCheck()) {
        env->ExceptionClear();
        logJava("Can't get Java array component class using java.lang.Class.getComponentType()");
        return nullptr;
    }
    return component;
}

int javaArrayLength(JavaEnvScope& scope, jarray array) {
    JNIEnv* env = scope.env();
    // An invalid array leaves an exception; -1 then marks failure, distinct from a valid length of
    // 0.
    jsize length = env->GetArrayLength(array);
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown != nullptr) {
        env->ExceptionClear();
        logJava("Couldn't obtain array length");
        env->DeleteLocalRef(thrown);
        return -1;
    }
    return length;
}

bool resolveJavaType(JavaEnvScope& scope, JavaClassInfo* info) {
    // Arrays get JT_ARRAY and a counted description of their component, reached recursively: for
    // int[][] the element is int[], whose element is int.
    if (javaIsArray(scope, info->clazz)) {
        info->typeCode = JT_ARRAY;
        jclass component = javaComponentType(scope, info->clazz);
        if (component == nullptr)
            return false;
        info->element = getJavaClassInfo(scope, component);
        // The local reference is no longer needed once the component's description holds its own
        // global reference.
        scope.env()->DeleteLocalRef(component);
        return info->element != nullptr;
    }
    info->typeCode = javaTypeCodeOf(info->name);
    return true;
}

namespace {

// Every class the bridge has described, by its name: a class is read
// through reflection (its kind, its modifiers, and on first use its
// methods, constructors and fields) once for the life of the process, not
// once per wrapper. The cache holds one count of each description, and its
// global reference keeps the class loaded, so the method and field ids in
// the member tables stay valid. Another loader's class of the same name is
// described apart and not kept. Never destroyed: worker threads may still
// call into the bridge while the process runs its exit handlers.
struct JavaClassCache {
    std::mutex classesLock;                                   // guards classes
    std::unordered_map<std::string, JavaClassInfo*> classes;  // by name
};
JavaClassCache& classCache() {
    static auto* cache = new JavaClassCache;
    return *cache;
}

// The cached description of `clazz`, counted for the caller; null when none.
JavaClassInfo* cachedClassInfo(JNIEnv* env, const char* name, jclass clazz) {
    JavaClassCache& cache = classCache();
    std::lock_guard<std::mutex> hold(cache.classesLock);
    // Found by name, then checked by identity: a same-named class from another loader is not a
    // hit.
    auto found = cache.classes.find(name);
    if (found == cache.classes.end() || !env->IsSameObject(found->second->clazz, clazz))
        return nullptr;
    // The cache's own count keeps the entry alive; this adds the caller's count.
    found->second->useCount.fetch_add(1);
    return found->second;
}

// Keeps a new description (one more count for the cache) and returns it;
// when another thread described the same class meanwhile, that one is
// returned, counted, and `made` is released.
JavaClassInfo* keepClassInfo(JavaEnvScope& scope, JavaClassInfo* made) {
    JavaClassCache& cache = classCache();
    JavaClassInfo* kept = nullptr;
    {
        std::lock_guard<std::mutex> hold(cache.classesLock);
        // Checked again under the lock, since another thread may have stored this name after
        // cachedClassInfo missed.
        auto found = cache.classes.find(made->name);
        if (found == cache.classes.end()) {
            // The new description leaves with 2 counts: its initial 1 for the caller and 1 for the
            // cache.
            made->useCount.fetch_add(1);
            cache.classes.emplace(made->name, made);
            return made;
        }
        // A same-named class of another loader: made goes back uncached with only the caller's
        // count, so its last release frees it.
        if (!scope.env()->IsSameObject(found->second->clazz, made->clazz))
            return made;
        kept = found->second;
        kept->useCount.fetch_add(1);
    }
    // Released after the lock is dropped; made still has only its initial count, so this frees it.
    releaseJavaClassInfo(scope, made);
    return kept;
}

}  // namespace

JavaClassInfo* getJavaClassInfo(JavaEnvScope& scope, jclass clazz) {
    JNIEnv* env = scope.env();
    if (env == nullptr || clazz == nullptr)
        return nullptr;
    // The name is the cache key, so it is read first; it becomes owned by info, or is freed on a
    // cache hit.
    char* name = javaClassName(scope, clazz);
    if (name == nullptr)
        return nullptr;
    if (JavaClassInfo* cached = cachedClassInfo(env, name, clazz)) {
        std::free(name);
        return cached;
    }
    auto* info = new JavaClassInfo;
    info->name = name;
    // Kept as a global reference so the description stays valid across threads and scopes.
    info->clazz = static_cast<jclass>(env->NewGlobalRef(clazz));
    if (info->clazz == nullptr) {
        scope.fail("Unable to reference Java class");
        // Freed directly rather than released: info is not cached yet and holds only its initial
        // count.
        freeJavaClassInfo(scope, info);
        return nullptr;
    }
    if (!resolveJavaType(scope, info)) {
        freeJavaClassInfo(scope, info);
        return nullptr;
    }
    // An exception from getModifiers discards the whole description.
    info->modifiers = env->CallIntMethod(clazz, reflection.classGetModifiers);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        freeJavaClassInfo(scope, info);
        return nullptr;
    }
    // May return an already cached description other than info.
    return keepClassInfo(scope, info);
}

void releaseJavaClassInfo(JavaEnvScope& scope, JavaClassInfo* info) {
    // fetch_sub returns the previous count, so only the caller that takes it from 1 to 0 frees;
    // null is ignored.
    if (info != nullptr && info->useCount.fetch_sub(1) == 1)
        freeJavaClassInfo(scope, info);
}

// The member tables' entries belong to the calls half of the bridge.
void freeJavaMemberMap(JavaEnvScope& scope, JavaMemberMap& map);
void freeJavaMemberGroup(JavaEnvScope& scope, JavaMemberGroup* group);

void freeJavaClassInfo(JavaEnvScope& scope, JavaClassInfo* info) {
    if (info == nullptr)
        return;
    std::free(info->name);
    // Deleting the global reference needs an environment; a scope without one skips it.
    if (info->clazz != nullptr && scope.env() != nullptr)
        scope.env()->DeleteGlobalRef(info->clazz);
    // Releases the counted component description, which for nested arrays may free a whole chain.
    releaseJavaClassInfo(scope, info->element);
    freeJavaMemberMap(scope, info->instanceMembers);
    freeJavaMemberMap(scope, info->staticMembers);
    freeJavaMemberGroup(scope, info->constructors);
    delete info;
}

// ---------------------------------------------------------------------------
// Text helpers

char* dupCString(const char* text) {
    if (text == nullptr)
        return nullptr;
    return strdup(text);
}

char* formatCString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    // vasprintf returns the length without the terminating zero, or -1 with the pointer left
    // unset.
    int length = vasprintf(&text, format, args);
    va_end(args);
    // An empty result is freed and reported as null; on -1 nothing is freed, since the pointer was
    // not set.
    if (length <= 0) {
        std::free(length == 0 ? text : nullptr);
        return nullptr;
    }
    return text;
}

void dotsToSlashes(char* text) {
    // Turns getName's dotted form into JNI's slash form in place: "java.lang.String" becomes
    // "java/lang/String"; null is allowed.
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text == '.')
            *text = '/';
    }
}
