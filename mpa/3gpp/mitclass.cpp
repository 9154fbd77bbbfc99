// The class cache: its entry base, attribute templates and entries, the requests to the
// repository and the class entries.
#include "mitclass.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "pmi/Asn1Registry.h"
#include "pmi/MdrLink.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "pmi/hi_d3.h"

namespace x3gpp {

namespace {

const char* const kSource = "mpa/3gpp/mitclass.cpp";

// The size test keeps a null data pointer of an empty unit away from the string constructor.
std::string text_of(const DataUnit& du) {
    return du.size() ? std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size())
                     : std::string();
}

std::mutex clock_lock;
long clock_sec = 0;
long clock_usec = 0;

}  // namespace

// FNV-1a over the OID's octets: xor first, then multiply, with 32-bit wrap-around intended. It
// hashes contents and not the pointer, so a key on a caller's stack finds an entry stored under
// another address. An empty OID gives the starting value.
uint32_t OidFnvKeyOps::hash(Oid* key) {
    uint32_t h = 2166136261u;
    const unsigned char* p = *key;
    for (unsigned long i = 0; p && i < key->size(); ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

MT_Repository::MT_Repository(ResolveState s, char complete, char seeded, char fourth)
    : state(s), complete(complete), fourth(fourth), seeded(seeded) {}

// A counter and not the time of day: each call moves it on by one, so two calls never return the
// same pair and later calls compare as later. The microseconds run up to 100000; the next call
// after {7, 100000} gives {8, 0}.
int MT_Repository::gettimeofday(timeval* tv) {
    std::lock_guard<std::mutex> l(clock_lock);
    if (++clock_usec > 100000) {
        clock_usec = 0;
        ++clock_sec;
    }
    if (tv) {
        tv->tv_sec = clock_sec;
        tv->tv_usec = clock_usec;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Attribute templates

AttributeTmpl::OidAttributeTmpl_hash AttributeTmpl::attr_table;

AttributeTmpl::AttributeTmpl(Oid oid, Asn1Value l, Asn1Value type, unsigned long rules)
    : MT_Repository(RESOLVE_DONE, 0, 0, 0), id(oid.copy()), match_rules(rules), labels(l) {
    // { module, type notation }, read without further checks: what is missing or does not
    // decode stays empty.
    Asn1Value part;
    DataUnit octets;
    try {
        // Each step needs the one before it, so a value that is not constructed or has no first
        // part leaves both the module and the notation empty.
        if (type && type.constructed() && type.first_component(part) && part) {
            if (part.decode_octets(octets)) type_module = octets.copy();
            type.next_component(part, part);
            octets = DataUnit();
            if (part && part.decode_octets(octets)) type_name = octets.copy();
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    const std::string notation = text_of(type_name);
    // A notation the parser refuses may throw here. The template is stored only at the end of the
    // constructor, so a failed one never gets into the table.
    syntax = Asn1Type(type_module, notation.c_str(), 0);
    // The value 1 asks for the rules to be derived from the syntax; any other value is kept as
    // given. SET OF is tested first and gives 31, INTEGER gives 3, and a kind not listed gives 7.
    if (rules == 1) {
        if (syntax.base_kind() == AK_SET_OF)
            match_rules = 31;
        else
            switch (syntax.kind()) {
                case AK_BOOLEAN:
                case AK_INTEGER:
                case AK_ENUMERATED:
                case AK_REAL:
                    match_rules = 3;
                    break;
                default:
                    match_rules = 7;
            }
    }
    // The key is a separate heap copy, unlike in the class and binding tables, whose keys point
    // into their entries. Templates are shared by the classes that use the attribute.
    attr_table.store(new Oid(id.copy()), this);
}

AttributeTmpl* AttributeTmpl::find_attribute(const Oid& oid) {
    return attr_table.fetch(const_cast<Oid*>(&oid));
}

// ---------------------------------------------------------------------------
// Attribute entries

namespace {

// get_oid returns a reference, so the answer for an entry without a template needs an object that
// outlives the call.
const Oid& empty_oid() {
    static const Oid none;
    return none;
}

const Asn1Type& empty_type() {
    static const Asn1Type none;
    return none;
}

// The value the repository sent, as a value of the syntax, converted once.
void convert_once(const Asn1Type& syntax, const Asn1Value& sent, Asn1Value& real, const char* what, int line) {
    // Nothing sent means nothing to convert, and real then stays empty. A conversion that fails
    // throws before real is set, so the next call tries again.
    if (!sent || real) return;
    Asn1Value r = syntax.determine_real_val(sent, 0, 0);
    if (!r) throw InvalidX("Failed \"real_val = get_the_type().determine_real_val(%s)\" in %s line %d", what, kSource, line).copy();
    real = r;
}

}  // namespace

const Oid& AttributeInfo::get_oid() const { return tmpl ? tmpl->get_id() : empty_oid(); }

const Asn1Type& AttributeInfo::get_the_type() const { return tmpl ? tmpl->get_syntax() : empty_type(); }

// Conversion waits until the value is asked for, so a default that does not fit its syntax shows
// up here and not when the class is fetched. A return of 1 with an empty value means that the
// repository sent no default.
char AttributeInfo::get_the_def_val(Asn1Value& value) {
    convert_once(get_the_type(), default_val, real_default, "default_val", __LINE__);
    value = real_default;
    return 1;
}

char AttributeInfo::get_the_init_val(Asn1Value& value) {
    convert_once(get_the_type(), initial_val, real_initial, "initial_val", __LINE__);
    value = real_initial;
    return 1;
}

// ---------------------------------------------------------------------------
// Attribute dictionaries

const AttributeInfo& OidAttributeInfoDict::operator[](unsigned long i) const {
    if (i >= len || !table) throw InvalidX("attribute index %lu is past the %lu entries of the class", i, len).copy();
    return table[i];
}

// Goes through the const operator so that the range check is in one place; the table was allocated
// non-const in parse_oc_info, which makes the cast valid.
AttributeInfo& OidAttributeInfoVDict::at(unsigned long i) {
    return const_cast<AttributeInfo&>(OidAttributeInfoDict::operator[](i));
}

// Takes ownership of t, which must come from new[]. The earlier table is kept until the dictionary
// goes, because attr_info and lookup_attr hand out references into it that callers may still hold
// after a new fetch.
void OidAttributeInfoVDict::set_table(AttributeInfo* t, unsigned long n) {
    if (table) retired_.push_back(const_cast<AttributeInfo*>(table));
    table = t;
    len = n;
}

OidAttributeInfoVDict::~OidAttributeInfoVDict() {
    for (AttributeInfo* t : retired_) delete[] t;
    delete[] const_cast<AttributeInfo*>(table);
}

// ---------------------------------------------------------------------------
// Requests to the repository

MessageSAP* MIS_SAP = nullptr;

// Allocated once and never destroyed, so destructors that run at program exit can still lock it.
// It has to be recursive: methods that hold it call each other, and handlers run on the waiting
// thread inside mit_request.
std::recursive_mutex& mdr_cache_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

// One request in flight, shared by the waiting thread and the reply handler. The fields are read
// and written under m, and done tells the waiter that reply and lost are final.
struct MdrRequest {
    std::mutex m;
    bool done = false;
    bool lost = false;  // the reply could not be taken from the access point
    MessagePtr reply;
};

namespace {

// Requests whose waiter still waits, by the pointer their handler gets: a reply that
// comes after its waiter gave up finds none and is dropped.
std::mutex live_lock;
// The raw pointer serves only as a key, and the shared pointer keeps the record alive while a
// handler fills it, even if the waiter leaves at that moment.
std::map<const MdrRequest*, std::shared_ptr<MdrRequest>>& live() {
    static auto* m = new std::map<const MdrRequest*, std::shared_ptr<MdrRequest>>;
    return *m;
}

}  // namespace

// Common body of the reply handlers. The request pointer is compared and never followed, since its
// record may be gone by now.
void mit_keep_reply(void* request, void* calldata) {
    std::shared_ptr<MdrRequest> r;
    {
        std::lock_guard<std::mutex> l(live_lock);
        auto it = live().find(static_cast<MdrRequest*>(request));
        if (it != live().end()) r = it->second;
    }
    Message* m = nullptr;
    // The reply is taken from the access point even when nobody waits for it; the owning pointer
    // on the next line then frees it on return.
    bool ok = MIS_SAP && MIS_SAP->receive_response(static_cast<ResponseHandle>(calldata), m);
    MessagePtr got(ok ? m : nullptr);
    if (!r) return;
    std::lock_guard<std::mutex> l(r->m);
    r->reply = std::move(got);
    r->lost = !ok;
    r->done = true;
}

namespace {

// The wait's deadline: its expiry lets the waiting dispatch step return.
void deadline_passed(void*, void*) {}

Asn1Value action_type(const char* dotted) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(2), Oid(dotted));
    return v;
}

// Built once and reused; MT_BaseOC::request compares such values to choose the handler.
const Asn1Value& class_values_action() {
    static const Asn1Value v = action_type("1.3.6.1.2.1.32473.0.2.1056");
    return v;
}

const Asn1Value& behaviour_action() {
    static const Asn1Value v = action_type("1.3.6.1.2.1.32473.0.2.1073");
    return v;
}

Asn1Value oid_value(const Oid& o) {
    Asn1Value v;
    v.encode_oid(TAG_OID, o);
    return v;
}

Asn1Value printable(const DataUnit& du) {
    Asn1Value v;
    v.encode_octets(TAG_PRINTSTR, du);
    return v;
}

// Answers to look-up requests: the second component's octets and the third's verdict of
// each answer, when the numbers match.
void fill_answers(MT_LookupResArray& results, const Asn1Value& answers) {
    // Answers are matched to results by position alone, so a differing count would pair them
    // wrongly; all results then stay unanswered.
    if (!answers || !answers.constructed() || results.size == 0 || answers.num_comps() != results.size) return;
    Asn1Value r;
    unsigned long i = 0;
    for (answers.first_component(r); r && i < results.size; answers.next_component(r, r), ++i) {
        Asn1Value look, capture, found;
        DataUnit text;
        long v = 0;
        // An answer is read as { look-up string, captured text, verdict }. A verdict of 1 is
        // stored as 1 and any other as 0; a part that does not decode leaves its field as it was.
        if (r.first_component(look) && r.next_component(look, capture) && capture.decode_octets(text))
            results[i].captureString = text.copy();
        if (r.next_component(capture, found) && found.decode_enum(v)) results[i].lookupResult = v == 1 ? 1 : 0;
    }
}

// The look-up requests of the kinds `wanted` takes, as results still to be answered.
void take_requests(MT_LookupResArray& results, const MT_LookupReqArray& req, bool (*wanted)(int kind)) {
    // Counts first, because the array is allocated once at its final size, then copies in request
    // order. That order is what fill_answers relies on later.
    unsigned long n = 0;
    for (unsigned long i = 0; i < req.size; ++i)
        if (wanted(req[i].kind)) ++n;
    if (!results.alloc(n)) throw ResourceLimX().copy();
    unsigned long j = 0;
    for (unsigned long i = 0; i < req.size; ++i) {
        const MT_LookupReq& r = req[i];
        if (!wanted(r.kind)) continue;
        // Copies the strings, so a result does not depend on the buffers of the request array.
        results[j].lookupString = r.lookupString.copy();
        results[j].captureEndString = r.captureEndString.copy();
        results[j].kind = r.kind;
        ++j;
    }
}

// The captured text of a look-up string and whether it was found; a key not asked for
// drops the behaviour text unless it is kept.
char lookup_key(MT_LookupResArray& results, char keep, DataUnit& behaviour, const DataUnit& key, DataUnit& value) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    for (unsigned long i = 0; i < results.size; ++i)
        if (results[i].lookupString == key) {
            // The captured text is handed over even when the verdict is not 1, so callers must
            // look at the return value.
            value = results[i].captureString;
            return results[i].lookupResult == 1 ? 1 : 0;
        }
    // For a class, an emptied text makes the next get_behaviour ask the repository again.
    if (!keep) behaviour = DataUnit();
    return 0;
}

}  // namespace

void MT_BaseOC::get_mdr_cb(void* request, void* calldata) { mit_keep_reply(request, calldata); }

void MT_BaseOC::get_mdr_behaviour_cb(void* request, void* calldata) { mit_keep_reply(request, calldata); }

// Sends one action request and waits for its reply on the calling thread, then hands the answer to
// parse, which sets the final state. No connection, a failed send, a time-out and a lost reply
// throw; an error answer only sets RESOLVE_FAILED and returns, so callers have to look at the
// state as well.
void mit_request(MT_Repository& entry, const Asn1Value& type, const Asn1Value& arg, ResolveState while_state,
                 const char* handler, CallbackFunc fn, const std::function<void(Asn1Value&)>& parse) {
    if (!MIS_SAP) throw ProcessFailX("MIS_SAP is not initialized").copy();
    auto rec = std::make_shared<MdrRequest>();
    MdrRequest* key = rec.get();
    {
        // Registered before the send, since the reply may arrive while send is still running and
        // would otherwise be dropped.
        std::lock_guard<std::mutex> l(live_lock);
        live()[key] = rec;
    }
    // Cleans up on each way out, exceptions included: the timer must not fire later with this key,
    // and a late reply must no longer find the record.
    struct Forget {
        MdrRequest* key;
        ~Forget() {
            purge_timer_data(key);
            std::lock_guard<std::mutex> l(live_lock);
            live().erase(key);
        }
    } forget{key};

    MessagePtr msg(Message::new_message(MessType::ActionReq));
    auto* a = static_cast<ActionReq*>(msg.get());
    if (!a) throw ProcessFailX("Failed \"Message::new_message(3)\" in %s line %d", kSource, __LINE__).copy();
    a->id = static_cast<int32_t>(MIS_SAP->new_id());
    a->oc = mdr_oc;
    a->oi = mdr_oi;
    a->action_type = type;
    a->action_info = arg;
    // This thread waits for the reply: the request goes out from here as it is sent, and
    // the reply is kept where it arrives. Posted, each would wake a thread only for it to
    // find the other's work waiting.
    a->flags |= ReqMess::REPLY_NOW;
    entry.set_state(while_state);
    if (!MIS_SAP->send(msg.get(), Callback(fn, key), 2147483647L))
        throw ProcessFailX("Failed \"MIS_SAP->send(msg, Callback(%s, (Ptr) this))\" in %s line %d", handler, kSource,
                           __LINE__)
            .copy();
    // Until the send succeeds the message is owned here and freed on a throw; from now on it is no
    // longer this function's to free.
    msg.release();

    // The reply, or the time limit: each dispatch step blocks until something happened.
    const long limit = mdr_request_timeout_ms();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    // Wakes the loop when nothing else happens, for a dispatch step could otherwise block past the
    // limit. The extra millisecond lets the step it wakes find the deadline already passed: with a
    // limit of 5000 the timer is set to 5001.
    post_timer(Timer(limit + 1, 0, deadline_passed, key));
    for (;;) {
        {
            // The lock covers only the look at the flag. Held over the dispatch step, it would
            // deadlock with mit_keep_reply, which locks the same mutex, possibly on this very
            // thread. As done is tested before the deadline, a reply that came in the last step
            // still counts.
            std::lock_guard<std::mutex> l(rec->m);
            if (rec->done) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            entry.set_state(RESOLVE_FAILED);
            throw TimeoutX("No reply from the metadata repository server after %ld ms", limit).copy();
        }
        // Handlers may run on this thread inside the step, and the recursive mutex lets them into
        // the cache even while the caller holds it. Entries may therefore change or go during a
        // request, so code that loops over requests looks them up again.
        dispatch_recursive(1);
    }
    MessagePtr reply;
    bool lost;
    {
        std::lock_guard<std::mutex> l(rec->m);
        reply = std::move(rec->reply);
        lost = rec->lost;
    }
    if (lost) {
        entry.set_state(RESOLVE_FAILED);
        throw ProcessFailX("Failed \"MIS_SAP->receive_response(ResponseHandle(calldata), rmsg)\" in %s line %d",
                           kSource, __LINE__)
            .copy();
    }
    // An error answer, or any other kind of reply, is no usable answer.
    if (!reply || reply->type() != MessType::ActionRes) {
        entry.set_state(RESOLVE_FAILED);
        return;
    }
    Asn1Value info = static_cast<ActionRes*>(reply.get())->action_reply;
    try {
        parse(info);
    } catch (...) {
        // Whatever parse throws is passed on unchanged, but the entry must not be left in its
        // waiting state.
        entry.set_state(RESOLVE_FAILED);
        throw;
    }
}

void MT_BaseOC::request(const Asn1Value& type, const Asn1Value& arg, ResolveState while_state, const char* handler,
                        void (MT_BaseOC::*parse)(Asn1Value&)) {
    const CallbackFunc fn = type == behaviour_action() ? &MT_BaseOC::get_mdr_behaviour_cb : &MT_BaseOC::get_mdr_cb;
    // The lambda may capture by reference because mit_request calls it before returning and does
    // not keep it.
    mit_request(*this, type, arg, while_state, handler, fn, [&](Asn1Value& r) { (this->*parse)(r); });
}

// ---------------------------------------------------------------------------
// Class entries

MT_BaseOC::OidMT_BaseOC_hash MT_BaseOC::oc_table;
int MT_BaseOC::num_ocs = 0;

// An empty request leaves results and behaviour_req alone. Only the pointer to the request array
// is kept, so the array must outlive the entry. A class takes kinds 0, 2 and 4 and a binding 1, 3
// and 4: of requests with kinds 0, 1 and 4, the class gets the first and last, the binding the
// last two.
void MT_BaseOC::build_results(MT_LookupReqArray* req, bool class_kinds_only) {
    if (!req || req->size == 0) return;
    behaviour_req = req;
    take_requests(results, *req, class_kinds_only ? +[](int k) { return k == 0 || k == 2 || k == 4; }
                                                   : +[](int) { return true; });
}

MT_BaseOC::MT_BaseOC(const Oid& oid, char complete, char seeded, char keep, MT_LookupReqArray* req)
    : MT_Repository(RESOLVE_NOT_STARTED, complete, seeded, 0), id(oid.copy()), keep_behaviour(keep) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    build_results(req, true);
    asn_id.encode_oid(TAG_CONT(0), id);
    // Runs after build_results, whose look-up strings go into the request, and before the store
    // below, so that a fetch that throws leaves no entry in the table.
    if (seeded == 1) get_class_info();
    // The registered name; a look-up that fails leaves it empty.
    DataUnit name;
    try {
        if (OidNameRegistry::find_name_by_oid(id, name)) full_name = name.copy();
    } catch (ExceptionType* e) {
        delete e;
    }
    // The key points at this object's own id, so the entry must leave the table before it is
    // destroyed.
    oc_table.store(&id, this);
    ++num_ocs;
}

// Makes an entry from given data without asking the repository, so its state is RESOLVE_DONE from
// the start. Look-up requests of each kind are taken here. The counts are kept as passed until
// get_class_info fills the attribute table and sets num_attrs from it.
MT_BaseOC::MT_BaseOC(const Oid& oid, int na, int ne, int nc, int i4, char c5, char c6, unsigned long u7,
                     char complete, char seeded, char keep, MT_LookupReqArray* req, const DataUnit& text)
    : MT_Repository(RESOLVE_DONE, complete, seeded, 0),
      id(oid.copy()),
      num_attrs(na),
      num_evnts(ne),
      num_actns(nc),
      given_int(i4),
      given_c1(c5),
      given_c2(c6),
      given_ul(u7),
      keep_behaviour(keep),
      behaviour(text.copy()) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    build_results(req, false);
    asn_id.encode_oid(TAG_CONT(0), id);
    oc_table.store(&id, this);
    ++num_ocs;
}

// Bindings that name this class are not looked at: whoever deletes a class has to delete or keep
// clear of those bindings, as update_subord_oc does.
MT_BaseOC::~MT_BaseOC() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    // Only this entry leaves the table: another one stored under the same OID stays.
    if (oc_table.fetch(&id) == this) oc_table.destroy(&id);
    --num_ocs;
    // No document lists a class that is gone.
    DocRepository::doc_table.traverse(
        +[](char*, DocRepository* d, void* self) {
            d->forget_class(static_cast<MT_BaseOC*>(self));
            return true;
        },
        this);
}

MT_BaseOC* MT_BaseOC::find_class(const Oid& oid) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    return oc_table.fetch(const_cast<Oid*>(&oid));
}

// Sends { class OID, list of { look-up string, end string } }. The list follows the order of
// results, because the answers come back by position. The return value is 1 after an unusable
// answer too; get_state and the resolved flag tell the outcome.
char MT_BaseOC::get_class_info() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    Asn1Value arg, list;
    arg.start_construct(TAG_SEQ, 0);
    arg.add_component(oid_value(id));
    list.start_construct(TAG_SEQ, 0);
    for (unsigned long i = 0; i < results.size; ++i) {
        Asn1Value one;
        one.start_construct(TAG_SEQ, 0);
        one.add_component(printable(results[i].lookupString));
        one.add_component(printable(results[i].captureEndString));
        list.add_component(one);
    }
    arg.add_component(list);
    request(class_values_action(), arg, RESOLVE_PARTIAL, "MT_BaseOC::get_mdr_cb", &MT_BaseOC::parse_oc_info);
    return 1;
}

void MT_BaseOC::parse_oc_info(Asn1Value& reply) {
    Asn1Value c1, c2, c3, c4, c5;
    Oid got;
    // The reply must name this very class under context tag 0 and have a sequence as its second
    // part. Anything else fails the entry before its attribute list is touched.
    if (!reply || !reply.constructed() || reply.tag() != TAG_SEQ || !reply.first_component(c1) || !c1 ||
        c1.tag() != TAG_CONT(0) || !c1.decode_oid(got) || !reply.next_component(c1, c2) || !c2 ||
        c2.tag() != TAG_SEQ || !(got == id)) {
        set_state(RESOLVE_FAILED);
        return;
    }
    reply.next_component(c2, c3);
    if (c3 && c3.constructed() && c3.tag() == TAG_SEQ) {
        const unsigned long n = c3.num_comps();
        // Sized for every component, though malformed ones are skipped; with five components and
        // one malformed, filled ends at 4 and the last slot stays unused. The unique_ptr frees the
        // table if a type below throws.
        std::unique_ptr<AttributeInfo[]> table(new AttributeInfo[n ? n : 1]);
        unsigned long filled = 0;
        Asn1Value e;
        for (c3.first_component(e); e; c3.next_component(e, e)) {
            Asn1Value aid, lab, type, props, dflt, init;
            Oid aoid;
            // An attribute needs all six parts in order: identifier, labels, type, properties,
            // default and initial value. The short-circuit matters, since each part is reached
            // from the one before. Skipping does not advance filled, so the entries stay without
            // gaps.
            if (!e.constructed() || e.tag() != TAG_SEQ || !e.first_component(aid) || !aid || aid.tag() != TAG_CONT(0) ||
                !aid.decode_oid(aoid) || !e.next_component(aid, lab) || !lab || lab.tag() != TAG_SEQ ||
                !e.next_component(lab, type) || !type || !e.next_component(type, props) || !props ||
                !e.next_component(props, dflt) || !dflt || !e.next_component(dflt, init) || !init)
                continue;
            AttributeInfo& info = table[filled];
            // A template already known is used as it is: the type sent with this class is then not
            // parsed again, and the first one entered for the OID holds for all.
            const AttributeTmpl* t = AttributeTmpl::find_attribute(aoid);
            // A type the parser refuses leaves the class with the list it had before; the
            // failure names the attribute.
            if (!t) {
                try {
                    t = new AttributeTmpl(aoid, lab, type, 1);
                } catch (ExceptionType* x) {
                    char text[512] = "?";
                    aoid.format(text, sizeof text);
                    // The reason is copied out before the exception that owns it is deleted.
                    std::string why = x->reason() ? x->reason() : "";
                    delete x;
                    throw InvalidX("the type of attribute %s does not parse: %s", text, why.c_str()).copy();
                }
            }
            info.tmpl = t;
            info.props = 0;
            if (props.constructed()) {
                Asn1Value p;
                for (props.first_component(p); p; props.next_component(p, p)) {
                    long v = -1;
                    // Value v sets bit v + 1, so bit 0 stays free: the values 0 and 2 give 2 + 8 =
                    // 10. The range check keeps the shift at 31 or less, which fits an unsigned
                    // long of 32 bits, and the start value of -1 drops a part that does not
                    // decode.
                    if (p.decode_enum(v) && v >= 0 && v < 31) info.props |= 1UL << (v + 1);
                }
            }
            // An ASN.1 NULL stands for no value; the field then stays empty, and get_the_def_val
            // gives an empty value.
            if (dflt.tag() != TAG_NULL) info.default_val = dflt;
            if (init.tag() != TAG_NULL) info.initial_val = init;
            ++filled;
        }
        // Handed over only after the whole list was read, so a throw in the loop keeps the earlier
        // table.
        attrs.set_table(table.release(), filled);
        num_attrs = static_cast<int>(filled);
    }
    // Kept apart from the state because later requests for behaviour or bindings change the state
    // while the attributes are still good. It is also set when the reply had no attribute list.
    info_resolved = true;
    if (c3) reply.next_component(c3, c4);
    if (c4) reply.next_component(c4, c5);
    try {
        // The fourth part is only stepped over. A missing fifth part leaves c5 empty and the
        // results unanswered, and answers that fail to decode do not fail the class.
        fill_answers(results, c5);
    } catch (ExceptionType* e) {
        delete e;
    }
    set_state(RESOLVE_DONE);
}

char MT_BaseOC::get_mdr_behaviour() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    request(behaviour_action(), oid_value(id), RESOLVE_WAITING, "MT_BaseOC::get_mdr_behaviour_cb",
            &MT_BaseOC::parse_mdr_behaviour);
    return 1;
}

void MT_BaseOC::parse_mdr_behaviour(Asn1Value& reply) {
    DataUnit text;
    // Only a graphic string is accepted as behaviour text; any other answer leaves the earlier
    // text and marks the entry as failed.
    if (reply && reply.tag() == TAG_GRAPHSTR && reply.decode_octets(text)) {
        behaviour = text.copy();
        set_state(RESOLVE_DONE);
    } else {
        set_state(RESOLVE_FAILED);
    }
}

char MT_BaseOC::get_behaviour(DataUnit& text) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    // An empty text counts as not fetched, so a class whose text is empty is asked for again on
    // each call.
    if (behaviour.size() == 0) get_mdr_behaviour();
    text = behaviour;
    return 1;
}

char MT_BaseOC::lookup_behaviour_key(const DataUnit& key, DataUnit& value) {
    return lookup_key(results, keep_behaviour, behaviour, key, value);
}

const AttributeTmpl* MT_BaseOC::get_attr_tmpl(unsigned long i) const {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    return attrs[i].tmpl;
}

// The reference stays valid for the life of the class entry, even over a new fetch, since replaced
// tables are kept. An index past the end throws.
AttributeInfo& MT_BaseOC::attr_info(unsigned long i) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    return attrs.at(i);
}

// The search begins at start, with negative values taken as 0. The index counts from 0 and is
// written only on a match.
const AttributeInfo* MT_BaseOC::lookup_attr(const Oid& attr, unsigned long* index, int start) const {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    if (start < 0) start = 0;
    for (unsigned long i = static_cast<unsigned long>(start); i < attrs.num_elems(); ++i)
        if (attrs[i].get_oid() == attr) {
            if (index) *index = i;
            return &attrs[i];
        }
    return nullptr;
}

// The all-ones value means not found, as 0 is a valid index; the binding code turns it into -1.
unsigned long MT_BaseOC::index_of_attr(const Oid& attr, unsigned long start) const {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    for (unsigned long i = start; i < attrs.num_elems(); ++i)
        if (attrs[i].get_oid() == attr) return i;
    return ~0UL;
}

unsigned long MT_BaseOC::index_of_attr(const Asn1Value& attribute_id, unsigned long start) const {
    Oid o;
    // Only an identifier under context tag 0 is accepted; a plain OBJECT IDENTIFIER value throws.
    if (!attribute_id || attribute_id.tag() != TAG_CONT(0) || !attribute_id.decode_oid(o)) throw InvalidX().copy();
    return index_of_attr(o, start);
}

Asn1Value MT_BaseOC::encode_value_at_index(unsigned long index, const char* text, const int unused) {
    return format_encode_at_index(index, text, unused);
}

// Index 0 gives the class's own identifier and 1 to 3 give an empty value. From 4 on the index
// goes into the attribute table as it stands, so 4 means the fifth entry, and one past the end
// throws. A null text is parsed as an empty one.
Asn1Value MT_BaseOC::format_encode_at_index(unsigned long index, const char* text, const int) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    if (index == 0) return asn_id;
    if (index <= 3) return Asn1Value();
    const AttributeTmpl* t = attrs[index].tmpl;
    if (!t) throw InvalidX("attribute entry %lu has no template", index).copy();
    const Asn1Type& syntax = t->get_syntax();
    return syntax.determine_real_val(syntax.parse_value(t->get_type_module(), text ? text : "", 9), 0, 0);
}

char MT_BaseOC::decode_value_at_index(unsigned long index, const Asn1Value& value, char*& buffer,
                                      unsigned long& length, const Asn1Type*& type, unsigned long indent,
                                      Asn1Tagging tagging, const DataUnit module, unsigned long flags) {
    return format_decode_at_index(index, value, buffer, length, type, indent, tagging, module, flags);
}

char MT_BaseOC::format_decode_at_index(unsigned long index, const Asn1Value& value, char*& buffer,
                                       unsigned long& length, const Asn1Type*& type, unsigned long indent,
                                       Asn1Tagging tagging, const DataUnit module, unsigned long flags) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    const AttributeInfo& info = attrs[index];
    type = &info.get_the_type();
    // Formatting works on a copy of the pointer, so the caller's buffer pointer is not moved;
    // length is passed on by reference.
    char* p = buffer;
    return type->format_value(value, p, length, indent, tagging, module, flags) ? 1 : 0;
}

void MT_BaseOC::print(Debug& category) const {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    category.print("Class : ");
    id.print(category);
    full_name.print(category);
    category.print("%d attrs, %d actns, %d evnts\n", num_attrs, num_actns, num_evnts);
    for (unsigned long i = 0; i < attrs.num_elems(); ++i) {
        category.print("Attribute %d: ", static_cast<int>(i + 1));
        attrs[i].get_oid().print(category);
        DataUnit name;
        // The registered name is an extra: a look-up that throws must not stop the listing.
        try {
            if (OidNameRegistry::find_name_by_oid(attrs[i].get_oid(), name)) name.print(category);
        } catch (ExceptionType* e) {
            delete e;
        }
    }
}

// ---------------------------------------------------------------------------
// Name bindings

namespace {

const Asn1Value& nb_action() {
    static const Asn1Value v = action_type("1.3.6.1.2.1.32473.0.2.1057");
    return v;
}

const Asn1Value& document_action() {
    static const Asn1Value v = action_type("1.3.6.1.2.1.32473.0.2.1069");
    return v;
}

const Asn1Value& sup_nb_action() {
    static const Asn1Value v = action_type("1.3.6.1.2.1.32473.0.2.1072");
    return v;
}

// The octets of a component with the given context tag, as text.
bool tagged_text(const Asn1Value& v, unsigned n, std::string& out) {
    DataUnit d;
    if (!v || v.tag() != TAG_CONT(n) || !v.decode_octets(d)) return false;
    out = text_of(d);
    return true;
}

}  // namespace

// Gives copies of the OIDs and not entry pointers, because the loops that use it fetch or delete
// classes as they go. Each user calls find_class again and skips what is gone.
std::vector<Oid> mit_class_snapshot() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    std::vector<Oid> out;
    MT_BaseOC::oc_table.traverse(
        +[](Oid* k, MT_BaseOC*, void* arg) {
            static_cast<std::vector<Oid>*>(arg)->push_back(k->copy());
            return true;
        },
        &out);
    return out;
}

void MT_BaseOC::get_mdr_nb_cb(void* request, void* calldata) { mit_keep_reply(request, calldata); }

void MT_BaseOC::get_mdr_sup_nb_cb(void* request, void* calldata) { mit_keep_reply(request, calldata); }

char MT_BaseOC::get_mdr_nb(MT_LookupReqArray* reqs) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    // The mark makes repeated calls cheap; clear_subords_info has to reset it before a new fetch.
    if (subords_cached == 1) return 1;
    Asn1Value arg, list;
    arg.start_construct(TAG_SEQ, 0);
    arg.add_component(oid_value(id));
    list.start_construct(TAG_SEQ, 0);
    if (reqs)
        for (unsigned long i = 0; i < reqs->size; ++i) {
            const MT_LookupReq& r = (*reqs)[i];
            // The same kinds that a binding's constructor takes. The answers are matched by count
            // and position, so reqs and behaviour_req have to select the same requests for the
            // captured texts to reach the bindings.
            if (r.kind != 1 && r.kind != 3 && r.kind != 4) continue;
            Asn1Value one;
            one.start_construct(TAG_SEQ, 0);
            one.add_component(printable(r.lookupString));
            one.add_component(printable(r.captureEndString));
            list.add_component(one);
        }
    arg.add_component(list);
    mit_request(*this, nb_action(), arg, RESOLVE_WAITING, "MT_BaseOC::get_mdr_nb_cb", &MT_BaseOC::get_mdr_nb_cb,
                [this](Asn1Value& r) { parse_mdr_nb(r); });
    // RESOLVE_DONE means that the reply named only classes already cached, so there is nothing
    // further to load.
    if (get_state() != RESOLVE_DONE) {
        // Classes the bindings brought in: their information and superior bindings.
        for (const Oid& o : mit_class_snapshot()) {
            MT_BaseOC* c = find_class(o);
            if (!c || c->get_state() != RESOLVE_NOT_STARTED) continue;
            // The class information has to come first: the superior-bindings reply looks up the
            // naming attribute's position in the attribute table that this call fills.
            c->get_class_info();
            c->get_mdr_sup_nb();
        }
        set_state(RESOLVE_DONE);
    }
    // Also set after an unusable reply, which is what lets the rounds in update_subord_oc end. A
    // time-out throws before this line, so such a class is asked again.
    subords_cached = 1;
    return 1;
}

void MT_BaseOC::parse_mdr_nb(Asn1Value& reply) {
    if (!reply || !reply.constructed() || reply.tag() != TAG_SEQ) {
        set_state(RESOLVE_FAILED);
        return;
    }
    bool all_known = true;
    Asn1Value e;
    for (reply.first_component(e); e; reply.next_component(e, e)) {
        Asn1Value c1, c2, c3, c4;
        std::string name, module, dotted;
        if (!e.constructed() || e.tag() != TAG_SEQ || !e.first_component(c1) || !tagged_text(c1, 0, name) ||
            !e.next_component(c1, c2) || !tagged_text(c2, 1, module) || !e.next_component(c2, c3) ||
            !tagged_text(c3, 2, dotted) || !e.next_component(c3, c4) || !c4 || c4.tag() != TAG_SEQ)
            continue;
        // Builds the registered form of a class name: module M and name C give "M":C, with the
        // quotes around the module. mit_get_doc_name takes the same form apart again.
        const std::string full = "\"" + module + "\":" + name;
        Oid sub_oid;
        if (!OidNameRegistry::find_oid_by_name(DataUnit(full.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(full.data()))),
                                               sub_oid) ||
            sub_oid.size() == 0)
            throw InvalidX("Failed \"OidNameRegistry::find_oid_by_name(name,sub_oid)\" in %s line %d", kSource, __LINE__)
                .copy();
        MT_BaseOC* sub = find_class(sub_oid);
        if (!sub) {
            // The new entry is not seeded, so it makes no request inside this parse. It stays at
            // RESOLVE_NOT_STARTED, and the partial state set below sends get_mdr_nb to load it.
            all_known = false;
            sub = new MT_BaseOC(sub_oid, 0, 0, 0, behaviour_req);
        }
        Oid nboid;
        try {
            nboid = Oid(dotted.c_str());
        } catch (ExceptionType* x) {
            delete x;
            continue;  // no identifier: nothing to enter
        }
        // A binding already in the table is kept with its naming attribute. This is why a refresh
        // first moves the table aside.
        if (nboid.size() == 0 || MT_BaseNBI::find_binding(nboid)) continue;
        // The binding enters itself in the table and in the index by superior, which is why the
        // pointer is not stored here. It has no naming attribute yet; parse_mdr_sup_nb adds it.
        auto* nbi = new MT_BaseNBI(nboid, *this, *sub, nullptr, NBP_CREATE_OK, 0, 0, 0, behaviour_req);
        fill_answers(nbi->get_results(), c4);
    }
    set_state(all_known ? RESOLVE_DONE : RESOLVE_PARTIAL);
}

char MT_BaseOC::get_mdr_sup_nb() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    mit_request(*this, sup_nb_action(), oid_value(id), RESOLVE_WAITING, "MT_BaseOC::get_mdr_sup_nb_cb",
                &MT_BaseOC::get_mdr_sup_nb_cb, [this](Asn1Value& r) { parse_mdr_sup_nb(r); });
    set_state(RESOLVE_DONE);
    return 1;
}

void MT_BaseOC::parse_mdr_sup_nb(Asn1Value& reply) {
    if (!reply || !reply.constructed() || reply.tag() != TAG_SEQ) {
        set_state(RESOLVE_FAILED);
        return;
    }
    Asn1Value e;
    for (reply.first_component(e); e; reply.next_component(e, e)) {
        Asn1Value c1, c2, c3;
        std::string unused, nb_text, attr_text;
        if (!e.constructed() || e.tag() != TAG_SEQ || !e.first_component(c1) || !tagged_text(c1, 0, unused) ||
            !e.next_component(c1, c2) || !tagged_text(c2, 1, nb_text) || !e.next_component(c2, c3) ||
            !tagged_text(c3, 2, attr_text))
            continue;
        Oid nboid, attr;
        try {
            nboid = Oid(nb_text.c_str());
            attr = Oid(attr_text.c_str());
        } catch (ExceptionType* x) {
            delete x;
            continue;
        }
        MT_BaseNBI* nbi = nboid.size() ? MT_BaseNBI::find_binding(nboid) : nullptr;
        if (!nbi) continue;  // only bindings a superior's reply made are completed
        nbi->set_nm_id(attr);
        // The position is counted in the subordinate's own attribute table. If the naming
        // attribute is the third entry the index is 2; if the class lacks it or its table is still
        // empty, the index is -1.
        unsigned long at = nbi->get_sub_class()->index_of_attr(attr, 0);
        nbi->set_nm_index(at == ~0UL ? -1 : static_cast<int>(at));
        nbi->set_state(RESOLVE_DONE);
    }
    set_state(RESOLVE_DONE);
}

void MT_BaseOC::clear_subords_info(MT_LookupReqArray* reqs) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    // Without new requests the earlier results stay and only the pointer is dropped. With some,
    // the results are built afresh, and their old answers are lost until the class information is
    // fetched again.
    if (!reqs || reqs->size == 0) {
        behaviour_req = nullptr;
    } else {
        results.alloc(0);
        behaviour_req = nullptr;
        build_results(reqs, true);
    }
    subords_cached = 0;
}

MT_BaseNBI::OidMT_BaseNBI_hash MT_BaseNBI::nb_table;
int MT_BaseNBI::num_nbis = 0;

// These are the entries themselves, not copies, so the list is good only until a binding in it is
// deleted.
std::vector<MT_BaseNBI*> mit_binding_snapshot() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    std::vector<MT_BaseNBI*> all;
    MT_BaseNBI::nb_table.traverse(
        +[](Oid*, MT_BaseNBI* b, void* arg) {
            static_cast<std::vector<MT_BaseNBI*>*>(arg)->push_back(b);
            return true;
        },
        &all);
    return all;
}

namespace {

// Every live binding by the octets of its superior class's OID.
std::multimap<std::string, MT_BaseNBI*>& by_superior() {
    static auto* m = new std::multimap<std::string, MT_BaseNBI*>;
    return *m;
}

}  // namespace

std::vector<MT_BaseNBI*> MT_BaseNBI::bindings_below(const Oid& sup) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    std::vector<MT_BaseNBI*> out;
    auto [from, to] = by_superior().equal_range(text_of(sup));
    // The index holds live bindings, including those a refresh has moved out of the table. Only an
    // entry that the table still gives for its own OID is listed, so a moved binding and its
    // successor never show up together.
    for (auto it = from; it != to; ++it)
        if (nb_table.fetch(&it->second->id) == it->second) out.push_back(it->second);
    return out;
}

// Holds plain pointers to both classes and owns neither, so the classes must outlive the binding's
// use of them.
MT_BaseNBI::MT_BaseNBI(const Oid& nboid, MT_BaseOC& sup, MT_BaseOC& sub, const Oid* naming, unsigned long props,
                       char complete, char seeded, char keep, MT_LookupReqArray* req, const DataUnit&)
    : MT_Repository(RESOLVE_NOT_STARTED, complete, seeded, 0),
      id(nboid.copy()),
      properties(props),
      superior(&sup),
      subordinate(&sub),
      keep_behaviour(keep) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    asn_id.encode_oid(TAG_OID, id);
    if (req && req->size) {
        behaviour_req = req;
        take_requests(results, *req, +[](int k) { return k == 1 || k == 3 || k == 4; });
    }
    // The position can be found only if the subordinate's attributes are already loaded; otherwise
    // it is -1 until a superior-bindings reply sets it.
    if (naming) {
        nm_id = naming->copy();
        unsigned long at = sub.index_of_attr(nm_id, 0);
        nm_index = at == ~0UL ? -1 : static_cast<int>(at);
    }
    // An entry not given as complete stays partial until parse_mdr_sup_nb supplies its naming
    // attribute.
    set_state(complete ? RESOLVE_DONE : RESOLVE_PARTIAL);
    nb_table.store(&id, this);
    sup_key_ = text_of(sup.get_id());
    by_superior().emplace(sup_key_, this);
    ++num_nbis;
}

MT_BaseNBI::~MT_BaseNBI() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    // After a refresh the table may hold a newer binding under the same OID, and that one must
    // stay.
    if (nb_table.fetch(&id) == this) nb_table.destroy(&id);
    auto [from, to] = by_superior().equal_range(sup_key_);
    // Several bindings share a superior's key, so the loop removes only this one. It has to stop
    // right after the erase, which makes the iterator invalid.
    for (auto it = from; it != to; ++it)
        if (it->second == this) {
            by_superior().erase(it);
            break;
        }
    --num_nbis;
}

MT_BaseNBI* MT_BaseNBI::find_binding(const Oid& nboid) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    return nb_table.fetch(const_cast<Oid*>(&nboid));
}

char MT_BaseNBI::check_sup(const Oid& oid, void*) const { return oid == superior->get_id() ? 1 : 0; }

char MT_BaseNBI::check_inf(const Oid& oid, void*) const { return oid == subordinate->get_id() ? 1 : 0; }

// Gives just the text held, which may be empty; unlike for a class, nothing is fetched.
char MT_BaseNBI::get_behaviour(DataUnit& text) const {
    text = behaviour;
    return 1;
}

char MT_BaseNBI::lookup_behaviour_key(const DataUnit& key, DataUnit& value) {
    return lookup_key(results, keep_behaviour, behaviour, key, value);
}

void MT_BaseNBI::print(Debug& category) const { category.print("NBI Printing TBD."); }

// ---------------------------------------------------------------------------
// Documents

TypedHash<char, DocRepository, CharKeyOps> DocRepository::doc_table;
int DocRepository::num_docs = 0;

DocRepository::DocRepository(const DataUnit& name)
    : MT_Repository(RESOLVE_NOT_STARTED, 0, 0, 0), id(name.copy()), key_(text_of(name)) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    // The table keeps a pointer into key_, so that string must not change while the document is
    // entered.
    doc_table.store(const_cast<char*>(key_.c_str()), this);
    ++num_docs;
}

DocRepository::~DocRepository() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    if (doc_table.fetch(const_cast<char*>(key_.c_str())) == this) doc_table.destroy(const_cast<char*>(key_.c_str()));
    --num_docs;
}

DocRepository* DocRepository::find_doc(const DataUnit& name) {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    std::string k = text_of(name);
    return doc_table.fetch(const_cast<char*>(k.c_str()));
}

void DocRepository::get_mdr_doc_cb(void* request, void* calldata) { mit_keep_reply(request, calldata); }

char DocRepository::get_mdr_doc() {
    std::lock_guard<std::recursive_mutex> g(mdr_cache_mutex());
    Asn1Value arg;
    arg.encode_octets(TAG_OCTSTR, id);
    mit_request(*this, document_action(), arg, RESOLVE_WAITING, "DocRepository::get_mdr_doc_cb",
                &DocRepository::get_mdr_doc_cb, [this](Asn1Value& r) { parse_mdr_doc(r); });
    if (get_state() != RESOLVE_DONE) {
        // get_class_info waits in a dispatch step, and forget_class may change the member list
        // meanwhile; walking a copy keeps the loop's iterators valid.
        const std::vector<MT_BaseOC*> now = classes;
        for (MT_BaseOC* c : now)
            if (c->get_state() == RESOLVE_NOT_STARTED) c->get_class_info();
    }
    set_state(RESOLVE_DONE);
    return 1;
}

void DocRepository::parse_mdr_doc(Asn1Value& reply) {
    if (!reply || !reply.constructed() || reply.tag() != TAG_SEQ) {
        set_state(RESOLVE_FAILED);
        return;
    }
    // The list of this reply, not the last one's with this one's appended.
    classes.clear();
    bool all_known = true;
    Asn1Value e;
    for (reply.first_component(e); e; reply.next_component(e, e)) {
        Asn1Value c1, c2;
        std::string unused, dotted;
        if (!e.constructed() || e.tag() != TAG_SEQ || !e.first_component(c1) || !tagged_text(c1, 0, unused) ||
            !e.next_component(c1, c2) || !tagged_text(c2, 1, dotted))
            continue;
        Oid oid;
        try {
            oid = Oid(dotted.c_str());
        } catch (ExceptionType* x) {
            delete x;
            continue;
        }
        if (oid.size() == 0) continue;
        MT_BaseOC* c = MT_BaseOC::find_class(oid);
        if (!c) {
            all_known = false;
            // build_results returns on an empty list before keeping its address, so passing this
            // local is no lifetime problem.
            MT_LookupReqArray none;
            c = new MT_BaseOC(oid, 0, 0, 0, &none);
        }
        // The document does not own its classes; a class that is destroyed takes itself out
        // through forget_class.
        classes.push_back(c);
    }
    set_state(all_known ? RESOLVE_DONE : RESOLVE_PARTIAL);
}

void DocRepository::forget_class(const MT_BaseOC* c) {
    std::erase(classes, const_cast<MT_BaseOC*>(c));
}

// Cuts the module out of a quoted full name: in "Mod":Cls the last colon is at 5, so three
// characters from position 1 give Mod. Without a colon the last dot is used. The test for q below
// 2 keeps q - 2 from wrapping around. The quotes are assumed, not checked: an unquoted Mod:Cls
// would give o.
DataUnit mit_get_doc_name(const DataUnit& full_name) {
    const std::string s = text_of(full_name);
    size_t q = s.rfind(':');
    if (q == std::string::npos) q = s.rfind('.');
    if (q == std::string::npos || q < 2) return DataUnit();
    std::string doc = s.substr(1, q - 2);
    return DataUnit(doc.size(), reinterpret_cast<unsigned char*>(doc.data()));
}

}  // namespace x3gpp
