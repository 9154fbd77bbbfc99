// Topology-node lists and their elements.
#include "nci/NcApi.h"
#include "nci/NcTopoInfo.h"
#include "nci_helpers.h"

NCTopoInfoElemImpl* NCTopoInfoElemImpl::create() {
    return new NCTopoInfoElemImpl;
}

NCTopoInfoElemImpl* NCTopoInfoElemImpl::create(unsigned long topo_id, const DataUnit& mis) {
    DataUnit name = adjust_local_mis_name(mis);
    auto* b = new NCTopoInfoElemImpl;
    b->topo_id_ = topo_id;
    b->mis_ = name;
    if (topo_id == 0) b->oi_set_.encode_null(TAG_NULL);
    return b;
}

NCTopoInfoElemImpl* NCTopoInfoElemImpl::create(unsigned long topo_id, const DUArray& names,
                                               const DataUnit& mis) {
    DataUnit name = adjust_local_mis_name(mis);
    Asn1Value set;
    // A name that does not parse raises here, before a body exists.
    if (names.size > 0) fdnSet2oiSet(names, set);
    auto* b = new NCTopoInfoElemImpl;
    b->topo_id_ = topo_id;
    b->mis_ = name;
    b->oi_set_ = set;
    return b;
}

void NCTopoInfoElemImpl::destroy(NCTopoInfoElemImpl* body) {
    if (body && --body->count == 0) delete body;
}

DataUnit NCTopoInfoElemImpl::adjust_local_mis_name(const DataUnit& mis) {
    if (mis.size() > 0) return mis.copy();
    return NCReqHandle::platform_mis_name();
}

NCTopoInfoElem& NCTopoInfoElem::operator=(const NCTopoInfoElem& o) {
    if (p_ == o.p_) return *this;
    ++o.p_->count;
    NCTopoInfoElemImpl::destroy(p_);
    p_ = o.p_;
    return *this;
}

void NCTopoInfoListImpl::destroy(NCTopoInfoListImpl* body) {
    if (body && --body->count == 0) delete body;
}

// Appends the element `make` gives; whatever its making raises (the library's refusal or
// the API's error for a name) becomes the reason, and nothing is appended.
template <class Make>
char add_made(std::vector<NCTopoInfoElem>& elems, Make make) {
    try {
        elems.push_back(make());
        return 1;
    } catch (...) {
        nci_error_reason = ncihelp::du(nci_current_text());
        return 0;
    }
}

char NCTopoInfoListImpl::add_topo_info(unsigned long topo_id, const DataUnit& mis) {
    return add_made(elems_, [&] { return NCTopoInfoElem(topo_id, mis); });
}

char NCTopoInfoListImpl::add_topo_info(unsigned long topo_id, DUArray& names, const DataUnit& mis) {
    return add_made(elems_, [&] { return NCTopoInfoElem(topo_id, names, mis); });
}

NCListIterator<NCTopoInfoElem>* NCTopoInfoListImpl::create_iterator() const {
    return new NCListIterator<NCTopoInfoElem>(elems_);
}

NCTopoInfoList& NCTopoInfoList::operator=(const NCTopoInfoList& o) {
    if (p_ == o.p_) return *this;
    ++o.p_->count;
    NCTopoInfoListImpl::destroy(p_);
    p_ = o.p_;
    return *this;
}
