// What the ZUZ server sets up for its object framework before the start-up levels run:
// the folder of its stores and the syntaxes of the attribute values in names. Shared by
// the program and by the benchmark that runs the same start-up in its own process.
#pragma once

#include <string>

#include "mis/BlobBackingStore.h"
#include "mis/OamMoi.h"
#include "mis/Registry.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"
#include "util/FileFolder.h"

// The syntax of an attribute value in a request's names and lists: the syntax of the
// attribute's template in this server; none for an attribute the server does not know
// (the name is then refused as invalid).
inline Asn1Type zuz_attribute_value_type(const DataUnit&, const DataUnit&, const Asn1Value& id) {
    Oid oid;
    try {
        if (!id || id.constructed() || !(id.tag() == TAG_OID) || !id.decode_oid(oid) || oid.size() == 0)
            return Asn1Type();
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
    const AttributeTmpl* t = AttributeTmpl::find_attribute(oid);
    return t ? t->syntax : Asn1Type();
}

// The stores live in `dbm_dir` (made when only its last level is missing), the page files
// too unless VX_PAGEFILE_DIR names their folder. Then the handler of the attribute values
// in names: without it no name could be checked (a request's, or a stored one met at
// start-up) and every object would be unknown; the templates are looked up when a name is
// checked. False, with `why` ("<folder>: <the system's reason>"), when the folder is
// missing and cannot be made.
inline bool zuz_prepare_objects(const std::string& dbm_dir, std::string& why) {
    if (!make_file_folder(dbm_dir + "/page", 0777, why)) return false;
    set_sys_dbm_dir(dbm_dir.c_str());
    const char* pagefiles = Installation::theInstallationObject.getenv("VX_PAGEFILE_DIR");
    if (!pagefiles || !*pagefiles) BlobBackingStore::set_pagefile_dir(dbm_dir.c_str());
    (void)Asn1Type::register_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"),
                                         &zuz_attribute_value_type);
    return true;
}
