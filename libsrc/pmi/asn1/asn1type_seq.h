// Body classes of SEQUENCE / SET (named elements) and SEQUENCE OF / SET OF (one element
// type repeated), and the helpers their value operations share.
#pragma once

#include "asn1type_internal.h"
#include "pmi/Asn1Registry.h"

// SEQUENCE and SET.
class ATDataEL : public ATData {
  public:
    explicit ATDataEL(Asn1Kind k) : ATData(k) {}
    ATDataEL(Asn1Kind k, Asn1ElementArray& e) : ATData(k), elements(e) {}
    ATDataEL(Asn1Kind k, const Asn1Value& type_value);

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
    bool find_all_components(const Asn1Value& value, DataUnitArray& names, Asn1TypeArray& types,
                             Asn1ValueArray& values, bool resolve_any) const override;

    // Length of the flattened element list (COMPONENTS OF expanded).
    unsigned long num_elems() const;
    // Stores the flattened list into `out` from `position` on.
    bool add_elems(Asn1ElementArray& out, unsigned long& position) const;
    // Sizes `components` to the flattened list and fills it with the value's components
    // matched to their elements (undefined where absent); throws on a misfit.
    bool build_comps(const Asn1ElementArray& flattened, Asn1ValueArray& components,
                     const Asn1Value& value) const;
    // The flattened list as a new array.
    Asn1ElementArray flattened() const;

    Asn1ElementArray elements;

  private:
    Asn1Value convert_sequence(const Asn1Value& parsed, bool flag, unsigned long nf,
                               const Asn1ElementArray& el, Asn1ValueArray& conv,
                               AnyContext& ctx) const;
    Asn1Value convert_set(const Asn1Value& parsed, bool flag, unsigned long nf,
                          const Asn1ElementArray& el, Asn1ValueArray& conv, AnyContext& ctx) const;
    Asn1Value convert_single(const Asn1Value& parsed, bool flag, unsigned long nf,
                             const Asn1ElementArray& el, Asn1ValueArray& conv,
                             AnyContext& ctx) const;
};

// SEQUENCE OF and SET OF.
class ATDataE : public ATData {
  public:
    ATDataE(Asn1Kind k, const Asn1Type& e) : ATData(k), elem(e) {}
    ATDataE(Asn1Kind k, const Asn1Value& type_value);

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

    bool set_intersects_with(const Asn1Value& a, const Asn1Value& b) const;
    bool set_is_subset(const Asn1Value& a, const Asn1Value& b, bool same_size) const;
    bool set_add_members(const Asn1Value& from, Asn1Value& to) const;
    bool set_remove_members(const Asn1Value& which, Asn1Value& from) const;
    bool set_remove_dup_members(Asn1Value& value) const;

    Asn1Type elem;
};

namespace asn1t {
// The value operations of SEQUENCE and SET work on the flattened list with the matched
// components under an open ANY DEFINED BY context.
struct ElemScope {
    Asn1ElementArray elems;
    Asn1ValueArray comps;
};
}  // namespace asn1t
