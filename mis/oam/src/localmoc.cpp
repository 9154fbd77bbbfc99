// Local classes: the package order in which instances record their packages.
#include "mis/LocalMOC.h"

#include <algorithm>

#include "mis/mis_cat.h"
#include "pmi/PMIException.h"
#include "pmi/VXAssert.h"

// Orders a class's packages by identifier and settles what a create request leaves open: which
// packages are present, the starting value of an attribute and the name binding. The constructor
// works out the package order at once and keeps the outcome in ok_; the position and presence-map
// methods read the vectors filled then. The resolve methods share one CreateReqParams, grow its
// status vectors on demand and record their decisions there. Binding selection reads attribute
// values and states from it, and attribute resolution reads back the chosen binding through nbinfo
// and avaix.
LocalMOC::LocalMOC(const Oid& cls, const U32PackageInfoDict& p, const OidAttributeInfoDict& a,
                   const OidAttributeGroupInfoDict& g, const OidActionInfoDict& x, char flag)
    : ManagedObjectClass(cls, flag), packages(p), attrs(a), groups(g), actions(x) {
    ok_ = compute_pkg();
}

LocalMOC::~LocalMOC() {}

// Sorts the indexes of the packages that have an identifier, then inverts that list: pkg_sorted_
// maps position to index, pkg_pos_ index to position. Identifiers 5.9, 5.2 and none give
// pkg_sorted_ {1, 0} and pkg_pos_ {1, 0, 0xFFFFFFFF}. A duplicate identifier raises ProcessFailX
// and leaves no package with a position.
bool LocalMOC::compute_pkg() {
    pkg_pos_.assign(packages.count, 0xFFFFFFFFu);
    pkg_sorted_.clear();
    std::vector<uint32_t> with_id;
    for (uint32_t i = 0; i < packages.count; ++i)
        if (packages.elems[i].oid.size() > 0) with_id.push_back(i);
    // Indexes are sorted rather than the packages themselves, because callers go on addressing
    // packages by table index. Equal identifiers end up side by side, so comparing neighbours
    // finds any duplicate.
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

// Gives -1 for an index past the table, for a package without identifier, and for any index after
// a failed ordering.
long LocalMOC::pkg_position(uint32_t index) const {
    if (index >= pkg_pos_.size() || pkg_pos_[index] == 0xFFFFFFFFu) return -1;
    return long(pkg_pos_[index]);
}

// Turns a map indexed by package into one indexed by position, with any nonzero byte becoming 1.
// With positions {1, 0, none}, input {1, 0, 1} gives {0, 1}. A short input leaves the remaining
// packages absent, and bytes past the table are ignored.
bool LocalMOC::canon_pkginfo(const DataUnit& in, DataUnit& out) const {
    std::vector<unsigned char> canon(pkg_sorted_.size(), 0);
    const unsigned char* p = in;
    for (size_t i = 0; i < in.size() && i < pkg_pos_.size(); ++i)
        if (p[i] && pkg_pos_[i] != 0xFFFFFFFFu) canon[pkg_pos_[i]] = 1;
    out = DataUnit(canon.size(), canon.data());
    return true;
}

// Keeps just the last distinct map, so a copy is made when the contents change: maps A, A, B, A
// cost three copies. An empty map is returned as it came and leaves the kept one alone.
DataUnit LocalMOC::share_pkginfo(const DataUnit& in) const {
    if (in.size() == 0) return in;
    if (!(in == shared_pkginfo_)) shared_pkginfo_ = in.copy();
    return shared_pkginfo_;
}

// ---------------------------------------------------------------------------
// Creation rules

namespace {

// The dotted form of an identifier for a debug line: at most 127 characters, a longer
// one cut with "...".
std::string dotted(const Oid& id) {
    char buf[1024];
    if (!id.format(buf, sizeof buf)) return "?";
    std::string s = buf;
    if (s.size() > 127) s = s.substr(0, 124) + "...";
    return s;
}

bool equal_oid(const Oid& a, const Oid& b) {
    return cmpOid(const_cast<Oid*>(&a), const_cast<Oid*>(&b)) == 0;
}

}  // namespace

// The subtraction relies on lookup answering a pointer into attrs.elems.
long LocalMOC::attr_index(const Oid& id) const {
    const AttributeInfo* a = attrs.lookup(id);
    return a ? long(a - attrs.elems) : -1;
}

// Decides once per request and remembers it in pack_status: 0 undecided, 1 absent, 2 present. A
// package is present if it is mandatory, if one of its attributes has a value, a reference value
// or the mandatory flag, or if lastchance_package says so.
bool LocalMOC::resolve_package(CreateReqParams& params, uint32_t index) {
    if (index >= packages.count) return false;
    if (params.pack_status.size() < packages.count) params.pack_status.resize(packages.count, 0);
    if (params.attr_status.size() < attrs.count) params.attr_status.resize(attrs.count);
    // This reference points into the vector, so the resize above has to come first.
    unsigned char& st = params.pack_status[index];
    if (st != 0) return st == 2;
    const PackageInfo& p = packages.elems[index];
    bool present = p.mandatory != 0;
    for (uint32_t k = 0; !present && k < p.attrs.count; ++k) {
        uint32_t a = p.attrs.elems[k];
        if (a >= attrs.count) continue;
        const AttrStatus& as = params.attr_status[a];
        present = as.val || as.refval || (attrs.elems[a].flags & AP_MANDATORY);
    }
    if (!present) present = lastchance_package(&params, index);
    st = present ? 2 : 1;
    return present;
}

// Takes the first source that applies, in the numbered order below, and marks the attribute
// RESOLVED. If none applies the state returns to WANTED, so a later call may try again.
bool LocalMOC::resolve_attr(CreateReqParams& params, uint32_t i) {
    if (i >= attrs.count) return false;
    if (params.attr_status.size() < attrs.count) params.attr_status.resize(attrs.count);
    const AttributeInfo& info = attrs.elems[i];
    // The order check and the name are for the debug lines alone: made only when those
    // are printed.
    std::string name;
    if (oam_debug.is_on()) {
        Oid id = info.tmpl ? info.tmpl->id : Oid();
        if (i > 0 && attrs.elems[i - 1].tmpl && info.tmpl) {
            Oid prev = attrs.elems[i - 1].tmpl->id;
            int c = cmpOid(&id, &prev);
            if (c <= 0)
                oam_debug.print("resolve_attr: ATTR %d %s ATTR %d!!!\n", int(i),
                                c < 0 ? "LT" : "EQ", int(i - 1));
        }
        name = dotted(id);
    }
    AttrStatus& as = params.attr_status[i];
    bool mandatory = info.flags & AP_MANDATORY;
    switch (as.state) {
        case AttrStatus::RESOLVED:
            oam_debug.print("resolve_attr: attr %s already resolved\n", name.c_str());
            return true;
        // Finding RESOLVING on entry means that resolving this attribute has led back to itself.
        case AttrStatus::RESOLVING:
            oam_debug.print("resolve_attr: attr %s being resolved!!!\n", name.c_str());
            pobj_raise(new ProcessFailX("Failed \"attribute resolved twice\" in %s line %d",
                                        __FILE__, __LINE__));
            return false;
        case AttrStatus::UNWANTED:
            if (!mandatory) {
                oam_debug.print("resolve_attr: attr %s already unwanted\n", name.c_str());
                return false;
            }
            [[fallthrough]];
        case AttrStatus::NOT_CONSIDERED:
            // An optional attribute must be marked WANTED beforehand, or even a supplied value is
            // not considered. A no-create attribute goes on, so that its value can be moved aside
            // below.
            if (!mandatory && !(info.flags & AP_NOCREATE)) {
                as.state = AttrStatus::UNWANTED;
                oam_debug.print("resolve_attr: attr %s presumed unwanted \n", name.c_str());
                return false;
            }
            break;
        default:
            break;
    }
    // Set before lastchance_attr runs, since that hook receives params and could ask for the same
    // attribute again.
    as.state = AttrStatus::RESOLVING;
    auto resolved = [&](const char* how, bool answer) {
        as.state = AttrStatus::RESOLVED;
        oam_debug.print("resolve_attr: attr %s resolved to %s\n", name.c_str(), how);
        return answer;
    };
    // 1. The initial value.
    Asn1Value initial = info.initial_val;
    if (initial) {
        if (!as.val) {
            as.val = initial;
        } else {
            oam_debug.print("resolve_attr: attr %s init conflict\n", name.c_str());
            bool same = false;
            // A comparison that throws counts as a difference; the caught exception is deleted
            // here.
            try {
                same = info.tmpl && info.tmpl->syntax.equivalent(as.val, initial);
            } catch (ExceptionType* e) {
                delete e;
            }
            if (!same) {
                // Settled before the raise, so the attribute is not left RESOLVING. The supplied
                // value stays in val.
                as.state = AttrStatus::RESOLVED;
                pobj_raise(new InvalidX("Failed \"initial value conflict\" in %s line %d", __FILE__,
                                        __LINE__));
                return false;
            }
        }
        return resolved("initial", true);
    }
    // 2. An attribute that takes no value at creation.
    if (info.flags & AP_NOCREATE) {
        as.refval = as.val;
        as.val = Asn1Value();
        return resolved("magical", false);
    }
    // 3. Supplied.
    if (as.val) return resolved("supplied", true);
    // 4. An automatic name.
    if (params.avaix == long(i) && params.nbinfo &&
        (params.nbinfo->flags & NBP_CREATE_WITH_AUTO_NAMING))
        return resolved("autoname", false);
    // 5. From the reference object.
    if (as.refval) {
        as.val = as.refval;
        return resolved("ref", true);
    }
    // 6. The default.
    if (info.default_val) {
        as.val = info.default_val;
        return resolved("default", true);
    }
    // 7. The class's last chance.
    Asn1Value last;
    if (lastchance_attr(&params, i, last) && last) {
        as.val = last;
        as.state = AttrStatus::RESOLVED;
        oam_debug.print("resolve_attr: attr %s resolved by lastchance\n", name.c_str());
        return true;
    }
    oam_debug.print("resolve_attr: attr %s did not resolve\n", name.c_str());
    // resolve_nb_oid reads WANTED without a value as a naming attribute that is missing.
    as.state = AttrStatus::WANTED;
    return false;
}

bool LocalMOC::resolve_nb(CreateReqParams& params) {
    return resolve_nb_oid(params, *this, class_oid());
}

// Searches the bindings of cls, then its superclasses depth first, while oc stays the class being
// created and supplies the attribute indexes. The first binding that passes the checks wins.
bool LocalMOC::resolve_nb_oid(CreateReqParams& params, LocalMOC& oc, const Oid& cls) {
    if (params.attr_status.size() < oc.attrs.count) params.attr_status.resize(oc.attrs.count);
    bool own = equal_oid(cls, oc.class_oid());
    OCRegistry* entry = OCRegistry::retrieve(cls);
    if (!entry) return false;
    NameBindingInfoRef* ref = nb_child_table()->fetch(const_cast<Oid*>(&cls));
    bool stop = false;
    for (NameBindingInfo* nb = ref ? ref->bindings.fiq() : nullptr; nb && !stop;
         nb = ref->bindings.niq(nb)) {
        if (!own && !(nb->flags & NBP_INFERIOR_DERIVED_CLASSES)) continue;
        if (params.sup_oc.size() &&
            !nb->check_sup(params.sup_oc, OCRegistry::retrieve(params.sup_oc))) {
            oam_debug.print("sup_oc didn't match:\n");
            continue;
        }
        long idx = oc.attr_index(nb->naming_attr);
        if (params.naming_attr.size()) {
            if (!equal_oid(nb->naming_attr, params.naming_attr)) {
                oam_debug.print("naming_attr didn't match:\n");
                continue;
            }
            if (idx < 0) {
                params.missing_attr = nb->naming_attr;
                stop = true;
                break;
            }
        } else {
            if (idx < 0) {
                oam_debug.print("naming_attr doesn't exist:\n");
                continue;
            }
            const AttrStatus& as = params.attr_status[idx];
            // Without a value the binding still fits if it allows automatic naming; resolve_attr
            // then answers "autoname" for this index.
            if (!as.val && !(nb->flags & NBP_CREATE_WITH_AUTO_NAMING)) {
                if (as.state == AttrStatus::WANTED) params.missing_attr = nb->naming_attr;
                oam_debug.print("attr %d didn't match.\n", int(idx));
                continue;
            }
        }
        if (!oc.lastchance_nb(&params, nb)) {
            oam_debug.print("nb rejected by lastchance_nb:\n");
            continue;
        }
        if (params.nbinfo) return false;
        params.nbinfo = nb;
        // The request may have named no superior class; from here on it carries the binding's.
        params.sup_oc = nb->superior;
        params.avaix = idx;
        break;
    }
    if (params.nbinfo) return true;
    for (OCRegistryHandle* h = entry->superclasses.fiq(); h; h = entry->superclasses.niq(h))
        if (h->elem && resolve_nb_oid(params, oc, h->elem->oid)) return true;
    // Only the outermost call chooses the error reply, after the superclasses have been tried too.
    if (!own) return false;
    if (params.missing_attr.size())
        params.reply = MessType::MissingAttrVal;
    else if (params.naming_attr.size())
        // The instance is named by an attribute no binding of the class names it by (under
        // that superior): the name breaks the naming rules.
        params.reply = MessType::InvalidOI;
    else if (params.superior_given)
        params.reply = MessType::ClassInstConfl;
    else
        params.reply = MessType::ProcessFailure;
    return false;
}
