// A platform body on an in-process SAP pair whose far end is scripted by the test, for the
// tests and fuzz targets of the image bodies; and the types and labels of actions and
// change events that the base fixture lacks.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hi_d3_fixture.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Scheduler.h"

namespace d3img {

inline const char* kModule = R"(
ImageTest DEFINITIONS ::= BEGIN
IMPORTS AttributeId FROM CMIP-1;
ChangeInfo ::= SET {
    attributeValueChangeDefinition [4] IMPLICIT SET OF SEQUENCE {
        attributeId AttributeId,
        oldAttributeValue [1] ANY DEFINED BY attributeId OPTIONAL,
        newAttributeValue [2] ANY DEFINED BY attributeId },
    attributeList [6] IMPLICIT SET OF SEQUENCE {
        attributeId AttributeId,
        attributeValue ANY DEFINED BY attributeId } OPTIONAL }
Texts ::= SET OF GraphicString
END
)";

// An action with argument and reply types, one without either, and the change event.
inline const d3test::Label kLabels[] = {
    {"listThings", "\"Doc : 1\":listThings", "1.3.6.1.4.1.32473.9.20", nullptr},
    {"poke", "\"Doc : 1\":poke", "1.3.6.1.4.1.32473.9.21", nullptr},
};

inline bool n2o(const DataUnit& name, Oid& oid) {
    if (d3test::n2o(name, oid)) return true;
    std::string n = hi_str(name);
    for (const d3test::Label& l : kLabels)
        if (n == l.bare || n == l.full) {
            oid = Oid(l.oid);
            return true;
        }
    return false;
}

inline bool o2n(const Oid& oid, DataUnit& name) {
    if (d3test::o2n(oid, name)) return true;
    for (const d3test::Label& l : kLabels)
        if (oid == Oid(l.oid)) {
            name = DataUnit(l.full);
            return true;
        }
    return false;
}

inline Asn1Type module_type(const char* module, const char* type) {
    return Asn1Module::find_module_by_name(DataUnit(module)).find_type(DataUnit(type));
}

inline Asn1Type action_types(const DataUnit& any, const DataUnit&, const Asn1Value& v) {
    Oid oid;
    if (!v.decode_oid(oid) || !(oid == Oid("1.3.6.1.4.1.32473.9.20"))) return Asn1Type();
    return hi_str(any) == "actionReplyInfo" ? module_type("ImageTest", "Texts") : module_type("Fixture", "Record");
}

inline Asn1Type event_types(const DataUnit&, const DataUnit&, const Asn1Value& v) {
    Oid oid;
    if (!v.decode_oid(oid) || !(oid == Oid("2.9.3.2.10.1"))) return Asn1Type();
    return module_type("ImageTest", "ChangeInfo");
}

inline void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        d3test::install();
        std::string err;
        asn1_parse_modules(kModule, strlen(kModule), d3test::add_module, nullptr, err);
        OidNameRegistry::register_n2o(n2o);
        OidNameRegistry::register_o2n(o2n);
        Asn1Type::register_any_handler(DataUnit("actionInfoArg"), DataUnit("actionType"), action_types);
        Asn1Type::register_any_handler(DataUnit("actionReplyInfo"), DataUnit("actionType"), action_types);
        Asn1Type::register_any_handler(DataUnit("eventInfo"), DataUnit("eventType"), event_types);
        for (const char* any : {"oldAttributeValue", "newAttributeValue"})
            Asn1Type::register_any_handler(DataUnit(any), DataUnit("attributeId"), d3test::resolve);
    });
}

// The application's SAP, whose confirmed sends can be made to fail.
struct FailingSap : ApplMessageSAP {
    using ApplMessageSAP::send;
    bool send(Message* m, const Callback& cb, long block) override {
        if (*fail) return false;
        return ApplMessageSAP::send(m, cb, block);
    }
    bool* fail = nullptr;
};

// The platform and its scripted server. Requests are kept in arrival order; `answer`,
// when set, gives the replies to send at once (the last one closes the exchange).
struct Far {
    Far() {
        install();
        Platform p = d3test::platform();
        init_mirel3g_types(p);
        body = new D3PlatformData(DataUnit("images"));
        plat = Platform(body);
        previous = Platform::default_platform();
        Platform::set_default_platform(plat);
        server = new ApplMessageSAP;
        client = new FailingSap;
        client->fail = &fail_sends;
        client->set_peer(server);
        server->request_cb = Callback(&Far::serve, this);
        body->attach_sap(client);
        mis_state = vx_mis_state.exchange(1);
    }
    ~Far() {
        drain();
        body->delete_raw_sap();
        delete server;
        Platform::set_default_platform(previous);
        vx_mis_state = mis_state;
    }

    static void serve(void* self, void*) {
        auto* f = static_cast<Far*>(self);
        Message* m = nullptr;
        while (f->server->receive_request(m)) {
            f->requests.emplace_back(m);
            if (!f->answer) continue;
            for (Message* r : f->answer(m)) f->reply(m, r);
        }
    }
    void reply(Message* request, Message* r) {
        r->id = request->id;
        server->send(r);
    }
    // Dispatch passes until pred holds (at most two seconds of passes).
    bool pump(const std::function<bool()>& pred) {
        for (int i = 0; i < 200000; ++i) {
            if (pred()) return true;
            dispatch_recursive(0);
        }
        return pred();
    }
    void drain() {
        for (int i = 0; i < 50; ++i) dispatch_recursive(0);
    }

    Platform plat, previous;
    int mis_state = 0;
    D3PlatformData* body;
    ApplMessageSAP* server;
    FailingSap* client;
    bool fail_sends = false;
    std::vector<MessagePtr> requests;
    std::function<std::vector<Message*>(Message*)> answer;
};

// The object instance of /s=1/a=<n>.
inline Asn1Value oi(int n) {
    return fdn2oi(hi_du("/s=1/a=" + std::to_string(n)));
}

// One attribute {id, value} of the fixture's INTEGER attributes.
inline Asn1Value attribute(const char* oid, long v, Asn1Tag tag = TAG_SEQ) {
    Asn1Value a, id, val;
    id.encode_oid(TAG_CONT(0), Oid(oid));
    val.encode_int(TAG_INT, v);
    a.start_construct(tag, 0);
    a.add_component(id);
    a.add_component(val);
    return a;
}

inline Asn1Value set_of(std::initializer_list<Asn1Value> elems, Asn1Tag tag = TAG_SET) {
    Asn1Value s;
    s.start_construct(tag, 0);
    for (const Asn1Value& e : elems) s.add_component(e);
    return s;
}

inline std::string hex(const Asn1Value& v) {
    DataUnit d = v;
    std::string out;
    char b[3];
    for (unsigned long i = 0; i < d.size(); ++i) {
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(d[i]));
        out += b;
    }
    return out;
}

}  // namespace d3img
