// The places an asynchronous start runs its template on:
//
//   NCTopoInfoElem   one place: a MIS and a topology node id, or an explicit set of
//                    managed objects (id 0 and no names: neither)
//   NCTopoInfoList   the places in the order they were added
//
// Both are handles over bodies they count by hand: copies share the body, so elements
// added through one copy of a list, and object sets stored through one copy of an
// element, are seen through every copy. The object set is either without value (the
// node's set is still to be fetched), NULL (no node and no objects) or a SET of object
// instances.
#pragma once

#include <utility>
#include <vector>

#include "pmi/AETGlobals.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"

// A snapshot iterator of the library's lists, deleted by the caller: `operator()` steps
// to the next item and is false past the last; `key` gives the current one.
template <class T>
class NCListIterator {
  public:
    explicit NCListIterator(std::vector<T> items) : items_(std::move(items)) {}
    bool operator()() { return ++at_ < static_cast<long>(items_.size()); }
    const T& key() const { return items_[at_]; }
    void reset() { at_ = -1; }

  private:
    std::vector<T> items_;
    long at_ = -1;
};

class NCTopoInfoElemImpl {
  public:
    static NCTopoInfoElemImpl* create();
    static NCTopoInfoElemImpl* create(unsigned long topo_id, const DataUnit& mis);
    static NCTopoInfoElemImpl* create(unsigned long topo_id, const DUArray& names,
                                      const DataUnit& mis);
    static void destroy(NCTopoInfoElemImpl* body);

    unsigned long get_topo_id() const { return topo_id_; }
    const DataUnit& get_mis_name() const { return mis_; }
    Asn1Value& get_oi_set() { return oi_set_; }
    void set_oi_set(Asn1Value& set) { oi_set_ = set; }

    // An empty name is the library platform's MIS; raises NCException "Corrupt mis_fdn
    // %s." (also left in nci_error_reason) when that cannot be read from its object name.
    static DataUnit adjust_local_mis_name(const DataUnit& mis);

    int count = 1;

  private:
    NCTopoInfoElemImpl() = default;

    unsigned long topo_id_ = 0;
    Asn1Value oi_set_;
    DataUnit mis_;
};

class NCTopoInfoElem {
  public:
    NCTopoInfoElem() : p_(NCTopoInfoElemImpl::create()) {}
    NCTopoInfoElem(unsigned long topo_id, const DataUnit& mis)
        : p_(NCTopoInfoElemImpl::create(topo_id, mis)) {}
    NCTopoInfoElem(unsigned long topo_id, const DUArray& names, const DataUnit& mis)
        : p_(NCTopoInfoElemImpl::create(topo_id, names, mis)) {}
    NCTopoInfoElem(const NCTopoInfoElem& o) : p_(o.p_) { ++p_->count; }
    NCTopoInfoElem& operator=(const NCTopoInfoElem& o);
    ~NCTopoInfoElem() { NCTopoInfoElemImpl::destroy(p_); }

    // 1 when both share one body.
    int operator==(const NCTopoInfoElem& o) const { return p_ == o.p_; }
    unsigned long get_topo_id() const { return p_->get_topo_id(); }
    const DataUnit& get_mis_name() const { return p_->get_mis_name(); }
    Asn1Value& get_oi_set() { return p_->get_oi_set(); }
    void set_oi_set(Asn1Value& set) { p_->set_oi_set(set); }

  private:
    NCTopoInfoElemImpl* p_;
};

class NCTopoInfoListImpl {
  public:
    static NCTopoInfoListImpl* create() { return new NCTopoInfoListImpl; }
    static void destroy(NCTopoInfoListImpl* body);

    char add_topo_info(unsigned long topo_id, const DataUnit& mis);
    char add_topo_info(unsigned long topo_id, DUArray& names, const DataUnit& mis);
    NCListIterator<NCTopoInfoElem>* create_iterator() const;
    size_t entries() const { return elems_.size(); }

    int count = 1;

  private:
    NCTopoInfoListImpl() = default;
    std::vector<NCTopoInfoElem> elems_;
};

class NCTopoInfoList {
  public:
    NCTopoInfoList() : p_(NCTopoInfoListImpl::create()) {}
    NCTopoInfoList(const NCTopoInfoList& o) : p_(o.p_) { ++p_->count; }
    NCTopoInfoList& operator=(const NCTopoInfoList& o);
    ~NCTopoInfoList() { NCTopoInfoListImpl::destroy(p_); }

    // Both return 1. A failure (before nci_init, a local MIS named by the empty text; a
    // platform name without ":"; a name that does not parse) raises NCException with the
    // reason, which nci_error_reason holds too, and appends nothing.
    char add_topo_info(unsigned long topo_id, const DataUnit& mis) {
        return p_->add_topo_info(topo_id, mis);
    }
    char add_topo_info(unsigned long topo_id, DUArray& names, const DataUnit& mis) {
        return p_->add_topo_info(topo_id, names, mis);
    }
    // A new iterator, first added first; the caller deletes it.
    NCListIterator<NCTopoInfoElem>* create_iterator() const { return p_->create_iterator(); }
    size_t entries() const { return p_->entries(); }

  private:
    NCTopoInfoListImpl* p_;
};
