// The test kit of the bridge's Java tests: natives of com.corvane.vx.api.pmi.JmiTestKit that
// put the management API's fake bodies in place (images that record their listeners and can
// be made to fail or throw), fire events through those listeners, place the Morf counter
// and look at the process.
#include <jni.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "hi_fakes.h"
#include "jma.h"
#include "jmi_frame.h"
#include "pmi/Callback.h"
#include "pmi/Waiter.h"

using namespace jmi;

namespace {

// What the next operation of a fake image throws ("" nothing).
std::string throw_next;
class KitBodies;
KitBodies* bodies = nullptr;
bool fail_all = false;

void maybe_throw() {
    if (throw_next.empty()) return;
    std::string k = throw_next;
    throw_next.clear();
    if (k == "InvalidX") throw new InvalidX("scripted InvalidX");
    if (k == "NoSuchX") throw new NoSuchX("scripted NoSuchX");
    if (k == "TimeoutX") throw new TimeoutX("scripted TimeoutX");
    if (k == "CanceledX") throw new CanceledX("scripted CanceledX");
    // The other family: C++'s own exceptions, the library's among them.
    if (k == "VXException") throw VXException("VXException", "scripted VXException");
    if (k == "std::runtime_error") throw std::runtime_error("scripted std::runtime_error");
    if (k == "std::bad_alloc") throw std::bad_alloc();
    if (k == "int") throw 7;
    throw new ProcessFailX("scripted failure");
}

// A scheduler callback that throws what throw_next names, inside the API's dispatch.
void throw_in_dispatch(void*, void*) {
    maybe_throw();
}

// A fake image that keeps its listeners, exists, holds its values as set and answers the
// operations the tests script.
class KitImage : public FakeImageData {
  public:
    KitImage(const Asn1Value& oi, const Asn1Value& oc, const Platform& p) : FakeImageData(oi, oc, p) {
        existence = YES;
        fail = fail_all;
    }
    char when(const DataUnit& e, const Callback& cb) override {
        maybe_throw();
        listeners.emplace_back(hi_str(e), cb);
        return FakeImageData::when(e, cb);
    }
    char boot(double t) override {
        maybe_throw();
        return FakeImageData::boot(t);
    }
    char store(double t) override {
        maybe_throw();
        return FakeImageData::store(t);
    }
    DataUnit get_str(const DataUnit& attr, unsigned long) override {
        maybe_throw();
        auto it = values.find(hi_str(attr));
        if (it == values.end()) throw new NoSuchX("no value of that attribute");
        return hi_du(it->second);
    }
    char set_str(const DataUnit& attr, const DataUnit& v, const DataUnit&, unsigned long) override {
        maybe_throw();
        if (hi_str(attr) == "readOnly") throw new InvalidX("the attribute is read-only");
        values[hi_str(attr)] = hi_str(v);
        FakeImageData::journal().push_back("set " + hi_str(attr) + "=" + hi_str(v));
        return 1;
    }
    long get_long(const DataUnit& attr) override {
        maybe_throw();
        return std::strtol(values[hi_str(attr)].c_str(), nullptr, 10);
    }
    char set_long(const DataUnit& attr, long v, const DataUnit&) override {
        values[hi_str(attr)] = std::to_string(v);
        return 1;
    }
    // The property "REFUSE" is refused (false, no error), as a member may refuse one.
    char set_prop(const DataUnit& name, const DataUnit& value) override {
        if (hi_str(name) == "REFUSE") return 0;
        return FakeImageData::set_prop(name, value);
    }
    HiDUArray get_attr_names(char) override {
        HiDUArray a;
        a.alloc(static_cast<unsigned long>(attr_names.size()));
        for (size_t i = 0; i < attr_names.size(); ++i) a[i] = hi_du(attr_names[i]);
        return a;
    }
    DataUnit get_attr_trackmode(const DataUnit& attr) override {
        auto it = modes.find(hi_str(attr));
        return it == modes.end() ? DataUnit("SNAP") : hi_du(it->second);
    }
    char set_attr_prop(const DataUnit& attr, const DataUnit&, const DataUnit& value) override {
        modes[hi_str(attr)] = hi_str(value);
        return 1;
    }

    std::vector<std::pair<std::string, Callback>> listeners;
    std::map<std::string, std::string> values, modes;
    std::vector<std::string> attr_names;
};

class KitBodies : public FakeBodies {
  public:
    ImageData* make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p) override {
        auto* b = new KitImage(oi, oc, p);
        b->label = "image";
        return b;
    }
};

KitImage* kit_image(JNIEnv* env, jint id) {
    Image* i = image_by_id(env, id);
    return i ? dynamic_cast<KitImage*>(i->body()) : nullptr;
}

std::string str(JNIEnv* env, jstring s) {
    Utf u(env, s);
    return u.str();
}

}  // namespace

#define KIT(name) Java_com_corvane_vx_api_pmi_JmiTestKit_##name

extern "C" {

JNIEXPORT void JNICALL KIT(useFakes)(JNIEnv* env, jclass) {
    guarded(env, [&] {
        PmiLock lock;
        if (!bodies) bodies = new KitBodies;
        Platform p(duVX, duEMPTY);
        p.connect(DataUnit("fakehost"), DataUnit("JmiTest"), 1.0);
    });
}

// The next build of a syntax of this name throws.
JNIEXPORT void JNICALL KIT(failSyntax)(JNIEnv* env, jclass, jstring name) {
    PmiLock lock;
    std::lock_guard<std::mutex> l(bodies->lock);
    bodies->fail_names.push_back(str(env, name));
}

JNIEXPORT void JNICALL KIT(throwNext)(JNIEnv* env, jclass, jstring kind) {
    throw_next = str(env, kind);
}

// The next turn of the dispatch (JmaEvents.pump) runs a callback that throws `kind`.
JNIEXPORT void JNICALL KIT(throwInDispatch)(JNIEnv* env, jclass, jstring kind) {
    PmiLock lock;
    throw_next = str(env, kind);
    post_callback(Callback(&throw_in_dispatch, nullptr), nullptr);
}

JNIEXPORT void JNICALL KIT(failImage)(JNIEnv* env, jclass, jint id, jboolean on) {
    PmiLock lock;
    if (KitImage* k = kit_image(env, id)) k->fail = on;
}

JNIEXPORT void JNICALL KIT(setError)(JNIEnv* env, jclass, jint id, jint code, jstring text) {
    PmiLock lock;
    if (Image* i = image_by_id(env, id)) i->set_error(static_cast<ErrorType>(code), text ? str(env, text).c_str() : nullptr);
}

JNIEXPORT jint JNICALL KIT(errorOf)(JNIEnv* env, jclass, jint id) {
    PmiLock lock;
    Image* i = image_by_id(env, id);
    return i ? static_cast<jint>(i->get_error_type()) : -1;
}

// The failure the handle's image last recorded (its LAST_ERROR, without the line feed
// that ends it), "" when none.
JNIEXPORT jstring JNICALL KIT(lastError)(JNIEnv* env, jclass, jint id) {
    return guarded(env, [&]() -> jstring {
        PmiLock lock;
        Image* i = image_by_id(env, id);
        if (!i) return nullptr;
        std::string e = text_of(i->get_prop(duLAST_ERROR));
        while (!e.empty() && e.back() == '\n') e.pop_back();
        return jstr(env, e);
    });
}

JNIEXPORT void JNICALL KIT(setAttrNames)(JNIEnv* env, jclass, jint id, jobjectArray names) {
    PmiLock lock;
    std::vector<std::string> n;
    if (!strings_of(env, names, n)) return;
    if (KitImage* k = kit_image(env, id)) k->attr_names = n;
}

JNIEXPORT jobjectArray JNICALL KIT(journal)(JNIEnv* env, jclass) {
    PmiLock lock;
    std::vector<std::string> j = FakeImageData::journal();
    FakeImageData::journal().clear();
    return jstrings(env, j);
}

JNIEXPORT jint JNICALL KIT(liveImages)(JNIEnv*, jclass) {
    PmiLock lock;
    return static_cast<jint>(images().size());
}

JNIEXPORT jint JNICALL KIT(liveMorfs)(JNIEnv*, jclass) {
    PmiLock lock;
    return static_cast<jint>(morfs().size());
}

JNIEXPORT void JNICALL KIT(setMorfCounter)(JNIEnv*, jclass, jint c) {
    PmiLock lock;
    morfs().set_counter(c);
}

// A list value of the fake syntaxes with n text elements ("e0", "e1" ...), as a new handle.
JNIEXPORT jint JNICALL KIT(makeList)(JNIEnv* env, jclass, jint n) {
    return guarded(env, [&]() -> jint {
        PmiLock lock;
        Platform p = Platform::default_platform();
        std::vector<Morf> elems;
        for (jint i = 0; i < n; ++i) elems.push_back(fake_text(p, "e" + std::to_string(i)));
        return createMorf(env, new Morf(fake_list(p, elems)));
    });
}

// Delivers `event` about the image to every listener it registered for that event, as the
// dispatch loop does: the event's information is a text value.
JNIEXPORT jint JNICALL KIT(fire)(JNIEnv* env, jclass, jint id, jstring event, jstring info) {
    return guarded(env, [&]() -> jint {
        PmiLock lock;
        KitImage* k = kit_image(env, id);
        if (!k) return 0;
        std::string e = str(env, event);
        Platform p = Platform::default_platform();
        auto* rec = new CurrentEventData(nullptr, nullptr);
        CurrentEvent ev(rec);
        ev.set_eventtype(hi_du(e));
        ev.set_objname(k->objname.size() ? k->objname : DataUnit("fake"));
        ev.set_objclass(DataUnit("fakeClass"));
        ev.set_info_raw(fake_text(p, str(env, info)));
        jint n = 0;
        std::vector<Callback> cbs;
        for (auto& [name, cb] : k->listeners)
            if (name == e) cbs.push_back(cb);
        for (const Callback& cb : cbs) {
            cb.handler(cb.data, rec);
            ++n;
        }
        return n;
    });
}

// The octets of the image's value of the attribute, as the API holds them (null when it
// holds none).
JNIEXPORT jbyteArray JNICALL KIT(octetsOf)(JNIEnv* env, jclass, jint id, jstring attr) {
    PmiLock lock;
    KitImage* k = kit_image(env, id);
    Utf a(env, attr);
    if (!k || !a.ok()) return nullptr;
    auto it = k->values.find(a.str());
    if (it == k->values.end()) return nullptr;
    jbyteArray out = env->NewByteArray(static_cast<jsize>(it->second.size()));
    if (out)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(it->second.size()),
                                reinterpret_cast<const jbyte*>(it->second.data()));
    return out;
}

// Gives the image these octets as the attribute's value, as a server may send any.
JNIEXPORT void JNICALL KIT(setOctets)(JNIEnv* env, jclass, jint id, jstring attr, jbyteArray octets) {
    PmiLock lock;
    KitImage* k = kit_image(env, id);
    Utf a(env, attr);
    if (!k || !a.ok() || !octets) return;
    std::string v(static_cast<size_t>(env->GetArrayLength(octets)), '\0');
    env->GetByteArrayRegion(octets, 0, static_cast<jsize>(v.size()), reinterpret_cast<jbyte*>(v.data()));
    k->values[a.str()] = v;
}

// An empty native: the cost of a call into the bridge's library.
JNIEXPORT jint JNICALL KIT(nop)(JNIEnv*, jclass, jint x) {
    return x;
}

// A string in and a string out under a lock, and nothing else: the floor of any native that
// takes a text and answers one (the characters read from the VM, copied while a mutex is
// held, a new string made of the copy).
JNIEXPORT jstring JNICALL KIT(echoLocked)(JNIEnv* env, jclass, jstring text) {
    static std::mutex m;
    Utf in(env, text);
    if (!in.ok()) return nullptr;
    std::string copy;
    {
        std::lock_guard<std::mutex> l(m);
        copy = in.c_str();
    }
    return jstr(env, copy);
}

// Nanoseconds per Image::get_str of the attribute on the image, over n calls from C++.
JNIEXPORT jdouble JNICALL KIT(cppGetStrNanos)(JNIEnv* env, jclass, jint id, jstring attr, jint n) {
    PmiLock lock;
    Image* img = image_by_id(env, id);
    if (!img || n <= 0) return 0;
    Utf a(env, attr);
    auto start = std::chrono::steady_clock::now();
    size_t total = 0;
    for (jint i = 0; i < n; ++i) total += img->get_str(a.du(), 0).size();
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return total ? ns / n : ns / n;
}

// Events a second that the API's own callbacks take: n deliveries of one event record to
// a callback that builds the event's handle and reads its name, as a C++ listener would.
JNIEXPORT jdouble JNICALL KIT(cppEventRate)(JNIEnv*, jclass, jint n) {
    PmiLock lock;
    auto* rec = new CurrentEventData(nullptr, nullptr);
    CurrentEvent ev(rec);
    ev.set_eventtype(DataUnit("ATTR_CHANGED"));
    static size_t seen = 0;
    Callback cb(
        [](void*, void* data) {
            CurrentEvent e(data);
            seen += e.get_eventtype().size();
        },
        nullptr);
    auto start = std::chrono::steady_clock::now();
    for (jint i = 0; i < n; ++i) cb.handler(cb.data, rec);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s > 0 ? n / s : 0;
}

JNIEXPORT jstring JNICALL KIT(fdTarget)(JNIEnv* env, jclass, jint fd) {
    char buf[PATH_MAX] = "";
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return jstr(env, std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

// The seconds left to the look-ups of a native that takes no time-out (the lock held as
// such a native holds it); -1 when none is chosen.
JNIEXPORT jdouble JNICALL KIT(lookupTimeLeft)(JNIEnv*, jclass) {
    PmiLock lock;
    double left = 0;
    return LookupTimeout::left(left) ? left : -1.0;
}

JNIEXPORT jstring JNICALL KIT(getenv)(JNIEnv* env, jclass, jstring name) {
    const char* v = std::getenv(str(env, name).c_str());
    return v ? jstr(env, std::string(v)) : nullptr;
}

JNIEXPORT void JNICALL KIT(setenv)(JNIEnv* env, jclass, jstring name, jstring value) {
    std::string n = str(env, name);
    if (value)
        ::setenv(n.c_str(), str(env, value).c_str(), 1);
    else
        ::unsetenv(n.c_str());
}

}  // extern "C"

// This file's macros end with it: its library compiles several sources as one unit.
#undef KIT
