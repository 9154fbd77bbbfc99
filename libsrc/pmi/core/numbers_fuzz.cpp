// Fuzz target: object identifier and integer contents octets as a peer sends them.
// Any input must give a result or an exception of the family, never a crash or a read
// outside the octets, and the conversions must agree with each other.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pmi/GenInt.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_oid(const uint8_t* data, size_t size) {
    Oid o(size, data);  // wraps the fuzzer's exactly sized buffer
    std::vector<char> text(11 * (size + 1) + 2);
    unsigned long len = 0, n = 0;
    try {
        check(oid2string(size, data, text.size(), len, text.data()));
        if (size == 0) return;
        n = o.num_ids();
    } catch (ExceptionType* e) {  // a bad encoding
        delete e;
        return;
    }
    // A valid encoding: its text is an identifier that reads back to the same text and
    // the same arcs, with the running cursor and located afresh. Nothing here may throw.
    Oid again(text.data());
    std::vector<char> text2(text.size());
    check(again.format(text2.data(), text2.size()));
    check(std::string(text.data()) == std::string(text2.data()));
    check(n == again.num_ids());
    unsigned long place = 0;
    for (unsigned long i = 1; i <= n; ++i) {
        uint32_t a, b;
        unsigned long fresh = 0, p2 = 0;
        check(o.get_id(i, a, place));
        check(o.get_id(i, b, fresh) && a == b);
        check(again.get_id(i, b, p2) && a == b);
    }
    uint32_t extra;
    check(!o.get_id(n + 1, extra, place));
}

void fuzz_genint(const uint8_t* data, size_t size) {
    size_t half = size / 2;
    GenInt a(DataUnit(half, data)), b(DataUnit(size - half, data + half));
    // Contents octets round trip.
    check(GenInt(a.encode()) == a);
    // Decimal text round trip.
    std::vector<char> buf(size * 3 + 16);
    unsigned long n = a.format(buf.data(), buf.size());
    check(n < buf.size());
    check(GenInt(buf.data()) == a);
    // Arithmetic identities.
    check((a + b) - b == a);
    if (b.sign() != 0) {
        check((a * b) / b == a);
        GenInt r;
        GenInt q = a.div(b, r);
        GenInt qa(q, 0), ba(b, 0), ra(r, 0), aa(a, 0);
        check(qa * ba + ra == aa);
        check(ra < ba);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_oid(data, size);
    fuzz_genint(data, size);
    return 0;
}
