// The entry messages of the event distribution server: what the builders write, what the
// readers take back, and what they do with a peer's malformed information.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "eds_test_values.h"
#include "erlang_test_support.h"
#include "mis/EdsIntf.h"
#include "mis/EdsMsg.h"
#include "pmi/Cmip.h"
#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"
#include "stack_test_support.h"

using namespace edstest;

namespace {

// Errors that reach the caught-error hook while one of these lives.
class CaughtErrors {
  public:
    // The store is emptied before the hook is installed, so each object starts counting from zero.
    // The lambda captures nothing and reaches the list through the static seen(). An entry is the
    // numeric error value, a space and the reason, with a null reason recorded as empty text. Two
    // live objects would share one list, and the inner one would wipe what the outer had gathered.
    CaughtErrors() : old_(PMIException::caught_cb) {
        seen().clear();
        PMIException::caught_cb = [](ExceptionValue v, const char* reason) {
            seen().push_back(std::to_string(v) + " " + (reason ? reason : ""));
        };
    }
    // Puts back the hook that was installed before, so objects must end in the reverse order of
    // their creation or a stale hook is left behind.
    ~CaughtErrors() { PMIException::caught_cb = old_; }
    // The list is static to the function, so it outlives the object that filled it and keeps its
    // entries until the next CaughtErrors is constructed.
    static std::vector<std::string>& seen() {
        static std::vector<std::string> s;
        return s;
    }

  private:
    PMIException::CaughtCallback old_;
};

// The third part of the address is the whole BER of the identifier, tag and length included: for
// 1.2.3 it is 06 02 2A 03. On the wire that goes inside an OCTET STRING.
Address target_of(const char* dest_oid) {
    DataUnit ber = oidv(dest_oid);
    return Address(3, 4, ber.copy());
}

// The cast is unchecked, so m must be an ActionReq. The result is a reference into the message and
// ends with it.
const Asn1Value& info(const Message* m) {
    return static_cast<const ActionReq*>(m)->action_info;
}

// The optional components a case gives.
enum : unsigned {
    // Single bits, so a case can be written as an OR of components and printed as one number in
    // the trace.
    EFD = 1,
    USER = 2,
    FILTER = 4,
    DURATION = 8,
    INTERVALS = 16,
    WEEKMASK = 32,
    BACKUPS = 64,
    ACTIVE = 128,
    NEW_FILTER = 256,
};

// One value for each component a message can carry. The tests pass these same objects to many
// calls and compare against them afterwards, so a builder that altered its arguments would disturb
// the later cases.
struct Inputs {
    // Tagged [2], the form the readers hand back; between builder and reader the name travels
    // under [95].
    Asn1Value efd = dn("2.9.3.2.7.1", "efd-1", TAG_CONT(2));
    Asn1Value user = seq({intv(5), text("root")});
    Asn1Value filter = type_is("2.9.3.2.10.1");
    Asn1Value new_filter = and_all();
    Asn1Value duration = seq({gentime("20260101000000"), gentime("20261231235959")});
    Asn1Value intervals = seq({interval(8, 0, 12, 0), interval(13, 0, 17, 30)});
    Asn1Value weekmask = seq({week_entry(0x44, seq({interval(9, 0, 10, 0)})), week_entry(0x80, seq({}))});
    Asn1Value backups = seq({oidv("1.2.840.1"), oidv("1.2.840.2"), oidv("1.2.840.3")});
    // The second entry of the backups above, so the active destination is one of those listed.
    Asn1Value active = oidv("1.2.840.2");
    Asn1Value gateway;
    Address target = target_of("1.2.840.99");
    // encode_enum is a member call, so the gateway is filled here and not in its declaration. The
    // value 1 differs from the 0 that an add sends when no gateway is given, so the two can't be
    // confused.
    Inputs() { gateway.encode_enum(TAG_ENUM, 1); }
};

// An undefined Asn1Value is how a caller says "not given"; hex() shows it as "-".
Asn1Value pick(unsigned have, unsigned bit, const Asn1Value& v) {
    return (have & bit) ? v : Asn1Value();
}

// Chooses the overload from the kind and the form. The short form has no schedule parameters, so
// DURATION to ACTIVE have no effect there; NEW_FILTER matters for a change alone and ACTIVE for a
// full add alone. On success m holds a message that the caller must take over.
bool build(EdsMessageType kind, bool full, unsigned have, const Inputs& in, Message*& m) {
    Asn1Value efd = pick(have, EFD, in.efd), user = pick(have, USER, in.user),
              filter = pick(have, FILTER, in.filter), nf = pick(have, NEW_FILTER, in.new_filter),
              d = pick(have, DURATION, in.duration), i = pick(have, INTERVALS, in.intervals),
              w = pick(have, WEEKMASK, in.weekmask), b = pick(have, BACKUPS, in.backups),
              a = pick(have, ACTIVE, in.active);
    // The delete sits under default, so every path returns a value and any kind other than add or
    // change builds a delete.
    switch (kind) {
        case EDS_ADD_MSG:
            return full ? EDSMessageIf::build_add_message(m, filter, user, in.target, in.gateway, d, i, w, b,
                                                          efd, a)
                        : EDSMessageIf::build_add_message(m, filter, user, in.target, in.gateway, efd);
        case EDS_CHANGE_MSG:
            return full ? EDSMessageIf::build_change_message(m, filter, nf, user, in.target, d, i, w, b, efd)
                        : EDSMessageIf::build_change_message(m, filter, nf, user, in.target, efd);
        default:
            return full ? EDSMessageIf::build_delete_message(m, filter, user, in.target, d, i, w, b, efd)
                        : EDSMessageIf::build_delete_message(m, filter, user, in.target, efd);
    }
}

// The new tag goes on a local copy, because the expected values are derived again and again from
// the same Inputs.
Asn1Value retagged(const Asn1Value& v, const Asn1Tag& t) {
    Asn1Value c = v;
    c.retag(t);
    return c;
}

// The [94] list the builders make of the three destinations.
Asn1Value backup_list(const Inputs& in) {
    Asn1Value l;
    l.start_construct(TAG_CONT(94), 0);
    for (const char* o : {"1.2.840.1", "1.2.840.2", "1.2.840.3"}) {
        // An entry has the same shape as the target, { 3, 4, OCTET STRING holding the BER of the
        // identifier }, though the caller gave a bare OBJECT IDENTIFIER.
        DataUnit ber = oidv(o);
        Asn1Value oct;
        oct.encode_octets(TAG_OCTSTR, ber);
        l.add_component(seq({intv(3), intv(4), oct}));
    }
    (void)in;
    return l;
}

}  // namespace

// Every kind and form with each optional component: the readers give back what was sent,
// the name with tag [2], the active destination as an OBJECT IDENTIFIER.
TEST(EdsMessageTest, RoundTripOfEveryKindFormAndComponent) {
    Inputs in;
    const unsigned short_sets[] = {0, EFD, USER, FILTER, EFD | USER | FILTER, EFD | USER};
    // ACTIVE appears here just together with BACKUPS, since an active destination without a list
    // is not sent; GoldenBytes covers that case.
    const unsigned full_sets[] = {EFD | USER | FILTER, DURATION, INTERVALS, WEEKMASK, BACKUPS,
                                  BACKUPS | ACTIVE, EFD | USER | FILTER | DURATION | INTERVALS | WEEKMASK | BACKUPS | ACTIVE};
    for (EdsMessageType kind : {EDS_ADD_MSG, EDS_CHANGE_MSG, EDS_DELETE_MSG}) {
        for (bool full : {false, true}) {
            std::vector<unsigned> sets(full ? std::begin(full_sets) : std::begin(short_sets),
                                       full ? std::end(full_sets) : std::end(short_sets));
            // A new filter exists in a change alone. The first added set has no old filter, the
            // second has both, so the pair is tried with NULL and with a real value in its first
            // place.
            if (kind == EDS_CHANGE_MSG) sets.push_back(EFD | USER | NEW_FILTER), sets.push_back(FILTER | NEW_FILTER);
            for (unsigned have : sets) {
                SCOPED_TRACE("kind " + std::to_string(kind) + " full " + std::to_string(full) + " have " +
                             std::to_string(have));
                Message* raw = nullptr;
                ASSERT_TRUE(build(kind, full, have, in, raw));
                // Ownership is taken at once, since any ASSERT below returns from the test and
                // would otherwise leave the message behind.
                MessagePtr m(raw);
                EXPECT_EQ(EDSMessageIf::message_type(m.get()), kind);
                Asn1Value filter, nf, user, gateway, efd, duration, intervals, weekmask, backups, active;
                Address target;
                IntervalArray ia;
                WeekMaskArray wa;
                AddressArray ba;
                if (kind == EDS_ADD_MSG && full) {
                    // The full forms are read twice. This reader gives the lists as raw ASN.1
                    // values for the hex comparisons, and decode_add_message gives them unpacked
                    // into ia, wa and ba for the array checks.
                    ASSERT_TRUE(EDSMessageIf::decode_add_info(info(m.get()), filter, user, target, gateway, duration,
                                                              intervals, weekmask, backups, efd, active));
                    Asn1Value f2, u2, g2, d2, e2, a2;
                    Address t2;
                    ASSERT_TRUE(EDSMessageIf::decode_add_message(m.get(), f2, u2, t2, g2, d2, ia, wa, ba, e2, a2));
                    EXPECT_EQ(hex(a2), hex(active));
                } else if (kind == EDS_ADD_MSG) {
                    ASSERT_TRUE(EDSMessageIf::decode_add_message(m.get(), filter, user, target, gateway, efd));
                } else if (kind == EDS_CHANGE_MSG && full) {
                    // This reader splits the filter place into old and new and unpacks the lists,
                    // but gives no raw ones. decode_info then supplies intervals, weekmask and
                    // backups; it does not split the filter place, so its filter result goes to a
                    // throwaway.
                    ASSERT_TRUE(EDSMessageIf::decode_change_message(m.get(), filter, nf, user, target, duration, ia,
                                                                    wa, ba, efd));
                    Asn1Value f2, u2, e2, pair;
                    Address t2;
                    ASSERT_TRUE(EDSMessageIf::decode_info(info(m.get()), pair, u2, t2, duration, intervals,
                                                          weekmask, backups, e2));
                } else if (kind == EDS_CHANGE_MSG) {
                    ASSERT_TRUE(EDSMessageIf::decode_change_message(m.get(), filter, nf, user, target, efd));
                } else if (full) {
                    ASSERT_TRUE(EDSMessageIf::decode_delete_message(m.get(), filter, user, target, duration, ia, wa,
                                                                    ba, efd));
                    Asn1Value f2, u2, e2;
                    Address t2;
                    ASSERT_TRUE(EDSMessageIf::decode_info(info(m.get()), f2, u2, t2, duration, intervals,
                                                          weekmask, backups, e2));
                } else {
                    ASSERT_TRUE(EDSMessageIf::decode_delete_message(m.get(), filter, user, target, efd));
                }
                EXPECT_TRUE(target == in.target);
                EXPECT_EQ(hex(efd), hex(pick(have, EFD, in.efd)));
                EXPECT_EQ(hex(user), hex(pick(have, USER, in.user)));
                // With a new filter the change carries a pair; without one it carries the plain
                // filter, and nf must stay undefined.
                const bool pair = kind == EDS_CHANGE_MSG && (have & NEW_FILTER);
                // The filter place is never left empty: a missing filter is sent as NULL and read
                // back as NULL, not as undefined. In a pair the same holds for the old filter.
                EXPECT_EQ(hex(filter), hex((have & FILTER) ? in.filter : nullv()));
                EXPECT_EQ(hex(nf), pair ? hex(in.new_filter) : "-");
                if (kind == EDS_ADD_MSG) {
                    EXPECT_EQ(hex(gateway), hex(in.gateway));
                }
                // The short forms carry no schedule, so the raw lists and the arrays have nothing
                // to compare.
                if (!full) continue;
                // Schedule values come back under their wire tags [91] to [94]. The name differs:
                // its [95] is turned back into [2] by the reader.
                EXPECT_EQ(hex(duration), hex(pick(have, DURATION, retagged(in.duration, TAG_CONT(91)))));
                EXPECT_EQ(hex(intervals), hex(pick(have, INTERVALS, retagged(in.intervals, TAG_CONT(92)))));
                EXPECT_EQ(hex(weekmask), hex(pick(have, WEEKMASK, retagged(in.weekmask, TAG_CONT(93)))));
                EXPECT_EQ(hex(backups), hex(pick(have, BACKUPS, backup_list(in))));
                if (kind == EDS_ADD_MSG) {
                    EXPECT_EQ(hex(active), hex(pick(have, ACTIVE, (have & BACKUPS) ? in.active : Asn1Value())));
                }
                // The arrays.
                if (have & INTERVALS) {
                    // The size is asserted, not just expected, because the next lines index the
                    // array. Element 1 is the interval 13:00 to 17:30, which shows that order,
                    // start and end all survive.
                    ASSERT_EQ(ia.size, 2u);
                    EXPECT_EQ(ia[1].istart_hr, 13);
                    EXPECT_EQ(ia[1].iend_min, 30);
                } else {
                    EXPECT_EQ(ia.size, 0u);
                }
                if (have & WEEKMASK) {
                    ASSERT_EQ(wa.size, 2u);
                    EXPECT_EQ(wa[0].daymask, 0x44);  // Monday and Friday
                    ASSERT_EQ(wa[0].intervals.size, 1u);
                    EXPECT_EQ(wa[0].intervals[0].istart_hr, 9);
                    EXPECT_EQ(wa[1].daymask, 0x80);
                    // A day mask with no intervals is still an entry of its own and must not be
                    // dropped.
                    EXPECT_EQ(wa[1].intervals.size, 0u);
                }
                if (have & BACKUPS) {
                    ASSERT_EQ(ba.size, 3u);
                    for (unsigned i = 0; i < 3; ++i) {
                        EXPECT_EQ(ba[i].aclass, 3);
                        EXPECT_EQ(ba[i].atag, 4);
                    }
                    // The last destination is checked by value, so a list that came back reordered
                    // or with one entry repeated would fail although its size is 3.
                    EXPECT_EQ(hex(ba[2].aval), hex(oidv("1.2.840.3")));
                }
            }
        }
    }
}

// Bytes written out by hand from the layout of the information.
TEST(EdsMessageTest, GoldenBytes) {
    // Counted by hand: 3 bytes for the 3, 3 for the 4, 2 of OCTET STRING header and 4 of
    // identifier make 12, hence 30 0C. With its own header the target takes 14 bytes, the figure
    // behind the outer lengths below.
    const std::string target = "300C020103020104040406022A03";  // { 3, 4, BER of 1.2.3 }
    Address t = target_of("1.2.3");
    Asn1Value gw0, gw1, user = seq({intv(1), text("root")});
    gw0.encode_enum(TAG_ENUM, 0);
    gw1.encode_enum(TAG_ENUM, 1);
    Asn1Value none, efd = seq({}), empty_and = and_all(), backup = oidv("1.2.4");
    // The outer lengths follow from the parts. First case: target 14, empty [95] 3 and empty
    // filter 2 give 19, which is 13 in hex. Third case: 14, gateway 3, user 11 and NULL 2 give 30,
    // which is 1E. Tag numbers above 30 need a second tag byte, so [95] is written BF 5F.
    struct Case {
        const char* what;
        std::function<bool(Asn1Value&)> make;
        std::string bytes;
    } cases[] = {
        {"delete: target, [95] name, filter",
         [&](Asn1Value& i) { return EDSMessageIf::encode_info(i, empty_and, none, t, efd); },
         "3013" + target + "BF5F00" + "A900"},
        {"delete: target and NULL",
         [&](Asn1Value& i) { return EDSMessageIf::encode_info(i, none, none, t, none); }, "3010" + target + "0500"},
        {"add: gateway before the user, NULL filter",
         [&](Asn1Value& i) { return EDSMessageIf::encode_add_info(i, none, user, t, gw1, none); },
         "301E" + target + "0A0101" + "3009020101190472 6F6F74" + "0500"},
        {"full add: [94] of one destination, then [96]",
         [&](Asn1Value& i) {
             // The one identifier is passed as backups and as active. As backups it becomes a list
             // of one 14-byte entry, BF5E0E. As active its own tag 06 is replaced by [96], so just
             // the contents 2A 04 follow. The total is 14 + 3 + 2 + 17 + 5 = 41, or 29 in hex.
             return EDSMessageIf::encode_add_info(i, none, none, t, gw0, none, none, none, backup, none, backup);
         },
         "3029" + target + "0A0100" + "0500" + "BF5E0E300C020103020104040406022A04" + "9F60022A04"},
        {"full add: [96] without [94] is left out",
         [&](Asn1Value& i) {
             // The same call without backups: the active value is dropped without an error and the
             // call still returns true, leaving 14 + 3 + 2 = 19 bytes.
             return EDSMessageIf::encode_add_info(i, none, none, t, gw0, none, none, none, none, none, backup);
         },
         "3013" + target + "0A0100" + "0500"},
    };
    for (auto& c : cases) {
        Asn1Value i;
        ASSERT_TRUE(c.make(i)) << c.what;
        std::string want;
        // Blanks in the expected text are there for the reader of the table and are removed before
        // comparing.
        for (char ch : c.bytes)
            if (ch != ' ') want += ch;
        EXPECT_EQ(hex(i), want) << c.what;
    }
    // A change of filter without an old one: [0] { NULL, new } in the filter's place.
    Message* raw = nullptr;
    ASSERT_TRUE(EDSMessageIf::build_change_message(raw, none, empty_and, none, t, none));
    MessagePtr m(raw);
    // The pair is A0 04 around 05 00 and A9 00, six bytes in all; with the 14 of the target that
    // gives 20, or 14 in hex.
    EXPECT_EQ(hex(info(m.get())), "3014" + target + "A0040500A900");
}

// The caller's values stay as they were, so the same name sent twice gives the same
// bytes; a list already tagged [94] goes out as it is.
TEST(EdsMessageTest, BuildersLeaveTheCallersValues) {
    Inputs in;
    // Name and duration are the values to watch, as both go out under a tag other than the
    // caller's.
    const std::string efd_before = hex(in.efd), dur_before = hex(in.duration);
    Asn1Value none, i1, i2;
    ASSERT_TRUE(EDSMessageIf::encode_add_info(i1, none, in.user, in.target, in.gateway, in.duration, none, none,
                                              in.backups, in.efd, in.active));
    EXPECT_EQ(hex(in.efd), efd_before);
    EXPECT_EQ(hex(in.duration), dur_before);
    // The same undefined value is passed for several arguments, so a builder that wrote NULL into
    // it would make the other components look given on the next call.
    EXPECT_FALSE(none);  // not NULL-filled
    ASSERT_TRUE(EDSMessageIf::encode_add_info(i2, none, in.user, in.target, in.gateway, in.duration, none, none,
                                              in.backups, in.efd, in.active));
    EXPECT_EQ(hex(i1), hex(i2));
    // One OID: one entry; already tagged [94]: unchanged.
    Asn1Value one, tagged = backup_list(in), again;
    ASSERT_TRUE(EDSMessageIf::encode_info(one, none, none, in.target, none, none, none, in.active, none));
    ASSERT_TRUE(EDSMessageIf::encode_add_info(again, none, none, in.target, in.gateway, none, none, none, tagged,
                                              none, none));
    Asn1Value last, c;
    // Walks to the final component. Each step reads the successor of c into c itself, and an
    // undefined c marks the end, so last keeps the final defined one. No active destination was
    // given, so that must be the [94] list.
    for (bool more = again.first_component(c); more && c; more = again.next_component(c, c)) last = c;
    EXPECT_EQ(hex(last), hex(tagged));
    Asn1Value f, u, e, d, iv, w, b;
    Address t;
    ASSERT_TRUE(EDSMessageIf::decode_info(one, f, u, t, d, iv, w, b, e));
    ASSERT_TRUE(b);
    EXPECT_EQ(b.num_comps(), 1u);
}

// Readers: tagged components in any order, the short readers' filter positions, a list
// with no entries leaving its array, and messages that end early.
TEST(EdsMessageTest, ReadersTakeComponentsAsTheyCome) {
    Inputs in;
    // The target is assembled by hand in its wire form, so the readers here are tested on
    // information that the builders never produce.
    Asn1Value target_seq;
    {
        Asn1Value o;
        o.encode_octets(TAG_OCTSTR, in.target.aval);
        target_seq = seq({intv(3), intv(4), o});
    }
    Asn1Value name95 = retagged(in.efd, TAG_CONT(95));
    Asn1Value d91 = retagged(in.duration, TAG_CONT(91)), b94 = backup_list(in);
    // [94] before [91] reads as [91] before [94].
    Asn1Value a = seq({target_seq, name95, in.user, in.filter, b94, d91});
    Asn1Value b = seq({target_seq, name95, in.user, in.filter, d91, b94});
    // Both orders must give identical results, which holds as long as the reader recognises the
    // schedule components by tag and not by position.
    for (const Asn1Value& v : {a, b}) {
        Asn1Value f, u, e, d, iv, w, bk;
        Address t;
        ASSERT_TRUE(EDSMessageIf::decode_info(v, f, u, t, d, iv, w, bk, e));
        EXPECT_EQ(hex(d), hex(d91));
        EXPECT_EQ(hex(bk), hex(b94));
        EXPECT_EQ(hex(f), hex(in.filter));
        EXPECT_EQ(hex(e), hex(in.efd));
    }
    // Short add with a user and no name (four components) still gives its filter; without a
    // user the filter comes from the user position.
    {
        Asn1Value f, u, g, e;
        Address t;
        ASSERT_TRUE(EDSMessageIf::decode_add_info(seq({target_seq, in.gateway, in.user, in.filter}), f, u, t, g, e));
        EXPECT_EQ(hex(f), hex(in.filter));
        Asn1Value f2, u2, e2;
        // Three components and no user: the value after the name must be taken as the filter, and
        // u2 must stay undefined.
        ASSERT_TRUE(EDSMessageIf::decode_info(seq({target_seq, name95, in.filter}), f2, u2, t, e2));
        EXPECT_FALSE(u2);
        EXPECT_EQ(hex(f2), hex(in.filter));
    }
    // An empty interval list leaves the array and the lists after it are still unpacked.
    {
        // Filled beforehand with two entries and hour 7, so an array that was cleared or
        // reallocated for the empty [92] list would show. The lists under [93] and [94] follow it
        // to prove that reading went on.
        IntervalArray ia;
        ia.alloc(2);
        ia[0].set_istart_hr(7);
        WeekMaskArray wa;
        AddressArray ba;
        Asn1Value f, u, e, d;
        Address t;
        Asn1Value v = seq({target_seq, nullv(), seq({}, TAG_CONT(92)),
                           retagged(seq({week_entry(0x44, seq({}))}), TAG_CONT(93)), b94});
        ASSERT_TRUE(EDSMessageIf::decode_info(v, f, u, t, d, ia, wa, ba, e));
        ASSERT_EQ(ia.size, 2u);
        EXPECT_EQ(ia[0].istart_hr, 7);
        ASSERT_EQ(wa.size, 1u);
        EXPECT_EQ(wa[0].daymask, 0x44);
        EXPECT_EQ(ba.size, 3u);
    }
    // Ending right after the target, the name or the gateway: true, user and filter undefined.
    for (const Asn1Value& v : {seq({target_seq}), seq({target_seq, name95}), seq({target_seq, in.gateway})}) {
        Asn1Value f, u, g, e;
        Address t;
        // A message that stops early counts as a valid short one, so a true result does not
        // promise a user or a filter: callers must test both values.
        EXPECT_TRUE(EDSMessageIf::decode_add_info(v, f, u, t, g, e));
        EXPECT_FALSE(f);
        EXPECT_FALSE(u);
    }
}

// A peer's malformed information: the reader answers false with the step's error, and
// nothing escapes as an exception.
TEST(EdsMessageTest, MalformedInformationEndsInTheRecordedError) {
    Inputs in;
    Asn1Value o;
    o.encode_octets(TAG_OCTSTR, in.target.aval);
    // A correct target for the later cases, so that reading gets past it and fails in the schedule
    // list under test.
    Asn1Value good_target = seq({intv(3), intv(4), o});
    struct Case {
        const char* what;
        Asn1Value info;
        // This is the text of the call expected to fail, so changing that expression in the reader
        // changes the recorded reason as well. Empty information fails at the address step and not
        // before: taking the first component of an empty sequence succeeds and yields an undefined
        // value.
        const char* step;  // in the recorded reason
    } cases[] = {
        {"not constructed", intv(3), "info.first_component(addr)"},
        {"empty information", seq({}), "addr.first_component(ele)"},
        {"target class constructed", seq({seq({seq({}), intv(4), o})}), "ele.decode_int(intval)"},
        {"target without its value", seq({seq({intv(3), intv(4)})}), "ele.decode_octets"},
        {"interval hour a sequence",
         seq({good_target, nullv(), retagged(seq({seq({seq({seq({}), intv(0)}), seq({intv(1), intv(0)})})}), TAG_CONT(92))}),
         "hour.decode_int(intval)"},
        {"week mask entry primitive", seq({good_target, nullv(), retagged(seq({intv(1)}), TAG_CONT(93))}),
         "weekmask_entry.first_component(daymask)"},
        {"backup entry of text", seq({good_target, nullv(), retagged(seq({text("abc")}), TAG_CONT(94))}),
         "asn_bkup_entry.first_component(element)"},
    };
    for (auto& c : cases) {
        // Made anew for each case, so the count below covers this one call.
        CaughtErrors caught;
        Asn1Value f, u, e, d;
        Address t;
        IntervalArray ia;
        WeekMaskArray wa;
        AddressArray ba;
        // Starts as true so that a reader which threw before returning could not pass for one that
        // answered false.
        bool ok = true;
        EXPECT_NO_THROW(ok = EDSMessageIf::decode_info(c.info, f, u, t, d, ia, wa, ba, e)) << c.what;
        EXPECT_FALSE(ok) << c.what;
        // Exactly one entry: the failure must be recorded once, not again at each level it passes
        // through. The assertion also guards the [0] below.
        ASSERT_EQ(CaughtErrors::seen().size(), 1u) << c.what;
        EXPECT_NE(CaughtErrors::seen()[0].find(c.step), std::string::npos) << c.what << ": " << CaughtErrors::seen()[0];
        // rfind with position 0 is a prefix test. The leading 1 is the error value that the hook
        // wrote before the reason.
        EXPECT_EQ(CaughtErrors::seen()[0].rfind("1 Failed", 0), 0u) << c.what;  // InvalidX
    }
    // After all the failures no error may be left pending, or later code that looks at cur_except
    // would see one that was already dealt with.
    EXPECT_EQ(cur_except, NoException);
}

namespace {

// The connection to the server: keeps what is sent.
using RecordingSap = stacktest::KeepingSap;

bool have_tool(const char* t) {
    return erltest::on_path(t);
}

}  // namespace

// What goes on the wire: every message unconfirmed with flag 0x20 to the manager object,
// the short forms when no schedule value is given; each passes openssl's BER parser and
// the whole M-ACTION decodes with Erlang's CMIP codec.
TEST(EdsMessageTest, SentMessagesAndOutsideCodecs) {
    Inputs in;
    RecordingSap sap;
    Asn1Value system = seq({seq({seq({oidv("2.9.3.2.7.4"), text("hostA")})}, TAG_SET)}, TAG_CONT(2));
    // The system name and the connection are kept by EDSInterface between calls and are not
    // arguments of the entry functions, so both must be set before the first one.
    EDSInterface::set_system_name(system);
    EDSInterface::set_sap(&sap);
    Asn1Value none;
    // No gateway is given here, and every schedule value is; the next call is the reverse.
    ASSERT_TRUE(EDSInterface::add_eds_entry(in.filter, in.user, in.target, in.efd, none, in.duration, in.intervals,
                                            in.weekmask, in.backups, in.active));
    ASSERT_TRUE(EDSInterface::add_eds_entry(in.filter, in.user, in.target, in.efd, in.gateway, none, none, none,
                                            none, none));
    ASSERT_TRUE(EDSInterface::change_eds_entry(in.filter, in.new_filter, in.user, in.target, in.efd, none, none,
                                               none, none));
    ASSERT_TRUE(EDSInterface::change_eds_entry(none, in.new_filter, in.user, in.target, in.efd, none, none,
                                               in.weekmask, none));
    ASSERT_TRUE(EDSInterface::del_eds_entry(in.filter, in.user, in.target, in.efd, none, none, none, none));
    ASSERT_TRUE(EDSInterface::del_eds_entry(in.filter, in.user, in.target, in.efd, in.duration, none, none,
                                            in.backups));
    // sap is a local of this test, so the interface must not keep pointing at it once the sending
    // is done.
    EDSInterface::set_sap(nullptr);
    ASSERT_EQ(sap.sent.size(), 6u);
    const EdsMessageType kinds[] = {EDS_ADD_MSG, EDS_ADD_MSG, EDS_CHANGE_MSG, EDS_CHANGE_MSG, EDS_DELETE_MSG,
                                    EDS_DELETE_MSG};
    // Component counts show which form was chosen. The first add has target, name, gateway, user,
    // filter, [91] to [94] and [96], which is 10; the second has just the first five. A change or
    // delete has no gateway, hence 4, plus one for each schedule value: 5 with a week mask, 6 with
    // duration and backups.
    const unsigned long comps[] = {10, 5, 4, 5, 4, 6};
    // The expected object name is the system's own name followed by two more name parts. It is
    // built separately here, so the check at the end that system still has one component shows
    // that the extension was made on another value.
    Asn1Value instance = seq({seq({seq({oidv("2.9.3.2.7.4"), text("hostA")})}, TAG_SET),
                              seq({seq({oidv("2.9.3.5.7.11"), text("VX-MIS")})}, TAG_SET),
                              seq({seq({oidv("1.3.6.1.4.1.32473.2.2.2.279.7.1"), text("EDRManager")})}, TAG_SET)},
                             TAG_CONT(2));
    std::vector<std::string> apdus;
    for (size_t i = 0; i < sap.sent.size(); ++i) {
        auto* a = static_cast<ActionReq*>(sap.sent[i].get());
        EXPECT_EQ(EDSMessageIf::message_type(a), kinds[i]) << i;
        EXPECT_EQ(a->mode, UNCONFIRMED);
        EXPECT_TRUE(a->flags & 0x20);
        EXPECT_EQ(hex(a->oc), hex(oidv("1.3.6.1.4.1.32473.2.2.2.279.3.1", TAG_CONT(0))));
        EXPECT_EQ(hex(a->oi), hex(instance)) << i;
        EXPECT_EQ(a->action_info.num_comps(), comps[i]) << i;
        Asn1Value apdu;
        Message* complaint = nullptr;
        ASSERT_TRUE(CmipEncode(static_cast<long>(i + 1), a, apdu, complaint)) << i;
        Message::delete_message(complaint);
        apdus.push_back(hex(apdu));
    }
    EXPECT_EQ(system.num_comps(), 1u);  // the system's own name is unchanged
    // The gateway of an add without one is ENUMERATED 0.
    Asn1Value f, u, g, e;
    Address t;
    // The first message is a full add, yet the short reader accepts it: it takes the leading
    // components and leaves the schedule alone.
    ASSERT_TRUE(EDSMessageIf::decode_add_message(sap.sent[0].get(), f, u, t, g, e));
    EXPECT_EQ(hex(g), "0A0100");

    erltest::TempDir dir("vx_eds_wire_");
    ASSERT_FALSE(dir.path.empty());
    if (have_tool("openssl")) {
        for (size_t i = 0; i < apdus.size(); ++i) {
            std::string file = (dir.path / ("m" + std::to_string(i) + ".ber")).string();
            {
                // The inner block closes the stream, so the bytes are on disk before openssl opens
                // the file. Two hex digits make one byte.
                std::ofstream out(file, std::ios::binary);
                for (size_t k = 0; k + 1 < apdus[i].size(); k += 2)
                    out.put(static_cast<char>(std::stoi(apdus[i].substr(k, 2), nullptr, 16)));
            }
            std::string cmd = "openssl asn1parse -inform DER -in '" + file + "' >/dev/null 2>&1";
            // The output is discarded and the exit status alone decides: 0 means that the parser
            // got through the whole nested structure.
            EXPECT_EQ(std::system(cmd.c_str()), 0) << apdus[i];
        }
    } else {
        // A missing openssl fails the test, whereas for Erlang vx_referee decides and a false
        // answer ends the test here.
        ADD_FAILURE() << "openssl is not installed";
    }
    if (!vx_referee(have_tool("erlc") && have_tool("erl"), "Erlang (erlc, erl)")) return;
    erltest::copy_cmip_modules(dir.path);
    {
        // One APDU in hex per line, which the driver answers line by line in out.txt. The block
        // closes in.txt before Erlang is started, and terms.txt is created empty.
        std::ofstream lines(dir.path / "in.txt");
        for (const std::string& h : apdus) lines << h << "\n";
        std::ofstream(dir.path / "terms.txt");
    }
    std::ofstream(dir.path / "rt.erl") << erltest::rose_driver(erltest::kRoseDecoded, erltest::kNoTerms);
    ASSERT_TRUE(erltest::run_erlang(dir.path, {"-bber +maps cmip.set.asn"}, "rt"));
    std::ifstream out(dir.path / "out.txt");
    std::string line;
    size_t n = 0;
    while (std::getline(out, line)) {
        EXPECT_NE(line.find(" ok "), std::string::npos) << line;
        // The action type and the manager's name are in the decoded term.
        EXPECT_NE(line.find("{1,3,6,1,4,1,32473,2,2,2,1,105,1,"), std::string::npos) << line;
        // The name as a decoded binary: tag 25, length 10, then the ten character codes of
        // EDRManager.
        EXPECT_NE(line.find("<<25,10,69,68,82,77,97,110,97,103,101,114>>"), std::string::npos) << line;
        ++n;
    }
    // Without this count an empty or shortened out.txt would pass, since the loop would have fewer
    // lines to check or none.
    EXPECT_EQ(n, apdus.size());
}

// EdsData: the flags from the three bytes and back, the duration pair.
TEST(EdsMessageTest, EdsDataRecord) {
    Asn1Value filter = and_all(), nf = type_is("2.9.3.2.10.1");
    EdsData d(filter, 1, 0, 1);
    // The three bytes are folded into one INTEGER. Access control is worth 2, as the value 2 read
    // further down shows, and the other two together make 5.
    EXPECT_EQ(hex(d.flags), "020105");
    Asn1Value enc;
    ASSERT_TRUE(d.encode(enc));
    // Without a new filter the record has two components, the flags and the filter; the new filter
    // is an optional addition.
    EXPECT_EQ(hex(enc), hex(seq({intv(5), filter})));
    d.new_filter = nf;
    ASSERT_TRUE(d.encode(enc));
    // Built from the second encoding, so the flags and the new filter are both recovered from the
    // bytes and not from d.
    EdsData back(enc);
    EXPECT_EQ(hex(back.new_filter), hex(nf));
    EXPECT_EQ(back.log_record_event, 1);
    EXPECT_EQ(back.access_control_event, 0);
    EXPECT_EQ(back.all_alarm_records, 1);
    EdsData two(seq({intv(2), filter}));
    EXPECT_FALSE(two.new_filter);
    EXPECT_EQ(two.access_control_event, 1);
    Asn1Value s = gentime("20260101000000"), n = nullv();
    // A NULL end is accepted beside a real start. The second call replaces the pair and does not
    // add to it, as the final comparison shows.
    ASSERT_TRUE(d.set_duration(s, n));
    ASSERT_TRUE(d.set_duration(s, s));
    EXPECT_EQ(hex(d.duration), hex(seq({s, s})));
}
