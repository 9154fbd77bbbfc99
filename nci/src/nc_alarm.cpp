// Request managers: their client objects and containers, the four actions, the waits of
// their creation and deletion, and the two request events.
#include "nci/NcAlarm.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "nci/NcApi.h"
#include "pmi/Asn1Tag.h"
#include "nci_helpers.h"

// These texts go as they stand to the image's get and set calls below, so a change in spelling
// addresses a different attribute.
const char* const NC_Alarm::MGR_NAME = "minigerName";
const char* const NC_Alarm::MGR_DEF_INST = "defInstance";
const char* const NC_Alarm::MGR_POLL_INTERVAL = "defaultPollInterval";
const char* const NC_Alarm::MGR_OPER_STATE = "operationalState";
const char* const NC_Alarm::MGR_ADMIN_STATE = "administrativeState";
const char* const NC_Alarm::MGR_IMPL_INFO = "minigerImplementationInfo";
const char* const NC_Alarm::MGR_REQ_INFO_LIST = "requestInfoList";
const char* const NC_Alarm::MGR_STATES_CHOICE = "setOfStates";
const char* const NC_Alarm::MGR_STATE_ID = "zevodOdedivStateID";
const char* const NC_Alarm::MGR_STATE_IMPL = "zevodOdedivStateImpl";
const char* const NC_Alarm::MGR_ST_POLL_INTERVAL = "defaultPollRateName";
const char* const NC_Alarm::MGR_SEVERITY_VALUE = "defaultSeverity";
const char* const NC_Alarm::MGR_DEF_TRANS_CHOICE = "defTrans";
const char* const NC_Alarm::MGR_COND = "conditionExpr";
const char* const NC_Alarm::MGR_ACTION = "actionExpr";
const char* const NC_Alarm::MGR_TO_STATE_ID = "toStateID";
const DataUnit NC_Alarm::NC_REQUESTS_CREATION("\"VX Nerve Center\":ncRequestsCreation");
const DataUnit NC_Alarm::NC_REQUESTS_DELETION("\"VX Nerve Center\":ncRequestsDeletion");

namespace {

using ncihelp::text;

// Seconds on the steady clock, which never runs backwards, so a deadline computed from it is not
// moved by a change of the system's time of day. Only differences between two readings mean
// anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A create in progress, per (MIS, template): a second create joins its outcome.
struct Pending {
    Waiter waiter;
    // Not owned: the entry points at the NC_Alarm whose start_create made it, so that object must
    // stay alive at the same address until its end_create has erased the entry.
    NC_Alarm* creator;
    // Not owned either; the container's destructor erases the entries that point to it.
    NC_AlarmContainer* container;
};
// The map is a function-local static, built on first use, so it does not depend on the
// initialisation order of other static objects. The key is the container's object name and the
// template name.
std::map<std::pair<std::string, std::string>, Pending>& pending() {
    static std::map<std::pair<std::string, std::string>, Pending> p;
    return p;
}

// The handler of a confirmed action whose outcome is read from its Waiter.
void reply_read_by_waiter(void*, void*) {}

NC_GenericAlbum* make_alarm_container(NCContainerSlot, const DataUnit& nick) {
    return new NC_AlarmContainer(nick, DataUnit(), DataUnit());
}

// Installed as the request layer's refresh hook: the handle alone selects the manager, through its
// MIS and template fields, and the argument is passed on unchanged. NCException from the look-up
// or the action goes to the caller.
Morf refresh_from_manager(const DataUnit& handle, const Asn1Value& arg) {
    NC_Alarm a = NC_AlarmContainer::get_miniger_by_req_handle(handle);
    return a.get_nc_requests_info(arg);
}

// The constructor of this one static object installs both hooks during static initialisation, so
// they are in place without an explicit call.
struct Install {
    Install() {
        NCEnvElem::set_slot_factory(NC_SLOT_ALARMS, &make_alarm_container);
        nci_set_mosi_refresher(&refresh_from_manager);
    }
} install;

// Waits for a create or delete of a manager: the tick extends the wait while the
// server is silent, up to the cap. An empty event gives the image's last error.
char wait_for(Waiter& w, NC_AlarmContainer* c, Image& i, DataUnit& err) {
    // The cap is read afresh for each wait, so a change of the environment variable applies to the
    // next one. With no container there is no tick to extend the wait, which then lasts only the
    // first interval.
    double cap = NC_Alarm::max_wait();
    if (c) {
        w.when_tick(Callback(&NC_GenericAlbum::when_tick_cb, c), NCEnvElem::alarm_tick);
        c->start_wait(w, cap);
    }
    // The first interval may not exceed the cap either: with an alarm_wait of 60 and a cap of 20
    // the wait starts with 20 seconds.
    double first = NCEnvElem::alarm_wait < cap ? NCEnvElem::alarm_wait : cap;
    CurrentEvent ev = w.wait(first);
    if (!ev) {
        err = i.get_last_error();
        if (!err.size()) err = DataUnit("The request was not answered.").copy();
        return 0;
    }
    return 1;
}

// The values a new manager is created with besides its implementation information and
// its template instance.
bool initial_values(Image& im, NC_Defn& defn) {
    // The loop runs through all states without stopping, so with several ground states the last
    // one that has a non-empty poll rate decides. "default" stays when none has one.
    std::string rate = "default";
    NC_Defn_StateIterator it(defn);
    for (NC_State st = it(); st; st = it())
        if (st.ground() && st.poll_rate() && *st.poll_rate()) rate = st.poll_rate();
    // The rate is written as a quoted string in value notation, where a quote inside the text is
    // doubled: the rate a"b becomes "a""b". Without the doubling the string would end early.
    std::string quoted = "\"";
    for (char c : rate) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += "\"";
    const std::pair<const char*, std::string> values[] = {
        {NC_Alarm::MGR_POLL_INTERVAL, quoted},
        {NC_Alarm::MGR_REQ_INFO_LIST, "{}"},
        {NC_Alarm::MGR_OPER_STATE, "enabled"},
        {NC_Alarm::MGR_ADMIN_STATE, "unlocked"},
    };
    // The name goes through set_str as plain text, while the other values go through set in value
    // notation, which is why only the poll rate carries quotes of its own. The first value
    // refused, by result or by exception, ends the attempt with false.
    try {
        if (!im.set_str(DataUnit(NC_Alarm::MGR_NAME), DataUnit(defn.name()), duREPLACE, 0))
            return false;
        for (const auto& [attr, text] : values)
            if (!im.set(DataUnit(attr), DataUnit(text.c_str()), duREPLACE, 0)) return false;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    return true;
}

}  // namespace

// The request layer's answer to the environment's call when it starts.
void register_nc_request_events_callbacks() {
    NC_Alarm::register_nc_request_events_callbacks();
}

// ---------------------------------------------------------------------------
// Data body

GenericData* NC_AlarmData::clone(int) {
    callbacks_.feature_not_implemented();
    return nullptr;
}

void NC_AlarmData::copy(NC_AlarmData*, int) {
    callbacks_.feature_not_implemented();
}

// start_create calls this before it touches the image, so a manager without a definition fails
// with the text in err and leaves the image unchanged.
char NC_AlarmData::validate(DataUnit& err) {
    if (!defn) {
        err = DataUnit("Defintion not specified.").copy();
        return 0;
    }
    return 1;
}

// Writes the definition into the image as the manager's implementation information. An API
// exception counts as a refused value: it is deleted here and reported through err, like a plain
// failure of set_raw.
char NC_AlarmData::data2image(Image& i, DataUnit& err) {
    Morf info = defn.data2mgrimpl();
    if (!info) {
        err = DataUnit("Unable to create mgr impl data").copy();
        ncapi_debug.print("%s\n", err.chp());
        return 0;
    }
    char ok = 0;
    try {
        ok = i.set_raw(DataUnit(NC_Alarm::MGR_IMPL_INFO), info, duREPLACE);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!ok) {
        err = DataUnit("Unable to Set ImplInfo in Image").copy();
        ncapi_debug.print("Unable to Set ImplInfo in Image.\n");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Request manager

double NC_Alarm::max_wait() {
    // The value must be a positive number with nothing after it: "90" gives 90 seconds, while
    // "90s", "0", "-5" and an empty text all fall back to 600.
    const char* v = std::getenv("VX_NCI_MAX_WAIT");
    if (v && *v) {
        char* end = nullptr;
        double d = std::strtod(v, &end);
        if (end && *end == '\0' && d > 0) return d;
    }
    return 600.0;
}

// The caller owns the returned object and must delete it, as Dup does.
NC_GenericOps* NC_Alarm::clone(int deep) {
    auto* a = new NC_Alarm;
    a->copy(this, deep);
    return a;
}

// Makes a deep clone on the heap, takes a handle to it by value and deletes the clone object; the
// returned handle keeps what the clone referred to.
NC_Alarm NC_Alarm::Dup() {
    NC_GenericOps* o = clone(1);
    NC_Alarm a = o && o->castToAlarm() ? *o->castToAlarm() : NC_Alarm();
    delete o;
    return a;
}

// A deep copy goes through copy_generic_image, while a shallow one is plain handle assignment,
// after which both objects refer to the same manager. A null source leaves this object as it was.
void NC_Alarm::copy(NC_Alarm* other, int deep) {
    if (!other) return;
    if (deep)
        copy_generic_image(other, deep);
    else
        *this = *other;
}

char NC_Alarm::set_defn_inst(NC_Defn& d) {
    NC_AlarmData* b = body();
    if (!b) return 0;
    b->defn = d;
    return 1;
}

// Returns the definition already attached unless it is empty or its state is down. Otherwise it
// looks the template up again from the image through image2data, which attaches what it finds. An
// image that is missing or down, or an exception on the way, gives an empty definition rather than
// an error.
NC_Defn NC_Alarm::defn_inst() {
    NC_AlarmData* b = body();
    if (!b) return NC_Defn();
    auto usable = [](NC_Defn& d) {
        if (!d) return false;
        DataUnit state;
        try {
            state = d.get_prop(duSTATE);
        } catch (ExceptionType* e) {
            delete e;
        }
        return !(state == duDOWN);
    };
    if (usable(b->defn)) return b->defn;
    PMIException frame;
    try {
        if (!im) return NC_Defn();
        if (im.get_prop(duSTATE) == duDOWN) return NC_Defn();
        DataUnit none;
        if (!image2data(im, none)) return NC_Defn();
    } catch (ExceptionType* e) {
        frame.set(e);
    }
    if (frame.get()) return NC_Defn();
    return body() ? body()->defn : NC_Defn();
}

int NC_Alarm::num_mosis() const {
    NC_AlarmData* b = body();
    return b ? b->mosis.num_nc_requests() : 0;
}

NC_MosiContainer NC_Alarm::mosi_container() {
    NC_AlarmData* b = body();
    return b ? b->mosis : NC_MosiContainer();
}

// Replaces the whole container of running requests with one built from the server's list. Unlike
// the getters, which return an empty value, this raises NCException when there is no data body,
// since the list would otherwise be lost unnoticed.
void NC_Alarm::init_mosi_container(Morf& list, DataUnit& manager) {
    NC_AlarmData* b = body();
    if (!b) throw NCException("NC_Alarm not yet initialized\n");
    b->mosis = NC_MosiContainer(list, manager);
}

// Links the manager to its template: the instance held in the image lacks the MIS part, so the
// hierarchy cut from objname is put in front of it before the look-up. This reverses start_create,
// which strips that part with strip_nc_obj before storing the instance. The result is 0 when the
// template is not among the known objects.
char NC_Alarm::image2data(Image& i, DataUnit& objname) {
    if (!i) return 0;
    DataUnit inst;
    try {
        inst = i.get_str(DataUnit(MGR_DEF_INST), 0);
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    DataUnit hierarchy = get_conn_hierarchy(objname);
    std::string name = text(hierarchy) + text(inst);
    NC_GenericOps* o = NC_GenericImage::find_by_objname(
        DataUnit(name.size(), reinterpret_cast<const unsigned char*>(name.data())));
    NC_Defn* d = o ? o->castToDefn() : nullptr;
    if (!d) return 0;
    NC_AlarmData* b = body();
    if (!b) return 0;
    DataUnit err;
    // The name is set first, so a refused name leaves the previous definition in place.
    if (!b->set_name(DataUnit(d->name()), err)) {
        nci_error_reason = DataUnit("Invalid template name\n").copy();
        return 0;
    }
    return set_defn_inst(*d);
}

namespace {

// The container of request managers of a MIS; null with err when there is none.
NC_AlarmContainer* managers_of(const DataUnit& mis, DataUnit& err) {
    // Without an environment object the container is reached through nci_find_elem instead. Only
    // NCException is turned into err here; exceptions of other types pass to the caller.
    try {
        NC_GenericAlbum& a = NCDefines::pNCIEnv ? NCDefines::pNCIEnv->ncAlarmContainer(mis)
                                                : *nci_find_elem(mis)->container(NC_SLOT_ALARMS);
        if (NC_AlarmContainer* c = a.castToAlarmContainer()) return c;
        err = DataUnit("No container of request managers.").copy();
    } catch (const NCException& e) {
        err = DataUnit(const_cast<char*>(e.what()));
    }
    return nullptr;
}

}  // namespace

// First half of a create: checks, fills the image and sends the request without waiting. An empty
// Waiter means failure, with the reason in err. A Waiter that is returned must be followed by
// end_create with the same mis and the joined pointer set here, because that call removes the
// pending entry and enters the manager in its container.
Waiter NC_Alarm::start_create(const DataUnit& mis, DataUnit& err, NC_Alarm** joined) {
    *joined = nullptr;
    if (!validate(err)) return Waiter();
    NC_Defn defn = body()->defn;
    NC_AlarmContainer* c = managers_of(mis, err);
    if (!c) return Waiter();
    try {
        // The look-up raises when there is no such manager, so the exception is the normal path
        // here and a plain return means the template already has one on this MIS.
        c->get_miniger(defn.name());
        err = DataUnit("MinigerImplementation already exists.").copy();
        return Waiter();
    } catch (...) {
        // Not found: this create goes on.
    }
    auto key = std::make_pair(text(c->get_fdn()), std::string(defn.name()));
    // Two creates share an entry only when both MIS and template agree; the same template on two
    // MISes gives two independent creates.
    auto in_progress = pending().find(key);
    if (in_progress != pending().end()) {
        // Another create of this manager is waiting for the server: share its outcome.
        *joined = in_progress->second.creator;
        return in_progress->second.waiter;
    }
    DataUnit why;
    if (!body()->data2image(im, why)) {
        err = DataUnit::printf("Unable to set image data.%s", why.chp());
        ncapi_debug.print("%s", err.chp());
        return Waiter();
    }
    // The server's form of the instance has no MIS part; image2data adds it again when the manager
    // is read back.
    DataUnit server_inst = strip_nc_obj(defn.get_objname());
    char set = 0;
    try {
        set = im.set_str(DataUnit(MGR_DEF_INST), server_inst, duREPLACE, 0);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!set) {
        err = DataUnit("Unable to set Template instance.").copy();
        ncapi_debug.print("%s", err.chp());
        return Waiter();
    }
    // The server creates a manager only with all its values: its name (the template's),
    // the ground state's poll rate, no requests yet, enabled and unlocked.
    if (!initial_values(im, defn)) {
        err = DataUnit("Unable to set the request manager's initial values.").copy();
        ncapi_debug.print("%s", err.chp());
        return Waiter();
    }
    Image none;
    Waiter w = im.start_create_within(c->get_fdn(), none, Callback());
    if (!w) {
        err = DataUnit("Unable to create Waiter.").copy();
        ncapi_debug.print("%s", err.chp());
        return Waiter();
    }
    // Registered only once the request is under way, so none of the failure returns above has an
    // entry to take back.
    pending()[key] = Pending{w, this, c};
    // The tick extends the wait while the server is silent, up to the cap.
    w.when_tick(Callback(&NC_GenericAlbum::when_tick_cb, c), NCEnvElem::alarm_tick);
    c->start_wait(w, max_wait());
    return w;
}

// Second half of a create, called by the creator with joined null and by each joiner with the
// creator's address. Whichever ends first while the entry stands includes the creator's manager; a
// joiner that comes after the creator takes the manager from the container by template name.
char NC_Alarm::end_create(const DataUnit& mis, NC_Alarm* joined, bool answered, DataUnit& err) {
    NC_AlarmContainer* c = managers_of(mis, err);
    const std::string templ = body() ? std::string(body()->defn.name()) : std::string();
    // A joined creator is used only while its create is still registered: once it has
    // ended (and entered the manager) it may be gone, and the container has the manager.
    bool creator_registered = false;
    if (c) {
        auto it = pending().find(std::make_pair(text(c->get_fdn()), templ));
        if (!joined) {
            // The entry is erased only if it is this object's own, so another create under the
            // same key keeps its registration. This happens for failed creates too, as a stale
            // entry would make later creates join a finished wait.
            if (it != pending().end() && it->second.creator == this) pending().erase(it);
        } else {
            creator_registered = it != pending().end() && it->second.creator == joined;
        }
    }
    if (!answered) {
        // A text already left by managers_of has priority, then the last error of the image that
        // sent the create, and the fixed text comes last. The joined object is read only while it
        // is still registered.
        if (!err.size()) err = (creator_registered ? joined->im : im).get_last_error();
        if (!err.size()) err = DataUnit("The request was not answered.").copy();
        return 0;
    }
    if (!c) return 0;
    if (!joined) {
        c->include(this);
    } else if (creator_registered) {
        c->include(joined);
        *this = *joined;
    } else {
        try {
            *this = c->get_miniger(templ.c_str());
        } catch (...) {
            err = DataUnit("The request manager created meanwhile is not in its container.").copy();
            return 0;
        }
    }
    return 1;
}

// The blocking form of start_create and end_create. The first wait is the smaller of alarm_wait
// and the cap; the tick set up in start_create extends it from there. An exception recorded in the
// frame also makes the result 0, with its name and reason in err.
char NC_Alarm::Create(const DataUnit& mis, DataUnit& err) {
    PMIException frame;
    NC_Alarm* joined = nullptr;
    Waiter w = start_create(mis, err, &joined);
    if (!w) return 0;
    double cap = max_wait();
    double first = NCEnvElem::alarm_wait < cap ? NCEnvElem::alarm_wait : cap;
    bool answered = !!w.wait(first);
    if (!end_create(mis, joined, answered, err)) return 0;
    if (const ExceptionType* e = frame.get()) {
        err = DataUnit::printf("Exception %s caught in Alarm Create:\n\t%.60000s\n", e->name(),
                               nci_api_reason(*e).c_str());
        return 0;
    }
    return 1;
}

char NC_Alarm::DeleteAlarm(DataUnit& err) {
    // Read before the destroy is started, while the image still names its object; the name is
    // needed later to find the container whose tick extends the wait.
    DataUnit mis = NCUtilities::getMISFdn(im);
    PMIException frame;
    // An image that is already down counts as deleted, so deleting twice succeeds without sending
    // anything.
    if (im && im.get_prop(duSTATE) == duDOWN) return 1;
    Waiter w = im.start_destroy(Callback());
    if (!w) {
        err = DataUnit("Unable to create Waiter for deletion.").copy();
        ncapi_debug.print("%s", err.chp());
        return 0;
    }
    NC_AlarmContainer* c = nullptr;
    if (NCEnvElem* e = NCDefines::pNCIEnv ? NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_FIND)
                                          : nullptr)
        c = e->container(NC_SLOT_ALARMS)->castToAlarmContainer();
    if (!wait_for(w, c, im, err)) return 0;
    if (const ExceptionType* e = frame.get()) {
        err = DataUnit::printf("Exception %s caught in Alarm Delete:\n\t%.60000s\n", e->name(),
                               nci_api_reason(*e).c_str());
        return 0;
    }
    return 1;
}

char NC_Alarm::Delete(DataUnit& err) {
    PMIException frame;
    char ok = DeleteAlarm(err);
    if (!ok) {
        ncapi_debug.print("%s", err.chp());
        return 0;
    }
    if (const ExceptionType* e = frame.get()) {
        err = DataUnit::printf("Exception %s caught in Alarm Delete:\n\t%.60000s\n", e->name(),
                               nci_api_reason(*e).c_str());
        return 0;
    }
    return 1;
}

char NC_Alarm::Store(DataUnit& err) {
    feature_not_implemented();
    err = DataUnit("Not Implemented.").copy();
    return 0;
}

// The two components are positional: the handle comes first, then the encoded object, and the
// receiver tells them apart by order alone since both are octet strings.
Asn1Value NC_Alarm::build_create_action_arg_elem(const DataUnit& handle, const Asn1Value& object) {
    // The server's NcRequest: the handle and the object value's encoding, both as octets.
    Asn1Value elem, h, info;
    elem.start_construct(TAG_SEQ, 0);
    h.encode_octets(TAG_OCTSTR, handle);
    elem.add_component(h);
    info.encode_octets(TAG_OCTSTR, static_cast<DataUnit>(object));
    elem.add_component(info);
    return elem;
}

// Sends an action and waits for its reply. Callers see one kind of failure: an API exception,
// caught as a pointer, has its text copied before it is deleted and is raised again as
// NCException. An NCException thrown inside the try is an object, not a pointer, so it passes that
// handler untouched.
Morf NC_Alarm::act(const char* action, const Asn1Value& arg) {
    try {
        // An action without an argument syntax (getNCRequestList) is sent without one.
        if (!im.get_param_syntax(DataUnit(action))) {
            Morf r = im.call_raw(DataUnit(action), Morf(), NCEnv::get_timeout());
            // The raw call reports a failure in the reply itself, so it has to be turned into an
            // exception here; otherwise an error reply would be returned as a result.
            if (r.get_error_type()) throw NCException(r.get_error_string());
            return r;
        }
        return invoke_action(DataUnit(action), arg);
    } catch (ExceptionType* e) {
        std::string why = nci_api_text(*e);
        delete e;
        throw NCException(why.c_str());
    }
}

// The counterpart of act that returns a Waiter at once. Only failures to start the action are
// raised here; its outcome must be read from the Waiter, since the handler given to start_raw does
// nothing.
Waiter NC_Alarm::act_async(const char* action, const Asn1Value& arg) {
    try {
        if (!im.get_param_syntax(DataUnit(action)))
            return im.start_raw(DataUnit(action), Morf(), Callback(&reply_read_by_waiter, nullptr));
        return invoke_action_async(DataUnit(action), arg);
    } catch (ExceptionType* e) {
        std::string why = nci_api_text(*e);
        delete e;
        throw NCException(why.c_str());
    }
}

Morf NC_Alarm::create_nc_requests(const Asn1Value& arg) {
    return act("createNCRequests", arg);
}
Waiter NC_Alarm::create_nc_requests_async(const Asn1Value& arg) {
    return act_async("createNCRequests", arg);
}
Morf NC_Alarm::delete_nc_requests(const Asn1Value& arg) {
    return act("deleteNCRequests", arg);
}
Morf NC_Alarm::get_nc_request_list(const Asn1Value& arg) {
    return act("getNCRequestList", arg);
}
Waiter NC_Alarm::get_nc_request_list_async(const Asn1Value& arg) {
    return act_async("getNCRequestList", arg);
}
Morf NC_Alarm::get_nc_requests_info(const Asn1Value& arg) {
    return act("getNCRequestsRuntimeInfo", arg);
}

// ---------------------------------------------------------------------------
// Request events

void NC_Alarm::register_nc_request_events_callbacks() {
    Platform& p = NCEnv::getNCEnvPlatform();
    p.when(NC_REQUESTS_CREATION, Callback(&process_nc_request_creation_event, nullptr));
    p.when(NC_REQUESTS_DELETION, Callback(&process_nc_request_deletion_event, nullptr));
}

// An empty array stands both for an event without information and for information that cannot be
// split; process_event separates the cases with req_statuses_readable.
MorfArray NC_Alarm::get_req_status_set(void* event) {
    CurrentEvent ev(event);
    Morf info = ev.get_info_raw();
    return info ? info.split_array() : MorfArray();
}

// True when every status in the set is a sequence that starts with a non-empty octet string, the
// handle, and a boolean. Further components are allowed and not looked at. A single malformed
// status makes the whole set unreadable.
bool NC_Alarm::req_statuses_readable(const Asn1Value& set) {
    try {
        Asn1ValueArray statuses;
        if (!set || !set.constructed() || !set.get_components(statuses)) return false;
        for (unsigned long i = 0; i < statuses.size; ++i) {
            Asn1ValueArray parts;
            DataUnit handle;
            char ok = 0;
            if (!statuses[i].constructed() || !statuses[i].get_components(parts) ||
                parts.size < 2 || parts[0].constructed() || !parts[0].decode_octets(handle) ||
                handle.size() == 0 || parts[1].tag() != TAG_BOOL || !parts[1].decode_boolean(ok))
                return false;
        }
        return true;
    } catch (ExceptionType* e) {
        // The API's decoders raise for what is not of their type.
        delete e;
        return false;
    }
}

namespace {

// Both events: the manager of the first status's handle applies the statuses. Nothing
// leaves the callback: it runs inside the dispatch loop.
void process_event(void* event, bool creation) {
    try {
        CurrentEvent ev(event);
        DataUnit source = ev.get_objname();
        MorfArray statuses = NC_Alarm::get_req_status_set(event);
        if (statuses.size == 0) {
            // A start that waits for these outcomes takes them from its action's reply.
            Morf info = ev.get_info_raw();
            // A well-formed set that is merely empty is normal and passes silently; only
            // information that does not have the expected shape is logged.
            if (info && info.has_value() && !NC_Alarm::req_statuses_readable(info.get_value()))
                ncapi_error.print("Request event dropped: its statuses cannot be read.\n");
            return;
        }
        // Only the first status is used to find the manager, so all statuses of one event are
        // taken to belong to the same MIS and template.
        MorfArray first = statuses[0].split_array();
        if (first.size == 0) return;
        DataUnit server = first[0].get_str(0);
        // The event carries the server's form of the handle. The look-up reads the MIS from the
        // handle, so it is first converted to the client's form with the MIS of the event's
        // source.
        DataUnit client = set_req_hndl_str(source, server);
        NC_Alarm a = NC_AlarmContainer::get_miniger_by_req_handle(client);
        NC_MosiContainer c = a.mosi_container();
        if (!c) return;
        if (creation)
            c.add_nc_requests(statuses, source);
        else
            c.delete_nc_requests(statuses, source);
    } catch (const NCException&) {
        // A template or MIS without manager: the event is dropped.
    } catch (ExceptionType* e) {
        ncapi_error.print("Request event dropped: %s: %s\n", e->name(), nci_api_reason(*e).c_str());
        delete e;
    } catch (const std::exception& e) {
        ncapi_error.print("Request event dropped: %s\n", e.what());
    } catch (...) {
        ncapi_error.print("Request event dropped.\n");
    }
}

}  // namespace

void NC_Alarm::process_nc_request_creation_event(void*, void* event) {
    process_event(event, true);
}

void NC_Alarm::process_nc_request_deletion_event(void*, void* event) {
    process_event(event, false);
}

// ---------------------------------------------------------------------------
// Container

NC_AlarmContainer::NC_AlarmContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc)
    : NC_GenericAlbum(NC_ALARM_CONTAINER_TYPE, name, fdn, oc) {
    register_event_cbs();
}

// Pending creates hold a bare pointer to their container, so those of this one are dropped with
// it. Erasing returns the next iterator, which keeps the loop valid while the map shrinks.
NC_AlarmContainer::~NC_AlarmContainer() {
    for (auto it = pending().begin(); it != pending().end();)
        it = it->second.container == this ? pending().erase(it) : std::next(it);
}

NC_Alarm NC_AlarmContainer::find(const char* name) {
    NC_GenericImage* o = NC_GenericAlbum::find(name);
    if (!o) return NC_Alarm();
    Image i = o->image();
    return NC_Alarm(i);
}

NC_GenericImage* NC_AlarmContainer::new_alarm(DataUnit objname, DataUnit objclass) {
    return new NC_Alarm(objname, objclass);
}

NC_GenericImage* NC_AlarmContainer::new_cpy_alarm(Image& i) {
    return new NC_Alarm(i);
}

// Makes the record for an image and then asks the server for the requests already running. A
// failing action raises after the record exists, and image_included_cb relies on that order to
// find the record and keep it without requests. An exception already recorded in the current frame
// gives an empty manager at once.
NC_Alarm NC_AlarmContainer::create_new(Image& i) {
    if (PMIException::top()->get()) return NC_Alarm();
    NC_GenericImage* o = create_new_generic_image(i, &new_cpy_alarm);
    NC_Alarm* a = o ? o->castToAlarm() : nullptr;
    if (!a) return NC_Alarm();
    // This action takes no real input; an encoded NULL is passed as its argument.
    Asn1Value null;
    null.encode_null(TAG_NULL);
    Morf list = a->get_nc_request_list(null);
    if (list && list.has_value()) {
        DataUnit objname = i.get_objname();
        a->init_mosi_container(list, objname);
    }
    return *a;
}

NC_Alarm NC_AlarmContainer::nc_create_new(const char* name, const char* descr) {
    if (PMIException::top()->get() || !name) return NC_Alarm();
    NC_GenericImage* o = create_new_generic_image(name, descr, &new_alarm);
    NC_Alarm* a = o ? o->castToAlarm() : nullptr;
    return a ? *a : NC_Alarm();
}

// Finds a manager by the name of its template, not by its own name, and raises NCException when
// there is none. A null templ matches nothing and so raises too.
NC_Alarm NC_AlarmContainer::get_miniger(const char* templ) const {
    DataElemQueue q(kQueueUnlocked);
    const_cast<NC_AlarmContainer*>(this)->get_all(q);
    NC_Alarm found;
    bool matched = false;
    // The loop goes on after a match because each dequeued element must be deleted here; leaving
    // early would leak the rest. The matched flag makes the first match win.
    while (DataElem* e = q.deq()) {
        auto* o = const_cast<NC_GenericImage*>(e->obj);
        delete e;
        NC_Alarm* a = !matched && o ? o->castToAlarm() : nullptr;
        if (!a) continue;
        NC_Defn d = a->defn_inst();
        if (templ && d && std::string(d.name()) == templ) {
            found = *a;
            matched = true;
        }
    }
    if (!matched) throw NCException("Could not find the relevant minigerImplementation object");
    return found;
}

// Only two fields of the handle choose the manager: 1++12+t+host1+0+4711 leads to the container of
// MIS host1 and there to the manager of template t. A malformed handle raises from the parser
// before the environment is consulted.
NC_Alarm NC_AlarmContainer::get_miniger_by_req_handle(const DataUnit& handle) {
    NCParsedReqHandle p(handle);
    if (!NCDefines::pNCIEnv)
        throw NCException(nci_not_initialised("NC_AlarmContainer::get_miniger_by_req_handle").c_str());
    const std::string& m = p.get_mis_name();
    DataUnit mis(m.size(), reinterpret_cast<const unsigned char*>(m.data()));
    NC_GenericAlbum& a = NCDefines::pNCIEnv->ncAlarmContainer(mis);
    NC_AlarmContainer* c = a.castToAlarmContainer();
    if (!c) throw NCException("Could not find the relevant minigerImplementation object");
    return c->get_miniger(p.get_template_name().c_str());
}

void NC_AlarmContainer::image_included_cb(CurrentEvent& ev) {
    // Nothing may leave this callback: it runs inside the dispatch loop. A member whose
    // request list cannot be read is kept without running requests.
    try {
        Image i = ev.get_image(0);
        DataUnit objname = i.get_objname();
        NC_Alarm a;
        try {
            a = create_new(i);
        } catch (const VXException& e) {
            ncapi_error.print("Request manager %s kept without its requests: %s\n",
                              objname.chp(), e.what());
            NC_GenericImage* o = NC_GenericImage::instanceptr(i);
            // The record was made before the request list failed, so it is still found through its
            // image.
            if (o && o->castToAlarm()) a = *o->castToAlarm();
        }
        if (!a) return;
        // The template is linked before the include callbacks run, so they can already ask the
        // manager for its definition. A failure is only logged, and the callbacks still run.
        if (!a.image2data(i, objname))
            ncapi_debug.print("NC_AlarmContainer:Can't perform image2data in image_included_cb.");
        NC_GenericImage* rec = NC_GenericImage::instanceptr(i);
        if (rec) exec_include_callbacks(*rec);
    } catch (ExceptionType* e) {
        ncapi_error.print("Request manager included with an error: %s: %s\n", e->name(),
                          nci_api_reason(*e).c_str());
        delete e;
    } catch (const std::exception& e) {
        ncapi_error.print("Request manager included with an error: %s\n", e.what());
    } catch (...) {
        ncapi_error.print("Request manager included with an error.\n");
    }
}

void NC_AlarmContainer::image_excluded_cb(CurrentEvent& ev) {
    try {
        Image i = ev.get_image(0);
        drop_member(i);
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
        ncapi_error.print("Request manager excluded with an error.\n");
    }
}

// The deadline is stored as a point in time, so the ticks that extend the wait cannot push it
// back: whatever they add, the total stays within cap seconds from this call.
void NC_AlarmContainer::start_wait(Waiter& w, double cap) {
    set_waiter(w);
    deadline_ = now() + cap;
}

void NC_AlarmContainer::when_ticked_cb() {
    try {
        Waiter w = waiter();
        // A tick can still arrive when there is no wait, or when the wait has ended with an
        // exception; neither is extended.
        if (!w || w.get_except()) return;
        double remaining = w.time_remaining();
        // Adding just under one before truncation rounds up, so 2.1 seconds left is shown as 3 and
        // exactly 2 as 2.
        ncapi_debug.print("Extending timer on Alarm Container, remainder %d.\n",
                          static_cast<int>(remaining + 0.9999999));
        // A server that stays silent is waited for up to the cap, no longer.
        double left = deadline_ - now();
        if (left <= 0) return;
        // The extension is cut to what is left: with a cap of 600 and a tick of 30, a tick at 590
        // seconds adds only 10. Past the deadline nothing is added and the wait runs out.
        w.waitmore(NCEnvElem::alarm_tick < left ? NCEnvElem::alarm_tick : left);
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------

NC_Alarm ncAlarm_Create(NC_Defn& defn, const DataUnit& mis) {
    NciCalled called(__func__);
    PMIException frame;
    // Nothing is raised to the caller: every failure, the missing environment included, becomes an
    // empty manager with its text in nci_error_reason.
    try {
        if (!NCDefines::pNCIEnv) throw NCException(nci_not_initialised(__func__).c_str());
        NC_GenericAlbum& a = NCDefines::pNCIEnv->ncAlarmContainer(mis);
        NC_AlarmContainer* c = a.castToAlarmContainer();
        if (!c) return NC_Alarm();
        NC_Alarm r = c->nc_create_new("", nullptr);
        // The definition is attached here because start_create validates it and takes the
        // manager's name and template instance from it.
        if (r) r.set_defn_inst(defn);
        return r;
    } catch (...) {
        nci_error_reason = ncihelp::du(nci_current_text());
        return NC_Alarm();
    }
}
