// The look-up cache by distinguished name.
#include "mis/FdnCache.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace {

std::unordered_map<std::string, std::unique_ptr<myLookupData>>& table() {
    static auto* t = new std::unordered_map<std::string, std::unique_ptr<myLookupData>>();
    return *t;
}

std::string key_of(const Asn1Value& fdn) {
    if (!fdn) return std::string();
    try {
        DataUnit d = fdn;
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                           d.size());
    } catch (ExceptionType* e) {
        delete e;
        return std::string();
    }
}

}  // namespace

myLookupData* fdn_cache_fetch(const Asn1Value& fdn) {
    auto it = table().find(key_of(fdn));
    if (it == table().end()) return nullptr;
    myLookupData* d = it->second.get();
    if (!d->isTemporary() && !pobj_published(d->local.puid())) {
        table().erase(it);
        return nullptr;
    }
    return d;
}

bool fdn_cache_store(const Asn1Value& fdn, const LookupData* ld) {
    std::string k = key_of(fdn);
    if (k.empty() || table().count(k)) return false;
    table()[k] = ld ? std::make_unique<myLookupData>(*ld) : std::make_unique<myLookupData>();
    return true;
}

void fdn_cache_remove(const Asn1Value& fdn) {
    table().erase(key_of(fdn));
}
size_t fdn_cache_size() {
    return table().size();
}
void fdn_cache_clear() {
    table().clear();
}
