// Children sets: placeholders of pending look-ups, remote children, names that are
// equal under their syntax, and deletions that follow their transaction.
#include <gtest/gtest.h>

#include <vector>

#include "mis/AvaKey.h"
#include "mis/ChildSet.h"
#include "mis/OamFilter.h"
#include "mis/Pxact.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"

namespace {

// An instance whose containment rules answer only when the test says so.
class SlowRules : public LocalMOI {
  public:
    using LocalMOI::LocalMOI;
    void rule_lookup_child(const Asn1Value& ava, const Callback& done) override {
        pending.push_back({ava, done});
    }
    struct Pending {
        Asn1Value ava;
        Callback done;
    };
    std::vector<Pending> pending;
};

struct Answers {
    std::vector<LookupData> got;
    static void on(void* self, void* arg) {
        static_cast<Answers*>(self)->got.push_back(*static_cast<LookupData*>(arg));
    }
    Callback cb() { return Callback(&Answers::on, this); }
};

class ChildSets : public ::testing::Test {
  protected:
    ChildSets() {
        RelSet::init_rm();
        Asn1Value ava = OamTree::name_ava("slow");
        Asn1Value fdn = tree.system->fdn().copy();
        fdn.add_component(OamTree::rdn({ava}));
        owner = std::make_unique<SlowRules>(fdn, ava, tree.system->puid(), Oid(), *tree.test_class,
                                            LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 700)));
        // Give the owner a set: a first child that is entered directly.
        LookupData first = local_result("first", 701);
        EXPECT_TRUE(owner->add_child(first.ava, Oid(), first));
    }
    static LookupData local_result(const char* name, uint32_t n) {
        LookupData ld;
        ld.type = LOOKUP_LOCAL;
        ld.ava = OamTree::name_ava(name);
        ld.local = MOIHandle(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, n)));
        return ld;
    }

    PMIException frame;
    OamTree tree;
    std::unique_ptr<SlowRules> owner;
};

TEST_F(ChildSets, APlaceholderServesEveryWaiterAndLeavesNoTrace) {
    ChildSet* set = owner->child_set();
    ASSERT_NE(set, nullptr);
    Answers one, two;
    Asn1Value name = OamTree::name_ava("late");
    owner->lookup_child(PuidImpl(), name, one.cb());
    owner->lookup_child(PuidImpl(), name, two.cb());  // the same name, still pending
    ASSERT_EQ(owner->pending.size(), 1u);             // one rule look-up for both
    EXPECT_FALSE(set->child_in_set(name));
    EXPECT_TRUE(one.got.empty());
    // The rules find nothing.
    LookupData none;
    none.type = LOOKUP_ERROR;
    none.error = MessType::NoSuchOI;
    none.ava = name;
    owner->pending[0].done.exec(&none);
    ASSERT_EQ(one.got.size(), 1u);
    ASSERT_EQ(two.got.size(), 1u);
    EXPECT_EQ(one.got[0].type, LOOKUP_ERROR);
    EXPECT_EQ(set->find(name), nullptr);
    EXPECT_EQ(set->table_size(), 1u);  // only "first"

    // The rules find the child and enter it before they answer.
    owner->pending.clear();
    Answers three;
    owner->lookup_child(PuidImpl(), name, three.cb());
    LookupData found = local_result("late", 702);
    ASSERT_TRUE(owner->add_child(found.ava, Oid(), found));
    EXPECT_TRUE(set->child_in_set(name));
    owner->pending[0].done.exec(&found);
    ASSERT_EQ(three.got.size(), 1u);
    EXPECT_EQ(three.got[0].type, LOOKUP_LOCAL);
    Answers four;  // now answered from the set at once
    owner->lookup_child(PuidImpl(), name, four.cb());
    ASSERT_EQ(four.got.size(), 1u);
    EXPECT_EQ(four.got[0].local.puid().value(), found.local.puid().value());
    {
        PMIException inner;
        EXPECT_FALSE(owner->add_child(found.ava, Oid(), found));
        EXPECT_EQ(static_cast<ExceptionValue>(inner), ExceptionValue(5));  // WouldBlockX
    }
}

TEST_F(ChildSets, AnAnswerAfterTheOwnerWentFindsNothing) {
    Answers waiting;
    Asn1Value name = OamTree::name_ava("gone");
    owner->lookup_child(PuidImpl(), name, waiting.cb());
    ASSERT_EQ(owner->pending.size(), 1u);
    Callback late = owner->pending[0].done;
    owner.reset();  // paged out or deleted while its rules still look
    LookupData none;
    none.type = LOOKUP_ERROR;
    none.ava = name;
    late.exec(&none);
    EXPECT_TRUE(waiting.got.empty());
}

TEST_F(ChildSets, ARemoteChildTakesOverAPendingName) {
    ChildSet* set = owner->child_set();
    Answers one, two;
    Asn1Value name = OamTree::name_ava("far");
    owner->lookup_child(PuidImpl(), name, one.cb());
    owner->lookup_child(PuidImpl(), name, two.cb());
    LookupData remote;
    remote.type = LOOKUP_REMOTE;
    remote.ava = name;
    remote.oc = Oid("1.2.3.4");
    uint32_t before = RemoteChild::id;
    ASSERT_TRUE(owner->add_child(name, Oid(), remote));
    EXPECT_EQ(RemoteChild::id, before + 1);
    owner->pending[0].done.exec(&remote);
    ASSERT_EQ(one.got.size(), 1u);
    ASSERT_EQ(two.got.size(), 1u);
    EXPECT_EQ(two.got[0].type, LOOKUP_REMOTE);
    Child* c = set->find(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ctype, CHILD_REMOTE);
    EXPECT_EQ(c->puid.type(), 182u);
    Answers later;  // the name is known from now on, answered by the remote child
    owner->lookup_child(PuidImpl(), name, later.cb());
    ASSERT_EQ(later.got.size(), 1u);
    EXPECT_EQ(later.got[0].type, LOOKUP_REMOTE);
    EXPECT_TRUE(later.got[0].oc == Oid("1.2.3.4"));
    PMIException inner;
    EXPECT_FALSE(owner->add_child(name, Oid(), remote));  // no second remote child
    EXPECT_EQ(static_cast<ExceptionValue>(inner), ExceptionValue(5));
}

TEST_F(ChildSets, NamesEqualUnderTheirSyntaxAreOneChild) {
    ChildSet* set = owner->child_set();
    // "abc" as a primitive OCTET STRING and as a constructed one of two segments.
    Asn1Value segmented_ava;
    {
        Asn1Value id, val, s1, s2;
        id.encode_oid(TAG_OID, Oid(kTestNameAttr));
        unsigned char v[] = {0x24, 0x07, 0x04, 0x01, 'a', 0x04, 0x02, 'b', 'c'};
        val = Asn1Value(DataUnit(sizeof v, v));
        segmented_ava.start_construct(TAG_SEQ, 0);
        segmented_ava.add_component(id);
        segmented_ava.add_component(val);
    }
    Asn1Value plain = OamTree::name_ava("abc");
    Asn1Value other = OamTree::name_ava("cab");  // an anagram: another name
    EXPECT_EQ(hash_ava(plain), hash_ava(segmented_ava));
    EXPECT_EQ(cmp_ava(plain, segmented_ava), 0);
    EXPECT_NE(cmp_ava(plain, other), 0);
    EXPECT_NE(hash_ava(plain), hash_ava(other));

    LookupData ld = local_result("abc", 710);
    ASSERT_TRUE(set->add_child(ld));
    EXPECT_TRUE(set->child_in_set(segmented_ava));
    LookupData dup = ld;
    dup.ava = segmented_ava;
    dup.local = MOIHandle(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 711)));
    PMIException inner;
    EXPECT_FALSE(set->add_child(dup));  // not a second child
    EXPECT_FALSE(set->child_in_set(other));
}

// The hash read straight from a name's octets against the decoded one: each row is a
// name in the usual form and the same name in forms left to the decoder (indefinite or
// longer lengths, a segmented value); all of a row hash alike, and each alone gives the
// decoded path's hash.
TEST(AvaHash, OctetsAndDecodingAgree) {
    using Bytes = std::vector<unsigned char>;
    const Bytes id = {0x06, 0x03, 0x2A, 0x03, 0x04};
    auto definite = [&](const Bytes& value) {
        Bytes b = {0x30, static_cast<unsigned char>(id.size() + value.size())};
        b.insert(b.end(), id.begin(), id.end());
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    auto indefinite = [&](const Bytes& value) {
        Bytes b = {0x30, 0x80};
        b.insert(b.end(), id.begin(), id.end());
        b.insert(b.end(), value.begin(), value.end());
        b.insert(b.end(), {0x00, 0x00});
        return b;
    };
    auto longer_length = [&](const Bytes& value) {
        Bytes b = {0x30, 0x81, static_cast<unsigned char>(id.size() + value.size())};
        b.insert(b.end(), id.begin(), id.end());
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    Bytes long_octets = {0x04, 0x81, 0x70};
    long_octets.resize(long_octets.size() + 0x70, 'x');
    const std::vector<std::vector<Bytes>> rows = {
        {{0x13, 0x03, 'a', 'b', 'c'}, {0x33, 0x80, 0x13, 0x01, 'a', 0x13, 0x02, 'b', 'c', 0, 0}},
        {{0x02, 0x01, 0x05}, {0x02, 0x02, 0x00, 0x05}, {0x02, 0x03, 0x00, 0x00, 0x05}},
        {{0x02, 0x01, 0x85}, {0x02, 0x02, 0xFF, 0x85}},
        {{0x02, 0x02, 0x00, 0x85}},
        {{0x01, 0x01, 0xFF}, {0x01, 0x01, 0x01}},
        {{0x01, 0x01, 0x00}},
        {{0x03, 0x02, 0x00, 0xAA}},
        {{0x81, 0x01, 0x07}, {0x81, 0x02, 0x00, 0x07}},
        {{0x0A, 0x01, 0x02}},
        {{0x04, 0x00}},
        {{0x05, 0x00}},
        {{0x09, 0x03, 0x80, 0x00, 0x01}, {0x09, 0x01, 0x40}},
        {long_octets},
    };
    std::vector<uint64_t> first_of_row;
    for (const auto& row : rows) {
        std::vector<Bytes> forms;
        for (const Bytes& v : row) {
            if (v.size() < 0x70) {
                forms.push_back(definite(v));
                forms.push_back(longer_length(v));
            }
            forms.push_back(indefinite(v));
        }
        const uint64_t want = hash_ava_by_decoding(Asn1Value(DataUnit(forms[0].size(), forms[0].data())));
        for (const Bytes& f : forms) {
            Asn1Value ava(DataUnit(f.size(), f.data()));
            EXPECT_EQ(hash_ava(ava), hash_ava_by_decoding(ava)) << testing::PrintToString(f);
            EXPECT_EQ(hash_ava(ava), want) << testing::PrintToString(f);
        }
        first_of_row.push_back(want);
    }
    for (size_t i = 0; i < first_of_row.size(); ++i)
        for (size_t j = i + 1; j < first_of_row.size(); ++j)
            EXPECT_NE(first_of_row[i], first_of_row[j]) << i << " " << j;
    // Not names: a third component, a constructed identifier, a high tag number, trailing
    // octets after the SEQUENCE; each hashes as the decoded path says.
    const std::vector<Bytes> odd = {
        {0x30, 0x08, 0x06, 0x01, 0x2A, 0x02, 0x01, 0x05, 0x05, 0x00},
        {0x30, 0x07, 0x26, 0x02, 0x05, 0x00, 0x02, 0x01, 0x05},
        {0x30, 0x07, 0x06, 0x01, 0x2A, 0x9F, 0x20, 0x01, 0x05},
        {0x30, 0x06, 0x06, 0x01, 0x2A, 0x02, 0x01, 0x05, 0x02, 0x01, 0x05},
        {0x30, 0x06, 0x06, 0x01, 0xAA, 0x02, 0x01, 0x05},
    };
    for (const Bytes& f : odd) {
        Asn1Value ava(DataUnit(f.size(), f.data()));
        EXPECT_EQ(hash_ava(ava), hash_ava_by_decoding(ava)) << testing::PrintToString(f);
    }
}

TEST_F(ChildSets, ADeleteInsideATransactionIsUndoneByItsAbort) {
    ChildSet* set = owner->child_set();
    Asn1Value first = OamTree::name_ava("first");
    DataUnit x = PxactTm::mgr().ap_start();
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    ASSERT_TRUE(set->delete_child(first, true));
    EXPECT_EQ(set->active_elements(), 0u);
    PxactVetoRm no;
    DataUnit j = x;
    ASSERT_TRUE(PxactTm::mgr().rm_join(no.puid(), j));
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    EXPECT_EQ(set->active_elements(), 1u);
    EXPECT_TRUE(set->child_in_set(first));
    ASSERT_TRUE(set->delete_child(first, false));  // outside: at once
    EXPECT_FALSE(set->child_in_set(first));
    PMIException inner;
    EXPECT_FALSE(set->delete_child(first, false));
    EXPECT_EQ(static_cast<ExceptionValue>(inner), InvalidXValue);
}

TEST_F(ChildSets, LookupsWithoutASetAndTheFirstEnumeration) {
    Asn1Value ava = OamTree::name_ava("bare");
    Asn1Value fdn = tree.system->fdn().copy();
    fdn.add_component(OamTree::rdn({ava}));
    LocalMOI bare(fdn, ava, tree.system->puid(), Oid(), *tree.test_class,
                  LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 720)));
    Answers a, b;
    bare.lookup_child(PuidImpl(), OamTree::name_ava("x"), a.cb());
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].type, LOOKUP_ERROR);
    EXPECT_EQ(int(a.got[0].error), int(MessType::NoSuchOI));
    bare.lookup_children(PuidImpl(), b.cb());
    ASSERT_EQ(b.got.size(), 1u);
    EXPECT_EQ(b.got[0].type, LOOKUP_DONE);

    Answers all;
    owner->lookup_children(PuidImpl(), all.cb());
    ASSERT_EQ(all.got.size(), 2u);  // "first", then the end
    EXPECT_EQ(all.got[0].type, LOOKUP_LOCAL);
    EXPECT_EQ(all.got[1].type, LOOKUP_DONE);
    EXPECT_EQ(owner->child_set()->dirty, 0u);
}

// A child entered with its instance: the walks of the set report the instance its
// identity names at the time of the walk (never one that has left memory), and a walk
// with a screen passes over the children in memory the requester rejects.
TEST_F(ChildSets, WalksReachTheInstanceTheIdentityNamesNow) {
    auto make = [&](const char* name, uint32_t n = 730) {
        Asn1Value ava = OamTree::name_ava(name);
        Asn1Value fdn = owner->fdn().copy();
        fdn.add_component(OamTree::rdn({ava}));
        return std::make_unique<LocalMOI>(fdn, ava, owner->puid(), Oid(), *tree.test_class,
                                          LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, n)));
    };
    std::unique_ptr<LocalMOI> a = make("held");
    LookupData ld;
    ld.type = LOOKUP_LOCAL;
    ld.ava = a->ava();
    ld.local = MOIHandle(*a);
    ASSERT_TRUE(owner->add_child(ld.ava, Oid(), ld));
    Asn1Value held = a->ava();
    auto walk = [&] {
        Answers all;
        owner->lookup_children(PuidImpl(), all.cb());
        for (LookupData& d : all.got)
            if (d.type == LOOKUP_LOCAL && DataUnit(d.ava) == DataUnit(held)) return d.local.oi();
        return static_cast<ManagedObjectInstance*>(nullptr);
    };
    EXPECT_EQ(walk(), a.get());
    ChildSet::forget_all_instances();  // as when the generation goes round
    EXPECT_EQ(walk(), a.get());
    {
        // Another instance leaving memory changes nothing for this one.
        std::unique_ptr<LocalMOI> other = make("other", 731);
        other.reset();
    }
    EXPECT_EQ(walk(), a.get());
    // The instance leaves memory and comes back (paged out and in) under its identity.
    a.reset();
    EXPECT_EQ(walk(), nullptr);
    a = make("held");
    EXPECT_EQ(walk(), a.get());
    {
        // Another instance made under the same identity is the one the identity names.
        std::unique_ptr<LocalMOI> twin = make("held");
        EXPECT_EQ(walk(), twin.get());
    }
    a.reset();
    a = make("held");
    EXPECT_EQ(walk(), a.get());

    // A requester's screen: the children in memory it rejects are not reported; the
    // screen stays offered for the rules that read the stored children afterwards.
    struct Reject {
        static bool held(const ChildScreen& s, LocalMOI& child) {
            return &child == static_cast<LocalMOI*>(s.requester);
        }
    };
    ChildScreen screen;
    screen.parent = owner->puid();
    screen.passes_over = &Reject::held;
    screen.requester = a.get();
    struct Withdraw {
        ~Withdraw() { set_child_screen(nullptr); }
    } withdraw;
    set_child_screen(&screen);
    Answers screened;
    owner->lookup_children(PuidImpl(), screened.cb());
    ASSERT_EQ(screened.got.size(), 2u);  // "first", then the end
    EXPECT_NE(DataUnit(screened.got[0].ava), DataUnit(held));
    EXPECT_EQ(screened.got[1].type, LOOKUP_DONE);
    EXPECT_EQ(take_child_screen(owner->puid()), nullptr);  // the rules took it
    // Not in memory: nothing to judge, the child is reported.
    a.reset();
    set_child_screen(&screen);
    Answers absent;
    owner->lookup_children(PuidImpl(), absent.cb());
    EXPECT_EQ(absent.got.size(), 3u);
}

}  // namespace
