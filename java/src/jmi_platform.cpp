// The natives of PlatformImpl (log-in and connection, the user's rights, platform-wide
// listeners) and the event callback through which every listener registration of the
// bridge hands an event to Java as an EventReport.
#include <fcntl.h>
#include <grp.h>
#include <jni.h>
#include <nl_types.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "com_corvane_vx_api_pmi_PlatformImpl.h"
#include "jma.h"
#include "jmi_frame.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginClient.h"
#include "pmi/LoginServer.h"
#include "pmi/PasswordTty.h"
#include "pmi/Platform.h"
#include "pmi/Waiter.h"

using namespace jmi;

#define JMI_PLAT(name) Java_com_corvane_vx_api_pmi_PlatformImpl_##name

// The catalogue of the event path's diagnostics, opened by platConnect.
nl_catd vxjmi_catd = reinterpret_cast<nl_catd>(-1);
// The value service every EventReport carries (null until Java gives one).
jobject abstractDataRmi = nullptr;

namespace {

jclass report_class = nullptr;
jmethodID report_init = nullptr;
bool report_missing = false;

// Diagnostic n of the event path (set 97), printed on the adapter's stream.
void diagnostic(int n) {
    static const char* const defaults[] = {
        "", "PlatformImpl::event_init: cannot find method id for EventReport\n",
        "PlatformImpl::event_cb: Error in AttachCurrentThread\n",
        "PlatformImpl::event_cb: cannot create EventReport\n"};
    const char* text = defaults[n];
    if (vxjmi_catd != reinterpret_cast<nl_catd>(-1)) text = catgets(vxjmi_catd, 97, n, text);
    FILE* out = pfd ? pfd : stderr;
    std::fputs(text, out);
    size_t len = std::strlen(text);
    if (!len || text[len - 1] != '\n') std::fputc('\n', out);  // a catalogue's line may lack it
    std::fflush(out);
}

void event_init(JNIEnv* env) {
    jclass c = env->FindClass("com/corvane/vx/api/pmi/EventReport");
    if (c) {
        report_init = env->GetMethodID(
            c, "<init>", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Lcom/corvane/vx/api/pmi/AbstractDataRmi;I)V");
        if (report_init) report_class = static_cast<jclass>(env->NewGlobalRef(c));
        env->DeleteLocalRef(c);
    }
    if (!report_class) {
        env->ExceptionClear();
        report_missing = true;
        diagnostic(1);
    }
}

void on_disconnect(void*, void*) {
    std::fputs("vxjmi: connection to the management information server lost\n", pfd ? pfd : stderr);
    std::fflush(nullptr);
    _exit(0);
}

// The installation's settings, read once before the first connection: the runtime's
// settings file, then VX_MIS_PORT from the environment, which comes first.
void load_settings() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    if (const char* rt = std::getenv("VX_RUNTIME")) vx_config.load((std::string(rt) + "/conf/VX-config").c_str());
    if (const char* port = std::getenv("VX_MIS_PORT")) vx_config.store(strdup("VX_MIS_PORT"), strdup(port));
}

// The identity a privileged process logs in under: enter() makes the account's user and
// group the real and effective ones and keeps the privileged saved user id; commit() takes
// the account's identity for good (its groups, then group and user ids, real, effective
// and saved); leaving the scope without commit() returns to the identity of before.
class LoginIdentity {
  public:
    explicit LoginIdentity(const struct passwd& pw) : uid_(pw.pw_uid), gid_(pw.pw_gid), name_(pw.pw_name) {
        getresuid(&ru_, &eu_, &su_);
        getresgid(&rg_, &eg_, &sg_);
    }
    ~LoginIdentity() {
        if (!entered_ || committed_) return;
        // Back to the privileged ids first, then the groups and users of before.
        if (setresuid(-1, 0, -1) == 0) {
            (void)setresgid(rg_, eg_, sg_);
            (void)setresuid(ru_, eu_, su_);
        }
    }
    LoginIdentity(const LoginIdentity&) = delete;
    LoginIdentity& operator=(const LoginIdentity&) = delete;

    bool enter() {
        entered_ = true;
        return setresgid(gid_, gid_, static_cast<gid_t>(-1)) == 0 && setresuid(uid_, uid_, 0) == 0;
    }
    bool commit() {
        if (setresuid(-1, 0, -1) != 0) return false;
        bool ok = initgroups(name_.c_str(), gid_) == 0 && setresgid(gid_, gid_, gid_) == 0 &&
                  setresuid(uid_, uid_, uid_) == 0;
        committed_ = ok;
        return ok;
    }

  private:
    uid_t uid_;
    gid_t gid_;
    std::string name_;
    uid_t ru_ = 0, eu_ = 0, su_ = 0;
    gid_t rg_ = 0, eg_ = 0, sg_ = 0;
    bool entered_ = false, committed_ = false;
};

// The process's platform; an empty one, with the Java exception raised, when the process
// is not connected.
Platform connected_platform(JNIEnv* env) {
    Platform p = Platform::default_platform();
    if (!p) raise(env, "not connected to the management information server");
    return p;
}

// The platform-wide listener natives.
void listen(JNIEnv* env, jstring key, const DataUnit& event) {
    Utf k(env, key);
    if (!k.ok()) return;
    guarded(env, [&] {
        PmiLock lock;
        Platform p = connected_platform(env);
        if (!p) return;
        if (!p.when(event, listener_callback(k.str()))) raise_error(env, p, false);
    });
}

// getFeatures and getApps: null without an exception when the look-up answered false.
template <class Set, class Ask>
jobjectArray authorised(JNIEnv* env, Ask ask) {
    std::vector<std::string> names;
    bool ok = guarded(env, [&]() -> bool {
        PmiLock lock;
        Platform p = connected_platform(env);
        if (!p) return false;
        Set set;
        if (!ask(p, set)) return false;
        if (p.get_error_type()) {
            raise_error(env, p, false);
            return false;
        }
        names = texts_of(set.names());
        return true;
    });
    return ok ? jstrings(env, names) : nullptr;
}

}  // namespace

namespace jmi {

void event_cb(void* key, void* call_data) {
    JNIEnv* env = nullptr;
    if (!vmBuf || vmBuf->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) < 0 || !env) {
        diagnostic(2);
        return;
    }
    if (!report_class && !report_missing) event_init(env);
    if (!report_class) return;  // no way to build a report: the event is dropped
    int handle = 0;
    jstring name = nullptr, objname = nullptr, objclass = nullptr;
    jobject report = nullptr;
    try {
        CurrentEvent ev(call_data);
        Morf info = ev.get_info_raw();
        // The event's kind ("ATTR_CHANGED" ...) is its type; a record without one names it.
        std::string n = text_of(ev.get_eventtype());
        if (n.empty()) n = text_of(ev.get_name());
        std::string o = text_of(ev.get_objname()), c = text_of(ev.get_objclass());
        handle = createMorf(env, new Morf(info));
        name = jstr(env, n);
        objname = name ? jstr(env, o) : nullptr;
        objclass = objname ? jstr(env, c) : nullptr;
        if (objclass)
            report = env->NewObject(report_class, report_init, name, objname, objclass, abstractDataRmi,
                                    static_cast<jint>(handle));
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
        // The event is dropped (a failed allocation): nothing goes back into the dispatch.
        report = nullptr;
    }
    if (!report || env->ExceptionCheck()) {
        env->ExceptionClear();
        diagnostic(3);
        if (handle) deleteMorf(env, handle);
    } else {
        const auto* k = static_cast<const std::string*>(key);
        SendEvent(k->data(), k->size(), report);
    }
    for (jobject r : {static_cast<jobject>(name), static_cast<jobject>(objname), static_cast<jobject>(objclass), report})
        if (r) env->DeleteLocalRef(r);
}

}  // namespace jmi

extern "C" {

JNIEXPORT jboolean JNICALL JMI_PLAT(platConnect)(JNIEnv* env, jobject, jstring jhost, jstring japp, jstring juser,
                                                 jstring jpassword, jdouble timeout) {
    // Standard output and error go to the controlling terminal when there is one; without
    // one they stay as they are (never closed, so no later descriptor takes their place).
    if (vxjmi_catd == reinterpret_cast<nl_catd>(-1)) vxjmi_catd = catopen("vxjmi.cat", 0);
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        dup2(tty, 1);
        dup2(tty, 2);
        if (tty > 2) close(tty);
    }
    Utf host(env, jhost), app(env, japp), user(env, juser), password(env, jpassword);
    if (!host.ok() || !app.ok() || !user.ok() || !password.ok()) return JNI_FALSE;
    return guarded(env, [&]() -> jboolean {
        PmiLock lock;
        load_settings();
        setenv("VX_LOGIN_CLIENT_PROTOCOL", "TCP", 1);
        LoginClient::set_protocol("TCP");

        int port = LoginServer::get_login_server_port_from_env();
        unsigned status = 0;
        DataUnit why;
        LoginClient client(host.c_str(), status, why, static_cast<unsigned short>(port));
        if (status || port < 0) {
            raise(env, port < 0 ? "VX_LOGIN_SERVER_PORT is not a port number" : text_of(why));
            return JNI_FALSE;
        }
        // The question and the connect after it share the connection's time-out (none, or
        // a sentinel: the login client's receive time-out, then the connect's own).
        const auto began = std::chrono::steady_clock::now();
        const bool bounded = timeout > 0;
        if (bounded)
            client.limit_step(
                std::chrono::milliseconds(std::llround(std::min(timeout, 86400.0) * 1000)));
        DataUnit salt;
        status = 0;
        // A user the daemon does not know (it answers a blank salt) is left to the server
        // to refuse; a daemon that did not answer is reported with its client's text,
        // which names it and its port.
        bool unknown = false;
        if (!client.get_password_salt(user.du(), salt, status, why)) {
            const unsigned char* sp = salt;
            unknown = status == 15 && sp && salt.size() >= 1 && sp[0] == ' ';
            if (!unknown) {
                raise(env, text_of(why));
                return JNI_FALSE;
            }
        }
        char cookie[PasswordTty::BUFFER_SIZE] = "";
        unsigned cerr = 0;
        DataUnit ctext;
        std::string s = text_of(salt);
        if (unknown || s.size() < 2 || !make_login_cookie(password.c_str(), s.c_str(), cookie, cerr, ctext))
            std::strcpy(cookie, "*");

        char canonical[1024] = "";
        bool named = std::strcmp(host.c_str(), "localhost") == 0 ? get_local_host(canonical)
                                                                   : pmi_get_host(host.c_str(), canonical);
        if (!named || !canonical[0]) std::snprintf(canonical, sizeof canonical, "%s", host.c_str());
        int saved = save_magic_cookie(canonical, user.c_str(), user.c_str(), cookie);
        explicit_bzero(cookie, sizeof cookie);
        if (!saved) {
            raise(env, "Unable to save parameters");
            return JNI_FALSE;
        }

        struct passwd pwbuf, *pw = nullptr;
        std::vector<char> buf(16384);
        if (getpwnam_r(user.c_str(), &pwbuf, buf.data(), buf.size(), &pw) != 0 || !pw) {
            raise(env, std::string("Can't get user id for ") + user.str());
            return JNI_FALSE;
        }
        // An unprivileged process can only be the account it already is; a privileged one
        // takes the account's identity once the server has accepted the login.
        bool privileged = geteuid() == 0;
        bool same = getuid() == pw->pw_uid && geteuid() == pw->pw_uid;
        if (!privileged && !same) {
            raise(env, std::string("Can't set user id for ") + user.str());
            return JNI_FALSE;
        }

        // A privileged process logs in as the account: its real and effective ids become
        // the account's (the API logs in as the process's user, with the cookie above), the
        // saved user id stays privileged so that a refusal returns the process to what it
        // was. Only once the server has accepted does the process take the account's
        // identity for good, groups first.
        LoginIdentity as(*pw);
        if (!same && !as.enter()) {
            raise(env, std::string("Can't set user id for ") + user.str());
            return JNI_FALSE;
        }
        Platform p(duVX, duEMPTY);
        auto forget_default = [&p] {
            Platform d = Platform::default_platform();
            if (d.body() == p.body()) {
                Platform none;
                Platform::set_default_platform(none);
            }
        };
        char connected = 0;
        try {
            const double spent =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            connected = p.connect(hi_du(canonical), app.du(),
                                  bounded ? std::max(timeout - spent, 0.001) : timeout);
        } catch (...) {
            forget_default();
            throw;
        }
        if (!connected || p.get_error_type()) {
            forget_default();
            raise(env, p.get_error_type() ? error_text(p, false) : std::string("connect failed"));
            return JNI_FALSE;
        }
        if (!same && !as.commit()) {
            try {
                p.disconnect(kDefaultTimeout);
            } catch (ExceptionType* e) {
                delete e;
            }
            forget_default();
            raise(env, std::string("Can't set user id for ") + user.str());
            return JNI_FALSE;
        }
        try {
            p.set_prop(DataUnit("MULTIPLECALLBACKS"), duYES);
            p.when(duDISCONNECTED, Callback(on_disconnect, nullptr));
        } catch (ExceptionType* e) {
            delete e;
        }
        p.reset_error();
        // The natives that take no time-out (the Image constructor, getStr, setStr ...)
        // give their look-ups the time-out of the connection; -12345.0 leaves them the
        // platform's DEFAULT_TIMEOUT.
        jma_set_lookup_timeout(timeout);
        return JNI_TRUE;
    });
}

JNIEXPORT void JNICALL JMI_PLAT(disconnect)(JNIEnv* env, jobject) {
    guarded(env, [&] {
        PmiLock lock;
        Platform p = connected_platform(env);
        if (!p) return;
        if (!p.disconnect(kDefaultTimeout)) raise_error(env, p, false);
    });
}

JNIEXPORT jstring JNICALL JMI_PLAT(getMisName)(JNIEnv* env, jobject) {
    std::string host;
    bool ok = guarded(env, [&]() -> bool {
        PmiLock lock;
        const char* h = std::getenv("VX_ACCESS_HOST");
        if (!h) {
            raise(env, "can't retrieve MIS host name");
            return false;
        }
        host = h;
        return true;
    });
    return ok ? jstr(env, host) : nullptr;
}

JNIEXPORT jobjectArray JNICALL JMI_PLAT(getFeatures)(JNIEnv* env, jobject, jstring juser, jstring japp) {
    Utf user(env, juser), app(env, japp);
    if (!user.ok() || !app.ok()) return nullptr;
    return authorised<AuthFeatures>(
        env, [&](Platform& p, AuthFeatures& f) { return p.get_authorized_features(f, user.c_str(), app.c_str()); });
}

JNIEXPORT jobjectArray JNICALL JMI_PLAT(getApps)(JNIEnv* env, jobject, jstring juser) {
    Utf user(env, juser);
    if (!user.ok()) return nullptr;
    return authorised<AuthApps>(
        env, [&](Platform& p, AuthApps& a) { return p.get_authorized_applications(a, user.c_str()); });
}

JNIEXPORT void JNICALL JMI_PLAT(addAttributeValueChangeListener)(JNIEnv* env, jobject, jstring key) {
    listen(env, key, duATTR_CHANGED);
}

JNIEXPORT void JNICALL JMI_PLAT(addObjectCreationListener)(JNIEnv* env, jobject, jstring key) {
    listen(env, key, duOBJECT_CREATED);
}

JNIEXPORT void JNICALL JMI_PLAT(addObjectDeletionListener)(JNIEnv* env, jobject, jstring key) {
    listen(env, key, duOBJECT_DESTROYED);
}

JNIEXPORT void JNICALL JMI_PLAT(addRawEventListener)(JNIEnv* env, jobject, jstring key) {
    listen(env, key, duRAW_EVENT);
}

// The stored password hash of a local account (null when there is none). It is never
// logged; only a process that may read the password files gets one.
JNIEXPORT jstring JNICALL JMI_PLAT(get_1password_1native)(JNIEnv* env, jobject, jstring juser) {
    Utf user(env, juser);
    if (!user.ok()) return nullptr;
    std::string hash;
    guarded(env, [&] {
        DataUnit out;
        if (user_password_entry(user.c_str(), out)) hash = text_of(out);
    });
    if (env->ExceptionCheck() || hash.empty()) return nullptr;
    return jstr(env, hash);
}

JNIEXPORT void JNICALL JMI_PLAT(setAbstractDataRmi)(JNIEnv* env, jobject, jobject rmi) {
    abstractDataRmi = rmi ? env->NewGlobalRef(rmi) : nullptr;
}

}  // extern "C"

// This file's macros end with it: its library compiles several sources as one unit.
#undef JMI_PLAT
