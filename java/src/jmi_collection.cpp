// The natives of the collections: MOHCollectionImpl (members, the operations on every
// member, listeners, properties) and the two classes that create the album behind a
// collection, MOHCollectionByRuleImpl (from a derivation) and MOHCollectionEnumImpl (members
// named one by one).
#include <jni.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "com_corvane_vx_api_pmi_MOHCollectionByRuleImpl.h"
#include "com_corvane_vx_api_pmi_MOHCollectionEnumImpl.h"
#include "com_corvane_vx_api_pmi_MOHCollectionImpl.h"
#include "jma.h"
#include "jmi_frame.h"
#include "pmi/hi_d3.h"

using namespace jmi;

#define JMI_COL(name) Java_com_corvane_vx_api_pmi_MOHCollectionImpl_##name
#define JMI_RULE(name) Java_com_corvane_vx_api_pmi_MOHCollectionByRuleImpl_##name
#define JMI_ENUM(name) Java_com_corvane_vx_api_pmi_MOHCollectionEnumImpl_##name

namespace {

// The receiver's albumHandle field (looked up through its class on every call).
jfieldID album_field(JNIEnv* env, jobject self) {
    jclass c = env->GetObjectClass(self);
    jfieldID f = env->GetFieldID(c, "albumHandle", "I");
    env->DeleteLocalRef(c);
    return f;
}

Album* self_album(JNIEnv* env, jobject self) {
    jfieldID f = album_field(env, self);
    if (!f) return nullptr;
    return album_by_id(env, env->GetIntField(self, f));
}

template <class R, class Op>
R with_album(JNIEnv* env, jobject self, Op op) {
    return guarded(env, [&]() -> R {
        PmiLock lock;
        Album* a = self_album(env, self);
        if (!a) return R{};
        ClearOnThrow clear(*a);
        return op(*a);
    });
}

// A member's recorded failure without the line feed that ends it, so that the failures of
// several members read as one line.
std::string line_of(const DataUnit& error) {
    std::string t = text_of(error);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

// The failure text of a false result: the album's own error when it has one, else the
// named operation and the errors its members were left with.
void raise_album(JNIEnv* env, Album& a, const char* what) {
    if (a.get_error_type()) {
        raise_error(env, a);
        return;
    }
    std::string t = std::string(what) + " failed";
    std::string members;
    try {
        for (AlbumImage c = a.first_image(); c; c = c.next_image()) {
            Image m = c;
            DataUnit e = m.get_last_error();
            if (e.size()) members += (members.empty() ? ": " : "; ") + text_of(m.get_objname()) + ": " + line_of(e);
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    raise(env, t + members);
}

// An operation tested by its false result.
template <class Op>
void by_result(JNIEnv* env, jobject self, const char* what, Op op) {
    with_album<int>(env, self, [&](Album& a) {
        if (!op(a)) raise_album(env, a, what);
        return 0;
    });
}

// The members' last errors as they stand, in album order. Each shares the text its member
// holds, so that an error the member records later is another text even where it reads
// the same.
std::vector<DataUnit> member_errors(Album& a) {
    std::vector<DataUnit> out;
    for (AlbumImage c = a.first_image(); c; c = c.next_image()) {
        Image m = c;
        out.push_back(m.get_prop(duLAST_ERROR));
    }
    return out;
}

// An operation on every member, tested by its false result and by what its members were
// left with. A member whose request failed (its object server not running, ended or
// silent: the relay's codes; a refusal; a reply that could not be read) has the failure
// recorded on its own image, and the call does not fail for it: the call fails only when
// no member's request went through, and then names every member with its failure, or,
// when the call ran out of time (the members still unanswered then hold that failure), says
// that the server did not answer.
template <class Op>
void on_members(JNIEnv* env, jobject self, const char* what, Op op) {
    with_album<int>(env, self, [&](Album& a) {
        const std::vector<DataUnit> before = member_errors(a);
        bool done = false;
        std::string late;  // the call ran out of time: the members still unanswered hold it
        try {
            done = op(a);
        } catch (ExceptionType* e) {
            // A time-out is the server's silence: said as such, with the API's own text.
            const bool timed_out = dynamic_cast<TimeoutX*>(e) != nullptr;
            const std::string why =
                std::string(what) + ": " +
                (timed_out ? "the management information server did not answer every member in time: "
                           : std::string(e->name()) + ": ") +
                reason_of(e);
            delete e;
            if (!timed_out) {
                raise(env, why);
                return 0;
            }
            late = why;
            done = true;
        }
        if (!done) {
            raise_album(env, a, what);
            return 0;
        }
        std::string failed;
        size_t i = 0, failures = 0;
        try {
            for (AlbumImage c = a.first_image(); c; c = c.next_image(), ++i) {
                Image m = c;
                const DataUnit e = m.get_prop(duLAST_ERROR);
                const bool recorded =
                    i >= before.size() || static_cast<const unsigned char*>(e) !=
                                              static_cast<const unsigned char*>(before[i]);
                if (!recorded || !e.size()) continue;
                ++failures;
                failed += (failed.empty() ? ": " : "; ") + text_of(m.get_objname()) + ": " + line_of(e);
            }
        } catch (ExceptionType* e) {
            // What the members were left with cannot be read: the call is not said to have
            // worked.
            const std::string why = std::string(what) + ": " + e->name() + ": " + reason_of(e);
            delete e;
            raise(env, why);
            return 0;
        }
        if (i > 0 && failures == i) raise(env, late.empty() ? std::string(what) + " failed" + failed : late);
        return 0;
    });
}

// An operation tested by the album's error state afterwards.
template <class Op>
void by_state(JNIEnv* env, jobject self, Op op) {
    with_album<int>(env, self, [&](Album& a) {
        op(a);
        if (a.get_error_type()) raise_error(env, a);
        return 0;
    });
}

void listen(JNIEnv* env, jobject self, jstring key, const DataUnit& event, const char* what) {
    Utf k(env, key);
    if (!k.ok()) return;
    by_result(env, self, what, [&](Album& a) { return a.when(event, listener_callback(k.str())); });
}

// A nickname no other album of the process has: the receiver's hash code in lower-case
// hexadecimal, "-" and a process-wide count.
std::string nickname_for(JNIEnv* env, jobject self) {
    jclass c = env->GetObjectClass(self);
    jmethodID m = env->GetMethodID(c, "hashCode", "()I");
    env->DeleteLocalRef(c);
    if (!m) return "";
    jint h = env->CallIntMethod(self, m);
    if (env->ExceptionCheck()) return "";
    static std::atomic<unsigned long> count{0};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%x-%lu", static_cast<unsigned>(h), ++count);
    return buf;
}

// Creates the receiver's album (with a derivation when one is given) and stores its id.
jboolean make_album(JNIEnv* env, jobject self, jstring derivation) {
    return guarded(env, [&]() -> jboolean {
        PmiLock lock;
        Utf d(env, derivation);
        if (!d.ok()) return JNI_FALSE;
        jfieldID f = album_field(env, self);
        if (!f) return JNI_FALSE;
        std::string nick = nickname_for(env, self);
        if (nick.empty()) return JNI_FALSE;
        auto a = std::make_unique<Album>(hi_du(nick), Platform::default_platform());
        if (derivation) a->set_derivation(d.du());
        if (a->get_error_type()) {
            raise_error(env, *a);
            return JNI_FALSE;
        }
        env->SetIntField(self, f, albums().issue(std::move(a)));
        return JNI_TRUE;
    });
}

// The Image of a MOHandleImpl argument.
Image* image_of_arg(JNIEnv* env, jobject handle) {
    if (!handle) {
        raise(env, "Invalid image handle");
        return nullptr;
    }
    jclass c = env->GetObjectClass(handle);
    jfieldID f = env->GetFieldID(c, "imageHandle", "I");
    env->DeleteLocalRef(c);
    if (!f) return nullptr;
    return image_by_id(env, env->GetIntField(handle, f));
}

}  // namespace

extern "C" {

JNIEXPORT jobjectArray JNICALL JMI_COL(getMOHandlesNative)(JNIEnv* env, jobject self) {
    return with_album<jobjectArray>(env, self, [&](Album& a) -> jobjectArray {
        jclass hc = env->FindClass("com/corvane/vx/api/pmi/MOHandleImpl");
        if (!hc) return nullptr;
        jfieldID f = env->GetFieldID(hc, "imageHandle", "I");
        jmethodID init = env->GetMethodID(hc, "<init>", "()V");
        if (!f || !init) return nullptr;
        std::vector<Image> members;
        for (AlbumImage c = a.first_image(); c; c = c.next_image()) members.push_back(static_cast<Image>(c));
        jobjectArray out = env->NewObjectArray(static_cast<jsize>(members.size()), hc, nullptr);
        if (!out) return nullptr;
        for (size_t i = 0; i < members.size(); ++i) {
            jobject o = env->NewObject(hc, init);
            if (!o) return nullptr;
            env->SetIntField(o, f, images().issue(std::make_unique<Image>(members[i])));
            env->SetObjectArrayElement(out, static_cast<jsize>(i), o);
            env->DeleteLocalRef(o);
        }
        env->DeleteLocalRef(hc);
        return out;
    });
}

JNIEXPORT void JNICALL JMI_COL(MGet)(JNIEnv* env, jobject self, jdouble timeout) {
    on_members(env, self, "MOHCollection.MGet", [&](Album& a) { return a.all_boot(timeout); });
}

JNIEXPORT void JNICALL JMI_COL(MSet)(JNIEnv* env, jobject self, jdouble timeout) {
    on_members(env, self, "MOHCollection.MSet", [&](Album& a) { return a.all_store(timeout); });
}

JNIEXPORT void JNICALL JMI_COL(MDelete)(JNIEnv* env, jobject self, jdouble timeout) {
    on_members(env, self, "MOHCollection.MDelete",
               [&](Album& a) { return a.all_destroy(timeout); });
}

JNIEXPORT void JNICALL JMI_COL(MAction)(JNIEnv* env, jobject self, jstring action, jstring arg, jdouble timeout) {
    Utf n(env, action);
    Utf g(env, arg);
    if (!n.ok() || !g.ok()) return;
    on_members(env, self, "MOHCollection.MAction",
               [&](Album& a) { return a.all_call(n.du(), g.du(), timeout); });
}

JNIEXPORT void JNICALL JMI_COL(addAttributeValueChangeListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duATTR_CHANGED, "MOHCollection.addAttributeValueChangeListener");
}

JNIEXPORT void JNICALL JMI_COL(addObjectCreationListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duOBJECT_CREATED, "MOHCollection.addObjectCreationListener");
}

JNIEXPORT void JNICALL JMI_COL(addObjectDeletionListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duOBJECT_DESTROYED, "MOHCollection.addObjectDeletionListener");
}

JNIEXPORT void JNICALL JMI_COL(addRawEventListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duRAW_EVENT, "MOHCollection.addRawEventListener");
}

JNIEXPORT void JNICALL JMI_COL(allSetProp)(JNIEnv* env, jobject self, jstring prop, jstring value) {
    Utf p(env, prop);
    Utf v(env, value);
    if (!p.ok() || !v.ok()) return;
    by_result(env, self, "MOHCollection.allSetProp", [&](Album& a) { return a.all_set_prop(p.du(), v.du()); });
}

JNIEXPORT void JNICALL JMI_COL(releaseAlbum)(JNIEnv* env, jobject, jint handle) {
    guarded(env, [&] {
        PmiLock lock;
        if (!handle || !albums().erase(handle)) raise(env, "Invalid album handle");
    });
}

JNIEXPORT jboolean JNICALL JMI_RULE(mcb_1native)(JNIEnv* env, jobject self, jstring derivation) {
    if (!derivation) {
        guarded(env, [&] { raise(env, "MOHCollectionByRule.mcb_native: no derivation"); });
        return JNI_FALSE;
    }
    return make_album(env, self, derivation);
}

JNIEXPORT void JNICALL JMI_RULE(populate)(JNIEnv* env, jobject self, jdouble timeout) {
    by_state(env, self, [&](Album& a) { a.derive(timeout); });
}

JNIEXPORT void JNICALL JMI_RULE(MGet)(JNIEnv* env, jobject self, jdouble timeout) {
    on_members(env, self, "MOHCollectionByRule.MGet",
               [&](Album& a) { return a.all_boot(timeout); });
}

JNIEXPORT void JNICALL JMI_RULE(setTracking)(JNIEnv* env, jobject self, jboolean on) {
    by_result(env, self, "MOHCollectionByRule.setTracking",
              [&](Album& a) { return a.set_prop(duTRACKMODE, on ? duTRACK : duSNAP); });
}

JNIEXPORT jboolean JNICALL JMI_RULE(getTracking)(JNIEnv* env, jobject self) {
    return with_album<jboolean>(env, self, [&](Album& a) -> jboolean {
        bool on = a.get_prop(duTRACKMODE) == "TRACK";
        if (a.get_error_type()) raise_error(env, a);
        return on ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT void JNICALL JMI_RULE(addMOHandleIncludedListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duIMAGE_INCLUDED, "MOHCollectionByRule.addMOHandleIncludedListener");
}

JNIEXPORT void JNICALL JMI_RULE(addMOHandleExcludedListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duIMAGE_EXCLUDED, "MOHCollectionByRule.addMOHandleExcludedListener");
}

JNIEXPORT void JNICALL JMI_RULE(setDerivationString)(JNIEnv* env, jobject self, jstring derivation) {
    Utf d(env, derivation);
    if (!d.ok()) return;
    guarded(env, [&] {
        PmiLock lock;
        jfieldID f = album_field(env, self);
        if (!f) return;
        jint id = env->GetIntField(self, f);
        if (!id) return;  // no album yet: nothing to change
        Album* a = album_by_id(env, id);
        if (!a) return;
        a->set_derivation(d.du());
        if (a->get_error_type()) raise_error(env, *a);
    });
}

JNIEXPORT jboolean JNICALL JMI_ENUM(mne_1native)(JNIEnv* env, jobject self) {
    return make_album(env, self, nullptr);
}

JNIEXPORT void JNICALL JMI_ENUM(MCreate)(JNIEnv* env, jobject self, jdouble timeout) {
    on_members(env, self, "MOHCollectionEnum.MCreate", [&](Album& a) {
        Image ref;
        return a.all_create(ref, timeout);
    });
}

JNIEXPORT void JNICALL JMI_ENUM(MCreateWithin)(JNIEnv* env, jobject self, jstring superior, jdouble timeout) {
    Utf s(env, superior);
    if (!s.ok()) return;
    on_members(env, self, "MOHCollectionEnum.MCreateWithin", [&](Album& a) {
        Image ref;
        return a.all_create_within(s.du(), ref, timeout);
    });
}

JNIEXPORT void JNICALL JMI_ENUM(include_1native)(JNIEnv* env, jobject self, jobject handle) {
    with_album<int>(env, self, [&](Album& a) {
        Image* img = image_of_arg(env, handle);
        if (img && !a.include(*img)) raise_album(env, a, "MOHCollectionEnum.include_native");
        return 0;
    });
}

JNIEXPORT void JNICALL JMI_ENUM(exclude_1native)(JNIEnv* env, jobject self, jobject handle) {
    with_album<int>(env, self, [&](Album& a) {
        Image* img = image_of_arg(env, handle);
        if (img && !a.exclude(*img)) raise_album(env, a, "MOHCollectionEnum.exclude_native");
        return 0;
    });
}

}  // extern "C"

// This file's macros end with it: its library compiles several sources as one unit.
#undef JMI_COL
#undef JMI_RULE
#undef JMI_ENUM
