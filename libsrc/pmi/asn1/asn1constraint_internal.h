// Private body classes of the subtype constraints and of the subtyped type.
#pragma once

#include "asn1type_internal.h"
#include "pmi/Asn1SubType.h"

// A single value.
class ASTDataSingle : public ASTData {
  public:
    explicit ASTDataSingle(const Asn1ParsedValue& v) : ASTData(ASTK_SINGLE), value(v) {}
    explicit ASTDataSingle(const Asn1Value& constraint_value);

    operator Asn1Value() const override;
    bool format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                        unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                        unsigned long flags) const override;
    bool validate(const Asn1Type& parent, const Asn1Value& value, bool ignore_tag) const override;

    Asn1ParsedValue value;
};

// INCLUDES a type.
class ASTDataContained : public ASTData {
  public:
    explicit ASTDataContained(const Asn1Type& t) : ASTData(ASTK_CONTAINED), type(t) {}
    explicit ASTDataContained(const Asn1Value& constraint_value);

    operator Asn1Value() const override;
    bool format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                        unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                        unsigned long flags) const override;
    bool validate(const Asn1Type& parent, const Asn1Value& value, bool ignore_tag) const override;

    Asn1Type type;
};

// lower .. upper.
class ASTDataRange : public ASTData {
  public:
    ASTDataRange(const Asn1ParsedValue& lo, bool lo_open, const Asn1ParsedValue& up, bool up_open)
        : ASTData(ASTK_RANGE), lower(lo), lower_open(lo_open), upper(up), upper_open(up_open) {}
    explicit ASTDataRange(const Asn1Value& constraint_value);

    operator Asn1Value() const override;
    bool format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                        unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                        unsigned long flags) const override;
    bool validate(const Asn1Type& parent, const Asn1Value& value, bool ignore_tag) const override;

    Asn1ParsedValue lower;
    bool lower_open = false;
    Asn1ParsedValue upper;
    bool upper_open = false;
};

// SIZE, FROM and WITH COMPONENT: a nested list of alternatives.
class ASTDataSize : public ASTData {
  public:
    ASTDataSize(Asn1SubTypeKind k, Asn1SubTypeSpecArray& list) : ASTData(k), constraints(list) {}
    ASTDataSize(Asn1SubTypeKind k, const Asn1Value& constraint_value);

    operator Asn1Value() const override;
    bool format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                        unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                        unsigned long flags) const override;
    bool validate(const Asn1Type& parent, const Asn1Value& value, bool ignore_tag) const override;

    Asn1SubTypeSpecArray constraints;
};

// WITH COMPONENTS.
class ASTDataInnerMultiple : public ASTData {
  public:
    ASTDataInnerMultiple(bool p, Asn1SubTypeInnerArray& list)
        : ASTData(ASTK_WITH_COMPONENTS), partial(p), items(list) {}
    explicit ASTDataInnerMultiple(const Asn1Value& constraint_value);

    operator Asn1Value() const override;
    bool format_subtype(const Asn1Type& parent, char*& buffer, unsigned long& room,
                        unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                        unsigned long flags) const override;
    bool validate(const Asn1Type& parent, const Asn1Value& value, bool ignore_tag) const override;

    bool partial = false;
    Asn1SubTypeInnerArray items;
};

// SUBTYPE: a parent type restricted by a list of alternatives.
class ATDataSubType : public ATData {
  public:
    ATDataSubType(const Asn1Type& p, Asn1SubTypeSpecArray& list)
        : ATData(AK_SUBTYPE), parent(p), constraints(list) {}
    explicit ATDataSubType(const Asn1Value& type_value);
    ~ATDataSubType() override;

    operator Asn1Value() const override;
    bool format_type(char*& buffer, unsigned long& room, unsigned long indent,
                     Asn1Tagging default_tagging, const DataUnit module,
                     unsigned long flags) const override;
    bool format_constraints(char*& buffer, unsigned long& room, unsigned long indent,
                            Asn1Tagging default_tagging, const DataUnit module,
                            unsigned long flags) const;
    bool format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                      unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                      unsigned long flags) const override;
    Asn1Value add_tags(const Asn1Value& value, bool indefinite) const override;
    Asn1Value remove_tags(const Asn1Value& value) const override;
    bool validate_tag(const Asn1Value& value) const override;
    bool validate(const Asn1Value& value, bool ignore_tag) const override;
    bool get_range(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                   bool& upper_open) const override;
    bool get_size_constraint(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                             bool& upper_open) const override;
    bool get_enum_identifiers(Asn1NamedNumberArray& out) const override;
    bool equivalent(const Asn1Type& self, const Asn1Value& a, const Asn1Value& b) const override;
    Asn1Value determine_real_val(const Asn1Value& parsed, bool flag,
                                 unsigned long notation_flags) const override;
    Asn1Value find_component(const DataUnit& name, const Asn1Value& value, Asn1Type& component_type,
                             bool resolve_any) const override;

    Asn1Type parent;
    Asn1SubTypeSpecArray constraints;
};

namespace asn1t {

// Writer of the constraint notation: every character is checked against the room, and a
// piece that does not fit makes the caller answer false (the output so far stays).
struct SoftOut {
    char*& buf;
    unsigned long& room;
    unsigned long flags;
    bool put(const char* s) {
        unsigned long n = std::strlen(s);
        if (n > room) return false;
        std::memcpy(buf, s, n);
        buf += n;
        room -= n;
        return true;
    }
    bool ch(char c) {
        if (!room) return false;
        *buf++ = c;
        --room;
        return true;
    }
    // One space unless soft spaces are asked for.
    bool blank() { return (flags & FMT_SOFT_SPACES) ? true : ch(' '); }
    // The separator: the soft-space marker or a space.
    bool sep() { return ch((flags & FMT_SOFT_SPACES) ? static_cast<char>(SOFT_SPACE) : ' '); }
    bool spaces(unsigned long n) {
        if (n > room) return false;
        std::memset(buf, ' ', n);
        buf += n;
        room -= n;
        return true;
    }
};

// Runs the alternatives of a constraint list against one value: true at the first that
// accepts. A check that throws InvalidX or NominalX (a violated bound) counts as a misfit;
// when no alternative accepts, the first such exception is thrown again, else false.
// Other exceptions pass at once.
bool any_accepts(const Asn1SubTypeSpecArray& list, const Asn1Type& parent, const Asn1Value& value,
                 bool ignore_tag);

// Writes the alternatives separated by " | " (soft: "|").
bool format_alternatives(const Asn1SubTypeSpecArray& list, const Asn1Type& parent, char*& buffer,
                         unsigned long& room, unsigned long indent, Asn1Tagging default_tagging,
                         const DataUnit module, unsigned long flags);

// The constraint values of a list added to a constructed value; false when one of them
// is the undefined value.
bool add_constraint_values(Asn1Value& to, const Asn1SubTypeSpecArray& list);

// Reads every component of `v` from its first on as a constraint into `list`.
// `missing` is the InvalidX text for an empty constraint (null: ResourceLimX).
void read_constraint_list(const Asn1Value& v, Asn1SubTypeSpecArray& list, const char* missing);

// "switch(%d)\n" to asn_trace.
void trace_switch(int n);

}  // namespace asn1t
