// Application instances: the connection-information parser over well and badly shaped
// values, the user registry, and the callbacks of the application-instance filter.
#include "mis/ApplInst.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pmi/PMIException.h"

namespace {

// The tag is a parameter so that one helper builds GraphicStrings, the PrintableString that has to
// be refused, and the OCTET STRING segments of a constructed string.
Asn1Value str(const Asn1Tag& tag, const std::string& s) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

Asn1Value graphic(const std::string& s) {
    return str(TAG_GRAPHSTR, s);
}

// Components go in by the order of the vector, and the tag decides whether they form a SEQUENCE or
// a SET. An empty vector leaves a constructed value with no components, which is the "empty
// SEQUENCE" case.
Asn1Value seq(const Asn1Tag& tag, const std::vector<Asn1Value>& comps) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}

// Takes size() octets instead of stopping at a NUL, so a name stored with its NUL and the bytes
// after it would compare unequal to "op" in the registry test.
std::string text(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

Asn1Value integer(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}

// Six strings (the sixth given), then the given rest.
Asn1Value info_with(const std::string& sixth, const std::vector<Asn1Value>& rest,
                    const Asn1Value& fifth = graphic("e")) {
    // Each of the first five strings is a different letter, so joining the parsed texts to "abcde"
    // checks their presence and their order at once.
    std::vector<Asn1Value> c = {graphic("a"), graphic("b"), graphic("c"),
                                graphic("d"), fifth,        graphic(sixth)};
    // With one value in rest the SEQUENCE has seven components, the fewest the parser accepts;
    // values beyond that follow the seventh.
    c.insert(c.end(), rest.begin(), rest.end());
    return seq(TAG_SEQ, c);
}

// The sixth string is split at its first dot only: "alpha.beta.gamma" gives "alpha" and
// "beta.gamma". Without a dot the whole string is the sixth text and the seventh is empty. Every
// refused shape has to give the same error and leave the outputs alone.
TEST(ApplInstTest, ParseConnectionInfo) {
    struct Case {
        const char* what;
        Asn1Value info;
        bool ok;
        const char* text6;
        const char* text7;
    };
    Asn1Value constructed_graphic;  // a GraphicString in constructed form is still one
    constructed_graphic.start_construct(TAG_GRAPHSTR, 0);
    // The segments join to "host.x", which splits into "host" and "x". Since the dot lies in the
    // second segment, looking at the first segment alone would give the wrong host.
    constructed_graphic.add_component(str(TAG_OCTSTR, "ho"));
    constructed_graphic.add_component(str(TAG_OCTSTR, "st.x"));
    std::vector<Asn1Value> six = {graphic("a"), graphic("b"), graphic("c"),
                                  graphic("d"), graphic("e"), graphic("f")};
    Case cases[] = {
        {"dots", info_with("alpha.beta.gamma", {integer(5)}), true, "alpha", "beta.gamma"},
        {"trailing dot", info_with("alpha.", {integer(5)}), true, "alpha", ""},
        {"no dot", info_with("alpha", {integer(5)}), true, "alpha", ""},
        {"leading dot", info_with(".x", {integer(5)}), true, "", "x"},
        {"empty", info_with("", {integer(5)}), true, "", ""},
        {"more components", info_with("h.p", {integer(5), integer(6)}), true, "h", "p"},
        {"constructed string",
         seq(TAG_SEQ, {graphic("a"), graphic("b"), graphic("c"), graphic("d"), graphic("e"),
                       constructed_graphic, integer(5)}),
         true, "host", "x"},
        {"no seventh", seq(TAG_SEQ, six), false, "", ""},
        {"printable fifth", info_with("h.p", {integer(5)}, str(TAG_PRINTSTR, "e")), false, "", ""},
        {"five strings",
         seq(TAG_SEQ, {graphic("a"), graphic("b"), graphic("c"), graphic("d"), graphic("e")}),
         false, "", ""},
        {"a SET",
         seq(TAG_SET, {graphic("a"), graphic("b"), graphic("c"), graphic("d"), graphic("e"),
                       graphic("f"), integer(5)}),
         false, "", ""},
        {"a string", graphic("a.b"), false, "", ""},
        {"empty value", Asn1Value(), false, "", ""},
        {"empty SEQUENCE", seq(TAG_SEQ, {}), false, "", ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataUnit t[7];
        // Filled beforehand so that a failed parse which had already stored some texts is noticed:
        // the first and the last output must still hold this word.
        for (DataUnit& d : t) d = DataUnit(const_cast<char*>("unchanged"));
        Asn1Value rest;
        unsigned error = 0;
        DataUnit why;
        bool ok = ApplInst::parse_connection_info(c.info, t[0], t[1], t[2], t[3], t[4], t[5], t[6],
                                                  rest, error, why);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(error, 17u);
            EXPECT_EQ(text(why), "Parsing of connection info failed");
            EXPECT_EQ(text(t[0]), "unchanged");
            EXPECT_EQ(text(t[6]), "unchanged");
            EXPECT_FALSE(rest);
            continue;
        }
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(text(t[0]) + text(t[1]) + text(t[2]) + text(t[3]) + text(t[4]), "abcde");
        EXPECT_EQ(text(t[5]), c.text6);
        EXPECT_EQ(text(t[6]), c.text7);
        long n = 0;
        ASSERT_TRUE(rest);
        // The last output is the seventh component itself, still encoded. The case with 5 and 6
        // expects 5 as well, so what follows the seventh is ignored.
        ASSERT_TRUE(rest.decode_int(n));
        EXPECT_EQ(n, 5);
    }
}

// Octets that claim more than they hold make a value that fails while it is read: the
// parser answers 17, it does not throw.
TEST(ApplInstTest, ParseConnectionInfoOfBrokenOctets) {
    // The outer length claims 16 octets where 6 follow, so even the SEQUENCE is incomplete.
    const unsigned char truncated[] = {0x30, 0x10, 0x19, 0x01, 'a', 0x19, 0x05, 'b'};
    // The outer length of 6 is right, so the SEQUENCE looks whole from outside; its second string
    // claims 127 octets and has one.
    const unsigned char bad_inner[] = {0x30, 0x06, 0x19, 0x01, 'a', 0x19, 0x7f, 'b'};
    // Counts the inputs that got as far as the parser. If the constructor refused both, the loop
    // would pass without having tested anything.
    int parsed = 0;
    // In the pairs the arrays become plain pointers, so each size has to travel beside its bytes.
    for (const auto& [bytes, n] :
         {std::pair{truncated, sizeof truncated}, std::pair{bad_inner, sizeof bad_inner}}) {
        Asn1Value info;
        try {
            info = Asn1Value(DataUnit(n, const_cast<unsigned char*>(bytes)));
        } catch (ExceptionType* e) {
            delete e;
            continue;  // refused at once: nothing to parse
        }
        DataUnit t[7];
        Asn1Value rest;
        unsigned error = 0;
        DataUnit why;
        EXPECT_FALSE(ApplInst::parse_connection_info(info, t[0], t[1], t[2], t[3], t[4], t[5], t[6],
                                                     rest, error, why));
        EXPECT_EQ(error, 17u);
        ++parsed;
    }
    EXPECT_GE(parsed, 1);  // the broken component is only found while parsing
}

// A lookup answers true even for an unknown id and then leaves the output as it was. The test
// therefore presets the output before a lookup, or relies on what the last one left there, to see
// whether a name was found.
TEST(ApplInstTest, UserRegistry) {
    DataUnit out(const_cast<char*>("untouched"));
    EXPECT_TRUE(ApplInst::get_app_user(4711, out));
    EXPECT_EQ(text(out), "untouched");

    EXPECT_TRUE(ApplInst::register_app_user(4711, DataUnit(const_cast<char*>("first"))));
    // A second registration under the same id replaces the name and is no error.
    EXPECT_TRUE(ApplInst::register_app_user(4711, DataUnit(const_cast<char*>("second"))));
    EXPECT_TRUE(ApplInst::get_app_user(4711, out));
    EXPECT_EQ(text(out), "second");

    // The registry keeps its own copy, and a name ends at its first NUL byte.
    unsigned char raw[] = {'o', 'p', 0, 'x'};
    DataUnit with_nul(sizeof raw, raw);
    EXPECT_TRUE(ApplInst::register_app_user(0xFFFFFFFFu, with_nul));
    // Changes the caller's buffer after the registration; a registry that still read it would
    // answer "Zp".
    raw[0] = 'Z';
    EXPECT_TRUE(ApplInst::get_app_user(0xFFFFFFFFu, out));
    EXPECT_EQ(text(out), "op");

    // An empty name counts as none.
    EXPECT_TRUE(ApplInst::register_app_user(12, DataUnit()));
    // The output still holds "op" from the lookup before, so seeing it again means that nothing
    // was written for id 12.
    EXPECT_TRUE(ApplInst::get_app_user(12, out));
    EXPECT_EQ(text(out), "op");

    // Removal answers true for id 99 too, which was never registered.
    for (uint32_t id : {4711u, 0xFFFFFFFFu, 12u, 99u}) EXPECT_TRUE(ApplInst::remove_app_user(id));
    out = DataUnit(const_cast<char*>("gone"));
    EXPECT_TRUE(ApplInst::get_app_user(4711, out));
    EXPECT_EQ(text(out), "gone");
}

// What the callbacks saw, in order; their user data.
std::vector<std::string> calls;
// The text labels the entries in calls, while the address is the user data that tells
// registrations of the same function apart.
char x[] = "x", y[] = "y", z[] = "z";

// Logs user, flags and component count: "x:3:7" is user x, flags 3 and the seven components of the
// info value.
bool accept(void* user, Asn1Value& info, unsigned long flags, unsigned&, DataUnit&) {
    calls.push_back(std::string(static_cast<const char*>(user)) + ":" + std::to_string(flags) +
                    ":" + std::to_string(info.num_comps()));
    return true;
}

// The false return stops the round, and the error and text set here are what exec_cr_cb hands back
// to its caller.
bool refuse(void* user, Asn1Value&, unsigned long, unsigned& error, DataUnit& text) {
    calls.push_back(std::string(static_cast<const char*>(user)) + ":refuse");
    error = 9;
    text = DataUnit(const_cast<char*>("not now"));
    return false;
}

// Unregisters itself and the callback registered after it.
bool leave(void* user, Asn1Value&, unsigned long, unsigned&, DataUnit&) {
    calls.push_back(std::string(static_cast<const char*>(user)) + ":leave");
    // Both removals happen while exec_cr_cb is still going through the callbacks, so that walk has
    // to survive losing the current entry and the next one.
    appInstFilter::unregister_cr_cb(&leave, user);
    appInstFilter::unregister_cr_cb(&accept, z);
    return true;
}

void deleted(void* user, int instance) {
    calls.push_back(std::string(static_cast<const char*>(user)) + ":del" +
                    std::to_string(instance));
}

TEST(ApplInstTest, CreateAndDeleteCallbacks) {
    Asn1Value info = info_with("h.p", {integer(1)});
    unsigned error = 0;
    DataUnit why;
    calls.clear();
    EXPECT_TRUE(ApplInst::exec_cr_cb(info, 3, error, why));  // nobody listens
    EXPECT_TRUE(calls.empty());

    EXPECT_TRUE(ApplInst::register_cr_cb(&accept, x));
    EXPECT_TRUE(ApplInst::register_cr_cb(&accept, x));  // runs twice
    EXPECT_TRUE(ApplInst::register_cr_cb(&leave, y));
    EXPECT_TRUE(ApplInst::register_cr_cb(&accept, z));
    // Equal registrations are counted separately: x twice, then y and z.
    EXPECT_EQ(appInstFilter::create_callbacks(), 4u);
    EXPECT_TRUE(ApplInst::exec_cr_cb(info, 3, error, why));
    // z is missing because y removed it before its turn. Of the four registrations the two of x
    // remain.
    EXPECT_EQ(calls, (std::vector<std::string>{"x:3:7", "x:3:7", "y:leave"}));
    EXPECT_EQ(appInstFilter::create_callbacks(), 2u);
    EXPECT_TRUE(ApplInst::unregister_cr_cb(&accept, x));  // the first of the two
    EXPECT_EQ(appInstFilter::create_callbacks(), 1u);

    calls.clear();
    EXPECT_TRUE(ApplInst::register_cr_cb(&refuse, y));
    EXPECT_TRUE(ApplInst::register_cr_cb(&accept, z));
    EXPECT_FALSE(ApplInst::exec_cr_cb(info, 0, error, why));
    // The callbacks run in order of registration, and z, registered after the refusing y, is not
    // reached.
    EXPECT_EQ(calls, (std::vector<std::string>{"x:0:7", "y:refuse"}));
    EXPECT_EQ(error, 9u);
    EXPECT_EQ(text(why), "not now");

    EXPECT_TRUE(ApplInst::unregister_cr_cb(&refuse, y));
    // Nothing matches any more, so a second removal answers false.
    EXPECT_FALSE(ApplInst::unregister_cr_cb(&refuse, y));
    EXPECT_TRUE(ApplInst::unregister_cr_cb(&accept, x));
    EXPECT_TRUE(ApplInst::unregister_cr_cb(&accept, z));
    EXPECT_EQ(appInstFilter::create_callbacks(), 0u);

    // A deletion callback runs once and is gone.
    calls.clear();
    EXPECT_TRUE(ApplInst::register_del_cb(5, &deleted, x));
    EXPECT_TRUE(ApplInst::register_del_cb(6, &deleted, y));
    EXPECT_TRUE(ApplInst::register_del_cb(5, &deleted, z));
    // The result is the number of callbacks run: the two of instance 5, but not the one of
    // instance 6.
    EXPECT_EQ(appInstFilter::exec_del_cb(5), 2);
    EXPECT_EQ(appInstFilter::exec_del_cb(7), 0);
    EXPECT_FALSE(ApplInst::unregister_del_cb(5, &deleted, x));
    // Instance 6 is registered with y; the same function with other user data does not match, and
    // the entry stays for the removal below.
    EXPECT_FALSE(ApplInst::unregister_del_cb(6, &deleted, x));
    EXPECT_EQ(appInstFilter::exec_del_cb(5), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"x:del5", "z:del5"}));
    EXPECT_TRUE(ApplInst::unregister_del_cb(6, &deleted, y));
    EXPECT_EQ(appInstFilter::delete_callbacks(), 0u);
}

}  // namespace
