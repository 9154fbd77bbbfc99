// Sharing, building, walking and editing of values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asn1_test_util.h"
#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1_value_test_cases {

using namespace asn1test;

namespace {

Asn1Value int_value(long v) {
    Asn1Value i;
    i.encode_int(TAG_INT, v);
    return i;
}

std::vector<long> ints_of(const Asn1Value& seq) {
    std::vector<long> out;
    Asn1Value c;
    for (seq.first_component(c); c; seq.next_component(c, c)) {
        long v = 0;
        c.decode_int(v);
        out.push_back(v);
    }
    return out;
}

Asn1Value seq_of(std::initializer_list<long> vals, char indefinite = 0) {
    Asn1Value s;
    s.start_construct(TAG_SEQ, indefinite);
    for (long v : vals) s.add_component(int_value(v));
    return s;
}

TEST(Asn1Value, WalkDecodesLazily) {
    Asn1Value v(hex("30 09 02 01 01 02 01 02 02 01 03"));
    EXPECT_EQ(ints_of(v), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(v.num_comps(), 3u);
    Asn1ValueArray arr;
    v.get_components(arr);
    ASSERT_EQ(arr.size, 3u);
    long last = 0;
    arr[2].decode_int(last);
    EXPECT_EQ(last, 3);

    Asn1Value empty(hex("30 00")), c = int_value(9);
    EXPECT_TRUE(empty.first_component(c));
    EXPECT_FALSE(c);
    empty.get_components(arr);
    EXPECT_EQ(arr.size, 0u);
    EXPECT_EQ(thrown([&] { int_value(1).first_component(c); }), InvalidXValue);
    EXPECT_EQ(thrown([&] { Asn1Value().num_comps(); }), NoException);
}

TEST(Asn1Value, ComponentsAreNamedByIdentity) {
    Asn1Value v(hex("30 06 02 01 01 02 01 02")), first, next;
    v.first_component(first);
    Asn1Value lookalike = first.copy();
    EXPECT_EQ(thrown([&] { v.next_component(lookalike, next); }), NoSuchXValue);
    EXPECT_EQ(thrown([&] { v.next_component(first, next); }), NoException);
    long n = 0;
    next.decode_int(n);
    EXPECT_EQ(n, 2);
    // A copy of the parent shares the components.
    Asn1Value cp = v.copy();
    EXPECT_EQ(thrown([&] { cp.next_component(first, next); }), NoException);
}

TEST(Asn1Value, EditsCopySharedBodies) {
    Asn1Value a = seq_of({1, 2});
    Asn1Value b = a;  // shares the body
    Asn1Value extra = int_value(3);
    a.add_component(extra);
    EXPECT_EQ(ints_of(a), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(ints_of(b), (std::vector<long>{1, 2}));
    EXPECT_EQ(enc(b), "30 06 02 01 01 02 01 02");

    // The added component is shared; editing it through its own handle copies it.
    extra.retag(TAG_CONT(0));
    EXPECT_EQ(enc(a), "30 09 02 01 01 02 01 02 02 01 03");
    EXPECT_EQ(enc(extra), "80 01 03");

    // Adding a value to itself nests the old value instead of making a cycle.
    Asn1Value self = seq_of({7});
    self.add_component(self);
    EXPECT_EQ(enc(self), "30 08 02 01 07 30 03 02 01 07");
    Asn1Value wrapped = int_value(4);
    wrapped.make_explicit_tagged(TAG_CONT(1), wrapped, 0);
    EXPECT_EQ(enc(wrapped), "A1 03 02 01 04");
}

TEST(Asn1Value, AddingAHandedOverComponent) {
    // The handle given over is left undefined; the body it held may also be shared by
    // other handles, including the parent's own.
    Asn1Value s = seq_of({1}), c = int_value(2), other = c;
    s.add_component(std::move(c));
    EXPECT_FALSE(c);
    EXPECT_EQ(enc(s), "30 06 02 01 01 02 01 02");
    EXPECT_EQ(enc(other), "02 01 02");

    Asn1Value self = seq_of({7}), alias = self;
    self.add_component(std::move(alias));
    EXPECT_EQ(enc(self), "30 08 02 01 07 30 03 02 01 07");
    Asn1Value same = seq_of({8});
    same.add_component(std::move(same));
    EXPECT_EQ(enc(same), "30 08 02 01 08 30 03 02 01 08");

    // A refused addition leaves the handle as it was.
    Asn1Value leaf = int_value(3), kept = int_value(4);
    EXPECT_EQ(thrown([&] { leaf.add_component(std::move(kept)); }), InvalidXValue);
    EXPECT_EQ(enc(kept), "02 01 04");
    EXPECT_EQ(enc(leaf), "02 01 03");
}

TEST(Asn1Value, DeleteAndReplaceKeepLengthsTrue) {
    Asn1Value s = seq_of({1, 2, 3});
    unsigned long before = s.size();
    Asn1Value big = int_value(100000), next;
    s.add_component(big);
    s.delete_component(big, next);
    EXPECT_FALSE(next);
    EXPECT_EQ(s.size(), before);
    EXPECT_EQ(s.size(), static_cast<DataUnit>(s).size());

    Asn1Value c, first;
    s.first_component(first);
    s.replace_component(first, int_value(10));
    Asn1ValueArray arr;
    s.get_components(arr);
    s.replace_component(arr[2], int_value(30));
    EXPECT_EQ(ints_of(s), (std::vector<long>{10, 2, 30}));
    s.first_component(c);
    s.next_component(c, c);
    s.delete_component(c, next);
    long n = 0;
    next.decode_int(n);
    EXPECT_EQ(n, 30);
    EXPECT_EQ(enc(s), "30 06 02 01 0A 02 01 1E");
    EXPECT_EQ(thrown([&] { s.delete_component(c, next); }), NoSuchXValue);
    EXPECT_EQ(thrown([&] { s.replace_component(next, Asn1Value()); }), InvalidXValue);
}

// Edits of decoded values recompute the length from the components: the input's length
// counted end-of-contents octets or trailing octets.
TEST(Asn1Value, EditsOfDecodedValuesEncodeTheirComponents) {
    struct Case {
        const char* input;
        const char* after_add;  // after appending INTEGER 9
    } cases[] = {
        {"30 80 02 01 05 00 00", "30 06 02 01 05 02 01 09"},
        {"30 80 30 80 02 01 01 00 00 00 00", "30 0A 30 80 02 01 01 00 00 02 01 09"},
        {"30 03 02 01 05 FF FF", "30 06 02 01 05 02 01 09"},
    };
    for (const auto& c : cases) {
        Asn1Value v(hex(c.input));
        v.add_component(int_value(9));
        DataUnit out = v;
        EXPECT_EQ(to_hex(out), c.after_add) << c.input;
        EXPECT_EQ(v.size(), out.size());
        Asn1Value back(out);
        EXPECT_EQ(back.num_comps(), v.num_comps());
    }
    // The received octets are not touched by the edit.
    DataUnit in = hex("30 80 02 01 05 00 00");
    Asn1Value v(in);
    Asn1Value first;
    v.first_component(first);
    v.replace_component(first, int_value(6));
    EXPECT_EQ(to_hex(in), "30 80 02 01 05 00 00");
    EXPECT_EQ(enc(v), "30 03 02 01 06");
}

TEST(Asn1Value, ComponentsReadTheSameAfterTheirParentIsEncoded) {
    // Small and large primitive components, a nested one and a tagged wrapper: after the
    // parent's encoding each still gives its own octets and contents, and a later edit
    // through a component's handle leaves the parent's octets alone.
    for (unsigned long n : {3ul, 1023ul, 1024ul, 5000ul}) {
        SCOPED_TRACE(n);
        std::vector<unsigned char> bytes(n);
        for (unsigned long i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
        Asn1Value oct, inner, wrapped, parent;
        oct.encode_octets(TAG_OCTSTR, bytes.data(), n);
        const DataUnit alone = static_cast<DataUnit>(oct.copy());
        inner.start_construct(TAG_SEQ, 0);
        inner.add_component(oct);
        wrapped.make_explicit_tagged(TAG_CONT(3), int_value(-129), 0);
        parent.start_construct(TAG_SET, 0);
        parent.add_component(inner);
        parent.add_component(wrapped);
        const DataUnit whole = static_cast<DataUnit>(parent);
        const std::string before = to_hex(whole);

        EXPECT_EQ(to_hex(static_cast<DataUnit>(oct)), to_hex(alone));
        DataUnit got;
        ASSERT_TRUE(oct.decode_octets(got));
        EXPECT_EQ(got.size(), n);
        EXPECT_EQ(std::memcmp(static_cast<const unsigned char*>(got), bytes.data(), n), 0);
        EXPECT_EQ(enc(wrapped), "A3 04 02 02 FF 7F");
        EXPECT_NE(before.find(to_hex(static_cast<DataUnit>(inner))), std::string::npos);

        oct.retag(TAG_CONT(0));
        inner.add_component(int_value(1));
        EXPECT_EQ(to_hex(static_cast<DataUnit>(parent)), before);
        parent.drop_encoding();
        EXPECT_EQ(to_hex(static_cast<DataUnit>(parent)), before);
    }
}

TEST(Asn1Value, IndefiniteFormFollowsTheFlag) {
    Asn1Value s = seq_of({5}, 1);
    EXPECT_TRUE(s.indefinite_length());
    EXPECT_EQ(s.size(), 7u);
    EXPECT_EQ(enc(s), "30 80 02 01 05 00 00");
    s.add_component(int_value(6));
    EXPECT_FALSE(s.indefinite_length());
    EXPECT_EQ(enc(s), "30 06 02 01 05 02 01 06");

    Asn1Value t;
    t.make_explicit_tagged(TAG_CONT(2), int_value(1), 1);
    EXPECT_EQ(enc(t), "A2 80 02 01 01 00 00");
    Asn1Value inner;
    t.tagged_component(inner);
    EXPECT_EQ(enc(inner), "02 01 01");
    std::string reason;
    EXPECT_EQ(thrown([&] { seq_of({1, 2}).tagged_component(inner); }, &reason), InvalidXValue);
    EXPECT_NE(reason.find("\"!tmp_av\""), std::string::npos) << reason;
    EXPECT_EQ(thrown([&] { seq_of({}).tagged_component(inner); }), InvalidXValue);
}

TEST(Asn1Value, Retag) {
    struct Case {
        const char* input;
        Asn1Tag tag;
        bool walk_first;
        const char* out;
    } cases[] = {
        {"30 03 02 01 05", TAG_CONT(0), false, "A0 03 02 01 05"},
        {"30 03 02 01 05", TAG_CONT(31), false, "BF 1F 03 02 01 05"},
        {"3F 80 10 03 02 01 05", TAG_CONT(1), false, "A1 03 02 01 05"},
        {"30 03 02 01 05", TAG_CONT(0), true, "A0 03 02 01 05"},
        {"02 01 05", TAG_CONT(0), false, "80 01 05"},
        {"30 80 02 01 05 00 00", TAG_CONT(4), true, "A4 80 02 01 05 00 00"},
    };
    for (const auto& c : cases) {
        DataUnit in = hex(c.input);
        Asn1Value v(in), other(in);
        Asn1Value shared = v;
        if (c.walk_first) v.num_comps();
        v.retag(c.tag);
        EXPECT_EQ(enc(v), c.out) << c.input;
        EXPECT_EQ(v.size(), hex(c.out).size());
        EXPECT_EQ(v.num_comps(), other.num_comps());
        // Neither the input nor another handle on the old body changes.
        EXPECT_EQ(to_hex(in), to_hex(hex(c.input)));
        EXPECT_EQ(enc(shared), to_hex(hex(c.input)));
    }
    EXPECT_EQ(thrown([] { Asn1Value().retag(TAG_CONT(1)); }), InvalidXValue);
}

TEST(Asn1Value, CopyIsIndependent) {
    DataUnit in = hex("30 06 02 01 01 02 01 02");
    Asn1Value v(in);
    Asn1Value c = v.copy();
    c.add_component(int_value(3));
    EXPECT_EQ(enc(v), "30 06 02 01 01 02 01 02");
    EXPECT_EQ(ints_of(c), (std::vector<long>{1, 2, 3}));
    Asn1Value p = Asn1Value(hex("04 02 41 42")).copy();
    EXPECT_EQ(enc(p), "04 02 41 42");
    EXPECT_FALSE(Asn1Value().copy());
}

TEST(Asn1Value, SharedHandlesAcrossThreads) {
    // Reference counts only: handles on one body copied and dropped in several threads.
    Asn1Value v = seq_of({1, 2, 3});
    (void)static_cast<DataUnit>(v);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([v] {
            for (int i = 0; i < 20000; ++i) {
                Asn1Value a = v;
                Asn1Value b(a);
                b = a;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(enc(v), "30 09 02 01 01 02 01 02 02 01 03");
}

TEST(Asn1Value, DecodedComponentsOutliveTheirTree) {
    // Components of a decoded value view the input octets without counting them; one
    // that leaves its tree in any of these ways keeps them valid on its own, down to a
    // component two levels deep, also once the caller's input handle is gone.
    struct Case {
        const char* name;
        void (*leave)(Asn1Value& tree, Asn1Value& inner);
    };
    const Case cases[] = {
        {"tree released", [](Asn1Value& tree, Asn1Value&) { tree = Asn1Value(); }},
        {"inner deleted",
         [](Asn1Value& tree, Asn1Value& inner) {
             Asn1Value next;
             tree.delete_component(inner, next);
             tree = Asn1Value();
         }},
        {"inner replaced",
         [](Asn1Value& tree, Asn1Value& inner) {
             tree.replace_component(inner, int_value(9));
             tree = Asn1Value();
         }},
        {"tree copied, then both released",
         [](Asn1Value& tree, Asn1Value&) {
             Asn1Value c = tree;
             c.add_component(int_value(9));  // a private copy sharing the components
             tree = Asn1Value();
         }},
        {"tree retagged and released",
         [](Asn1Value& tree, Asn1Value&) {
             tree.retag(TAG_CONT(3));
             tree = Asn1Value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asn1Value tree(hex("30 0b 02 01 01 30 06 02 01 02 04 01 41"));
        Asn1Value inner, leaf, octets;
        tree.first_component(inner);
        tree.next_component(inner, inner);
        inner.first_component(leaf);
        inner.next_component(leaf, octets);
        c.leave(tree, inner);
        EXPECT_EQ(enc(inner), "30 06 02 01 02 04 01 41");
        EXPECT_EQ(inner.num_comps(), 2u);
        long v = 0;
        EXPECT_TRUE(leaf.decode_int(v));
        EXPECT_EQ(v, 2);
        DataUnit d;
        octets.decode_octets(d);
        inner = Asn1Value();
        leaf = Asn1Value();
        EXPECT_EQ(d, DataUnit("A"));
        EXPECT_EQ(enc(octets), "04 01 41");
    }
}

TEST(Asn1Value, ComponentsTakenOnASecondWalkOutliveTheirTree) {
    // The first walk decodes the components; the second hands out the entries already
    // there, and those handles count like any other: they stay valid once the tree and
    // the handle walked with are gone.
    Asn1Value tree(hex("30 08 02 01 05 04 01 41 30 00"));
    Asn1Value c;
    for (tree.first_component(c); c; tree.next_component(c, c)) {
    }
    Asn1Value a, b, walker;
    tree.first_component(a);
    tree.next_component(a, b);
    tree.first_component(walker);
    tree.next_component(walker, walker);
    tree.next_component(walker, walker);
    tree = Asn1Value();
    walker = Asn1Value();
    long v = 0;
    EXPECT_TRUE(a.decode_int(v));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(enc(b), "04 01 41");
}

TEST(Asn1Value, DescendingIntoAComponentLetsTheParentGo) {
    // The handle walked with is the parent's only one: the parent is freed as the handle
    // moves on, the component it just decoded stays.
    Asn1Value v(hex("30 07 30 03 02 01 07 05 00"));
    v.first_component(v);
    EXPECT_EQ(enc(v), "30 03 02 01 07");
    v.first_component(v);
    long x = 0;
    EXPECT_TRUE(v.decode_int(x));
    EXPECT_EQ(x, 7);
    Asn1Value s(hex("30 05 02 01 01 05 00")), c;
    s.first_component(c);
    s.next_component(c, s);
    EXPECT_EQ(enc(s), "05 00");
}

TEST(Asn1Value, DecodedComponentsCrossThreads) {
    // Components taken from one decoded tree are read and dropped in other threads
    // while the tree itself is walked and released in this one.
    for (int round = 0; round < 200; ++round) {
        Asn1Value tree(hex("30 0f 30 06 02 01 01 02 01 02 30 05 02 01 03 30 00"));
        Asn1Value a, b;
        tree.first_component(a);
        tree.next_component(a, b);
        std::vector<long> got_a, got_b;
        std::thread ta([a, &got_a]() mutable {
            got_a = ints_of(a);
            a = Asn1Value();
        });
        std::thread tb([b, &got_b]() mutable {
            Asn1Value c;
            b.first_component(c);
            b.next_component(c, c);
            got_b.push_back(c.num_comps());
        });
        a = Asn1Value();
        b = Asn1Value();
        EXPECT_EQ(enc(tree), "30 0F 30 06 02 01 01 02 01 02 30 05 02 01 03 30 00");
        tree = Asn1Value();
        ta.join();
        tb.join();
        EXPECT_EQ(got_a, (std::vector<long>{1, 2}));
        EXPECT_EQ(got_b, (std::vector<long>{0}));
    }
}

TEST(Asn1Value, BuiltComponentsCrossThreads) {
    // Values added to a tree while only their maker held them are handed to other
    // threads, which copy, read and drop them while the tree is released in this one.
    for (int round = 0; round < 200; ++round) {
        Asn1Value tree, a = seq_of({1, 2}), b = int_value(3), tagged;
        tree.start_construct(TAG_SEQ, 0);
        tree.add_component(a);
        tagged.make_explicit_tagged(TAG_CONT(0), b, 0);
        tree.add_component(tagged);
        EXPECT_EQ(enc(tree), "30 0D 30 06 02 01 01 02 01 02 A0 03 02 01 03");
        std::vector<long> got_a;
        long got_b = 0;
        std::thread ta([a, &got_a]() mutable {
            for (int i = 0; i < 50; ++i) Asn1Value c(a);
            got_a = ints_of(a);
            a = Asn1Value();
        });
        std::thread tb([b, &got_b]() mutable {
            for (int i = 0; i < 50; ++i) Asn1Value c(b);
            b.decode_int(got_b);
        });
        a = Asn1Value();
        b = Asn1Value();
        tagged = Asn1Value();
        tree = Asn1Value();
        ta.join();
        tb.join();
        EXPECT_EQ(got_a, (std::vector<long>{1, 2}));
        EXPECT_EQ(got_b, 3);
    }
}

TEST(Asn1Value, OidText) {
    struct Case {
        const char* text;
        ExceptionValue err;
        const char* contents;
    } cases[] = {
        {"1.3.6.1", NoException, "2B 06 01"},
        {"2.100.3", NoException, "81 34 03"},
        {"1.3.6.1.4294967295", NoException, "2B 06 01 8F FF FF FF 7F"},
        {"0.39", NoException, "27"},
        {"1.3.", NoException, "2B"},
        {"1", NoException, ""},
        {"", NoException, ""},
        {"1.3.6.x", InvalidXValue, nullptr},
        {"1.40", InvalidXValue, nullptr},
        {"3.1", InvalidXValue, nullptr},
        {"1.3.4294967296", InvalidXValue, nullptr},
    };
    for (const auto& c : cases) {
        Asn1Value v;
        ASSERT_EQ(thrown([&] {
                      v.encode_oidstr(reinterpret_cast<const unsigned char*>(c.text), TAG_OID);
                  }),
                  c.err)
            << c.text;
        if (c.err) continue;
        DataUnit d;
        v.decode_octets(d);
        EXPECT_EQ(to_hex(d), c.contents) << c.text;
    }
    // Long identifiers are written completely.
    std::string longtext = "1.3";
    for (int i = 0; i < 40; ++i) longtext += ".268435456";
    Asn1Value l;
    l.encode_oidstr(reinterpret_cast<const unsigned char*>(longtext.c_str()), TAG_OID);
    Oid o;
    Asn1Value(static_cast<DataUnit>(l)).decode_oid(o);
    EXPECT_EQ(o.size(), 1u + 40 * 5);
    char buf[1024];
    ASSERT_TRUE(o.format(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), longtext);

    Asn1Value byname = oid_to_asn1_value(DataUnit("1.3.6.1"));
    EXPECT_EQ(enc(byname), "80 03 2B 06 01");
    std::string reason;
    EXPECT_EQ(thrown([] { oid_to_asn1_value(DataUnit("ifIndex")); }, &reason), NoSuchXValue);
    EXPECT_EQ(reason, "OID ifIndex not found\n");
}

// A peer's identifier whose last subidentifier is cut short, or one wider than 32 bits,
// is not decoded (printing it later would fail far from where it came in).
TEST(Asn1Value, MalformedOidContentsAreNotDecoded) {
    struct Case {
        const char* ber;
        bool decoded;
    } cases[] = {
        {"06 03 2B 06 01", true},
        {"06 00", true},
        {"06 02 2B 86", false},
        {"06 01 80", false},
        {"06 06 2B 8F FF FF FF 7F", true},
        {"06 06 2B 90 80 80 80 00", false},
    };
    for (const Case& c : cases) {
        Oid o;
        EXPECT_EQ(Asn1Value(hex(c.ber)).decode_oid(o), c.decoded) << c.ber;
        char buf[256];
        if (c.decoded) {
            EXPECT_TRUE(o.size() == 0 || o.format(buf, sizeof buf)) << c.ber;
        }
    }
}

TEST(Asn1Value, External) {
    Asn1Value single;
    single.make_explicit_tagged(TAG_EXT_SINGLE, int_value(5), 0);
    Asn1Value ext;
    ext.encode_ext(TAG_EXT, Oid("2.1.1"), 3, DataUnit("d"), single, 0);
    EXPECT_EQ(enc(ext), "28 0F 06 02 51 01 02 01 03 07 01 64 A0 03 02 01 05");
    Oid oid;
    long indir = -1;
    DataUnit odes;
    Asn1Value encoding;
    Asn1Value(static_cast<DataUnit>(ext)).decode_ext(oid, indir, odes, encoding);
    EXPECT_EQ(to_hex(oid), "51 01");
    EXPECT_EQ(indir, 3);
    EXPECT_TRUE(odes == "d");
    EXPECT_EQ(enc(encoding), "A0 03 02 01 05");

    // Only the encoding: the caller's indirect reference and descriptor stay.
    Asn1Value bare(hex("28 04 81 02 41 42"));
    indir = 77;
    odes = DataUnit("keep");
    bare.decode_ext(oid, indir, odes, encoding);
    EXPECT_EQ(oid.size(), 0u);
    EXPECT_EQ(indir, 77);
    EXPECT_TRUE(odes == "keep");
    EXPECT_EQ(encoding.tag(), TAG_EXT_OCTET);

    EXPECT_EQ(
        thrown([&] { Asn1Value(hex("28 03 02 01 05")).decode_ext(oid, indir, odes, encoding); }),
        InvalidXValue);
    EXPECT_EQ(thrown([&] { Asn1Value(hex("28 00")).decode_ext(oid, indir, odes, encoding); }),
              InvalidXValue);
}

TEST(Asn1Value, TotalSizeCountsTheTree) {
    Asn1Value v(hex("30 06 02 01 01 02 01 02"));
    unsigned long total = 0;
    v.compute_total_size(total);
    EXPECT_GT(total, 3 * sizeof(AVData));
    unsigned long leaves = 0;
    v.contents_size(leaves, 0);
    EXPECT_EQ(leaves, 2u);
    EXPECT_EQ(thrown([&] { Asn1Value().contents_size(leaves, 0); }), InvalidXValue);
}

}  // namespace

}  // namespace asn1_value_test_cases
