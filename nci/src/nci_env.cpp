// The environment and its per-MIS elements: the connection to the platform, the
// verification of a MIS, the creation and fetching of its seven containers, the status
// and disconnection callbacks, and the look-ups of an element by MIS name.
#include <memory>
#include <string>
#include <vector>

#include "nce/NcBuiltins.h"
#include "nci/NcAlarm.h"
#include "nci/NcAsyncReq.h"
#include "nci/NcClasses.h"
#include "nci/NcDefn.h"
#include "nci/NcEnv.h"
#include "pmi/AiClient.h"
#include "pmi/HostAddr.h"
#include "pmi/hi_d3.h"
#include "nci_helpers.h"

Platform NCEnv::itsPlatform;
Platform* NCEnv::its_p_platform = nullptr;
double NCEnv::_timeout = 60.0;
double NCEnvElem::alarm_wait = 3 * 60.0;
double NCEnvElem::alarm_tick = 2 * 60.0;

Syntax synDn;

namespace {

Callback disconnectCb;
Callback statusCb;
// True while the environment works over the application's association, taken for a
// location: the loss of that connection is told to the environment's disconnect callback
// by the platform's listener, the DISCONNECTED event staying the application's.
bool tells_loss = false;
NCEnvElem::SlotFactory slot_factories[NC_SLOT_COUNT] = {};

struct SlotInfo {
    NCObjectType type;
    const char* nickname;
    const char* rdn;
    const char* oc;
};

const SlotInfo kSlots[NC_SLOT_COUNT] = {
    {NC_COND_CONTAINER_TYPE, NN_COND, NCDefines::NC_COND_FDN, NCDefines::NC_COND_OC},
    {NC_DEFN_CONTAINER_TYPE, NN_DEFN, NCDefines::NC_DEF_FDN, NCDefines::NC_DEF_OC},
    {NC_COND_CONTAINER_TYPE, NN_ACTIONS, NCDefines::NC_ACTION_FDN, NCDefines::NC_ACTION_OC},
    {NC_ALARM_CONTAINER_TYPE, NN_ALARMS, NCDefines::NC_ALARM_FDN, NCDefines::NC_MGR_IMPL_OC},
    {NC_POLL_RATE_CONTAINER_TYPE, NN_POLL_RATES, NCDefines::NC_POLL_RATE_FDN,
     NCDefines::NC_POLL_RATE_OC},
    {NC_SEVERITY_CONTAINER_TYPE, NN_SEVERITIES, NCDefines::NC_SEVERITY_FDN,
     NCDefines::NC_SEVERITY_OC},
    {NC_ATMPL_CONTAINER_TYPE, NN_ATMPL, NCDefines::NC_ATMPL_FDN, NCDefines::NC_ATMPL_OC},
};

// Fetch order and the status text before each fetch.
const struct {
    NCContainerSlot slot;
    const char* status;
} kFetch[NC_SLOT_COUNT] = {
    {NC_SLOT_CONDS, "Fetching Conditions."},
    {NC_SLOT_ATMPLS, "Fetching Action Templates."},
    {NC_SLOT_POLL_RATES, "Fetching Poll Rates."},
    {NC_SLOT_SEVERITIES, "Fetching Severities."},
    {NC_SLOT_DEFNS, "Fetching Sensor Templates."},
    {NC_SLOT_ACTIONS, "Fetching Actions."},
    {NC_SLOT_ALARMS, "Fetching Sensor Managers and Sensors."},
};

// The containers of this library's classes; the template and request-manager slots are
// generic albums until the layers that keep them install their own.
NC_GenericAlbum* default_container(NCContainerSlot s, const DataUnit& nick) {
    switch (s) {
        case NC_SLOT_CONDS:
        case NC_SLOT_ACTIONS:
            return new NC_CondContainer(nick, DataUnit(), DataUnit());
        case NC_SLOT_POLL_RATES:
            return new NC_PollRateContainer(nick, DataUnit(), DataUnit());
        case NC_SLOT_SEVERITIES:
            return new NC_SeverityContainer(nick, DataUnit(), DataUnit());
        case NC_SLOT_ATMPLS:
            return new NC_ATmplContainer(nick, DataUnit(), DataUnit());
        default:
            return new NC_GenericAlbum(kSlots[s].type, nick, DataUnit(), DataUnit());
    }
}

using ncihelp::text;

// Raises NCException with `format` filled by the name and reason of the error the
// frame holds, when it holds one.
void raise_held(const PMIException& frame, const char* format) {
    if (const ExceptionType* e = frame.get())
        nci_raise(format, e->name(), nci_api_reason(*e).c_str());
}

// Runs a step of an element's construction. An error the management API raises in it,
// rather than leaving it in the step's frame (a base object the server cannot locate, a
// derivation that runs out of time), ends the construction as the step's NCException.
// `where` (the container a fetch was for) follows the reason in brackets.
template <class Step>
void api_step(const char* format, Step step, const std::string& where = std::string()) {
    try {
        step();
    } catch (ExceptionType* e) {
        std::unique_ptr<ExceptionType> owned(e);
        std::string reason = nci_api_reason(*e);
        if (!where.empty()) reason += " (" + where + ")";
        nci_raise(format, e->name(), reason.c_str());
    }
}

const char kDeriveFailed[] = "%s Exception caught when deriving containers:\n\t%s\n";

}  // namespace

// ---------------------------------------------------------------------------
// Callbacks of the application

void RegisterDisconnectCb(Callback& cb) {
    disconnectCb = cb;
}

void disconnected_cb(void*, void*) {
    misc_stderr.print("Lost connection to Platform.\n");
    // Nothing more comes from any MIS: the asynchronous starts end at once (the platform's
    // listener, platform_lost, has normally ended them already; this finds nothing then).
    NCAsyncReqMonitor::mis_lost(nullptr, "Lost connection to Platform.");
    if (disconnectCb.handler) disconnectCb.exec(nullptr);
}

namespace {
// The platform tells the libraries of a lost connection apart from the application's
// DISCONNECTED callback: the asynchronous starts hear of it however the library was
// initialised, over a platform of the application or one of its own.
void platform_lost(void*, void* platform) {
    if (platform != NCEnv::itsPlatform.body()) return;
    if (tells_loss) {
        disconnected_cb(nullptr, nullptr);
        return;
    }
    NCAsyncReqMonitor::mis_lost(nullptr, "Lost connection to Platform.");
}
}  // namespace

void RegisterStatusCb(Callback& cb) {
    statusCb = cb;
}

void StatusMsg(const DataUnit& t) {
    if (!statusCb.handler) return;
    DataUnit c = t.copy();
    statusCb.exec(c.chp());
}

// register_nc_request_events_callbacks: the request layer (nc_alarm.cpp) registers the
// request managers' events.

// ---------------------------------------------------------------------------
// NCEnvElem

void NCEnvElem::set_slot_factory(NCContainerSlot s, SlotFactory f) {
    slot_factories[s] = f;
}

DataUnit NCEnvElem::fdnFormat(const DataUnit& mis) {
    if (mis.size() == 0) return NCDefines::null_du.copy();
    if (mis.chp()[0] == '/') return mis.copy();
    // The system name goes between quotes with a quote doubled, as the name parser
    // reads it; a NUL byte cannot be written at all.
    std::string n = text(mis), out = "/systemId=name:\"";
    for (char c : n) {
        if (c == '\0') return DataUnit();
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return DataUnit(out.size(), reinterpret_cast<const unsigned char*>(out.data())).copy();
}

char NCEnvElem::isSelf(const DataUnit& mis) {
    if (mis.size() == 0) return misFdn == NCEnv::getNCEnvPlatform().get_prop(duPLATFORM_OBJNAME);
    DataUnit f = fdnFormat(mis);
    return f.size() != 0 && misFdn == f;
}

NCEnvElem::NCEnvElem(const DataUnit& mis) : misFdn(fdnFormat(mis)) {
    NCEnvElem* before = NCDefines::pNCEnvElemInit;
    try {
        if (misFdn.size() == 0) {
            nci_error_reason = DataUnit::printf("Cannot boot the MIS '%s' image.", "");
            throw NCException(nci_error_reason.chp());
        }
        verify_mis_connection();
        NCDefines::pNCEnvElemInit = this;
        NCEBuiltin_init(nullptr);
        api_step("Exception %s caught when creating containers:\n\t%s\n",
                 [this] { createContainers(); });
        initContainers();
        api_step(kDeriveFailed, [this] { derive_all_containers(); });
    } catch (...) {
        // Nothing may keep pointing at an element that was never made.
        NCDefines::pNCEnvElemInit = before;
        for (NC_GenericAlbum*& c : slots_) {
            if (c) c->release_members();
            delete c;
            c = nullptr;
        }
        throw;
    }
}

NCEnvElem::~NCEnvElem() {
    if (NCDefines::pNCEnvElemInit == this) NCDefines::pNCEnvElemInit = nullptr;
    for (NC_GenericAlbum*& c : slots_) {
        if (c) c->release_members();
        delete c;
        c = nullptr;
    }
}

void NCEnvElem::verify_mis_connection() {
    Image mis;
    bool booted = false;
    std::string cause;  // what the API said of a boot that failed
    {
        PMIException frame;
        try {
            mis = Image(misFdn, duEMPTY, NCEnv::getNCEnvPlatform());
            booted = mis.boot(NCEnv::get_timeout());
        } catch (ExceptionType* e) {
            cause = nci_api_text(*e);
            delete e;
        }
        if (!booted && cause.empty()) {
            if (const ExceptionType* e = frame.get()) cause = nci_api_text(*e);
        }
    }
    if (!booted && cause.empty() && mis) {
        try {
            cause = text(mis.get_last_error());
        } catch (ExceptionType* e) {
            delete e;
        }
    }
    if (!booted) {
        // The fixed text first, as callers know it; the API's cause after it.
        std::string t = "Cannot boot the MIS '" + text(misFdn) + "' image.";
        if (!cause.empty()) t += " " + cause;
        nci_error_reason = ncihelp::du(t);
        throw NCException(t.c_str());
    }
    bool exists = false;
    try {
        exists = mis.exists();
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!exists) {
        nci_error_reason =
            DataUnit::printf("MIS '%s' may not be connected to the local MIS.", misFdn.chp());
        throw NCMisMissing(nci_error_reason.chp(), misFdn);
    }
}

void NCEnvElem::createContainers() {
    for (int s = 0; s < NC_SLOT_COUNT; ++s) {
        DataUnit nick(kSlots[s].nickname);
        NC_GenericAlbum* c = slot_factories[s]
                                 ? slot_factories[s](static_cast<NCContainerSlot>(s), nick)
                                 : default_container(static_cast<NCContainerSlot>(s), nick);
        if (!c) nci_raise("Can't make the container %s.", kSlots[s].nickname);
        slots_[s] = c;
        c->set_instanceptr(c);
    }
}

void NCEnvElem::initContainers() {
    api_step("Exception %s caught when setting fdns:\n\t%s\n", [this] { set_all_fdns(); });
    api_step("Exception %s caught when setting object classes:\n\t%s\n", [this] { set_all_ocs(); });
}

void NCEnvElem::set_all_fdns() {
    std::string prefix = text(misFdn) + "/";
    PMIException frame;
    for (int s = 0; s < NC_SLOT_COUNT; ++s) {
        std::string fdn = prefix + kSlots[s].rdn;
        slots_[s]->set_fdn(
            DataUnit(fdn.size(), reinterpret_cast<const unsigned char*>(fdn.data())));
    }
    raise_held(frame, "Exception %s caught when setting fdns:\n\t%s\n");
}

void NCEnvElem::set_all_ocs() {
    PMIException frame;
    for (int s = 0; s < NC_SLOT_COUNT; ++s) slots_[s]->set_oc(DataUnit(kSlots[s].oc));
    raise_held(frame, "Exception %s caught when setting object classes:\n\t%s\n");
}

void NCEnvElem::derive_all_containers() {
    PMIException frame;
    for (const auto& f : kFetch) {
        StatusMsg(DataUnit(f.status));
        NC_GenericAlbum* c = slots_[f.slot];
        api_step(
            kDeriveFailed,
            [&] {
                if (f.slot == NC_SLOT_ALARMS)
                    derive_alarms();
                else
                    derive_slot(f.slot);
            },
            c ? text(c->get_fdn()) : std::string());
    }
    StatusMsg(DataUnit("Fetching of Objects complete."));
    raise_held(frame, kDeriveFailed);
    ncapi_debug.print("Derivation of all containers completed.\n");
}

char NCEnvElem::derive_slot(NCContainerSlot s) {
    NC_GenericAlbum* c = slots_[s];
    if (!c) return 0;
    DataUnit scope = DataUnit::printf("%s/LV(1)", c->get_fdn().chp());
    c->Derive(scope);
    c->NC_GenericAlbum::Dump();
    c->Dump();
    return 1;
}

char NCEnvElem::derive_alarms() {
    NC_GenericAlbum* c = slots_[NC_SLOT_ALARMS];
    if (!c) return 0;
    DataUnit scope = DataUnit::printf("%s/LV(1)", c->get_fdn().chp());
    Album a = c->album();
    if (!a.set_prop(duTRACKMODE, duTRACK))
        throw NCException("Can't set trackmode for alarm derivation");
    if (!a.set_prop(duAUTOIMAGE, duYES))
        throw NCException("Can't set autoimage for alarm derivation");
    if (!a.set_derivation(scope)) throw NCException("Can't set derivation");
    Waiter w = a.start_derive(NCDefines::NULL_CALLBACK);
    w.when_tick(Callback(&NC_GenericAlbum::when_tick_cb, c), alarm_tick);
    c->set_waiter(w);
    CurrentEvent ev = w.wait(alarm_wait);
    return ev ? 1 : 0;
}

// ---------------------------------------------------------------------------
// NCEnv

NCEnv::NCEnv(Platform& p) : NCEnvElemQueue(kQueueUnlocked) {
    Platform before = itsPlatform;
    itsPlatform = p;
    try {
        init();
    } catch (...) {
        undo(before);
        throw;
    }
}

namespace {

// Whether the platform holds the process's association to its server: the process has one
// at a time, and a connection made for another platform ends it.
bool holds_the_association(Platform& p) {
    if (!p) return false;
    try {
        return p.get_prop(duSTATE) == DataUnit("UP") && ai_connected();
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Whether two locations name one host (the port is the process's, VX_MIS_PORT).
bool same_host(const std::string& a, const std::string& b) {
    if (a == b) return true;
    unsigned long ia = 0, ib = 0;
    return !a.empty() && !b.empty() && pmi_get_ip_addr(a.c_str(), ia) &&
           pmi_get_ip_addr(b.c_str(), ib) && ia == ib;
}

}  // namespace

NCEnv::NCEnv(const char* location) : NCEnvElemQueue(kQueueUnlocked) {
    const std::string where = location ? location : "";
    Platform before = itsPlatform;
    // A connection of the library's own would end the association the process holds (one
    // per process): the library works over it when it serves the location, and refuses
    // otherwise, leaving it as it is.
    Platform held = Platform::default_platform();
    if (holds_the_association(held)) {
        const std::string at = text(held.get_prop(duLOCATION));
        if (!same_host(at, where))
            nci_raise("Can't connect to MIS at %s: this process is connected to the MIS at %s, "
                      "and a second connection would end that one",
                      where.c_str(), at.c_str());
        itsPlatform = held;
        tells_loss = true;
        try {
            init();
        } catch (...) {
            undo(before);
            throw;
        }
        return;
    }
    its_p_platform = new Platform(duVX, duEMPTY);
    itsPlatform = *its_p_platform;
    ownsPlatform = 1;
    try {
        ncConnect(where.c_str());
        init();
    } catch (...) {
        undo(before);
        throw;
    }
}

// A construction that failed ends what it made, and only that: the elements, the
// listener and, when it made one, its own platform; a platform of the application's stays
// as it was.
void NCEnv::undo(Platform& before) {
    hi_d3_remove_lost_listener(lostListener);
    lostListener = 0;
    tells_loss = false;
    while (NCEnvElem* e = deq()) delete e;
    itsPlatform = before;
    if (ownsPlatform) {
        // The connection it made goes with it; the platform it made stops being the
        // process's default (it became that only for want of another), so that the
        // application's own connect afterwards makes its platform the default and a
        // retry finds the process as the first try did.
        Platform own = *its_p_platform;
        delete its_p_platform;
        its_p_platform = nullptr;
        ownsPlatform = 0;
        try {
            own.disconnect(NCEnv::get_timeout() > 0 ? NCEnv::get_timeout() : kDefaultTimeout);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (Platform::default_platform().body() == own.body()) {
            Platform none;
            Platform::set_default_platform(none);
        }
    }
}

NCEnv::~NCEnv() {
    hi_d3_remove_lost_listener(lostListener);
    tells_loss = false;
    while (NCEnvElem* e = deq()) delete e;
    if (ownsPlatform && its_p_platform) {
        itsPlatform = Platform();
        delete its_p_platform;
        its_p_platform = nullptr;
    }
}

void NCEnv::ncConnect(const char* location) {
    itsPlatform.when(duDISCONNECTED, Callback(&disconnected_cb, nullptr));
    StatusMsg(DataUnit::printf("Connecting to Platform on %s.", location));
    char ok = 0;
    std::string why;
    try {
        // The set-up (the login included) waits no longer than a request of the
        // environment.
        const double bound = NCEnv::get_timeout();
        ok = itsPlatform.connect(DataUnit(location), DataUnit("ZevodOdediv"),
                                 bound > 0 ? bound : kDefaultTimeout);
        if (!ok && itsPlatform.get_error_string()) why = itsPlatform.get_error_string();
    } catch (ExceptionType* e) {
        why = nci_api_text(*e);
        delete e;
    }
    if (!ok && why.empty()) nci_raise("Can't connect to MIS at %s", location);
    if (!ok) nci_raise("Can't connect to MIS at %s: %s", location, why.c_str());
    StatusMsg(DataUnit("Connection sucessful."));
}

void NCEnv::init() {
    if (!lostListener) lostListener = hi_d3_add_lost_listener(Callback(&platform_lost, nullptr));
    setCoders();
    DataUnit local = itsPlatform.get_prop(duPLATFORM_OBJNAME);
    enq(new NCEnvElem(local));
    register_nc_request_events_callbacks();
}

void NCEnv::setCoders() {
    PMIException frame;
    try {
        Syntax s(DataUnit("defInstance"), itsPlatform);
        // The coder between object instances and their names belongs on an object
        // instance's syntax only: where "defInstance" is plain text, its syntax is shared
        // with the names of every nerve-center object, which must stay text.
        std::string type = s ? text(s.get(0)) : std::string();
        if (type.find("ObjectInstance") != std::string::npos ||
            type.find("DistinguishedName") != std::string::npos)
            s.set_coder(Coder(new OiCoderData(itsPlatform)));
        synDn = Syntax(itsPlatform, DataUnit("InformationFramework.DistinguishedName"));
    } catch (ExceptionType* e) {
        frame.set(e);
    }
    raise_held(frame, "%s Exception caught when setting coders(%s)");
}

NCEnvElem* NCEnv::getMISEnvElem(const DataUnit& mis, NCEnvOption option) {
    if (mis == NCDefines::null_du) return fiq();
    for (NCEnvElem* e = fiq(); e; e = niq(e))
        if (e->isSelf(mis)) return e;
    if (option != NC_ENV_CREATE) return nullptr;
    std::unique_ptr<NCEnvElem> e(new NCEnvElem(mis));
    enq(e.get());
    return e.release();
}

NC_CondContainer& NCEnvElem::ncCondContainer() {
    return *static_cast<NC_CondContainer*>(slots_[NC_SLOT_CONDS]);
}
NC_CondContainer& NCEnvElem::ncActionContainer() {
    return *static_cast<NC_CondContainer*>(slots_[NC_SLOT_ACTIONS]);
}
NC_PollRateContainer& NCEnvElem::ncPollRateContainer() {
    return *static_cast<NC_PollRateContainer*>(slots_[NC_SLOT_POLL_RATES]);
}
NC_SeverityContainer& NCEnvElem::ncSeverityContainer() {
    return *static_cast<NC_SeverityContainer*>(slots_[NC_SLOT_SEVERITIES]);
}
NC_ATmplContainer& NCEnvElem::ncATmplContainer() {
    return *static_cast<NC_ATmplContainer*>(slots_[NC_SLOT_ATMPLS]);
}
NC_CondContainer& NCEnv::ncCondContainer(const DataUnit& mis) {
    return getMISEnvElem(mis, NC_ENV_CREATE)->ncCondContainer();
}
NC_CondContainer& NCEnv::ncActionContainer(const DataUnit& mis) {
    return getMISEnvElem(mis, NC_ENV_CREATE)->ncActionContainer();
}
NC_PollRateContainer& NCEnv::ncPollRateContainer(const DataUnit& mis) {
    return getMISEnvElem(mis, NC_ENV_CREATE)->ncPollRateContainer();
}
NC_SeverityContainer& NCEnv::ncSeverityContainer(const DataUnit& mis) {
    return getMISEnvElem(mis, NC_ENV_CREATE)->ncSeverityContainer();
}
NC_ATmplContainer& NCEnv::ncATmplContainer(const DataUnit& mis) {
    return getMISEnvElem(mis, NC_ENV_CREATE)->ncATmplContainer();
}

NC_GenericAlbum& NCEnv::ncDefnContainer(const DataUnit& mis) {
    return getMISEnvElem(mis, NC_ENV_CREATE)->ncDefnContainer();
}

NC_GenericAlbum& NCEnv::ncAlarmContainer(const DataUnit& mis) {
    return getMISEnvElem(mis, NC_ENV_CREATE)->ncAlarmContainer();
}

NCEnvElem* nci_find_elem(const DataUnit& mis) {
    NCEnvElem* e =
        NCDefines::pNCIEnv ? NCDefines::pNCIEnv->getMISEnvElem(mis, NCEnv::NC_ENV_FIND) : nullptr;
    if (!e && NCDefines::pNCEnvElemInit && NCDefines::pNCEnvElemInit->isSelf(mis))
        e = NCDefines::pNCEnvElemInit;
    if (!e) nci_error_reason = DataUnit::printf("Unknown MIS %s.", mis.chp());
    return e;
}
