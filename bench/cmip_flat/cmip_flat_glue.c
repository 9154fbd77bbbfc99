/* Thin C layer over asn1c's generated codec for codec_compare. */
#include <stdlib.h>
#include <string.h>

#include "BigOctets.h"
#include "GetArgument.h"
#include "GetResult.h"
#include "IntegerSet.h"
#include "ROSEapdus.h"
#include "cmip_flat.h"

enum { OP_GET = 3 };

/* A ROSE APDU with the M-GET argument or result it carries. */
struct flat_rose {
    ROSEapdus_t* apdu;
    GetArgument_t* arg;
    GetResult_t* res;
};

static asn_TYPE_descriptor_t* type_of(enum flat_kind kind) {
    switch (kind) {
        case FLAT_INTEGER_SET:
            return &asn_DEF_IntegerSet;
        case FLAT_OCTETS:
            return &asn_DEF_BigOctets;
        default:
            return &asn_DEF_ROSEapdus;
    }
}

static void* decode_whole(asn_TYPE_descriptor_t* td, const void* buf, size_t len) {
    void* out = 0;
    asn_dec_rval_t rv = ber_decode(0, td, &out, buf, len);
    if (rv.code != RC_OK || rv.consumed != len) {
        ASN_STRUCT_FREE(*td, out);
        return 0;
    }
    return out;
}

void* flat_decode(enum flat_kind kind, const void* buf, size_t len) {
    if (kind != FLAT_ROSE) return decode_whole(type_of(kind), buf, len);
    struct flat_rose* r = calloc(1, sizeof *r);
    if (!r) return 0;
    r->apdu = decode_whole(&asn_DEF_ROSEapdus, buf, len);
    if (!r->apdu) goto fail;
    if (r->apdu->present == ROSEapdus_PR_roiv_apdu) {
        ROIVapdu_t* iv = &r->apdu->choice.roiv_apdu;
        if (iv->operation_value == OP_GET && iv->argument) {
            r->arg =
                decode_whole(&asn_DEF_GetArgument, iv->argument->buf, (size_t)iv->argument->size);
            if (!r->arg) goto fail;
        }
    } else if (r->apdu->present == ROSEapdus_PR_rors_apdu) {
        RORSapdu_t* rs = &r->apdu->choice.rors_apdu;
        if (rs->result && rs->result->operation_value == OP_GET) {
            r->res = decode_whole(&asn_DEF_GetResult, rs->result->result.buf,
                                  (size_t)rs->result->result.size);
            if (!r->res) goto fail;
        }
    }
    return r;
fail:
    flat_free(FLAT_ROSE, r);
    return 0;
}

void flat_free(enum flat_kind kind, void* decoded) {
    if (!decoded) return;
    if (kind != FLAT_ROSE) {
        ASN_STRUCT_FREE(*type_of(kind), decoded);
        return;
    }
    struct flat_rose* r = decoded;
    if (r->arg) ASN_STRUCT_FREE(asn_DEF_GetArgument, r->arg);
    if (r->res) ASN_STRUCT_FREE(asn_DEF_GetResult, r->res);
    if (r->apdu) ASN_STRUCT_FREE(asn_DEF_ROSEapdus, r->apdu);
    free(r);
}

struct sink {
    unsigned char** buf;
    size_t* cap;
    size_t len;
};

static int append(const void* data, size_t size, void* key) {
    struct sink* s = key;
    if (s->len + size > *s->cap) {
        size_t want = *s->cap ? *s->cap : 256;
        while (want < s->len + size) want *= 2;
        unsigned char* p = realloc(*s->buf, want);
        if (!p) return -1;
        *s->buf = p;
        *s->cap = want;
    }
    memcpy(*s->buf + s->len, data, size);
    s->len += size;
    return 0;
}

/* Re-encodes `value` of type `td` into the ANY `any`, replacing its octets. */
static int refill_any(ANY_t* any, asn_TYPE_descriptor_t* td, void* value) {
    FREEMEM(any->buf);
    any->buf = 0;
    any->size = 0;
    return ANY_fromType(any, td, value);
}

long flat_encode(enum flat_kind kind, void* decoded, unsigned char** out, size_t* cap) {
    struct sink s = {out, cap, 0};
    void* top = decoded;
    if (kind == FLAT_ROSE) {
        struct flat_rose* r = decoded;
        if (r->arg &&
            refill_any(r->apdu->choice.roiv_apdu.argument, &asn_DEF_GetArgument, r->arg) != 0)
            return -1;
        if (r->res &&
            refill_any(&r->apdu->choice.rors_apdu.result->result, &asn_DEF_GetResult, r->res) != 0)
            return -1;
        top = r->apdu;
    }
    asn_enc_rval_t er = der_encode(type_of(kind), top, append, &s);
    return er.encoded < 0 ? -1 : (long)s.len;
}

long flat_touch(enum flat_kind kind, void* decoded) {
    long n = 0;
    if (kind == FLAT_INTEGER_SET) {
        IntegerSet_t* set = decoded;
        for (int i = 0; i < set->list.count; ++i) n += *set->list.array[i];
    } else if (kind == FLAT_OCTETS) {
        n = ((BigOctets_t*)decoded)->size;
    }
    return n;
}
