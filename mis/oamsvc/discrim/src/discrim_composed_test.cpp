// The discriminator secretary inside a class composed with the framework: the X.721
// discriminator attributes reach it through the class's attribute secretary tree, its
// commands reach the instance, its values go to the storage secretary below it and come
// back in a new instance of the same identity.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discrim_holder.h"
#include "mis/Discrim.h"
#include "mis/ZuzVxm.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/PMIException.h"
#include "sieve_fixture.h"

using namespace sieve_test;

namespace {

const char* const kDiscrimAttrs[] = {"discriminatorConstruct", "administrativeState",
                                     "operationalState"};

// An instance that records the secretary's commands; add, change and delete give it their
// entries, which it drops.
class Owner : public ObjMethMOI {
  public:
    using ObjMethMOI::ObjMethMOI;
    bool invoke_moi(void*, const Command& cmd, void* arg) override {
        if (&cmd == &add_to_eds || &cmd == &change_in_eds || &cmd == &delete_from_eds)
            delete static_cast<EdsData*>(arg);
        log.push_back(&cmd == &discriminator_match ? "match"
                      : &cmd == &use_eds_check     ? "use_eds_check"
                                                   : "eds");
        return &cmd != &use_eds_check;  // served here, not by the distribution server
    }
    std::vector<std::string> log;
};

// The class "vxSieveHolder": top's attributes and the three discriminator attributes,
// the latter through "discrim-attr" to rows that outlive the instance.
ObjMethMOC* compose_holder() {
    discrimtest::RowSecty::shared_rows() = true;
    return discrimtest::compose_holder("vxSieveHolder", false);
}

Asn1Value state(long n) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, n);
    return v;
}

TEST(DiscrimComposed, WritesMoveAndReshapeTheSieveAndTheValuesComeBack) {
    define_event_attributes();
    ObjMethMOC* cls = compose_holder();
    ASSERT_NE(cls, nullptr);
    OamTree tree;
    LocalMOIPuid id = om::next_puid();
    auto make = [&] {
        return std::make_unique<Owner>(*cls, Asn1Value(), OamTree::name_ava("sieve"), tree.system->puid(), Oid(),
                                       *cls, DataUnit(), id);
    };
    const AttributeInfo* infos[3];
    for (int i = 0; i < 3; ++i) {
        infos[i] = cls->attrs.lookup(Oid(i == 0 ? "2.9.3.2.7.56" : i == 1 ? "2.9.3.2.7.31" : "2.9.3.2.7.35"));
        ASSERT_NE(infos[i], nullptr) << kDiscrimAttrs[i];
    }
    auto attr = [&](int i) -> const AttributeInfo& { return *infos[i]; };
    const Asn1Value a = or_of({eq(moc_OID, oc_value(kClassA))});
    const Asn1Value b = or_of({eq(moc_OID, oc_value(kClassB))});

    std::unique_ptr<Owner> moi = make();
    PMIException frame;
    // Each write through the class, then an event of class A and one of class B offered
    // to the active sieves: which of them reached the instance.
    struct Step {
        int attr;  // 0 construct, 1 administrativeState
        Asn1Value value;
        const char* matched;  // "A", "B", "AB" or ""
    } steps[] = {
        {0, a, ""},                          // a new one is locked
        {1, state(ADMIN_UNLOCKED), "A"},     // unlocked: on the active queue
        {0, b, "B"},                         // a new construct, new acceptance
        {0, or_of({}), ""},                  // empty `or`: nothing
        {0, and_of({}), "AB"},               // empty `and`: everything
        {1, state(ADMIN_LOCKED), ""},        // locked: off the queue
        {1, state(ADMIN_UNLOCKED), "AB"},
        {0, a, "A"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "attribute " << s.attr << " -> " << s.matched);
        const AttributeInfo& ai = attr(s.attr);
        ai.afs.write(moi.get(), ai, s.value);
        ASSERT_EQ(cur_except, NoException) << frame.get()->reason();
        moi->log.clear();
        std::string matched;
        for (auto [cls_oid, name] : {std::pair{kClassA, "A"}, std::pair{kClassB, "B"}}) {
            std::unique_ptr<EventReq, MessageDeleter> ev(event(cls_oid, kTestNotif));
            size_t before = moi->log.size();
            offer_to_active_sieves(ev.get(), nullptr, discrim_info, "", "");
            if (moi->log.size() > before && moi->log.back() == "match") matched += name;
        }
        EXPECT_EQ(matched, s.matched);
    }
    EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);

    // The instance goes; one of the same identity reads the stored values back and stands
    // on the active queue again with the stored construct.
    moi.reset();
    std::unique_ptr<Owner> again = make();
    Asn1Value v;
    attr(0).afs.read(again.get(), attr(0), v);
    EXPECT_TRUE(DataUnit(v) == DataUnit(a)) << "construct";
    attr(1).afs.read(again.get(), attr(1), v);
    EXPECT_TRUE(DataUnit(v) == DataUnit(state(ADMIN_UNLOCKED))) << "administrativeState";
    std::unique_ptr<EventReq, MessageDeleter> ev(event(kClassA, kTestNotif));
    EXPECT_EQ(offer_to_active_sieves(ev.get(), nullptr, discrim_info, "", ""), 1);
    EXPECT_EQ(again->log, std::vector<std::string>{"match"});
    again.reset();
    std::unique_ptr<EventReq, MessageDeleter> after(event(kClassA, kTestNotif));
    EXPECT_EQ(offer_to_active_sieves(after.get(), nullptr, discrim_info, "", ""), 0) << "gone with its instance";
}

}  // namespace
