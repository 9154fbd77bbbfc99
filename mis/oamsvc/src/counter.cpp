// Persistent counters in an OID-keyed store.
#include <cstring>

#include "mis/Counter.h"
#include "mis/Pobject.h"
#include "pmi/PMIException.h"

// Keeps numbers in a store keyed by OID, each record written as four bytes with the high byte
// first. BaseCounter holds one counted handle to the store and moves raw records, while U32Counter
// encodes and decodes them on top of it. A step reads the record, checks its length, changes the
// number and writes it back, so a counter has to be created with update before it can be stepped.
U32Counter* PlatformCounter = nullptr;

BaseCounter::BaseCounter(const char* name, int flags, int mode, int namelen)
    : dbmh(nullptr), dbm(nullptr) {
    PMIException frame;
    dbmh = OidDBMHandle::new_handle(name, flags, mode, namelen);
    if (static_cast<ExceptionValue>(frame) != NoException) {
        pobj_reraise(frame);
        // dbm is still null here, so later calls on this object answer false or an empty datum.
        return;
    }
    if (dbmh) dbm = dbmh->dbm;
    if (!(dbmh && dbm)) {
        frame.set(new ProcessFailX("Failed \"dbmh && dbmh->dbm\" in %s line %d", __FILE__,
                                   __LINE__));
        pobj_reraise(frame);
    }
}

BaseCounter::~BaseCounter() {
    if (dbmh) OidDBMHandle::release(dbmh);
}

bool BaseCounter::update(const Oid& key, const BlobDatum& value) {
    // Only 1 is success: a store that is not open answers 0 or -1 depending on the overload, and
    // both become false.
    return dbm && dbm->store(key, value, 1) == 1;
}

BlobDatum BaseCounter::counter(const Oid& key) { return dbm ? dbm->fetch(key) : BlobDatum(); }

bool BaseCounter::destroy(const Oid& key) { return dbm && dbm->destroy(key) == 1; }

// Goes by the pointer and not the value, so a counter holding 0xFFFFFFFF is still found.
bool BaseCounter::probe(const Oid& key) { return counter(key).dptr != nullptr; }

U32Counter::U32Counter(const char* name, int flags, int mode, int namelen)
    : BaseCounter(name, flags, mode, namelen || !name ? namelen : int(std::strlen(name))) {}

U32 U32Counter::decode(const BlobDatum& value) {
    if (!value.dptr || value.dsize < 4) return U32_NO_COUNTER;
    const unsigned char* p = value.dptr;
    // Bytes 0, 0, 1, 2 give 258. Each byte is widened before the shift, so the top one cannot
    // overflow an int.
    return (U32(p[0]) << 24) | (U32(p[1]) << 16) | (U32(p[2]) << 8) | U32(p[3]);
}

bool U32Counter::update(const Oid& key, U32 value) {
    unsigned char b[4] = {static_cast<unsigned char>(value >> 24),
                          static_cast<unsigned char>(value >> 16),
                          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return BaseCounter::update(key, BlobDatum(b, 4));
}

U32 U32Counter::counter(const Oid& key) {
    BlobDatum v = BaseCounter::counter(key);
    if (!v.dptr) return U32_NO_COUNTER;
    // A short record raises an error, which tells it from an absent one. A longer record is
    // accepted and its first four bytes are read.
    if (v.dsize < 4) {
        pobj_raise(new ProcessFailX("corrupt counter record"));
        return U32_NO_COUNTER;
    }
    return decode(v);
}

bool U32Counter::step(const Oid& key, bool up) {
    BlobDatum v = BaseCounter::counter(key);
    if (!v.dptr) {
        // A counter is created by its user with update, never by a step.
        PMIException::top()->set(new InvalidX());
        return false;
    }
    // Stricter than counter(): writing four bytes back over a longer record would lose its tail.
    if (v.dsize != 4) {
        pobj_raise(new ProcessFailX("Failed \"U32(value.dsize) == sizeof(U32)\" in %s line %d",
                                    __FILE__, __LINE__));
        return false;
    }
    U32 n = decode(v);
    // 0xFFFFFFFF stepped up gives 0, and 0 stepped down gives 0xFFFFFFFF, which counter() then
    // returns as U32_NO_COUNTER.
    n = up ? n + 1 : n - 1;  // modulo 2^32
    if (!update(key, n)) {
        if (up)
            pobj_raise(new InvalidX("Failed \"BaseCounter::update((Oid &)oid, value)\" in %s line %d",
                                    __FILE__, __LINE__));
        else
            pobj_raise(new InvalidX("Failed \"BaseCounter::update(oid, value)\" in %s line %d",
                                    __FILE__, __LINE__));
        return false;
    }
    return true;
}

bool U32Counter::increment(const Oid& key) { return step(key, true); }
bool U32Counter::decrement(const Oid& key) { return step(key, false); }
