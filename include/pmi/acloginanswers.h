// ACLoginAnswers: the login service's access-control questions (super users, trusted
// hosts, the switch) answered from the tracked access user list and rules object of the
// default platform, without a request to the server. Make it once that platform is
// connected; each question first clears an error left by the one before, so a failure
// answers "no" (the switch: on) only while it lasts.
#pragma once

#include "pmi/LoginChecks.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"

class ACLoginAnswers : public LoginAccessControl {
  public:
    ACLoginAnswers() = default;

    bool is_superuser(const char* user) const override;
    bool is_trusted_host(const char* host) const override;
    bool access_control_switch() const override;

  private:
    mutable ACAccessUserList users_;
    mutable ACAccessControlRules rules_;
};
