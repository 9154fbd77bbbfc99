// Containment and instance secretaries of a composed class: rule look-ups over three
// containment secretaries, the veto of a child addition rolled back in order, and the
// instance secretaries asked in order for creation, naming, the last-chance rules,
// deletion and re-creation from a page-in record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mis/ChildSet.h"
#include "mis/ObjMethMOI.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/PMIException.h"

namespace {

// ---- recording containment secretaries: "a", "b", "c"

struct ContainPlan {
    // The arrays are indexed by secretary number, 0 to 2 for a to c. By default b is the one that
    // asks for a child set, nothing is vetoed and no child is known. SetUp restores these values
    // before each test.
    bool probe[3] = {false, true, false};
    bool veto_add[3] = {false, false, false};
    bool veto_delete[3] = {false, false, false};
    int found_by = -1;        // the secretary that knows the child "found"
    int children_of[3] = {0, 0, 0};  // children each reports
} plan;

// Answers from the entry of plan with index n, so a test can steer the secretaries after the class
// has been composed. Its calls are logged under its letter, except the listing of children.
class RecContain : public ContainSecty {
  public:
    RecContain(ObjMethMOI& m, const Oid& impl, int n) : ContainSecty(m, impl), n(n) {}
    std::string me() const { return std::string(1, char('a' + n)); }
    bool lookup_probe() override {
        om::log().push_back("probe " + me());
        return plan.probe[n];
    }
    void rule_lookup_child(const Asn1Value& ava, const Callback& done) override {
        om::log().push_back("rule " + me());
        if (plan.found_by != n) return ContainSecty::rule_lookup_child(ava, done);
        LookupData ld;
        ld.type = LOOKUP_LOCAL;
        ld.ava = ava;
        // ld is a local variable, so the receiver has to take what it needs during the call.
        done.exec(&ld);
    }
    // Reports its own children first and then lets the base class send the closing answer, which
    // has to come last.
    void rule_lookup_children(const Callback& done) override {
        for (int i = 0; i < plan.children_of[n]; ++i) {
            LookupData ld;
            ld.type = LOOKUP_LOCAL;
            ld.ava = om::text(me() + std::to_string(i));
            done.exec(&ld);
        }
        ContainSecty::rule_lookup_children(done);
    }
    bool add_child(const Asn1Value&, const Oid&, LocalMOI*, const Asn1Value&, char,
                   LookupData&) override {
        om::log().push_back("add " + me());
        return !plan.veto_add[n];
    }
    bool delete_child(const Asn1Value&, LocalMOI*, const Asn1Value&, char) override {
        om::log().push_back("delete " + me());
        return !plan.veto_delete[n];
    }
    int n;
};

template <int N>
ContainSecty* make_contain(ObjMethMOI& m, const Oid& impl) {
    return new RecContain(m, impl, N);
}

// ---- recording instance secretaries: "1" makes nothing and names nothing, "2" makes
// instances and names them

class RecInstance : public InstanceSecty {
  public:
    RecInstance(ObjMethMOC& c, const Oid& impl, std::vector<uint32_t> ix, int n)
        : InstanceSecty(c, impl, std::move(ix)), n(n) {}
    std::string me() const { return std::to_string(n); }
    ObjMethMOI* new_instance(const ObjMethCreate& cr, LookupData& ld) override {
        om::log().push_back("new " + me());
        if (n == 1) return nullptr;
        auto* m = new ObjMethMOI(cls, cr.fdn, cr.ava, cr.superior, cr.nb, cls, DataUnit(),
                                 om::next_puid());
        // A secretary that makes the instance fills ld too, because new_instance does so itself
        // only for a plain instance.
        ld.type = LOOKUP_LOCAL;
        ld.ava = cr.ava;
        m->init_moh(ld.local);
        return m;
    }
    // The instance is named "back" whatever value holds. Two re-created ones would share that
    // name, so a test has to take the first out of the tree before it makes another.
    ObjMethMOI* renew_instance(const Asn1Value& value, const Puid& sup, LookupData& ld) override {
        om::log().push_back("renew " + me() + " " + om::text_of(value));
        if (n == 1) return nullptr;
        auto* m = new ObjMethMOI(cls, Asn1Value(), OamTree::name_ava("back"), sup, Oid(), cls,
                                 DataUnit(), om::next_puid());
        ld.type = LOOKUP_LOCAL;
        ld.ava = m->ava();
        m->init_moh(ld.local);
        return m;
    }
    bool delete_instance(LocalMOI*, DeleteReqXact*, DeleteType t) override {
        om::log().push_back("delete " + me() + " " + std::to_string(int(t)));
        return true;
    }
    // Secretary 1 answers true and leaves name empty, which is not a refusal but passes the
    // question to the next one.
    bool auto_name(CreateReqXact*, Asn1Value& name) override {
        om::log().push_back("name " + me());
        if (n == 2) name = om::text("auto");
        return true;
    }
    bool lastchance_attr(CreateReqParams*, uint32_t, Asn1Value& v) override {
        om::log().push_back("lastchance " + me());
        if (n == 1) return false;
        v = om::text("last");
        return true;
    }
    int n;
};

template <int N>
InstanceSecty* make_instance(ObjMethMOC& c, const Oid& impl, std::vector<uint32_t>& ix) {
    return new RecInstance(c, impl, ix, N);
}

// Composes the class on the first call and returns the same one afterwards, so the registrations
// are made once for all the tests. The secretaries and the functions that make them are entered
// before compose_oc, which needs them. The order of the names given to om::impl is the order in
// which they are asked. Callers assert that the result is not null.
ObjMethMOC* box_class() {
    static ObjMethMOC* cls = nullptr;
    if (cls) return cls;
    om::load();
    for (const char* s : {"box-a", "box-b", "box-c"}) om::contain_secty(s);
    for (const char* s : {"box-1", "box-2"}) om::instance_secty(s);
    new ContainSectyRegistry(om::oid("s.box-a"), &make_contain<0>);
    new ContainSectyRegistry(om::oid("s.box-b"), &make_contain<1>);
    new ContainSectyRegistry(om::oid("s.box-c"), &make_contain<2>);
    new InstanceSectyRegistry(om::oid("s.box-1"), &make_instance<1>, nullptr);
    new InstanceSectyRegistry(om::oid("s.box-2"), &make_instance<2>, nullptr);
    om::oclass("vxBox", {"vxTop"}, {});
    om::impl("vxBox-impl", "topAttrSecty", "no-act", {"box-a", "box-b", "box-c"},
             {"box-1", "box-2"});
    PMIException frame;
    EXPECT_TRUE(ObjMethMOC::compose_oc(om::oid("c.vxBox"), om::oid("i.vxBox-impl")))
        << (frame.get() ? frame.get()->reason() : "");
    frame.set(nullptr);
    cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c.vxBox")));
    return cls;
}

struct Answers {
    std::vector<std::string> seen;
    // Writes the look-up type, then "/" and the error code for a failed look-up, or the text of
    // ava for a local one. "4/15" is an error with code 15, "1 x" a local child x, and "6" the end
    // of a list.
    static void cb(void* d, void* a) {
        auto* ld = static_cast<LookupData*>(a);
        std::string s = std::to_string(ld->type);
        if (ld->type == LOOKUP_ERROR) s += "/" + std::to_string(int(ld->error));
        if (ld->type == LOOKUP_LOCAL) s += " " + om::text_of(ld->ava);
        static_cast<Answers*>(d)->seen.push_back(s);
    }
    // The callback holds the address of this object, so an Answers has to outlive the look-ups it
    // is passed to.
    Callback callback() { return Callback(&cb, this); }
};

class Containment : public ::testing::Test {
  protected:
    void SetUp() override {
        cls = box_class();
        ASSERT_NE(cls, nullptr);
        plan = ContainPlan();
        // Built directly and not through new_instance, so no instance secretary is asked and
        // register_self is not called for the box.
        box = std::make_unique<ObjMethMOI>(*cls, Asn1Value(), OamTree::name_ava("box"),
                                           tree.system->puid(), Oid(), *cls, DataUnit(),
                                           om::next_puid());
        ASSERT_EQ(box->_contain.size(), 3u);
        om::log().clear();
    }
    // Declared before box so that box is destroyed first, while the system object it names as its
    // superior still exists.
    OamTree tree;
    ObjMethMOC* cls = nullptr;
    std::unique_ptr<ObjMethMOI> box;
};

TEST_F(Containment, RuleLookupOfAChildAsksEverySecretaryInOrderUntilOneKnowsIt) {
    struct Case {
        int found_by;
        const char* log;
        const char* answer;
    };
    // In the first case no secretary knows the child, yet the caller gets a single error and not
    // three: a miss is held back until the last one has been asked. In the second case b answers
    // and c is left alone.
    for (const Case& c : {Case{-1, "rule a; rule b; rule c", "4/15"},
                          Case{1, "rule a; rule b", "1 x"}, Case{2, "rule a; rule b; rule c", "1 x"}}) {
        plan.found_by = c.found_by;
        Answers a;
        box->rule_lookup_child(om::text("x"), a.callback());
        EXPECT_EQ(om::take_log(), c.log);
        ASSERT_EQ(a.seen.size(), 1u);
        EXPECT_EQ(a.seen[0], c.answer);
    }
}

TEST_F(Containment, RuleLookupOfChildrenPassesEveryChildAndEndsOnce) {
    // a has one child, b none and c two. Each secretary ends its own list, but a single 6 reaches
    // the caller, after the last child.
    plan.children_of[0] = 1;
    plan.children_of[2] = 2;
    Answers a;
    box->rule_lookup_children(a.callback());
    EXPECT_EQ(joined(a.seen), "1 a0 1 c0 1 c1 6");
}

TEST_F(Containment, FirstLookupGivesTheInstanceAChildSetWhenASecretaryAsksForOne) {
    EXPECT_EQ(box->child_set(), nullptr);
    plan.found_by = 2;
    Answers a;
    box->lookup_child(PuidImpl(), om::text("x"), a.callback());
    // Part of the look-up may still be queued, so the queue is emptied before the log and the
    // child set are checked.
    drain();
    // b (the second) wants a child set; c is not asked about it.
    EXPECT_EQ(om::take_log().substr(0, 15), "probe a; probe ");
    EXPECT_NE(box->child_set(), nullptr);
}

TEST_F(Containment, VetoedAdditionIsTakenBackByTheOthersInReverseOrder) {
    // c refuses after a and b have agreed, so b and then a are asked to delete. c is left out, as
    // it did not accept the child.
    plan.veto_add[2] = true;
    LookupData ld;
    ld.ava = OamTree::name_ava("kid");
    PMIException frame;
    EXPECT_FALSE(box->add_child(ld.ava, Oid(), ld));
    EXPECT_EQ(om::take_log(), "add a; add b; add c; delete b; delete a");
    EXPECT_EQ(box->child_set(), nullptr);  // the object model was never told
    frame.set(nullptr);

    // Renewed children skip the secretaries.
    plan.veto_add[2] = false;
    ld.renewed = true;
    box->add_child(ld.ava, Oid(), ld);
    EXPECT_EQ(om::take_log(), "");
}

TEST_F(Containment, VetoedRemovalStopsBeforeTheObjectModel) {
    // b refuses after a has agreed: c is not asked, and a gets no further call.
    plan.veto_delete[1] = true;
    LocalMOI* kid = tree.add(tree.system, OamTree::name_ava("k"));
    EXPECT_FALSE(box->delete_child(OamTree::name_ava("k"), kid, 0));
    EXPECT_EQ(om::take_log(), "delete a; delete b");
    MOIHandle none;
    PMIException frame;
    EXPECT_FALSE(box->delete_child(OamTree::name_ava("k"), none));
    EXPECT_EQ(cur_except, InvalidXValue);
    frame.set(nullptr);
}

TEST_F(Containment, InstanceSecretariesAreAskedInOrder) {
    // Creation: "1" makes nothing, "2" makes the instance, which is then registered.
    CreateReqParams params;
    ObjMethCreate cr;
    cr.cls = cls;
    cr.params = &params;
    cr.ava = OamTree::name_ava("made");
    cr.superior = PuidImpl(tree.system->puid());
    LookupData ld;
    LocalMOI* made = ObjMethMOC::new_instance(cr, ld);
    ASSERT_NE(made, nullptr);
    // The first 12 characters are exactly these two calls; what is logged after them is left open.
    EXPECT_EQ(om::take_log().substr(0, 12), "new 1; new 2");
    EXPECT_TRUE(tree.system->child_known(OamTree::name_ava("made")));

    // Naming: "1" answers true without a value, "2" gives one.
    Asn1Value name;
    EXPECT_TRUE(ObjMethMOC::auto_name(*cls, nullptr, name));
    EXPECT_EQ(om::text_of(name), "auto");
    EXPECT_EQ(om::take_log(), "name 1; name 2");

    // The last chance of an attribute: "1" declines, "2" supplies.
    Asn1Value v;
    EXPECT_TRUE(cls->lastchance_attr(&params, 0, v));
    EXPECT_EQ(om::text_of(v), "last");
    EXPECT_EQ(om::take_log(), "lastchance 1; lastchance 2");
    // RecInstance does not override lastchance_package, so the refusal of the base class stands
    // for both secretaries.
    EXPECT_FALSE(cls->lastchance_package(&params, 0));
    om::log().clear();

    // Deletion: every secretary agrees; type 3 does not leave the tree.
    EXPECT_TRUE(ObjMethMOC::delete_instance(made, nullptr, DEL_MEMORY));
    EXPECT_EQ(om::take_log(), "delete 1 3; delete 2 3");
    EXPECT_TRUE(tree.system->child_known(OamTree::name_ava("made")));
    EXPECT_TRUE(ObjMethMOC::delete_instance(made, nullptr, DEL_CMIS));
    EXPECT_FALSE(tree.system->child_known(OamTree::name_ava("made")));
    delete made;
}

TEST_F(Containment, ReCreationPassesTheValueThatIdentifiesTheInstance) {
    LookupData ld;
    LocalMOI* back = ObjMethMOC::renew_instance(om::oid("c.vxBox"), Oid(), om::text("key-7"),
                                                *tree.system, ld);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(om::take_log().substr(0, 28), "renew 1 key-7; renew 2 key-7");
    MOIHandle h;
    // The instance leaves the tree before it is freed. The page-in below makes another one called
    // "back", which would meet this one under the same superior if it stayed.
    back->init_moh(h);
    back->set_del_type(DEL_MEMORY);
    tree.system->delete_child(back->ava(), h);
    delete back;

    // The page-in record carries the instance's key value, and page_in hands it on.
    ObjMethPageIn rec;
    // ava is left unset, since page_in uses cls, key and superior alone.
    rec.cls = cls;
    rec.key = om::text("key-9");
    rec.superior = PuidImpl(tree.system->puid());
    om::log().clear();
    LocalMOI* paged = page_in(&rec);
    ASSERT_NE(paged, nullptr);
    EXPECT_EQ(om::take_log().substr(0, 28), "renew 1 key-9; renew 2 key-9");
    paged->init_moh(h);
    paged->set_del_type(DEL_MEMORY);
    tree.system->delete_child(paged->ava(), h);
    delete paged;
}

// The base classes give neutral answers: they agree to additions and deletions, decline to make an
// instance, and return true without a value for names, so that auto_value moves on to the next
// secretary. A derived secretary can therefore override just the questions it cares about.
TEST(DefaultSecretaries, NeverVetoAndCreateNothing) {
    ObjMethMOC* cls = box_class();
    ASSERT_NE(cls, nullptr);
    OamTree tree;
    ObjMethMOI moi(*cls, Asn1Value(), OamTree::name_ava("d"), tree.system->puid(), Oid(), *cls,
                   DataUnit(), om::next_puid());
    ContainSecty c(moi, Oid());
    InstanceSecty i(*cls, Oid(), {});
    Answers a;
    c.rule_lookup_child(om::text("n"), a.callback());
    c.rule_lookup_children(a.callback());
    EXPECT_EQ(joined(a.seen), "4/15 6");
    LookupData ld;
    EXPECT_FALSE(c.lookup_probe());
    EXPECT_TRUE(c.add_child(Asn1Value(), Oid(), nullptr, Asn1Value(), 0, ld));
    EXPECT_TRUE(c.delete_child(Asn1Value(), nullptr, Asn1Value(), 0));
    Asn1Value v;
    EXPECT_EQ(i.new_instance(ObjMethCreate(), ld), nullptr);
    EXPECT_EQ(i.renew_instance(Asn1Value(), PuidImpl(), ld), nullptr);
    EXPECT_TRUE(i.delete_instance(nullptr, nullptr, DEL_CMIS));
    EXPECT_TRUE(i.auto_sup_oi(nullptr, v));
    EXPECT_TRUE(i.auto_name(nullptr, v));
    EXPECT_FALSE(!!v);
    EXPECT_FALSE(i.lastchance_package(nullptr, 0));
    EXPECT_FALSE(i.lastchance_attr(nullptr, 0, v));
}

}  // namespace

namespace {

// An instance secretary that, like the persistent one, finds an instance only by its key
// value (the OCTET STRING of its 4-byte instance number).
class KeyOnlyInstance : public InstanceSecty {
  public:
    using InstanceSecty::InstanceSecty;
    ObjMethMOI* renew_instance(const Asn1Value& value, const Puid& sup, LookupData& ld) override {
        DataUnit bytes;
        // A value that is not an octet string of exactly 4 bytes is declined with null, so passing
        // the name instead of the key would not bring the instance back.
        if (!value.decode_octets(bytes) || bytes.size() != 4) return nullptr;
        const unsigned char* b = bytes;
        // The most significant byte comes first: 00 00 01 02 gives 258. The casts precede the
        // shifts, since a first byte of 80 hex or more shifted by 24 would not fit a signed 32-bit
        // int.
        uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        ++renewed;
        // The identity is rebuilt from the number in the key, so it matches the one a waiting
        // handle refers to. A fresh identity would leave that handle without its object.
        auto* m = new ObjMethMOI(cls, Asn1Value(), OamTree::name_ava("paged"), sup, Oid(), cls,
                                 DataUnit(), LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, n)));
        ld.type = LOOKUP_LOCAL;
        ld.ava = m->ava();
        m->init_moh(ld.local);
        return m;
    }
    // Static because the test has no pointer to the secretary, which is made for the class through
    // make_key_only.
    static int renewed;
};
int KeyOnlyInstance::renewed = 0;

InstanceSecty* make_key_only(ObjMethMOC& c, const Oid& impl, std::vector<uint32_t>& ix) {
    return new KeyOnlyInstance(c, impl, ix);
}

TEST(PageIn, PagedOutInstanceComesBackThroughItsHandleByItsKeyValue) {
    om::load();
    om::instance_secty("key-only");
    new InstanceSectyRegistry(om::oid("s.key-only"), &make_key_only, nullptr);
    om::oclass("vxPaged", {"vxTop"}, {});
    om::impl("vxPaged-impl", "topAttrSecty", "no-act", {}, {"key-only"});
    // The class is pageable when it is made.
    PageableClass rec{1000, {}};
    std::snprintf(rec.oid, sizeof rec.oid, "%s", om_dotted(om::oid("c.vxPaged")).c_str());
    const PageableClass* table[] = {&rec, nullptr};
    ManagedObjectClass::set_pageable_classes(table);
    PMIException frame;
    bool ok = ObjMethMOC::compose_oc(om::oid("c.vxPaged"), om::oid("i.vxPaged-impl"));
    // table and rec are local, so the pointer is withdrawn as soon as the class is made and before
    // an assertion can leave the test. The class stays pageable without it, as the check below
    // shows.
    ManagedObjectClass::set_pageable_classes(nullptr);
    ASSERT_TRUE(ok) << (frame.get() ? frame.get()->reason() : "");
    auto* cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c.vxPaged")));
    ASSERT_EQ(cls->is_pageable(), PAGING_ON);

    OamTree tree;
    LocalMOIPuid id = om::next_puid();
    auto* moi = new ObjMethMOI(*cls, Asn1Value(), OamTree::name_ava("paged"),
                               tree.system->puid(), Oid(), *cls, DataUnit(), id);
    // The record already exists while the instance is alive. It is not the test's to free, and the
    // pointer is kept to show that deleting the instance leaves the same record in place.
    auto* record = static_cast<ObjMethPageIn*>(pobj_paged_out(id.value()));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->cls, cls);
    EXPECT_EQ(om::text_of(record->ava), om::text_of(OamTree::name_ava("paged")));
    // Paged out: the instance goes, its record stays.
    delete moi;
    ASSERT_EQ(pobj_paged_out(id.value()), record);
    EXPECT_EQ(pobj_published(id), nullptr);

    // Using a handle brings it back under the same identity.
    PobjHandleImpl h(id);
    // No instance is published under this identity, so obj() has one made again from the record's
    // key, which ends in KeyOnlyInstance::renew_instance. The count of 1 shows that it was asked
    // once.
    Pobject* back = h.obj();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KeyOnlyInstance::renewed, 1);
    EXPECT_EQ(back->puid().value().size(), id.value().size());

    // Deleted for good: the record goes too.
    auto* again = dynamic_cast<ObjMethMOI*>(back);
    ASSERT_NE(again, nullptr);
    MOIHandle mh;
    again->init_moh(mh);
    // With DEL_CMIS set, freeing the object drops the record as well, unlike the plain delete
    // above. record must not be used after this.
    again->set_del_type(DEL_CMIS);
    tree.system->delete_child(again->ava(), mh);
    delete again;
    EXPECT_EQ(pobj_paged_out(id.value()), nullptr);
}

}  // namespace
