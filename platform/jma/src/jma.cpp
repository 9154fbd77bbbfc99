// The Java adapter library: the PmiLock over one recursive mutex, the virtual machine
// pointer taken when Java loads the library, the delivery of event reports to
// JmaEvents.dispatch, and JmaEvents.pump, the thread the adapter lets dispatch.
#include "jma.h"

#include <mutex>
#include <string>

#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"

JavaVM* vmBuf = nullptr;
FILE* pfd = stderr;

namespace {

std::recursive_mutex& api_mutex() {
    static std::recursive_mutex m;
    return m;
}

jclass events_class = nullptr;
jmethodID dispatch_method = nullptr;

// The text of a throwable (its toString), "" when that fails too.
std::string describe(JNIEnv* env, jthrowable t) {
    std::string out;
    jclass c = env->GetObjectClass(t);
    jmethodID m = env->GetMethodID(c, "toString", "()Ljava/lang/String;");
    if (m) {
        auto s = static_cast<jstring>(env->CallObjectMethod(t, m));
        if (!env->ExceptionCheck() && s) {
            const char* chars = env->GetStringUTFChars(s, nullptr);
            if (chars) {
                out = chars;
                env->ReleaseStringUTFChars(s, chars);
            }
            env->DeleteLocalRef(s);
        }
    }
    env->ExceptionClear();
    env->DeleteLocalRef(c);
    return out;
}

void pump_done(void* flag, void*) {
    *static_cast<bool*>(flag) = true;
}

}  // namespace

PmiLock::PmiLock() {
    api_mutex().lock();
}

PmiLock::~PmiLock() {
    api_mutex().unlock();
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    vmBuf = vm;
    return JNI_VERSION_1_8;
}

bool SendEvent(const char* key, jobject report) {
    if (!vmBuf || !key) return false;
    JNIEnv* env = nullptr;
    if (vmBuf->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) < 0 || !env) return false;
    if (!events_class) {
        jclass c = env->FindClass("com/corvane/vx/api/pmi/JmaEvents");
        if (!c) {
            std::fprintf(pfd, "vxjma: cannot find com/corvane/vx/api/pmi/JmaEvents: %s\n",
                         describe(env, env->ExceptionOccurred()).c_str());
            return false;
        }
        dispatch_method = env->GetStaticMethodID(
            c, "dispatch", "(Ljava/lang/String;Lcom/corvane/vx/api/pmi/EventReport;)V");
        if (!dispatch_method) {
            std::fprintf(pfd, "vxjma: cannot find JmaEvents.dispatch: %s\n",
                         describe(env, env->ExceptionOccurred()).c_str());
            env->DeleteLocalRef(c);
            return false;
        }
        events_class = static_cast<jclass>(env->NewGlobalRef(c));
        env->DeleteLocalRef(c);
    }
    jstring k = env->NewStringUTF(key);
    if (!k) {
        env->ExceptionClear();
        return false;
    }
    env->CallStaticVoidMethod(events_class, dispatch_method, k, report);
    bool ok = true;
    if (env->ExceptionCheck()) {
        jthrowable t = env->ExceptionOccurred();
        env->ExceptionClear();
        std::fprintf(pfd, "vxjma: a listener of %s failed: %s\n", key, describe(env, t).c_str());
        env->DeleteLocalRef(t);
        ok = false;
    }
    env->DeleteLocalRef(k);
    return ok;
}

// Runs the management API's dispatch on the calling thread for up to `ms` milliseconds,
// holding the PmiLock, so that events arrive while no native is running.
extern "C" JNIEXPORT void JNICALL Java_com_corvane_vx_api_pmi_JmaEvents_pump(JNIEnv*, jclass, jint ms) {
    PmiLock lock;
    bool done = false;
    Timer t(ms > 0 ? ms : 0, 0, pump_done, &done);
    try {
        post_timer(t);
        while (!done) dispatch_recursive(1);
    } catch (ExceptionType* e) {
        std::fprintf(pfd, "vxjma: dispatch failed: %s %s\n", e->name(), e->reason());
        delete e;
    }
    purge_timer_data(&done);
}
