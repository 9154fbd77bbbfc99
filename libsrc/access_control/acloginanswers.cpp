// The login service's access-control answers from the tracked facades.
#include "pmi/acloginanswers.h"

#include "pmi/PMIException.h"

namespace {

// Makes the facade; null, with the reason in `trouble`, when it cannot be made. A facade
// left in error (its object unread when it was made, or a question that failed) is made
// again, so the object is read afresh.
template <typename T>
T* made(std::unique_ptr<T>& slot, const char* what, std::string& trouble) {
    if (slot && slot->get_error_type() == ACC_OK) return slot.get();
    slot.reset();
    try {
        slot.reset(new T);
    } catch (ExceptionType* e) {
        trouble = std::string(what) + ": " + (e->reason() ? e->reason() : e->name());
        delete e;
        return nullptr;
    } catch (...) {
        trouble = std::string(what) + ": could not be made";
        return nullptr;
    }
    return slot.get();
}

}  // namespace

ACLoginAnswers::ACLoginAnswers() {
    users();
    rules();
}

ACLoginAnswers::~ACLoginAnswers() = default;

ACAccessUserList* ACLoginAnswers::users() const {
    return made(users_, "access user list", trouble_);
}

ACAccessControlRules* ACLoginAnswers::rules() const {
    return made(rules_, "access-control rules", trouble_);
}

bool ACLoginAnswers::is_superuser(const char* user) const {
    if (!user || !*user) return false;
    ACAccessUserList* u = users();
    if (!u) return false;
    u->reset_error();
    return u->is_superuser(RWCString(user));
}

bool ACLoginAnswers::is_trusted_host(const char* host) const {
    if (!host || !*host) return false;
    ACAccessControlRules* r = rules();
    if (!r) return false;
    r->reset_error();
    return r->is_trusted_host(RWCString(host));
}

bool ACLoginAnswers::access_control_switch() const {
    ACAccessControlRules* r = rules();
    if (!r) return true;
    r->reset_error();
    return r->get_access_control_switch(1) != AC_SWITCH_OFF;
}

std::string ACLoginAnswers::trouble() const {
    if (!users_ || !rules_) return trouble_;
    if (users_->get_error_type() != ACC_OK) return std::string("access user list: ") + users_->get_error_string().data();
    if (rules_->get_error_type() != ACC_OK) return std::string("access-control rules: ") + rules_->get_error_string().data();
    return "";
}
