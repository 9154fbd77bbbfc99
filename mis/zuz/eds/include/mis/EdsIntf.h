// The event distribution server interface: the entries of the forwarding discriminators,
// sent as unconfirmed M-ACTIONs to the object "EDRManager" under subsystemId "VX-MIS"
// (class [0] 1.3.6.1.4.1.32473.2.2.2.279.3.1), and EdsData, the record in which a
// discriminator collects the values of one entry.
//
//   EDSInterface::set_system_name(system_fdn);   // once the system object exists
//   EDSInterface::set_sap(raw_sap);             // the connection to vx_mis
//   EDSInterface::add_eds_entry(filter, user, target, efd_name, gateway, duration,
//                               intervals, weekmask, backups, active);
//
// An undefined value means absent. The caller's values are never changed.
// Single-threaded (the server's dispatch loop).
#pragma once

#include "mis/EdsMsg.h"
#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"

class MessageSAP;

// Debug category of the interface (off at start).
extern Debug eds_intf;

// One entry of a forwarding discriminator: its filter (the old one, with the new one
// beside it, when a change of filter is reported), its three event-class flags, its
// schedule and its backup destinations.
struct EdsData {
    EdsData(const Asn1Value& filter, char log_record_event, char access_control_event,
            char all_alarm_records);
    EdsData(const Asn1Value& filter, const Asn1Value& new_filter, char log_record_event,
            char access_control_event, char all_alarm_records);
    EdsData(const Asn1Value& filter, char log_record_event, char access_control_event,
            char all_alarm_records, const Asn1Value& duration, const Asn1Value& intervals,
            const Asn1Value& weekmask, const Asn1Value& bkupDestinations);
    // All members from SEQUENCE { INTEGER flags, filter [, new filter] }; the three flag
    // bytes from the bits of flags.
    explicit EdsData(const Asn1Value& encoded);

    // duration := SEQUENCE { start, stop } (each keeps its own tag).
    bool set_duration(const Asn1Value& start, const Asn1Value& stop);
    // SEQUENCE { INTEGER flags, filter, new filter when defined }.
    bool encode(Asn1Value& out) const;
    bool decode(const Asn1Value& in);

    void get_filter(Asn1Value& v) const { v = filter; }
    void get_new_filter(Asn1Value& v) const { v = new_filter; }
    void get_flags(Asn1Value& v) const { v = flags; }
    void get_duration(Asn1Value& v) const { v = duration; }
    void get_startTime(Asn1Value& v) const { v = startTime; }
    void get_stopTime(Asn1Value& v) const { v = stopTime; }
    void get_activeDestination(Asn1Value& v) const { v = activeDestination; }
    void get_bkupDestinations(Asn1Value& v) const { v = bkupDestinations; }
    void get_intervals(Asn1Value& v) const { v = intervals; }
    void get_weekmask(Asn1Value& v) const { v = weekmask; }

    // 1 log record, 2 access control, 4 all alarm records, added.
    long flag_bits() const;

    Asn1Value filter;
    Asn1Value new_filter;
    Asn1Value flags;
    Asn1Value duration;
    Asn1Value startTime;
    Asn1Value stopTime;
    Asn1Value activeDestination;
    Asn1Value bkupDestinations;
    Asn1Value intervals;
    Asn1Value weekmask;
    char log_record_event = 0;
    char access_control_event = 0;
    char all_alarm_records = 0;

  private:
    void compute_flags();
};

class EDSInterface {
  public:
    enum EdsAppOperation { EDS_ADD = 0, EDS_CHANGE = 1, EDS_DELETE = 2 };

    static const char* const EDR_MANAGER_CLASS;  // 1.3.6.1.4.1.32473.2.2.2.279.3.1
    static const char* const EDR_MANAGER_NAMING;  // 1.3.6.1.4.1.32473.2.2.2.279.7.1

    // The system object's full name, under which the manager object lives; set before the
    // first send (a later change takes effect at the next send).
    static void set_system_name(const Asn1Value& fdn);
    // Where the messages go (null: nothing is sent, the sends answer false).
    static void set_sap(MessageSAP* sap);
    // Builds oc and oi from the system name.
    static void init();
    static bool is_available() { return true; }

    // The manager object's class [0] OID and instance (a distinguished name).
    static const Asn1Value& target_class();
    static const Asn1Value& target_instance();

    static bool add_eds_entry(const Asn1Value& filter, const Asn1Value& user,
                              const Address& target, const Asn1Value& efdName,
                              const Asn1Value& gateway, const Asn1Value& duration,
                              const Asn1Value& intervals, const Asn1Value& weekmask,
                              const Asn1Value& bkupDestinations,
                              const Asn1Value& activeDestination);
    static bool change_eds_entry(const Asn1Value& filter, const Asn1Value& newFilter,
                                 const Asn1Value& user, const Address& target,
                                 const Asn1Value& efdName);
    static bool change_eds_entry(const Asn1Value& filter, const Asn1Value& newFilter,
                                 const Asn1Value& user, const Address& target,
                                 const Asn1Value& efdName, const Asn1Value& duration,
                                 const Asn1Value& intervals, const Asn1Value& weekmask,
                                 const Asn1Value& bkupDestinations);
    static bool del_eds_entry(const Asn1Value& filter, const Asn1Value& user,
                              const Address& target, const Asn1Value& efdName);
    static bool del_eds_entry(const Asn1Value& filter, const Asn1Value& user,
                              const Address& target, const Asn1Value& efdName,
                              const Asn1Value& duration, const Asn1Value& intervals,
                              const Asn1Value& weekmask, const Asn1Value& bkupDestinations);

    static bool send_add_message(const Asn1Value& filter, const Asn1Value& user,
                                 const Address& target, const Asn1Value& gateway,
                                 const Asn1Value& efdName);
    static bool send_add_message(const Asn1Value& filter, const Asn1Value& user,
                                 const Address& target, const Asn1Value& gateway,
                                 const Asn1Value& duration, const Asn1Value& intervals,
                                 const Asn1Value& weekmask, const Asn1Value& bkupDestinations,
                                 const Asn1Value& efdName, const Asn1Value& activeDestination);
    static bool send_change_message(const Asn1Value& filter, const Asn1Value& newFilter,
                                    const Asn1Value& user, const Address& target,
                                    const Asn1Value& efdName);
    static bool send_change_message(const Asn1Value& filter, const Asn1Value& newFilter,
                                    const Asn1Value& user, const Address& target,
                                    const Asn1Value& duration, const Asn1Value& intervals,
                                    const Asn1Value& weekmask,
                                    const Asn1Value& bkupDestinations, const Asn1Value& efdName);
    static bool send_del_message(const Asn1Value& filter, const Asn1Value& user,
                                 const Address& target, const Asn1Value& efdName);
    static bool send_del_message(const Asn1Value& filter, const Asn1Value& user,
                                 const Address& target, const Asn1Value& duration,
                                 const Asn1Value& intervals, const Asn1Value& weekmask,
                                 const Asn1Value& bkupDestinations, const Asn1Value& efdName);

  private:
    // Addresses the built message to the manager object and hands it to the SAP.
    static bool send(Message* m);
};
