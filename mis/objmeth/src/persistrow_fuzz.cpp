// Fuzz target of the stored-row decoders of the children and instance stores: any bytes
// read back as a row must give a decoded row or an error, never a crash. The first byte
// picks the decoder; the rest is the row as the store keeps it (a SEQUENCE of values).
#include <cstddef>
#include <cstdint>

#include "mis/Persist.h"
#include "pmi/PMIException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PMIException frame;
    try {
        DataUnit bytes(size - 1, data + 1);
        bytes.unshare();
        Asn1Value row(bytes);
        Asn1ValueArray values;
        if (UnwrapAsn1ValueArray(row, values)) {
            if (data[0] & 1) {
                PersistChildRow r;
                if (persist_decode_child_row(values, r)) {
                    DataUnit key;
                    (void)persist_child_key(1, r.ava, key);
                }
            } else {
                PersistInstanceRecord r;
                (void)persist_decode_instance_record(values, r);
            }
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    frame.set(nullptr);
    return 0;
}
