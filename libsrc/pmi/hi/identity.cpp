// Object-instance identity: the local system name, hashing and comparison.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "pmi/Asn1Tag.h"
#include "pmi/HiHandle.h"
#include "pmi/HiIdentity.h"
#include "pmi/HostAddr.h"
#include "pmi/Oid.h"

namespace {
// Two tags can name the same object: 2 is a full name whose first RDN is the system, 4 a local
// name without that RDN. Instances with other tags equal only the same octets under the same tag,
// and hash to 0.
constexpr Asn1Tag kFull(CLASS_CONT, 2);
constexpr Asn1Tag kLocal(CLASS_CONT, 4);

// The value goes into rebuilt names, the octets are for comparison; both must describe the same
// host.
struct LocalSystem {
    Asn1Value rdn;
    DataUnit du;
};

// The current local system, replaced as a whole by set_local_name so that readers on
// other threads always see one consistent RDN and encoding.
std::mutex local_lock;
// Starts with an empty system, so local() gives a valid pointer even before a name is set; the RDN
// then tests false.
std::shared_ptr<const LocalSystem>& local_slot() {
    static auto* p = new std::shared_ptr<const LocalSystem>(std::make_shared<LocalSystem>());
    return *p;
}
// The caller gets its own share, so the system it reads stays alive and unchanged when another
// thread puts a new one in place.
std::shared_ptr<const LocalSystem> local() {
    std::lock_guard<std::mutex> l(local_lock);
    return local_slot();
}
std::atomic<LocalCmpFn> p_local_cmp{nullptr};

// Runs f; an exception of the library (freed) or any other gives `fallback`.
template <class R, class F>
R guarded(R fallback, F f) {
    try {
        return f();
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
    }
    return fallback;
}

DataUnit encoding(const Asn1Value& v) {
    return static_cast<DataUnit>(v);
}

// An empty list means either no components or components that could not be read.
std::vector<Asn1Value> components(const Asn1Value& v) {
    std::vector<Asn1Value> out;
    Asn1ValueArray arr;
    if (!v.get_components(arr)) return out;
    for (const Asn1Value& c : arr) out.push_back(c);
    return out;
}

unsigned long du_hash(DataUnit d) {
    return DataUnit::hash(&d);
}
}  // namespace

// Builds a SET with one SEQUENCE of attribute identifier and GraphicString. Nothing is published
// until the whole RDN is complete, so a throw on the way leaves the former system in force.
void set_local_name(DataUnit host) {
    auto fresh = std::make_shared<LocalSystem>();
    Asn1Value set, seq, type, value;
    if (!set.start_construct(Asn1Tag(CLASS_UNIV, 17), 0) ||
        !seq.start_construct(Asn1Tag(CLASS_UNIV, 16), 0))
        throw new ResourceLimX();
    if (!type.encode_oid(Asn1Tag(CLASS_UNIV, 6), Oid("2.9.3.2.7.4"))) throw new ResourceLimX();
    bool ok;
    // "localhost" would name every machine alike, so this host's own name is put in its place.
    if (host == "localhost") {
        const char* me = get_local_host();
        if (!me || !*me) throw new ProcessFailX();
        ok = value.encode_octets(Asn1Tag(CLASS_UNIV, 25),
                                 reinterpret_cast<const unsigned char*>(me), std::strlen(me));
    } else {
        ok = value.encode_octets(Asn1Tag(CLASS_UNIV, 25), host);
    }
    if (!ok || !seq.add_component(type) || !seq.add_component(value) ||
        !set.add_component(seq))
        throw new ResourceLimX();
    fresh->rdn = set;
    // Every connection refreshes the encoding, so full names are compared against the
    // system whose local names are hashed.
    fresh->du = encoding(set).copy();
    {
        std::lock_guard<std::mutex> l(local_lock);
        local_slot() = fresh;
    }
    // Installed after the new system is in its slot, so the first comparison already finds it.
    set_local_cmp_fn(&hi_local_cmp);
}

void set_local_cmp_fn(LocalCmpFn f) {
    p_local_cmp.store(f);
}

Asn1Value hi_local_system_rdn() {
    return local()->rdn;
}
DataUnit hi_local_system_du() {
    return local()->du;
}

// Has three outcomes: 1 for the local system, 0 when none is set, and NoSuchX for another system.
// cmp_ois turns the exception into "different".
char hi_local_cmp(const Asn1Value& rdn) {
    auto sys = local();
    if (!sys->rdn) return 0;
    if (encoding(rdn) != sys->du) throw new NoSuchX();
    return 1;
}

// The hash of a full name made of `first` (when set) and the RDNs, encoded afresh with
// definite lengths, so that names equal under cmp_ois hash alike whatever length forms
// their encodings used.
static unsigned long hash_rdns(const Asn1Value* first, const std::vector<Asn1Value>& rdns) {
    Asn1Value full;
    if (!full.start_construct(kFull, 0)) return du_hash(DataUnit());
    if (first && *first && !full.add_component(*first)) return du_hash(DataUnit());
    for (const Asn1Value& r : rdns) {
        Asn1Value c(encoding(r));  // the component as its own octets
        if (!full.add_component(c)) return du_hash(DataUnit());
    }
    return du_hash(encoding(full));
}

// Must agree with cmp_ois. With hostA as the local system, the local name {X} is hashed as the
// full name {hostA, X}, so both forms give the same value.
unsigned long hash_oi(const Asn1Value* oi) {
    if (!oi || !*oi) return 0;
    Asn1Value v = *oi;
    const Asn1Tag t = v.tag();
    if (t == kLocal) {
        return guarded<unsigned long>(du_hash(DataUnit()), [&] {
            auto sys = local();
            return hash_rdns(&sys->rdn, components(v));
        });
    }
    if (t == kFull) {
        return guarded<unsigned long>(0, [&] {
            std::vector<Asn1Value> rdns = components(v);
            // The value 1 need not match any local name, since cmp_ois finds an empty full name
            // different from all of them.
            if (rdns.empty()) return 1ul;
            return hash_rdns(nullptr, rdns);
        });
    }
    return 0;
}

// Adds up the hashes of the single RDNs and leaves out a full name's first one, the system. So
// {other, X} and the local name {X} give the same value whatever the local system is. The sum
// wraps at 32 bits and does not depend on the order of the RDNs.
unsigned long hash_oi_costly(const Asn1Value* oi) {
    if (!oi || !*oi) return 0;
    const Asn1Value& v = *oi;
    return guarded<unsigned long>(0, [&]() -> unsigned long {
        std::vector<Asn1Value> rdns = components(v);
        if (v.tag() == kFull) {
            if (rdns.empty()) return 1;
            uint32_t sum = 0;
            for (size_t i = 1; i < rdns.size(); ++i)
                sum += static_cast<uint32_t>(du_hash(encoding(rdns[i])));
            return sum ? sum : du_hash(encoding(rdns[0]));
        }
        if (v.tag() == kLocal) {
            uint32_t sum = 0;
            for (const Asn1Value& r : rdns) sum += static_cast<uint32_t>(du_hash(encoding(r)));
            return sum;
        }
        return 0;
    });
}

// Returns 0 for equal and 1 for different; it gives no order, so it cannot be used for sorting. A
// null pointer is different from everything, while two empty values are equal.
int cmp_ois(void* pa, void* pb) {
    if (!pa || !pb) return 1;
    const Asn1Value& a = *static_cast<const Asn1Value*>(pa);
    const Asn1Value& b = *static_cast<const Asn1Value*>(pb);
    if (!a || !b) return (!a && !b) ? 0 : 1;
    return guarded<int>(1, [&] {
        if (a.tag() == b.tag()) return encoding(a) == encoding(b) ? 0 : 1;
        // The tags differ here, so f is set to the full name and l to the other, whichever order
        // they came in.
        const Asn1Value& f = a.tag() == kFull ? a : b;
        const Asn1Value& l = a.tag() == kFull ? b : a;
        if (f.tag() != kFull || l.tag() != kLocal) return 1;
        std::vector<Asn1Value> fr = components(f), lr = components(l);
        if (fr.empty()) return 1;
        LocalCmpFn test = p_local_cmp.load();
        if (test && !test(fr[0])) return 1;
        // The system RDN is not part of a local name: {hostA, X} has 2 - 1 = 1 RDN left to match
        // the one in {X}. The loop skips it with i + 1.
        if (fr.size() - 1 != lr.size()) return 1;
        for (size_t i = 0; i < lr.size(); ++i)
            if (encoding(fr[i + 1]) != encoding(lr[i])) return 1;
        return 0;
    });
}

// Octets whose decoding throws hash to 0.
unsigned long hash_duoi(const DataUnit* oi) {
    if (!oi || oi->size() == 0) return 0;
    return guarded<unsigned long>(0, [&] {
        Asn1Value v(*oi);
        return hash_oi(&v);
    });
}

// Octets whose decoding throws are different from everything, even from themselves.
int cmp_duois(void* pa, void* pb) {
    if (!pa || !pb) return 1;
    return guarded<int>(1, [&] {
        Asn1Value a(*static_cast<const DataUnit*>(pa));
        Asn1Value b(*static_cast<const DataUnit*>(pb));
        return cmp_ois(&a, &b);
    });
}

// Takes a void pointer so that it can serve as a generic deleter; p must have come from new
// Asn1Value.
void delasn(void* p) {
    delete static_cast<Asn1Value*>(p);
}
