// Persistent counters: unsigned 32-bit values kept across restarts, one record per
// counter in an OID-keyed store (OidBlob.h), the value as 4 bytes, most significant
// first. A missing record reads as 0xFFFFFFFF.
//
//   U32 n = PlatformCounter->counter(key);
//   if (n == U32_NO_COUNTER) { PlatformCounter->update(key, 0); n = 0; }
//   ... use n ...
//   PlatformCounter->increment(key);   // the record holds the next number to hand out
//
// Writes join the current transaction. Single-threaded.
#pragma once

#include <cstdint>

#include "mis/OidBlob.h"

typedef uint32_t U32;
constexpr U32 U32_NO_COUNTER = 0xFFFFFFFFu;

class BaseCounter {
  public:
    BaseCounter(const char* name, int flags, int mode, int namelen);
    virtual bool increment(const Oid& key) = 0;
    virtual bool decrement(const Oid& key) = 0;
    virtual bool destroy(const Oid& key);
    virtual bool probe(const Oid& key);
    virtual ~BaseCounter();

    bool update(const Oid& key, const BlobDatum& value);
    BlobDatum counter(const Oid& key);
    // False when construction failed (the reason was the current exception then).
    bool ok() const { return dbmh && dbm; }

  protected:
    OidDBMHandle* dbmh;
    OidDBM* dbm;
};

class U32Counter : public BaseCounter {
  public:
    U32Counter(const char* name, int flags, int mode, int namelen);
    bool increment(const Oid& key) override;
    bool decrement(const Oid& key) override;
    using BaseCounter::update;
    bool update(const Oid& key, U32 value);
    // The count, U32_NO_COUNTER without a record. A record shorter than 4 bytes is not
    // a count: ProcessFailX "corrupt counter record" is raised and U32_NO_COUNTER
    // answered, so a caller never takes it for a missing record without an error
    // pending (which would hand out numbers again).
    U32 counter(const Oid& key);
    // The first 4 bytes, most significant first; 0xFFFFFFFF for a shorter value.
    static U32 decode(const BlobDatum& value);

  private:
    bool step(const Oid& key, bool up);
};

// The server's counter store ("%s/PCounter" in the page-file directory); null until the
// object access module's start-up step has created it.
extern U32Counter* PlatformCounter;
