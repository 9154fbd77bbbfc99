// The secretary of top's attributes for a process without the top module: every class
// composed from metadata routes objectClass, nameBinding, packages and allomorphs to
// "topAttrSecty" of the X.721 document.
#pragma once

#include "mis/AttrSecty.h"
#include "mis/Repository.h"

// Enters "topAttrSecty" in the repository cache under the identity `impl`, and registers
// `make` as its secretaries' factory (null: the plain secretary), unless the cache holds
// it already. The attributes are computed from the instance during each call, so one
// secretary serves every instance of a class (registered shared). False when it could not
// be entered.
inline bool enter_top_attr_secty(const Oid& impl, AttrSectyRegistry::NewSectyFn make = nullptr) {
    if (AttrSectyRepository::retrieve(X721_DOCUMENT_NAME, "topAttrSecty")) return true;
    AttrSectyInfoRepositoryArray in;
    OCImplElementArray none;
    in.alloc(4);
    const char* const names[] = {"objectClass", "nameBinding", "packages", "allomorphs"};
    for (int i = 0; i < 4; ++i) in[i].name.set(X721_DOCUMENT_NAME, names[i]);
    if (!AttrSectyRepository::insert(X721_DOCUMENT_NAME, "topAttrSecty", impl, in, none)) return false;
    new AttrSectyRegistry(impl, make, nullptr, nullptr, true);
    return true;
}
