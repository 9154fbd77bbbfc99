// ACLoginAnswers: the login service's access-control questions (super users, trusted
// hosts, the switch) answered from the tracked access user list and rules object of the
// default platform, without a request to the server. Make it once that platform is
// connected. The two objects are made on first use; while one cannot be made (its class
// unknown to the repository, say) or reports an error, its questions answer "no" (the
// switch: on) and the next question tries again. Each question first clears an error left
// by the one before.
#pragma once

#include <memory>
#include <string>

#include "pmi/LoginChecks.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"

class ACLoginAnswers : public LoginAccessControl {
  public:
    ACLoginAnswers();
    ~ACLoginAnswers() override;

    bool is_superuser(const char* user) const override;
    bool is_trusted_host(const char* host) const override;
    bool access_control_switch() const override;
    // "" while both objects are usable, else what the first failing one says.
    std::string trouble() const;

  private:
    ACAccessUserList* users() const;
    ACAccessControlRules* rules() const;

    mutable std::unique_ptr<ACAccessUserList> users_;
    mutable std::unique_ptr<ACAccessControlRules> rules_;
    mutable std::string trouble_;
};
