// The Java VM the server embeds for its whole life, and the class model the
// bridge works on.
//
// The VM library is never linked: loadJavaVm opens it with dlopen and finds
// its two invocation entry points by name. Every bridge operation runs inside
// a JavaEnvScope, which gives it the calling thread's JNI environment. Scopes
// nest (an argument conversion calls Java inside a call, a wrapper is
// destroyed inside a call): only the outermost scope of a thread attaches it
// and detaches it again, so an inner scope never invalidates the local
// references of the one around it.
//
// Diagnostics and the bridge's error texts go to the module log at level 3,
// module "JAVA"; a daemon has no terminal for them.
#pragma once

#include <jni.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "server/objects/java_startup.h"

// The JNI 1.1 argument record. Current jni.h files no longer declare it; a
// VM that refuses the 1.2 arguments is created with it. Only the fields up to
// the class path are used; the reserve keeps a VM that fills the rest of the
// old record inside it.
struct JavaVm11InitArgs {
    jint version;
    char** properties;
    jint checkSource;
    jint nativeStackSize;
    jint javaStackSize;
    jint minHeapSize;
    jint maxHeapSize;
    jint verifyMode;
    char* classpath;
    void* reserve[16];
};

using JniGetDefaultArgsFn = jint (*)(void* args);
using JniCreateVmFn = jint (*)(JavaVM** vm, void** env, void* args);

// The one VM of the process.
struct JavaVmState {
    JavaVM* vm = nullptr;             // null while no VM was created
    JNIEnv* startEnv = nullptr;       // used only to fill the reflection cache
    int jniLevel = 0;                 // 12 when created with the 1.2 arguments
    char* classPathOption = nullptr;  // the options live as long as the process
    char* libraryPathOption = nullptr;
};
JavaVmState& javaVmState();

bool createJavaVmWithOptions(const char* classPath, const char* librarySearchPath,
                             JniCreateVmFn create);
bool createJavaVmDefaultArgs(const char* classPath, JniGetDefaultArgsFn defaultArgs,
                             JniCreateVmFn create);

// The reflection classes and method ids the bridge needs, filled once at VM
// start and only read afterwards.
struct JavaReflectionCache {
    jclass classClass = nullptr;
    jclass methodClass = nullptr;
    jclass constructorClass = nullptr;
    jclass voidClass = nullptr;
    jclass fieldClass = nullptr;
    jclass booleanClass = nullptr;
    jclass doubleClass = nullptr;
    jclass stringClass = nullptr;
    jclass integerClass = nullptr;
    jclass shortClass = nullptr;
    jclass byteClass = nullptr;

    jmethodID classGetName = nullptr;
    jmethodID classGetMethods = nullptr;
    jmethodID classGetComponentType = nullptr;
    jmethodID classGetModifiers = nullptr;
    jmethodID classGetConstructors = nullptr;
    jmethodID classIsArray = nullptr;
    jmethodID classGetFields = nullptr;
    jmethodID methodGetName = nullptr;
    jmethodID methodGetModifiers = nullptr;
    jmethodID methodGetParameterTypes = nullptr;
    jmethodID methodGetReturnType = nullptr;
    jmethodID constructorGetModifiers = nullptr;
    jmethodID constructorGetParameterTypes = nullptr;
    jmethodID fieldGetModifiers = nullptr;
    jmethodID fieldGetName = nullptr;
    jmethodID fieldGetType = nullptr;
    jmethodID booleanInit = nullptr;
    jmethodID doubleInit = nullptr;
    jmethodID integerInit = nullptr;
    jmethodID shortInit = nullptr;
    jmethodID byteInit = nullptr;

    jobject voidType = nullptr;  // java.lang.Void.TYPE, the "return type" of constructors
};
const JavaReflectionCache& javaReflection();

bool initJavaReflectionCache(JNIEnv* env);
bool cacheJavaClass(JNIEnv* env, const char* name, jclass& out);
bool cacheJavaMethodId(JNIEnv* env, const char* className, const char* methodName,
                       const char* signature, jclass owner, jmethodID& out);
bool cacheJavaConstructorId(JNIEnv* env, const char* className, const char* signature, jclass owner,
                            jmethodID& out);

// The JNI environment of one bridge operation on the calling thread.
class JavaEnvScope {
public:
    JavaEnvScope();
    ~JavaEnvScope();
    JavaEnvScope(const JavaEnvScope&) = delete;
    JavaEnvScope& operator=(const JavaEnvScope&) = delete;

    // Null when no VM runs or the thread could not be attached.
    JNIEnv* env() const { return m_env; }
    // Why the operation failed; each text set is also logged.
    const std::string& error() const { return m_error; }
    void fail(const std::string& text);

private:
    JNIEnv* m_env = nullptr;
    std::string m_error;
};

// Logs a diagnostic of the bridge (level 3, module "JAVA").
void logJava(const std::string& text);

// The bridge's classification of a Java type.
enum JavaTypeCode : int {
    JT_UNKNOWN = 0,
    JT_VOID = 1,
    JT_BOOLEAN = 2,
    JT_CHAR = 3,
    JT_BYTE = 4,
    JT_SHORT = 5,
    JT_INT = 6,
    JT_LONG = 7,
    JT_FLOAT = 8,
    JT_DOUBLE = 9,
    JT_ARRAY = 10,
    JT_OBJECT = 11,  // any other class
    JT_BOOLEAN_OBJECT = 12,
    JT_CLASS = 13,
    JT_INTEGER_OBJECT = 14,
    JT_DOUBLE_OBJECT = 15,
    JT_JAVA_OBJECT = 16,  // java.lang.Object itself
    JT_STRING = 17,
    JT_SHORT_OBJECT = 18,
    JT_BYTE_OBJECT = 19,
};

// Java's reflection modifier bits the bridge looks at.
constexpr int kJavaPublic = 0x1;
constexpr int kJavaStatic = 0x8;
constexpr int kJavaInterface = 0x200;
constexpr int kJavaAbstract = 0x400;

struct JavaMemberGroup;
using JavaMemberMap = std::map<std::string, JavaMemberGroup*>;

// The methods through which a Java object is read as a text, a number and a
// truth value.
enum JavaObjectMethod : int { JOM_TO_STRING = 0, JOM_DOUBLE_VALUE = 1, JOM_BOOLEAN_VALUE = 2 };

// The description of one Java class, shared by use count. The bridge keeps
// one description per class for the life of the process (getJavaClassInfo).
struct JavaClassInfo {
    char* name = nullptr;  // as Class.getName gives it ("java.lang.String")
    int typeCode = JT_UNKNOWN;
    jclass clazz = nullptr;            // global reference
    JavaClassInfo* element = nullptr;  // arrays: the component type, counted
    JavaMemberMap instanceMembers;
    JavaMemberMap staticMembers;
    bool instanceMethodsLoaded = false;
    bool staticMethodsLoaded = false;  // with the constructors
    bool instanceFieldsLoaded = false;
    bool staticFieldsLoaded = false;
    JavaMemberGroup* constructors = nullptr;
    int modifiers = 0;
    // The ids of toString, doubleValue and booleanValue for the object
    // conversions (JavaObjectMethod), looked up on first use; null when the
    // class has no such method. Under membersLock.
    jmethodID objectMethods[3] = {};
    bool objectMethodsLoaded[3] = {};
    std::atomic<int> useCount{1};
    // One description serves every request that uses the class: the member
    // tables are filled and searched under this lock.
    std::mutex membersLock;
};

JavaClassInfo* getJavaClassInfo(JavaEnvScope& scope, jclass clazz);
void releaseJavaClassInfo(JavaEnvScope& scope, JavaClassInfo* info);
void freeJavaClassInfo(JavaEnvScope& scope, JavaClassInfo* info);
bool resolveJavaType(JavaEnvScope& scope, JavaClassInfo* info);
int javaTypeCodeOf(const char* name);
char javaSignatureChar(int code);

// Owned texts are malloc'ed; free them with free().
char* javaClassName(JavaEnvScope& scope, jclass clazz);
bool javaIsArray(JavaEnvScope& scope, jclass clazz);
jclass javaComponentType(JavaEnvScope& scope, jclass clazz);
char* javaStringUtf(JavaEnvScope& scope, jstring text);
int javaArrayLength(JavaEnvScope& scope, jarray array);

char* dupCString(const char* text);
// Null when the result is empty or memory is short.
char* formatCString(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dotsToSlashes(char* text);
