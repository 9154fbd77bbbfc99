// The AE-title cache: the name-service entries a process has seen.
//
// One AETCache per cached title, indexed by title in the process-wide title index and
// kept in creation order in the entry queue; its data is the entry value of
// encode_aetcache_data, decoded into the entity address, the protocol-adapter address and
// the agent instance. A second index, the agent index, maps the key RDN of an agent's
// object instance (its third RDN for a [2] distinguishedName, else its second, as BER) to
// the two addresses.
//
// The tables lock themselves; the counters are plain values. An entry is created only
// when its data decodes and the cache has room (ResourceLimX when it is full), and only
// then becomes reachable and counted. An entry created for a title already indexed
// replaces (and destroys) the older one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "pmi/AETGlobals.h"
#include "pmi/AETNames.h"
#include "pmi/Queue.h"

class AETCache;
VX_DECLARE_QUEUE(AETCache);

// Title index: Oid -> entry, hashed over the whole encoding.
class OidAETCache_hash {
  public:
    AETCache* fetch(const Oid* key) const;
    // Replaces the value of a key already present.
    void store(const Oid* key, AETCache* value);
    void destroy(const Oid* key);
    size_t entries() const;

  private:
    mutable std::mutex m_;
    std::unordered_map<std::string, AETCache*> map_;
};

// The addresses behind one agent key.
class AETAddress {
  public:
    AETAddress(const DataUnit& key, const Address& ent, const Address& mpa)
        : key(key.copy()), ent_addr(ent.copy()), mpa_addr(mpa.copy()) {}
    static void delAddress(void* p) { delete static_cast<AETAddress*>(p); }
    DataUnit key;
    Address ent_addr;
    Address mpa_addr;
};

// Agent index: key -> addresses (owned; replacing or destroying a key deletes the old).
class DUAETAddress_hash {
  public:
    // A copy of the stored addresses; false when the key is absent.
    bool fetch(const DataUnit* key, Address& ent, Address* mpa) const;
    bool contains(const DataUnit* key) const;
    void store(const DataUnit* key, AETAddress* value);
    void destroy(const DataUnit* key);
    size_t entries() const;
    void clear();

  private:
    mutable std::mutex m_;
    std::unordered_map<std::string, std::unique_ptr<AETAddress>> map_;
};

// What an entry value holds, taken apart.
struct AETEntryParts {
    Address ent_addr;
    Address mpa_addr;
    bool has_agent = false;
    Asn1Value agent_fdn;
    DataUnit agent_key;
};

class AETCache : public QueueElem {
  public:
    // Creates and registers an entry; ResourceLimX when the cache is full, InvalidX /
    // ProcessFailX when the data does not decode (nothing is registered then).
    AETCache(const Oid& aet, const DataUnit& data, AETNames::PersistType vola);
    // Unregisters the entry (the agent index keeps its key).
    ~AETCache();
    AETCache(const AETCache&) = delete;
    AETCache& operator=(const AETCache&) = delete;

    // Creates the title index and the entry queue; null when they exist already.
    static OidAETCache_hash* init();

    // Takes the data apart into the fields and registers the agent key.
    bool decode();
    // The entry value of the given parts (see encode_aetcache_data).
    static bool encode(Asn1Value& out, const Address& addr, const Address& mpa,
                       const DUArray& options);
    // Takes entry data apart without touching any table; throws as decode does.
    static void decode_parts(const DataUnit& data, AETEntryParts& parts);
    // The agent key of an object instance (empty when it has none).
    static DataUnit agent_key(const Asn1Value& oi);

    const Oid& get_title() const { return title_; }
    const Address& get_ent_addr() const { return ent_addr; }
    const Address& get_mpa_addr() const { return mpa_addr; }
    AETNames::PersistType get_vola_type() const { return vola; }
    const DataUnit& get_data() const { return data_; }
    void set_data(const DataUnit& d) { data_ = d.copy(); }
    // Decodes new data and, when it decodes, takes it and its fields over (the entry is
    // unchanged when it does not: the exception passes on).
    void replace_data(const DataUnit& d);

    static int get_num_entries() { return static_cast<int>(curr_number); }
    static int get_high_number() { return static_cast<int>(high_number); }
    static int get_low_number() { return static_cast<int>(low_number); }
    static unsigned int get_max_number() { return max_number; }

    // Looks an entry up by title (null when not cached or before init).
    static AETCache* lookup(const Oid& aet);
    // Destroys the entry of a title, if cached.
    static void forget(const Oid& aet);

    DUArray options;
    AETNames::PersistType vola;
    Address ent_addr;
    Address mpa_addr;
    Asn1Value agent_fdn;

    static OidAETCache_hash* p_cache;
    static AETCacheQueue* p_q;
    static unsigned int max_number;
    static unsigned int curr_number;
    static unsigned int high_number;
    static unsigned int low_number;
    // The agent index.
    static DUAETAddress_hash& agents();

  private:
    void apply(AETEntryParts& parts);
    Oid title_;
    DataUnit data_;
};
