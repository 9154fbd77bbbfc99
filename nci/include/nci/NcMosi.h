// The running requests of the nerve center as the client sees them:
//
//   NC_Mosi, NC_MosiImpl                    one running request, named by its handle,
//                                           with the state id, severity and runtime
//                                           entries of its last refresh
//   NC_MosiContainer, NC_MosiContainerImpl  the running requests of one request manager,
//                                           keyed by handle (client's form), kept from
//                                           the manager's request list and its events
//   NC_MosiInfo, NC_MosiInfoData            one runtime entry: name, type, value
//
// Handles share their bodies. The container's callbacks each receive a reference of
// their own: a request callback adopts it with NC_Mosi(void*), a creation-failed
// callback with Morf(void*, 0); a callback that keeps nothing adopts and drops it.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nci/NcObjects.h"
#include "nci/rcptr.h"
#include "pmi/Syntax.h"

class NC_MosiInfoData {
  public:
    static const char* const MOSI_ATTRV_LIST;
    static const char* const MOSI_ATTR_NAME;
    static const char* const MOSI_ATTR_OID;
    static const char* const MOSI_ATTR_TYPE;
    static const char* const MOSI_VALUE_LIST;
    static const char* const MOSI_ATTR_VALUE;
    static const char* const MOSI_TIME_STAMP;
    static const char* const MOSI_VARV_LIST;
    static const char* const MOSI_VAR_NAME;
    static const char* const MOSI_VAR_TYPE;

    NC_MosiInfoData() = default;
    // Decodes one runtime entry (a CHOICE's chosen alternative).
    explicit NC_MosiInfoData(Morf& entry);

    DataUnit name() const { return name_.copy(); }
    DataUnit type() const { return type_.copy(); }
    DataUnit value() const { return value_.copy(); }

    int count = 1;

  private:
    DataUnit name_, type_, value_;
};

class NC_MosiInfo {
  public:
    NC_MosiInfo() = default;
    explicit NC_MosiInfo(Morf& entry) : d_(new NC_MosiInfoData(entry)) {}
    NC_MosiInfo(const NC_MosiInfo& o) : d_(o.d_) {
        if (d_) ++d_->count;
    }
    NC_MosiInfo& operator=(const NC_MosiInfo& o);
    ~NC_MosiInfo() { release(); }

    DataUnit name() const { return d_ ? d_->name() : DataUnit(); }
    DataUnit type() const { return d_ ? d_->type() : DataUnit(); }
    DataUnit value() const { return d_ ? d_->value() : DataUnit(); }

  private:
    void release();
    NC_MosiInfoData* d_ = nullptr;
};

// Iterators over a snapshot, deleted by the caller: `operator()` steps to the next item
// and is false past the last; `key` (and `value`) give the current one.
class NC_MosiInfoIterator {
  public:
    explicit NC_MosiInfoIterator(std::vector<NC_MosiInfo> items) : items_(std::move(items)) {}
    bool operator()() { return ++at_ < static_cast<long>(items_.size()); }
    const NC_MosiInfo& key() const { return items_[at_]; }
    void reset() { at_ = -1; }

  private:
    std::vector<NC_MosiInfo> items_;
    long at_ = -1;
};

class NC_Mosi;

class NC_MosiImpl : public RCObject {
  public:
    static RCPtr<NC_MosiImpl> create(const DataUnit& handle);
    static RCPtr<NC_MosiImpl> create(Morf& runtime_info);
    ~NC_MosiImpl() override = default;

    void update(Morf& runtime_info);
    long severity() const { return severity_; }
    long state_id() const { return state_id_; }
    DataUnit get_req_handle() const { return handle_.copy(); }
    CB_REASON cb_reason() const { return reason_; }
    void set_cb_reason(CB_REASON r) { reason_ = r; }
    NC_MosiInfoIterator* get_mosi_info_iterator() const { return new NC_MosiInfoIterator(infos_); }
    unsigned long num_infos() const { return infos_.size(); }

  private:
    NC_MosiImpl() = default;

    DataUnit handle_;
    CB_REASON reason_ = NC_CB_NONE;
    long severity_ = -1;
    long state_id_ = -1;
    std::vector<NC_MosiInfo> infos_;
};

class NC_Mosi {
  public:
    NC_Mosi() = default;
    explicit NC_Mosi(const DataUnit& handle) : p_(NC_MosiImpl::create(handle)) {}
    explicit NC_Mosi(const RCPtr<NC_MosiImpl>& p) : p_(p) {}
    // Adopts a reference handed out by `ref`.
    explicit NC_Mosi(void* adopted) : p_(adopted) {}

    int operator!() const { return !p_; }
    long severity() const { return p_ ? p_->severity() : -1; }
    long state_id() const { return p_ ? p_->state_id() : -1; }
    DataUnit get_req_handle() const;
    void* ref() const { return p_ ? p_->ref() : nullptr; }
    CB_REASON cb_reason() const { return p_ ? p_->cb_reason() : NC_CB_NONE; }
    void set_cb_reason(CB_REASON r) {
        if (p_) p_->set_cb_reason(r);
    }
    // NCException "Mosi not initialized\n" on an empty handle.
    NC_MosiInfoIterator* get_mosi_info_iterator() const;
    // Asks the request's manager for its runtime information and decodes it.
    void refresh();
    NC_MosiImpl* impl() const { return p_.get(); }

  private:
    RCPtr<NC_MosiImpl> p_;
};

class NC_MosiContainerIterator {
  public:
    explicit NC_MosiContainerIterator(std::vector<std::pair<DataUnit, NC_Mosi>> items)
        : items_(std::move(items)) {}
    bool operator()() { return ++at_ < static_cast<long>(items_.size()); }
    const DataUnit& key() const { return items_[at_].first; }
    const NC_Mosi& value() const { return items_[at_].second; }
    void reset() { at_ = -1; }

  private:
    std::vector<std::pair<DataUnit, NC_Mosi>> items_;
    long at_ = -1;
};

class NC_MosiContainerImpl : public RCObject {
  public:
    static RCPtr<NC_MosiContainerImpl> create(Morf& list, const DataUnit& manager);
    static RCPtr<NC_MosiContainerImpl> create(MorfArray& statuses, const DataUnit& manager);
    ~NC_MosiContainerImpl() override = default;

    void add_nc_requests(MorfArray& statuses, const DataUnit& manager);
    void delete_nc_requests(MorfArray& statuses, const DataUnit& manager);
    NC_Mosi find(const char* handle) const;
    int num_nc_requests() const { return static_cast<int>(requests_.size()); }
    NC_MosiContainerIterator* get_mosi_container_iterator() const;
    void add_callback(Callback& cb, void* data) { callbacks_.add_callback(cb, data); }
    void rm_callback(Callback& cb) { callbacks_.rm_callback(cb); }
    void rm_callback(Callback& cb, void* data) { callbacks_.rm_callback(cb, data); }
    void rm_callbacks() { callbacks_.rm_callbacks(); }
    void add_request_creation_failed_callback(Callback& cb) { failed_.add_callback(cb, nullptr); }
    void remove_request_creation_failed_callback(Callback& cb) { failed_.rm_callback(cb); }
    static char nc_request_status_is_ok(Morf& status);
    void exec_callbacks(NC_Mosi& m, CB_REASON reason);

  private:
    NC_MosiContainerImpl() = default;
    void store(const DataUnit& handle, const NC_Mosi& m);

    std::unordered_map<std::string, NC_Mosi> requests_;
    // Handles in the order they were stored, for the iterator.
    std::vector<std::string> order_;
    CallbackList callbacks_;
    CallbackList failed_;
};

class NC_MosiContainer {
  public:
    NC_MosiContainer() = default;
    NC_MosiContainer(Morf& list, const DataUnit& manager)
        : p_(NC_MosiContainerImpl::create(list, manager)) {}
    NC_MosiContainer(const NC_MosiContainer& o) = default;
    NC_MosiContainer& operator=(const NC_MosiContainer& o) = default;

    int operator!() const { return !p_; }
    void init(Morf& list);
    void add_nc_requests(MorfArray& statuses, const DataUnit& manager);
    void delete_nc_requests(MorfArray& statuses, const DataUnit& manager);
    NC_Mosi find(const char* handle) const { return p_ ? p_->find(handle) : NC_Mosi(); }
    int num_nc_requests() const { return p_ ? p_->num_nc_requests() : 0; }
    // NCException "RequestContainer not initialized\n" on an empty handle.
    NC_MosiContainerIterator* get_mosi_container_iterator() const;
    void add_callback(Callback& cb, void* data) {
        if (p_) p_->add_callback(cb, data);
    }
    void rm_callback(Callback& cb) {
        if (p_) p_->rm_callback(cb);
    }
    void rm_callback(Callback& cb, void* data) {
        if (p_) p_->rm_callback(cb, data);
    }
    void rm_callbacks() {
        if (p_) p_->rm_callbacks();
    }
    void add_request_creation_failed_callback(Callback& cb) {
        if (p_) p_->add_request_creation_failed_callback(cb);
    }
    void remove_request_creation_failed_callback(Callback& cb) {
        if (p_) p_->remove_request_creation_failed_callback(cb);
    }

  private:
    RCPtr<NC_MosiContainerImpl> p_;
};

// Finds the request manager of a handle (client's form); installed by the layer of the
// request managers. Raises NCException when there is none.
using NCMosiRefresher = Morf (*)(const DataUnit& client_handle, const Asn1Value& arg);
void nci_set_mosi_refresher(NCMosiRefresher r);
