// The Java adapter library: the PmiLock over one recursive mutex, the virtual machine
// pointer taken when Java loads the library, the delivery of event reports to
// JmaEvents.dispatch, JmaEvents.pump, the thread the adapter lets dispatch, and the text
// conversions between Java and the API.
#include "jma.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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
            out = jma_text_of(env, s);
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

constexpr char16_t kReplacement = 0xFFFD;

void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The lead octets of UTF-8: how many octets follow, the payload bits of the lead, and the
// range the first follower must lie in (which rules out overlong forms, surrogates and
// values past U+10FFFF).
struct Lead {
    int follow;
    unsigned char bits, lo, hi;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x1F, 0x80, 0xBF};
    if (c == 0xE0) return {2, 0x0F, 0xA0, 0xBF};
    if (c == 0xED) return {2, 0x0F, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {2, 0x0F, 0x80, 0xBF};
    if (c == 0xF0) return {3, 0x07, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {3, 0x07, 0x80, 0xBF};
    if (c == 0xF4) return {3, 0x07, 0x80, 0x8F};
    return {0, 0, 0, 0};
}

}  // namespace

bool jma_utf8_of(const jchar* units, size_t n, std::string& out, size_t* bad) {
    bool whole = true;
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (whole && bad) *bad = i;
            whole = false;
            u = kReplacement;
        }
        put_utf8(out, u);
    }
    return whole;
}

std::u16string jma_utf16_of(const unsigned char* p, size_t n) {
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        }
        Lead l = lead_of(c);
        uint32_t cp = c & l.bits;
        size_t j = i + 1;
        int got = 0;
        for (unsigned char lo = l.lo, hi = l.hi; got < l.follow && j < n && p[j] >= lo && p[j] <= hi;
             ++got, ++j, lo = 0x80, hi = 0xBF)
            cp = (cp << 6) | (p[j] & 0x3F);
        i = j;
        if (l.follow == 0 || got < l.follow) {
            out += kReplacement;
        } else if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

jstring jma_new_string(JNIEnv* env, const char* p, size_t n) {
    std::u16string units;
    try {
        units = jma_utf16_of(reinterpret_cast<const unsigned char*>(p), n);
    } catch (const std::bad_alloc&) {
        units.clear();
    }
    if (units.empty() && n) {
        if (jclass c = env->FindClass("java/lang/OutOfMemoryError"))
            env->ThrowNew(c, "no room for the text's Java string");
        return nullptr;
    }
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

std::string jma_text_of(JNIEnv* env, jstring s) {
    std::string out;
    if (!s) return out;
    jsize n = env->GetStringLength(s);
    std::vector<jchar> units(static_cast<size_t>(n));
    env->GetStringRegion(s, 0, n, units.data());
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return "";
    }
    jma_utf8_of(units.data(), units.size(), out);
    return out;
}

namespace {
std::atomic<double> connect_timeout{0};
// How deep the calling thread holds the lock.
thread_local int lock_depth = 0;
}  // namespace

void jma_set_lookup_timeout(double seconds) {
    connect_timeout = seconds > 0 ? seconds : 0;
}

double jma_lookup_timeout() {
    return connect_timeout.load();
}

PmiLock::PmiLock() {
    api_mutex().lock();
    if (lock_depth++ == 0) {
        if (double t = connect_timeout.load(); t > 0) lookups_.emplace(t);
    }
}

PmiLock::~PmiLock() {
    lookups_.reset();
    --lock_depth;
    api_mutex().unlock();
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    vmBuf = vm;
    return JNI_VERSION_1_8;
}

bool SendEvent(const char* key, jobject report) {
    return key && SendEvent(key, std::strlen(key), report);
}

bool SendEvent(const char* key, size_t length, jobject report) {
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
    jstring k = jma_new_string(env, key, length);
    if (!k) {
        env->ExceptionClear();
        return false;
    }
    env->CallStaticVoidMethod(events_class, dispatch_method, k, report);
    bool ok = true;
    if (env->ExceptionCheck()) {
        jthrowable t = env->ExceptionOccurred();
        env->ExceptionClear();
        std::fprintf(pfd, "vxjma: a listener of %.*s failed: %s\n", static_cast<int>(length), key,
                     describe(env, t).c_str());
        env->DeleteLocalRef(t);
        ok = false;
    }
    env->DeleteLocalRef(k);
    return ok;
}

// Runs the management API's dispatch on the calling thread for up to `ms` milliseconds,
// holding the PmiLock, so that events arrive while no native is running. A failure that
// leaves the dispatch, of whichever family, ends the turn with one line "vxjma: dispatch
// failed: ..."; nothing crosses into the virtual machine.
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
    } catch (const std::exception& e) {
        // Nothing of C++ may cross into the virtual machine either.
        std::fprintf(pfd, "vxjma: dispatch failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(pfd, "vxjma: dispatch failed: an unknown failure\n");
    }
    purge_timer_data(&done);
}
