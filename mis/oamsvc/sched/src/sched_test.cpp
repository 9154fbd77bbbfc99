// The schedule and destination secretaries as their owner sees them: availability on a
// replaced clock, what a store refuses, and the changes the owner is told of.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eds_clock_fixture.h"
#include "eds_test_values.h"
#include "mis/Discrim.h"
#include "mis/EdsSchedule.h"
#include "mis/Sched.h"
#include "pmi/PMIException.h"

namespace {

using namespace edstest;

Asn1Value gt(const char* s) {
    return gentime(s);
}
// A week mask of one entry: the day bits and one interval.
Asn1Value week(unsigned char days, long h1, long m1, long h2, long m2) {
    return seq({week_entry(days, seq({interval(h1, m1, h2, m2)}))}, TAG_SET);
}
Asn1Value empty_week() {
    return seq({}, TAG_SET);
}

// "NULL", the text of a time, "-" for absent.
std::string show(const Asn1Value& v) {
    if (!v) return "-";
    if (!v.constructed() && v.tag() == TAG_NULL) return "NULL";
    DataUnit c;
    if (v.constructed() || !v.decode_octets(c)) return "?";
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(c)), c.size());
}

std::string same(const Asn1Value& a, const Asn1Value& b) {
    return (!a && !b) || (a && b && DataUnit(a) == DataUnit(b)) ? "same" : "differs";
}

// A schedule whose owner records every command and whose stored values are kept here.
class Recorded : public SchedulingPkgs {
  public:
    bool owner_command(const Command& cmd, void* arg) override {
        if (&cmd != &change_in_eds) {
            log.push_back("?");
            return false;
        }
        std::unique_ptr<EdsData> d(static_cast<EdsData*>(arg));
        std::string line = "change";
        if (d->duration) {
            Asn1Value s, e;
            d->duration.first_component(s);
            d->duration.next_component(s, e);
            line += " duration " + show(s) + "/" + show(e);
        }
        if (d->weekmask) line += " weekmask " + same(d->weekmask, expect_mask);
        if (d->filter || d->intervals || d->bkupDestinations || d->flag_bits()) line += " +more";
        log.push_back(line);
        return true;
    }
    bool stored_read(uint32_t local, Asn1Value& value) override {
        ++reads;
        value = stored[local];
        return true;
    }
    bool stored_write(uint32_t local, const Asn1Value& value) override {
        if (fail_writes) return false;
        stored[local] = value;
        return true;
    }
    bool stored_store(uint32_t local, const Callback& done) override {
        ++stores[local];
        done.exec(nullptr);
        return true;
    }
    // Writes and stores one attribute as a set or create does.
    bool set(uint32_t local, const Asn1Value& v) {
        return write_attr(local, v) && store_attr(local, Callback());
    }
    std::string take() {
        std::string s;
        for (auto& l : log) s += (s.empty() ? "" : "; ") + l;
        log.clear();
        return s;
    }
    std::string availability() {
        Asn1Value v;
        if (!read_attr(AVAILABILITY, v)) return "failed";
        if (!v) return "absent";
        if (v.num_comps() == 0) return "{}";
        Asn1Value m;
        long n = -1;
        v.first_component(m);
        m.decode_int(n);
        return v.num_comps() == 1 ? "{" + std::to_string(n) + "}" : "?";
    }
    std::vector<std::string> log;
    std::map<uint32_t, Asn1Value> stored;
    std::map<uint32_t, int> stores;
    Asn1Value expect_mask;
    bool fail_writes = false;
    int reads = 0;
};

class SchedTest : public ClockFixture {
  protected:
    ExceptionValue error() {
        ExceptionValue v = frame;
        frame.set(nullptr);
        return v;
    }
    PMIException frame;
};

// 2026-12-14 is a Monday.
TEST_F(SchedTest, AvailabilityThroughTheSecretary) {
    struct Row {
        const char* what;
        const char* zone;
        Asn1Value start, stop, mask;
        std::vector<std::pair<const char*, const char*>> checks;  // local time, status
    };
    const Asn1Value none;
    const Row rows[] = {
        {"no schedule", "UTC0", none, none, none, {{"20261214100000", "absent"}}},
        {"start, stop NULL", "UTC0", gt("20261214100000"), nullv(), none,
         {{"20261214095959", "{4}"}, {"20261214100000", "{4}"}, {"20261214100001", "{}"},
          {"20301214100001", "{}"}}},
        {"start and stop", "UTC0", gt("20261214100000"), gt("20261214120000"), none,
         {{"20261214100000", "{4}"}, {"20261214100001", "{}"}, {"20261214115959", "{}"},
          {"20261214120000", "{4}"}}},
        {"week mask only, Monday 08:00-17:00", "UTC0", none, none, week(0x40, 8, 0, 17, 0),
         {{"20261214080000", "{}"}, {"20261214170059", "{}"}, {"20261214170100", "{4}"},
          {"20261214075959", "{4}"}, {"20261215120000", "{4}"}}},
        {"week mask and start only", "UTC0", gt("20301214100000"), none, week(0x40, 8, 0, 17, 0),
         {{"20261214120000", "{}"}}},
        {"every day 00:00-23:59", "UTC0", none, none, week(0xFE, 0, 0, 23, 59),
         {{"20261214235959", "{}"}, {"20261219000000", "{}"}, {"20261220120000", "{}"}}},
        {"08:00-08:00", "UTC0", none, none, week(0xFE, 8, 0, 8, 0),
         {{"20261214080000", "{4}"}, {"20261214080030", "{4}"}}},
        {"empty week mask, start and stop", "UTC0", gt("20261214100000"), gt("20261214120000"),
         empty_week(), {{"20261214110000", "{4}"}}},
        {"window and week", "UTC0", gt("20261214100000"), gt("20261216120000"),
         week(0x20, 9, 0, 10, 0), {{"20261215093000", "{}"}, {"20261214093000", "{4}"},
                                   {"20261215110000", "{4}"}}},
        // 09:00 UTC is 10:00 at one hour east: not open before, whatever the digits say.
        {"UTC-suffixed start", "UTC-1", gt("20261214090000.0Z"), nullv(), none,
         {{"20261214093000", "{4}"}, {"20261214100000", "{4}"}, {"20261214100001", "{}"}}},
        {"offset-suffixed stop", "UTC-1", gt("20261214080000"), gt("20261214100000.0+0100"), none,
         {{"20261214095959", "{}"}, {"20261214100000", "{4}"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        zone(r.zone);
        Recorded s;
        if (r.start) {
            ASSERT_TRUE(s.set(SchedulingPkgs::START, r.start));
        }
        if (r.stop) {
            ASSERT_TRUE(s.set(SchedulingPkgs::STOP, r.stop));
        }
        if (r.mask) {
            ASSERT_TRUE(s.set(SchedulingPkgs::WEEKMASK, r.mask));
        }
        EXPECT_EQ(s.take(), "");  // creation tells the owner nothing
        for (auto& [when, status] : r.checks) {
            at(when);
            EXPECT_EQ(s.availability(), status) << when;
        }
        // A fresh secretary over the same stored values answers the same.
        Recorded again;
        again.stored = s.stored;
        at(r.checks[0].first);
        EXPECT_EQ(again.availability(), r.checks[0].second);
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
    }
}

TEST_F(SchedTest, StoreRefusesWhatCouldNeverBeAWindow) {
    at("20261214110000");
    Recorded s;
    // An interval across midnight is refused, at creation and on a change, and the
    // previous mask stays.
    EXPECT_FALSE(s.set(SchedulingPkgs::WEEKMASK, week(0xFE, 22, 0, 2, 0)));
    EXPECT_EQ(error(), InvalidXValue);
    Asn1Value v;
    ASSERT_TRUE(s.read_attr(SchedulingPkgs::WEEKMASK, v));
    EXPECT_FALSE(v);
    EXPECT_FALSE(s.stored[SchedulingPkgs::WEEKMASK]);
    const Asn1Value monday = week(0x40, 8, 0, 17, 0);
    ASSERT_TRUE(s.set(SchedulingPkgs::WEEKMASK, monday));
    EXPECT_FALSE(s.set(SchedulingPkgs::WEEKMASK, week(0xFE, 22, 0, 2, 0)));
    EXPECT_EQ(error(), InvalidXValue);
    ASSERT_TRUE(s.read_attr(SchedulingPkgs::WEEKMASK, v));
    EXPECT_EQ(same(v, monday), "same");
    EXPECT_EQ(same(s.stored[SchedulingPkgs::WEEKMASK], monday), "same");
    EXPECT_EQ(s.take(), "");

    // Equal start and stop are accepted at creation ...
    ASSERT_TRUE(s.set(SchedulingPkgs::START, gt("20261214100000")));
    ASSERT_TRUE(s.set(SchedulingPkgs::STOP, gt("20261214100000")));
    // ... but a change must leave the stop after the start.
    ASSERT_TRUE(s.set(SchedulingPkgs::STOP, gt("20261214120000")));
    EXPECT_EQ(s.take(), "change duration 20261214100000/20261214120000");
    for (const char* stop : {"20261214090000", "20261214100000", "20261214090000.0Z"}) {
        SCOPED_TRACE(stop);
        ASSERT_TRUE(s.write_attr(SchedulingPkgs::STOP, gt(stop)));
        EXPECT_FALSE(s.store_attr(SchedulingPkgs::STOP, Callback()));
        EXPECT_EQ(error(), InvalidXValue);
        ASSERT_TRUE(s.read_attr(SchedulingPkgs::STOP, v));
        EXPECT_EQ(show(v), "20261214120000");
        EXPECT_EQ(show(s.stored[SchedulingPkgs::STOP]), "20261214120000");
    }
    // A start moved past the stop, in a zone.
    ASSERT_TRUE(s.write_attr(SchedulingPkgs::START, gt("20261214130000.0+0000")));
    EXPECT_FALSE(s.store_attr(SchedulingPkgs::START, Callback()));
    EXPECT_EQ(error(), InvalidXValue);
    EXPECT_EQ(show(s.get_start_time()), "20261214100000");

    // No end (NULL) once there was one, a time that is no time, and any intervalsOfDay.
    for (auto& [local, bad] : std::vector<std::pair<uint32_t, Asn1Value>>{
             {SchedulingPkgs::STOP, nullv()},
             {SchedulingPkgs::STOP, gt("20261399120000")},
             {SchedulingPkgs::START, text("20261214", TAG_GENTIME)},
             {SchedulingPkgs::START, intv(5)},
             {SchedulingPkgs::INTERVALS, seq({interval(8, 0, 9, 0)})}}) {
        EXPECT_FALSE(s.write_attr(local, bad));
        EXPECT_EQ(error(), InvalidXValue);
    }
    EXPECT_EQ(show(s.get_stop_time()), "20261214120000");
    EXPECT_EQ(s.take(), "");
    // intervalsOfDay holds nothing and reads as absent.
    EXPECT_TRUE(s.write_attr(SchedulingPkgs::INTERVALS, Asn1Value()));
    v = intv(1);
    ASSERT_TRUE(s.read_attr(SchedulingPkgs::INTERVALS, v));
    EXPECT_EQ(same(v, intv(1)), "same");  // untouched
}

TEST_F(SchedTest, CreationValues) {
    at("20261214101112");
    Recorded s;
    // An empty start is now; a NULL stop is kept; anything not a time is not written.
    ASSERT_TRUE(s.set(SchedulingPkgs::START, gt("")));
    EXPECT_EQ(show(s.stored[SchedulingPkgs::START]), "20261214101112");
    EXPECT_EQ(show(s.get_start_time()), "20261214101112");
    ASSERT_TRUE(s.set(SchedulingPkgs::STOP, nullv()));
    EXPECT_EQ(show(s.stored[SchedulingPkgs::STOP]), "NULL");
    Recorded other;
    ASSERT_TRUE(other.set(SchedulingPkgs::START, intv(3)));
    EXPECT_FALSE(other.stored.count(SchedulingPkgs::START));
    // A creation whose stop is before its start is refused and keeps nothing.
    Recorded bad;
    ASSERT_TRUE(bad.set(SchedulingPkgs::START, gt("20261214100000")));
    ASSERT_TRUE(bad.write_attr(SchedulingPkgs::STOP, gt("20261214090000")));
    EXPECT_FALSE(bad.store_attr(SchedulingPkgs::STOP, Callback()));
    EXPECT_EQ(error(), InvalidXValue);
    EXPECT_FALSE(bad.stored[SchedulingPkgs::STOP]);
    EXPECT_EQ(s.take() + other.take() + bad.take(), "");
}

TEST_F(SchedTest, OneChangePerChangedDurationOrWeekMask) {
    at("20261214100000");
    Recorded s;
    const Asn1Value monday = week(0x40, 8, 0, 17, 0), friday = week(0x04, 9, 0, 10, 0);
    // A create writes everything, then stores everything.
    for (auto& [local, v] : std::vector<std::pair<uint32_t, Asn1Value>>{
             {SchedulingPkgs::START, gt("20261214090000")},
             {SchedulingPkgs::STOP, gt("20261214180000")},
             {SchedulingPkgs::WEEKMASK, monday}})
        ASSERT_TRUE(s.write_attr(local, v));
    for (uint32_t local : {SchedulingPkgs::AVAILABILITY, SchedulingPkgs::START, SchedulingPkgs::STOP,
                           SchedulingPkgs::INTERVALS, SchedulingPkgs::WEEKMASK})
        ASSERT_TRUE(s.store_attr(local, Callback()));
    EXPECT_EQ(s.take(), "");
    EXPECT_EQ(s.stores[SchedulingPkgs::AVAILABILITY], 0);  // nothing stored for it

    // A start alone: the known stop goes with it.
    ASSERT_TRUE(s.set(SchedulingPkgs::START, gt("20261214080000")));
    EXPECT_EQ(s.take(), "change duration 20261214080000/20261214180000");
    // Start and stop in one set: one change carrying both.
    ASSERT_TRUE(s.write_attr(SchedulingPkgs::START, gt("20261214070000")));
    ASSERT_TRUE(s.write_attr(SchedulingPkgs::STOP, gt("20261214190000")));
    ASSERT_TRUE(s.store_attr(SchedulingPkgs::START, Callback()));
    ASSERT_TRUE(s.store_attr(SchedulingPkgs::STOP, Callback()));
    EXPECT_EQ(s.take(), "change duration 20261214070000/20261214190000");
    // The week mask alone, once; a later duration change does not repeat it.
    s.expect_mask = friday;
    ASSERT_TRUE(s.set(SchedulingPkgs::WEEKMASK, friday));
    EXPECT_EQ(s.take(), "change weekmask same");
    ASSERT_TRUE(s.store_attr(SchedulingPkgs::WEEKMASK, Callback()));
    EXPECT_EQ(s.take(), "");
    ASSERT_TRUE(s.set(SchedulingPkgs::STOP, gt("20261214200000")));
    EXPECT_EQ(s.take(), "change duration 20261214070000/20261214200000");
    // A refused change sends nothing, and the next accepted one is still one.
    ASSERT_TRUE(s.write_attr(SchedulingPkgs::STOP, gt("20261214060000")));
    EXPECT_FALSE(s.store_attr(SchedulingPkgs::STOP, Callback()));
    error();
    EXPECT_EQ(s.take(), "");
    ASSERT_TRUE(s.set(SchedulingPkgs::STOP, nullv()) == false);
    error();
    ASSERT_TRUE(s.set(SchedulingPkgs::START, gt("20261214063000")));
    EXPECT_EQ(s.take(), "change duration 20261214063000/20261214200000");
}

TEST_F(SchedTest, FailedWritesChangeNothing) {
    at("20261214100000");
    Recorded s;
    ASSERT_TRUE(s.set(SchedulingPkgs::START, gt("20261214090000")));
    ASSERT_TRUE(s.set(SchedulingPkgs::STOP, gt("20261214180000")));
    s.fail_writes = true;
    EXPECT_FALSE(s.write_attr(SchedulingPkgs::START, gt("20261214080000")));
    EXPECT_EQ(error(), ResourceLimXValue);
    EXPECT_FALSE(s.write_attr(SchedulingPkgs::WEEKMASK, week(0x40, 8, 0, 9, 0)));
    EXPECT_EQ(error(), ResourceLimXValue);
    s.fail_writes = false;
    EXPECT_EQ(show(s.get_start_time()), "20261214090000");
    EXPECT_FALSE(s.get_weekmask());
    // The store that follows has no change to tell.
    ASSERT_TRUE(s.store_attr(SchedulingPkgs::START, Callback()));
    ASSERT_TRUE(s.store_attr(SchedulingPkgs::WEEKMASK, Callback()));
    EXPECT_EQ(s.take(), "");
    // An error already pending stays the current one.
    frame.set(new ProcessFailX);
    s.fail_writes = true;
    EXPECT_FALSE(s.write_attr(SchedulingPkgs::STOP, gt("20261214190000")));
    EXPECT_EQ(error(), ProcessFailXValue);
}

// A week mask a peer could send that cannot be walked is answered, never thrown.
TEST_F(SchedTest, MalformedWeekMask) {
    at("20261214100000");
    Asn1Value bits;
    unsigned char days = 0xFE;
    bits.encode_bits(TAG_BITSTR, &days, 7);
    const Asn1Value bad[] = {
        seq({seq({bits})}, TAG_SET),                                          // no intervals
        seq({seq({bits, seq({seq({seq({intv(8)})})})})}, TAG_SET),            // half an interval
        seq({seq({intv(1), seq({interval(8, 0, 9, 0)})})}, TAG_SET),          // no day bits
        seq({gt("x")}, TAG_SET),                                              // no entry
    };
    for (const Asn1Value& m : bad) {
        SCOPED_TRACE(&m - bad);
        Recorded s;
        ASSERT_TRUE(s.write_attr(SchedulingPkgs::WEEKMASK, m));
        EXPECT_FALSE(s.store_attr(SchedulingPkgs::WEEKMASK, Callback()));
        EXPECT_EQ(error(), InvalidXValue);
        EXPECT_FALSE(s.stored[SchedulingPkgs::WEEKMASK]);
        // One already stored never matches.
        Recorded r;
        r.stored[SchedulingPkgs::WEEKMASK] = m;
        EXPECT_EQ(r.availability(), "{4}");
        frame.set(nullptr);
    }
}

// The copies of the backup-destination and duration secretaries.
class Copies : public AttrCopies {
  public:
    bool stored_read(uint32_t local, Asn1Value& value) override {
        ++reads;
        value = stored[local];
        return !fail;
    }
    bool stored_write(uint32_t local, const Asn1Value& value) override {
        if (fail) return false;
        stored[local] = value;
        return true;
    }
    std::map<uint32_t, Asn1Value> stored;
    int reads = 0;
    bool fail = false;
};

TEST_F(SchedTest, CopiesOfTheStoredValues) {
    Copies c;
    c.stored[0] = gt("20261214100000");
    Asn1Value v;
    ASSERT_TRUE(c.read_attr(0, v));
    ASSERT_TRUE(c.read_attr(0, v));
    EXPECT_EQ(show(v), "20261214100000");
    EXPECT_EQ(c.reads, 1);  // later reads answer the copy
    ASSERT_TRUE(c.read_attr(1, v));
    EXPECT_FALSE(v);  // absent stays absent
    // A refused write keeps the copy.
    c.fail = true;
    EXPECT_FALSE(c.write_attr(0, gt("20261214110000")));
    EXPECT_EQ(error(), ResourceLimXValue);
    ASSERT_TRUE(c.read_attr(0, v));
    EXPECT_EQ(show(v), "20261214100000");
    c.fail = false;
    ASSERT_TRUE(c.write_attr(0, nullv()));
    EXPECT_EQ(show(c.copy(0)), "NULL");
    EXPECT_EQ(show(c.stored[0]), "NULL");
    // A failing first read.
    Copies d;
    d.fail = true;
    EXPECT_FALSE(d.read_attr(1, v));
    EXPECT_EQ(error(), ResourceLimXValue);
    EXPECT_TRUE(d.read_attr(7, v));  // not one of its attributes
}

TEST(SchedStartup, EntersTheThreeSecretaryDefinitions) {
    PMIException frame;
    struct Row {
        char (*init)(void*);
        const char* label;
        const char* oid;
        uint32_t handled;
    };
    const Row rows[] = {{scheduling_pkgs_init, "scheduling-pkgs-attr", "1.3.6.1.2.1.32473.0.10.5022.11", 5},
                        {bkup_destination_init, "bkup-destination-attr", "1.3.6.1.2.1.32473.0.10.5022.10", 2},
                        {duration_init, "duration-attr", "1.3.6.1.2.1.32473.0.10.5022.2", 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ASSERT_EQ(r.init(nullptr), 1) << (frame.get() ? frame.get()->reason() : "");
        AttrSectyRepository* def = AttrSectyRepository::retrieve("VX", r.label);
        ASSERT_NE(def, nullptr);
        EXPECT_TRUE(def->oid_value() == Oid(r.oid));
        EXPECT_EQ(def->input_list.size, r.handled);
        ASSERT_EQ(def->output_list.size, 1u);
        EXPECT_EQ(def->output_list[0].secty.label(), "persist-attr");
        EXPECT_EQ(def->output_list[0].attrs.size, r.handled);
        EXPECT_NE(AttrSectyRegistry::find(Oid(r.oid)), nullptr);
        EXPECT_EQ(r.init(nullptr), 1);  // again: nothing more
    }
}

}  // namespace
