// The CMIP user information of an association (CMIP-A-ASSOCIATE-Information): the first
// EXTERNAL of the ACSE user information, indirect reference 1, whose single value is the
// CMIPUserInfo sequence. Every association of the system carries one; the adapter
// association library, the application association and the relays share these helpers.
#include <cstring>
#include <new>

#include "pmi/Acse.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"

bool make_cmip_ui_info(Asn1Value& info, uint8_t functional_units) {
    try {
        Asn1Value pv, fu, seq;
        const unsigned char version[1] = {0x40};
        const unsigned char units[1] = {static_cast<unsigned char>(functional_units & 0xF8)};
        pv.encode_bits(TAG_CONT(0), version, 2);
        fu.encode_bits(TAG_CONT(1), units, 5);
        seq.start_construct(TAG_SEQ, 0);
        seq.add_component(pv);
        seq.add_component(fu);
        info = seq;
        return true;
    } catch (ExceptionType* e) {
        delete e;
    } catch (const std::bad_alloc&) {
    }
    return false;
}

bool wrap_cmip_ui(Asn1Value& out, const Asn1Value& info) {
    try {
        Asn1Value single, ext, ui;
        single.make_explicit_tagged(TAG_CONT(0), info, 0);
        ext.encode_ext(TAG_EXT, Oid(), 1, DataUnit(), single, 0);
        init_a_user_info(ui);
        add_a_user_info(ui, ext);
        out = ui;
        return true;
    } catch (ExceptionType* e) {
        delete e;
    } catch (const std::bad_alloc&) {
    }
    return false;
}

bool make_cmip_ui(Asn1Value& out, uint8_t functional_units) {
    Asn1Value info;
    if (!make_cmip_ui_info(info, functional_units)) return true;
    wrap_cmip_ui(out, info);
    return true;
}

int cmip_ui_info(const Asn1Value& user_info, Asn1Value& info) {
    // Which failure a step counts as: a missing or undecodable part is a resource
    // failure, anything else an invalid request.
    int failure = ResourceLimXValue;
    try {
        Asn1Value ext;
        if (!user_info || !first_a_user_info(user_info, ext) || !ext) return ResourceLimXValue;
        if (ext.tag() != TAG_EXT) return InvalidXValue;
        Oid direct;
        long indirect = 0;
        DataUnit descriptor;
        Asn1Value encoding, seq, version, units;
        if (!ext.decode_ext(direct, indirect, descriptor, encoding)) return ResourceLimXValue;
        if (!encoding.constructed() || !encoding.first_component(seq) || !seq)
            return ResourceLimXValue;
        if (!seq.constructed() || !seq.first_component(version) || !version)
            return ResourceLimXValue;
        if (version.tag() != TAG_CONT(0)) return InvalidXValue;
        if (!seq.next_component(version, units) || !units) return ResourceLimXValue;
        if (units.tag() != TAG_CONT(1)) return InvalidXValue;
        unsigned char bits[16] = {0};
        unsigned long len = sizeof bits * 8;
        if (!version.decode_bits(bits, len)) return ResourceLimXValue;
        failure = InvalidXValue;
        if (len == 0 || !(bits[0] & 0x40)) return InvalidXValue;
        std::memset(bits, 0, sizeof bits);
        len = sizeof bits * 8;
        failure = ResourceLimXValue;
        if (!units.decode_bits(bits, len)) return ResourceLimXValue;
        if (len > 0 && (bits[0] & 0x10)) return InvalidXValue;
        info = seq;
        return 0;
    } catch (ExceptionType* e) {
        delete e;
        return failure;
    } catch (const std::bad_alloc&) {
        return ResourceLimXValue;
    }
}

int check_cmip_ui(const Asn1Value& user_info) {
    Asn1Value info;
    return cmip_ui_info(user_info, info);
}
