// The project's BER codec side by side with asn1c's code generated from the flattened
// CMIP module, on the same bytes, in one pinned process. Prints ns/op for each side and
// the ratio (project / asn1c; below 1 means the project is faster).
//
// decode: octets to the decoded form and freed again. The project: CmipDecode into a
//   Message for the CMIP PDUs, a value with every element read for the plain cases.
//   asn1c: ber_decode of ROSEapdus and then of the M-GET argument or result inside
//   its ANY, IntegerSet, BigOctets.
// encode: the project builds the message or value from plain values and encodes it
//   (CmipEncode for the PDUs), as a sender does; asn1c encodes (DER) the structure it
//   decoded, appending to a reused buffer, so filling its structure is not counted.
//
// Usage: codec_compare [--cpu N] [--quick]   (default: the CPU idle the longest just before)
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmip_values.h"
#include "pin_cpu.h"
#include "pmi/Cmip.h"

#ifdef VX_HAVE_ASN1C
#include "cmip_flat.h"
#endif

namespace {

using benchcmip::from_bytes;

bool g_quick = false;

using Fn = std::function<void()>;

// Calls per batch of `fn` so that a batch takes about 20 ms (5 ms quick).
long calls_per_batch(const Fn& fn) {
    using clk = std::chrono::steady_clock;
    const double batch_ns = g_quick ? 5e6 : 20e6;
    for (long n = 1;; n *= 4) {
        auto t0 = clk::now();
        for (long i = 0; i < n; ++i) fn();
        double ns = std::chrono::duration<double, std::nano>(clk::now() - t0).count();
        if (ns >= batch_ns / 4) return std::max(1L, static_cast<long>(n * batch_ns / ns));
    }
}

// Median ns per call of each function over nine batches each, the functions' batches
// taking turns, so that a burst of load from elsewhere weighs on all of them alike.
std::vector<double> ns_per_op(const std::vector<Fn>& fns) {
    using clk = std::chrono::steady_clock;
    std::vector<long> n;
    for (const Fn& f : fns) n.push_back(calls_per_batch(f));
    std::vector<std::vector<double>> runs(fns.size());
    for (int r = 0; r < 9; ++r) {
        for (size_t k = 0; k < fns.size(); ++k) {
            auto t0 = clk::now();
            for (long i = 0; i < n[k]; ++i) fns[k]();
            runs[k].push_back(std::chrono::duration<double, std::nano>(clk::now() - t0).count() /
                              n[k]);
        }
    }
    std::vector<double> med;
    for (auto& r : runs) {
        std::sort(r.begin(), r.end());
        med.push_back(r[r.size() / 2]);
    }
    return med;
}

// Class {2.3.4} and instance {{2.5.4.3 "ne"}}.
template <class M>
void address(M* m) {
    m->oc = from_bytes({0x80, 0x02, 0x53, 0x04});
    m->oi = from_bytes(
        {0xA2, 0x0D, 0x31, 0x0B, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x02, 0x6E, 0x65});
}

Message* get_request() {
    auto* m = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    m->id = 7;
    address(m);
    Asn1Value ids, a;
    ids.start_construct(TAG_CONT(12), 0);
    a.encode_int(TAG_CONT(1), 1);
    ids.add_component(a);
    m->attr_id_list = ids;
    return m;
}

// A get result with `n` attributes {localForm i, INTEGER i * 1000}.
Message* get_result(int n) {
    auto* m = static_cast<GetRes*>(Message::new_message(MessType::GetRes));
    m->id = 7;
    address(m);
    m->attr_list = benchcmip::attribute_list(n);
    return m;
}

DataUnit cmip_encode(Message* m) {
    Asn1Value apdu;
    Message* complaint = nullptr;
    bool ok = CmipEncode(7, m, apdu, complaint);
    Message::delete_message(complaint);
    Message::delete_message(m);
    return ok ? static_cast<DataUnit>(apdu) : DataUnit();
}

MessType pending_get(void*, void*, Lookup*) {
    return MessType::GetReq;
}

bool cmip_decode(const DataUnit& octets) {
    Lookup lk(pending_get, nullptr);
    Message* m = nullptr;
    Asn1Value reject;
    bool ok = CmipDecode(Asn1Value(octets), m, reject, lk, false) && m;
    Message::delete_message(m);
    return ok;
}

DataUnit integer_set(int n) {
    Asn1Value set, v;
    set.start_construct(TAG_SET, 0);
    for (long i = 0; i < n; ++i) {
        v.encode_int(TAG_INT, i * 7919);  // ascending: DER's order of a SET OF
        set.add_component(v);
    }
    return static_cast<DataUnit>(set);
}

long read_integer_set(const DataUnit& octets) {
    Asn1Value set(octets), c;
    long sum = 0, x = 0;
    for (set.first_component(c); c; set.next_component(c, c)) {
        if (!c.decode_int(x)) return -1;
        sum += x;
    }
    return sum;
}

DataUnit big_octets(const DataUnit& contents) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, contents);
    return static_cast<DataUnit>(v);
}

struct Case {
    const char* name;
    DataUnit bytes;
    std::function<bool(const DataUnit&)> decode;  // false: refused
    std::function<unsigned long()> encode;        // octets produced
#ifdef VX_HAVE_ASN1C
    flat_kind kind;
#endif
};

volatile unsigned long g_sink;

using benchpin::pin;

}  // namespace

int main(int argc, char** argv) {
    int cpu = -1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--cpu") && i + 1 < argc)
            cpu = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--quick"))
            g_quick = true;
        else {
            std::fprintf(stderr, "usage: %s [--cpu N] [--quick]\n", argv[0]);
            return 2;
        }
    }
    if (cpu < 0) cpu = benchpin::quietest_cpu();
    pin(cpu);

    DataUnit mb(1UL << 20, 0x5A);
    std::vector<Case> cases = {
        {"M-GET invoke", cmip_encode(get_request()), cmip_decode,
         [] { return cmip_encode(get_request()).size(); }
#ifdef VX_HAVE_ASN1C
         ,
         FLAT_ROSE
#endif
        },
        {"M-GET result", cmip_encode(get_result(1)), cmip_decode,
         [] { return cmip_encode(get_result(1)).size(); }
#ifdef VX_HAVE_ASN1C
         ,
         FLAT_ROSE
#endif
        },
        {"50-attribute get result", cmip_encode(get_result(50)), cmip_decode,
         [] { return cmip_encode(get_result(50)).size(); }
#ifdef VX_HAVE_ASN1C
         ,
         FLAT_ROSE
#endif
        },
        {"SET OF 1,000 INTEGER", integer_set(1000),
         [](const DataUnit& d) { return read_integer_set(d) != -1; },
         [] { return integer_set(1000).size(); }
#ifdef VX_HAVE_ASN1C
         ,
         FLAT_INTEGER_SET
#endif
        },
        {"1 MB OCTET STRING", big_octets(mb),
         [](const DataUnit& d) {
             Asn1Value v(d);
             DataUnit c;
             return v.decode_octets(c) && c.size() == (1UL << 20);
         },
         [mb] { return big_octets(mb).size(); }
#ifdef VX_HAVE_ASN1C
         ,
         FLAT_OCTETS
#endif
        },
    };

    std::printf("codec_compare: pinned to CPU %d; ns/op, median of 9 batches taking turns\n", cpu);
#ifndef VX_HAVE_ASN1C
    std::printf(
        "asn1c was not found when the build was configured: the asn1c side is skipped"
        " (scripts/install-deps installs it)\n");
#endif
    std::printf("%-26s %9s | %12s %12s %6s | %12s %12s %6s | %s\n", "case", "bytes", "decode",
                "asn1c", "ratio", "encode", "asn1c", "ratio", "same bytes");
    int failures = 0;
    for (auto& c : cases) {
        if (!c.decode(c.bytes)) {
            std::printf("%-26s the project refuses its own encoding\n", c.name);
            ++failures;
            continue;
        }
        Fn dec_fn = [&] { g_sink = c.decode(c.bytes); };
        Fn enc_fn = [&] { g_sink = c.encode(); };
#ifdef VX_HAVE_ASN1C
        const unsigned char* p = c.bytes;
        void* s = flat_decode(c.kind, p, c.bytes.size());
        if (!s) {
            std::printf("%-26s asn1c refuses the bytes\n", c.name);
            ++failures;
            continue;
        }
        unsigned char* out = nullptr;
        size_t cap = 0;
        long n = flat_encode(c.kind, s, &out, &cap);
        bool same = n == static_cast<long>(c.bytes.size()) && !std::memcmp(out, p, n);
        if (!same && getenv("CODEC_COMPARE_DUMP")) {
            for (unsigned long i = 0; i < c.bytes.size() && i < 64; ++i) std::printf("%02x", p[i]);
            std::printf("\n");
            for (long i = 0; i < n && i < 64; ++i) std::printf("%02x", out[i]);
            std::printf("\n");
        }
        std::vector<double> t =
            ns_per_op({dec_fn,
                       [&] {
                           void* d = flat_decode(c.kind, p, c.bytes.size());
                           g_sink = flat_touch(c.kind, d);
                           flat_free(c.kind, d);
                       },
                       enc_fn, [&] { g_sink = flat_encode(c.kind, s, &out, &cap); }});
        double dec = t[0], fdec = t[1], enc = t[2], fenc = t[3];
        flat_free(c.kind, s);
        std::free(out);
        std::printf("%-26s %9lu | %12.0f %12.0f %6.3f | %12.0f %12.0f %6.3f | %s\n", c.name,
                    c.bytes.size(), dec, fdec, dec / fdec, enc, fenc, enc / fenc,
                    same ? "yes" : "no (asn1c writes DEFAULT components)");
#else
        std::vector<double> t = ns_per_op({dec_fn, enc_fn});
        double dec = t[0], enc = t[1];
        std::printf("%-26s %9lu | %12.0f %12s %6s | %12.0f %12s %6s |\n", c.name, c.bytes.size(),
                    dec, "-", "-", enc, "-", "-");
#endif
    }
    return failures ? 1 : 0;
}
