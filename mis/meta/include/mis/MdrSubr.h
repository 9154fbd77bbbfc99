// Schema queries over the metadata repository: which classes may be named under a class
// and by which name bindings, which name bindings name a class, the attributes and
// actions of a class, all classes, whether a class is usable and has an attribute.
//
// The queries read only what the repository holds; a definition it lacks counts as
// absent. The two name-binding relations come from caches built from all name bindings
// at once; get_subord_oc and get_nb rebuild them whenever an object class, a name
// binding or an attribute entry has been constructed since the last build (the
// repository's logical clock tells). The other queries work on the repository directly.
//
// Every operation returns 1 on success and 0 on failure, with the error raised in the
// caller's frame unless said otherwise.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "mis/Repository.h"
#include "pmi/GenArrays.h"

// One relation: under a superior class (subordinate class OID, name-binding OID); under
// a subordinate class (name-binding OID, naming-attribute OID).
class SubordOc : public QueueElem {
  public:
    SubordOc(const Oid& first, const Oid& second) : first(first), second(second) {}
    Oid first;
    Oid second;
};
VX_DECLARE_QUEUE(SubordOc);

// One cached class with its relations, filed in the table of its kind.
class SubordOcElement : public QueueElem {
  public:
    enum SubType { SUBORD = 1, NB = 2 };
    SubordOcElement(const Oid& oc, SubType kind);
    ~SubordOcElement();
    SubordOcElement(const SubordOcElement&) = delete;
    SubordOcElement& operator=(const SubordOcElement&) = delete;

    Oid oc;
    SubordOcQueue relations;
    SubType kind;

    // Stamp of the last successful rebuild ({0, 0} at start).
    static RepTime last_update;
};
VX_DECLARE_QUEUE(SubordOcElement);

VX_DECLARE_PLAIN_ARRAY(intArray, int);

class MdrSubr {
  public:
    static char get_subord_oc(const Oid& oc, OidArray& subord_list, OidArray& nb_list);
    static char get_nb(const Oid& oc, OidArray& nb_list, OidArray& nm_list);
    static char cached_subord_oc(const Oid& oc, OidArray& subord_list, OidArray& nb_list);
    static char cached_nb(const Oid& oc, OidArray& nb_list, OidArray& nm_list);
    static char update_subord_oc();
    static char recent(const RepTime& a, const RepTime& b);

    static char get_attr(const Oid& oc, OidArray& attr_list, char mandatory_only);
    static char get_all_attr(const Oid& oc, OidArray& attr_list);
    static char get_manda_attr(const Oid& oc, OidArray& attr_list);
    static char get_actions(const Oid& oc, OidArray& action_list);
    static char get_all_oc(OidArray& oc_list);
    static char validate_oc(const Oid& oc);
    static char is_attr_in_oc(const Oid& oc, const Oid& attr, char& answer);

    // Name bindings that can name the class as subordinate, directly or through a
    // superclass. These two never pass an error on: a failed walk prints its line on
    // mdr_info, empties both lists and returns 0 with nothing pending.
    static char get_derived_sup_nb(const Oid& oc, OidArray& nb_list, OidArray& nm_list);
    // Metadata repository server: the name bindings that can name the class (directly,
    // or for a superclass with NBP_INFERIOR_DERIVED_CLASSES), each with its superior
    // class (taken from the binding's superior reference; a binding that names its
    // superior by OID only is left out), naming attribute, OID and property flags, in the
    // order of the binding table. A class not held: 0 and the lists unchanged. A failure
    // inside: 0, the lists emptied, the failure traced on mdr_info and dropped.
    static char get_derived_sup_nb_detail(const Oid& oc, OidArray& superiors,
                                          OidArray& naming_attrs, OidArray& nb_oids,
                                          intArray& props);
    // Classes that may be named under the class, derivation counting on both sides.
    static char get_derived_sub_nb(const Oid& oc, OidArray& subord_list, OidArray& nb_list);

    // 1 at start; each successful rebuild sets it to 0.
    static char firsttime;

  private:
    static SubordOcElement* element(const Oid& oc, SubordOcElement::SubType kind);
    friend class SubordOcElement;
};
