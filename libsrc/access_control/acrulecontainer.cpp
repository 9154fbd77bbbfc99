// The container of the rules: the access-control rules object and the album of rules.
#include <new>

#include "ac_internal.h"
#include "acrule_impl.h"
#include "acrulecontainer_impl.h"
#include "pmi/acrulecontainer.h"

// Answers which rules name a given group or targets object, and hands out the rules themselves.
// The facade forwards through c() and gives an empty value when that is null. The implementation
// works on the member names of the container object, makes a rule facade per name, and takes over
// the first error such a rule reports, so that callers can ask the container alone.
ACRuleContainer::ACRuleContainer() {
    const RWCString& name = ACGlobal::AC_RULE_CONTAINER_NAME;
    // With std::nothrow a failed allocation gives null instead of throwing out of the constructor;
    // the text passed along names the place.
    attach<ACRuleContainerImpl>(name, "No memory available in ACRuleContainer::ACRuleContainer",
                                [&] { return new (std::nothrow) ACRuleContainerImpl(name); });
}

ACRuleContainerImpl* ACRuleContainer::c() const {
    return kind<ACRuleContainerImpl>();
}

ACRule ACRuleContainer::get_rule(const RWCString& name) {
    return c() ? c()->get_rule(name) : ACRule(RWCString());
}
ACAccessControlRules ACRuleContainer::get_access_control_rules() {
    return c() ? c()->get_access_control_rules() : ACAccessControlRules();
}
RWTValSlist<RWCString> ACRuleContainer::get_group_rule_list(const RWCString& group) {
    return c() ? c()->get_group_rule_list(group) : RWTValSlist<RWCString>();
}
RWTValSlist<RWCString> ACRuleContainer::get_targets_rule_list(const RWCString& targets) {
    return c() ? c()->get_targets_rule_list(targets) : RWTValSlist<RWCString>();
}
RWTValSlist<RWCString> ACRuleContainer::get_all_rules() {
    return c() ? c()->get_all_rules() : RWTValSlist<RWCString>();
}

ACRuleContainerImpl::ACRuleContainerImpl(const RWCString& name) : ACContainerImpl(name) {
    build("accessControlRules", "accessControlRules(ruleContainer) GDMO object doesn't exist !",
          ACGlobal::AC_RULE_DERIVATION_STRING, nullptr);
}

ACRule ACRuleContainerImpl::get_rule(const RWCString& name) {
    if (in_error()) return ACRule(RWCString());
    ACRule rule(name);
    // The error is copied to the container, and the failing rule is still returned, so the caller
    // has to check one of the two.
    if (rule.get_error_type() != ACC_OK) set_error(rule.get_error_type(), rule.get_error_string());
    return rule;
}

ACAccessControlRules ACRuleContainerImpl::get_access_control_rules() {
    if (in_error()) return ACAccessControlRules();
    ACAccessControlRules rules;
    if (rules.get_error_type() != ACC_OK) set_error(rules.get_error_type(), rules.get_error_string());
    return rules;
}

// Shared walk behind both look-ups: it reads one list from each member rule and gathers the short
// names of those that contain the name. Nothing is cached, so its cost grows with the number of
// rules.
RWTValSlist<RWCString> ACRuleContainerImpl::rules_naming(const RWCString& name, bool targets) {
    RWTValSlist<RWCString> out;
    if (in_error()) return out;
    // The rules' lists read back as short names, so a distinguished name has to be shortened first
    // or it would match nothing.
    RWCString key = ACGlobal::ac_dn2name(name);
    for (const RWCString& dn : member_names()) {
        ACRule rule(dn);
        RWTValSlist<RWCString> list = targets ? rule.get_targets_list() : rule.get_group_list();
        if (rule.get_error_type() != ACC_OK) {
            set_error(rule.get_error_type(), rule.get_error_string());
            // Gives back the matches found so far; the recorded error marks them as incomplete.
            return out;
        }
        if (list.contains(key)) out.append(ACGlobal::ac_dn2name(dn));
    }
    return out;
}

RWTValSlist<RWCString> ACRuleContainerImpl::get_group_rule_list(const RWCString& group) {
    return rules_naming(group, false);
}
RWTValSlist<RWCString> ACRuleContainerImpl::get_targets_rule_list(const RWCString& targets) {
    return rules_naming(targets, true);
}
RWTValSlist<RWCString> ACRuleContainerImpl::get_all_rules() {
    return member_short_names();
}
