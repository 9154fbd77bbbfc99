// Platform: properties, coder table, default platform and authorisation look-ups.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pmi/AETGlobals.h"
#include "pmi/AETNames.h"
#include "pmi/HiClass.h"
#include "pmi/HiFlush.h"
#include "pmi/HiIdentity.h"
#include "pmi/Image.h"
#include "pmi/Address.h"
#include "pmi/LoginClient.h"
#include "pmi/LoginServer.h"
#include "pmi/MessageSAP.h"
#include "pmi/Scheduler.h"
#include "pmi/Syntax.h"
#include "rw/cstring.h"

// Implements the Platform handle, which passes most calls to a shared PlatformData body, together
// with the state the whole process shares: the library switches, the default platform and the
// privilege look-up. The first platform to connect becomes the default before its body starts
// connecting. A failed connect gives that place up again, and disconnecting the default clears the
// shared state. Each shared table has its own lock, and the clean-up takes the default platform's
// lock itself, so it must be called without it. Refusals are thrown, while authorisation and
// discriminator failures come back as 0.
std::atomic<unsigned long> coder_generation{1};

// Both hooks start out null and may stay so, which is why every call below tests them first.
void (*hi_delete_aa_hook)() = nullptr;
void (*hi_cleanup_mdrsap_hook)() = nullptr;

namespace {
std::string str(const DataUnit& d) {
    return hi_str(d);
}
DataUnit du(const std::string& s) {
    return hi_du(s);
}

// The library switches, one table for the whole process.
struct PropTable {
    // Guards the map, which platforms on different threads share; the two helpers and the clean-up
    // take it around each access.
    std::mutex lock;
    std::unordered_map<std::string, std::string> map;
};
PropTable& props() {
    // Allocated once and not deleted, so the table can still be used while other static objects
    // are being destroyed at exit.
    static PropTable* t = new PropTable;
    return *t;
}
// Copies the value out under the lock. A name that was never set gives false and leaves the output
// alone, so the caller supplies the default.
bool prop_get(const std::string& name, std::string& out) {
    PropTable& t = props();
    std::lock_guard<std::mutex> l(t.lock);
    auto it = t.map.find(name);
    if (it == t.map.end()) return false;
    out = it->second;
    return true;
}
void prop_set(const std::string& name, const std::string& value) {
    PropTable& t = props();
    std::lock_guard<std::mutex> l(t.lock);
    t.map[name] = value;
}

HiPrivilegeQueries default_queries;
// Swapped atomically, so a look-up on another thread sees either the old object or the new one. It
// is a plain pointer with no ownership: whoever installs an object keeps it alive while look-ups
// may use it.
std::atomic<HiPrivilegeQueries*> privilege_queries{&default_queries};

// Guards the handle returned by def_platform(), which takes no lock itself; callers hold this one
// while they read or assign it.
std::mutex def_lock;
Platform& def_platform() {
    static Platform* p = new Platform;
    return *p;
}

// The number picks the message. Being noreturn, it lets the tests in set_prop follow one another
// without a return after each refusal.
[[noreturn]] void refuse(int n) {
    throw hi_exc<InvalidX>(n);
}
}  // namespace

// The false here means that the question could not be answered, so an unprivileged user gets a
// failed result and not an empty list, which would count as everything allowed.
bool HiPrivilegeQueries::ac_get_user_feature_privileges(const DataUnit&, const DataUnit&,
                                                        DataUnitArray&) {
    return false;
}
bool HiPrivilegeQueries::ac_get_user_appl_privileges(const DataUnit&, DataUnitArray&) {
    return false;
}
// Null puts the built-in object back, so the pointer read by the look-up is not null.
void hi_set_privilege_queries(HiPrivilegeQueries* q) {
    privilege_queries.store(q ? q : &default_queries);
}

// Builds one equality test of a discriminator: eventType and alarm give
// item:equality:{eventType,alarm}. The value goes in as given, with no quoting.
std::string discriminator_item(const char* attribute, const char* value) {
    return std::string("item:equality:{") + attribute + "," + value + "}";
}

// ---------------------------------------------------------------------------
// PlatformData

struct PlatformData::Tables {
    // Guards the coders of this one platform; other platforms have their own table and lock.
    std::mutex lock;
    std::unordered_map<std::string, Coder> coders;
};

PlatformData::PlatformData(const DataUnit& nick)
    : HiBody(true), type(duVX), nickname(nick), tables_(new Tables) {}

PlatformData::~PlatformData() {
    delete tables_;
}

// Compares the name with each known property in turn. An accepted one returns 1; properties that
// only the platform itself may fill, and names it does not know, leave by exception.
char PlatformData::set_prop(const DataUnit& name, const DataUnit& value) {
    if (name == duSTATE) refuse(62);
    if (name == duPLATFORM_TYPE) refuse(63);
    if (name == duPLATFORM_OBJNAME) refuse(64);
    if (name == duPLATFORM_NICKNAME) {
        nickname = value.copy();
        return 1;
    }
    if (name == duUSER) {
        user = value.copy();
        return 1;
    }
    if (name == duEFFECTIVE_USER) {
        effective_user = value.copy();
        return 1;
    }
    if (name == duAPPLICATION_OBJNAME) refuse(65);
    if (name == duTICKET) refuse(66);
    if (name == duLOCATION) refuse(67);
    if (name == duAPPLICATION_TYPE) refuse(68);
    if (name == duDEFAULT_TIMEOUT) {
        // Text that is not a number becomes 0 here and is accepted; eval_timeout then cancels the
        // calls that rely on the default.
        default_timeout = std::atof(str(value).c_str());
        return 1;
    }
    if (name == duMAX_GETSTR_SIZE) {
        // Goes to the process-wide table and not to this body, so every platform reads the same
        // value afterwards.
        prop_set(str(name), str(value));
        return 1;
    }
    if (name == duVX_LOGIN_CLIENT_PROTOCOL) {
        prop_set(str(name), str(value));
        // The login client is told at once; the stored copy only serves get_prop.
        LoginClient::set_protocol(str(value).c_str());
        return 1;
    }
    if (name == "MULTIPLECALLBACKS") {
        // The comparison is exact, so yes in lower case is refused.
        if (value != duYES && value != duNO)
            throw new InvalidX("Invalid value for MULTIPLECALLBACKS : %s", str(value).c_str());
        prop_set(str(name), str(value));
        return 1;
    }
    if (name == duPRE_CACHE_ALL_TITLES) {
        if (value != duYES && value != duNO)
            throw new InvalidX("Invalid value for %s : %s", str(name).c_str(),
                               str(value).c_str());
        prop_set(str(name), str(value));
        // NO is only recorded. YES also goes through the name server's titles, so this call can
        // take as long as those look-ups do and can fail with them.
        if (value == duYES) {
            const char* n = "PRE_CACHE_ALL_TITLES";
            // With no handle yet, an AETNames is constructed and the handle is looked at again.
            // The null test comes first in the condition, so init is not called on a handle that
            // is still missing.
            if (!AET_names_handle) {
                AETNames names;
                if (!AET_names_handle ||
                    !AET_names_handle->init(static_cast<MessageSAP*>(get_raw_sap())))
                    throw new InvalidX("Error in setting NS %s : %s", n, "YES");
            }
            Oid prefix;
            AETNames::NS_Result match = 0;
            OidArray titles;
            if (!AET_names_handle->list_aetitles(prefix, match, titles))
                throw new ProcessFailX("Setting PRE_CACHE_ALL_TITLES: the name server did not list its application "
                                       "entity titles");
            // The addresses are read and dropped: what counts is that each title was looked up.
            // The first one that fails ends the call.
            for (const Oid& t : titles) {
                Address a, mpa;
                if (!AET_names_handle->get_aetitle(t, match, a, &mpa))
                    throw new InvalidX("Error in getting NS entries %s : %s", n, "YES");
            }
            // Comes last, so the name server's client is switched over only after every title has
            // been fetched.
            if (!AET_names_handle->set_property(duPRE_CACHE_ALL_TITLES, duYES))
                throw new ProcessFailX("Setting PRE_CACHE_ALL_TITLES: the name server's client did not take it");
        }
        return 1;
    }
    if (name == duAPP_ENTITY_TITLE)
        throw new InvalidX("You may not set APP_ENTITY_TITLE directly");
    throw hi_exc<InvalidX>(69, str(name).c_str());
}

DataUnit PlatformData::get_prop(const DataUnit& name) {
    static const char* const states[] = {"DOWN", "BOOT", "UP", "SHUTDOWN"};
    // The mask keeps the index within the four names whatever the state holds: 2 gives UP, and 4
    // wraps round to DOWN.
    if (name == duSTATE) return DataUnit(states[state & 3]);
    if (name == duPLATFORM_TYPE) return type;
    if (name == duPLATFORM_OBJNAME) return platform_objname;
    if (name == duPLATFORM_NICKNAME) return nickname;
    if (name == duUSER) return user;
    if (name == duEFFECTIVE_USER) return effective_user;
    if (name == duAPPLICATION_OBJNAME) return application_objname;
    if (name == duTICKET) return ticket;
    if (name == duLOCATION) return location;
    if (name == duAPPLICATION_TYPE) return application_type;
    // Sixteen significant digits keep fractions such as 0.1 readable, and a whole number prints
    // without a decimal point, 30 as "30".
    if (name == duDEFAULT_TIMEOUT) return DataUnit::printf("%.16g", default_timeout);
    std::string v;
    // Reads as empty until some platform has set it, and again after the default platform's
    // clean-up has emptied the table.
    if (name == duMAX_GETSTR_SIZE || name == "MULTIPLECALLBACKS" ||
        name == duPRE_CACHE_ALL_TITLES)
        return prop_get(str(name), v) ? du(v) : DataUnit("");
    if (name == duVX_LOGIN_CLIENT_PROTOCOL)
        return prop_get(str(name), v) ? du(v) : DataUnit("TCP");
    if (name == duNUMBER_OF_QUEUED_OUTGOING_MESSAGES)
        return DataUnit::printf("%d", queued_outgoing_count());
    // Worked out at each call and not stored. The application's object name supplies the instance
    // number and its type supplies the name; a missing or unusable part gives an empty result, not
    // an exception.
    if (name == duAPP_ENTITY_TITLE) {
        std::string obj = str(get_prop(duAPPLICATION_OBJNAME));
        size_t at = obj.find("vxApplicationID");
        if (at == std::string::npos) return DataUnit("");
        size_t eq = obj.find('=', at);
        // Reads the digits after the first equals sign that follows the label and stops at the
        // first other character: vxApplicationID=12/x gives 12. With no equals sign the instance
        // is 0.
        int instance = eq == std::string::npos ? 0 : std::atoi(obj.c_str() + eq + 1);
        std::string app = str(get_prop(duAPPLICATION_TYPE));
        Oid title;
        if (!AETGlobals::make_up_aetitle(RWCString(app.c_str()), instance, title))
            return DataUnit("");
        char buf[2048];
        // A title whose text does not fit the buffer is treated like a title that could not be
        // made.
        if (!title.format(buf, sizeof buf)) return DataUnit("");
        return hi_du(buf);
    }
    throw hi_exc<InvalidX>(69, str(name).c_str());
}

// Returns a copy taken under the lock, so a later replacement does not disturb the caller. An
// unknown name gives an empty Coder.
Coder PlatformData::get_attr_coder(const DataUnit& name) {
    std::lock_guard<std::mutex> l(tables_->lock);
    auto it = tables_->coders.find(str(name));
    return it == tables_->coders.end() ? Coder() : it->second;
}

void PlatformData::set_attr_coder(const DataUnit& name, Coder coder) {
    std::lock_guard<std::mutex> l(tables_->lock);
    // Emplace leaves an existing entry as it is and says so, so that case is overwritten by hand.
    // Only a new name moves the generation: the first set for a name raises it by one, and
    // replacing that coder later does not.
    auto r = tables_->coders.emplace(str(name), coder);
    if (!r.second)
        r.first->second = coder;
    else
        ++coder_generation;
}

double PlatformData::eval_timeout(double t) {
    // The marker value is swapped first, so the platform's own default has to pass the same test
    // as a timeout given by the caller.
    if (t == kDefaultTimeout) t = default_timeout;
    // Written as a negation so that a value that is not a number is refused along with zero and
    // negatives.
    if (!(t > 0)) throw hi_exc<CanceledX>(201);
    return t;
}

DataUnit PlatformData::get_fdn(const DataUnit& name) {
    // The size is tested before the first character is looked at. A name that starts with a slash
    // is already complete, and without a prefix there is nothing to add.
    if (name.size() == 0 || name[0] == '/' || name_prefix.empty()) return name;
    // With the prefix /a=1, the name b=2 becomes /a=1/b=2.
    return du(name_prefix + "/" + str(name));
}

// ---------------------------------------------------------------------------
// Platform

namespace {
// The name service's view of the platform: the default platform's object name while it is
// up.
bool default_platform_objname(RWCString& out) {
    // Takes a handle of its own, so the body stays alive here even if another thread replaces the
    // default meanwhile.
    Platform p = Platform::default_platform();
    // State 2 is UP in the table of state names. Otherwise the output is left untouched and the
    // caller learns that there is no name.
    if (!p || p.body()->state != 2) return false;
    DataUnit n = p.body()->platform_objname;
    out = RWCString(str(n).c_str());
    return true;
}
}  // namespace

Platform::Platform(const DataUnit& t, const DataUnit& nick) {
    if (t != duVX) throw new InvalidX();
    // A static initializer runs once per process even when threads race, so the hook is set by the
    // first platform built with an accepted type and not again.
    static const bool hooked = (AETGlobals::set_platform_name_hook(&default_platform_objname), true);
    (void)hooked;
    PlatformData* b = hi_body_factory().make_platform(nick);
    b->plat_id = 1;
    // Counts this handle's own reference before the pointer is kept, so the body lives as long as
    // the handle does.
    b->hi_take();
    body_ = b;
}

char Platform::set_prop(const DataUnit& n, const DataUnit& v) {
    return need()->set_prop(n, v);
}
DataUnit Platform::get_prop(const DataUnit& n) {
    return need()->get_prop(n);
}

// Connects the body and, if no platform is the default yet, makes this one the default for the
// duration. On failure it undoes only what this call claimed and passes the original exception on.
char Platform::connect(const DataUnit& host, const DataUnit& app, const double timeout) {
    PlatformData* b = need();
    // No host is this host.
    set_local_name(host.size() ? host : DataUnit("localhost"));
    // A question to the login daemon waits no longer than the whole connect (a part of a
    // second is a whole one).
    if (timeout > 0)
        LoginClient::set_recv_timeout(static_cast<int>(std::min(std::ceil(timeout), 86400.0)));
    // Remembers that this call claimed the place, so that a failed reconnect of a platform that
    // was already the default does not take it away.
    bool made_default = false;
    {
        std::lock_guard<std::mutex> l(def_lock);
        if (!def_platform()) {
            def_platform() = *this;
            made_default = true;
        }
    }
    // Cleared before the attempt, so that the handler below cannot report a number left over from
    // an earlier connect.
    b->connect_error = 0;
    b->connect_error_text.clear();
    try {
        return b->connect(host, app, timeout);
    } catch (...) {
        // The refusal's number (a login's 22, say) reaches the caller's handle, not
        // only the exception's text.
        if (b->connect_error) set_error(b->connect_error, b->connect_error_text.c_str());
        // A platform that did not connect does not stay the process's default: what the
        // connect opened (its access point, the association, the repository's link) goes,
        // and the next platform to connect becomes the default. The process's other
        // state (tables, the scheduler's descriptors) is left as it was.
        if (made_default) {
            b->delete_raw_sap();
            bool was_default = false;
            {
                // Asked again under the lock, because another thread may have installed a
                // different default while the connect was running.
                std::lock_guard<std::mutex> l(def_lock);
                was_default = def_platform().body() == b;
            }
            if (was_default) {
                // The hooks run with the lock released, so they may ask for the default platform
                // themselves without blocking on it.
                if (hi_delete_aa_hook) hi_delete_aa_hook();
                if (hi_cleanup_mdrsap_hook) hi_cleanup_mdrsap_hook();
                std::lock_guard<std::mutex> l(def_lock);
                // Checked once more since the lock was let go in between. This handle still holds
                // the body, so clearing the default does not destroy it here.
                if (def_platform().body() == b) def_platform() = Platform();
            }
        }
        throw;
    }
}

// Claims the default place just as connect does, before the body's own start, and leaves the
// outcome to the callback and the returned Waiter.
Waiter Platform::start_connect(const DataUnit& host, const DataUnit& app, const Callback& cb) {
    set_local_name(host.size() ? host : DataUnit("localhost"));
    PlatformData* b = need();
    {
        std::lock_guard<std::mutex> l(def_lock);
        if (!def_platform()) def_platform() = *this;
    }
    return b->start_connect(host, app, cb);
}

// Takes the access point down first, then the process-wide state if this is the default, and the
// body's own connection last. This handle keeps the body alive after the clean-up has dropped the
// default's reference.
char Platform::disconnect(const double timeout) {
    PlatformData* b = need();
    b->delete_raw_sap();
    bool is_default;
    {
        std::lock_guard<std::mutex> l(def_lock);
        // Only the answer is taken under the lock. The clean-up locks the same non-recursive
        // mutex, so calling it from inside this block would hang.
        is_default = def_platform().body() == b;
    }
    // Another platform's disconnect leaves the process-wide state alone.
    if (is_default) {
        if (hi_cleanup_mdrsap_hook) hi_cleanup_mdrsap_hook();
        cleanup_def_platform();
    }
    return b->disconnect(timeout);
}

Waiter Platform::start_disconnect(const Callback& cb) {
    PlatformData* b = need();
    b->delete_raw_sap();
    bool is_default;
    {
        std::lock_guard<std::mutex> l(def_lock);
        is_default = def_platform().body() == b;
    }
    // Runs after the lock is released, for the same reason as in disconnect, and before the body
    // starts its own part.
    if (is_default) cleanup_def_platform();
    return b->start_disconnect(cb);
}

char Platform::when(const DataUnit& e, const Callback& cb) {
    return need()->when(e, cb);
}
Syntax Platform::get_when_syntax(const DataUnit& e) {
    return need()->get_when_syntax(e);
}
DataUnit Platform::get_fullname(const DataUnit& n) {
    return need()->get_fullname(n);
}
DataUnit Platform::get_shortname(const DataUnit& n) {
    return need()->get_shortname(n);
}
void* Platform::get_raw_sap() {
    return need()->get_raw_sap();
}
Coder Platform::get_attr_coder(const DataUnit& n) {
    return need()->get_attr_coder(n);
}
void Platform::set_attr_coder(const DataUnit& n, Coder c) {
    need()->set_attr_coder(n, c);
}
// An empty handle gets an empty name here, and the two getters below answer 0, while the
// forwarders above go through need().
DataUnit Platform::get_fdn(DataUnit& n) {
    return body_ ? body_->get_fdn(n) : DataUnit();
}
int Platform::get_connection_fd() const {
    return body_ ? body_->connection_fd : 0;
}
PlatformId Platform::get_plat_id() const {
    return body_ ? body_->plat_id : 0;
}
char Platform::is_super_user() const {
    return need()->super_user;
}
double Platform::eval_timeout(double t) const {
    return need()->eval_timeout(t);
}

// Decides first whether the user is privileged and asks for a list only if not. A failure returns
// 0 and leaves the flag and the names in the result as they were.
char Platform::get_authorized_privileges(AuthPriv& out, const char* asked, const char* app,
                                         char features) {
    // Set before anything can fail, so the early returns below leave a result that reads as
    // unsuccessful.
    out.set_api_call_result(0);
    PlatformData* b = need();
    std::string user = str(b->effective_user);
    bool privileged;
    // For the platform's own effective user the flag on the body is enough. Another user needs a
    // question to the login daemon at this platform's location.
    if (asked && user != asked) {
        user = asked;
        unsigned error = 0;
        DataUnit text;
        LoginClient client(str(b->location).c_str(), error, text,
                           static_cast<unsigned short>(
                               LoginServer::get_login_server_port_from_env()));
        if (error) return 0;
        unsigned enabled = client.access_control_enabled(du(user), error, text);
        // The daemon could not be asked: nothing is granted.
        if (error) return 0;
        // With access control switched off, the daemon's answer is 0 and the user counts as
        // privileged.
        privileged = !enabled;
    } else {
        privileged = b->super_user != 0;
    }
    DataUnitArray list;
    bool ok = true;
    if (!privileged) {
        // Read once, so the whole look-up uses one object even if another is installed meanwhile.
        HiPrivilegeQueries* q = privilege_queries.load();
        // Features depend on the application, so a null app falls back to this platform's own
        // type. The question about applications needs only the user.
        if (features)
            ok = q->ac_get_user_feature_privileges(
                du(user), app ? hi_du(app) : b->application_type, list);
        else
            ok = q->ac_get_user_appl_privileges(du(user), list);
    }
    out.set_api_call_result(ok ? 1 : 0);
    if (ok) {
        // An empty list after a successful look-up stands for everything, both for a privileged
        // user and for a query that returned no names; a list of two names gives 0.
        out.set_all_authorized(list.size == 0 ? 1 : 0);
        out.names() = list;
    }
    return ok ? 1 : 0;
}

char Platform::get_authorized_features(AuthFeatures& out, const char* user, const char* app) {
    return get_authorized_privileges(out, user, app, 1);
}
char Platform::get_authorized_applications(AuthApps& out, const char* user) {
    return get_authorized_privileges(out, user, nullptr, 0);
}

Platform Platform::default_platform() {
    // The handle is copied while the lock is held, so the caller's reference is counted before
    // another thread can replace the default.
    std::lock_guard<std::mutex> l(def_lock);
    return def_platform();
}
void Platform::set_default_platform(Platform& p) {
    std::lock_guard<std::mutex> l(def_lock);
    def_platform() = p;
}

// Resets what the process shares, in order: the hook, the scheduler's descriptors, the syntax
// cache, the hash tables, the switches and last the default platform, which is therefore still
// available to the steps before it.
void Platform::cleanup_def_platform() {
    if (hi_delete_aa_hook) hi_delete_aa_hook();
    clear_all_sched_fds();
    syntax_cache.clear();
    hi_hash_cleanup();
    {
        PropTable& t = props();
        std::lock_guard<std::mutex> l(t.lock);
        t.map.clear();
    }
    // Declared outside the locked block, so if this is the last reference the body is destroyed
    // after the lock is released, and its destruction may ask for the default platform without
    // hanging.
    Platform old;
    {
        std::lock_guard<std::mutex> l(def_lock);
        old = def_platform();
        def_platform() = Platform();
    }
}

// ---------------------------------------------------------------------------
// The application's event discriminator

char Platform::replace_discriminator(const DataUnit& construct) {
    // Writes the new construct into the application's own object on the server in three steps:
    // boot the image, set the attribute, store it. The set only makes the value pending, so
    // nothing is sent before the store.
    PlatformData* b = need();
    // The image is opened on the default platform, not on this handle's, so a default has to be in
    // place.
    Image app(b->get_prop(duAPPLICATION_OBJNAME), duEMPTY, Platform::default_platform());
    // Copies the image's failure to this handle before the image goes out of scope. If the image
    // has no error number, its last error text is used with the number 1, so the caller still sees
    // an error.
    auto failed = [&]() {
        std::string text =
            app.get_error_type() ? app.get_error_string() : str(app.get_last_error());
        set_error(app.get_error_type() ? app.get_error_type() : 1, text.c_str());
        return 0;
    };
    // Building the image can leave an error on it without throwing, so it is tested before the
    // boot.
    if (app.get_error_type() != 0) return failed();
    if (!app.boot(kDefaultTimeout)) return failed();
    if (!app.set_str(DataUnit("discriminatorConstruct"), construct, duREPLACE, 0)) return failed();
    if (!app.store(kDefaultTimeout)) return failed();
    return 1;
}

// Joins one equality test per class, then one per event type, so that any single match lets an
// event through.
std::string Platform::discriminator_for(const HiArray<DataUnit>& classes,
                                        const HiArray<DataUnit>& types) {
    std::vector<std::string> items;
    for (unsigned long i = 0; i < classes.size; ++i)
        items.push_back(discriminator_item("managedObjectClass", str(classes[i]).c_str()));
    for (unsigned long i = 0; i < types.size; ++i)
        items.push_back(discriminator_item("eventType", str(types[i]).c_str()));
    // A single test stands alone, without the or around it. Two come out as or:{first,second}, and
    // an empty pair of lists as or:{}.
    if (items.size() == 1) return items[0];
    std::string out = "or:{";
    // The comma goes before each item except the first, so there is none left over at the end.
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "}";
}

char Platform::replace_discriminator_classes(const HiArray<DataUnit>& classes,
                                             const HiArray<DataUnit>& types) {
    // With nothing to filter on, the call succeeds and leaves the present discriminator alone, so
    // an empty or:{} is not sent from here.
    if (classes.size + types.size == 0) return 1;
    return replace_discriminator(du(discriminator_for(classes, types)));
}
