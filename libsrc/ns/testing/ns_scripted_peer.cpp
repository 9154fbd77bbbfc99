// ns_scripted_peer: the name server's object on a CMIS port of its own, and a small
// client of it, for the name-service tests that cross processes.
//
//   ns_scripted_peer server <seed-title> <seed-address-text> [read-only]
//       answers get, set, delete and list on the name server's object (class and
//       instance of the name service) from an in-memory store seeded with one entry;
//       prints "ns: listening on port N" once it listens. With read-only, set and
//       delete are refused with accessDenied.
//   ns_scripted_peer get <port> <title>
//       looks the title up through the name service at 127.0.0.1:<port> and prints
//       "found <address text>" or "not found <code>"; exit status 0 when it ran.
// Both listen on loopback only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Mpa.h"
#include "../ns_test_support.h"
#include "pmi/HostAddr.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"

using namespace nstest;

namespace {

MessageSAP* port_sap = nullptr;
NsEntryStore store;
bool read_only = false;

bool same(const Asn1Value& a, const Asn1Value& b) {
    return a && b && static_cast<DataUnit>(a) == static_cast<DataUnit>(b);
}

void reply(Message* r) {
    MessagePtr m(r);
    if (port_sap->send(m.get())) m.release();
}

void answer(Message* m) {
    auto* req = static_cast<ReqMess*>(m);
    bool confirmed = req->mode == CONFIRMED;
    auto make = [&](MessType t) {
        Message* r = Message::new_message(t);
        r->id = m->id;
        r->src = m->dst;
        r->dst = m->src;
        return r;
    };
    auto* obj = static_cast<ObjReqMess*>(m);
    bool ours = same(obj->oc, AETNames::get_ns_oc()) && same(obj->oi, AETNames::get_ns_oi());
    if (ours && m->type() == MessType::GetReq) {
        // The object has no attributes to show: an empty answer, the round trip alone.
        auto* r = static_cast<GetRes*>(make(MessType::GetRes));
        r->oc = obj->oc;
        r->oi = obj->oi;
        reply(r);
        return;
    }
    if (m->type() != MessType::ActionReq || !ours) {
        if (confirmed) {
            auto* r = static_cast<NoSuchOI*>(make(MessType::NoSuchOI));
            r->oc = obj->oc;
            r->oi = obj->oi;
            reply(r);
        }
        return;
    }
    auto* a = static_cast<ActionReq*>(m);
    uint32_t n = action_number(a->action_type);
    if (read_only && (n == 2 || n == 3)) {
        if (confirmed) {
            auto* r = static_cast<AccessDenied*>(make(MessType::AccessDenied));
            reply(r);
        }
        return;
    }
    Asn1Value value;
    try {
        value = store.answer(n, a->action_info);
    } catch (ExceptionType* e) {
        delete e;
        if (confirmed) reply(make(MessType::ProcessFailure));
        return;
    }
    if (!confirmed) return;
    auto* r = static_cast<ActionRes*>(make(MessType::ActionRes));
    r->oc = a->oc;
    r->oi = a->oi;
    r->action_type = a->action_type;
    r->action_reply = value;
    reply(r);
}

void on_request(void*, void*) {
    Message* m = nullptr;
    while (port_sap->receive_request(m) && m) {
        MessagePtr request(m);
        m = nullptr;
        answer(request.get());
    }
}

MessageSAP* open_port() {
    setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 1);
    vx_mis_state = 1;
    MessageSAP* sap = nullptr;
    init_mpa(0, &sap);
    if (!sap || !mpa_listen_port()) {
        std::fprintf(stderr, "ns_scripted_peer: cannot open a CMIS port\n");
        std::exit(1);
    }
    return sap;
}

int run_server(const char* title, const char* address, bool ro) {
    AETNames names;  // the name server's identifiers
    read_only = ro;
    store.put(Oid(title), 0, entry_data(address));
    port_sap = open_port();
    port_sap->request_cb = Callback(on_request, nullptr);
    std::printf("ns: listening on port %u\n", mpa_listen_port());
    std::fflush(stdout);
    for (;;) dispatch_recursive(1);
}

bool loopback(const char*, unsigned char ip[4]) {
    ip[0] = 127, ip[1] = 0, ip[2] = 0, ip[3] = 1;
    return true;
}

int run_get(unsigned short port, const char* title) {
    AETGlobals::set_host_resolver(&loopback);
    MessageSAP* sap = open_port();
    unsigned long ip = htonl(INADDR_LOOPBACK);
    DataUnit paddr, psel, ssel;
    make_up_paddr(paddr, psel, ssel, &ip, &port);
    RoutedSAP routed(sap, Address(Address::PRIM, 2, paddr));
    AETNames names;
    if (!names.init(&routed)) {
        std::printf("init failed\n");
        return 1;
    }
    try {
        AETNames::NS_Result match = 0;
        Address addr;
        names.get_aetitle(Oid(title), match, addr);
        if (match == AETNames::NS_FOUND)
            std::printf("found %.*s\n", static_cast<int>(addr.aval.size()),
                        reinterpret_cast<const char*>(static_cast<const unsigned char*>(addr.aval)));
        else
            std::printf("not found %d\n", match);
    } catch (ExceptionType* e) {
        std::printf("failed %s\n", e->reason());
        delete e;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "server") == 0)
        return run_server(argv[2], argv[3], argc > 4 && std::strcmp(argv[4], "read-only") == 0);
    if (argc == 4 && std::strcmp(argv[1], "get") == 0)
        return run_get(static_cast<unsigned short>(std::atoi(argv[2])), argv[3]);
    std::fprintf(stderr, "usage: ns_scripted_peer server <title> <address> [read-only] | get <port> <title>\n");
    return 2;
}
