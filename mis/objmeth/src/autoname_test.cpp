// Automatic naming over a real counter store in a temporary directory: the sequences of
// composed classes that list "autoname" or "autogrname", carried on across a reopened
// store (a restart), the wrap, and a counter record that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mis/AutoName.h"
#include "mis/BlobBackingStore.h"
#include "mis/Counter.h"
#include "mis/InitConf.h"
#include "mis/ObjMethMOI.h"
#include "mis/Pxact.h"
#include "om_module.h"
#include "pmi/PMIException.h"
#include "xact_test_support.h"

namespace {

using xact_testing::TempDir;
using xact_testing::in_xact;

// A class of the test module whose only instance secretary is the given one of "VX".
ObjMethMOC* named_class(const char* cls_label, const char* secty) {
    om::load();
    auto* c = dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid(std::string("c.") + cls_label)));
    if (c) return c;
    om::oclass(cls_label, {"vxTop"}, {});
    InfoReferenceArray contain, inst;
    inst.alloc(1);
    inst[0].set("VX", secty);
    std::string impl = std::string(cls_label) + "-impl";
    OCImplRepository::insert(om::D, impl.c_str(), om::oid("i." + impl),
                             InfoReference(om::D, "topAttrSecty"), InfoReference(om::D, "no-act"),
                             contain, inst, 1);
    PMIException frame;
    EXPECT_TRUE(ObjMethMOC::compose_oc(om::oid(std::string("c.") + cls_label), om::oid("i." + impl)))
        << (frame.get() ? frame.get()->reason() : "");
    frame.set(nullptr);
    return dynamic_cast<ObjMethMOC*>(ManagedObjectClass::find_class(om::oid(std::string("c.") + cls_label)));
}

class AutoName : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("VX_DB_SERVER_TYPE");
        BlobBackingStore::set_pagefile_dir(dir.path.c_str());
        for (const char* step : {"Autonaming", "AutoGrnaming"}) {
            InitConf* s = InitConf::find(step);
            ASSERT_NE(s, nullptr) << step;
            ASSERT_TRUE(s->run()) << step;
        }
        plain = named_class("vxAutoNamed", "autoname");
        graphic = named_class("vxAutoGrNamed", "autogrname");
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(graphic, nullptr);
        open();
    }
    void TearDown() override { close(); }
    void open() {
        store = std::make_unique<U32Counter>((dir.path + "/PCounter").c_str(), O_RDWR | O_CREAT,
                                             0640, 0);
        ASSERT_TRUE(store->ok());
        PlatformCounter = store.get();
    }
    void close() {
        PlatformCounter = nullptr;
        store.reset();
    }
    // The next name of the class, "<failed>" when naming fails; the BER identifier
    // octet is checked on the way.
    std::string next(ObjMethMOC* cls) {
        Asn1Value v;
        if (!in_xact([&] { return ObjMethMOC::auto_name(*cls, nullptr, v); })) return "<failed>";
        const Asn1Tag want = cls == plain ? TAG_PRINTSTR : TAG_GRAPHSTR;
        EXPECT_TRUE(v.tag() == want);
        return om::text_of(v);
    }
    TempDir dir;
    PMIException frame;
    std::unique_ptr<U32Counter> store;
    ObjMethMOC* plain = nullptr;
    ObjMethMOC* graphic = nullptr;
};

TEST_F(AutoName, SequencesStartAtZeroCountApartAndGoOnAfterARestart) {
    EXPECT_EQ(next(plain), "AUTO_00000000");
    EXPECT_EQ(next(plain), "AUTO_00000001");
    EXPECT_EQ(next(graphic), "AUTOG_00000000");
    EXPECT_EQ(store->counter(AutoNameInstanceSecty::counter_oid), 2u);  // the next to give
    close();
    open();  // the next run of the server
    EXPECT_EQ(next(plain), "AUTO_00000002");
    EXPECT_EQ(next(graphic), "AUTOG_00000001");
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(AutoName, OverlappingCreatesGetNamesOfTheirOwnThatAreNeverGivenAgain) {
    // A create that is named and then goes on (its transaction open) does not hold the
    // counter: a create that overlaps it is named too, and the name of a create that is
    // rolled back afterwards is not given again.
    auto name_in = [&](const DataUnit& x) {
        SchedContext prev = SchedContext::swtch(SchedContext(x));
        Asn1Value v;
        bool ok = ObjMethMOC::auto_name(*graphic, nullptr, v);
        SchedContext::swtch(prev);
        return ok ? om::text_of(v) : std::string("<failed>");
    };
    DataUnit first = PxactTm::mgr().ap_start();
    DataUnit second = PxactTm::mgr().ap_start();
    EXPECT_EQ(name_in(first), "AUTOG_00000000");
    EXPECT_EQ(name_in(second), "AUTOG_00000001");
    EXPECT_TRUE(PxactTm::mgr().ap_end(second));
    {
        PMIException rolled_back;  // the end reports the roll-back here
        PxactVetoRm veto;          // the first create fails: its work is rolled back
        DataUnit joined = first;
        PxactTm::mgr().rm_join(veto.puid(), joined);
        PxactTm::mgr().ap_end(first);
    }
    EXPECT_EQ(next(graphic), "AUTOG_00000002");
    EXPECT_EQ(store->counter(AutoGrNameInstanceSecty::counter_oid), 3u);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
}

TEST_F(AutoName, CounterRecordsGiveUpperCaseDigitsAndWrapBeforeAllOnes) {
    struct Case {
        U32 stored;
        const char* first;
        const char* second;
        U32 after;
    };
    const Case cases[] = {
        {0x0000FFFFu, "AUTO_0000FFFF", "AUTO_00010000", 0x00010001u},
        {0x0ABCDEF9u, "AUTO_0ABCDEF9", "AUTO_0ABCDEFA", 0x0ABCDEFBu},
        // The record then holds all ones, which reads as no record: the sequence starts
        // again and AUTO_FFFFFFFF is never given.
        {0xFFFFFFFEu, "AUTO_FFFFFFFE", "AUTO_00000000", 1u},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(in_xact([&] { return store->update(AutoNameInstanceSecty::counter_oid, c.stored); }));
        EXPECT_EQ(next(plain), c.first);
        EXPECT_EQ(next(plain), c.second);
        EXPECT_EQ(store->counter(AutoNameInstanceSecty::counter_oid), c.after) << c.first;
    }
    ASSERT_TRUE(in_xact([&] { return store->update(AutoGrNameInstanceSecty::counter_oid, 0xFFFFFFFEu); }));
    EXPECT_EQ(next(graphic), "AUTOG_FFFFFFFE");
    EXPECT_EQ(next(graphic), "AUTOG_00000000");
}

TEST_F(AutoName, AnUnreadableCounterRecordFailsNamingAndIsKept) {
    // Taken for "no record", a damaged record would start the sequence again and hand
    // out names already given.
    const unsigned char bad[3] = {0, 0, 7};
    ASSERT_TRUE(in_xact([&] {
        return store->BaseCounter::update(AutoNameInstanceSecty::counter_oid, BlobDatum(bad, 3));
    }));
    {
        PMIException inner;
        Asn1Value v;
        EXPECT_FALSE(in_xact([&] { return ObjMethMOC::auto_name(*plain, nullptr, v); }));
        EXPECT_NE(static_cast<ExceptionValue>(inner), NoException);
    }
    EXPECT_EQ(store->BaseCounter::counter(AutoNameInstanceSecty::counter_oid).dsize, 3u);
    EXPECT_EQ(next(graphic), "AUTOG_00000000");  // the other sequence is unaffected
}

TEST_F(AutoName, WithoutACounterStoreNamingFails) {
    close();
    PMIException inner;
    Asn1Value v;
    EXPECT_FALSE(ObjMethMOC::auto_name(*plain, nullptr, v));
    EXPECT_EQ(static_cast<ExceptionValue>(inner), InvalidXValue);
    open();
}

}  // namespace
