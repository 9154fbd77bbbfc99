// The name-service request client: get, set, delete and list on the name server's object.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "pmi/AETCache.h"
#include "pmi/AETNames.h"
#include "pmi/Acse.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"

// Counts live AETAppImpl objects: both constructors add one, and the destructor that brings it to
// zero may shut the registry down.
std::atomic<int> AETAppImpl::ref_count{0};
// Shared by all AETAppImpl objects and set once by init(), which leaves a pointer that is already
// there alone.
OidAETCache_hash* AETAppImpl::p_aet_cache = nullptr;

// Empty until build_identifiers() has run. After that they are the fixed parts of each request to
// the name server.
Asn1Value AETNamesImpl::ns_oc, AETNamesImpl::ns_oi, AETNamesImpl::ns_get_aet_action,
    AETNamesImpl::ns_set_aet_action, AETNamesImpl::ns_del_aet_action,
    AETNamesImpl::ns_list_aet_action, AETNamesImpl::ns_update_aet_action;

namespace {

constexpr const char* kNsArc = "1.3.6.1.4.1.32473.2.2.2.20";

// The tag is a parameter because the same kind of value goes out under different tags: TAG_CONT(0)
// for the class, TAG_CONT(2) for the actions.
Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

std::string arc(const char* rest) {
    return std::string(kNsArc) + rest;
}

// Requests whose caller gave up waiting. A reply callback posted before the request was
// cancelled may still run, so they are kept (small, one per abandoned request) until exit.
struct Abandoned {
    // Guards reqs, because request() may give up in more than one thread.
    std::mutex m;
    std::vector<AETPendingRequest*> reqs;
    // Deletes outright instead of calling unref(): each entry still carries the caller's reference
    // that request() left with it, and perhaps the callback's too if no late reply came.
    ~Abandoned() {
        for (AETPendingRequest* r : reqs) delete r;
    }
};
Abandoned& abandoned() {
    // Built on the first abandoned request. The language makes this initialisation happen once
    // even with several threads.
    static Abandoned a;
    return a;
}

// The wait's bound: VX_NS_TIMEOUT seconds (fractions allowed), 60 by default.
long timeout_ms() {
    const char* s = std::getenv("VX_NS_TIMEOUT");
    if (s && *s) {
        char* end = nullptr;
        double v = std::strtod(s, &end);
        // "2.5" gives 2500 and "5s" gives 5000, because strtod stops at the first character it
        // can't use. "abc", "0", "-1" and values of a year or more fall through to 60000. The
        // added 0.5 rounds to the nearest millisecond instead of cutting off.
        if (end != s && v > 0 && v < 86400.0 * 365) return static_cast<long>(v * 1000.0 + 0.5);
    }
    return 60000;
}

// Does nothing on purpose: the timer in request() exists to give the dispatcher an event at the
// deadline, and the wait loop itself then reads the clock.
void wake(void*, void*) {}

// Only a KernelMessageSAP can report a lost connection. For any other kind, or for null, the
// answer is false, and a wait then ends by reply or by deadline.
bool sap_lost(MessageSAP* sap) {
    auto* k = dynamic_cast<KernelMessageSAP*>(sap);
    return k && !k->connected();
}

// The reply value of an action reply; undefined for any other reply.
Asn1Value action_reply(Message* m) {
    if (m && m->type() == MessType::ActionRes) return static_cast<ActionRes*>(m)->action_reply;
    return Asn1Value();
}

// Releases the caller's reference of a pending request.
struct PendingHold {
    // Setting r to null disarms the holder. request() does so when the reference passes to its
    // caller or to the abandoned list.
    AETPendingRequest* r;
    explicit PendingHold(AETPendingRequest* p) : r(p) {}
    ~PendingHold() {
        if (r) r->unref();
    }
    AETPendingRequest* operator->() const { return r; }
    // A copy would release the same reference twice.
    PendingHold(const PendingHold&) = delete;
    PendingHold& operator=(const PendingHold&) = delete;
};

bool log_full_once() {
    // exchange() returns the old value, so exactly one caller sees false and prints, even when
    // several threads find the cache full together.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        cmip_error.print(
            "AE-title cache is full (%u entries): name-service answers are no longer cached\n",
            AETCache::get_max_number());
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Wire forms

namespace ns_wire {

// A SEQUENCE holding just the title, used for both get and delete.
Asn1Value title_info(const Oid& aet) {
    Asn1Value seq, t;
    seq.start_construct(TAG_SEQ, 0);
    t.encode_oid(TAG_OID, aet);
    seq.add_component(t);
    return seq;
}

// The order title, persistence type, data is the same order in which fetch_from_server() takes a
// get reply apart, so the two must change together.
Asn1Value set_info(const Oid& aet, const DataUnit& data, AETNames::PersistType vola) {
    Asn1Value seq, t, v, d;
    seq.start_construct(TAG_SEQ, 0);
    t.encode_oid(TAG_OID, aet);
    v.encode_int(TAG_INT, vola);
    d.encode_octets(TAG_GRAPHSTR, data);
    seq.add_component(t);
    seq.add_component(v);
    seq.add_component(d);
    return seq;
}

Asn1Value list_info(const Oid& prefix, int type) {
    Asn1Value outer, inner, p;
    p.encode_oid(TAG_OID, prefix);
    inner.start_construct(TAG_CONT(static_cast<unsigned long>(type)), 0);
    inner.add_component(p);
    outer.start_construct(TAG_CONT(11), 0);
    outer.add_component(inner);
    return outer;
}

}  // namespace ns_wire

// ---------------------------------------------------------------------------
// Identifiers and common operations

void AETNamesImpl::build_identifiers() {
    // arc(".3.1") gives 1.3.6.1.4.1.32473.2.2.2.20.3.1; the other identifiers hang below the same
    // arc.
    ns_oc = oid_value(TAG_CONT(0), arc(".3.1").c_str());
    Asn1Value type, name, ava, rdn;
    type.encode_oid(TAG_OID, Oid(arc(".7.1").c_str()));
    const char* id = "vx_ns_server";
    // 12 is the length of "vx_ns_server" without its terminating zero, so the name and the number
    // must change together.
    name.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(id), 12);
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(type);
    ava.add_component(name);
    // The instance name is built from the inside out: a SEQUENCE of attribute type and value,
    // inside a SET, inside TAG_CONT(2). Each part has to be complete before it is added to the
    // next.
    rdn.start_construct(TAG_SET, 0);
    rdn.add_component(ava);
    ns_oi.start_construct(TAG_CONT(2), 0);
    ns_oi.add_component(rdn);
    ns_get_aet_action = oid_value(TAG_CONT(2), arc(".9.1").c_str());
    ns_set_aet_action = oid_value(TAG_CONT(2), arc(".9.2").c_str());
    ns_del_aet_action = oid_value(TAG_CONT(2), arc(".9.3").c_str());
    ns_list_aet_action = oid_value(TAG_CONT(2), arc(".9.4").c_str());
    ns_update_aet_action = oid_value(TAG_CONT(2), arc(".9.5").c_str());
    // Encoded once here, so that later readers only read.
    for (Asn1Value* v : {&ns_oc, &ns_oi, &ns_get_aet_action, &ns_set_aet_action,
                         &ns_del_aet_action, &ns_list_aet_action, &ns_update_aet_action})
        (void)static_cast<DataUnit>(*v);
}

// The property's name is not looked at: the value "YES" turns complete_cache_ on and any other
// value turns it off. While it is on, fetch_raw() answers a cache miss with "not found" and sends
// nothing.
bool AETNamesImpl::set_property(const DataUnit&, const DataUnit& value) {
    complete_cache_ = value == "YES";
    return true;
}

int AETNamesImpl::get_num_entries() {
    return AETCache::get_num_entries();
}
int AETNamesImpl::get_high_number() {
    return AETCache::get_high_number();
}
int AETNamesImpl::get_low_number() {
    return AETCache::get_low_number();
}

// The base class has no source of titles, so it answers false and leaves the output arguments as
// they were.
bool AETNamesImpl::fetch(const Oid&, AETNames::NS_Result&, Address&, Address*, DUArray*,
                         AETNames::PersistType*) {
    return false;
}

// Packs addresses and options into one encoded value and leaves the rest to store_raw(). If
// encoding fails, nothing is sent and result keeps its old value.
bool AETNamesImpl::store(const Oid& aet, const Address& addr, const Address& mpa,
                         const DUArray& options, AETNames::PersistType vola, char replace,
                         AETNames::NS_Result& result) {
    Asn1Value data;
    if (!AETCache::encode(data, addr, mpa, options)) return false;
    return store_raw(aet, static_cast<DataUnit>(data), vola, replace, result);
}

// ---------------------------------------------------------------------------
// AETAppImpl

AETAppImpl::AETAppImpl(MessageSAP* sap) : a_sap(sap) {
    ++ref_count;
}

// A copy is a live object too and its destructor will count down, so it has to count up here.
AETAppImpl::AETAppImpl(const AETAppImpl& o) : AETNamesImpl(o), a_sap(o.a_sap) {
    ++ref_count;
}

AETAppImpl::~AETAppImpl() {
    // The decrement comes first, so the count goes down even when keep_registry_ prevents the
    // shutdown.
    if (--ref_count == 0 && !keep_registry_) AETGlobals::shutdown();
}

AETNamesImpl* AETAppImpl::clone(MessageSAP* sap) {
    // Cleared before the copy is made, so neither this object nor the clone goes on treating cache
    // misses as final answers. The property has to be set again to get that behaviour back.
    complete_cache_ = false;
    auto* c = new AETAppImpl(*this);
    c->a_sap = sap;
    return c;
}

bool AETAppImpl::init() {
    if (a_sap) {
        // With a SAP the cache is set up before the registry, whose start-up looks titles up
        // through the name service and can then keep the answers. If AETCache::init() yields null,
        // AETCache::p_cache is used instead.
        if (!p_aet_cache) p_aet_cache = AETCache::init();
        if (!p_aet_cache) p_aet_cache = AETCache::p_cache;
    }
    try {
        AETGlobals::init(a_sap ? AETGlobals::INIT_FROM_NAME_SERVICE
                               : AETGlobals::INIT_ON_SERVER_HOST);
    } catch (ExceptionType* e) {
        // The registry's start-up is best effort here: the handle works without it.
        cmip_error.print("AETAppImpl::init: %s: %s", e->name(), e->reason());
        delete e;
    }
    // Without a SAP the registry starts first and the cache follows.
    if (!a_sap && !p_aet_cache) {
        p_aet_cache = AETCache::init();
        if (!p_aet_cache) p_aet_cache = AETCache::p_cache;
    }
    return true;
}

// Runs from the dispatcher while request() waits, possibly several times for one request when
// linked replies come before the final one. Exceptions are not let through to the dispatcher: they
// are parked in failure, and request() throws them again to the real caller.
void AETPendingRequest::pending_req_callback(void* context, void* calldata) {
    if (!context) return;
    auto* req = static_cast<AETPendingRequest*>(context);
    if (req->abandoned.load()) {
        // The caller has gone; its request was cancelled at the SAP.
        if (!req->cb_released.exchange(true)) req->unref();
        return;
    }
    try {
        req->service_request(calldata);
    } catch (ExceptionType* e) {
        // The first failure is the one reported; a later one is deleted because nobody else would
        // own it.
        if (!req->failure)
            req->failure = e;
        else
            delete e;
        req->final_seen = true;
    } catch (const std::bad_alloc&) {
        // Turned into a heap copy, so that it can be passed on and deleted like the other
        // exceptions.
        if (!req->failure) req->failure = ResourceLimX().copy();
        req->final_seen = true;
    }
    if (req->final_seen) {
        // Completion is signalled before the reference is dropped, because req must not be touched
        // once this call no longer holds it.
        req->request_completed(1);
        if (!req->cb_released.exchange(true)) req->unref();
    }
}

// Returns the final reply, which the caller then owns, or null for a linked reply that only
// announces more to come. A reply that can't be received ends the request: final_seen is set and
// the failure is thrown.
Message* AETAppImpl::take_reply(AETPendingRequest* req, void* calldata) {
    // Clears what an earlier reply may have left, so that f_resp is only defined if this reply
    // fills it.
    req->f_resp = Asn1Value();
    Message* rmsg = nullptr;
    if (!a_sap || !a_sap->receive_response(ResponseHandle(calldata), rmsg) || !rmsg) {
        req->final_seen = true;
        pmi_throw_failed_procfail("a_sap->receive_response(ResponseHandle(calldata), rmsg)",
                                  __FILE__, __LINE__);
    }
    // The kind is tested first, because only a response may be cast to ResMess.
    if (!rmsg->is_request() && static_cast<ResMess*>(rmsg)->linked) {
        Message::delete_message(rmsg);  // the final reply follows
        return nullptr;
    }
    req->final_seen = true;
    return rmsg;
}

// The reply's tag decides the result: TAG_CONT(0) wraps the entry and means found, another tag
// means not found, and no value at all is an error. A TAG_CONT(0) without content leaves f_resp
// undefined, which fetch_from_server() then reports as false.
void AETAppImpl::get_resp(AETPendingRequest* req, void* calldata) {
    MessagePtr rmsg(take_reply(req, calldata));
    if (!rmsg) return;
    try {
        Asn1Value reply = action_reply(rmsg.get());
        if (!reply) {
            req->result = AETNames::NS_ERROR;
        } else if (reply.tag() == TAG_CONT(0)) {
            req->result = AETNames::NS_FOUND;
            Asn1Value first;
            if (reply.constructed()) reply.first_component(first);
            req->f_resp = first;
        } else {
            req->result = AETNames::NS_NOT_FOUND;
        }
    } catch (ExceptionType* e) {
        delete e;
    }
}

namespace {

// The INTEGER of a set or delete reply: -4 when there is none.
AETNames::NS_Result status_result(Message* m, AETPendingRequest* req, bool is_set) {
    Asn1Value reply = action_reply(m);
    long code = 0;
    if (!reply || reply.tag() != TAG_INT || reply.constructed() || !reply.decode_int(code))
        return AETNames::NS_ERROR;
    // Code 0 is success for both operations, code 3 only for a set; on a delete, 3 ends as
    // NS_ERROR. An unexpected code such as 7 also becomes NS_ERROR, which store_raw() and remove()
    // turn into NoSuchX.
    if (code == 0 || (is_set && code == 3)) {
        req->f_resp = reply;
        return AETNames::NS_SUCCESS;
    }
    if (code == 2) return AETNames::NS_NOT_FOUND;
    return AETNames::NS_ERROR;
}

}  // namespace

void AETAppImpl::set_resp(AETPendingRequest* req, void* calldata) {
    status_resp(req, calldata, true);
}

void AETAppImpl::del_resp(AETPendingRequest* req, void* calldata) {
    status_resp(req, calldata, false);
}

// Common to set and delete, which differ only in how code 3 is read. A reply that throws while
// being decoded counts as an error.
void AETAppImpl::status_resp(AETPendingRequest* req, void* calldata, bool is_set) {
    MessagePtr rmsg(take_reply(req, calldata));
    if (!rmsg) return;
    try {
        req->result = status_result(rmsg.get(), req, is_set);
    } catch (ExceptionType* e) {
        delete e;
        req->result = AETNames::NS_ERROR;
    }
}

void AETAppImpl::list_resp(AETPendingRequest* req, void* calldata) {
    MessagePtr rmsg(take_reply(req, calldata));
    if (!rmsg) return;
    try {
        Asn1Value reply = action_reply(rmsg.get());
        if (!reply) {
            req->result = AETNames::NS_ERROR;
        } else if (reply.tag() == TAG_CONT(0)) {
            req->result = AETNames::NS_SUCCESS;
            Asn1Value first;
            if (reply.constructed()) reply.first_component(first);
            // The wrapped element should be the SET of entries; list() checks that, not this
            // handler.
            req->f_resp = first;
        } else if (reply.tag() == TAG_CONT(1)) {
            // failure: the result stays as it was
        } else {
            req->result = AETNames::NS_NOT_FOUND;
        }
    } catch (ExceptionType* e) {
        delete e;
    }
}

// Makes the asynchronous exchange look synchronous: it sends the action, runs the dispatcher until
// the callback reports completion, then returns or throws. It takes over the reference that req
// arrives with and on success hands it back, so callers put the result straight into a
// PendingHold.
AETPendingRequest* AETAppImpl::request(AETPendingRequest* req, const Asn1Value& action,
                                       const Asn1Value& info, const char* op) {
    // Held from the first line, so that each early throw below releases the request.
    PendingHold hold(req);
    Message* m = Message::new_message(MessType::ActionReq);
    if (!m) throw ResourceLimX().copy();
    auto* a = static_cast<ActionReq*>(m);
    a->id = static_cast<int32_t>(a_sap->new_id());
    a->oc = ns_oc;
    a->oi = ns_oi;
    a->action_type = action;
    a->action_info = info;
    // Remembered because cancel_callback() needs it if the wait is given up.
    req->msg_id = a->id;
    // Taken before the send, so the callback owns its reference however early it runs.
    req->ref();  // the reply callback's
    bool sent = false;
    try {
        sent = a_sap->send(m, Callback(AETPendingRequest::pending_req_callback, req));
    } catch (...) {
        // The message stays ours unless send() returns true, so both failure paths delete it and
        // take back the reference meant for a callback that won't come.
        Message::delete_message(m);
        req->unref();
        throw;
    }
    if (!sent) {
        Message::delete_message(m);
        req->unref();
        pmi_throw_failed_procfail(
            "a_sap->send(msg, Callback(AETPendingRequest::pending_req_callback, &pend_req) )",
            __FILE__, __LINE__);
    }

    // Wait for the reply, the loss of the association or the time-out.
    long bound = timeout_ms();
    // A steady clock keeps the bound right when the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    Timer t(bound, 0, &wake, req);
    post_timer(t);
    bool lost = false, expired = false;
    // Other callbacks can run inside this loop, so shared state such as the cache may have changed
    // by the time it ends.
    while (!req->is_request_completed()) {
        // Tested before the deadline, so a lost association is reported as such even when the time
        // is up as well.
        if (sap_lost(a_sap)) {
            lost = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            expired = true;
            break;
        }
        dispatch_recursive(1);
    }
    purge_timer(t);
    if (!req->is_request_completed()) {
        // Set before the cancellation, so that a callback already on its way takes the short path
        // and doesn't process a reply nobody waits for.
        req->abandoned.store(true);
        try {
            // A failed cancellation can be ignored: the flag above already deals with a late
            // callback.
            a_sap->cancel_callback(req->msg_id);
        } catch (ExceptionType* e) {
            delete e;
        }
        {
            Abandoned& ab = abandoned();
            std::lock_guard<std::mutex> g(ab.m);
            ab.reqs.push_back(req);
        }
        hold.r = nullptr;  // kept with the abandoned ones
        throw ProcessFailX("name service %s: %s", op,
                           lost ? "the association was lost" : (expired ? "no reply in time" : "no reply"))
            .copy();
    }
    if (req->failure) {
        ExceptionType* e = req->failure;
        // Detached first, because whoever catches the exception owns it from here on.
        req->failure = nullptr;
        throw e;
    }
    hold.r = nullptr;
    return req;
}

// Always asks the server and never reads the cache, which store_raw() relies on. True means a
// definite answer, found or not found; false means there was none. With a full cache the data is
// still returned, but *entry becomes null.
bool AETAppImpl::fetch_from_server(const Oid& aet, AETNames::NS_Result& match, DataUnit& data,
                                   AETNames::PersistType* vola, AETCache** entry) {
    PendingHold req(request(new AETGetPendingRequest(*this), ns_get_aet_action,
                            ns_wire::title_info(aet), "get"));
    if (!req->f_resp) {
        match = req->result;
        // "Not found" carries no entry and still counts as an answer; an error gives false.
        return match == AETNames::NS_NOT_FOUND;
    }
    match = req->result;
    if (match != AETNames::NS_FOUND) return true;
    const Asn1Value& res_asn = req->f_resp;
    if (!(res_asn.tag() == TAG_SEQ && res_asn.constructed()))
        pmi_throw_failed_invalid("res_asn.tag() == TAG_SEQ", __FILE__, __LINE__);
    Asn1Value title, avolatile, adata;
    res_asn.first_component(title);
    // Skipped when the SEQUENCE is empty; avolatile then stays undefined and the next test throws.
    if (title) res_asn.next_component(title, avolatile);
    long v = 0;
    if (!avolatile || avolatile.constructed() || !avolatile.decode_int(v))
        pmi_throw_failed_procfail("avolatile.decode_int((I32&)vola)", __FILE__, __LINE__);
    res_asn.next_component(avolatile, adata);
    DataUnit udata;
    if (!adata || adata.constructed() || !adata.decode_octets(udata))
        pmi_throw_failed_procfail("adata.decode_octets(udata)", __FILE__, __LINE__);
    // A copy, so the result doesn't depend on the reply, which goes away with the request on
    // return.
    data = udata.copy();
    AETNames::PersistType pv = static_cast<AETNames::PersistType>(v);
    AETCache* e = nullptr;
    try {
        e = new AETCache(aet, data, pv);
    } catch (ExceptionType* x) {
        // Only ResourceLimX is taken to mean a full cache. Any other failure to build the entry
        // makes the whole look-up false.
        bool full = x->type() == ResourceLimXValue;
        delete x;
        if (!full) return false;
        // The server's answer stands; it is only not kept.
        log_full_once();
    }
    if (vola) *vola = pv;
    if (entry) *entry = e;
    return true;
}

// Tries the cheapest source first: the cache, then the promise that the cache is complete, then
// the server. A cache hit leaves match as the caller passed it in.
bool AETAppImpl::fetch_raw(const Oid& aet, AETNames::NS_Result& match, DataUnit& data,
                           AETNames::PersistType* vola, AETCache** entry) {
    if (!a_sap) {
        match = AETNames::NS_NO_SAP;
        return false;
    }
    if (AETCache* e = AETCache::lookup(aet)) {
        data = e->get_data();
        if (vola) *vola = e->get_vola_type();
        if (entry) *entry = e;
        return true;
    }
    if (complete_cache_) {
        match = AETNames::NS_NOT_FOUND;
        return true;
    }
    return fetch_from_server(aet, match, data, vola, entry);
}

// The address form of fetch_raw(). A title that isn't found returns true with addr untouched, so
// callers have to look at match as well.
bool AETAppImpl::fetch(const Oid& aet, AETNames::NS_Result& match, Address& addr, Address* mpa,
                       DUArray* options, AETNames::PersistType* vola) {
    DataUnit data;
    AETCache* p_elem = nullptr;
    if (!fetch_raw(aet, match, data, vola, &p_elem)) return false;
    if (match != AETNames::NS_FOUND) return true;
    if (!p_elem) {
        // Answered but not cached (the cache is full): take the data apart here.
        AETEntryParts parts;
        AETCache::decode_parts(data, parts);
        addr = parts.ent_addr;
        if (mpa) *mpa = parts.mpa_addr;
        if (options && parts.has_agent) {
            options->alloc(1);
            (*options)[0] = parts.agent_key;
        }
        return true;
    }
    // Class 0 with tag 0 marks an entry whose data has not been taken apart yet. It is decoded on
    // first use, and later look-ups of the same entry reuse the parsed addresses.
    if (p_elem->get_ent_addr().aclass == 0 && p_elem->get_ent_addr().atag == 0 &&
        !p_elem->decode())
        pmi_throw_failed_invalid("p_elem->decode()", __FILE__, __LINE__);
    addr = p_elem->get_ent_addr();
    if (mpa) *mpa = p_elem->get_mpa_addr();
    if (options) {
        options->alloc(p_elem->options.size);
        for (uint32_t i = 0; i < p_elem->options.size; ++i) (*options)[i] = p_elem->options[i];
    }
    return true;
}

// A non-zero replace overwrites; zero is an add and costs two exchanges, a get followed by a set.
// An existing title gives NS_EXISTS and false, with no set request sent.
bool AETAppImpl::store_raw(const Oid& aet, const DataUnit& data, AETNames::PersistType vola,
                           char replace, AETNames::NS_Result& result) {
    if (!a_sap) return false;
    if (replace) {
        // Dropped before the request goes out, so the old data can't be served from the cache
        // afterwards, whatever becomes of the set.
        AETCache::forget(aet);
    } else {
        // An add must not overwrite: ask the server itself, whatever the cache holds.
        AETNames::NS_Result res = AETNames::NS_FOUND;
        DataUnit old_data;
        // False here means the server gave no usable answer. The add stops, because the title
        // can't be taken as free.
        if (!fetch_from_server(aet, res, old_data, nullptr, nullptr))
            pmi_throw_failed_procfail("fetch_raw(aet, res, old_data)", __FILE__, __LINE__);
        if (res == AETNames::NS_FOUND) {
            result = AETNames::NS_EXISTS;
            return false;
        }
    }
    PendingHold req(request(new AETSetPendingRequest(*this), ns_set_aet_action,
                            ns_wire::set_info(aet, data, vola), "set"));
    result = req->result;
    if (result == AETNames::NS_ERROR) throw NoSuchX().copy();
    return true;
}

// Deleting a title the server doesn't know is no failure: match says NS_NOT_FOUND and the call
// returns true. The cached entry goes first, even if the request then fails.
bool AETAppImpl::remove(const Oid& aet, AETNames::NS_Result& match) {
    if (!a_sap) return false;
    AETCache::forget(aet);
    PendingHold req(request(new AETDelPendingRequest(*this), ns_del_aet_action,
                            ns_wire::title_info(aet), "delete"));
    match = req->result;
    if (match == AETNames::NS_ERROR) throw NoSuchX().copy();
    return true;
}

// Only beginnings and endings can be searched for: any_substring is turned down before anything is
// sent.
bool AETAppImpl::list(const Oid& prefix, AETNames::NS_Result& match, OidArray& titles,
                      AETNames::SubstringType type) {
    if (!a_sap) {
        match = AETNames::NS_NO_SAP;
        return false;
    }
    if (type == AETNames::any_substring) {
        match = AETNames::NS_UNSUPPORTED;
        return false;
    }
    PendingHold req(request(new AETListPendingRequest(*this), ns_list_aet_action,
                            ns_wire::list_info(prefix, type), "list"));
    if (!req->f_resp) {
        match = req->result;
        return match == AETNames::NS_NOT_FOUND;
    }
    match = req->result;
    if (match != AETNames::NS_SUCCESS) return false;
    const Asn1Value& a_res = req->f_resp;
    if (!(a_res.tag() == TAG_SET && a_res.constructed()))
        pmi_throw_failed_invalid("a_res.tag() == TAG_SET", __FILE__, __LINE__);
    std::vector<Oid> found;  // grows with the reply: no fixed limit
    Asn1Value a_res_comp;
    // Each member of the SET is a SEQUENCE whose first component is the title; what follows it is
    // ignored. The same variable is input and output of next_component(), which ends the loop by
    // leaving it undefined.
    for (a_res.first_component(a_res_comp); a_res_comp; a_res.next_component(a_res_comp, a_res_comp)) {
        if (!(a_res_comp.tag() == TAG_SEQ && a_res_comp.constructed()))
            pmi_throw_failed_invalid("a_res_comp.tag() == TAG_SEQ", __FILE__, __LINE__);
        Asn1Value temp;
        a_res_comp.first_component(temp);
        Oid o;
        if (!temp || temp.constructed() || !temp.decode_oid(o))
            pmi_throw_failed_procfail("temp.decode_oid(*sp)", __FILE__, __LINE__);
        // Copied so that the titles outlive the reply they were decoded from.
        found.push_back(Oid(o.copy()));
    }
    // Filled apart and assigned last, so a malformed entry that throws halfway leaves the caller's
    // titles as they were.
    OidArray out;
    if (!out.alloc(found.size())) throw ResourceLimX().copy();
    for (size_t i = 0; i < found.size(); ++i) out[i] = std::move(found[i]);
    titles = out;
    return true;
}

// ---------------------------------------------------------------------------
// Unconfirmed requests

namespace {

// Sends without a callback and without waiting, so the caller learns nothing about what the server
// did.
bool send_unconfirmed(MessageSAP* sap, const Asn1Value& action, const Asn1Value& info) {
    Message* m = Message::new_message(MessType::ActionReq);
    if (!m) return false;
    auto* a = static_cast<ActionReq*>(m);
    a->id = static_cast<int32_t>(sap->new_id());
    // Asks the server for no reply, which is why no pending request is set up here.
    a->mode = UNCONFIRMED;
    a->oc = AETNames::get_ns_oc();
    a->oi = AETNames::get_ns_oi();
    a->action_type = action;
    a->action_info = info;
    bool sent = false;
    try {
        sent = sap->send(m);
    } catch (...) {
        // As in request(), a message that wasn't accepted still belongs to the sender.
        Message::delete_message(m);
        throw;
    }
    if (!sent) Message::delete_message(m);
    return true;
}

}  // namespace

// Unlike store_raw(), this makes no check for an existing title, and the replace argument is
// unnamed because nothing depends on it.
bool AET_request_store_raw(MessageSAP* sap, const Oid& aet, const DataUnit& data,
                           AETNames::PersistType vola, char, AETNames::NS_Result& result) {
    if (!AET_names_handle || !sap) return false;
    send_unconfirmed(sap, AETNames::get_ns_setaction(), ns_wire::set_info(aet, data, vola));
    // Means that the request was issued, not that the server stored the entry.
    result = AETNames::NS_SUCCESS;
    return true;
}

bool AET_request_store(MessageSAP* sap, const Oid& aet, const Address& addr, const Address& mpa,
                       const DUArray& options, AETNames::PersistType vola, char replace,
                       AETNames::NS_Result& result) {
    if (!AET_names_handle || !sap) return false;
    Asn1Value data;
    if (!AETCache::encode(data, addr, mpa, options)) return false;
    return AET_request_store_raw(sap, aet, static_cast<DataUnit>(data), vola, replace, result);
}

bool AET_request_add_aetitle(MessageSAP* sap, const Oid& aet, AETNames::NS_Result& result,
                             const Address& addr, const Address& mpa, const DUArray& options,
                             AETNames::PersistType vola) {
    // Tested here as well as in AET_request_store(), so that a missing handle or SAP returns
    // false. Without this test it would reach the throw below, which is meant for data that can't
    // be encoded.
    if (!AET_names_handle || !sap) return false;
    result = AETNames::NS_SUCCESS;
    AETNames::NS_Result aet_error = AETNames::NS_SUCCESS;
    if (!AET_request_store(sap, aet, addr, mpa, options, vola, 0, aet_error))
        pmi_throw_failed_procfail(
            "AET_request_store(sap, aet, addr, mpa, options, vola, FALSE , aet_error)", __FILE__,
            __LINE__);
    return true;
}

// The result argument is left untouched, since no reply will ever supply a value for it.
bool AET_request_delete_aetitle(MessageSAP* sap, const Oid& aet, AETNames::NS_Result&) {
    if (!AET_names_handle || !sap) return false;
    send_unconfirmed(sap, AETNames::get_ns_delaction(), ns_wire::title_info(aet));
    return true;
}
