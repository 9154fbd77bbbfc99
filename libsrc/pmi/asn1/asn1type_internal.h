// Private helpers of the ASN.1 type code: failure reasons, the buffer writer of the
// formatters, the body classes of the kinds beyond the simple ones, and the per-thread
// depth guards.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Views.h"
#include "pmi/GenInt.h"
#include "pmi/PMIException.h"

namespace asn1t {

// Reasons of the form "<text> (in <file> line <n>)".
[[noreturn]] void fail_invalid(const char* text, const char* file, int line);
[[noreturn]] void fail_procfail(const char* text, const char* file, int line);
// Catalogue text `number` of set 85 formatted with the arguments.
[[noreturn]] void cat_invalid(int number, ...);
[[noreturn]] void cat_procfail(int number, ...);
[[noreturn]] void cat_nosuch(int number, ...);
[[noreturn]] void buffer_overflow();
[[noreturn]] void reslim();

#define AT_INVALID(text) ::asn1t::fail_invalid(text, __FILE_NAME__, __LINE__)
#define AT_PROCFAIL(text) ::asn1t::fail_procfail(text, __FILE_NAME__, __LINE__)
// Checks of value-layer steps: a false answer or a thrown exception of the family becomes
// the reason given.
#define AT_STEP_PROCFAIL(expr, text)                                             \
    do {                                                                         \
        if (!::asn1t::step([&]() -> bool { return (expr); })) AT_PROCFAIL(text); \
    } while (0)
#define AT_STEP_INVALID(expr, text)                                             \
    do {                                                                        \
        if (!::asn1t::step([&]() -> bool { return (expr); })) AT_INVALID(text); \
    } while (0)

// Runs a value-layer step; false when it answers false or throws InvalidX, ProcessFailX or
// NoSuchX (dropped). ResourceLimX passes.
template <class F>
bool step(F&& f) {
    try {
        return f();
    } catch (ExceptionType* e) {
        if (e->type() == ResourceLimXValue) throw;
        delete e;
        return false;
    }
}

// Writer into the caller's buffer: every piece is checked against the room first.
struct Out {
    char*& buf;
    unsigned long& room;
    void need(unsigned long n) const {
        if (n > room) buffer_overflow();
    }
    void put(const char* s, unsigned long n) {
        if (n == 0) return;  // an empty unit has no bytes to copy (and may be null)
        need(n);
        std::memcpy(buf, s, n);
        buf += n;
        room -= n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(const DataUnit& d) {
        put(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
    }
    void ch(char c) { put(&c, 1); }
    void blanks(unsigned long n) {
        need(n);
        std::memset(buf, ' ', n);
        buf += n;
        room -= n;
    }
};

// The bytes of a unit as a string (for message arguments).
inline std::string str(const DataUnit& d) {
    if (!d.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

// Decimal text of an integer into the writer; "Buffer overflow" when it does not fit.
void put_genint(Out& o, const GenInt& n);

// Universal tag of a kind (TAG_EOC for kinds without one) and its short name for
// "Can't retag, tag X".
Asn1Tag universal_tag(Asn1Kind kind, const char** short_name = nullptr);
// A copy of the value re-tagged with `tag`; InvalidX "Can't retag, tag <name>" on failure.
Asn1Value retagged(const Asn1Value& v, const Asn1Tag& tag, const char* short_name);

// Reads a defined symbol [3]: module name and value name.
void read_defined(const Asn1Value& parsed, DataUnit& module, DataUnit& name);
// A defined value (module.name in value notation) as its module holds it.
struct DefinedValue {
    DataUnit module, name;
    bool module_found = false;
    Asn1Type type;    // the value's own type, when found
    Asn1Value value;  // its real value without that type's tags; empty when not found

    // Refuses a reference that names nothing: 312 when its module is missing, else 310. A
    // kind that tried the name among names of its own (named numbers, an inner type's)
    // refuses it as a value it cannot take (InvalidX), the others as missing (NoSuchX).
    [[noreturn]] void refuse(bool tried_own_names = false) const;
    // The value, whose type must have the base kind `kind`; refused when there is none.
    Asn1Value of_kind(Asn1Kind kind) const;
};
// Looks a defined symbol [3] up. A missing module or value is left to the caller: several
// kinds try names of their own first. `flag` goes to the conversion of the value.
DefinedValue find_defined_value(const Asn1Value& parsed, bool flag);
// The OBJECT IDENTIFIER value of a name registered for one; 309 when none is.
Asn1Value registered_oid_value(const DataUnit& name);
// Reads a flags wrapper [15]: flags and the wrapped parsed value.
void read_flags(const Asn1Value& parsed, unsigned long& flags, Asn1Value& inner);
// Throws 306 "Expected %s but found %s instead" (or 305 for a number above 15).
[[noreturn]] void refuse_form(Asn1Kind kind, const Asn1Value& parsed);
// The inner value of a [0] form.
Asn1Value real_form(const Asn1Value& parsed, const char* failure);
// The forms of value notation every kind reads alike: a real value [0] as it stands, and a
// flags wrapper [15], which `type` reads on with the flags it carries. Refuses a tree that
// is no parse tree (not of the context class); nothing for the other forms.
std::optional<Asn1Value> common_form(const ATData& type, const Asn1Value& parsed, bool flag,
                                     unsigned long notation_flags);
// Reads a named value [9] / choice value [13]: name and inner parsed value.
void read_name_value(const Asn1Value& parsed, DataUnit& name, Asn1Value& inner);

// The number of an INTEGER value that must not be negative (tag numbers, OID arcs, bit
// numbers): false for a negative number, which decode_unsigned alone would read as the
// magnitude of its octets.
bool decode_nonnegative(const Asn1Value& v, unsigned long& out);

// Octets of a PrintableString value into a DataUnit (throws ProcessFailX on failure).
DataUnit printable_octets(const Asn1Value& v);
// A PrintableString value.
Asn1Value printable(const DataUnit& text);
// The start of the type value of a named member (an alternative, an element): a SEQUENCE
// of the name, when there is one, and the member type's value. ProcessFailX for an empty
// type.
Asn1Value named_member_value(const DataUnit& name, const Asn1Type& type);

// Per-thread depth guard: 200 nested levels, then ProcessFailX "Potential recursion
// detected". One counter for conversions, one for resolutions of defined types.
class DepthGuard {
  public:
    enum Which { CONVERSION = 0, RESOLUTION = 1 };
    explicit DepthGuard(Which w);
    ~DepthGuard();
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    static unsigned depth(Which w);

  private:
    Which which_;
};
constexpr unsigned kMaxNesting = 200;

// Resolves module and type names through the store: empty type when either is missing;
// `module_found` tells which. The caller holds a RESOLUTION guard.
Asn1Type resolve_defined(const DataUnit& module, const DataUnit& name, bool& module_found,
                         Asn1Module* module_out = nullptr);

// A new body read from a type value of kind `kind`.
typedef ATData* (*TypeValueReader)(Asn1Kind kind, const Asn1Value& type_value);
// Readers by kind; null for kinds that have no body class yet.
extern const TypeValueReader type_value_readers[AK_NUM_KINDS];
// Readers of SEQUENCE / SET and SEQUENCE OF / SET OF type values.
ATData* read_elements(Asn1Kind kind, const Asn1Value& type_value);
ATData* read_repeated(Asn1Kind kind, const Asn1Value& type_value);
// Readers of CHOICE, SELECTION and ANY type values.
ATData* read_choice(Asn1Kind kind, const Asn1Value& type_value);
ATData* read_selection(Asn1Kind kind, const Asn1Value& type_value);
ATData* read_any(Asn1Kind kind, const Asn1Value& type_value);
// Reader of SUBTYPE type values.
ATData* read_subtype(Asn1Kind kind, const Asn1Value& type_value);
// The alternative type that a SELECTION body selects; empty when there is none.
Asn1Type selected_type(const ATData* selection);
// The alternative type of a CHOICE body that a value belongs to (the first admitting its
// tag); empty when none does.
Asn1Type choice_alternative(const ATData* choice, const Asn1Value& value);

// Throws InvalidX for the first element of the decoded `value` whose tag `type` does not
// allow where the element stands.
void check_decoded_tags(const Asn1Type& type, const Asn1Value& value);

}  // namespace asn1t

// INTEGER, BIT STRING, ENUMERATED.
class ATDataNN : public ATData {
  public:
    explicit ATDataNN(Asn1Kind k) : ATData(k) {}
    ATDataNN(Asn1Kind k, Asn1NamedNumberArray& n) : ATData(k), named(n) {}
    ATDataNN(Asn1Kind k, const Asn1Value& type_value);
    ~ATDataNN() override;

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

    Asn1NamedNumberArray named;

  private:
    // The number of named number i, evaluated against the plain INTEGER type.
    Asn1Value number_of(unsigned long i) const;
    // All numbers decoded, in list order; filled once, at the first printing that can
    // evaluate every name (null until then).
    const std::vector<GenInt>* numbers() const;
    mutable std::atomic<std::vector<GenInt>*> numbers_{nullptr};
};

// TAGGED.
class ATDataTagged : public ATData {
  public:
    ATDataTagged(Asn1TagClass c, const Asn1ParsedValue& n, Asn1Tagging t, const Asn1Type& e)
        : ATData(AK_TAGGED), tclass(c), number(n), tagging(t), inner(e) {}
    explicit ATDataTagged(const Asn1Value& type_value);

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

    // Explicit tagging, or an inner type that needs an explicit tag.
    bool effective_explicit() const;
    // The tag; false when the number does not evaluate to an unsigned number.
    bool tag(Asn1Tag& out) const;

    Asn1TagClass tclass;
    Asn1ParsedValue number;
    Asn1Tagging tagging;
    Asn1Type inner;
};

// DEFINED_TYPE.
class ATDataDefinedType : public ATData {
  public:
    // The names are copied: the body outlives the caller's bytes.
    ATDataDefinedType(const DataUnit& m, const DataUnit& n)
        : ATData(AK_DEFINED_TYPE), module(m.copy()), name(n.copy()) {}
    explicit ATDataDefinedType(const Asn1Value& type_value);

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
    bool find_all_components(const Asn1Value& value, DataUnitArray& names, Asn1TypeArray& types,
                             Asn1ValueArray& values, bool resolve_any) const override;

    // The referenced type; NoSuchX 312 / 343 when the module or the type is missing.
    Asn1Type resolve_or_throw() const;
    // The referenced type; InvalidX "Can't find module by name" / "Can't find type".
    Asn1Type resolve_or_invalid() const;

    DataUnit module;
    DataUnit name;
};
