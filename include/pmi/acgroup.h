// ACGroup: the facade of one group: its member users, description, initiator flag and
// the applications and application features it grants.
#pragma once

#include <rw/cstring.h>
#include <rw/tvslist.h>

#include "pmi/acobject.h"

class ACGroupImpl;

class ACGroup : public ACObject {
  public:
    // A short name or a distinguished name.
    explicit ACGroup(const RWCString& name);
    ~ACGroup() override {}
    // Removes the group's references (rules, database objects), then the group.
    char destroy() override;

    RWTValSlist<RWCString> get_group_member_list();
    RWTValSlist<RWCString> get_group_member_list(char from_server);
    char set_group_member_list(RWTValSlist<RWCString>& members);
    char add_group_member(const RWCString& user);
    char remove_group_member(const RWCString& user);
    RWCString get_group_description();
    char set_group_description(const RWCString& text);
    char get_initiator_aci_mandated();
    char set_initiator_aci_mandated(char value);

    // Grants: entries are distinguished names of the application container (all
    // applications), of an application, or of an application's feature.
    RWTValSlist<RWCString> get_application_and_feature_list(char from_server);
    char set_application_and_feature_list(RWTValSlist<RWCString>& entries);
    RWTValSlist<RWCString> get_applications();
    RWTValSlist<RWCString> get_application_features(const RWCString& application);
    char get_all_applications_full_access();
    char get_application_full_access(const RWCString& application);
    char set_all_applications_full_access(char value);
    char set_application_full_access(const RWCString& application);
    char add_application(const RWCString& application);
    char add_application_feature(const RWCString& application, const RWCString& feature);
    char remove_application(const RWCString& application);
    char remove_application_feature(const RWCString& application, const RWCString& feature);

  private:
    ACGroupImpl* g() const;
};
