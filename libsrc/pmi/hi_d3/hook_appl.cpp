// Labels, identifiers, ANY DEFINED BY types and modules, asked of the metadata
// repository's metaMgr object and kept in process-wide caches: the first thread asking for
// a key reserves it, the others wait for its answer.
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/HiUnsent.h"
#include "pmi/MessageSAP.h"
#include "pmi/ReservingCache.h"
#include "pmi/Scheduler.h"
#include "pmi/hi_d3.h"

// Resolves names, identifiers, ANY types and modules by sending confirmed actions to one fixed
// repository object over the SAP held in mysap. init_oidname builds the request constants, sets
// that SAP and registers the hooks. Except for modules, a hook tries its cache first and on a miss
// holds a Reservation while request() sends the action and waits. What the reply yields is filed
// under further keys too, so one answer serves later look-ups in either direction.
// scavenge_objectclass fills the same caches from a class description without sending anything.
Asn1Value mdr_oc, mdr_oi, mdr_getOidName, mdr_getAsn1Module, mdr_getAnyType;

namespace {

// Null means not connected. Atomic because hooks read it while another thread may replace or clear
// it.
std::atomic<MessageSAP*> mysap{nullptr};
std::atomic<int> use_mdr_dispatch{0};
std::atomic<time_t (*)()> clock_fn{nullptr};

time_t now() {
    auto f = clock_fn.load();
    return f ? f() : time(nullptr);
}

typedef std::string Str;
// An empty type is a negative answer, valid for kNegativeLife from `when`; an entry with a type
// does not expire.
struct AnyEntry {
    Asn1Type type;
    time_t when = 0;
};

// Identifier keys are the identifier's octets.
ReservingCache<Str, Str>& oid_name_cache = *new ReservingCache<Str, Str>;
// Holds the time at which the look-up of an identifier failed.
ReservingCache<Str, time_t>& unnamed_oid_cache = *new ReservingCache<Str, time_t>;
// Keyed by full names such as "DocA":x and by short labels such as x alike.
ReservingCache<Str, Str>& name_oid_cache = *new ReservingCache<Str, Str>;
// Labels seen with several identifiers: the preferred identifier, empty when not known yet.
ReservingCache<Str, Str>& multiple_label_cache = *new ReservingCache<Str, Str>;
ReservingCache<Str, AnyEntry>& any_type_cache = *new ReservingCache<Str, AnyEntry>;

// In seconds. An identifier that failed at 1000 is refused without a request up to 1119 and asked
// again from 1120.
constexpr time_t kNegativeLife = 120;

Str key(const DataUnit& d) {
    return hi_str(d);
}

// Gives up a reservation unless it was filled.
class Reservation {
  public:
    // Create it right after a reserving fetch has missed: every later exit, a throw included, then
    // releases the key, which other threads may be waiting for.
    template <class C>
    Reservation(C& cache, const Str& k) : give_up_([&cache, k] { cache.invalidate(k); }) {}
    ~Reservation() {
        if (!kept_) give_up_();
    }
    // Call it only when the key has been stored, since the destructor then no longer releases it.
    void keep() { kept_ = true; }

  private:
    std::function<void()> give_up_;
    bool kept_ = false;
};

// Lets the exchange notice that mysap was cleared or replaced since the request was made.
bool sap_gone(MessageSAP* sap) {
    return mysap.load() != sap;
}

// True with the reply; false when none came (no SAP, the SAP went away, or a reply that
// is no action result or holds no value, reported on hi_error). TimeoutX when none came
// within the time-out.
bool request(const Asn1Value& action, const Asn1Value& arg, Asn1Value& reply) {
    // Loaded once, so that the SAP used for sending is also the one sap_gone compares with.
    MessageSAP* sap = mysap.load();
    if (!sap) return false;
    // The caller's time has run out: nothing is sent.
    double wait = hook_appl_timeout();
    // The wait and the time named in the TimeoutX can differ: a call given 5 seconds with 3 left
    // waits 3, but its failure names 5.
    const double named = LookupExpiry::named_wait(wait);
    if (!(wait > 0)) throw LookupExpiry::note(named);
    auto* m = new ActionReq;
    m->oc = mdr_oc;
    m->oi = mdr_oi;
    m->action_type = action;
    m->action_info = arg;
    m->mode = CONFIRMED;
    m->flags = ReqMess::REPLY_NOW;
    MessagePtr r;
    try {
        r = hi_d3_exchange(sap, m, wait, sap_gone, use_mdr_dispatch.load() != 0);
    } catch (TimeoutX* e) {
        delete e;
        throw LookupExpiry::note(named);
    } catch (ProcessFailX* e) {
        // Reported and turned into false, so each hook decides for itself what a missing reply
        // means.
        hi_error.print("Caught %s in callback: %s\n", e->name(), e->reason());
        delete e;
        return false;
    }
    if (!r) return false;
    // The association answers a request it could not send (too large for the transport,
    // or refused by the encoder) with these rejects at once: the caller hears of it.
    if (r->type() == MessType::ResourceLimit || r->type() == MessType::MistypedArg) throw new UnsentX;
    if (r->type() != MessType::ActionRes) {
        hi_error.print("Caught InvalidX in callback: Unexpected action response received from MDR: %s\n",
                       hi_msg_type_text(static_cast<int>(r->type())));
        return false;
    }
    reply = static_cast<ActionRes*>(r.get())->action_reply;
    if (!reply) {
        hi_error.print("Caught InvalidX in callback: Got null Asn1Value back from MDR!!!\n");
        return false;
    }
    return true;
}

Asn1Value printable(const DataUnit& text) {
    Asn1Value v;
    v.encode_octets(TAG_PRINTSTR, text);
    return v;
}

Asn1Value oid_value(const Oid& oid) {
    Asn1Value v;
    v.encode_oid(TAG_OID, oid);
    return v;
}

// A getOidName reply: the (identifier, name) pairs; false when it is no SET. `empty`
// counts the pairs left out for an empty identifier or name.
bool read_pairs(const Asn1Value& reply, std::vector<std::pair<Str, Str>>& out, bool strict,
                size_t* empty = nullptr) {
    if (!reply || reply.tag() != TAG_SET) return false;
    Asn1Value pair;
    for (bool more = reply.first_component(pair); more && pair; more = reply.next_component(pair, pair)) {
        Asn1Value id, name;
        Oid oid;
        DataUnit n;
        if (!pair.first_component(id) || !pair.next_component(id, name) || !id.decode_oid(oid) ||
            !name.decode_octets(n)) {
            // name_to_oid_hook reads strictly, so one malformed pair fails its whole look-up;
            // oid_to_name_hook skips such a pair and uses the rest.
            if (strict) throw new ProcessFailX("Decoding of getOidName action reply failed.\n");
            continue;
        }
        // A pair without identifier or without name answers nothing: it is left out, so
        // that the look-up is not found and nothing is cached for it.
        if (oid.size() == 0 || n.size() == 0) {
            if (empty) ++*empty;
            continue;
        }
        out.emplace_back(key(oid), key(n));
    }
    // True with `out` empty is a valid answer that names nothing, which callers treat differently
    // from a failed request.
    return true;
}

void file_pair(const Str& oid, const Str& name) {
    oid_name_cache.store(oid, name);
    name_oid_cache.store(name, oid);
}

// A further label of an identifier; a label seen with two identifiers becomes multiple.
void note_label(const Str& label, const Str& oid) {
    Str held;
    // Fetched without reserving, as nothing in this function would release the key.
    if (name_oid_cache.fetch(label, false, held)) {
        if (held == oid) return;
        name_oid_cache.erase(label);
        multiple_label_cache.store(label, Str());
        return;
    }
    // A label already known as multiple must not be filed here again, or it would be answered as
    // if it were unique.
    if (multiple_label_cache.fetch(label, false, held)) return;
    name_oid_cache.store(label, oid);
}

// The part after the last colon, or after the last dot when there is no colon: "DocA":x gives x,
// a.b gives b, and plain x stays x.
Str short_label(const Str& name) {
    size_t c = name.rfind(':');
    if (c != Str::npos) return name.substr(c + 1);
    size_t d = name.rfind('.');
    return d == Str::npos ? name : name.substr(d + 1);
}

// The object's name is built from the inside out: attribute and value in a SEQUENCE, that in a
// SET, that in the tagged outer value.
void install_constants() {
    static std::once_flag once;
    std::call_once(once, [] {
        mdr_oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.2.1.32473.0.3.1050"));
        Asn1Value attr, name, ava, rdn;
        attr.encode_oid(TAG_OID, Oid("1.3.6.1.2.1.32473.0.1.1050"));
        name.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>("MDR"), 3);
        ava.start_construct(TAG_SEQ, 0);
        ava.add_component(attr);
        ava.add_component(name);
        rdn.start_construct(TAG_SET, 0);
        rdn.add_component(ava);
        mdr_oi.start_construct(TAG_CONT(4), 0);
        mdr_oi.add_component(rdn);
        mdr_getOidName.encode_oid(TAG_CONT(2), Oid("1.3.6.1.2.1.32473.0.2.1052"));
        mdr_getAsn1Module.encode_oid(TAG_CONT(2), Oid("1.3.6.1.2.1.32473.0.2.1054"));
        mdr_getAnyType.encode_oid(TAG_CONT(2), Oid("1.3.6.1.2.1.32473.0.2.1055"));
    });
}

}  // namespace

namespace {
// Zero means that no time-out has been set.
std::atomic<double> set_timeout{0};
}  // namespace

void hook_appl_set_timeout(double seconds) {
    set_timeout = seconds > 0 ? seconds : 0;
}

// The first source that applies wins: what is left of the enclosing LookupTimeout, the value set
// above, the default platform's time-out, then 3600. With 6 of a call's 10 seconds left it returns
// 6 whatever the others say. Only the enclosing scope can yield a result that is not positive,
// which request() takes as time run out.
double hook_appl_timeout() {
    if (double left = 0; LookupTimeout::left(left)) return left;
    if (double t = set_timeout.load(); t > 0) return t;
    Platform p = Platform::default_platform();
    double t = p ? p.body()->default_timeout : 3600.0;
    return t > 0 ? t : 3600.0;
}

// Null goes back to the system time. The clock serves only the age of negative answers, not the
// waits.
void hook_appl_set_clock(time_t (*f)()) {
    clock_fn = f;
}

char init_oidname(MessageSAP* sap) {
    // Must come before mysap is set: from then on a hook may send a request made of these
    // constants.
    install_constants();
    mysap = sap;
    OidNameRegistry::register_n2o(&name_to_oid_hook);
    OidNameRegistry::register_o2n(&oid_to_name_hook);
    Asn1Module::register_lookup(&module_lookup_hook);
    Asn1Module::register_loader([]() -> bool { return load_some_module_or_other(); });
    // The name and module hooks are registered again on every call, which puts them back if others
    // took their place; the ANY handler is added once per process.
    static std::once_flag once;
    std::call_once(once, [] { Asn1Type::register_any_handler(DataUnit(), DataUnit(), &any_type_hook); });
    return 1;
}

// Only switches the SAP; the constants and hooks come from init_oidname. Unless keep_dispatch is
// true it also turns on the dispatch flag handed to hi_d3_exchange, which nothing here turns off
// again.
void set_mdrsap(MessageSAP* sap, bool keep_dispatch) {
    mysap = sap;
    if (!keep_dispatch) use_mdr_dispatch = 1;
}

// The caches stay filled. name_to_oid_hook throws from now on even for a cached name, while
// name2oid_nomdr and oid2name_nonmdr still answer.
void set_mysap() {
    mysap = nullptr;
}

void deinit_oidname() {
    mysap = nullptr;
}

MessageSAP* get_mysap() {
    return mysap.load();
}

char load_some_module_or_other() {
    return 1;
}

// Cache only, so it needs no SAP and sends nothing; `oid` is left untouched on false.
bool name2oid_nomdr(const DataUnit& name, Oid& oid) {
    Str v;
    if (!name_oid_cache.fetch(key(name), false, v)) return false;
    oid = Oid(hi_du(v));
    return true;
}

// An empty cached name records that the repository knows none, so it counts as not found.
bool oid2name_nonmdr(const Oid& oid, DataUnit& name) {
    Str v;
    if (!oid_name_cache.fetch(key(oid), false, v) || v.empty()) return false;
    name = hi_du(v);
    return true;
}

// Failures are forgotten along with answers, so an identifier refused a moment ago is asked again
// at once.
void hook_appl_hash_cleanup() {
    oid_name_cache.clear();
    unnamed_oid_cache.clear();
    name_oid_cache.clear();
    multiple_label_cache.clear();
    any_type_cache.clear();
}

// Returns true or throws, never false. For a multiply defined label it throws too, but `oid` then
// already holds the preferred identifier for the caller to use.
bool name_to_oid_hook(const DataUnit& name, Oid& oid) {
    if (!mysap.load()) throw new ProcessFailX("SAP to the MIS is not initialized\n");
    oid = Oid();
    Str k = key(name);
    Str v;
    if (name_oid_cache.fetch(k, true, v)) {
        oid = Oid(hi_du(v));
        return true;
    }
    Reservation res(name_oid_cache, k);
    std::string label = hi_str(name);
    Str pref;
    // An empty preference, left by note_label, is not enough: the repository is asked so that one
    // can be chosen.
    if (multiple_label_cache.fetch(k, false, pref) && !pref.empty()) {
        oid = Oid(hi_du(pref));
        throw hi_exc<MultiplyDefinedX>(414, label.c_str());
    }
    Asn1Value reply;
    std::vector<std::pair<Str, Str>> pairs;
    // TimeoutX and UnsentX from request() pass through unchanged; only a false result becomes this
    // ProcessFailX.
    if (!request(mdr_getOidName, printable(name), reply) || !read_pairs(reply, pairs, true))
        throw new ProcessFailX("Couldn't get the oid/name pair from MDR\n");
    // Nothing is cached for an unknown label, so the next look-up asks again.
    if (pairs.empty()) throw new NoSuchX("No such label '%s' exists\n", label.c_str());
    if (pairs.size() == 1) {
        file_pair(pairs[0].first, pairs[0].second);
        if (pairs[0].second != k) note_label(k, pairs[0].first);
        oid = Oid(hi_du(pairs[0].first));
        res.keep();  // filled by the stores above
        return true;
    }
    int best = -1;
    Str chosen;
    for (auto& pr : pairs) {
        // With several pairs each name needs a document part before its last colon, because the
        // priority is looked up by document.
        size_t c = pr.second.rfind(':');
        if (pr.second.empty() || c == Str::npos)
            throw new ProcessFailX("Decoding of getOidName action reply failed.\n");
        file_pair(pr.first, pr.second);
        int prio = gdmo_doc_path.get_priority(pr.second.substr(0, c).c_str());
        // The highest priority wins and the first of equals stays: 3, 7, 7 picks the second pair.
        // A priority below 0 is never chosen; if no pair qualifies, the preference stays empty and
        // the next look-up asks again.
        if (prio > best) {
            best = prio;
            chosen = pr.first;
        }
    }
    // The name itself may have been filed as one pair's name: it is multiple now.
    name_oid_cache.erase(k);
    // Later look-ups of this label throw from here without a request. The Reservation is not kept,
    // as the label has no single answer in name_oid_cache.
    multiple_label_cache.store(k, chosen);
    oid = Oid(hi_du(chosen));
    throw hi_exc<MultiplyDefinedX>(414, label.c_str());
}

// Unlike name_to_oid_hook it reports an unknown name, a missing SAP or a time-out as false;
// UnsentX still reaches the caller.
bool oid_to_name_hook(const Oid& oid, DataUnit& name) {
    if (!mysap.load()) return false;
    Str k = key(oid);
    Str v;
    if (oid_name_cache.fetch(k, true, v)) {
        if (v.empty()) return false;
        name = hi_du(v);
        return true;
    }
    Reservation res(oid_name_cache, k);
    time_t failed_at = 0;
    if (unnamed_oid_cache.fetch(k, false, failed_at)) {
        if (now() - failed_at < kNegativeLife) return false;
        unnamed_oid_cache.erase(k);
    }
    Asn1Value reply;
    std::vector<std::pair<Str, Str>> pairs;
    size_t empty = 0;
    bool got = false;
    try {
        got = request(mdr_getOidName, oid_value(oid), reply) && read_pairs(reply, pairs, false, &empty);
    } catch (TimeoutX* e) {
        delete e;
    }
    if (!got) {
        // Covers a time-out, a missing reply and a reply that is no SET alike; all hold off new
        // requests for kNegativeLife.
        unnamed_oid_cache.store(k, now());
        return false;
    }
    if (pairs.empty() && empty) return false;  // an empty name: not found, asked again
    Str n;
    if (!pairs.empty()) {
        file_pair(pairs[0].first, pairs[0].second);
        n = pairs[0].second;
    }
    // Filed under the identifier that was asked, which the reply's own need not equal, so the
    // reserved key is filled in any case. An empty SET files an empty name, which has no expiry
    // here.
    oid_name_cache.store(k, n);
    res.keep();
    if (n.empty()) return false;
    name_oid_cache.store(n, k);
    // Makes the short label known as well: after "DocA":x, a look-up of x needs no request unless
    // x already belongs to another identifier.
    note_label(short_label(n), k);
    name = hi_du(n);
    return true;
}

Asn1Type any_type_hook(const DataUnit& any_name, const DataUnit& defined_by, const Asn1Value& value) {
    DataUnit enc = value;
    // The value is part of the key because the type depends on it. The zero bytes keep the parts
    // apart, so that ab with c differs from a with bc.
    Str k = key(any_name) + '\0' + key(defined_by) + '\0' + key(enc);
    AnyEntry e;
    if (any_type_cache.fetch(k, true, e)) {
        if (e.type || now() - e.when < kNegativeLife) return e.type;
        any_type_cache.erase(k);
        // The fetch that found the stale entry reserved nothing, so a second one must take the
        // reservation before asking.
        if (any_type_cache.fetch(k, true, e)) return e.type;  // another thread asked meanwhile
    }
    Reservation res(any_type_cache, k);
    if (!mysap.load()) return Asn1Type();
    Asn1Value arg, reply;
    arg.start_construct(TAG_SEQ, 0);
    arg.add_component(printable(any_name));
    arg.add_component(printable(defined_by));
    arg.add_component(value);
    AnyEntry got;
    // Taken before the request, so a negative answer ages from when it was asked for, not from
    // when it arrived.
    got.when = now();
    try {
        // No reply is not cached and is asked again next time, whereas a NULL reply or an
        // unreadable type is stored below as a negative answer.
        if (!request(mdr_getAnyType, arg, reply)) return Asn1Type();
    } catch (TimeoutX* x) {
        delete x;
        return Asn1Type();
    }
    if (reply.tag() != TAG_NULL) {
        try {
            got.type = Asn1Type(reply);
        } catch (ExceptionType* x) {
            delete x;
        }
    }
    any_type_cache.store(k, got);
    res.keep();
    return got.type;
}

// Nothing is cached here, so each call with a SAP sends a request. The name is used only when the
// identifier is empty. Time-outs and unreadable modules give an empty module.
Asn1Module module_lookup_hook(const Oid& module_oid, const DataUnit& module_name) {
    if (!mysap.load()) return Asn1Module();
    Asn1Value reply;
    try {
        if (!request(mdr_getAsn1Module, module_oid.size() ? oid_value(module_oid) : printable(module_name), reply))
            return Asn1Module();
    } catch (TimeoutX* x) {
        delete x;
        return Asn1Module();
    }
    if (reply.tag() == TAG_NULL) return Asn1Module();
    try {
        return Asn1Module(reply);
    } catch (ExceptionType* x) {
        delete x;
        return Asn1Module();
    }
}

// Expects an identifier, its labels and a third part, and returns quietly when the first two are
// malformed. If the third is a SEQUENCE it is a list of attributes of the same shape, handled by
// recursion; otherwise it is taken as the attribute's type.
void scavenge_objectclass(const Asn1Value& d) {
    if (!d || !d.constructed()) return;
    Asn1Value id, labels, third;
    Oid oid;
    if (!d.first_component(id) || id.tag() != TAG_CONT(0) || !id.decode_oid(oid)) return;
    if (!d.next_component(id, labels) || !labels || labels.tag() != TAG_SEQ) return;
    Str k = key(oid);
    Asn1Value entry;
    for (bool more = labels.first_component(entry); more && entry; more = labels.next_component(entry, entry)) {
        Asn1Value doc, label;
        DataUnit dd, ld;
        // One malformed label is skipped; the entries after it are still read.
        if (entry.tag() != TAG_SEQ || !entry.first_component(doc) || doc.tag() != TAG_CONT(0) ||
            !entry.next_component(doc, label) || label.tag() != TAG_CONT(1) || !doc.decode_octets(dd) ||
            !label.decode_octets(ld))
            continue;
        Str q = "\"" + key(dd) + "\":" + key(ld);
        oid_name_cache.store(k, q);
        name_oid_cache.store(q, k);
        Str held;
        // A short label that already has an identifier keeps it.
        if (!name_oid_cache.fetch(key(ld), false, held)) note_label(key(ld), k);
    }
    if (!d.next_component(labels, third) || !third) return;
    if (third.tag() == TAG_SEQ) {
        Asn1Value attr;
        for (bool more = third.first_component(attr); more && attr; more = third.next_component(attr, attr))
            scavenge_objectclass(attr);
        return;
    }
    AnyEntry e;
    e.when = now();
    try {
        e.type = Asn1Type(third);
    } catch (ExceptionType* x) {
        delete x;
        return;
    }
    // An empty type is not stored, since any_type_hook would read it as a negative answer and not
    // ask.
    if (!e.type) return;
    // Encoded again because `id` carries a context tag, while the key needs the plain identifier
    // encoding that any_type_hook is given.
    Asn1Value idv = oid_value(oid);
    DataUnit enc = idv;
    // Must match the key layout of any_type_hook byte for byte, or the type filed here would not
    // be found.
    any_type_cache.store("attributeValue" + Str(1, '\0') + "attributeId" + Str(1, '\0') + key(enc), e);
}
