// The natives of AbstractDataImpl: ASN.1 values of the management API named by int Morf
// handles of the process's Morf table.
#include <jni.h>

#include "com_corvane_vx_api_pmi_AbstractDataImpl.h"
#include "jma.h"
#include "jmi_frame.h"
#include "pmi/hi_d3.h"

using namespace jmi;

// Natives here reach a value by its int handle: they look it up in the Morf table under the
// PmiLock, run one operation, and turn an error left on the value into a single Java exception
// with a neutral result. on_value holds that sequence; natives that need a second value or hand
// out new handles spell the steps out themselves. A new handle puts an object into the table,
// which owns it until releaseMorf or releaseAllMorfs removes it. Results bound for Java strings
// are first copied into std::string, so the Java objects are made after the lock is released.
#define JMI_DATA(name) Java_com_corvane_vx_api_pmi_AbstractDataImpl_##name

namespace {

// The value body of this implementation behind a Morf; null after raising for a value of
// another implementation.
D3MorfData* d3_of(JNIEnv* env, Morf& m, const char* op) {
    // The operation name only shapes the message, for example "extract() on a value of another
    // implementation". Callers just return on null, since the exception is already pending.
    D3MorfData* b = d3_morf(m);
    if (!b) raise(env, std::string(op) + "() on a value of another implementation");
    return b;
}

// The syntax body of a value, for the questions about its type's kind.
SyntaxData* kind_of(Morf& m) {
    Syntax s = m.get_syntax();
    return s.body();
}

// Runs `op` on the table's value of `handle` and raises the value's error, cleared, when
// the operation left one: the shape of every value native.
template <class R, class Op>
R on_value(JNIEnv* env, jint handle, Op op) {
    // guarded is outermost, so an exception leaving `op` first unwinds ClearOnThrow and the lock,
    // in that order: the value's error is reset while the lock is still held, and the Java
    // exception is raised after both.
    return guarded(env, [&]() -> R {
        PmiLock lock;
        Morf* m = findMorf(env, handle);
        // findMorf has already raised, so the neutral value only fills the return slot; Java sees
        // the exception.
        if (!m) return R{};
        ClearOnThrow clear(*m);
        R r = op(*m);
        // The error decides, not the result, so `r` is dropped when one is set. If `op` has itself
        // raised, raise_error adds no second exception but still resets the value's error.
        if (m->get_error_type()) {
            raise_error(env, *m);
            return R{};
        }
        return r;
    });
}

template <class Op>
void on_value_void(JNIEnv* env, jint handle, Op op) {
    // on_value stores what `op` returns, which a void operation cannot supply; the dummy 0 fills
    // that place.
    on_value<int>(env, handle, [&](Morf& m) {
        op(m);
        return 0;
    });
}

// Issues a handle for a new value sharing `v`.
jint issue(JNIEnv* env, const Morf& v) {
    // The table gets a Morf object of its own, so erasing the new handle leaves the object behind
    // `v` in place.
    return createMorf(env, new Morf(v));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JMI_DATA(atd_1native)(JNIEnv* env, jclass, jstring type) {
    return guarded(env, [&]() -> jint {
        PmiLock lock;
        Utf name(env, type);
        if (!name.ok()) return 0;
        Platform p = Platform::default_platform();
        // The unique_ptr owns the value until it is known to be good; on the error path it is
        // destroyed here and no id is used up.
        auto m = std::make_unique<Morf>(name.du(), p);
        if (m->get_error_type()) {
            raise_error(env, *m);
            return 0;
        }
        // release() passes ownership on to createMorf, which wraps the pointer for the table; it
        // must not be deleted here afterwards.
        return createMorf(env, m.release());
    });
}

JNIEXPORT jint JNICALL JMI_DATA(atd_1native_1list)(JNIEnv* env, jclass, jstring type, jintArray elements) {
    return guarded(env, [&]() -> jint {
        PmiLock lock;
        Utf name(env, type);
        if (!name.ok()) return 0;
        Platform p = Platform::default_platform();
        Syntax s(name.du(), p);
        if (s.get_error_type()) {
            // The error is left in place because `s` is a local that ends with this return.
            raise_error(env, s, false);
            return 0;
        }
        // A null array counts as an empty list, not as a failure.
        jsize n = elements ? env->GetArrayLength(elements) : 0;
        std::vector<jint> ids(static_cast<size_t>(n));
        // The ids are copied out in one call, so there are no pinned array elements to release on
        // the returns below.
        if (n) env->GetIntArrayRegion(elements, 0, n, ids.data());
        if (env->ExceptionCheck()) return 0;
        MorfArray arr(static_cast<unsigned long>(n));
        for (jsize i = 0; i < n; ++i) {
            Morf* e = findMorf(env, ids[static_cast<size_t>(i)]);
            // One unknown handle ends the whole call. findMorf has raised for it, and no handle
            // for the list has been issued yet.
            if (!e) return 0;
            arr[static_cast<unsigned long>(i)] = *e;
        }
        // The list body below is built directly from this implementation's classes, so a type of
        // another one is refused first.
        D3SyntaxData* sd = d3_syntax(s, "atd_native_list");
        if (!sd) {
            raise(env, "atd_native_list() needs a type of this implementation");
            return 0;
        }
        Syntax keep = s;
        auto* body = new D3MorfData(keep, arr);
        auto m = std::make_unique<Morf>(body);
        if (m->get_error_type()) {
            raise_error(env, *m);
            return 0;
        }
        return createMorf(env, m.release());
    });
}

JNIEXPORT jstring JNICALL JMI_DATA(getStr)(JNIEnv* env, jclass, jint h) {
    std::string t;
    // The flag separates failure from an empty text: an empty text gives "", while a failed
    // look-up or read gives null with the exception pending.
    bool ok = on_value<bool>(env, h, [&](Morf& m) {
        t = text_of(m.get_str(0));
        return true;
    });
    return ok ? jstr(env, t) : nullptr;
}

JNIEXPORT jlong JNICALL JMI_DATA(getLong)(JNIEnv* env, jclass, jint h) {
    // Only the low 32 bits count, read with their sign and then widened: 0xFFFFFFFF comes back as
    // -1, not 4294967295.
    return on_value<jlong>(env, h, [](Morf& m) { return static_cast<jlong>(static_cast<int32_t>(m.get_long())); });
}

JNIEXPORT jdouble JNICALL JMI_DATA(getDouble)(JNIEnv* env, jclass, jint h) {
    return on_value<jdouble>(env, h, [](Morf& m) { return m.get_dbl(); });
}

JNIEXPORT void JNICALL JMI_DATA(setStr)(JNIEnv* env, jclass, jint h, jstring text) {
    // Converted before the lock is taken. A text with a lone surrogate raises here and leaves the
    // value untouched; a null string sets "".
    Utf t(env, text);
    if (!t.ok()) return;
    on_value_void(env, h, [&](Morf& m) { m.set_str(t.du(), 0); });
}

JNIEXPORT void JNICALL JMI_DATA(setLong)(JNIEnv* env, jclass, jint h, jlong v) {
    // Bits above the low 32 are dropped: 4294967301, which is 2^32 + 5, is stored as 5.
    on_value_void(env, h, [&](Morf& m) { m.set_long(low32(v)); });
}

JNIEXPORT void JNICALL JMI_DATA(setDouble)(JNIEnv* env, jclass, jint h, jdouble v) {
    on_value_void(env, h, [&](Morf& m) { m.set_dbl(v); });
}

JNIEXPORT void JNICALL JMI_DATA(setAny)(JNIEnv* env, jclass, jint h, jint content) {
    guarded(env, [&] {
        // One lock spans both look-ups and the assignment, so no other native holding it can erase
        // either value in between.
        PmiLock lock;
        Morf* m = findMorf(env, h);
        if (!m) return;
        Morf* c = findMorf(env, content);
        if (!c) return;
        D3MorfData* b = d3_of(env, *m, "set_any");
        if (!b) return;
        ClearOnThrow clear(*m);
        b->set_any(*c);
        if (m->get_error_type()) raise_error(env, *m);
    });
}

// `op` is used twice: as the SyntaxData method to call and, through #op, as the name in the
// message, giving "is_list() called on a value without type". The JNI_FALSE returned with that
// exception is no answer about the kind.
#define JMI_KIND(jname, op)                                                                  \
    JNIEXPORT jboolean JNICALL JMI_DATA(jname)(JNIEnv * env, jclass, jint h) {                \
        return on_value<jboolean>(env, h, [env](Morf& m) -> jboolean {                       \
            SyntaxData* s = kind_of(m);                                                      \
            if (!s) {                                                                        \
                raise(env, #op "() called on a value without type");                         \
                return JNI_FALSE;                                                            \
            }                                                                                \
            return s->op() ? JNI_TRUE : JNI_FALSE;                                           \
        });                                                                                  \
    }
JMI_KIND(isList, is_list)
JMI_KIND(isChoice, is_choice)
JMI_KIND(isSet, is_set)
JMI_KIND(isSequence, is_sequence)
JMI_KIND(isAny, is_any)
#undef JMI_KIND

JNIEXPORT jintArray JNICALL JMI_DATA(splitList)(JNIEnv* env, jclass, jint h) {
    return guarded(env, [&]() -> jintArray {
        PmiLock lock;
        Morf* m = findMorf(env, h);
        if (!m) return nullptr;
        MorfArray parts = m->split_array();
        if (m->get_error_type()) {
            raise_error(env, *m);
            return nullptr;
        }
        // The Java array is made before any handle is issued: if it cannot be allocated, the table
        // holds no parts whose ids Java never received.
        jintArray out = env->NewIntArray(static_cast<jsize>(parts.size));
        if (!out) return nullptr;
        std::vector<jint> ids;
        // Each part gets a handle of its own, in list order, and stays in the table until that
        // handle is released; releasing the list does not release its parts.
        for (unsigned long i = 0; i < parts.size; ++i) ids.push_back(issue(env, parts[i]));
        if (!ids.empty()) env->SetIntArrayRegion(out, 0, static_cast<jsize>(ids.size()), ids.data());
        return out;
    });
}

JNIEXPORT jint JNICALL JMI_DATA(extract)(JNIEnv* env, jclass, jint h, jstring member) {
    Utf name(env, member);
    if (!name.ok()) return 0;
    return guarded(env, [&]() -> jint {
        PmiLock lock;
        Morf* m = findMorf(env, h);
        if (!m) return 0;
        D3MorfData* b = d3_of(env, *m, "extract");
        if (!b) return 0;
        ClearOnThrow clear(*m);
        Morf part = b->extract(name.du());
        // The extraction runs on the body, but its failure is read from the Morf. The test stands
        // before issue, so a failed extraction adds nothing to the table.
        if (m->get_error_type()) {
            raise_error(env, *m);
            return 0;
        }
        return issue(env, part);
    });
}

JNIEXPORT jint JNICALL JMI_DATA(numElements)(JNIEnv* env, jclass, jint h) {
    return on_value<jint>(env, h, [env](Morf& m) -> jint {
        D3MorfData* b = d3_of(env, m, "num_elements");
        // 0 is also returned when d3_of has raised, so it means an empty value only when no
        // exception is pending.
        return b ? static_cast<jint>(b->num_elements()) : 0;
    });
}

JNIEXPORT void JNICALL JMI_DATA(setMemberName)(JNIEnv* env, jclass, jint h, jstring member) {
    Utf name(env, member);
    if (!name.ok()) return;
    on_value_void(env, h, [&](Morf& m) {
        if (D3MorfData* b = d3_of(env, m, "set_memname")) b->set_memname(name.du());
    });
}

JNIEXPORT jstring JNICALL JMI_DATA(getMemberName)(JNIEnv* env, jclass, jint h) {
    std::string t;
    bool ok = on_value<bool>(env, h, [&](Morf& m) {
        // A Morf that tests false answers "" instead of raising, before its syntax is asked for.
        if (!m) return true;
        SyntaxData* s = kind_of(m);
        D3MorfData* b = d3_morf(m);
        // A choice takes its member name from the value's own body, other values from their
        // syntax. Without a syntax the text stays "".
        if (b && s && s->is_choice())
            t = text_of(b->memname);
        else if (s)
            t = text_of(s->member_name);
        return true;
    });
    return ok ? jstr(env, t) : nullptr;
}

JNIEXPORT jobjectArray JNICALL JMI_DATA(getMemberNames)(JNIEnv* env, jclass, jint h) {
    std::vector<std::string> names;
    bool ok = on_value<bool>(env, h, [&](Morf& m) {
        D3MorfData* b = d3_of(env, m, "get_member_names");
        if (b) names = texts_of(b->get_member_names());
        // False makes the native return null beside the exception d3_of raised; a value with no
        // member names gives an empty array instead.
        return b != nullptr;
    });
    return ok ? jstrings(env, names) : nullptr;
}

JNIEXPORT void JNICALL JMI_DATA(releaseMorf)(JNIEnv* env, jclass, jint h) {
    guarded(env, [&] {
        PmiLock lock;
        // An unknown or already released handle is passed over silently, since deleteMorf drops
        // the table's answer.
        deleteMorf(env, h);
    });
}

JNIEXPORT void JNICALL JMI_DATA(releaseAllMorfs)(JNIEnv* env, jclass) {
    guarded(env, [&] {
        PmiLock lock;
        // Clearing keeps the id counter: after ids 1 to 3 the next value gets 4, so a stale handle
        // 2 is reported as not found instead of naming a new value straight away.
        morfs().clear();
    });
}

}  // extern "C"

// This file's macros end with it: its library compiles several sources as one unit.
#undef JMI_DATA
