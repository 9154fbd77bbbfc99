// The M-CREATE step: analysis of the request, naming, reference object, superior and
// its lock, then resolution and instance making.
#include "mis/AvaKey.h"
#include "mis/CreateReqXact.h"

#include <new>

#include "mis/ChildSet.h"
#include "mis/MetaFlags.h"
#include "mis/NotifCfg.h"
#include "mis/OamAp.h"
#include "mis/Registry.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

namespace {

// Rows have a short name, a printed label and the counter's index. An index added to the counter
// enumeration needs a row here, otherwise the size check below stops the build.
const PstatTmpl kCreateReqTmpl[] = {
    {"t_xact", "Total transactions", CR_T_XACT},
    {"a_xact", "Active transactions", CR_A_XACT},
    {"c_perform", "Calls to perform()", CR_C_PERFORM},
    {"c_startop", "Calls to start_operation()", CR_C_STARTOP},
    {"c_finishsubget", "Calls to finish_subget()", CR_C_FINISHSUBGET},
    {"c_getsup", "Calls to get_superior()", CR_C_GETSUP},
    {"c_procsup", "Calls to process_superior()", CR_C_PROCSUP},
    {"c_donelock", "Calls to done_lock()", CR_C_DONELOCK},
    {"c_resolve", "Calls to resolve()", CR_C_RESOLVE},
    {"c_makeinst", "Calls to make_instance()", CR_C_MAKEINST},
    {"c_procremote", "Calls to process_remote()", CR_C_PROCREMOTE},
    {"so_remote", "Start op remote", CR_SO_REMOTE},
    {"so_refobj", "Start op ref object", CR_SO_REFOBJ},
    {"so_refobjfail", "Start op ref object fails", CR_SO_REFOBJFAIL},
    {"so_dupoi", "Start op duplicate oi", CR_SO_DUPOI},
    {"so_invalidoi", "Start op duplicate oi", CR_SO_INVALIDOI},
    {"so_nosuchattr", "Start op no such attribute", CR_SO_NOSUCHATTR},
    {"so_resourcelimx", "Start op resource limit", CR_SO_RESOURCELIMX},
    {"so_invalidx", "Start op invalid", CR_SO_INVALIDX},
    {"so_nosuchx", "Start op no such", CR_SO_NOSUCHX},
    {"so_catchall", "Start op catchall", CR_SO_CATCHALL},
    {"sg_error", "Sub get error", CR_SG_ERROR},
    {"sg_unknown", "Sub get unknown", CR_SG_UNKNOWN},
    {"sg_resourcelimx", "Sub get resource limit", CR_SG_RESOURCELIMX},
    {"sg_invalidx", "Sub get invalid", CR_SG_INVALIDX},
    {"sg_nosuchx", "Sub get no such", CR_SG_NOSUCHX},
    {"sg_processfailx", "Sub get process failure", CR_SG_PROCESSFAILX},
    {"sg_catchall", "Sub get catchall", CR_SG_CATCHALL},
    {"ps_local", "Process sup local", CR_PS_LOCAL},
    {"ps_remote", "Process sup remote", CR_PS_REMOTE},
    {"ps_forward", "Process sup forward", CR_PS_FORWARD},
    {"ps_error", "Process sup error", CR_PS_ERROR},
    {"ps_done", "Process sup done", CR_PS_DONE},
    {"ps_unknown", "Process sup unknown", CR_PS_UNKNOWN},
    {"ps_conflict", "Process sup conflict", CR_PS_CONFLICT},
    {"ps_local2rmt", "Process sup local/remote", CR_PS_LOCAL2RMT},
    {"ps_proxerr", "Process sup proxy error", CR_PS_PROXERR},
    {"ps_resourcelimx", "Process sup resource limit", CR_PS_RESOURCELIMX},
    {"ps_invalidx", "Process sup invalid", CR_PS_INVALIDX},
    {"ps_catchall", "Process sup catchall", CR_PS_CATCHALL},
    {"rs_badnb", "Resolve bad name binding", CR_RS_BADNB},
    {"rs_missingattr", "Resolve missing attribute", CR_RS_MISSINGATTR},
    {"rs_invalidattr", "Resolve invalid attribute", CR_RS_INVALIDATTR},
    {"rs_classinst", "Resolve class inst conflict", CR_RS_CLASSINST},
    {"rs_resourcelimx", "Resolve resource limit", CR_RS_RESOURCELIMX},
    {"rs_invalidx", "Resolve invalid", CR_RS_INVALIDX},
    {"rs_nosuchx", "Resolve no such", CR_RS_NOSUCHX},
    {"rs_processfailx", "Resolve process failure", CR_RS_PROCESSFAILX},
    {"rs_catchall", "Resolve catchall", CR_RS_CATCHALL},
    {"l_free", "Lock FREE", CR_L_FREE},
    {"l_granted", "Lock GRANTED", CR_L_GRANTED},
    {"l_conflict", "Lock CONFLICT", CR_L_CONFLICT},
    {"l_deadlock", "Lock DEADLOCK", CR_L_DEADLOCK},
    {"l_invalid", "Lock INVALID", CR_L_INVALID},
    {"l_processerr", "Lock PROCESSERR", CR_L_PROCESSERR},
    {"mi_fails", "Make inst fails", CR_MI_FAILS},
    {"mi_authfail", "Make inst auth fail", CR_MI_AUTHFAIL},
    {"mi_resourcelimx", "Make inst resource limit", CR_MI_RESOURCELIMX},
    {"mi_invalidx", "Make inst invalid", CR_MI_INVALIDX},
    {"mi_nosuchx", "Make inst no such", CR_MI_NOSUCHX},
    {"mi_wouldblockx", "Make inst duplicate", CR_MI_WOULDBLOCKX},
    {"mi_catchall", "Make inst catchall", CR_MI_CATCHALL},
    {"pr_fail", "Process remote fails", CR_PR_FAIL},
};
// The check compares the number of rows with CR_NCOUNTERS. It does not look at the order of the
// rows, nor at an index used twice, so a new row has to be checked against its enumerator by eye.
static_assert(sizeof kCreateReqTmpl / sizeof kCreateReqTmpl[0] == CR_NCOUNTERS);

void count(CreateReqStatCounter c) {
    ++create_req_stats().counter(c);
}

// A function-local static is built at the first call, so the identifier does not depend on the
// order in which other sources initialise their globals. The same holds for name_binding_oid.
const Oid& packages_oid() {
    static const Oid o("2.9.3.2.7.66");
    return o;
}
const Oid& name_binding_oid() {
    static const Oid o("2.9.3.2.7.63");
    return o;
}

// cmpOid takes pointers to non-const, hence the casts; a result of 0 means equal.
bool same_oid(const Oid& a, const Oid& b) {
    return cmpOid(const_cast<Oid*>(&a), const_cast<Oid*>(&b)) == 0;
}

// Reads the innermost PMIException frame. Inside a block that declares its own frame this answers
// for that frame, and once the block is left it answers for the enclosing one. Steps below rely on
// this to tell a local failure from one that ends the request. Without a frame the answer is
// NoException.
ExceptionValue pending() {
    PMIException* f = PMIException::top();
    return f ? static_cast<ExceptionValue>(*f) : NoException;
}

// Records an exception and lets control run on: the code after it must break, return or test
// pending() itself. The expression has to be a string literal, because it is pasted into the
// format string; a percent sign in it would be read as a conversion.
#define RAISE(X, expr) pobj_raise(new X("Failed \"" expr "\" in %s line %d", __FILE__, __LINE__))

// A name the server fails to make for a create is the server's own failure
// (processingFailure), never an invalid value of the manager's: the half-made name is
// dropped and whatever the naming secretary recorded gives way to ProcessFailX.
void naming_failed(Asn1Value& name) {
    // resolve calls this in its eighth step, when auto_name returns false or leaves an exception.
    // The value is emptied first, so that no half-made name is built into an AVA.
    name = Asn1Value();
    PMIException* f = PMIException::top();
    const ExceptionType* e = f ? f->get() : nullptr;
    // The recorded reason is printed before set() replaces the exception, because e points to the
    // one still held by the frame. Without a frame, or with an empty one, the line says "no
    // reason" instead.
    oam_error.print("CreateReqXact: automatic naming failed: %s\n", e ? e->reason() : "no reason");
    if (f)
        f->set(new ProcessFailX("Failed \"c.auto_name(*this, st.val)\" in %s line %d", __FILE__,
                                __LINE__));
}

// The parts of a name from a peer. The element may be primitive or its contents may not
// split into elements: false then, rather than the exception the value layer throws,
// so that the request gets its error reply instead of being left unanswered.
bool components_of(const Asn1Value& v, Asn1ValueArray& out) {
    // The emptiness test comes first, so that constructed() is asked of a present value. Callers
    // treat false as a malformed element and choose the error reply themselves.
    if (!v || !v.constructed()) return false;
    try {
        return v.get_components(out);
    } catch (ExceptionType* e) {
        // The value layer throws a pointer, so the handler that swallows the exception has to
        // delete the object.
        delete e;
        return false;
    }
}

// Like components_of, but for the first element alone. start_operation uses it to take the AVA out
// of the last RDN, and still tests the result for emptiness.
bool first_of(const Asn1Value& v, Asn1Value& out) {
    if (!v || !v.constructed()) return false;
    try {
        return v.first_component(out);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// A process-wide counter of reference reads: their message identifiers.
// The identifier of an attribute given in the global form ([0] OBJECT IDENTIFIER).
bool global_attr_id_of(const Asn1Value& attr, Oid& id) {
    // The tests build on one another: the first component must exist before its tag is read, and
    // the tag must be [0] and primitive before the identifier is decoded. An identifier in another
    // form gives false, and parse_attr_list then leaves the element to validate_ava.
    try {
        Asn1Value aid;
        return attr && attr.constructed() && attr.first_component(aid) && aid &&
               aid.tag() == TAG_CONT(0) && !aid.constructed() && aid.decode_oid(id) &&
               id.size() > 0;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// The number of AVAs of a relative name (0 when it does not decode).
unsigned long avas_in(const Asn1Value& rdn) {
    Asn1ValueArray avas;
    return components_of(rdn, avas) ? avas.size : 0;
}

// Whether the last RDN of a distinguished name holds several AVAs.
bool last_rdn_has_several_avas(const Asn1Value& dn) {
    // The size test protects the subscript: size is unsigned, so with no RDN size - 1 would wrap
    // to a huge index. For a name of three RDNs, rdns[2] is examined, and a SET holding two AVAs
    // there gives true.
    Asn1ValueArray rdns;
    return components_of(dn, rdns) && rdns.size > 0 && avas_in(rdns[rdns.size - 1]) > 1;
}

// The increment comes first, so the first identifier handed out is 1. It goes into the GetReq and
// into sub_id, and finish_subget asserts that the answer carries the same number.
int32_t next_sub_id() {
    static int32_t n = 0;
    return ++n;
}

}  // namespace

// The object is made at the first use and is not deleted, so a transaction destroyed late in the
// process's shutdown can still lower the active count.
Pstatistic& create_req_stats() {
    static auto* s =
        new Pstatistic("CreateReqStats", "CreateReq statistics", kCreateReqTmpl, CR_NCOUNTERS);
    return *s;
}

// ---------------------------------------------------------------------------

CreateReqXact::CreateReqXact(ActXactDesc& d, ObjReqXact* objreq, LookupData& ld)
    : OamReqXact(d, objreq, ld) {
    // The total is only raised, while the active count is lowered again by the destructor; the
    // difference between them is the number of transactions already gone.
    count(CR_T_XACT);
    count(CR_A_XACT);
}

CreateReqXact::~CreateReqXact() {
    --create_req_stats().counter(CR_A_XACT);
}

// The nothrow form gives null when memory is short instead of throwing, so the caller has to test
// the result.
OamReqXact* CreateReqXact::new_xact(ActXactDesc& d, ObjReqXact& objreq, LookupData& ld) {
    return new (std::nothrow) CreateReqXact(d, &objreq, ld);
}

// The class is set by start_operation, and stays null when the identifier is unknown or belongs to
// a class that is not a LocalMOC. Code that can run before this is settled tests _moc itself;
// resolve, finish_subget and make_instance come after start_operation has refused a null class.
LocalMOC& CreateReqXact::moc() {
    VX_ASSERT(_moc && "_moc");
    return *_moc;
}

// Ends the request once; later calls return at once. The flag is set before the callback runs, so
// a call coming back in from the callback finds the request finished. Callers pass this after an
// ordinary reply, and null on paths such as fail_news, where the descriptor has been put in error.
void CreateReqXact::finish(void* arg) {
    if (finished_) return;
    finished_ = true;
    // The callback is copied to the stack first, so that its execution does not depend on the
    // member done_.
    Callback c = done_;
    c.exec(arg);
}

// Builds the reply, lets fill complete it and finishes the request, all before returning; that is
// why the callers' lambdas may capture locals by reference. Callers must return afterwards, since
// the request has been answered.
template <class F>
void CreateReqXact::reply_with(MessType t, F&& fill) {
    Message* m = Message::new_message(t);
    // When the wanted message cannot be made, a ResourceLimit message takes its place. If that
    // fails too, a null reply is set and finish still runs, so the requester's callback is not
    // left waiting.
    if (!m) m = Message::new_message(MessType::ResourceLimit);
    if (m) {
        oam_reply_header(m, _req());
        // fill casts to the message class of type t, so it must not touch the ResourceLimit
        // substitute: its layout may differ.
        if (m->type() == t) fill(static_cast<ResMess*>(m));
    }
    set_reply(m);
    finish(this);
}

void CreateReqXact::reply_with(MessType t) {
    reply_with(t, [](ResMess*) {});
}

// attr is expected as a complete attribute, the identifier and the value in one SEQUENCE, as
// attr_param builds it or as the element was received.
void CreateReqXact::reply_invalid_attr(const Asn1Value& attr) {
    reply_with(MessType::InvalidAttrVal,
               [&](ResMess* m) { static_cast<InvalidAttrVal*>(m)->attr = attr; });
}

// ids is a SET of identifiers, built by create_missing_attr for one attribute or by
// create_missing_attr_list for several.
void CreateReqXact::reply_missing_attrs(const Asn1Value& ids) {
    reply_with(MessType::MissingAttrVal,
               [&](ResMess* m) { static_cast<MissingAttrVal*>(m)->attr_id_list = ids; });
}

// attrix is the index of the attribute last worked on, so the steps of resolve and
// create_attr_list set it before they can fail. An index outside the class's table, or an entry
// without a template, gives an empty identifier; with 5 attributes and attrix at 7 the result is
// empty. Callers test size() before using attrix as a subscript.
Oid CreateReqXact::failing_attr_id() {
    LocalMOC& c = moc();
    return attrix >= 0 && attrix < long(c.attrs.count) && c.attrs.elems[attrix].tmpl
               ? c.attrs.elems[attrix].tmpl->id
               : Oid();
}

// An error of the activity about `about` (the request's name when empty), the
// descriptor in error.
void CreateReqXact::fail_news(MessType t, const Asn1Value& about) {
    // The name goes into the descriptor before bad_news, which takes the descriptor to build the
    // message. If that leaves no reply, a second attempt is made with ProcessFailure.
    if (about) odesc()->oi = about;
    set_reply(oact()->bad_news(t, odesc()));
    if (!*reply) set_reply(oact()->bad_news(MessType::ProcessFailure, odesc()));
    odesc()->state = ActXactDesc::STATE_ERROR;
    finish(nullptr);
}

// The callback is stored before the analysis starts, because start_operation can answer the
// request on the spot and finish then needs done_. The result is true in either case: failures are
// reported through the reply.
bool CreateReqXact::perform(const Callback& done) {
    count(CR_C_PERFORM);
    done_ = done;
    start_operation();
    return true;
}

// Builds SEQUENCE { identifier, value }. The tag decides the use: TAG_CONT(0) gives an attribute
// as messages carry it, TAG_OID an AVA as names carry it. An empty value, or a step that fails,
// raises ResourceLimX and leaves out as it was.
bool CreateReqXact::cons_attribute(const Asn1Tag& tag, const Oid& id, const Asn1Value& val,
                                   Asn1Value& out) {
    Asn1Value i, s;
    bool made = false;
    try {
        made = val && i.encode_oid(tag, id) && s.start_construct(TAG_SEQ, 0) &&
               s.add_component(i) && s.add_component(val);
    } catch (ExceptionType* e) {  // an identifier or value the value layer refuses
        delete e;
        made = false;
    }
    if (!made) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    out = s;
    return true;
}

// Splits a list into parallel arrays of identifiers and values, and keeps in index the element
// being read. 9999999 means that no element is being read; after success index equals the number
// of elements. A missing list is valid and gives empty arrays. With cls given, attributes foreign
// to the class are refused here; without it, as for the reference object, the caller checks them.
bool CreateReqXact::parse_attr_list(const Asn1Value& list, std::vector<Oid>& ids,
                                    std::vector<Asn1Value>& vals, long& index,
                                    const LocalMOC* cls) {
    index = 9999999;
    ids.clear();
    vals.clear();
    if (!list) return true;
    if (!list.constructed()) {
        pobj_raise(new InvalidX("Failed \"attribute list\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    Asn1ValueArray elems;
    if (!components_of(list, elems)) {
        pobj_raise(new InvalidX("Failed \"attribute list\" in %s line %d", __FILE__, __LINE__));
        return false;
    }
    // Both arrays get their full size before the first element is read. When the second of three
    // elements fails, index is 1 and ids.size() is 3, so start_operation sees that 1 is below 3
    // and names that element in the reply.
    ids.resize(elems.size);
    vals.resize(elems.size);
    for (unsigned long k = 0; k < elems.size; ++k) {
        index = long(k);
        // The class first: an attribute it does not have is no such attribute, whether or
        // not this process knows its syntax.
        if (cls && global_attr_id_of(elems[k], ids[k]) && cls->attr_index(ids[k]) < 0) {
            // The identifier has already been decoded into ids[k], so the NoSuchAttr reply can
            // show it although the value was not looked at.
            RAISE(NoSuchX, "attribute of the class");
            return false;
        }
        if (!validate_ava(elems[k], ids[k], vals[k], TAG_CONT(0))) return false;
    }
    index = long(elems.size);
    return true;
}

namespace {

// The attribute of an error reply: SEQUENCE { [0] identifier, value }; empty when it
// cannot be made (a failure here stays here: the reply is being made already).
Asn1Value attr_param(const Oid& id, const Asn1Value& val) {
    Asn1Value out;
    // While cons_attribute runs this frame is the innermost, so its ResourceLimX lands here, and
    // set(nullptr) drops it before the caller asks pending() again. The result is empty too when
    // val is empty.
    PMIException frame;
    if (!CreateReqXact::cons_attribute(TAG_CONT(0), id, val, out)) out = Asn1Value();
    frame.set(nullptr);
    return out;
}

// The identifier in the [0] form, used alone in a NoSuchAttr reply and as a member of the lists of
// missing attributes.
Asn1Value id_param(const Oid& id) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), id);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Analysis

void CreateReqXact::start_operation() {
    // Runs several times for one request, since is_remote calls it again after a lookup. Locals
    // start afresh, while first_pass_, next_nb_, last_ava_, sup_oi, fdn and params carry the
    // progress. With a superior given and two different naming attributes supplied there are four
    // runs: one looks up the superior, two look up a candidate name, and the last goes on to the
    // attribute list.
    count(CR_C_STARTOP);
    CreateReq* r = req();
    std::vector<Oid> ids;
    std::vector<Asn1Value> vals;
    long idx = 9999999;
    size_t nsupplied = 0;
    bool go_on = false;
    ExceptionValue ev;
    {
        // Exceptions of the analysis collect in this frame. Its code is copied to ev before the
        // block ends, so that the next step and the error replies run outside it.
        PMIException frame;
        Oid oc;
        if (!r->oc || !r->oc.decode_oid(oc)) {
            RAISE(InvalidX, "req()->oc.decode_oid(oc)");
        } else {
            // An unknown class does not end the analysis here. On the first pass the given name is
            // still looked up, so a name held elsewhere is answered for first; later steps raise
            // InvalidX for the null class, which becomes NoSuchOC.
            _moc = dynamic_cast<LocalMOC*>(ManagedObjectClass::find_class(oc));
            // The status arrays have one entry for each package and attribute of the class. They
            // are made when their size does not match yet, so a later pass keeps what an earlier
            // one stored.
            if (_moc && params.attr_status.size() != _moc->attrs.count) {
                params.pack_status.assign(_moc->packages.count, 0);
                params.attr_status.assign(_moc->attrs.count, AttrStatus());
            }
        }
        if (pending() != NoException) {
            // handled below
        } else if (r->oi) {
            if (!convert_distname(r->oi, fdn)) {
                RAISE(InvalidX, "convert_distname(req()->oi, fdn)");
            } else if (first_pass_ && last_rdn_has_several_avas(r->oi)) {
                // An instance is named by one attribute, its binding's naming attribute:
                // a name of several AVAs names nothing we can make (nor look up).
                count(CR_SO_INVALIDOI);
                Asn1Value oi = r->oi;
                reply_with(MessType::InvalidOI, [&](ResMess* m) { m->oi = oi; });
                return;
            } else if (first_pass_) {
                // Cleared before the lookup, because its callback re-enters this method and must
                // find the second pass, even if it is called before lookup_base returns.
                first_pass_ = false;
                ManagedObjectInstance::lookup_base(oact()->puid(), Oid(), fdn,
                                                   Callback(&CreateReqXact::is_remote, this),
                                                   &checked_);
                if (pending() == NoException) return;  // resumes in is_remote
            } else {
                Asn1ValueArray rdns;
                if (!components_of(r->oi, rdns)) {
                    RAISE(InvalidX, "req()->oi");
                } else if (rdns.size == 0) {
                    // A name without RDNs has no last RDN to take a naming attribute from, so it
                    // is answered as a name already in use.
                    count(CR_SO_DUPOI);
                    Asn1Value oi = r->oi;
                    reply_with(MessType::DuplicateOI, [&](ResMess* m) { m->oi = oi; });
                    return;
                } else {
                    // The superior's name is the given name without its last RDN, and the AVA
                    // comes from that last one. Of three RDNs the first two are copied and rdns[2]
                    // gives ava; of a single RDN an empty superior name is left.
                    Asn1Value sup;
                    sup.start_construct(r->oi.tag(), 0);
                    for (unsigned long k = 0; k + 1 < rdns.size; ++k) sup.add_component(rdns[k]);
                    if (!convert_distname(sup, sup_oi)) {
                        RAISE(InvalidX, "convert_distname(sup, sup_oi)");
                    } else if (!_moc) {
                        RAISE(InvalidX, "_moc");
                    } else if (!first_of(rdns[rdns.size - 1], ava) || !ava) {
                        RAISE(InvalidX, "rdn.first_component(ava)");
                    }
                }
                if (pending() == NoException) {
                    Oid id;
                    Asn1Value val;
                    ExceptionValue check;
                    {
                        // NoSuchX and InvalidX about the AVA concern the instance's name and get
                        // their own replies below. Other failures are passed on to the outer
                        // frame; none of the branches below then applies, and the switch at the
                        // end of the method answers them.
                        PMIException inner;
                        validate_ava(ava, id, val, &checked_);
                        check = static_cast<ExceptionValue>(inner);
                        if (check != NoException && check != NoSuchXValue && check != InvalidXValue)
                            pobj_reraise(inner);
                    }
                    Asn1Value oi = r->oi;
                    if (check == NoSuchXValue) {
                        count(CR_SO_DUPOI);
                        reply_with(MessType::NoSuchOI, [&](ResMess* m) { m->oi = oi; });
                        return;
                    }
                    if (check == InvalidXValue) {
                        count(CR_SO_INVALIDOI);
                        reply_with(MessType::InvalidOI, [&](ResMess* m) { m->oi = oi; });
                        return;
                    }
                    if (check == NoException) {
                        long ai = _moc->attr_index(id);
                        if (ai < 0) {
                            count(CR_SO_NOSUCHATTR);
                            Asn1Value p = id_param(id);
                            reply_with(MessType::NoSuchAttr, [&](ResMess* m) {
                                static_cast<NoSuchAttr*>(m)->attr_id = p;
                            });
                            return;
                        }
                        // The value taken from the name enters the attribute's status first. A
                        // value for the same attribute in the supplied list is later compared with
                        // it. naming_attr also restricts find_name_binding to bindings that name
                        // by this attribute.
                        params.attr_status[ai].val = val;
                        params.avaix = ai;
                        params.naming_attr = id;
                    }
                }
            }
        } else if (r->superior_oi) {
            // Remembered for find_name_binding: when the requested binding does not fit, a given
            // superior turns the reply from ProcessFailure into ClassInstConfl.
            params.superior_given = true;
            if (!convert_distname(r->superior_oi, sup_oi)) {
                RAISE(InvalidX, "convert_distname(req()->superior_oi, sup_oi)");
            } else if (first_pass_) {
                first_pass_ = false;
                ManagedObjectInstance::lookup_base(oact()->puid(), Oid(), sup_oi,
                                                   Callback(&CreateReqXact::is_remote, this),
                                                   &checked_);
                if (pending() == NoException) return;
            } else {
                // The name comes from a binding of the class whose naming attribute was
                // supplied: every candidate name is looked up, so that one lying in
                // another agent ends the request.
                Oid oc_oid;
                r->oc.decode_oid(oc_oid);
                // A class without an entry in the table gives a null reference. The list of naming
                // attributes then stays empty, no candidate is looked up, and the name is left to
                // resolve.
                NameBindingInfoRef* ref = nb_child_table()->fetch(&oc_oid);
                std::vector<Oid> naming;
                if (ref)
                    for (NameBindingInfo* nb = ref->bindings.fiq(); nb; nb = ref->bindings.niq(nb))
                        naming.push_back(nb->naming_attr);
                if (!parse_attr_list(r->attr_list, ids, vals, idx, _moc)) {
                    nsupplied = ids.size();
                    RAISE(InvalidX, "parse_attr_list(req()->attr_list, idlist, vallist, i)");
                } else {
                    // Continues at next_nb_, where the previous pass stopped. Neighbouring
                    // bindings with the same naming attribute would give the same candidate name,
                    // so the second one is skipped, and a binding whose attribute was not supplied
                    // is passed over.
                    for (uint32_t j = next_nb_; j < naming.size(); ++j) {
                        if (j > 0 && same_oid(naming[j], naming[j - 1])) continue;
                        size_t jj = 0;
                        while (jj < ids.size() && !same_oid(ids[jj], naming[j])) ++jj;
                        if (jj == ids.size()) continue;
                        // The position is stored before the lookup, because is_remote comes back
                        // into this method and must go on with the next binding; otherwise the
                        // same candidate would be looked up again and again.
                        next_nb_ = j + 1;
                        Asn1Value a, rdn;
                        if (!cons_attribute(TAG_OID, ids[jj], vals[jj], a)) {
                            RAISE(InvalidX,
                                  "cons_attribute(TAG_OID, idlist[jj], vallist[jj], ava)");
                            break;
                        }
                        if (!rdn.start_construct(TAG_SET, 0) || !rdn.add_component(a)) {
                            RAISE(InvalidX, "rdn.add_component(ava)");
                            break;
                        }
                        last_ava_ = a;
                        // The copy keeps sup_oi as the superior's own name; the candidate is that
                        // name with the new RDN at its end.
                        Asn1Value candidate = sup_oi.copy();
                        candidate.add_component(rdn);
                        ManagedObjectInstance::lookup_base(
                            oact()->puid(), Oid(), candidate,
                            Callback(&CreateReqXact::is_remote, this));
                        if (pending() == NoException) return;
                        break;
                    }
                    if (pending() == NoException) {
                        // No candidate is left to look up. The AVA of the last one tried becomes
                        // the instance's, or stays empty if there was none, in which case resolve
                        // finds the value in its eighth step.
                        next_nb_ = uint32_t(naming.size());
                        ava = last_ava_;
                    }
                    // parse_attr_list has moved idx. It goes back to the value for "no element",
                    // so that a later failure is not blamed on an element of the list.
                    idx = 9999999;
                }
            }
        }
        // The supplied attributes.
        if (pending() == NoException) {
            if (!_moc) {
                RAISE(InvalidX, "_moc");
            } else if (!parse_attr_list(r->attr_list, ids, vals, idx, _moc)) {
                // The size is taken on failure as well: it tells the error switch whether idx
                // points to an element that was being read.
                nsupplied = ids.size();
                if (pending() == NoException) RAISE(InvalidX, "parse_attr_list");
            } else {
                nsupplied = ids.size();
                for (size_t k = 0; k < ids.size() && pending() == NoException; ++k) {
                    idx = long(k);
                    long ai = _moc->attr_index(ids[k]);
                    if (ai < 0) {
                        RAISE(NoSuchX, "ai");
                        break;
                    }
                    AttrStatus& st = params.attr_status[ai];
                    // The status may already hold a value, from the instance's name or from an
                    // earlier element of the list. An equivalent value is accepted and another one
                    // is refused: when elements 0 and 1 give the same attribute the values 5 and
                    // 6, idx is 1 and the reply shows the second.
                    if (st.val) {
                        const AttributeInfo& info = _moc->attrs.elems[ai];
                        bool same = false;
                        {
                            PMIException inner;
                            same = info.tmpl && info.tmpl->syntax.equivalent(st.val, vals[k]);
                        }
                        if (!same) RAISE(InvalidX, "equivalent naming value");
                    } else {
                        st.val = vals[k];
                    }
                }
                // One past the last element, so a failure from here on no longer counts as one of
                // reading the list.
                if (pending() == NoException) idx = long(ids.size());
            }
        }
        // The reference object.
        if (pending() == NoException && r->reference_oi) {
            count(CR_SO_REFOBJ);
            // The reference object is read by an ordinary GetReq within the same activity. Its
            // answer comes to done_subget, and the request goes on from finish_subget, not from
            // here.
            auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
            ExceptionValue rv;
            {
                PMIException inner;
                if (!g) {
                    pobj_raise(new ResourceLimX());
                } else {
                    g->oi = r->reference_oi;
                    g->oc = r->oc;
                    g->id = sub_id = next_sub_id();
                    ref_read_ = true;
                    // The access point takes the request over, refused or not.
                    GetReq* taken = g;
                    // From this point the access point owns the message. Clearing g first keeps
                    // the failure branch below from deleting it a second time.
                    g = nullptr;
                    if (!OamAp::receive_req(taken, desc, BOND_ATOMIC,
                                            Callback(&CreateReqXact::done_subget, this)) &&
                        pending() == NoException)
                        pobj_raise(new ResourceLimX());
                }
                rv = static_cast<ExceptionValue>(inner);
            }
            if (rv != NoException) {
                count(CR_SO_REFOBJFAIL);
                if (g) Message::delete_message(g);
                process_fail(false, nullptr);
                finish(nullptr);
            }
            return;
        }
        // Copied while the frame still exists; the code below the block has nothing but ev, go_on,
        // idx and the arrays to work with.
        ev = pending();
        go_on = ev == NoException;
    }
    if (go_on) {
        // Called outside the frame, so exceptions of the superior and lock steps are not mixed
        // with those of the analysis.
        get_superior();
        return;
    }
    // The failures of the analysis.
    bool reading = idx >= 0 && size_t(idx) < nsupplied;
    switch (ev) {
        case ResourceLimXValue:
            count(CR_SO_RESOURCELIMX);
            reply_with(MessType::ResourceLimit);
            return;
        case InvalidXValue:
            count(CR_SO_INVALIDX);
            // The unknown class is tested before the element, because without a class no attribute
            // of the list can be judged.
            if (!_moc) {
                Asn1Value oc = r->oc;
                reply_with(MessType::NoSuchOC, [&](ResMess* m) { m->oc = oc; });
            } else if (reading) {
                Asn1Value p;
                if (ids[idx].size() && vals[idx]) {
                    p = attr_param(ids[idx], vals[idx]);
                } else {
                    // An element that is no attribute at all: show it as received.
                    Asn1ValueArray elems;
                    if (components_of(r->attr_list, elems) && size_t(idx) < elems.size)
                        p = elems[idx];
                }
                // The reply's attribute must be constructed to go out; a primitive
                // element where an attribute belongs is a mistyped argument.
                if (p && p.constructed())
                    reply_invalid_attr(p);
                else
                    reply_with(MessType::MistypedArg);
            } else {
                reply_with(MessType::MistypedArg);
            }
            return;
        case NoSuchXValue:
            count(CR_SO_NOSUCHX);
            if (ref_read_) {
                Asn1Value ref = r->reference_oi;
                // The identifier was decoded before the class was searched for it, so it can be
                // shown. A NoSuchX outside the list concerns the name and is answered with
                // InvalidOI.
                reply_with(MessType::NoSuchRefOI, [&](ResMess* m) { m->oi = ref; });
            } else if (reading) {
                Asn1Value p = id_param(ids[idx]);
                reply_with(MessType::NoSuchAttr,
                           [&](ResMess* m) { static_cast<NoSuchAttr*>(m)->attr_id = p; });
            } else {
                Asn1Value oi = r->oi;
                reply_with(MessType::InvalidOI, [&](ResMess* m) { m->oi = oi; });
            }
            return;
        default:
            count(CR_SO_CATCHALL);
            reply_with(MessType::ProcessFailure);
    }
}

// Receives the lookup of the instance's name, of the given superior on its first pass, and of the
// candidate names. A name held under another server ends the request in process_remote. The
// remaining results send the analysis into its next pass, including a lookup error other than
// ProcessFailure, since a name that is not found is what a create needs.
void CreateReqXact::is_remote(void* me, void* data) {
    auto* x = static_cast<CreateReqXact*>(me);
    auto* ld = static_cast<LookupData*>(data);
    switch (ld->type) {
        case LOOKUP_FORWARD:
            if (ManagedObjectInstance* o = ld->local.oi()) ld->name1 = o->fdn();
            x->process_remote(*ld);
            return;
        case LOOKUP_REMOTE:
            x->process_remote(*ld);
            return;
        case LOOKUP_ERROR:
            // The name cannot be told free (it is held by an object that cannot be read):
            // it is not given to a new object.
            if (ld->error == MessType::ProcessFailure) {
                x->fail_news(MessType::ProcessFailure, x->req()->oi);
                return;
            }
            x->start_operation();
            return;
        default:
            x->start_operation();
    }
}

// Instances are not made in another agent, and nothing forwards the request there yet:
// the requester is told so instead of waiting for an answer that never comes.
void CreateReqXact::process_remote(LookupData&) {
    count(CR_C_PROCREMOTE);
    count(CR_SO_REMOTE);
    count(CR_PR_FAIL);  // an object under another server is not created from here
    reply_with(MessType::ProcessFailure);
}

// ---------------------------------------------------------------------------
// Reference object

void CreateReqXact::done_subget(void* me, void* result) {
    // A null result is passed on as a null activity, which finish_subget treats as a failed read.
    auto* r = static_cast<ActivityResult*>(result);
    static_cast<CreateReqXact*>(me)->finish_subget(r ? r->act : nullptr);
}

void CreateReqXact::finish_subget(Activity* sub) {
    count(CR_C_FINISHSUBGET);
    CreateReq* r = req();
    // dynamic_cast of a null pointer gives null, so a missing activity, one of another kind and
    // one without replies all end in the error branch. The first reply alone is examined.
    auto* ia = dynamic_cast<OamInternActivity*>(sub);
    Message* first = ia ? ia->replies.fiq() : nullptr;
    if (!first || first->is_error()) {
        count(CR_SG_ERROR);
        // Only a missing reference object is blamed on the reference name. Other errors of the
        // read become ProcessFailure about the instance asked for.
        if (first && first->type() == MessType::NoSuchOI)
            fail_news(MessType::NoSuchRefOI, r->reference_oi);
        else
            fail_news(MessType::ProcessFailure, r->oi);
        return;
    }
    if (first->type() != MessType::GetRes) {
        count(CR_SG_UNKNOWN);
        fail_news(MessType::ProcessFailure, r->oi);
        return;
    }
    VX_ASSERT(first->id == sub_id && "reference read answered");
    ExceptionValue ev;
    {
        PMIException frame;
        std::vector<Oid> ids;
        std::vector<Asn1Value> vals;
        long i = 0;
        // Parsed without a class, so an attribute that the new class lacks is found by the loop
        // below and raises NoSuchX, which is answered as NoSuchRefOI.
        if (!parse_attr_list(static_cast<GetRes*>(first)->attr_list, ids, vals, i)) {
            RAISE(NoSuchX, "parse_attr_list(gres->attr_list, idlist, vallist, i)");
        } else {
            for (size_t k = 0; k < ids.size(); ++k) {
                long ai = moc().attr_index(ids[k]);
                if (ai < 0) {
                    RAISE(NoSuchX, "ai");
                    break;
                }
                // The reference value goes into refval and leaves val alone, so a value given by
                // the request is not overwritten by that of the reference object.
                params.attr_status[ai].refval = vals[k];
            }
        }
        ev = static_cast<ExceptionValue>(frame);
    }
    if (ev == NoException) {
        get_superior();
        return;
    }
    // The default stands for NoSuchX, InvalidX and unexpected codes: the reference object was read
    // but cannot serve for this class. The resource and processing failures replace it in the
    // switch.
    MessType t = MessType::NoSuchRefOI;
    switch (ev) {
        case ResourceLimXValue:
            count(CR_SG_RESOURCELIMX);
            t = MessType::ResourceLimit;
            break;
        case ProcessFailXValue:
            count(CR_SG_PROCESSFAILX);
            t = MessType::ProcessFailure;
            break;
        case NoSuchXValue:
            count(CR_SG_NOSUCHX);
            break;
        case InvalidXValue:
            count(CR_SG_INVALIDX);
            break;
        default:
            count(CR_SG_CATCHALL);
    }
    Asn1Value ref = r->reference_oi;
    odesc()->state = ActXactDesc::STATE_ERROR;
    // Built by hand rather than through reply_with, because this path puts the descriptor in error
    // and finishes with a null argument.
    Message* m = Message::new_message(t);
    if (m) {
        oam_reply_header(m, r);
        if (t == MessType::NoSuchRefOI) static_cast<ResMess*>(m)->oi = ref;
    }
    set_reply(m);
    finish(nullptr);
}

// ---------------------------------------------------------------------------
// Superior

void CreateReqXact::get_superior() {
    // Reached from start_operation, from finish_subget and from the end of resolve. Without a
    // superior name resolve runs first to find one; it raises ProcessFailX if the name stays
    // empty, so the two methods cannot call each other without end.
    count(CR_C_GETSUP);
    if (!sup_oi) {
        resolve();
        return;
    }
    ExceptionValue ev;
    {
        PMIException frame;
        ManagedObjectInstance::lookup_base(oact()->puid(), Oid(), sup_oi,
                                           Callback(&CreateReqXact::done_superior, this),
                                           &checked_);
        ev = static_cast<ExceptionValue>(frame);
    }
    // A lookup that could not be started is answered here, whatever the exception was; results of
    // a lookup that did start arrive in process_superior.
    if (ev != NoException) reply_with(MessType::ResourceLimit);
}

void CreateReqXact::done_superior(void* me, void* ld) {
    static_cast<CreateReqXact*>(me)->process_superior(*static_cast<LookupData*>(ld));
}

// Acts on the lookup of the superior. A local object is kept, referenced and locked, and the
// request goes on from done_lock. The other results end it. Branches that have answered return
// from inside the block; those that leave by break are answered by the switch below.
void CreateReqXact::process_superior(LookupData& ld) {
    count(CR_C_PROCSUP);
    ExceptionValue ev;
    {
        PMIException frame;
        switch (ld.type) {
            case LOOKUP_LOCAL: {
                count(CR_PS_LOCAL);
                parent_h = ld.local;
                ManagedObjectInstance* o = parent_h.oi();
                if (!o) {
                    RAISE(InvalidX, "parent.obj()");
                    break;
                }
                // The superior becomes the transaction's current object: done_lock asks GetMOI for
                // it again after the wait, when it may have been deleted.
                handle = parent_h;
                moi = dynamic_cast<LocalMOI*>(o);
                if (!moi) {
                    deleted_moi();
                    finish(nullptr);
                    return;
                }
                // The superior's class must be known before resolve runs, because
                // find_name_binding checks the bindings against it.
                params.sup_oc = o->object_class();
                if (!add_href()) {
                    RAISE(InvalidX, "add_href()");
                    break;
                }
                if (!_moc) {
                    if (const Address* a = moi->object_address()) {
                        count(CR_PS_LOCAL2RMT);
                        ld.address = *a;
                        process_remote(ld);
                        return;
                    }
                    count(CR_PS_PROXERR);
                    Asn1Value oc = req()->oc;
                    reply_with(MessType::NoSuchOC, [&](ResMess* m) { m->oc = oc; });
                    return;
                }
                if (!lock_superior()) return;
                return;
            }
            case LOOKUP_REMOTE:
                count(CR_PS_REMOTE);
                process_remote(ld);
                return;
            case LOOKUP_FORWARD:
                count(CR_PS_FORWARD);
                if (ManagedObjectInstance* o = ld.local.oi()) ld.name1 = o->fdn();
                process_remote(ld);
                return;
            case LOOKUP_ERROR: {
                count(CR_PS_ERROR);
                oam_debug.print("process_sup: got LOOKUP_ERROR %d\n", int(ld.error));
                if (!_moc) {
                    Asn1Value oc = req()->oc;
                    reply_with(MessType::NoSuchOC, [&](ResMess* m) { m->oc = oc; });
                    return;
                }
                // The name shown is the superior as the request gave it. If the request named the
                // instance instead, it is the name derived by dropping the last RDN.
                fail_news(ld.error, req()->superior_oi ? req()->superior_oi : sup_oi);
                return;
            }
            case LOOKUP_CONFLICT:
                count(CR_PS_CONFLICT);
                // These lookup results do not fit a superior. ProcessFailX falls into the default
                // branch of the switch below, so the reply is ProcessFailure.
                RAISE(ProcessFailX, "0");
                break;
            case LOOKUP_DONE:
                count(CR_PS_DONE);
                RAISE(ProcessFailX, "0");
                break;
            default:
                count(CR_PS_UNKNOWN);
                RAISE(ProcessFailX, "0");
        }
        ev = static_cast<ExceptionValue>(frame);
    }
    switch (ev) {
        case InvalidXValue:
            count(CR_PS_INVALIDX);
            if (_moc) {
                reply_with(MessType::ProcessFailure);
            } else {
                Asn1Value oc = req()->oc;
                reply_with(MessType::NoSuchOC, [&](ResMess* m) { m->oc = oc; });
            }
            return;
        case ResourceLimXValue:
            count(CR_PS_RESOURCELIMX);
            reply_with(MessType::ResourceLimit);
            return;
        default:
            count(CR_PS_CATCHALL);
            reply_with(MessType::ProcessFailure);
    }
}

// The superior is taken exclusively for the request's activity; true while the answer
// is awaited or has been acted on.
bool CreateReqXact::lock_superior() {
    // The lock is taken for the master activity. The answer comes to done_lock, possibly before
    // acquire returns, which is why finished_ is read after the call.
    bool ok;
    {
        PMIException frame;
        ok = RsrcLock::acquire(moi->puid(), oact()->master->puid(), LOCK_EXCL,
                               Callback(&CreateReqXact::done_lock, this));
    }
    // A refused request has been answered through done_lock (processing error) already.
    if (!ok && !finished_) reply_with(MessType::ProcessFailure);
    return ok;
}

// Answer of the lock manager for the superior. It can arrive more than once for a request, since a
// FREE result leads to a new acquisition.
void CreateReqXact::done_lock(void* me, void* data) {
    auto* x = static_cast<CreateReqXact*>(me);
    auto* ld = static_cast<RsrcLockData*>(data);
    count(CR_C_DONELOCK);
    // The request may have been answered while the lock was awaited; a late result must not start
    // the creation.
    if (x->finished_) return;
    // The superior may have been deleted during the wait. This test has to come before the
    // assertion, which reads through moi.
    if (!x->GetMOI()) {
        x->deleted_moi();
        x->finish(nullptr);
        return;
    }
    VX_ASSERT(x->moi->puid() == ld->rsrc && "xact->moi->puid() == ld->rsrc");
    switch (ld->result) {
        // The lock has become free but has not been given to this activity, so it is asked for
        // again, and a new result comes back to this method.
        case LOCK_FREE:
            count(CR_L_FREE);
            x->lock_superior();
            return;
        case LOCK_GRANTED:
            count(CR_L_GRANTED);
            break;
        case LOCK_DUPLICATE:
            break;
        case LOCK_DEADLOCK:
            // Nothing of the superior has been touched: the manager may try again.
            count(CR_L_DEADLOCK);
            x->reply_with(MessType::ResourceLimit);
            return;
        default:
            count(ld->result == LOCK_CONFLICT  ? CR_L_CONFLICT
                  : ld->result == LOCK_INVALID ? CR_L_INVALID
                                               : CR_L_PROCESSERR);
            x->reply_with(MessType::ProcessFailure);
            return;
    }
    // Set before after_lock, because resolve reads it at its end: a locked superior leads to
    // make_instance, while an unlocked one would send the request back to get_superior.
    x->locked_ = true;
    x->after_lock();
}

// A binding chosen already means that resolve ran before the superior was known, to find its name;
// it is not run a second time. Otherwise the superior came with the request, and resolve can now
// work with its class.
void CreateReqXact::after_lock() {
    if (params.nbinfo)
        make_instance();
    else
        resolve();
}

// ---------------------------------------------------------------------------
// Resolution

void CreateReqXact::find_name_binding(const AttrStatus& status) {
    // Looks for the requested binding and stores it in params. Without a request it returns with
    // nothing chosen, and resolve falls back on the class's own rule. When the requested binding
    // fails a test, params.reply holds the error to send.
    if (!status.val) return;
    Oid wanted;
    if (!status.val.decode_oid(wanted)) {
        RAISE(InvalidX, "status.val.decode_oid(noid)");
        return;
    }
    LocalMOC& c = moc();
    Oid cls = c.class_oid();
    NameBindingInfoRef* ref = nb_child_table()->fetch(&cls);
    if (!ref) return;
    OCRegistry* entry = OCRegistry::retrieve(cls);
    bool naming_mismatch = false;
    for (NameBindingInfo* nb = ref->bindings.fiq(); nb; nb = ref->bindings.niq(nb)) {
        // Only the binding the manager asked for is a candidate.
        if (!same_oid(nb->id, wanted)) continue;
        // The binding must be made for this class or accept it through check_inf. The test of the
        // superior after it is left out while the superior's class is still unknown.
        if (!same_oid(nb->subordinate, cls) && !nb->check_inf(cls, entry)) continue;
        if (params.sup_oc.size() &&
            !nb->check_sup(params.sup_oc, OCRegistry::retrieve(params.sup_oc)))
            continue;
        long idx = c.attr_index(nb->naming_attr);
        if (idx < 0) continue;
        // When the request names the instance, the binding must name by the same attribute: a name
        // built on attribute A does not fit a binding that names by B. Without a name, the
        // attribute must have a value or the binding must allow automatic naming.
        if (params.naming_attr.size()) {
            if (!same_oid(nb->naming_attr, params.naming_attr)) {
                naming_mismatch = true;
                continue;
            }
        } else if (!params.attr_status[idx].val && !(nb->flags & NBP_CREATE_WITH_AUTO_NAMING)) {
            continue;
        }
        // The superior class of the binding replaces the class found by the lookup, and avaix now
        // points to the binding's naming attribute, from which resolve builds the name.
        params.nbinfo = nb;
        params.sup_oc = nb->superior;
        params.avaix = idx;
        return;
    }
    // The requested binding does not fit: no binding is chosen. An instance named by
    // another attribute than the binding's breaks the naming rules.
    if (naming_mismatch)
        params.reply = MessType::InvalidOI;
    else
        params.reply = params.superior_given ? MessType::ClassInstConfl : MessType::ProcessFailure;
}

// A SET with one identifier, so that a single missing attribute has the same form as the list
// built below. On failure out is left as it was.
bool CreateReqXact::create_missing_attr(const Oid& id, Asn1Value& out) {
    Asn1Value s;
    if (!s.start_construct(TAG_SET, 0) || !s.add_component(id_param(id))) return false;
    out = s;
    return true;
}

// Collects the attributes still marked WANTED. resolve leaves that mark on those for which it
// found no value, so this has to run after its attribute loop.
bool CreateReqXact::create_missing_attr_list(Asn1Value& out) {
    Asn1Value s;
    if (!s.start_construct(TAG_SET, 0)) return false;
    LocalMOC& c = moc();
    for (uint32_t i = 0; i < c.attrs.count; ++i)
        if (params.attr_status[i].state == AttrStatus::WANTED && c.attrs.elems[i].tmpl)
            if (!s.add_component(id_param(c.attrs.elems[i].tmpl->id))) return false;
    out = s;
    return true;
}

// Settles the packages, the name binding, the attribute values, the name and the permission, in
// this order, because the binding decides the naming attribute and the attribute values supply the
// name. Once a step has raised, the remaining ones are skipped by their pending() tests and the
// switch at the end replies. Branches with a reply of their own return at once.
void CreateReqXact::resolve() {
    count(CR_C_RESOLVE);
    LocalMOC& c = moc();
    CreateReq* r = req();
    ExceptionValue ev;
    {
        PMIException frame;
        // 1. Packages by rule.
        for (; pack_index < c.packages.count && pending() == NoException; ++pack_index) {
            if (!c.resolve_package(params, pack_index)) continue;
            const PackageInfo& p = c.packages.elems[pack_index];
            for (uint32_t k = 0; k < p.attrs.count; ++k) {
                uint32_t a = p.attrs.elems[k];
                // Indexes of a package that lie outside the status array are passed over rather
                // than followed.
                if (a >= params.attr_status.size()) continue;
                AttrStatus& st = params.attr_status[a];
                if (st.state == AttrStatus::WANTED) continue;
                // Attributes not yet considered, or judged unwanted, become wanted because a
                // package that is present contains them. Other states are left alone.
                if (st.state == AttrStatus::NOT_CONSIDERED || st.state == AttrStatus::UNWANTED)
                    st.state = AttrStatus::WANTED;
            }
        }
        // 2. Packages by request.
        long pk = c.attr_index(packages_oid());
        if (pending() == NoException && pk >= 0 && params.attr_status[pk].val) {
            // Set before the value is decoded, so that a failure in this step is reported with the
            // packages attribute and its value.
            attrix = pk;
            const Asn1Value& v = params.attr_status[pk].val;
            Asn1Value elem;
            bool more = v.constructed() && v.first_component(elem);
            if (!v.constructed()) RAISE(InvalidX, "status.val.first_component(elem)");
            for (; more && elem && pending() == NoException; more = v.next_component(elem, elem)) {
                Oid noid;
                if (!elem.decode_oid(noid)) {
                    RAISE(InvalidX, "elem.decode_oid(noid)");
                    break;
                }
                // The list names packages by identifier and the status array goes by position,
                // hence the search. If i reaches the count, the class has no such package and the
                // request is refused.
                uint32_t i = 0;
                while (i < c.packages.count && !same_oid(c.packages.elems[i].oid, noid)) ++i;
                if (i == c.packages.count) {
                    RAISE(InvalidX, "package of the class");
                    break;
                }
                params.pack_status[i] = 2;
            }
        }
        // 3. The binding the manager asked for.
        long nbx = c.attr_index(name_binding_oid());
        if (pending() == NoException && nbx >= 0 && !params.nbinfo) {
            attrix = nbx;
            find_name_binding(params.attr_status[nbx]);
            // The request gave a binding, but find_name_binding chose none. InvalidOI carries the
            // name as it was requested, the other errors the class and the full name.
            if (pending() == NoException && params.attr_status[nbx].val && !params.nbinfo) {
                count(CR_RS_BADNB);
                MessType t = params.reply;
                Asn1Value oc = r->oc, dn = t == MessType::InvalidOI ? r->oi : fdn;
                reply_with(t, [&](ResMess* m) {
                    if (t != MessType::InvalidOI) m->oc = oc;
                    m->oi = dn;
                });
                return;
            }
        }
        // 4. The binding by rule.
        if (pending() == NoException && !params.nbinfo && !c.resolve_nb(params)) {
            if (pending() == NoException) {
                count(CR_RS_BADNB);
                MessType t = params.reply != MessType(0) ? params.reply : MessType::ProcessFailure;
                Asn1Value oc = r->oc, dn = fdn, missing;
                if (t == MessType::MissingAttrVal)
                    create_missing_attr(params.missing_attr, missing);
                reply_with(t, [&](ResMess* m) {
                    if (t == MessType::MissingAttrVal)
                        static_cast<MissingAttrVal*>(m)->attr_id_list = missing;
                    if (t == MessType::ClassInstConfl) {
                        m->oc = oc;
                        m->oi = dn;
                    }
                    if (t == MessType::InvalidOI) m->oi = r->oi;
                });
                return;
            }
        }
        // 5. Attributes.
        long missing = 0;
        for (uint32_t i = 0; i < c.attrs.count && pending() == NoException; ++i) {
            attrix = i;
            AttrStatus& st = params.attr_status[i];
            const AttributeInfo& info = c.attrs.elems[i];
            // Noted before resolve_attr, which receives params and may change the state.
            bool wanted = st.state == AttrStatus::WANTED;
            if (c.resolve_attr(params, i)) {
                if (st.val) {
                    // A type required by the class takes the place of the template's syntax when
                    // there is one.
                    const Asn1Type& t = !info.required ? info.tmpl->syntax : info.required;
                    bool ok = false;
                    {
                        PMIException inner;
                        ok = t.validate(st.val);
                    }
                    if (!ok) {
                        RAISE(InvalidX, "validate");
                        break;
                    }
                }
            } else if (pending() == NoException && (wanted || st.state == AttrStatus::WANTED) &&
                       long(i) != params.avaix && !(info.flags & AP_NOCREATE)) {
                // An attribute the object gives itself (no value at creation) is never
                // missing; the reply reads it from the new object.
                st.state = AttrStatus::WANTED;
                ++missing;
            }
            // A SET OF holds a member once, so repeated ones are removed before the value is used:
            // 3, 5, 3 becomes 3, 5.
            if (pending() == NoException && st.val && info.tmpl &&
                info.tmpl->syntax.base_kind() == AK_SET_OF) {
                if (!info.tmpl->syntax.set_remove_dup_members(st.val))
                    RAISE(InvalidX, "syntax.set_remove_dup_members(val)");
            }
        }
        // 6. Missing attributes.
        if (pending() == NoException && missing > 0) {
            count(CR_RS_MISSINGATTR);
            Asn1Value list;
            if (!create_missing_attr_list(list)) {
                pobj_raise(new ResourceLimX());
            } else {
                reply_missing_attrs(list);
                return;
            }
        }
        // The steps below that use nb without a test rely on the third and fourth ones, which
        // reply or raise when no binding was chosen.
        NameBindingInfo* nb = params.nbinfo;
        // 7. Superior name.
        if (pending() == NoException && !sup_oi && nb &&
            (nb->flags & NBP_CREATE_WITH_AUTO_NAMING) && c.auto_sup_oi)
            c.auto_sup_oi(*this, sup_oi);
        // From here on a superior name exists, which is what get_superior needs when it is called
        // at the end of this method.
        if (pending() == NoException && !sup_oi) RAISE(ProcessFailX, "sup_oi");
        // 8. Instance name.
        if (pending() == NoException) {
            attrix = params.avaix;
            AttrStatus& st = params.attr_status[params.avaix];
            const AttributeInfo& info = c.attrs.elems[params.avaix];
            // The request's name has already supplied the AVA. Its value must agree with the one
            // resolved for the naming attribute; otherwise the object would carry a name that
            // contradicts its own attribute. A comparison that fails counts as a difference.
            if (ava) {
                Oid junk;
                Asn1Value av;
                if (!validate_ava(ava, junk, av, &checked_)) {
                    RAISE(InvalidX, "validate_ava(ava, junk, av)");
                } else if (!st.val) {
                    st.val = av;
                } else {
                    bool same = false;
                    {
                        PMIException inner;
                        same = info.tmpl->syntax.equivalent(av, st.val);
                    }
                    if (!same) {
                        count(CR_RS_INVALIDATTR);
                        Asn1Value p = attr_param(info.tmpl->id, st.val);
                        reply_invalid_attr(p);
                        return;
                    }
                }
            } else {
                if (!st.val && (nb->flags & NBP_CREATE_WITH_AUTO_NAMING) && c.auto_name) {
                    ManagedObjectInstance* root = ManagedObjectInstance::root;
                    // Automatic naming is refused when the binding's superior class is that of the
                    // root object, so an instance there needs a name or a naming value from the
                    // request.
                    if (root && same_oid(nb->superior, root->object_class()))
                        RAISE(ProcessFailX, "automatic naming under the root");
                    else if (!c.auto_name(*this, st.val) || pending() != NoException)
                        naming_failed(st.val);
                }
                if (pending() == NoException && st.val &&
                    !cons_attribute(TAG_OID, info.tmpl->id, st.val, ava))
                    pobj_raise(new ResourceLimX());
                // No AVA came with the request, no value was supplied and automatic naming did not
                // apply: the naming attribute is reported as missing.
                if (pending() == NoException && !ava) {
                    count(CR_RS_MISSINGATTR);
                    Asn1Value list;
                    create_missing_attr(nb->naming_attr, list);
                    reply_missing_attrs(list);
                    return;
                }
            }
        }
        // 9. Full name.
        if (pending() == NoException && !fdn) {
            Asn1Value rdn;
            Asn1Value full = sup_oi.copy();
            if (!rdn.start_construct(TAG_SET, 0) || !rdn.add_component(ava) ||
                !full.add_component(rdn))
                pobj_raise(new ResourceLimX());
            else
                fdn = full;
        }
        // 10. Permission.
        if (pending() == NoException) {
            // Three conditions must hold: the binding permits creation or the request carries the
            // override flag, the class can make instances, and the binding permits a reference
            // object if one was used. The override replaces the first condition and leaves the
            // other two in force.
            bool allowed =
                ((nb->flags & NBP_CREATE_OK) || (r->flags & ReqMess::OVERRIDE_NB_PERMS)) &&
                c.new_instance && (!r->reference_oi || (nb->flags & NBP_CREATE_WITH_REF_OBJ));
            if (!allowed) {
                count(CR_RS_CLASSINST);
                // A reply that is already there is sent as it stands rather than being replaced by
                // the general conflict.
                if (*reply) {
                    finish(this);
                    return;
                }
                Asn1Value oc = r->oc, dn = fdn;
                reply_with(MessType::ClassInstConfl, [&](ResMess* m) {
                    m->oc = oc;
                    m->oi = dn;
                });
                return;
            }
        }
        ev = pending();
    }
    // Without the lock, resolve was run to find the superior's name. That object is now looked up
    // and locked, and after_lock then goes straight to make_instance.
    if (ev == NoException) {
        if (!locked_)
            get_superior();
        else
            make_instance();
        return;
    }
    Oid id = failing_attr_id();
    switch (ev) {
        case InvalidXValue: {
            count(CR_RS_INVALIDX);
            // The size test comes first because an empty identifier may mean that attrix lies
            // outside the status array.
            Asn1Value p = attr_param(id, id.size() ? params.attr_status[attrix].val : Asn1Value());
            reply_invalid_attr(p);
            return;
        }
        case ResourceLimXValue:
            count(CR_RS_RESOURCELIMX);
            reply_with(MessType::ResourceLimit);
            return;
        case ProcessFailXValue:
            count(CR_RS_PROCESSFAILX);
            reply_with(MessType::ProcessFailure);
            return;
        case NoSuchXValue: {
            count(CR_RS_NOSUCHX);
            Asn1Value list;
            create_missing_attr(id, list);
            reply_missing_attrs(list);
            return;
        }
        default:
            count(CR_RS_CATCHALL);
            reply_with(MessType::ProcessFailure);
    }
}

// ---------------------------------------------------------------------------
// Instance making

namespace {

// An attribute the new object gives itself (resolved as magical) for which the request
// gave a value the object does not give: the object takes that value, as a value
// resolved at creation is taken (written, then stored), once it is valid for the
// attribute. An object that computes the attribute ignores the write, and the value read
// back afterwards is compared as before. False with the reason raised.
bool take_supplied(LocalMOI* m, const AttributeInfo& info, const Asn1Value& supplied) {
    // Works on a copy, because validation and the removal of duplicates may change the value,
    // while the caller still compares the supplied one afterwards.
    Asn1Value v = supplied;
    const Asn1Type& t = !info.required ? info.tmpl->syntax : info.required;
    bool ok = false;
    {
        PMIException inner;
        ok = t.validate(v);
    }
    if (!ok) {
        RAISE(InvalidX, "validate");
        return false;
    }
    if (info.tmpl->syntax.base_kind() == AK_SET_OF && !info.tmpl->syntax.set_remove_dup_members(v)) {
        RAISE(InvalidX, "syntax.set_remove_dup_members(val)");
        return false;
    }
    // Holds failures of the write and the store. The store is skipped if the write raised, and the
    // exception is then passed to the caller's frame.
    PMIException frame;
    info.afs.write(m, info, v);
    if (static_cast<ExceptionValue>(frame) == NoException && info.afs.store)
        info.afs.store(m, info, Callback());
    if (static_cast<ExceptionValue>(frame) == NoException) return true;
    pobj_reraise(frame);
    return false;
}

}  // namespace

// Builds the attribute list of the reply and checks the new object at the same time. Attributes
// the object gives itself are read back from it, and those supplied by the request must match. The
// list holds the attributes in state RESOLVED that have a value. False is returned with an
// exception raised.
bool CreateReqXact::create_attr_list(LocalMOI* m, Asn1Value& out) {
    LocalMOC& c = moc();
    Asn1Value list;
    if (!list.start_construct(TAG_CONT(6), 0)) {
        pobj_raise(new ResourceLimX());
        return false;
    }
    for (uint32_t i = 0; i < c.attrs.count; ++i) {
        AttrStatus& st = params.attr_status[i];
        const AttributeInfo& info = c.attrs.elems[i];
        if (st.state != AttrStatus::RESOLVED || !info.tmpl) continue;
        char name[256] = "?";  // for the debug lines alone
        if (oam_debug.is_on()) info.tmpl->id.format(name, sizeof name);
        if ((info.flags & AP_NOCREATE) && info.afs.read) {
            Asn1Value v;
            {
                PMIException frame;
                info.afs.read(m, info, v);
                if (static_cast<ExceptionValue>(frame) != NoException) {
                    // An attribute the object gives itself may have no value yet: the
                    // object is made (and stored) all the same, and the reply leaves the
                    // attribute out. A value the request gave must be checked.
                    if (!st.refval) {
                        oam_debug.print("resolve_attr: attr %s has no value yet\n", name);
                        frame.set(nullptr);
                        continue;
                    }
                    pobj_reraise(frame);
                    return false;
                }
            }
            if (st.refval && !v && info.afs.write) {
                // Set before take_supplied can fail, so that the error reply names this attribute.
                // After the write the value is read again, because the comparison below needs what
                // the object really holds.
                attrix = i;
                if (!take_supplied(m, info, st.refval)) return false;
                PMIException frame;
                info.afs.read(m, info, v);
                if (static_cast<ExceptionValue>(frame) != NoException) {
                    pobj_reraise(frame);
                    return false;
                }
            }
            st.val = v;
            if (st.refval) {
                bool same = false;
                if (st.val) {
                    // A value the syntax cannot compare differs: the comparison's error
                    // never leaves the request unanswered.
                    PMIException inner;
                    try {
                        same = info.tmpl->syntax.equivalent(st.val, st.refval);
                    } catch (ExceptionType* e) {
                        delete e;
                        same = false;
                    }
                    inner.set(nullptr);
                }
                // A supplied value must be what the object reports: 7 against 7 passes, 7 against
                // 9 raises InvalidX, and make_instance then removes the object. The packages and
                // name binding attributes may differ, since what the object reports for them is
                // taken as the result.
                if (same) {
                    oam_debug.print("resolve_attr: attr %s supplied value matches\n", name);
                } else if (same_oid(info.tmpl->id, packages_oid()) ||
                           same_oid(info.tmpl->id, name_binding_oid())) {
                    oam_debug.print("resolve_attr: attr %s supplied value differs, magic\n", name);
                } else {
                    oam_debug.print("resolve_attr: attr %s supplied value differs\n", name);
                    attrix = i;
                    RAISE(InvalidX, "supplied value differs");
                    return false;
                }
            }
        }
        if (!st.val) continue;
        Asn1Value id, a;
        if (!id.encode_oid(TAG_CONT(0), info.tmpl->id)) {
            RAISE(ProcessFailX, "id.encode_oid(TAG_CONT(0), moc().attr_dict[aix].attr->id)");
            return false;
        }
        // The attribute goes in as SEQUENCE { [0] identifier, value }, the form that attr_param
        // uses for errors.
        if (!a.start_construct(TAG_SEQ, 0) || !a.add_component(id) || !a.add_component(st.val) ||
            !list.add_component(a)) {
            RAISE(ProcessFailX, "list.add_component(attr)");
            return false;
        }
    }
    out = list;
    return true;
}

// The last step, reached with the superior locked and the name, binding and attribute values
// settled. It checks access, makes the object, builds the reply and reports the creation. If a
// step raises after the object exists, the object is removed again and an error reply takes the
// place of the result.
void CreateReqXact::make_instance() {
    count(CR_C_MAKEINST);
    LocalMOC& c = moc();
    CreateReq* r = req();
    OamActivity* a = oact();
    LocalMOI* made = nullptr;
    ExceptionValue ev;
    {
        PMIException frame;
        // 1. Access.
        // The object is not there yet: the engine is asked about the name and class the
        // request gives; who asked comes from the request as for every other operation.
        ACEReqData q;
        q.request = r;
        q.access = a->access_data;
        q.operation = ACE_OP_CREATE;
        q.oc = r->oc;
        q.oi = fdn;
        q.scope = ACEGlobals::null_scope;
        q.context = a->access_context;
        switch (check_object_access(
            ACE_OP_CREATE, &q, "Create Subtransaction Access point", "Create Req",
            "Unkown exception caught while checking access in Create req")) {
            case AccessCheck::Permitted:
                break;
            case AccessCheck::EngineFailed:
                reply_with(MessType::ProcessFailure);
                return;
            case AccessCheck::Denied:
                count(CR_MI_AUTHFAIL);
                finish(this);
                return;
        }
        // 2. Creation.
        LookupData ld;
        made = c.new_instance(*this, ld);
        // A class that returns no object and gives no reason is treated as short of resources, so
        // that the code after the block has an exception to answer with.
        if (!made && pending() == NoException) pobj_raise(new ResourceLimX());
        // 3. The class refused and replied.
        if (made && *reply) {
            count(CR_MI_FAILS);
            made->set_del_type(DEL_MEMORY);
            made->unregister_self();
            delete made;
            finish(this);
            return;
        }
        // 4. The result.
        Asn1Value list;
        if (pending() == NoException) {
            if (!create_attr_list(made, list)) {
                // Makes sure that a failed list is not taken for success: the switch below needs a
                // code other than NoException.
                if (pending() == NoException) pobj_raise(new ResourceLimX());
            } else {
                auto* res = static_cast<CreateRes*>(Message::new_message(MessType::CreateRes));
                if (!res) {
                    pobj_raise(new ResourceLimX());
                } else {
                    oam_reply_header(res, r);
                    res->oc = r->oc;
                    res->oi = fdn;
                    res->attr_list = list;
                    set_reply(res);
                }
            }
        }
        // 5. The creation report; its failure never fails the create.
        if (pending() == NoException && (c.flags & STD_ENROL)) {
            NotifConfigVal setting = NOTIF_NO_ATTRLIST;
            // The setting is assigned again when the lookup finds nothing, so a class without
            // configuration gets a report without the attribute list.
            if (!createNotifConfig.lookup(c.class_oid(), setting)) setting = NOTIF_NO_ATTRLIST;
            // The innermost frame while the report is issued: what RAISE records here does not
            // reach the frame that decides on the creation.
            PMIException inner;
            if (setting == NOTIF_NO_ATTRLIST) {
                if (!issue_notif(made, OamNotif::ENROL_EVENT, Asn1Value()))
                    RAISE(InvalidX, "issue_notif(lmoi, OamNotif::ENROL_EVENT, Asn1Value())");
            } else if (setting == NOTIF_ATTRLIST) {
                // The reply already holds list, so the attributes are copied before their tag is
                // changed; retagging the list itself could alter the reply.
                Asn1Value info, src, attrs = list.copy();
                attrs.retag(TAG_SET);
                info.start_construct(TAG_SEQ, 0);
                src.encode_enum(TAG_ENUM, 1);
                info.add_component(src);
                info.add_component(attrs);
                if (!issue_notif(made, OamNotif::ENROL_EVENT, info))
                    RAISE(InvalidX, "issue_notif(lmoi, OamNotif::ENROL_EVENT, notif_object_info)");
            }
        }
        ev = pending();
    }
    // The reply was set inside the block, so what remains is to finish.
    if (ev == NoException) {
        finish(this);
        return;
    }
    if (made) {
        // It has entered its superior's children: it leaves them at once, outside any
        // transaction, and goes.
        made->set_del_type(DEL_MEMORY);
        made->unregister_self();
        delete made;
    }
    Oid id = failing_attr_id();
    switch (ev) {
        case InvalidXValue: {
            count(CR_MI_INVALIDX);
            // The value shown is refval, not val as in resolve: what fails here is the supplied
            // value that the object did not accept, while val may hold the object's own.
            Asn1Value p =
                attr_param(id, id.size() ? params.attr_status[attrix].refval : Asn1Value());
            reply_invalid_attr(p);
            return;
        }
        case ResourceLimXValue:
            count(CR_MI_RESOURCELIMX);
            reply_with(MessType::ResourceLimit);
            return;
        case NoSuchXValue: {
            count(CR_MI_NOSUCHX);
            Asn1Value list;
            create_missing_attr(id, list);
            reply_missing_attrs(list);
            return;
        }
        // Raised during the making of the object, this code is answered as a name already in use,
        // with the full name, which the request itself may not have contained.
        case WouldBlockXValue: {
            count(CR_MI_WOULDBLOCKX);
            Asn1Value dn = fdn;
            reply_with(MessType::DuplicateOI, [&](ResMess* m) { m->oi = dn; });
            return;
        }
        default:
            count(CR_MI_CATCHALL);
            reply_with(MessType::ProcessFailure);
    }
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef RAISE
