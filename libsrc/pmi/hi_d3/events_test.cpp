// Event callback lists, the event subscription and the dispatch of event reports, against
// a scripted server on an in-process SAP pair.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "hi_d3_fixture.h"
#include "hi_manual_clock.h"
#include "hi_test_support.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Cmip.h"
#include "pmi/Scheduler.h"

// This file's cases and helpers, apart from the other files built with it.
namespace events_test_cases {

using hitest::s;
using hitest::thrown;

namespace {

// Runs the callback lists, the subscription and the dispatch against a server SAP in the same
// process, without a network. The Events fixture joins two SAPs: the server side keeps each
// request and answers with what the test has put in answer, and inject sends reports the other
// way. Callbacks append to the shared trace, whose order the tests compare. Registration counters
// and platform properties are global, so they are reset around each test. The Connect tests use
// platforms of their own and check set-ups that fail before an association exists.
std::vector<std::string> trace;

// data has to point to a text that outlives the registration; the tests pass string literals, cast
// because a callback's data is not const.
void record(void* data, void* arg) {
    trace.push_back(static_cast<const char*>(data));
    (void)arg;
}

// Two platforms are in play: p is the default one, whose properties the callback lists read, while
// plat is a handle on body, the platform under test.
class Events : public ::testing::Test {
  public:
    void SetUp() override {
        p = d3test::platform();
        Platform::set_default_platform(p);
        init_mirel3g_types(p);
        body = new D3PlatformData(DataUnit("ev"));
        plat = Platform(body);
        server = new ApplMessageSAP;
        client = new ApplMessageSAP;
        client->set_peer(server);
        server->request_cb = Callback(&Events::serve, this);
        body->attach_sap(client);
        trace.clear();
        // Callback lists do not take their counts back when they are destroyed, so registrations
        // of an earlier test would still be counted here.
        when_list_vars_cleanup();
    }
    void TearDown() override {
        // The client SAP was attached to the platform and goes through it; the server SAP belongs
        // to the fixture and is deleted directly.
        body->delete_raw_sap();
        delete server;
        // The default platform outlives the test, so a property changed by one case would
        // otherwise decide how many callbacks the next one gets.
        p.set_prop(DataUnit("MULTIPLECALLBACKS"), DataUnit("NO"));
        p.set_prop(duDEFAULT_TIMEOUT, DataUnit("3600"));
        when_list_vars_cleanup();
    }

    // Runs when the client sends something. Every request is kept in requests, also when answer is
    // empty, which makes a silent server.
    static void serve(void* self, void*) {
        auto* t = static_cast<Events*>(self);
        Message* m = nullptr;
        while (t->server->receive_request(m)) {
            t->requests.emplace_back(m);
            if (!t->answer) continue;
            Message* r = t->answer(m);
            // The reply has to carry the identifier of its request, or the waiting exchange could
            // not match the two.
            r->id = m->id;
            t->server->send(r);
        }
    }

    // An event report of the type about /s=1/a=<n>, delivered at once.
    void inject(const char* type, int n) {
        auto* e = new EventReq;
        e->flags = ReqMess::DELIVER_NOW;
        e->oc = name2oc(DataUnit("globalForm:someClass"));
        // The number tells the reports apart in the trace: n = 2 gives /s=1/a=2, which the
        // platform under test shows as a=2.
        e->oi = fdn2oi(hi_du("/s=1/a=" + std::to_string(n)));
        e->event_type.encode_oid(TAG_CONT(6), Oid(type));
        server->send(e);
    }

    Platform p, plat;
    D3PlatformData* body;
    ApplMessageSAP *server, *client;
    // Owns the received requests until the fixture goes, so a test can keep a plain pointer into
    // one of them.
    std::vector<MessagePtr> requests;
    std::function<Message*(Message*)> answer;
};

// Checks the counter and the list's size together, since they must move in step: replacing leaves
// both at 1, and removing a name that is not there leaves both at 0.
TEST_F(Events, CallbackListsAndCounts) {
    WhenList l;
    // none has no handler, which is how a removal is written.
    Callback a(record, const_cast<char*>("a")), b(record, const_cast<char*>("b")), none;
    // index is the counter the name should fall under, count its value after all the steps in
    // regs, and elems the entries left in the list.
    struct Case {
        const char* multiple;
        const char* name;
        std::vector<int> regs;  // 1 registers a, 2 registers b, 0 removes
        int index;
        int count;
        size_t elems;
    } cases[] = {
        {"NO", "RAW_EVENT", {1, 2}, 0, 1, 1},
        {"NO", "RAW_EVENT", {1, 0}, 0, 0, 0},
        {"NO", "RAW_EVENT", {0}, 0, 0, 0},
        {"YES", "ATTR_CHANGED", {1, 2}, 1, 2, 2},
        {"YES", "ATTR_CHANGED", {1, 2, 0}, 1, 0, 0},
        {"NO", "2.9.3.2.10.1", {1}, 12, 1, 1},
        {"NO", "someLabel", {1}, 12, 1, 1},
        {"NO", "MISC_EVENT", {1}, 11, 1, 1},
    };
    for (const Case& c : cases) {
        // Needed for each case, because the list of the case before is destroyed without lowering
        // its counters.
        when_list_vars_cleanup();
        WhenList w;
        p.set_prop(DataUnit("MULTIPLECALLBACKS"), DataUnit(c.multiple));
        for (int r : c.regs) w.when(DataUnit(c.name), r == 1 ? a : r == 2 ? b : none);
        EXPECT_EQ(when_list_vars[c.index], c.count) << c.name << " " << c.multiple;
        EXPECT_EQ(w.size(), c.elems) << c.name << " " << c.multiple;
    }
    when_list_vars_cleanup();
    EXPECT_FALSE(l.when(DataUnit(""), a));  // an empty name is refused, nothing counted
    // All counters are looked at, not just one, since an empty name has no slot of its own in
    // which a wrong count would show.
    for (int v : when_list_vars) EXPECT_EQ(v, 0);
    // Several callbacks run in registration order.
    p.set_prop(DataUnit("MULTIPLECALLBACKS"), DataUnit("YES"));
    l.when(DataUnit("WAIT"), a);
    l.when(DataUnit("WAIT"), b);
    CurrentEvent ev(new D3CurrentEventData(plat, nullptr));
    l.dispatch(DataUnit("WAIT"), ev);
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));
}

// The API's own names are answered without a look-up, and an unregistered name has to raise the
// same exception each time, which shows that the failure was not cached as a result.
TEST_F(Events, EventSyntaxes) {
    // The fixture modules hold no event report type: RAW_EVENT's syntax is then empty too.
    EXPECT_EQ(body->get_when_syntax(DataUnit("RAW_EVENT")).body(), event_report_syntax.body());
    EXPECT_FALSE(body->get_when_syntax(DataUnit("ATTR_CHANGED")));
    for (int round = 0; round < 2; ++round) {  // an unknown event is asked again
        EXPECT_EQ(thrown([&] { body->get_when_syntax(DataUnit("noSuchEvent")); }),
                  "NoSuchX: Event noSuchEvent doesn't seem to be registered in the platform");
    }
}

// Goes through a successful subscription, a reply of another type and a server that does not
// answer, using the same platform throughout.
TEST_F(Events, SubscriptionSetsTheApplicationObjectName) {
    answer = [](Message* m) {
        auto* r = new SetRes;
        // The reply names application 5 while the request asks for 0, so the check of
        // application_objname below can only pass if the name comes from the reply.
        r->oi = fdn2oi(DataUnit("/s=1/subsystemId=\"VX-MIS\"/vxApplicationID=5"));
        (void)m;
        return r;
    };
    ASSERT_EQ(thrown([&] { body->request_events(); }), "");
    ASSERT_EQ(requests.size(), 1u);
    auto* set = dynamic_cast<SetReq*>(requests[0].get());
    ASSERT_TRUE(set);
    EXPECT_EQ(s(oc2name(set->oc)), "{ 2 9 3 4 3 42 }");
    // The request uses a local name, hence no leading system part; the last number is the
    // association tag.
    EXPECT_EQ(s(oi2fdn(set->oi)), "subsystemId=\"VX-MIS\"/vxApplicationID=0");
    Asn1Value seq, id, val;
    ASSERT_TRUE(set->mod_list.tag() == TAG_CONT(12));
    // Walks the nesting from outside inwards: the list, its single sequence, then the identifier
    // and the value. The chain stops at the first part that is missing.
    ASSERT_TRUE(set->mod_list.first_component(seq) && seq.first_component(id) && seq.next_component(id, val));
    Oid admin;
    EXPECT_TRUE(id.tag() == TAG_CONT(0) && id.decode_oid(admin) && admin == Oid("2.9.3.2.7.31"));
    long v = 0;
    EXPECT_TRUE(val.tag() == TAG_ENUM && val.decode_enum(v) && v == 1);
    // The reply's full name starts with /s=1; the platform keeps it relative to its system, so
    // that part is gone.
    EXPECT_EQ(s(body->application_objname), "subsystemId=\"VX-MIS\"/vxApplicationID=5");
    // The request as it goes on the wire (the association tag is 0 without an association).
    Asn1Value arg;
    ASSERT_TRUE(encode_set_req_apdu(set, arg, nullptr));
    // Compares the complete encoding, so a change in the order of fields or in a tag shows even if
    // the decoded values above still agree.
    EXPECT_EQ(erltest::hex(arg),
              "3041"
              "8005590304032A"                                          // actualClass
              "A42A"                                                    // localDistinguishedName
              "3111300F0605590305070B1906" "56582D4D4953"              // subsystemId "VX-MIS"
              "31153013060E" "2B0601040181FD59020202010701" "020100"  // vxApplicationID 0
              "AC0C300A8005590302071F0A0101");                         // administrativeState 1

    // A valid message of another kind than SetRes: it must raise an exception that names the type
    // received and must not be taken for success.
    answer = [](Message*) { return Message::new_message(MessType::AccessDenied); };
    EXPECT_EQ(thrown([&] { body->request_events(); }),
              "InvalidX: Unexpected set response received from application object: " +
                  std::string(hi_msg_type_text(16)));
    answer = nullptr;  // a silent server: the wait ends at the platform's time-out
    body->default_timeout = 0.2;
    // Only the exception's name is compared; the nine characters are TimeoutX with its colon.
    EXPECT_EQ(thrown([&] { body->request_events(); }).substr(0, 9), "TimeoutX:");
    body->delete_raw_sap();
    EXPECT_EQ(body->get_raw_sap(), nullptr);  // never hands out the deleted SAP
    // The SAP was deleted through the platform, so the fixture's pointer is cleared. TearDown
    // calls delete_raw_sap again and then finds no SAP attached.
    client = nullptr;
}

// One report is registered for under each name it can be given, and the trace shows the order in
// which process_event goes through them.
TEST_F(Events, DispatchOrder) {
    body->when(DataUnit("RAW_EVENT"), Callback(record, const_cast<char*>("RAW_EVENT")));
    // The label and the dotted identifier below share counter 12, so both registrations together
    // open the branch that tries the two names.
    body->when(DataUnit("\"Doc : 1\":attributeValueChange"), Callback(record, const_cast<char*>("label")));
    body->when(DataUnit("2.9.3.2.10.1"), Callback(record, const_cast<char*>("dotted")));
    body->when(DataUnit("ATTR_CHANGED"),
               Callback(
                   [](void*, void* arg) {
                       trace.push_back("ATTR_CHANGED");
                       CurrentEvent ev(arg);
                       // The deferred callback is left here but runs after MISC_EVENT: no callback
                       // marks the event as handled, so both of them still take place, the
                       // deferred work last.
                       ev.something_to_do(Callback(record, const_cast<char*>("deferred")), nullptr);
                   },
                   nullptr));
    body->when(DataUnit("MISC_EVENT"), Callback(record, const_cast<char*>("MISC_EVENT")));
    inject("2.9.3.2.10.1", 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"RAW_EVENT", "label", "dotted", "ATTR_CHANGED", "MISC_EVENT",
                                               "deferred"}));
}

// A lambda used as a callback becomes a plain function pointer and can't capture the fixture, so
// it reaches it through this variable.
Events* current = nullptr;

// Shows that a report arriving inside a callback waits for its turn, and that a report that fails
// does not stop those after it.
TEST_F(Events, EventsRunOneAtATimeInOrder) {
    current = this;
    // The first event's callback receives the second one meanwhile: it runs afterwards.
    body->when(DataUnit("RAW_EVENT"), Callback(
                                          [](void*, void* arg) {
                                              CurrentEvent ev(arg);
                                              auto* b = static_cast<D3CurrentEventData*>(ev.body());
                                              std::string n = s(b->get_objname());
                                              trace.push_back("start " + n);
                                              // The inner call finds the first report still in the
                                              // backlog, appends the second and returns. If it
                                              // were processed at once, "start a=2" would come
                                              // before "end a=1".
                                              if (n == "a=1") current->inject("2.9.3.2.10.1", 2);
                                              trace.push_back("end " + n);
                                          },
                                          nullptr));
    // A label callback makes the event's label needed: an unknown type is reported and
    // the next event runs.
    body->when(DataUnit("someLabel"), Callback(record, const_cast<char*>("label")));
    inject("2.9.3.2.10.1", 1);
    // This type has no label. RAW_EVENT is given before the label is looked up, so the report
    // still leaves its start and end in the trace before the exception is logged.
    inject("1.2.99", 3);
    inject("2.9.3.2.10.1", 4);
    EXPECT_EQ(trace, (std::vector<std::string>{"start a=1", "end a=1", "start a=2", "end a=2", "start a=3",
                                               "end a=3", "start a=4", "end a=4"}));
    // A request that is no event report is dropped.
    auto* g = new GetReq;
    g->flags = ReqMess::DELIVER_NOW;
    server->send(g);
    // Four reports with two entries each make 8; the GetReq has added nothing.
    EXPECT_EQ(trace.size(), 8u);
}


// The platform's forms of the set-ups: the look-ups are pointed at the application's SAP
// before anything else; a failure leaves its code and text on the handle; without a SAP
// there is no repository link.
TEST(Connect, PlatformFormsOfTheSetUps) {
    // Called for the fixture's set-up only; the platform under test is the separate one made next.
    d3test::platform();
    D3PlatformData* d = new D3PlatformData(DataUnit("forms"));
    Platform h(d);
    ApplMessageSAP sap;
    DataUnit not_an_address("x");
    EXPECT_EQ(init_ai(DataUnit("app"), Address(Address::PRIM, 2, not_an_address), &sap, &h), 0);
    // The call has failed, yet the look-ups already use the SAP, which shows that they are
    // switched over before the address is examined.
    EXPECT_EQ(get_mysap(), &sap);
    EXPECT_NE(h.get_error_type(), 0u);
    EXPECT_NE(std::string(h.get_error_string()).find("no presentation address"), std::string::npos)
        << h.get_error_string();
    // The SAP was only passed to init_ai and not attached to the platform, so both repository
    // calls find none and give up at once.
    EXPECT_EQ(init_mdr_ai(&h), 0);
    EXPECT_FALSE(get_mdr_server_address(&h));
    // The SAP is a local variable, so the look-ups must let go of it before the test returns; the
    // fixture's own name look-ups are then registered again for the tests that follow.
    set_mysap();
    OidNameRegistry::register_n2o(d3test::n2o);
    OidNameRegistry::register_o2n(d3test::o2n);
}

// Covers three refusals in order: a platform that is not disconnected, a host that can't be found
// and a port setting that is no number.
TEST(Connect, RefusedBeforeAnyAssociation) {
    Platform p = d3test::platform();
    D3PlatformData* d = new D3PlatformData(DataUnit("c"));
    Platform h(d);
    d->state = 2;
    // The 75 characters end just before the line number in the message, so the test does not
    // depend on where the check stands in the source.
    EXPECT_EQ(thrown([&] { d->connect(DataUnit("127.0.0.1"), DataUnit("app"), 1); }).substr(0, 75),
              "InvalidX: platform is not currently disconnected (in libsrc/pmi/hi_d3 line ");
    // The refusal must leave the state as it was, since the platform might really be connected.
    EXPECT_EQ(d->state, 2);
    d->state = 0;
    for (int round = 0; round < 2; ++round) {  // an unknown host leaves BOOT, which allows a retry
        EXPECT_EQ(thrown([&] { d->connect(DataUnit("no-such-host.invalid"), DataUnit("app"), 1); }),
                  "InvalidX: Could not find host: no-such-host.invalid");
        EXPECT_EQ(d->state, 1);
        // The location is kept although the connection failed.
        EXPECT_EQ(s(d->location), "no-such-host.invalid");
    }
    char path[] = "/tmp/hi_d3_config_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "VX_MIS_PORT: 12abc\n";
    // The array's size includes the terminating NUL, which must not get into the file.
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    vx_config.load(path);
    unlink(path);
    // The text begins with digits, but the whole value has to be a number. The state is still 1
    // from the failed attempts, which does not stop this one.
    EXPECT_EQ(thrown([&] { d->connect(DataUnit("127.0.0.1"), DataUnit("app"), 1); }),
              "ProcessFailX: VX_MIS_PORT is not a port number (1 to 65535): \"12abc\"");
}

// A class with three attributes, the second without a well-formed label.
Asn1Value class_description() {
    // Built by hand in the form the server sends: the class identifier, its labels and the list of
    // attributes.
    Asn1Value cls, cid, attrs;
    cid.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.32473.9.6"));
    attrs.start_construct(TAG_SEQ, 0);
    const char* labels[] = {"first", nullptr, "third"};
    for (int i = 0; i < 3; ++i) {
        Asn1Value attr, aid, bad;
        // The last part counts from 1, so the attributes are told apart as .1, .2 and .3.
        aid.encode_oid(TAG_CONT(0), Oid(("1.3.6.1.4.1.32473.9.7." + std::to_string(i + 1)).c_str()));
        attr.start_construct(TAG_SEQ, 0);
        attr.add_component(aid);
        if (labels[i]) {
            attr.add_component(d3test::labels_of("DocK", labels[i]));
        } else {
            // An empty sequence stands where the labels belong; the attribute is then left out of
            // the names without spoiling the ones around it.
            bad.start_construct(TAG_SEQ, 0);
            attr.add_component(bad);
        }
        attr.add_component(static_cast<Asn1Value>(Asn1Type(AK_BOOLEAN)));
        attrs.add_component(attr);
    }
    cls.start_construct(TAG_SEQ, 0);
    cls.add_component(cid);
    cls.add_component(d3test::labels_of("Doc : 1", "someClass"));
    cls.add_component(attrs);
    return cls;
}

// Counts the requests that reach the server: a failure may be followed by another attempt, but a
// description once read must not be asked for again.
TEST_F(Events, ClassDescriptionFetchedOnce) {
    int fetches = 0;
    // Captured by reference, so the test switches the server from refusing to answering without
    // replacing the function.
    bool fail = true;
    answer = [&](Message* m) -> Message* {
        ++fetches;
        auto* a = dynamic_cast<ActionReq*>(m);
        if (fail || !a) return Message::new_message(MessType::AccessDenied);
        auto* r = new ActionRes;
        r->action_reply = class_description();
        return r;
    };
    D3HiClassData cls(DataUnit("\"Doc : 1\":someClass"), plat);
    // An error reply is logged, not raised; the next use asks again.
    EXPECT_EQ(thrown([&] { cls.oc(); }), "");
    EXPECT_FALSE(cls.fetched);
    {
        // Inside a call whose time has run out the description is not even asked for.
        HiManualClock clock;
        LookupTimeout call(1);
        // The scope of one second is used up exactly by these 1000 milliseconds of the manual
        // clock, so the test itself does not wait.
        clock.advance(1000);
        std::string late = thrown([&] { cls.oc(); });
        EXPECT_EQ(late.substr(0, 9), "TimeoutX:") << late;
        EXPECT_EQ(fetches, 1);
    }
    fail = false;
    std::vector<std::string> waits;
    // The callback can't capture, so it finds the local vector through a static pointer, which is
    // valid only while this test runs.
    static std::vector<std::string>* w;
    w = &waits;
    body->when(DataUnit("WAIT"), Callback(
                                     [](void*, void* arg) {
                                         CurrentEvent ev(arg);
                                         w->push_back(s(ev.get_name()));
                                     },
                                     nullptr));
    Asn1Value v = cls.oc();
    Oid o;
    EXPECT_TRUE(v.decode_oid(o) && o == Oid("1.3.6.1.4.1.32473.9.6"));
    EXPECT_TRUE(cls.fetched);
    // WAIT is given twice: with a text when the fetch begins and with an empty one when it is
    // over.
    EXPECT_EQ(waits, (std::vector<std::string>{"Fetching info for class \"Doc : 1\":someClass", ""}));
    // Of the three attributes the second has no usable label, so two names remain and the third
    // moves up to index 1.
    ASSERT_EQ(cls.names.size, 2u);
    EXPECT_EQ(s(cls.names[0]), "\"DocK\":first");
    EXPECT_EQ(s(cls.names[1]), "\"DocK\":third");
    cls.oc();
    cls.load_attr_info(nullptr);
    // One refused request and one answered make 2; the expired scope and the two calls just above
    // sent none.
    EXPECT_EQ(fetches, 2);
}

// The libraries' listeners of a lost connection run before the application's
// DISCONNECTED callback, with the lost platform's body, also when the application has no
// callback; they replace nothing of the application's and are not counted among its
// callbacks, and a removed one runs no more.
TEST_F(Events, LostConnectionListenersComeFirstAndReplaceNothing) {
    // Static because the listener is a lambda without captures; it holds the argument of the
    // latest call.
    static void* heard = nullptr;
    auto lib = [](void* data, void* arg) {
        heard = arg;
        record(data, arg);
    };
    // disconnected sets this global to 0, so its value is saved here and put back at the end.
    int mis_state = vx_mis_state.exchange(1);
    p.set_prop(DataUnit("MULTIPLECALLBACKS"), DataUnit("NO"));
    Callback app(record, const_cast<char*>("app")), app2(record, const_cast<char*>("app2")), none;
    // A callback without a handler is refused with 0, which is not a valid identifier.
    EXPECT_EQ(hi_d3_add_lost_listener(none), 0);
    long id = hi_d3_add_lost_listener(Callback(lib, const_cast<char*>("lib")));
    ASSERT_NE(id, 0);
    // The steps build on one another and must stay in this order: each starts from the
    // registrations the one before has left.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> runs;
    } steps[] = {
        {"the application's callback", [&] { plat.when(duDISCONNECTED, app); }, {"lib", "app"}},
        {"the application replaces it", [&] { plat.when(duDISCONNECTED, app2); }, {"lib", "app2"}},
        {"the application removes it", [&] { plat.when(duDISCONNECTED, none); }, {"lib"}},
        {"the listener removed",
         [&] {
             hi_d3_remove_lost_listener(id);
             plat.when(duDISCONNECTED, app);
         },
         {"app"}},
    };
    for (Step& st : steps) {
        st.change();
        // Slot 8 counts only the application's callbacks. When the listener is the last to run,
        // the application has none and the count is 0; otherwise it is 1, also after a
        // replacement.
        EXPECT_EQ(when_list_vars[8], st.runs.back() == "lib" ? 0 : 1) << st.what;
        trace.clear();
        heard = nullptr;
        // Called directly instead of breaking the link; with a null argument the SAP attached to
        // the platform is taken as the lost one.
        D3PlatformData::disconnected(body, nullptr);
        EXPECT_EQ(trace, st.runs) << st.what;
        if (st.runs.front() == "lib") {
            // The listener gets a PlatformData pointer as void*, so body is converted to that base
            // before the addresses are compared.
            EXPECT_EQ(heard, static_cast<PlatformData*>(body)) << st.what;
        }
    }
    plat.when(duDISCONNECTED, none);
    vx_mis_state = mis_state;
}

}  // namespace

}  // namespace events_test_cases
