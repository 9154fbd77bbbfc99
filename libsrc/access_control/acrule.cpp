// Rules: the enforcement action and the two lists of object instances.
#include <new>

#include "ac_instances.h"
#include "ac_internal.h"
#include "acrule_impl.h"
#include "pmi/acrule.h"

namespace {
// The order must follow the values of EnforcementAction: reading turns the index into the enum
// value and writing uses the value as the index. "allow", for example, is entry 4 and is read back
// as value 4.
const char* const kActionTexts[] = {"denyWithResponse", "denyWithoutResponse", "abortAssociation",
                                    "denyWithFalseResponse", "allow"};
}  // namespace

// ---------------------------------------------------------------------------
// ACRule

ACRule::ACRule(const RWCString& name) {
    // The registry works on the full name, so "r1" and its distinguished form share one
    // ACRuleImpl. The nothrow new gives null when memory runs out, which leaves it to attach to
    // report the text passed here.
    RWCString dn = ACGlobal::ac_name2dn(name, AC_TYPE_RULE);
    attach<ACRuleImpl>(name, dn, "No memory available in  ACRule::ACRule",
                       [&] { return new (std::nothrow) ACRuleImpl(dn); });
}

// Null when the facade holds no ACRuleImpl. Each forwarding method below tests for that and falls
// back to a refusal, an empty list or, for the action, denyWithResponse.
ACRuleImpl* ACRule::r() const {
    return kind<ACRuleImpl>();
}

EnforcementAction ACRule::get_enforcement_action() {
    return r() ? r()->get_enforcement_action() : AC_DENY_WITH_RESPONSE;
}
char ACRule::set_enforcement_action(EnforcementAction a) {
    return r() ? r()->set_enforcement_action(a) : 0;
}
RWTValSlist<RWCString> ACRule::get_group_list() {
    return r() ? r()->get_group_list() : RWTValSlist<RWCString>();
}
char ACRule::set_group_list(RWTValSlist<RWCString>& groups) {
    return r() ? r()->set_group_list(groups) : 0;
}
char ACRule::add_group(const RWCString& g) {
    return r() ? r()->add_group(g) : 0;
}
char ACRule::remove_group(const RWCString& g) {
    return r() ? r()->remove_group(g) : 0;
}
RWTValSlist<RWCString> ACRule::get_targets_list() {
    return r() ? r()->get_targets_list() : RWTValSlist<RWCString>();
}
char ACRule::set_targets_list(RWTValSlist<RWCString>& t) {
    return r() ? r()->set_targets_list(t) : 0;
}
char ACRule::add_targets(const RWCString& t) {
    return r() ? r()->add_targets(t) : 0;
}
char ACRule::remove_targets(const RWCString& t) {
    return r() ? r()->remove_targets(t) : 0;
}

// ---------------------------------------------------------------------------
// ACRuleImpl

const ACRuleImpl::ListKind ACRuleImpl::kGroups = {
    "initiatorsList",     "Group morf should be a list",
    AC_TYPE_GROUP,        ACC_GROUP_EXISTS,
    "Group exists in initiatorsList !", ACC_GROUP_NOT_EXIST,
    "Group doesn't exist in initiatorsList !"};
const ACRuleImpl::ListKind ACRuleImpl::kTargets = {
    "targetsList",        "Targets morf should be a list",
    AC_TYPE_TARGETS,      ACC_TARGETS_EXISTS,
    "Targets exists in initiatorsList !", ACC_TARGETS_NOT_EXIST,
    "Targets doesn't exist in initiatorsList !"};

ACRuleImpl::ACRuleImpl(const RWCString& dn) : ACObjectImpl(dn) {
    build("rule", {TRACK_STEP, BOOT_STEP, PRESET_STEP}, nullptr,
          {{"enforcementAction", "denyWithResponse"}, {"initiatorsList", "{}"}, {"targetsList", "{}"}},
          nullptr);
    // The first write of either list replaces the whole value. Each list has its own pending
    // operation, so editing the groups does not affect how the targets are next written.
    initiators_op_ = duREPLACE;
    targets_op_ = duREPLACE;
}

// Denial is the answer whenever no action can be determined: while in error, or when the text read
// matches none of the five entries. A failed read also leaves its error on the object.
EnforcementAction ACRuleImpl::get_enforcement_action() {
    if (in_error()) return AC_DENY_WITH_RESPONSE;
    RWCString text, err;
    if (!read_str("enforcementAction", 0, text, err)) fail(err);
    for (int i = 0; i < 5; ++i)
        if (text == kActionTexts[i]) return static_cast<EnforcementAction>(i);
    return AC_DENY_WITH_RESPONSE;
}

char ACRuleImpl::set_enforcement_action(EnforcementAction a) {
    if (in_error()) return 0;
    // An out-of-range value writes nothing and answers false.
    if (a < AC_DENY_WITH_RESPONSE || a > AC_ALLOW) return 0;
    // The range check above is what keeps this index inside the table.
    return write_str("enforcementAction", kActionTexts[a], duREPLACE);
}

// An empty list can mean an empty attribute or a failure, so callers have to look at the error
// state to tell them apart.
RWTValSlist<RWCString> ACRuleImpl::read_list(const ListKind& k, char from_server) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    Morf m;
    RWCString err;
    if (!read_raw(k.attr, from_server, m, err)) {
        fail(err);
        return out;
    }
    ACListRead r;
    try {
        // This call can throw a pointer to ExceptionType, which is turned into the object's error
        // so that it does not leave the method.
        r = ac_read_instances(m, k.not_list, true);
    } catch (ExceptionType* e) {
        fail(ac_reason(e));
        return out;
    }
    // The error is recorded, but the names in the result are still returned.
    if (r.failed) fail(r.error);
    return r.names;
}

// The pending operation serves one call only. It is copied and set back to duREPLACE before any
// check, so a refused write uses it up as well and cannot change the meaning of the next one.
char ACRuleImpl::write_list(const ListKind& k, DataUnit& op, const RWTValSlist<RWCString>& names) {
    DataUnit use = op;
    op = duREPLACE;
    if (in_error()) return 0;
    // One bad name refuses the whole list, and nothing is written.
    if (!ac_valid_names(names)) {
        fail(AC_INVALID_NAME_TEXT);
        return 0;
    }
    return write_str(k.attr, ac_instances_text(names, k.object_type), use);
}

// The shared editing helper gets the reading and the writing of this list as lambdas, together
// with the error for a name already present. The write lambda holds op by reference, so write_list
// resets the member itself.
char ACRuleImpl::add_entry(const ListKind& k, DataUnit& op, const RWCString& name) {
    return ac_edit_named_entry(
        *this, true, name, {k.exists, k.exists_text}, op, [&] { return read_list(k, 0); },
        [&](const RWTValSlist<RWCString>& l) { return write_list(k, op, l); });
}

// Mirrors add_entry with the flag turned to false; here the error pair is the one for a name that
// is not in the list.
char ACRuleImpl::remove_entry(const ListKind& k, DataUnit& op, const RWCString& name) {
    return ac_edit_named_entry(
        *this, false, name, {k.missing, k.missing_text}, op, [&] { return read_list(k, 0); },
        [&](const RWTValSlist<RWCString>& l) { return write_list(k, op, l); });
}

RWTValSlist<RWCString> ACRuleImpl::get_group_list(char from_server) {
    return read_list(kGroups, from_server);
}
char ACRuleImpl::set_group_list(const RWTValSlist<RWCString>& g) {
    return write_list(kGroups, initiators_op_, g);
}
char ACRuleImpl::add_group(const RWCString& g) {
    return add_entry(kGroups, initiators_op_, g);
}
char ACRuleImpl::remove_group(const RWCString& g) {
    return remove_entry(kGroups, initiators_op_, g);
}
RWTValSlist<RWCString> ACRuleImpl::get_targets_list(char from_server) {
    return read_list(kTargets, from_server);
}
char ACRuleImpl::set_targets_list(const RWTValSlist<RWCString>& t) {
    return write_list(kTargets, targets_op_, t);
}
char ACRuleImpl::add_targets(const RWCString& t) {
    return add_entry(kTargets, targets_op_, t);
}
char ACRuleImpl::remove_targets(const RWCString& t) {
    return remove_entry(kTargets, targets_op_, t);
}
