// Validation of managed-object name lists and the shared object's list record between a
// write and the store of one request.
#include "dn_list.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pmi/DataUnit.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"

namespace {

using sharedobj::ListFault;
using sharedobj::ListKeeper;

// One assertion per pair: SEQUENCE { OID 2.5.4.<n>, GraphicString value }.
using Rdn = std::vector<std::pair<int, const char*>>;

// Builds one relative name: a SET with a SEQUENCE for each pair, added in the order given. An
// empty Rdn gives an empty SET, whose num_comps() of 0 fails check_list in the same way as a count
// of 2 does.
Asn1Value rdn(const Rdn& avas) {
    Asn1Value set;
    set.start_construct(TAG_SET, 0);
    for (const auto& [n, text] : avas) {
        Asn1Value seq, id, v;
        id.encode_oid(TAG_OID, Oid(("2.5.4." + std::to_string(n)).c_str()));
        // The length is taken from a std::string of the text, so the terminating zero is not
        // encoded.
        v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text),
                        std::string(text).size());
        seq.start_construct(TAG_SEQ, 0);
        seq.add_component(id);
        seq.add_component(v);
        set.add_component(seq);
    }
    return set;
}

// A name of the form [tag] with one relative name per entry.
Asn1Value name(int tag, std::initializer_list<Rdn> rdns) {
    // The tag number picks the form that check_list sees: 2 sets ReadName::full and 4 leaves it
    // false. The context tag is constructed here, as is_name_form requires.
    Asn1Value n;
    n.start_construct(TAG_CONT(tag), 0);
    for (const Rdn& r : rdns) n.add_component(rdn(r));
    return n;
}
Asn1Value full(std::initializer_list<Rdn> rdns) { return name(2, rdns); }
Asn1Value local(std::initializer_list<Rdn> rdns) { return name(4, rdns); }

// Adds the names in the order given. relate() is called with the earlier name first, so the table
// can test a pair in both orders just by swapping the arguments.
Asn1Value list(std::initializer_list<Asn1Value> names) {
    Asn1Value l;
    l.start_construct(TAG_SET, 0);
    for (const Asn1Value& n : names) l.add_component(n);
    return l;
}

// Makes a value straight from octets, for encodings that the builders above cannot produce, such
// as one whose inner length runs past its end.
Asn1Value from_bytes(std::initializer_list<unsigned char> b) {
    std::vector<unsigned char> v(b);
    return Asn1Value(DataUnit(v.size(), v.data()));
}

// s stands for the first relative name of a full name, which is passed over against a local one.
// a1 and a2 differ only in the value, while a2 and b2 differ only in the OID, so a comparison that
// ignored either part would fail a case.
const Rdn s{{1, "x"}}, a1{{2, "1"}}, a2{{2, "2"}}, b2{{3, "2"}}, b3{{3, "3"}}, c3{{4, "3"}};

struct Case {
    const char* what;
    Asn1Value value;
    ListFault fault;
    const char* reason;  // part of the recorded reason, or null when none is recorded
};

// Each case runs a whole list through check_list and checks both the fault and whether an error
// was left. A nested pair records no error, which is why those cases carry a null reason although
// the list is refused.
TEST(DnList, ValidationTable) {
    Asn1Value nonspecific;
    // A primitive value with context tag 3 fails is_name_form. It stands second in its list, so
    // the valid name before it has already been read when the fault is found.
    nonspecific.encode_octets(TAG_CONT(3), reinterpret_cast<const unsigned char*>("x"), 1);
    Asn1Value integer;
    integer.encode_int(TAG_INT, 5);
    // Example of a mixed pair: full {s, a1, b2} against local {a1} starts at index 1, finds a1
    // equal and has b2 left over, so the result is below and the list is nested. Full {s, a1}
    // against local {a1} ends together and gives same, which is nested too.
    const Case cases[] = {
        {"no value", Asn1Value(), ListFault::none, nullptr},
        {"empty SET", list({}), ListFault::none, nullptr},
        {"one name", list({full({s, a1, b2})}), ListFault::none, nullptr},
        {"siblings", list({local({a1, b2}), local({a1, b3})}), ListFault::none, nullptr},
        {"below, same form", list({local({a1, b2}), local({a1, b2, c3})}), ListFault::nested,
         nullptr},
        {"above, same form", list({local({a1, b2, c3}), local({a1, b2})}), ListFault::nested,
         nullptr},
        {"[2] below [4]", list({full({s, a1, b2}), local({a1})}), ListFault::nested, nullptr},
        {"[4] above [2]", list({local({a1}), full({s, a1, b2})}), ListFault::nested, nullptr},
        {"[2] above [4]", list({full({s, a1}), local({a1, b2})}), ListFault::nested, nullptr},
        {"[4] below [2]", list({local({a1, b2}), full({s, a1})}), ListFault::nested, nullptr},
        {"[2] beside [4]", list({full({s, a1}), local({a2})}), ListFault::none, nullptr},
        {"equal names", list({local({a1, b2}), local({a1, b2})}), ListFault::nested, nullptr},
        {"equal across forms", list({full({s, a1}), local({a1})}), ListFault::nested, nullptr},
        {"nested after a third", list({local({a2}), local({a1}), local({a1, b2})}),
         ListFault::nested, nullptr},
        {"two assertions in a relative name",
         list({local({{{2, "1"}, {3, "2"}}}), local({a2})}), ListFault::rdn_count,
         "rdn.num_comps()==1"},
        {"an empty relative name", list({local({{}})}), ListFault::rdn_count,
         "rdn.num_comps()==1"},
        {"nonSpecificForm", list({local({a1}), nonspecific}), ListFault::malformed,
         "neither a distinguished"},
        {"not a SET", integer, ListFault::malformed, "not a SET"},
        // SET { [2] { SET of 5 octets, none present } }: the walk cannot read it.
        {"cut relative name", from_bytes({0x31, 0x04, 0xA2, 0x02, 0x31, 0x05}),
         ListFault::malformed, ""},
    };
    for (const Case& c : cases) {
        // A fresh frame for each case becomes the top one that record() writes to, so an error
        // from one case cannot be taken for the result of the next.
        PMIException frame;
        EXPECT_EQ(sharedobj::check_list(c.value), c.fault) << c.what;
        if (!c.reason) {
            EXPECT_EQ(frame.get(), nullptr) << c.what;
        } else {
            // ASSERT rather than EXPECT, because the next check reads through the pointer.
            ASSERT_NE(frame.get(), nullptr) << c.what;
            EXPECT_NE(std::string(frame.get()->reason()).find(c.reason), std::string::npos)
                << c.what << ": " << frame.get()->reason();
        }
    }
}

// Gives the encoded octets, so that the tests compare two lists by their encoding.
std::string octets(const Asn1Value& v) {
    DataUnit d = v;
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
}

// A keeper that has read nothing has no current list, so on_write answers refuse instead of hold.
// For a nested list check_list leaves no error and the keeper supplies kNestedReason; for a bad
// relative name the InvalidX from the check is passed on.
TEST(DnList, WithoutAListABadListIsRefusedAtTheWrite) {
    struct {
        Asn1Value value;
        ExceptionValue error;
        const char* reason;
    } cases[] = {
        {list({local({a1}), local({a1, b2})}), ProcessFailXValue, sharedobj::kNestedReason},
        {list({local({a1}), local({a1})}), ProcessFailXValue, sharedobj::kNestedReason},
        {list({local({{{2, "1"}, {3, "2"}}})}), InvalidXValue, "rdn.num_comps()==1"},
    };
    for (auto& c : cases) {
        // A new keeper for each case keeps current() empty, which is what selects the refusal at
        // the write.
        ListKeeper k;
        PMIException frame;
        EXPECT_EQ(k.on_write(c.value), ListKeeper::WriteStep::refuse);
        ASSERT_NE(frame.get(), nullptr);
        EXPECT_EQ(frame.get()->type(), c.error);
        EXPECT_NE(std::string(frame.get()->reason()).find(c.reason), std::string::npos);
        EXPECT_FALSE(k.pending());
        frame.set(nullptr);
        // The refused write left nothing pending, so a store that follows has nothing to accept.
        EXPECT_EQ(k.on_store(), ListKeeper::StoreStep::refuse);
    }
}

TEST(DnList, WithAListABadListIsHeldBackAndTheStoreRefusesItKeepingTheList) {
    ListKeeper k;
    Asn1Value stored = list({local({a1})});
    // Reading makes the stored list current; from here on a bad list is held and no longer refused
    // at the write.
    k.on_read(stored);
    PMIException frame;
    EXPECT_EQ(k.on_write(list({local({a1}), local({a1, b2})})), ListKeeper::WriteStep::hold);
    // The hold drops the reason found by the check, so the caller sees no error until the store
    // refuses.
    EXPECT_EQ(frame.get(), nullptr);
    EXPECT_EQ(k.on_store(), ListKeeper::StoreStep::refuse);
    // The refused store must leave the list that was read, since this is what the secretary writes
    // back to storage.
    ASSERT_TRUE(k.restore());
    EXPECT_EQ(octets(*k.restore()), octets(stored));
    ASSERT_TRUE(k.current());
    EXPECT_EQ(octets(*k.current()), octets(stored));
}

TEST(DnList, AValidListIsStoredAndAnEmptySetClearsButNoValueIsNoList) {
    ListKeeper k;
    Asn1Value first = list({local({a1}), local({a2})});
    // A valid write only makes the list pending; it becomes current at the store that follows.
    EXPECT_EQ(k.on_write(first), ListKeeper::WriteStep::pass_on);
    EXPECT_EQ(k.on_store(), ListKeeper::StoreStep::pass_on);
    EXPECT_EQ(octets(*k.current()), octets(first));
    EXPECT_FALSE(k.pending());
    EXPECT_EQ(k.on_store(), ListKeeper::StoreStep::refuse);  // one write, one store

    EXPECT_EQ(k.on_write(list({})), ListKeeper::WriteStep::pass_on);
    EXPECT_EQ(k.on_store(), ListKeeper::StoreStep::pass_on);
    ASSERT_TRUE(k.current());
    // An empty SET is a defined value, so current() holds a list with 0 names rather than nothing.
    EXPECT_EQ(k.current()->num_comps(), 0u);
    // An empty list is a list: a bad one now waits for the store.
    EXPECT_EQ(k.on_write(list({local({a1}), local({a1})})), ListKeeper::WriteStep::hold);

    // An undefined value passes validation but leaves nothing pending, so the store below refuses
    // it and the empty SET stays current.
    EXPECT_EQ(k.on_write(Asn1Value()), ListKeeper::WriteStep::pass_on);
    EXPECT_FALSE(k.pending());
    EXPECT_EQ(k.on_store(), ListKeeper::StoreStep::refuse);
    // Only reading an undefined value takes the keeper back to having no list.
    k.on_read(Asn1Value());
    EXPECT_FALSE(k.current());
}

}  // namespace
