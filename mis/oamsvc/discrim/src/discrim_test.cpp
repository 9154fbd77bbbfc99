// The discriminator secretary as the owner sees it: the commands it sends, the states it
// loads and stores, and where its sieve stands.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mis/Discrim.h"
#include "sieve_fixture.h"

// This file's cases and helpers, apart from the other files built with it.
namespace discrim_test_cases {

using namespace sieve_test;

namespace {

// The number is not checked, so state(7) can serve as an invalid state.
Asn1Value state(long n) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, n);
    return v;
}

// A discriminator whose owner records every command and whose stored values are kept here.
class Recorded : public DiscrimSieve {
  public:
    // Writes one line for each command. An entry adds its construct, the replacement if there is
    // one, and the flags for log record, access control and all alarms: "change empty-or->A 010"
    // replaces the empty `or` by A with only access control set.
    bool owner_command(const Command& cmd, void* arg) override {
        std::string line = name_of(cmd);
        if (&cmd == &add_to_eds || &cmd == &change_in_eds || &cmd == &delete_from_eds) {
            // The entry belongs to the owner from here on, so it is freed on leaving the block.
            std::unique_ptr<EdsData> d(static_cast<EdsData*>(arg));
            line += " " + which(d->filter);
            if (d->new_filter) line += "->" + which(d->new_filter);
            line += " " + std::to_string(d->log_record_event) + std::to_string(d->access_control_event) +
                    std::to_string(d->all_alarm_records);
        }
        log.push_back(line);
        // The query has its own answer, so a test can refuse events without changing who serves
        // the discriminator.
        return &cmd == &use_eds_check ? use_eds : accept;
    }
    bool stored_read(uint32_t local, Asn1Value& value) override {
        // An attribute never stored yields a null value and still succeeds, which leaves
        // init_discrim with its defaults.
        value = stored[local];
        return true;
    }
    bool stored_write(uint32_t local, const Asn1Value& value) override {
        stored[local] = value;
        return true;
    }
    // Commands are told apart by their address, as the owner does, so they must be compared by
    // reference and never copied.
    static std::string name_of(const Command& c) {
        if (&c == &use_eds_check) return "use_eds_check";
        if (&c == &add_to_eds) return "add";
        if (&c == &change_in_eds) return "change";
        if (&c == &delete_from_eds) return "delete";
        if (&c == &discriminator_match) return "match";
        return "?";
    }
    // Names the constructs of the tests.
    std::string which(const Asn1Value& f) const {
        // Compares encodings, so a construct is recognised whichever value object holds it.
        for (auto& [name, v] : names)
            if (DataUnit(v) == DataUnit(f)) return name;
        return "other";
    }
    // Empties the log as well, so each expectation covers only the commands since the previous
    // call.
    std::string take() {
        std::string s;
        for (auto& l : log) s += (s.empty() ? "" : "; ") + l;
        log.clear();
        return s;
    }
    // The answer to use_eds_check; false means served locally.
    bool use_eds = false;
    // The answer to all other commands, such as an accepted event.
    bool accept = true;
    std::vector<std::string> log;
    std::map<uint32_t, Asn1Value> stored;
    std::map<std::string, Asn1Value> names;
};

// Supplies a fresh discriminator with two constructs, A and B, each accepting events of one class,
// and the names under which the log shows them.
class DiscrimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        define_event_attributes();
        d.names = {{"A", a}, {"B", b}, {"empty-or", or_of({})}};
    }
    bool active() const { return d.is_active(); }
    // Receives the errors the discriminator raises. It is declared before d, so it exists before d
    // is constructed and until after d is gone.
    PMIException frame;
    Asn1Value a = or_of({eq(moc_OID, oc_value(kClassA))});
    Asn1Value b = or_of({eq(moc_OID, oc_value(kClassB))});
    Recorded d;
};

TEST_F(DiscrimTest, LocallyServedStatesMoveTheSieve) {
    EXPECT_FALSE(active());  // a new one starts locked
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, a), 1);
    EXPECT_EQ(d.take(), "use_eds_check");  // asked before the first read
    ASSERT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, state(ADMIN_UNLOCKED)), 1);
    EXPECT_EQ(d.take(), "use_eds_check");
    EXPECT_TRUE(active());
    EXPECT_EQ(OmniSieveQ::p_omni_active_sieve_q->liq(), static_cast<OmniSieveQ*>(&d));
    EXPECT_EQ(DataUnit(d.stored[DiscrimSieve::ADMIN_STATE]), DataUnit(state(ADMIN_UNLOCKED)));

    // Once read, the owner is not asked again.
    Asn1Value v;
    // This read clears init_pending_, which is why the write below sends no question.
    ASSERT_EQ(d.read_attr(DiscrimSieve::ADMIN_STATE, v), 1);
    ASSERT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, state(ADMIN_LOCKED)), 1);
    EXPECT_FALSE(active());
    EXPECT_EQ(d.take(), "");

    // A value that is no state changes nothing.
    for (const Asn1Value& bad : {int_value(TAG_INT, 1), state(7), Asn1Value()}) {
        // Each value fails another check of decode_state: the wrong tag, a number above the
        // highest state, and no value at all.
        EXPECT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, bad), 0);
        EXPECT_EQ(static_cast<ExceptionValue>(frame), ResourceLimXValue);
        // resource_limit raises an error only when none is current, so the old one must go before
        // the next round.
        frame.set(nullptr);
    }
    EXPECT_EQ(d.get_admin_state(), ADMIN_LOCKED);
    EXPECT_EQ(DataUnit(d.stored[DiscrimSieve::ADMIN_STATE]), DataUnit(state(ADMIN_LOCKED)));

    // Replacing the construct of a locked discriminator tells the owner nothing.
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, b), 1);
    EXPECT_EQ(d.take(), "");
}

TEST_F(DiscrimTest, OperationalStateIsTheHeldOne) {
    // Differs from the state set by the constructor, so the read shows which of the two is used.
    d.stored[DiscrimSieve::OPER_STATE] = state(OPER_DISABLED);
    Asn1Value v;
    ASSERT_EQ(d.read_attr(DiscrimSieve::OPER_STATE, v), 1);
    // Held since construction; the stored value is not consulted.
    EXPECT_EQ(DataUnit(v), DataUnit(state(OPER_ENABLED)));
    // Goes to storage only; the state in force does not follow.
    ASSERT_EQ(d.write_attr(DiscrimSieve::OPER_STATE, state(OPER_DISABLED)), 1);
    ASSERT_EQ(d.read_attr(DiscrimSieve::OPER_STATE, v), 1);
    EXPECT_EQ(DataUnit(v), DataUnit(state(OPER_ENABLED)));
    EXPECT_EQ(d.get_oper_state(), OPER_ENABLED);
}

TEST_F(DiscrimTest, FirstReadLoadsTheStoredStates) {
    d.stored[DiscrimSieve::ADMIN_STATE] = state(ADMIN_UNLOCKED);
    d.stored[DiscrimSieve::CONSTRUCT] = a;
    Asn1Value v;
    // One read does both steps: init_discrim loads the unlocked state and moves the sieve, then
    // the construct is fetched and parsed.
    ASSERT_EQ(d.read_attr(DiscrimSieve::CONSTRUCT, v), 1);
    EXPECT_EQ(DataUnit(v), DataUnit(a));
    EXPECT_TRUE(d.cache_ready());
    EXPECT_TRUE(active());
    // Only writes ask use_eds_check, so a discriminator that is merely read sends nothing.
    EXPECT_EQ(d.take(), "");
}

TEST_F(DiscrimTest, PendingAddContinuationRunsInsteadOfAMove) {
    // Static because a lambda used as a plain function cannot capture a local; it is reset below
    // for repeated runs of the test.
    static int ran = 0;
    ran = 0;
    // Adds 1 when both arguments are the same pointer and 100 otherwise, so a total of 1 proves a
    // single run with its own user pointer.
    d.pending_add_cb = Callback([](void* data, void* arg) { ran += data == arg ? 1 : 100; }, &d);
    d.stored[DiscrimSieve::ADMIN_STATE] = state(ADMIN_UNLOCKED);
    Asn1Value v;
    ASSERT_EQ(d.read_attr(DiscrimSieve::ADMIN_STATE, v), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(d.registered());
    EXPECT_TRUE(d.uses_eds());
    EXPECT_FALSE(active());  // stays where it was
    EXPECT_EQ(d.get_admin_state(), ADMIN_UNLOCKED);
}

TEST_F(DiscrimTest, ServedByTheDistributionServer) {
    d.use_eds = true;
    // There is no earlier construct, so this write sends the question and no entry.
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, or_of({})), 1);
    EXPECT_TRUE(d.uses_eds());
    // Unlocking an empty `or` with every flag clear registers nothing.
    ASSERT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, state(ADMIN_UNLOCKED)), 1);
    // One question for each of the two writes. eds_add stopped at the empty `or`, yet the sieve
    // has left the local queues.
    EXPECT_EQ(d.take(), "use_eds_check; use_eds_check");
    EXPECT_TRUE(d.off_local_queues());
    EXPECT_FALSE(active());
    EXPECT_FALSE(d.registered());

    ASSERT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, state(ADMIN_LOCKED)), 1);
    // eds_remove does not depend on registered_, so the delete is sent although nothing was added.
    EXPECT_EQ(d.take(), "use_eds_check; delete empty-or 000");
    // A flag set while off the local queues and not registered adds the entry.
    d.SetAccessControlEvent(1);
    EXPECT_EQ(d.take(), "add empty-or 010");
    d.SetAccessControlEvent(1);  // no change
    EXPECT_EQ(d.take(), "");
    Asn1Value v;
    // Ends the first-use phase; from here on the log holds only entries.
    ASSERT_EQ(d.read_attr(DiscrimSieve::CONSTRUCT, v), 1);

    ASSERT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, state(ADMIN_UNLOCKED)), 1);
    // The access control flag makes the empty `or` worth registering. Unlocking sends the add
    // whether or not an entry is already registered.
    EXPECT_EQ(d.take(), "add empty-or 010");
    // Construct changes, as the distribution server hears of them.
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, a), 1);
    // Registered and unlocked, with a different construct: the entry carries both the old and the
    // new one.
    EXPECT_EQ(d.take(), "change empty-or->A 010");
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, a), 1);
    EXPECT_EQ(d.take(), "change A 010");  // the same again: only the old one
    // Flags of a registered entry.
    int sieves = OmniSieveQ::logRecordEventSieves;
    d.SetLogRecordEvent(1);
    // flag_changed passes a null new construct, so the entry names A alone with its new flags.
    EXPECT_EQ(d.take(), "change A 110");
    EXPECT_EQ(OmniSieveQ::logRecordEventSieves, sieves + 1);
    d.SetAllAlarmRecords(1);
    EXPECT_EQ(d.take(), "change A 111");
    d.SetLogRecordEvent(0);
    EXPECT_EQ(d.take(), "change A 011");
    EXPECT_EQ(OmniSieveQ::logRecordEventSieves, sieves);

    ASSERT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, state(ADMIN_LOCKED)), 1);
    EXPECT_EQ(d.take(), "delete A 011");
    EXPECT_FALSE(d.registered());
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, b), 1);  // locked: nothing
    // Unlike the construct changes above, this one stops at the locked check in eds_change.
    EXPECT_EQ(d.take(), "");
    EXPECT_FALSE(active());
}

TEST_F(DiscrimTest, ReplacedConstructOfAnUnlockedUnregisteredDiscriminatorIsAdded) {
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, a), 1);
    ASSERT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, state(ADMIN_UNLOCKED)), 1);
    // Drops the questions sent by the two preparing writes.
    d.take();
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, b), 1);
    // The sieve was unlocked on the local queues and never registered. eds_change looks only at
    // the lock and registered_, so the replacement goes out as an addition of B.
    EXPECT_EQ(d.take(), "use_eds_check; add B 000");
    EXPECT_TRUE(d.registered());
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, a), 1);
    // Now registered, so the next replacement is a change from B to A.
    EXPECT_EQ(d.take(), "use_eds_check; change B->A 000");
}

TEST_F(DiscrimTest, AcceptedEventsGoToTheOwner) {
    ASSERT_EQ(d.write_attr(DiscrimSieve::CONSTRUCT, a), 1);
    ASSERT_EQ(d.write_attr(DiscrimSieve::ADMIN_STATE, state(ADMIN_UNLOCKED)), 1);
    d.take();
    std::unique_ptr<EventReq, MessageDeleter> ev(event(kClassA, kTestNotif));
    // Only its address matters: it stands in for a notification and is never read as one.
    int dummy;
    EXPECT_EQ(d.check_sieve(ev.get(), reinterpret_cast<NotificationRepository*>(&dummy)), 1);
    EXPECT_EQ(d.take(), "match");
    EXPECT_EQ(d.last_notif(), &dummy);
    std::unique_ptr<EventReq, MessageDeleter> other(event(kClassB, kTestNotif));
    EXPECT_EQ(d.check_sieve(other.get(), nullptr), 0);
    EXPECT_EQ(d.take(), "");
    d.accept = false;
    // The filter still matches, but the owner refuses the event; deliver_event turns that into 0
    // and a resource-limit error.
    EXPECT_EQ(d.check_sieve(ev.get(), nullptr), 0);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), ResourceLimXValue);
}

TEST(DiscrimStartup, EntersTheThreeSecretaryDefinitions) {
    PMIException frame;
    ASSERT_EQ(discriminator_init(nullptr), 1) << (frame.get() ? frame.get()->reason() : "");
    struct Row {
        const char* label;
        const char* oid;
        // The number of attributes expected both as inputs and in the single output entry.
        uint32_t handled;
    };
    const Row rows[] = {{"discrim-attr", "1.3.6.1.2.1.32473.0.10.5022.3", 3},
                        {"discrimId-attr", "1.3.6.1.2.1.32473.0.10.5022.5", 1},
                        {"logId-attr", "1.3.6.1.2.1.32473.0.10.5022.7", 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        AttrSectyRepository* def = AttrSectyRepository::retrieve("VX", r.label);
        ASSERT_NE(def, nullptr);
        EXPECT_TRUE(def->oid_value() == Oid(r.oid));
        EXPECT_EQ(def->input_list.size, r.handled);
        ASSERT_EQ(def->output_list.size, 1u);
        EXPECT_EQ(def->output_list[0].secty.label(), "persist-attr");
        EXPECT_EQ(def->output_list[0].attrs.size, r.handled);
        // The factory comes from the static registry objects, not from discriminator_init; both
        // must use the same identifier.
        EXPECT_NE(AttrSectyRegistry::find(Oid(r.oid)), nullptr);
    }
    EXPECT_EQ(discriminator_init(nullptr), 1);  // again: nothing more
}

}  // namespace

}  // namespace discrim_test_cases
