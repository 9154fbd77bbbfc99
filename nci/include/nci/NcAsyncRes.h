// The results of one asynchronous start: for every request handle the start made, the
// topology element it was made for, its status and, when it failed, the reason.
//
//   NCAsyncResDatum          one entry
//   NCAsyncResByMis          the entries of one MIS, in the order they were inserted
//   NCAsyncResImpl           the counted body: the per-MIS results in the order of the
//                            start's MISes
//   NCAsyncRes               a handle sharing the body
//   NCAsyncResByMisIterator  the per-MIS results of an adopted reference
//   NCAsyncResIterator       every entry of an adopted reference, MIS by MIS
//
// The completion callback of a start receives one counted reference (`NCAsyncRes::ref`)
// as its argument. It adopts it by building an NCAsyncResIterator or
// NCAsyncResByMisIterator from it, which releases it when destroyed. A callback that
// builds no iterator must call NCAsyncRes::release with the argument, or the results
// are never freed.
//
// Handles and MIS names are matched in the server's form (strip_nc_obj): a MIS reached
// through a connection hierarchy is found whether a handle names it with or without
// the hierarchy.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "nci/NcTopoInfo.h"

enum NCAsyncReqStatus {
    NC_ASYNC_REQ_NO_OUTCOME = 0,
    NC_ASYNC_REQ_CREATED = 2,
    NC_ASYNC_REQ_FAILED = 3,
};

// The library's empty text, the reason of entries that succeed.
extern const std::string null_string;

// Owns an iterator that a create_iterator operation handed out.
template <class T>
class IteratorPtr {
  public:
    explicit IteratorPtr(T* it) : p_(it) {}
    T& operator*() const { return *p_; }
    T* operator->() const { return p_.get(); }
    T* get() const { return p_.get(); }

  private:
    std::unique_ptr<T> p_;
};

class NCAsyncResDatum {
  public:
    NCAsyncResDatum() = default;
    explicit NCAsyncResDatum(const NCTopoInfoElem& e) : elem_(e) {}

    NCTopoInfoElem get_topo_info() const { return elem_; }
    NCAsyncReqStatus get_status() const { return status_; }
    void set_status(NCAsyncReqStatus s) { status_ = s; }
    const std::string& get_error_reason() const { return reason_; }
    void set_error_reason(const std::string& r) { reason_ = r; }

  private:
    NCTopoInfoElem elem_;
    NCAsyncReqStatus status_ = NC_ASYNC_REQ_NO_OUTCOME;
    std::string reason_;
};

class NCAsyncResByMis {
  public:
    using Entry = std::pair<DataUnit, NCAsyncResDatum>;
    using Iterator = NCListIterator<Entry>;

    static NCAsyncResByMis* create(const DataUnit& mis) { return new NCAsyncResByMis(mis); }

    const DataUnit& get_mis_name() const { return mis_; }
    // A handle already present keeps its entry.
    void insert(const DataUnit& handle, const NCTopoInfoElem& elem);
    // A new iterator over the entries, in insertion order; the caller deletes it.
    Iterator* create_iterator() const;
    bool get_res_datum(const DataUnit& handle, NCAsyncResDatum& out) const;
    void update_res_datum(const DataUnit& handle, const NCAsyncResDatum& d);
    bool get_request_status(const DataUnit& handle, NCAsyncReqStatus& out) const;
    // Raises NCException "Setting the status of a non-existent request handle<handle>"
    // for a handle it does not hold. The reason is kept only with status 3.
    void set_request_status(const DataUnit& handle, NCAsyncReqStatus s, const std::string& why);
    size_t entries() const { return order_.size(); }
    static unsigned hash_request_handle(const DataUnit& handle);

  private:
    explicit NCAsyncResByMis(const DataUnit& mis) : mis_(mis.copy()) {}
    static std::string key(const DataUnit& handle);

    DataUnit mis_;
    std::unordered_map<std::string, Entry> map_;
    std::vector<std::string> order_;
};

class NCAsyncResImpl {
  public:
    static NCAsyncResImpl* create() { return new NCAsyncResImpl; }
    // Drops one reference; the last deletes the body and its per-MIS results.
    static void destroy(NCAsyncResImpl* body);
    ~NCAsyncResImpl();

    // Takes ownership.
    void add_res_by_mis(NCAsyncResByMis* r) { by_mis_.push_back(r); }
    // Raises NCException "No such request launch (<handle>) was made" when no MIS of
    // the results is the handle's, and the per-MIS result's exception when that MIS
    // does not hold the handle.
    void set_request_status(const DataUnit& handle, NCAsyncReqStatus s, const std::string& why);
    // True when the per-MIS result is of the MIS named by the C string (both in the
    // server's form).
    static bool match(const NCAsyncResByMis* r, const void* mis);
    const std::vector<NCAsyncResByMis*>& by_mis() const { return by_mis_; }

    int count = 1;

  private:
    NCAsyncResImpl() = default;
    std::vector<NCAsyncResByMis*> by_mis_;
};

class NCAsyncRes {
  public:
    NCAsyncRes() : p_(NCAsyncResImpl::create()) {}
    // Adopts the body's reference: none is added.
    explicit NCAsyncRes(NCAsyncResImpl* adopted) : p_(adopted) {}
    NCAsyncRes(const NCAsyncRes& o) : p_(o.p_) { ++p_->count; }
    NCAsyncRes& operator=(const NCAsyncRes& o);
    ~NCAsyncRes() { NCAsyncResImpl::destroy(p_); }

    void add_res_by_mis(NCAsyncResByMis* r) { p_->add_res_by_mis(r); }
    void set_request_status(const DataUnit& handle, NCAsyncReqStatus s, const std::string& why) {
        p_->set_request_status(handle, s, why);
    }
    // One more reference, as the body's address (untagged).
    void* ref() {
        ++p_->count;
        return p_;
    }
    // Gives back a reference that `ref` handed out (null: nothing).
    static void release(void* ref) { NCAsyncResImpl::destroy(static_cast<NCAsyncResImpl*>(ref)); }
    NCAsyncResImpl* impl() const { return p_; }

  private:
    NCAsyncResImpl* p_;
};

class NCAsyncResByMisIterator {
  public:
    // Adopts the reference (null: no results).
    explicit NCAsyncResByMisIterator(void* ref) : res_(static_cast<NCAsyncResImpl*>(ref)) {}
    virtual ~NCAsyncResByMisIterator() { NCAsyncResImpl::destroy(res_); }
    NCAsyncResByMisIterator(const NCAsyncResByMisIterator&) = delete;
    NCAsyncResByMisIterator& operator=(const NCAsyncResByMisIterator&) = delete;

    // The next per-MIS result; null when none is left.
    NCAsyncResByMis* operator()();

  protected:
    NCAsyncResImpl* res_;
    size_t next_ = 0;
};

class NCAsyncResIterator : public NCAsyncResByMisIterator {
  public:
    explicit NCAsyncResIterator(void* ref);

    // Steps to the next entry; false past the last, and from then on.
    bool operator++();
    const DataUnit& get_req_handle() const { return handle_; }
    NCAsyncReqStatus get_req_status() const { return datum_.get_status(); }
    const std::string& get_error_reason() const { return datum_.get_error_reason(); }
    NCTopoInfoElem get_topo_info() const { return datum_.get_topo_info(); }
    // A new iterator over the current MIS's entries; null when there is none.
    NCAsyncResByMis::Iterator* get_res_datum_iterator() const;

  private:
    NCAsyncResByMis* current_ = nullptr;
    std::unique_ptr<NCAsyncResByMis::Iterator> entries_;
    DataUnit handle_;
    NCAsyncResDatum datum_;
};
