// The access-control tree the stand-in holds for the installation (mis_access.h): users,
// groups, applications and their features, the rules object, targets and the emitter.
#include "mis_access.h"

#include <map>
#include <memory>

#include "pmi/PMIException.h"

namespace mis {

// Defines the classes of the access-control tree, creates its fixed objects, and reads the tree to
// decide whether a user may connect to an application and whether an event concerns access
// control. install_access_tree turns the table from specs into store classes and queues
// make_fixed, which later places the container and the six objects under it. The tree's own
// identifiers pass through access_id, which swaps in those handed to use_access_identifiers.
// Classes take their identifiers once, while names and checks look them up at each use, so the map
// has to be set before install_access_tree or the two disagree.
#define VX_AC "1.3.6.1.4.1.32473.2.2.2.15"
#define X741 "2.9.2.9"

// Adjacent literals join, so this one reads 1.3.6.1.4.1.32473.2.2.2.15.3.1. Under both prefixes
// arc 3 holds classes and arc 7 attributes; the name bindings in specs use arc 6. The extern
// declarations in the header give these constants external linkage, which a const at namespace
// scope would not have by itself.
const char* const kAcContainerClass = VX_AC ".3.1";
const char* const kAcApplicationContainerClass = VX_AC ".3.2";
const char* const kAcGroupContainerClass = VX_AC ".3.3";
const char* const kAcTargetsContainerClass = VX_AC ".3.4";
const char* const kAcRulesClass = VX_AC ".3.5";
const char* const kAcUserListClass = VX_AC ".3.6";
const char* const kAcEmitterClass = VX_AC ".3.7";
const char* const kAcApplicationClass = VX_AC ".3.8";
const char* const kAcFeatureClass = VX_AC ".3.9";
const char* const kAcGroupClass = VX_AC ".3.10";
const char* const kAcVxTargetsClass = VX_AC ".3.11";
const char* const kAcRuleClass = X741 ".3.3";
const char* const kX741RulesClass = X741 ".3.2";  // accessControlRules
const char* const kAcTargetsClass = X741 ".3.5";
const char* const kDbInfoClass = "1.3.6.1.4.1.32473.2.2.2.56.3.1";
const char* const kDbObjectClass = "1.3.6.1.4.1.32473.2.2.2.56.3.2";
const char* const kAuxObjectClass = "1.3.6.1.4.1.32473.2.2.2.56.3.3";

const char* const kVxNameAttr = "1.3.6.1.4.1.32473.2.2.2.57.7.1";
const char* const kAcObjectNameAttr = X741 ".7.3";
const char* const kAccessUserListIdAttr = VX_AC ".7.1";
const char* const kUserListSetAttr = VX_AC ".7.2";
const char* const kSuperUserListAttr = VX_AC ".7.3";
const char* const kApplicationNameAttr = VX_AC ".7.4";
const char* const kFeatureNameAttr = VX_AC ".7.6";
const char* const kGroupMemberListAttr = VX_AC ".7.8";
const char* const kApplAndFeatureListAttr = VX_AC ".7.10";
const char* const kAcSwitchAttr = VX_AC ".7.11";
const char* const kTrustedHostListAttr = VX_AC ".7.13";

namespace {

// Allocated once and never destroyed, so pointers into it stay usable while other static objects
// are torn down. It is empty until use_access_identifiers fills it, and then access_id returns the
// compiled-in text.
std::map<std::string, std::string>& given_ids() {
    static auto* m = new std::map<std::string, std::string>;
    return *m;
}

const char* id(const char* compiled) {
    return access_id(compiled);
}

// These stay local to this file; other sources can reach those listed in access_labels only
// through that table.
const char* const kApplicationDescriptionAttr = VX_AC ".7.5";
const char* const kFeatureDescriptionAttr = VX_AC ".7.7";
const char* const kGroupDescriptionAttr = VX_AC ".7.9";
const char* const kDefaultEventAccessAttr = VX_AC ".7.12";
const char* const kEventDiscriminatorAttr = VX_AC ".7.14";
const char* const kSecurityLevelAttr = VX_AC ".7.15";
const char* const kAuditLevelAttr = VX_AC ".7.16";
// Rec. X.741 attributes.
const char* const kAccessControlListAttr = X741 ".7.1";
const char* const kDefaultAccessAttr = X741 ".7.8";
const char* const kDefaultDenialResponseAttr = X741 ".7.9";
const char* const kDenialGranularityAttr = X741 ".7.10";
const char* const kDomainIdentityAttr = X741 ".7.11";
const char* const kEnforcementActionAttr = X741 ".7.12";
const char* const kFilterAttr = X741 ".7.13";
const char* const kInitiatorAciMandatedAttr = X741 ".7.14";
const char* const kInitiatorsListAttr = X741 ".7.15";
const char* const kInvalidAttemptsAttr = X741 ".7.16";
const char* const kObjectClassesAttr = X741 ".7.18";
const char* const kObjectInstancesAttr = X741 ".7.19";
const char* const kOperationsListAttr = X741 ".7.21";
const char* const kScopeAttr = X741 ".7.22";
const char* const kTargetsListAttr = X741 ".7.28";
const char* const kValidAttemptsAttr = X741 ".7.29";

// A value that is present but has no components. It differs from a default-constructed Asn1Value,
// which attr takes to mean that the attribute has no default.
Asn1Value empty(const Asn1Tag& tag) {
    Asn1Value v;
    v.start_construct(tag, 0);
    return v;
}

Asn1Value boolean(bool b) {
    Asn1Value v;
    v.encode_boolean(TAG_BOOL, b ? 1 : 0);
    return v;
}

// Callers pass the compiled-in identifier and the definition gets the one in use. The parameter
// hides the id helper, hence the direct call of access_id. Without dflt, make_fixed leaves the
// attribute unset.
AttrDef attr(const char* id, bool writable, bool set_valued, const Asn1Value& dflt = Asn1Value()) {
    AttrDef a;
    a.id = access_id(id);
    a.writable = writable;
    a.set_valued = set_valued;
    a.dflt = dflt;
    return a;
}

// One row of the class table. The identifiers here are still the compiled-in ones and
// install_access_tree translates them, but attrs come from attr and are translated already.
struct Spec {
    const char* oid;
    const char* name_binding;
    const char* naming;
    std::vector<const char*> superiors;
    bool creatable;
    ClassDef::Removal removal;
    std::vector<AttrDef> attrs;  // besides objectClass, nameBinding and the naming attribute
};

// Builds the table afresh on each call, because the attribute definitions in it depend on the
// identifiers in use at that moment. switch_on affects nothing but the default of the
// access-control switch attribute.
std::vector<Spec> specs(bool switch_on) {
    const Asn1Value none = empty(TAG_SET);
    // An AND over no terms is true, so a filter or discriminator with this default lets everything
    // through.
    const Asn1Value and_all = empty(TAG_CONT(9));
    std::vector<AttrDef> targets = {attr(kObjectClassesAttr, true, true, none),
                                    attr(kObjectInstancesAttr, true, true, none),
                                    attr(kScopeAttr, true, false, int_value(0)),
                                    attr(kFilterAttr, true, false, and_all),
                                    attr(kOperationsListAttr, true, true, none)};
    // Copied before the discriminator is added, so that the plain targets class does not get that
    // attribute.
    std::vector<AttrDef> vx_targets = targets;
    vx_targets.push_back(attr(kEventDiscriminatorAttr, true, false, and_all));
    Asn1Value domain;
    domain.encode_octets(TAG_OCTSTR, nullptr, 0);  // privateName ''
    using R = ClassDef::Removal;
    // The seven rows that are not creatable and are marked kept are exactly the objects make_fixed
    // places. A new fixed class therefore needs a row in both tables: with a row only here,
    // nothing would create its object.
    return {
        {kAcContainerClass, VX_AC ".6.1", kVxNameAttr, {kRootClass}, false, R::kept, {}},
        {kAcApplicationContainerClass, VX_AC ".6.2", kVxNameAttr, {kAcContainerClass}, false, R::kept, {}},
        {kAcGroupContainerClass, VX_AC ".6.3", kVxNameAttr, {kAcContainerClass}, false, R::kept, {}},
        {kAcTargetsContainerClass, VX_AC ".6.4", kVxNameAttr, {kAcContainerClass}, false, R::kept, {}},
        {kAcRulesClass, VX_AC ".6.5", kAcObjectNameAttr, {kAcContainerClass}, false, R::kept,
         {attr(kDefaultAccessAttr, true, false, empty(TAG_SEQ)),  // every operation denied
          attr(kDomainIdentityAttr, true, false, domain),
          attr(kDenialGranularityAttr, true, false, enum_value(0)),
          attr(kDefaultDenialResponseAttr, true, false, enum_value(0)),
          attr(kAcSwitchAttr, true, false, enum_value(switch_on ? 1 : 0)),
          attr(kDefaultEventAccessAttr, true, false, enum_value(0)),
          attr(kTrustedHostListAttr, true, true, none)}},
        {kAcUserListClass, VX_AC ".6.6", kAccessUserListIdAttr, {kAcContainerClass}, false, R::kept,
         {attr(kUserListSetAttr, true, true, none), attr(kSuperUserListAttr, true, true, none)}},
        {kAcEmitterClass, VX_AC ".6.7", kAcObjectNameAttr, {kAcContainerClass}, false, R::kept,
         {attr(kSecurityLevelAttr, true, false, enum_value(1)),
          attr(kAuditLevelAttr, true, false, enum_value(0)),
          attr(kValidAttemptsAttr, false, false, int_value(0)),
          attr(kInvalidAttemptsAttr, false, false, int_value(0))}},
        {kAcApplicationClass, VX_AC ".6.8", kApplicationNameAttr, {kAcApplicationContainerClass}, true,
         R::with_subordinates, {attr(kApplicationDescriptionAttr, true, false, text_value(""))}},
        {kAcFeatureClass, VX_AC ".6.9", kFeatureNameAttr, {kAcApplicationClass}, true, R::leaf,
         {attr(kFeatureDescriptionAttr, true, false, text_value(""))}},
        {kAcGroupClass, VX_AC ".6.10", kAcObjectNameAttr, {kAcGroupContainerClass}, true, R::leaf,
         {attr(kGroupMemberListAttr, true, true, none),
          attr(kGroupDescriptionAttr, true, false, text_value("{}")),
          attr(kApplAndFeatureListAttr, true, true, none),
          attr(kInitiatorAciMandatedAttr, true, false, boolean(false)),
          attr(kAccessControlListAttr, true, true, none)}},
        {kAcRuleClass, VX_AC ".6.11", kAcObjectNameAttr, {kAcRulesClass}, true, R::leaf,
         {attr(kEnforcementActionAttr, true, false, enum_value(0)),
          attr(kInitiatorsListAttr, true, true, none), attr(kTargetsListAttr, true, true, none)}},
        {kAcTargetsClass, VX_AC ".6.12", kAcObjectNameAttr, {kAcTargetsContainerClass}, true, R::leaf,
         targets},
        {kAcVxTargetsClass, VX_AC ".6.13", kAcObjectNameAttr, {kAcTargetsContainerClass}, true, R::leaf,
         vx_targets},
    };
}

// Takes a compiled-in attribute identifier and translates it, so callers must not pass one that
// access_id has already replaced.
Asn1Value ac_rdn(const char* attr_id, const std::string& value) {
    return rdn(id(attr_id), text_value(value));
}

// Run through the store's fixed_objects list, not called directly. It needs the classes of
// install_access_tree to be registered, because place dereferences what class_of returns.
void make_fixed(Store& store) {
    struct Fixed {
        const char* cls;
        const char* naming;
        const char* value;
    };
    // Each value serves both as the last part of the object's name and as its naming attribute.
    // connection_privilege looks up "groupContainer" and "accessUserList" by the same text, so a
    // change here must be made there too.
    const Fixed fixed[] = {{kAcApplicationContainerClass, kVxNameAttr, "applicationContainer"},
                           {kAcGroupContainerClass, kVxNameAttr, "groupContainer"},
                           {kAcTargetsContainerClass, kVxNameAttr, "targetsContainer"},
                           {kAcRulesClass, kAcObjectNameAttr, "accessControlRules"},
                           {kAcUserListClass, kAccessUserListIdAttr, "accessUserList"},
                           {kAcEmitterClass, kAcObjectNameAttr, "vxNotificationEmitter"}};
    // Inserts one object, stores its naming value and then fills in the class defaults. Attributes
    // that already have a value are skipped, and those without a default, such as objectClass and
    // nameBinding, are not set here.
    auto place = [&](const Name& n, const char* cls, const char* naming, const char* value) {
        const ClassDef* c = store.class_of(Oid(id(cls)));
        Object& o = store.insert(n, *c);
        o.put(Oid(id(naming)), text_value(value));
        for (const AttrDef& a : c->attrs)
            if (a.dflt && !o.get(Oid(a.id.c_str()))) o.put(Oid(a.id.c_str()), a.dflt);
    };
    Name top = access_container_name();
    place(top, kAcContainerClass, kVxNameAttr, "accessControlContainer");
    // Each name starts as a copy of the container's, so these objects are all exactly one level
    // below it.
    for (const Fixed& f : fixed) {
        Name n = top;
        n.rdns.push_back(ac_rdn(f.naming, f.value));
        place(n, f.cls, f.naming, f.value);
    }
}

// The attribute-value pairs of a distinguished name (a SEQUENCE OF RDN, whatever its tag),
// values as text; false when it does not read so.
bool dn_pairs(const Asn1Value& dn, std::vector<std::pair<std::string, std::string>>& out) {
    // The ASN.1 calls report bad encodings by throwing a pointer, which the handler must delete.
    // To the caller a malformed name is then just one that does not match.
    try {
        if (!dn || !dn.constructed()) return false;
        Asn1Value r;
        // The same variable is passed as the current and the next component, so the loop steps
        // along without a second copy.
        for (bool more = dn.first_component(r); more && r; more = dn.next_component(r, r)) {
            Asn1Value ava, id, v;
            Oid oid;
            std::string text;
            // Exactly one attribute-value pair is accepted per RDN; a multi-valued RDN makes the
            // whole name unreadable. The local id hides the helper function of that name in this
            // block.
            if (r.num_comps() != 1 || !r.first_component(ava) || !ava.first_component(id) ||
                !id.decode_oid(oid) || !ava.next_component(id, v) || !value_text(v, text))
                return false;
            // Pairs are appended and out is not cleared, so after a false return it may hold the
            // leading part of the name. Callers must start with an empty vector and test the
            // result before using it.
            out.emplace_back(oid_text(oid), text);
        }
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Lists the direct components of a set or sequence. A null pointer, an unset value and a primitive
// value all give an empty list, so the result of Object::get can be passed in unchecked.
std::vector<Asn1Value> components(const Asn1Value* v) {
    std::vector<Asn1Value> out;
    try {
        Asn1Value c;
        if (v && *v && v->constructed())
            for (bool more = v->first_component(c); more && c; more = v->next_component(c, c))
                out.push_back(c);
    } catch (ExceptionType* e) {
        delete e;
        // Drops what was read before the error, so a damaged list counts as empty and not as a
        // shorter one.
        out.clear();
    }
    return out;
}

// An exact, case-sensitive comparison; a value that cannot be read as text matches nothing.
bool text_is(const Asn1Value& v, const std::string& want) {
    std::string t;
    return value_text(v, t) && t == want;
}

}  // namespace

// Built anew on each call, so it follows the identifiers in use. Its single RDN is also what
// is_access_control_event compares against.
Name access_container_name() {
    Name n;
    n.rooted = true;
    n.rdns.push_back(ac_rdn(kVxNameAttr, "accessControlContainer"));
    return n;
}

// Pairs run from the outermost level inwards and carry compiled-in identifiers. With {kVxNameAttr,
// "groupContainer"} the result has two RDNs, the container and the group container; with no pairs
// it is the container itself.
Name access_name(const std::vector<std::pair<const char*, std::string>>& below) {
    Name n = access_container_name();
    for (const auto& [attr_id, value] : below) n.rdns.push_back(ac_rdn(attr_id, value));
    return n;
}

// Registers every class first and only then queues the creation of objects, since make_fixed looks
// the classes up.
void install_access_tree(Store& store, bool switch_on) {
    // The table is a temporary that lives as long as the loop, so its attribute definitions can be
    // moved out below.
    for (Spec& s : specs(switch_on)) {
        auto c = std::make_unique<ClassDef>();
        c->kind = ClassDef::access;
        c->oid = id(s.oid);
        c->name_binding = id(s.name_binding);
        c->naming = id(s.naming);
        for (const char* sup : s.superiors) c->superiors.push_back(id(sup));
        c->creatable = s.creatable;
        c->removal = s.removal;
        c->persistent = true;
        // The rules object is also reached as Rec. X.741's accessControlRules.
        if (std::string(s.oid) == kAcRulesClass) c->allomorphs.push_back(kX741RulesClass);
        // Every class begins with object class, name binding and naming attribute, none of them
        // writable; only the naming attribute is marked mandatory.
        c->attrs.push_back(attr(kObjectClassAttr, false, false));
        c->attrs.push_back(attr(kNameBindingAttr, false, false));
        AttrDef naming = attr(s.naming, false, false);
        naming.mandatory = true;
        c->attrs.push_back(naming);
        for (AttrDef& a : s.attrs) c->attrs.push_back(std::move(a));
        store.add_class(std::move(c));
    }
    store.fixed_objects.push_back(make_fixed);
}

// The class is tested first, as the database objects need not lie in the tree. If the class cannot
// be resolved or is another one, the instance name decides.
bool is_access_control_event(const EventReq& e, const System& sys) {
    Oid cls;
    if (global_oid(e.oc, cls)) {
        std::string t = oid_text(cls);
        // Of these three classes only the auxiliary one is listed in access_labels, so it is the
        // only one the repository can give another identifier.
        if (t == kDbInfoClass || t == kDbObjectClass || t == id(kAuxObjectClass)) return true;
    }
    Name n;
    // An event with a missing, unreadable, non-rooted or empty name is not an access-control
    // event. The test for an empty name also guards the access to rdns[0] below.
    if (!e.oi || normalise(e.oi, sys, n) != NormalResult::ok || !n.rooted || n.rdns.empty())
        return false;
    // Comparing just the first RDN covers the container and everything below it, at whatever
    // depth.
    return ber(n.rdns[0]) == ber(access_container_name().rdns[0]);
}

const char* connection_privilege_text(int error) {
    switch (error) {
        case 0: return "connection privilege";
        case 20: return "User does not exist in Access Control Objects";
        case 21: return "User does not belong to any group";
        case 22: return "User does not have connection privilege";
        default: return "no connection privilege";
    }
}

// Checks the user list first and then the groups, which fixes the code returned when several
// conditions fail: an unlisted user gets 20 even if a group names him. Neither the super user list
// nor the access-control switch is consulted here, so that is left to the caller.
int connection_privilege(const Store& store, const std::string& user, const std::string& application) {
    const Object* list = store.find(access_name({{kAccessUserListIdAttr, "accessUserList"}}));
    bool known = false;
    // Without the user list object there are no entries, and every user is refused with 20.
    for (const Asn1Value& entry : components(list ? list->get(Oid(id(kUserListSetAttr))) : nullptr)) {
        // An entry is itself a sequence whose first component is the user's name. An entry with no
        // components is passed over.
        std::vector<Asn1Value> f = components(&entry);
        known = known || (!f.empty() && text_is(f[0], user));
    }
    if (!known) return 20;
    // The names that grant the application: its own and the application container's.
    std::vector<std::pair<std::string, std::string>> all = {
        {id(kVxNameAttr), "accessControlContainer"}, {id(kVxNameAttr), "applicationContainer"}};
    // For application "A" this gives three pairs: the container, the application container and the
    // application's name. The identifiers are translated because the names stored in groups are
    // expected to carry those in use.
    std::vector<std::pair<std::string, std::string>> own = all;
    own.emplace_back(id(kApplicationNameAttr), application);
    bool member = false;
    // Groups can only add rights: the first one that has the user as a member and lists a matching
    // name ends the search, whatever the others hold.
    for (const Object* g : store.subordinates(access_name({{kVxNameAttr, "groupContainer"}}))) {
        bool in = false;
        for (const Asn1Value& m : components(g->get(Oid(id(kGroupMemberListAttr))))) in = in || text_is(m, user);
        if (!in) continue;
        member = true;
        for (const Asn1Value& dn : components(g->get(Oid(id(kApplAndFeatureListAttr))))) {
            std::vector<std::pair<std::string, std::string>> pairs;
            // The whole name must match. A feature's name has a fourth pair, so a group that lists
            // only a feature of the application does not grant the connection.
            if (dn_pairs(dn, pairs) && (pairs == all || pairs == own)) return 0;
        }
    }
    // Reached when no group granted the application; 21 tells a user without any group from a
    // member whose groups lack it.
    return member ? 22 : 21;
}

// The third column keeps the compiled-in identifiers untranslated, because they are the keys of
// the map that use_access_identifiers takes. The name bindings appear as literals here and in
// specs, and the two must stay equal for a replacement to take effect.
const std::vector<AccessLabel>& access_labels() {
    static const std::vector<AccessLabel> labels = {
        {"VX ZUVE", "vx-name", kVxNameAttr},
        {"VX Access Control", "container", kAcContainerClass},
        {"VX Access Control", "applicationContainer", kAcApplicationContainerClass},
        {"VX Access Control", "groupContainer", kAcGroupContainerClass},
        {"VX Access Control", "targetsContainer", kAcTargetsContainerClass},
        {"VX Access Control", "vxAccessControlRules", kAcRulesClass},
        {"VX Access Control", "accessUserList", kAcUserListClass},
        {"VX Access Control", "vxNotificationEmitter", kAcEmitterClass},
        {"VX Access Control", "application", kAcApplicationClass},
        {"VX Access Control", "applicationFeature", kAcFeatureClass},
        {"VX Access Control", "group", kAcGroupClass},
        {"VX Access Control", "vxTargets", kAcVxTargetsClass},
        {"VX Access Control", "accessUserListId", kAccessUserListIdAttr},
        {"VX Access Control", "accessUserListSet", kUserListSetAttr},
        {"VX Access Control", "superUserList", kSuperUserListAttr},
        {"VX Access Control", "applicationName", kApplicationNameAttr},
        {"VX Access Control", "applicationDescription", kApplicationDescriptionAttr},
        {"VX Access Control", "applicationFeatureName", kFeatureNameAttr},
        {"VX Access Control", "applicationFeatureDescription", kFeatureDescriptionAttr},
        {"VX Access Control", "groupMemberList", kGroupMemberListAttr},
        {"VX Access Control", "groupDescription", kGroupDescriptionAttr},
        {"VX Access Control", "applicationAndFeatureList", kApplAndFeatureListAttr},
        {"VX Access Control", "accessControlSwitch", kAcSwitchAttr},
        {"VX Access Control", "defaultEventAccess", kDefaultEventAccessAttr},
        {"VX Access Control", "trustedHostList", kTrustedHostListAttr},
        {"VX Access Control", "eventDiscriminator", kEventDiscriminatorAttr},
        {"VX Access Control", "securityLevel", kSecurityLevelAttr},
        {"VX Access Control", "auditLevel", kAuditLevelAttr},
        {"VX Access Control", "container-root", VX_AC ".6.1"},
        {"VX Access Control", "applicationContainer-container", VX_AC ".6.2"},
        {"VX Access Control", "groupContainer-container", VX_AC ".6.3"},
        {"VX Access Control", "targetsContainer-container", VX_AC ".6.4"},
        {"VX Access Control", "vxAccessControlRules-container", VX_AC ".6.5"},
        {"VX Access Control", "accessUserList-container", VX_AC ".6.6"},
        {"VX Access Control", "vxNotificationEmitter-container", VX_AC ".6.7"},
        {"VX Access Control", "application-applicationContainer", VX_AC ".6.8"},
        {"VX Access Control", "applicationFeature-application", VX_AC ".6.9"},
        {"VX Access Control", "group-groupContainer", VX_AC ".6.10"},
        {"VX Access Control", "rule-vxAccessControlRules", VX_AC ".6.11"},
        {"VX Access Control", "targets-targetsContainer", VX_AC ".6.12"},
        {"VX Access Control", "vxTargets-targetsContainer", VX_AC ".6.13"},
        {"VX DB Info", "vxAuxObject", kAuxObjectClass},
    };
    return labels;
}

// Replaces the whole map, so identifiers given earlier but absent now return to the compiled-in
// ones. Classes registered before the call keep what they had.
void use_access_identifiers(const std::map<std::string, std::string>& given) {
    given_ids() = given;
}

// Looks up by text, not by pointer. Without a match the argument itself is returned; otherwise the
// pointer leads into the map and must not be kept across a later use_access_identifiers.
const char* access_id(const char* compiled) {
    const auto& m = given_ids();
    auto it = m.find(compiled);
    return it == m.end() ? compiled : it->second.c_str();
}

}  // namespace mis

// This file's macros end with it: its library compiles several sources as one unit.
#undef VX_AC
#undef X741
