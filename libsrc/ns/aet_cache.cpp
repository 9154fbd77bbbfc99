// The AE-title cache.
#include "pmi/AETCache.h"

#include <cstdlib>

#include "pmi/Acse.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "ns_internal.h"

// Creating an AETCache object registers it: the constructor puts it in both p_cache, which finds
// it by title, and p_q, and raises curr_number; the destructor undoes all three. The two
// containers are made together by init(), and the count has to follow the queue.
OidAETCache_hash* AETCache::p_cache = nullptr;
AETCacheQueue* AETCache::p_q = nullptr;
unsigned int AETCache::max_number = 10000;
unsigned int AETCache::curr_number = 0;
unsigned int AETCache::high_number = 0;
unsigned int AETCache::low_number = 0;

namespace {

// The count is checked against the queue now and then: counting the queue walks it, so a
// check on every change would make filling the cache quadratic.
void check_count() {
    // Call this only when the queue and curr_number have both been changed, or it reports a
    // difference that is about to vanish. A mismatch is printed and the program goes on. For 6
    // entries 6 & 5 is 4 and the walk is skipped; for 8, 8 & 7 is 0 and it runs.
    unsigned n = AETCache::curr_number;
    if ((n & (n - 1)) != 0) return;  // at 0, 1, 2, 4, 8 ...
    if (static_cast<unsigned int>(AETCache::p_q->nmq()) != n)
        cmip_error.print("Error: AETCache is inconsistent\n");
}

// The length is passed explicitly because encoded bytes may contain zeros, which would otherwise
// cut the key short. A null pointer gives the empty key.
std::string key_of(const DataUnit& d) {
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
}

// The BER of the n-th component (from 1) of a constructed value; empty when it has none.
DataUnit nth_component_ber(const Asn1Value& v, int n) {
    if (!v || !v.constructed()) return DataUnit();
    Asn1Value c;
    v.first_component(c);
    // For n = 3 this steps twice from the first component. It stops early when the components run
    // out, which leaves c empty.
    for (int i = 1; i < n && c; ++i) v.next_component(c, c);
    return c ? static_cast<DataUnit>(c).copy() : DataUnit();
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

AETCache* OidAETCache_hash::fetch(const Oid* key) const {
    // The lock covers the search, not the entry returned: that stays owned by the cache and is
    // gone once someone deletes it.
    std::lock_guard<std::mutex> g(m_);
    auto it = map_.find(key_of(*key));
    return it == map_.end() ? nullptr : it->second;
}

// An existing pointer is overwritten without being deleted, so the AETCache constructor deletes
// the older entry itself before it stores the new one.
void OidAETCache_hash::store(const Oid* key, AETCache* value) {
    std::lock_guard<std::mutex> g(m_);
    map_[key_of(*key)] = value;
}

void OidAETCache_hash::destroy(const Oid* key) {
    std::lock_guard<std::mutex> g(m_);
    map_.erase(key_of(*key));
}

size_t OidAETCache_hash::entries() const {
    std::lock_guard<std::mutex> g(m_);
    return map_.size();
}

// The addresses are assigned to the caller's objects while the lock is held, because a later
// store() may delete the AETAddress. On a miss ent and mpa stay as they were.
bool DUAETAddress_hash::fetch(const DataUnit* key, Address& ent, Address* mpa) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = map_.find(key_of(*key));
    if (it == map_.end()) return false;
    ent = it->second->ent_addr;
    if (mpa) *mpa = it->second->mpa_addr;
    return true;
}

bool DUAETAddress_hash::contains(const DataUnit* key) const {
    std::lock_guard<std::mutex> g(m_);
    return map_.count(key_of(*key)) != 0;
}

void DUAETAddress_hash::store(const DataUnit* key, AETAddress* value) {
    // Declared before the lock guard and so destroyed after it: the replaced address is deleted
    // once the mutex is free. The table takes ownership of value.
    std::unique_ptr<AETAddress> old;
    std::lock_guard<std::mutex> g(m_);
    auto& slot = map_[key_of(*key)];
    old = std::move(slot);
    slot.reset(value);
}

void DUAETAddress_hash::destroy(const DataUnit* key) {
    // As in store(), the removed address outlives the lock. An unknown key is ignored.
    std::unique_ptr<AETAddress> old;
    std::lock_guard<std::mutex> g(m_);
    auto it = map_.find(key_of(*key));
    if (it == map_.end()) return;
    old = std::move(it->second);
    map_.erase(it);
}

size_t DUAETAddress_hash::entries() const {
    std::lock_guard<std::mutex> g(m_);
    return map_.size();
}

void DUAETAddress_hash::clear() {
    std::lock_guard<std::mutex> g(m_);
    map_.clear();
}

DUAETAddress_hash& AETCache::agents() {
    // Made on first use and never deleted, so it remains usable while static objects are destroyed
    // at exit.
    static auto* index = new DUAETAddress_hash();
    return *index;
}

// ---------------------------------------------------------------------------
// Entries

OidAETCache_hash* AETCache::init() {
    // Only the call that creates the tables returns a pointer; later ones return null and leave
    // the settings and counters alone.
    if (p_cache || p_q) return nullptr;
    low_number = high_number = curr_number = 0;
    max_number = 10000;
    // Text without leading digits converts to 0, and with a maximum of 0 the constructor refuses
    // entries.
    if (const char* s = std::getenv("NS_MPA_DEFAULT_MAX_ENTRIES"))
        max_number = static_cast<unsigned int>(std::strtoul(s, nullptr, 10));
    p_q = new AETCacheQueue();
    p_cache = new OidAETCache_hash();
    return p_cache;
}

DataUnit AETCache::agent_key(const Asn1Value& oi) {
    if (!oi) return DataUnit();
    // A name tagged [2] is keyed by its third component, any other by its second. Too few
    // components give an empty key, which apply() does not index.
    return nth_component_ber(oi, oi.tag() == TAG_CONT(2) ? 3 : 2);
}

void AETCache::decode_parts(const DataUnit& data, AETEntryParts& parts) {
    // Only parts is written here, so a throw leaves the entry and the agent index unchanged;
    // callers rely on that and run apply() afterwards.
    Asn1Value a_data(data);
    if (!(a_data && a_data.tag() == TAG_SEQ && a_data.constructed()))
        pmi_throw_failed_invalid("a_data.tag() == TAG_SEQ", __FILE__, __LINE__);
    Asn1Value entity, second, mpa;
    a_data.first_component(entity);
    if (entity) a_data.next_component(entity, second);
    if (second) {
        Asn1Tag t = second.tag();
        if (t == TAG_CONT(0) || t == TAG_CONT(1)) {
            mpa = second;
            Asn1Value after;
            a_data.next_component(second, after);
            // Whatever follows a [0] or [1] component is taken as the agent, without a look at its
            // tag.
            if (after) {
                parts.has_agent = true;
                parts.agent_fdn = after;
            }
        } else if (t == TAG_CONT(2) || t == TAG_CONT(4)) {
            parts.has_agent = true;
            parts.agent_fdn = second;
        }
    }
    if (parts.has_agent) parts.agent_key = agent_key(parts.agent_fdn);

    static const char* const texts[3] = {"a_class.decode_enum((I32 &)ent_addr.aclass)",
                                         "a_tag.decode_int((I32 &)ent_addr.atag)",
                                         "a_val.decode_octets(ent_addr.aval)"};
    parts.ent_addr = read_entity_address(entity, texts);
    if (mpa) {
        Address m;
        if (!decode_mpa_address(mpa, m))
            pmi_throw_failed_procfail("decode_mpa_address(mpa, mpa_addr)", __FILE__, __LINE__);
        parts.mpa_addr = m.copy();
    }
    // The agent instance is kept as a value of its own, not as a window on the data.
    if (parts.has_agent) parts.agent_fdn = Asn1Value(static_cast<DataUnit>(parts.agent_fdn).copy());
}

void AETCache::apply(AETEntryParts& parts) {
    ent_addr = parts.ent_addr;
    // Class 0, tag 0 and no value together mean that no MPA address was given. One of class 3 and
    // tag 8 with an empty value still counts as given.
    if (parts.mpa_addr.aclass != 0 || parts.mpa_addr.atag != 0 || !parts.mpa_addr.empty())
        mpa_addr = parts.mpa_addr;
    if (parts.has_agent) {
        agent_fdn = parts.agent_fdn;
        // The single option is the agent's key. The index gets its own AETAddress under that key,
        // and a later entry for the same agent replaces it.
        options.alloc(1);
        options[0] = parts.agent_key;
        if (parts.agent_key.size()) {
            agents().store(&options[0], new AETAddress(options[0], ent_addr, mpa_addr));
        }
    }
}

bool AETCache::decode() {
    AETEntryParts parts;
    decode_parts(data_, parts);
    apply(parts);
    return true;
}

AETCache::AETCache(const Oid& aet, const DataUnit& data, AETNames::PersistType v) : vola(v) {
    // With a maximum of 3 the fourth entry stops here, before anything is copied or registered.
    // The exception is thrown as a pointer, which the catcher deletes.
    if (curr_number >= max_number) throw ResourceLimX().copy();
    title_ = Oid(aet.copy());
    data_ = data.copy();
    // Decoded before it is registered: an entry that does not decode never becomes
    // reachable or counted (the exception leaves the constructor).
    AETEntryParts parts;
    decode_parts(data_, parts);
    apply(parts);
    if (!p_cache) init();
    // The older entry's destructor takes it out of table and queue and lowers the count, so
    // replacing a title leaves the total as it was: 2, 1, then 2 again.
    if (AETCache* older = p_cache->fetch(&title_)) delete older;
    p_cache->store(&title_, this);
    p_q->enq(this);
    ++curr_number;
    check_count();
    if (curr_number > high_number) high_number = curr_number;
}

AETCache::~AETCache() {
    if (!p_cache) return;
    // The slot is cleared only if it still points to this entry, so a newer one under the same
    // title would survive. The agent index is not touched.
    if (p_cache->fetch(&title_) == this) p_cache->destroy(&title_);
    p_q->exq(this);
    --curr_number;
    check_count();
    if (curr_number < low_number) low_number = curr_number;
}

bool AETCache::encode(Asn1Value& out, const Address& addr, const Address& mpa,
                      const DUArray& options) {
    return encode_aetcache_data(out, addr, mpa, options);
}

AETCache* AETCache::lookup(const Oid& aet) {
    if (!p_cache || aet.size() == 0) return nullptr;
    return p_cache->fetch(&aet);
}

void AETCache::forget(const Oid& aet) {
    if (AETCache* e = lookup(aet)) delete e;
}

void AETCache::replace_data(const DataUnit& d) {
    // Everything that can reject the data comes before the first assignment to the entry.
    DataUnit copy = d.copy();
    AETEntryParts parts;
    decode_parts(copy, parts);
    data_ = copy;
    apply(parts);
}
