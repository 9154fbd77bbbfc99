// What the login area's sources share.
#pragma once

#include <nl_types.h>

#include "pmi/Debug.h"
#include "pmi/PMIException.h"

namespace login_detail {

// Catalogue text `number`, or `def`. Numbers 266 and 511 name different texts for the
// server sockets and the client, so they are looked up with their defaults here and
// have no entry of their own.
inline const char* text(int number, const char* def) {
    return catgets(pmi_catd, PMI_CAT_SET, number, def);
}

// A setting through the installation table (the environment first).
const char* setting(const char* name);
bool setting_is(const char* name, const char* value);

// The length of the text at p within n bytes, or n when it has no NUL there.
inline size_t bounded_length(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n && p[i]) ++i;
    return i;
}

// A two-character-salt hash: 13 characters of the crypt alphabet.
bool is_des_hash(const char* hash, size_t n);

}  // namespace login_detail

// Requests and answers of the login service, never passwords, hashes or cookies.
extern Debug login_info;
