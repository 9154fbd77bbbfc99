// Fuzz target of the BER decoder: decode, walk and read every component, re-encode and
// decode again to the same tree, edit and dump. Any crash, sanitizer report or broken invariant is
// a finding; the exceptions of the family are the expected answer to bad input.
#include <cstdint>
#include <cstring>

#include "pmi/Asn1Value.h"
#include "pmi/GenInt.h"
#include "pmi/PMIException.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void read_primitive(const Asn1Value& v) {
    long l;
    unsigned long u;
    char b;
    double d;
    unsigned char base;
    GenInt gm, ge;
    DataUnit du;
    unsigned char bits[64];
    unsigned long n;
    auto attempt = [](auto&& f) {
        try {
            f();
        } catch (ExceptionType* e) {
            delete e;
        }
    };
    attempt([&] { v.decode_boolean(b); });
    attempt([&] { v.decode_int(l); });
    attempt([&] { v.decode_unsigned(u); });
    attempt([&] { v.decode_int(gm); });
    attempt([&] { v.decode_real(d); });
    attempt([&] { v.decode_real(l, base, l); });
    attempt([&] { v.decode_real(gm, base, ge); });
    attempt([&] { (void)v.real_type(); });
    attempt([&] {
        n = sizeof bits * 8 - 3;
        v.decode_bits(bits, n);
        check(n <= sizeof bits * 8 - 3);
    });
    attempt([&] { v.decode_octets(du); });
}

void walk(const Asn1Value& v) {
    unsigned long sz = 0;
    v.contents_size(sz, 0);
    if (!v.constructed()) {
        read_primitive(v);
        return;
    }
    Asn1Value c;
    unsigned long count = 0;
    for (v.first_component(c); c; v.next_component(c, c)) {
        walk(c);
        ++count;
    }
    check(count == v.num_comps());
    DataUnit bits;
    unsigned long n = 0;
    try {
        v.decode_bits(bits, n);
        check(bits.size() == (n + 7) / 8);
    } catch (ExceptionType* e) {
        delete e;
    }
}

// Identifier and length octets at the start of an encoding.
unsigned long header_size(const DataUnit& enc) {
    const unsigned char* p = enc;
    unsigned long i = 1;
    if ((p[0] & 0x1F) == 0x1F)
        while (p[i++] & 0x80) {
        }
    unsigned char l0 = p[i++];
    if (l0 & 0x80 && l0 != 0x80) i += l0 & 0x7F;
    return i;
}

// Decodes every component of the tree (the encoder copies components that kept their
// octets without looking into them); throws on bad input.
void decode_everything(const Asn1Value& v) {
    if (!v.constructed()) return;
    Asn1Value c;
    for (v.first_component(c); c; v.next_component(c, c)) decode_everything(c);
}

// Differential check of two decodings: the same tags, forms, primitive contents and
// components, whatever length forms the two encodings used. Along the way, every
// constructed value of `a` must account for each of its octets with its components:
// a decoder that stops early would drop data that another reader sees.
void same_tree(const Asn1Value& a, const Asn1Value& b) {
    check(a.tag() == b.tag() && a.constructed() == b.constructed());
    if (!a.constructed()) {
        DataUnit x, y;
        a.decode_octets(x);
        b.decode_octets(y);
        check(x == y);
        return;
    }
    DataUnit enc = a;
    unsigned long used = header_size(enc) + (a.indefinite_length() ? 2 : 0);
    Asn1Value ca, cb;
    a.first_component(ca);
    b.first_component(cb);
    while (ca && cb) {
        used += ca.size();
        same_tree(ca, cb);
        a.next_component(ca, ca);
        b.next_component(cb, cb);
    }
    check(!ca && !cb);
    check(used == enc.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DataUnit in(size, static_cast<const unsigned char*>(data));
    try {
        Asn1Value v(in);
        if (!v) return 0;
        Asn1Value pristine(in);
        // The octets of a decoded value are the input's.
        DataUnit out = v;
        check(out.size() == v.size() && out.size() <= size);
        check(std::memcmp(static_cast<const unsigned char*>(out), data, out.size()) == 0);

        // A fresh encoding from the decoded components decodes to the same tree, and
        // encodes again to the same octets.
        Asn1Value c = pristine.copy();
        c.drop_encoding();
        DataUnit fresh = c;
        check(fresh.size() == c.size());
        Asn1Value again(fresh);
        // Once every component of the input has decoded, a failure on either side is a
        // finding, not bad input.
        Asn1Value whole(in);
        decode_everything(whole);
        try {
            same_tree(whole, again);
        } catch (ExceptionType* e) {
            delete e;
            __builtin_trap();
        }
        again.drop_encoding();
        DataUnit twice = again;
        check(twice == fresh);

        walk(v);

        // Edits: wrap, retag, delete.
        Asn1Value s, next;
        s.start_construct(TAG_SEQ, 1);
        s.add_component(pristine);
        s.add_component(v);
        s.retag(TAG_CONT(300));
        s.delete_component(v, next);
        DataUnit se = s;
        check(se.size() == s.size());
        Asn1Value back(se);
        Asn1Value first;
        back.first_component(first);
        check(static_cast<DataUnit>(first) == static_cast<DataUnit>(pristine));

        char buf[4096] = "";
        pristine.print(buf, sizeof buf, 0);
    } catch (ExceptionType* e) {
        delete e;
    }
    return 0;
}
