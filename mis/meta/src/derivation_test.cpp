// Derivations: attribute syntaxes and matching rules along DERIVED FROM chains, the
// subclass query, and refusal of cycles that a peer's definitions may contain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meta_test_util.h"
#include "mis/MdrAccess.h"
#include "mis/OCProcessedInfo.h"
#include "pmi/Asn1Views.h"

using metatest::Schema;
using testing::HasSubstr;

namespace {

// Enters an attribute that has no syntax of its own, only a reference by name to a parent in the
// same document. The parent need not be in the repository yet: the cycle test inserts X before Y,
// and another test names a parent that never exists. The link is followed only when syntax() or
// composit_match_rule() asks for it.
AttributeRepository* derived(Schema& s, const char* label, unsigned id, const char* parent,
                             uint32_t match) {
    return AttributeRepository::insert(s.doc(), label, s.oid(id), InfoReference(s.doc(), parent),
                                       DERIVED_ATTR, match);
}

// Three links show the two things that travel along a chain: the syntax comes unchanged from A,
// the only one with its own, while the matching bits of A, B and C add up.
TEST(AttributeDerivation, ChainResolvesSyntaxAndOrsMatchingRules) {
    Schema s;
    // C derived from B derived from A, which has a syntax of its own.
    AttributeRepository* a = AttributeRepository::insert(
        s.doc(), "A", s.oid(1), InfoReference("Attribute-ASN1Module", "Count"), NAMED_SYNTAX,
        F_EQUALITY);
    AttributeRepository* b = derived(s, "B", 2, "A", F_ORDERING);
    AttributeRepository* c = derived(s, "C", 3, "B", F_SUBSTRINGS);
    ASSERT_TRUE(a && b && c);

    PMIException frame;
    EXPECT_EQ(c->composit_match_rule(), F_EQUALITY | F_ORDERING | F_SUBSTRINGS);
    // match_rule() gives only the bits C was inserted with, so the composite value must not be
    // written back over them.
    EXPECT_EQ(c->match_rule(), F_SUBSTRINGS);
    Asn1TypeDefinedType t(c->syntax());
    EXPECT_EQ(t.name(), DataUnit("Count"));
    EXPECT_EQ(t.module(), DataUnit("Attribute-ASN1Module"));
    EXPECT_EQ(metatest::pending_kind(), NoException);
    // Resolved once and kept along the chain.
    EXPECT_EQ(Asn1TypeDefinedType(b->syntax()).name(), DataUnit("Count"));
}

TEST(AttributeDerivation, MissingParentNamesIt) {
    Schema s;
    AttributeRepository* c = derived(s, "C", 1, "gone", F_EQUALITY);
    ASSERT_NE(c, nullptr);
    {
        // This frame ends with its block, so the InvalidX raised by syntax() is not what the later
        // check of composit_match_rule() sees.
        PMIException frame;
        EXPECT_TRUE(!c->syntax());
        EXPECT_EQ(metatest::pending_kind(), InvalidXValue);
        EXPECT_THAT(metatest::pending_reason(),
                    HasSubstr(std::string("Unable to find attribute '") + s.doc()));
        EXPECT_THAT(metatest::pending_reason(), HasSubstr("gone"));
    }
    PMIException frame;
    // The walk fails at the missing parent but still returns the bits gathered so far, here C's
    // own F_EQUALITY. A caller must therefore look at the pending error and not at the value
    // alone.
    EXPECT_EQ(c->composit_match_rule(), F_EQUALITY);
    EXPECT_EQ(metatest::pending_kind(), InvalidXValue);
}

TEST(AttributeDerivation, CycleIsRefusedWithoutRecursion) {
    Schema s;
    // X -> Y -> Z -> X, and a long chain hanging off it.
    derived(s, "X", 1, "Y", F_EQUALITY);
    derived(s, "Y", 2, "Z", F_ORDERING);
    derived(s, "Z", 3, "X", F_SUBSTRINGS);
    // L0 hangs off X and each later label off the one before, so L4999 sits above 5000 links
    // before the cycle is even reached. These links carry match 0, which leaves X, Y and Z as the
    // sole source of the bits expected below.
    for (unsigned i = 0; i < 5000; ++i) {
        std::string l = "L" + std::to_string(i);
        std::string p = i ? "L" + std::to_string(i - 1) : "X";
        derived(s, l.c_str(), 100 + i, p.c_str(), 0);
    }
    AttributeRepository* last = AttributeRepository::retrieve(s.doc(), "L4999");
    ASSERT_NE(last, nullptr);
    // Both walks pass 5003 attributes. Going through on_small_stack makes the depth matter: a walk
    // that called itself once per link would need a stack that grows with the chain.
    metatest::on_small_stack([&] {
        {
            PMIException frame;
            EXPECT_TRUE(!last->syntax());
            EXPECT_EQ(metatest::pending_kind(), InvalidXValue);
            EXPECT_THAT(metatest::pending_reason(),
                        HasSubstr("Couldn't resolve syntax forattribute '"));
            EXPECT_THAT(metatest::pending_reason(), HasSubstr("in Attribute repository"));
        }
        PMIException frame;
        // Each member of the cycle contributes its bit before the walk stops, and the error is
        // raised as well.
        EXPECT_EQ(last->composit_match_rule(), F_EQUALITY | F_ORDERING | F_SUBSTRINGS);
        EXPECT_EQ(metatest::pending_kind(), InvalidXValue);
    });
}

TEST(SubclassOf, Answers) {
    Schema s;
    s.cls("base", 1);
    s.cls("mid", 2, {"base"});
    OCRepository* leaf = s.cls("leaf", 3, {"mid"});
    OCRepository* other = s.cls("other", 4);
    OCRepository* orphan = s.cls("orphan", 5, {"missing"});
    ASSERT_TRUE(leaf && other && orphan);

    // result is the return value, which says whether the question could be answered; answer is the
    // reply itself. A plain "no" is therefore 1 with answer 0, and a class does not count as its
    // own subclass.
    struct Case {
        const char* what;
        const OCRepository* oc;
        unsigned base;
        char result;
        char answer;
    } cases[] = {
        {"two levels below", leaf, 1, 1, 1}, {"one level below", leaf, 2, 1, 1},
        {"its own OID", leaf, 3, 1, 0},      {"unrelated class", leaf, 4, 1, 0},
        {"no superclasses", other, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PMIException frame;
        // 7 is neither possible reply, so the check below also proves that the query writes answer
        // when the reply is no.
        char answer = 7;
        EXPECT_EQ(is_subclass_of(*c.oc, s.oid(c.base), answer), c.result);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(metatest::pending_kind(), NoException);
    }

    // A superclass absent from the repository: error type 8 naming it; nothing is fetched.
    PMIException frame;
    char answer = 7;
    EXPECT_EQ(is_subclass_of(*orphan, s.oid(1), answer), 0);
    EXPECT_EQ(answer, 0);
    ASSERT_EQ(metatest::pending_kind(), MdrStringErrorXValue);
    // The cast relies on the kind asserted just above; ASSERT_EQ leaves the test before this line
    // if another type is pending.
    auto* e = static_cast<const MdrStringErrorX*>(PMIException::top()->get());
    EXPECT_EQ(e->error(), MDR_ERR_ABSENT);
    EXPECT_EQ(metatest::pending_reason(), std::string("\"") + s.doc() + "\":missing");
}

TEST(SubclassOf, ClassCycleIsRefusedWithoutRecursion) {
    Schema s;
    // P -> Q -> R -> P, with a long chain below it.
    s.cls("P", 1, {"Q"});
    s.cls("Q", 2, {"R"});
    s.cls("R", 3, {"P"});
    s.cls("C0", 100, {"P"});
    // OIDs run from 100 for C0 to 5099 for C4999, clear of 1 to 3 used by P, Q and R and of 99999,
    // which no class has.
    for (unsigned i = 1; i < 5000; ++i) {
        std::string l = "C" + std::to_string(i);
        std::string p = "C" + std::to_string(i - 1);
        s.cls(l.c_str(), 100 + i, {p.c_str()});
    }
    OCRepository* last = OCRepository::retrieve(s.doc(), "C4999");
    OCRepository* p = OCRepository::retrieve(s.doc(), "P");
    ASSERT_TRUE(last && p);
    metatest::on_small_stack([&] {
        {
            PMIException frame;
            char answer = 7;
            // With a base that matches nothing, the walk climbs to P, Q and R and then meets P
            // again while it is still on the path.
            EXPECT_EQ(is_subclass_of(*last, s.oid(99999), answer), 0);
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(metatest::pending_kind(), InvalidXValue);
            EXPECT_THAT(metatest::pending_reason(), HasSubstr("is derived from itself"));
        }
        {
            // A base met before the cycle closes is still found.
            PMIException frame;
            // OID 3 is R, which is reached before its link back to P is followed, so the same
            // cyclic chain gives a proper answer.
            char answer = 0;
            EXPECT_EQ(is_subclass_of(*last, s.oid(3), answer), 1);
            EXPECT_EQ(answer, 1);
        }
        PMIException frame;
        // P lies on the cycle itself, so processed info is refused there too and not only for the
        // classes below it.
        EXPECT_EQ(p->get_processed_info(), nullptr);
        EXPECT_EQ(metatest::pending_kind(), InvalidXValue);
        EXPECT_THAT(metatest::pending_reason(), HasSubstr("is derived from itself"));
    });
}

TEST(SubclassOf, TooDeepChainIsRefusedByProcessedInfo) {
    Schema s;
    s.cls("D0", 1);
    // D0 has OID 1 and Di has OID 1 + i, so the deepest class has MDR_MAX_DERIVATION_DEPTH + 1
    // superclasses above it, one more than the limit.
    for (unsigned i = 1; i <= MDR_MAX_DERIVATION_DEPTH + 1; ++i) {
        std::string l = "D" + std::to_string(i);
        std::string p = "D" + std::to_string(i - 1);
        s.cls(l.c_str(), 1 + i, {p.c_str()});
    }
    std::string deepest = "D" + std::to_string(MDR_MAX_DERIVATION_DEPTH + 1);
    OCRepository* d = OCRepository::retrieve(s.doc(), deepest.c_str());
    ASSERT_NE(d, nullptr);
    PMIException frame;
    EXPECT_EQ(d->get_processed_info(), nullptr);
    EXPECT_EQ(metatest::pending_kind(), InvalidXValue);
    // The subclass query has no depth limit: it does not recurse.
    PMIException inner;
    char answer = 0;
    // The base is D0, the far end of the chain, so the walk has to pass each class that was too
    // many for get_processed_info().
    EXPECT_EQ(is_subclass_of(*d, s.oid(1), answer), 1);
    EXPECT_EQ(answer, 1);
}

}  // namespace
