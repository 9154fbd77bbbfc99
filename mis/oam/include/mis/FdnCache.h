// The cache of base-object look-ups by distinguished name: a name maps to a temporary
// entry while its look-up runs and to the look-up's result once it has finished. Entries
// go when their object is deleted or paged out, or are found dead at their next use.
// Names are keyed by their full form's relative names (attribute and value compared as
// the children sets compare them), so every encoding of one name meets one entry. The
// cache holds at most fdn_cache_limit() entries; storing past it drops the least
// recently used.
#pragma once

#include <cstddef>

#include "mis/OamMoi.h"

struct myLookupData : LookupData {
    myLookupData() : temporary_(true) {}
    explicit myLookupData(const LookupData& ld) : LookupData(ld), temporary_(false) {}
    bool isTemporary() const { return temporary_; }
    // The full name of the object found, as the object gives it, built once when the
    // entry was made: a request that finds the object here names it in its reply without
    // building the name from the superiors again (undefined in a temporary entry).
    Asn1Value name;

  private:
    bool temporary_;
};

// The entry of a name, or null. A permanent entry whose object is gone is removed and
// answered as null.
myLookupData* fdn_cache_fetch(const Asn1Value& fdn);
// Enters a temporary entry (no entry yet) or a permanent copy of `ld`.
bool fdn_cache_store(const Asn1Value& fdn, const LookupData* ld);
void fdn_cache_remove(const Asn1Value& fdn);
// Drops every entry that leads to `object` (it is being deleted or paged out).
void fdn_cache_forget(const Puid& object);
size_t fdn_cache_size();
void fdn_cache_clear();
constexpr size_t kFdnCacheDefaultLimit = 16384;
// 0 disables the cache.
void fdn_cache_set_limit(size_t entries);
size_t fdn_cache_limit();
