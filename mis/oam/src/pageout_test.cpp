// Page-out of pageable classes: which instances leave memory and which stay.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mis/AvaKey.h"
#include "mis/FdnCache.h"
#include "mis/Pxact.h"
#include "mis/RsrcLock.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"

namespace {

// Fills a pageable class with instances under the system object, calls pageOut and checks which of
// them are gone from the class's page list, the name cache and the system's set of children. The
// fixture sets a one-record table, creates the class, then adds instances p0, p1 and so on,
// keeping their names to compare with what is left. The table is set before any class that should
// be found in it is created. It is program-wide state pointing into a test's own data, so it is
// reset before that data goes.
constexpr const char* kPaged = "1.3.6.1.4.1.32473.99.3.50";

class PageOut : public ::testing::Test {
  protected:
    // The ASSERT below returns only from this helper; a failing test body still goes on to make().
    void use_table(uint32_t hint) {
        rec.hint = hint;
        std::strncpy(rec.oid, kPaged, sizeof rec.oid);
        table[0] = &rec;
        table[1] = nullptr;
        ManagedObjectClass::set_pageable_classes(table);
        static PackageInfo none[1];
        cls = std::make_unique<LocalMOC>(Oid(kPaged), U32PackageInfoDict(none, 0),
                                         OidAttributeInfoDict(), OidAttributeGroupInfoDict(),
                                         OidActionInfoDict(), 0);
        ASSERT_EQ(cls->is_pageable(), PAGING_ON);
        EXPECT_EQ(cls->page_hint(), hint);
    }
    // n instances of the pageable class under the system, oldest first.
    void make(int n) {
        for (int i = 0; i < n; ++i) {
            Asn1Value ava = OamTree::name_ava("p" + std::to_string(i));
            Asn1Value fdn = tree.system->fdn().copy();
            fdn.add_component(OamTree::rdn({ava}));
            // next keeps counting across the cases of one test, so ids never repeat although the
            // names do: 100 instances take 5000 to 5099, and the following five start at 5100.
            auto* m = new LocalMOI(fdn, ava, tree.system->puid(), Oid(), *cls,
                                   LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 5000 + next++)));
            LookupData ld;
            ld.type = LOOKUP_LOCAL;
            ld.ava = ava;
            // The same ld goes through all the steps: init_moh gets its handle first, then
            // register_self and the cache store use it.
            m->init_moh(ld.local);
            m->register_self(ld);
            cls->pageListCreate(m);
            fdn_cache_store(fdn, &ld);
            names.push_back(ava);
        }
    }
    // Reports whatever is missing from the page list, so an instance that left the list for
    // another reason counts too.
    std::vector<std::string> paged_out() {
        std::vector<std::string> out;
        for (size_t i = 0; i < names.size(); ++i)
            if (!in_memory(i)) out.push_back("p" + std::to_string(i));
        return out;
    }
    bool in_memory(size_t i) {
        for (LocalMOI* m : cls->page_list())
            if (cmp_ava(m->ava(), names[i]) == 0) return true;
        return false;
    }
    void TearDown() override {
        // A test may call TearDown itself; the framework's own call then finds no class and does
        // nothing.
        if (!cls) return;
        // Instances refer to the class, so they go before it. Those no longer on the page list are
        // not reached here and are left to the test.
        for (LocalMOI* m : cls->page_list()) {
            m->unregister_self();
            delete m;
        }
        cls.reset();
        ManagedObjectClass::set_pageable_classes(nullptr);
        fdn_cache_clear();
    }

    // Declared first, so it exists before the tree and the class and outlasts both.
    PMIException frame;
    OamTree tree;
    PageableClass rec{};
    const PageableClass* table[2];
    std::unique_ptr<LocalMOC> cls;
    std::vector<Asn1Value> names;
    uint32_t next = 0;
};

// The oldest n names, the expected victims: first(2) is p0 and p1.
std::vector<std::string> first(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("p" + std::to_string(i));
    return v;
}

TEST_F(PageOut, HintsDecideHowManyGo) {
    struct Case {
        uint32_t hint;
        int instances;
        // At 100 instances for a hint of 100, 11 go; with 99, one short of the hint, none do.
        int gone;
    } cases[] = {{100, 100, 11}, {5, 5, 2}, {100, 99, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        use_table(c.hint);
        make(c.instances);
        size_t cached = fdn_cache_size();
        // True does not mean that something left: the case with 99 instances expects it too.
        EXPECT_TRUE(cls->pageOut());
        EXPECT_EQ(paged_out(), first(c.gone));
        EXPECT_EQ(fdn_cache_size(), cached - c.gone);
        // The system's set marks the gone ones: a later look-up asks the rules again.
        for (int i = 0; i < c.gone; ++i) EXPECT_FALSE(tree.system->child_known(names[i]));
        if (c.gone) {
            // A mark rather than a count: it is 1 after 11 departures and still 1 after two more,
            // in the same tree.
            EXPECT_EQ(tree.system->child_set()->dirty, 1u);
        }
        TearDown();
        // paged_out() labels by index, so names left from the previous case would shift the labels
        // of the next.
        names.clear();
    }
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(PageOut, InstancesWithChildrenLockedOrBeingDeletedStay) {
    use_table(5);
    make(5);
    // A copy, so the indexes still fit after pageOut shortens the class's list.
    std::vector<LocalMOI*> list = cls->page_list();
    // p0 has a child, p1 is held by a request, p2 is being deleted.
    LookupData child;
    child.type = LOOKUP_LOCAL;
    child.ava = OamTree::name_ava("c");
    // Only an entry in p0's set of children; no object with this id is created.
    child.local = MOIHandle(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 9999)));
    ASSERT_TRUE(list[0]->add_child(child.ava, Oid(), child));
    EXPECT_EQ(cls->with_children, 1);
    PuidImpl owner = LocalMOIPuid(LocalMOIUnid(200, 1));
    ASSERT_EQ(RsrcLock::acquire(list[1]->puid(), owner, LOCK_EXCL), LOCK_GRANTED);
    list[2]->set_del_type(DEL_CMIS);
    EXPECT_TRUE(cls->pageOut());
    // p2 left the list without being paged out; p3 and p4 went (quota 1 + 1).
    EXPECT_EQ(paged_out(), (std::vector<std::string>{"p2", "p3", "p4"}));
    EXPECT_TRUE(tree.system->child_known(names[2]));
    RsrcLock::release(list[1]->puid(), owner);
    // Off the page list, p2 is out of TearDown's reach and has to be deleted here.
    list[2]->unregister_self();
    delete list[2];
    // The child leaves with a committed transaction; the count follows.
    DataUnit x = PxactTm::mgr().ap_start();
    // delete_child has to run in the context of transaction x; the previous context is restored
    // before x is ended.
    SchedContext prev = SchedContext::swtch(SchedContext(x));
    MOIHandle gone;
    EXPECT_TRUE(list[0]->delete_child(child.ava, gone));
    SchedContext::swtch(prev);
    ASSERT_TRUE(PxactTm::mgr().ap_end(x));
    EXPECT_EQ(cls->with_children, 0);
}

TEST_F(PageOut, EveryInstanceWithChildrenIsSaidAndKept) {
    use_table(1);
    make(2);
    int n = 0;
    for (LocalMOI* m : cls->page_list()) {
        LookupData child;
        child.type = LOOKUP_LOCAL;
        child.ava = OamTree::name_ava("c");
        child.local = MOIHandle(LocalMOIPuid(LocalMOIUnid(POBJ_TYPE_MOI, 8000 + n++)));
        ASSERT_TRUE(m->add_child(child.ava, Oid(), child));
    }
    // The message is expected on stderr only with this switch on, so it is set just around the
    // call.
    Debug::able("swap_debug", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cls->pageOut());
    std::string said = testing::internal::GetCapturedStderr();
    Debug::able("swap_debug", 0, Debug::ableizer, nullptr);
    // The record's hint is 1, yet the hint reported is 2, the number of instances that all have
    // children.
    EXPECT_NE(said.find("Using page_cache_hint 2"), std::string::npos) << said;
    EXPECT_TRUE(paged_out().empty());
}

TEST_F(PageOut, AClassThatCannotRenewItsInstancesIsNotPageable) {
    use_table(1);
    make(3);
    cls->not_renewable("no persistent instance secretary");
    EXPECT_EQ(cls->is_pageable(), PAGING_OFF);
    EXPECT_FALSE(cls->pageOut());
    EXPECT_EQ(cls->page_list_size(), 0u);
    // The instances stay: nothing but the test holds them now.
    for (const Asn1Value& n : names) EXPECT_TRUE(tree.system->child_known(n));
    // The page list is empty now, so TearDown would find nothing to delete. The instances are
    // collected through the system's children, all of them before the first is unregistered.
    std::vector<LocalMOI*> keep;
    for (const Asn1Value& n : names) {
        Child* c = tree.system->child_set()->find(n);
        MOIHandle h(c->puid);
        keep.push_back(dynamic_cast<LocalMOI*>(h.oi()));
    }
    for (LocalMOI* m : keep) {
        m->unregister_self();
        delete m;
    }
}

TEST(PageableTable, OnlyTheFirstHundredRecordsCount) {
    // Sized up front, so the pointers put in the table stay valid.
    std::vector<PageableClass> recs(101);
    std::vector<const PageableClass*> table;
    for (int i = 0; i < 101; ++i) {
        recs[i].hint = 10;
        std::snprintf(recs[i].oid, sizeof recs[i].oid, "1.3.6.1.4.1.32473.99.4.%d", i);
        table.push_back(&recs[i]);
    }
    table.push_back(nullptr);
    Debug::able("swap_error", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    ManagedObjectClass::set_pageable_classes(table.data());
    std::string said = testing::internal::GetCapturedStderr();
    Debug::able("swap_error", 0, Debug::ableizer, nullptr);
    // Index 100 is the 101st record, the first one past the limit; index 99 is the last that
    // counts.
    EXPECT_NE(said.find("1.3.6.1.4.1.32473.99.4.100"), std::string::npos) << said;
    ManagedObjectClass last(Oid("1.3.6.1.4.1.32473.99.4.100"), 0);
    ManagedObjectClass in(Oid("1.3.6.1.4.1.32473.99.4.99"), 0);
    EXPECT_EQ(last.is_pageable(), PAGING_OFF);
    EXPECT_EQ(in.is_pageable(), PAGING_ON);
    // No fixture cleans up here, and the table and its records end with this test.
    ManagedObjectClass::set_pageable_classes(nullptr);
}

}  // namespace
