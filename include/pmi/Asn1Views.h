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
#include "pmi/Asn1SubType.h"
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

// One element of a SEQUENCE or SET: identifier (empty when written without one), type,
// OPTIONAL, DEFAULT value as written (empty without a default) and whether the entry
// stands for COMPONENTS OF its type. The two flags hold 0 or 1.
class Asn1Element {
  public:
    Asn1Element() : optional(0), components_of(0) {}
    Asn1Element(const DataUnit& n, const Asn1Type& t, char opt = 0,
                const Asn1ParsedValue& d = Asn1ParsedValue(), char cof = 0)
        : name(n), type(t), optional(opt ? 1 : 0), dflt(d), components_of(cof ? 1 : 0) {}
    DataUnit name;
    Asn1Type type;
    char optional;
    Asn1ParsedValue dflt;
    char components_of;
};

// SEQUENCE and SET with their elements. The flattened list replaces every COMPONENTS OF
// entry by the flattened elements of the type it names (resolved on every use).
class Asn1TypeEL : public Asn1Type {
  public:
    Asn1TypeEL() {}
    explicit Asn1TypeEL(Asn1Kind kind);
    // Takes over the array (left empty).
    Asn1TypeEL(Asn1Kind kind, Asn1ElementArray& elems);
    explicit Asn1TypeEL(const Asn1Type& t);

    // Elements as written (COMPONENTS OF entries counted once).
    unsigned long num_elems() const;
    const Asn1ElementArray& elems() const;

    // The flattened list: its length, a copy of it (empty when flattening fails), and
    // the list stored into `out` from `position` on (`out` must have room).
    unsigned long total_num_elems() const;
    Asn1ElementArray total_elems() const;
    bool add_elems(Asn1ElementArray& out, unsigned long& position) const;
    // The value's components, one entry per flattened element (undefined where absent);
    // an empty array when flattening or matching fails. The second form leaves the
    // flattened list in `elems` and, with resolve_any, replaces every ANY component and
    // its element type by the actual value and type.
    Asn1ValueArray components(const Asn1Value& value) const;
    Asn1ValueArray components(const Asn1Value& value, Asn1ElementArray& elems,
                              bool resolve_any) const;
};

// SEQUENCE OF and SET OF with their element type.
class Asn1TypeE : public Asn1Type {
  public:
    Asn1TypeE() {}
    Asn1TypeE(Asn1Kind kind, const Asn1Type& elem);
    explicit Asn1TypeE(const Asn1Type& t);

    const Asn1Type& elem() const;
};

// One alternative of a CHOICE: identifier (empty when written without one) and type.
class Asn1ChoiceElement {
  public:
    Asn1ChoiceElement() {}
    Asn1ChoiceElement(const DataUnit& n, const Asn1Type& t) : name(n), type(t) {}
    DataUnit name;
    Asn1Type type;
};

// CHOICE with its alternatives, in the order written: a value belongs to the first
// alternative whose type admits its tag.
class Asn1TypeChoice : public Asn1Type {
  public:
    Asn1TypeChoice() {}
    // Takes over the array (left empty).
    explicit Asn1TypeChoice(Asn1ChoiceElementArray& alternatives);
    explicit Asn1TypeChoice(const Asn1Type& t);

    unsigned long num_elems() const;
    const Asn1ChoiceElementArray& elems() const;
};

// The type of the alternative `name` of a CHOICE type (name < type); `type` may also be a
// defined type that refers to a CHOICE. Resolved on every use.
class Asn1TypeSelection : public Asn1Type {
  public:
    Asn1TypeSelection() {}
    Asn1TypeSelection(const DataUnit& name, const Asn1Type& type);
    explicit Asn1TypeSelection(const Asn1Type& t);

    const DataUnit& elem_name() const;
    // The type the alternative is selected from.
    const Asn1Type& elem() const;
};

// ANY, or ANY DEFINED BY the sibling element `defined_by` (empty for a plain ANY). The
// actual type is found on every use through the calling thread's ANY DEFINED BY context
// and the resolver registry (pmi/Asn1Registry.h).
class Asn1TypeAny : public Asn1Type {
  public:
    Asn1TypeAny() {}
    explicit Asn1TypeAny(const DataUnit& defined_by);
    explicit Asn1TypeAny(const Asn1Type& t);

    const DataUnit& defined_by() const;
};

// A parent type restricted by a list of alternative constraints (pmi/Asn1SubType.h):
// INTEGER (1 | 5..10). A value must be valid for the parent and satisfy one of them.
class Asn1TypeSubType : public Asn1Type {
  public:
    Asn1TypeSubType() {}
    // Takes over the array (left empty).
    Asn1TypeSubType(const Asn1Type& parent, Asn1SubTypeSpecArray& constraints);
    explicit Asn1TypeSubType(const Asn1Type& t);

    const Asn1SubTypeSpecArray& subtypes() const;
    const Asn1Type& parent() const;
    // base_type() and primitive_type() of the parent; empty for the empty handle.
    Asn1Type base_type() const;
    Asn1Type primitive_type() const;
};
