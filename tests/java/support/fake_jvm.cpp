// A stand-in for the Java VM library, built in three variants for the
// start-up failures: without JNI_CreateJavaVM (FAKEJVM_NO_CREATE), with a
// create call that always fails (FAKEJVM_FAILS), and one that refuses the
// 1.2 arguments and accepts only the 1.1 record (FAKEJVM_OLD). The last one
// writes the class path it was given to the file ZARV_FAKEJVM_RECORD names
// and then fails too: no variant ever makes a VM.
#include <jni.h>

#include <cstdio>
#include <cstdlib>

#include "server/objects/java_vm.h"

namespace {

char defaultClassPath[] = "/fake/jre/classes.jar";

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
    auto* old = static_cast<JavaVm11InitArgs*>(args);
    if (old->version != JNI_VERSION_1_1)
        return JNI_EVERSION;
    old->classpath = defaultClassPath;
    return JNI_OK;
}

#ifndef FAKEJVM_NO_CREATE
JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* args) {
    *vm = nullptr;
    *env = nullptr;
#ifdef FAKEJVM_OLD
    auto* old = static_cast<JavaVm11InitArgs*>(args);
    if (old->version != JNI_VERSION_1_1)
        return JNI_EVERSION;
    const char* record = std::getenv("ZARV_FAKEJVM_RECORD");
    if (record != nullptr) {
        if (FILE* out = std::fopen(record, "w")) {
            std::fputs(old->classpath != nullptr ? old->classpath : "(none)", out);
            std::fclose(out);
        }
    }
#else
    (void)args;
#endif
    return JNI_ERR;
}
#endif

}  // extern "C"
