// Local classes: the package order in which instances record their packages.
#include <algorithm>

#include "mis/LocalMOC.h"
#include "mis/mis_cat.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

LocalMOC::LocalMOC(const Oid& cls, const U32PackageInfoDict& p, const OidAttributeInfoDict& a,
                   const OidAttributeGroupInfoDict& g, const OidActionInfoDict& x, char flag)
    : ManagedObjectClass(cls, flag), packages(p), attrs(a), groups(g), actions(x) {
    ok_ = compute_pkg();
}

LocalMOC::~LocalMOC() {}

bool LocalMOC::compute_pkg() {
    pkg_pos_.assign(packages.count, 0xFFFFFFFFu);
    pkg_sorted_.clear();
    std::vector<uint32_t> with_id;
    for (uint32_t i = 0; i < packages.count; ++i)
        if (packages.elems[i].oid.size() > 0) with_id.push_back(i);
    std::stable_sort(with_id.begin(), with_id.end(), [&](uint32_t x, uint32_t y) {
        return cmpOid(&packages.elems[x].oid, &packages.elems[y].oid) < 0;
    });
    bool dup = false;
    for (size_t k = 1; k < with_id.size(); ++k)
        if (packages.elems[with_id[k - 1]].oid == packages.elems[with_id[k]].oid) dup = true;
    if (dup) {
        char text[1024] = "?";
        class_oid().format(text, sizeof text);
        oam_error.print("%s%s\n", vx_mis_cat_text(360), text);
        pobj_raise(new ProcessFailX("Failed \"unique package identifiers\" in %s line %d", __FILE__,
                                    __LINE__));
        return false;
    }
    pkg_sorted_ = with_id;
    for (size_t k = 0; k < with_id.size(); ++k) pkg_pos_[with_id[k]] = uint32_t(k);
    return true;
}

long LocalMOC::pkg_position(uint32_t index) const {
    if (index >= pkg_pos_.size() || pkg_pos_[index] == 0xFFFFFFFFu) return -1;
    return long(pkg_pos_[index]);
}

bool LocalMOC::canon_pkginfo(const DataUnit& in, DataUnit& out) const {
    std::vector<unsigned char> canon(pkg_sorted_.size(), 0);
    const unsigned char* p = in;
    for (size_t i = 0; i < in.size() && i < pkg_pos_.size(); ++i)
        if (p[i] && pkg_pos_[i] != 0xFFFFFFFFu) canon[pkg_pos_[i]] = 1;
    out = DataUnit(canon.size(), canon.data());
    return true;
}
