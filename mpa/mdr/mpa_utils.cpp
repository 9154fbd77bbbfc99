// Adapter utilities: attribute lists, responses and errors, notifications, FDN-table
// registration, relative names and access checks.
#include "MpaUtils.h"

#include <ace/ACE.h>

#include <cstring>
#include <string>

#include "mis/MdrError.h"
#include "pmi/Asn1Type.h"
#include "pmi/Callback.h"
#include "pmi/HostAddr.h"
#include "pmi/MessScope.h"
#include "pmi/Scheduler.h"
#include "pmi/TimeValue.h"
#include "pmi/Timer.h"

// Like other failures in this code, the exception is allocated with new and handed to mdr_raise.
// The expr text must be a string literal, because it is joined with the format.
#define MPA_FAILED(X, expr) \
    mdr_raise(new X("Failed \"" expr "\" in %s line %d", kFile, __LINE__))

Debug mpautils_error("mpautils_error", 1, stderr);
Debug mpautils_info("mpautils_info", 0, stderr);

namespace {
constexpr const char* kFile = "mpa_utils";

// Reads the components of a list value into `each` (index, component); true when
// nothing failed. Runs in a frame of its own.
template <class Each>
bool parse_list(const Asn1Value& list, unsigned long& n_out, Each each, auto size_arrays) {
    // Errors are gathered in this frame and decide the result at the end. An error in one
    // component does not stop the loop, so `each` may be called again after a failure and has to
    // cope with that.
    PMIException frame;
    try {
        if (!list) {
            mdr_raise(new ResourceLimX);
            return false;
        }
        unsigned long n = list.num_comps();
        n_out = n;
        // An empty list succeeds without calling size_arrays, so the caller's arrays keep what
        // they held before. Callers that loop over the array size should pass fresh arrays.
        if (n == 0) return true;
        if (!size_arrays(n)) {
            mdr_raise(new ResourceLimX);
            return false;
        }
        Asn1Value c;
        unsigned long i = 0;
        // The bound on i protects the arrays, which were sized from num_comps. The step reads from
        // and writes to the same c, and a null c ends the walk.
        for (list.first_component(c); c && i < n; list.next_component(c, c), ++i) {
            try {
                each(i, c);
            } catch (ExceptionType* e) {
                mdr_raise(e);
            }
        }
        // The walk has to agree with num_comps. With n = 3, the good case ends with i = 3 and c
        // null; stopping at i = 2, or still holding a component at i = 3, is an error.
        if (i != n || c) mdr_raise(new ResourceLimX);
    } catch (ExceptionType* e) {
        mdr_raise(e);
    }
    return static_cast<ExceptionValue>(frame) == NoException;
}

Asn1Value oid_under(const Asn1Tag& tag, const Oid& oid) {
    Asn1Value v;
    v.encode_oid(tag, oid);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists

bool parse_get_attr_list(const Asn1Value& list, OidArray& ids, Asn1ValueArray& values) {
    // A get request names attributes only, so the loop fills ids alone. values is sized to match,
    // and its entries stay unset.
    unsigned long n = 0;
    return parse_list(
        list, n,
        [&](unsigned long i, const Asn1Value& c) {
            if (c.tag() == TAG_CONT(0) || c.tag() == TAG_OID) {
                if (!c.decode_oid(ids[i])) mdr_raise(new ProcessFailX);
            } else {
                mdr_raise(new ProcessFailX);
            }
        },
        [&](unsigned long n) { return ids.alloc(n) && values.alloc(n); });
}

bool parse_mod_attr_list(const Asn1Value& list, OidArray& ids, Asn1ValueArray& values,
                         I32Array& ops) {
    // Each modification is an optional operator, an attribute id and usually a value. The three
    // arrays share one index, so entry i of ids, values and ops describes the same modification.
    unsigned long n = 0;
    return parse_list(
        list, n,
        [&](unsigned long i, const Asn1Value& mod) {
            Asn1Value c;
            // Zero, the protocol's default operator (replace), stands when the modification
            // carries no operator of its own.
            ops[i] = 0;
            if (!mod.constructed() || !mod.first_component(c) || !c) {
                mdr_raise(new ResourceLimX);
                return;
            }
            if (c.tag() == TAG_CONT(2)) {
                long op = 0;
                // The range is checked while the value is still a long, before it is narrowed to
                // 32 bits. Only 0 to 3 are operators of the protocol.
                if (!c.decode_enum(op) || op < 0 || op > 3) {
                    mdr_raise(new ProcessFailX);
                    return;
                }
                ops[i] = static_cast<int32_t>(op);
                // Steps past the operator, so that c is the attribute id in both layouts when it
                // is decoded below.
                mod.next_component(c, c);
            }
            if (!c || !c.decode_oid(ids[i])) {
                mdr_raise(new ProcessFailX);
                return;
            }
            // Set to default names no value; every other operator needs one.
            if (ops[i] == 3) return;
            // The result of the step is not needed, because a missing value shows as a null entry.
            // For operator 3 the entry stays null too, and make_set_info_status then leaves the
            // value out.
            mod.next_component(c, values[i]);
            if (!values[i]) mdr_raise(new ResourceLimX);
        },
        [&](unsigned long n) {
            if (!ids.alloc(n) || !values.alloc(n) || !ops.alloc(n)) return false;
            return true;
        });
}

bool parse_cr_attr_list(const Asn1Value& list, OidArray& ids, Asn1ValueArray& values) {
    unsigned long n = 0;
    return parse_list(
        list, n,
        [&](unsigned long i, const Asn1Value& c) {
            if (!c) {
                mdr_raise(new ResourceLimX);
                return;
            }
            // break_up_ava raises its own errors, so its result is not looked at. It also returns
            // at once while an error is pending, which means the components after a bad one are
            // passed over.
            break_up_ava(c, ids[i], values[i]);
        },
        [&](unsigned long n) { return ids.alloc(n) && values.alloc(n); });
}

// Splits a sequence of exactly two components into id and value. On failure the output arguments
// may already be partly written, so they are usable only after a true result.
bool break_up_ava(const Asn1Value& ava, Oid& id, Asn1Value& value) {
    if (mdr_pending()) return false;
    if (!ava || ava.tag() != TAG_SEQ || !ava.constructed()) {
        MPA_FAILED(InvalidX, "ava.tag() == TAG_SEQ");
        return false;
    }
    Asn1Value aid, third;
    try {
        if (!ava.first_component(aid) || !aid) {
            MPA_FAILED(ProcessFailX, "ava.first_component(aid)");
            return false;
        }
        if (!aid.decode_oid(id)) {
            MPA_FAILED(ProcessFailX, "aid.decode_oid(attr_id)");
            return false;
        }
        if (!ava.next_component(aid, value) || !value) {
            MPA_FAILED(ProcessFailX, "ava.next_component(aid, attr_val)");
            return false;
        }
        // Reaching the end of the sequence is a successful step that leaves third null. A false
        // result here means that the encoding could not be read.
        if (!ava.next_component(value, third)) {
            MPA_FAILED(ProcessFailX, "ava.next_component(attr_val, aid)");
            return false;
        }
    } catch (ExceptionType* e) {
        mdr_raise(e);
        return false;
    }
    // A third component means that this is not an attribute-value pair, so it is rejected instead
    // of being dropped silently.
    if (third) {
        MPA_FAILED(InvalidX, "!aid");
        return false;
    }
    return true;
}

// The inverse of break_up_ava, with the id in the context 0 global form. It does nothing while an
// error is pending, so a false result does not always mean that a new exception was raised.
bool make_ava(const Oid& id, const Asn1Value& value, Asn1Value& ava) {
    if (mdr_pending()) return false;
    Asn1Value aid;
    if (!ava.start_construct(TAG_SEQ, 0) || !aid.encode_oid(TAG_CONT(0), id) ||
        !ava.add_component(aid) || !ava.add_component(value)) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    return true;
}

bool make_attr_resp_list(const OidArray& ids, const Asn1ValueArray& values, Asn1Value& list) {
    PMIException frame;
    // The list is started before the size check, so after a false result it can be empty or partly
    // filled and should not be sent.
    if (!list.start_construct(TAG_CONT(6), 0)) return false;
    if (values.size < ids.size) return false;
    for (unsigned long i = 0; i < ids.size; ++i) {
        // An attribute without a value is left out of the list. Three ids with the second value
        // null give two entries, still in the order of ids.
        if (!values[i]) continue;
        PMIException step;
        Asn1Value ava;
        if (!make_ava(ids[i], values[i], ava) || !list.add_component(ava)) return false;
    }
    return true;
}

bool make_set_info_status(long status, const Oid& id, const Asn1Value& value, Asn1Value& list,
                          long mod_op) {
    // Appends one error entry to an already started list. The parts must keep the protocol's
    // order: status, operator, id, value.
    if (mdr_pending()) return false;
    Asn1Value entry, st, op, aid;
    // The chain stops at the first step that fails, and all failures end in the one raise below.
    // Status 24 with operator 0 gives the entry 24, 0, id, value; a status other than 24 and 25
    // has no operator part.
    bool ok = entry.start_construct(TAG_CONT(0), 0) && st.encode_enum(TAG_ENUM, status) &&
              entry.add_component(st);
    // The modify operator of the failed modification (as the protocol defines it), not
    // the status a second time.
    if (ok && (status == 24 || status == 25))
        ok = op.encode_enum(TAG_CONT(2), mod_op) && entry.add_component(op);
    ok = ok && aid.encode_oid(TAG_CONT(0), id) && entry.add_component(aid);
    if (ok && value) ok = entry.add_component(value);
    if (ok) ok = list.add_component(entry);
    if (!ok) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Responses

Asn1Value processing_failure_info() {
    // A sequence of an identifier and a NULL. If a step fails, the result is a null value and not
    // a half-built sequence.
    Asn1Value id, null, seq;
    if (!id.encode_oid(TAG_OID, Oid("2.9.3.2.5.1")) || !null.encode_null(TAG_NULL) ||
        !seq.start_construct(TAG_SEQ, 0) || !seq.add_component(id) || !seq.add_component(null))
        return Asn1Value();
    return seq;
}

// Copies into an error response what can be taken from the request. The meaning of first and
// second depends on the response type: first is the time for a list error but the attribute id for
// NoSuchAttr. Callers must pass them as the matching case below expects.
void fill_in_err_resp(Message* res, const Message* req, const Asn1Value& first,
                      const Asn1Value& second) {
    if (!res || !req) return;
    auto* r = static_cast<ResMess*>(res);
    // basetype decides which casts are allowed. o is set for object and scoped requests, s for
    // scoped ones only. With neither, the cases that depend on them leave their fields as they
    // were.
    const int base = req->basetype();
    const ObjReqMess* o =
        base == MB_OBJECT_REQ || base == MB_SCOPED_REQ ? static_cast<const ObjReqMess*>(req) : nullptr;
    const ScopedReqMess* s = base == MB_SCOPED_REQ ? static_cast<const ScopedReqMess*>(req) : nullptr;
    // For responses that name both class and instance. Cases that report only one of the two copy
    // it directly.
    auto class_inst = [&] {
        if (o) {
            r->oc = o->oc;
            r->oi = o->oi;
        }
    };
    switch (res->type()) {
        case MessType::NoSuchOC:
            if (o) r->oc = o->oc;
            break;
        case MessType::NoSuchOI:
        case MessType::DuplicateOI:
        case MessType::InvalidOI:
            if (o) r->oi = o->oi;
            break;
        case MessType::AccessDenied:
            class_inst();
            r->curr_time = first;
            static_cast<AccessDenied*>(res)->action_type = second;
            break;
        case MessType::SyncNotSupp:
            static_cast<SyncNotSupp*>(res)->sync = ATOMIC;
            break;
        case MessType::InvalidFilter:
            if (s) static_cast<InvalidFilter*>(res)->filter = s->filter;
            break;
        case MessType::NoSuchAttr:
            static_cast<NoSuchAttr*>(res)->attr_id = first;
            break;
        case MessType::InvalidAttrVal:
            static_cast<InvalidAttrVal*>(res)->attr = first;
            break;
        case MessType::GetListErr:
            class_inst();
            r->curr_time = first;
            static_cast<GetListErr*>(res)->get_info_list = second;
            break;
        case MessType::SetListErr:
            class_inst();
            r->curr_time = first;
            static_cast<SetListErr*>(res)->set_info_list = second;
            break;
        case MessType::NoSuchAction:
            class_inst();
            r->curr_time = first;
            static_cast<NoSuchAction*>(res)->action_type = second;
            break;
        case MessType::ProcessFailure:
            class_inst();
            // Specific information from the caller wins. The default below is used only when none
            // was given and the response names a class or an instance.
            static_cast<ProcessFailure*>(res)->spec_err_info = first;
            // A failure that names its object carries the specific error information
            // the protocol requires with it.
            if (!first && (r->oc || r->oi))
                static_cast<ProcessFailure*>(res)->spec_err_info = processing_failure_info();
            break;
        case MessType::NoSuchRefOI:
            // The reference instance exists in create requests only, so the type is checked before
            // the cast.
            if (req->type() == MessType::CreateReq)
                r->oi = static_cast<const CreateReq*>(req)->reference_oi;
            break;
        case MessType::NoSuchEvent:
            if (o) r->oc = o->oc;
            static_cast<NoSuchEvent*>(res)->event_type = first;
            break;
        case MessType::NoSuchActionArg:
            class_inst();
            r->curr_time = first;
            static_cast<NoSuchActionArg*>(res)->action_type = second;
            break;
        case MessType::NoSuchEventArg:
            if (o) r->oc = o->oc;
            static_cast<NoSuchEventArg*>(res)->event_type = first;
            break;
        case MessType::InvalidActionArg:
            class_inst();
            r->curr_time = first;
            static_cast<InvalidActionArg*>(res)->action_info = second;
            break;
        case MessType::InvalidEventArg:
            static_cast<InvalidEventArg*>(res)->event_type = first;
            static_cast<InvalidEventArg*>(res)->event_info = second;
            break;
        case MessType::InvalidScope:
            if (s) static_cast<InvalidScope*>(res)->scope = s->scope;
            break;
        case MessType::MissingAttrVal:
            static_cast<MissingAttrVal*>(res)->attr_id_list = first;
            break;
        case MessType::ClassInstConfl:
            class_inst();
            break;
        case MessType::ComplexLimit:
            if (s) {
                auto* c = static_cast<ComplexLimit*>(res);
                c->scope = s->scope;
                c->filter = s->filter;
                c->sync = s->sync;
            }
            break;
        case MessType::InvalidOperator: {
            long op = 0;
            // first comes from the caller and may not decode. In that case mod_op keeps its
            // initial value and the exception is dropped, so the response can still go out.
            try {
                if (first && first.decode_enum(op))
                    static_cast<InvalidOperator*>(res)->mod_op = static_cast<int32_t>(op);
            } catch (ExceptionType* e) {
                delete e;
            }
            break;
        }
        case MessType::NoSuchMessageId:
            r->get_id = req->id;
            break;
        default:
            break;
    }
}

bool send_resp_to_source_linked(MessageSAP* sap, MessType t, const Message* req,
                                const Asn1Value& first, const Asn1Value& second, char linked) {
    if (!sap || !req) return false;
    MessagePtr m(Message::new_message(t));
    // A request type is refused, because the message is cast to ResMess further down.
    if (!m || m->is_request()) return false;
    m->id = req->id;
    // Source and destination change places, so the response goes back to the requester, and the
    // request's id lets it be matched there.
    m->src = req->dst;
    m->dst = req->src;
    // Only error responses are filled in. For other types first and second are ignored, and the
    // message carries no more than its addressing.
    if (m->is_error()) fill_in_err_resp(m.get(), req, first, second);
    static_cast<ResMess*>(m.get())->linked = linked != 0;
    try {
        if (!sap->send(m.get(), MessageSAP::NO_BLOCK_LIMIT)) return false;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    // After a successful send the message belongs to the SAP. On each earlier return MessagePtr
    // still owns it and frees it.
    m.release();
    return true;
}

bool send_resp_to_source(MessageSAP* sap, MessType t, const Message* req, const Asn1Value& first,
                         const Asn1Value& second) {
    return send_resp_to_source_linked(sap, t, req, first, second, 0);
}

// ---------------------------------------------------------------------------
// Notification destinations

namespace {
// Destinations by address value (class and tag are not compared).
std::vector<AddrListEntry*>* p_addrlist = nullptr;
}  // namespace

// An entry adds itself to the list when it is constructed, so creating the object is already the
// registration. The address is copied, while the SAP is only pointed to and has to outlive the
// entry.
AddrListEntry::AddrListEntry(const Address& a, MessageSAP* s) : addr(a.copy()), sap(s) {
    if (!p_addrlist) p_addrlist = new std::vector<AddrListEntry*>;
    p_addrlist->push_back(this);
}

// Takes the entry off the list, so that later notifications do not reach a destroyed object. The
// vector itself is kept for later entries.
AddrListEntry::~AddrListEntry() {
    if (!p_addrlist) return;
    for (auto it = p_addrlist->begin(); it != p_addrlist->end(); ++it)
        if (*it == this) {
            p_addrlist->erase(it);
            break;
        }
}

// A linear search that returns the first match. Because only the address value counts, two
// addresses that differ just in class or tag are the same destination.
AddrListEntry* AddrListEntry::find(const Address& a) {
    if (!p_addrlist) return nullptr;
    for (AddrListEntry* e : *p_addrlist)
        if (e->addr.aval == a.aval) return e;
    return nullptr;
}

int AddrListEntry::count() {
    return p_addrlist ? static_cast<int>(p_addrlist->size()) : 0;
}

// Adding a known address changes nothing, and the SAP given first stays in use. The result of new
// is not stored, because the constructor has put the entry on the list.
void AddrListEntry::add_address(const Address& a, MessageSAP* s) {
    if (!p_addrlist) p_addrlist = new std::vector<AddrListEntry*>;
    if (find(a)) return;
    new AddrListEntry(a, s);
}

bool AddrListEntry::send_notif_to_all(const Oid& event_type, const Asn1Value& oi,
                                      const Asn1Value& oc, const Asn1Value& info) {
    if (!p_addrlist) return true;
    // Loops over a copy, so that changes to the shared vector during a send do not invalidate the
    // iteration.
    std::vector<AddrListEntry*> all = *p_addrlist;
    for (AddrListEntry* e : all)
        if (!issue_notif(e->sap, e->addr, event_type, oi, oc, info)) {
            // The first failed destination ends the loop, and the entries after it get no
            // notification. With three destinations and a failure at the second, only the first
            // has been served.
            mdr_raise(new ResourceLimX);
            return false;
        }
    return true;
}

// Nests an id and a value in a sequence, and that in a set with one member, which is the shape
// decode_rdn takes apart. Its steps are not checked and it raises nothing itself.
Asn1Value rdn_of(const Oid& type, const Asn1Value& value) {
    Asn1Value id, ava, rdn;
    id.encode_oid(TAG_OID, type);
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(id);
    ava.add_component(value);
    rdn.start_construct(TAG_SET, 0);
    rdn.add_component(ava);
    return rdn;
}

Asn1Value my_local_system_rdn() {
    const char* host = get_local_host();
    std::string h = host ? host : "";
    Asn1Value val;
    val.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(h.data()), h.size());
    return rdn_of(Oid("2.9.3.2.7.4"), val);
}

// Sends one unconfirmed event report, so success means that the SAP took the message and not that
// the receiver handled it.
bool issue_notif(MessageSAP* sap, const Address& dst, const Oid& event_type, const Asn1Value& oi,
                 const Asn1Value& oc, const Asn1Value& info) {
    PMIException frame;
    if (!sap) return false;
    Asn1Value inst;
    try {
        // A name with context tag 2 is already a full distinguished name and is used unchanged.
        if (oi && oi.tag() == TAG_CONT(2)) {
            inst = oi;
        } else {
            // Other names are taken as relative to this system: the local system RDN goes first
            // and the components of oi follow. With a null oi, the name is the system's own.
            if (!inst.start_construct(TAG_CONT(2), 0) || !inst.add_component(my_local_system_rdn())) {
                mdr_raise(new ResourceLimX);
                return false;
            }
            if (oi && oi.constructed()) {
                Asn1Value c;
                for (oi.first_component(c); c; oi.next_component(c, c)) inst.add_component(c);
            }
        }
    } catch (ExceptionType* e) {
        mdr_raise(e);
        return false;
    }
    MessagePtr m(Message::new_message(MessType::EventReq));
    if (!m) {
        mpautils_error.print("issue_notif: Not enough memory for M-Event-Report message\n");
        return false;
    }
    auto* ev = static_cast<EventReq*>(m.get());
    ev->dst = dst;
    ev->mode = UNCONFIRMED;
    ev->oc = oc;
    ev->oi = inst;
    // The error is only raised here. The frame test below catches it, together with an error from
    // building the time, before the message is sent.
    if (!ev->event_type.encode_oid(TAG_CONT(6), event_type)) mdr_raise(new ResourceLimX);
    getGeneralizedTime(ev->event_time, TAG_CONT(5));
    ev->event_info = info;
    if (static_cast<ExceptionValue>(frame) != NoException) return false;
    bool sent = false;
    try {
        // An exception during the send is treated like a false result, so both end in the same
        // message and return value.
        sent = sap->send(m.get(), MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!sent) {
        mpautils_error.print("issue_notif: Could not send M-Event-Report message\n");
        return false;
    }
    // From here on the SAP owns the message, so MessagePtr must give it up or it would be freed
    // twice.
    Message* out = m.release();
    (void)out;  // the SAP's now
    mpautils_info.print("Event Report from MPAs \n");
    return true;
}

// Builds a sequence of an enumerated value, the list of changed ids and a set with one entry per
// change. The ids are walked twice because they appear in both parts.
bool make_attr_chginfo(const OidArray& ids, const Asn1ValueArray& old_values,
                       const Asn1ValueArray& new_values, Asn1Value& result) {
    PMIException frame;
    Asn1Value idlist, changes;
    if (!idlist.start_construct(TAG_CONT(1), 0) || !changes.start_construct(TAG_SET, 0)) return false;
    for (unsigned long i = 0; i < ids.size; ++i) {
        Asn1Value id = oid_under(TAG_CONT(0), ids[i]);
        // The loops go on after an error and leave the verdict to the frame test at the end.
        if (!id || !idlist.add_component(id)) mdr_raise(new ResourceLimX);
    }
    for (unsigned long i = 0; i < ids.size; ++i) {
        Asn1Value seq, oldv, newv;
        // The value arrays may be shorter than ids. With two ids and one old value, the second
        // entry has no old value. The explicit tags 1 and 2 keep the two values apart when one of
        // them is missing.
        bool ok = seq.start_construct(TAG_SEQ, 0) && seq.add_component(oid_under(TAG_CONT(0), ids[i]));
        if (ok && i < old_values.size) ok = oldv.make_explicit_tagged(TAG_CONT(1), old_values[i], 0) && seq.add_component(oldv);
        if (ok && i < new_values.size && new_values[i])
            ok = newv.make_explicit_tagged(TAG_CONT(2), new_values[i], 0) && seq.add_component(newv);
        if (!ok || !changes.add_component(seq)) mdr_raise(new ResourceLimX);
    }
    Asn1Value en;
    if (!result.start_construct(TAG_SEQ, 0) || !en.encode_enum(TAG_ENUM, 1) ||
        !result.add_component(en) || !result.add_component(idlist) || !result.add_component(changes))
        return false;
    return static_cast<ExceptionValue>(frame) == NoException;
}

// ---------------------------------------------------------------------------
// Object instances

namespace {
// DataUnit::hash takes a non-const pointer, hence the cast.
unsigned long du_hash(const DataUnit& d) {
    return DataUnit::hash(const_cast<DataUnit*>(&d));
}
}  // namespace

// Hashes a name so that a full name and the local name of the same object meet in one bucket, as
// cmp_ois can find them equal. Null values, other tags and unreadable encodings give 0.
unsigned long hash_oi(const Asn1Value* oi) {
    if (!oi || !*oi) return 0;
    try {
        bool full = oi->tag() == TAG_CONT(2);
        if (!full && oi->tag() != TAG_CONT(4)) return 0;
        if (oi->num_comps() == 0) return full ? 1 : 0;
        unsigned long sum = 0;
        Asn1Value c, last;
        bool first = true;
        for (oi->first_component(c); c; oi->next_component(c, c)) {
            // Leaves the first RDN of a full name out of the sum, as cmp_ois leaves it out of the
            // comparison. A full name with component sizes 30, 18 and 22 sums to 40, and so does
            // the local name with 18 and 22. The hash of the shared last component is then added
            // to both.
            if (!(full && first)) sum += c.size();
            first = false;
            last = c;
        }
        return sum + du_hash(static_cast<DataUnit>(last));
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
}

// Returns 0 for equal and 1 for everything else, including null names and errors. It gives no
// order, so it suits a hash table but not a sort.
int cmp_ois(const void* pa, const void* pb) {
    const auto* a = static_cast<const Asn1Value*>(pa);
    const auto* b = static_cast<const Asn1Value*>(pb);
    if (!a || !b || !*a || !*b) return 1;
    try {
        // Names of the same form must match in their whole encoding. Only a full name against
        // another form needs the walk by components below.
        if (a->tag() == b->tag())
            return static_cast<DataUnit>(*a) == static_cast<DataUnit>(*b) ? 0 : 1;
        const Asn1Value* full = a->tag() == TAG_CONT(2) ? a : b->tag() == TAG_CONT(2) ? b : nullptr;
        if (!full) return 1;
        const Asn1Value* local = full == a ? b : a;
        if (full->num_comps() == 0) return 1;
        Asn1Value f, l;
        full->first_component(f);
        full->next_component(f, f);  // the first RDN of the full name is not compared
        local->first_component(l);
        while (f && l) {
            if (!(static_cast<DataUnit>(f) == static_cast<DataUnit>(l))) return 1;
            full->next_component(f, f);
            local->next_component(l, l);
        }
        // Both names must end together. If one still has a component, it names an object deeper in
        // the tree, and the names differ.
        return f || l ? 1 : 0;
    } catch (ExceptionType* e) {
        delete e;
        return 1;
    }
}

// ---------------------------------------------------------------------------
// FDN table

long fdn_reply_timeout_ms = 30000;
// Set to 1 at the start of a wait and cleared by receive_resp. wait_for_resp loops on it and takes
// it as its result.
int no_reply = 0;
Address fdn_table_address;

namespace {
// These two flags and no_reply form the state of the single wait that can be active.
bool waiting = false;
bool timed_out = false;

void wait_expired(void*, void*) {
    timed_out = true;
}

// Builds the register or unregister action, sends it and blocks until the reply or the timeout.
// The two actions differ in the action type and in the extra block that is added only for
// registration.
bool send_fdn_action(MessageSAP* sap, long id, const Asn1Value& dn, bool reg) {
    // The wait flag is tested before anything is sent. wait_for_resp would refuse a nested call
    // too, but by then the request would be out with nobody waiting for its reply.
    if (!sap || waiting) return false;
    MessagePtr m(Message::new_message(MessType::ActionReq));
    if (!m) return false;
    if (!reg) m->id = static_cast<int32_t>(sap->new_id());
    auto* a = static_cast<ActionReq*>(m.get());
    Asn1Value info, outer, inner, en, in, name;
    bool ok = a->oc.encode_oid(TAG_CONT(0), Oid("2.9.3.4.3.42")) &&
              a->action_type.encode_oid(TAG_CONT(2), Oid(reg ? "1.3.6.1.4.1.32473.2.2.2.1.9.3"
                                                             : "1.3.6.1.4.1.32473.2.2.2.1.9.4"));
    a->oi = get_fdn_table_dn();
    // Once a step has failed, ok skips those after it, and the single check below raises the error
    // for all of them.
    ok = ok && info.start_construct(TAG_SEQ, 0) && info.add_component(dn);
    if (ok && reg) {
        static const char kName[] = "DIZ Test";
        ok = outer.start_construct(TAG_CONT(1), 0) && inner.start_construct(TAG_CONT(0), 0) &&
             en.encode_enum(TAG_ENUM, 3) && in.encode_int(TAG_INT, id) &&
             name.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(kName),
                                sizeof kName - 1) &&
             inner.add_component(en) && inner.add_component(in) && inner.add_component(name) &&
             outer.add_component(inner) && info.add_component(outer);
    }
    if (!ok) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    a->action_info = info;
    // The reply is what ends the wait, so the action has to be a confirmed one.
    a->mode = CONFIRMED;
    a->src.aclass = Address::PRIM;
    a->src.atag = static_cast<int32_t>(id);
    // With no table address configured, the destination stays as the new message has it.
    if (!fdn_table_address.empty()) a->dst = fdn_table_address;
    m->print(mpautils_error);
    bool sent = false;
    try {
        // Registers receive_resp for the reply, with the SAP as its first argument, because the
        // callback has to fetch the response from that SAP.
        sent = sap->send(m.get(), Callback(receive_resp, sap), 0);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!sent) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    // The SAP owns the message after a successful send, so it is given up before the wait starts.
    m.release();
    return wait_for_resp();
}
}  // namespace

Asn1Value get_fdn_table_dn() {
    // The name is parsed from text on each call. If the type or the notation cannot be processed,
    // the exception is dropped and a null value is returned.
    try {
        // An attribute value is an untyped ANY in the 1988 directory module, so the
        // notation gives each value its type (subsystemId's syntax, GraphicString); the
        // attribute's name comes from the repository.
        Asn1Type t(DataUnit("CMIP-1"), "ObjectInstance", 0);
        Asn1Value parsed = t.parse_value(
            DataUnit("CMIP-1"),
            "localDistinguishedName: \t{ {{subsystemId, GraphicString : \"VX-MIS\"}}, "
            "{{subsystemId, GraphicString : \"FdnTable\"}}  } ",
            0);
        // The notation's value, converted to the value it denotes under the type.
        return parsed ? t.determine_real_val(parsed, false, 0) : Asn1Value();
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Value();
    }
}

bool fdn_register(MessageSAP* sap, long id, const Asn1Value& dn) {
    return send_fdn_action(sap, id, dn, true);
}

bool fdn_unregister(MessageSAP* sap, long id, const Asn1Value& dn) {
    return send_fdn_action(sap, id, dn, false);
}

// Callback for the reply to send_fdn_action. It clears no_reply only after a response was really
// received, so on each early return the wait goes on until the timer ends it.
void receive_resp(void* sapp, void* handle) {
    PMIException frame;
    auto* sap = static_cast<MessageSAP*>(sapp);
    Message* mp = nullptr;
    if (!sap || !sap->receive_response(ResponseHandle(handle), mp) || !mp) {
        MPA_FAILED(ProcessFailX, "p_sap->receive_response(rh, mp)");
        return;
    }
    // The received message is owned here and is freed on return; only the fact that it came is
    // passed on.
    MessagePtr m(mp);
    if (m->type() < GET_RES) {
        MPA_FAILED(ProcessFailX, "mp->type() >= GET_RES");
        return;
    }
    no_reply = 0;
}

bool wait_for_resp() {
    // One wait at a time: a second call would otherwise take the first one's reply.
    if (waiting) return false;
    waiting = true;
    timed_out = false;
    // The flags must be reset before events are dispatched. A leftover timed_out from an earlier
    // wait would end the loop at once, and no_reply at 0 would look like a reply.
    no_reply = 1;
    Timer t(fdn_reply_timeout_ms, 0, wait_expired, nullptr);
    // The timer and the reply both arrive through the dispatching in the loop below, so other
    // handlers can run inside this call as well.
    post_timer(t);
    while (no_reply && !timed_out) dispatch_recursive(1);
    // The timer is removed after either outcome, so that it cannot set timed_out during a later
    // wait.
    purge_timer(t);
    waiting = false;
    // Tests the reply and not the timeout, so a reply handled in the same dispatch as the timer
    // still counts.
    bool ok = no_reply == 0;
    no_reply = 0;
    return ok;
}

// ---------------------------------------------------------------------------
// Relative names

bool decode_rdn(const Asn1Value& rdn, Oid& type, Asn1Value& value) {
    // Reads the type and value of the first pair in the RDN; further pairs are not looked at. On
    // failure, type may already have been written.
    if (mdr_pending()) return false;
    Asn1Value ava, t;
    try {
        if (!rdn || !rdn.constructed() || !rdn.first_component(ava) || !ava) {
            MPA_FAILED(InvalidX, "rdn.first_component(ava)");
            return false;
        }
        if (!ava.constructed() || !ava.first_component(t) || !t) {
            MPA_FAILED(InvalidX, "ava.first_component(t)");
            return false;
        }
        if (!t.decode_oid(type)) {
            MPA_FAILED(InvalidX, "t.decode_oid(at)");
            return false;
        }
        if (!ava.next_component(t, value) || !value) {
            MPA_FAILED(InvalidX, "ava.next_component(t, av)");
            return false;
        }
    } catch (ExceptionType* e) {
        // An exception from the decoder is replaced by InvalidX, so callers see one kind of error
        // for a malformed name.
        delete e;
        MPA_FAILED(InvalidX, "rdn.first_component(ava)");
        return false;
    }
    return true;
}

// Appends one RDN at the end of oi, which must already be a started construct. The parts are built
// from the inside out, and oi is touched only in the last step, so earlier failures leave it
// unchanged.
bool add_last_rdn(Asn1Value& oi, const Oid& type, const Asn1Value& value) {
    if (mdr_pending()) return false;
    Asn1Value ava, attr_id, rdn;
    if (!ava.start_construct(TAG_SEQ, 0)) {
        MPA_FAILED(ProcessFailX, "ava.start_construct (TAG_SEQ)");
        return false;
    }
    if (!attr_id.encode_oid(TAG_OID, type)) {
        MPA_FAILED(ProcessFailX, "attr_id.encode_oid (TAG_OID, at)");
        return false;
    }
    if (!ava.add_component(attr_id)) {
        MPA_FAILED(ProcessFailX, "ava.add_component (attr_id)");
        return false;
    }
    if (!ava.add_component(value)) {
        MPA_FAILED(ProcessFailX, "ava.add_component (av)");
        return false;
    }
    if (!rdn.start_construct(TAG_SET, 0)) {
        MPA_FAILED(ProcessFailX, "rdn.start_construct (TAG_SET)");
        return false;
    }
    if (!rdn.add_component(ava)) {
        MPA_FAILED(ProcessFailX, "rdn.add_component (ava)");
        return false;
    }
    if (!oi.add_component(rdn)) {
        MPA_FAILED(ProcessFailX, "oi.add_component (rdn)");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Access control

int perform_access_control(ACE* engine, MessType type, const Asn1Value& first,
                           const Asn1Value& second, const ObjReqMess* req, const Message*) {
    // Types without an access operation give a negative number, which the test below turns into a
    // refusal.
    int op = ace_operation_of(type);
    // Whatever the engine cannot be asked about is refused, never let through.
    if (op < 0 || !engine) {
        mpautils_error.print("perform_access_control: no access check for request type %d\n",
                             static_cast<int>(type));
        return ACE_REFUSE;
    }
    ACEReqData data;
    data.request = req;
    data.operation = op;
    // first is used as the object class and second as the instance. The caller chooses both; they
    // are not taken from req.
    data.oc = first;
    data.oi = second;
    data.context = ACEGlobals::null_ace_context;
    // Access information sits in different places in scoped and create requests, so each needs its
    // own cast. For other requests, or a null req, access and scope keep their initial values.
    if (req && (req->basetype() == MB_SCOPED_REQ)) {
        auto* s = static_cast<const ScopedReqMess*>(req);
        data.access = s->access;
        data.scope = s->scope;
    } else if (req && req->type() == MessType::CreateReq) {
        data.access = static_cast<const CreateReq*>(req)->access;
    }
    try {
        return engine->check_access(data).get_enforcement_action();
    } catch (const ACEException& e) {
        // Each handler only logs and then falls through to the refusal at the end. The PMI
        // exception arrives as a pointer and has to be deleted here, while the ACE one is caught
        // by reference.
        mpautils_error.print("%s\n", e.text());
    } catch (ExceptionType* e) {
        mpautils_error.print("%s\n", e->reason());
        delete e;
    } catch (...) {
        mpautils_error.print("Unkown exception caught when checking access\n");
    }
    return ACE_REFUSE;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MPA_FAILED
