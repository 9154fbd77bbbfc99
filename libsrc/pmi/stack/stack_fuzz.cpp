// Fuzz target: arbitrary bytes through the transport framing, the RFC 1085 PDU decoder
// and the ACSE APDU decoders.
#include <cstddef>
#include <cstdint>

#include "pmi/Acse.h"
#include "pmi/PMIException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Framing: cut the input into values as the transport would.
    size_t off = 0;
    while (off < size) {
        size_t len = 0;
        int r = ber_frame(data + off, size - off, 1u << 20, len);
        if (r != 1) break;
        if (len == 0 || len > size - off) __builtin_trap();
        DataUnit pdu(static_cast<unsigned long>(len), const_cast<unsigned char*>(data + off));
        LppPdu p;
        if (decode_lpp_pdu(pdu, p) && p.user_data) {
            for (int kind = 0; kind <= 4; ++kind) {
                AcseApdu a;
                acse_decode(p.user_data, kind, a);
            }
        }
        // The value itself as an ACSE APDU.
        try {
            Asn1Value v(pdu);
            for (int kind = 0; kind <= 4; ++kind) {
                AcseApdu a;
                acse_decode(v, kind, a);
            }
        } catch (ExceptionType* e) {
            delete e;
        }
        off += len;
    }
    return 0;
}
