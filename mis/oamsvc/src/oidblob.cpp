// The OID-keyed store and its registry of shared handles.
#include <new>
#include <string>
#include <unordered_map>

#include "mis/OidBlob.h"
#include "mis/Pobject.h"
#include "pmi/PMIException.h"

OidDBMHandle* PlatformData = nullptr;

namespace {

// Open handles by store name. Never destroyed: handles may be released by static
// objects during exit.
std::unordered_map<std::string, OidDBMHandle*>& registry() {
    static auto* r = new std::unordered_map<std::string, OidDBMHandle*>();
    return *r;
}

BlobDatum key_of(const Oid& key) {
    return BlobDatum(static_cast<const unsigned char*>(key), key.size());
}

}  // namespace

OidDBM::OidDBM(const char* name, int flags, int mode, int /*namelen*/)
    : db_(nullptr), bs_(nullptr) {
    // "DEFAULT" lets the backing store choose: VX_DB_SERVER_TYPE when set, else the
    // page files.
    bs_ = new (std::nothrow) BlobBackingStore(name, flags, mode, "DEFAULT");
    if (!bs_) return;
    bs_->set_bs_context(DataUnit("XA_Mode"));
    bs_->set_xact_mode(XACT_TRANSACTIONAL);
    db_ = bs_->get_BlobDB();
}

// Closes the store: its last user releases it outside any transaction that wrote to it
// (the server never releases its stores; tests close them to simulate a restart).
OidDBM::~OidDBM() { delete bs_; }

BlobDatum OidDBM::fetch(const BlobDatum& key) {
    if (!db_) return BlobDatum();
    return db_->fetch(key);
}

int OidDBM::store(const BlobDatum& key, const BlobDatum& value, int flag) {
    if (!db_) return -1;
    return db_->store(key, value, flag);
}

int OidDBM::destroy(const BlobDatum& key) {
    if (!db_) return -1;
    return db_->destroy(key);
}

BlobDatum OidDBM::fetch(const Oid& key) { return fetch(key_of(key)); }

int OidDBM::store(const Oid& key, BlobDatum value, int flag) {
    return store(key_of(key), static_cast<const BlobDatum&>(value), flag) >= 0 ? 1 : 0;
}

int OidDBM::destroy(const Oid& key) { return destroy(key_of(key)) >= 0 ? 1 : 0; }

OidDBMHandle::OidDBMHandle(const char* n, int f, int m, int namelen)
    : dbm(nullptr), flags(f), mode(m), use_count(0) {
    PMIException frame;
    dbm = new (std::nothrow) OidDBM(n, f, m, namelen);
    if (static_cast<ExceptionValue>(frame) != NoException) {
        pobj_reraise(frame);
        return;
    }
    key_ = n;
    name = DataUnit(key_.size(), reinterpret_cast<const unsigned char*>(key_.data()));
    use_count = 1;
}

OidDBMHandle::~OidDBMHandle() { delete dbm; }

OidDBMHandle* OidDBMHandle::find(const char* n) {
    auto it = registry().find(n ? n : "");
    return it == registry().end() ? nullptr : it->second;
}

OidDBMHandle* OidDBMHandle::new_handle(const char* n, int f, int m, int namelen) {
    if (!n) {
        pobj_raise(new InvalidX("Failed \"name\" in %s line %d", __FILE__, __LINE__));
        return nullptr;
    }
    if (OidDBMHandle* h = find(n)) {
        ++h->use_count;
        return h;
    }
    OidDBMHandle* h = nullptr;
    {
        PMIException frame;
        h = new (std::nothrow) OidDBMHandle(n, f, m, namelen);
        if (!(h && h->dbm && h->dbm->db()))
            pobj_raise(new InvalidX("Failed \"h && h->dbm\" in %s line %d", __FILE__, __LINE__));
        if (static_cast<ExceptionValue>(frame) != NoException) {
            delete h;
            pobj_reraise(frame);
            return nullptr;
        }
    }
    registry()[n] = h;
    return h;
}

void OidDBMHandle::release(OidDBMHandle* h) {
    if (!h) return;
    if (h->use_count > 1) {
        --h->use_count;
        return;
    }
    auto it = registry().find(h->key_);
    if (it != registry().end() && it->second == h) registry().erase(it);
    delete h;
}
