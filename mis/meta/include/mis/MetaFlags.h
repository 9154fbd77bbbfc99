// Flag sets of GDMO definitions, shared by the metadata repository, the registries and
// the request engine. The values are fixed: definitions are registered, stored, dumped
// by the metadata repository server and tested with these bits.
#pragma once

#include <cstdint>

// Properties of an attribute in a package (AttributeInfoRepository props).
enum : uint32_t {
    AP_REPLACE_WITH_DEFAULT = 0x01,
    AP_GET = 0x02,
    AP_REPLACE = 0x04,
    AP_ADD = 0x08,
    AP_REMOVE = 0x10,
    AP_MANDATORY = 0x20,
    AP_NOCREATE = 0x40
};

// Matching rules of an attribute (F_EQUALITY 1, F_ORDERING 2, F_SUBSTRINGS 4,
// F_SET_COMPARISON 8, F_SET_INTERSECTION 16): the filter evaluator's own, so that a
// template's rules are handed to it as they stand. Set comparison and set intersection
// are always given together.
#include "pmi/Filter.h"

// Properties of a name binding.
enum : uint32_t {
    NBP_CREATE_OK = 0x01,
    NBP_CREATE_WITH_REF_OBJ = 0x02,
    NBP_CREATE_WITH_AUTO_NAMING = 0x04,
    NBP_DELETE_OK = 0x08,
    NBP_DELETE_ONLY_IF_NO_CONTAINED = 0x10,
    NBP_DELETE_CONTAINED = 0x20,
    NBP_SUPERIOR_DERIVED_CLASSES = 0x40,
    NBP_INFERIOR_DERIVED_CLASSES = 0x80
};

// Standard notifications an object class emits. Enrol and deenrol are given together,
// as are add-value and remove-value.
enum : uint32_t {
    STD_CHANGE = 0x01,
    STD_ENROL = 0x08,
    STD_DEENROL = 0x10,
    STD_ADDVAL = 0x40,
    STD_RMVAL = 0x80
};
