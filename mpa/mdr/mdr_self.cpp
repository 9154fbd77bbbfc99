// The server's description of its own object class (see MdrSelf.h). It runs in an error
// frame of its own: a failure is logged on mdr_info and dropped, so that no error stays
// pending for the code that runs after it. A syntax text that does not parse ends its
// step like a refused insertion.
//
// Two values of X.723 are taken as the standard gives them: the class subsystem is
// 2.9.3.5.3.7 (the binding subsystem-system names it so) and its naming attribute
// subsystemId is 2.9.3.5.7.11.
#include <string>

#include "MdrActions.h"
#include "MdrOid.h"
#include "MdrSelf.h"
#include "mis/MdrError.h"
#include "mis/MetaFlags.h"
#include "mis/Repository.h"
#include "pmi/Asn1Type.h"

// One row per action: label, address of its OID, syntax of the action information and syntax of
// the reply. meta_loadaction files the rows and meta_loadpackage refers to them again by label, so
// both follow a change made here. The set actions have a null reply syntax, which parse_type turns
// into an empty type. The texts are parsed with an empty module name, so a reference to a defined
// type carries its module, as in ASN-1.Asn1-Type. A text that does not parse stops the whole
// self-description at its row.
const MdrActionSyntax mdr_action_syntaxes[MDR_SELF_ACTIONS] = {
    {"getOid", &MDROid::OID_Mdr_getOid,
     "CHOICE {[0] IMPLICIT SEQUENCE {\ttype ENUMERATED "
     "{\t\tattribute\t(1),\t\taction\t\t(2),\t\tnameBinding\t(3),\t\tpackage\t\t(4),"
     "\t\tobjectClass\t(5)\t},\tCHOICE {\t\tdocLabel [0] IMPLICIT SEQUENCE {\t\t\tdocument \t\t\t  "
     "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] "
     "IMPLICIT OCTET STRING (SIZE(0..64))\t\t},\t\toid [1] IMPLICIT OBJECT IDENTIFIER\t}},label "
     "[1] IMPLICIT OCTET STRING (SIZE(0..64))}",
     "\tCHOICE   {\t[0] IMPLICIT SEQUENCE {\t\toid [0] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\tSEQUENCE OF SEQUENCE {\t\t\tdocument \t\t\t  [0] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\t\tlabel \t\t\t  [1] IMPLICIT OCTET STRING (SIZE(0..64))\t\t}\t},\t[1]  "
     "IMPLICIT SET OF SEQUENCE {            oidstr [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),            doclabelstr [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))     "
     "   }        }"},
    {"getAllDocuments", &MDROid::OID_Mdr_getAllDocuments,
     "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t}",
     "    SEQUENCE OF SEQUENCE {       document [0] IMPLICIT OCTET STRING (SIZE(0..64))    }"},
    {"getDocument", &MDROid::OID_Mdr_getDocument, "       OCTET STRING ",
     "    SEQUENCE OF SEQUENCE {       document [0] IMPLICIT OCTET STRING (SIZE(0..64)),       "
     "label    [1] IMPLICIT OCTET STRING (SIZE(0..64))    }"},
    {"getOidName", &MDROid::OID_Mdr_getOidName,
     "\tCHOICE {\t\tname [UNIVERSAL 19] IMPLICIT OCTET STRING,\t\toid OBJECT IDENTIFIER,\t\toidstr "
     "[UNIVERSAL 25] IMPLICIT OCTET STRING\t}",
     "\tSET OF SEQUENCE {\t\toid OBJECT IDENTIFIER,\t\tname [UNIVERSAL 19] IMPLICIT OCTET "
     "STRING\t}"},
    {"getAttribute", &MDROid::OID_Mdr_getAttribute,
     "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t}",
     "SEQUENCE {    [0] IMPLICIT OBJECT IDENTIFIER,    SEQUENCE OF SEQUENCE {       document [0] "
     "IMPLICIT OCTET STRING (SIZE(0..64)),       label    [1] IMPLICIT OCTET STRING (SIZE(0..64))  "
     "  },    ASN-1.Asn1-Type}"},
    {"getObjectClass", &MDROid::OID_Mdr_getObjectClass,
     "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t}",
     "SEQUENCE {    oid [0] IMPLICIT OBJECT IDENTIFIER,    labels SEQUENCE OF SEQUENCE {           "
     "    document [0] IMPLICIT OCTET STRING (SIZE(0..64)),               label    [1] IMPLICIT "
     "OCTET STRING (SIZE(0..64))    },    attributes SEQUENCE OF SEQUENCE {        oid [0] "
     "IMPLICIT OBJECT IDENTIFIER,        labels SEQUENCE OF SEQUENCE {           document [0] "
     "IMPLICIT OCTET STRING (SIZE(0..64)),           label    [1] IMPLICIT OCTET STRING "
     "(SIZE(0..64))        },        type ASN-1.Asn1-Type,        props SET OF ENUMERATED {get "
     "(0), replace (1), add (2), remove (3), \t\treplace-with-default (4), mandatory (5) }    },   "
     " actions SET OF SEQUENCE {               document [0] IMPLICIT OCTET STRING (SIZE(0..64)),   "
     "            label    [1] IMPLICIT OCTET STRING (SIZE(0..64))    }}"},
    {"getAsn1Module", &MDROid::OID_Mdr_getAsn1Module,
     "\tCHOICE {\t\tmodule\tPrintableString,\t\toid\tOBJECT IDENTIFIER\t}", "ASN-1.Asn1-Module"},
    {"getAnyType", &MDROid::OID_Mdr_getAnyType,
     "\tSEQUENCE {\t\tanyName\tPrintableString,\t\tdefBy\tPrintableString,\t\tvalue CHOICE "
     "{\t\t\toid\tOBJECT IDENTIFIER,\t\t\tint\tINTEGER,\t\t\tenum\tENUMERATED { bogus(999999) "
     "}\t\t}\t}",
     "ASN-1.Asn1-Type"},
    {"getNameBindings", &MDROid::OID_Mdr_getNameBindings, "       OCTET STRING ",
     "    SEQUENCE OF SEQUENCE {       nameBinding [0] IMPLICIT OCTET STRING (SIZE(0..64)),       "
     "oid    [1] IMPLICIT OCTET STRING (SIZE(0..64))    }"},
    {"getNB", &MDROid::OID_Mdr_getNB,
     "       CHOICE {               name [UNIVERSAL 19] IMPLICIT OCTET STRING,               oid "
     "OBJECT IDENTIFIER       }",
     "    SEQUENCE OF SEQUENCE {\tname        [0] IMPLICIT OCTET STRING (SIZE(0..64)), \tmodule\t  "
     "  [1] IMPLICIT OCTET STRING (SIZE(0..64)),\toid         [2] IMPLICIT OCTET STRING "
     "(SIZE(0..64))    }"},
    {"getSupNB", &MDROid::OID_Mdr_getSupNB,
     "       CHOICE {               name [UNIVERSAL 19] IMPLICIT OCTET STRING,               oid "
     "OBJECT IDENTIFIER       }",
     "    SEQUENCE OF SEQUENCE {\tnb-name    [0] IMPLICIT OCTET STRING (SIZE(0..64)), \tnb-oid\t   "
     " [1] IMPLICIT OCTET STRING (SIZE(0..64)),\tnb-attr         [2] IMPLICIT OCTET STRING "
     "(SIZE(0..64))    }"},
    {"getBehaviour", &MDROid::OID_Mdr_getBehaviour,
     "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t}",
     "[UNIVERSAL 19] IMPLICIT OCTET STRING"},
    {"getPackagesByOC", &MDROid::OID_Mdr_getPackagesByOC,
     "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER}",
     "\tSET OF SEQUENCE {\t\tdocument [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),\t\tlabel "
     "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),               type ENUMERATED {          "
     "             mandatory    (0),                       conditional  (1)               },       "
     "        hierarchy ENUMERATED {                       originated (0),                       "
     "inherited  (1)               } OPTIONAL\t}"},
    {"getPackage", &MDROid::OID_Mdr_getPackage,
     "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t}",
     "SEQUENCE {    oid [0] IMPLICIT OBJECT IDENTIFIER,    labels SEQUENCE OF SEQUENCE {           "
     "    document [0] IMPLICIT OCTET STRING (SIZE(0..64)),               label    [1] IMPLICIT "
     "OCTET STRING (SIZE(0..64))    },    attributes SEQUENCE OF SEQUENCE {        oid [0] "
     "IMPLICIT OBJECT IDENTIFIER,        labels SEQUENCE OF SEQUENCE {           document [0] "
     "IMPLICIT OCTET STRING (SIZE(0..64)),           label    [1] IMPLICIT OCTET STRING "
     "(SIZE(0..64))        },\t types SEQUENCE {           name ASN-1.Reference,           type "
     "ASN-1.Asn1-Type        },        defaultval SEQUENCE {           value "
     "ASN-1.Asn1-Parsed-Value OPTIONAL        },        initialval SEQUENCE {           value "
     "ASN-1.Asn1-Parsed-Value OPTIONAL        },        permittedvals SEQUENCE {           value "
     "ASN-1.Asn1-Type OPTIONAL        },        requiredvals SEQUENCE {           value "
     "ASN-1.Asn1-Type OPTIONAL        },        props SET OF ENUMERATED {get (0), replace (1), add "
     "(2), remove (3), \t\treplace-with-default (4) }    },    actions SET OF SEQUENCE {           "
     "    document [0] IMPLICIT OCTET STRING (SIZE(0..64)),               label    [1] IMPLICIT "
     "OCTET STRING (SIZE(0..64)),               infosyntax SEQUENCE {                   module   "
     "PrintableString,                   name     PrintableString               },               "
     "replysyntax SEQUENCE {                   module   PrintableString,                   name    "
     " PrintableString               } OPTIONAL    },    notifications SET OF SEQUENCE "
     "{\t\tdocument [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),\t\tlabel [UNIVERSAL 19] "
     "IMPLICIT OCTET STRING (SIZE(0..64)),               attributeids SET OF SEQUENCE {\t\t    oid "
     "  [0] IMPLICIT OBJECT IDENTIFIER,\t\t    field [1] IMPLICIT OCTET STRING (SIZE(0..64)),\t\t  "
     "  label [2] IMPLICIT OCTET STRING (SIZE(0..64))               }    }}"},
    {"getNotificationsByOC", &MDROid::OID_Mdr_getNotificationsByOC,
     "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t}",
     "\tSET OF SEQUENCE {\t\tdocument [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),\t\tlabel "
     "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))\t}"},
    {"getNotificationAndAttributeIds", &MDROid::OID_Mdr_getNotificationAndAttributeIds,
     "\tOBJECT IDENTIFIER",
     "\tSET OF SEQUENCE {\t\toid   [0] IMPLICIT OBJECT IDENTIFIER,\t\tfield [1] IMPLICIT OCTET "
     "STRING (SIZE(0..64)),\t\tlabel [2] IMPLICIT OCTET STRING (SIZE(0..64))\t}"},
    {"getObjectClassValues", &MDROid::OID_Mdr_getObjectClassValues,
     "SEQUENCE {\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT "
     "OCTET STRING (SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t},\tbehaviourLookups SEQUENCE OF SEQUENCE "
     "{\t\tlookupString PrintableString,\t\tcaptureEndString PrintableString\t}}",
     "SEQUENCE {    oid [0] IMPLICIT OBJECT IDENTIFIER,    labels SEQUENCE OF SEQUENCE {           "
     "    document [0] IMPLICIT OCTET STRING (SIZE(0..64)),               label    [1] IMPLICIT "
     "OCTET STRING (SIZE(0..64))    },    attributes SEQUENCE OF SEQUENCE {        oid [0] "
     "IMPLICIT OBJECT IDENTIFIER,        labels SEQUENCE OF SEQUENCE {           document [0] "
     "IMPLICIT OCTET STRING (SIZE(0..64)),           label    [1] IMPLICIT OCTET STRING "
     "(SIZE(0..64))        },        type ASN-1.Asn1-Type,        props SET OF ENUMERATED {get "
     "(0), replace (1), add (2), remove (3), \t\treplace-with-default (4), mandatory (5) },\t "
     "ANY,\t ANY    },    actions SET OF SEQUENCE {\tdocument [0] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\tlabel    [1] IMPLICIT OCTET STRING (SIZE(0..64))    },    behaviourResults "
     "SEQUENCE OF SEQUENCE {\t\tlookupString PrintableString,\t\tcaptureString "
     "PrintableString,\t\tlookupResult ENUMERATED {not-found (0), found (1)}    }}"},
    {"getNBValues", &MDROid::OID_Mdr_getNBValues,
     "SEQUENCE {\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT "
     "OCTET STRING (SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
     "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t},\tbehaviourLookups SEQUENCE OF SEQUENCE "
     "{\t\tlookupString PrintableString,\t\tcaptureEndString PrintableString\t}}",
     "SEQUENCE OF SEQUENCE {\tname        [0] IMPLICIT OCTET STRING (SIZE(0..64)), \tmodule\t    "
     "[1] IMPLICIT OCTET STRING (SIZE(0..64)),\toid         [2] IMPLICIT OCTET STRING "
     "(SIZE(0..64)),\tbehaviourResults SEQUENCE OF SEQUENCE {\t\tlookupString "
     "PrintableString,\t\tcaptureString PrintableString,\t\tlookupResult ENUMERATED {not-found "
     "(0), found (1)}\t}}"},
    {"setDocument", &MDROid::OID_Mdr_setDocument, "ANY", nullptr},
    {"setObjectClass", &MDROid::OID_Mdr_setObjectClass, "ANY", nullptr},
    {"setPackage", &MDROid::OID_Mdr_setPackage, "ANY", nullptr},
    {"setParameter", &MDROid::OID_Mdr_setParameter, "ANY", nullptr},
    {"setNameBinding", &MDROid::OID_Mdr_setNameBinding, "ANY", nullptr},
    {"setAttribute", &MDROid::OID_Mdr_setAttribute, "ANY", nullptr},
    {"setAttributeGroup", &MDROid::OID_Mdr_setAttributeGroup, "ANY", nullptr},
    {"setBehaviour", &MDROid::OID_Mdr_setBehaviour, "ANY", nullptr},
    {"setAction", &MDROid::OID_Mdr_setAction, "ANY", nullptr},
    {"setNotification", &MDROid::OID_Mdr_setNotification, "ANY", nullptr},
};

namespace {

// Stands in the error texts of SELF_CHECK in place of a file name.
constexpr const char* kSelfFile = "mdr_self";
// The document name under which the server's own attributes, actions, packages, classes and name
// binding are filed. References between them use the same name together with a label.
constexpr const char* kMdrDoc = "VX MDR";
// The document that holds "top", from which each class filed here is derived.
constexpr const char* kDmiDoc = X721_DOCUMENT_NAME;
constexpr const char* kGmiDoc = "Rec. X.723 | ISO/IEC 10165-5";
constexpr const char* kRootDoc = "Rec. X.660 | ISO/IEC 9834-1 : 1992";
constexpr const char* kActualClassDoc = "Rec. X.722 | ISO/IEC 10165-4 : 1992";

// These Oid objects, like the MDROid constants, are built during static initialisation, so
// metaobj_init has to be called after it and not from another static constructor.
const Oid root_oid("1.3.6.1.2.1.32473.0.3.999");
const Oid subsystem_oid("2.9.3.5.3.7");
const Oid subsystem_id_oid("2.9.3.5.7.11");
const Oid subsystem_nb_oid("2.9.3.5.6.6");

// Leaves the enclosing function with false when cond fails, so it fits bool functions alone. An
// error that is already pending is kept: when checks nest, as in meta_loadmdata, the innermost and
// most exact reason survives. expr has to be a string literal without a percent sign, because it
// is pasted into the format. A failed class insertion, for example, reads: Failed
// "OCRepository::insert(class)" in mdr_self, followed by the line of the check.
#define SELF_CHECK(cond, expr)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            if (!mdr_pending())                                                                    \
                mdr_raise(new InvalidX("Failed \"" expr "\" in %s line %d", kSelfFile, __LINE__)); \
            return false;                                                                          \
        }                                                                                          \
    } while (0)

// The type of a syntax text; false (with the parser's error) when it does not parse.
bool parse_type(const char* module, const char* text, Asn1Type& out) {
    // No text is a valid case, used by the set actions, which have no reply syntax. out is still
    // assigned, so that a variable used before does not keep its old type.
    if (!text) {
        out = Asn1Type();
        return true;
    }
    // The parser may report failure in two ways, by a thrown pointer or by an empty type. Both end
    // as a pending error and false, so callers can return without raising one of their own.
    try {
        out = Asn1Type(DataUnit(module), text, 0);
    } catch (ExceptionType* e) {
        // The exception is handed on as the pending error, so it must not be deleted here.
        mdr_raise(e);
        return false;
    }
    if (!out) {
        // An error the parser has already left pending says more than this text and is kept.
        if (!mdr_pending()) mdr_raise(new InvalidX("Syntax does not parse: %s", text));
        return false;
    }
    return true;
}

// Stand-ins of X.723's subsystem definitions, which the description refers to: each
// gives way to X.723's own definition when X.723 is loaded.
bool self_subsystem_id() {
    Asn1Type t;
    // GraphicString is a universal type: the module context is not needed to read it.
    SELF_CHECK(parse_type("", "GraphicString", t), "subsystemId syntax");
    // Goes in before the package below, which refers to this attribute by document and label.
    SELF_CHECK(
        AttributeRepository::insert(kGmiDoc, "subsystemId", subsystem_id_oid, t, F_EQUALITY, 0),
        "AttributeRepository::insert(\"subsystemId\")");
    return true;
}

// The package is filed with an empty Oid, so it is found by document and label, the way
// self_subsystem_class refers to it. Its one attribute has the property GET alone; the empty
// values and types add nothing to it.
bool self_subsystem_package() {
    PackageRepository* sub = PackageRepository::insert(kGmiDoc, "subsystemP1", Oid(), 0);
    SELF_CHECK(sub, "PackageRepository::insert(\"subsystemP1\")");
    SELF_CHECK(sub->insert_attrinfo(kGmiDoc, "subsystemId", AP_GET, Asn1Value(), Asn1Value(),
                                    Asn1Type(), Asn1Type(), 0),
               "sub->insert_attrinfo(\"subsystemId\")");
    return true;
}

// Ties the class to its superclass and its package by document and label, so these strings have to
// match the ones used where "top" and "subsystemP1" are filed.
bool self_subsystem_class() {
    OCRepository* oc =
        OCRepository::insert(kGmiDoc, "subsystem", subsystem_oid, STD_ENROL | STD_DEENROL, 0);
    SELF_CHECK(oc, "OCRepository::insert(class)");
    SELF_CHECK(oc->insert_derived_from(kDmiDoc, "top", 0), "oc->insert_derived_from(\"top\")");
    SELF_CHECK(oc->insert_manda_pkg(kGmiDoc, "subsystemP1", 0), "oc->insert_manda_pkg(package)");
    return true;
}

// Unlike the class, the binding refers to its parts by OID: superior class system, inferior class
// subsystem, naming attribute subsystemId. The flags allow create and delete, limit delete to an
// object that contains nothing, and extend the binding to classes derived from either side.
bool self_subsystem_nb() {
    SELF_CHECK(
        NBRepository::insert(kGmiDoc, "subsystem-system", subsystem_nb_oid, MDROid::systemOCOid,
                             subsystem_oid, subsystem_id_oid,
                             NBP_CREATE_OK | NBP_DELETE_OK | NBP_DELETE_ONLY_IF_NO_CONTAINED |
                                 NBP_SUPERIOR_DERIVED_CLASSES | NBP_INFERIOR_DERIVED_CLASSES,
                             0),
        "NBRepository::insert(\"subsystem-system\")");
    return true;
}

// One definition that can be taken out and filed again. The document is not stored, as the table
// is meant for kGmiDoc alone; file is the function that inserts the definition and returns false
// with an error pending when that fails.
struct StandIn {
    LabelKind kind;
    const char* label;
    bool (*file)();
};
const StandIn kStandIns[] = {{LK_ATTR, "subsystemId", &self_subsystem_id},
                             {LK_PKG, "subsystemP1", &self_subsystem_package},
                             {LK_OC, "subsystem", &self_subsystem_class},
                             {LK_NB, "subsystem-system", &self_subsystem_nb}};

const StandIn* stand_in(LabelKind kind, const std::string& doc, const std::string& label) {
    if (doc != kGmiDoc) return nullptr;
    for (auto& s : kStandIns)
        if (s.kind == kind && label == s.label) return &s;
    return nullptr;
}

}  // namespace

bool mdr_self_remove_stand_in(LabelKind kind, const std::string& doc, const std::string& label) {
    if (!stand_in(kind, doc, label)) return false;
    LabelRepositoryElem* name = nullptr;
    Repository* e = Repository::retrieve_b(doc.c_str(), label.c_str(), name, kind);
    if (!e) return false;
    delete e;
    // Its OID's name goes with it, so that the standard's definition names its OID anew.
    name = nullptr;
    // The same document and label are looked up once more, this time among the OID entries. When
    // there is none, the work is already done and the result is still true.
    Repository* o = Repository::retrieve_b(doc.c_str(), label.c_str(), name, LK_OID);
    if (o && name) {
        // An OID may carry several names. If this is its one name, the entry goes as a whole; if
        // there are others, just this name is deleted and the OID keeps the rest.
        if (o->alias().nmq() == 1 && o->alias().fiq() == name)
            delete o;
        else
            delete name;
    }
    return true;
}

// The counterpart of mdr_self_remove_stand_in, for when the standard's definition did not take the
// place after all. It files the definition again with the same function as at start-up and does
// nothing for a name outside the table.
void mdr_self_restore_stand_in(LabelKind kind, const std::string& doc, const std::string& label) {
    const StandIn* s = stand_in(kind, doc, label);
    if (!s) return;
    // A frame of its own keeps a failed insertion apart from an error the caller may have pending.
    // The result of file() is not passed on, so a caller that needs to know has to look the entry
    // up.
    PMIException frame;
    s->file();
    frame.set(nullptr);
}

// Files a name for the OID and nothing more: actualClass gets no attribute definition or syntax
// here.
bool meta_loadoid() {
    SELF_CHECK(
        OIDRepository::insert(kActualClassDoc, "actualClass", MDROid::actualClassOid, 0, nullptr),
        "OIDRepository::insert(\"actualClass\")");
    return true;
}

bool meta_loadattr() {
    Asn1Type t;
    // Both syntaxes are written with universal tags, so an empty module name is enough to read
    // them. Tag 19 is PrintableString and tag 25 GraphicString, each limited to 64 octets; that is
    // where metaName and metaName2 differ.
    SELF_CHECK(parse_type("", "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))", t),
               "metaName syntax");
    SELF_CHECK(AttributeRepository::insert(kMdrDoc, "metaName", MDROid::OID_Mdr_metaName, t,
                                           F_EQUALITY, 0),
               "AttributeRepository::insert(\"metaName\")");
    // t is reused: parse_type assigns a new type on success, and on failure the function returns
    // before t is read.
    SELF_CHECK(parse_type("", "[UNIVERSAL 25] IMPLICIT OCTET STRING (SIZE(0..64))", t),
               "metaName2 syntax");
    SELF_CHECK(AttributeRepository::insert(kMdrDoc, "metaName2", MDROid::OID_Mdr_metaName2, t,
                                           F_EQUALITY, 0),
               "AttributeRepository::insert(\"metaName2\")");
    return self_subsystem_id();
}

// Files one action per table row and stops at the first that fails; the rows before it stay filed.
bool meta_loadaction() {
    for (const MdrActionSyntax& a : mdr_action_syntaxes) {
        Asn1Type info, reply;
        // A plain return is enough, because parse_type leaves an error pending whenever it returns
        // false.
        if (!parse_type("", a.info_syntax, info) || !parse_type("", a.reply_syntax, reply))
            return false;
        SELF_CHECK(ActionRepository::insert(kMdrDoc, a.label, *a.action_type, 1, info, reply, 0),
                   "ActionRepository::insert(doc, label, oid, 1, info, reply)");
    }
    return true;
}

// The two packages offer the same actions and differ in their one attribute, metaName or
// metaName2. With the 28 rows of the table this makes 56 action references, each by label, so
// meta_loadattr and meta_loadaction must have run before.
bool meta_loadpackage() {
    const std::pair<const char*, const char*> packages[] = {{"metaMgrPackage", "metaName"},
                                                            {"metaMgrPackage2", "metaName2"}};
    for (auto& p : packages) {
        // An empty Oid again: meta_loadoc finds the packages by document and label.
        PackageRepository* pkg = PackageRepository::insert(kMdrDoc, p.first, Oid(), 0);
        SELF_CHECK(pkg, "PackageRepository::insert(package)");
        SELF_CHECK(pkg->insert_attrinfo(kMdrDoc, p.second, AP_GET, Asn1Value(), Asn1Value(),
                                        Asn1Type(), Asn1Type(), 0),
                   "pkg->insert_attrinfo(attribute)");
        for (const MdrActionSyntax& a : mdr_action_syntaxes)
            SELF_CHECK(pkg->insert_actioninfo(kMdrDoc, a.label, 0),
                       "pkg->insert_actioninfo(action)");
    }
    return self_subsystem_package();
}

bool meta_loadoc() {
    struct Row {
        const char* doc;
        const char* label;
        const Oid* oid;
        uint32_t flags;
        const char* package_doc;
        const char* package;
    } rows[] = {
        {kMdrDoc, "metaMgr", &MDROid::OID_Mdr_metaMgr, STD_CHANGE | STD_DEENROL | STD_ENROL,
         kMdrDoc, "metaMgrPackage"},
        {kMdrDoc, "metaMgr2", &MDROid::OID_Mdr_metaMgr2, STD_CHANGE | STD_DEENROL | STD_ENROL,
         kMdrDoc, "metaMgrPackage2"},
        {kRootDoc, "root", &root_oid, 0, nullptr, nullptr},
    };
    for (auto& r : rows) {
        OCRepository* oc = OCRepository::insert(r.doc, r.label, *r.oid, r.flags, 0);
        SELF_CHECK(oc, "OCRepository::insert(class)");
        SELF_CHECK(oc->insert_derived_from(kDmiDoc, "top", 0), "oc->insert_derived_from(\"top\")");
        // root has a null package, so it gets its superclass and nothing else.
        if (r.package)
            SELF_CHECK(oc->insert_manda_pkg(r.package_doc, r.package, 0),
                       "oc->insert_manda_pkg(package)");
    }
    return self_subsystem_class();
}

bool meta_loadnb() {
    // No SELF_CHECK is needed around this call: self_subsystem_nb has already left its error
    // pending.
    if (!self_subsystem_nb()) return false;
    // Places metaMgr below system, named by metaName. The flags are 0, so unlike the subsystem
    // binding it grants neither create nor delete. metaMgr2 gets no binding here.
    SELF_CHECK(NBRepository::insert(kMdrDoc, "metaMgr-system", MDROid::OID_Mdr_metaMgr_systemx,
                                    MDROid::systemOCOid, MDROid::OID_Mdr_metaMgr,
                                    MDROid::OID_Mdr_metaName, 0, 0),
               "NBRepository::insert(\"metaMgr-system\")");
    return true;
}

// The order of the steps is fixed by their references: packages name attributes and actions,
// classes name packages, and the bindings go last, over the OIDs of classes and attributes. The
// first failure ends the run; nothing is rolled back, so what the earlier steps filed stays in the
// repository.
bool meta_loadmdata() {
    SELF_CHECK(meta_loadoid(), "meta_loadoid()");
    SELF_CHECK(meta_loadattr(), "meta_loadattr()");
    SELF_CHECK(meta_loadaction(), "meta_loadaction()");
    SELF_CHECK(meta_loadpackage(), "meta_loadpackage()");
    SELF_CHECK(meta_loadoc(), "meta_loadoc()");
    SELF_CHECK(meta_loadnb(), "meta_loadnb()");
    return true;
}

// Entry point for start-up. It returns nothing, so a description that stopped half-way shows up in
// the mdr_info output alone, and only while that is switched on.
void metaobj_init() {
    PMIException frame;
    bool ok = false;
    try {
        ok = meta_loadmdata();
    } catch (ExceptionType* e) {
        // A thrown error becomes the pending one of this frame, so the message below finds its
        // reason in the same place as for a step that returned false.
        mdr_raise(e);
    }
    if (!ok && mdr_info.is_on()) {
        // The reason has to be read before the frame is cleared. If a step failed without leaving
        // an error, the message ends after the colon.
        const ExceptionType* e = frame.get();
        mdr_info.print("metaobj_init: the self-description stopped: %s\n", e ? e->reason() : "");
    }
    // Clears the frame on success as well as on failure, so an error left by a step that went on
    // to succeed does not remain pending either.
    frame.set(nullptr);
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef SELF_CHECK
