// The repository client against a fake metadata repository server in process: the
// requests as sent, what a fetch costs, and the decoding of dumps, sound and faulty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "mdr_fake.h"
#include "meta_test_util.h"
#include "mis/MdrAccess.h"
#include "mis/MetaFlags.h"

using metatest::Schema;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace mdrfake;

namespace {

// Action numbers of the request kinds. Each is the last arc of the action type sent, so a class
// request ends in 0C (12) and a single-binding request in 14 (20). FakeMdr's keys are built from
// the same numbers, which makes them part of what the log comparisons check.
constexpr int kOc = 12, kPack = 13, kNbRep = 15, kAttr = 16, kAction = 18, kNotif = 19, kNbInfo = 20;

// The buffer starts as an empty string, so the result is still terminated if nothing is written
// into it. Comparing text rather than Oid objects makes a failed check print both values.
std::string dotted(const Oid& o) {
    char buf[256] = "";
    o.format(buf, sizeof buf);
    return buf;
}

// The class dump: names, [2] OID, [2] events, then the lists given.
Asn1Value oc_dump(const std::string& doc, const std::string& label, const Oid& o,
                  std::vector<Asn1Value> rest = {}) {
    // The OID and the events word carry the same tag, [2], so a decoder can tell them apart by
    // position or content but not by tag. Leaving out the last argument gives a dump that stops
    // right after the events word.
    return cons(TAG_SEQ, names(doc, label) + std::vector<Asn1Value>{oid(TAG_CONT(2), o), uns(TAG_CONT(2), 0)} + rest);
}

// Layout of the reply about one binding. All four OIDs have the same universal tag, so their order
// alone gives their meaning: superior class, inferior class, naming attribute, the binding itself.
// The properties follow as an integer.
Asn1Value nb_info(const std::string& doc, const std::string& label, const Oid& sup, const Oid& inf,
                  const Oid& naming, const Oid& nb, long props) {
    return cons(TAG_SEQ, names(doc, label) + std::vector<Asn1Value>{oid(TAG_OID, sup), oid(TAG_OID, inf),
                                                                     oid(TAG_OID, naming), oid(TAG_OID, nb),
                                                                     integer(props)});
}

// One element of the list of a class's bindings. Unlike the single-binding dump it has three OIDs
// and no inferior class, which is why the client has to ask separately for a binding that it does
// not hold yet.
Asn1Value nb_elem(const std::vector<Asn1Value>& name, const Oid& sup, const Oid& naming, const Oid& nb,
                  long props) {
    return cons(TAG_SEQ, name + std::vector<Asn1Value>{oid(TAG_OID, sup), oid(TAG_OID, naming), oid(TAG_OID, nb),
                                                       integer(props)});
}

// Compares whole encoded requests with fixed text. The first and third rows end in the same group,
// 8105590302030D, because they share an OID, although the first also supplies names: an OID takes
// precedence and the names stay unsent. With an empty OID the second row sends the names instead.
TEST(MdrClient, RequestsCarryTheOidOrTheNamesByteForByte) {
    FakeMdr fake;
    // The leading part is the same for every row; the action type and the definition asked for are
    // appended from the row.
    const std::string fixed = "800C2B0601020181FD590003881A A41731153013060C2B0601020181FD590001881A13034D4452 ";
    struct Case {
        const char* what;
        MdrAccess::MdrData kind;
        Oid oid;
        MdrDocLabel dl;
        std::string want;
    } cases[] = {
        {"by OID, names known but not sent", MdrAccess::OC_REP, Oid("2.9.3.2.3.13"), {"X.721", "top"},
         "820C2B06040181FD59010102070C 8105590302030D"},
        {"by names", MdrAccess::NB_REP, Oid(), {"X.721", "top"},
         "820C2B06040181FD59010102070F A20C1905582E3732311903746F70"},
        {"one binding by OID", MdrAccess::NB_INFO, Oid("2.9.3.2.3.13"), {}, "820C2B06040181FD590101020714 8105590302030D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake is shared by the rows, so its record is emptied to make the single request
        // found below this row's own.
        fake.requests.clear();
        PMIException frame;
        Asn1Value reply;
        testing::internal::CaptureStderr();
        // No answer was registered, so the fake replies with an error, yet the call returns 1.
        // Success here means that a reply came, not that the definition exists; the caller learns
        // that when it decodes the NULL dump.
        EXPECT_EQ(MdrAccess::send_action_req(c.kind, c.oid, c.dl, reply), 1);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(fake.requests.size(), 1u);
        EXPECT_EQ(fake.requests[0], fixed + c.want);
        EXPECT_EQ(hex(reply), "0500") << "an error reply gives the NULL dump";
    }
}

// Counts the requests for a class whose superclass, package and naming attribute are already
// entered. Three are expected: the class, its list of bindings, and the details of the one binding
// that is new.
TEST(MdrClient, RetrievingAClassWhoseReferencesAreHeldCostsClassAndBindingRequests) {
    Schema s;
    s.cls("sup", 2);
    s.pkg("p", 3, {});
    s.attr("id", 4);
    // One binding is held already, one is new and names a subclass of the class.
    NBRepository* held = s.binding("held", 5, 2, 1, 4);
    ASSERT_TRUE(held);
    FakeMdr fake;
    // The caller knows only the OID, so the class is asked for by OID. Both references in the dump
    // name definitions entered above and must cause no further request.
    fake.answer(FakeMdr::by_oid(kOc, s.oid(1)),
                oc_dump(s.doc(), "c", s.oid(1),
                        {cons(TAG_CONT(3), {ref(s.doc(), "sup")}), cons(TAG_CONT(4), {ref(s.doc(), "p")})}));
    // The list is asked for by the names found in the class dump. Its first element has the OID of
    // the binding already held and must be passed over; the second, OID 6, has to be fetched.
    fake.answer(FakeMdr::by_name(kNbRep, s.doc(), "c"),
                cons(TAG_SEQ, {nb_elem(names(s.doc(), "held"), s.oid(2), s.oid(4), s.oid(5), 1),
                               nb_elem(names(s.doc(), "new"), s.oid(2), s.oid(4), s.oid(6), 3)}));
    // The details give class 9 as the inferior, not class 1 whose list led here. Filling in the
    // class being fetched would therefore show up in the inferior_oc check below.
    fake.answer(FakeMdr::by_oid(kNbInfo, s.oid(6)), nb_info(s.doc(), "new", s.oid(2), s.oid(9), s.oid(4), s.oid(6), 3));

    PMIException frame;
    OCRepository* oc = MdrAccess::mdr_retrieve(s.oid(1));
    ASSERT_TRUE(oc) << metatest::pending_reason();
    // ElementsAre checks order and number together, so a request for the superclass, the package
    // or the held binding would fail it.
    EXPECT_THAT(fake.log, ElementsAre(FakeMdr::by_oid(kOc, s.oid(1)), FakeMdr::by_name(kNbRep, s.doc(), "c"),
                                      FakeMdr::by_oid(kNbInfo, s.oid(6))));
    EXPECT_EQ(oc->ocinfo.nmq(), 1);
    EXPECT_EQ(oc->pkginfo.nmq(), 1);
    NBRepository* fresh = NBRepository::retrieve(s.oid(6));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(dotted(fresh->inferior_oc), dotted(s.oid(9))) << "the binding keeps its own subordinate";
    EXPECT_EQ(held->inferior_oc, s.oid(1)) << "a binding already held is left as it is";
    // The next caller finds it in the repository.
    fake.log.clear();
    // With the log emptied first, the same pointer and a log that stays empty show that the second
    // call was answered from the repository.
    EXPECT_EQ(MdrAccess::mdr_retrieve(s.oid(1)), oc);
    EXPECT_TRUE(fake.log.empty());
}

// Starts from an empty schema, so each reference in a dump leads to another request. The
// superclass is completed first, including its own binding list; then come the package and its
// attribute, action and notification, and last the binding list of the class itself.
TEST(MdrClient, MissingReferencesAreFetchedDepthFirstByName) {
    Schema s;
    FakeMdr fake;
    const std::string d = s.doc();
    fake.answer(FakeMdr::by_oid(kOc, s.oid(1)),
                oc_dump(d, "c", s.oid(1), {cons(TAG_CONT(3), {ref(d, "sup")}), cons(TAG_CONT(4), {ref(d, "p")})}));
    // References hold a document and a label but no OID, so everything below the first request is
    // registered by name.
    fake.answer(FakeMdr::by_name(kOc, d, "sup"), oc_dump(d, "sup", s.oid(2)));
    // The fake answers an unregistered key with an error, so a class without bindings needs an
    // explicit empty list.
    fake.answer(FakeMdr::by_name(kNbRep, d, "sup"), cons(TAG_SEQ, {}));
    // The package dump holds its OID in [2], attributes in [3], actions in [6] and notifications
    // in [7]. The 5 beside the attribute belongs to the package's use of it and must come back as
    // props of the package's entry, apart from the attribute's own matching rules.
    fake.answer(FakeMdr::by_name(kPack, d, "p"),
                cons(TAG_SEQ, names(d, "p") + std::vector<Asn1Value>{
                                                  oid(TAG_CONT(2), s.oid(3)),
                                                  cons(TAG_CONT(3), {cons(TAG_SEQ, names(d, "a") + std::vector<Asn1Value>{uns(TAG_CONT(2), 5)})}),
                                                  cons(TAG_CONT(6), {ref(d, "act")}),
                                                  cons(TAG_CONT(7), {ref(d, "n")})}));
    fake.answer(FakeMdr::by_name(kAttr, d, "a"),
                cons(TAG_SEQ, names(d, "a") + std::vector<Asn1Value>{oid(TAG_CONT(2), s.oid(4)),
                                                                     syntax(TAG_SEQ, "", "INTEGER"), uns(TAG_CONT(4), 1)}));
    // After the mode comes just the [4] syntax. The checks below expect a reply syntax and no
    // information syntax, so the tag has to decide which of the two is set.
    fake.answer(FakeMdr::by_name(kAction, d, "act"),
                cons(TAG_SEQ, names(d, "act") + std::vector<Asn1Value>{oid(TAG_CONT(2), s.oid(5)), boolean(true),
                                                                       syntax(TAG_CONT(4), "", "GraphicString")}));
    fake.answer(FakeMdr::by_name(kNotif, d, "n"),
                cons(TAG_SEQ, names(d, "n") + std::vector<Asn1Value>{oid(TAG_CONT(2), s.oid(7))}));
    fake.answer(FakeMdr::by_name(kNbRep, d, "c"), cons(TAG_SEQ, {}));

    PMIException frame;
    OCRepository* oc = MdrAccess::mdr_retrieve(s.oid(1));
    ASSERT_TRUE(oc) << metatest::pending_reason();
    EXPECT_THAT(fake.log,
                ElementsAre(FakeMdr::by_oid(kOc, s.oid(1)), FakeMdr::by_name(kOc, d, "sup"),
                            FakeMdr::by_name(kNbRep, d, "sup"), FakeMdr::by_name(kPack, d, "p"),
                            FakeMdr::by_name(kAttr, d, "a"), FakeMdr::by_name(kAction, d, "act"),
                            FakeMdr::by_name(kNotif, d, "n"), FakeMdr::by_name(kNbRep, d, "c")));
    AttributeRepository* a = AttributeRepository::retrieve(s.oid(4));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->match_rule(), 1u);
    ActionRepository* act = ActionRepository::retrieve(s.oid(5));
    ASSERT_TRUE(act);
    EXPECT_TRUE(act->confirmed());
    EXPECT_FALSE(act->info_syntax);
    EXPECT_TRUE(act->reply_syntax);
    PackageRepository* p = PackageRepository::retrieve(s.oid(3));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->attrinfo.nmq(), 1);
    EXPECT_EQ(p->attrinfo.fiq()->props, 5u);
    char answer = 0;
    // The verdict comes back through answer, separately from the return value. It starts at 0, so
    // a call that leaves it untouched fails the next check. A verdict of 1 also shows that the
    // superclass reference was entered.
    EXPECT_EQ(is_subclass_of(*oc, s.oid(2), answer), 1);
    EXPECT_EQ(answer, 1);
}

// How a miss fails: an error reply, the failure value, no answer in time, no link.
TEST(MdrClient, MissesFailWithTheirOwnError) {
    // Each row pairs a kind of failure with the exception and text it must leave. The first two
    // rows differ on the wire but must look the same to the caller; silence has to be told apart
    // from them as a timeout.
    struct Case {
        const char* what;
        FakeMdr::Answer::Kind answer;
        bool link;
        ExceptionValue kind;
        const char* reason;
    } cases[] = {
        {"an error reply", FakeMdr::Answer::error, true, ProcessFailXValue,
         " is not known to the metadata repository server"},
        {"the failure value 80 01 01", FakeMdr::Answer::failure, true, ProcessFailXValue,
         " is not known to the metadata repository server"},
        {"no answer in time", FakeMdr::Answer::silent, true, TimeoutXValue,
         "No answer from the metadata repository server in time for "},
        {"no link", FakeMdr::Answer::error, false, ProcessFailXValue, "MDR Disconnected"},
    };
    // Shortens the wait for the silent row. The loop holds no check that returns early, so the
    // unsetenv after it is reached and later tests in this process do not inherit the value.
    setenv("VX_MDR_REQUEST_TIMEOUT", "0.2", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Schema s;
        // Creating the fake is what provides the link, so the pointer stays null in the last row.
        // It is destroyed at the end of each pass, before the next row decides whether to have
        // one.
        std::unique_ptr<FakeMdr> fake;
        if (c.link) {
            fake = std::make_unique<FakeMdr>();
            fake->answer(FakeMdr::by_oid(kOc, s.oid(1)), c.answer);
        }
        PMIException frame;
        testing::internal::CaptureStderr();
        EXPECT_EQ(MdrAccess::mdr_retrieve(s.oid(1)), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(metatest::pending_kind(), c.kind);
        EXPECT_THAT(metatest::pending_reason(), HasSubstr(c.reason));
        if (c.link) {
            EXPECT_THAT(err, HasSubstr(dotted(s.oid(1))));
        }
        // A failed fetch must leave no half-made class behind, or the next lookup would take it
        // for a cache hit.
        EXPECT_EQ(OCRepository::retrieve(s.oid(1)), nullptr);
    }
    unsetenv("VX_MDR_REQUEST_TIMEOUT");
}

// A server that answers with another class than the one asked for: a failure with its
// error, never a null without one.
TEST(MdrClient, AnAnswerForAnotherClassFails) {
    // The request is for OID 1 but the dump describes OID 2. The dump is well formed, so it is
    // decoded and entered under its own OID; the failure comes from the class asked for still
    // being absent.
    Schema s;
    FakeMdr fake;
    fake.answer(FakeMdr::by_oid(kOc, s.oid(1)), oc_dump(s.doc(), "other", s.oid(2)));
    // The class that was answered gets its bindings looked up like any other. An empty list keeps
    // that step from adding an error of its own.
    fake.answer(FakeMdr::by_name(kNbRep, s.doc(), "other"), cons(TAG_SEQ, {}));
    PMIException frame;
    EXPECT_EQ(MdrAccess::mdr_retrieve(s.oid(1)), nullptr);
    EXPECT_EQ(metatest::pending_kind(), MdrStringErrorXValue);
    EXPECT_TRUE(OCRepository::retrieve(s.oid(2))) << "what was answered stays entered";
}

// Dumps decoded directly: the edge cases of their layouts.
TEST(MdrClient, DecodeTable) {
    FakeMdr fake;  // answers nothing: no case may send a request
    // The dump and the check are functions because both need the schema of their row, which is
    // created in the loop. The decoder is a plain function pointer, so the lambdas used for it
    // cannot capture anything. A null check means that the return value and the pending error say
    // enough.
    struct Case {
        const char* what;
        std::function<Asn1Value(Schema&)> dump;
        char (*decode)(const Asn1Value&);
        bool ok;
        std::function<void(Schema&)> check;
    };
    // Adapts decode_oc_rep, which takes a second argument for the names, to the one-argument form
    // of the table.
    auto oc = [](const Asn1Value& av) {
        MdrDocLabel dl;
        return MdrAccess::decode_oc_rep(av, dl);
    };
    // The OID is a filler: the rows that use this decoder hold an empty list or an element without
    // a label, so no binding is made from it.
    auto nbs = [](const Asn1Value& av) { return MdrAccess::decode_nb_rep(av, Oid("1.2.3")); };
    Case cases[] = {
        {"a NULL dump", [](Schema&) { Asn1Value v; v.encode_null(TAG_NULL); return v; }, +oc, false, nullptr},
        {"a class ending after its events word",
         [](Schema& s) { return oc_dump(s.doc(), "c", s.oid(1)); }, +oc, true,
         [](Schema& s) {
             // The lists after the events word are optional. A dump without them gives a class
             // with no superclasses and no packages, not an error.
             OCRepository* r = OCRepository::retrieve(s.oid(1));
             ASSERT_TRUE(r);
             EXPECT_EQ(r->ocinfo.nmq() + r->pkginfo.nmq() + r->optpkginfo.nmq(), 0);
         }},
        {"alias pairs: the first names the class",
         [](Schema& s) {
             return cons(TAG_SEQ, names(s.doc(), "c") + names("other-doc", "alias") +
                                      std::vector<Asn1Value>{oid(TAG_CONT(2), s.oid(1)), uns(TAG_CONT(2), 0)});
         },
         +oc, true,
         [](Schema& s) {
             // Only the first pair becomes a name of the class; the second is read past and must
             // not find anything.
             EXPECT_TRUE(OCRepository::retrieve(s.doc(), "c"));
             EXPECT_FALSE(OCRepository::retrieve("other-doc", "alias"));
         }},
        {"a class whose OID the repository holds under another name",
         [](Schema& s) {
             // OID 1 is entered under the schema's document first, then the dump gives the same
             // OID under another document. Both ways of looking it up must lead to one object, so
             // that an OID never stands for two classes.
             s.cls("held", 1);
             return oc_dump("other-doc-" + std::string(s.doc()), "c", s.oid(1));
         },
         +oc, true,
         [](Schema& s) {
             EXPECT_EQ(OCRepository::retrieve(("other-doc-" + std::string(s.doc())).c_str(), "c"),
                       OCRepository::retrieve(s.oid(1)));
         }},
        {"a package without OID",
         [](Schema& s) { return cons(TAG_SEQ, names(s.doc(), "p")); }, &MdrAccess::decode_pack_rep, true,
         [](Schema& s) {
             // Without an OID the package can be found by its names alone, and its OID value stays
             // empty.
             PackageRepository* p = PackageRepository::retrieve(s.doc(), "p");
             ASSERT_TRUE(p);
             EXPECT_EQ(p->oid_value().size(), 0u);
         }},
        {"a malformed attribute element is skipped, never entered with stale names",
         [](Schema& s) {
             // The outer two attributes are entered beforehand so that decoding has nothing to
             // fetch. The middle element has a document but an empty [1] where the label belongs;
             // if the label of the element before it were carried over, the list would read a1,
             // a1, a3.
             s.attr("a1", 11);
             s.attr("a3", 13);
             return cons(TAG_SEQ, names(s.doc(), "p") +
                                      std::vector<Asn1Value>{cons(TAG_CONT(3), {
                                          cons(TAG_SEQ, names(s.doc(), "a1")),
                                          cons(TAG_SEQ, {text(TAG_PRINTSTR, s.doc()), cons(TAG_CONT(1), {})}),
                                          cons(TAG_SEQ, names(s.doc(), "a3")),
                                      })});
         },
         &MdrAccess::decode_pack_rep, true,
         [](Schema& s) {
             PackageRepository* p = PackageRepository::retrieve(s.doc(), "p");
             ASSERT_TRUE(p);
             std::vector<std::string> labels;
             for (auto* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a)) labels.push_back(a->label_name());
             EXPECT_THAT(labels, ElementsAre("a1", "a3"));
         }},
        {"a notification with [3] before [2] and two [4] lists keeps the second",
         [](Schema& s) {
             auto id = [&](const char* l) {
                 return cons(TAG_SEQ, names(s.doc(), l) + std::vector<Asn1Value>{text(TAG_CONT(2), "f")});
             };
             // The two syntaxes come in reverse order with an unknown [9] between them, so the
             // decoder must go by tag and step over what it does not know. The second [4] list
             // replaces the first: x is dropped, and y and z remain.
             return cons(TAG_SEQ, names(s.doc(), "n") + std::vector<Asn1Value>{
                                                           oid(TAG_CONT(2), s.oid(1)),
                                                           syntax(TAG_CONT(3), "", "INTEGER"),
                                                           text(TAG_CONT(9), "skipped"),
                                                           syntax(TAG_CONT(2), "", "BOOLEAN"),
                                                           cons(TAG_CONT(4), {id("x")}),
                                                           cons(TAG_CONT(4), {id("y"), id("z")})});
         },
         &MdrAccess::decode_notif_rep, true,
         [](Schema& s) {
             NotificationRepository* n = NotificationRepository::retrieve(s.oid(1));
             ASSERT_TRUE(n);
             EXPECT_TRUE(n->info_syntax);
             EXPECT_TRUE(n->reply_syntax);
             std::vector<std::string> labels;
             for (auto* a = n->and_attr_ids.fiq(); a; a = n->and_attr_ids.niq(a)) labels.push_back(a->label_name());
             EXPECT_THAT(labels, ElementsAre("y", "z"));
         }},
        {"an action ending after its mode",
         [](Schema& s) {
             return cons(TAG_SEQ, names(s.doc(), "a") + std::vector<Asn1Value>{oid(TAG_CONT(2), s.oid(1)), boolean(false)});
         },
         &MdrAccess::decode_action_rep, true,
         [](Schema& s) {
             ActionRepository* a = ActionRepository::retrieve(s.oid(1));
             ASSERT_TRUE(a);
             // Both syntaxes are optional, so a dump that stops after the mode is complete and
             // leaves both unset.
             EXPECT_FALSE(a->info_syntax);
             EXPECT_FALSE(a->reply_syntax);
         }},
        {"an attribute without matching rules",
         [](Schema& s) {
             return cons(TAG_SEQ, names(s.doc(), "a") + std::vector<Asn1Value>{oid(TAG_CONT(2), s.oid(1)),
                                                                              syntax(TAG_SEQ, "", "INTEGER")});
         },
         &MdrAccess::decode_attr_rep, true,
         [](Schema& s) {
             AttributeRepository* a = AttributeRepository::retrieve(s.oid(1));
             ASSERT_TRUE(a);
             // Missing matching rules count as 0 rather than as a malformed dump.
             EXPECT_EQ(a->match_rule(), 0u);
         }},
        {"an attribute whose syntax is no type reference",
         [](Schema& s) {
             // An integer stands where the syntax belongs. The names and OID before it are sound,
             // so the check that nothing was entered shows that a failing decode does not leave a
             // partial attribute.
             return cons(TAG_SEQ, names(s.doc(), "a") + std::vector<Asn1Value>{oid(TAG_CONT(2), s.oid(1)),
                                                                              integer(4)});
         },
         &MdrAccess::decode_attr_rep, false, [](Schema& s) { EXPECT_FALSE(AttributeRepository::retrieve(s.oid(1))); }},
        {"an empty name-binding dump", [](Schema&) { return cons(TAG_SEQ, {}); }, +nbs, true, nullptr},
        {"a name-binding element without a label",
         [](Schema& s) { return cons(TAG_SEQ, {cons(TAG_SEQ, {text(TAG_PRINTSTR, s.doc()), oid(TAG_OID, s.oid(2))})}); },
         +nbs, false, nullptr},
        {"an empty single binding", [](Schema&) { return cons(TAG_SEQ, {}); }, &MdrAccess::decode_nb_info, true, nullptr},
        {"a single binding",
         [](Schema& s) { return nb_info(s.doc(), "b", s.oid(2), s.oid(3), s.oid(4), s.oid(5), 7); },
         &MdrAccess::decode_nb_info, true,
         [](Schema& s) {
             // The four OIDs differ, so mixing up their positions would show here. Neither the
             // classes nor the naming attribute is in the repository, yet the decode succeeds and
             // sends no request for them.
             NBRepository* b = NBRepository::retrieve(s.oid(5));
             ASSERT_TRUE(b);
             EXPECT_EQ(b->props, 7u);
             EXPECT_EQ(b->inferior_oc, s.oid(3));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A schema for each row lets all rows use the same small numbers, such as oid(1), without
        // finding what an earlier row entered.
        Schema s;
        Asn1Value dump = c.dump(s);
        PMIException frame;
        testing::internal::CaptureStderr();
        char got = c.decode(dump);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.ok ? 1 : 0) << metatest::pending_reason() << err;
        // Return value and pending error must agree: 1 with no error, 0 with one. This catches a
        // decoder that fails silently as well as one that succeeds but leaves an error behind.
        EXPECT_EQ(metatest::pending_kind() != NoException, !c.ok) << metatest::pending_reason();
        if (c.check) c.check(s);
        // The log is not emptied between rows, so a single request makes this check fail for its
        // own row and for those after it.
        EXPECT_TRUE(fake.log.empty());
    }
}

// A chain of superclasses longer than the bound fails naming the chain, on a small
// stack (nothing recurses without end).
TEST(MdrClient, NestingIsBounded) {
    Schema s;
    FakeMdr fake;
    const std::string d = s.doc();
    // Answers reach five classes past the bound, so the retrieval has to stop because of the bound
    // and not because the fake runs out of replies. The first class is registered by OID, as the
    // caller asks for it, and the others by name, as references do.
    for (unsigned i = 1; i <= kMdrMaxNesting + 5; ++i) {
        std::string l = "c" + std::to_string(i), sup = "c" + std::to_string(i + 1);
        fake.answer(i == 1 ? FakeMdr::by_oid(kOc, s.oid(1)) : FakeMdr::by_name(kOc, d, l),
                    oc_dump(d, l, s.oid(i), {cons(TAG_CONT(3), {ref(d, sup)}), cons(TAG_CONT(4), {})}));
    }
    std::string reason;
    ExceptionValue kind = NoException;
    // The frame lives inside the lambda, so the kind and text of the error are copied out there
    // and checked after it has ended.
    metatest::on_small_stack([&] {
        PMIException frame;
        EXPECT_EQ(MdrAccess::mdr_retrieve(s.oid(1)), nullptr);
        kind = metatest::pending_kind();
        reason = metatest::pending_reason();
    }, 1024 * 1024);
    EXPECT_EQ(kind, InvalidXValue);
    EXPECT_THAT(reason, HasSubstr("nest deeper than 64 levels"));
    // A superclass is fetched before the binding list of the class that names it, so going down
    // costs one request a level. With a bound of 64, c1 to c64 are asked for and c65 is refused
    // before anything is sent; no binding lists are requested on the way back.
    EXPECT_EQ(fake.log.size(), static_cast<size_t>(kMdrMaxNesting));
}

}  // namespace
