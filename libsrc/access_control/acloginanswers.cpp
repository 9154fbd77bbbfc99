// The login service's access-control answers from the tracked facades.
#include "pmi/acloginanswers.h"

bool ACLoginAnswers::is_superuser(const char* user) const {
    if (!user || !*user) return false;
    users_.reset_error();
    return users_.is_superuser(RWCString(user));
}

bool ACLoginAnswers::is_trusted_host(const char* host) const {
    if (!host || !*host) return false;
    rules_.reset_error();
    return rules_.is_trusted_host(RWCString(host));
}

bool ACLoginAnswers::access_control_switch() const {
    rules_.reset_error();
    return rules_.get_access_control_switch(1) != AC_SWITCH_OFF;
}
