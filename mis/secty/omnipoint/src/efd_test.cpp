// The automatic names of forwarding discriminators over a real counter store in a
// temporary directory: EFD_AUTO_ and eight upper-case hexadecimal digits from 0, and no
// name once the counter would come round to the value that reads as "no counter".
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mis/BlobBackingStore.h"
#include "mis/Counter.h"
#include "mis/Efd.h"
#include "mis/ObjMethMOI.h"
#include "mis/Repository.h"
#include "om_module.h"
#include "pmi/PMIException.h"
#include "xact_test_support.h"

namespace {

using xact_testing::in_xact;
using xact_testing::TempDir;

// A class of the test module whose only instance secretary is "efd-instance".
ObjMethMOC* efd_named_class() {
    om::load();
    const char* const label = "vxEfdNamed";
    auto* c = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid(std::string("c.") + label)));
    if (c) return c;
    if (!InstanceSectyRepository::retrieve("VX", "efd-instance"))
        InstanceSectyRepository::insert("VX", "efd-instance", Oid("1.3.6.1.2.1.32473.0.25.25"), 0);
    om::oclass(label, {"vxTop"}, {});
    InfoReferenceArray contain, inst;
    inst.alloc(1);
    inst[0].set("VX", "efd-instance");
    OCImplRepository::insert(om::D, "vxEfdNamed-impl", om::oid("i.vxEfdNamed-impl"), InfoReference(om::D, "topAttrSecty"),
                             InfoReference(om::D, "no-act"), contain, inst, 1);
    PMIException frame;
    EXPECT_TRUE(ObjMethMOC::compose_oc(om::oid(std::string("c.") + label), om::oid("i.vxEfdNamed-impl")))
        << (frame.get() ? frame.get()->reason() : "");
    frame.set(nullptr);
    return dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid(std::string("c.") + label)));
}

class EfdNames : public ::testing::Test {
  protected:
    void SetUp() override {
        BlobBackingStore::set_pagefile_dir(dir.path.c_str());
        cls = efd_named_class();
        ASSERT_NE(cls, nullptr);
        store = std::make_unique<U32Counter>((dir.path + "/PCounter").c_str(), O_RDWR | O_CREAT, 0640, 0);
        ASSERT_TRUE(store->ok());
        PlatformCounter = store.get();
    }
    void TearDown() override {
        PlatformCounter = nullptr;
        store.reset();
    }
    std::string next() {
        Asn1Value v;
        PMIException scope;
        if (!in_xact([&] { return ObjMethMOC::auto_name(*cls, nullptr, v); })) return "<failed>";
        EXPECT_TRUE(v.tag() == TAG_GRAPHSTR);
        return om::text_of(v);
    }
    TempDir dir;
    std::unique_ptr<U32Counter> store;
    ObjMethMOC* cls = nullptr;
};

TEST_F(EfdNames, CountFromZeroInUpperCaseHexAndStopBeforeAllOnes) {
    for (int i = 0; i < 10; ++i) next();
    EXPECT_EQ(next(), "EFD_AUTO_0000000A");
    // The last name; after it the counter would hold all ones, which reads as no
    // counter and would start the names again: refused, and refused again.
    ASSERT_TRUE(in_xact([&] { return store->update(efdInstanceSecty::efd_counter_oid, 0xFFFFFFFDu); }));
    EXPECT_EQ(next(), "EFD_AUTO_FFFFFFFD");
    EXPECT_EQ(next(), "<failed>");
    EXPECT_EQ(next(), "<failed>");
    EXPECT_EQ(store->counter(efdInstanceSecty::efd_counter_oid), 0xFFFFFFFEu);
}

}  // namespace
