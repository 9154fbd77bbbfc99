// Base-object look-up over the stand-in tree: root, system, children below it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mis/AvaKey.h"
#include "mis/Registry.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"

namespace {

struct Answer {
    int calls = 0;
    LookupData ld;
    static void on(void* self, void* arg) {
        auto* a = static_cast<Answer*>(self);
        ++a->calls;
        a->ld = *static_cast<LookupData*>(arg);
    }
};

// An instance whose children live elsewhere: every look-up below it is forwarded.
class Forwarder : public LocalMOI {
  public:
    using LocalMOI::LocalMOI;
    void lookup_child(const Puid&, const Asn1Value& ava, const Callback& done) override {
        LookupData ld;
        ld.type = LOOKUP_FORWARD;
        ld.ava = ava;
        done.exec(&ld);
    }
};

class LookupBase : public ::testing::Test {
  protected:
    LookupBase() {
        a = tree.add(tree.system, OamTree::name_ava("a"));
        b = tree.add(a, OamTree::name_ava("b"));
        LookupData remote;
        remote.type = LOOKUP_REMOTE;
        remote.ava = OamTree::name_ava("far");
        remote.oc = Oid("1.2.3.4");
        EXPECT_TRUE(tree.system->add_child(remote.ava, Oid(), remote));
        Asn1Value fwd_ava = OamTree::name_ava("fwd");
        Asn1Value fdn = tree.system->fdn().copy();
        fdn.add_component(OamTree::rdn({fwd_ava}));
        fwd =
            std::make_unique<Forwarder>(fdn, fwd_ava, tree.system->puid(), Oid(), *tree.test_class,
                                        LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 900)));
        LookupData ld;
        ld.type = LOOKUP_LOCAL;
        ld.ava = fwd_ava;
        fwd->init_moh(ld.local);
        fwd->register_self(ld);
    }
    ~LookupBase() override { fwd->unregister_self(); }

    Answer run(const Oid& cls, const Asn1Value& oi, CheckedAvas* checked = nullptr) {
        Answer a;
        ManagedObjectInstance::lookup_base(PuidImpl(), cls, oi, Callback(&Answer::on, &a),
                                           checked);
        return a;
    }

    PMIException frame;
    OamTree tree;
    LocalMOI* a;
    LocalMOI* b;
    std::unique_ptr<Forwarder> fwd;
};

Asn1Value nonspecific() {
    Asn1Value v;
    v.encode_octets(TAG_CONT(3), reinterpret_cast<const unsigned char*>("x"), 1);
    return v;
}

TEST_F(LookupBase, AnswersEveryNameOnce) {
    Asn1Value two_first, two_later;
    two_first.start_construct(TAG_CONT(2), 0);
    two_first.add_component(OamTree::rdn({tree.system_ava, OamTree::name_ava("x")}));
    two_later = tree.dn({"a"});
    two_later.add_component(OamTree::rdn({OamTree::name_ava("b"), OamTree::name_ava("c")}));
    Asn1Value far_below = tree.dn({"far", "deeper"});
    Asn1Value fwd_below = tree.dn({"fwd", "x", "y"});
    Asn1Value empty2, empty4;
    empty2.start_construct(TAG_CONT(2), 0);
    empty4.start_construct(TAG_CONT(4), 0);
    // A class the server has registered but does not implement (as a superclass of
    // classes it does).
    const Oid registered_class("1.3.6.1.4.1.32473.88.2");
    OCRegistry registered("LOOKUP-TEST", "registeredOnly", registered_class, 9801, 0, nullptr);

    struct Case {
        const char* what;
        Oid cls;
        Asn1Value oi;
        int type;
        MessType error;
        ManagedObjectInstance* found;
    } cases[] = {
        {"[2] empty is the root", Oid(), empty2, LOOKUP_LOCAL, MessType(0), tree.root},
        {"[4] empty is the system", Oid(), empty4, LOOKUP_LOCAL, MessType(0), tree.system},
        {"[3] is refused", Oid(), nonspecific(), LOOKUP_ERROR, MessType::InvalidOI, nullptr},
        {"two AVAs in the first RDN", Oid(), two_first, LOOKUP_ERROR, MessType::InvalidOI, nullptr},
        {"two AVAs in a later RDN", Oid(), two_later, LOOKUP_ERROR, MessType::ProcessFailure,
         nullptr},
        {"a child two levels down", Oid(), tree.dn({"a", "b"}), LOOKUP_LOCAL, MessType(0), b},
        {"the same by local name", Oid(), OamTree::local_dn({"a", "b"}), LOOKUP_LOCAL, MessType(0),
         b},
        {"no such child", Oid(), tree.dn({"a", "zz"}), LOOKUP_ERROR, MessType::NoSuchOI, nullptr},
        {"unknown class", Oid("1.2.3.99"), tree.dn({"a"}), LOOKUP_ERROR, MessType::NoSuchOC,
         nullptr},
        {"another class", Oid(kSystemClass), tree.dn({"a"}), LOOKUP_ERROR, MessType::ClassInstConfl,
         nullptr},
        {"a registered class it does not implement", registered_class, tree.dn({"a"}), LOOKUP_ERROR,
         MessType::ClassInstConfl, nullptr},
        {"its own class", Oid(kTestClass), tree.dn({"a"}), LOOKUP_LOCAL, MessType(0), a},
        {"actual class takes any", actual_class(), tree.dn({"a"}), LOOKUP_LOCAL, MessType(0), a},
        {"a remote child ends the walk", Oid(), far_below, LOOKUP_REMOTE, MessType(0), nullptr},
        {"a forwarding child ends the walk", Oid(), fwd_below, LOOKUP_FORWARD, MessType(0),
         nullptr},
        {"no value at all", Oid(), Asn1Value(), LOOKUP_ERROR, MessType::InvalidOI, nullptr},
    };
    // Each name alone, then all of them twice with the AVAs found valid carried from one
    // look-up to the next (the second round finds every valid AVA there): the answers
    // are the same.
    CheckedAvas checked;
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " (round " + std::to_string(round) + ")");
            Answer got = run(c.cls, c.oi, round == 0 ? nullptr : &checked);
            ASSERT_EQ(got.calls, 1);
            EXPECT_EQ(got.ld.type, c.type);
            if (c.type == LOOKUP_ERROR) {
                EXPECT_EQ(int(got.ld.error), int(c.error));
            }
            if (c.found) {
                EXPECT_EQ(got.ld.local.oi(), c.found);
            }
            EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
        }
    }
    // What the look-ups entered is what validate_ava finds for those octets.
    ASSERT_FALSE(checked.entries.empty());
    for (const CheckedAvas::Entry& e : checked.entries) {
        Oid id;
        Asn1Value val;
        ASSERT_TRUE(validate_ava(Asn1Value(e.octets), id, val, TAG_OID));
        EXPECT_EQ(cmpOid(&id, const_cast<Oid*>(&e.id)), 0);
        EXPECT_TRUE(DataUnit(val) == DataUnit(e.val));
    }
    EXPECT_NE(checked.find(OamTree::name_ava("a")), nullptr);
    EXPECT_EQ(checked.find(OamTree::name_ava("zz-never-looked-up")), nullptr);
}

TEST_F(LookupBase, MalformedNamesAreInvalidNeverFatal) {
    auto raw = [](std::initializer_list<unsigned char> b) {
        std::vector<unsigned char> bytes(b);
        DataUnit d(bytes.size(), bytes.data());  // a copy
        return Asn1Value(d);
    };
    Asn1Value cases[] = {
        raw({0xA2, 0x03, 0x30, 0x01, 0x00}),                          // an RDN that is not a SET
        raw({0xA2, 0x04, 0x31, 0x02, 0x30, 0x00}),                    // an empty AVA
        raw({0xA2, 0x06, 0x31, 0x04, 0x30, 0x02, 0x06, 0x00}),        // an empty OID, no value
        raw({0xA2, 0x07, 0x31, 0x05, 0x30, 0x03, 0x02, 0x01, 0x05}),  // not an OID
        raw({0x82, 0x01, 0x00}),                                      // primitive [2]
    };
    // The same with a set of AVAs found valid before: a bad AVA is never entered.
    CheckedAvas checked;
    EXPECT_EQ(run(Oid(), tree.dn({"a", "b"}), &checked).ld.type, LOOKUP_LOCAL);
    const size_t valid = checked.entries.size();
    for (CheckedAvas* with : {static_cast<CheckedAvas*>(nullptr), &checked}) {
        for (const Asn1Value& oi : cases) {
            Answer got = run(Oid(), oi, with);
            ASSERT_EQ(got.calls, 1);
            EXPECT_EQ(got.ld.type, LOOKUP_ERROR);
            EXPECT_EQ(int(got.ld.error), int(MessType::InvalidOI));
        }
    }
    EXPECT_EQ(checked.entries.size(), valid);
}

TEST(LookupBaseWithoutTree, AMissingRootIsAProcessingFailure) {
    ManagedObjectInstance* saved_root = ManagedObjectInstance::root;
    ManagedObjectInstance::root = nullptr;
    Answer got;
    Asn1Value empty2;
    empty2.start_construct(TAG_CONT(2), 0);
    ManagedObjectInstance::lookup_base(PuidImpl(), Oid(), empty2, Callback(&Answer::on, &got));
    ManagedObjectInstance::root = saved_root;
    ASSERT_EQ(got.calls, 1);
    EXPECT_EQ(int(got.ld.error), int(MessType::ProcessFailure));
}

TEST(MOIHandles, AnUnresolvedHandleIsEmpty) {
    MOIHandle h(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 123456)));
    EXPECT_EQ(h.operator->(), nullptr);
    EXPECT_EQ(h.oi(), nullptr);
}


// The full names of instances: one whose name is its superior's and its relative name
// builds it from the superiors when asked (a chain keeps memory linear in its depth);
// one made with any other name keeps the name it was given.
TEST(InstanceNames, BuiltFromTheSuperiorsOrKeptAsGiven) {
    OamTree tree;
    const int depth = 60;
    std::vector<std::string> names;
    LocalMOI* m = tree.system;
    for (int d = 0; d < depth; ++d) {
        names.push_back("n" + std::to_string(d));
        m = tree.add(m, OamTree::name_ava(names.back()));
    }
    Asn1Value want = tree.system->fdn().copy();
    for (const std::string& n : names) want.add_component(OamTree::rdn({OamTree::name_ava(n)}));
    EXPECT_TRUE(DataUnit(m->fdn()) == DataUnit(want));
    EXPECT_EQ(m->fdn().num_comps(), tree.system->fdn().num_comps() + depth);

    // Named as if it stood below another object: the name it was made with stays.
    Asn1Value ava = OamTree::name_ava("odd");
    Asn1Value given = tree.system->fdn().copy();
    given.add_component(OamTree::rdn({OamTree::name_ava("elsewhere")}));
    given.add_component(OamTree::rdn({ava}));
    LocalMOI odd(given, ava, m->puid(), Oid(), *tree.test_class,
                 LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 901)));
    EXPECT_TRUE(DataUnit(odd.fdn()) == DataUnit(given));
}

// An instance given its superior's name and its AVA builds its name, and one given any
// other octets keeps them: the name the instance answers is always the octets it was
// made with, whatever their encoding (the length forms and identifiers of the name, its
// RDN and its superior's name), a name longer than 127 and 255 octets included.
TEST(InstanceNames, EveryEncodingOfTheNameIsAnsweredAsGiven) {
    OamTree tree;
    using Bytes = std::vector<unsigned char>;
    auto bytes = [](const Asn1Value& v) {
        DataUnit d(v);
        const unsigned char* p = d;
        return Bytes(p, p + d.size());
    };
    auto value = [](const Bytes& b) { return Asn1Value(DataUnit(b.size(), b.data())); };
    // A value of identifier `id` and these contents, its length written in `form`.
    enum Form { kFewest, kLong1, kLong2, kIndefinite };
    auto tlv = [](unsigned char id, const Bytes& contents, Form form) {
        Bytes out{id};
        const size_t n = contents.size();
        if (form == kIndefinite) {
            out.push_back(0x80);
        } else if (form == kFewest && n < 0x80) {
            out.push_back(static_cast<unsigned char>(n));
        } else if (form == kLong1 || (form == kFewest && n <= 0xFF)) {
            out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
        } else {
            out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8),
                                   static_cast<unsigned char>(n)});
        }
        out.insert(out.end(), contents.begin(), contents.end());
        if (form == kIndefinite) out.insert(out.end(), {0x00, 0x00});
        return out;
    };
    auto contents_of = [](const Bytes& v) {
        size_t h = 2;
        if (v[1] == 0x80) return Bytes(v.begin() + 2, v.end() - 2);
        if (v[1] > 0x80) h += v[1] & 0x7F;
        return Bytes(v.begin() + h, v.end());
    };
    // A superior that builds its name, and one whose name (an indefinite length) is kept.
    LocalMOI* built_sup = tree.add(tree.add(tree.system, OamTree::name_ava("a")),
                                   OamTree::name_ava("b"));
    Asn1Value odd_ava = OamTree::name_ava("odd");
    const unsigned char system_id = bytes(tree.system->fdn())[0];
    Bytes odd_name = tlv(system_id, contents_of(bytes(tree.system->fdn())), kIndefinite);
    {
        Bytes more = contents_of(odd_name);
        Bytes rdn = tlv(0x31, bytes(odd_ava), kFewest);
        more.insert(more.end(), rdn.begin(), rdn.end());
        odd_name = tlv(system_id, more, kIndefinite);
    }
    LocalMOI kept_sup(value(odd_name), odd_ava, tree.system->puid(), Oid(), *tree.test_class,
                      LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 902)));
    ASSERT_TRUE(bytes(kept_sup.fdn()) == odd_name);

    struct Case {
        const char* what;
        LocalMOI* sup;
        size_t value_length;  // of the new instance's naming value
        bool other_id;  // the name's identifier is not its superior's
        Form name_form, rdn_form;
        bool other_ava;  // the RDN holds an AVA other than the instance's
        bool built;      // the instance builds its name
    } cases[] = {
        {"the superior's name and the AVA", built_sup, 8, false, kFewest, kFewest, false, true},
        {"contents over 127 octets", built_sup, 140, false, kFewest, kFewest, false, true},
        {"contents over 255 octets", built_sup, 300, false, kFewest, kFewest, false, true},
        {"the name's length in more octets", built_sup, 8, false, kLong1, kFewest, false, false},
        {"the name's length in two octets", built_sup, 140, false, kLong2, kFewest, false, false},
        {"the name of indefinite length", built_sup, 8, false, kIndefinite, kFewest, false, false},
        {"the RDN's length in more octets", built_sup, 8, false, kFewest, kLong1, false, false},
        {"the RDN of indefinite length", built_sup, 8, false, kFewest, kIndefinite, false, false},
        {"another identifier", built_sup, 8, true, kFewest, kFewest, false, false},
        {"another AVA", built_sup, 8, false, kFewest, kFewest, true, false},
        // A kept name of indefinite length: the name built from it has the fewest octets.
        {"below a kept name, its form", &kept_sup, 8, false, kIndefinite, kFewest, false, false},
        {"below a kept name, the fewest octets", &kept_sup, 8, false, kFewest, kFewest, false,
         true},
    };
    uint32_t number = 910;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Asn1Value ava = OamTree::name_ava(std::string(c.value_length, 'v'));
        Asn1Value in_rdn = c.other_ava ? OamTree::name_ava(std::string(c.value_length, 'w')) : ava;
        Bytes sup_contents = contents_of(bytes(c.sup->fdn()));
        Bytes rdn = tlv(0x31, bytes(in_rdn), c.rdn_form);
        sup_contents.insert(sup_contents.end(), rdn.begin(), rdn.end());
        const unsigned char sup_id = bytes(c.sup->fdn())[0];
        const Bytes given = tlv(c.other_id ? sup_id ^ 0x06 : sup_id, sup_contents, c.name_form);
        LocalMOI moi(value(given), ava, c.sup->puid(), Oid(), *tree.test_class,
                     LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, number++)));
        EXPECT_TRUE(bytes(moi.fdn()) == given);
        // A kept name is one value, answered each time; a built one is made anew.
        const Asn1Value once = moi.fdn(), again = moi.fdn();
        const bool kept = static_cast<const unsigned char*>(DataUnit(once)) ==
                          static_cast<const unsigned char*>(DataUnit(again));
        EXPECT_EQ(!kept, c.built);
    }
}

}  // namespace
