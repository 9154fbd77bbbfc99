// ACGlobal: the fixed names of the access-control containers and objects, the album
// derivations that list each container's members, and the conversions between the short
// names applications use and the distinguished names images and registries use.
#pragma once

#include <rw/cstring.h>
#include <rw/tvhmset.h>

#include "pmi/ac_types.h"

class ACGlobal {
  public:
    static const RWCString ACCESS_CONTROL_CONTAINER_NAME;
    static const RWCString AC_TARGETS_CONTAINER_NAME;
    static const RWCString AC_TARGETS_DERIVATION_STRING;
    static const RWCString AC_RULE_CONTAINER_NAME;
    static const RWCString AC_RULE_DERIVATION_STRING;
    static const RWCString ACCESS_CONTROL_RULES_NAME;
    static const RWCString AC_APPLICATION_CONTAINER_NAME;
    static const RWCString AC_APPLICATION_DERIVATION_STRING;
    static const RWCString AC_GROUP_CONTAINER_NAME;
    static const RWCString AC_GROUP_DERIVATION_STRING;
    static const RWCString AC_ACCESS_USER_LIST_NAME;
    static const RWCString AC_VX_DB_INFO_NAME;
    static const RWCString AC_VX_DB_DERIVATION_STRING;
    static const RWCString AC_VX_NOTIFICATION_EMITTER_NAME;

    // A name holding "/" is returned unchanged; any other becomes the kind's superior,
    // its naming attribute and the name between double quotes.
    static RWCString ac_name2dn(const RWCString& name, ACObjectType type);
    // The same, except that only a name beginning with "/" is returned unchanged.
    static RWCString ac_name2fdn(const RWCString& name, ACObjectType type);
    // The short name: the last relative name's value without its quotes (texts without
    // "/" unchanged; log names from "LOG_/" on).
    static RWCString ac_dn2name(const RWCString& dn);
    // Exact, case-sensitive hash of the whole text.
    static unsigned hash_rw_string(const RWCString& s);

    // Whether a name may go into a value or a distinguished name: no control character,
    // and no double quote in a short name; a name holding "/" must be a well-formed
    // distinguished name (each relative name label=value, a quoted value holding no
    // further quote).
    static bool is_valid_name(const RWCString& name);
};

// The text of error 1 for a name that is_valid_name refuses.
extern const char* const AC_INVALID_NAME_TEXT;

// A set of names (super-users, trusted hosts): duplicates kept, exact comparison.
typedef RWTValHashMultiSet<RWCString, RWTHasher<RWCString>, std::equal_to<RWCString>> ACNameSet;
// An empty one as the API builds them (ACGlobal::hash_rw_string, 64 buckets).
ACNameSet ac_name_set();
