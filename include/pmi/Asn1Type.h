// Asn1Type: an ASN.1 type, and the means to print, check, compare, re-tag and take
// apart ASN.1 values (Asn1Value) by their type.
//
// A type is a small handle over a shared, reference-counted body (ATData or one of its
// subclasses); the class of the body depends on the type's kind. Types come from the
// typed views (pmi/Asn1Views.h), from a type value (the type stored as an ASN.1 value,
// context tag = kind - 1), from the notation parser and the module store
// (pmi/Asn1Module.h), and as the twelve predefined useful and character-string types.
//
//   Asn1Type b(AK_BOOLEAN);
//   Asn1Value v;  v.encode_boolean(TAG_BOOL, 1);
//   char buf[64], *p = buf;  unsigned long room = sizeof buf;
//   b.format_value(v, p, room, 0, EXPLICIT_TAGGING, DataUnit(), 0);   // "TRUE"
//
// Every failure is thrown as a pointer to a heap object of the exception family
// (InvalidX, ProcessFailX, NoSuchX, ResourceLimX).
#pragma once

#include <atomic>
#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/GenArrays.h"

class Asn1ParsedValue;
class Asn1Type;

enum Asn1Kind : int32_t {
    AK_NONE = 0,
    AK_BOOLEAN = 1,
    AK_INTEGER = 2,
    AK_BIT_STRING = 3,
    AK_OCTET_STRING = 4,
    AK_NULL = 5,
    AK_SEQUENCE = 6,
    AK_SEQUENCE_OF = 7,
    AK_SET = 8,
    AK_SET_OF = 9,
    AK_CHOICE = 10,
    AK_SELECTION = 11,
    AK_TAGGED = 12,
    AK_ANY = 13,
    AK_OBJECT_IDENTIFIER = 14,
    AK_ENUMERATED = 15,
    AK_REAL = 16,
    AK_SUBTYPE = 17,
    AK_DEFINED_TYPE = 18,
};
constexpr int32_t AK_NUM_KINDS = 19;

// Names of the kinds by number ("NONE", "BOOLEAN", ... "DEFINED_TYPE"), as messages print them.
extern const char* const kind_name[AK_NUM_KINDS];
// kind_name of any number; "?" outside the table.
const char* asn1_kind_name(int32_t kind);

// Tagging mode of a tagged type and default tagging of a module.
enum Asn1Tagging : int32_t { EXPLICIT_TAGGING = 0, IMPLICIT_TAGGING = 1 };

// Encoding rules of Asn1Type::encode; BER is the only one.
enum Asn1Encoding : int32_t { ASN1_BER = 1 };

// Flags of format_type and format_value (passed down unchanged to nested types).
constexpr unsigned long FMT_OID_NAMES = 0x01;      // OBJECT IDENTIFIER by registered name
constexpr unsigned long FMT_ONE_LINE = 0x02;       // no line breaks in constructed values
constexpr unsigned long FMT_ESCAPED = 0x04;        // octet strings as escaped quoted text
constexpr unsigned long FMT_OMIT_ANY_TYPE = 0x08;  // no actual type in front of ANY values
constexpr unsigned long FMT_SOFT_SPACES = 0x10;    // 0x7F markers, squeezed afterwards
constexpr unsigned long FMT_HEX_OCTETS = 0x20;     // octet strings always as "0x.."
constexpr unsigned char SOFT_SPACE = 0x7F;

// Type body: the shared part of a type. The base class serves the simple kinds (BOOLEAN,
// OCTET STRING, NULL, OBJECT IDENTIFIER, REAL) and supplies the base behaviour that the
// other body classes inherit. Its kind is set at construction and never changes; bodies
// are read-only after construction, apart from the reference count.
class ATData {
  public:
    explicit ATData(Asn1Kind k) : refs(1), kind(k) {}
    ATData(const ATData&) = delete;
    ATData& operator=(const ATData&) = delete;
    virtual ~ATData();

    // The virtual operations; the Asn1Type members of the same names check their
    // arguments and call these.
    virtual operator Asn1Value() const;
    virtual bool format_type(char*& buffer, unsigned long& room, unsigned long indent,
                             Asn1Tagging default_tagging, const DataUnit module,
                             unsigned long flags) const;
    virtual bool format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                              unsigned long indent, Asn1Tagging default_tagging,
                              const DataUnit module, unsigned long flags) const;
    virtual Asn1Value add_tags(const Asn1Value& value, bool indefinite) const;
    virtual Asn1Value remove_tags(const Asn1Value& value) const;
    virtual bool validate_tag(const Asn1Value& value) const;
    virtual bool validate(const Asn1Value& value, bool ignore_tag) const;
    virtual bool get_range(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                           bool& upper_open) const;
    virtual bool get_size_constraint(Asn1ParsedValue& lower, bool& lower_open,
                                     Asn1ParsedValue& upper, bool& upper_open) const;
    virtual bool get_enum_identifiers(Asn1NamedNumberArray& out) const;
    virtual bool equivalent(const Asn1Type& self, const Asn1Value& a, const Asn1Value& b) const;
    virtual Asn1Value determine_real_val(const Asn1Value& parsed, bool flag,
                                         unsigned long notation_flags) const;
    virtual Asn1Value find_component(const DataUnit& name, const Asn1Value& value,
                                     Asn1Type& component_type, bool resolve_any) const;
    virtual bool find_all_components(const Asn1Value& value, DataUnitArray& names,
                                     Asn1TypeArray& types, Asn1ValueArray& values,
                                     bool resolve_any) const;

    // Reference count; whoever creates a body sets it to 1.
    std::atomic<uint32_t> refs;
    const Asn1Kind kind;
};

// Resolver of an ANY DEFINED BY component (see pmi/Asn1Registry.h).
typedef Asn1Type (*Asn1AnyResolver)(const DataUnit& any_name, const DataUnit& defining_name,
                                    const Asn1Value& defining_value);

class Asn1Type {
  public:
    Asn1Type() : atd(nullptr) {}
    // BOOLEAN, OCTET STRING, NULL, OBJECT IDENTIFIER and REAL: a new body of that kind;
    // any other kind gives the empty type (use the views for those).
    explicit Asn1Type(Asn1Kind kind);
    Asn1Type(const Asn1Type& o) : atd(o.atd) {
        if (atd) atd->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Asn1Type(Asn1Type&& o) noexcept : atd(o.atd) { o.atd = nullptr; }
    // Reads a type value.
    explicit Asn1Type(const Asn1Value& type_value);
    // The type that the notation text denotes in the named module's context (the empty
    // name: the predefined module). Served by the notation parser; text that does not
    // parse throws InvalidX with the parser's message ("Parse error" when it gives none).
    Asn1Type(const DataUnit& module, const char* text, unsigned long flags);
    ~Asn1Type() { release(); }

    Asn1Type& operator=(const Asn1Type& o) {
        if (o.atd) o.atd->refs.fetch_add(1, std::memory_order_relaxed);
        release();
        atd = o.atd;
        return *this;
    }
    Asn1Type& operator=(Asn1Type&& o) noexcept {
        if (this != &o) {
            release();
            atd = o.atd;
            o.atd = nullptr;
        }
        return *this;
    }

    bool operator!() const { return atd == nullptr; }
    operator void*() const { return atd; }

    Asn1Kind kind() const { return atd ? atd->kind : AK_NONE; }
    // The type value; the undefined value for the empty type.
    operator Asn1Value() const;

    // Value notation parsed (unconverted) in the named module's context, wrapped in the
    // flags wrapper [15]. Served by the notation parser.
    Asn1Value parse_value(const DataUnit& module, const char* text, unsigned long flags) const;

    // Resolution.
    Asn1Type base_type() const;
    Asn1Kind base_kind() const { return base_type().kind(); }
    Asn1Type primitive_type() const;
    bool needs_explicit() const;

    // BER octets of a value, and the value of BER octets; encoding must be ASN1_BER.
    // Decoding refuses (InvalidX) an element whose tag the type does not allow where the
    // element stands; ANY values are not looked into.
    DataUnit encode(const Asn1Value& value, Asn1Encoding encoding) const;
    Asn1Value encode(const DataUnit& octets, Asn1Encoding encoding) const;

    // Printing into the caller's buffer: false without writing for the empty type, an
    // undefined value or a room of 0; "Buffer overflow" (InvalidX) when a piece does not
    // fit. A NUL follows the text when room is left (not counted).
    bool format_type(char*& buffer, unsigned long& room, unsigned long indent,
                     Asn1Tagging default_tagging, const DataUnit module, unsigned long flags) const;
    bool format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                      unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                      unsigned long flags) const;

    // Tags.
    Asn1Value add_tags(const Asn1Value& value, bool indefinite) const;
    Asn1Value remove_tags(const Asn1Value& value) const;
    bool validate_tag(const Asn1Value& value) const;

    // True when the value fits the type (or validation is switched off by
    // VX_NO_ASN1_VALIDATE); failed checks throw InvalidX.
    bool validate(const Asn1Value& value, bool ignore_tag = false) const;

    // Constraints.
    bool get_range(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                   bool& upper_open) const;
    bool get_size_constraint(Asn1ParsedValue& lower, bool& lower_open, Asn1ParsedValue& upper,
                             bool& upper_open) const;
    bool get_enum_identifiers(Asn1NamedNumberArray& out) const;
    bool get_bit_string_identifiers(Asn1NamedNumberArray& out) const;

    // Comparison: equality, and order (-1, 0, 1).
    bool equivalent(const Asn1Value& a, const Asn1Value& b) const;
    int cmp(const Asn1Value& a, const Asn1Value& b) const;

    // SET OF algebra over the members of two values (members compared with the element
    // type's equivalent; values are multisets). The base type must be a SET OF.
    bool set_intersects_with(const Asn1Value& a, const Asn1Value& b) const;
    bool set_is_subset(const Asn1Value& a, const Asn1Value& b, bool same_size) const;
    bool set_add_members(const Asn1Value& from, Asn1Value& to) const;
    bool set_remove_members(const Asn1Value& which, Asn1Value& from) const;
    bool set_remove_dup_members(Asn1Value& value) const;

    // Components.
    Asn1Value find_component(const DataUnit& name, const Asn1Value& value, Asn1Type& component_type,
                             bool resolve_any) const;
    bool find_all_components(const Asn1Value& value, DataUnitArray& names, Asn1TypeArray& types,
                             Asn1ValueArray& values, bool resolve_any) const;
    Asn1Value find_subcomponent(const DataUnit& path, const Asn1Value& value,
                                Asn1Type& component_type, bool resolve_any) const;

    // Conversion of a parsed value (value notation as parsed) into a real value of this
    // type, under the per-thread nesting limit of 200.
    Asn1Value determine_real_val(const Asn1Value& parsed, bool flag,
                                 unsigned long notation_flags) const;

    // ANY DEFINED BY resolvers (see pmi/Asn1Registry.h).
    static bool register_any_handler(const DataUnit& any_name, const DataUnit& defining_name,
                                     Asn1AnyResolver resolver);
    static bool unregister_any_handler(const DataUnit& any_name, const DataUnit& defining_name,
                                       Asn1AnyResolver resolver);
    static Asn1Type lookup_type(const DataUnit& any_name, const DataUnit& defining_name,
                                const Asn1Value& defining_value);

    // Takes over a new body (reference count 1 already counted); for the views.
    static Asn1Type adopt(ATData* body) {
        Asn1Type t;
        t.atd = body;
        return t;
    }

    ATData* atd;

  private:
    void release() {
        if (atd) {
            ATData* b = atd;
            atd = nullptr;
            if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
        }
    }
};

// The twelve predefined useful and character-string types: defined types of the
// predefined module (empty module name).
extern const Asn1Type NumericStringType;
extern const Asn1Type PrintableStringType;
extern const Asn1Type TeletexStringType;
extern const Asn1Type VideotexStringType;
extern const Asn1Type VisibleStringType;
extern const Asn1Type IA5StringType;
extern const Asn1Type GraphicStringType;
extern const Asn1Type GeneralStringType;
extern const Asn1Type GeneralizedTimeType;
extern const Asn1Type UTCTimeType;
extern const Asn1Type EXTERNALType;
extern const Asn1Type ObjectDescriptorType;

// Shared empty instances, and the plain INTEGER type (no named numbers) through which
// named numbers and tag numbers are evaluated.
extern const Asn1Type EMPTY_ASN1_TYPE;
extern const DataUnit EMPTY_DATA_UNIT;
const Asn1Type& asn1_plain_integer_type();

// Text of a tag ("[SEQ]", "[UNIVERSAL 30]", "[APPLICATION 1]", "[5]", "[PRIVATE 2]"),
// allocated with malloc: the caller frees it.
char* format_tag(const Asn1Tag& tag);

// Printer of octet strings (value notation), also used for parsed strings. False when the
// value has no octets or the whole text does not fit.
bool format_octet_string(const Asn1Value& value, char*& buffer, unsigned long& room,
                         unsigned long flags);

// Replaces each soft-space marker written since `start` (buffer is the current end): a
// blank between two identifier characters, nothing otherwise; room gets the dropped
// bytes back and a NUL is stored when room is left.
void squeeze_soft_spaces(char* start, char*& buffer, unsigned long& room);

// Bit `index` of a bit string's octets (bit 0 is 0x80 of the first octet); false when the
// octets are too short.
bool get_bit(const DataUnit& bits, unsigned long index, bool& bit);
