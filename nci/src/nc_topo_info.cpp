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

// Appends the element `make` gives and returns 1. Whatever its making raises leaves the
// list as it was and leaves as NCException: the library's own refusal as it stands (its
// reason already in nci_error_reason), the API's error for a name with its text, which
// becomes the reason too.
template <class Make>
char add_made(std::vector<NCTopoInfoElem>& elems, Make make) {
    NciCalled called("NCTopoInfoList::add_topo_info");
    try {
        elems.push_back(make());
    } catch (const NCException&) {
        throw;
    } catch (...) {
        const std::string why = nci_current_text();
        nci_error_reason = ncihelp::du(why);
        throw NCException(why.c_str());
    }
    return 1;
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
