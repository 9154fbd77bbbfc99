// The enumerations of the access-control API: error kinds, change kinds, the kinds of
// object whose short names turn into distinguished names, and the values of the rules
// object's enumerated settings.
#pragma once

#include <cstdint>

// One set of values; the two spellings of each "does not exist" kind and of kind 1 are
// the same value. Values 11 and 12 are set by no operation.
enum ACErrorType : int32_t {
    ACC_OK = 0,
    ACC_FAILURE = 1,
    ACC_ERROR = 1,
    ACC_USER_EXISTS = 2,
    ACC_USER_NOT_EXISTS = 3,
    ACC_USER_NOT_EXIST = 3,
    ACC_INVALID_USER = 4,
    ACC_GROUP_EXISTS = 5,
    ACC_GROUP_NOT_EXISTS = 6,
    ACC_GROUP_NOT_EXIST = 6,
    ACC_APPLICATION_EXISTS = 7,
    ACC_APPLICATION_NOT_EXISTS = 8,
    ACC_APPLICATION_NOT_EXIST = 8,
    ACC_TARGETS_EXISTS = 9,
    ACC_TARGETS_NOT_EXISTS = 10,
    ACC_TARGETS_NOT_EXIST = 10,
    ACC_FEATURE_EXISTS = 13,
    ACC_FEATURE_NOT_EXISTS = 14,
    ACC_FEATURE_NOT_EXIST = 14,
    ACC_MOI_EXISTS = 15,
    ACC_MOI_NOT_EXISTS = 16,
    ACC_MOI_NOT_EXIST = 16,
    ACC_MOC_EXISTS = 17,
    ACC_MOC_NOT_EXISTS = 18,
    ACC_MOC_NOT_EXIST = 18,
    ACC_TABLE_EXISTS = 19,
    ACC_TABLE_NOT_EXISTS = 20,
    ACC_TABLE_NOT_EXIST = 20,
    ACC_ACCESS_EXISTS = 21,
    ACC_ACCESS_NOT_EXISTS = 22,
    ACC_ACCESS_NOT_EXIST = 22,
};

// What changed; objects report 0 to 2, containers all six.
enum ACCallbackType : int32_t {
    AC_CB_OBJECT_CREATED = 0,
    AC_CB_OBJECT_DELETED = 1,
    AC_CB_OBJECT_CHANGED = 2,
    AC_CB_IMAGE_INCLUDED = 3,
    AC_CB_IMAGE_EXCLUDED = 4,
    AC_CB_RAW_EVENT = 5,
    AC_OBJECT_CREATED = 0,
    AC_OBJECT_DELETED = 1,
    AC_OBJECT_CHANGED = 2,
    AC_IMAGE_INCLUDED = 3,
    AC_IMAGE_EXCLUDED = 4,
    AC_RAW_EVENT = 5,
};

// The kinds whose short names ACGlobal::ac_name2dn completes: each fixes the superior and
// the naming attribute.
enum ACObjectType : int32_t {
    AC_TYPE_TARGETS = 0,
    AC_TYPE_RULE = 1,
    AC_TYPE_APPLICATION = 2,
    AC_TYPE_GROUP = 3,
    AC_TYPE_DB_OBJECT = 4,
    AC_TYPE_CONTROL_OBJECT = 5,
    AC_TARGETS = 0,
    AC_RULE = 1,
    AC_APPLICATION = 2,
    AC_GROUP = 3,
    AC_DB_OBJECT = 4,
    AC_ACCESS_CONTROL_OBJECT = 5,
};

// How access is enforced (also the rules' enforcement actions).
enum EnforcementAction : int32_t {
    AC_DENY_WITH_RESPONSE = 0,
    AC_DENY_WITHOUT_RESPONSE = 1,
    AC_ABORT_ASSOCIATION = 2,
    AC_DENY_WITH_FALSE_RESPONSE = 3,
    AC_ALLOW = 4,
};

enum ACDenialGranularity : int32_t {
    AC_GRANULARITY_REQUEST = 0,
    AC_GRANULARITY_OBJECT = 1,
    AC_GRANULARITY_ATTRIBUTE = 2,
};

enum ACAccessControlSwitch : int32_t {
    AC_SWITCH_OFF = 0,
    AC_SWITCH_ON = 1,
};

// The kind of a targets object: plain, or with an event discriminator (any value other
// than 0 selects the second kind; only 1 also presets the discriminator).
enum ACTargetsType : int32_t {
    AC_TARGETS_PLAIN = 0,
    AC_TARGETS_VX = 1,
};

// The owner of a database object's auxiliary object (-1: no owner record).
enum ACAuxOwnerType : int32_t {
    AC_AUX_OWNER_USER = 0,
    AC_AUX_OWNER_GROUP = 1,
};

// The notification emitter's levels.
enum ACVXAuditLevel : int32_t {
    AC_AUDIT_OFF = 0,
    AC_AUDIT_LEVEL1 = 1,
    AC_AUDIT_LEVEL2 = 2,
};
enum ACVXSecurityLevel : int32_t {
    AC_SECURITY_OFF = 0,
    AC_SECURITY_LEVEL1 = 1,
    AC_SECURITY_LEVEL2 = 2,
};
