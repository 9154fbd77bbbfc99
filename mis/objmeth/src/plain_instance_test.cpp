// A composed class without instance secretaries: its instances are plain object-method
// instances with identities from the platform's counter store, initialised by writing
// every attribute the create request gives before storing any.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mis/BlobBackingStore.h"
#include "mis/Counter.h"
#include "mis/ObjMethMOI.h"
#include "mis/OidBlob.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/PMIException.h"
#include "xact_test_support.h"

namespace {

using xact_testing::TempDir;

// Runs the create path of a composed class end to end: SetUp builds fresh platform stores in a
// temporary directory, composes the class if need be, and plants a naming tree for the instances
// to hang under. The tests then call the static entry points of ObjMethMOC and judge them by the
// log that the test secretaries write, by the tree and by the exception left in the frame. The
// stores are renewed for each test, while the class stays registered for the whole process.
class PlainInstances : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("VX_DB_SERVER_TYPE");
        std::string dbm = dir.path + "/DBM";
        BlobBackingStore::set_pagefile_dir(dbm.c_str());
        set_sys_dbm_dir(dbm.c_str());
        LocalMOI::reset_identity_state();
        ASSERT_TRUE(oam_open_platform_stores());
        om::load();
        // The class registry outlives a test, so a later test in the same process finds the class
        // here and must not compose it again.
        cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c.vxPlain")));
        if (!cls) {
            om::oclass("vxPlain", {"vxTop"}, {});
            om::impl("vxPlain-impl", "topAttrSecty", "no-act");
            ASSERT_TRUE(ObjMethMOC::compose_oc(om::oid("c.vxPlain"), om::oid("i.vxPlain-impl")));
            cls = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid("c.vxPlain")));
        }
        tree = std::make_unique<OamTree>();
        // Cleared last, so that the log a test takes holds only its own operations.
        om::log().clear();
    }
    void TearDown() override {
        // The tree goes first, while the counter and the data store it was built over still exist.
        tree.reset();
        delete PlatformCounter;
        PlatformCounter = nullptr;
        if (PlatformData) OidDBMHandle::release(PlatformData);
        PlatformData = nullptr;
    }
    // Declared first and so destroyed last, after the tree and the frame.
    TempDir dir;
    PMIException frame;
    ObjMethMOC* cls = nullptr;
    std::unique_ptr<OamTree> tree;
};

TEST_F(PlainInstances, CreationWritesEveryGivenAttributeBeforeStoringAny) {
    CreateReqParams params;
    // One slot per class attribute, by its position in the class. Only 1 and 3 get a value, so
    // just these two may show up in the log.
    params.attr_status.resize(cls->attrs.count);
    params.attr_status[1].val = om::text("nb");
    params.attr_status[3].val = om::text("allo");
    ObjMethCreate cr;
    cr.cls = cls;
    cr.params = &params;
    cr.ava = OamTree::name_ava("plain");
    cr.superior = PuidImpl(tree->system->puid());
    LookupData ld;
    LocalMOI* m = ObjMethMOC::new_instance(cr, ld);
    ASSERT_NE(m, nullptr) << (frame.get() ? frame.get()->reason() : "");
    EXPECT_NE(dynamic_cast<ObjMethMOI*>(m), nullptr);
    EXPECT_EQ(om::take_log(),
              "write topAttrSecty 1; write topAttrSecty 3; store topAttrSecty 1; "
              "store topAttrSecty 3");
    EXPECT_EQ(ld.type, LOOKUP_LOCAL);
    EXPECT_EQ(ld.local.oi(), m);
    EXPECT_TRUE(tree->system->child_known(OamTree::name_ava("plain")));
    Asn1Value v;
    const AttributeInfo& ai = cls->attrs.elems[3];
    ai.afs.read(m, ai, v);
    EXPECT_EQ(om::text_of(v), "allo");

    // The same name again: registration fails, the half-made instance is deleted and
    // the failure reaches the requester.
    LookupData again;
    EXPECT_EQ(ObjMethMOC::new_instance(cr, again), nullptr);
    EXPECT_NE(cur_except, NoException);
    frame.set(nullptr);

    // delete_instance does not free the object, hence the separate delete that follows.
    EXPECT_TRUE(ObjMethMOC::delete_instance(m, nullptr, DEL_CMIS));
    delete m;
}

TEST_F(PlainInstances, WithoutInstanceSecretariesNothingIsNamedOrRenewed) {
    Asn1Value name;
    EXPECT_FALSE(ObjMethMOC::auto_name(*cls, nullptr, name));
    ASSERT_NE(frame.get(), nullptr);
    EXPECT_EQ(frame.get()->type(), InvalidXValue);
    frame.set(nullptr);
    LookupData ld;
    EXPECT_EQ(ObjMethMOC::renew_instance(om::oid("c.vxPlain"), Oid(), om::text("k"),
                                         *tree->system, ld),
              nullptr);
    EXPECT_EQ(ObjMethMOC::is_pageable(om::oid("c.vxPlain")), PAGING_OFF);
    EXPECT_EQ(ObjMethMOC::is_pageable(Oid("1.3.6.1.4.1.32473.77.2.9999")), PAGING_OFF);
}

}  // namespace
