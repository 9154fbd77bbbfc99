// ACRuleImpl: the shared implementation of one rule over the image of its managed object
// (class "rule").
#pragma once

#include "acobject_impl.h"
#include "pmi/Image.h"

// Keeps one rule's enforcement action and its lists of groups and targets on top of the object
// that ACObjectImpl provides. The private list helpers take a ListKind, so attribute, object type,
// error codes and texts are passed as data instead of being repeated for each list. An edit helper
// also takes a DataUnit by reference.
class ACRuleImpl : public ACObjectImpl {
  public:
    explicit ACRuleImpl(const RWCString& dn);

    EnforcementAction get_enforcement_action();
    char set_enforcement_action(EnforcementAction action);
    RWTValSlist<RWCString> get_group_list(char from_server = 1);
    char set_group_list(const RWTValSlist<RWCString>& groups);
    char add_group(const RWCString& group);
    char remove_group(const RWCString& group);
    RWTValSlist<RWCString> get_targets_list(char from_server = 1);
    char set_targets_list(const RWTValSlist<RWCString>& targets);
    char add_targets(const RWCString& targets);
    char remove_targets(const RWCString& targets);

  private:
    // One of the two lists of object instances.
    struct ListKind {
        const char* attr;
        const char* not_list;
        int object_type;
        ACErrorType exists;
        const char* exists_text;
        ACErrorType missing;
        const char* missing_text;
    };
    static const ListKind kGroups;
    static const ListKind kTargets;
    RWTValSlist<RWCString> read_list(const ListKind& k, char from_server);
    char write_list(const ListKind& k, DataUnit& op, const RWTValSlist<RWCString>& names);
    char add_entry(const ListKind& k, DataUnit& op, const RWCString& name);
    char remove_entry(const ListKind& k, DataUnit& op, const RWCString& name);

    // One operator per list, so an edit of the groups can't change how the targets are written
    // next, or the reverse.
    DataUnit initiators_op_;
    DataUnit targets_op_;
};
