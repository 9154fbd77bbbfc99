// Asn1ParsedValue: value notation held unevaluated, as a parse tree, until a type asks
// for its real value.
//
// The same notation means different values under different types, so the notation parser
// produces a tree (itself an Asn1Value) whose context tags name the form of each node:
//
//   [0]  a real value            one component: a finished value
//   [1]  a Boolean               BOOLEAN contents
//   [2]  a signed number         INTEGER contents
//   [3]  a defined symbol        { PrintableString module, [0] value name }
//   [4]  plus-or-minus infinity  ENUMERATED contents, 0 plus, 1 minus
//   [5]  a binary string         BIT STRING contents
//   [6]  a hexadecimal string    BIT STRING contents, a multiple of 4 bits
//   [7]  a string                the characters
//   [8]  a null value            no contents
//   [9]  a named value           { PrintableString name, parsed value }
//   [10] a typed value           { type value, parsed value }
//   [11] a structured value      { parsed values }
//   [12] an object id list       { parsed values }
//   [13] a choice value          { PrintableString name, parsed value }
//   [14] a gdmo template         { OCTET STRING document, PrintableString label }
//   [15] an asn1flags wrapper    { INTEGER flags, parsed value }
//
// get_real_val converts the tree with a type once and keeps the result; a conversion that
// yields nothing marks the value bad for good. The asn1pv functions build trees.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"

enum Asn1ParsedKind : int32_t {
    PV_REAL_VALUE = 0,
    PV_BOOLEAN = 1,
    PV_SIGNED = 2,
    PV_DEFINED = 3,
    PV_INFINITY = 4,
    PV_BINARY = 5,
    PV_HEX = 6,
    PV_STRING = 7,
    PV_NULL = 8,
    PV_NAMED = 9,
    PV_TYPED = 10,
    PV_STRUCTURED = 11,
    PV_OID_LIST = 12,
    PV_CHOICE = 13,
    PV_GDMO = 14,
    PV_FLAGS = 15,
};

// Phrases of the parsed kinds ("a real value" ... "an asn1flags wrapper").
extern const char* const parsed_kind_phrase[16];
// The phrase of any number; "an unknown form" outside the table.
const char* asn1_parsed_phrase(uint32_t kind);

class Asn1ParsedValue {
  public:
    Asn1ParsedValue() : bad(1), state_(0) {}
    explicit Asn1ParsedValue(const Asn1Value& tree) : bad(tree ? 0 : 1), parsed(tree), state_(0) {}
    Asn1ParsedValue(const Asn1ParsedValue& o);
    Asn1ParsedValue& operator=(const Asn1ParsedValue& o);

    bool operator!() const { return !parsed; }
    operator void*() const { return parsed.avd; }

    Asn1Value get_parsed_val() const { return parsed; }
    // The real value for `type`, converted once and then kept (whatever type a later call
    // names). InvalidX for a bad value, and for a conversion that yields nothing (which
    // marks the value bad); exceptions of the conversion pass unchanged.
    Asn1Value get_real_val(const Asn1Type& type, bool flag) const;
    // The type's conversion of `tree` with notation flags 0 (no cache).
    static Asn1Value determine_real_val(const Asn1Type& type, const Asn1Value& tree, bool flag);

    // The notation of the parse tree; false for forms it cannot print and malformed trees,
    // "Buffer overflow" (InvalidX) when a piece does not fit. Writes no NUL.
    bool format_value(char*& buffer, unsigned long& room, unsigned long indent,
                      Asn1Tagging default_tagging, const DataUnit module,
                      unsigned long flags) const;
    static bool format_tree(const Asn1Value& tree, char*& buffer, unsigned long& room,
                            unsigned long indent, Asn1Tagging default_tagging,
                            const DataUnit module, unsigned long flags);

    // 0 for a good value, 1 for an empty or failed one.
    mutable int32_t bad;
    Asn1Value parsed;
    // The cached real value; undefined until the first successful conversion.
    mutable Asn1Value real;

  private:
    // 0 nothing cached, 1 real cached, 2 marked bad; read without the lock.
    mutable std::atomic<uint8_t> state_;
    // The BER octets of the cached real value. Every reader gets its own value decoded from
    // them, so the shared cache is never decoded in place by several threads.
    mutable DataUnit real_octets_;
};

// The shared empty parsed value.
extern const Asn1ParsedValue EMPTY_PARSED_VALUE;

// Builders of parse trees.
namespace asn1pv {
Asn1Value real_value(const Asn1Value& v);                         // [0]
Asn1Value boolean(bool b);                                        // [1]
Asn1Value number(const GenInt& n);                                // [2]
Asn1Value number(long n);                                         // [2]
Asn1Value defined(const DataUnit& module, const DataUnit& name);  // [3]
Asn1Value infinity(bool minus);                                   // [4]
Asn1Value binary(const char* digits);                             // [5] "101"
Asn1Value hex(const char* digits);                                // [6] "A0F"
Asn1Value string(const DataUnit& chars);                          // [7]
Asn1Value null();                                                 // [8]
Asn1Value named(const DataUnit& name, const Asn1Value& v);        // [9]
Asn1Value typed(const Asn1Type& type, const Asn1Value& v);        // [10]
Asn1Value structured(std::initializer_list<Asn1Value> items);     // [11]
Asn1Value oid_list(std::initializer_list<Asn1Value> items);       // [12]
Asn1Value choice(const DataUnit& name, const Asn1Value& v);       // [13]
Asn1Value gdmo(const DataUnit& document, const DataUnit& label);  // [14]
Asn1Value flags(unsigned long f, const Asn1Value& v);             // [15]
// A constructed form of the given kind from an array of items.
Asn1Value list(Asn1ParsedKind kind, const Asn1ValueArray& items);
}  // namespace asn1pv
