// Any bytes as the BER of a connection information: the parser answers, never crashes,
// and on success every text is one it could have read from the input.
#include <cstddef>
#include <cstdint>

#include "mis/ApplInst.h"
#include "pmi/PMIException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Asn1Value info;
    try {
        info = Asn1Value(DataUnit(size, const_cast<unsigned char*>(data)));
    } catch (ExceptionType* e) {
        delete e;  // not even an outer element: nothing to parse
        return 0;
    }
    DataUnit t[7];
    Asn1Value seventh;
    unsigned error = 0;
    DataUnit why;
    bool ok = ApplInst::parse_connection_info(info, t[0], t[1], t[2], t[3], t[4], t[5], t[6],
                                              seventh, error, why);
    if (ok != (error == 0) || (ok && !seventh)) __builtin_trap();
    unsigned long total = 0;
    for (const DataUnit& d : t) total += d.size();
    if (total > size) __builtin_trap();
    return 0;
}
