// Test fixture of the implementation's tests: the naming modules (X.501's
// InformationFramework read from the standard's text as published, its assertion
// SEQUENCE { AttributeType, AttributeValue } unnamed, and the X.711 CMIP-1 types of names
// and classes), one module with a type of every kind the values handle, and a small label
// registry with its attribute types.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1Parser.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/hi_d3.h"

namespace d3test {

// X.501's naming types, as the standard's text has them.
inline std::string information_framework() {
    const std::string file = std::string(VX_HI_D3_STANDARDS) + "/X.501-1988.asn";
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty()) {
        std::fprintf(stderr, "hi_d3 fixture: cannot read %s\n", file.c_str());
        std::abort();
    }
    return text.str();
}

inline const char* kNamingModules = R"(
CMIP-1 DEFINITIONS ::= BEGIN
IMPORTS DistinguishedName, RDNSequence FROM InformationFramework;
ObjectClass ::= CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER,
                         localForm [1] IMPLICIT INTEGER }
ObjectInstance ::= CHOICE { distinguishedName [2] IMPLICIT DistinguishedName,
                            nonSpecificForm [3] IMPLICIT OCTET STRING,
                            localDistinguishedName [4] IMPLICIT RDNSequence }
AttributeId ::= CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER,
                         localForm [1] IMPLICIT INTEGER }
EventTypeId ::= CHOICE { globalForm [6] IMPLICIT OBJECT IDENTIFIER,
                         localForm [7] IMPLICIT INTEGER }
Attribute ::= SEQUENCE { id AttributeId, value ANY DEFINED BY id }
FilterItem ::= CHOICE { equality [0] IMPLICIT Attribute, greaterOrEqual [2] IMPLICIT Attribute,
                        lessOrEqual [3] IMPLICIT Attribute, present [4] AttributeId }
CMISFilter ::= CHOICE { item [8] FilterItem, and [9] IMPLICIT SET OF CMISFilter,
                        or [10] IMPLICIT SET OF CMISFilter, not [11] CMISFilter }
END
)";

// One type of every kind the value bodies convert.
inline const char* kFixtureModule = R"(
Fixture DEFINITIONS ::= BEGIN
Flag ::= BOOLEAN
Level ::= INTEGER { low(1), high(9) }
Colour ::= ENUMERATED { red(0), green(1), blue(2) }
Ratio ::= REAL
Blob ::= OCTET STRING
Bits ::= BIT STRING
Record ::= SEQUENCE { id INTEGER, label GraphicString OPTIONAL, ok BOOLEAN }
Bag ::= SET { a [0] IMPLICIT INTEGER, b [1] IMPLICIT BOOLEAN OPTIONAL }
Names ::= SET OF GraphicString
Either ::= CHOICE { num [0] IMPLICIT INTEGER, text [1] IMPLICIT GraphicString,
                    rec [2] IMPLICIT Record }
Wrapped ::= [5] EXPLICIT INTEGER
Typed ::= SEQUENCE { kind OBJECT IDENTIFIER, value ANY DEFINED BY kind }
Outer ::= SEQUENCE { inner Record, count INTEGER }
END
)";

struct Label {
    const char* bare;
    const char* full;
    const char* oid;
    const char* type;  // Fixture type or built-in notation of the attribute's values
};

// The document name holds a ":" and blanks, as the X.721 one does.
inline const Label kLabels[] = {
    {"a", "\"Doc : 1\":a", "1.3.6.1.4.1.32473.9.1", "INTEGER"},
    {"b", "\"Doc : 1\":b", "1.3.6.1.4.1.32473.9.2", "INTEGER"},
    {"s", "\"Doc : 1\":s", "1.3.6.1.4.1.32473.9.3", "INTEGER"},
    {"name", "\"Doc : 1\":name", "1.3.6.1.4.1.32473.9.4", "GraphicString"},
    {"record", "\"Doc : 1\":record", "1.3.6.1.4.1.32473.9.5", "Fixture.Record"},
    {"someClass", "\"Doc : 1\":someClass", "1.3.6.1.4.1.32473.9.6", nullptr},
    {"subsystemId", "\"Doc : 1\":subsystemId", "2.9.3.5.7.11", "GraphicString"},
    {"vxApplicationID", "\"Doc : 1\":vxApplicationID", "1.3.6.1.4.1.32473.2.2.2.1.7.1", "INTEGER"},
    {"attributeValueChange", "\"Doc : 1\":attributeValueChange", "2.9.3.2.10.1", nullptr},
    {"managedObjectClass", "\"Doc : 1\":managedObjectClass", "2.9.3.2.7.60", "CMIP-1.ObjectClass"},
};

inline bool n2o(const DataUnit& name, Oid& oid) {
    std::string n = hi_str(name);
    for (const Label& l : kLabels)
        if (n == l.bare || n == l.full) {
            oid = Oid(l.oid);
            return true;
        }
    return false;
}

inline bool o2n(const Oid& oid, DataUnit& name) {
    for (const Label& l : kLabels)
        if (oid == Oid(l.oid)) {
            name = DataUnit(l.full);
            return true;
        }
    return false;
}

inline Asn1Type label_type(const Label& l) {
    std::string t = l.type;
    size_t dot = t.find('.');
    if (dot != std::string::npos)
        return Asn1Module::find_module_by_name(hi_du(t.substr(0, dot))).find_type(hi_du(t.substr(dot + 1)));
    return Asn1Type(DataUnit(), l.type, 0);
}

inline Asn1Type resolve(const DataUnit&, const DataUnit&, const Asn1Value& v) {
    Oid oid;
    if (!v.decode_oid(oid)) return Asn1Type();
    for (const Label& l : kLabels)
        if (l.type && oid == Oid(l.oid)) return label_type(l);
    return Asn1Type();
}

// The assertion's value, whose ANY is unnamed in the published form: the labels' types
// first, then whatever the repository says, as the library's own resolver of no names
// would answer.
inline Asn1Type resolve_open(const DataUnit& any, const DataUnit& defining, const Asn1Value& v) {
    if (Asn1Type t = resolve(any, defining, v)) return t;
    return any_type_hook(any, defining, v);
}

inline void add_module(const Asn1Module& m, void*) {
    Asn1Module::add_module(m);
}

// Loads the modules and installs the registry once for the test program.
inline void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        asn1_parser_init();
        std::string err;
        for (const std::string& text : {information_framework(), std::string(kNamingModules), std::string(kFixtureModule)})
            if (!asn1_parse_modules(text.data(), text.size(), add_module, nullptr, err)) {
                std::fprintf(stderr, "hi_d3 fixture: %s\n", err.c_str());
                std::abort();
            }
        OidNameRegistry::register_n2o(n2o);
        OidNameRegistry::register_o2n(o2n);
        // The resolver of no names takes the place of one the library may have set.
        Asn1Type::unregister_any_handler(DataUnit(), DataUnit(), nullptr);
        Asn1Type::register_any_handler(DataUnit(), DataUnit(), resolve_open);
        Asn1Type::register_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"), resolve);
        Asn1Type::register_any_handler(DataUnit("value"), DataUnit("kind"), resolve);
        Asn1Type::register_any_handler(DataUnit("value"), DataUnit("id"), resolve);
        init_name_types();
    });
}

// The label list of a class description entry: one SEQUENCE { [0] document, [1] label }.
inline Asn1Value labels_of(const char* doc, const char* label) {
    Asn1Value seq, l, d, lb;
    d.encode_octets(TAG_CONT(0), reinterpret_cast<const unsigned char*>(doc), strlen(doc));
    lb.encode_octets(TAG_CONT(1), reinterpret_cast<const unsigned char*>(label), strlen(label));
    l.start_construct(TAG_SEQ, 0);
    l.add_component(d);
    l.add_component(lb);
    seq.start_construct(TAG_SEQ, 0);
    seq.add_component(l);
    return seq;
}

inline Platform platform() {
    install();
    static Platform p(DataUnit("VX"), DataUnit("d3test"));
    return p;
}

inline Syntax syntax(const char* type_text) {
    Platform p = platform();
    return Syntax(new D3SyntaxData(p, DataUnit(type_text)));
}

}  // namespace d3test
