// Arbitrary minigerImplementationInfo values through the definition builder, then
// arbitrary arguments through the four request actions of the miniger built (or of one
// never built): nothing may crash, every action answers exactly once, and no engine
// object or parser outlives the instance.
//
// Input: [1 byte: length n of the definition][n bytes: definition BER]
//        then repeated [1 byte: action index][1 byte: length m][m bytes: argument BER].
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nc_builder.h"
#include "nc_log.h"
#include "nc_requests.h"
#include "nce/NceLanguage.h"
#include "pmi/PMIException.h"
#include "pmi/Timer.h"

namespace {

Asn1Value decode(const uint8_t* p, size_t n) {
    try {
        Asn1Value v(DataUnit(n, const_cast<unsigned char*>(p)));
        v.num_comps();  // decodes the outer element
        return v;
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Value();
    }
}

Asn1Value text(const char* s) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, DataUnit(s));
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        std::freopen("/dev/null", "w", stderr);
        return true;
    }();
    (void)quiet;
    NceLive before = nce_live();
    long parsers = NCConditionParser::live();
    {
        PMIException frame;
        size_t at = 0;
        size_t n = size ? data[0] : 0;
        at = 1;
        if (n > size - (size ? 1 : 0)) n = size ? size - 1 : 0;
        Asn1Value info = decode(data + at, n);
        at += n;
        MinigerBuilder builder;
        builder.create_miniger_impl(info, text("default"));
        frame.set(nullptr);
        MinigerRequests::Hooks hooks;
        hooks.store = [](const Asn1Value&) { return true; };
        MinigerRequests reqs(builder, hooks);
        while (at + 2 <= size) {
            long index = data[at] % 5;
            size_t m = data[at + 1];
            at += 2;
            if (m > size - at) m = size - at;
            Asn1Value arg = decode(data + at, m);
            at += m;
            int answers = 0;
            reqs.action(index, arg, [&](int, const Asn1Value&) { ++answers; });
            if (answers != 1) std::abort();
            frame.set(nullptr);
            sched_q.wakeup_now();
        }
    }
    sched_q.wakeup_now();
    if (!(nce_live() == before) || NCConditionParser::live() != parsers) std::abort();
    nc_logged().clear();
    nce_calls().clear();
    return 0;
}
