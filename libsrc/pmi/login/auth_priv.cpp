// Authorised-name sets.
#include "pmi/AuthPriv.h"

#include <cstring>

char AuthPriv::all_authorized() const {
    return api_call_result_ && all_authorized_ ? 1 : 0;
}

// Only a call result of exactly 1 lets names count. The all flag is then tested before the null
// check, so it admits even a null name; otherwise length and bytes must match.
char AuthPriv::is_authorized(const char* name) const {
    if (api_call_result_ != 1) return 0;
    if (all_authorized_) return 1;
    if (!name) return 0;
    size_t n = std::strlen(name);
    for (const DataUnit& d : names_)
        if (d.size() == n && (n == 0 || std::memcmp(static_cast<const unsigned char*>(d), name, n) == 0))
            return 1;
    return 0;
}

char AuthApps::is_authorized(const char* application, const char*) const {
    return is_authorized(application);
}
