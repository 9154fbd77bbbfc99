// Validation of managed-object name lists as a shared object receives them: lists of
// 1,000 and 5,000 sibling names (every pair is compared, the worst case of a valid list),
// each received as BER octets and decoded as a peer's value is.
//
//   sharedobj_bench [--rounds=N]
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_util.h"
#include "dn_list.h"
#include "dn_list_bench_util.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"

namespace {


}  // namespace

int main(int argc, char** argv) {
    const long rounds = benchutil::arg(argc, argv, "rounds", 3);
    std::printf("%-8s %8s %12s %14s\n", "names", "rounds", "ms/list", "pairs/s");
    for (int n : {1000, 5000}) {
        DataUnit octets = dnbench::list_octets(n);
        double best = 1e300;
        for (long r = 0; r < rounds; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            Asn1Value received(octets);  // decoded as a peer's value: on demand
            if (!sharedobj::is_valid_set(received)) {
                std::fprintf(stderr, "list of %d refused\n", n);
                return 1;
            }
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms < best) best = ms;
        }
        double pairs = double(n) * (n - 1) / 2;
        std::printf("%-8d %8ld %12.1f %14.0f\n", n, rounds, best, pairs / (best / 1000));
    }
    return 0;
}
