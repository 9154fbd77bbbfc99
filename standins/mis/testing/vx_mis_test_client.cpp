// vx_mis_test_client: an application on the API's association to the management
// information server, driven line by line on standard input (a test tool).
//
//   vx_mis_test_client <server port> <application type> <real user>
//
// The login comes from the hand-off of the environment (VX_ACCESS_USER, VX_ACCESS_EUSER,
// VX_ACCESS_HOST, VX_ACCESS_COOKIE). It prints "TAG <n>" once connected (or "ERROR <code>
// <text>" and ends with status 1), then answers each command line:
//
//   get <dotted OID>=<text>/...   scoped M-GET (whole subtree) of the attribute <count>
//                                 under that full name: "GET <id> <linked> <final type>",
//                                 a processing failure with its code: "... 24 <code>"
//   slow ...                      the same, started only: "STARTED <id>"
//   cancel <id>                   M-CANCEL-GET of get <id>: "CANCEL <cancel reply type>"
//                                 then, when the get ends, "GET <id> ..."
//   events                        unlocks the application object: "EVENTS"
//   nothing                       sets its discriminator to or:{}: "REPLY <id> <type>"
//   state <tag> <n>               M-SET of the administrativeState of the application
//                                 object of <tag> (any application's): "REPLY <id> <type>"
//   event <dotted OID>=<text>/... an unconfirmed event report (attributeValueChange of the
//                                 engine host's test class) about that full name: "SENT"
//   burst <full name> <n> <w>     <n> M-GETs of <count> of the object alone (the engine
//                                 host's test class), <w> outstanding at a time; a "%" in
//                                 the name is replaced by the request's slot 0 ... w-1 (w
//                                 objects), without one every request names the same
//                                 object: "BURST <n> <seconds>" once all are answered,
//                                 "BURST FAILED <reply type>" at a reply that is no get
//                                 result
//   quit                          ends the association and the process
//
// Every event report it receives prints "EVENT <type OID> <instance hex>". On loss of
// the association it prints "DISCONNECTED" and ends with status 3.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "pmi/AiClient.h"
#include "pmi/Asn1Value.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "test_client_io.h"

namespace {

ApplMessageSAP* sap = nullptr;
long tag = 0;
const char* const kCountAttr = "1.3.6.1.4.1.32473.99.7.20";
const char* const kSlowAttr = "1.3.6.1.4.1.32473.99.7.23";

struct Get {
    long linked = 0;
};
std::map<long, Get> gets;
long unlock_id = -1;
const char* const kTestClass = "1.3.6.1.4.1.32473.99.3.2";

// The requests of a "burst" command: each outstanding one's slot by invoke id.
struct Burst {
    std::string name;
    long total = 0, sent = 0, done = 0;
    std::map<long, long> slot_of;
    std::chrono::steady_clock::time_point t0;
};
Burst burst;

std::string hex(const Asn1Value& v) {
    DataUnit du = v;
    const unsigned char* p = du;
    std::string out;
    char b[3];
    for (unsigned long i = 0; p && i < du.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

// "<oid>=<text>/<oid>=<text>" as a full name; texts of the naming attribute of the
// engine host's test class are OCTET STRINGs, others GraphicStrings.
Asn1Value full_name(const std::string& text) {
    Asn1Value dn;
    dn.start_construct(TAG_CONT(2), 0);
    std::stringstream in(text);
    for (std::string step; std::getline(in, step, '/');) {
        if (step.empty()) continue;
        size_t eq = step.find('=');
        std::string id = step.substr(0, eq), value = eq == std::string::npos ? "" : step.substr(eq + 1);
        Asn1Value v, ava, rdn;
        bool octets = id == "1.3.6.1.4.1.32473.99.7.1";
        v.encode_octets(octets ? TAG_OCTSTR : TAG_GRAPHSTR,
                        reinterpret_cast<const unsigned char*>(value.data()), value.size());
        ava.start_construct(TAG_SEQ, 0);
        ava.add_component(oid_value(TAG_OID, id.c_str()));
        ava.add_component(v);
        rdn.start_construct(TAG_SET, 0);
        rdn.add_component(ava);
        dn.add_component(rdn);
    }
    return dn;
}

void send_burst_get(long slot);

void on_reply(void*, void* handle) {
    Message* m = nullptr;
    while (sap->receive_response(ResponseHandle(handle), m) && m) {
        auto* r = static_cast<ResMess*>(m);
        auto in_burst = burst.slot_of.find(m->id);
        if (in_burst != burst.slot_of.end()) {
            const long slot = in_burst->second;
            burst.slot_of.erase(in_burst);
            if (m->type() != MessType::GetRes) {
                std::printf("BURST FAILED %d\n", static_cast<int>(m->type()));
                burst.total = burst.sent;  // no more sent
            } else if (++burst.done == burst.total) {
                std::printf("BURST %ld %.6f\n", burst.total,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - burst.t0).count());
            } else if (burst.sent < burst.total) {
                send_burst_get(slot);
            }
        } else if (m->type() == MessType::CancelGetRes || m->type() == MessType::NoSuchMessageId) {
            std::printf("CANCEL %d\n", static_cast<int>(m->type()));
        } else if (gets.count(m->id)) {
            if (r->linked) {
                ++gets[m->id].linked;
            } else {
                std::printf("GET %d %ld %d", static_cast<int>(m->id), gets[m->id].linked,
                            static_cast<int>(m->type()));
                if (m->type() == MessType::ProcessFailure) {
                    // SEQUENCE { OBJECT IDENTIFIER, INTEGER code }
                    Asn1Value info = static_cast<ProcessFailure*>(m)->spec_err_info, id, code;
                    long n = -1;
                    if (info.first_component(id) && info.next_component(id, code)) code.decode_int(n);
                    std::printf(" %ld", n);
                }
                std::printf("\n");
                gets.erase(m->id);
            }
        } else if (m->type() == MessType::SetRes && m->id == unlock_id) {
            std::printf("EVENTS\n");
        } else {
            std::printf("REPLY %d %d\n", static_cast<int>(m->id), static_cast<int>(m->type()));
        }
        std::fflush(stdout);
        Message::delete_message(m);
    }
}

void on_request(void*, void*) {
    Message* m = nullptr;
    while (sap->receive_request(m) && m) {
        if (m->type() == MessType::EventReq) {
            auto* e = static_cast<EventReq*>(m);
            Oid t;
            char text[512] = {0};
            if (e->event_type.decode_oid(t)) t.format(text, sizeof text);
            std::printf("EVENT %s %s\n", text, hex(e->oi).c_str());
            std::fflush(stdout);
        }
        Message::delete_message(m);
    }
}

void on_disconnect(void*, void*) {
    std::printf("DISCONNECTED\n");
    std::fflush(stdout);
    _exit(3);
}

// Sends a request (taken over); its invoke id.
long send(Message* m) {
    long id = sap->new_id();
    m->id = static_cast<int32_t>(id);
    bool ok = false;
    try {
        ok = sap->send(m, Callback(on_reply, nullptr), MessageSAP::NO_BLOCK_LIMIT);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!ok) {
        Message::delete_message(m);
        std::printf("SEND FAILED\n");
    }
    return id;
}

// The next request of the burst, in `slot`.
void send_burst_get(long slot) {
    std::string name = burst.name;
    size_t at = name.find('%');
    if (at != std::string::npos) name.replace(at, 1, std::to_string(slot));
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->mode = CONFIRMED;
    g->oc = oid_value(TAG_CONT(0), kTestClass);
    g->oi = full_name(name);
    g->attr_id_list.start_construct(TAG_CONT(12), 0);
    g->attr_id_list.add_component(oid_value(TAG_CONT(0), kCountAttr));
    ++burst.sent;
    burst.slot_of[send(g)] = slot;
}

void command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd >> arg;
    if (cmd == "get" || cmd == "slow") {
        auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
        g->mode = CONFIRMED;
        g->oc = oid_value(TAG_CONT(0), "2.9.3.4.3.42");
        g->oi = full_name(arg);
        g->scope = MessScope(ALL_LEVELS, 0);
        g->attr_id_list.start_construct(TAG_CONT(12), 0);
        g->attr_id_list.add_component(oid_value(TAG_CONT(0), cmd == "get" ? kCountAttr : kSlowAttr));
        long id = send(g);
        gets[id] = Get{};
        if (cmd == "slow") std::printf("STARTED %ld\n", id);
    } else if (cmd == "cancel") {
        auto* c = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
        c->mode = CONFIRMED;
        c->get_id = static_cast<int32_t>(std::atol(arg.c_str()));
        send(c);
    } else if (cmd == "events" || cmd == "nothing" || cmd == "state") {
        long which = tag, value = 1;
        if (cmd == "state") {
            which = std::atol(arg.c_str());
            in >> value;
        }
        auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
        s->mode = CONFIRMED;
        s->oc = oid_value(TAG_CONT(0), "2.9.3.4.3.42");
        Asn1Value sub, app, ava, id, rdn1, rdn2, name, item, state, v;
        v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>("VX-MIS"), 6);
        ava.start_construct(TAG_SEQ, 0);
        ava.add_component(oid_value(TAG_OID, "2.9.3.5.7.11"));
        ava.add_component(v);
        rdn1.start_construct(TAG_SET, 0);
        rdn1.add_component(ava);
        id.encode_int(TAG_INT, which);
        app.start_construct(TAG_SEQ, 0);
        app.add_component(oid_value(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.1.7.1"));
        app.add_component(id);
        rdn2.start_construct(TAG_SET, 0);
        rdn2.add_component(app);
        name.start_construct(TAG_CONT(4), 0);
        name.add_component(rdn1);
        name.add_component(rdn2);
        s->oi = name;
        item.start_construct(TAG_SEQ, 0);
        if (cmd == "nothing") {
            state.start_construct(TAG_CONT(10), 0);  // or:{}
            item.add_component(oid_value(TAG_CONT(0), "2.9.3.2.7.56"));
        } else {
            state.encode_enum(TAG_ENUM, value);
            item.add_component(oid_value(TAG_CONT(0), "2.9.3.2.7.31"));
        }
        item.add_component(state);
        s->mod_list.start_construct(TAG_CONT(12), 0);
        s->mod_list.add_component(item);
        long sent = send(s);
        if (cmd == "events") unlock_id = sent;
    } else if (cmd == "event") {
        auto* e = static_cast<EventReq*>(Message::new_message(MessType::EventReq));
        e->mode = UNCONFIRMED;
        e->oc = oid_value(TAG_CONT(0), "1.3.6.1.4.1.32473.99.3.2");
        e->oi = full_name(arg);
        e->event_type = oid_value(TAG_CONT(6), "2.9.3.2.10.1");
        send(e);
        std::printf("SENT\n");
    } else if (cmd == "burst") {
        long n = 0, w = 0;
        in >> n >> w;
        burst = Burst{};
        burst.name = arg;
        burst.total = std::max(n, 1L);
        burst.t0 = std::chrono::steady_clock::now();
        for (long slot = 0; slot < std::max(w, 1L) && burst.sent < burst.total; ++slot) send_burst_get(slot);
    } else if (cmd == "quit") {
        testclient::quit();
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 4) {
        std::fprintf(stderr, "usage: vx_mis_test_client <server port> <application> <real user>\n");
        return 2;
    }
    sap = new ApplMessageSAP;
    AiConnection c;
    if (!testclient::connect(argv[1], argv[2], argv[3], sap, c)) return 1;
    tag = c.tag;
    sap->detach_cb = Callback(on_disconnect, nullptr);
    sap->request_cb = Callback(on_request, nullptr);
    std::printf("TAG %ld\n", tag);
    testclient::serve_stdin(command);
}
