// Image bodies against a scripted server on an in-process SAP pair: the operation queue,
// booting, storing, creating, actions with linked replies and change tracking.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hi_d3_images.h"
#include "hi_manual_clock.h"
#include "hi_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace image_test_cases {

using hitest::s;
using hitest::thrown;
using namespace d3img;

namespace {

const char kA[] = "1.3.6.1.4.1.32473.9.1";
const char kB[] = "1.3.6.1.4.1.32473.9.2";
const char kS[] = "1.3.6.1.4.1.32473.9.3";
const char kOidA[] = "800a2b0601040181fd590901";  // [0] of attribute a's identifier
const char kOidB[] = "800a2b0601040181fd590902";
const char kOidS[] = "800a2b0601040181fd590903";

D3ImageData* d3(Image& i) {
    return dynamic_cast<D3ImageData*>(ImageData::imdata(i));
}

std::string except(const Waiter& w) {
    const ExceptionType* e = w.get_except();
    return e ? std::string(e->name()) + ": " + hitest::reason_of(e) : "";
}

bool done(const Waiter& w) {
    return w.body() && w.body()->done;
}

Message* get_res(std::initializer_list<Asn1Value> attrs) {
    auto* r = new GetRes;
    r->attr_list = set_of(attrs);
    return r;
}

// An attributeValueChange of the object /s=1/a=<n>: attribute a from `before` to `after`,
// with the list of attributes `listed` when given.
EventReq* change_report(int n, const Asn1Value& before, const Asn1Value& after, const Asn1Value& listed = {}) {
    Asn1Value id;
    id.encode_oid(TAG_CONT(0), Oid(kA));
    Asn1Value elem = set_of({id, set_of({before}, TAG_CONT(1)), set_of({after}, TAG_CONT(2))}, TAG_SEQ);
    auto* e = new EventReq;
    e->flags = ReqMess::DELIVER_NOW;
    e->oc = d3_class_value(DataUnit("someClass"));
    e->oi = oi(n);
    e->event_type.encode_oid(TAG_CONT(6), Oid("2.9.3.2.10.1"));
    e->event_info = listed ? set_of({set_of({elem}, TAG_CONT(4)), set_of({listed}, TAG_CONT(6))})
                           : set_of({set_of({elem}, TAG_CONT(4))});
    return e;
}

class Images : public ::testing::Test {
  public:
    Image image(int n, const char* cls = "someClass") {
        return Image(hi_du("/s=1/a=" + std::to_string(n)), DataUnit(cls), far.plat);
    }
    Message* last() { return far.requests.empty() ? nullptr : far.requests.back().get(); }
    // Replies to the request at index i and runs until the waiter is complete.
    void answer(size_t i, Message* r, const Waiter& w) {
        ASSERT_TRUE(far.pump([&] { return far.requests.size() > i; })) << "request " << i;
        far.reply(far.requests[i].get(), r);
        ASSERT_TRUE(far.pump([&] { return done(w); }));
    }
    // Whether the image is back at rest: no operation running or waiting, no serialised
    // reply waiting, and only the handle's and the table entry's references.
    void at_rest(Image& img, unsigned long refs) {
        far.drain();
        D3ImageData* b = d3(img);
        EXPECT_EQ(b->busy, 0);
        EXPECT_FALSE(b->current.body());
        EXPECT_EQ(b->waiting.size(), 0u);
        EXPECT_EQ(D3ImageData::serialised_waiting(), 0u);
        EXPECT_EQ(b->hi_refs(), refs);
    }
    Far far;
};

TEST_F(Images, OperationQueue) {
    HiManualClock clock;
    far.body->default_timeout = 10;
    struct Case {
        const char* name;
        std::function<std::string(Images&, Image&)> run;
        const char* expect;
    };
    Case cases[] = {
        {"second start waits for the first reply",
         [](Images& t, Image& img) {
             Waiter w1 = img.start_boot(do_nothing_cb), w2 = img.start_boot(do_nothing_cb);
             t.far.pump([&] { return t.far.requests.size() >= 1; });
             t.far.drain();
             std::string out = std::to_string(t.far.requests.size());
             t.answer(0, get_res({attribute(kA, 1)}), w1);
             t.answer(1, get_res({attribute(kA, 2)}), w2);
             return out + " " + std::to_string(t.far.requests.size()) + " " + std::to_string(img.get_long(DataUnit("a")));
         },
         "1 2 2"},
        {"a cancelled queued operation sends nothing",
         [](Images& t, Image& img) {
             Waiter w1 = img.start_boot(do_nothing_cb), w2 = img.start_boot(do_nothing_cb);
             w2.cancel();
             t.answer(0, get_res({}), w1);
             t.far.drain();
             return std::to_string(t.far.requests.size()) + " " + except(w2);
         },
         "1 CanceledX: Canceled by application request"},
        {"unconfirmed store and destroy complete at once",
         [](Images& t, Image& img) {
             img.set_long(DataUnit("a"), 4, DataUnit("REPLACE"));
             Waiter ws = img.start_store(Callback());
             Waiter wd = img.start_destroy(Callback());
             std::string out = std::string(done(ws) ? "done " : "open ") + (done(wd) ? "done " : "open ");
             t.far.pump([&] { return t.far.requests.size() == 2; });
             for (auto& r : t.far.requests) out += std::to_string(static_cast<ReqMess*>(r.get())->mode);
             return out + " " + s(img.get_state());
         },
         "done done 11 DOWN"},
        {"a failed send releases the turn once",
         [&clock](Images& t, Image& img) {
             t.far.fail_sends = true;
             Waiter w1 = img.start_boot(do_nothing_cb);
             t.far.fail_sends = false;
             Waiter w2 = img.start_boot(do_nothing_cb);
             std::string out = except(w1) + " | " + s(img.get_last_error());
             t.answer(0, get_res({}), w2);
             clock.advance(20000);  // the failed boot's timer must not release anything
             t.far.drain();
             return out + " | " + except(w2) + s(img.get_state());
         },
         "ProcessFailX: The request was not sent: the association to the management information server did not "
         "take it (it is gone or going) | "
         "ProcessFailX: The request was not sent: the association to the management information server did not "
         "take it (it is gone or going) | UP"},
        {"a timeout drops the late reply",
         [&clock](Images& t, Image& img) {
             // Another platform is the default one: the late reply is withdrawn from the
             // image's own platform.
             Platform other = d3test::platform();
             Platform::set_default_platform(other);
             Waiter w1 = img.start_boot(do_nothing_cb);
             t.far.pump([&] { return t.far.requests.size() == 1; });
             clock.advance(10000);
             t.far.pump([&] { return done(w1) && !d3(img)->busy; });
             t.far.drain();
             unsigned long refs = w1.body()->hi_refs();
             t.far.reply(t.far.requests[0].get(), get_res({attribute(kA, 9)}));
             t.far.drain();
             if (w1.body()->hi_refs() != refs) return std::string("the late reply reached the waiter");
             std::string out = except(w1) + " " + s(img.get_state()) + " " + s(img.get_prop(duEXISTS));
             Platform::set_default_platform(t.far.plat);
             Waiter w2 = img.start_boot(do_nothing_cb);
             t.answer(1, get_res({attribute(kA, 3)}), w2);
             return out + " " + std::to_string(img.get_long(DataUnit("a")));
         },
         "TimeoutX: No response after 10 seconds BOOT MAYBE 3"},
    };
    int n = 10;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        far.requests.clear();
        Image img = image(++n);
        unsigned long refs = d3(img)->hi_refs();
        std::string got = c.run(*this, img);
        // Source lines and line ends are not part of the comparison.
        for (size_t at = 0; (at = got.find(" line ", at)) != std::string::npos; at += 6) {
            size_t end = got.find_first_not_of("0123456789", at + 6);
            got.replace(at + 6, end - at - 6, "0");
        }
        for (size_t at; (at = got.find('\n')) != std::string::npos;) got.erase(at, 1);
        EXPECT_EQ(got, c.expect);
        at_rest(img, refs);
    }
}

TEST_F(Images, LastHandleDroppedWithAQueuedOperation) {
    Waiter w1, w2;
    {
        Image img = image(30);
        w1 = img.start_boot(do_nothing_cb);
        w2 = img.start_store(do_nothing_cb);
    }
    answer(0, get_res({attribute(kA, 1)}), w1);
    answer(1, new SetRes, w2);
    EXPECT_EQ(far.requests[1]->type(), MessType::SetReq);  // the queued store still ran
    EXPECT_EQ(except(w2), "");
    EXPECT_EQ(hi_image_table_size(far.body), 1u);  // the waiters' events hold the image
    w1 = Waiter();
    w2 = Waiter();
    far.drain();
    EXPECT_EQ(hi_image_table_size(far.body), 0u);
}

TEST_F(Images, BootAttributeLists) {
    struct Case {
        std::vector<const char*> names;
        bool with_array;
        bool queued;  // behind another boot
        std::string list;
    } cases[] = {
        {{}, false, false, ""},
        {{"a", "b"}, true, false, std::string("3118") + kOidA + kOidB},
        {{}, true, false, "3100"},
        {{}, true, true, "3100"},
    };
    int n = 40;
    for (const Case& c : cases) {
        far.requests.clear();
        Image img = image(++n);
        Waiter first;
        if (c.queued) first = img.start_boot(do_nothing_cb);
        Waiter w;
        if (c.with_array) {
            HiDUArray names;
            names.alloc(c.names.size());
            for (size_t i = 0; i < c.names.size(); ++i) names[i] = DataUnit(c.names[i]);
            w = img.start_boot(names, do_nothing_cb);
        } else {
            w = img.start_boot(do_nothing_cb);
        }
        if (c.queued) answer(0, get_res({}), first);
        size_t i = c.queued ? 1 : 0;
        answer(i, get_res({attribute(kA, 5), attribute(kB, 6)}), w);
        auto* get = dynamic_cast<GetReq*>(far.requests[i].get());
        ASSERT_TRUE(get);
        EXPECT_EQ(hex(get->attr_id_list), c.list);
        EXPECT_EQ(except(w), "");
        EXPECT_EQ(img.get_long(DataUnit("b")), 6);
        EXPECT_EQ(s(img.get_prop(duEXISTS)), "YES");
    }
    // A name the registry does not know: the list does not parse, and nothing is sent.
    far.requests.clear();
    Image img = image(++n);
    HiDUArray unknown;
    unknown.alloc(2);
    unknown[0] = DataUnit("a");
    unknown[1] = DataUnit("noSuchAttribute");
    EXPECT_EQ(thrown([&] { img.start_boot(unknown, do_nothing_cb); }), "InvalidX: Error parsing attribute list");
    EXPECT_TRUE(far.requests.empty());
}

TEST_F(Images, GetListErrors) {
    for (const char* report : {"NO", "YES"}) {
        SCOPED_TRACE(report);
        Image img = image(report[0] == 'N' ? 50 : 51);
        img.set_prop(duREPORT_GET_LIST_ERROR, DataUnit(report));
        auto* r = new GetListErr;
        Asn1Value err, status, id;
        status.encode_enum(TAG_ENUM, 2);
        id.encode_oid(TAG_CONT(0), Oid(kB));
        err = set_of({status, id}, TAG_CONT(0));
        r->get_info_list = set_of({attribute(kA, 8, TAG_CONT(1)), err});
        std::string error = thrown([&] {
            far.answer = [&](Message*) { return std::vector<Message*>{r->dup()}; };
            img.boot(kDefaultTimeout);
        });
        far.answer = nullptr;
        delete r;
        EXPECT_EQ(img.get_long(DataUnit("a")), 8);  // recorded either way
        EXPECT_FALSE(img.attr_exists(DataUnit("b")));
        if (report[0] == 'N') {
            EXPECT_EQ(error, "");
            EXPECT_EQ(s(img.get_state()), "UP");
        } else {
            EXPECT_EQ(error, "ProcessFailX: GetListError received : get operation on one or more attributes failed.");
            EXPECT_EQ(s(img.get_state()), "BOOT");
        }
    }
}

TEST_F(Images, BootOfAMissingObject) {
    Image none(DataUnit("NONE"), DataUnit("someClass"), far.plat);
    EXPECT_TRUE(none.boot(kDefaultTimeout));  // nothing to ask
    EXPECT_TRUE(far.requests.empty());
    Image img = image(60);
    far.answer = [](Message*) { return std::vector<Message*>{new NoSuchOI}; };
    EXPECT_TRUE(img.boot(kDefaultTimeout));
    for (Image* i : {&none, &img}) {
        EXPECT_EQ(s(i->get_prop(duEXISTS)), "NO");
        EXPECT_EQ(s(i->get_state()), "UP");
    }
    EXPECT_EQ(far.requests.size(), 1u);
}

TEST_F(Images, ModificationAndCreateListsOnTheWire) {
    Image img = image(70);
    img.set_long(DataUnit("a"), 5, DataUnit("REPLACE"));
    img.set_long(DataUnit("b"), 6, DataUnit("INCLUDE"));
    img.set_long(DataUnit("s"), 7, DataUnit("DEFAULT"));
    Waiter w = img.start_store(Callback());
    ASSERT_TRUE(far.pump([&] { return far.requests.size() == 1; }));
    auto* set = dynamic_cast<SetReq*>(far.requests[0].get());
    ASSERT_TRUE(set);
    EXPECT_EQ(hex(set->mod_list), std::string("ac36") + "300f" + kOidA + "020105" + "3012820101" + kOidB + "020106" +
                                      "300f820103" + kOidS);

    Image fresh = image(71);
    fresh.set_long(DataUnit("a"), 5, DataUnit("REPLACE"));
    fresh.set_long(DataUnit("b"), 6, DataUnit("INCLUDE"));
    fresh.set_long(DataUnit("s"), 7, DataUnit("REPLACE"));
    Waiter c = fresh.start_create(fresh, do_nothing_cb);
    ASSERT_TRUE(far.pump([&] { return far.requests.size() == 2; }));
    auto* create = dynamic_cast<CreateReq*>(far.requests[1].get());
    ASSERT_TRUE(create);
    EXPECT_EQ(hex(create->attr_list), std::string("a722") + "300f" + kOidA + "020105" + "300f" + kOidS + "020107");
    EXPECT_EQ(hex(create->oi), hex(oi(71)));
    EXPECT_EQ(fresh.get_attr_numerrors(), 1u);
    EXPECT_EQ(s(fresh.get_last_error()), "Illegal INCLUDE operation specified for creating \"Doc : 1\":b attribute");
    auto* r = new CreateRes;
    r->oi = oi(71);
    r->oc = create->oc;
    r->attr_list = set_of({attribute(kA, 5), attribute(kS, 7)});
    answer(1, r, c);
    EXPECT_EQ(except(c), "");
    EXPECT_EQ(s(fresh.get_state()), "UP");
    EXPECT_EQ(fresh.get_long(DataUnit("s")), 7);
}

TEST_F(Images, SetListErrorStatuses) {
    struct Case {
        long status;
        const char* text;
        const char* exists;
        const char* pending;
    } cases[] = {
        {6, "invalid_attribute_value", "YES", "REPLACE"},
        {5, "no_such_attribute", "NO", "IGNORE"},
        {-1, "???", "YES", "REPLACE"},
        {99, "???", "YES", "REPLACE"},
    };
    int n = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Image img = image(++n);
        img.set_long(DataUnit("a"), 5, DataUnit("REPLACE"));
        img.set_long(DataUnit("b"), 6, DataUnit("REPLACE"));
        Asn1Value status, id, val, err;
        status.encode_enum(TAG_ENUM, c.status);
        id.encode_oid(TAG_CONT(0), Oid(kA));
        val.encode_int(TAG_INT, 5);
        err = set_of({status, id, val}, TAG_CONT(0));
        far.answer = [&](Message*) {
            auto* r = new SetListErr;
            r->set_info_list = set_of({err, attribute(kB, 6, TAG_CONT(1))});
            return std::vector<Message*>{r};
        };
        EXPECT_EQ(thrown([&] { img.store(kDefaultTimeout); }),
                  "ProcessFailX: SetListError received : invalid attribute name or value");
        far.answer = nullptr;
        std::string said = std::string("Platform said \"") + c.text + "\" for \"Doc : 1\":a";
        EXPECT_EQ(s(img.get_attr_last_error(DataUnit("a"))), said);
        EXPECT_EQ(s(img.get_attr_prop(DataUnit("a"), DataUnit("EXISTS"))), c.exists);
        EXPECT_EQ(s(img.get_attr_prop(DataUnit("a"), DataUnit("MOD_PENDING"))), c.pending);
        EXPECT_EQ(s(img.get_attr_prop(DataUnit("b"), DataUnit("MOD_PENDING"))), "IGNORE");
        EXPECT_EQ(img.get_attr_numerrors(), 1u);
    }
}

TEST_F(Images, CreateWithinAPartlyReadName) {
    Image none(DataUnit("NONE"), DataUnit("someClass"), far.plat);
    const char* text = "InvalidX: \"B=2\" unrecognized in object name \"/s=1/B=2\"";
    EXPECT_EQ(thrown([&] { none.create_within(DataUnit("/s=1/B=2"), none, kDefaultTimeout); }), text);
    EXPECT_TRUE(far.requests.empty());
    EXPECT_EQ(s(none.get_last_error()), text + std::string("\n"));
}

TEST_F(Images, CreateReplyNamingAnotherImage) {
    struct Case {
        bool held;  // another image in use stands for the object the reply names
    } cases[] = {{true}, {false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        far.requests.clear();
        Image held;
        if (c.held) held = image(90);
        Image fresh(DataUnit("NONE"), DataUnit("someClass"), far.plat);
        fresh.set_userdata(DataUnit("k"), DataUnit("v"));
        Waiter wc = fresh.start_create_within(DataUnit("/s=1"), fresh, do_nothing_cb);
        Waiter wb = fresh.start_boot(do_nothing_cb);  // queued behind the create
        ASSERT_TRUE(far.pump([&] { return far.requests.size() == 1; }));
        DataUnit rest;
        EXPECT_EQ(hex(static_cast<CreateReq*>(far.requests[0].get())->superior_oi),
                  hex(far.body->name2oi(DataUnit("/s=1"), rest, 0)));
        auto* r = new CreateRes;
        r->oi = oi(90);
        r->attr_list = set_of({attribute(kA, 9)});
        answer(0, r, wc);
        EXPECT_EQ(except(wc), "");
        answer(1, get_res({attribute(kA, 10)}), wb);  // the queued boot ran, on the object
        EXPECT_EQ(hex(static_cast<GetReq*>(far.requests[1].get())->oi), hex(oi(90)));
        Image found = Image::find_by_oi(static_cast<DataUnit>(oi(90)), far.plat);
        EXPECT_EQ(found.body(), ImageData::imdata(fresh));
        EXPECT_EQ(s(found.get_userdata(DataUnit("k"))), "v");
        EXPECT_EQ(found.get_long(DataUnit("a")), 10);
        if (c.held) {
            EXPECT_EQ(ImageData::imdata(held), ImageData::imdata(fresh));
        }
        EXPECT_EQ(s(fresh.get_objname()), s(far.body->oi2name(oi(90))));
        EXPECT_NE(s(fresh.get_objname()), "NOT_LOADED");
    }
    // A create answered for another instance: the image moves there, and its old instance
    // no longer finds it.
    Image moved = image(97);
    far.answer = [](Message*) {
        auto* r = new CreateRes;
        r->oi = oi(98);
        return std::vector<Message*>{r};
    };
    EXPECT_TRUE(moved.create(moved, kDefaultTimeout));
    far.answer = nullptr;
    EXPECT_FALSE(Image::find_by_oi(static_cast<DataUnit>(oi(97)), far.plat).body());
    EXPECT_EQ(Image::find_by_oi(static_cast<DataUnit>(oi(98)), far.plat).body(), ImageData::imdata(moved));
    unsigned long table = hi_image_table_size(far.body);
    moved = Image();
    EXPECT_EQ(hi_image_table_size(far.body), table - 1);  // freed with its last handle
}

TEST_F(Images, ActionReplies) {
    auto action_res = [](const char* text, bool linked) {
        auto* r = new ActionRes;
        r->linked = linked;
        r->action_type.encode_oid(TAG_CONT(2), Oid("1.3.6.1.4.1.32473.9.20"));
        if (text) {
            Asn1Value str;
            str.encode_octets(Asn1Tag(CLASS_UNIV, 25), reinterpret_cast<const unsigned char*>(text), strlen(text));
            r->action_reply = set_of({str});
        }
        return r;
    };
    Image img = image(100);
    far.answer = [&](Message*) {
        return std::vector<Message*>{action_res("one", true), action_res("two", true), action_res("three", true),
                                     action_res(nullptr, false)};
    };
    std::vector<std::string> events;
    Waiter w = img.start(DataUnit("listThings"), DataUnit("{ id 1, ok TRUE }"), do_nothing_cb);
    struct Collect {
        static void cb(void* self, void* arg) {
            CurrentEvent ev(arg);
            static_cast<std::vector<std::string>*>(self)->push_back(s(ev.get_info()));
        }
    };
    w.when_resp(Callback(&Collect::cb, &events));
    ASSERT_TRUE(far.pump([&] { return done(w); }));
    far.drain();
    EXPECT_EQ(except(w), "");
    ASSERT_EQ(events.size(), 3u);
    std::string all = s(w.wait(kDefaultTimeout).get_info());
    EXPECT_LT(all.find("one"), all.find("two"));
    EXPECT_LT(all.find("two"), all.find("three"));
    EXPECT_EQ(s(img.get_state()), "UP");
    auto* req = dynamic_cast<ActionReq*>(far.requests[0].get());
    ASSERT_TRUE(req);
    EXPECT_EQ(hex(req->action_type), "820a2b0601040181fd590914");
    EXPECT_EQ(req->action_info.tag(), TAG_SEQ);
    at_rest(img, d3(img)->hi_refs());

    struct Case {
        const char* action;
        const char* arg;
        std::function<Message*()> reply;
        const char* result;  // the call's text, or the error
    } cases[] = {
        {"poke", "NONE", [] { return new ActionRes; }, "NONE"},
        {"listThings", "NONE", nullptr, "InvalidX: Bad parameter: NONE"},
        {"poke", "{ 1 }", nullptr, "InvalidX: Unknown name: poke"},
        {"noSuchAction", "NONE", nullptr, "NoSuchX: Action noSuchAction doesn't seem to be registered in the platform"},
        {"poke", "NONE", [] { return new NoSuchOI; },
         "NoSuchX: Object instance or superior object instance doesn't exist !"},
        {"poke", "NONE", [] { return new AccessDenied; }, "ProcessFailX: Can't perform ACTION: access denied"},
        // The association's answer for a reply it could not decode.
        {"poke", "NONE", [] { return Message::new_message(MessType::MistypedRes); },
         "ProcessFailX: The server's reply is malformed: the association could not decode it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + std::string(" ") + c.arg);
        far.requests.clear();
        far.answer = [&](Message*) { return std::vector<Message*>{c.reply()}; };
        std::string got;
        std::string error = thrown([&] { got = s(img.call(DataUnit(c.action), DataUnit(c.arg), kDefaultTimeout)); });
        EXPECT_EQ(error.empty() ? got : error, c.result);
        EXPECT_EQ(far.requests.size(), c.reply ? 1u : 0u);
        if (c.reply) {
            EXPECT_FALSE(static_cast<ActionReq*>(far.requests[0].get())->action_info);
        }
    }
    EXPECT_EQ(s(img.get_prop(duEXISTS)), "NO");
}

// A reply whose values are not of the types the repository gives them ends its request
// once, naming the value, the object and the type, and leaves the image as it was: the
// attribute values it had, no class learned from the reply; the next request on the image
// sends what it sent before and takes the right reply. A class the repository does not
// name is not learned.
TEST_F(Images, WronglyTypedRepliesEndTheirRequestAndChangeNothing) {
    const char kName[] = "1.3.6.1.4.1.32473.9.4";    // GraphicString
    const char kRecord[] = "1.3.6.1.4.1.32473.9.5";  // SEQUENCE { id, label, ok }
    auto text = [](const char* t, Asn1Tag tag = Asn1Tag(CLASS_UNIV, 25)) {
        Asn1Value v;
        v.encode_octets(tag, reinterpret_cast<const unsigned char*>(t), strlen(t));
        return v;
    };
    auto pair = [](const char* oid, const Asn1Value& value) {
        Asn1Value a, id;
        id.encode_oid(TAG_CONT(0), Oid(oid));
        a.start_construct(TAG_SEQ, 0);
        a.add_component(id);
        a.add_component(value);
        return a;
    };
    auto record = [](Asn1Tag tag) {
        Asn1Value id, ok;
        id.encode_int(TAG_INT, 1);
        ok.encode_boolean(TAG_BOOL, true);
        return set_of({id, ok}, tag);
    };
    auto some_class = [] {
        Asn1Value oc;
        oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.4.1.32473.9.6"));
        return oc;
    };
    auto octets_of = [](const Asn1Value& v) {
        DataUnit d = v;
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                           d.size());
    };
    auto value_of = [](const std::string& ber) {
        return Asn1Value(
            DataUnit(ber.size(), reinterpret_cast<const unsigned char*>(ber.data())).copy());
    };
    // A good reply: a = 3, name "three", the class.
    auto good = [&]() -> Message* {
        auto* r = static_cast<GetRes*>(get_res({attribute(kA, 3), pair(kName, text("three"))}));
        r->oc = some_class();
        return r;
    };
    auto seven = [] {
        Asn1Value v;
        v.encode_int(TAG_INT, 7);
        return v;
    };
    struct Case {
        const char* what;
        std::function<Message*(int n)> reply;
        std::vector<const char*> said;  // parts of the error
    } cases[] = {
        {"an INTEGER for a string",
         [&](int) {
             return get_res({attribute(kA, 9), pair(kName, seven())});
         },
         {"wrongly typed: the value of \"Doc : 1\":name of ", "(tag [UNIVERSAL 2])",
          "attribute's type GraphicString"}},
        {"a SET for a SEQUENCE",
         [&](int) {
             return get_res({attribute(kA, 9), pair(kRecord, record(TAG_SET))});
         },
         {"the value of \"Doc : 1\":record of ", "(tag [UNIVERSAL 17])", "attribute's type"}},
        {"a class with a bit flipped",
         [&](int) {
             Message* r = get_res({attribute(kA, 9)});
             std::string ber = octets_of(some_class());
             ber.back() = static_cast<char>(ber.back() | 0x80);  // a last arc that does not end
             static_cast<GetRes*>(r)->oc = value_of(ber);
             return r;
         },
         {"the object class of ", "(tag [0])", "is not of the type"}},
        {"a name of the wrong type",
         [&](int n) {
             auto* r = static_cast<GetRes*>(get_res({attribute(kA, 9)}));
             r->oc = some_class();
             r->oi = fdn2oi(hi_du("/s=1/a=" + std::to_string(n)));
             // The first assertion's INTEGER (s=1) as an OCTET STRING of the same octets.
             std::string ber = octets_of(r->oi);
             ber[ber.find(std::string("\x02\x01\x01", 3))] = 0x04;
             r->oi = value_of(ber);
             return r;
         },
         {"the value of \"Doc : 1\":s in the object name of ", "(tag [UNIVERSAL 4])",
          "attribute's type INTEGER"}},
    };
    int n = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        Image img(hi_du("/s=1/a=" + std::to_string(n)), DataUnit(), far.plat);
        // What the image holds before: a = 1, no class.
        far.answer = [&](Message*) { return std::vector<Message*>{get_res({attribute(kA, 1)})}; };
        ASSERT_EQ(thrown([&] { img.boot(kDefaultTimeout); }), "");
        far.requests.clear();
        far.answer = [&](Message*) { return std::vector<Message*>{c.reply(n)}; };
        std::string error = thrown([&] { img.boot(kDefaultTimeout); });
        EXPECT_EQ(error.rfind("ProcessFailX: The server's reply is wrongly typed: ", 0), 0u)
            << error;
        for (const char* part : c.said)
            EXPECT_NE(error.find(part), std::string::npos) << error << "\n" << part;
        EXPECT_NE(error.find("a=" + std::to_string(n)), std::string::npos) << error;
        EXPECT_EQ(far.requests.size(), 1u);  // one request, ended once
        EXPECT_EQ(img.get_long(DataUnit("a")), 1);
        EXPECT_FALSE(img.attr_exists(DataUnit("name")));
        EXPECT_EQ(s(img.get_objclass()), "");
        // The next request on the image is sent as the first was and takes the right reply.
        far.answer = [&](Message*) { return std::vector<Message*>{good()}; };
        ASSERT_EQ(thrown([&] { img.boot(kDefaultTimeout); }), "");
        ASSERT_EQ(far.requests.size(), 2u);
        EXPECT_EQ(hex(static_cast<GetReq*>(far.requests[1].get())->oc), hex(actualClass));
        EXPECT_EQ(img.get_long(DataUnit("a")), 3);
        EXPECT_EQ(s(img.get_str(DataUnit("name"), 0)), "three");
        EXPECT_EQ(s(img.get_state()), "UP");
        far.answer = [&](Message*) { return std::vector<Message*>{get_res({})}; };
        ASSERT_EQ(thrown([&] { img.boot(kDefaultTimeout); }), "");
        EXPECT_EQ(hex(static_cast<GetReq*>(far.requests[2].get())->oc), hex(some_class()));
    }
    // A class cut short is an identifier the repository does not name: the reply's values
    // are taken, the class is not learned, and the next request carries the actual class.
    {
        Image img(hi_du("/s=1/a=798"), DataUnit(), far.plat);
        far.requests.clear();
        far.answer = [&](Message*) {
            Message* r = get_res({attribute(kA, 4)});
            std::string ber = octets_of(some_class());
            ber.pop_back();
            ber[1] = static_cast<char>(ber.size() - 2);
            static_cast<GetRes*>(r)->oc = value_of(ber);
            return std::vector<Message*>{r};
        };
        ASSERT_EQ(thrown([&] { img.boot(kDefaultTimeout); }), "");
        EXPECT_EQ(img.get_long(DataUnit("a")), 4);
        EXPECT_EQ(s(img.get_objclass()), "");
        far.answer = [&](Message*) { return std::vector<Message*>{good()}; };
        ASSERT_EQ(thrown([&] { img.boot(kDefaultTimeout); }), "");
        ASSERT_EQ(far.requests.size(), 2u);
        EXPECT_EQ(hex(static_cast<GetReq*>(far.requests[1].get())->oc), hex(actualClass));
        EXPECT_NE(s(img.get_objclass()), "");
    }
    // An action's reply of the wrong type (a SET OF GraphicString holding an INTEGER): the
    // call fails once, the next one returns the reply's text.
    Image img = image(799);
    auto reply_of = [&](const Asn1Value& element) {
        auto* r = new ActionRes;
        r->action_type.encode_oid(TAG_CONT(2), Oid("1.3.6.1.4.1.32473.9.20"));
        r->action_reply = set_of({element});
        return r;
    };
    far.answer = [&](Message*) { return std::vector<Message*>{reply_of(seven())}; };
    std::string error = thrown(
        [&] { img.call(DataUnit("listThings"), DataUnit("{ id 1, ok TRUE }"), kDefaultTimeout); });
    EXPECT_EQ(
        error.rfind("ProcessFailX: The server's reply is wrongly typed: the reply of the action "
                    "\"Doc : 1\":listThings of ",
                    0),
        0u)
        << error;
    EXPECT_NE(error.find("(tag [UNIVERSAL 17]) is not of its type SET OF GraphicString."),
              std::string::npos)
        << error;
    far.answer = [&](Message*) { return std::vector<Message*>{reply_of(text("fine"))}; };
    std::string got;
    ASSERT_EQ(thrown([&] {
                  got = s(img.call(DataUnit("listThings"), DataUnit("{ id 1, ok TRUE }"),
                                   kDefaultTimeout));
              }),
              "");
    EXPECT_NE(got.find("fine"), std::string::npos) << got;
    far.answer = nullptr;
}

// A create's reply is read as every other reply: a class that does not decode, or that is
// not the class asked for, and a name of the wrong type end the create with an error
// saying so and that the object may exist on the server, and leave the image as it was;
// the next create and the destroy after it go to the object asked for, with its class. A
// delete's reply refused so says that the object may have been deleted and leaves the
// image DOWN, its existence MAYBE, until a boot finds out. A reply that names another
// class the repository names for an image that learned its class from the server is
// refused, and the next request carries the learned class.
TEST_F(Images, CreateRepliesAreReadAsEveryOtherReply) {
    auto class_value = [](const char* oid) {
        Asn1Value oc;
        oc.encode_oid(TAG_CONT(0), Oid(oid));
        return oc;
    };
    const char kSome[] = "1.3.6.1.4.1.32473.9.6";     // someClass, the images' class
    const char kOther[] = "2.9.3.2.10.1";             // another identifier the repository names
    auto spoilt = [](const Asn1Value& v, const std::function<void(std::string&)>& change) {
        DataUnit d = v;
        std::string ber(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
        change(ber);
        return Asn1Value(DataUnit(ber.size(), reinterpret_cast<const unsigned char*>(ber.data())).copy());
    };
    const std::string asked = " asked for. The object may exist on the server.";
    struct Case {
        const char* what;
        std::function<void(ResMess&)> spoil;
        std::vector<std::string> said;  // parts of the error, but the object's name
        bool deleting = false;          // the spoilt reply is the delete's, not the create's
    } cases[] = {
        {"a class cut short",
         [&](ResMess& r) {
             r.oc = spoilt(r.oc, [](std::string& b) {
                 b.pop_back();
                 b[1] = static_cast<char>(b.size() - 2);
             });
         },
         {"ProcessFailX: The server's reply to the create names the object class 1.3.6.1.4.1.32473.9 of ",
          ", not the class \"Doc : 1\":someClass" + asked}},
        {"a class with a bit flipped",
         [&](ResMess& r) { r.oc = spoilt(r.oc, [](std::string& b) { b.back() = static_cast<char>(b.back() | 0x80); }); },
         {"ProcessFailX: The server's reply is wrongly typed: the object class of ", "(tag [0])",
          "The object may exist on the server."}},
        {"another class the repository names",
         [&](ResMess& r) { r.oc = class_value(kOther); },
         {"ProcessFailX: The server's reply to the create names the object class \"Doc : 1\":attributeValueChange of ",
          ", not the class \"Doc : 1\":someClass" + asked}},
        {"a name of the wrong type",
         [&](ResMess& r) {
             // The first assertion's INTEGER (s=1) as an OCTET STRING of the same octets.
             r.oi = spoilt(r.oi, [](std::string& b) { b[b.find(std::string("\x02\x01\x01", 3))] = 0x04; });
         },
         {"ProcessFailX: The server's reply is wrongly typed: the value of \"Doc : 1\":s in the object name",
          "(tag [UNIVERSAL 4])", "The object may exist on the server."}},
        {"a delete's reply naming the object by a name of the wrong type",
         [&](ResMess& r) { r.oi = spoilt(r.oi, [](std::string& b) { b[b.find(std::string("\x02\x01\x01", 3))] = 0x04; }); },
         {"ProcessFailX: The server's reply is wrongly typed: the value of \"Doc : 1\":s in the object name",
          "(tag [UNIVERSAL 4])", "The object may have been deleted on the server."},
         true},
        {"a delete's reply that does not decode", nullptr,
         {"ProcessFailX: The server's reply is malformed: the association could not decode it. The object may have "
          "been deleted on the server."},
         true},
    };
    auto create_res = [&](int n) {
        auto* r = new CreateRes;
        r->oi = oi(n);
        r->oc = class_value(kSome);
        r->attr_list = set_of({attribute(kA, 5)});
        return r;
    };
    int n = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img = image(++n);
        const std::string name = s(img.get_objname());
        img.set_long(DataUnit("a"), 5, DataUnit("REPLACE"));
        far.requests.clear();
        // The reply the row spoils, to the create or to the delete of an object made.
        auto spoilt_reply = [&](ResMess* r) {
            if (!c.spoil) {
                Message::delete_message(r);
                return std::vector<Message*>{Message::new_message(MessType::MistypedRes)};
            }
            c.spoil(*r);
            return std::vector<Message*>{r};
        };
        std::string error;
        if (!c.deleting) {
            far.answer = [&](Message*) { return spoilt_reply(create_res(n)); };
            error = thrown([&] { img.create(img, kDefaultTimeout); });
            EXPECT_EQ(s(img.get_objclass()), "someClass");
            EXPECT_EQ(s(img.get_objname()), name);
            EXPECT_NE(s(img.get_prop(duEXISTS)), "YES");
        } else {
            far.answer = [&](Message*) { return std::vector<Message*>{create_res(n)}; };
            ASSERT_EQ(thrown([&] { img.create(img, kDefaultTimeout); }), "");
            far.answer = [&](Message*) {
                auto* r = new DeleteRes;
                r->oi = oi(n);
                r->oc = class_value(kSome);
                return spoilt_reply(r);
            };
            error = thrown([&] { img.destroy(kDefaultTimeout); });
            EXPECT_EQ(s(img.get_state()), "DOWN");
            EXPECT_EQ(s(img.get_prop(duEXISTS)), "MAYBE");
            // The object is gone: the boot after it says so.
            far.answer = [&](Message*) { return std::vector<Message*>{new NoSuchOI}; };
            ASSERT_EQ(thrown([&] { img.boot(kDefaultTimeout); }), "");
            EXPECT_EQ(s(img.get_prop(duEXISTS)), "NO");
        }
        for (const std::string& part : c.said)
            EXPECT_NE(error.find(part), std::string::npos) << error << "\n" << part;
        if (c.spoil) {
            EXPECT_NE(error.find("a=" + std::to_string(n)), std::string::npos) << error;
        }
        // The next create, and the destroy after it, on the object asked for.
        far.answer = [&](Message*) { return std::vector<Message*>{create_res(n)}; };
        ASSERT_EQ(thrown([&] { img.create(img, kDefaultTimeout); }), "");
        EXPECT_EQ(s(img.get_prop(duEXISTS)), "YES");
        far.answer = [&](Message*) { return std::vector<Message*>{new DeleteRes}; };
        ASSERT_EQ(thrown([&] { img.destroy(kDefaultTimeout); }), "");
        EXPECT_EQ(s(img.get_state()), "DOWN");
        EXPECT_EQ(s(img.get_prop(duEXISTS)), "NO");
        ASSERT_EQ(far.requests.size(), c.deleting ? 5u : 3u);
        auto* del = dynamic_cast<DeleteReq*>(far.requests.back().get());
        ASSERT_TRUE(del);
        EXPECT_EQ(hex(del->oc), hex(class_value(kSome)));
        EXPECT_EQ(hex(del->oi), hex(oi(n)));
    }
    // Another class the repository names, for an image whose class it learned from the
    // server: refused, not learned, and the next request carries the learned class. An
    // image whose class the application gave takes the reply (the object may be of a
    // class derived from it) and keeps its class.
    auto reply_of_class = [&](const char* oid, long a) {
        return [&, oid, a](Message*) {
            Message* r = get_res({attribute(kA, a)});
            static_cast<GetRes*>(r)->oc = class_value(oid);
            return std::vector<Message*>{r};
        };
    };
    Image img(hi_du("/s=1/a=699"), DataUnit(), far.plat);
    far.requests.clear();
    far.answer = reply_of_class(kSome, 1);
    ASSERT_EQ(thrown([&] { img.boot(kDefaultTimeout); }), "");
    far.answer = reply_of_class(kOther, 9);
    EXPECT_EQ(thrown([&] { img.boot(kDefaultTimeout); }),
              "ProcessFailX: The server's reply names the object class \"Doc : 1\":attributeValueChange of "
              "a=699, whose class is \"Doc : 1\":someClass.");
    EXPECT_EQ(img.get_long(DataUnit("a")), 1);
    far.answer = reply_of_class(kSome, 3);
    ASSERT_EQ(thrown([&] { img.boot(kDefaultTimeout); }), "");
    EXPECT_EQ(img.get_long(DataUnit("a")), 3);
    ASSERT_EQ(far.requests.size(), 3u);
    EXPECT_EQ(hex(static_cast<GetReq*>(far.requests[2].get())->oc), hex(class_value(kSome)));
    Image given = image(698);
    far.answer = reply_of_class(kOther, 4);
    ASSERT_EQ(thrown([&] { given.boot(kDefaultTimeout); }), "");
    EXPECT_EQ(given.get_long(DataUnit("a")), 4);
    EXPECT_EQ(s(given.get_objclass()), "someClass");
    far.answer = nullptr;
}

// The values an event's information carries for an attribute are read as the attribute's
// type says where the event enters: a change whose old or new value, or whose list of
// attributes holds a value, of another type is dropped and said on the error stream, never
// delivered to the image or its callbacks; the right change after it is.
TEST_F(Images, WronglyTypedEventValuesAreDroppedAndSaid) {
    auto integer = [](long v) {
        Asn1Value x;
        x.encode_int(TAG_INT, v);
        return x;
    };
    auto text = [](const char* t) {
        Asn1Value x;
        x.encode_octets(Asn1Tag(CLASS_UNIV, 25), reinterpret_cast<const unsigned char*>(t), strlen(t));
        return x;
    };
    const std::string in_event = " in the information of the event \"Doc : 1\":attributeValueChange (tag [UNIVERSAL 25])"
                                 " is not of the attribute's type INTEGER.";
    Asn1Value b_id;
    b_id.encode_oid(TAG_CONT(0), Oid(kB));
    struct Case {
        const char* what;
        Asn1Value before, after, listed;
        std::string said;
    } cases[] = {
        {"the new value", integer(1), text("two"), {},
         "Dropped an event report: ProcessFailX: The server's reply is wrongly typed: the new value of \"Doc : 1\":a" + in_event},
        {"the old value", text("one"), integer(2), {},
         "Dropped an event report: ProcessFailX: The server's reply is wrongly typed: the old value of \"Doc : 1\":a" + in_event},
        {"a listed attribute", integer(1), integer(2), set_of({b_id, text("two")}, TAG_SEQ),
         "Dropped an event report: ProcessFailX: The server's reply is wrongly typed: the value of \"Doc : 1\":b" + in_event},
    };
    int n = 690;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        when_list_vars_cleanup();
        Image img = image(++n);
        far.answer = [](Message*) { return std::vector<Message*>{get_res({attribute(kA, 1)})}; };
        img.boot(kDefaultTimeout);
        far.answer = nullptr;
        img.set_prop(duTRACKMODE, DataUnit("TRACK"));
        int seen = 0;
        struct Seen {
            static void cb(void* n, void*) { ++*static_cast<int*>(n); }
        };
        img.when(DataUnit("ATTR_CHANGED"), Callback(&Seen::cb, &seen));
        ::testing::internal::CaptureStderr();
        far.server->send(change_report(n, c.before, c.after, c.listed));
        far.server->send(change_report(n, integer(1), integer(5)));
        const bool right = far.pump([&] { return seen >= 1; });
        far.drain();
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(right);
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(img.get_long(DataUnit("a")), 5);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        img.when(DataUnit("ATTR_CHANGED"), Callback());
        img.set_prop(duTRACKMODE, DataUnit("SNAP"));
    }
    when_list_vars_cleanup();
}

TEST_F(Images, TrackingTakesChangedValues) {
    auto change = [](int n, long before, long after) {
        Asn1Value ov, nv;
        ov.encode_int(TAG_INT, before);
        nv.encode_int(TAG_INT, after);
        return change_report(n, ov, nv);
    };
    struct Case {
        const char* mode;
        long after;
        const char* changed;
    } cases[] = {{"TRACK", 2, "YES"}, {"SNAP", 1, "YES"}};
    int n = 110;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        when_list_vars_cleanup();
        Image img = image(++n);
        far.answer = [](Message*) { return std::vector<Message*>{get_res({attribute(kA, 1), attribute(kB, 1)})}; };
        img.boot(kDefaultTimeout);
        far.answer = nullptr;
        img.set_prop(duTRACKMODE, DataUnit(c.mode));
        img.set_prop(duTRACKMODE, DataUnit(c.mode));  // counted once
        EXPECT_EQ(thrown([&] { img.set_prop(duTRACKMODE, DataUnit("FOLLOW")); }).empty(), false);
        int counted = c.mode[0] == 'T' ? 1 : 0;
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(when_list_vars[i], counted) << i;
        int seen = 0;
        struct Seen {
            static void cb(void* n, void*) { ++*static_cast<int*>(n); }
        };
        img.when(DataUnit("ATTR_CHANGED"), Callback(&Seen::cb, &seen));
        far.server->send(change(n, 1, 2));
        ASSERT_TRUE(far.pump([&] { return seen == 1; }));
        EXPECT_EQ(img.get_long(DataUnit("a")), c.after);
        EXPECT_EQ(s(img.get_attr_prop(DataUnit("b"), DataUnit("CHANGED"))), c.mode[0] == 'T' ? "NO" : "YES");
        img.when(DataUnit("ATTR_CHANGED"), Callback());
        img.set_prop(duTRACKMODE, DataUnit("SNAP"));
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(when_list_vars[i], 0) << i;
    }
    // A tracking image that goes away takes its registrations with it.
    {
        Image gone = image(119);
        gone.set_prop(duTRACKMODE, DataUnit("TRACK"));
        EXPECT_EQ(when_list_vars[1], 1);
    }
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(when_list_vars[i], 0) << i;
    when_list_vars_cleanup();
}


// An event report the application issues for its image's object: unconfirmed, with the
// object's class and name, the event type's identifier, the given information and time,
// or the current time when none is given.
TEST_F(Images, SendEvent) {
    Image img = image(120);
    Asn1Value info = set_of({attribute(kA, 2)});
    Asn1Value when;
    ASSERT_TRUE(when.encode_octets(TAG_CONT(5), reinterpret_cast<const unsigned char*>("20261213170509Z"), 15));
    Asn1Value none;
    for (Asn1Value* t : {&when, &none}) {
        far.requests.clear();
        EXPECT_EQ(thrown([&] { img.send_event(DataUnit("attributeValueChange"), info, *t); }), "");
        ASSERT_TRUE(far.pump([&] { return far.requests.size() == 1; }));
        auto* e = dynamic_cast<EventReq*>(far.requests[0].get());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->mode, UNCONFIRMED);
        EXPECT_EQ(s(oi2fdn(e->oi)), "/s=1/a=120");
        EXPECT_EQ(hex(e->oc), "800a2b0601040181fd590906");  // globalForm someClass
        EXPECT_EQ(hex(e->event_type), "86055903020a01");  // globalForm 2.9.3.2.10.1
        EXPECT_EQ(hex(e->event_info), hex(info));
        if (t == &when)
            EXPECT_EQ(hex(e->event_time), "850f32303236313231333137303530395a");
        else
            EXPECT_TRUE(e->event_time.tag() == TAG_CONT(5) && e->event_time.size() > 14);
    }
    // The information as a value of the event's syntax, at a given time.
    struct tm at = {};
    at.tm_year = 126;
    at.tm_mon = 11;
    at.tm_mday = 13;
    at.tm_hour = 17;
    at.tm_min = 5;
    at.tm_sec = 9;
    far.requests.clear();
    EXPECT_EQ(thrown([&] {
                  img.send_event(DataUnit("attributeValueChange"),
                                 DataUnit("{ attributeValueChangeDefinition { { attributeId globalForm:a, "
                                          "newAttributeValue 2 } } }"),
                                 &at);
              }),
              "");
    ASSERT_TRUE(far.pump([&] { return far.requests.size() == 1; }));
    auto* e = dynamic_cast<EventReq*>(far.requests[0].get());
    ASSERT_TRUE(e);
    // SET { [4] SET OF SEQUENCE { [0] a, [2] 2 } }
    EXPECT_EQ(hex(e->event_info), "3115a4133011800a2b0601040181fd590901a203020102");
    EXPECT_EQ(hex(e->event_time), "850e3230323631323133313730353039");  // local time, as given
    far.drain();
    EXPECT_EQ(far.requests.size(), 1u);  // nothing answers a report
}
}  // namespace

}  // namespace image_test_cases
