// ASN.1 tags: the class and number of a value's outer tag, the universal tag
// constants, and the writing of BER identifier octets.
//
//   Asn1Tag t = TAG_CONT(3);          // [3]
//   DataUnit id(t.size(), (unsigned char*)nullptr);
//   encode_tag(id, t, 0);             // 0x83
//
// Whether a value is primitive or constructed is not part of the tag: it belongs
// to the value and is passed separately to encode_tag.
#pragma once

#include <cstdint>

#include "pmi/DataUnit.h"

// The number is the value of the two high bits of a BER identifier octet.
enum Asn1TagClass : int32_t {
    CLASS_UNIV = 0,
    CLASS_APPL = 1,
    CLASS_CONT = 2,
    CLASS_PRIV = 3,
};

class Asn1Tag {
  public:
    constexpr Asn1Tag() : tclass(CLASS_UNIV), value(0) {}
    constexpr Asn1Tag(Asn1TagClass c, unsigned long v)
        : tclass(c), value(static_cast<uint32_t>(v)) {}

    constexpr bool operator==(const Asn1Tag& o) const {
        return tclass == o.tclass && value == o.value;
    }
    constexpr bool operator!=(const Asn1Tag& o) const { return !(*this == o); }

    // Number of BER identifier octets of the tag: exactly what encode_tag writes.
    constexpr unsigned long size() const {
        if (value <= 30) return 1;
        if (value < (1u << 7)) return 2;
        if (value < (1u << 14)) return 3;
        if (value < (1u << 21)) return 4;
        if (value < (1u << 28)) return 5;
        return 6;
    }

    Asn1TagClass tclass;
    uint32_t value;
};

#define TAG_CONT(n) Asn1Tag(CLASS_CONT, (n))
#define TAG_UNIV(n) Asn1Tag(CLASS_UNIV, (n))

inline constexpr Asn1Tag TAG_EOC{CLASS_UNIV, 0};
inline constexpr Asn1Tag TAG_BOOL{CLASS_UNIV, 1};
inline constexpr Asn1Tag TAG_INT{CLASS_UNIV, 2};
inline constexpr Asn1Tag TAG_BITSTR{CLASS_UNIV, 3};
inline constexpr Asn1Tag TAG_OCTSTR{CLASS_UNIV, 4};
inline constexpr Asn1Tag TAG_NULL{CLASS_UNIV, 5};
inline constexpr Asn1Tag TAG_OID{CLASS_UNIV, 6};
inline constexpr Asn1Tag TAG_ODES{CLASS_UNIV, 7};
inline constexpr Asn1Tag TAG_EXT{CLASS_UNIV, 8};
inline constexpr Asn1Tag TAG_REAL{CLASS_UNIV, 9};
inline constexpr Asn1Tag TAG_ENUM{CLASS_UNIV, 10};
inline constexpr Asn1Tag TAG_SEQ{CLASS_UNIV, 16};
inline constexpr Asn1Tag TAG_SET{CLASS_UNIV, 17};
inline constexpr Asn1Tag TAG_NUMSTR{CLASS_UNIV, 18};
inline constexpr Asn1Tag TAG_PRINTSTR{CLASS_UNIV, 19};
inline constexpr Asn1Tag TAG_TELESTR{CLASS_UNIV, 20};
inline constexpr Asn1Tag TAG_VIDEOSTR{CLASS_UNIV, 21};
inline constexpr Asn1Tag TAG_IA5STR{CLASS_UNIV, 22};
inline constexpr Asn1Tag TAG_UTCTIME{CLASS_UNIV, 23};
inline constexpr Asn1Tag TAG_GENTIME{CLASS_UNIV, 24};
inline constexpr Asn1Tag TAG_GRAPHSTR{CLASS_UNIV, 25};
inline constexpr Asn1Tag TAG_VISSTR{CLASS_UNIV, 26};
inline constexpr Asn1Tag TAG_GENSTR{CLASS_UNIV, 27};
inline constexpr Asn1Tag TAG_EXT_SINGLE{CLASS_CONT, 0};
inline constexpr Asn1Tag TAG_EXT_OCTET{CLASS_CONT, 1};
inline constexpr Asn1Tag TAG_EXT_ARB{CLASS_CONT, 2};

// Short names of the universal tags 0 to 27, used by the value dump.
extern const char* const utag_name[28];

// Writes the identifier octets of `tag` at the start of `encoded`, in place (every
// handle sharing the bytes sees them). `encoded` must hold at least tag.size() octets;
// `constructed` is 0 or 1. Returns true.
bool encode_tag(DataUnit& encoded, const Asn1Tag& tag, char constructed);

// The same into a raw buffer of at least tag.size() octets; returns the octets written.
unsigned long encode_tag(unsigned char* out, const Asn1Tag& tag, bool constructed);
