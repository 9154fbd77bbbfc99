// Schema queries over the repository, with the two name-binding caches.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "meta_internal.h"
#include "mis/MdrAccess.h"
#include "mis/MdrSubr.h"
#include "mis/OCProcessedInfo.h"

namespace {
constexpr const char* kMdrFile = "../meta/mdr_subr";

using ElementTable = std::unordered_map<std::string, SubordOcElement*>;

// Superior class to its subordinates (kind 1), subordinate class to its bindings (kind 2),
// and the elements of each kind in the order they were made.
ElementTable& subord_table() {
    static auto* t = new ElementTable;
    return *t;
}
ElementTable& nb_table() {
    static auto* t = new ElementTable;
    return *t;
}
SubordOcElementQueue& subord_elems() {
    static auto* q = new SubordOcElementQueue;
    return *q;
}
SubordOcElementQueue& nb_elems() {
    static auto* q = new SubordOcElementQueue;
    return *q;
}

// A temporary set of result pairs: a pair stored under a key already present replaces
// it (in place).
class OidPairs {
  public:
    void put(const Oid& key, const Oid& value) {
        auto [it, fresh] = index_.emplace(std::string(oid_key(key)), pairs_.size());
        if (fresh)
            pairs_.emplace_back(key, value);
        else
            pairs_[it->second].second = value;
    }
    // Writes the keys into one list and the values into the other.
    bool fill(OidArray& keys, OidArray& values) const {
        if (!keys.alloc(pairs_.size()) || !values.alloc(pairs_.size())) return false;
        for (size_t i = 0; i < pairs_.size(); ++i) {
            keys[i] = pairs_[i].first;
            values[i] = pairs_[i].second;
        }
        return true;
    }

  private:
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::pair<Oid, Oid>> pairs_;
};

// The entry a reference of a name binding names: by (document, label) when the
// reference names a document, else by the binding's OID field.
template <class K>
K* resolve(const InfoReference& ref, const Oid& oid) {
    if (ref.doc_name()) return K::retrieve(ref.doc_name(), mdr::s(ref.label_name()));
    return K::retrieve(oid);
}

// The classes and the naming attribute a binding's references name; false when one of
// them is not in the repository (such a binding is passed over).
bool resolve_ends(const NBRepository& nb, OCRepository*& sup, OCRepository*& inf,
                  AttributeRepository*& nm) {
    sup = resolve<OCRepository>(nb.superior, nb.superior_oc);
    if (!sup) return false;
    inf = resolve<OCRepository>(nb.inferior, nb.inferior_oc);
    if (!inf) return false;
    nm = resolve<AttributeRepository>(nb.naming, nb.naming_attr);
    return nm != nullptr;
}

// Whether classes derive from one class, remembered across the classes of one walk so
// that walking every class costs one pass over the DERIVED FROM graph, however deep it
// is. The answers are those of is_subclass_of: 1 derives, 0 does not, -1 the walk fails
// (a superclass missing, or a cycle).
class DerivesFrom {
  public:
    explicit DerivesFrom(const Oid& target) : target_(target) {}

    int of(OCRepository* start) {
        auto known = memo_.find(start);
        if (known != memo_.end()) return known->second;
        struct Frame {
            OCRepository* oc;
            InfoRepository* next;
        };
        std::vector<Frame> path{{start, start->ocinfo.fiq()}};
        memo_[start] = kWalking;
        while (!path.empty()) {
            Frame& f = path.back();
            if (!f.next) {
                memo_[f.oc] = 0;
                path.pop_back();
                continue;
            }
            InfoRepository* r = f.next;
            f.next = f.oc->ocinfo.niq(r);
            OCRepository* sup = OCRepository::retrieve(r->doc_name(), r->label_name());
            if (!sup) return settle(path, -1);
            if (sup->oid_value() == target_) return settle(path, 1);
            auto it = memo_.find(sup);
            if (it == memo_.end()) {
                memo_[sup] = kWalking;
                path.push_back({sup, sup->ocinfo.fiq()});
                continue;
            }
            if (it->second == kWalking) return settle(path, -1);  // a cycle
            if (it->second != 0) return settle(path, it->second);
        }
        return memo_[start];
    }

  private:
    static constexpr int kWalking = 2;

    // Every class on the path shares the answer of the class it reached.
    template <class Path>
    int settle(const Path& path, int answer) {
        for (const auto& f : path) memo_[f.oc] = answer;
        return answer;
    }

    Oid target_;
    std::unordered_map<const OCRepository*, int> memo_;
};

NBRepository* binding_at(size_t i) {
    return static_cast<NBRepository*>(NBRepository::_hash().at(i));
}

void empty_lists(OidArray& a, OidArray& b) {
    a.alloc(0);
    b.alloc(0);
}

bool copy_relations(const SubordOcElement& elem, OidArray& firsts, OidArray& seconds) {
    unsigned n = static_cast<unsigned>(elem.relations.nmq());
    if (!firsts.alloc(n) || !seconds.alloc(n)) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    unsigned i = 0;
    for (SubordOc* r = elem.relations.fiq(); r; r = elem.relations.niq(r), ++i) {
        firsts[i] = r->first;
        seconds[i] = r->second;
    }
    return true;
}
}  // namespace

RepTime SubordOcElement::last_update{0, 0};
char MdrSubr::firsttime = 1;

SubordOcElement::SubordOcElement(const Oid& oc, SubType kind) : oc(oc), kind(kind) {
    if (kind == SUBORD) {
        subord_table()[std::string(oid_key(oc))] = this;
        subord_elems().enq(this);
    } else if (kind == NB) {
        nb_table()[std::string(oid_key(oc))] = this;
        nb_elems().enq(this);
    }
}

SubordOcElement::~SubordOcElement() {
    mdr::drain(relations);
    ElementTable* t = kind == SUBORD ? &subord_table() : kind == NB ? &nb_table() : nullptr;
    if (!t) return;
    auto it = t->find(std::string(oid_key(oc)));
    if (it != t->end() && it->second == this) t->erase(it);
    (kind == SUBORD ? subord_elems() : nb_elems()).exq(this);
}

SubordOcElement* MdrSubr::element(const Oid& oc, SubordOcElement::SubType kind) {
    ElementTable& t = kind == SubordOcElement::SUBORD ? subord_table() : nb_table();
    auto it = t.find(std::string(oid_key(oc)));
    return it == t.end() ? nullptr : it->second;
}

char MdrSubr::recent(const RepTime& a, const RepTime& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

namespace {
// Rebuilds when the caches were never built or a class, binding or attribute entry was
// made since; false (with an error raised) when the rebuild failed.
bool fresh_caches() {
    const RepTime& built = SubordOcElement::last_update;
    if (MdrSubr::firsttime || MdrSubr::recent(OCRepository::last_update(), built) ||
        MdrSubr::recent(NBRepository::last_update(), built) ||
        MdrSubr::recent(AttributeRepository::last_update(), built)) {
        if (!MdrSubr::update_subord_oc()) {
            MDR_FAILED(InvalidX, "update_subord_oc()");
            return false;
        }
    }
    return true;
}
}  // namespace

char MdrSubr::update_subord_oc() {
    while (SubordOcElement* e = subord_elems().fiq()) delete e;
    while (SubordOcElement* e = nb_elems().fiq()) delete e;
    try {
        OidRepository_hash& nbs = NBRepository::_hash();
        for (size_t i = 0; i < nbs.entries(); ++i) {
            NBRepository* nb = binding_at(i);
            OCRepository *sup, *inf;
            AttributeRepository* nm;
            if (!resolve_ends(*nb, sup, inf, nm)) continue;
            SubordOcElement* se = element(sup->oid_value(), SubordOcElement::SUBORD);
            if (!se) se = new SubordOcElement(sup->oid_value(), SubordOcElement::SUBORD);
            se->relations.enq(new SubordOc(inf->oid_value(), nb->oid_value()));
            SubordOcElement* ne = element(inf->oid_value(), SubordOcElement::NB);
            if (!ne) ne = new SubordOcElement(inf->oid_value(), SubordOcElement::NB);
            ne->relations.enq(new SubordOc(nb->oid_value(), nm->oid_value()));
        }
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        return 0;
    }
    Repository::gettimeofday(&SubordOcElement::last_update);
    firsttime = 0;
    return 1;
}

char MdrSubr::get_subord_oc(const Oid& oc, OidArray& subord_list, OidArray& nb_list) {
    if (!fresh_caches()) return 0;
    return cached_subord_oc(oc, subord_list, nb_list);
}

char MdrSubr::get_nb(const Oid& oc, OidArray& nb_list, OidArray& nm_list) {
    if (!fresh_caches()) return 0;
    return cached_nb(oc, nb_list, nm_list);
}

char MdrSubr::cached_subord_oc(const Oid& oc, OidArray& subord_list, OidArray& nb_list) {
    SubordOcElement* elem = element(oc, SubordOcElement::SUBORD);
    // An element left without relations by a failed rebuild counts as missing.
    if (!elem || !elem->relations.fiq()) {
        MDR_FAILED(InvalidX, "elem");
        return 0;
    }
    return copy_relations(*elem, subord_list, nb_list) ? 1 : 0;
}

char MdrSubr::cached_nb(const Oid& oc, OidArray& nb_list, OidArray& nm_list) {
    SubordOcElement* elem = element(oc, SubordOcElement::NB);
    if (elem && elem->relations.fiq()) return copy_relations(*elem, nb_list, nm_list) ? 1 : 0;
    if (!get_derived_sup_nb(oc, nb_list, nm_list)) {
        MDR_FAILED(InvalidX, "get_derived_sup_nb(oc, nb_list, nm_list)");
        return 0;
    }
    if (nb_list.size == 0) {
        MDR_FAILED(InvalidX, "nb_list.size");
        return 0;
    }
    return 1;
}

namespace {
OCProcessedInfo* processed_info_of(const Oid& oc) {
    OCRepository* r = OCRepository::retrieve(oc);
    if (!r) {
        MDR_FAILED(InvalidX, "r");
        return nullptr;
    }
    OCProcessedInfo* ocp = r->get_processed_info();
    if (!ocp) MDR_FAILED(InvalidX, "ocp = r->get_processed_info()");
    return ocp;
}
}  // namespace

char MdrSubr::get_attr(const Oid& oc, OidArray& attr_list, char mandatory_only) {
    OCProcessedInfo* ocp = processed_info_of(oc);
    if (!ocp) return 0;
    RWTPtrSlist<AttributeInfoRepository>& list =
        mandatory_only ? ocp->mandatory_attributes() : ocp->attributes();
    if (!attr_list.alloc(list.entries())) {
        mdr_raise(new ResourceLimX);
        return 0;
    }
    unsigned i = 0;
    for (AttributeInfoRepository* air : list) {
        if (!air->get_oid(attr_list[i++])) {
            MDR_FAILED(InvalidX, "air->get_oid(attr_list[i++])");
            return 0;
        }
    }
    return 1;
}

char MdrSubr::get_all_attr(const Oid& oc, OidArray& attr_list) {
    return get_attr(oc, attr_list, 0);
}

char MdrSubr::get_manda_attr(const Oid& oc, OidArray& attr_list) {
    return get_attr(oc, attr_list, 1);
}

char MdrSubr::get_actions(const Oid& oc, OidArray& action_list) {
    OCProcessedInfo* ocp = processed_info_of(oc);
    if (!ocp) return 0;
    RWTPtrSlist<ActionInfoRepository>& list = ocp->actions();
    if (!action_list.alloc(list.entries())) {
        mdr_raise(new ResourceLimX);
        return 0;
    }
    unsigned i = 0;
    for (ActionInfoRepository* air : list) {
        LabelRepositoryElem* le = nullptr;
        ActionRepository* ar = ActionRepository::retrieve(air->doc_name(), air->label_name(), le);
        if (!ar) {
            MDR_FAILED(InvalidX,
                       "ar=ActionRepository::retrieve(air->doc_name(), air->label_name(),le)");
            return 0;
        }
        action_list[i++] = ar->oid_value();
    }
    return 1;
}

char MdrSubr::get_all_oc(OidArray& oc_list) {
    OidRepository_hash& classes = OCRepository::_hash();
    size_t n = classes.entries();
    if (!oc_list.alloc(n)) {
        mdr_raise(new ResourceLimX);
        return 0;
    }
    for (size_t i = 0; i < n; ++i) oc_list[i] = classes.at(i)->oid_value();
    return 1;
}

char MdrSubr::validate_oc(const Oid& oc) {
    PMIException frame;
    OidArray attr_list;
    if (!get_attr(oc, attr_list, 0)) MDR_FAILED(InvalidX, "get_attr(oc, attr_list, FALSE)");
    if (static_cast<ExceptionValue>(frame) != NoException) {
        mdr_reraise(frame);
        return 0;
    }
    return 1;
}

char MdrSubr::is_attr_in_oc(const Oid& oc, const Oid& attr, char& answer) {
    OidArray attr_list;
    if (!get_all_attr(oc, attr_list)) {
        MDR_FAILED(ProcessFailX, "MdrSubr::get_all_attr(oc, attr_list)");
        return 0;
    }
    if (attr_list.size == 0) {
        answer = 0;
        // Replaces whatever is pending: the caller learns that the class has no
        // attributes at all.
        PMIException::top()->set(new ProcessFailX);
        return 0;
    }
    answer = 0;
    for (const Oid& a : attr_list) {
        if (a == attr) {
            answer = 1;
            break;
        }
    }
    return 1;
}

namespace {
// Whether a binding that names class `named` (as its superior or its inferior) serves
// ocr: ocr is that class, or derives from it and the binding takes derived classes on
// that side (`derived`). -1 with an error raised when the derivation walk fails.
int binding_serves(const OCRepository& ocr, const Oid& named, bool derived) {
    char answer = 0;
    if (!is_subclass_of(ocr, named, answer)) {
        MDR_FAILED(InvalidX, "is_subclass_of(ocr, named, answer)");
        return -1;
    }
    return named == ocr.oid_value() || (answer && derived) ? 1 : 0;
}

// A query of MdrSubr (`name`) over every name binding for the class oc: visit(ocr, nb,
// pairs) files the pairs one binding gives and answers false once it raised. The lists
// get the pairs; a failed query prints its line on mdr_info, empties both lists and
// answers 0 with nothing passed on.
template <class Visit>
char binding_query(const char* name, const Oid& oc, OidArray& firsts, OidArray& seconds,
                   Visit visit) {
    OCRepository* ocr = OCRepository::retrieve(oc);
    if (!ocr) return 0;
    PMIException frame;
    try {
        OidPairs pairs;
        OidRepository_hash& nbs = NBRepository::_hash();
        for (size_t i = 0; i < nbs.entries() && !mdr_pending(); ++i)
            if (!visit(*ocr, *binding_at(i), pairs)) break;
        if (!mdr_pending() && !pairs.fill(firsts, seconds)) mdr_raise(new ResourceLimX);
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
    }
    if (static_cast<ExceptionValue>(frame) != NoException) {
        mdr_info.print("exception in MdrSubr::%s()\n", name);
        empty_lists(firsts, seconds);
        return 0;
    }
    return 1;
}
}  // namespace

char MdrSubr::get_derived_sup_nb(const Oid& oc, OidArray& nb_list, OidArray& nm_list) {
    auto visit = [](const OCRepository& ocr, NBRepository& nb, OidPairs& pairs) {
        OCRepository* inf = resolve<OCRepository>(nb.inferior, nb.inferior_oc);
        if (!inf) return true;
        AttributeRepository* nm = resolve<AttributeRepository>(nb.naming, nb.naming_attr);
        if (!nm) return true;
        int serves = binding_serves(ocr, inf->oid_value(), nb.props & NBP_INFERIOR_DERIVED_CLASSES);
        if (serves < 0) return false;
        if (serves) pairs.put(nb.oid_value(), nm->oid_value());
        return true;
    };
    return binding_query("get_derived_sup_nb", oc, nb_list, nm_list, visit);
}

char MdrSubr::get_derived_sub_nb(const Oid& oc, OidArray& subord_list, OidArray& nb_list) {
    auto visit = [](const OCRepository& ocr, NBRepository& nb, OidPairs& pairs) {
        OCRepository *sup, *inf;
        AttributeRepository* nm;
        if (!resolve_ends(nb, sup, inf, nm)) return true;
        int serves = binding_serves(ocr, sup->oid_value(), nb.props & NBP_SUPERIOR_DERIVED_CLASSES);
        if (serves < 0) return false;
        if (!serves) return true;
        const Oid& oid_inf = inf->oid_value();
        if (!(nb.props & NBP_INFERIOR_DERIVED_CLASSES)) {
            pairs.put(oid_inf, nb.oid_value());
            return true;
        }
        // A class whose own walk fails is only left out.
        DerivesFrom derives(oid_inf);
        OidRepository_hash& classes = OCRepository::_hash();
        for (size_t c = 0; c < classes.entries(); ++c) {
            auto* ocr1 = static_cast<OCRepository*>(classes.at(c));
            if (ocr1->oid_value() == oid_inf || derives.of(ocr1) == 1)
                pairs.put(ocr1->oid_value(), nb.oid_value());
        }
        return true;
    };
    return binding_query("get_derived_sub_nb", oc, subord_list, nb_list, visit);
}
