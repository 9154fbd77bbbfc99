// Tests of the local system's identity (HiIdentity.h): comparison and hashing, a second
// connection refreshing it, localhost as this host, and bad bytes that compare unequal
// without a fault.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pmi/Asn1Tag.h"
#include "pmi/HiHandle.h"
#include "pmi/HiIdentity.h"
#include "pmi/Oid.h"

namespace {

// An RDN: SET { SEQUENCE { OBJECT IDENTIFIER, GraphicString } }.
Asn1Value rdn(const char* oid, const std::string& value) {
    // Built from the inside out: each value is finished before it is added to the one around it.
    // The results of the calls are not checked, so a failure would show up in the comparisons.
    Asn1Value set, seq, type, val;
    set.start_construct(Asn1Tag(CLASS_UNIV, 17), 0);
    seq.start_construct(Asn1Tag(CLASS_UNIV, 16), 0);
    type.encode_oid(Asn1Tag(CLASS_UNIV, 6), Oid(oid));
    val.encode_octets(Asn1Tag(CLASS_UNIV, 25),
                      reinterpret_cast<const unsigned char*>(value.data()), value.size());
    seq.add_component(type);
    seq.add_component(val);
    set.add_component(seq);
    return set;
}
// Uses the attribute identifier that set_local_name writes, so sys("hostA") has the octets of the
// local system once hostA is set.
Asn1Value sys(const std::string& host) {
    return rdn("2.9.3.2.7.4", host);
}
// Tag 2 makes a full name, tag 4 a local one.
Asn1Value name(int tag, std::vector<Asn1Value> rdns) {
    Asn1Value v;
    v.start_construct(Asn1Tag(CLASS_CONT, tag), 0);
    for (const Asn1Value& r : rdns) v.add_component(r);
    // Compared as received: decoded from its own octets.
    return Asn1Value(static_cast<DataUnit>(v).copy());
}
// The third form of instance holds plain octets and no RDNs, so it can equal only the same octets.
Asn1Value nonspecific(const std::string& text) {
    Asn1Value v;
    v.encode_octets(Asn1Tag(CLASS_CONT, 3), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size());
    return v;
}

// The object's RDN in most cases. Its lower-case value matters: "Eq1" must compare as different.
const Asn1Value X = rdn("2.9.3.2.7.9", "eq1");

TEST(HiIdentity, CompareAndHashTable) {
    // Comes first, since whether a full name equals a local one depends on the system in force.
    set_local_name(DataUnit("hostA"));
    struct Case {
        const char* what;
        Asn1Value a, b;
        int cmp;
    };
    const std::vector<Case> cases = {
        {"full with the local system = local", name(2, {sys("hostA"), X}), name(4, {X}), 0},
        {"local = full (either order)", name(4, {X}), name(2, {sys("hostA"), X}), 0},
        {"another system's full name", name(2, {sys("hostB"), X}), name(4, {X}), 1},
        {"same full names", name(2, {sys("hostB"), X}), name(2, {sys("hostB"), X}), 0},
        {"case differs", name(2, {rdn("2.9.3.2.7.9", "Eq1")}), name(2, {X}), 1},
        {"full longer than local", name(2, {sys("hostA"), X, X}), name(4, {X}), 1},
        {"full shorter than local", name(2, {sys("hostA")}), name(4, {X}), 1},
        {"empty full name", name(2, {}), name(4, {}), 1},
        {"nonspecific equal", nonspecific("a"), nonspecific("a"), 0},
        {"nonspecific differ", nonspecific("a"), nonspecific("b"), 1},
        {"nonspecific against local", nonspecific("a"), name(4, {X}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies, because the comparison takes pointers to non-const and the cases are const.
        Asn1Value a = c.a, b = c.b;
        EXPECT_EQ(cmp_ois(&a, &b), c.cmp);
        // Only equal pairs must hash alike; different ones may collide, so nothing is asked of
        // them.
        if (c.cmp == 0) {
            EXPECT_EQ(hash_oi(&a), hash_oi(&b));
        }
        DataUnit da = static_cast<DataUnit>(a), db = static_cast<DataUnit>(b);
        // The encoded form must give the same verdict as the decoded one.
        EXPECT_EQ(cmp_duois(&da, &db), c.cmp);
        if (c.cmp == 0) {
            EXPECT_EQ(hash_duoi(&da), hash_duoi(&db));
        }
    }
    Asn1Value empty_full = name(2, {}), empty_local = name(4, {}), ns = nonspecific("a");
    // The fixed results: 1 for an empty full name from both hashes, 0 for the sum over no RDNs,
    // and 0 for an instance that is neither full nor local.
    EXPECT_EQ(hash_oi(&empty_full), 1u);
    EXPECT_EQ(hash_oi_costly(&empty_full), 1u);
    EXPECT_EQ(hash_oi_costly(&empty_local), 0u);
    EXPECT_EQ(hash_oi(&ns), 0u);
    Asn1Value f = name(2, {sys("other"), X}), l = name(4, {X});
    // These two compare as different, yet this hash leaves out the system RDN and must give the
    // same value for both.
    EXPECT_EQ(hash_oi_costly(&f), hash_oi_costly(&l));
}

// The same local name must move with the system: after hostB replaces hostA it equals the full
// name under hostB and no longer the one under hostA.
TEST(HiIdentity, SecondConnectionRefreshesTheLocalSystem) {
    set_local_name(DataUnit("hostA"));
    set_local_name(DataUnit("hostB"));
    Asn1Value full = name(2, {sys("hostB"), X}), local = name(4, {X});
    EXPECT_EQ(cmp_ois(&full, &local), 0);
    EXPECT_EQ(hash_oi(&full), hash_oi(&local));
    Asn1Value old = name(2, {sys("hostA"), X});
    EXPECT_EQ(cmp_ois(&old, &local), 1);
    EXPECT_TRUE(static_cast<DataUnit>(sys("hostB")) == hi_local_system_du());
}

TEST(HiIdentity, LocalhostIsThisHost) {
    set_local_name(DataUnit("localhost"));
    DataUnit du = hi_local_system_du();
    std::string bytes(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                      du.size());
    // The machine's name is not known to the test, so it checks only that the literal text was
    // replaced.
    EXPECT_EQ(bytes.find("localhost"), std::string::npos);
}

TEST(HiIdentity, BadBytesAreDifferentNeverAFault) {
    set_local_name(DataUnit("hostA"));
    // The explicit lengths are needed: a string made from the bare literal would end at the first
    // zero byte.
    const std::vector<std::string> inputs = {
        std::string("\xa2\x05\x31\x03\x30\x01", 6), std::string("\xa4\x80", 2),
        std::string("\xa2\x02\x05\x00", 4), std::string("\x30", 1), std::string("\xff\xff", 2)};
    for (const std::string& in : inputs) {
        DataUnit d = hi_du(in);
        // A readable name on the other side, so the verdict depends on how the bad bytes are
        // handled. The hash value itself is not checked, only that the call returns.
        Asn1Value l = name(4, {X});
        DataUnit dl = static_cast<DataUnit>(l);
        (void)hash_duoi(&d);
        EXPECT_EQ(cmp_duois(&d, &dl), 1);
    }
}

}  // namespace
