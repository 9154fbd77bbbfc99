// BER identifier octets and the names of the universal tags.
#include "pmi/Asn1Tag.h"

const char* const utag_name[28] = {"EOC",  "BOOL", "INT",  "BITS", "OCTS", "NULL", "OID",
                                   "ODES", "EXT",  "REAL", "ENUM", "U11",  "U12",  "U13",
                                   "U14",  "U15",  "SEQ",  "SET",  "NUMS", "PRNT", "TELE",
                                   "VID",  "IA5S", "UTC",  "GTIM", "GRPH", "VIS",  "GENS"};

unsigned long encode_tag(unsigned char* out, const Asn1Tag& tag, bool constructed) {
    unsigned char first = static_cast<unsigned char>((static_cast<unsigned>(tag.tclass) & 3u) << 6 |
                                                     (constructed ? 0x20u : 0u));
    uint32_t n = tag.value;
    if (n <= 30) {
        out[0] = static_cast<unsigned char>(first | n);
        return 1;
    }
    out[0] = static_cast<unsigned char>(first | 0x1F);
    unsigned long groups = tag.size() - 1;
    for (unsigned long i = groups; i > 0; --i) {
        unsigned char g = static_cast<unsigned char>(n & 0x7F);
        if (i != groups) g |= 0x80;
        out[i] = g;
        n >>= 7;
    }
    return groups + 1;
}

bool encode_tag(DataUnit& encoded, const Asn1Tag& tag, char constructed) {
    VX_ASSERT(encoded.size() >= tag.size());
    encode_tag(&encoded[0], tag, constructed != 0);
    return true;
}
