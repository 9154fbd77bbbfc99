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
#define MDR_FILE "../meta/mdr_subr"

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

// A name binding whose classes and naming attribute resolve; `superior` stays null when
// the walk did not ask for it.
struct ResolvedBinding {
    NBRepository* nb;
    OCRepository* superior;
    OCRepository* inferior;
    AttributeRepository* naming;
};

// Calls `visit` for every name binding whose inferior class, naming attribute and (when
// `with_superior`) superior class resolve, until it answers false; a walk that
// `stops_when_pending` also ends as soon as an exception is pending.
template <class Visit>
void each_resolved_binding(bool with_superior, bool stops_when_pending, Visit visit) {
    OidRepository_hash& nbs = NBRepository::_hash();
    for (size_t i = 0; i < nbs.entries() && !(stops_when_pending && mdr_pending()); ++i) {
        ResolvedBinding b{binding_at(i), nullptr, nullptr, nullptr};
        if (with_superior) {
            b.superior = resolve<OCRepository>(b.nb->superior, b.nb->superior_oc);
            if (!b.superior) continue;
        }
        b.inferior = resolve<OCRepository>(b.nb->inferior, b.nb->inferior_oc);
        if (!b.inferior) continue;
        b.naming = resolve<AttributeRepository>(b.nb->naming, b.nb->naming_attr);
        if (!b.naming) continue;
        if (!visit(b)) break;
    }
}

// Runs `put` under an exception frame of its own and fills the two lists from the pairs
// it put; on a failure the lists are emptied and the failure traced under `query`.
template <class Put>
char collect_pairs(const char* query, OidArray& firsts, OidArray& seconds, Put put) {
    PMIException frame;
    try {
        OidPairs pairs;
        put(pairs);
        if (!mdr_pending() && !pairs.fill(firsts, seconds)) mdr_raise(new ResourceLimX);
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
    }
    if (static_cast<ExceptionValue>(frame) != NoException) {
        mdr_info.print("exception in MdrSubr::%s()\n", query);
        empty_lists(firsts, seconds);
        return 0;
    }
    return 1;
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
        each_resolved_binding(true, false, [](const ResolvedBinding& b) {
            const Oid& sup = b.superior->oid_value();
            const Oid& inf = b.inferior->oid_value();
            SubordOcElement* se = element(sup, SubordOcElement::SUBORD);
            if (!se) se = new SubordOcElement(sup, SubordOcElement::SUBORD);
            se->relations.enq(new SubordOc(inf, b.nb->oid_value()));
            SubordOcElement* ne = element(inf, SubordOcElement::NB);
            if (!ne) ne = new SubordOcElement(inf, SubordOcElement::NB);
            ne->relations.enq(new SubordOc(b.nb->oid_value(), b.naming->oid_value()));
            return true;
        });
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

char MdrSubr::get_derived_sup_nb(const Oid& oc, OidArray& nb_list, OidArray& nm_list) {
    OCRepository* ocr = OCRepository::retrieve(oc);
    if (!ocr) return 0;
    return collect_pairs("get_derived_sup_nb", nb_list, nm_list, [&](OidPairs& pairs) {
        each_resolved_binding(false, true, [&](const ResolvedBinding& b) {
            const Oid& oid = b.inferior->oid_value();
            char answer = 0;
            if (!is_subclass_of(*ocr, oid, answer)) {
                MDR_FAILED(InvalidX, "is_subclass_of(*ocr, oid, answer)");
                return false;
            }
            if (oid == ocr->oid_value() || (answer && (b.nb->props & NBP_INFERIOR_DERIVED_CLASSES)))
                pairs.put(b.nb->oid_value(), b.naming->oid_value());
            return true;
        });
    });
}

char MdrSubr::get_derived_sub_nb(const Oid& oc, OidArray& subord_list, OidArray& nb_list) {
    OCRepository* ocr = OCRepository::retrieve(oc);
    if (!ocr) return 0;
    return collect_pairs("get_derived_sub_nb", subord_list, nb_list, [&](OidPairs& pairs) {
        OidRepository_hash& classes = OCRepository::_hash();
        each_resolved_binding(true, true, [&](const ResolvedBinding& b) {
            const Oid& oid_sup = b.superior->oid_value();
            char answer = 0;
            if (!is_subclass_of(*ocr, oid_sup, answer)) {
                MDR_FAILED(InvalidX, "is_subclass_of(*ocr, oid_sup, answer)");
                return false;
            }
            bool applies = oid_sup == ocr->oid_value() ||
                           (answer && (b.nb->props & NBP_SUPERIOR_DERIVED_CLASSES));
            if (!applies) return true;
            const Oid& oid_inf = b.inferior->oid_value();
            if (!(b.nb->props & NBP_INFERIOR_DERIVED_CLASSES)) {
                pairs.put(oid_inf, b.nb->oid_value());
                return true;
            }
            // A class whose own walk fails is only left out.
            DerivesFrom derives(oid_inf);
            for (size_t c = 0; c < classes.entries(); ++c) {
                auto* ocr1 = static_cast<OCRepository*>(classes.at(c));
                bool matches = ocr1->oid_value() == oid_inf || derives.of(ocr1) == 1;
                if (matches) pairs.put(ocr1->oid_value(), b.nb->oid_value());
            }
            return true;
        });
    });
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_FILE
