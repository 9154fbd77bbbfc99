// Typed views of Asn1Type: handle classes with the same single body pointer that add the
// building constructors of one body class and read access to its parts.
//
//   Asn1NamedNumberArray nn(2);
//   nn[0] = Asn1NamedNumber("low", Asn1ParsedValue(asn1pv::number(1)));
//   nn[1] = Asn1NamedNumber("high", Asn1ParsedValue(asn1pv::number(2)));
//   Asn1TypeNN t(AK_INTEGER, nn);                  // INTEGER { low(1), high(2) }; nn is empty now
//   Asn1TypeTagged tt(CLASS_CONT, Asn1ParsedValue(asn1pv::number(3)), IMPLICIT_TAGGING, t);
//   Asn1TypeDefinedType ref("MyModule", "MyType");
//
// A building constructor given a kind that is not one of its view's kinds, and a viewing
// constructor given a non-empty type of another kind, throw InvalidX. Accessors of an
// empty view give empty results and never throw.
#pragma once

#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Type.h"

// One named number of an INTEGER, BIT STRING or ENUMERATED type: the identifier and the
// number as written (unevaluated).
class Asn1NamedNumber {
  public:
    Asn1NamedNumber() {}
    Asn1NamedNumber(const DataUnit& n, const Asn1ParsedValue& v) : name(n), value(v) {}
    DataUnit name;
    Asn1ParsedValue value;
};

// INTEGER, BIT STRING and ENUMERATED with their named numbers.
class Asn1TypeNN : public Asn1Type {
  public:
    Asn1TypeNN() {}
    explicit Asn1TypeNN(Asn1Kind kind);
    // Takes over the array (left empty).
    Asn1TypeNN(Asn1Kind kind, Asn1NamedNumberArray& named);
    // A view of an existing type.
    explicit Asn1TypeNN(const Asn1Type& t);

    unsigned long num_named() const;
    const Asn1NamedNumberArray& named() const;
};

// A tag (class and number as a parsed value) with its tagging, on an inner type.
class Asn1TypeTagged : public Asn1Type {
  public:
    Asn1TypeTagged() {}
    Asn1TypeTagged(Asn1TagClass tclass, const Asn1ParsedValue& number, Asn1Tagging tagging,
                   const Asn1Type& inner);
    explicit Asn1TypeTagged(const Asn1Type& t);

    Asn1TagClass tclass() const;
    const Asn1ParsedValue& tvalue() const;
    Asn1Tagging tagging() const;
    const Asn1Type& elem() const;
};

// A reference by module name and type name to a type assignment of the module store;
// resolved on every use. The empty module name is the predefined module.
class Asn1TypeDefinedType : public Asn1Type {
  public:
    Asn1TypeDefinedType() {}
    Asn1TypeDefinedType(const DataUnit& module, const DataUnit& name);
    explicit Asn1TypeDefinedType(const Asn1Type& t);

    const DataUnit& module() const;
    const DataUnit& name() const;
};
