// ACGroupImpl: the shared implementation of one group over its image.
#pragma once

#include <vector>

#include <rw/tvslist.h>

#include "acobject_impl.h"

class ACGroupImpl : public ACObjectImpl {
  public:
    explicit ACGroupImpl(const RWCString& dn);
    char destroy() override;

    RWTValSlist<RWCString> get_group_member_list(char from_server);
    char set_group_member_list(const RWTValSlist<RWCString>& members);
    char add_group_member(const RWCString& user);
    char remove_group_member(const RWCString& user);
    RWCString get_group_description();
    char set_group_description(const RWCString& text);
    char get_initiator_aci_mandated();
    char set_initiator_aci_mandated(char value);

    RWTValSlist<RWCString> get_application_and_feature_list(char from_server);
    char set_application_and_feature_list(const RWTValSlist<RWCString>& entries);
    RWTValSlist<RWCString> get_applications();
    RWTValSlist<RWCString> get_application_features(const RWCString& application);
    char get_all_applications_full_access();
    char get_application_full_access(const RWCString& application);
    char set_all_applications_full_access(char value);
    char set_application_full_access(const RWCString& application);
    char add_application_feature(const RWCString& application, const RWCString& feature);
    char remove_application(const RWCString& application);
    char remove_application_feature(const RWCString& application, const RWCString& feature);
    // Withdraws the entries equal to `dn` or naming a feature below it; stores nothing.
    char withdraw(const RWCString& dn);

    // What else names a group (rules, database objects) removes its references before
    // the group goes: each remover gets the group's distinguished name and answers false
    // with the group's error set when it fails.
    typedef bool (*ReferenceRemover)(ACGroupImpl& group, const RWCString& group_dn);
    static void add_reference_remover(ReferenceRemover r);

  private:
    char write_members(const RWTValSlist<RWCString>& members, const DataUnit& op);
    DataUnit member_op_;
};

// How grants cross the image: an element of the list to its distinguished-name text, and
// a distinguished-name text to the value notation of a distinguished name
// (ac_set_grant_instance_forms).
typedef RWCString (*ACGrantReader)(Morf& element);
typedef RWCString (*ACGrantWriter)(const RWCString& dn);
void ac_set_grant_forms(ACGrantReader reader, ACGrantWriter writer);
