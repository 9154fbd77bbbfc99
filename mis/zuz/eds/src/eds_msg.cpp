// The event distribution messages: builders and readers.
#include <new>

#include "mis/EdsMsg.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"

// The three identifiers differ only in their last arc, 1 to 3, in the order add, change, delete.
// action_value() encodes them for outgoing messages, and message_type() compares a received action
// type with the same encodings, so a change here affects both sending and recognition.
const char* const EDSMessageIf::ADD_ACTION = "1.3.6.1.4.1.32473.2.2.2.1.105.1.1";
const char* const EDSMessageIf::CHANGE_ACTION = "1.3.6.1.4.1.32473.2.2.2.1.105.1.2";
const char* const EDSMessageIf::DELETE_ACTION = "1.3.6.1.4.1.32473.2.2.2.1.105.1.3";

namespace {

// These context tags are how read() tells the optional parts of a message apart, while encode()
// puts them on. They must stay distinct from each other and from the tags a filter can carry,
// because read() takes a component with an unknown tag for the filter.
constexpr Asn1Tag kEfdNameTag = TAG_CONT(95);
constexpr Asn1Tag kDurationTag = TAG_CONT(91);
constexpr Asn1Tag kIntervalsTag = TAG_CONT(92);
constexpr Asn1Tag kWeekmaskTag = TAG_CONT(93);
constexpr Asn1Tag kBackupTag = TAG_CONT(94);
constexpr Asn1Tag kActiveTag = TAG_CONT(96);

// The error scope of one builder or reader: the first failure is kept, later ones are
// dropped; leaving the scope discards it (the caught-error hook has seen it).
class Scope {
  public:
    bool failed() const { return frame_ != NoException; }
    void resource() {
        if (!failed()) frame_.set(new ResourceLimX);
    }
    // The expression text and line come from the STEP and RSTEP macros, so the recorded error
    // points at the step that failed and not at this class.
    void invalid(const char* expr, int line) {
        if (!failed()) frame_.set(new InvalidX("Failed \"%s\" in %s line %d", expr, "eds_msg", line));
    }
    // Runs one step of the value library; false (recorded) when it fails or throws.
    template <class F>
    bool step(F&& f, const char* expr, int line, bool as_resource = false) {
        // Stays false when f throws, so a thrown library error and a plain false result take the
        // same recording path below.
        bool ok = false;
        try {
            ok = f();
        } catch (ExceptionType* x) {
            // The library throws exceptions by pointer, so the handler has to delete the object.
            // Its content is replaced by the error recorded below.
            delete x;
        } catch (std::bad_alloc&) {
            // Running out of memory is recorded as a resource error even for a step that would
            // otherwise count as invalid input.
            resource();
            return false;
        }
        if (!ok) {
            if (as_resource)
                resource();
            else
                invalid(expr, line);
        }
        return ok;
    }

  private:
    PMIException frame_;
};

// The lambda captures by reference, so an expression can assign to the caller's locals. An
// expression with a top-level comma needs its own parentheses, or the preprocessor splits it into
// two arguments. STEP records a failure as invalid input and serves mainly for decoding.
#define STEP(s, e) (s).step([&]() -> bool { return (e); }, #e, __LINE__)
// Same as STEP, but a failure is recorded as a resource limit. It suits building, retagging and
// allocating, where a failure does not point to a malformed message.
#define RSTEP(s, e) (s).step([&]() -> bool { return (e); }, #e, __LINE__, true)

// Gives the encoded action type for a kind, built on first use and kept for later calls. The kind
// is used directly as an index, so the add, change and delete enumerators must number 0 to 2 in
// the order of oids, and callers must check the range first.
const Asn1Value& action_value(EdsMessageType kind) {
    static Asn1Value values[3];
    static const char* const oids[3] = {EDSMessageIf::ADD_ACTION, EDSMessageIf::CHANGE_ACTION,
                                        EDSMessageIf::DELETE_ACTION};
    Asn1Value& v = values[kind];
    if (!v) v.encode_oid(TAG_CONT(2), Oid(oids[kind]));
    return v;
}

// ---------------------------------------------------------------------------- writing

// A copy of v with the tag; the caller's handle keeps its own.
bool add_tagged(Scope& s, Asn1Value& info, const Asn1Value& v, const Asn1Tag& tag) {
    Asn1Value c = v;
    return RSTEP(s, c.retag(tag)) && RSTEP(s, info.add_component(c));
}

// Appends one address to list as a SEQUENCE of INTEGER class, INTEGER tag and OCTET STRING value,
// the layout that read() and read_backups() take apart in the same order. The && chain stops at
// the first failure, and the sequence joins list only once it is complete.
bool add_address(Scope& s, Asn1Value& list, long aclass, long atag, const DataUnit& val) {
    Asn1Value seq, c, t, o;
    return RSTEP(s, seq.start_construct(TAG_SEQ, 0)) && RSTEP(s, c.encode_int(TAG_INT, aclass)) &&
           RSTEP(s, seq.add_component(c)) && RSTEP(s, t.encode_int(TAG_INT, atag)) &&
           RSTEP(s, seq.add_component(t)) && RSTEP(s, o.encode_octets(TAG_OCTSTR, val)) &&
           RSTEP(s, seq.add_component(o)) && RSTEP(s, list.add_component(seq));
}

// The [94] list from the given destinations: one OBJECT IDENTIFIER, or the components of
// a list; an add passes a list already tagged [94] as it is.
bool add_backups(Scope& s, Asn1Value& info, const Asn1Value& b, bool add) {
    if (add && b.tag() == kBackupTag) return RSTEP(s, info.add_component(b));
    Asn1Value list;
    if (!RSTEP(s, list.start_construct(TAG_SEQ, 0))) return false;
    // Wraps one destination as an address of class 3 and tag 4 whose octets are the encoded form
    // of the destination. An empty encoding counts as a failure. The result of add_address is not
    // passed on, since the scope remembers the failure for the check after the loop.
    auto one = [&](const Asn1Value& dest) {
        DataUnit ber;
        if (RSTEP(s, (ber = static_cast<DataUnit>(dest), ber.size() > 0)))
            add_address(s, list, 3, 4, ber);
    };
    // A single primitive OBJECT IDENTIFIER becomes a list of one entry. Any other value is walked
    // as a list of destinations.
    if (b.tag() == TAG_OID && !b.constructed()) {
        one(b);
    } else {
        Asn1Value c;
        bool more = RSTEP(s, b.first_component(c));
        // The walk ends in two ways: more turns false when a step fails, or c becomes undefined
        // after the last component. Only the first is an error.
        while (more && c) {
            one(c);
            more = RSTEP(s, b.next_component(c, c));
        }
    }
    // Catches a failure inside one(), which does not stop the walk by itself, so that an
    // incomplete list is not added to the message.
    if (s.failed()) return false;
    return RSTEP(s, list.retag(kBackupTag)) && RSTEP(s, info.add_component(list));
}

// The inputs of one encode() call, held as pointers to the caller's values, which must outlive the
// call. Callers fill it by position, so the order of the fields is part of its contract. A null
// pointer is allowed only for a field that encode() skips in that mode, while a part left out by
// the user is an undefined value behind a valid pointer.
struct Parts {
    const Asn1Value* filter;
    const Asn1Value* user;
    const Address* target;
    const Asn1Value* gateway;  // add only
    const Asn1Value* efd;
    // Selects the long form. When false, the pointers below stay null and are not followed.
    bool full = false;
    const Asn1Value* duration = nullptr;
    const Asn1Value* intervals = nullptr;
    const Asn1Value* weekmask = nullptr;
    const Asn1Value* backups = nullptr;
    const Asn1Value* active = nullptr;  // add only
};

// Writes the components in the order read() expects: target, optional name, gateway for an add,
// optional user, filter, then the tagged extras of the full form. For example, a short add with a
// name and a user has 5 components, and a short delete with neither has 2.
bool encode(Asn1Value& info, const Parts& p, bool add) {
    Scope s;
    Asn1Value out;
    Asn1Value filter = *p.filter;
    // A missing filter is sent as NULL so that its place is filled. The short reader decides by
    // the number of components whether a filter follows the user, and a gap would upset that
    // count.
    if (!filter && !RSTEP(s, filter.encode_null(TAG_NULL))) return false;
    if (!RSTEP(s, out.start_construct(TAG_SEQ, 0))) return false;
    if (!add_address(s, out, p.target->aclass, p.target->atag, p.target->aval)) return false;
    if (*p.efd && !add_tagged(s, out, *p.efd, kEfdNameTag)) return false;
    // The gateway gets no tag of its own. The reader knows it only by its position after the
    // target and the optional name, so it is added without a test for presence.
    if (add && !RSTEP(s, out.add_component(*p.gateway))) return false;
    // The user goes out with its own tag. read() takes a component here for the user only if it is
    // a constructed SEQUENCE, so a user with another tag would be read as the filter, and a filter
    // that is a SEQUENCE would be read as the user when no user is sent.
    if (*p.user && !RSTEP(s, out.add_component(*p.user))) return false;
    if (!RSTEP(s, out.add_component(filter))) return false;
    if (p.full) {
        if (*p.duration && !add_tagged(s, out, *p.duration, kDurationTag)) return false;
        if (*p.intervals && !add_tagged(s, out, *p.intervals, kIntervalsTag)) return false;
        if (*p.weekmask && !add_tagged(s, out, *p.weekmask, kWeekmaskTag)) return false;
        if (*p.backups) {
            if (!add_backups(s, out, *p.backups, add)) return false;
            // The active destination goes out only together with backups; an add without a backup
            // list leaves it out even if it is given.
            if (add && *p.active && !add_tagged(s, out, *p.active, kActiveTag)) return false;
        }
    }
    if (s.failed()) return false;
    // The caller's value is assigned only after every step has succeeded, so a failed call leaves
    // info as it was.
    info = out;
    return true;
}

// The [0] { old or NULL, new } pair of a change of filter, or the filter alone.
bool change_filter(const Asn1Value& filter, const Asn1Value& newFilter, Asn1Value& out) {
    // Without a new filter the old one passes through unwrapped, even when it is undefined;
    // encode() then turns it into NULL.
    if (!newFilter) {
        out = filter;
        return true;
    }
    Scope s;
    Asn1Value old = filter;
    // The old filter needs a placeholder, since split_change() takes the first component as the
    // old filter and the second as the new one.
    if (!old && !RSTEP(s, old.encode_null(TAG_NULL))) return false;
    Asn1Value pair;
    return RSTEP(s, pair.start_construct(TAG_CONT(0), 0)) && RSTEP(s, pair.add_component(old)) &&
           RSTEP(s, pair.add_component(newFilter)) && (out = pair, true);
}

// Allocates the request, then encodes the parts into its action_info. On success the message is
// handed to the caller through out; on failure it is deleted here and out stays null.
bool build(Message*& out, EdsMessageType kind, const Parts& p) {
    out = nullptr;
    ActionReq* req = EDSMessageIf::allocate_message(kind);
    if (!req) return false;
    bool ok;
    if (kind == EDS_ADD_MSG)
        ok = encode(req->action_info, p, true);
    else
        ok = encode(req->action_info, p, false);
    if (!ok) {
        Message::delete_message(req);
        return false;
    }
    out = req;
    return true;
}

// ---------------------------------------------------------------------------- reading

struct Read {
    // The output side of read(), again as pointers filled by position. Parts absent from the
    // message are not written, so a handle that already held a value keeps it; callers that need
    // to see absence should pass undefined handles.
    Asn1Value* filter;
    Asn1Value* user;
    Address* target;
    Asn1Value* gateway = nullptr;  // add readers
    Asn1Value* efd;
    int form = 0;  // 0 short, 1 full, 2 arrays
    Asn1Value* duration = nullptr;
    Asn1Value* intervals = nullptr;
    Asn1Value* weekmask = nullptr;
    Asn1Value* backups = nullptr;
    Asn1Value* active = nullptr;  // full and array add readers
    // The unpacked outputs of form 2, which then replace the three list handles above. The handles
    // stay null in that form and read() does not touch them.
    IntervalArray* iarr = nullptr;
    WeekMaskArray* warr = nullptr;
    AddressArray* barr = nullptr;
};

// A NULL or primitive list carries nothing to unpack.
bool has_entries(const Asn1Value& v) {
    try {
        // The order matters: the components are counted only for a defined, constructed value.
        return v && v.constructed() && v.num_comps() > 0;
    } catch (ExceptionType* x) {
        delete x;
        return true;  // the unpacking records what is wrong with it
    }
}

// Unpacks a list of intervals, each a start and an end, each of those an hour and a minute. An
// entry {{8, 30}, {17, 0}} gives start hour 8, start minute 30, end hour 17 and end minute 0. On
// failure the array is already allocated and keeps the entries read so far.
bool read_intervals(Scope& s, const Asn1Value& interval_list, IntervalArray& out) {
    unsigned long n = 0;
    // The comma expression makes the step succeed whatever the count is, so a count of zero is not
    // recorded as an error; only a throw is.
    if (!STEP(s, (n = interval_list.num_comps(), true))) return false;
    if (n == 0) return true;
    if (!RSTEP(s, out.alloc(n) != nullptr)) return false;
    Asn1Value interval_entry;
    if (!STEP(s, interval_list.first_component(interval_entry))) return false;
    // Bounded by both the allocated count and the walk itself, so out is not indexed past n and an
    // early end of the list stops the loop.
    for (unsigned long i = 0; i < n && interval_entry; ++i) {
        Asn1Value start, end, hour, minute;
        long intval = 0;
        Interval& it = out[i];
        // An interval that cannot be read ends the walk over the list.
        if (!STEP(s, interval_entry.first_component(start))) return false;
        if (!STEP(s, start.first_component(hour))) return false;
        if (!STEP(s, hour.decode_int(intval))) return false;
        it.set_istart_hr(intval);
        if (!STEP(s, start.next_component(hour, minute))) return false;
        if (!STEP(s, minute.decode_int(intval))) return false;
        it.set_istart_min(intval);
        if (!STEP(s, interval_entry.next_component(start, end))) return false;
        if (!STEP(s, end.first_component(hour))) return false;
        if (!STEP(s, hour.decode_int(intval))) return false;
        it.set_iend_hr(intval);
        if (!STEP(s, end.next_component(hour, minute))) return false;
        if (!STEP(s, minute.decode_int(intval))) return false;
        it.set_iend_min(intval);
        // The same handle serves as current position and as result, which moves the walk on by one
        // entry and leaves the handle undefined after the last.
        if (!STEP(s, interval_list.next_component(interval_entry, interval_entry))) return false;
    }
    return true;
}

// Unpacks a list of entries, each a bit string of days followed by a list of intervals, which goes
// through read_intervals(). A failure in one entry ends the whole walk.
bool read_weekmask(Scope& s, const Asn1Value& weekmask_list, WeekMaskArray& out) {
    unsigned long n = 0;
    if (!STEP(s, (n = weekmask_list.num_comps(), true))) return false;
    if (n == 0) return true;
    if (!RSTEP(s, out.alloc(n) != nullptr)) return false;
    Asn1Value weekmask_entry;
    if (!STEP(s, weekmask_list.first_component(weekmask_entry))) return false;
    for (unsigned long j = 0; j < n && weekmask_entry; ++j) {
        Asn1Value daymask, interval_list;
        unsigned char dm[1] = {0};
        // The length handed to decode_bits is 7 bits, which fits the single byte of dm.
        unsigned long len = 7;
        if (!STEP(s, weekmask_entry.first_component(daymask))) return false;
        if (!STEP(s, daymask.decode_bits(dm, len))) return false;
        out[j].set_daymask(dm[0]);
        if (!STEP(s, weekmask_entry.next_component(daymask, interval_list))) return false;
        // An entry whose interval list is NULL or empty is valid; its day mask is set and its
        // intervals stay as alloc() left them.
        if (has_entries(interval_list)) {
            // Unpacked into a local array first, so a list that fails halfway does not end up in
            // the entry.
            IntervalArray day;
            if (!read_intervals(s, interval_list, day)) return false;
            out[j].intervals = day;
        }
        if (!STEP(s, weekmask_list.next_component(weekmask_entry, weekmask_entry))) return false;
    }
    return true;
}

// Unpacks the address sequences that add_address() writes. For a list built by add_backups() each
// entry comes back with class 3, tag 4 and the encoded destination as its value, still to be
// decoded by the caller.
bool read_backups(Scope& s, const Asn1Value& asn_bkup_list, AddressArray& out) {
    unsigned long n = 0;
    if (!STEP(s, (n = asn_bkup_list.num_comps(), true))) return false;
    if (n == 0) return true;
    if (!RSTEP(s, out.alloc(n) != nullptr)) return false;
    Asn1Value asn_bkup_entry;
    if (!STEP(s, asn_bkup_list.first_component(asn_bkup_entry))) return false;
    for (unsigned long i = 0; i < n && asn_bkup_entry; ++i) {
        Asn1Value element;
        long intval = 0;
        Address& bkup_address = out[i];
        if (!STEP(s, asn_bkup_entry.first_component(element))) return false;
        if (!STEP(s, element.decode_int(intval))) return false;
        bkup_address.aclass = static_cast<int32_t>(intval);
        if (!STEP(s, asn_bkup_entry.next_component(element, element))) return false;
        if (!STEP(s, element.decode_int(intval))) return false;
        bkup_address.atag = static_cast<int32_t>(intval);
        if (!STEP(s, asn_bkup_entry.next_component(element, element))) return false;
        if (!STEP(s, element.decode_octets(bkup_address.aval))) return false;
        if (!STEP(s, asn_bkup_list.next_component(asn_bkup_entry, asn_bkup_entry))) return false;
    }
    return true;
}

// Walks the components once, from front to back, and writes outputs as it goes, so after a false
// result some of them may already be set. The leading parts are recognised by position and the
// extras of the full forms by tag. add must match the kind of message, because it decides whether
// a gateway is expected.
bool read(const Asn1Value& info, bool add, const Read& r) {
    Scope s;
    // 1. target
    Asn1Value addr, ele, tmp;
    long intval = 0;
    if (!STEP(s, info.first_component(addr))) return false;
    if (!STEP(s, addr.first_component(ele))) return false;
    if (!STEP(s, ele.decode_int(intval))) return false;
    r.target->aclass = static_cast<int32_t>(intval);
    if (!STEP(s, addr.next_component(ele, ele))) return false;
    if (!STEP(s, ele.decode_int(intval))) return false;
    r.target->atag = static_cast<int32_t>(intval);
    if (!STEP(s, addr.next_component(ele, ele))) return false;
    DataUnit aval;
    if (!STEP(s, ele.decode_octets(aval))) return false;
    r.target->aval = aval;
    // 2. efdName
    if (!STEP(s, info.next_component(addr, tmp))) return false;
    bool with_efd = false;
    if (tmp && tmp.tag() == kEfdNameTag) {
        Asn1Value name = tmp;
        // The name travels under [95] and is handed out under [2], on a copy of the handle.
        if (!RSTEP(s, name.retag(TAG_CONT(2)))) return false;
        *r.efd = name;
        with_efd = true;
        if (!RSTEP(s, info.next_component(tmp, tmp))) return false;
    }
    // 3. gateway
    if (add) {
        // A message that ends here carries neither user nor filter.
        if (!tmp) return true;
        *r.gateway = tmp;
        if (!RSTEP(s, info.next_component(tmp, tmp))) return false;
    }
    // 4. user, or the filter in its place. A message that ends right after the target,
    // the name or the gateway answers true with user and filter undefined.
    if (!tmp) return true;
    // Keeps the position of this component, since the steps below continue from it whether it
    // proved to be the user or the filter.
    Asn1Value cur = tmp;
    bool with_user = false;
    if (cur.tag() == TAG_SEQ && cur.constructed()) {
        *r.user = cur;
        with_user = true;
    } else {
        *r.filter = cur;
    }
    if (r.form == 0) {
        if (with_user) {
            // The count of a complete short message with a user: target, user and filter make 3,
            // and a name and a gateway add one each, up to 5. With another count, such as a full
            // message given to the short reader, the component after the user is not taken as the
            // filter.
            unsigned long want = add ? (with_efd ? 5 : 4) : (with_efd ? 4 : 3);
            unsigned long n = 0;
            if (!STEP(s, (n = info.num_comps(), true))) return false;
            if (n == want) {
                Asn1Value filter;
                if (!STEP(s, info.next_component(cur, filter))) return false;
                *r.filter = filter;
            }
        }
    } else {
        Asn1Value c;
        if (!STEP(s, info.next_component(cur, c))) return false;
        Asn1Value intervals, weekmask, backups;
        // The extras may come in any order, and if a tag is repeated the last one wins. The lists
        // are only held here and delivered after the walk, as handles or as arrays depending on
        // the form.
        while (c) {
            const Asn1Tag t = c.tag();
            if (t == kDurationTag) {
                *r.duration = c;
            } else if (t == kIntervalsTag) {
                intervals = c;
            } else if (t == kWeekmaskTag) {
                weekmask = c;
            } else if (t == kBackupTag) {
                backups = c;
            } else if (t == kActiveTag && add) {
                Asn1Value a = c;
                // Restores the OBJECT IDENTIFIER tag that encode() replaced with [96], so the
                // caller can decode the value as an ordinary identifier.
                if (!RSTEP(s, a.retag(TAG_OID))) return false;
                *r.active = a;
            } else {
                *r.filter = c;
            }
            if (!STEP(s, info.next_component(c, c))) return false;
        }
        if (r.form == 1) {
            if (intervals) *r.intervals = intervals;
            if (weekmask) *r.weekmask = weekmask;
            if (backups) *r.backups = backups;
        } else {
            // A list that is NULL or empty leaves its array; a list that fails stops
            // its own unpacking only.
            if (has_entries(intervals)) read_intervals(s, intervals, *r.iarr);
            // The results of these calls are ignored on purpose of the flow: a broken interval
            // list does not keep the week mask and backups from being unpacked, and the scope
            // remembers the failure for the return value.
            if (has_entries(weekmask)) read_weekmask(s, weekmask, *r.warr);
            if (has_entries(backups)) read_backups(s, backups, *r.barr);
        }
    }
    // Once past the early returns, a message without a recognised filter yields NULL, matching
    // what encode() sends for a missing one.
    if (!*r.filter && !RSTEP(s, r.filter->encode_null(TAG_NULL))) return false;
    return !s.failed();
}

// The change readers read into a local value and split a [0] pair.
bool split_change(const Asn1Value& got, Asn1Value& filter, Asn1Value& newFilter) {
    // Anything but a constructed [0] is a plain filter. newFilter is then left untouched, which is
    // how a caller passing an undefined handle can tell that the filter was not replaced.
    if (got.tag() != TAG_CONT(0) || !got.constructed()) {
        filter = got;
        return true;
    }
    Scope s;
    Asn1Value old, nf;
    if (!STEP(s, got.first_component(old))) return false;
    if (!STEP(s, got.next_component(old, nf))) return false;
    filter = old;
    newFilter = nf;
    return true;
}

// Gives the action_info of an action request, or an undefined value for a null message or another
// type. The fallback is static because a reference to it is returned.
const Asn1Value& info_of(const Message* m) {
    static const Asn1Value none;
    if (!m || m->type() != MessType::ActionReq) return none;
    return static_cast<const ActionReq*>(m)->action_info;
}

}  // namespace

// Creates an unconfirmed action request with its action type, object instance and object class
// set, leaving action_info for the caller to fill. If any step fails the message is deleted and
// null returned; otherwise the caller has to delete it.
ActionReq* EDSMessageIf::allocate_message(EdsMessageType kind) {
    auto* req = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    if (!req) return nullptr;
    try {
        req->flags |= ReqMess::DELIVER_NOW;
        req->mode = UNCONFIRMED;
        // The range check protects the table index in action_value(). A kind outside the range
        // still gives a message, but without an action type.
        if (kind >= EDS_ADD_MSG && kind <= EDS_DELETE_MSG) req->action_type = action_value(kind);
        if (!req->oi.start_construct(TAG_CONT(3), 0) ||
            !req->oc.encode_oid(TAG_CONT(0), Oid("2.1.2"))) {
            Message::delete_message(req);
            return nullptr;
        }
    } catch (ExceptionType* x) {
        delete x;
        Message::delete_message(req);
        return nullptr;
    }
    return req;
}

bool EDSMessageIf::build_add_message(Message*& out, const Asn1Value& filter, const Asn1Value& user,
                                     const Address& target, const Asn1Value& gateway,
                                     const Asn1Value& efdName) {
    return build(out, EDS_ADD_MSG, Parts{&filter, &user, &target, &gateway, &efdName});
}

bool EDSMessageIf::build_add_message(Message*& out, const Asn1Value& filter, const Asn1Value& user,
                                     const Address& target, const Asn1Value& gateway,
                                     const Asn1Value& duration, const Asn1Value& intervals,
                                     const Asn1Value& weekmask, const Asn1Value& bkupDestinations,
                                     const Asn1Value& efdName, const Asn1Value& activeDestination) {
    return build(out, EDS_ADD_MSG,
                 Parts{&filter, &user, &target, &gateway, &efdName, true, &duration, &intervals,
                       &weekmask, &bkupDestinations, &activeDestination});
}

bool EDSMessageIf::build_change_message(Message*& out, const Asn1Value& filter,
                                        const Asn1Value& newFilter, const Asn1Value& user,
                                        const Address& target, const Asn1Value& efdName) {
    // Cleared here as well, because a failure in change_filter() returns before build() gets to do
    // it.
    out = nullptr;
    Asn1Value f;
    if (!change_filter(filter, newFilter, f)) return false;
    // f must be a local that lives through the call, as Parts holds only its address. The null
    // gateway is allowed because encode() follows that pointer for an add only.
    return build(out, EDS_CHANGE_MSG, Parts{&f, &user, &target, nullptr, &efdName});
}

bool EDSMessageIf::build_change_message(Message*& out, const Asn1Value& filter,
                                        const Asn1Value& newFilter, const Asn1Value& user,
                                        const Address& target, const Asn1Value& duration,
                                        const Asn1Value& intervals, const Asn1Value& weekmask,
                                        const Asn1Value& bkupDestinations,
                                        const Asn1Value& efdName) {
    out = nullptr;
    Asn1Value f;
    if (!change_filter(filter, newFilter, f)) return false;
    // The last null stands for the active destination, which encode() looks at only for an add.
    return build(out, EDS_CHANGE_MSG,
                 Parts{&f, &user, &target, nullptr, &efdName, true, &duration, &intervals,
                       &weekmask, &bkupDestinations, nullptr});
}

bool EDSMessageIf::build_delete_message(Message*& out, const Asn1Value& filter,
                                        const Asn1Value& user, const Address& target,
                                        const Asn1Value& efdName) {
    return build(out, EDS_DELETE_MSG, Parts{&filter, &user, &target, nullptr, &efdName});
}

bool EDSMessageIf::build_delete_message(Message*& out, const Asn1Value& filter,
                                        const Asn1Value& user, const Address& target,
                                        const Asn1Value& duration, const Asn1Value& intervals,
                                        const Asn1Value& weekmask,
                                        const Asn1Value& bkupDestinations,
                                        const Asn1Value& efdName) {
    return build(out, EDS_DELETE_MSG,
                 Parts{&filter, &user, &target, nullptr, &efdName, true, &duration, &intervals,
                       &weekmask, &bkupDestinations, nullptr});
}

bool EDSMessageIf::encode_add_info(Asn1Value& info, const Asn1Value& filter, const Asn1Value& user,
                                   const Address& target, const Asn1Value& gateway,
                                   const Asn1Value& efdName) {
    // Encodes the information alone, without allocating a message; the result has the same layout
    // as the action_info of a built add.
    return encode(info, Parts{&filter, &user, &target, &gateway, &efdName}, true);
}

bool EDSMessageIf::encode_add_info(Asn1Value& info, const Asn1Value& filter, const Asn1Value& user,
                                   const Address& target, const Asn1Value& gateway,
                                   const Asn1Value& duration, const Asn1Value& intervals,
                                   const Asn1Value& weekmask, const Asn1Value& bkupDestinations,
                                   const Asn1Value& efdName, const Asn1Value& activeDestination) {
    return encode(info,
                  Parts{&filter, &user, &target, &gateway, &efdName, true, &duration, &intervals,
                        &weekmask, &bkupDestinations, &activeDestination},
                  true);
}

bool EDSMessageIf::encode_info(Asn1Value& info, const Asn1Value& filter, const Asn1Value& user,
                               const Address& target, const Asn1Value& efdName) {
    // Serves change and delete alike, since their layouts differ only in the filter. For a change
    // of filter the caller has to pass the [0] pair itself, as it is not built here.
    return encode(info, Parts{&filter, &user, &target, nullptr, &efdName}, false);
}

bool EDSMessageIf::encode_info(Asn1Value& info, const Asn1Value& filter, const Asn1Value& user,
                               const Address& target, const Asn1Value& duration,
                               const Asn1Value& intervals, const Asn1Value& weekmask,
                               const Asn1Value& bkupDestinations, const Asn1Value& efdName) {
    return encode(info,
                  Parts{&filter, &user, &target, nullptr, &efdName, true, &duration, &intervals,
                        &weekmask, &bkupDestinations, nullptr},
                  false);
}

// Classifies a message by comparing the encoded action type with the three known ones, without
// decoding the identifier. A null message, another message type, a missing action type or a
// library error all give EDS_OTHER_MSG.
EdsMessageType EDSMessageIf::message_type(const Message* m) {
    if (!m || m->type() != MessType::ActionReq) return EDS_OTHER_MSG;
    const Asn1Value& at = static_cast<const ActionReq*>(m)->action_type;
    if (!at) return EDS_OTHER_MSG;
    try {
        DataUnit got = at;
        for (int k = EDS_ADD_MSG; k <= EDS_DELETE_MSG; ++k) {
            DataUnit want = action_value(static_cast<EdsMessageType>(k));
            if (got == want) return static_cast<EdsMessageType>(k);
        }
    } catch (ExceptionType* x) {
        delete x;
    }
    return EDS_OTHER_MSG;
}

// ---------------------------------------------------------------------------- readers

bool EDSMessageIf::decode_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                               Address& target, Asn1Value& efdName) {
    // Form 0 by default, so the pointers for the extras stay null and read() does not follow them.
    Read r{&filter, &user, &target, nullptr, &efdName};
    return read(info, false, r);
}

bool EDSMessageIf::decode_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                               Address& target, Asn1Value& duration, Asn1Value& intervals,
                               Asn1Value& weekmask, Asn1Value& bkupDestinations,
                               Asn1Value& efdName) {
    // Form 1 hands the lists out still encoded and under their context tags; the unpack functions
    // below can turn them into arrays later.
    Read r{&filter, &user, &target, nullptr, &efdName, 1, &duration, &intervals, &weekmask,
           &bkupDestinations};
    return read(info, false, r);
}

bool EDSMessageIf::decode_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                               Address& target, Asn1Value& duration, IntervalArray& intervals,
                               WeekMaskArray& weekmask, AddressArray& bkup, Asn1Value& efdName) {
    // The positional list stops at duration, so the three list handles stay null and the arrays
    // are set by name. Form 2 must come with all three arrays, because read() dereferences them.
    Read r{&filter, &user, &target, nullptr, &efdName, 2, &duration};
    r.iarr = &intervals;
    r.warr = &weekmask;
    r.barr = &bkup;
    return read(info, false, r);
}

bool EDSMessageIf::decode_add_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                                   Address& target, Asn1Value& gateway, Asn1Value& efdName) {
    Read r{&filter, &user, &target, &gateway, &efdName};
    return read(info, true, r);
}

bool EDSMessageIf::decode_add_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                                   Address& target, Asn1Value& gateway, Asn1Value& duration,
                                   Asn1Value& intervals, Asn1Value& weekmask,
                                   Asn1Value& bkupDestinations, Asn1Value& efdName,
                                   Asn1Value& activeDestination) {
    Read r{&filter, &user, &target, &gateway, &efdName, 1, &duration, &intervals, &weekmask,
           &bkupDestinations, &activeDestination};
    return read(info, true, r);
}

bool EDSMessageIf::decode_add_info(const Asn1Value& info, Asn1Value& filter, Asn1Value& user,
                                   Address& target, Asn1Value& gateway, Asn1Value& duration,
                                   IntervalArray& intervals, WeekMaskArray& weekmask,
                                   AddressArray& bkup, Asn1Value& efdName,
                                   Asn1Value& activeDestination) {
    Read r{&filter, &user, &target, &gateway, &efdName, 2, &duration};
    // Needed for an add in forms 1 and 2, where read() writes through this pointer when it meets
    // the [96] component.
    r.active = &activeDestination;
    r.iarr = &intervals;
    r.warr = &weekmask;
    r.barr = &bkup;
    return read(info, true, r);
}

bool EDSMessageIf::decode_add_message(const Message* m, Asn1Value& filter, Asn1Value& user,
                                      Address& target, Asn1Value& gateway, Asn1Value& efdName) {
    return decode_add_info(info_of(m), filter, user, target, gateway, efdName);
}

bool EDSMessageIf::decode_add_message(const Message* m, Asn1Value& filter, Asn1Value& user,
                                      Address& target, Asn1Value& gateway, Asn1Value& duration,
                                      IntervalArray& intervals, WeekMaskArray& weekmask,
                                      AddressArray& bkup, Asn1Value& efdName,
                                      Asn1Value& activeDestination) {
    return decode_add_info(info_of(m), filter, user, target, gateway, duration, intervals,
                           weekmask, bkup, efdName, activeDestination);
}

bool EDSMessageIf::decode_change_message(const Message* m, Asn1Value& filter,
                                         Asn1Value& newFilter, Asn1Value& user, Address& target,
                                         Asn1Value& efdName) {
    // The filter is read into a local first, as it may be a [0] pair; filter and newFilter are
    // written only after the rest of the message was read successfully.
    Asn1Value got;
    if (!decode_info(info_of(m), got, user, target, efdName)) return false;
    return split_change(got, filter, newFilter);
}

bool EDSMessageIf::decode_change_message(const Message* m, Asn1Value& filter,
                                         Asn1Value& newFilter, Asn1Value& user, Address& target,
                                         Asn1Value& duration, IntervalArray& intervals,
                                         WeekMaskArray& weekmask, AddressArray& bkup,
                                         Asn1Value& efdName) {
    Asn1Value got;
    // A list that fails to unpack also makes this false, so the filters are then not delivered
    // even though the other outputs may be set.
    if (!decode_info(info_of(m), got, user, target, duration, intervals, weekmask, bkup, efdName))
        return false;
    return split_change(got, filter, newFilter);
}

bool EDSMessageIf::decode_delete_message(const Message* m, Asn1Value& filter, Asn1Value& user,
                                         Address& target, Asn1Value& efdName) {
    return decode_info(info_of(m), filter, user, target, efdName);
}

bool EDSMessageIf::decode_delete_message(const Message* m, Asn1Value& filter, Asn1Value& user,
                                         Address& target, Asn1Value& duration,
                                         IntervalArray& intervals, WeekMaskArray& weekmask,
                                         AddressArray& bkup, Asn1Value& efdName) {
    return decode_info(info_of(m), filter, user, target, duration, intervals, weekmask, bkup,
                       efdName);
}

// Unpacks a list obtained as a handle, for instance from the form 1 readers. A NULL, undefined or
// empty list is a success and leaves out as it was, so the caller should pass an empty array.
bool EDSMessageIf::unpack_intervals(const Asn1Value& list, IntervalArray& out) {
    Scope s;
    return has_entries(list) ? read_intervals(s, list, out) && !s.failed() : true;
}

bool EDSMessageIf::unpack_weekmask(const Asn1Value& list, WeekMaskArray& out) {
    Scope s;
    // Same contract as unpack_intervals(); a failure inside the intervals of one entry makes the
    // whole call false.
    return has_entries(list) ? read_weekmask(s, list, out) && !s.failed() : true;
}

bool EDSMessageIf::unpack_backups(const Asn1Value& list, AddressArray& out) {
    Scope s;
    // Expects the address layout of the [94] list, not a plain list of destinations as the
    // builders accept it.
    return has_entries(list) ? read_backups(s, list, out) && !s.failed() : true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef STEP
#undef RSTEP
