// The look-up cache by distinguished name.
#include "mis/AvaKey.h"
#include "mis/FdnCache.h"

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "mis/ChildSet.h"

namespace {

size_t limit = kFdnCacheDefaultLimit;

struct Node {
    Asn1Value name;  // full form, as first stored
    uint64_t hash;
    uint64_t octets_hash;  // of the name's encoding as stored
    std::string owner;  // the identity of the object found (empty for a placeholder)
    std::unique_ptr<myLookupData> data;
};
using Nodes = std::list<Node>;  // most recently used first

struct Table {
    Nodes nodes;
    std::unordered_multimap<uint64_t, Nodes::iterator> by_name;
    // The same entries by their names' encodings: a manager names an object in the same
    // octets request after request, and those are found without decoding the name.
    std::unordered_multimap<uint64_t, Nodes::iterator> by_octets;
    std::unordered_multimap<std::string, Nodes::iterator> by_owner;
};

Table& table() {
    static auto* t = new Table();
    return *t;
}

std::string bytes_of(const Asn1Value& v) {
    DataUnit d = v;
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

std::string owner_of(const Puid& p) {
    DataUnit v = p.value();
    const unsigned char* b = v;
    return std::to_string(p.type()) + ":" + std::string(reinterpret_cast<const char*>(b), v.size());
}

uint64_t fdn_mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

uint64_t bytes_hash(const std::string& s) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

uint64_t octets_hash(const DataUnit& d) {
    uint64_t h = 0xCBF29CE484222325ull;
    const unsigned char* p = d;
    for (size_t i = 0, n = d.size(); i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

bool same_octets(const DataUnit& a, const DataUnit& b) {
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(static_cast<const unsigned char*>(a),
                                         static_cast<const unsigned char*>(b), a.size()) == 0);
}

bool parts(const Asn1Value& v, Asn1ValueArray& out) {
    return v && v.constructed() && v.get_components(out);
}

// Names are told apart by their relative names (attribute and value, as the children
// sets compare them), not by their encodings: every encoding of a name meets one entry.
// A name whose parts do not decode is keyed by its octets.
bool hash_name(const Asn1Value& name, uint64_t& out) {
    try {
        uint64_t h = fdn_mix(name.tag().tclass, name.tag().value);
        Asn1ValueArray rdns;
        if (!parts(name, rdns)) {
            out = fdn_mix(h, bytes_hash(bytes_of(name)));
            return true;
        }
        for (unsigned long i = 0; i < rdns.size; ++i) {
            Asn1ValueArray avas;
            if (!parts(rdns[i], avas)) {
                h = fdn_mix(h, bytes_hash(bytes_of(rdns[i])));
                continue;
            }
            uint64_t r = avas.size;
            for (unsigned long k = 0; k < avas.size; ++k) r += fdn_mix(7, hash_ava(avas[k]));
            h = fdn_mix(h, r);
        }
        out = h;
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

bool same_name(const Asn1Value& a, const Asn1Value& b) {
    try {
        if (!(a.tag() == b.tag())) return false;
        Asn1ValueArray ra, rb;
        bool pa = parts(a, ra), pb = parts(b, rb);
        if (!pa || !pb) return pa == pb && bytes_of(a) == bytes_of(b);
        if (ra.size != rb.size) return false;
        for (unsigned long i = 0; i < ra.size; ++i) {
            Asn1ValueArray aa, ab;
            bool qa = parts(ra[i], aa), qb = parts(rb[i], ab);
            if (!qa || !qb) {
                if (qa != qb || bytes_of(ra[i]) != bytes_of(rb[i])) return false;
                continue;
            }
            // AVAs of one relative name in the same order; the same AVAs in another order
            // merely miss the cache.
            if (aa.size != ab.size) return false;
            for (unsigned long k = 0; k < aa.size; ++k)
                if (cmp_ava(aa[k], ab[k]) != 0) return false;
        }
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

Nodes::iterator find(const Asn1Value& fdn, uint64_t h) {
    Table& t = table();
    auto range = t.by_name.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
        if (same_name(it->second->name, fdn)) return it->second;
    return t.nodes.end();
}

template <class Map, class Key>
void unindex(Map& m, const Key& k, Nodes::iterator n) {
    auto range = m.equal_range(k);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == n) {
            m.erase(it);
            return;
        }
    }
}

void erase(Nodes::iterator n) {
    Table& t = table();
    unindex(t.by_name, n->hash, n);
    unindex(t.by_octets, n->octets_hash, n);
    if (!n->owner.empty()) unindex(t.by_owner, n->owner, n);
    t.nodes.erase(n);
}

}  // namespace

myLookupData* fdn_cache_fetch(const Asn1Value& fdn) {
    if (!fdn) return nullptr;
    Table& t = table();
    auto n = t.nodes.end();
    // The octets as stored first; a name in another encoding by its relative names.
    const DataUnit octets = fdn;
    auto range = t.by_octets.equal_range(octets_hash(octets));
    for (auto it = range.first; it != range.second && n == t.nodes.end(); ++it)
        if (it->second->name.tag() == fdn.tag() &&
            same_octets(static_cast<DataUnit>(it->second->name), octets))
            n = it->second;
    uint64_t h;
    if (n == t.nodes.end()) {
        if (!hash_name(fdn, h)) return nullptr;
        n = find(fdn, h);
    }
    if (n == t.nodes.end()) return nullptr;
    myLookupData* d = n->data.get();
    if (!d->isTemporary() && !pobj_published(d->local.puid())) {
        erase(n);
        return nullptr;
    }
    t.nodes.splice(t.nodes.begin(), t.nodes, n);
    return d;
}

bool fdn_cache_store(const Asn1Value& fdn, const LookupData* ld) {
    uint64_t h;
    if (!fdn || limit == 0 || !hash_name(fdn, h)) return false;
    Table& t = table();
    if (find(fdn, h) != t.nodes.end()) return false;
    while (t.nodes.size() >= limit) erase(std::prev(t.nodes.end()));
    Node node;
    // The entry outlives the request: its name owns its octets, where the request's name
    // may be a view of the buffer it was decoded from.
    node.name = Asn1Value(static_cast<DataUnit>(fdn).copy());
    node.hash = h;
    node.octets_hash = octets_hash(static_cast<DataUnit>(node.name));
    node.data = ld ? std::make_unique<myLookupData>(*ld) : std::make_unique<myLookupData>();
    if (ld) {
        node.owner = owner_of(node.data->local.puid());
        if (ManagedObjectInstance* o = node.data->local.oi()) node.data->name = o->fdn();
    }
    t.nodes.push_front(std::move(node));
    auto n = t.nodes.begin();
    t.by_name.emplace(h, n);
    t.by_octets.emplace(n->octets_hash, n);
    if (!n->owner.empty()) t.by_owner.emplace(n->owner, n);
    return true;
}

void fdn_cache_remove(const Asn1Value& fdn) {
    uint64_t h;
    if (!fdn || !hash_name(fdn, h)) return;
    auto n = find(fdn, h);
    if (n != table().nodes.end()) erase(n);
}

void fdn_cache_forget(const Puid& object) {
    Table& t = table();
    std::string k = owner_of(object);
    for (auto it = t.by_owner.find(k); it != t.by_owner.end(); it = t.by_owner.find(k))
        erase(it->second);
}

size_t fdn_cache_size() {
    return table().nodes.size();
}

void fdn_cache_clear() {
    Table& t = table();
    t.by_name.clear();
    t.by_octets.clear();
    t.by_owner.clear();
    t.nodes.clear();
}

void fdn_cache_set_limit(size_t entries) {
    limit = entries;
    Table& t = table();
    while (t.nodes.size() > limit) erase(std::prev(t.nodes.end()));
}

size_t fdn_cache_limit() {
    return limit;
}
