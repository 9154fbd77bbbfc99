// The event forwarding discriminator: its secretaries, instances, the forwarding of its
// definitions to the event distribution server and the sieve of that server's reports.
#include "mis/Efd.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "mis/ActionSecty.h"
#include "mis/Counter.h"
#include "mis/CreateReqXact.h"
#include "mis/DeleteReqXact.h"
#include "mis/Discrim.h"
#include "mis/InitConf.h"
#include "mis/MdrAccess.h"
#include "mis/OamAp.h"
#include "mis/OamMoi.h"
#include "mis/ObjMethMOC.h"
#include "mis/Pxact.h"
#include "mis/Repository.h"
#include "mis/Sched.h"
#include "mis/ServReq.h"
#include "mis/ZuzVxm.h"
#include "pmi/Asn1Tag.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/PMIException.h"
#include "pmi/Timer.h"

// Connects the secretaries of a forwarding discriminator to the event distribution server. A write
// passes from efdAttrSecty to EFD_MOI::invoke_moi as an EdsData entry; invoke_moi adds the
// schedule and backup values, and send_to_eds turns the entry into one message per destination
// address and frees it. An add that lacks its filter or destination is dropped and rebuilt later
// by resolve_add_pending. In the other direction, EfdOmniSieveQ takes active-destination reports
// and looks up their instance in the shared map live(). At start-up efd_callback has to load the
// secretaries, then the class implementation that names them, then compose the class.
Debug edr_debug("edr_debug", 0, stderr);
// Commands are told apart by their address, as invoke_secty does with this one, so the object's
// identity is the command. A copy of it would not be recognised.
const Command efd_deliver_event;
const char* const ACTIVE_DEST_EVENT_OID = "1.3.6.1.4.1.32473.2.2.2.1.105.10.1";

namespace {

const char* const EFD_OC_OID = "2.9.3.2.3.4";
const char* const EFD_OC_IMPL = "1.3.6.1.4.1.32473.3.2.4.2.10.45";
const char* const EFD_A_SECTY_OID = "1.3.6.1.2.1.32473.0.10.5022.4";
const char* const EFD_OC_ATTR_SECTY_OID = "1.3.6.1.4.1.32473.3.2.4.2.20.2";
const char* const EFD_INSTANCE_SECTY_OID = "1.3.6.1.2.1.32473.0.25.25";
const char* const EFD_OC_ACTION_SECTY_OID = "1.3.6.1.4.1.32473.3.2.4.2.30.1";
const char* const EFD_NAME_BINDING = "2.9.3.2.6.1";
const char* const PKG_AVAILABILITY = "2.9.3.2.4.22";
const char* const PKG_WEEKLY = "2.9.3.2.4.29";
const char* const PKG_DURATION = "2.9.3.2.4.26";
const char* const ATTRIBUTE_VALUE_CHANGE = "2.9.3.2.10.1";
const char* const ACTIVE_DESTINATION = "2.9.3.2.7.49";

const char* const DMI_DOC = X721_DOCUMENT_NAME;
const char* const TOP_DOCUMENT = X721_DOCUMENT_NAME;
const char* const DOC_VX = "VX";

const char* const MANAGED_OBJECT_CLASS = "2.9.3.2.7.60";

// The sieve's filter, or { item : equality : { managedObjectClass,
// eventForwardingDiscriminator } }: events of forwarding discriminators.
Asn1Value efd_sieve_filter() {
    // Built from the inside outwards: the assertion first, then the item [8] around it, then the
    // or [10]. An or with a single item matches exactly what that item matches. If any step fails
    // the caller gets an empty value.
    Asn1Value ava, item, any, id, value;
    if (!id.encode_oid(TAG_CONT(0), Oid(MANAGED_OBJECT_CLASS)) || !value.encode_oid(TAG_CONT(0), Oid(EFD_OC_OID)) ||
        !ava.start_construct(TAG_CONT(0), 0) || !ava.add_component(id) || !ava.add_component(value) ||
        !item.start_construct(TAG_CONT(8), 0) || !item.add_component(ava) || !any.start_construct(TAG_CONT(10), 0) ||
        !any.add_component(item))
        return Asn1Value();
    return any;
}

// The local index 1 given to the destination here is the number that efdAttrSecty::read and write
// test for. The table is passed on without a length, so the empty row has to stay last.
const AttrSectyInfoMap efdSectyInfoMap[] = {{DMI_DOC, "destination", 1}, {"", "", kNoIndex}};

// The identifiers registered here are the same constants that load_efd_sectys stores beside the
// secretary names. The two uses have to stay in step, or a name would lead to an identifier that
// has no registration.
AttrSectyRegistry efdSectyRegistry(Oid(EFD_A_SECTY_OID), &efdAttrSecty::new_secty, nullptr, efdSectyInfoMap);
AttrSectyRegistry efdOCSectyRegistry(Oid(EFD_OC_ATTR_SECTY_OID), nullptr, nullptr, nullptr);
InstanceSectyRegistry efdInstanceSectyRegistry(Oid(EFD_INSTANCE_SECTY_OID), &efdInstanceSecty::new_secty, nullptr);
ActionSectyRegistry efdActionSecty(Oid(EFD_OC_ACTION_SECTY_OID), nullptr, nullptr, nullptr);
InitConf efdInit(efd_callback, nullptr, "efd", 8, INIT_KEY_EFD);

// Records an error only when none is current, so the first cause survives while a failure travels
// up through several callers. It returns false in every case, which lets callers write the report
// and the return as one statement.
bool resource_limit() {
    if (!om_error_current()) om_fail(new ResourceLimX);
    return false;
}

// Keeps an earlier error just as resource_limit does. The text goes through "%s", so a percent
// sign in it is not taken as a format.
bool invalid(const char* why) {
    if (!om_error_current()) om_fail(new InvalidX("%s", why));
    return false;
}

// The BER of a value, its outer tag made [2]: full names compare whatever they are tagged.
std::string name_key(const Asn1Value& fdn) {
    // An empty result stands for a name that is empty or cannot be encoded. The constructor of
    // EFD_MOI does not register such a key, so a lookup with it finds nothing.
    if (!fdn) return std::string();
    try {
        // The retagging is done on a copy because the caller's name must keep its own tag. It is
        // still used in messages afterwards.
        Asn1Value c = fdn.copy();
        if (!c || !c.retag(TAG_CONT(2))) return std::string();
        DataUnit b(c);
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(b)), b.size());
    } catch (ExceptionType* e) {
        delete e;
        return std::string();
    }
}

// Unlike name_key this leaves the outer tag in the result, so two values compare equal only when
// their tags agree as well as their contents.
std::string ber_of(const Asn1Value& v) {
    DataUnit b(v);
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(b)), b.size());
}

// The map is built on first use and so does not depend on the order of static initialization. It
// does not own the instances: the constructor of EFD_MOI enters the plain pointer and the
// destructor takes it out.
std::map<std::string, EFD_MOI*>& live() {
    static std::map<std::string, EFD_MOI*> m;
    return m;
}

// Set in resolve_add_pending, when the first instance with a backup list has its filter and
// destination ready.
EfdOmniSieveQ* the_sieve = nullptr;

bool is_oid(const Asn1Value& v) {
    return v && !v.constructed() && v.tag() == TAG_OID;
}

// The addresses of a destination: itself when it is one OBJECT IDENTIFIER, else its
// components in order until an empty one.
bool addresses(const Asn1Value& dest, std::vector<Asn1Value>& out) {
    // The addresses are appended and `out` is not cleared first. may_activate relies on this to
    // gather the backups and the destination in one list with two calls.
    try {
        // A primitive value goes into the list as it stands, whatever its tag, and is not tested
        // for being empty. The loops over the result therefore check each element themselves.
        if (is_oid(dest) || !dest.constructed()) {
            out.push_back(dest);
            return true;
        }
        Asn1Value c;
        // c serves both as the position to continue from and as the place for the next component.
        for (bool more = dest.first_component(c); more && c; more = dest.next_component(c, c)) out.push_back(c);
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return resource_limit();
    }
}

// Adds, changes and deletes all take their target from here, so one address gives the same target
// in every message about it.
Address target_of(const Asn1Value& address) {
    return Address(Address::PRIM, 4, DataUnit(address).copy());
}

// Prepares an address for use as the active destination of an entry. It works on a copy because
// the caller still needs the address with its own tag to build the target.
bool retagged_11(const Asn1Value& address, Asn1Value& out) {
    try {
        out = address.copy();
        if (!out || !out.retag(TAG_CONT(11))) return resource_limit();
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return resource_limit();
    }
}

// Builds SEQUENCE { INTEGER flags, GraphicString "root" }. The length 4 leaves out the terminating
// zero of kRoot. The result is false as soon as one step fails, and no error is recorded here, so
// the caller has to do that.
bool user_value(long flags, Asn1Value& user) {
    Asn1Value f, root;
    static const char kRoot[] = "root";
    return user.start_construct(TAG_SEQ, 0) && f.encode_int(TAG_INT, flags) &&
           root.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(kRoot), 4) &&
           user.add_component(f) && user.add_component(root);
}

}  // namespace

// ---------------------------------------------------------------------------
// "efd-attr"

efdAttrSecty::efdAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl)
    : AttrSecty(moi, above, tmpl) {
    // EFD_MOI::remember_secty and the repository entries in load_efd_sectys use this same text, so
    // the name can only be changed in all of these places together.
    DataUnit name(const_cast<char*>("efd-attr"));
    set_name(name);
}

AttrSecty* efdAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl) {
    return om_build<efdAttrSecty>(moi, above, tmpl);
}

bool efdAttrSecty::call_moi(void* parm, const Command& cmd, void* arg) {
    return moi().invoke_moi(parm, cmd, arg);
}

// True means that the command was known, not that anything was filed: the result of deliver_event
// is dropped. A discriminator without a destination therefore does not make call_secty record a
// resource error.
bool efdAttrSecty::invoke_secty(void*, const Command& cmd, void* arg) {
    if (&cmd != &efd_deliver_event) return false;
    deliver_event(static_cast<EventReq*>(arg));
    return true;
}

bool efdAttrSecty::load_dest() {
    if (asn_dest) return true;
    // The one attribute of the one sub-secretary ("persist-attr").
    if (!subread(0, 0, asn_dest)) return resource_limit();
    return true;
}

// An attribute with another local index is answered with true and `out` left untouched. The
// destination is read from the secretary below once and then served from asn_dest, which write
// keeps up to date.
bool efdAttrSecty::read(const AttrSectyInfo& info, Asn1Value& out) {
    if (info.local != 1) return true;
    if (!asn_dest && !subread(info, asn_dest)) return resource_limit();
    out = asn_dest;
    return true;
}

bool efdAttrSecty::write(const AttrSectyInfo& info, const Asn1Value& value) {
    // The distribution server hears of a destination only once it is stored.
    if (!subwrite(info, value)) return resource_limit();
    if (info.local != 1) return true;
    // Whether a destination was known before decides between an add and a change. The entry must
    // be built before asn_dest is overwritten, since a change carries the old value and the new
    // one. Example: A, then B written gives an entry with A as filter and B as new_filter. The
    // filter fields carry destinations here, and invoke_moi treats them so when this secretary is
    // the sender.
    bool first = !asn_dest;
    EdsData* entry = first ? new (std::nothrow) EdsData(value, 0, 0, 0)
                           : new (std::nothrow) EdsData(asn_dest, value, 0, 0, 0);
    // Has to come before call_moi: for an add, EFD_MOI reads the destination back through
    // get_asn_dest, and an old or empty value there would send the wrong addresses or none.
    asn_dest = value;
    if (!entry) return resource_limit();
    // The cast to AttrSecty* fixes the address that is passed as void*. invoke_moi makes the same
    // cast before comparing, and without it the two pointers could differ for the same object. The
    // entry belongs to invoke_moi from here on.
    call_moi(static_cast<AttrSecty*>(this), first ? add_to_eds : change_in_eds, entry);
    return true;
}

// The event itself is not used. The work is to add a copy of each destination address to the list,
// and false means that no destination is known or its addresses could not be taken apart.
bool efdAttrSecty::deliver_event(EventReq*) {
    oam_info.print("efdattrsecty: Would now deliver events\n");
    if (!asn_dest) return false;
    std::vector<Asn1Value> list;
    if (!addresses(asn_dest, list)) return false;
    for (const Asn1Value& a : list) {
        DataUnit b = DataUnit(a).copy();
        add_vxm_dest_list(4, b);
    }
    return true;
}

// Has two ways of working. A destination change withdraws the old addresses and registers the new
// ones; every other case goes through the addresses of `subject` and sends one message for each.
// Both stop at the first message that fails, and the messages already sent stay in effect.
void efdAttrSecty::send_to_eds(EDSInterface::EdsAppOperation op, EdsData* entry, Asn1Value& subject,
                               Asn1Value& efdName, Asn1Value& activeDestination, AttrChange change,
                               Asn1Value& gateway) {
    // Frees the entry on every way out, including the early returns below. Callers must not touch
    // the entry after the call, even when nothing was sent.
    struct Owner {
        EdsData* e;
        ~Owner() { delete e; }
    } own{entry};
    if (!entry || !subject) return;
    if (!efdName) {
        edr_debug.print("efdAttrSecty::send_to_eds called with out fdn\n");
        return;
    }
    PMIException frame;
    // Held as separate values because backups may be emptied further down, depending on whether
    // the destination is one address or a list.
    Asn1Value duration = entry->duration, intervals = entry->intervals, weekmask = entry->weekmask,
              backups = entry->bkupDestinations, none;
    bool schedule = change == SCHEDULE_CHANGE || change == BKUP_DEST_CHANGE;

    // Here `subject` is the filter, and the entry holds the old destination in filter and the new
    // one in new_filter. Every old address is deleted before any new one is added. Example: {A, B}
    // changed to {B, C} sends delete A, delete B, add B, add C, so B, which is in both lists, ends
    // up registered with the present schedule.
    if (op == EDSInterface::EDS_CHANGE && change == DESTINATION_CHANGE) {
        std::vector<Asn1Value> olds, news;
        if (!addresses(entry->filter, olds)) return;
        for (const Asn1Value& a : olds) {
            if (!a) break;
            if (!EDSInterface::del_eds_entry(subject, none, target_of(a), efdName)) {
                edr_debug.print("deleting a destnation component failed\n");
                return;
            }
        }
        // Backups go along only with a destination that is a single OBJECT IDENTIFIER. For a list
        // they are left out, as in the general case below.
        if (!is_oid(entry->new_filter)) backups = Asn1Value();
        if (!addresses(entry->new_filter, news)) return;
        for (const Asn1Value& a : news) {
            if (!a) break;
            Asn1Value active;
            // Each new address is entered as its own active destination, retagged [11].
            if (!retagged_11(a, active)) return;
            if (!EDSInterface::add_eds_entry(subject, none, target_of(a), efdName, gateway, duration, intervals,
                                             weekmask, backups, active)) {
                edr_debug.print("adding a destnation component failed\n");
                return;
            }
        }
        return;
    }

    Asn1Value user;
    if (!user_value(entry->flag_bits(), user)) {
        resource_limit();
        return;
    }
    if (edr_debug.is_on())
        edr_debug.print("send_to_eds: op %d change %d flags %ld\n", static_cast<int>(op), static_cast<int>(change),
                        entry->flag_bits());
    std::vector<Asn1Value> list;
    if (!addresses(subject, list)) return;
    // A list of one address still counts as several, because the test looks at the form of the
    // value and not at the number of components. Such a destination is sent without backups.
    bool several = !is_oid(subject);
    if (several) backups = Asn1Value();
    for (const Asn1Value& a : list) {
        if (!a) break;
        Address target = target_of(a);
        bool ok = true;
        const char* failure = "";
        switch (op) {
            // An add takes one of three forms. A single address carries schedule, backups and the
            // caller's active destination. An address from a list carries the schedule and itself
            // as active destination when the change kind asks for the schedule. Otherwise it
            // carries only the duration, with empty values for the rest.
            case EDSInterface::EDS_ADD: {
                failure = "add efd target failed\n";
                if (!several) {
                    ok = EDSInterface::add_eds_entry(entry->filter, user, target, efdName, gateway, duration,
                                                     intervals, weekmask, backups, activeDestination);
                } else if (schedule) {
                    Asn1Value active;
                    if (!retagged_11(a, active)) return;
                    ok = EDSInterface::add_eds_entry(entry->filter, user, target, efdName, gateway, duration,
                                                     intervals, weekmask, backups, active);
                } else {
                    ok = EDSInterface::add_eds_entry(entry->filter, user, target, efdName, gateway, duration,
                                                     none, none, none, none);
                }
                break;
            }
            case EDSInterface::EDS_CHANGE:
                // For a schedule or backup change the longer call also passes duration, intervals,
                // week mask and backups. For a filter change the shorter call is enough, as old
                // and new filter are in the entry.
                if (schedule) {
                    failure = several ? "changing intervals for the dest failed\n"
                                      : "changing intervals for the destination failed\n";
                    ok = EDSInterface::change_eds_entry(entry->filter, entry->new_filter, user, target, efdName,
                                                        duration, intervals, weekmask, backups);
                } else {
                    failure = "change efd target failed\n";
                    ok = EDSInterface::change_eds_entry(entry->filter, entry->new_filter, user, target, efdName);
                }
                break;
            case EDSInterface::EDS_DELETE:
                if (schedule) {
                    failure = several ? "deleting intervals for the dest failed\n"
                                      : "Deleting intervals for the destination failed\n";
                    ok = EDSInterface::del_eds_entry(entry->filter, user, target, efdName, duration, intervals,
                                                     weekmask, backups);
                } else {
                    failure = "delete efd target failed\n";
                    ok = EDSInterface::del_eds_entry(entry->filter, user, target, efdName);
                }
                break;
        }
        // The remaining addresses are skipped after a failure. The text printed was chosen before
        // the call, so it names the operation that failed.
        if (!ok) {
            edr_debug.print("%s", failure);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// "efd-instance"

const Oid efdInstanceSecty::efd_counter_oid("1.3.6.1.2.1.32473.0.12.1000.9");

efdInstanceSecty::efdInstanceSecty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t> indices)
    : PersistInstanceSecty(cls, impl, std::move(indices)) {}

InstanceSecty* efdInstanceSecty::new_secty(ObjMethMOC& cls, const Oid& impl, std::vector<uint32_t>& indices) {
    auto* s = om_build<efdInstanceSecty>(cls, impl, indices);
    // Making this secretary also marks the class as a whole, so the effect reaches beyond the one
    // object returned.
    if (s) cls.persistent_containment = 1;
    return s;
}

ObjMethMOI* efdInstanceSecty::new_instance(const ObjMethCreate& create, LookupData& ld) {
    // availabilityStatusPackage is present exactly when a scheduling package is.
    if (create.params && !create.params->pack_status.empty()) {
        // A reference into the request's own parameters: what is changed here is what
        // PersistInstanceSecty::new_instance sees below. It must therefore happen before that
        // call.
        std::vector<unsigned char>& st = create.params->pack_status;
        // Here -1 means that the class does not have the package. pack_status runs parallel to the
        // package table, and the loop also stops at its end in case it is shorter.
        long avail = -1, weekly = -1, duration = -1;
        const Oid a(PKG_AVAILABILITY), w(PKG_WEEKLY), d(PKG_DURATION);
        for (uint32_t k = 0; k < cls.packages.count && k < st.size(); ++k) {
            const Oid& p = cls.packages.elems[k].oid;
            if (p == a) avail = k;
            if (p == w) weekly = k;
            if (p == d) duration = k;
        }
        if (avail >= 0) {
            // A status of 2 on either scheduling package makes the availability package 2, and
            // otherwise it becomes 0, whatever the request said. Example: weekly 2 and duration 0
            // give 2; weekly 0 and duration 0 give 0.
            bool scheduled = (weekly >= 0 && st[weekly] == 2) || (duration >= 0 && st[duration] == 2);
            st[avail] = scheduled ? 2 : 0;
        }
    }
    return PersistInstanceSecty::new_instance(create, ld);
}

bool efdInstanceSecty::auto_sup_oi(CreateReqXact*, Asn1Value& out) {
    if (!ManagedObjectInstance::systemMOI) return invalid("no system object");
    out = ManagedObjectInstance::systemMOI->fdn();
    return true;
}

// Reading the counter, making the name and stepping the counter happen in one transaction. The
// name is handed out only when that transaction reports success, so a caller does not get a name
// whose counter step was not committed.
bool efdInstanceSecty::auto_name(CreateReqXact*, Asn1Value& out) {
    if (!PlatformCounter) return OM_FAIL_INVALID("PlatformCounter");
    Asn1Value made;
    bool ok = pxact_own_transaction(
        [&] {
            U32 n = PlatformCounter->counter(efd_counter_oid);
            // The returned number alone does not show a failed read, so the current error is
            // checked before n is used.
            if (om_error_current()) return false;
            // On the first use there is no counter yet. It is created as 0 and the first name
            // becomes EFD_AUTO_00000000.
            if (n == U32_NO_COUNTER) {
                if (!PlatformCounter->update(efd_counter_oid, 0u))
                    return OM_FAIL_INVALID("PlatformCounter->update(efd_counter_oid, 0)");
                n = 0;
            }
            // Past this point the next value would read as "no counter" and the names
            // would start again.
            if (n > LAST_COUNTER) return OM_FAIL_INVALID("automatic EFD names are used up");
            char buf[32];
            // The precision .8 pads with zeros to eight hexadecimal digits, so 26 gives
            // EFD_AUTO_0000001A. Every name is 17 characters long and fits the buffer with its
            // terminating zero.
            std::snprintf(buf, sizeof buf, "EFD_AUTO_%-8.8X", static_cast<unsigned>(n));
            if (!made.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(buf), std::strlen(buf)))
                return OM_FAIL_INVALID("av.encode_octets(TAG_GRAPHSTR, buf)");
            if (!PlatformCounter->increment(efd_counter_oid))
                return OM_FAIL_INVALID("PlatformCounter->increment(efd_counter_oid)");
            return true;
        },
        "commit of the automatic EFD name counter");
    if (ok) out = made;
    return ok;
}

// ---------------------------------------------------------------------------
// EFD_MOI

EFD_MOI::EFD_MOI(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
                 const Oid& nb, const LocalMOC& oc, const DataUnit& packages, const Puid& puid)
    : ObjMethMOI(cls, fdn, ava, parent, nb, oc, packages, puid), efd_name_(fdn.copy()) {
    // A later instance with the same name takes over the map entry. The destructor of the earlier
    // one leaves it alone, because it erases the entry only while it still points to itself.
    std::string k = name_key(efd_name_);
    if (!k.empty()) live()[k] = this;
}

EFD_MOI::~EFD_MOI() {
    std::string k = name_key(efd_name_);
    auto it = live().find(k);
    if (it != live().end() && it->second == this) live().erase(it);
    // The callback holds a plain pointer to this instance, so it must be cut before the instance
    // is gone.
    if (discrim_secty) discrim_secty->pending_add_cb = Callback();
    if (add_pending_) {
        // The retry may still wait in the timer queue or, expired, in the run queue.
        const Timer retry(1000, 0, &EFD_MOI::resolve_add_pending_cb, this);
        purge_timer(retry);
        sched_q.purge(retry.callback);
        return;
    }
    if (!discrim_secty || !efd_secty) return;
    PMIException frame;
    Asn1Value f, d, none;
    filter(f);
    destination(d);
    // With a scheduling secretary the delete repeats the schedule and backups. An empty
    // destination needs no test in this branch, since send_to_eds then frees the entry and sends
    // nothing.
    if (sched_secty) {
        Asn1Value backups;
        if (bkup_secty) backups = bkup_secty->get_bkup_dest_list();
        auto* e = new (std::nothrow) EdsData(f, 0, 0, 0, Asn1Value(), sched_secty->get_intervals_of_day(),
                                             sched_secty->get_weekmask(), backups);
        if (!e) return;
        if (sched_secty->get_start_time() && sched_secty->get_stop_time())
            e->set_duration(sched_secty->get_start_time(), sched_secty->get_stop_time());
        efdAttrSecty::send_to_eds(EDSInterface::EDS_DELETE, e, d, efd_name_, none, efdAttrSecty::SCHEDULE_CHANGE,
                                  none);
    } else if (f && d) {
        auto* e = new (std::nothrow) EdsData(f, 0, 0, 0);
        if (!e) return;
        efdAttrSecty::send_to_eds(EDSInterface::EDS_DELETE, e, d, efd_name_, none, efdAttrSecty::NO_ATTR_CHANGE,
                                  none);
    }
    // Drops any error of the delete messages: the instance is going away whether or not the
    // distribution server could be told.
    frame.set(nullptr);
}

ObjMethMOI* EFD_MOI::make(const ObjMethMOC& cls, const Asn1Value& fdn, const Asn1Value& ava, const Puid& parent,
                          const Oid& nb, const LocalMOC& oc, const DataUnit& packages, const Puid& identity) {
    auto* m = new (std::nothrow) EFD_MOI(cls, fdn, ava, parent, nb, oc, packages, identity);
    if (!m) {
        om_fail(new ResourceLimX);
        return nullptr;
    }
    // An error raised during construction stays current and the object is returned without its
    // secretaries registered.
    if (om_error_current()) return m;
    // Must come before load_values, which works through the secretary pointers that registration
    // fills in by way of remember_secty.
    m->do_registration();
    // Only an instance loaded from the store already has an identity. A new one has no stored
    // values to read.
    if (identity.value().size() > 0) m->load_values();
    return m;
}

void EFD_MOI::load_values() {
    // Errors here only leave values unknown; they are read again when asked for.
    PMIException frame;
    // Receives results that nobody looks at. The reads below are made so that the secretaries hold
    // their values afterwards.
    Asn1Value v;
    // The stored rows first: the secretaries read from them.
    for (uint32_t k = 0; k < cls.attrs.count; ++k) {
        fetch(cls.attrs.elems[k], Callback());
        frame.set(nullptr);
    }
    // Destination, schedule and backups are read ahead of the discriminator, because its read can
    // lead to resolve_add_pending, which builds the whole entry from them.
    if (efd_secty) efd_secty->load_dest();
    if (sched_secty) {
        sched_secty->read_attr(SchedulingPkgs::START, v);
        sched_secty->read_attr(SchedulingPkgs::STOP, v);
        sched_secty->read_attr(SchedulingPkgs::WEEKMASK, v);
    }
    if (bkup_secty) {
        bkup_secty->read_attr(BkupDestinationAttrSecty::ACTIVE, v);
        bkup_secty->read_attr(BkupDestinationAttrSecty::BACKUPS, v);
    }
    frame.set(nullptr);
    // The discriminator's first read loads its states and, when they differ from its
    // sieve's, registers the entries again (resolve_add_pending).
    if (discrim_secty) discrim_secty->read_attr(DiscrimSieve::CONSTRUCT, v);
    frame.set(nullptr);
}

bool EFD_MOI::filter(Asn1Value& f) {
    if (!discrim_secty) return false;
    f = discrim_secty->get_asn_filter();
    return !!f;
}

bool EFD_MOI::destination(Asn1Value& d) {
    if (!efd_secty) return false;
    d = efd_secty->get_asn_dest();
    return !!d;
}

bool EFD_MOI::gateway(Asn1Value& gw) {
    gw = Asn1Value();
    // Looks for the text in the encoded naming attribute. This works without decoding because a
    // primitive BER string holds its characters unchanged and in one piece. An empty gw means no
    // gateway, and false is returned only when the marker could not be encoded.
    std::string naming = ber_of(ava());
    if (naming.find("CORBAGateway") == std::string::npos) return true;
    if (!gw.encode_enum(TAG_ENUM, 1)) return resource_limit();
    return true;
}

void EFD_MOI::send_add(EdsData* entry) {
    Asn1Value gw, d;
    if (!gateway(gw)) {
        delete entry;
        return;
    }
    // The result can be ignored: with no destination d is empty, and send_to_eds then frees the
    // entry without sending. The entry is given up on both ways out of this method.
    destination(d);
    efdAttrSecty::send_to_eds(EDSInterface::EDS_ADD, entry, d, efd_name_, active_dest, efdAttrSecty::NO_ATTR_CHANGE,
                              gw);
}

// While the flag is set, further calls do not post another timer. The flag also makes invoke_moi
// drop further adds and tells the destructor that a retry has to be purged.
void EFD_MOI::postpone() {
    if (add_pending_) return;
    add_pending_ = 1;
    post_timer(Timer(1000, 0, &EFD_MOI::resolve_add_pending_cb, this));
}

static const char* command_name(const Command& cmd) {
    if (&cmd == &use_eds_check) return "use_eds_check";
    if (&cmd == &add_to_eds) return "add_to_eds";
    if (&cmd == &change_in_eds) return "change_in_eds";
    if (&cmd == &delete_from_eds) return "delete_from_eds";
    if (&cmd == &discriminator_match) return "discriminator_match";
    if (&cmd == &ObjMethMOI::register_attribute_secretary) return "register_attribute_secretary";
    return "?????";
}

// Receives what the secretaries send. For the three entry commands `arg` is an EdsData that this
// method takes over: each branch either passes it to send_add or send_to_eds, which free it, or
// deletes it. For the other commands entry stays null.
bool EFD_MOI::invoke_moi(void* sender, const Command& cmd, void* arg) {
    edr_debug.print("EFD-invoke_moi:: %s\n", command_name(cmd));
    const bool entry_cmd = &cmd == &add_to_eds || &cmd == &change_in_eds || &cmd == &delete_from_eds;
    EdsData* entry = entry_cmd ? static_cast<EdsData*>(arg) : nullptr;
    // The sender decides what the entry's fields mean, so it is compared with the known
    // secretaries through the same cast to AttrSecty* that the sender used. The added test of
    // sender in the branches below keeps a null sender from matching a secretary that is absent,
    // as both pointers would be null.
    void* const from_efd = efd_secty ? static_cast<AttrSecty*>(efd_secty) : nullptr;
    void* const from_discrim = discrim_secty ? static_cast<AttrSecty*>(discrim_secty) : nullptr;
    void* const from_sched = sched_secty ? static_cast<AttrSecty*>(sched_secty) : nullptr;
    if (entry) {
        if (sched_secty) {
            // The duration is set only when start and stop time are both known. Intervals and week
            // mask replace what the sender put in the entry only when they are not empty.
            if (sched_secty->get_start_time() && sched_secty->get_stop_time()) {
                entry->set_duration(sched_secty->get_start_time(), sched_secty->get_stop_time());
                edr_debug.print(" EFD_MOI:: invoke_moi: printing duration values \n");
            }
            if (sched_secty->get_intervals_of_day()) entry->intervals = sched_secty->get_intervals_of_day();
            if (sched_secty->get_weekmask()) entry->weekmask = sched_secty->get_weekmask();
        }
        if (bkup_secty && bkup_secty->get_bkup_dest_list()) {
            entry->activeDestination = bkup_secty->get_active_dest();
            entry->bkupDestinations = bkup_secty->get_bkup_dest_list();
            edr_debug.print("EFD_MOI:: invoke_moi: Got Bkup Destination values \n");
        }
    }
    Asn1Value f, d, none;
    if (&cmd == &use_eds_check) return true;
    if (&cmd == &add_to_eds) {
        // While an add is waiting, this entry is not needed: resolve_add_pending builds a new one
        // from the values that hold at that time.
        if (add_pending_ || !entry) {
            delete entry;
            return true;
        }
        if (sender == from_efd && sender) {
            if (filter(f)) {
                // The destination secretary put its destination into this field. It is replaced by
                // the real filter, and send_add fetches the destination itself.
                entry->filter = f;
                ++add_counts().at_once;
                send_add(entry);
            } else {
                delete entry;
                ++add_counts().postponed;
                postpone();
            }
        } else if (sender == from_discrim && sender) {
            // From the discriminator the entry is sent with the filter it brought, so only the
            // destination can be missing here.
            if (destination(d)) {
                ++add_counts().at_once;
                send_add(entry);
            } else {
                delete entry;
                ++add_counts().postponed;
                postpone();
            }
        } else {
            ++add_counts().at_once;
            send_add(entry);
        }
        return true;
    }
    if (&cmd == &change_in_eds) {
        if (!entry) return true;
        // A locked discriminator sends no changes. Nothing is lost by dropping the entry, because
        // the new value is held by its secretary and a later add reads it from there.
        if (!discrim_secty || discrim_secty->get_admin_state() == ADMIN_LOCKED) {
            delete entry;
            return true;
        }
        // The entry has one pair of old and new values, and `subject` supplies the other half. For
        // a destination change the pair holds destinations and the subject is the filter; for a
        // filter change it is the other way round. For a schedule change the filter is put into
        // the entry and the subject is the destination.
        if (sender == from_efd && sender && filter(f)) {
            efdAttrSecty::send_to_eds(EDSInterface::EDS_CHANGE, entry, f, efd_name_, active_dest,
                                      efdAttrSecty::DESTINATION_CHANGE, none);
        } else if (sender == from_discrim && sender && destination(d)) {
            efdAttrSecty::send_to_eds(EDSInterface::EDS_CHANGE, entry, d, efd_name_, active_dest,
                                      efdAttrSecty::FILTER_CHANGE, none);
        } else if (sender == from_sched && sender && filter(f)) {
            entry->filter = f;
            destination(d);
            efdAttrSecty::send_to_eds(EDSInterface::EDS_CHANGE, entry, d, efd_name_, active_dest,
                                      efdAttrSecty::SCHEDULE_CHANGE, none);
        } else {
            delete entry;
        }
        return true;
    }
    if (&cmd == &delete_from_eds) {
        if (!entry) return true;
        // An unknown destination leaves d empty. send_to_eds then frees the entry and sends
        // nothing.
        destination(d);
        if (sender == from_sched && sender) {
            if (filter(f)) {
                entry->filter = f;
                efdAttrSecty::send_to_eds(EDSInterface::EDS_DELETE, entry, d, efd_name_, active_dest,
                                          efdAttrSecty::SCHEDULE_CHANGE, none);
            } else {
                delete entry;
            }
        } else {
            efdAttrSecty::send_to_eds(EDSInterface::EDS_DELETE, entry, d, efd_name_, none,
                                      efdAttrSecty::NO_ATTR_CHANGE, none);
        }
        return true;
    }
    if (&cmd == &discriminator_match) {
        // A matched event goes on to "efd-attr" as efd_deliver_event, where
        // efdAttrSecty::deliver_event files the destination addresses.
        if (call_secty(sender, efd_deliver_event, arg)) return true;
        return resource_limit();
    }
    if (&cmd == &ObjMethMOI::register_attribute_secretary) return remember_secty(sender, arg);
    return false;
}

bool EFD_MOI::call_secty(void* sender, const Command& cmd, void* arg) {
    if (!efd_secty) return false;
    if (!efd_secty->invoke_secty(sender, cmd, arg)) return resource_limit();
    return true;
}

bool EFD_MOI::remember_secty(void* secretary, void* name) {
    edr_debug.print("EFD-remember_secty:: s=%p, parm=%p\n", secretary, name);
    if (!secretary || !name) return true;
    // The pointer must have been an OmSecty* when it was turned into void*. The dynamic_casts
    // below then give null for a secretary of another type under a known name, and the rest of the
    // class treats null as absent. Unknown names are accepted and ignored.
    auto* s = static_cast<OmSecty*>(secretary);
    const char* n = static_cast<const char*>(name);
    if (std::strcmp(n, "efd-attr") == 0) {
        efd_secty = dynamic_cast<efdAttrSecty*>(s);
        edr_debug.print("EFD_MOI:: remember_secty : efd_attr\n");
    } else if (std::strcmp(n, "discrim-attr") == 0) {
        discrim_secty = dynamic_cast<DiscriminatorAttrSecty*>(s);
        // Lets the discriminator secretary start resolve_add_pending itself instead of waiting for
        // the timer.
        if (discrim_secty) discrim_secty->pending_add_cb = Callback(&EFD_MOI::resolve_add_pending_cb, this);
        edr_debug.print("EFD_MOI:: remember_secty: discrim-attr \n");
    } else if (std::strcmp(n, "scheduling-pkgs-attr") == 0) {
        sched_secty = dynamic_cast<SchedulingPkgsAttrSecty*>(s);
        edr_debug.print("EFD_MOI:: remember_secty: scheduling pkgs \n");
    } else if (std::strcmp(n, "bkup-destination-attr") == 0) {
        bkup_secty = dynamic_cast<BkupDestinationAttrSecty*>(s);
        edr_debug.print("EFD_MOI:: remember_secty : BkupDestination \n");
    }
    return true;
}

void EFD_MOI::resolve_add_pending_cb(void* instance, void*) {
    if (instance) static_cast<EFD_MOI*>(instance)->resolve_add_pending();
}

EfdOmniSieveQ* EFD_MOI::bkup_sieve() {
    return the_sieve;
}

void EFD_MOI::resolve_add_pending() {
    PMIException frame;
    Asn1Value f, d, v;
    // Values not read since the instance was loaded are read now.
    if (discrim_secty && !discrim_secty->get_asn_filter()) discrim_secty->read_attr(DiscrimSieve::CONSTRUCT, v);
    if (efd_secty) efd_secty->load_dest();
    frame.set(nullptr);
    // The order of the chain matters further down: true means that f and d are filled and that
    // discrim_secty is not null, as filter() fails without it. The distribution server must also
    // be available, or the add waits for another round.
    bool ready = filter(f) && efd_secty && EDSInterface::is_available() && destination(d);
    if (!ready) {
        // postpone does nothing while the flag is set, so it has to be cleared for the next timer
        // to be posted.
        add_pending_ = 0;
        postpone();
        return;
    }
    add_pending_ = 0;
    // Cleared before it is read again, so that an instance without a backup list does not send an
    // active destination left from an earlier round.
    active_dest = Asn1Value();
    Asn1Value intervals, weekmask, backups;
    if (sched_secty) {
        intervals = sched_secty->get_intervals_of_day();
        weekmask = sched_secty->get_weekmask();
    }
    if (bkup_secty && bkup_secty->get_bkup_dest_list()) {
        backups = bkup_secty->get_bkup_dest_list();
        active_dest = bkup_secty->get_active_dest();
        // One sieve serves every discriminator: a report is acted on once.
        if (!the_sieve) {
            Asn1Value sf = efd_sieve_filter();
            the_sieve = new (std::nothrow) EfdOmniSieveQ(OPER_ENABLED, ADMIN_UNLOCKED, sf);
        }
        edr_debug.print("EFD_MOI::resolve_add_pending -- bkup_dest_list value \n");
    }
    auto* entry = new (std::nothrow) EdsData(f, 0, 0, 0, Asn1Value(), intervals, weekmask, backups);
    if (!entry) return;
    bool scheduled = false;
    if (sched_secty && sched_secty->get_start_time() && sched_secty->get_stop_time()) {
        entry->set_duration(sched_secty->get_start_time(), sched_secty->get_stop_time());
        scheduled = true;
    }
    // A discriminator that is not unlocked registers nothing and posts no further retry. The flag
    // is already cleared, so the next add command is handled in the normal way.
    if (discrim_secty->get_admin_state() != ADMIN_UNLOCKED) {
        delete entry;
        return;
    }
    Asn1Value gw, none;
    if (!gateway(gw)) {
        delete entry;
        return;
    }
    efdAttrSecty::AttrChange change = efdAttrSecty::SCHEDULE_CHANGE;
    // The change kind matters only for a list of addresses, since a single one is sent in full
    // either way. Example: {A, B} with a week mask gives two adds with the mask and with A and B
    // as their own active destinations. Without any schedule, or for a gateway, both go out with
    // those fields empty.
    if (gw || (!scheduled && !intervals && !weekmask && !backups)) change = efdAttrSecty::NO_ATTR_CHANGE;
    ++add_counts().resolved;
    efdAttrSecty::send_to_eds(EDSInterface::EDS_ADD, entry, d, efd_name_, active_dest, change, gw);
    frame.set(nullptr);
}

EFD_MOI::AddCounts& EFD_MOI::add_counts() {
    static AddCounts counts;
    return counts;
}

std::string efd_debug_command(const std::string& words) {
    if (words != "counts") return "usage: efd counts\n";
    const EFD_MOI::AddCounts& c = EFD_MOI::add_counts();
    return "efd adds at_once " + std::to_string(c.at_once) + " postponed " + std::to_string(c.postponed) +
           " resolved " + std::to_string(c.resolved) + "\n";
}

namespace {

void efd_debug_handler(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    std::string line;
    // The first word is the command itself and is skipped. The others are joined with single
    // blanks, so the words "efd", "counts" give "counts". A null word ends the loop early.
    for (unsigned long i = 1; i < args.argc && args.words[i]; ++i) {
        if (i > 1) line += ' ';
        line += args.words[i];
    }
    const std::string reply = efd_debug_command(line);
    DbgProto::respond(args, DataUnit(reply.c_str()).copy(), DbgProto::Plain);
    DbgConnection::release(args.connid);
}

// The debug port's "efd"; a process without a debug port goes without it.
void register_efd_debug_command() {
    // Keeps the command from being registered twice if the start-up step runs again.
    if (DbgProtoNode::lookup_node("efd")) return;
    DbgProtoNode* node = nullptr;
    try {
        (void)DbgProtoNode::new_node(&efd_debug_handler, DataUnit("efd"), node);
    } catch (ExceptionType* x) {
        delete x;
    }
}

}  // namespace

EFD_MOI* EFD_MOI::find(const Asn1Value& fdn) {
    auto it = live().find(name_key(fdn));
    return it == live().end() ? nullptr : it->second;
}

bool EFD_MOI::may_activate(const Asn1Value& dest) {
    PMIException frame;
    Asn1Value v;
    // Reads the backup list and destination if they are not held yet, for the sake of the stored
    // copies only. Errors are cleared, and a value that could not be read counts as absent below.
    if (bkup_secty) bkup_secty->read_attr(BkupDestinationAttrSecty::BACKUPS, v);
    if (efd_secty) efd_secty->load_dest();
    frame.set(nullptr);
    if (!bkup_secty || !bkup_secty->get_bkup_dest_list()) return false;
    const std::string want = ber_of(dest);
    std::vector<Asn1Value> list;
    if (!addresses(bkup_secty->get_bkup_dest_list(), list)) return false;
    // Adds the destination's addresses behind the backups, so one search covers both. Example:
    // destination A with backups B and C accepts A, B or C and refuses D.
    if (efd_secty && efd_secty->get_asn_dest() && !addresses(efd_secty->get_asn_dest(), list)) return false;
    frame.set(nullptr);
    for (const Asn1Value& a : list)
        if (a && ber_of(a) == want) return true;
    return false;
}

// ---------------------------------------------------------------------------
// EfdOmniSieveQ

EfdOmniSieveQ::EfdOmniSieveQ(OPER_VAL oper, ADMIN_VAL admin, Asn1Value& filter)
    : OmniSieveQ(oper, admin, filter) {}

namespace {
// Ends the handling of a report that is not built as expected. An error recorded earlier is kept,
// and the step's text is used only when there is none.
char shape_failed(const char* step) {
    if (!om_error_current()) om_fail(new InvalidX("%s", step));
    return 0;
}
}  // namespace

// Returns 1 for a message that is not an active-destination report and for a report that was acted
// on. It returns 0 when a report is malformed, refused or could not be passed on. A wrong
// structure also records an error through shape_failed, while a report about something else ends
// quietly.
char EfdOmniSieveQ::deliver_event(Message* message, void*) {
    auto* event = dynamic_cast<EventReq*>(message);
    if (!event) return 1;
    try {
        const Asn1Value& type = event->event_type;
        Oid t;
        if (!type || type.constructed() || !(type.tag() == TAG_CONT(6)) || !type.decode_oid(t) ||
            !(t == Oid(ACTIVE_DEST_EVENT_OID)) || !event->event_info)
            return 1;
        const Asn1Value& info = event->event_info;
        Asn1Value source, ids, defs;
        if (!info.constructed() || !info.first_component(source) || !source)
            return shape_failed("event_info.first_component(sourceIndicator)");
        long ind = 0;
        if (source.constructed() || !(source.tag() == TAG_ENUM)) return 0;
        if (!source.decode_enum(ind)) return shape_failed("sourceIndicator.decode_int(ind)");
        if (ind != 1) return 0;
        if (!info.next_component(source, ids) || !ids || !ids.constructed())
            return shape_failed("event_info.next_component(attributeIdList)");
        Asn1Value first_id;
        Oid id;
        const Oid active(ACTIVE_DESTINATION);
        // Only the first identifier and, below, the first value change are looked at. Both must
        // name activeDestination.
        if (!ids.first_component(first_id) || !first_id) return shape_failed("attributeIdList.first_component(id)");
        if (first_id.constructed() || !first_id.decode_oid(id) || !(id == active)) return 0;
        if (!info.next_component(ids, defs) || !defs || !defs.constructed())
            return shape_failed("event_info.next_component(attributeValueChangeDefinition)");
        Asn1Value def, def_id, old_value, new_value, dest;
        if (!defs.first_component(def) || !def || !def.constructed())
            return shape_failed("attributeValueChangeDefinition.first_component(val)");
        if (!def.first_component(def_id) || !def_id) return shape_failed("val.first_component(attributeId)");
        if (def_id.constructed() || !def_id.decode_oid(id) || !(id == active)) return 0;
        if (!def.next_component(def_id, old_value) || !old_value) return shape_failed("val.next_component(old)");
        // The old value is required: in a change that gives only a new value the component here
        // has tag [2], and the report is dropped.
        if (!(old_value.tag() == TAG_CONT(1))) return 0;
        if (!def.next_component(old_value, new_value) || !new_value) return shape_failed("val.next_component(new)");
        if (!(new_value.tag() == TAG_CONT(2)) || !new_value.constructed()) return 0;
        // The new value is a [2] wrapper. What is compared with the configured addresses, and
        // later set, is the value inside it.
        if (!new_value.first_component(dest) || !dest) return shape_failed("val.first_component(dest)");

        // Only a discriminator of this server that has backups, and only to one of its
        // own destinations.
        EFD_MOI* efd = EFD_MOI::find(event->oi);
        if (!efd || !efd->may_activate(dest)) {
            edr_debug.print("EfdOmniSieveQ: an active-destination report refused\n");
            return 0;
        }

        Asn1Value mod, item, attr;
        // Builds [12] { SEQUENCE { [0] activeDestination, dest } }. No modify operator is given,
        // which in CMIS means replace.
        if (!attr.encode_oid(TAG_CONT(0), active) || !item.start_construct(TAG_SEQ, 0) || !item.add_component(attr) ||
            !item.add_component(dest) || !mod.start_construct(TAG_CONT(12), 0) || !mod.add_component(item))
            return resource_limit();
        // The set goes first, and the event is re-issued only if the request was taken. As the
        // request is unconfirmed, true says that it was handed over, not that the attribute has
        // changed.
        if (!send_internal_setReq_with_flags(event->oc, event->oi, mod, ReqMess::OVERRIDE_ATTR_CHECKS, MessScope(),
                                             Asn1Value(), BEST_EFFORT, Asn1Value())) {
            if (!om_error_current())
                om_fail(new ProcessFailX("Failed \"%s\"", "send_internal_setReq_with_flags(...)"));
            return 0;
        }
        Asn1Value avc;
        if (!avc.encode_oid(TAG_CONT(6), Oid(ATTRIBUTE_VALUE_CHANGE))) return shape_failed("retag event type");
        // With the new type the event no longer passes the type test at the top, so if it came
        // back to this sieve it would be left alone and not start another round.
        event->event_type = avc;
        if (!send_event_req(event->oc, event->oi, event->event_type, event->event_info, Asn1Value(), Callback(),
                            nullptr)) {
            if (!om_error_current()) om_fail(new ProcessFailX("Failed \"%s\"", "send_event_req(...)"));
            return 0;
        }
        return 1;
    } catch (ExceptionType* e) {
        // The exceptions come as pointers, so the handler that catches one has to delete it.
        delete e;
        return shape_failed("active-destination report");
    }
}

bool send_internal_setReq_with_flags(const Asn1Value& oc, const Asn1Value& oi, const Asn1Value& modlist,
                                     unsigned long flags, const MessScope& scope, const Asn1Value& filter,
                                     MessSync sync, const Asn1Value& access) {
    auto* m = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    if (!m) return resource_limit();
    m->oi = oi;
    m->oc = oc;
    m->filter = filter;
    m->access = access;
    m->scope = scope;
    m->mod_list = modlist;
    m->sync = sync;
    m->flags = static_cast<uint32_t>(flags);
    // No answer is expected, so the result says only whether the access point accepted the
    // request.
    m->mode = UNCONFIRMED;
    m->src = Address(Address::PRIM, 0, DataUnit());
    m->dst = Address(Address::DEF, 0, DataUnit());
    // Without the raw access point the request goes out with id 0.
    m->id = raw_sap ? static_cast<int32_t>(raw_sap->new_id()) : 0;
    if (!oam_sap || !OamAp::receive_req(m, *oam_sap)) {
        oam_error.print(
            "send_internal_setReq_with_flags:SEND_SET_REQ::Couldn't send unconfirmed request message\n");
        if (!om_error_current()) om_fail(new NoSuchX);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The start-up step

namespace {

// Returns false from the function it stands in, so it fits only functions that return bool. An
// error set by the failed call is kept, and the text of the expression is recorded only when there
// is none. The do-while form makes it one statement, as its use after an unbraced if requires.
#define EFD_CHECK(expr)                                                                      \
    do {                                                                                     \
        if (!(expr)) {                                                                       \
            if (!om_error_current())                                                         \
                om_fail(new InvalidX("Failed \"%s\" in %s line %d", #expr, "secty/omnipoint/efd", \
                                     __LINE__));                                             \
            return false;                                                                    \
        }                                                                                    \
    } while (0)

// Sends one attribute of the class to one sub-secretary. `order` counts from 1 within that
// secretary and must run without gaps or repeats, because load_efd_sectys allocates as many places
// as there are routes and fills place order - 1. Example: administrativeState with secty 0 and
// order 2 becomes attrs[1] of "discrim-attr".
struct Route {
    const char* attr;
    const char* doc;
    int secty;  // index into kSubs
    int order;
};
// The position in this table is what Route::secty refers to, so a new name belongs at the end.
// Position 1 is also singled out in load_efd_sectys, where it gets a different document.
const char* const kSubs[] = {"discrim-attr", "topAttrSecty", "discrimId-attr", "efd-attr",
                             "scheduling-pkgs-attr", "persist-attr", "volatile-attr", "bkup-destination-attr"};
const Route kRoutes[] = {
    {"objectClass", TOP_DOCUMENT, 1, 1},         {"nameBinding", TOP_DOCUMENT, 1, 2},
    {"packages", TOP_DOCUMENT, 1, 3},            {"allomorphs", TOP_DOCUMENT, 1, 4},
    {"destination", DMI_DOC, 3, 1},              {"discriminatorId", DMI_DOC, 2, 1},
    {"discriminatorConstruct", DMI_DOC, 0, 1},   {"operationalState", DMI_DOC, 0, 3},
    {"administrativeState", DMI_DOC, 0, 2},      {"availabilityStatus", DMI_DOC, 4, 1},
    {"startTime", DMI_DOC, 4, 2},                {"stopTime", DMI_DOC, 4, 3},
    {"confirmedMode", DMI_DOC, 5, 1},            {"intervalsOfDay", DMI_DOC, 4, 4},
    {"weekMask", DMI_DOC, 4, 5},                 {"schedulerName", DMI_DOC, 6, 1},
    {"activeDestination", DMI_DOC, 7, 1},        {"backUpDestinationList", DMI_DOC, 7, 2},
};
constexpr int kRouteCount = sizeof kRoutes / sizeof kRoutes[0];
constexpr int kSubCount = sizeof kSubs / sizeof kSubs[0];

// Every entry is looked up before it is inserted, so a second run adds nothing twice. The plain
// "efd-attr" is entered ahead of "efd-attr-impl-1", which lists it among its sub-secretaries.
bool load_efd_sectys() {
    if (!AttrSectyRepository::retrieve(DOC_VX, "efd-attr")) {
        AttrSectyInfoRepositoryArray in;
        OCImplElementArray out;
        EFD_CHECK(in.alloc(1));
        in[0].name.set(DMI_DOC, "destination");
        EFD_CHECK(out.alloc(1));
        // The only sub-secretary with its only attribute: efdAttrSecty::load_dest addresses this
        // pair as subread(0, 0), so another entry placed ahead of it would change what is read.
        out[0].secty.set(DOC_VX, "persist-attr");
        EFD_CHECK(out[0].attrs.alloc(1));
        out[0].attrs[0].set(DMI_DOC, "destination");
        EFD_CHECK(AttrSectyRepository::insert(DOC_VX, "efd-attr", Oid(EFD_A_SECTY_OID), in, out, 0));
    }
    if (!AttrSectyRepository::retrieve(DOC_VX, "efd-attr-impl-1")) {
        AttrSectyInfoRepositoryArray in;
        OCImplElementArray out;
        EFD_CHECK(in.alloc(kRouteCount));
        for (int i = 0; i < kRouteCount; ++i) in[i].name.set(kRoutes[i].doc, kRoutes[i].attr);
        EFD_CHECK(out.alloc(kSubCount));
        for (int s = 0; s < kSubCount; ++s) {
            out[s].secty.set(s == 1 ? DMI_DOC : DOC_VX, kSubs[s]);
            int n = 0;
            // Counts the routes of this secretary by adding the comparison result, 0 or 1. For
            // "scheduling-pkgs-attr" this gives 5.
            for (const Route& r : kRoutes) n += r.secty == s;
            EFD_CHECK(out[s].attrs.alloc(n));
            for (const Route& r : kRoutes)
                if (r.secty == s) out[s].attrs[r.order - 1].set(r.doc, r.attr);
        }
        EFD_CHECK(AttrSectyRepository::insert(DOC_VX, "efd-attr-impl-1", Oid(EFD_OC_ATTR_SECTY_OID), in, out, 0));
    }
    if (!InstanceSectyRepository::retrieve(DOC_VX, "efd-instance"))
        EFD_CHECK(InstanceSectyRepository::insert(DOC_VX, "efd-instance", Oid(EFD_INSTANCE_SECTY_OID), 0));
    if (!ActionSectyRepository::retrieve(DOC_VX, "efd-action-1")) {
        ActionSectyInfoRepositoryArray no_actions;
        OCImplElementArray no_routes;
        EFD_CHECK(ActionSectyRepository::insert(DOC_VX, "efd-action-1", Oid(EFD_OC_ACTION_SECTY_OID), no_actions,
                                                no_routes, 0));
    }
    // Kept for the life of the process. It connects the class and its implementation with
    // EFD_MOI::make, the factory for new and reloaded instances.
    static PersistInstanceRegistry* instances = nullptr;
    if (!instances) {
        instances = new (std::nothrow) PersistInstanceRegistry(Oid(EFD_OC_OID), Oid(EFD_OC_IMPL), &EFD_MOI::make);
        EFD_CHECK(instances);
        EFD_CHECK(instances->register_elem());
    }
    return true;
}

bool efd_loadocimpl() {
    // The implementation refers by name to the attribute, action and instance secretaries that
    // load_efd_sectys inserts, which is why that step runs first.
    if (OCImplRepository::retrieve(DMI_DOC, "efd-discriminator-impl-1")) return true;
    InfoReferenceArray contain, instance;
    EFD_CHECK(contain.alloc(1));
    contain[0].set(DOC_VX, "persist-contain");
    EFD_CHECK(instance.alloc(1));
    instance[0].set(DOC_VX, "efd-instance");
    EFD_CHECK(OCImplRepository::insert(DMI_DOC, "efd-discriminator-impl-1", Oid(EFD_OC_IMPL),
                                       InfoReference(DOC_VX, "efd-attr-impl-1"),
                                       InfoReference(DOC_VX, "efd-action-1"), contain, instance, 1, 0));
    return true;
}

// What the request engine calls for the class, handed on to the composed class.
LocalMOI* create_instance(CreateReqXact& x, LookupData& ld) {
    ObjMethCreate cr;
    cr.cls = dynamic_cast<ObjMethMOC*>(&x.moc());
    cr.xact = &x;
    // Only a pointer is passed, so the package status that efdInstanceSecty::new_instance adjusts
    // is the one in the request itself.
    cr.params = &x.params;
    cr.fdn = x.fdn;
    cr.ava = x.ava;
    cr.superior = PuidImpl(x.parent_h.puid());
    if (x.params.nbinfo) cr.nb = x.params.nbinfo->id;
    return ObjMethMOC::new_instance(cr, ld);
}

bool name_instance(CreateReqXact& x, Asn1Value& value) {
    auto* cls = dynamic_cast<ObjMethMOC*>(&x.moc());
    return cls && ObjMethMOC::auto_name(*cls, &x, value);
}

bool place_instance(CreateReqXact& x, Asn1Value& value) {
    auto* cls = dynamic_cast<ObjMethMOC*>(&x.moc());
    return cls && ObjMethMOC::auto_sup_oi(*cls, &x, value);
}

bool remove_instance(LocalMOI* moi, OamReqXact* x, int) {
    return ObjMethMOC::delete_instance(moi, dynamic_cast<DeleteReqXact*>(x), DEL_CMIS);
}

bool efd_start() {
    const Oid cls(EFD_OC_OID);
    if (!ManagedObjectClass::find_class(cls)) {
        bool known;
        {
            PMIException frame;
            known = OCRepository::retrieve(cls) || MdrAccess::mdr_retrieve(cls);
            // A class that neither repository knows is reported on stderr and does not count as a
            // failure: start-up goes on without it. The frame is then cleared so that the failed
            // lookup does not remain as an error.
            if (!known)
                std::fprintf(stderr, "efd: the class eventForwardingDiscriminator is not served: %s\n",
                             frame.get() && frame.get()->reason() ? frame.get()->reason() : "");
            frame.set(nullptr);
        }
        if (!known) return true;
        EFD_CHECK(ObjMethMOC::compose_oc(cls, Oid(EFD_OC_IMPL)));
    }
    auto* k = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(cls));
    EFD_CHECK(k);
    // Goes through the base class because ObjMethMOC has static functions under some of these
    // names, which would hide the function pointers being set here.
    LocalMOC& hooks = *k;
    hooks.new_instance = &create_instance;
    hooks.auto_name = &name_instance;
    hooks.auto_sup_oi = &place_instance;
    hooks.delete_instance = &remove_instance;
    EFD_CHECK(ObjMethMOC::load_binding(Oid(EFD_NAME_BINDING)));
    return true;
}

}  // namespace

// Returns 1 when all steps succeeded and 0 when one failed, with an error recorded in either way
// of failing. The system name is passed to the distribution interface first, if the system object
// exists, and the debug command is added only after the class is set up.
char efd_callback(void*) {
    if (ManagedObjectInstance::systemMOI) EDSInterface::set_system_name(ManagedObjectInstance::systemMOI->fdn());
    if (!load_efd_sectys()) {
        if (!om_error_current()) OM_FAIL_INVALID("load_efd_sectys( not_used)");
        return 0;
    }
    if (!efd_loadocimpl()) {
        if (!om_error_current()) OM_FAIL_INVALID("efd_loadocimpl()");
        return 0;
    }
    if (!efd_start()) {
        if (!om_error_current()) OM_FAIL_INVALID("efd_start()");
        return 0;
    }
    register_efd_debug_command();
    return 1;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef EFD_CHECK
