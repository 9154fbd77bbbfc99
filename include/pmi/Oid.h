// Oid: the object identifier.
//
// An Oid keeps the identifier in its encoded form, the contents octets of a BER OBJECT
// IDENTIFIER: each subidentifier in base 128, most significant group first, the high bit
// set on every octet but the last of a subidentifier, the first subidentifier holding the
// first two arcs as 40 * first + second. So an Oid goes into and out of an ASN.1 value
// without conversion and is compared and hashed as bytes.
//
// An Oid is a DataUnit and shares its bytes exactly as a DataUnit does. Arcs are numbered
// from 1 and are unsigned 32-bit values; an encoding whose subidentifier needs more than
// 32 bits is invalid.
//
// Failures are thrown as heap objects by pointer: InvalidX for bad encodings and bad
// dotted text, ProcessFailX for buffers that are too small and failed building steps,
// ResourceLimX when storage cannot be obtained.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pmi/DataUnit.h"
#include "pmi/GenArrays.h"

class Debug;
class RWCString;

// Result of get_oid_format.
enum OidFormat { OID_FORMAT_NAME = 0, OID_FORMAT_NUMERIC = 1 };

class Oid : public DataUnit {
  public:
    // The empty Oid (no bytes).
    Oid() {}
    Oid(const Oid& o) = default;
    Oid(Oid&& o) noexcept = default;
    // Shares the given contents octets.
    Oid(const DataUnit& du) : DataUnit(du) {}
    // Wraps the given contents octets without copying (the caller keeps them alive).
    Oid(unsigned long length, const unsigned char* bytes) : DataUnit(length, bytes) {}
    // Parses dotted text such as "1.3.6.1.2.1"; a null or empty text gives the empty Oid.
    // Text that is not an object identifier raises InvalidX (see string2oid).
    Oid(const char* dotted);
    // Starts building: a private unit of buf_len zeroed bytes whose first subidentifier is
    // 40 * first + second; place receives the octets used. The first arc must be 0, 1 or 2
    // and, below 2, the second at most 39 (else InvalidX).
    Oid(unsigned long buf_len, unsigned long first, unsigned long second, unsigned long& place);

    Oid& operator=(const Oid& o) = default;
    Oid& operator=(Oid&& o) noexcept = default;

    // Number of arcs; InvalidX for the empty Oid or a subidentifier beyond 32 bits. A cut
    // short last subidentifier is not counted.
    unsigned long num_ids() const;

    // Arc i (from 1) into id. place is a cursor: get_id(1) sets it to 0, get_id(2) to the
    // end of the first subidentifier; for i >= 3 a place of 0 locates arc i from the
    // start, any other place is taken as the position where arc i starts (as left by the
    // call for arc i - 1). Afterwards place is just behind arc i. False when the Oid has
    // fewer than i arcs or arc i is cut short; InvalidX for i 0, the empty Oid or a
    // subidentifier beyond 32 bits.
    bool get_id(unsigned long i, uint32_t& id, unsigned long& place) const;
    bool get_id(unsigned long i, unsigned long& id, unsigned long& place) const;

    // Writes id as one subidentifier at octet position place and advances place. A unit
    // that is too short first grows (by at least 20 bytes). The octets are written in
    // place, so sharers of an owning chunk see them: build on a private unit. False when
    // id does not fit 32 bits.
    bool add_id(unsigned long id, unsigned long& place);
    // add_id, then the Oid is cut to its first place octets; ProcessFailX when add_id fails.
    void add_last_id(unsigned long id, unsigned long& place);

    // The dotted text into buf (len characters with the NUL).
    bool format(char* buf, unsigned long len) const;
    // The dotted text and a newline; an Oid without bytes prints
    // "Du: no data unit allocated\n".
    void print(FILE* out) const;
    void print(const Debug& d) const;
    // The dotted text alone; buf must hold 512 characters (a longer text raises
    // ProcessFailX) or the text and its NUL.
    void print(char* buf) const;

    // True when the shorter identifier's arcs are a prefix of (or equal to) the longer's.
    static bool is_same_prefix(const Oid& o1, const Oid& o2);
    // to becomes a private copy of from's octets.
    static bool copy_oid(const Oid& from, Oid& to);
    // Appends every arc of back to front; the third argument is not used.
    static bool append(Oid& front, const Oid& back, unsigned long unused = 0);
};

// The dotted text of an encoding into buf (buf_len characters with the NUL); text_len
// receives the characters written. An empty encoding gives the empty text. InvalidX for
// a subidentifier beyond 32 bits or a cut-short encoding, ProcessFailX when buf is too
// small; false for a null buf.
bool oid2string(unsigned long enc_len, const unsigned char* octets, unsigned long buf_len,
                unsigned long& text_len, char* buf);

// The encoding of dotted text into buf (buf_len bytes); enc_len receives its length. A
// null or empty text gives the empty encoding. Text that is not an object identifier
// raises InvalidX: a character other than a digit or a dot, an empty arc (a leading dot,
// two dots in a row), a single arc, an arc beyond 32 bits, a first arc above 2 or a
// second arc above 39 under a first arc of 0 or 1. A trailing dot is ignored.
// ProcessFailX when buf is too small; false only for a null buf.
bool string2oid(unsigned long buf_len, unsigned char* buf, unsigned long& enc_len,
                const char* text);

// Sum of the octets AND 0x7ff: the hash of tables keyed by identifiers.
uint32_t hashOid(const Oid* oid);
// Total order of identifiers: octets compared as unsigned values, a prefix sorts first.
int cmpOid(void* a, void* b);
// Hash-table callbacks: hashOid of the key; 0 when the encodings are equal, 1 otherwise.
uint32_t hash_oidhash(Oid* oid);
int hash_oidcmp(void* a, void* b);

// Key operations of typed hash tables keyed by identifiers.
struct OidKeyOps {
    static uint32_t hash(Oid* key) { return hashOid(key); }
    static int cmp(void* a, void* b) { return hash_oidcmp(a, b); }
};

// Copies at most length characters of text into buf (which holds length + 1), turning
// each '.' into a blank, and ends it with a NUL. Null when text or buf is null.
char* oid_dot2space(const char* text, char* buf, int length);

// OID_FORMAT_NUMERIC when the text holds nothing but digits and dots and does not begin
// with a dot (a text without dots and the empty text count as numeric), else
// OID_FORMAT_NAME.
OidFormat get_oid_format(const RWCString& text);
OidFormat get_oid_format(const char* text);
