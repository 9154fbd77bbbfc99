// The event distribution entries of the stand-in: what the add, change and delete messages
// do to them, the bound, which destinations take an event, and the switch to a backup.
#include <gtest/gtest.h>

#include <ctime>

#include "mis/EdsMsg.h"
#include "mis/EdsSchedule.h"
#include "mis_eds.h"
#include "mis_names.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_eds_test_cases {

using namespace mis;

namespace {

Asn1Value seq_of(std::initializer_list<Asn1Value> items, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

std::string title(const char* oid) {
    return ber(oid_value(TAG_OID, oid));
}

Address dest(const char* oid) {
    std::string b = title(oid);
    return Address(3, 4, DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy());
}

Asn1Value efd(const char* name) {
    return seq_of({rdn("2.9.3.2.7.1", text_value(name))}, TAG_CONT(2));
}

const Asn1Value kNone;
Asn1Value and_all() {
    return seq_of({}, TAG_CONT(9));
}
Asn1Value or_none() {
    return seq_of({}, TAG_CONT(10));
}
Asn1Value user_flags(long f) {
    return seq_of({int_value(f), text_value("root")});
}

using Built = std::unique_ptr<ActionReq, MessageDeleter>;
Built own(Message* m) {
    return Built(static_cast<ActionReq*>(m));
}

Built add(const Asn1Value& name, const char* to, const Asn1Value& filter, const Asn1Value& duration = kNone,
          const Asn1Value& backups = kNone, long flags = 5, long gateway = 1) {
    Message* m = nullptr;
    EXPECT_TRUE(EDSMessageIf::build_add_message(m, filter, user_flags(flags), dest(to), enum_value(gateway), duration,
                                                kNone, kNone, backups, name, kNone));
    return own(m);
}

Built change(const Asn1Value& name, const char* to, const Asn1Value& old_filter, const Asn1Value& new_filter,
             const Asn1Value& duration = kNone) {
    Message* m = nullptr;
    EXPECT_TRUE(EDSMessageIf::build_change_message(m, old_filter, new_filter, user_flags(5), dest(to), duration, kNone,
                                                   kNone, kNone, name));
    return own(m);
}

Built del(const Asn1Value& name, const char* to) {
    Message* m = nullptr;
    EXPECT_TRUE(EDSMessageIf::build_delete_message(m, kNone, user_flags(5), dest(to), name));
    return own(m);
}

// Every event: the filters in these cases need no field of it.
const ValueOf kNoFields = [](const Oid&) { return Asn1Value(); };
const TypeOf kNoTypes = [](const Oid&, bool& is_set) {
    is_set = false;
    return Asn1Type();
};

time_t g_now = 0;
time_t fixed_clock() {
    return g_now;
}

}  // namespace

TEST(MisEdsTable, AddChangeDelete) {
    EdsTable t;
    std::string why;
    // One add per destination; the same key again replaces its entry.
    ASSERT_TRUE(t.apply(*add(efd("a"), "1.2.840.10", and_all()), why)) << why;
    ASSERT_TRUE(t.apply(*add(efd("a"), "1.2.840.10", or_none()), why)) << why;
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(ber(t.find(ber(efd("a")), title("1.2.840.10"))->filter), ber(or_none()));
    for (const char* d : {"1.2.840.11", "1.2.840.12", "1.2.840.13"}) ASSERT_TRUE(t.apply(*add(efd("b"), d, and_all()), why));
    EXPECT_EQ(t.size(), 4u);
    // Flags and gateway are shown as recorded.
    EXPECT_NE(t.describe().find("entry a efd " + hex(ber(efd("a"))) + " target " + hex(title("1.2.840.10"))),
              std::string::npos)
        << t.describe();
    EXPECT_NE(t.describe().find("flags 5 gateway 1"), std::string::npos) << t.describe();
    // A change of filter: the new one of the pair; a change without one keeps the filter.
    ASSERT_TRUE(t.apply(*change(efd("a"), "1.2.840.10", kNone, and_all()), why)) << why;
    EXPECT_EQ(ber(t.find(ber(efd("a")), title("1.2.840.10"))->filter), ber(and_all()));
    Asn1Value dur = seq_of({text_value("20260101000000", TAG_GENTIME), text_value("20270101000000", TAG_GENTIME)});
    ASSERT_TRUE(t.apply(*change(efd("a"), "1.2.840.10", or_none(), kNone, dur), why)) << why;
    const EdsEntry* a = t.find(ber(efd("a")), title("1.2.840.10"));
    EXPECT_EQ(ber(a->filter), ber(and_all()));
    EXPECT_TRUE(a->duration);
    // A destination change: delete the old address, add the new ones.
    ASSERT_TRUE(t.apply(*del(efd("b"), "1.2.840.11"), why)) << why;
    EXPECT_EQ(t.size(), 3u);
    EXPECT_FALSE(t.find(ber(efd("b")), title("1.2.840.11")));
    // Refused, nothing changed: no such entry, another action, malformed information.
    const long refused = t.refused;
    EXPECT_FALSE(t.apply(*del(efd("b"), "1.2.840.11"), why));
    EXPECT_FALSE(t.apply(*change(efd("zz"), "1.2.840.10", kNone, and_all()), why));
    Built other = add(efd("c"), "1.2.840.14", and_all());
    other->action_type = oid_value(TAG_CONT(2), "1.3.6.1.4.1.32473.2.2.2.1.105.1.9");
    EXPECT_FALSE(t.apply(*other, why));
    Built broken = add(efd("c"), "1.2.840.14", and_all());
    broken->action_info = seq_of({seq_of({int_value(3)})});
    EXPECT_FALSE(t.apply(*broken, why));
    Built bad_backups = add(efd("c"), "1.2.840.14", and_all(), kNone, oid_value(TAG_OID, "1.2.840.20"));
    {
        // A [94] list whose entry is no address.
        Asn1Value bad = seq_of({int_value(7)}, TAG_CONT(94));
        Message* m = nullptr;
        ASSERT_TRUE(EDSMessageIf::build_add_message(m, and_all(), kNone, dest("1.2.840.14"), enum_value(0), kNone,
                                                    kNone, kNone, bad, efd("c"), kNone));
        bad_backups = own(m);
    }
    EXPECT_FALSE(t.apply(*bad_backups, why));
    EXPECT_EQ(t.refused, refused + 5);
    EXPECT_EQ(t.size(), 3u);
}

TEST(MisEdsTable, EntriesAreBounded) {
    EdsTable t;
    std::string why;
    for (size_t i = 0; i < EdsTable::kMaxEntries; ++i) {
        std::string d = "1.2.840.1." + std::to_string(i);
        ASSERT_TRUE(t.apply(*add(efd("a"), d.c_str(), kNone), why)) << i << why;
    }
    EXPECT_FALSE(t.apply(*add(efd("b"), "1.2.840.2", kNone), why));
    EXPECT_EQ(why, "entry table full");
    // Replacing an entry still works at the bound.
    EXPECT_TRUE(t.apply(*add(efd("a"), "1.2.840.1.0", and_all()), why));
    EXPECT_EQ(t.size(), EdsTable::kMaxEntries);
}

// Destinations that take an event: filter and schedule, then the active destination.
TEST(MisEdsTable, TakersFollowFilterAndSchedule) {
    EdsClock old = eds_set_clock(fixed_clock);
    struct tm when {};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 14;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    g_now = mktime(&when);
    EdsTable t;
    std::string why;
    Asn1Value past = seq_of({text_value("20000101000000", TAG_GENTIME), text_value("20010101000000", TAG_GENTIME)});
    Asn1Value open = seq_of({text_value("20000101000000", TAG_GENTIME), text_value("20300101000000", TAG_GENTIME)});
    ASSERT_TRUE(t.apply(*add(efd("all"), "1.2.840.10", and_all()), why));
    ASSERT_TRUE(t.apply(*add(efd("none"), "1.2.840.11", or_none()), why));
    ASSERT_TRUE(t.apply(*add(efd("nofilter"), "1.2.840.12", kNone), why));
    ASSERT_TRUE(t.apply(*add(efd("past"), "1.2.840.13", and_all(), past), why));
    ASSERT_TRUE(t.apply(*add(efd("open"), "1.2.840.14", and_all(), open), why));
    std::set<std::string> want = {title("1.2.840.10"), title("1.2.840.12"), title("1.2.840.14")};
    EXPECT_EQ(t.takers(kNoFields, kNoTypes), want);
    EXPECT_EQ(t.unavailable_skips, 1);
    // The window of "past" opened: a change of its duration.
    ASSERT_TRUE(t.apply(*change(efd("past"), "1.2.840.13", kNone, kNone, open), why));
    want.insert(title("1.2.840.13"));
    EXPECT_EQ(t.takers(kNoFields, kNoTypes), want);
    // The clock past the stop of "open": its entries hold back.
    when.tm_year = 2031 - 1900;
    g_now = mktime(&when);
    EXPECT_EQ(t.takers(kNoFields, kNoTypes), (std::set<std::string>{title("1.2.840.10"), title("1.2.840.12")}));
    eds_set_clock(old);
}

TEST(MisEdsTable, SwitchToBackupGivesTheReport) {
    EdsTable t;
    std::string why;
    Asn1Value backups = seq_of({oid_value(TAG_OID, "1.2.840.20"), oid_value(TAG_OID, "1.2.840.21")});
    ASSERT_TRUE(t.apply(*add(efd("sw"), "1.2.840.10", and_all(), kNone, backups), why)) << why;
    ASSERT_TRUE(t.apply(*add(efd("sw"), "1.2.840.11", and_all(), kNone, backups), why)) << why;
    ASSERT_TRUE(t.apply(*add(efd("other"), "1.2.840.12", and_all()), why)) << why;
    MessagePtr report;
    EXPECT_FALSE(t.switch_backup("sw", 3, report, why));
    EXPECT_FALSE(t.switch_backup("nobody", 1, report, why));
    EXPECT_FALSE(t.switch_backup("other", 1, report, why));
    ASSERT_TRUE(t.switch_backup("sw", 2, report, why)) << why;
    // Both entries of the discriminator now go to backup 2.
    EXPECT_EQ(t.takers(kNoFields, kNoTypes), (std::set<std::string>{title("1.2.840.21"), title("1.2.840.12")}));
    ASSERT_TRUE(report);
    auto& e = static_cast<EventReq&>(*report);
    EXPECT_EQ(ber(e.oc), ber(oid_value(TAG_CONT(0), "2.9.3.2.3.4")));
    EXPECT_EQ(ber(e.oi), ber(efd("sw")));
    EXPECT_EQ(ber(e.event_type), ber(oid_value(TAG_CONT(6), "1.3.6.1.4.1.32473.2.2.2.1.105.10.1")));
    Asn1Value id = oid_value(TAG_CONT(0), "2.9.3.2.7.49"), oldw, neww;
    oldw.make_explicit_tagged(TAG_CONT(1), oid_value(TAG_OID, "1.2.840.10"), 0);
    neww.make_explicit_tagged(TAG_CONT(2), oid_value(TAG_OID, "1.2.840.21"), 0);
    Asn1Value info = seq_of({enum_value(1), seq_of({id}, TAG_CONT(1)), seq_of({seq_of({id, oldw, neww})}, TAG_SET)});
    EXPECT_EQ(hex(ber(e.event_info)), hex(ber(info)));
    // By the hex of the name, back to backup 1: the old destination is the active one.
    ASSERT_TRUE(t.switch_backup(hex(ber(efd("sw"))), 1, report, why)) << why;
    Asn1Value c, defs, def, w, inner;
    auto& e2 = static_cast<EventReq&>(*report);
    e2.event_info.first_component(c);
    e2.event_info.next_component(c, c);
    e2.event_info.next_component(c, defs);
    defs.first_component(def);
    def.first_component(w);
    def.next_component(w, w);
    w.first_component(inner);
    EXPECT_EQ(ber(inner), title("1.2.840.21"));
}

}  // namespace mis_eds_test_cases
