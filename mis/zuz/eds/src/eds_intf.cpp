// The event distribution server interface and the EdsData record.
#include <new>

#include "mis/EdsIntf.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"

// Carries the entries of forwarding discriminators to the event distribution server and packs a
// discriminator's values into records. An entry call picks the short or full form of its message,
// a builder makes it, and send addresses it to the manager object and passes it to the SAP. The
// manager's class and instance are built on first use from the system name and kept in file-level
// variables until that name is set again. The SAP must be set before anything can be sent.
// Exceptions caught here are thrown as pointers, so each handler deletes what it catches.
Debug eds_intf("eds_intf", 0, stderr);

const char* const EDSInterface::EDR_MANAGER_CLASS = "1.3.6.1.4.1.32473.2.2.2.279.3.1";
const char* const EDSInterface::EDR_MANAGER_NAMING = "1.3.6.1.4.1.32473.2.2.2.279.7.1";

namespace {

Asn1Value system_name;
MessageSAP* eds_sap = nullptr;
Asn1Value oc;
Asn1Value oi;
// False means oc and oi must be built, or built again, before use; target_class and
// target_instance test it.
bool isinit = false;

// SET { SEQUENCE { OBJECT IDENTIFIER id, GraphicString text } }
bool add_rdn(Asn1Value& dn, const char* id, const char* text) {
    Asn1Value rdn, ava, oid, str;
    // Built from the inside out, with the chain stopping at the first failed step. Since dn is
    // extended last, a failure while making the new name leaves dn without a half-built component.
    return rdn.start_construct(TAG_SET, 0) && ava.start_construct(TAG_SEQ, 0) &&
           oid.encode_oid(TAG_OID, Oid(id)) && ava.add_component(oid) &&
           str.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text),
                             std::char_traits<char>::length(text)) &&
           ava.add_component(str) && rdn.add_component(ava) && dn.add_component(rdn);
}

void show(const char* title, const Asn1Value& v) {
    if (!eds_intf.is_on()) return;
    eds_intf.print("%s", title);
    // An undefined value prints its title alone.
    if (v) v.print(eds_intf, 0);
}

}  // namespace

// ---------------------------------------------------------------------------- EdsData

EdsData::EdsData(const Asn1Value& f, char l, char a, char al)
    : filter(f), log_record_event(l), access_control_event(a), all_alarm_records(al) {
    // Runs in the body because flag_bits reads the three flag bytes, which the initialiser list
    // has set by then.
    compute_flags();
}

EdsData::EdsData(const Asn1Value& f, const Asn1Value& nf, char l, char a, char al)
    : filter(f), new_filter(nf), log_record_event(l), access_control_event(a),
      all_alarm_records(al) {
    compute_flags();
}

EdsData::EdsData(const Asn1Value& f, char l, char a, char al, const Asn1Value& d,
                 const Asn1Value& i, const Asn1Value& w, const Asn1Value& b)
    : filter(f), duration(d), bkupDestinations(b), intervals(i), weekmask(w),
      log_record_event(l), access_control_event(a), all_alarm_records(al) {
    compute_flags();
}

EdsData::EdsData(const Asn1Value& encoded) {
    // The result is not passed on: after a value that cannot be decoded, the flag bytes are 0 and
    // the values undefined.
    decode(encoded);
}

// Any nonzero byte counts as set. Log records and all alarm records without access control give 1
// + 0 + 4 = 5, which decode splits again into 1, 0 and 1.
long EdsData::flag_bits() const {
    return (log_record_event ? 1 : 0) + (access_control_event ? 2 : 0) + (all_alarm_records ? 4 : 0);
}

// Takes a snapshot for get_flags. Changing a flag byte later does not update flags, whereas encode
// calls flag_bits afresh.
void EdsData::compute_flags() {
    try {
        if (!flags.encode_int(TAG_INT, flag_bits())) flags = Asn1Value();
    } catch (ExceptionType* x) {
        delete x;
        flags = Asn1Value();
    }
}

bool EdsData::set_duration(const Asn1Value& start, const Asn1Value& stop) {
    try {
        Asn1Value d;
        // An absent time is left out, so with only one given the SEQUENCE has a single component,
        // and with neither it is empty.
        if (!d.start_construct(TAG_SEQ, 0) || (start && !d.add_component(start)) ||
            (stop && !d.add_component(stop)))
            return false;
        // Assigned only once d is complete, so a failure keeps the previous duration. The members
        // startTime and stopTime are not touched.
        duration = d;
        return true;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

bool EdsData::encode(Asn1Value& out) const {
    try {
        Asn1Value seq, f;
        Asn1Value filt = filter;
        // The filter's place must be filled, because decode reads the second component as the
        // filter; an undefined one is sent as NULL. The work is done on filt, as the record itself
        // is const.
        if (!filt && !filt.encode_null(TAG_NULL)) return false;
        if (!seq.start_construct(TAG_SEQ, 0) || !f.encode_int(TAG_INT, flag_bits()) ||
            !seq.add_component(f) || !seq.add_component(filt) ||
            (new_filter && !seq.add_component(new_filter)))
            return false;
        // The caller's value is replaced only after each step has succeeded.
        out = seq;
        return true;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

bool EdsData::decode(const Asn1Value& in) {
    try {
        // Components are read into locals first and the members assigned afterwards, so a
        // malformed value leaves the record as it was.
        Asn1Value f, filt, nf;
        long bits = 0;
        if (!in.first_component(f) || !f || !f.decode_int(bits)) return false;
        if (!in.next_component(f, filt) || !filt) return false;
        // Three components mean a change of filter, the third being the new one; with two there is
        // only the filter.
        if (in.num_comps() == 3 && !in.next_component(filt, nf)) return false;
        flags = f;
        filter = filt;
        if (nf) new_filter = nf;
        log_record_event = (bits & 1) ? 1 : 0;
        access_control_event = (bits & 2) ? 1 : 0;
        all_alarm_records = (bits & 4) ? 1 : 0;
        return true;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

// ---------------------------------------------------------------------------- EDSInterface

void EDSInterface::set_system_name(const Asn1Value& fdn) {
    system_name = fdn;
    // Only marks the built instance as outdated; the next call of target_class or target_instance
    // rebuilds it.
    isinit = false;
}

void EDSInterface::set_sap(MessageSAP* sap) {
    eds_sap = sap;
}

void EDSInterface::init() {
    // Gives errors raised while building the names a scope of their own, apart from the caller's.
    PMIException scope;
    try {
        Asn1Value dn;
        // Without a usable system name the instance starts from an empty SEQUENCE and consists of
        // just the two names added below.
        if (system_name && system_name.constructed())
            dn = system_name.copy();
        else
            dn.start_construct(TAG_SEQ, 0);
        // The system object's own name stays as it was: dn is a body of its own.
        if (add_rdn(dn, "2.9.3.5.7.11", "VX-MIS") && add_rdn(dn, EDR_MANAGER_NAMING, "EDRManager")) {
            dn.drop_encoding();
            // Reached only when both names were added, so oi does not receive a partial name.
            oi = dn;
        }
        Asn1Value c;
        if (c.encode_oid(TAG_CONT(0), Oid(EDR_MANAGER_CLASS))) oc = c;
    } catch (ExceptionType* x) {
        delete x;
    }
    // Set after a failed step too, so the build is not repeated until set_system_name clears the
    // mark.
    isinit = true;
}

const Asn1Value& EDSInterface::target_class() {
    if (!isinit) init();
    return oc;
}

const Asn1Value& EDSInterface::target_instance() {
    if (!isinit) init();
    return oi;
}

// Takes ownership of m. On each path that returns false, owned still holds the message and
// disposes of it, so callers must not touch m after the call.
bool EDSInterface::send(Message* m) {
    MessagePtr owned(m);
    if (!m || !eds_sap) return false;
    // The cast relies on m coming from the EDSMessageIf builders, which make M-ACTION requests.
    auto* req = static_cast<ActionReq*>(m);
    // Overwrites the placeholder class and instance the builder put in. Doing it at each send is
    // what lets a changed system name take effect.
    req->oc = target_class();
    req->oi = target_instance();
    if (!eds_sap->send(m, 2147483647L)) return false;
    // Must follow the successful send: from here on the message is no longer this function's to
    // delete.
    owned.release();
    return true;
}

bool EDSInterface::add_eds_entry(const Asn1Value& filter, const Asn1Value& user,
                                 const Address& target, const Asn1Value& efdName,
                                 const Asn1Value& gateway, const Asn1Value& duration,
                                 const Asn1Value& intervals, const Asn1Value& weekmask,
                                 const Asn1Value& bkupDestinations,
                                 const Asn1Value& activeDestination) {
    // Works on a copy so that the default below does not reach the caller's value. The gateway is
    // a mandatory part of an add message, so an absent one becomes ENUMERATED 0.
    Asn1Value gw = gateway;
    if (!gw) {
        bool ok = false;
        try {
            ok = gw.encode_enum(TAG_ENUM, 0);
        } catch (ExceptionType* x) {
            delete x;
        }
        if (!ok) {
            // Records a reason only when none is current, so that an earlier, more exact one is
            // kept.
            if (cur_except == NoException) PMIException::top()->set(new ResourceLimX);
            return false;
        }
    }
    if (eds_intf.is_on()) {
        eds_intf.print("******* Sending Add Message ********\n");
        show("******* Printing Duration Value  ********\n", duration);
        show("******* Printing Interval List ********\n", intervals);
        eds_intf.print("******* Printing Interval List End********\n");
        show("******* Printing Bkup Dest List Value ********\n", bkupDestinations);
    }
    // Uses the full form even when no schedule is given, unlike change and delete. Here gateway
    // comes before the schedule and efdName after it, while this function takes efdName first;
    // both have the same type, so the compiler would not notice a swap.
    return send_add_message(filter, user, target, gw, duration, intervals, weekmask,
                            bkupDestinations, efdName, activeDestination);
}

bool EDSInterface::change_eds_entry(const Asn1Value& filter, const Asn1Value& newFilter,
                                    const Asn1Value& user, const Address& target,
                                    const Asn1Value& efdName) {
    return send_change_message(filter, newFilter, user, target, efdName);
}

bool EDSInterface::change_eds_entry(const Asn1Value& filter, const Asn1Value& newFilter,
                                    const Asn1Value& user, const Address& target,
                                    const Asn1Value& efdName, const Asn1Value& duration,
                                    const Asn1Value& intervals, const Asn1Value& weekmask,
                                    const Asn1Value& bkupDestinations) {
    if (eds_intf.is_on()) eds_intf.print("Changing to \n");
    // The short form is chosen only when all four schedule values are absent. A single defined
    // one, such as a week mask alone, selects the full form.
    if (!duration && !intervals && !weekmask && !bkupDestinations)
        return send_change_message(filter, newFilter, user, target, efdName);
    if (eds_intf.is_on()) {
        eds_intf.print("******Sending Change Message*******\n");
        show("******Printing Interval List*******\n", intervals);
        eds_intf.print("******Printing Interval List End*******\n");
        show("******Printing WeekMask List*******\n", weekmask);
        eds_intf.print("******Printing WeekMask List End*******\n");
    }
    // In the full form efdName moves behind the schedule values, although this function receives
    // it before them.
    return send_change_message(filter, newFilter, user, target, duration, intervals, weekmask,
                               bkupDestinations, efdName);
}

bool EDSInterface::del_eds_entry(const Asn1Value& filter, const Asn1Value& user,
                                 const Address& target, const Asn1Value& efdName) {
    return send_del_message(filter, user, target, efdName);
}

bool EDSInterface::del_eds_entry(const Asn1Value& filter, const Asn1Value& user,
                                 const Address& target, const Asn1Value& efdName,
                                 const Asn1Value& duration, const Asn1Value& intervals,
                                 const Asn1Value& weekmask, const Asn1Value& bkupDestinations) {
    // The same choice as for a change: one schedule value is enough for the full form. The short
    // form leaves before the trace below.
    if (!duration && !intervals && !weekmask && !bkupDestinations)
        return send_del_message(filter, user, target, efdName);
    if (eds_intf.is_on()) {
        eds_intf.print("******Sending Delete Message*******\n");
        show("******Printing Interval List*******\n", intervals);
        eds_intf.print("******Printing Interval List End*******\n");
        show("******Printing WeekMask List*******\n", weekmask);
        eds_intf.print("******Printing WeekMask List End*******\n");
    }
    return send_del_message(filter, user, target, duration, intervals, weekmask,
                            bkupDestinations, efdName);
}

bool EDSInterface::send_add_message(const Asn1Value& filter, const Asn1Value& user,
                                    const Address& target, const Asn1Value& gateway,
                                    const Asn1Value& efdName) {
    Message* m = nullptr;
    // The && keeps send from running after a failed build, when m is null. After a successful one,
    // m belongs to send, which is why nothing is deleted here.
    return EDSMessageIf::build_add_message(m, filter, user, target, gateway, efdName) && send(m);
}

bool EDSInterface::send_add_message(const Asn1Value& filter, const Asn1Value& user,
                                    const Address& target, const Asn1Value& gateway,
                                    const Asn1Value& duration, const Asn1Value& intervals,
                                    const Asn1Value& weekmask, const Asn1Value& bkupDestinations,
                                    const Asn1Value& efdName, const Asn1Value& activeDestination) {
    Message* m = nullptr;
    // The overloads differ in their schedule arguments, and the builder receives these in the
    // order of this signature, with activeDestination last.
    return EDSMessageIf::build_add_message(m, filter, user, target, gateway, duration, intervals,
                                           weekmask, bkupDestinations, efdName,
                                           activeDestination) &&
           send(m);
}

bool EDSInterface::send_change_message(const Asn1Value& filter, const Asn1Value& newFilter,
                                       const Asn1Value& user, const Address& target,
                                       const Asn1Value& efdName) {
    Message* m = nullptr;
    // The old filter goes before the new one; the message carries both, so the receiver can tell
    // which entry is changing.
    return EDSMessageIf::build_change_message(m, filter, newFilter, user, target, efdName) &&
           send(m);
}

bool EDSInterface::send_change_message(const Asn1Value& filter, const Asn1Value& newFilter,
                                       const Asn1Value& user, const Address& target,
                                       const Asn1Value& duration, const Asn1Value& intervals,
                                       const Asn1Value& weekmask,
                                       const Asn1Value& bkupDestinations,
                                       const Asn1Value& efdName) {
    Message* m = nullptr;
    // False may come from the build or from the send; the caller gets no distinction from the
    // result itself.
    return EDSMessageIf::build_change_message(m, filter, newFilter, user, target, duration,
                                              intervals, weekmask, bkupDestinations, efdName) &&
           send(m);
}

bool EDSInterface::send_del_message(const Asn1Value& filter, const Asn1Value& user,
                                    const Address& target, const Asn1Value& efdName) {
    Message* m = nullptr;
    // A delete names its entry by filter, user, target and efdName, and carries neither a gateway
    // nor an active destination.
    return EDSMessageIf::build_delete_message(m, filter, user, target, efdName) && send(m);
}

bool EDSInterface::send_del_message(const Asn1Value& filter, const Asn1Value& user,
                                    const Address& target, const Asn1Value& duration,
                                    const Asn1Value& intervals, const Asn1Value& weekmask,
                                    const Asn1Value& bkupDestinations, const Asn1Value& efdName) {
    Message* m = nullptr;
    // Repeats the schedule and backups along with the entry's other values; still no gateway is
    // passed, as that belongs to add messages only.
    return EDSMessageIf::build_delete_message(m, filter, user, target, duration, intervals,
                                              weekmask, bkupDestinations, efdName) &&
           send(m);
}
