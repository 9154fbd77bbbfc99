// The discriminator attribute secretaries and their start-up step.
#include "mis/Discrim.h"

#include <new>

#include "mis/InitConf.h"
#include "mis/OamMoi.h"
#include "mis/ObjMethMOI.h"
#include "mis/Repository.h"
#include "mis/ZuzVxm.h"
#include "pmi/Asn1Tag.h"
#include "pmi/PMIException.h"

// Turns writes of a discriminator's attributes into moves of its event sieve and commands to its
// owner. A write reaches write_attr, which applies the value to the sieve and then stores it; the
// first read loads the stored states through init_discrim. Changes of state, construct or flags
// end in eds_add, eds_change or eds_remove, which build an entry and hand it to the owner. These
// steps compare new values with the members, so the members are updated only after the step has
// run. The naming attributes take a simpler path, a held value over the stored one.
const Command discriminator_match;
const Command use_eds_check;
const Command add_to_eds;
const Command change_in_eds;
const Command delete_from_eds;

namespace {

constexpr const char* kDmiDoc = X721_DOCUMENT_NAME;
// Each identifier is used twice, to register a factory below and to enter the definition in
// discriminator_init; the shared constant keeps the two together.
const char* const kDiscrimImpl = "1.3.6.1.2.1.32473.0.10.5022.3";
const char* const kDiscrimIdImpl = "1.3.6.1.2.1.32473.0.10.5022.5";
const char* const kLogIdImpl = "1.3.6.1.2.1.32473.0.10.5022.7";

// Gives each attribute the number that arrives as e.local and selects the case in read_attr and
// write_attr. The table is passed on without a length, so the kNoIndex row must stay last.
const AttrSectyInfoMap DiscriminatorSectyInfoMap[] = {
    {kDmiDoc, "discriminatorConstruct", DiscrimSieve::CONSTRUCT},
    {kDmiDoc, "administrativeState", DiscrimSieve::ADMIN_STATE},
    {kDmiDoc, "operationalState", DiscrimSieve::OPER_STATE},
    {"", "", kNoIndex}};

AttrSectyRegistry DiscriminatorSectyRegistry(Oid(kDiscrimImpl), &DiscriminatorAttrSecty::new_secty,
                                             nullptr, DiscriminatorSectyInfoMap);
// No table is needed here: DiscIdSecty passes the whole info entry on to its sub-secretary and
// never looks at a local number.
AttrSectyRegistry DiscrimIdSectyRegistry(Oid(kDiscrimIdImpl), &DiscIdSecty::new_secty, nullptr,
                                         nullptr);
AttrSectyRegistry logIdSectyRegistry(Oid(kLogIdImpl), &DiscIdSecty::new_secty, nullptr, nullptr);

InitConf DiscriminatorInit(discriminator_init, nullptr, "Discriminator", 4, INIT_KEY_DISCRIMINATOR);

// A resource-limit error, unless one is already current; answers 0.
char resource_limit() {
    // An error already raised further down says more about the cause, so it is kept.
    if (cur_except == NoException) PMIException::top()->set(new ResourceLimX);
    return 0;
}

// Accepts only a primitive ENUMERATED from 0 to highest. A number out of range has already been
// put in out when the answer is false, so callers must not use out then.
bool decode_state(const Asn1Value& v, long& out, long highest) {
    try {
        return v && !v.constructed() && v.tag() == TAG_ENUM && v.decode_enum(out) && out >= 0 &&
               out <= highest;
    } catch (ExceptionType* e) {
        // Exceptions are thrown as heap pointers, so whoever catches one and goes no further with
        // it has to delete it.
        delete e;
        return false;
    }
}

// A null construct is not an empty `or`: it answers false, and eds_add goes on to register it.
bool is_empty_or(const Asn1Value& c) {
    return c && c.tag() == TAG_CONT(10) && c.constructed() && c.num_comps() == 0;
}

}  // namespace

// ---------------------------------------------------------------------------

DiscrimSieve::DiscrimSieve() {
    oper_ = OPER_ENABLED;
    // With this value held from the start, init_discrim and read_attr do not turn to the stored
    // operational state.
    if (!held_oper_.encode_enum(TAG_ENUM, OPER_ENABLED)) resource_limit();
    uses_eds_ = 0;
    off_queues_ = 0;
    registered_ = 0;
}

DiscrimSieve::~DiscrimSieve() = default;

// The owner's answer is not used, so registered_ follows what was sent to the owner.
void DiscrimSieve::send(const Command& cmd, EdsData* data) {
    // The owner takes the entry over.
    owner_command(cmd, data);
}

char DiscrimSieve::init_discrim() {
    Asn1Value admin, oper;
    if (!stored_read(ADMIN_STATE, admin)) return resource_limit();
    if (!held_oper_) {
        if (!stored_read(OPER_STATE, oper)) return resource_limit();
    } else {
        oper = held_oper_;
    }
    // These apply when the read succeeds but yields no value: a discriminator with nothing stored
    // is enabled and locked.
    long o = OPER_ENABLED, a = ADMIN_LOCKED;
    if (oper) {
        if (!decode_state(oper, o, OPER_ENABLED)) return resource_limit();
        held_oper_ = oper;
    }
    if (admin) {
        if (!decode_state(admin, a, ADMIN_SHUTTING_DOWN)) return resource_limit();
        held_admin_ = admin;
    }
    if (pending_add_cb) uses_eds_ = 1;  // the distribution interface is always there
    // Nothing moves when the loaded states equal the present ones, as for a new discriminator
    // whose stored state is locked.
    if (o != oper_ || a != admin_) {
        if (pending_add_cb) {
            // The owner's add reads the states: they are the loaded ones by then.
            oper_ = static_cast<OPER_VAL>(o);
            admin_ = static_cast<ADMIN_VAL>(a);
            pending_add_cb.exec(pending_add_cb.data);
            registered_ = 1;
        } else {
            // Runs while the members still hold the old states, because eds_state_update finds the
            // transition by comparing with them.
            state_update(static_cast<ADMIN_VAL>(a), static_cast<OPER_VAL>(o));
        }
        oper_ = static_cast<OPER_VAL>(o);
        admin_ = static_cast<ADMIN_VAL>(a);
    }
    return 1;
}

char DiscrimSieve::read_attr(uint32_t local, Asn1Value& value) {
    oam_info.print("DiscriminatorAttrSecty:read val idx=%d\n", static_cast<int>(local));
    if (init_pending_ == 1) {
        // Cleared before the load, so a read made during it, for instance by the continuation,
        // does not start a second one. It also ends the use_eds_check questions in write_attr.
        init_pending_ = 0;
        if (!init_discrim()) return resource_limit();
    }
    switch (local) {
        case CONSTRUCT:
            // The construct is fetched and parsed at its first read and then served from memory.
            if (!construct_) {
                if (!stored_read(CONSTRUCT, construct_)) return resource_limit();
                parse_filter(construct_);
            }
            value = construct_;
            return 1;
        case ADMIN_STATE:
            if (!held_admin_ && !stored_read(ADMIN_STATE, held_admin_)) return resource_limit();
            value = held_admin_;
            return 1;
        case OPER_STATE:
            if (!held_oper_ && !stored_read(OPER_STATE, held_oper_)) return resource_limit();
            value = held_oper_;
            return 1;
        default:
            // An unknown number counts as success and leaves value untouched.
            return 1;
    }
}

char DiscrimSieve::write_attr(uint32_t local, const Asn1Value& value) {
    // The question is repeated at each write until a first read clears init_pending_. A yes is
    // remembered; a later no does not take it back.
    if (init_pending_ == 1 && owner_command(use_eds_check, nullptr)) uses_eds_ = 1;
    switch (local) {
        case CONSTRUCT:
            // Must come before the assignment, since the entry for the owner names the old
            // construct as well as the new. The first construct has no predecessor and is not
            // announced.
            if (construct_) eds_change(construct_, value.copy());
            construct_ = value;
            parse_filter(construct_);
            break;
        case ADMIN_STATE: {
            long a = 0;
            // A value that is not a state changes nothing.
            if (!decode_state(value, a, ADMIN_SHUTTING_DOWN)) return resource_limit();
            // admin_ has to be the old state here. On unlocking, eds_state_update sees LOCKED in
            // admin_ and UNLOCKED in its argument and adds the entry; were admin_ set first, the
            // two would be equal and nothing would be sent.
            state_update(static_cast<ADMIN_VAL>(a), oper_);
            admin_ = static_cast<ADMIN_VAL>(a);
            held_admin_ = value;
            break;
        }
        default:
            // An operational state ends up here: it is stored below, while oper_ and held_oper_
            // keep their values.
            break;
    }
    oam_info.print("DiscriminatorAttrSecty:write val idx=%d", static_cast<int>(local));
    if (!stored_write(local, value)) return resource_limit();
    return 1;
}

char DiscrimSieve::deliver_event(Message* event, void* notif) {
    discrim_info.print("deliver_event: Filter Match\n");
    // Set before the command, so that the owner can fetch it with last_notif() while handling the
    // event.
    last_notif_ = notif;
    if (owner_command(discriminator_match, event)) return 1;
    return resource_limit();
}

void DiscrimSieve::eds_add() {
    // An empty `or` accepts no event, so without a flag there is nothing to register, and
    // registered_ stays 0.
    if (is_empty_or(construct_) && !log_record_ && !access_control_ && !all_alarms_) return;
    registered_ = 1;
    send(add_to_eds, new EdsData(construct_, log_record_, access_control_, all_alarms_));
}

void DiscrimSieve::eds_remove() {
    send(delete_from_eds, new EdsData(construct_, log_record_, access_control_, all_alarms_));
    registered_ = 0;
}

// A null new_construct means that only the flags changed. That case and an identical encoding send
// the old construct alone. A real replacement sends old and new if an entry is registered,
// otherwise just the new one as an addition.
void DiscrimSieve::eds_change(const Asn1Value& old_construct, const Asn1Value& new_construct) {
    // While locked, nothing is sent; a later unlock sends the construct and flags held by then.
    if (admin_ == ADMIN_LOCKED) return;
    EdsData* d;
    if (!new_construct)
        d = new EdsData(old_construct, log_record_, access_control_, all_alarms_);
    else if (old_construct && DataUnit(old_construct) == DataUnit(new_construct))
        d = new EdsData(old_construct, log_record_, access_control_, all_alarms_);
    else if (!registered_)
        d = new EdsData(new_construct, log_record_, access_control_, all_alarms_);
    else {
        d = new EdsData(old_construct, log_record_, access_control_, all_alarms_);
        // The entry keeps the old construct as its filter and carries the replacement beside it,
        // for example empty `or` -> A.
        d->new_filter = new_construct;
    }
    if (!registered_) {
        send(add_to_eds, d);
        registered_ = 1;
    } else {
        send(change_in_eds, d);
    }
}

void DiscrimSieve::eds_state_update(ADMIN_VAL admin, OPER_VAL oper) {
    if (!off_queues_) {
        // Done once, at the first call, even if the states turn out to be unchanged below.
        leave_queue();
        off_queues_ = 1;
    }
    if (admin == admin_ && oper == oper_) return;
    // Only direct moves between locked and unlocked send a command; those to or from shutting down
    // send none.
    if (admin == ADMIN_UNLOCKED && admin_ == ADMIN_LOCKED)
        eds_add();
    else if (admin == ADMIN_LOCKED && admin_ == ADMIN_UNLOCKED)
        eds_remove();
}

void DiscrimSieve::flag_changed(bool now_set) {
    // On the local queues the sieve's own flag is enough; the owner hears of it with the next
    // entry sent.
    if (!off_queues_) return;
    if (registered_)
        eds_change(construct_, Asn1Value());
    else if (now_set)
        eds_add();
}

void DiscrimSieve::SetLogRecordEvent(char on) {
    // Reduced to 0 or 1 so that two different non-zero values do not count as a change.
    char now = on ? 1 : 0;
    if (now == log_record_) return;
    log_record_ = now;
    flag_changed(now);
    // The counter is shared by the sieves. The early return above keeps it balanced: setting the
    // flag twice adds one, clearing it then takes one away.
    logRecordEventSieves += now ? 1 : -1;
}

void DiscrimSieve::SetAccessControlEvent(char on) {
    char now = on ? 1 : 0;
    if (now == access_control_) return;
    access_control_ = now;
    flag_changed(now);
}

void DiscrimSieve::SetAllAlarmRecords(char value) {
    // Unlike the other two flags the value is kept as given, so going from 1 to 2 is a change.
    if (value == all_alarms_) return;
    all_alarms_ = value;
    flag_changed(value != 0);
}

// ---------------------------------------------------------------------------

DiscriminatorAttrSecty::DiscriminatorAttrSecty(ObjMethMOI& moi, const AttrSecty* above,
                                               const AttrSectyTmpl& tmpl)
    : AttrSecty(moi, above, tmpl) {
    DataUnit name(const_cast<char*>("discrim-attr"));
    set_name(name);
}

AttrSecty* DiscriminatorAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                             const AttrSectyTmpl& tmpl) {
    return om_build<DiscriminatorAttrSecty>(moi, above, tmpl);
}

bool DiscriminatorAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    return read_attr(e.local, value) == 1;
}

bool DiscriminatorAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    return write_attr(e.local, value) == 1;
}

bool DiscriminatorAttrSecty::call_moi(void* secty, const Command& cmd, void* arg) {
    return moi().invoke_moi(secty, cmd, arg);
}

bool DiscriminatorAttrSecty::owner_command(const Command& cmd, void* arg) {
    // The object has two bases and the pointer travels as void*, so the cast fixes which base the
    // receiver must cast it back to.
    return call_moi(static_cast<AttrSecty*>(this), cmd, arg);
}

bool DiscriminatorAttrSecty::stored_read(uint32_t local, Asn1Value& value) {
    return AttrSecty::subread(0, local, value);
}

bool DiscriminatorAttrSecty::stored_write(uint32_t local, const Asn1Value& value) {
    return AttrSecty::subwrite(0, local, value);
}

// ---------------------------------------------------------------------------

AttrSecty* DiscIdSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                  const AttrSectyTmpl& tmpl) {
    return om_build<DiscIdSecty>(moi, above, tmpl);
}

bool DiscIdSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    // A held value spares the storage; while it is null, each read asks again.
    if (!held_ && !subread(e, held_)) return resource_limit();
    value = held_;
    return true;
}

bool DiscIdSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    held_ = value;
    if (!subwrite(e, value)) return resource_limit();
    return true;
}

// ---------------------------------------------------------------------------

char discriminator_init(void*) {
    struct Row {
        const char* label;
        const char* impl;
        const char* handles[3];
        // The number of handles in use, at most the three the array holds.
        int count;
    };
    const Row rows[] = {
        {"discrim-attr", kDiscrimImpl,
         {"discriminatorConstruct", "administrativeState", "operationalState"}, 3},
        {"discrimId-attr", kDiscrimIdImpl, {"discriminatorId"}, 1},
        {"logId-attr", kLogIdImpl, {"logId"}, 1},
    };
    // Collects errors raised in the loop, so they can be examined before the caller sees them.
    PMIException frame;
    for (const Row& r : rows) {
        // Makes a repeated run harmless: definitions already present are left alone.
        if (AttrSectyRepository::retrieve("VX", r.label)) continue;
        AttrSectyInfoRepositoryArray input_list;
        OCImplElementArray output_list;
        input_list.alloc(r.count);
        output_list.alloc(1);
        // The same attributes go in and out. For "discrim-attr" that is three inputs and one
        // output entry with three attributes, all handed to "persist-attr".
        output_list[0].attrs.alloc(r.count);
        for (int k = 0; k < r.count; ++k) {
            input_list[k].name.set(kDmiDoc, r.handles[k]);
            output_list[0].attrs[k].set(kDmiDoc, r.handles[k]);
        }
        output_list[0].secty.set("VX", "persist-attr");
        if (!AttrSectyRepository::insert("VX", r.label, Oid(r.impl), input_list, output_list, 0)) {
            // The insertion can fail without raising an error; the caller must still find a
            // reason.
            if (!frame.get())
                om_fail(new InvalidX("Failed \"%s\" in %s line %d",
                                     "AttrSectyRepository::insert(DOC_VX, label, Oid(oid), "
                                     "input_list, output_list, FALSE)",
                                     "oamsvc/discrim", __LINE__));
            // The error has to move to the enclosing frame before this one is destroyed. Rows
            // entered earlier stay.
            om_pass_on(frame);
            return 0;
        }
    }
    return 1;
}
