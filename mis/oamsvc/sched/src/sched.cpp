// The schedule, backup-destination and duration attribute secretaries and their
// start-up steps.
#include "mis/Sched.h"

#include <cstring>
#include <new>

#include "mis/Discrim.h"
#include "mis/EdsSchedule.h"
#include "mis/InitConf.h"
#include "mis/ObjMethMOI.h"
#include "mis/Repository.h"
#include "pmi/Asn1Tag.h"
#include "pmi/PMIException.h"
#include "pmi/TimeValue.h"

namespace {

// Keeps each instance's attribute values as copies in front of a sub-secretary that does the
// storing. A read fills an empty copy from below; a write goes below first and reaches the copy
// once it was taken. Schedule writes also set flags and previous values, which the later store
// call uses to judge start against stop, to tell the owner of a change or to put the old values
// back. The backup-destination and duration secretaries share the plainer copy code without
// checks. Static registry objects tie the implementation OIDs to factories, and the start-up steps
// enter the matching definitions in the repository.
constexpr const char* kDmiDoc = X721_DOCUMENT_NAME;
// Each of these three OIDs is used twice: for the registry entry that names the factory and for
// the definition that enter_definition inserts. Both uses have to carry the same value, which is
// why they share a constant.
const char* const kSchedulingImpl = "1.3.6.1.2.1.32473.0.10.5022.11";
const char* const kBkupImpl = "1.3.6.1.2.1.32473.0.10.5022.10";
const char* const kDurationImpl = "1.3.6.1.2.1.32473.0.10.5022.2";

// A row's last field is the number that comes back as e.local and picks the case in read_attr,
// write_attr and store_attr. The kNoIndex row closes the table and has to stay last.
const AttrSectyInfoMap SchedulingPkgsSectyInfoMap[] = {
    {kDmiDoc, "availabilityStatus", SchedulingPkgs::AVAILABILITY},
    {kDmiDoc, "startTime", SchedulingPkgs::START},
    {kDmiDoc, "stopTime", SchedulingPkgs::STOP},
    {kDmiDoc, "intervalsOfDay", SchedulingPkgs::INTERVALS},
    {kDmiDoc, "weekMask", SchedulingPkgs::WEEKMASK},
    {"", "", kNoIndex}};
const AttrSectyInfoMap BkupDestinationSectyInfoMap[] = {
    {kDmiDoc, "activeDestination", BkupDestinationAttrSecty::ACTIVE},
    {kDmiDoc, "backUpDestinationList", BkupDestinationAttrSecty::BACKUPS},
    {"", "", kNoIndex}};
const AttrSectyInfoMap DurationSectyInfoMap[] = {{kDmiDoc, "startTime", DurationAttrSecty::START},
                                                 {kDmiDoc, "stopTime", DurationAttrSecty::STOP},
                                                 {"", "", kNoIndex}};

AttrSectyRegistry SchedulingPkgsSectyRegistry(Oid(kSchedulingImpl), &SchedulingPkgsAttrSecty::new_secty,
                                              nullptr, SchedulingPkgsSectyInfoMap);
AttrSectyRegistry BkupDestinationSectyRegistry(Oid(kBkupImpl), &BkupDestinationAttrSecty::new_secty,
                                               nullptr, BkupDestinationSectyInfoMap);
AttrSectyRegistry DurationSectyRegistry(Oid(kDurationImpl), &DurationAttrSecty::new_secty, nullptr,
                                        DurationSectyInfoMap);

InitConf SchedulingPkgsInit(scheduling_pkgs_init, nullptr, "SchedulingPkgs", 4,
                            INIT_KEY_SCHEDULING_PKGS);
InitConf BkupDestinationInit(bkup_destination_init, nullptr, "BkupDestination", 4,
                             INIT_KEY_BKUP_DESTINATION);
InitConf DurationInit(duration_init, nullptr, "Duration", 4, INIT_KEY_DURATION);

// Records the error and answers om_fail's result, so that a failing path can raise and return in
// one statement.
bool resource_limit() {
    return om_fail(new ResourceLimX);
}

bool invalid() {
    return om_fail(new InvalidX);
}

// True for a value that is present and holds an ASN.1 NULL. An empty Asn1Value gives false: for a
// stop time, NULL means "no end", while empty means "not known".
bool is_null(const Asn1Value& v) {
    return v && !v.constructed() && v.tag() == TAG_NULL;
}

// A primitive GeneralizedTime value; `empty` when it has no contents.
bool gentime_contents(const Asn1Value& v, bool& empty) {
    // The decoding calls may throw exceptions by pointer, so the handler deletes the object and
    // turns the throw into a plain false. On a false answer `empty` may be untouched, so callers
    // set it beforehand.
    try {
        if (!v || v.constructed() || !(v.tag() == TAG_GENTIME)) return false;
        DataUnit c;
        if (!v.decode_octets(c)) return false;
        empty = c.size() == 0;
        return true;
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

// Stricter than gentime_contents: a GeneralizedTime without contents is refused here too, and the
// contents must pass GeneralizedTime's own validation. A NULL value is refused because its tag
// differs.
bool valid_gentime(const Asn1Value& v) {
    bool empty = false;
    if (!gentime_contents(v, empty) || empty) return false;
    try {
        GeneralizedTime g(v);
        return g.validate();
    } catch (ExceptionType* x) {
        delete x;
        return false;
    }
}

// Raises the error only when none is pending, so a more specific one from deeper down survives.
// For instance, weekmask_check calls invalid() for a reversed interval, and the call store_attr
// makes here afterwards leaves that error in place. `line` is the caller's, so the message points
// at the check that failed.
bool weekmask_failed(const char* expr, int line) {
    if (cur_except == NoException)
        om_fail(new InvalidX("Failed \"%s\" in %s line %d", expr, "oamsvc/sched", line));
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------

SchedulingPkgs::~SchedulingPkgs() = default;

bool SchedulingPkgs::is_available(const Asn1Value& start, const Asn1Value& stop,
                                  const Asn1Value& intervals, const Asn1Value& weekmask) {
    return eds_is_available(start, stop, intervals, weekmask);
}

bool SchedulingPkgs::check_week_day(unsigned char daymask, int weekday) {
    return eds_check_week_day(daymask, weekday);
}

// Loads a copy on first need. A successful read that finds nothing leaves the copy empty and still
// answers true, so absence is not remembered and the next call asks the sub-secretary again.
bool SchedulingPkgs::fill(uint32_t local, Asn1Value& copy) {
    if (copy) return true;
    if (!stored_read(local, copy)) return resource_limit();
    return true;
}

bool SchedulingPkgs::read_attr(uint32_t local, Asn1Value& value) {
    switch (local) {
        case AVAILABILITY: {
            Asn1Value av;
            if (!av.start_construct(TAG_SET, 0))
                return om_fail(new ProcessFailX("Failed \"%s\" in %s line %d", "av.start_construct(TAG_SET)",
                                                "oamsvc/sched", __LINE__));
            // All four values are loaded before judging, since is_available works on the copies
            // alone. One failed read fails the whole status rather than computing it from part of
            // the schedule.
            if (!fill(START, start_) || !fill(STOP, stop_) || !fill(INTERVALS, intervals_) ||
                !fill(WEEKMASK, weekmask_))
                return false;
            // Intervals do not count here: without a start, a stop and a week mask the status
            // itself is absent, which differs from the empty set answered for a schedule that is
            // available now.
            if (!start_ && !stop_ && !weekmask_) {
                value = Asn1Value();  // no schedule is known
                return true;
            }
            // The set gets a member only when the schedule is not available: the result is either
            // an empty set or a set holding the single integer 4.
            if (!is_available(start_, stop_, intervals_, weekmask_)) {
                Asn1Value status;
                if (!status.encode_int(TAG_INT, 4)) return resource_limit();
                if (!av.add_component(status))
                    return om_fail(new ProcessFailX("Failed \"%s\" in %s line %d", "av.add_component(status)",
                                                    "oamsvc/sched", __LINE__));
            }
            value = av;
            return true;
        }
        case START:
            if (!fill(START, start_)) return false;
            value = start_;
            return true;
        case STOP:
            if (!fill(STOP, stop_)) return false;
            value = stop_;
            return true;
        case WEEKMASK:
            if (!fill(WEEKMASK, weekmask_)) return false;
            value = weekmask_;
            return true;
        default:  // intervalsOfDay reads as absent
            return true;
    }
}

// Takes one of two paths, depending on whether the copy already holds a value. With one it is a
// change, and only a valid time will do. Without one it is a first value, where an empty time is
// replaced by the current time, a NULL stop is accepted, and anything that is not a time is passed
// over with success. Start and stop are not compared here, because the other one may still be
// about to be written; store_attr does that.
bool SchedulingPkgs::write_time(uint32_t local, const Asn1Value& value, Asn1Value& copy,
                                Asn1Value& prev) {
    if (copy) {
        // A change: a valid time, so a NULL stop (no end) is refused here.
        if (!valid_gentime(value)) return invalid();
        // The sub-secretary is written before any member changes, so a refused write leaves the
        // copy, the previous value and the flags as they were.
        if (!stored_write(local, value)) return resource_limit();
        // The old value has to be saved before the copy is overwritten: undo_duration restores it
        // if the store finds the pair in the wrong order.
        prev = copy;
        copy = value;
        duration_changed_ = 1;
        (local == START ? start_written_ : stop_written_) = 1;
        return true;
    }
    Asn1Value written = value;
    bool empty = false;
    if (gentime_contents(value, empty)) {
        if (empty) {
            // `written` replaces the empty value from here on, so the sub-secretary and the copy
            // both get the time that was filled in, not the empty one from the request.
            if (!getGeneralizedTime(static_cast<long>(eds_now()), written, TAG_GENTIME))
                return resource_limit();
        } else if (!valid_gentime(value)) {
            return invalid();
        }
    } else if (!(local == STOP && is_null(value))) {
        return true;  // not a time: nothing written
    }
    if (!stored_write(local, written)) return resource_limit();
    // There is nothing to go back to after a first value. An undo therefore empties the copy
    // again, and the next write is once more treated as a first one.
    prev = Asn1Value();
    copy = written;
    duration_first_set_ = 1;
    (local == START ? start_written_ : stop_written_) = 1;
    return true;
}

bool SchedulingPkgs::write_attr(uint32_t local, const Asn1Value& value) {
    switch (local) {
        case START:
            return write_time(START, value, start_, prev_start_);
        case STOP:
            return write_time(STOP, value, stop_, prev_stop_);
        case INTERVALS:
            if (value) return invalid();
            return true;
        case WEEKMASK: {
            // The mask is taken unchecked at this point. weekmask_check reads the weekmask_
            // member, so the check waits for the store, which puts prev_weekmask_ back if the mask
            // fails.
            if (!stored_write(WEEKMASK, value)) return resource_limit();
            if (weekmask_) {
                prev_weekmask_ = weekmask_;
                weekmask_changed_ = 1;
            } else {
                prev_weekmask_ = Asn1Value();
                weekmask_first_set_ = 1;
            }
            weekmask_ = value;
            return true;
        }
        default:  // availabilityStatus is computed
            return true;
    }
}

// Restores only what was written since the last store. If just the stop was changed, start_ stays
// untouched and stop_ returns to prev_stop_. The old value is also written below, because
// write_time had already passed the refused one down.
void SchedulingPkgs::undo_duration() {
    // The refused values leave the copies and the sub-secretary.
    if (start_written_) {
        start_ = prev_start_;
        stored_write(START, start_);
    }
    if (stop_written_) {
        stop_ = prev_stop_;
        stored_write(STOP, stop_);
    }
    start_written_ = stop_written_ = 0;
}

// Clears both flags as well, so that a refused mask cannot cause a change command at a later
// store.
void SchedulingPkgs::undo_weekmask() {
    weekmask_ = prev_weekmask_;
    weekmask_changed_ = 0;
    weekmask_first_set_ = 0;
    stored_write(WEEKMASK, weekmask_);
}

// The point where written values are judged. A refusal raises the error, undoes the writes and
// answers false without calling the sub-secretary's store; otherwise the store is passed down
// together with `done`.
bool SchedulingPkgs::store_attr(uint32_t local, const Callback& done) {
    switch (local) {
        case AVAILABILITY:
            // Nothing is stored for a computed attribute, so the completion callback is run here
            // directly.
            done.exec(nullptr);
            return true;
        case START:
        case STOP: {
            char s[15], e[15];
            // A NULL stop means the schedule has no end. Then `e` is never filled, and the
            // `!continual` tests below keep strcmp from reading it.
            bool continual = is_null(stop_);
            // The pair can be judged only when both times are known and convert to local time
            // text. Until then the duration flags stay set: at creation, a start stored before the
            // stop is known is judged by the later store of the stop. The strcmp results rely on
            // that text being of fixed width with the largest unit first.
            if (start_ && stop_ && eds_local_time_text(start_, s) &&
                (continual || eds_local_time_text(stop_, e))) {
                if (duration_changed_) {
                    // The flags are cleared before the comparison so that one change is handled
                    // once. When start and stop are both written, the store of the first checks
                    // the pair and sends one command carrying both; the store of the second finds
                    // the flags at 0 and only passes its value on.
                    duration_changed_ = 0;
                    duration_first_set_ = 0;
                    // A changed pair must have its stop strictly after its start: equal times
                    // compare as 0 and are refused. The first-value branch below tests for greater
                    // than 0, so there equal times pass.
                    if (!continual && std::strcmp(s, e) >= 0) {
                        // The error is raised before the undo, so that the reason for the refusal
                        // is recorded ahead of whatever the writes in undo_duration may raise.
                        invalid();
                        undo_duration();
                        return false;
                    }
                    eds_change_duration(prev_start_, start_, prev_stop_, stop_);
                } else if (duration_first_set_) {
                    duration_first_set_ = 0;
                    if (!continual && std::strcmp(s, e) > 0) {
                        invalid();
                        undo_duration();
                        return false;
                    }
                }
            }
            // The values this store used are no longer the ones to put back.
            start_written_ = stop_written_ = 0;
            return stored_store(local, done);
        }
        case WEEKMASK:
            if (!weekmask_check()) {
                weekmask_failed("weekmask_check()", __LINE__);
                undo_weekmask();
                return false;
            }
            // Only a mask that replaced a known one is announced. A first mask just has its flag
            // cleared below.
            if (weekmask_changed_) {
                weekmask_changed_ = 0;
                eds_change_weekmask(prev_weekmask_, weekmask_);
            }
            weekmask_first_set_ = 0;
            // The accepted mask becomes the value that a later refusal returns to.
            prev_weekmask_ = weekmask_;
            return stored_store(local, done);
        default:
            return stored_store(local, done);
    }
}

// Walks weekmask_ as a list of entries, each a day mask followed by a list of intervals, each of
// those a start followed by an end. An absent, primitive or empty mask passes. Beyond that, an
// entry or interval that cannot be decoded fails the whole mask.
bool SchedulingPkgs::weekmask_check() {
    try {
        if (!weekmask_ || !weekmask_.constructed() || weekmask_.num_comps() == 0) return true;
        Asn1Value entry;
        if (!weekmask_.first_component(entry) || !entry)
            return weekmask_failed("asn_weekmask.first_component(weekmask_entry)", __LINE__);
        while (entry) {
            Asn1Value daymask, list;
            unsigned char dm[1] = {0};
            unsigned long len = 7;
            if (!entry.first_component(daymask) || !daymask) {
                return weekmask_failed("weekmask_entry.first_component(daymask)", __LINE__);
            }
            // The day mask is decoded only to prove that it can be; `dm` is not looked at
            // afterwards. One byte has room for the 7 bits asked for.
            if (daymask.constructed() || !(daymask.tag() == TAG_BITSTR) || !daymask.decode_bits(dm, len)) {
                return weekmask_failed("daymask.decode_bits(&dm,len)", __LINE__);
            }
            if (!entry.next_component(daymask, list) || !list) {
                return weekmask_failed("weekmask_entry.next_component(daymask,interval_list)", __LINE__);
            }
            // An entry with an empty interval list is accepted, as there is nothing in it to
            // compare.
            if (list.constructed() && list.num_comps() > 0) {
                Asn1Value interval;
                bool more = list.first_component(interval);
                while (more && interval) {
                    Asn1Value s, e;
                    long start = 0, end = 0;
                    if (!interval.first_component(s) || !s || !eds_minutes_of(s, start) ||
                        !interval.next_component(s, e) || !e || !eds_minutes_of(e, end)) {
                        return weekmask_failed("interval_entry.first_component(start)", __LINE__);
                    }
                    // An interval from 22:00 to 06:00 gives 1320 and 360 minutes and is refused;
                    // one running over midnight has to be given as two. Equal start and end pass.
                    if (start > end) return invalid();
                    // The same variable serves as the current position and as the result, so the
                    // loop steps forward in place and ends when no further interval is found.
                    more = list.next_component(interval, interval);
                }
            }
            if (!weekmask_.next_component(entry, entry)) break;
        }
    } catch (ExceptionType* x) {
        delete x;
        return weekmask_failed("asn_weekmask.next_component(weekmask_entry,weekmask_entry)", __LINE__);
    }
    // A mask with a component that cannot be read could never be judged: refused.
    return true;
}

// Sends the whole duration even if only one end changed, falling back to the previous value for an
// end that is empty. Being void, it reports a failure only through the recorded exception, and
// store_attr goes on with the store.
void SchedulingPkgs::eds_change_duration(const Asn1Value& prev_start, const Asn1Value& start,
                                         const Asn1Value& prev_stop, const Asn1Value& stop) {
    EdsData* d = new (std::nothrow) EdsData(Asn1Value(), 0, 0, 0);
    if (!d) {
        resource_limit();
        return;
    }
    if (!d->set_duration(start ? start : prev_start, stop ? stop : prev_stop)) {
        // The owner has not seen the record yet, so it is still deleted here. Once owner_command
        // has been called, `d` must not be touched.
        delete d;
        resource_limit();
        return;
    }
    owner_command(change_in_eds, d);  // the owner takes the record over
}

void SchedulingPkgs::eds_change_weekmask(const Asn1Value& prev, const Asn1Value& current) {
    EdsData* d = new (std::nothrow) EdsData(Asn1Value(), 0, 0, 0);
    if (!d) {
        resource_limit();
        return;
    }
    // Only the mask is filled in; the other fields keep what the constructor gave them.
    d->weekmask = current ? current : prev;
    owner_command(change_in_eds, d);
}

void SchedulingPkgs::eds_change_intervals(const Asn1Value& prev, const Asn1Value& current) {
    EdsData* d = new (std::nothrow) EdsData(Asn1Value(), 0, 0, 0);
    if (!d) {
        resource_limit();
        return;
    }
    d->intervals = current ? current : prev;
    owner_command(change_in_eds, d);
}

// ---------------------------------------------------------------------------

SchedulingPkgsAttrSecty::SchedulingPkgsAttrSecty(ObjMethMOI& moi, const AttrSecty* above,
                                                 const AttrSectyTmpl& tmpl)
    : AttrSecty(moi, above, tmpl) {
    DataUnit name(const_cast<char*>("scheduling-pkgs-attr"));
    set_name(name);
}

// The factory that SchedulingPkgsSectyRegistry holds a pointer to; its signature has to match the
// other new_secty functions.
AttrSecty* SchedulingPkgsAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                              const AttrSectyTmpl& tmpl) {
    return om_build<SchedulingPkgsAttrSecty>(moi, above, tmpl);
}

bool SchedulingPkgsAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    return read_attr(e.local, value);
}

bool SchedulingPkgsAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    return write_attr(e.local, value);
}

bool SchedulingPkgsAttrSecty::store(const AttrSectyInfo& e, const Callback& done) {
    return store_attr(e.local, done);
}

bool SchedulingPkgsAttrSecty::call_moi(void* secty, const Command& cmd, void* arg) {
    return moi().invoke_moi(secty, cmd, arg);
}

bool SchedulingPkgsAttrSecty::owner_command(const Command& cmd, void* arg) {
    // The class has two bases and call_moi takes a void*, which forgets the type. Casting to
    // AttrSecty* first fixes which base address is passed, so a receiver can cast it back to
    // exactly that type.
    return call_moi(static_cast<AttrSecty*>(this), cmd, arg);
}

// The three stored_ functions connect SchedulingPkgs to sub-secretary 0, the single output element
// that enter_definition sets up. The local number is passed on unchanged.
bool SchedulingPkgsAttrSecty::stored_read(uint32_t local, Asn1Value& value) {
    return AttrSecty::subread(0, local, value);
}

bool SchedulingPkgsAttrSecty::stored_write(uint32_t local, const Asn1Value& value) {
    return AttrSecty::subwrite(0, local, value);
}

bool SchedulingPkgsAttrSecty::stored_store(uint32_t local, const Callback& done) {
    return AttrSecty::substore(0, local, done);
}

// ---------------------------------------------------------------------------

AttrCopies::~AttrCopies() = default;

// A local number above 1 has no slot in copies_, so it answers true and leaves `value` alone.
bool AttrCopies::read_attr(uint32_t local, Asn1Value& value) {
    if (local > 1) return true;
    Asn1Value& c = copies_[local];
    // `c` refers to the slot itself, so the read fills the copy directly. An empty result leaves
    // the slot empty and is asked for again next time.
    if (!c && !stored_read(local, c)) return resource_limit();
    value = c;
    return true;
}

bool AttrCopies::write_attr(uint32_t local, const Asn1Value& value) {
    if (local > 1) return true;
    if (!stored_write(local, value)) return resource_limit();
    // Reached only after the sub-secretary took the value, so a refused write leaves the old copy.
    // Writing an empty value empties the slot, and the next read goes below again.
    copies_[local] = value;
    return true;
}

CopiesAttrSecty::CopiesAttrSecty(ObjMethMOI& moi, const AttrSecty* above,
                                 const AttrSectyTmpl& tmpl, const char* name)
    : AttrSecty(moi, above, tmpl) {
    DataUnit n(const_cast<char*>(name));
    set_name(n);
}

bool CopiesAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    return read_attr(e.local, value);
}

bool CopiesAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    return write_attr(e.local, value);
}

bool CopiesAttrSecty::call_moi(void* secty, const Command& cmd, void* arg) {
    return moi().invoke_moi(secty, cmd, arg);
}

bool CopiesAttrSecty::stored_read(uint32_t local, Asn1Value& value) {
    return AttrSecty::subread(0, local, value);
}

bool CopiesAttrSecty::stored_write(uint32_t local, const Asn1Value& value) {
    return AttrSecty::subwrite(0, local, value);
}

BkupDestinationAttrSecty::BkupDestinationAttrSecty(ObjMethMOI& moi, const AttrSecty* above,
                                                   const AttrSectyTmpl& tmpl)
    : CopiesAttrSecty(moi, above, tmpl, "bkup-destination-attr") {}

AttrSecty* BkupDestinationAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                               const AttrSectyTmpl& tmpl) {
    return om_build<BkupDestinationAttrSecty>(moi, above, tmpl);
}

DurationAttrSecty::DurationAttrSecty(ObjMethMOI& moi, const AttrSecty* above,
                                     const AttrSectyTmpl& tmpl)
    : CopiesAttrSecty(moi, above, tmpl, "duration-attr") {}

AttrSecty* DurationAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                        const AttrSectyTmpl& tmpl) {
    return om_build<DurationAttrSecty>(moi, above, tmpl);
}

// ---------------------------------------------------------------------------

namespace {

// Enters one secretary definition: its attributes, all stored by "persist-attr".
char enter_definition(const char* label, const char* impl, const char* const* handles, int count) {
    // A label that is already entered counts as success, so running a start-up step twice does no
    // harm.
    if (AttrSectyRepository::retrieve("VX", label)) return 1;
    // The frame is opened before the insert so that an exception raised there lands in it. If the
    // insert fails without one, an InvalidX naming the label is supplied, and om_pass_on then
    // hands the error to the caller's frame.
    PMIException frame;
    AttrSectyInfoRepositoryArray input_list;
    OCImplElementArray output_list;
    input_list.alloc(count);
    output_list.alloc(1);
    // The single output element lists the same attributes in the same order as the input, so each
    // one, including a computed one, has a place in the sub-secretary.
    output_list[0].attrs.alloc(count);
    for (int k = 0; k < count; ++k) {
        input_list[k].name.set(kDmiDoc, handles[k]);
        output_list[0].attrs[k].set(kDmiDoc, handles[k]);
    }
    output_list[0].secty.set("VX", "persist-attr");
    if (!AttrSectyRepository::insert("VX", label, Oid(impl), input_list, output_list, 0)) {
        if (!frame.get())
            om_fail(new InvalidX("Failed \"AttrSectyRepository::insert(DOC_VX, \"%s\", ...)\" in %s line %d",
                                 label, "oamsvc/sched", __LINE__));
        om_pass_on(frame);
        return 0;
    }
    return 1;
}

}  // namespace

char scheduling_pkgs_init(void*) {
    // The order follows the enum in SchedulingPkgs: startTime is at position 1 and START is 1.
    // Local numbers go straight down to the sub-secretary, so this list, the enum and the info map
    // have to be changed together, along with the count passed below.
    static const char* const handles[] = {"availabilityStatus", "startTime", "stopTime",
                                          "intervalsOfDay", "weekMask"};
    return enter_definition("scheduling-pkgs-attr", kSchedulingImpl, handles, 5);
}

char bkup_destination_init(void*) {
    static const char* const handles[] = {"activeDestination", "backUpDestinationList"};
    return enter_definition("bkup-destination-attr", kBkupImpl, handles, 2);
}

char duration_init(void*) {
    static const char* const handles[] = {"startTime", "stopTime"};
    return enter_definition("duration-attr", kDurationImpl, handles, 2);
}
