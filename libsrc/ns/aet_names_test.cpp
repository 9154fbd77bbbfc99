// The AETNames handle over the request client, against the recording fake server.
#include <gtest/gtest.h>

#include <cstring>

#include "ns_test_support.h"

using namespace nstest;

namespace {

const char* kNsTitle = "1.3.6.1.4.1.32473.2.2.2.14.192.168.7.12.3.0.3.0";

bool local_resolver(const char*, unsigned char ip[4]) {
    const unsigned char a[4] = {192, 168, 7, 12};
    std::memcpy(ip, a, 4);
    return true;
}

class NsNames : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_cache();
        saved_ = AET_names_handle;
        AET_names_handle = nullptr;
        AETGlobals::set_host_resolver(&local_resolver);
        // The name server's seed entry: its own title on this host.
        sap.store.put(Oid(kNsTitle), 0, entry_data("{,,,127.0.0.1:5581}"));
    }
    void TearDown() override {
        restore_names_handle(saved_);
        AETGlobals::set_host_resolver(nullptr);
        reset_cache();
    }
    FakeNsSAP sap;
    AETNames* saved_ = nullptr;
};

TEST_F(NsNames, InitLearnsTheVersionAndTheServersAddressFromTheNameService) {
    AETNames names;
    ASSERT_NE(AET_names_handle, nullptr);
    EXPECT_NE(AET_names_handle, &names);  // the process-wide handle is a second one
    EXPECT_EQ(AET_names_handle->p_aet_impl, nullptr);
    ASSERT_TRUE(names.init(&sap));
    EXPECT_EQ(AET_names_handle->p_aet_impl, names.p_aet_impl);
    EXPECT_TRUE(names.init(&sap));
    // One list by the final arcs 2.40.3.0, one get of the server's own title.
    ASSERT_GE(sap.sent.size(), 2u);
    EXPECT_EQ(hex(sap.sent[0].info), hex(ns_wire::list_info(Oid("2.40.3.0"), AETNames::final_substring)));
    EXPECT_EQ(hex(sap.sent[1].info), hex(ns_wire::title_info(Oid(kNsTitle))));
    EXPECT_STREQ(AETGlobals::vx_version.data(), "3.0");
    EXPECT_EQ(AETGlobals::vx_ns_addr_by_psaddr.aclass, 3);
    EXPECT_EQ(AETGlobals::vx_ns_addr_by_psaddr.atag, 2);
    EXPECT_EQ(AETGlobals::get_register_id(AETGlobals::AET_SER_NS), 3);

    // A later handle shares the implementation: its cached look-up sends nothing.
    AETNames later;
    EXPECT_EQ(later.p_aet_impl, names.p_aet_impl);
    size_t before = sap.sent.size();
    AETNames::NS_Result match = 0;
    Address addr;
    ASSERT_TRUE(later.get_aetitle(Oid(kNsTitle), match, addr));
    EXPECT_EQ(match, AETNames::NS_FOUND);
    EXPECT_EQ(addr, Address(3, 8, DataUnit("{,,,127.0.0.1:5581}")));
    EXPECT_EQ(sap.sent.size(), before);
    names.p_aet_impl = later.p_aet_impl = nullptr;
}

TEST_F(NsNames, FalseAnswersAreReturnedOrThrownByForm) {
    AETNames names;
    DUArray none;
    AETNames::NS_Result result = 5;
    // Unbound: false, stores report -4, nothing throws.
    EXPECT_FALSE(names.set_aetitle(Oid(kNsTitle), result, DataUnit("x"), 0));
    EXPECT_EQ(result, AETNames::NS_ERROR);
    result = 5;
    EXPECT_FALSE(names.add_aetitle(oid_value(Oid(kNsTitle)), result, Address(), Address(), none, 0));
    EXPECT_EQ(result, AETNames::NS_ERROR);
    DataUnit data;
    EXPECT_FALSE(names.get_aetitle(oid_value(Oid(kNsTitle)), result, data));
    EXPECT_FALSE(names.set_property(DataUnit("k"), DataUnit("YES")));

    ASSERT_TRUE(names.init(&sap));
    const Oid t("1.3.6.1.4.1.32473.2.2.2.14.192.168.7.12.3.0.16.0");
    const Address ent(3, 8, DataUnit("{,,,d:7}"));
    // Add of a new title, then of the same title again: -9 and ProcessFailX in every form.
    ASSERT_TRUE(names.add_aetitle(t, result, ent, Address(), none, 2));
    EXPECT_EQ(result, AETNames::NS_SUCCESS);
    EXPECT_EQ(thrown([&] { names.add_aetitle(t, result, DataUnit("x"), 0); }), ProcessFailXValue);
    EXPECT_EQ(result, AETNames::NS_EXISTS);
    EXPECT_EQ(thrown([&] { names.add_aetitle(oid_value(t), result, ent, Address(), none, 0); }),
              ProcessFailXValue);
    // A refusal with an unexpected code: NoSuchX from the implementation.
    sap.script.push_back({int_value(7)});
    EXPECT_EQ(thrown([&] { names.set_aetitle(oid_value(t), result, DataUnit("x"), 0); }), NoSuchXValue);
    // Look-ups by value: not found is an answer, no reply value an exception.
    AETNames::NS_Result match = 0;
    const Oid absent("1.3.6.1.4.1.32473.2.2.2.14.192.168.7.12.3.0.17.0");
    EXPECT_TRUE(names.get_aetitle(oid_value(absent), match, data));
    EXPECT_EQ(match, AETNames::NS_NOT_FOUND);
    sap.script.push_back({std::nullopt});
    Address addr;
    EXPECT_EQ(thrown([&] { names.get_aetitle(static_cast<DataUnit>(oid_value(absent)), match, addr); }),
              ProcessFailXValue);
    // A title value that is not an OBJECT IDENTIFIER deletes the empty title.
    EXPECT_TRUE(names.delete_aetitle(int_value(3), match));
    EXPECT_EQ(match, AETNames::NS_NOT_FOUND);
    EXPECT_EQ(hex(sap.sent.back().info), hex(ns_wire::title_info(Oid())));
    // A list without a type matches the beginning of the titles.
    OidArray titles;
    ASSERT_TRUE(names.list_aetitles(Oid("1.3.6.1.4.1.32473.2.2.2.14.192"), match, titles));
    EXPECT_EQ(titles.size, 2u);
    names.p_aet_impl = nullptr;
}

TEST_F(NsNames, PreCachingAllTitlesAnswersMissesLocally) {
    AETNames names;
    ASSERT_TRUE(names.init(&sap));
    Asn1Value oi = instance(2, 3);
    const Oid t("1.3.6.1.4.1.32473.2.2.2.14.192.168.7.12.3.0.18.0");
    sap.store.put(t, 0, entry_data("{,,,agent:9}", "{,,,mpa:10}", oi));
    AETNames::NS_Result match = 0;
    OidArray titles;
    ASSERT_TRUE(names.list_aetitles(Oid(), match, titles));
    for (const Oid& title : titles) {
        DataUnit d;
        ASSERT_TRUE(names.get_aetitle(title, match, d));
    }
    EXPECT_TRUE(names.set_property(DataUnit("PRE_CACHE_ALL_TITLES"), DataUnit("YES")));
    size_t before = sap.sent.size();
    DataUnit d;
    EXPECT_TRUE(names.get_aetitle(Oid("1.3.6.1.4.1.32473.2.2.2.14.192.168.7.12.3.0.19.0"), match, d));
    EXPECT_EQ(match, AETNames::NS_NOT_FOUND);
    EXPECT_EQ(sap.sent.size(), before);
    // The agent's addresses by its object instance.
    Address ent, mpa;
    AETCache* unused = nullptr;
    ASSERT_TRUE(names.get_aetitle_by_oi(oi, ent, unused, &mpa));
    EXPECT_EQ(ent, Address(3, 8, DataUnit("{,,,agent:9}")));
    EXPECT_EQ(mpa, Address(3, 8, DataUnit("{,,,mpa:10}")));
    EXPECT_FALSE(names.get_aetitle_by_oi(instance(2, 2), ent, unused));
    names.p_aet_impl = nullptr;
}

}  // namespace
