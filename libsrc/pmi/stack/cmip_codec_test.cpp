// The CMIP codec and the ROSE layer: round trips, hand-encoded vectors, rejects and
// complaints.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "cmip_test_util.h"

using namespace cmiptest;

namespace {

// Decodes hex bytes; returns the result, the message and the reject as hex.
struct Decoded {
    bool ok = false;
    MessagePtr msg;
    std::string reject;
};

Decoded decode(const Asn1Value& pdu, MessType pending = static_cast<MessType>(-1)) {
    PendingType p;
    p.type = pending;
    Lookup lk = p.lookup();
    Decoded d;
    Message* m = reinterpret_cast<Message*>(1);
    Asn1Value rej;
    d.ok = CmipDecode(pdu, m, rej, lk, false);
    d.msg.reset(m);
    if (rej) d.reject = enc(rej);
    return d;
}

Decoded decode_hex(const char* h, MessType pending = static_cast<MessType>(-1)) {
    return decode(val(h), pending);
}

std::string encode(Message* m, long invoke_id, Message** complaint = nullptr) {
    Asn1Value apdu;
    Message* c = nullptr;
    bool ok = CmipEncode(invoke_id, m, apdu, c);
    if (complaint)
        *complaint = c;
    else
        Message::delete_message(c);
    return ok ? enc(apdu) : std::string("(failed)");
}

TEST(CmipCodec, EveryMessageRoundTrips) {
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.name);
        MessagePtr m(c.make());
        ASSERT_TRUE(m);
        // In-process override flags never travel: the peer's copy has them cleared.
        auto* req = m->is_request() ? static_cast<ReqMess*>(m.get()) : nullptr;
        if (req) req->flags = ReqMess::OVERRIDE_NB_PERMS | ReqMess::OVERRIDE_ATTR_CHECKS;
        Asn1Value apdu;
        Message* complaint = nullptr;
        long invoke = m->is_request() ? m->id : 999;
        ASSERT_TRUE(CmipEncode(invoke, m.get(), apdu, complaint));
        EXPECT_EQ(complaint, nullptr);
        if (req) req->flags = 0;
        // Decode from the octets, as a peer would.
        Decoded d = decode(Asn1Value(static_cast<DataUnit>(apdu)), request_of(m->type()));
        ASSERT_TRUE(d.ok) << d.reject;
        EXPECT_EQ(summary(d.msg.get()), summary(m.get()));
        EXPECT_EQ(d.reject, "");
        EXPECT_EQ(d.msg->src, Address());
        EXPECT_EQ(d.msg->dst, Address());
    }
}

TEST(CmipCodec, FieldsCopiedOutOutliveTheMessageAndTheInput) {
    // A decoded message keeps the tree its fields come from; copies of the fields taken
    // out of it stay valid in another thread once the message, the received value and
    // the octets are all gone, whichever of them goes first.
    struct Order {
        const char* name;
        bool message_first;
    };
    for (const Order& o : {Order{"message first", true}, Order{"received value first", false}}) {
        SCOPED_TRACE(o.name);
        MessagePtr sent(all_cases()[2].make());  // get_scoped: every field filled
        ASSERT_TRUE(sent);
        const std::string want = summary(sent.get());
        Asn1Value apdu;
        Message* complaint = nullptr;
        ASSERT_TRUE(CmipEncode(sent->id, sent.get(), apdu, complaint));
        Message::delete_message(complaint);
        auto pdu = std::make_unique<Asn1Value>(static_cast<DataUnit>(apdu).copy());
        apdu = Asn1Value();
        Decoded d = decode(*pdu, request_of(sent->type()));
        ASSERT_TRUE(d.ok) << d.reject;
        ASSERT_EQ(summary(d.msg.get()), want);
        MessagePtr copy(d.msg->dup());
        ASSERT_EQ(d.msg->type(), MessType::GetReq);
        auto* get = static_cast<GetReq*>(d.msg.get());
        Asn1Value filter = get->filter, ids = get->attr_id_list;
        const std::string filter_hex = enc(filter), ids_hex = enc(ids);
        if (o.message_first) {
            d.msg.reset();
            pdu.reset();
        } else {
            pdu.reset();
            d.msg.reset();
        }
        std::string got_filter, got_ids;
        std::thread t([&, filter, ids]() mutable {
            got_filter = enc(filter);
            got_ids = enc(ids);
            filter = Asn1Value();
            ids = Asn1Value();
        });
        filter = Asn1Value();
        ids = Asn1Value();
        t.join();
        EXPECT_EQ(got_filter, filter_hex);
        EXPECT_EQ(got_ids, ids_hex);
        EXPECT_EQ(summary(copy.get()), want);
    }
}

TEST(CmipCodec, GoldenVectors) {
    for (const Golden& g : golden_vectors()) {
        SCOPED_TRACE(g.name);
        MessagePtr m(g.make());
        EXPECT_EQ(encode(m.get(), g.invoke), g.bytes);
        // And back: the hand encoding decodes to the same fields (the universal list tag
        // comes back as the wire's [6]).
        Decoded d = decode_hex(g.bytes, request_of(m->type()));
        ASSERT_TRUE(d.ok) << d.reject;
        Asn1Value again;
        Message* c = nullptr;
        ASSERT_TRUE(CmipEncode(g.invoke, d.msg.get(), again, c));
        EXPECT_EQ(enc(again), g.bytes);
    }
}

TEST(CmipCodec, FlagsAndModesOfDecodedRequests) {
    // Override flags are for in-process callers only: a request from a peer never has them.
    MessagePtr m(make<CreateReq>(MessType::CreateReq, 3));
    auto* c = static_cast<CreateReq*>(m.get());
    c->oc = OC();
    c->flags = ReqMess::OVERRIDE_NB_PERMS | ReqMess::OVERRIDE_ATTR_CHECKS;
    Decoded d = decode_hex(encode(m.get(), 3).c_str());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(static_cast<ReqMess*>(d.msg.get())->flags, 0u);
    EXPECT_EQ(d.msg->src, Address());
    EXPECT_EQ(d.msg->dst, Address());
}

// A peer may write the DEFAULT values out; they read as the defaults and are left out
// again when the request is passed on.
TEST(CmipCodec, ExplicitDefaultsFromAPeer) {
    Decoded d =
        decode_hex("A1 18 02 01 05 02 01 03 30 10 81 01 05 83 01 61 86 01 00 A7 03 02 01 00 A9 00");
    ASSERT_TRUE(d.ok) << d.reject;
    auto* g = static_cast<GetReq*>(d.msg.get());
    EXPECT_EQ(g->scope.type, BASE_OBJECT);
    EXPECT_EQ(g->sync, BEST_EFFORT);
    EXPECT_EQ(encode(g, 5), "A1 0E 02 01 05 02 01 03 30 06 81 01 05 83 01 61");
}

// The level of a scope is any INTEGER a peer writes: it is kept as a 64-bit number (for
// the engine to refuse what it cannot walk with invalidScope) and written back as it came,
// so that the error echoes it; only an INTEGER without contents is malformed.
TEST(CmipCodec, ScopeLevelsOfAnySizeAreKeptAndWrittenBack) {
    // An M-GET of invoke id 5 with scope [7] { <tag> <contents> }, in hex; every octet
    // is written "XX " until the last blank is dropped.
    auto get_with = [](const std::string& tag, const std::string& contents) {
        auto tlv = [](const std::string& t, const std::string& v) {
            char len[24];
            std::snprintf(len, sizeof len, "%02zX ", v.size() / 3);
            return t + " " + len + v;
        };
        std::string arg = "81 01 05 83 01 61 " + tlv("A7", tlv(tag, contents));
        std::string pdu = tlv("A1", "02 01 05 02 01 03 " + tlv("30", arg));
        pdu.pop_back();
        return pdu;
    };
    struct Row {
        const char* name;
        const char* tag;
        const char* contents;  // hex, each octet followed by a blank
        MessScopeType type;
        unsigned long level;
        const char* written;  // contents written back
    } rows[] = {
        {"largest 32-bit level", "81", "7F FF FF FF ", NTH_LEVEL, 0x7FFFFFFFul, "7F FF FF FF "},
        {"2^31", "81", "00 80 00 00 00 ", NTH_LEVEL, 0x80000000ul, "00 80 00 00 00 "},
        {"-1", "82", "FF ", BASE_TO_NTH_LEVEL, ~0ul, "FF "},
        {"most negative 64-bit", "82", "80 00 00 00 00 00 00 00 ", BASE_TO_NTH_LEVEL,
         0x8000000000000000ul, "80 00 00 00 00 00 00 00 "},
        {"2^64, past 64 bits", "81", "01 00 00 00 00 00 00 00 00 ", NTH_LEVEL, 0x7FFFFFFFFFFFFFFFul,
         "7F FF FF FF FF FF FF FF "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string pdu = get_with(r.tag, r.contents);
        Decoded d = decode_hex(pdu.c_str());
        ASSERT_TRUE(d.ok) << d.reject;
        auto* g = static_cast<GetReq*>(d.msg.get());
        EXPECT_EQ(g->scope.type, r.type);
        EXPECT_EQ(g->scope.level, r.level);
        EXPECT_EQ(encode(g, 5), get_with(r.tag, r.written));
    }
    std::string empty = get_with("81", "");
    Decoded d = decode_hex(empty.c_str());
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.reject, "A4 06 02 01 05 81 01 02");
}

TEST(CmipCodec, LinkedReplyWithoutLinkedFormGoesPlain) {
    MessagePtr m(make<ResMess>(MessType::NoSuchOC, 4));
    static_cast<ResMess*>(m.get())->linked = true;
    static_cast<ResMess*>(m.get())->oc = OC_LOCAL();
    EXPECT_EQ(encode(m.get(), 77), "A3 09 02 01 04 02 01 00 81 01 05");
    // Every reply type without a LinkedReplyArgument form: linked or not, the same APDU.
    int plain_types = 0;
    for (const Case& c : all_cases()) {
        MessagePtr r(c.make());
        int t = static_cast<int>(r->type());
        if (t < 7 || t > 41 || cmip_has_linked_form(r.get())) continue;
        SCOPED_TRACE(c.name);
        ++plain_types;
        std::string plain = encode(r.get(), 77);
        static_cast<ResMess*>(r.get())->linked = true;
        EXPECT_EQ(encode(r.get(), 77), plain);
        EXPECT_NE(plain.rfind("A1", 0), 0u) << plain;
    }
    EXPECT_GT(plain_types, 0);
}

TEST(CmipCodec, UnencodableMessagesComplainToTheirSender) {
    struct Row {
        const char* name;
        std::function<Message*()> make;
        int complaint;  // -1: none
    };
    const Row rows[] = {
        {"create naming both instance and superior",
         [] {
             auto* m = make<CreateReq>(MessType::CreateReq, 5);
             m->oc = OC();
             m->oi = OI();
             m->superior_oi = OI();
             return m;
         },
         44},
        {"scope with no protocol form",
         [] {
             auto* m = make<DeleteReq>(MessType::DeleteReq, 5);
             m->oc = OC();
             m->oi = OI();
             m->scope = MessScope(ALL_LEVELS_EXCEPT_BASE, 0);
             return m;
         },
         44},
        {"event report without event type",
         [] {
             auto* m = make<EventReq>(MessType::EventReq, 5);
             m->oc = OC();
             m->oi = OI();
             return m;
         },
         44},
        {"result with a class that is no ObjectClass",
         [] {
             auto* m = make<GetRes>(MessType::GetRes, 5);
             m->oc = val("02 01 05");
             return m;
         },
         56},
        {"error without its mandatory parameter",
         [] { return make<ResMess>(MessType::NoSuchOC, 5); }, 52},
        {"local-only type", [] { return make<ResMess>(MessType::TimedOut, 5); }, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MessagePtr m(r.make());
        m->src = Address(Address::APP, 1, DataUnit("from"));
        m->dst = Address(Address::PRIM, 2, DataUnit("to"));
        Message* c = reinterpret_cast<Message*>(1);
        Asn1Value apdu;
        EXPECT_FALSE(CmipEncode(5, m.get(), apdu, c));
        MessagePtr complaint(c);
        if (r.complaint < 0) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(static_cast<int>(c->type()), r.complaint);
        EXPECT_EQ(c->id, 5);
        EXPECT_EQ(c->src, m->dst);
        EXPECT_EQ(c->dst, m->src);
    }
}

// An identifier field must hold one of its CHOICE's alternatives: anything else is
// refused by the encoder (never sent for the peer to reject), while each alternative goes
// out and decodes back to the same value.
TEST(CmipCodec, IdentifierFieldsTakeOnlyTheirAlternatives) {
    struct Field {
        const char* name;
        std::function<Message*(const Asn1Value&)> make;
        Asn1Value global, local;
    };
    auto action_res = [](bool linked, bool reply) {
        return [linked, reply](const Asn1Value& id) -> Message* {
            auto* m = make<ActionRes>(MessType::ActionRes, 16);
            m->linked = linked;
            m->oc = OC();
            m->oi = OI();
            m->action_type = id;
            if (reply) m->action_reply = INFO();
            return m;
        };
    };
    const Field fields[] = {
        {"action result", action_res(false, true), ACTION_TYPE(), ACTION_LOCAL()},
        {"linked action result", action_res(true, true), ACTION_TYPE(), ACTION_LOCAL()},
        {"linked action result without reply", action_res(true, false), ACTION_TYPE(),
         ACTION_LOCAL()},
        {"action request",
         [](const Asn1Value& id) -> Message* {
             auto* m = make<ActionReq>(MessType::ActionReq, 16);
             m->oc = OC();
             m->oi = OI();
             m->action_type = id;
             return m;
         },
         ACTION_TYPE(), ACTION_LOCAL()},
        {"event report result",
         [](const Asn1Value& id) -> Message* {
             auto* m = make<EventRes>(MessType::EventRes, 13);
             m->event_type = id;
             return m;
         },
         EVENT_TYPE(), EVENT_LOCAL()},
        {"no such attribute",
         [](const Asn1Value& id) -> Message* {
             auto* m = make<NoSuchAttr>(MessType::NoSuchAttr, 13);
             m->attr_id = id;
             return m;
         },
         ATTR_ID(), val("81 01 07")},
    };
    // Neither alternative: universal INTEGER and OBJECT IDENTIFIER, a context tag of no
    // alternative, and a right tag in constructed form.
    auto mistyped = [](const Field& f) {
        unsigned tag = static_cast<unsigned>(f.global.tag().value);
        char other[16], cons[32];
        snprintf(other, sizeof other, "%02X 01 05", 0x80 | (tag == 0 ? 4 : tag + 2));
        snprintf(cons, sizeof cons, "%02X 03 02 01 05", 0xA0 | tag);
        return std::vector<std::string>{"02 01 05", "06 02 2A 03", other, cons};
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        for (const Asn1Value& id : {f.global, f.local}) {
            SCOPED_TRACE(enc(id));
            MessagePtr m(f.make(id));
            Asn1Value apdu;
            Message* complaint = nullptr;
            long invoke = m->is_request() ? m->id : 999;
            ASSERT_TRUE(CmipEncode(invoke, m.get(), apdu, complaint));
            EXPECT_EQ(complaint, nullptr);
            Decoded d = decode(Asn1Value(static_cast<DataUnit>(apdu)), request_of(m->type()));
            ASSERT_TRUE(d.ok) << d.reject;
            auto* res =
                m->type() == MessType::ActionRes ? static_cast<ActionRes*>(m.get()) : nullptr;
            // Without information an action result carries no ActionReply, so no type.
            if (res && !res->action_reply) res->action_type = Asn1Value();
            EXPECT_EQ(summary(d.msg.get()), summary(m.get()));
        }
        for (const std::string& bad : mistyped(f)) {
            SCOPED_TRACE(bad);
            MessagePtr m(f.make(val(bad.c_str())));
            Asn1Value apdu;
            Message* complaint = nullptr;
            EXPECT_FALSE(CmipEncode(m->is_request() ? m->id : 999, m.get(), apdu, complaint));
            MessagePtr c(complaint);
            EXPECT_NE(c, nullptr);
            if (!c) continue;
            EXPECT_EQ(c->id, m->id);
            if (m->is_request()) {
                EXPECT_EQ(c->type(), MessType::MistypedArg);
            }
        }
    }
}

TEST(CmipCodec, EventReportArgumentAlone) {
    MessagePtr m(all_cases()[0].make());
    Asn1Value v;
    Message* extra = nullptr;
    ASSERT_TRUE(encode_event_report_req_apdu(m.get(), v, &extra));
    EXPECT_EQ(enc(v),
              "30 2E 80 03 2A 03 04 A2 0D 31 0B 30 09 06 03 55 04 03 13 02 6E 65 85 0F 32 30 "
              "32 36 31 32 31 32 31 32 30 30 30 30 5A 86 02 2A 03 A8 03 02 01 09");
    EXPECT_EQ(extra, nullptr);
}

// What a received APDU gives: a message of the type, or the reject to send back.
TEST(CmipCodec, RoseStructureAndProblems) {
    struct Row {
        const char* name;
        const char* pdu;
        MessType pending;
        bool ok;
        int type;  // of the message; -1 none
        const char* reject;
    };
    constexpr MessType none = static_cast<MessType>(-1);
    const Row rows[] = {
        {"linked-ID on a get", "A1 0B 02 01 05 80 01 01 02 01 03 30 00", none, false, -1,
         "A4 06 02 01 05 81 01 07"},
        {"linked reply choice [9]", "A1 0B 02 01 05 80 01 01 02 01 02 A9 00", none, false, -1,
         "A4 06 02 01 05 81 01 02"},
        {"linked reply without linked-ID", "A1 08 02 01 05 02 01 02 A0 00", none, false, -1,
         "A4 06 02 01 05 81 01 05"},
        {"operation value OID", "A1 08 02 01 05 06 01 2A 30 00", none, false, -1,
         "A4 06 02 01 05 81 01 02"},
        {"operation 11", "A1 08 02 01 05 02 01 0B 30 00", none, false, -1,
         "A4 06 02 01 05 81 01 01"},
        {"invoke without argument", "A1 06 02 01 05 02 01 03", none, false, -1,
         "A4 06 02 01 05 80 01 02"},
        {"component after the argument", "A1 0C 02 01 05 02 01 0A 02 01 03 02 01 00", none, false,
         -1, "A4 06 02 01 05 80 01 02"},
        {"invoke id OCTET STRING", "A1 08 04 01 05 02 01 03 30 00", none, false, -1,
         "A4 05 05 00 80 01 01"},
        {"universal outer tag", "30 03 02 01 05", none, false, -1, "A4 05 05 00 80 01 00"},
        {"explicit absent linked-ID", "A1 0B 02 01 05 81 00 02 01 0A 02 01 03", none, true, 6, ""},
        {"wrappers [5] [21] [101]", "A5 10 B5 0E BF 65 0B A1 09 02 01 05 02 01 0A 02 01 03", none,
         true, 6, ""},
        {"five wrappers", "A5 0D A5 0B A5 09 A5 07 A5 05 A3 03 02 01 05", none, false, -1,
         "A4 05 05 00 80 01 00"},
        {"empty result for a pending get", "A2 03 02 01 05", MessType::GetReq, true, 8, ""},
        {"empty result for nothing pending", "A2 03 02 01 05", none, false, -1,
         "A4 06 02 01 05 82 01 00"},
        {"result operation not INTEGER", "A2 08 02 01 05 30 03 04 01 03", none, false, -1,
         "A4 06 02 01 05 80 01 01"},
        {"result of operation 2", "A2 0A 02 01 05 30 05 02 01 02 30 00", none, false, -1,
         "A4 06 02 01 05 82 01 02"},
        {"error code 26", "A3 06 02 01 05 02 01 1A", none, false, -1, "A4 06 02 01 05 83 01 02"},
        {"error code not INTEGER", "A3 06 02 01 05 04 01 01", none, false, -1,
         "A4 06 02 01 05 83 01 04"},
        {"noSuchArgument eventId", "A3 0B 02 01 05 02 01 0E A1 03 87 01 01", none, true, 29, ""},
        {"noSuchArgument with no parameter", "A3 06 02 01 05 02 01 0E", none, false, -1,
         "A4 06 02 01 05 83 01 04"},
        {"accessDenied with a parameter", "A3 09 02 01 05 02 01 02 02 01 00", none, false, -1,
         "A4 06 02 01 05 83 01 04"},
        {"general-problem reject", "A4 05 05 00 80 01 00", none, true, -1, ""},
        {"reject of mistypedParameter", "A4 06 02 01 05 83 01 04", none, true, 56, ""},
        {"malformed reject is dropped", "A4 03 02 01 05", none, true, -1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Decoded d = decode_hex(r.pdu, r.pending);
        EXPECT_EQ(d.ok, r.ok);
        EXPECT_EQ(d.reject, r.reject);
        if (r.type < 0) {
            EXPECT_EQ(d.msg, nullptr);
        } else {
            ASSERT_NE(d.msg, nullptr);
            EXPECT_EQ(static_cast<int>(d.msg->type()), r.type);
            EXPECT_EQ(d.msg->id, 5);
        }
    }
    // A reject that could not name our invoke id.
    Decoded d = decode_hex("A4 05 05 00 81 01 02");
    ASSERT_TRUE(d.ok);
    ASSERT_NE(d.msg, nullptr);
    EXPECT_EQ(d.msg->type(), MessType::MistypedArg);
    EXPECT_EQ(d.msg->id, -1);
}

// Malformed PDUs from a peer: a reject and false, never an exception or a message.
TEST(CmipCodec, MalformedPdusBecomeRejects) {
    struct Row {
        const char* name;
        const char* pdu;
        const char* reject;
    };
    const Row rows[] = {
        {"argument truncated inside", "A1 0B 02 01 05 02 01 03 30 05 80 03 2A",
         "A4 06 02 01 05 80 01 02"},
        {"huge inner length", "A1 0C 02 01 05 02 01 03 30 84 7F FF FF FF",
         "A4 06 02 01 05 80 01 02"},
        {"trailing component in the argument",
         "A1 11 02 01 05 02 01 03 30 09 81 01 05 83 01 61 02 01 00", "A4 06 02 01 05 81 01 02"},
        {"instance with a wrong tag", "A1 0E 02 01 05 02 01 03 30 06 81 01 05 85 01 61",
         "A4 06 02 01 05 81 01 02"},
        {"scope named number 3", "A1 13 02 01 05 02 01 03 30 0B 81 01 05 83 01 61 A7 03 02 01 03",
         "A4 06 02 01 05 81 01 02"},
        {"set without modification list", "A1 0E 02 01 05 02 01 05 30 06 81 01 05 83 01 61",
         "A4 06 02 01 05 81 01 02"},
        {"get result list primitive", "A2 0C 02 01 05 30 07 02 01 03 30 02 86 00",
         "A4 06 02 01 05 82 01 02"},
        {"linked reply list primitive", "A1 0D 02 01 09 80 01 05 02 01 02 A0 02 86 00",
         "A4 06 02 01 09 81 01 02"},
        {"action error with unknown status",
         "A1 14 02 01 09 80 01 05 02 01 02 A7 09 A6 07 30 05 0A 01 03 83 00",
         "A4 06 02 01 09 81 01 02"},
        {"error parameter with a trailing component",
         "A3 11 02 01 05 02 01 13 30 09 80 01 2A 83 01 61 02 01 00", "A4 06 02 01 05 83 01 04"},
        {"cancel-get id as OCTET STRING", "A1 09 02 01 05 02 01 0A 04 01 03",
         "A4 06 02 01 05 81 01 02"},
        {"id too wide for 32 bits", "A1 0E 02 06 01 00 00 00 00 00 02 01 0A 02 01 03",
         "A4 05 05 00 80 01 02"},
        // A field the decoder keeps whole without reading (the access control EXTERNAL)
        // holding an INTEGER that claims more octets than it has: only the walk over
        // the whole tree before decoding finds it.
        {"malformed inside a field kept whole",
         "A1 16 02 01 05 02 01 03 30 0E 81 01 05 83 01 61 A5 06 28 04 02 05 01 01",
         "A4 06 02 01 05 80 01 02"},
        // More faults the value decoder finds only when it reaches them, each inside
        // the kept-whole access control.
        {"indefinite length on a primitive inside a field kept whole",
         "A1 16 02 01 05 02 01 03 30 0E 81 01 05 83 01 61 A5 06 28 04 02 80 00 00",
         "A4 06 02 01 05 80 01 02"},
        {"end-of-contents inside a definite length, in a field kept whole",
         "A1 16 02 01 05 02 01 03 30 0E 81 01 05 83 01 61 A5 06 28 04 00 00 05 00",
         "A4 06 02 01 05 80 01 02"},
        {"indefinite length without its end, in a field kept whole",
         "A1 17 02 01 05 02 01 03 30 0F 81 01 05 83 01 61 A5 07 28 80 02 01 01 05 00",
         "A4 06 02 01 05 80 01 02"},
        {"universal tag 0 inside a field kept whole",
         "A1 16 02 01 05 02 01 03 30 0E 81 01 05 83 01 61 A5 06 28 04 20 02 05 00",
         "A4 06 02 01 05 80 01 02"},
        {"length in nine octets, the first shifted out, inside a field kept whole",
         "A1 1E 02 01 05 02 01 03 30 16 81 01 05 83 01 61 A5 0E 28 0C 02 89 01 00 00 00 00 00 00 "
         "00 01 00",
         "A4 06 02 01 05 80 01 02"},
        {"tag number past 32 bits inside a field kept whole",
         "A1 1A 02 01 05 02 01 03 30 12 81 01 05 83 01 61 A5 0A 28 08 1F FF FF FF FF 7F 01 00",
         "A4 06 02 01 05 80 01 02"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Decoded d;
        EXPECT_NO_THROW(d = decode_hex(r.pdu));
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.msg, nullptr);
        EXPECT_EQ(d.reject, r.reject);
    }
}

std::string octets(const Asn1Value& v) {
    DataUnit d = v;
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

// True when the value decoder takes every element of the tree.
bool whole_tree_decodes(const Asn1Value& v) {
    try {
        std::function<void(const Asn1Value&)> walk = [&](const Asn1Value& x) {
            if (!x.constructed()) return;
            Asn1Value c;
            for (x.first_component(c); c; x.next_component(c, c)) walk(c);
        };
        walk(v);
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Every encoding fault that the value decoder finds anywhere in a PDU, also inside
// fields the CMIP decoder keeps whole, makes the PDU a reject: every octet of valid
// PDUs of every message type (and of one in the indefinite form, and of one nested as
// deep as the decoder allows) replaced by octets that break identifiers and lengths.
TEST(CmipCodec, EveryEncodingFaultIsRefused) {
    std::vector<std::pair<std::string, MessType>> pdus;
    for (const Case& c : all_cases()) {
        MessagePtr m(c.make());
        Asn1Value apdu;
        Message* complaint = nullptr;
        ASSERT_TRUE(CmipEncode(m->is_request() ? m->id : 999, m.get(), apdu, complaint));
        Message::delete_message(complaint);
        pdus.push_back({octets(apdu), request_of(m->type())});
    }
    pdus.push_back(
        {octets(val("A1 80 02 01 05 02 01 03 30 80 81 01 05 83 01 61 A5 80 28 80 02 01 01 00 00 00 "
                    "00 00 00 00 00")),
         MessType::GetReq});
    // An M-GET whose access control holds `levels` nested SEQUENCEs around an INTEGER:
    // with 97 the INTEGER sits at the deepest level the value decoder takes (100).
    auto tlv = [](unsigned char tag, const std::string& c) {
        std::string h(1, static_cast<char>(tag));
        if (c.size() < 128) {
            h += static_cast<char>(c.size());
        } else {
            h += static_cast<char>(0x82);
            h += static_cast<char>(c.size() >> 8);
            h += static_cast<char>(c.size() & 0xFF);
        }
        return h + c;
    };
    auto nested = [&](int levels) {
        std::string v = tlv(0x02, std::string(1, '\x01'));
        for (int i = 0; i < levels; ++i) v = tlv(0x30, v);
        std::string arg = tlv(0x30, tlv(0x81, "\x05") + tlv(0x83, "a") + tlv(0xA5, v));
        return tlv(0xA1, tlv(0x02, "\x05") + tlv(0x02, "\x03") + arg);
    };
    pdus.push_back({nested(97), MessType::GetReq});
    const unsigned char replacements[] = {0x00, 0x01, 0x1F, 0x20, 0x3F,
                                          0x7F, 0x80, 0x81, 0x84, 0xFF};
    unsigned refused_by_tree = 0;
    for (const auto& [base, pending] : pdus) {
        SCOPED_TRACE(base.size());
        auto as_value = [](const std::string& b) {
            return Asn1Value(
                DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy());
        };
        Decoded good = decode(as_value(base), pending);
        ASSERT_NE(good.msg, nullptr) << good.reject;
        for (size_t at = 0; at < base.size(); ++at) {
            for (unsigned char r : replacements) {
                std::string b = base;
                if (static_cast<unsigned char>(b[at]) == r) continue;
                b[at] = static_cast<char>(r);
                Asn1Value v;
                try {
                    v = as_value(b);
                } catch (ExceptionType* e) {  // not even one element: never reaches CMIP
                    delete e;
                    continue;
                }
                if (!v || whole_tree_decodes(v)) continue;
                ++refused_by_tree;
                Decoded d;
                EXPECT_NO_THROW(d = decode(v, pending));
                EXPECT_EQ(d.msg, nullptr) << "octet " << at << " set to " << int(r);
            }
        }
    }
    EXPECT_GT(refused_by_tree, 1000u);

    // One level deeper than the value decoder takes.
    std::string deep = nested(98);
    Asn1Value v(DataUnit(deep.size(), reinterpret_cast<const unsigned char*>(deep.data())).copy());
    ASSERT_FALSE(whole_tree_decodes(v));
    EXPECT_EQ(decode(v, MessType::GetReq).msg, nullptr);
}

TEST(CmipCodec, PendingEntries) {
    Address a(Address::APP, 3, DataUnit("peer"));
    OutPendElem o(MessType::GetReq, 1, 2, a);
    EXPECT_EQ(o.ttl, 13);
    o.ttl = 0;
    o.reset_time_to_live();
    EXPECT_EQ(o.ttl, 13);
    InPendElem i(MessType::SetReq, 4, 5, a);
    EXPECT_EQ(i.ttl, 0);
    OutPendElemQueue q;
    OutPendElem o2(MessType::ActionReq, 1, 3, a);
    q.enq(&o);
    q.enq(&o2);
    EXPECT_EQ(q.deq(), &o);
    EXPECT_EQ(q.deq(), &o2);
    EXPECT_EQ(q.deq(), nullptr);
}

}  // namespace
