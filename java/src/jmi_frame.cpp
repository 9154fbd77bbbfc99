// The bridge's shared conversions, failure path and handle tables.
#include "jmi_frame.h"

#include <mutex>
#include <set>

namespace jmi {

// Turns failures into pending Java exceptions, converts text between Java's UTF-16 and the API's
// UTF-8 octets, and keeps the tables that give native objects their int ids. Failures from
// handles, API exceptions and bad strings end in raise, which lets an exception already pending
// stand. Texts travel as std::string with their length, so an embedded NUL survives. The tables do
// no locking of their own; callers hold the PmiLock around each look-up and for as long as they
// use the pointer it returned.
void raise(JNIEnv* env, const std::string& text) {
    // JNI does not allow FindClass or ThrowNew while an exception is pending.
    if (env->ExceptionCheck()) return;
    // Looked up once per process; the reference is kept until the process ends.
    static std::mutex lock;
    // Guarded by its own mutex, because raise also runs where no PmiLock is held, as when a native
    // converts a Utf argument first.
    static jclass cls = nullptr;
    jclass found;
    {
        std::lock_guard<std::mutex> held(lock);
        if (!cls) {
            jclass c = env->FindClass(kExceptionClass);
            if (!c) return;  // NoClassDefFoundError is pending instead
            // A local reference ends with the current native call; only a global one can be cached
            // for later calls and other threads.
            cls = static_cast<jclass>(env->NewGlobalRef(c));
            env->DeleteLocalRef(c);
            if (!cls) return;
        }
        found = cls;
    }
    // This runs in the guard's handlers: a failed allocation of the text leaves the
    // exception without it rather than leaving the native.
    std::string modified;
    try {
        std::string t = text;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        modified = to_modified_utf8(reinterpret_cast<const unsigned char*>(t.data()), t.size());
    } catch (...) {
        env->ThrowNew(found, "out of memory");
        return;
    }
    env->ThrowNew(found, modified.c_str());
}

std::string error_text(Error& h, bool clear) {
    const char* s = h.get_error_string();
    // Copied before the reset, so the text does not depend on what the handle keeps afterwards.
    std::string t = s ? s : "";
    if (clear) h.reset_error();
    return t;
}

void raise_error(JNIEnv* env, Error& h, bool clear) {
    raise(env, error_text(h, clear));
}

void raise_false(JNIEnv* env, Error& h, const std::string& what, const std::string& detail) {
    if (h.get_error_type()) {
        raise_error(env, h);
        return;
    }
    raise(env, what + " failed" + (detail.empty() ? "" : ": " + detail));
}

std::string reason_of(const ExceptionType* e) {
    const char* r = e->reason();
    std::string t = r ? r : "";
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    // A reason made up only of newlines is empty by now and gives way to the name as well.
    if (t.empty()) t = e->name() ? e->name() : "exception";
    return t;
}

Utf::Utf(JNIEnv* env, jstring s) {
    // Nothing is asked of the virtual machine while an earlier argument's failure is pending.
    if (env->ExceptionCheck()) return;
    if (!s) {
        // The early returns that leave ok_ false have an exception pending; null is the one that
        // counts as a good, empty text.
        ok_ = true;
        return;
    }
    try {
        jsize n = env->GetStringLength(s);
        std::vector<jchar> units(static_cast<size_t>(n));
        env->GetStringRegion(s, 0, n, units.data());
        if (env->ExceptionCheck()) return;
        size_t bad = 0;
        if (!jma_utf8_of(units.data(), units.size(), text_, &bad)) {
            // jma_utf8_of still writes a text, with U+FFFD for the lone unit, so it is thrown
            // away. `bad` counts UTF-16 units: a lone unit after one U+1F600 is at index 2.
            text_.clear();
            raise(env, "The text holds a lone surrogate at index " + std::to_string(bad));
            return;
        }
    } catch (const std::bad_alloc&) {
        // Caught here because natives also build a Utf outside guarded, where a C++ exception
        // would leave the native.
        text_ = std::string();
        raise(env, "out of memory");
        return;
    }
    ok_ = true;
}

std::string to_modified_utf8(const unsigned char* p, size_t n) {
    std::string out;
    out.reserve(n);
    for (char16_t u : jma_utf16_of(p, n)) {
        // NUL is kept out of the one-byte form and becomes C0 80 below, so the c_str() given to
        // ThrowNew does not end early.
        if (u != 0 && u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Each half of a surrogate pair is encoded alone: U+1F600 is D83D DE00 and becomes ED
            // A0 BD ED B8 80, six octets instead of UTF-8's four.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string text_of(const DataUnit& d) {
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
}

jstring jstr(JNIEnv* env, const std::string& text) {
    return jma_new_string(env, text.data(), text.size());
}

jstring jstr(JNIEnv* env, const DataUnit& text) {
    return jstr(env, text_of(text));
}

std::vector<std::string> texts_of(const HiDUArray& a) {
    std::vector<std::string> out;
    for (unsigned long i = 0; i < a.size; ++i) out.push_back(text_of(a[i]));
    return out;
}

std::vector<std::string> texts_of(const DataUnitArray& a) {
    std::vector<std::string> out;
    for (unsigned long i = 0; i < a.size; ++i) out.push_back(text_of(a[i]));
    return out;
}

jobjectArray jstrings(JNIEnv* env, const std::vector<std::string>& texts) {
    jclass sc = env->FindClass("java/lang/String");
    if (!sc) return nullptr;
    jobjectArray a = env->NewObjectArray(static_cast<jsize>(texts.size()), sc, nullptr);
    env->DeleteLocalRef(sc);
    if (!a) return nullptr;
    for (size_t i = 0; i < texts.size(); ++i) {
        jstring s = jstr(env, texts[i]);
        if (!s) return nullptr;
        env->SetObjectArrayElement(a, static_cast<jsize>(i), s);
        // Dropped on each round, so a long list does not pile up local references.
        env->DeleteLocalRef(s);
    }
    return a;
}

bool strings_of(JNIEnv* env, jobjectArray a, std::vector<std::string>& out) {
    out.clear();
    if (!a) return true;
    jsize n = env->GetArrayLength(a);
    for (jsize i = 0; i < n; ++i) {
        auto s = static_cast<jstring>(env->GetObjectArrayElement(a, i));
        if (env->ExceptionCheck()) return false;
        {
            Utf u(env, s);
            // `out` keeps the elements read before the failing one, so it is not a usable result
            // after false.
            if (!u.ok()) return false;
            out.push_back(u.str());
        }
        if (s) env->DeleteLocalRef(s);
    }
    return true;
}

IdTable<Image>& images() {
    static auto* t = new IdTable<Image>;
    return *t;
}

IdTable<Album>& albums() {
    static auto* t = new IdTable<Album>;
    return *t;
}

IdTable<Morf>& morfs() {
    static auto* t = new IdTable<Morf>;
    return *t;
}

Image* image_by_id(JNIEnv* env, jint id) {
    Image* i = id ? images().find(id) : nullptr;
    if (!i) raise(env, "Invalid image handle");
    return i;
}

Album* album_by_id(JNIEnv* env, jint id) {
    Album* a = id ? albums().find(id) : nullptr;
    if (!a) raise(env, "Invalid album handle");
    return a;
}

const std::string* keep_key(const std::string& key) {
    // A set's nodes do not move on insertion, so pointers handed out earlier stay valid; a
    // repeated key returns the same pointer.
    static auto* keys = new std::set<std::string>;
    return &*keys->insert(key).first;
}

Callback listener_callback(const std::string& key) {
    // The const is cast away only to fit the callback's user data. Writing through the pointer
    // would break the set's order.
    return Callback(event_cb, const_cast<std::string*>(keep_key(key)));
}

}  // namespace jmi

int createMorf(JNIEnv*, Morf* m) {
    // Ownership passes to the table here; the caller must not delete `m`.
    return jmi::morfs().issue(std::unique_ptr<Morf>(m));
}

Morf* findMorf(JNIEnv* env, int handle) {
    Morf* m = jmi::morfs().find(handle);
    if (!m) jmi::raise(env, "findMorf: Morf " + std::to_string(handle) + " not found");
    return m;
}

void deleteMorf(JNIEnv*, int handle) {
    jmi::morfs().erase(handle);
}
