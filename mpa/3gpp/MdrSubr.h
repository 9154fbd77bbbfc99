// The 3GPP adapter's questions about managed-object classes, answered from the class
// cache (mitclass.h), which fetches what it lacks from the metadata repository server:
//
//   OidArray subs, naming;
//   if (MdrSubr::get_subord_ocs(system_oid, subs, naming)) ...   // names under "system"
//   OidArray attrs;
//   MdrSubr::get_manda_attrs(class_oid, attrs);
//
// Every operation is static and returns TRUE (1) or FALSE (0); output arrays are replaced
// as a whole. Answers from the tables follow the tables' order. The operations hold the
// cache's mutex (mdr_cache_mutex), waits for the repository included; walks go over
// snapshots of the tables, so fetches and other threads do not disturb them.
//
// Failures: the cache's own (TimeoutX at the request time limit, ProcessFailX when the
// access point refuses); ProcessFailX when the class information of a class cannot be
// had; InvalidX for a default or initial value that is no value of its syntax and for
// "Error locating OC" / "Error locating NB"; ResourceLimX when storage fails.
#pragma once

#include <sys/time.h>

#include "mitclass.h"
#include "pmi/GenArrays.h"
#include "pmi/Queue.h"

namespace x3gpp {

// A work-list element referring to a class entry (not owned).
class MT_BaseOCElem : public QueueElem {
  public:
    explicit MT_BaseOCElem(MT_BaseOC* c) : oc(c) {}
    MT_BaseOC* oc;
};
VX_DECLARE_QUEUE(MT_BaseOCElem);

// The messages of get_doc_ocs: off until switched on, on standard error.
extern Debug libauxmdr_debug;

class MdrSubr {
  public:
    MdrSubr() = delete;

    static char firsttime;

    // TRUE when a is strictly later than b.
    static char recent(const timeval& a, const timeval& b);
    // Fetches the subordinate bindings of every cached class until all are known. With
    // flush, first: classes not seeded (and not named by a seeded binding) go, the seeded
    // ones are marked not cached; bindings not seeded go.
    static char update_subord_oc(char flush);
    static char cached_subord_oc(const Oid& sup, OidArray& classes, OidArray& naming);
    static char get_subord_ocs(const Oid& sup, OidArray& classes, OidArray& naming);
    static char get_subord_nbs(const Oid& sup, OidArray& nbs);
    static char get_sup_nbs(const Oid& oc, OidArray& nbs, OidArray& naming);
    static char get_nb(const Oid& oc, OidArray& nbs, OidArray& naming);
    static char get_first_superior_oc(const Oid& sub, Oid& sup);
    static char get_attr(const Oid& oc, OidArray& attrs, char mandatory_only);
    static char get_all_attrs(const Oid& oc, OidArray& attrs) { return get_attr(oc, attrs, 0); }
    static char get_manda_attrs(const Oid& oc, OidArray& attrs) { return get_attr(oc, attrs, 1); }
    static char get_all_def_vals(const Oid& oc, Asn1ValueArray& values);
    static char get_all_init_vals(const Oid& oc, Asn1ValueArray& values);
    static char get_attr_def_val(const Oid& oc, const Oid& attr, Asn1Value& value);
    static char get_attr_init_val(const Oid& oc, const Oid& attr, Asn1Value& value);
    static char is_attr_in_oc(const Oid& oc, const Oid& attr, char& found);
    static char validate_oc(const Oid& oc);
    static char get_behaviour(const Oid& oc, DataUnit& text);
    static char get_nb_behaviour(const Oid& nb, DataUnit& text);
    static char lookup_oc_beh_key(const Oid& oc, const DataUnit& key, DataUnit& value);
    static char lookup_nb_beh_key(const Oid& nb, const DataUnit& key, DataUnit& value);
    // The classes of a document: not cached and load, the document is fetched (TRUE, the
    // list unchanged: ask again); cached, its classes.
    static char get_doc_ocs(const DataUnit& document, OidArray& classes, char load);
    // Not served: empty results and FALSE.
    static char get_all_ocs(OidArray& classes);
    static char get_actions(const Oid& oc, OidArray& actions);
    static char cached_nb(const Oid& oc, OidArray& nbs, OidArray& naming);
};

}  // namespace x3gpp

// Unqualified for adapters, as mitclass.h does for the cache.
using x3gpp::libauxmdr_debug;
using x3gpp::MdrSubr;
using x3gpp::MT_BaseOCElem;
using x3gpp::MT_BaseOCElemQueue;
