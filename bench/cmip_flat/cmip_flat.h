/* The few calls codec_compare makes into asn1c's generated codec, kept behind plain C
 * functions so that asn1c's headers never meet the project's. */
#ifndef CMIP_FLAT_H
#define CMIP_FLAT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum flat_kind {
    FLAT_ROSE,        /* ROSEapdus; an M-GET argument or result inside is decoded too */
    FLAT_INTEGER_SET, /* SET OF INTEGER */
    FLAT_OCTETS       /* OCTET STRING */
};

/* Decodes `len` octets into asn1c's structure; 0 when they do not decode whole. For
 * FLAT_ROSE the ANY argument of an M-GET invoke (GetArgument) or result (GetResult) is
 * decoded as well, as an application reading the PDU would. */
void* flat_decode(enum flat_kind kind, const void* buf, size_t len);
void flat_free(enum flat_kind kind, void* decoded);

/* Encodes a decoded structure to DER into `out` (grown as needed with realloc, `*cap`
 * its size); for FLAT_ROSE the argument or result is encoded into the ANY first. Returns
 * the length, or -1. */
long flat_encode(enum flat_kind kind, void* decoded, unsigned char** out, size_t* cap);

/* Sum of the integers of a decoded SET OF INTEGER, or the length of decoded octets. */
long flat_touch(enum flat_kind kind, void* decoded);

#ifdef __cplusplus
}
#endif
#endif
