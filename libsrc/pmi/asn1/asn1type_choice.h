// Body classes of CHOICE, SELECTION and ANY types.
#pragma once

#include "asn1type_internal.h"

// CHOICE: the alternatives in the order written. A value belongs to the first alternative
// whose type admits its tag.
class ATDataChoice : public ATData {
  public:
    // Both constructors refuse alternatives that share a tag (check_tags).
    explicit ATDataChoice(Asn1ChoiceElementArray& a) : ATData(AK_CHOICE), alternatives(a) {
        check_tags();
    }
    explicit ATDataChoice(const Asn1Value& type_value);

    operator Asn1Value() const override;
    bool format_type(char*& buffer, unsigned long& room, unsigned long indent,
                     Asn1Tagging default_tagging, const DataUnit module,
                     unsigned long flags) const override;
    bool format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                      unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                      unsigned long flags) const override;
    Asn1Value add_tags(const Asn1Value& value, bool indefinite) const override;
    bool validate_tag(const Asn1Value& value) const override;
    bool validate(const Asn1Value& value, bool ignore_tag) const override;
    bool equivalent(const Asn1Type& self, const Asn1Value& a, const Asn1Value& b) const override;
    Asn1Value determine_real_val(const Asn1Value& parsed, bool flag,
                                 unsigned long notation_flags) const override;
    Asn1Value find_component(const DataUnit& name, const Asn1Value& value, Asn1Type& component_type,
                             bool resolve_any) const override;

    // Index of the alternative the value belongs to; -1 when none admits its tag.
    long match(const Asn1Value& value) const;
    // Throws InvalidX "Invalid tag on choice" with the name of the first alternative that
    // admits a tag an earlier one admits: its values would come back as the earlier one's.
    void check_tags() const;

    Asn1ChoiceElementArray alternatives;
};

// SELECTION: the alternative `name` of the CHOICE type `choice`, found on every use.
class ATDataSelection : public ATData {
  public:
    // The name is copied: the body outlives the caller's bytes.
    ATDataSelection(const DataUnit& n, const Asn1Type& c)
        : ATData(AK_SELECTION), name(n.copy()), choice(c) {}
    explicit ATDataSelection(const Asn1Value& type_value);

    operator Asn1Value() const override;
    bool format_type(char*& buffer, unsigned long& room, unsigned long indent,
                     Asn1Tagging default_tagging, const DataUnit module,
                     unsigned long flags) const override;
    bool format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                      unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                      unsigned long flags) const override;
    Asn1Value add_tags(const Asn1Value& value, bool indefinite) const override;
    Asn1Value remove_tags(const Asn1Value& value) const override;
    bool validate_tag(const Asn1Value& value) const override;
    bool validate(const Asn1Value& value, bool ignore_tag) const override;
    bool get_enum_identifiers(Asn1NamedNumberArray& out) const override;
    bool equivalent(const Asn1Type& self, const Asn1Value& a, const Asn1Value& b) const override;
    Asn1Value determine_real_val(const Asn1Value& parsed, bool flag,
                                 unsigned long notation_flags) const override;
    Asn1Value find_component(const DataUnit& name, const Asn1Value& value, Asn1Type& component_type,
                             bool resolve_any) const override;

    // The selected alternative's type; empty when there is none.
    Asn1Type get_type() const;

    DataUnit name;
    Asn1Type choice;

  private:
    // get_type, or InvalidX "Undefined type used" when it is empty.
    Asn1Type selected_or_throw() const;
};

// ANY and ANY DEFINED BY: the actual type is found anew by every operation from the
// calling thread's innermost ANY DEFINED BY context.
class ATDataAny : public ATData {
  public:
    explicit ATDataAny(const DataUnit& d) : ATData(AK_ANY), defined_by(d.copy()) {}
    explicit ATDataAny(const Asn1Value& type_value);

    operator Asn1Value() const override;
    bool format_type(char*& buffer, unsigned long& room, unsigned long indent,
                     Asn1Tagging default_tagging, const DataUnit module,
                     unsigned long flags) const override;
    bool format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                      unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                      unsigned long flags) const override;
    Asn1Value add_tags(const Asn1Value& value, bool indefinite) const override;
    bool validate_tag(const Asn1Value& value) const override;
    bool validate(const Asn1Value& value, bool ignore_tag) const override;
    bool get_enum_identifiers(Asn1NamedNumberArray& out) const override;
    bool equivalent(const Asn1Type& self, const Asn1Value& a, const Asn1Value& b) const override;
    Asn1Value determine_real_val(const Asn1Value& parsed, bool flag,
                                 unsigned long notation_flags) const override;
    Asn1Value find_component(const DataUnit& name, const Asn1Value& value, Asn1Type& component_type,
                             bool resolve_any) const override;

    // The actual type in the current context; empty when it cannot be found (no
    // defining element or value in the context, no resolver answer).
    Asn1Type get_type() const;
    // True when the current context names this ANY's defining element: a defined-by name,
    // or, for a plain ANY, the unnamed OBJECT IDENTIFIER element before it (open_definer).
    bool defined_here() const;

    DataUnit defined_by;
};

namespace asn1t {
// True for an exception that a candidate's check may throw to say "not this one":
// InvalidX and NominalX.
bool is_misfit(const ExceptionType* e);
// True for the failure of a depth guard, which no search may swallow.
bool is_recursion(const ExceptionType* e);
}  // namespace asn1t
