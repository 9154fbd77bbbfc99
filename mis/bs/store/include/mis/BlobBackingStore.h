// Blob backing stores: a backing store that keeps each array of values as one blob (a
// SEQUENCE of the elements) in a back end chosen by name.
//
//   BlobBackingStore objects("vx_object", O_RDWR | O_CREAT, 0644, "DEFAULT");
//   objects.set_bs_context(xa_mode);       // share the "XA_Mode" resource manager
//   objects.set_xact_mode(XACT_TRANSACTIONAL);
//   objects.store(key, values);            // inside a transaction of PxactTm
//
// Back ends: "DBM" (page files; the default when VX_DB_SERVER_TYPE is unset) and
// "informix" (database tables under XA), registered by static BlobBackingStoreIntf
// objects.
#pragma once

#include "mis/BackingStore.h"
#include "pmi/Asn1Value.h"
#include "pmi/Queue.h"

#include <string>
#include <vector>

struct BlobDatum {
    unsigned char* dptr = nullptr;
    unsigned long dsize = 0;
    BlobDatum() = default;
    BlobDatum(const unsigned char* p, unsigned long n)
        : dptr(const_cast<unsigned char*>(p)), dsize(n) {}
    explicit BlobDatum(const DataUnit& d)
        : dptr(const_cast<unsigned char*>(static_cast<const unsigned char*>(d))), dsize(d.size()) {}
};

typedef int XACT_MODE;
constexpr XACT_MODE XACT_TRANSACTIONAL = 0;
constexpr XACT_MODE XACT_AUTOCOMMIT = 1;

class BlobDB {
  public:
    explicit BlobDB(BackingStore* bs) : bs_(bs), mode_(XACT_AUTOCOMMIT) {}
    virtual ~BlobDB() {}
    virtual BlobDatum fetch(const BlobDatum& key) = 0;
    // The same row, which may be a view of the back end's own buffers: valid only until
    // the next call of any kind on this store, for a caller that reads it at once.
    virtual BlobDatum fetch_view(const BlobDatum& key) { return fetch(key); }
    // The same for a row whose read_order the caller took: the back end may use what it
    // found then (the number alone tells it nothing else; a stale one costs a look-up).
    virtual BlobDatum fetch_view(const BlobDatum& key, long order) {
        (void)order;
        return fetch_view(key);
    }
    virtual int store(const BlobDatum& key, const BlobDatum& value, int replace) = 0;
    virtual int store(const BlobDatum& key, const BlobDatum& key2, const BlobDatum& value,
                      int replace) {
        (void)key2;
        return store(key, value, replace);
    }
    virtual int destroy(const BlobDatum& key) = 0;
    virtual int destroy_keyval(const BlobDatum& key2) { return destroy(key2); }
    virtual BlobDatum firstkey() = 0;
    virtual bool rowExists(const BlobDatum& key2) = 0;
    virtual BlobDatum firstkeyval(const BlobDatum&) { return firstkey(); }
    virtual BlobDatum nextkey() = 0;
    virtual BlobDatum nextkeyval() { return nextkey(); }
    // The walk of firstkeyval in the order the back end reads its files fastest (nextkeyval
    // goes on with it); walk_place tells each row's place in the order they were added.
    virtual BlobDatum firstkeyval_in_file_order(const BlobDatum& key2) { return firstkeyval(key2); }
    // A number placing the row `key` in the back end's files: rows fetched in ascending
    // order of it are read from the files in order (0 for every row when the back end
    // cannot tell).
    virtual long read_order(const BlobDatum& key) {
        (void)key;
        return 0;
    }
    // Where the back end hands out the rows of a second key in another order than they
    // were added (firstkeyval_in_file_order): the place of the row it handed out last in
    // the order they were added (from 0; rows that open transactions made follow every
    // other). -1 when it hands them out in that order.
    virtual long walk_place() const { return -1; }
    // About how many rows the walk begun last hands out, for the caller's room; 0 when
    // the back end cannot tell.
    virtual size_t walk_size() const { return 0; }
    virtual bool precommit(const DataUnit&) { return true; }
    virtual bool commit(const DataUnit&) { return true; }
    virtual bool abort(const DataUnit&) { return true; }
    virtual bool set_xact_mode(XACT_MODE m) {
        mode_ = m;
        return true;
    }
    virtual XACT_MODE get_xact_mode() const { return mode_; }
    virtual bool set_bs_context(const DataUnit&) { return true; }
    virtual bool set_precommit_rv(const DataUnit& xid, int vote) {
        return bs_ ? bs_->set_precommit_rv(xid, vote) : false;
    }
    virtual int precommit_rv(const DataUnit& xid) const { return bs_ ? bs_->precommit_rv(xid) : 0; }
    // The participants of xid that keep state until the second phase (after its yes
    // vote): store logs, prepared branches.
    virtual void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) {
        (void)xid;
        (void)parts;
    }
    // Makes the back end's part of xid durable before its commit decision is recorded.
    virtual bool prepare_durably(const DataUnit& xid) {
        (void)xid;
        return true;
    }
    // Why the last fetch or key walk step gave nothing: "" when there was nothing to give
    // (no such row, the end of the walk), else the failure (a damaged row or page), naming
    // the store and the key.
    virtual std::string failure() const { return ""; }

    bool join(DataUnit& xid) const { return bs_ ? bs_->join(xid) : false; }
    DataUnit bsxid() const { return bs_ ? bs_->bsxid() : DataUnit(); }
    BackingStore* backing_store() const { return bs_; }

  protected:
    BackingStore* bs_;
    XACT_MODE mode_;
};

class BlobBackingStore : public BackingStore {
  public:
    // Opens the store `name` (relative names live in the page-file directory) in the
    // back end `type` ("DEFAULT": the setting VX_DB_SERVER_TYPE, else "DBM"). A store
    // that cannot be opened (or recovered, for example on a full disk), or whose folder
    // another process uses, is reported with message 111 and left unusable (ok() false,
    // every operation fails); its files stay as they are for the next open. A store's
    // folder is locked while it is open (PxactLog::open_store).
    //
    // A row or page that is damaged fails the call that reads it with ProcessFailX
    // naming the store, the key and the damage, also written on store_error (on by
    // default, standard error).
    BlobBackingStore(const char* name, int first, int second, const char* type);
    bool ok() const { return db_ != nullptr; }
    ~BlobBackingStore() override;

    bool create(const DataUnit& key, Asn1ValueArray& pick) const override;
    bool fetch(const DataUnit& key, Asn1ValueArray& pick) const override;
    bool store(const DataUnit& key, Asn1ValueArray& pick) const override;
    bool destroy(const DataUnit& key) const override;
    bool probe(const DataUnit& key) const override;
    bool precommit(const DataUnit& xid) const override;
    bool commit(const DataUnit& xid) const override;
    bool abort(const DataUnit& xid) const override;
    void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) const override;
    bool prepare_durably(const DataUnit& xid) const override;

    // Every store of one back end is settled by any of them.
    const void* xact_group() const override { return intf_; }

    // One value of the row under `key` without decoding the others: the value at
    // `position` (empty when the row holds none there) and the number of values in the
    // row. False, with nothing raised, when the row is not there or does not read as
    // a row: fetch then tells why.
    bool fetch_at(const DataUnit& key, uint32_t position, uint32_t& count, Asn1Value& out) const;
    // The same as a view: the value's encoding (empty when the row holds none there) in
    // `out`, valid until the next call on the store.
    bool fetch_at(const DataUnit& key, uint32_t position, uint32_t& count, BlobDatum& out) const;
    bool fetch_at(const BlobDatum& key, uint32_t position, uint32_t& count, BlobDatum& out) const;
    // The same for a row whose read_order the caller took (`order`), which spares the back
    // end finding the row again.
    bool fetch_at(const BlobDatum& key, long order, uint32_t position, uint32_t& count,
                  BlobDatum& out) const;
    // Orders reads of many rows (see BlobDB::read_order).
    long read_order(const DataUnit& key) const { return db_ ? db_->read_order(BlobDatum(key)) : 0; }
    long read_order(const BlobDatum& key) const { return db_ ? db_->read_order(key) : 0; }

    bool set_bs_context(const DataUnit& name);
    bool set_xact_mode(XACT_MODE mode);
    BlobDB* get_BlobDB() const { return db_; }

    // The directory of relative store names (VX_PAGEFILE_DIR, else the working
    // directory).
    static void set_pagefile_dir(const char* dir);

  protected:
    bool put(const DataUnit& key, const DataUnit* key2, Asn1ValueArray& pick, int replace) const;
    bool read_back(BlobDatum val, Asn1ValueArray& pick) const;
    BlobDB* db_;
    const class BlobBackingStoreIntf* intf_;
    std::string folder_;  // the folder claimed at open
};

class Type2BlobBackingStore : public BlobBackingStore {
  public:
    Type2BlobBackingStore(const char* name, const char* type);
    virtual bool store(const DataUnit& key, const DataUnit& key2, Asn1ValueArray& pick) const;
    using BlobBackingStore::store;
    virtual bool destroy_keyval(const DataUnit& key2) const;
    virtual bool row_exists(const DataUnit& key2) const;
    virtual bool fetch_sec_key(const DataUnit& key2, Asn1ValueArray& pick) const;
    virtual bool next_sec_key(Asn1ValueArray& pick) const;
    // The same walk handing out each row's bytes (a row's encoding, read with row_values)
    // instead of decoded values, valid until the next call on the store, in the order the
    // back end reads them fastest (walk_place tells the order they were added). False at
    // the end; false with the failure raised when a row or page cannot be read.
    bool first_sec_row(const DataUnit& key2, BlobDatum& row) const;
    bool next_sec_row(BlobDatum& row) const;
    // The place of the row handed out last among the rows of its second key in the order
    // they were added, where they are handed out in another; -1 when in that order.
    long walk_place() const { return db_ ? db_->walk_place() : -1; }
    // About how many rows the walk begun last hands out (0 when not known).
    size_t walk_size() const { return db_ ? db_->walk_size() : 0; }
};

// The values of a stored row's encoding (as the walks above hand it out) as views of its
// bytes: up to `max` of them in `values` (each value's encoding; empty where the row holds
// none) and their number in `count`. False when the bytes do not read as a row.
bool row_values(BlobDatum row, BlobDatum* values, uint32_t max, uint32_t& count);

class BlobBackingStoreIntf : public QueueElem {
  public:
    typedef BlobDB* (*CreateFn)(char* path, int first, int second, BackingStore& store);
    BlobBackingStoreIntf(const char* name, CreateFn create);
    ~BlobBackingStoreIntf();
    static BlobBackingStoreIntf* lookup(const char* name);

    DataUnit name;
    CreateFn create;
};

// A failure of a store that the operator must see whatever the debug settings:
// written on store_error (on by default, standard error) and raised as ProcessFailX
// with the same text (unless an error is pending). Returns false.
bool bs_report_failure(const std::string& text);

bool WrapAsn1ValueArray(const Asn1ValueArray& pick, Asn1Value& av);
bool UnwrapAsn1ValueArray(const Asn1Value& av, Asn1ValueArray& pick);
