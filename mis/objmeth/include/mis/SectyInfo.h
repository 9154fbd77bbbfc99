// Pieces that attribute and action secretaries share: the OID-indexed entry list of a
// template, the entry of an implementation's own name map and the table of registered
// implementations.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis/OmSecty.h"
#include "mis/Repository.h"

// The entries of one template in a fixed order, also found by their `oid`. Entries do
// not move once set.
template <class Entry>
class OidSectyInfoHdict {
  public:
    uint32_t num_elems() const { return static_cast<uint32_t>(elems_.size()); }
    Entry& operator[](uint32_t i) { return elems_[i]; }
    const Entry& operator[](uint32_t i) const { return elems_[i]; }
    Entry* lookup(const Oid& oid) {
        auto it = index_.find(std::string(oid_key(oid)));
        return it == index_.end() ? nullptr : &elems_[it->second];
    }
    const Entry* lookup(const Oid& oid) const {
        auto it = index_.find(std::string(oid_key(oid)));
        return it == index_.end() ? nullptr : &elems_[it->second];
    }
    // The index of an entry of this dictionary, or kNoIndex.
    uint32_t position(const Entry* e) const {
        if (elems_.empty() || e < &elems_.front() || e > &elems_.back()) return kNoIndex;
        return static_cast<uint32_t>(e - &elems_.front());
    }
    // Takes the entries over (the vector is left empty) and indexes them by OID.
    void set(std::vector<Entry>& entries) {
        elems_.clear();
        elems_.swap(entries);
        index_.clear();
        for (uint32_t i = 0; i < elems_.size(); ++i)
            index_.emplace(std::string(oid_key(elems_[i].oid)), i);
    }

  private:
    std::vector<Entry> elems_;
    std::unordered_map<std::string, uint32_t> index_;
};

// One attribute or action as an implementation's own code knows it. Arrays of these end
// with an entry whose document is empty.
class SectyInfoMap {
  public:
    SectyInfoMap(const char* doc, const char* label, uint32_t local);
    // "<document>$<label>", a null part counting as empty.
    static bool form_name(const char* doc, const char* label, std::string& out);

    std::string doc;
    std::string label;
    std::string name;
    uint32_t local;
};

// The registration of one secretary implementation in the table of its kind, keyed by
// implementation OID, with the name map it brings. A later registration under the same
// OID replaces an earlier one; a registration that goes removes its OID only while the
// table still maps it to this one.
template <class Registry, class Map>
class SectyRegistryTable {
  public:
    SectyRegistryTable(const SectyRegistryTable&) = delete;
    SectyRegistryTable& operator=(const SectyRegistryTable&) = delete;

    // The registration of an implementation OID, or null.
    static Registry* find(const Oid& impl) {
        if (!table()) return nullptr;
        auto it = table()->find(std::string(oid_key(impl)));
        return it == table()->end() ? nullptr : it->second;
    }
    // The map entry of a qualified name, or null.
    const Map* map_entry(const std::string& name) const {
        auto it = map_index.find(name);
        return it == map_index.end() ? nullptr : it->second;
    }

    Oid oid;
    std::vector<const Map*> map;  // in the implementation's order
    std::unordered_map<std::string, const Map*> map_index;

  protected:
    // `m` ends with an entry whose document is empty; null is no map.
    SectyRegistryTable(const Oid& impl, const Map* m) : oid(impl) {
        if (!table()) table() = new (std::nothrow) std::unordered_map<std::string, Registry*>;
        if (!table()) return;
        for (const Map* e = m; e && !e->doc.empty(); ++e) {
            map.push_back(e);
            map_index.emplace(e->name, e);
        }
        (*table())[std::string(oid_key(oid))] = static_cast<Registry*>(this);
    }
    ~SectyRegistryTable() {
        if (!table()) return;
        auto it = table()->find(std::string(oid_key(oid)));
        if (it != table()->end() && it->second == static_cast<Registry*>(this)) table()->erase(it);
    }

  private:
    static std::unordered_map<std::string, Registry*>*& table() {
        static std::unordered_map<std::string, Registry*>* t = nullptr;
        return t;
    }
};
