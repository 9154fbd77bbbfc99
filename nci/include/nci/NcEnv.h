// The environment of the nerve-center library: the platform it talks to, the time-out
// of its requests, and one element per management information server (MIS) holding the
// seven containers of that MIS's nerve-center objects.
//
//   NCEnv       the ordered queue of elements; the first serves the local MIS
//   NCEnvElem   one MIS: its FDN and its containers, made and fetched when it is built
#pragma once

#include "nci/NcDefines.h"
#include "nci/NcObjects.h"
#include "pmi/Platform.h"
#include "pmi/Syntax.h"

// The containers of one MIS, in member order.
enum NCContainerSlot {
    NC_SLOT_CONDS = 0,
    NC_SLOT_DEFNS,
    NC_SLOT_ACTIONS,
    NC_SLOT_ALARMS,
    NC_SLOT_POLL_RATES,
    NC_SLOT_SEVERITIES,
    NC_SLOT_ATMPLS,
    NC_SLOT_COUNT
};

// Raised when an element's MIS answers that it does not exist: the message is the
// environment's ("MIS '%s' may not be connected to the local MIS."), `fdn` the MIS's
// object name, for callers that report the missing object as such.
class NCMisMissing : public NCException {
  public:
    NCMisMissing(const char* message, const DataUnit& mis_fdn)
        : NCException(message), fdn(mis_fdn.copy()) {}
    [[noreturn]] void raise() const override { throw NCMisMissing(*this); }
    DataUnit fdn;
};

class NCEnvElem : public QueueElem {
  public:
    // Makes a container for a slot from its nickname (FDN and class are set later).
    using SlotFactory = NC_GenericAlbum* (*)(NCContainerSlot slot, const DataUnit& nickname);

    // Verifies the MIS, makes and fetches its containers; NCException on failure (the
    // management API's own errors too, with the step that met them), with
    // NCDefines::pNCEnvElemInit as it was before.
    explicit NCEnvElem(const DataUnit& mis);
    ~NCEnvElem();
    NCEnvElem(const NCEnvElem&) = delete;
    NCEnvElem& operator=(const NCEnvElem&) = delete;

    const DataUnit& getMISFdn() const { return misFdn; }
    char isSelf(const DataUnit& mis);
    static DataUnit fdnFormat(const DataUnit& mis);

    NC_GenericAlbum* container(NCContainerSlot s) const { return slots_[s]; }
    NC_CondContainer& ncCondContainer();
    NC_CondContainer& ncActionContainer();
    NC_PollRateContainer& ncPollRateContainer();
    NC_SeverityContainer& ncSeverityContainer();
    NC_ATmplContainer& ncATmplContainer();
    NC_GenericAlbum& ncDefnContainer() { return *slots_[NC_SLOT_DEFNS]; }
    NC_GenericAlbum& ncAlarmContainer() { return *slots_[NC_SLOT_ALARMS]; }

    // Installs the factory of a slot (null: a plain generic album); the layers above
    // this one give their own container classes this way.
    static void set_slot_factory(NCContainerSlot s, SlotFactory f);

    // The limits of the request managers' derivation (180 s and 120 s by default).
    static double alarm_wait;
    static double alarm_tick;

  private:
    void verify_mis_connection();
    void createContainers();
    void initContainers();
    void set_all_fdns();
    void set_all_ocs();
    void derive_all_containers();
    char derive_slot(NCContainerSlot s);
    char derive_alarms();

    DataUnit misFdn;
    NC_GenericAlbum* slots_[NC_SLOT_COUNT] = {};
};
VX_DECLARE_QUEUE(NCEnvElem);

class NCEnv : public NCEnvElemQueue {
  public:
    enum NCEnvOption { NC_ENV_FIND = 0, NC_ENV_CREATE = 1 };

    // Over a platform the application connected.
    explicit NCEnv(Platform& p);
    // Makes its own platform and connects it to the MIS at the location, within the
    // environment's time-out (get_timeout); NCException "Can't connect to MIS at <location>:
    // <the platform's reason>" when it does not connect (a login daemon that kept silent
    // named with its port). A process holds one association to a server: when its default
    // platform is connected, the environment works over that platform if it serves the
    // location's host, and is refused (the association left as it is) if not.
    // Either constructor that fails ends only what it made: NCEnv::itsPlatform is as before.
    explicit NCEnv(const char* location);
    ~NCEnv();
    NCEnv(const NCEnv&) = delete;
    NCEnv& operator=(const NCEnv&) = delete;

    NCEnvElem* getMISEnvElem(const DataUnit& mis, NCEnvOption option);
    NC_CondContainer& ncCondContainer(const DataUnit& mis);
    NC_CondContainer& ncActionContainer(const DataUnit& mis);
    NC_PollRateContainer& ncPollRateContainer(const DataUnit& mis);
    NC_SeverityContainer& ncSeverityContainer(const DataUnit& mis);
    NC_ATmplContainer& ncATmplContainer(const DataUnit& mis);
    NC_GenericAlbum& ncDefnContainer(const DataUnit& mis);
    NC_GenericAlbum& ncAlarmContainer(const DataUnit& mis);

    static Platform& getNCEnvPlatform() { return itsPlatform; }
    static double get_timeout() { return _timeout; }
    static void set_timeout(double t) { _timeout = t; }

    static Platform itsPlatform;
    static Platform* its_p_platform;
    static double _timeout;

  private:
    void ncConnect(const char* location);
    void init();
    void setCoders();
    void undo(Platform& before);

    char ownsPlatform = 0;
    // The platform's listener of a lost connection (kept apart from the application's
    // DISCONNECTED callback, which it never replaces); 0 while none is registered.
    long lostListener = 0;
};

extern Syntax synDn;
void RegisterDisconnectCb(Callback& cb);
void disconnected_cb(void* context, void* arg);
void RegisterStatusCb(Callback& cb);
void StatusMsg(const DataUnit& text);

// The request layer fills this in; until then it registers nothing.
void register_nc_request_events_callbacks();

// The element of a MIS: the environment's, else the element under construction when it
// serves the MIS; null with nci_error_reason set otherwise.
NCEnvElem* nci_find_elem(const DataUnit& mis);
