// The repository queries of the 3GPP adapter, over the class cache.
#include "MdrSubr.h"

#include <mutex>
#include <string>
#include <vector>

#include "pmi/PMIException.h"

namespace x3gpp {

char MdrSubr::firsttime = 1;
Debug libauxmdr_debug("libauxmdr_debug", 0, stderr);

namespace {

const char* const kSource = "mpa/3gpp/mdr_subr.cpp";

using Guard = std::lock_guard<std::recursive_mutex>;

// The caller's array is sized to the items and then assigned one by one; an empty list gives size
// 0. A refused allocation is thrown as a pointer made by copy(), so whoever catches it has to
// delete it.
template <class A>
void fill(A& array, const std::vector<typename std::remove_reference<decltype(array[0])>::type>& items) {
    if (!array.alloc(items.size())) throw ResourceLimX().copy();
    for (size_t i = 0; i < items.size(); ++i) array[i] = items[i];
}

// The class entry with its class information: made seeded (and its superior bindings
// fetched) when not cached; fetched again when an earlier fetch failed. Null for an
// empty OID that no entry has.
MT_BaseOC* class_with_info(const Oid& oc) {
    MT_BaseOC* c = MT_BaseOC::find_class(oc);
    if (!c) {
        if (oc.size() == 0) return nullptr;
        // The third argument makes the constructor fetch the class information, and the entry goes
        // into the cache only after that. A time-out in the fetch therefore leaves no half-made
        // entry behind.
        c = new (std::nothrow) MT_BaseOC(oc, 0, 1, 0, nullptr);
        if (!c) throw ResourceLimX().copy();
        if (!c->get_mdr_sup_nb())
            throw InvalidX("Failed \"p_oc->get_mdr_sup_nb()\" in %s line %d", kSource, __LINE__).copy();
    }
    if (!c->class_info_resolved()) c->get_class_info();
    // get_class_info returns 1 even after an error answer, which only marks the entry as failed.
    // The flag is read again to tell whether the fetch brought anything.
    if (!c->class_info_resolved()) {
        char text[512] = "?";
        oc.format(text, sizeof text);
        throw ProcessFailX("the class information of %s could not be had from the repository", text).copy();
    }
    return c;
}

std::vector<Oid> attribute_oids(MT_BaseOC& c, bool mandatory_only) {
    std::vector<Oid> out;
    for (int i = 0; i < c.numb_attrs(); ++i) {
        const AttributeInfo& a = c.attr_info(static_cast<unsigned long>(i));
        if (mandatory_only && !(a.props & ATTR_PROP_MANDATORY)) continue;
        out.push_back(a.get_oid());
    }
    return out;
}

// The default or initial value of an attribute, as `get` reads it.
using ValueGetter = char (AttributeInfo::*)(Asn1Value&);

// Every attribute's value of a class, in its attributes' order; a value that cannot be
// had is refused, the call named by `call`.
char all_values(const Oid& oc, Asn1ValueArray& values, ValueGetter get, const char* call) {
    Guard g(mdr_cache_mutex());
    MT_BaseOC* c = class_with_info(oc);
    std::vector<Asn1Value> out;
    for (int i = 0; c && i < c->numb_attrs(); ++i) {
        AttributeInfo& a = c->attr_info(static_cast<unsigned long>(i));
        // The getter writes through a reference, so the slot has to exist first. The caller's
        // array is filled only after the loop, so a value that throws leaves it as it was.
        out.emplace_back();
        if (!(a.*get)(out.back())) throw InvalidX("Failed \"%s\" in %s line %d", call, kSource, __LINE__).copy();
    }
    fill(values, out);
    return 1;
}

// One attribute's value of a cached class; an empty value where the class or the
// attribute is not known.
char attr_value(const Oid& oc, const Oid& attr, Asn1Value& value, ValueGetter get) {
    Guard g(mdr_cache_mutex());
    MT_BaseOC* c = MT_BaseOC::find_class(oc);
    // lookup_attr hands out a const entry, but the getter stores its converted value there, hence
    // the cast. find_class does not ask the repository, so an uncached class counts as unknown.
    auto* a = c ? const_cast<AttributeInfo*>(c->lookup_attr(attr, nullptr, 0)) : nullptr;
    if (!a) {
        // The answer is still 1, just as for a known attribute for which no value was sent;
        // is_attr_in_oc can tell the two apart.
        value = Asn1Value();
        return 1;
    }
    return (a->*get)(value);
}

}  // namespace

// Seconds decide first and microseconds only on a tie: {4, 99999} against {5, 0} gives 0, {5, 10}
// against {5, 9} gives 1, and equal times give 0.
char MdrSubr::recent(const timeval& a, const timeval& b) {
    if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec ? 1 : 0;
    return a.tv_usec > b.tv_usec ? 1 : 0;
}

// Fetches until no cached class lacks its subordinates. With flush set, entries neither seeded nor
// named by a seeded binding go first and return only if a kept class leads to them again.
char MdrSubr::update_subord_oc(char flush) {
    Guard g(mdr_cache_mutex());
    if (flush) {
        // Classes a seeded binding names stay, so that no binding refers to a class gone.
        std::vector<MT_BaseNBI*> kept;
        for (MT_BaseNBI* b : mit_binding_snapshot())
            if (b->being_seeded()) kept.push_back(b);
        // The walk goes over copied OIDs, since deleting a class changes the table; each OID is
        // looked up again before use.
        for (const Oid& o : mit_class_snapshot()) {
            MT_BaseOC* c = MT_BaseOC::find_class(o);
            if (!c) continue;
            bool named = false;
            for (MT_BaseNBI* b : kept) named = named || b->get_sup_class() == c || b->get_sub_class() == c;
            if (c->being_seeded() || named)
                c->enter_subords_in_cache(0);
            else
                delete c;
        }
        // Bindings can go after the classes because a binding's destructor uses its own stored key
        // and does not touch the class pointers, which may already dangle.
        for (MT_BaseNBI* b : mit_binding_snapshot())
            if (!b->being_seeded()) delete b;
    }
    // A fetch can bring in new classes, so this runs in rounds. With only A cached, round one asks
    // A and enters B and C, round two asks those, and a round that queues nothing ends the loop.
    // get_mdr_nb marks a class even after an unusable reply, so no class is queued for ever.
    for (;;) {
        MT_BaseOCElemQueue work;
        for (const Oid& o : mit_class_snapshot()) {
            MT_BaseOC* c = MT_BaseOC::find_class(o);
            if (c && !c->subords_in_cache()) work.enq(new MT_BaseOCElem(c));
        }
        if (!work.fiq()) break;
        while (MT_BaseOCElem* e = work.deq()) {
            // A class a fetch before this one removed is not asked again.
            if (MT_BaseOC::find_class(e->oc->get_id()) == e->oc) e->oc->get_mdr_nb(e->oc->get_behaviour_req());
            delete e;
        }
    }
    return 1;
}

// The arrays run in parallel: naming[i] comes from the binding that puts classes[i] below sup. A
// class bound twice appears twice, and a naming OID is empty until a superior-bindings reply has
// completed its binding.
char MdrSubr::cached_subord_oc(const Oid& sup, OidArray& classes, OidArray& naming) {
    Guard g(mdr_cache_mutex());
    std::vector<Oid> subs, names;
    for (MT_BaseNBI* b : MT_BaseNBI::bindings_below(sup)) {
        subs.push_back(b->inferior_oc());
        names.push_back(b->get_nm_id());
    }
    fill(classes, subs);
    fill(naming, names);
    return 1;
}

// A return of 0 means that the superior is not cached; both arrays are then left untouched, so a
// caller that reuses arrays must clear them.
char MdrSubr::get_subord_ocs(const Oid& sup, OidArray& classes, OidArray& naming) {
    Guard g(mdr_cache_mutex());
    MT_BaseOC* c = MT_BaseOC::find_class(sup);
    if (!c) return 0;
    if (!c->subords_in_cache()) c->get_mdr_nb(c->get_behaviour_req());
    return cached_subord_oc(sup, classes, naming);
}

char MdrSubr::get_subord_nbs(const Oid& sup, OidArray& nbs) {
    Guard g(mdr_cache_mutex());
    std::vector<Oid> out;
    for (MT_BaseNBI* b : MT_BaseNBI::bindings_below(sup)) out.push_back(b->get_id());
    fill(nbs, out);
    return 1;
}

char MdrSubr::get_sup_nbs(const Oid& oc, OidArray& nbs, OidArray& naming) {
    Guard g(mdr_cache_mutex());
    if (!MT_BaseOC::find_class(oc)) return 0;
    std::vector<Oid> ids, names;
    for (MT_BaseNBI* b : mit_binding_snapshot())
        if (b->check_inf(oc, nullptr)) {
            ids.push_back(b->get_id());
            names.push_back(b->get_nm_id());
        }
    fill(nbs, ids);
    fill(naming, names);
    return 1;
}

// Takes the first match in the table's walking order, which is no ranking. A cached class without
// a binding gives 0 and empty arrays, an uncached one 0 and untouched arrays.
char MdrSubr::get_nb(const Oid& oc, OidArray& nbs, OidArray& naming) {
    Guard g(mdr_cache_mutex());
    if (!MT_BaseOC::find_class(oc)) return 0;
    for (MT_BaseNBI* b : mit_binding_snapshot())
        if (b->check_inf(oc, nullptr)) {
            fill(nbs, std::vector<Oid>{b->get_id()});
            fill(naming, std::vector<Oid>{b->get_nm_id()});
            return 1;
        }
    fill(nbs, std::vector<Oid>{});
    fill(naming, std::vector<Oid>{});
    return 0;
}

char MdrSubr::get_first_superior_oc(const Oid& sub, Oid& sup) {
    Guard g(mdr_cache_mutex());
    for (MT_BaseNBI* b : mit_binding_snapshot())
        if (b->get_sub_class()->get_id() == sub) {
            sup = b->get_sup_class()->get_id();
            return 1;
        }
    return 0;
}

char MdrSubr::get_attr(const Oid& oc, OidArray& attrs, char mandatory_only) {
    Guard g(mdr_cache_mutex());
    MT_BaseOC* c = class_with_info(oc);
    fill(attrs, c ? attribute_oids(*c, mandatory_only != 0) : std::vector<Oid>{});
    return 1;
}

char MdrSubr::get_all_def_vals(const Oid& oc, Asn1ValueArray& values) {
    return all_values(oc, values, &AttributeInfo::get_the_def_val, "ainfo->get_the_def_val(def_list[num++])");
}

char MdrSubr::get_all_init_vals(const Oid& oc, Asn1ValueArray& values) {
    return all_values(oc, values, &AttributeInfo::get_the_init_val, "ainfo->get_the_init_val(init_list[num++])");
}

char MdrSubr::get_attr_def_val(const Oid& oc, const Oid& attr, Asn1Value& value) {
    return attr_value(oc, attr, value, &AttributeInfo::get_the_def_val);
}

char MdrSubr::get_attr_init_val(const Oid& oc, const Oid& attr, Asn1Value& value) {
    return attr_value(oc, attr, value, &AttributeInfo::get_the_init_val);
}

// The return value is always 1 and carries nothing; found holds the answer, which is 0 for an
// uncached class too.
char MdrSubr::is_attr_in_oc(const Oid& oc, const Oid& attr, char& found) {
    Guard g(mdr_cache_mutex());
    MT_BaseOC* c = MT_BaseOC::find_class(oc);
    found = c && c->lookup_attr(attr, nullptr, 0) ? 1 : 0;
    return 1;
}

char MdrSubr::validate_oc(const Oid& oc) {
    Guard g(mdr_cache_mutex());
    if (MT_BaseOC::find_class(oc)) return 1;
    MT_BaseOC* c = new (std::nothrow) MT_BaseOC(oc, 0, 1, 0, nullptr);
    if (!c) throw ResourceLimX().copy();
    // The seeded constructor has already asked the repository, so the state tells whether a usable
    // answer for this OID came. On success the entry stays cached; otherwise the delete also takes
    // it out of the table.
    if (c->get_state() == RESOLVE_DONE) return 1;
    delete c;
    return 0;
}

char MdrSubr::get_behaviour(const Oid& oc, DataUnit& text) {
    Guard g(mdr_cache_mutex());
    MT_BaseOC* c = MT_BaseOC::find_class(oc);
    if (!c) return 0;
    if (!c->get_behaviour(text)) throw ResourceLimX().copy();
    return 1;
}

char MdrSubr::get_nb_behaviour(const Oid& nb, DataUnit& text) {
    Guard g(mdr_cache_mutex());
    MT_BaseNBI* b = MT_BaseNBI::find_binding(nb);
    if (!b) return 0;
    if (!b->get_behaviour(text)) throw ResourceLimX().copy();
    return 1;
}

char MdrSubr::lookup_oc_beh_key(const Oid& oc, const DataUnit& key, DataUnit& value) {
    Guard g(mdr_cache_mutex());
    MT_BaseOC* c = MT_BaseOC::find_class(oc);
    // An uncached class throws, so that a 0 from here means that the key was not asked for or not
    // found.
    if (!c) throw InvalidX("Error locating OC").copy();
    return c->lookup_behaviour_key(key, value);
}

char MdrSubr::lookup_nb_beh_key(const Oid& nb, const DataUnit& key, DataUnit& value) {
    Guard g(mdr_cache_mutex());
    MT_BaseNBI* b = MT_BaseNBI::find_binding(nb);
    if (!b) throw InvalidX("Error locating NB").copy();
    return b->lookup_behaviour_key(key, value);
}

char MdrSubr::get_doc_ocs(const DataUnit& document, OidArray& classes, char load) {
    Guard g(mdr_cache_mutex());
    const std::string name(reinterpret_cast<const char*>(static_cast<const unsigned char*>(document)), document.size());
    DocRepository* d = DocRepository::find_doc(document);
    if (!d) {
        if (load) {
            d = new (std::nothrow) DocRepository(document);
            if (!d) throw ResourceLimX().copy();
            d->get_mdr_doc();
        } else {
            libauxmdr_debug.print("The duplicate OID is detected for document (%s). So, this document is not loaded.\n",
                                  name.c_str());
        }
        return 1;
    }
    if (d->get_classes().empty()) return 1;
    std::vector<Oid> out;
    libauxmdr_debug.print("The doc. name is %s\n", name.c_str());
    for (MT_BaseOC* c : d->get_classes()) {
        out.push_back(c->get_id());
        c->get_id().print(libauxmdr_debug);
    }
    fill(classes, out);
    return 1;
}

char MdrSubr::get_all_ocs(OidArray& classes) {
    classes.alloc(0);
    return 0;
}

char MdrSubr::get_actions(const Oid&, OidArray& actions) {
    actions.alloc(0);
    return 0;
}

char MdrSubr::cached_nb(const Oid&, OidArray& nbs, OidArray& naming) {
    nbs.alloc(0);
    naming.alloc(0);
    return 0;
}

}  // namespace x3gpp
