// Typed views: building constructors and accessors of the named-number, tagged and
// defined-type bodies.
#include <new>

#include "asn1type_internal.h"

using namespace asn1t;

namespace {

template <class Body, class... Args>
Asn1Type make_body(Args&&... args) {
    Body* b = new (std::nothrow) Body(std::forward<Args>(args)...);
    if (!b) reslim();
    return Asn1Type::adopt(b);
}

void check_view(const Asn1Type& t, bool ok, const char* view) {
    if (t && !ok)
        throw new InvalidX("%s view of a type of kind %s", view, asn1_kind_name(t.kind()));
}

bool is_nn(Asn1Kind k) {
    return k == AK_INTEGER || k == AK_BIT_STRING || k == AK_ENUMERATED;
}

const Asn1NamedNumberArray& empty_named() {
    static const Asn1NamedNumberArray empty;
    return empty;
}

}  // namespace

// ---------------------------------------------------------------------------
// Asn1TypeNN

Asn1TypeNN::Asn1TypeNN(Asn1Kind kind) {
    if (!is_nn(kind)) throw new InvalidX("Asn1TypeNN of kind %s", asn1_kind_name(kind));
    *static_cast<Asn1Type*>(this) = make_body<ATDataNN>(kind);
}

Asn1TypeNN::Asn1TypeNN(Asn1Kind kind, Asn1NamedNumberArray& named) {
    if (!is_nn(kind)) throw new InvalidX("Asn1TypeNN of kind %s", asn1_kind_name(kind));
    *static_cast<Asn1Type*>(this) = make_body<ATDataNN>(kind, named);
}

Asn1TypeNN::Asn1TypeNN(const Asn1Type& t) : Asn1Type(t) {
    check_view(t, is_nn(t.kind()), "Asn1TypeNN");
}

unsigned long Asn1TypeNN::num_named() const {
    return named().size;
}

const Asn1NamedNumberArray& Asn1TypeNN::named() const {
    if (!atd || !is_nn(atd->kind)) return empty_named();
    return static_cast<const ATDataNN*>(atd)->named;
}

// ---------------------------------------------------------------------------
// Asn1TypeTagged

Asn1TypeTagged::Asn1TypeTagged(Asn1TagClass tclass, const Asn1ParsedValue& number,
                               Asn1Tagging tagging, const Asn1Type& inner) {
    *static_cast<Asn1Type*>(this) = make_body<ATDataTagged>(tclass, number, tagging, inner);
}

Asn1TypeTagged::Asn1TypeTagged(const Asn1Type& t) : Asn1Type(t) {
    check_view(t, t.kind() == AK_TAGGED, "Asn1TypeTagged");
}

Asn1TagClass Asn1TypeTagged::tclass() const {
    return kind() == AK_TAGGED ? static_cast<const ATDataTagged*>(atd)->tclass : CLASS_UNIV;
}

const Asn1ParsedValue& Asn1TypeTagged::tvalue() const {
    return kind() == AK_TAGGED ? static_cast<const ATDataTagged*>(atd)->number : EMPTY_PARSED_VALUE;
}

Asn1Tagging Asn1TypeTagged::tagging() const {
    return kind() == AK_TAGGED ? static_cast<const ATDataTagged*>(atd)->tagging : EXPLICIT_TAGGING;
}

const Asn1Type& Asn1TypeTagged::elem() const {
    return kind() == AK_TAGGED ? static_cast<const ATDataTagged*>(atd)->inner : EMPTY_ASN1_TYPE;
}

// ---------------------------------------------------------------------------
// Asn1TypeDefinedType

Asn1TypeDefinedType::Asn1TypeDefinedType(const DataUnit& module, const DataUnit& name) {
    *static_cast<Asn1Type*>(this) = make_body<ATDataDefinedType>(module, name);
}

Asn1TypeDefinedType::Asn1TypeDefinedType(const Asn1Type& t) : Asn1Type(t) {
    check_view(t, t.kind() == AK_DEFINED_TYPE, "Asn1TypeDefinedType");
}

const DataUnit& Asn1TypeDefinedType::module() const {
    return kind() == AK_DEFINED_TYPE ? static_cast<const ATDataDefinedType*>(atd)->module
                                     : EMPTY_DATA_UNIT;
}

const DataUnit& Asn1TypeDefinedType::name() const {
    return kind() == AK_DEFINED_TYPE ? static_cast<const ATDataDefinedType*>(atd)->name
                                     : EMPTY_DATA_UNIT;
}
