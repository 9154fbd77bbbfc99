// vx_mpa_demo: two host processes exchanging CMIS through their CMIS ports (libvxmpa),
// that is CMIP over ROSE, ACSE and the RFC 1085 presentation service on TCP.
//
//   vx_mpa_demo agent <port>            answers M-GET, M-SET and M-ACTION on one "system"
//                                       object; port 0 takes a free port. Prints
//                                       "agent: listening on port N" on stdout once it
//                                       listens, then logs each request on stderr.
//   vx_mpa_demo manager <host> <port>   associates with the agent, sends M-GET, M-SET and
//                                       M-ACTION, prints every reply, releases the
//                                       association; exit status 0 when all went well.
//
// Both listen on the loopback address unless VX_MPA_LISTEN_ADDRESS says otherwise.
#include <arpa/inet.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Mpa.h"
#include "pmi/Debug.h"
#include "pmi/HostAddr.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"

namespace {

// How long the manager waits for any one step.
constexpr std::chrono::seconds kStepBound(10);

// X.721 registrations of the object and attributes the demo speaks about.
const char* const kSystemClass = "2.9.3.2.3.13";
const char* const kSystemId = "2.9.3.2.7.4";
const char* const kAdministrativeState = "2.9.3.2.7.31";
const char* const kOperationalState = "2.9.3.2.7.35";
constexpr long kActionPing = 1;  // local action type

// Writes messages (Message::print) on stdout, indented, without the trace line header.
class MessageOut : public Debug {
  public:
    MessageOut() : Debug("vx_mpa_demo", 1, stdout) {}
    void vprint(const char* fmt, va_list args) const override {
        char buf[4096];
        std::vsnprintf(buf, sizeof buf, fmt, args);
        std::string text;
        for (const char* p = buf; *p; ++p) {
            if (at_line_start_) text += "    ";
            text += *p;
            at_line_start_ = *p == '\n';
        }
        send("%s", text.c_str());
    }
    void print(const char* fmt, ...) const override __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vprint(fmt, ap);
        va_end(ap);
    }

  private:
    mutable bool at_line_start_ = true;
};

void noop(void*, void*) {}

// Runs the scheduler until done() holds or the bound passes; false on timeout.
bool dispatch_until(const std::function<bool()>& done,
                    std::chrono::milliseconds bound = kStepBound) {
    static int token;
    auto deadline = std::chrono::steady_clock::now() + bound;
    post_timer(Timer(static_cast<long>(bound.count()), 0, &noop, &token));  // wakes select
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        dispatch_recursive(1);
        ok = done();
    }
    purge_timer_data(&token);
    return ok;
}

// Opens this process's CMIS port; null (with a message) when it cannot.
MessageSAP* open_port(uint16_t port) {
    setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 0);
    vx_mis_state = 1;
    MessageSAP* sap = nullptr;
    init_mpa(port, &sap);
    if (static_cast<ExceptionValue>(*PMIException::top()) != NoException || !sap ||
        !mpa_listen_port()) {
        std::fprintf(stderr, "vx_mpa_demo: cannot open the CMIS port on port %u\n", port);
        return nullptr;
    }
    return sap;
}

Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oidstr(reinterpret_cast<const unsigned char*>(dotted), tag);
    return v;
}

Asn1Value graphic_string(const char* text) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(25), reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    return v;
}

Asn1Value enumerated(long n) {
    Asn1Value v;
    v.encode_enum(TAG_UNIV(10), n);
    return v;
}

// SEQUENCE { attributeId globalForm [0], attributeValue }.
Asn1Value attribute(const char* id, const Asn1Value& value) {
    Asn1Value a;
    a.start_construct(TAG_SEQ, 0);
    a.add_component(oid_value(TAG_CONT(0), id));
    a.add_component(value);
    return a;
}

// A constructed value with the tag holding the components.
Asn1Value list_of(const Asn1Tag& tag, const std::vector<Asn1Value>& items) {
    Asn1Value l;
    l.start_construct(tag, 0);
    for (const Asn1Value& i : items) l.add_component(i);
    return l;
}

// The object: class "system" (globalForm [0]), instance distinguishedName [2]
// { { systemId = "demo" } }.
Asn1Value system_class() {
    return oid_value(TAG_CONT(0), kSystemClass);
}
Asn1Value system_instance() {
    Asn1Value ava = list_of(TAG_SEQ, {oid_value(TAG_OID, kSystemId), graphic_string("demo")});
    return list_of(TAG_CONT(2), {list_of(TAG_SET, {ava})});
}

const char* cmis_name(MessType t) {
    switch (t) {
        case MessType::GetReq:
            return "M-GET";
        case MessType::SetReq:
            return "M-SET";
        case MessType::ActionReq:
            return "M-ACTION";
        default:
            return mess_type_text(static_cast<int>(t));
    }
}

// ---------------------------------------------------------------------------
// Agent

MessageSAP* agent_sap = nullptr;
long administrative_state = 1;  // unlocked

void agent_send(Message* reply) {
    MessagePtr m(reply);
    if (m && agent_sap->send(m.get())) m.release();  // the port's now
}

// A reply of type t to the request, for the same object.
template <class R>
R* reply_to(const Message* req, MessType t, bool linked = false) {
    auto* r = static_cast<R*>(Message::new_message(t));
    r->id = req->id;
    r->src = req->dst;
    r->dst = req->src;
    r->linked = linked;
    r->oc = system_class();
    r->oi = system_instance();
    return r;
}

void agent_answer(Message* m) {
    // The log goes to stderr, unbuffered, so that it is out before the replies leave.
    std::fprintf(stderr, "agent: %s (id %d) received", cmis_name(m->type()), m->id);
    switch (m->type()) {
        case MessType::GetReq: {
            std::fprintf(stderr, ", answering with two linked replies and a final reply\n");
            auto* l1 = reply_to<GetRes>(m, MessType::GetRes, true);
            l1->attr_list = list_of(TAG_CONT(6), {attribute(kSystemId, graphic_string("demo"))});
            agent_send(l1);
            auto* l2 = reply_to<GetRes>(m, MessType::GetRes, true);
            l2->attr_list = list_of(
                TAG_CONT(6), {attribute(kAdministrativeState, enumerated(administrative_state))});
            agent_send(l2);
            auto* fin = reply_to<GetRes>(m, MessType::GetRes);
            fin->attr_list = list_of(TAG_CONT(6), {attribute(kSystemId, graphic_string("demo")),
                                                   attribute(kOperationalState, enumerated(1))});
            agent_send(fin);
            break;
        }
        case MessType::SetReq: {
            // Takes administrativeState from the modification list when it is there:
            // SEQUENCE { modifyOperator [2] OPTIONAL, attributeId, attributeValue }.
            try {
                Asn1Value mod, c, next;
                if (static_cast<SetReq*>(m)->mod_list.first_component(mod) &&
                    mod.first_component(c)) {
                    if (c.tag() == TAG_CONT(2) && mod.next_component(c, next)) c = next;
                    Oid id;
                    char dotted[512];
                    long n;
                    if (c.decode_oid(id) && id.format(dotted, sizeof dotted) &&
                        std::strcmp(dotted, kAdministrativeState) == 0 &&
                        mod.next_component(c, next) && next.decode_enum(n))
                        administrative_state = n;
                }
            } catch (ExceptionType* e) {  // a list that cannot be read changes nothing
                delete e;
            }
            std::fprintf(stderr, ", administrativeState is now %ld\n", administrative_state);
            auto* r = reply_to<SetRes>(m, MessType::SetRes);
            r->attr_list = list_of(
                TAG_CONT(6), {attribute(kAdministrativeState, enumerated(administrative_state))});
            agent_send(r);
            break;
        }
        case MessType::ActionReq: {
            std::fprintf(stderr, ", answering \"pong\"\n");
            auto* r = reply_to<ActionRes>(m, MessType::ActionRes);
            r->action_type = static_cast<ActionReq*>(m)->action_type;
            r->action_reply = graphic_string("pong");
            agent_send(r);
            break;
        }
        default:
            // Anything else is refused with processingFailure; unconfirmed requests are
            // only dropped.
            std::fprintf(stderr, ", not served here\n");
            if (static_cast<ReqMess*>(m)->mode == CONFIRMED) {
                Message* r = Message::new_message(MessType::ProcessFailure);
                r->id = m->id;
                r->src = m->dst;
                r->dst = m->src;
                agent_send(r);
            }
    }
}

void agent_on_request(void*, void*) {
    Message* m = nullptr;
    while (agent_sap->receive_request(m) && m) {
        MessagePtr request(m);
        m = nullptr;
        agent_answer(request.get());
    }
}

int run_agent(uint16_t port) {
    agent_sap = open_port(port);
    if (!agent_sap) return 1;
    agent_sap->request_cb = Callback(agent_on_request, nullptr);
    std::printf("agent: listening on port %u\n", mpa_listen_port());
    for (;;) dispatch_recursive(1);
}

// ---------------------------------------------------------------------------
// Manager

struct Manager {
    MessageSAP* sap = nullptr;
    Address self{Address::APP, 1, DataUnit("manager")};
    Address agent;
    MessageOut out;
    MessType expected = MessType::GetRes;
    bool final_seen = false;
    MessType failure = MessType::GetRes;  // the unexpected reply type, if any

    static void on_reply(void* self, void* handle) {
        auto* mg = static_cast<Manager*>(self);
        Message* taken = nullptr;
        while (mg->sap->receive_response(ResponseHandle(handle), taken) && taken) {
            MessagePtr m(taken);
            taken = nullptr;
            m->print(mg->out);
            if (m->type() != mg->expected) mg->failure = m->type();
            if (!static_cast<ResMess*>(m.get())->linked) mg->final_seen = true;
        }
    }

    // Sends the request and waits for its final reply; false (with a message) when a
    // reply is not of the expected type or the final one does not come in time.
    bool exchange(Message* request, MessType expected, const char* what) {
        MessagePtr m(request);
        const char* name = cmis_name(m->type());
        m->id = static_cast<int32_t>(sap->new_id());
        m->src = self;
        m->dst = agent;
        std::printf("manager: sending %s (id %d): %s\n", name, m->id, what);
        this->expected = expected;
        final_seen = false;
        failure = expected;
        if (!sap->send(m.get(), Callback(&Manager::on_reply, this))) {
            std::fprintf(stderr, "manager: the CMIS port did not take the request\n");
            return false;
        }
        m.release();  // the port's now
        if (!dispatch_until([&] { return final_seen; })) {
            std::fprintf(stderr, "manager: no final reply within %lld s\n",
                         static_cast<long long>(kStepBound.count()));
            return false;
        }
        if (failure == expected) return true;
        std::fprintf(stderr, "manager: %s was answered with %s\n", name,
                     mess_type_text(static_cast<int>(failure)));
        return false;
    }

    bool release() {
        int n = 0;
        for (MPA_Association* a = MPA_Association::aa_list.fiq(); a;
             a = MPA_Association::aa_list.niq(a))
            if (a->state == 1 && a->a_release_req(0, Asn1Value())) ++n;
        if (n == 0) {
            std::fprintf(stderr, "manager: no association to release\n");
            return false;
        }
        if (!dispatch_until([] { return MPA_Association::aa_list.nmq() == 0; })) {
            std::fprintf(stderr, "manager: the release was not confirmed within %lld s\n",
                         static_cast<long long>(kStepBound.count()));
            return false;
        }
        std::printf("manager: association released\n");
        return true;
    }
};

int run_manager(const char* host, uint16_t port) {
    unsigned long ip = 0;
    if (!pmi_get_ip_addr(host, ip)) {
        std::fprintf(stderr, "manager: unknown host %s\n", host);
        return 2;
    }
    Manager mg;
    mg.sap = open_port(0);
    if (!mg.sap) return 1;
    DataUnit paddr, psel, ssel;
    make_up_paddr(paddr, psel, ssel, &ip, &port);
    mg.agent = Address(Address::PRIM, 2, paddr);
    std::printf(
        "manager: associating with %s port %u (the first request opens the "
        "association)\n",
        host, port);

    auto* get = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    get->oc = system_class();
    get->oi = system_instance();
    if (!mg.exchange(get, MessType::GetRes, "all attributes of system \"demo\"")) return 1;

    auto* set = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    set->oc = system_class();
    set->oi = system_instance();
    // administrativeState := locked (modifyOperator defaults to replace)
    set->mod_list = list_of(TAG_CONT(12), {attribute(kAdministrativeState, enumerated(0))});
    if (!mg.exchange(set, MessType::SetRes, "administrativeState := locked")) return 1;

    auto* act = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    act->oc = system_class();
    act->oi = system_instance();
    act->action_type.encode_int(TAG_CONT(3), kActionPing);
    act->action_info = graphic_string("ping");
    if (!mg.exchange(act, MessType::ActionRes, "action 1 with \"ping\"")) return 1;

    return mg.release() ? 0 : 1;
}

bool parse_port(const char* text, uint16_t& port) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end || n < 0 || n > 65535) return false;
    port = static_cast<uint16_t>(n);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: vx_mpa_demo agent <port>\n"
                 "       vx_mpa_demo manager <host> <port>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    uint16_t port = 0;
    if (argc == 3 && std::strcmp(argv[1], "agent") == 0 && parse_port(argv[2], port))
        return run_agent(port);
    if (argc == 4 && std::strcmp(argv[1], "manager") == 0 && parse_port(argv[3], port) && port != 0)
        return run_manager(argv[2], port);
    return usage();
}
