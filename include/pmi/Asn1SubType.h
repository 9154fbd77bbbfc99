// Subtype constraints: the entries of the parenthesised constraint list behind a type,
// as in INTEGER (1 | 5..10) or OCTET STRING (SIZE (0..64)).
//
// A constraint is a small handle (Asn1SubTypeSpec) over a shared, reference-counted,
// read-only body. Each one prints itself in notation, checks a value of the type it
// restricts (its parent), gives its stored form (the constraint value, part of the type
// value of its subtyped type) and is rebuilt from that form.
//
//   Asn1SubTypeSpecArray list(2);
//   list[0] = Asn1SubTypeSingle(Asn1ParsedValue(asn1pv::number(1)));
//   list[1] = Asn1SubTypeRange(Asn1ParsedValue(asn1pv::number(5)), false,
//                              Asn1ParsedValue(asn1pv::number(10)), false);
//   Asn1TypeSubType t(Asn1TypeNN(AK_INTEGER), list);      // INTEGER (1 | 5 .. 10)
//
// Constraint values carry context tags: [0] single value, [1] contained subtype, [2] value
// range, [3] SIZE, [4] FROM, [5] WITH COMPONENT, [6] WITH COMPONENTS (SIZE and FROM are
// deliberately crossed with respect to their kind numbers; stored type values rely on it).
#pragma once

#include <atomic>
#include <cstdint>

#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Type.h"
#include "pmi/GenArrays.h"

enum Asn1SubTypeKind : int32_t {
    ASTK_NONE = 0,
    ASTK_SINGLE = 1,
    ASTK_CONTAINED = 2,
    ASTK_RANGE = 3,
    ASTK_FROM = 4,
    ASTK_SIZE = 5,
    ASTK_WITH_COMPONENT = 6,
    ASTK_WITH_COMPONENTS = 7,
};

// Constraint body; read-only after construction apart from the reference count.
class ASTData {
  public:
    explicit ASTData(Asn1SubTypeKind k) : refs(1), kind(k) {}
    ASTData(const ASTData&) = delete;
    ASTData& operator=(const ASTData&) = delete;
    virtual ~ASTData();

    virtual operator Asn1Value() const = 0;
    virtual bool format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                                unsigned long indent, Asn1Tagging default_tagging,
                                const DataUnit module, unsigned long flags) const = 0;
    virtual bool validate(const Asn1Type& parent, const Asn1Value& value,
                          bool ignore_tag) const = 0;

    std::atomic<uint32_t> refs;
    const Asn1SubTypeKind kind;
};

class Asn1SubTypeSpec {
  public:
    Asn1SubTypeSpec() : astd(nullptr) {}
    // Rebuilds a constraint from its constraint value.
    explicit Asn1SubTypeSpec(const Asn1Value& constraint_value);
    Asn1SubTypeSpec(const Asn1SubTypeSpec& o) : astd(o.astd) {
        if (astd) astd->refs.fetch_add(1, std::memory_order_relaxed);
    }
    ~Asn1SubTypeSpec() { release(); }
    Asn1SubTypeSpec& operator=(const Asn1SubTypeSpec& o) {
        if (o.astd) o.astd->refs.fetch_add(1, std::memory_order_relaxed);
        release();
        astd = o.astd;
        return *this;
    }

    // The constraint value; "Undefined subtype used" (InvalidX) for the empty constraint.
    operator Asn1Value() const;
    Asn1SubTypeKind kind() const { return astd ? astd->kind : ASTK_NONE; }
    int operator!() const { return astd == nullptr; }

    // Notation; false when the room runs out in the constraint's own characters (the
    // output so far stays in the buffer).
    bool format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                        unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                        unsigned long flags) const;
    // Checks a value of the parent type: true, false, or InvalidX naming a violated bound.
    bool validate(const Asn1Type& parent, const Asn1Value& value, bool ignore_tag) const;

    // Takes over a new body (reference count 1 already counted); for the views.
    static Asn1SubTypeSpec adopt(ASTData* body) {
        Asn1SubTypeSpec s;
        s.astd = body;
        return s;
    }

    ASTData* astd;

  private:
    void release() {
        if (astd) {
            ASTData* b = astd;
            astd = nullptr;
            if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
        }
    }
};

// Views. They add no fields; any Asn1SubTypeSpec of the matching kind may be used as one
// (test kind() first: the accessors do not check it). On the empty handle the accessors
// give shared empty objects or false.

// A single value.
class Asn1SubTypeSingle : public Asn1SubTypeSpec {
  public:
    explicit Asn1SubTypeSingle(const Asn1ParsedValue& value);
    const Asn1ParsedValue& val() const;
};

// INCLUDES a type.
class Asn1SubTypeContained : public Asn1SubTypeSpec {
  public:
    explicit Asn1SubTypeContained(const Asn1Type& type);
    const Asn1Type& type() const;
};

// lower .. upper; an empty end is MIN or MAX, an open end excludes its value ("<").
class Asn1SubTypeRange : public Asn1SubTypeSpec {
  public:
    Asn1SubTypeRange(const Asn1ParsedValue& lower, bool lower_open, const Asn1ParsedValue& upper,
                     bool upper_open);
    const Asn1ParsedValue& lower() const;
    const Asn1ParsedValue& upper() const;
    bool lower_open() const;
    bool upper_open() const;
};

// SIZE (...), FROM (...) and WITH COMPONENT (...): a kind and a nested list of
// alternatives. Takes over the list (left empty). Another kind throws InvalidX.
class Asn1SubTypeSize : public Asn1SubTypeSpec {
  public:
    Asn1SubTypeSize(Asn1SubTypeKind kind, Asn1SubTypeSpecArray& list);
    const Asn1SubTypeSpecArray& constraints() const;
};

// One item of WITH COMPONENTS: a component name, its value constraints and its presence.
class Asn1SubTypeInner {
  public:
    enum PresenceConstraint : int32_t {
        PC_PRESENT = 0,
        PC_ABSENT = 1,
        PC_OPTIONAL = 2,
        PC_NONE = 3,
    };
    Asn1SubTypeInner() : presence(PC_NONE) {}
    DataUnit name;
    Asn1SubTypeSpecArray constraints;
    PresenceConstraint presence;
};

// WITH COMPONENTS { [...,] items }. Takes over the items (left empty).
class Asn1SubTypeInnerMultiple : public Asn1SubTypeSpec {
  public:
    Asn1SubTypeInnerMultiple(bool partial, Asn1SubTypeInnerArray& items);
    bool partial() const;
    const Asn1SubTypeInnerArray& constraints() const;
};
