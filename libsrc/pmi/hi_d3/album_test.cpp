// Album bodies against a scripted server on an in-process SAP pair: the derivation text,
// the derivation's request and replies, cancelling, the scoped operations and membership
// from events.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "album_internal.h"
#include "hi_d3_fixture.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/Scheduler.h"

// This file's cases and helpers, apart from the other files built with it.
namespace album_test_cases {

using hitest::s;
using hitest::thrown;

namespace {

// Handling one piece of work can queue another, such as a request whose arrival at the server
// leads to a reply, so several rounds run. Six is a fixed number of rounds, not a test that
// nothing is left.
void drain() {
    for (int i = 0; i < 6; ++i) dispatch_recursive(0);
}

// Labels in the order the callbacks ran. The cases clear it before a step and compare the whole
// list after it, so an extra or a missing call shows as well.
std::vector<std::string> trace;
// The label comes in as the callback's user data and the event is ignored. The label must outlive
// the callback, which is why string literals are passed.
void record(void* data, void*) {
    trace.push_back(static_cast<const char*>(data));
}

// Encodes an identifier under a context tag: 0 for attribute identifiers, while the processing
// failure below asks for 6.
Asn1Value oid_value(const char* oid, unsigned long tag = 0) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(tag), Oid(oid));
    return v;
}

// SET OF Attribute with one INTEGER attribute.
Asn1Value attr_list(const char* oid, long n) {
    // The inner sequence is the identifier under tag 0 followed by the value, in that order.
    Asn1Value set, seq, v;
    set.start_construct(TAG_SET, 0);
    seq.start_construct(TAG_SEQ, 0);
    v.encode_int(TAG_INT, n);
    seq.add_component(oid_value(oid));
    seq.add_component(v);
    set.add_component(seq);
    return set;
}

// The identifier the platform knows as attribute "a": a value sent under it is read back with
// get_long("a").
const char* kA = "1.3.6.1.4.1.32473.9.1";

// The test plays the server by hand. Requests sent by an album cross the SAP pair and are stored
// by serve() in order of arrival; the test then answers them by index through reply(), in whatever
// order and number the case needs.
class Albums : public ::testing::Test {
  public:
    // Each test gets its own platform, made the default one, and its own SAP pair. The peer and
    // the server's callback are in place before the client SAP is attached, so no request can
    // arrive unheard.
    void SetUp() override {
        Platform fixture = d3test::platform();
        init_mirel3g_types(fixture);
        body = new D3PlatformData(DataUnit("albums"));
        plat = Platform(body);
        Platform::set_default_platform(plat);
        // The system's own name is one RDN long. Depths in the derivation cases count it, and the
        // object names built by the helpers start with it.
        body->set_system_id("/s=1");
        plat.set_prop(duDEFAULT_TIMEOUT, DataUnit("5"));
        server = new ApplMessageSAP;
        client = new ApplMessageSAP;
        client->set_peer(server);
        server->request_cb = Callback(&Albums::serve, this);
        body->attach_sap(client);
        // The trace, the callback counters and the count of tracked filter albums are global, so
        // they are reset here or one test's leftovers would change the numbers the next one
        // expects.
        trace.clear();
        when_list_vars_cleanup();
        tracked_filter_albums = 0;
    }
    // Stored messages go first and pending work runs while both SAPs still exist. The platform
    // then deletes its client SAP, and only the server is deleted by hand. The shared fixture
    // platform becomes the default again before this test's handle is let go.
    void TearDown() override {
        requests.clear();
        drain();
        body->delete_raw_sap();
        delete server;
        Platform fixture = d3test::platform();
        Platform::set_default_platform(fixture);
        plat = Platform();
        when_list_vars_cleanup();
    }

    // Static because a Callback holds a plain function and a data pointer. The loop takes
    // everything that is waiting, and each message is owned by the vector from then on.
    static void serve(void* self, void*) {
        auto* t = static_cast<Albums*>(self);
        Message* m = nullptr;
        while (t->server->receive_request(m)) t->requests.emplace_back(m);
    }

    // A reply to request `i` about /s=1/<name> (no object for an empty name).
    void reply(size_t i, ResMess* r, const char* name, bool linked) {
        // The id ties the reply to its request, so replies can be sent in any order. at() throws
        // if the request never arrived, instead of reading past the end.
        r->id = requests.at(i)->id;
        // A linked reply is one of several and leaves the request open; an unlinked one is the
        // last.
        r->linked = linked;
        if (name && *name) {
            r->oi = fdn2oi(hi_du(std::string("/s=1/") + name));
            r->oc = name2oc(DataUnit("globalForm:someClass"));
        }
        server->send(r);
    }
    // A negative value stands for no attribute list at all, so only values from 0 up can be sent.
    void get_res(size_t i, const char* name, bool linked, long a = -1) {
        auto* r = new GetRes;
        if (a >= 0) r->attr_list = attr_list(kA, a);
        reply(i, r, name, linked);
    }

    Album album(const char* derivation, const char* nick = "") {
        Album a(DataUnit(nick), plat);
        a.set_derivation(DataUnit(derivation));
        return a;
    }
    // Asking again for the same name reaches the image the platform already holds, which is how
    // the cases look at what a derivation did to it.
    Image image(const char* name) {
        Image i(fdn2oi(hi_du(std::string("/s=1/") + name)), name2oc(DataUnit("globalForm:someClass")), plat);
        return i;
    }
    // Names come in the album's own list order, unsorted, so comparisons against this check the
    // order of members too.
    static std::vector<std::string> members(Album& a) {
        std::vector<std::string> out;
        for (AlbumImage c = a.first_image(); c; c = c.next_image()) {
            Image i = c;
            out.push_back(s(oi2fdn(i.get_oi())));
        }
        return out;
    }
    // Null when the request is of another kind; throws when there is no request `i`.
    GetReq* get(size_t i) { return dynamic_cast<GetReq*>(requests.at(i).get()); }

    // A raw pointer to the body behind `plat`, for calls the handle does not offer.
    D3PlatformData* body;
    Platform plat;
    // The client belongs to the platform body once attached; the server stays with the fixture.
    ApplMessageSAP *server, *client;
    // The index in this vector is the request number used by reply(), get_res() and get().
    std::vector<MessagePtr> requests;
};

TEST_F(Albums, DerivationTexts) {
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
        // The defaults below serve the refused texts, whose rows stop at the error and never have
        // these fields compared.
        MessScopeType scope{};
        // Depths are counted in RDNs from the root. For /s=1/a=1/LV(2) the base has 2, so members
        // lie at 2 + 2 = 4 exactly; /s=1/TO(1) spans the base at 1 up to 1 + 1 = 2; ALL starts at
        // the base and uses 10000000 as its upper end.
        unsigned long level = 0, min = 0, max = 0;
        bool filter = false;
    } cases[] = {
        {"/", "", BASE_OBJECT, 0, 0, 0, false},
        {"/s=1/a=1", "", BASE_OBJECT, 0, 2, 2, false},
        {"/s=1/a=1/LV(2)", "", NTH_LEVEL, 2, 4, 4, false},
        {"/s=1/a=1/*/*", "", NTH_LEVEL, 2, 4, 4, false},
        {"/s=1/LV( 2 3)", "", NTH_LEVEL, 2, 3, 3, false},
        {"/s=1/TO(1)", "", BASE_TO_NTH_LEVEL, 1, 1, 2, false},
        {"/s=1/ALL", "", ALL_LEVELS, 0, 1, 10000000, false},
        {"a=1/LV(1)", "", NTH_LEVEL, 1, 3, 3, false},  // a local name counts the system's RDN
        {"/LV(1)", "", NTH_LEVEL, 1, 1, 1, false},
        {"/s=1/LV(1)/CMISFilter(item:equality:{id globalForm:name, value \"x)y}\"})", "", NTH_LEVEL, 1, 2, 2,
         true},
        {"/s=1/LV(1)/CMISFilter(and:{})trailing", "", NTH_LEVEL, 1, 2, 2, true},
        {"/s=1/LV(-1)", "InvalidX: Malformed LV() in /s=1/LV(-1)"},
        {"/s=1/LV(3", "InvalidX: Malformed LV() in /s=1/LV(3"},
        {"/s=1/TO(1x)", "InvalidX: Malformed TO() in /s=1/TO(1x)"},
        {"/s=1/LV(1)/IF(x)", "InvalidX: IF() not implemented"},
        {"/s=1/LV(1)/CMISFilter(and:{}", "InvalidX: CMISFilter() missing final paren"},
        {"/s=1/LV(1)/CMISFilter(item:})", "InvalidX: CMISFilter() missing final paren"},
        {"/s=1/LV(1)/junk", "InvalidX: Can't interpret \"junk\""},
        {"/s=1/LV(1)/CMISFilter(bogus:{})", "InvalidX: Can't interpret \"CMISFilter(bogus:{})\""},
    };
    // The error text is compared for every row, with an empty one meaning accepted. Only then is
    // the result looked at, since a refused text leaves `d` without one.
    for (const Case& c : cases) {
        D3Derivation d;
        std::string err = thrown([&] { d = d3_parse_derivation(body, DataUnit(c.text)); });
        EXPECT_EQ(err, c.error) << c.text;
        if (!err.empty()) continue;
        EXPECT_EQ(d.scope.type, c.scope) << c.text;
        EXPECT_EQ(d.scope.level, c.level) << c.text;
        EXPECT_EQ(d.min_depth, c.min) << c.text;
        EXPECT_EQ(d.max_depth, c.max) << c.text;
        EXPECT_EQ(static_cast<bool>(d.filter), c.filter) << c.text;
    }
    // A refusal quotes the text whole, however long.
    const std::string junk(300, 'j');
    EXPECT_EQ(thrown([&] { d3_parse_derivation(body, DataUnit(("/s=1/LV(1)/" + junk).c_str())); }),
              "InvalidX: Can't interpret \"" + junk + "\"");
    // A refused text leaves the album as it was: the old derivation, scope and filter.
    Album a = album("/s=1/LV(1)/CMISFilter(and:{})");
    auto* ab = static_cast<D3AlbumData*>(a.body());
    // Tracking together with a filter is what puts the album in the global count, which SetUp
    // zeroed, so 1 can only be this album.
    a.set_prop(duTRACKMODE, duTRACK);
    EXPECT_EQ(tracked_filter_albums, 1);
    // The texts fail at different points: after a complete ALL scope, inside TO(, and in the
    // filter after a valid LV(1). Storing parts while parsing would show here, for instance as a
    // scope of ALL_LEVELS after the first.
    for (const char* bad : {"/s=1/ALL/junk", "/s=1/TO(", "/s=1/LV(1)/CMISFilter(bogus:{})"}) {
        EXPECT_NE(thrown([&] { a.set_derivation(DataUnit(bad)); }), "") << bad;
        EXPECT_EQ(s(a.get_derivation()), "/s=1/LV(1)/CMISFilter(and:{})") << bad;
        EXPECT_EQ(ab->scope.type, NTH_LEVEL) << bad;
        EXPECT_TRUE(ab->filter) << bad;
        EXPECT_EQ(tracked_filter_albums, 1) << bad;
    }
    // The album still tracks, but its new derivation has no filter, so it has to leave the count.
    a.set_derivation(DataUnit("/s=1/ALL"));
    EXPECT_EQ(tracked_filter_albums, 0);
    // A refused track mode changes nothing either.
    EXPECT_EQ(thrown([&] { a.set_prop(duTRACKMODE, DataUnit("FOLLOW")); }),
              "InvalidX: TRACKMODE may not be set to FOLLOW");
    EXPECT_EQ(s(a.get_prop(duTRACKMODE)), "TRACK");
    // Being in the platform's tracking list and holding the counter at index 4 go together with
    // track mode: both are 1 now and both drop to 0 on SNAP.
    EXPECT_EQ(body->tracking_snapshot().size(), 1u);
    EXPECT_EQ(when_list_vars[4], 1);
    a.set_prop(duTRACKMODE, duSNAP);
    EXPECT_EQ(body->tracking_snapshot().size(), 0u);
    EXPECT_EQ(when_list_vars[4], 0);
    EXPECT_EQ(thrown([&] { a.set_prop(duACTUAL_CLASS, DataUnit("??")); }), "InvalidX: Invalid Actual Class");
    EXPECT_EQ(thrown([&] { a.snapshot(DataUnit("x")); }), "ProcessFailX: NOT IMPLEMENTED");
}

// Five derivations are started one after the other with no reply in between, each after a change
// of one setting. The requests must show the settings as they were at each start.
TEST_F(Albums, DerivationRequests) {
    Album a = album("/s=1/LV(1)/CMISFilter(and:{})");
    // The request's attribute list: AUTOIMAGE NO asks for none, YES for all; names for those.
    a.start_derive(do_nothing_cb);
    a.set_prop(duAUTOIMAGE, duYES);
    a.start_derive(do_nothing_cb);
    HiDUArray names(2);
    names[0] = DataUnit("a");
    names[1] = DataUnit("b");
    a.start_derive(names, do_nothing_cb);
    a.set_prop(duAUTOIMAGE, duNO);
    // An empty array given explicitly asks for all attributes even though AUTOIMAGE is NO, unlike
    // the overload without names.
    a.start_derive(HiDUArray(), do_nothing_cb);
    a.set_prop(duACTUAL_CLASS, DataUnit("globalForm:someClass"));
    a.start_derive(do_nothing_cb);
    drain();
    ASSERT_EQ(requests.size(), 5u);
    struct Want {
        // Whether the request carries an attribute list. No list asks for all attributes; a list
        // with 0 items asks for none.
        bool list;
        unsigned long items;
        // The default class in the first four requests; the fifth starts after the actual class
        // was set.
        const char* oc;
    } want[] = {{true, 0, "{ 2 9 3 4 3 42 }"}, {false, 0, "{ 2 9 3 4 3 42 }"}, {true, 2, "{ 2 9 3 4 3 42 }"},
                {false, 0, "{ 2 9 3 4 3 42 }"}, {true, 0, "\"Doc : 1\":someClass"}};
    for (size_t i = 0; i < 5; ++i) {
        GetReq* g = get(i);
        ASSERT_TRUE(g);
        EXPECT_EQ(static_cast<bool>(g->attr_id_list), want[i].list) << i;
        if (g->attr_id_list) {
            EXPECT_EQ(g->attr_id_list.num_comps(), want[i].items) << i;
        }
        EXPECT_EQ(s(oc2name(g->oc)), want[i].oc) << i;
        EXPECT_EQ(g->scope, MessScope(NTH_LEVEL, 1)) << i;
        EXPECT_TRUE(g->filter) << i;
        EXPECT_EQ(s(oi2fdn(g->oi)), "/s=1") << i;
    }
    // The album stays in BOOT while its derivations are open and is UP once the five final replies
    // are handled.
    EXPECT_EQ(s(a.get_prop(duSTATE)), "BOOT");
    for (size_t i = 0; i < 5; ++i) get_res(i, "", false);
    drain();
    EXPECT_EQ(s(a.get_prop(duSTATE)), "UP");
    // Emptying the actual class goes back to the default class.
    a.set_prop(duACTUAL_CLASS, DataUnit(""));
    a.start_derive(do_nothing_cb);
    drain();
    EXPECT_EQ(s(oc2name(get(5)->oc)), "{ 2 9 3 4 3 42 }");
    get_res(5, "", false);
    // Unparsable names are refused before anything is sent.
    HiDUArray bad(1);
    bad[0] = DataUnit("no such name");
    EXPECT_EQ(thrown([&] { a.start_derive(bad, do_nothing_cb); }), "InvalidX: Error parsing attribute list");
    Album none(DataUnit(""), plat);
    EXPECT_EQ(thrown([&] { none.start_derive(do_nothing_cb); }),
              "InvalidX: Can't derive without setting derivation");
    // The refusal comes before the state changes, so an album without a derivation stays DOWN.
    EXPECT_EQ(s(none.get_prop(duSTATE)), "DOWN");
    drain();
    // Five requests plus the one after the class was emptied; the two refused starts added none.
    EXPECT_EQ(requests.size(), 6u);
    // A start refused on the spot is not kept here, whereas an error that ends a running
    // derivation is.
    EXPECT_EQ(s(a.get_userdata(DataUnit("VX_ALBUM_PREVIOUS_ERROR"))), "");
    // A request the SAP does not take: refused, and the album's count is back where it was.
    auto* lone = new D3PlatformData(DataUnit("lone"));
    Platform lone_plat(lone);
    lone->set_system_id("/s=1");
    // This SAP never gets a peer, so sending through it fails.
    auto* unlinked = new ApplMessageSAP;
    lone->attach_sap(unlinked);
    Album b(DataUnit(""), lone_plat);
    b.set_derivation(DataUnit("/s=1/LV(1)"));
    // Taken before the failed starts. Each start must give back the reference it took, or the
    // album could never be freed.
    unsigned long refs = b.body()->hi_refs();
    EXPECT_EQ(thrown([&] { b.start_derive(do_nothing_cb); }), "ProcessFailX: Can't send");
    EXPECT_EQ(thrown([&] { b.start_m_delete(do_nothing_cb); }), "ProcessFailX: Can't send");
    EXPECT_EQ(b.body()->hi_refs(), refs);
    // Counts the scoped operation records alive; the failed M-DELETE must not leave its own
    // behind.
    EXPECT_EQ(D3AlbumOp::live.load(), 0);
    lone->delete_raw_sap();
}

TEST_F(Albums, LinkedRepliesFillAndDropImages) {
    Album a = album("/s=1/LV(1)", "filled");
    a.set_prop(duAUTOIMAGE, duYES);
    // One member the replies will not mention and one they will, to tell dropping from keeping.
    Image old = image("a=9"), kept = image("a=2");
    for (Image* i : {&old, &kept}) {
        i->set_prop(duTRACKMODE, duTRACK);
        // Setting the state by hand gives ready images without asking the server; exactly one
        // request is expected later, the derivation's own.
        ImageData::imdata(*i)->state = ImageData::UP;
    }
    a.include(old);
    a.include(kept);
    // Two members at this point. The derivation drops one and adds two, which leaves three and so
    // one reference more.
    unsigned long refs = a.body()->hi_refs();
    Waiter w = a.start_derive(do_nothing_cb);
    drain();
    ASSERT_EQ(requests.size(), 1u);
    get_res(0, "a=1", true, 5);
    get_res(0, "a=2", true, 6);
    auto* denied = new AccessDenied;
    reply(0, denied, "a=3", true);
    get_res(0, "", false);
    // The denied object does not fail the derivation, because REPORT_ANY_ERROR was not set.
    EXPECT_EQ(thrown([&] { w.wait(5); }), "");
    // The kept member holds its place at the front although its reply came second; new ones follow
    // in reply order, and a=9, in no reply, is gone.
    EXPECT_EQ(members(a), (std::vector<std::string>{"/s=1/a=2", "/s=1/a=1", "/s=1/a=3"}));
    Image one = image("a=1");
    ImageData* ib = ImageData::imdata(one);
    EXPECT_EQ(ib->existence, ImageData::YES);
    EXPECT_EQ(ib->state, ImageData::UP);
    EXPECT_EQ(ib->trackmode, ImageData::TM_TRACK);
    // With AUTOIMAGE on, the value in the linked reply fills the image, so no further request is
    // needed for it.
    EXPECT_EQ(one.get_long(DataUnit("a")), 5);
    EXPECT_EQ(image("a=2").get_long(DataUnit("a")), 6);
    // The denied object joins without a boot.
    Image three = image("a=3");
    EXPECT_EQ(ImageData::imdata(three)->state, ImageData::ACCESS_DENIED);
    EXPECT_EQ(s(three.get_last_error()), "Request for Image is denied");
    EXPECT_EQ(s(a.get_prop(duSTATE)), "UP");
    // Pending work can still hold references, so it has to run before they are counted.
    drain();
    EXPECT_EQ(a.body()->hi_refs(), refs + 1);  // the new member's link
}

TEST_F(Albums, MissingBaseAndReportedErrors) {
    Album a = album("/s=1/a=7/LV(1)");
    Image earlier = image("a=5");
    // A member from before, to show that a derivation which fails on its base still empties the
    // album.
    a.include(earlier);
    Waiter w = a.start_derive(do_nothing_cb);
    drain();
    reply(0, new NoSuchOI, "", true);  // linked or not, the base is missing
    EXPECT_EQ(thrown([&] { w.wait(5); }), "NoSuchX: Can't locate base object");
    EXPECT_EQ(s(a.get_prop(duLAST_ERROR)), "NoSuchX: Can't locate base object");
    EXPECT_EQ(s(a.get_userdata(DataUnit("VX_ALBUM_PREVIOUS_ERROR"))), "NoSuchX: Can't locate base object");
    // UP even after the failure: the state tells that the derivation is over, not that it
    // succeeded.
    EXPECT_EQ(s(a.get_prop(duSTATE)), "UP");
    EXPECT_EQ(a.num_images(), 0u);
    // The chain's later replies find the request complete and make nothing.
    get_res(0, "a=1", true);
    get_res(0, "", false);
    drain();
    EXPECT_EQ(a.num_images(), 0u);
    // REPORT_ANY_ERROR: a kept text ends the derivation after its last reply.
    a.set_prop(duREPORT_ANY_ERROR, duYES);
    a.set_prop(duAUTOIMAGE, duYES);
    // Each derivation in this test adds one request, so the reply index goes up by one from here
    // on.
    w = a.start_derive(do_nothing_cb);
    drain();
    reply(1, new AccessDenied, "a=4", true);
    get_res(1, "a=1", true, 1);
    get_res(1, "", false);
    EXPECT_EQ(thrown([&] { w.wait(5); }), "ProcessFailX: AccessDenied response received");
    // The denied a=4 and the good a=1 are both members: the reported error does not undo what the
    // replies brought.
    EXPECT_EQ(a.num_images(), 2u);
    // Processing failures: an INTEGER code is tolerated; an unknown error identifier is not.
    auto pf = [&](size_t i, const char* oid, long code, bool linked) {
        auto* r = new ProcessFailure;
        Asn1Value info, v;
        info.start_construct(TAG_SEQ, 0);
        info.add_component(oid_value("2.9.3.2.0.0.1", 6));
        if (oid)
            v.encode_oid(TAG_OID, Oid(oid));
        else
            v.encode_int(TAG_INT, code);
        info.add_component(v);
        r->spec_err_info = info;
        reply(i, r, "a=1", linked);
    };
    a.set_prop(duREPORT_ANY_ERROR, duNO);
    w = a.start_derive(do_nothing_cb);
    drain();
    pf(2, nullptr, 1002, true);
    // This identifier is tolerated like the INTEGER code before it, so the derivation ends without
    // an error.
    pf(2, "2.9.3.2.0.0.44", 0, true);
    get_res(2, "", false);
    EXPECT_EQ(thrown([&] { w.wait(5); }), "");
    w = a.start_derive(do_nothing_cb);
    drain();
    pf(3, "1.2.3", 0, true);
    get_res(3, "", false);
    // Thrown although REPORT_ANY_ERROR is NO again. Only the 13 characters of the class and its
    // colon are compared.
    EXPECT_EQ(thrown([&] { w.wait(5); }).substr(0, 13), "ResourceLimX:");
    w = a.start_derive(do_nothing_cb);
    drain();
    // A create response never answers an M-GET, so it has to end the derivation with an error
    // instead of being taken as its last reply.
    reply(4, new CreateRes, "a=1", false);
    EXPECT_EQ(thrown([&] { w.wait(5); }),
              "ProcessFailX: Unexpected response message from platform: create response");
    // A reply the association could not decode ends the derivation at once, told as
    // malformed, not left to run out of time.
    w = a.start_derive(do_nothing_cb);
    drain();
    reply(5, static_cast<ResMess*>(Message::new_message(MessType::MistypedRes)), "", false);
    EXPECT_EQ(thrown([&] { w.wait(5); }),
              "ProcessFailX: The server's reply is malformed: the association could not decode it");
    EXPECT_EQ(s(a.get_prop(duLAST_ERROR)),
              "ProcessFailX: The server's reply is malformed: the association could not decode it");
}

TEST_F(Albums, CancelWithAndWithoutNickname) {
    // Both rounds use the same fixture, so requests pile up and positions are counted from
    // `first`.
    for (const char* nick : {"named", ""}) {
        Album a = album("/s=1/LV(1)", nick);
        Image earlier = image("a=5");
        a.include(earlier);
        // One member now and one at the end, a=1 in place of a=5, so the count must come back to
        // exactly this number.
        unsigned long refs = a.body()->hi_refs();
        size_t first = requests.size();
        Waiter w = a.start_derive(do_nothing_cb);
        drain();
        get_res(first, "a=1", true);
        drain();
        w.cancel();
        EXPECT_EQ(thrown([&] { w.wait(5); }).substr(0, 10), "CanceledX:") << nick;
        drain();
        // The M-GET and one cancel request, nothing more.
        ASSERT_EQ(requests.size(), first + 2) << nick;
        auto* c = dynamic_cast<CancelGetReq*>(requests[first + 1].get());
        ASSERT_TRUE(c) << nick;
        // The cancel names the M-GET by its id, which is how the server knows which one to stop.
        EXPECT_EQ(c->get_id, requests[first]->id) << nick;
        EXPECT_EQ(s(a.get_prop(duSTATE)), "UP") << nick;
        // Cancelling keeps what had arrived and still drops the earlier member, as a finished
        // derivation would.
        EXPECT_EQ(members(a), std::vector<std::string>{"/s=1/a=1"}) << nick;
        // What still arrives for the M-GET is not delivered.
        get_res(first, "a=2", true);
        get_res(first, "", false);
        drain();
        EXPECT_EQ(a.num_images(), 1u) << nick;
        EXPECT_EQ(a.body()->hi_refs(), refs) << nick;  // the request gave its reference back
    }
}

TEST_F(Albums, ScopedSetModifiers) {
    Album a = album("/s=1/LV(1)");
    Syntax integer = Syntax(new D3SyntaxData(plat, DataUnit("INTEGER")));
    // Each row is one faulty modifier: `error` is the text thrown, `detail` the longer one left on
    // the album and on the modifier itself.
    struct Case {
        int op;  // AttrModifier's: 0 replace, 1 add, 2 remove, 3 set to default; 9 none
        const char* name;
        bool value;
        const char* error;
        const char* detail;
    } cases[] = {
        {9, "a", true, "InvalidX: unspecified operation", "unspecified operation for a attribute"},
        {1, "a", false, "InvalidX: value expected for setting attribute",
         "ADD operation value expected for setting a attribute"},
        {0, "nothing", true, "InvalidX: unregistered attribute",
         "REPLACE operation specified for unregistered nothing attribute"},
    };
    for (const Case& c : cases) {
        // The faulty modifier is queued behind a good one, so a refusal has to cover the whole
        // queue and not only its first entry.
        AttrModifierQueue q;
        auto* good = new AttrModifier;
        good->set_name(DataUnit("b"));
        Morf v = Morf(integer).set(DataUnit("3"), 0);
        good->set_value(v);
        q.enq(good);
        auto* mod = new AttrModifier;
        mod->name = DataUnit(c.name);
        mod->op = c.op;
        if (c.value) mod->set_value(v);
        q.enq(mod);
        // The modifiers stay in the queue and remain the caller's, whether the start is refused or
        // not; they are read afterwards and then deleted.
        EXPECT_EQ(thrown([&] { a.start_m_set(q, do_nothing_cb, DataUnit()); }), c.error) << c.detail;
        EXPECT_EQ(s(a.get_prop(duLAST_ERROR)), c.detail);
        EXPECT_EQ(s(mod->get_error()), c.detail);
        EXPECT_EQ(mod->error_flag, 1u);
        while (AttrModifier* m = q.deq()) delete m;
    }
    drain();
    // None of the refused queues led to a request, not even for their good modifier.
    EXPECT_TRUE(requests.empty());
    // REPLACE without the operator, SET_TO_DEFAULT without value.
    AttrModifierQueue q;
    auto* rep = new AttrModifier;
    rep->set_name(DataUnit("a"));
    Morf v = Morf(integer).set(DataUnit("3"), 0);
    rep->set_value(v);
    q.enq(rep);
    auto* def = new AttrModifier;
    def->set_name(DataUnit("b"));
    def->op = 3;
    q.enq(def);
    Waiter w = a.start_m_set(q, do_nothing_cb, DataUnit());
    drain();
    ASSERT_EQ(requests.size(), 1u);
    auto* set = dynamic_cast<SetReq*>(requests[0].get());
    ASSERT_TRUE(set);
    Asn1Value first, second, comp;
    ASSERT_TRUE(set->mod_list.first_component(first) && set->mod_list.next_component(first, second));
    EXPECT_EQ(first.num_comps(), 2u);  // identifier and value
    ASSERT_TRUE(first.first_component(comp));
    // The identifier comes first, which shows that no operator was written ahead of it.
    EXPECT_TRUE(comp.tag() == TAG_CONT(0));
    // Two parts here are not the same two as above: the operator is written because it is not
    // REPLACE, and the value is left out.
    EXPECT_EQ(second.num_comps(), 2u);  // operator 3 and identifier
    long op = 0;
    ASSERT_TRUE(second.first_component(comp) && comp.decode_int(op));
    EXPECT_EQ(op, 3);
    while (AttrModifier* m = q.deq()) delete m;
    auto* r = new SetRes;
    reply(0, r, "", false);
    EXPECT_EQ(thrown([&] { w.wait(5); }), "");
}

// Requests of one album share its reply queue: a derivation that ends leaves the other
// requests' replies to them, and every request completes once.
TEST_F(Albums, RequestsShareTheReplyQueue) {
    Album a = album("/s=1/LV(1)");
    a.set_prop(duAUTOIMAGE, duYES);
    int done = 0;
    // A lambda without captures, so it turns into the plain function a Callback needs; the counter
    // travels as its data.
    Callback count([](void* d, void*) { ++*static_cast<int*>(d); }, &done);
    Waiter d = a.start_derive(count);
    Waiter g = a.start_m_get(HiDUArray(), count);
    // The requests arrive in the order started: 0 is the derivation, 1 the M-GET, 2 the M-DELETE.
    // The replies below are mixed on purpose.
    Waiter x = a.start_m_delete(count);
    drain();
    ASSERT_EQ(requests.size(), 3u);
    get_res(1, "a=1", true, 1);
    get_res(0, "a=1", true, 2);
    get_res(0, "", false);  // the derivation ends with replies of the others still queued
    reply(2, new DeleteRes, "a=1", true);
    get_res(1, "", false);
    reply(2, new DeleteRes, "", false);
    for (Waiter* w : {&d, &g, &x}) EXPECT_EQ(thrown([&] { w->wait(5); }), "");
    drain();
    // One call for each request; a reply handed to the wrong one would change this number or leave
    // a wait to time out.
    EXPECT_EQ(done, 3);
    // The derivation made a=1 a member, and the M-DELETE's reply does not take it out again; only
    // its image changes, as checked next.
    EXPECT_EQ(members(a), std::vector<std::string>{"/s=1/a=1"});
    // The scoped M-DELETE with AUTOIMAGE: the object's image is gone, up and tracking.
    ImageData* ib = ImageData::imdata(image("a=1"));
    EXPECT_EQ(ib->existence, ImageData::NO);
    EXPECT_EQ(ib->state, ImageData::UP);
    EXPECT_EQ(ib->trackmode, ImageData::TM_TRACK);
    EXPECT_EQ(D3AlbumOp::live.load(), 0);
}

// Losing the association ends every pending scoped M-SET, M-ACTION and M-DELETE once,
// whether the abort is indicated or the SAP is deleted, and frees their records.
TEST_F(Albums, AssociationLossEndsPendingRequests) {
    // A label for the messages and the way to lose the association, as a plain function that gets
    // the fixture passed in.
    struct Way {
        const char* name;
        void (*lose)(Albums*);
    } ways[] = {
        {"aborted", [](Albums* t) { t->client->detach_cb.exec(t->client); }},
        {"deleted", [](Albums* t) { t->body->delete_raw_sap(); }},
    };
    // This state is global, so the old value is kept and put back at the end.
    int mis_state = vx_mis_state.exchange(1);
    for (const Way& way : ways) {
        // A fresh association for each way.
        body->delete_raw_sap();
        delete server;
        requests.clear();
        server = new ApplMessageSAP;
        client = new ApplMessageSAP;
        client->set_peer(server);
        server->request_cb = Callback(&Albums::serve, this);
        body->attach_sap(client);
        // Set again in each round, so that the second does not start from whatever the first loss
        // left.
        vx_mis_state = 1;

        Album a = album("/s=1/LV(1)");
        unsigned long refs = a.body()->hi_refs();
        int done = 0;
        Callback count([](void* d, void*) { ++*static_cast<int*>(d); }, &done);
        AttrModifierQueue q;
        auto* def = new AttrModifier;
        def->set_name(DataUnit("b"));
        def->op = 3;
        q.enq(def);
        Waiter set = a.start_m_set(q, count, DataUnit());
        Waiter act = a.start_m_action(DataUnit("a"), duNONE, count, DataUnit());
        Waiter del = a.start_m_delete(count);
        while (AttrModifier* m = q.deq()) delete m;
        drain();
        ASSERT_EQ(requests.size(), 3u) << way.name;
        // Linked, so the M-DELETE stays open and has to be ended by the loss like the two that got
        // no reply.
        reply(2, new DeleteRes, "a=1", true);  // one linked reply before the loss
        drain();
        // One record for each pending operation; after the loss all three must be gone.
        EXPECT_EQ(D3AlbumOp::live.load(), 3) << way.name;
        way.lose(this);
        for (Waiter* w : {&set, &act, &del})
            EXPECT_EQ(thrown([&] { w->wait(5); }), "ProcessFailX: MIS Disconnected") << way.name;
        drain();
        EXPECT_EQ(done, 3) << way.name;
        EXPECT_EQ(D3AlbumOp::live.load(), 0) << way.name;
        EXPECT_EQ(a.body()->hi_refs(), refs) << way.name;
        EXPECT_EQ(s(a.get_userdata(DataUnit("VX_ALBUM_PREVIOUS_ERROR"))), "ProcessFailX: MIS Disconnected")
            << way.name;
    }
    vx_mis_state = mis_state;
}

// Per-object events of a scoped M-GET reach the response callback.
std::vector<std::string> seen;
// Writes one line per event: the object's name, whether the event has an image, and whether it
// knows its album.
void on_object(void*, void* arg) {
    CurrentEvent ev(arg);
    auto* b = static_cast<D3CurrentEventData*>(ev.body());
    seen.push_back(s(ev.get_objname()) + " " + (ev.get_image(0) ? "image" : "none") + " " +
                   (b->album ? "album" : "none"));
}

TEST_F(Albums, ScopedGetOverThreeObjects) {
    Album a = album("/s=1/LV(1)");
    seen.clear();
    // One empty name asks for no attributes: the request has a list with 0 items. An array of
    // length 0 would ask for all.
    HiDUArray one(1);
    one[0] = DataUnit("");
    Waiter w = a.start_m_get(one, do_nothing_cb);
    // Set after the start but before any work is dispatched, so no reply can slip past it.
    w.when_resp(Callback(on_object, nullptr));
    drain();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(get(0)->attr_id_list);
    EXPECT_EQ(get(0)->attr_id_list.num_comps(), 0u);
    for (const char* n : {"a=1", "a=2", "a=3"}) get_res(0, n, true, 1);
    get_res(0, "", false);
    // The event that ended the request. It holds the last reply, while the three linked ones went
    // to the callback.
    CurrentEvent last = w.wait(5);
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"/s=1/a=1 image album", "/s=1/a=2 image album",
                                              "/s=1/a=3 image album"}));
    ASSERT_TRUE(last.get_message());
    EXPECT_EQ(static_cast<Message*>(last.get_message())->type(), MessType::GetRes);
    // A scoped M-GET only reads: the objects it reports do not become members, and the album,
    // never derived, stays DOWN.
    EXPECT_EQ(a.num_images(), 0u);
    EXPECT_EQ(s(a.get_prop(duSTATE)), "DOWN");
    HiDUArray unknown(1);
    unknown[0] = DataUnit("nothing");
    EXPECT_EQ(thrown([&] { a.start_m_get(unknown, do_nothing_cb); }), "InvalidX: Error parsing attribute list");
    // The exception is general; the name that could not be resolved is found only in the last
    // error.
    EXPECT_EQ(s(a.get_prop(duLAST_ERROR)), "unregistered nothing attribute");
    Album none(DataUnit(""), plat);
    EXPECT_EQ(thrown([&] { none.start_m_delete(do_nothing_cb); }),
              "InvalidX: Can't M_DELETE without setting derivation");
    EXPECT_EQ(thrown([&] { a.start_m_action(DataUnit("noAction"), DataUnit("NONE"), do_nothing_cb, DataUnit()); }),
              "NoSuchX: Action noAction doesn't seem to be registered in the platform");
}

// Membership from events: an album tracking /s=1/LV(1) with a filter on the class.
class Tracking : public Albums {
  public:
    // Sends an event from the server side as if the named object had reported it. The class is the
    // part the filter below looks at, so `cls` decides whether the object passes.
    void inject(const char* type, const char* name, const char* cls = "globalForm:someClass") {
        auto* e = new EventReq;
        e->flags = ReqMess::DELIVER_NOW;
        e->oc = name2oc(DataUnit(cls));
        e->oi = fdn2oi(hi_du(std::string("/s=1/") + name));
        e->event_type.encode_oid(TAG_CONT(6), Oid(type));
        server->send(e);
    }
};

// Passes objects of someClass only; the cases use the class {1 2 3} for one that fails.
const char* kFiltered =
    "/s=1/LV(1)/CMISFilter(item:equality:{id globalForm:managedObjectClass, value globalForm:someClass})";

TEST_F(Tracking, MembershipFollowsEvents) {
    Album a = album(kFiltered, "tracked");
    a.set_prop(duTRACKMODE, duTRACK);
    Waiter w = a.start_derive(do_nothing_cb);
    drain();
    // The derivation ends with no objects, so every member seen later came from an event.
    get_res(0, "", false);
    w.wait(5);
    Callback raw(record, const_cast<char*>("raw")), created(record, const_cast<char*>("created")),
        changed(record, const_cast<char*>("changed"));
    a.when(duRAW_EVENT, raw);
    a.when(duOBJECT_CREATED, created);
    a.when(duATTR_CHANGED, changed);
    a.when(duOBJECT_DESTROYED, Callback(record, const_cast<char*>("destroyed")));
    // The rows build on each other: each starts with the members the one before it left, so their
    // order matters.
    struct Case {
        const char* what;
        const char* type;
        const char* name;
        const char* cls;
        std::vector<std::string> trace;
        // The whole membership after the event, not just the change.
        std::vector<std::string> members;
    } cases[] = {
        {"a creation two levels down", "2.9.3.2.10.6", "a=1/b=1", "globalForm:someClass", {}, {}},
        {"a creation that fails the filter", "2.9.3.2.10.6", "a=2", "globalForm:{1 2 3}", {}, {}},
        {"a creation one level down", "2.9.3.2.10.6", "a=1", "globalForm:someClass", {"raw", "created"},
         {"/s=1/a=1"}},
        // A member's image also hands the album its raw events.
        {"a change that keeps the filter", "2.9.3.2.10.1", "a=1", "globalForm:someClass", {"raw", "changed"},
         {"/s=1/a=1"}},
        {"a change of a non-member that fails", "2.9.3.2.10.1", "a=3", "globalForm:{1 2 3}", {}, {"/s=1/a=1"}},
        {"a change that breaks the filter", "2.9.3.2.10.1", "a=1", "globalForm:{1 2 3}", {"raw", "changed"}, {}},
        {"another creation", "2.9.3.2.10.6", "a=5", "globalForm:someClass", {"raw", "created"}, {"/s=1/a=5"}},
        {"the deletion of a member", "2.9.3.2.10.7", "a=5", "globalForm:someClass", {"raw", "destroyed"}, {}},
    };
    for (const Case& c : cases) {
        // For a=1/b=1 the depth is 3 while LV(1) under /s=1 allows only 2, so neither the trace
        // nor the members change.
        trace.clear();
        inject(c.type, c.name, c.cls);
        drain();
        EXPECT_EQ(trace, c.trace) << c.what;
        EXPECT_EQ(members(a), c.members) << c.what;
    }
    // A callback that drops the deferred change keeps the object out.
    a.when(duOBJECT_CREATED, Callback([](void*, void* ev) { CurrentEvent(ev).do_nothing(); }, nullptr));
    inject("2.9.3.2.10.6", "a=4");
    drain();
    // a=5 was deleted in the last row and a=4 was kept out, so nothing is left.
    EXPECT_EQ(a.num_images(), 0u);
    // Image events reach the album's callbacks only while some callback wants them.
    a.when(duIMAGE_INCLUDED, Callback(record, const_cast<char*>("included")));
    trace.clear();
    Image i = image("a=8");
    a.include(i);
    EXPECT_EQ(trace, std::vector<std::string>{"included"});
    // A callback on the image that handles the event keeps it from the album's.
    i.when(duIMAGE_INCLUDED, Callback(
                                 [](void*, void* ev) {
                                     trace.push_back("on the image");
                                     CurrentEvent(ev).do_nothing();
                                 },
                                 nullptr));
    trace.clear();
    // Taken out first, so that the include that follows really changes the membership and raises
    // its event.
    a.exclude(i);
    a.include(i);
    EXPECT_EQ(trace, std::vector<std::string>{"on the image"});
    // An empty Callback removes the one set before. With none left on the image or the album, the
    // same steps must leave no trace.
    i.when(duIMAGE_INCLUDED, Callback());
    a.when(duIMAGE_INCLUDED, Callback());
    trace.clear();
    a.exclude(i);
    a.include(i);
    EXPECT_TRUE(trace.empty());
    // Leaving track mode takes the album, filter and all, out of the global count.
    a.set_prop(duTRACKMODE, duSNAP);
    EXPECT_EQ(tracked_filter_albums, 0);
}

}  // namespace

}  // namespace album_test_cases
