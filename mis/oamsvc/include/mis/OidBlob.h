// Small records addressed by an object identifier: a key/value table over one blob
// database of the backing store, written under the same transaction context
// ("XA_Mode") as the persistent objects. Keys are the OID's content octets.
//
//   OidDBMHandle* h = OidDBMHandle::new_handle(path, O_RDWR | O_CREAT, 0640, 0);
//   if (!h) ...;                       // the reason is the current exception
//   h->dbm->store(Oid("1.3.6.1.4.1.1"), BlobDatum(bytes, n), 1);   // in a transaction
//   OidDBMHandle::release(h);          // the last user closes the handle
//
// Single-threaded: the registry of handles belongs to the server's scheduler thread.
#pragma once

#include <string>

#include "mis/BlobBackingStore.h"
#include "pmi/Oid.h"

class OidDBM {
  public:
    // Opens `name` (relative names live in the page-file directory) in the back end that
    // the type "DEFAULT" selects. `namelen` is accepted for the callers' sake, unused.
    OidDBM(const char* name, int flags, int mode, int namelen);
    virtual ~OidDBM();

    BlobDatum fetch(const Oid& key);
    int store(const Oid& key, BlobDatum value, int flag);  // 1 stored, 0 refused
    int destroy(const Oid& key);                            // 1 removed, 0 not

    // Raw forms: the back end's own result, -1 without a database.
    BlobDatum fetch(const BlobDatum& key);
    int store(const BlobDatum& key, const BlobDatum& value, int flag);
    int destroy(const BlobDatum& key);

    BlobDB* db() const { return db_; }

  private:
    BlobDB* db_;
    BlobBackingStore* bs_;
};

class OidDBMHandle {
  public:
    // The handle of the store `name`, opened on first use; another call for the same
    // name counts one more user and ignores its flags and mode. Null on failure with the
    // reason as the current exception.
    static OidDBMHandle* new_handle(const char* name, int flags, int mode, int namelen);
    // One user less; the last one takes the handle out of the registry and deletes it.
    static void release(OidDBMHandle* h);
    // The open handle of `name`, or null (no user counted).
    static OidDBMHandle* find(const char* name);

    virtual ~OidDBMHandle();

    OidDBM* dbm;
    DataUnit name;
    int flags;
    int mode;
    int use_count;

  private:
    OidDBMHandle(const char* name, int flags, int mode, int namelen);
    std::string key_;  // the registry's key: a copy of the name
};

// The platform data store ("%s/PData" in the page-file directory); null until the
// object access module's start-up step has opened it. Never released.
extern OidDBMHandle* PlatformData;
