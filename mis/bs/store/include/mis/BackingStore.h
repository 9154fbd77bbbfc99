// Backing stores: named persistence resources that keep arrays of values under keys and
// take part in the server's two-phase transactions through a resource manager.
//
// A store joins the current transaction the first time it is touched in it (join);
// all stores bound to one named context (BsContext, e.g. "XA_Mode") share one
// resource manager, so they join each transaction once and are settled by one call.
// Single-threaded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mis/Pxact.h"
#include "pmi/GenArrays.h"

class BackingStore;
class BsContext;
class BsXactMap;

// A vote not yet given by a store's precommit.
constexpr int BS_VOTE_PENDING = 39320;

class BsXactImpl : public PxactRmImpl {
  public:
    explicit BsXactImpl(BackingStore& owner);
    ~BsXactImpl() override;

    bool open(void*) override;
    bool precommit(const DataUnit& xid) override;
    bool commit(const DataUnit& xid) override;
    bool abort(const DataUnit& xid) override;
    void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) override;
    bool prepare_durably(const DataUnit& xid) override;
    void dispatch(const Puid& from, Pobjmsg* msg, Pobjmsg** reply) override;
    void* schema() override { return nullptr; }

    void set_context_name(const DataUnit& name) { context_name_ = name; }
    const DataUnit& context_name() const { return context_name_; }
    void add_reference() { ++users_; }
    int delete_reference();
    int num_users() const { return users_; }
    void xact_end(const DataUnit& xid);

    BsXactMap* find(const DataUnit& xid) const;
    std::map<std::string, BsXactMap*>& table() { return table_; }
    void set_context(BsContext* c) { context_ = c; }
    BsContext* context() const { return context_; }
    BackingStore* owner() const { return owner_; }
    void set_owner(BackingStore* s) { owner_ = s; }

  private:
    DataUnit context_name_;
    int users_;
    BsContext* context_;
    BackingStore* owner_;
    std::map<std::string, BsXactMap*> table_;
};

class BsXactMap {
  public:
    BsXactMap(std::map<std::string, BsXactMap*>& table, const DataUnit& xid);
    virtual ~BsXactMap();
    int vote;
    std::map<std::string, BsXactMap*>* table;
    DataUnit xid;
};

class BsContext {
  public:
    BsContext(const DataUnit& name, BsXactImpl* impl);
    ~BsContext();

    static BsContext* find_bscontext(const DataUnit& name);
    BsXactImpl* get_impl() const { return impl_; }
    int num_in_context() const { return impl_ ? impl_->num_users() : 0; }
    void add_bs_reference();
    // One user less; with `impl_too`, also one user less of the resource manager,
    // destroying it at 0. Returns the context's new count (-1 when already 0).
    int delete_bs_reference(bool impl_too);
    void set_xa_end_func(void (*fn)(DataUnit)) { end_fn_ = fn; }
    void end_all_xacts();
    const DataUnit& name() const { return name_; }
    // The manager is going away: forget it.
    void drop_impl() { impl_ = nullptr; }

  private:
    int users_;
    void (*end_fn_)(DataUnit);
    DataUnit name_;
    BsXactImpl* impl_;
};

bool set_xa_end_func(void (*fn)(DataUnit), const DataUnit& name);

class BackingStore {
  public:
    virtual bool create(const DataUnit& key, Asn1ValueArray& pick) const = 0;
    virtual bool fetch(const DataUnit& key, Asn1ValueArray& pick) const = 0;
    virtual bool store(const DataUnit& key, Asn1ValueArray& pick) const = 0;
    virtual bool destroy(const DataUnit& key) const = 0;
    virtual bool probe(const DataUnit& key) const = 0;
    virtual bool join(DataUnit& xid) const;
    virtual DataUnit bsxid() const;
    virtual bool precommit(const DataUnit& xid) const;
    virtual bool commit(const DataUnit& xid) const;
    virtual bool abort(const DataUnit& xid) const;
    virtual bool set_precommit_rv(const DataUnit& xid, int vote);
    virtual int precommit_rv(const DataUnit& xid) const;
    virtual ~BackingStore();
    // The stores of a context are settled through one of them, so a context takes only
    // stores of one group (one back end, which settles the work of all its stores); null
    // (the default) names no group.
    virtual const void* xact_group() const { return nullptr; }
    // The participants of xid in this store's back end that keep state until the second
    // phase (see PxactRm::durable_parts); none by default.
    virtual void durable_parts(const DataUnit& xid, std::vector<std::string>& parts) const {
        (void)xid;
        (void)parts;
    }
    // Makes this back end's part of xid durable before a commit decision is recorded
    // (see PxactRm::prepare_durably).
    virtual bool prepare_durably(const DataUnit& xid) const {
        (void)xid;
        return true;
    }

    bool set_xact_impl(const DataUnit& context_name);
    BsXactImpl* xact_impl() const { return impl_; }

    BackingStore(const BackingStore&) = delete;
    BackingStore& operator=(const BackingStore&) = delete;

  protected:
    BackingStore();

  private:
    void drop_impl();
    BsXactImpl* impl_;
};

// Counted file helpers.
int bs_open(const char* path, int flags, int mode);
int bs_close(int fd);
long bs_lseek(int fd, long offset, int whence);
int bs_read(int fd, char* buffer, int length);
int bs_write(int fd, char* buffer, int length);

// The statistics records.
enum BsStatCounter : unsigned long {
    BS_A_XACTIMPL,
    BS_A_BS,
    BS_A_XACTMAP,
    BS_T_XACTIMPL,
    BS_T_BS,
    BS_T_XACTMAP,
    BS_CALL_DISPATCH,
    BS_CALL_JOIN,
    BS_CALL_BSXID,
    BS_CALL_OPEN,
    BS_CALL_PRECOM,
    BS_CALL_COMMIT,
    BS_CALL_ABORT,
    BS_CALL_DEFPRECOM,
    BS_CALL_DEFCOMMIT,
    BS_CALL_DEFABORT,
    BS_JOIN_HIT,
    BS_JOIN_MISS,
    BS_NCOUNTERS
};
Pstatistic& bs_stats();
Pstatistic& bs_sys_stats();    // c_read c_write c_open c_close c_lseek
Pstatistic& bs_read_stats();   // r_2 ... r_8192, r_larger, r_error
Pstatistic& bs_write_stats();  // w_2 ... w_8192, w_larger, w_error
