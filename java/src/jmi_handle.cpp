// The natives of MOHandleImpl: one managed object's image, its values, its CMIS
// operations, the attributes it tracks and its listeners.
#include <jni.h>

#include "com_corvane_vx_api_pmi_MOHandleImpl.h"
#include "jma.h"
#include "jmi_frame.h"

using namespace jmi;

// Works on the Image whose id the Java object keeps in its imageHandle field. make_image creates
// the Image, puts it in the table and writes the field; later natives read the field, find the
// Image under the PmiLock and run one operation on it. with_image supplies that frame, and
// by_error and by_result add the two ways a failure is recognised: an error left on the image, or
// a false answer. setglobals must have run before the field can be read or written. Java strings
// are converted before the lock in most natives, and result strings are built after it.
#define JMI_MOH(name) Java_com_corvane_vx_api_pmi_MOHandleImpl_##name

namespace jmi {
// The class of the first MOHandleImpl seen, its imageHandle field, java/lang/String and
// the exception class: looked up once per process, under the lock.
jclass cls = nullptr;
// Stays valid only while its class is loaded, which the global reference in cls ensures.
jfieldID fid = nullptr;
jclass strcls = nullptr;
jclass excls = nullptr;
}  // namespace jmi

namespace {

// Fills the cached identifiers; false with an exception pending when one is missing.
bool setglobals(JNIEnv* env, jobject self) {
    // cls stands for the whole set. It is assigned only after the look-ups have succeeded, so a
    // failed attempt is made again on the next call. The callers hold the PmiLock, so no thread
    // sees the set half filled.
    if (cls) return true;
    jclass c = env->GetObjectClass(self);
    jfieldID f = env->GetFieldID(c, "imageHandle", "I");
    jclass s = env->FindClass("java/lang/String");
    jclass x = env->FindClass(kExceptionClass);
    if (!f || !s || !x) return false;
    // The local references end with this native call; the cache needs global ones.
    cls = static_cast<jclass>(env->NewGlobalRef(c));
    fid = f;
    strcls = static_cast<jclass>(env->NewGlobalRef(s));
    excls = static_cast<jclass>(env->NewGlobalRef(x));
    env->DeleteLocalRef(c);
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(x);
    return true;
}

// The receiver's Image; null after raising "Invalid image handle" (0 or an id that is
// not, or no longer, in the table).
Image* self_image(JNIEnv* env, jobject self) {
    if (!setglobals(env, self)) return nullptr;
    // The field is read afresh on each call, so the id make_image stored last is the one that
    // counts.
    return image_by_id(env, env->GetIntField(self, fid));
}

// Runs `op` on the receiver's image under the lock; R{} when the handle is invalid.
template <class R, class Op>
R with_image(JNIEnv* env, jobject self, Op op) {
    return guarded(env, [&]() -> R {
        PmiLock lock;
        Image* img = self_image(env, self);
        if (!img) return R{};
        // Covers only an operation left by an exception. An error still set after a normal return
        // is not looked at here: `op` or a wrapper such as by_error has to test for it.
        ClearOnThrow clear(*img);
        return op(*img);
    });
}

// An operation tested by the image's error after the call.
template <class R, class Op>
R by_error(JNIEnv* env, jobject self, Op op) {
    return with_image<R>(env, self, [&](Image& img) -> R {
        R r = op(img);
        // The test reads the image's error and not `r`, so an error left over from an earlier
        // operation would count against this one. That is why raise_error resets it here.
        if (img.get_error_type()) {
            raise_error(env, img);
            return R{};
        }
        return r;
    });
}

// An operation tested by its false result.
template <class Op>
void by_result(JNIEnv* env, jobject self, const char* what, Op op) {
    with_image<int>(env, self, [&](Image& img) {
        // The detail is fetched before raise_false may reset the image. It is used only when the
        // image has no error type; otherwise the image's own error text is raised. A false answer
        // with neither gives, for example, "MOHandle.MSet failed".
        if (!op(img)) raise_false(env, img, what, text_of(img.get_last_error()));
        return 0;
    });
}

jboolean make_image(JNIEnv* env, jobject self, jstring name, jstring oc) {
    return guarded(env, [&]() -> jboolean {
        PmiLock lock;
        // The new id is written to the field at the end, so the field must be known before an
        // Image is made.
        if (!setglobals(env, self)) return JNI_FALSE;
        Utf n(env, name);
        Utf c(env, oc);
        // The second conversion does nothing once the first has raised, so the exception is about
        // the first bad argument.
        if (!n.ok() || !c.ok()) return JNI_FALSE;
        // The test is on the Java reference, not on the text: null selects duEMPTY, while an empty
        // Java string is passed on as given.
        auto img = std::make_unique<Image>(n.du(), oc ? c.du() : duEMPTY, Platform::default_platform());
        // On failure the unique_ptr destroys the image and the receiver's field keeps the value it
        // had.
        if (img->get_error_type()) {
            raise_error(env, *img);
            return JNI_FALSE;
        }
        // The table takes ownership and the field holds nothing but the id, so the Image lives
        // until releaseImage is called with that id.
        env->SetIntField(self, fid, images().issue(std::move(img)));
        return JNI_TRUE;
    });
}

void listen(JNIEnv* env, jobject self, jstring key, const DataUnit& event) {
    // `k` may end with this call: listener_callback copies the key into the lasting store, and the
    // registration points there.
    Utf k(env, key);
    if (!k.ok()) return;
    by_result(env, self, "MOHandle.when",
              [&](Image& img) { return img.when(event, listener_callback(k.str())); });
}

// The part of a name after its last ":".
std::string after_colon(const std::string& s) {
    // "a:b:c" gives "c", a name without a colon is returned whole, and one ending in a colon gives
    // "".
    size_t p = s.rfind(':');
    return p == std::string::npos ? s : s.substr(p + 1);
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL JMI_MOH(MOHandle_1native)(JNIEnv* env, jobject self, jstring name, jstring oc) {
    return make_image(env, self, name, oc);
}

JNIEXPORT jboolean JNICALL JMI_MOH(MOHandle_1native_1without_1oc)(JNIEnv* env, jobject self, jstring name) {
    // The null class makes make_image use duEMPTY.
    return make_image(env, self, name, nullptr);
}

JNIEXPORT jboolean JNICALL JMI_MOH(isEmpty)(JNIEnv* env, jobject self) {
    return guarded(env, [&]() -> jboolean {
        PmiLock lock;
        if (!setglobals(env, self)) return JNI_FALSE;
        jint id = env->GetIntField(self, fid);
        // Handled before the look-up, because image_by_id would raise for 0, while here 0 simply
        // means that there is no image yet. This is also why the native does not go through
        // with_image.
        if (id == 0) return JNI_TRUE;
        Image* img = image_by_id(env, id);
        // A nonzero id that is not in the table raises; the false beside it is no answer.
        if (!img) return JNI_FALSE;
        return !*img ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL JMI_MOH(exists)(JNIEnv* env, jobject self) {
    return with_image<jboolean>(env, self, [](Image& img) -> jboolean { return img.exists() ? JNI_TRUE : JNI_FALSE; });
}

// Defines a native returning one text of the image. The text is copied under the lock and becomes
// a Java string after it; null comes only with an exception, an empty text gives "".
#define JMI_TEXT(jname, op)                                                                    \
    JNIEXPORT jstring JNICALL JMI_MOH(jname)(JNIEnv * env, jobject self) {                      \
        std::string t;                                                                         \
        bool ok = by_error<bool>(env, self, [&](Image& img) {                                  \
            t = text_of(img.op());                                                             \
            return true;                                                                       \
        });                                                                                    \
        return ok ? jstr(env, t) : nullptr;                                                    \
    }
JMI_TEXT(getObjectName, get_objname)
JMI_TEXT(getObjectClass, get_objclass)
JMI_TEXT(getObjectState, get_state)
#undef JMI_TEXT

JNIEXPORT jobjectArray JNICALL JMI_MOH(getAttrNames)(JNIEnv* env, jobject self) {
    std::vector<std::string> names;
    bool ok = by_error<bool>(env, self, [&](Image& img) {
        // Only the part after the last colon goes to Java. Names that become equal by this cut are
        // not merged.
        for (const std::string& n : texts_of(img.get_attr_names(0))) names.push_back(after_colon(n));
        return true;
    });
    return ok ? jstrings(env, names) : nullptr;
}

JNIEXPORT jobjectArray JNICALL JMI_MOH(getTrackIdList)(JNIEnv* env, jobject self) {
    std::vector<std::string> names;
    // Uses with_image, not by_error, because errors met while asking for the modes are not raised.
    // Names are returned uncut here, unlike in getAttrNames.
    bool ok = with_image<bool>(env, self, [&](Image& img) {
        for (const std::string& n : texts_of(img.get_attr_names(0)))
            if (img.get_attr_trackmode(hi_du(n)) == "TRACK") names.push_back(n);
        // Drops what the queries above may have left, so that the next operation tested by
        // by_error does not report it.
        img.reset_error();
        return true;
    });
    return ok ? jstrings(env, names) : nullptr;
}

JNIEXPORT void JNICALL JMI_MOH(setTrackIdList)(JNIEnv* env, jobject self, jobjectArray attrs) {
    std::vector<std::string> wanted;
    // A null array gives an empty list, which below means that no attribute stays tracked.
    if (!strings_of(env, attrs, wanted)) return;
    with_image<int>(env, self, [&](Image& img) {
        std::vector<std::string> all = texts_of(img.get_attr_names(0));
        // An image that yields no attribute names counts as a failure, and its error text is
        // raised.
        if (all.empty()) {
            raise_error(env, img);
            return 0;
        }
        // Every attribute is set to duSNAP first and the wanted ones to duTRACK after that, so the
        // list replaces the old one. With a, b and c, of which a is tracked, and b wanted, all
        // three are reset and then b is tracked. The other order would undo the wanted settings.
        for (const std::string& n : all)
            if (!img.set_attr_prop(hi_du(n), duTRACKMODE, duSNAP)) {
                raise_false(env, img, "MOHandle.setTrackIdList", n);
                return 0;
            }
        for (const std::string& n : wanted)
            if (!img.set_attr_prop(hi_du(n), duTRACKMODE, duTRACK)) {
                // The first failure ends the call without rolling back: the reset above and the
                // names already handled stay in force. The failing name is the detail of the
                // message.
                raise_false(env, img, "MOHandle.setTrackIdList", n);
                return 0;
            }
        return 0;
    });
}

JNIEXPORT void JNICALL JMI_MOH(removeFromTrackIdList)(JNIEnv* env, jobject self, jobjectArray attrs) {
    std::vector<std::string> names;
    if (!strings_of(env, attrs, names)) return;
    with_image<int>(env, self, [&](Image& img) {
        for (const std::string& n : names)
            if (!img.set_attr_prop(hi_du(n), duTRACKMODE, duSNAP)) {
                raise_false(env, img, "MOHandle.removeFromTrackIdList", n);
                // Names before the failing one stay changed and those after it are not tried.
                break;
            }
        return 0;
    });
}

JNIEXPORT void JNICALL JMI_MOH(setTracking)(JNIEnv* env, jobject self, jboolean on) {
    // Sets the property on the image itself, where the list natives set it attribute by attribute.
    by_result(env, self, "MOHandle.setTracking", [&](Image& img) { return img.set_prop(duTRACKMODE, on ? duTRACK : duSNAP); });
}

JNIEXPORT jstring JNICALL JMI_MOH(getStr__Ljava_lang_String_2)(JNIEnv* env, jobject self, jstring attr) {
    Utf a(env, attr);
    if (!a.ok()) return nullptr;
    std::string t;
    bool ok = by_error<bool>(env, self, [&](Image& img) {
        t = text_of(img.get_str(a.du(), 0));
        return true;
    });
    return ok ? jstr(env, t) : nullptr;
}

JNIEXPORT jobjectArray JNICALL JMI_MOH(getStr___3Ljava_lang_String_2)(JNIEnv* env, jobject self, jobjectArray attrs) {
    std::vector<std::string> names, values;
    if (!strings_of(env, attrs, names)) return nullptr;
    bool ok = with_image<bool>(env, self, [&](Image& img) {
        for (const std::string& n : names) {
            values.push_back(text_of(img.get_str(hi_du(n), 0)));
            // Tested after each read, so that the error raised belongs to the attribute just asked
            // for. One failure drops the values already read and the native returns null; on
            // success the values stand in the order of the names, with repeated names read again.
            if (img.get_error_type()) {
                raise_error(env, img);
                return false;
            }
        }
        return true;
    });
    return ok ? jstrings(env, values) : nullptr;
}

JNIEXPORT void JNICALL JMI_MOH(setStr__Ljava_lang_String_2Ljava_lang_String_2)(JNIEnv* env, jobject self, jstring attr,
                                                                               jstring value) {
    Utf a(env, attr);
    Utf v(env, value);
    if (!a.ok() || !v.ok()) return;
    by_error<int>(env, self, [&](Image& img) {
        img.set_str(a.du(), v.du(), duREPLACE, 0);
        return 0;
    });
}

JNIEXPORT void JNICALL JMI_MOH(setStr___3Ljava_lang_String_2_3Ljava_lang_String_2)(JNIEnv* env, jobject self,
                                                                                   jobjectArray attrs,
                                                                                   jobjectArray values) {
    std::vector<std::string> names, texts;
    if (!strings_of(env, attrs, names) || !strings_of(env, values, texts)) return;
    with_image<int>(env, self, [&](Image& img) {
        // Checked before the first assignment, so a mismatch changes nothing. A null array has
        // length 0 here: null names with one value are a mismatch, two nulls do nothing. An
        // invalid image handle is reported before a mismatch.
        if (names.size() != texts.size()) {
            raise(env, "array length mismatch");
            return 0;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            img.set_str(hi_du(names[i]), hi_du(texts[i]), duREPLACE, 0);
            if (img.get_error_type()) {
                raise_error(env, img);
                // The pairs before the failing one stay set.
                break;
            }
        }
        return 0;
    });
}

JNIEXPORT jlong JNICALL JMI_MOH(getLong)(JNIEnv* env, jobject self, jstring attr) {
    Utf a(env, attr);
    if (!a.ok()) return 0;
    return by_error<jlong>(env, self, [&](Image& img) {
        // The result is cut to 32 bits with its sign before it is widened for Java: 0x80000000
        // becomes -2147483648.
        return static_cast<jlong>(static_cast<int32_t>(img.get_long(a.du())));
    });
}

JNIEXPORT jdouble JNICALL JMI_MOH(getDouble)(JNIEnv* env, jobject self, jstring attr) {
    Utf a(env, attr);
    if (!a.ok()) return 0;
    return by_error<jdouble>(env, self, [&](Image& img) { return img.get_dbl(a.du()); });
}

JNIEXPORT jint JNICALL JMI_MOH(getRaw)(JNIEnv* env, jobject self, jstring attr) {
    Utf a(env, attr);
    if (!a.ok()) return 0;
    return with_image<jint>(env, self, [&](Image& img) -> jint {
        Morf v = img.get_raw(a.du());
        if (img.get_error_type()) {
            raise_error(env, img);
            return 0;
        }
        // The value gets its own table entry, apart from the image's: releasing the image does not
        // erase it, so Java has to release this handle too.
        return createMorf(env, new Morf(v));
    });
}

JNIEXPORT void JNICALL JMI_MOH(setLong)(JNIEnv* env, jobject self, jstring attr, jlong value) {
    Utf a(env, attr);
    if (!a.ok()) return;
    by_error<int>(env, self, [&](Image& img) {
        // Only the low 32 bits of the Java long are stored: 4294967296, which is 2^32, becomes 0.
        img.set_long(a.du(), low32(value), duREPLACE);
        return 0;
    });
}

JNIEXPORT void JNICALL JMI_MOH(setDouble)(JNIEnv* env, jobject self, jstring attr, jdouble value) {
    Utf a(env, attr);
    if (!a.ok()) return;
    by_error<int>(env, self, [&](Image& img) {
        img.set_dbl(a.du(), value, duREPLACE);
        return 0;
    });
}

JNIEXPORT void JNICALL JMI_MOH(setRaw)(JNIEnv* env, jobject self, jstring attr, jint morf) {
    Utf a(env, attr);
    if (!a.ok()) return;
    guarded(env, [&] {
        // Value and image come from two tables, so one lock covers both look-ups and the
        // assignment. The value is looked up first, and its exception is the one raised when both
        // handles are bad.
        PmiLock lock;
        Morf* m = findMorf(env, morf);
        if (!m) return;
        Image* img = self_image(env, self);
        if (!img) return;
        img->set_raw(a.du(), *m, duREPLACE);
        if (img->get_error_type()) raise_error(env, *img);
    });
}

JNIEXPORT void JNICALL JMI_MOH(MGet__D)(JNIEnv* env, jobject self, jdouble timeout) {
    // boot reports failure by answering false, so by_result does the test.
    by_result(env, self, "MOHandle.MGet", [&](Image& img) { return img.boot(timeout); });
}

JNIEXPORT void JNICALL JMI_MOH(MGet___3Ljava_lang_String_2D)(JNIEnv* env, jobject self, jobjectArray attrs,
                                                           jdouble timeout) {
    std::vector<std::string> names;
    if (!strings_of(env, attrs, names)) return;
    by_result(env, self, "MOHandle.MGet", [&](Image& img) {
        HiDUArray list;
        // Sized before the entries are assigned by index. A null or empty Java array passes an
        // empty list on to boot instead of switching to the form without a list.
        list.alloc(static_cast<unsigned long>(names.size()));
        for (size_t i = 0; i < names.size(); ++i) list[i] = hi_du(names[i]);
        return img.boot(list, timeout);
    });
}

JNIEXPORT void JNICALL JMI_MOH(MSet)(JNIEnv* env, jobject self, jdouble timeout) {
    by_result(env, self, "MOHandle.MSet", [&](Image& img) { return img.store(timeout); });
}

JNIEXPORT void JNICALL JMI_MOH(MCreate)(JNIEnv* env, jobject self, jdouble timeout) {
    by_result(env, self, "MOHandle.MCreate", [&](Image& img) {
        // create takes a second Image, for which Java has no argument, so a default-built one is
        // passed.
        Image ref;
        return img.create(ref, timeout);
    });
}

JNIEXPORT void JNICALL JMI_MOH(MCreateWithin)(JNIEnv* env, jobject self, jstring superior, jdouble timeout) {
    Utf s(env, superior);
    if (!s.ok()) return;
    by_result(env, self, "MOHandle.MCreateWithin", [&](Image& img) {
        Image ref;
        return img.create_within(s.du(), ref, timeout);
    });
}

JNIEXPORT void JNICALL JMI_MOH(MDelete)(JNIEnv* env, jobject self, jdouble timeout) {
    by_result(env, self, "MOHandle.MDelete", [&](Image& img) { return img.destroy(timeout); });
}

JNIEXPORT jstring JNICALL JMI_MOH(MAction)(JNIEnv* env, jobject self, jstring action, jstring arg, jdouble timeout) {
    std::string name, argument, reply;
    {
        // The scope ends both conversions once their texts are copied; the operation below works
        // on the std::string copies.
        Utf a(env, action);
        Utf g(env, arg);
        if (!a.ok() || !g.ok()) return nullptr;
        name = a.str();
        argument = g.str();
    }
    // The reply is a text and cannot signal failure, so the image's error is tested instead. An
    // empty reply reaches Java as "", a failed action as null with an exception.
    bool ok = by_error<bool>(env, self, [&](Image& img) {
        reply = text_of(img.call(hi_du(name), hi_du(argument), timeout));
        return true;
    });
    return ok ? jstr(env, reply) : nullptr;
}

JNIEXPORT void JNICALL JMI_MOH(MEventReport)(JNIEnv* env, jobject self, jstring type, jstring info) {
    Utf t(env, type);
    Utf i(env, info);
    if (!t.ok() || !i.ok()) return;
    by_result(env, self, "MOHandle.MEventReport", [&](Image& img) { return img.send_event(t.du(), i.du(), nullptr); });
}

JNIEXPORT void JNICALL JMI_MOH(addAttributeValueChangeListener)(JNIEnv* env, jobject self, jstring key) {
    // The four listener natives differ only in the event they pass to listen. Using one key for
    // several of them gives each callback the same stored key.
    listen(env, self, key, duATTR_CHANGED);
}

JNIEXPORT void JNICALL JMI_MOH(addObjectCreationListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duOBJECT_CREATED);
}

JNIEXPORT void JNICALL JMI_MOH(addObjectDeletionListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duOBJECT_DESTROYED);
}

JNIEXPORT void JNICALL JMI_MOH(addRawEventListener)(JNIEnv* env, jobject self, jstring key) {
    listen(env, self, key, duRAW_EVENT);
}

JNIEXPORT void JNICALL JMI_MOH(releaseImage)(JNIEnv* env, jobject, jint handle) {
    guarded(env, [&] {
        PmiLock lock;
        // Works from the id passed in, not from the receiver's field, which is left as it is: an
        // object still holding the id gets "Invalid image handle" from later calls. Erasing
        // deletes the Image, so a second release of the same id raises, where releaseMorf passes
        // over an unknown one.
        if (!handle || !images().erase(handle)) raise(env, "Invalid image handle");
    });
}

}  // extern "C"

// This file's macros end with it: its library compiles several sources as one unit.
#undef JMI_MOH
