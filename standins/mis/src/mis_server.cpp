// The management information server stand-in (mis_server.h): application associations
// (set-up, login checks, tags, application objects), each request served from the
// stand-in's own objects or relayed to the object server that holds its object, and
// event distribution by discriminator. Start here; the relay is mis_relay.cpp.
#include "mis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ace/RelaySecret.h"
#include "mis_access.h"
#include "mis_labels.h"
#include "mis_filter.h"
#include "mis_login.h"
#include "mis_relay.h"
#include "mis_request.h"
#include "pmi/AiEnvelope.h"
#include "pmi/Callback.h"
#include "pmi/Cmip.h"
#include "pmi/CmipTrace.h"
#include "pmi/LoginClient.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Scheduler.h"
#include "pmi/SocketOwner.h"
#include "pmi/Transport.h"
#include "util/FileFolder.h"

namespace mis {

// Carries each association from set-up to its end. a_associate_ind screens the peer and hands the
// login to a runner beside the thread; login_checked later accepts or refuses. Decoded requests
// pass from p_data_ind to handle_request, which answers them, serves them or forwards them through
// a Relay. Replies and events leave through deliver, which queues while the connection is busy
// until flush drains it. Associations reach the shared store, relays and counters through
// Server::instance, and copy the alive flag before calls that may destroy them. Server::start must
// have set up the login runner before an association can be accepted.
Debug mis_info("mis_info", 0, stderr);
DebugError mis_error("mis_error", 1, stderr);

// Set by the Server constructor and cleared by its destructor, so one server exists at a time.
// Associations and callbacks can outlive it, which is why they test this pointer before use.
Server* Server::instance = nullptr;

namespace {

const char* const kProcessingFailureId = "2.9.3.2.7.18";
const char* const kMetaMgrClass = "1.3.6.1.2.1.32473.0.3.1050";

// The repository's actions that change it: the load actions setDocument to setNotification
// (...2.7.0 to ...2.7.9) and setOID (...2.7.10). The other actions under that arc read
// (the ...2.7.11 to ...2.7.20 dumps), as do the queries under 1.3.6.1.2.1.32473.0.2.
bool changes_repository(const Asn1Value& action_type) {
    static const std::string arc = "1.3.6.4.1.32473.1.1.2.7.";
    Oid at;
    if (!global_oid(action_type, at)) return false;
    std::string t = oid_text(at);
    if (t.size() <= arc.size() || t.compare(0, arc.size(), arc) != 0) return false;
    std::string last = t.substr(arc.size());
    // The size test above leaves at least one character here, and this line lets through one or
    // two digits, so stoi cannot throw. A tail of "10" counts as a change, "11" does not, and
    // "1.3" is turned away because of its dot.
    if (last.find_first_not_of("0123456789") != std::string::npos || last.size() > 2) return false;
    return std::stoi(last) <= 10;
}

// The address is in network byte order, since it goes into s_addr unconverted. A failed conversion
// leaves the zeroed buffer, hence an empty string.
std::string dotted_ip(uint32_t ip) {
    char buf[INET_ADDRSTRLEN] = {0};
    in_addr a;
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

void reap(void* a, void*) {
    delete static_cast<AppAssoc*>(a);
}

// Posts itself again after each collect, so that later verdicts are picked up too. The server is
// looked up a second time because collect runs the verdict callbacks, and srv may be touched again
// only if it is still the current one.
void logins_ready(void* server, void*) {
    auto* srv = static_cast<Server*>(server);
    if (Server::instance != srv || !srv->logins) return;
    srv->logins->collect();
    if (Server::instance == srv && srv->logins)
        post_fd_read_callback(srv->logins->ready_fd(), Callback(logins_ready, srv));
}

// Sits in the connection's cb[2]. flush tests the association's state and output_busy for itself,
// so a call while the output is still busy sends nothing.
void unblock(void* a, void*) {
    static_cast<AppAssoc*>(a)->flush();
}

// A sink for "mis record": the message print goes to the record file.
class RecordSink : public Debug {
  public:
    RecordSink() : Debug("mis_record_file", 1, nullptr) {}
    FILE* file = nullptr;
    // With no file set the text is dropped; Server::record sets the file around a single print.
    void vprint(const char* fmt, va_list args) const override {
        if (file) std::vfprintf(file, fmt, args);
    }
    void print(const char* fmt, ...) const override {
        va_list a;
        va_start(a, fmt);
        vprint(fmt, a);
        va_end(a);
    }
};

RecordSink& record_sink() {
    // The sink is not deleted, so it remains usable while static objects are being destroyed at
    // exit.
    static RecordSink* s = new RecordSink;
    return *s;
}

// The SAP of the application associations: under the selector "Kernel" and under the
// empty address.
class AppSap : public A_SAP {
  public:
    explicit AppSap(const DataUnit& paddr) : A_SAP(paddr) {}
    ACSE_Association* alloc_upper_half(ConnectionCommon* common) override {
        // Gives null when memory is short instead of throwing into the stack. The association made
        // here later deletes itself: at once on an abort indication, or through reap after a
        // refusal, a release or an abort of its own.
        return new (std::nothrow) AppAssoc(this, common);
    }
};

DataUnit selector_paddr(const char* psel) {
    DataUnit out, p(psel), s;
    make_up_paddr(out, p, s, nullptr, nullptr);
    return out;
}

}  // namespace

// Builds the error whose specific information is SEQUENCE { kProcessingFailureId, code }. A
// missing class becomes kActualClass, while the instance is passed on as it is. The result is null
// when no message could be allocated, which callers may hand to deliver unchecked, as it ignores
// null.
MessagePtr relay_failure(long id, long code, const Asn1Value& oc, const Asn1Value& oi) {
    auto* f = static_cast<ProcessFailure*>(Message::new_message(MessType::ProcessFailure));
    MessagePtr m(f);
    if (!f) return m;
    f->id = static_cast<int32_t>(id);
    f->oc = oc ? oc : oid_value(TAG_CONT(0), kActualClass);
    f->oi = oi;
    Asn1Value info;
    info.start_construct(TAG_SEQ, 0);
    info.add_component(oid_value(TAG_OID, kProcessingFailureId));
    info.add_component(int_value(code));
    f->spec_err_info = info;
    return m;
}

// ---------------------------------------------------------------------------
// Application associations

AppAssoc::AppAssoc(A_SAP* s, ConnectionCommon* c) : ACSE_Association(s, c) {
    if (c) {
        c->cb[2] = Callback(unblock, this);
        // A burst of requests read at once is answered (or relayed) in one write.
        c->gather_output = 1;
    }
}

AppAssoc::~AppAssoc() {
    *alive = false;
    // The alive flag is already false here, so code further up the stack that holds a copy will
    // not touch this object. ended() then takes the association out of the server's list and the
    // relays before the memory goes.
    ended();
    purge_callback_data(this);
    // The slot is cleared only while it still names this object, so a handler installed by someone
    // else is left alone.
    if (common && common->cb[2].handler == unblock && common->cb[2].data == this)
        common->cb[2] = Callback();
}

// May be called more than once: release and abort call it, and the destructor calls it again. The
// full work is done only in state 1, and state becomes 2 before anything else, so the removal
// event is distributed once and is not delivered to the association that is ending. An association
// that was not accepted has no application object, so it is merely detached.
void AppAssoc::ended() {
    Server* srv = Server::instance;
    if (state == 1 && srv) {
        state = 2;
        srv->detach(this);
        for (auto& r : srv->relays()) r->forget(this);
        gets.clear();
        if (MessagePtr ev = srv->store.remove_application(tag)) {
            srv->distribute(static_cast<EventReq&>(*ev), nullptr);
        }
        mis_info.print("mis: association tag %ld (%s) ended\n", tag, application.c_str());
    } else if (srv) {
        srv->detach(this);
    }
    state = 2;
    outgoing.clear();
    queued_events = 0;
}

// Answers the association request with an error and ends the association. The object may be
// destroyed inside this call, so a caller must return without touching members. `why` goes to the
// trace; the peer gets `text`, or the error table's text when that is empty.
void AppAssoc::refuse(long error, bool transient, const std::string& why, const std::string& text) {
    Server* srv = Server::instance;
    if (srv) ++srv->counters.refused;
    mis_info.print("mis: association from %s:%u refused with %ld: %s\n", dotted_ip(peer_ip).c_str(),
                   peer_port, error, why.c_str());
    AiRefuse r;
    r.error_type = error;
    r.text = text.empty() ? refusal_text(error) : text;
    Asn1Value ui;
    // If the refusal's own user information cannot be built, plain CMIP user information goes out
    // instead, so that the peer still gets an answer.
    if (!ai_make_refuse_ui(ui, r)) make_cmip_ui(ui, AI_FUNCTIONAL_UNITS);
    Asn1Value none;
    std::shared_ptr<bool> live = alive;
    Setup& su = setup_;
    try {
        // The result is 2 (rejected, transient) when a later attempt may succeed, as with too many
        // waiting logins, and 1 (rejected, permanent) otherwise. Acceptance in login_checked uses
        // 0.
        a_associate_res(su.acn, none, none, 0, 0, 0, ui, transient ? 2 : 1, 1, su.called_paddr,
                        su.ctx_res, 0, su.qos, su.p_req, su.s_req, su.isn, su.t1, su.t2, su.cid);
    } catch (ExceptionType* e) {
        // The stack throws exceptions by pointer, so whoever catches one must delete it. The same
        // pattern recurs around the other stack calls.
        delete e;
    }
    // Sending can bring the connection down and destroy this object with it; the copied flag is a
    // local and can still be read.
    if (!*live) return;
    state = 2;
    // The stack keeps a refused association for its user to free: on the next pass, once
    // the refusal has left.
    post_callback(Callback(reap, this), nullptr);
}

// Returns false once the request has been refused, and true when the login check has been started.
// True is not yet an acceptance: the answer is sent by login_checked when the verdict arrives, and
// state stays 0 until then.
bool AppAssoc::a_associate_ind(const Asn1Value& acn, const Asn1Value&, const Asn1Value&, long,
                               long, const Asn1Value&, const Asn1Value&, long, long, unsigned long,
                               const Asn1Value& user_info, const DataUnit& calling_paddr,
                               const DataUnit& called_paddr, Asn1Value&, Asn1Value& ctx_res,
                               const Asn1Value&, s_qos& qos, unsigned long p_req, P_Mode,
                               unsigned short s_req, long isn, bool t1, bool t2, bool,
                               s_conn_id& cid) {
    common->cb[2] = Callback(unblock, this);
    // The response is sent from refuse() or login_checked(), the latter after this call has
    // returned, so the parameters it must hand back to the stack are kept with the association.
    setup_ = Setup{acn, called_paddr, ctx_res, qos, p_req, s_req, isn, t1, t2, cid};
    Server* srv = Server::instance;
    DataUnit psel, ssel;
    unsigned long ip = 0;
    unsigned short port = 0;
    bool has_ip = false, has_port = false;
    parse_paddr(calling_paddr, psel, ssel, ip, has_ip, port, has_port);
    peer_ip = static_cast<uint32_t>(ip);
    peer_port = port;
    // refuse() may destroy this association, so each use of `no` returns at once with its result.
    auto no = [&](long e, bool transient, const std::string& why) {
        refuse(e, transient, why);
        return false;
    };
    if (!srv) return no(16, false, "no server");
    // 1. The peer.
    if (!has_ip || !peer_allowed(srv->settings, peer_ip)) return no(25, false, "peer not allowed");
    // 2, 3. The CMIP user information and the AI data in it; the received octets, which
    // hold the cookie, are zeroed once read.
    auto lr = std::make_unique<LoginRequest>();
    std::string why;
    if (long e = take_application_request(user_info, *lr, why)) return no(e, false, why);
    // 4, 5. Login and connection privilege. The login is checked beside the server's
    // thread; the association waits for it while everyone else is served. Past the bound of
    // waiting logins, refused at once.
    lr->peer_ip = peer_ip;
    lr->peer_port = peer_port;
    // Who holds the peer's end, asked now, while the connection is live: a check made
    // later must not ask about a socket its process may have closed meanwhile.
    lr->peer_uid = connection_uid(common ? common->socket : -1);
    std::string who = lr->login_user + " for " + lr->application;
    // Taken before lr is moved into start(): the overflow branch below still needs the names when
    // the runner has not accepted the request.
    const std::string user_of_request = lr->login_user, application_of_request = lr->application;
    if (!srv->logins) return no(16, false, "no login checks");
    AppAssoc* self = this;
    // The association may end while its login is being checked. The callback therefore holds the
    // flag beside the raw pointer and tests the flag first.
    std::shared_ptr<bool> live = alive;
    if (!srv->logins->start(std::move(lr), [self, live](LoginVerdict& v, LoginRequest& r) {
            if (*live) self->login_checked(v, r);
        })) {
        ++srv->counters.login_overflow;
        LoginVerdict overflow;
        overflow.error = 24;
        overflow.rule = std::to_string(LoginRunner::MAX_WAITING) + " logins are waiting already";
        // The refusal is marked transient, because a place becomes free as soon as one of the
        // waiting logins has its verdict.
        tell_refusal(application_of_request, user_of_request, overflow);
        return no(24, true,
                  "login of " + who + ": " + std::to_string(LoginRunner::MAX_WAITING) +
                      " logins are waiting already");
    }
    return true;
}

// Runs with the verdict of the login check and sends the one answer to the association request. A
// verdict for an association no longer in state 0 is ignored, since that association has been
// answered or has ended.
void AppAssoc::login_checked(LoginVerdict& v, LoginRequest& lr) {
    Server* srv = Server::instance;
    if (state != 0) return;
    if (!srv) {
        refuse(16, false, "no server");
        return;
    }
    ai_wipe(lr.cookie);
    // A privileged login skips this second check. For the others the connection privilege is
    // looked up here rather than in the login check, because the store belongs to the server's
    // thread. An error set here is handled by the next test just like one from the login itself.
    if (!v.error && !v.privileged) {
        v.error = connection_privilege(srv->store, lr.login_user, lr.application);
        v.rule = connection_privilege_text(v.error);
    }
    if (v.error) {
        tell_refusal(lr.application, lr.login_user, v);
        refuse(v.error, v.transient,
               "login of " + lr.login_user + " for " + lr.application + ": " + v.rule +
                   (v.text.empty() ? "" : " (" + v.text + ")"),
               v.text);
        return;
    }
    // 6. The tag.
    long t = srv->allocate_tag();
    if (t == 0) {
        refuse(24, false, "no association tag left");
        return;
    }
    // 7, 8. The application object, then the acceptance.
    AiAccept acc;
    acc.association_tag = t;
    acc.platform_obj_name = srv->system.platform_objname();
    Asn1Value ui;
    if (!ai_make_accept_ui(ui, acc)) {
        refuse(16, false, "acceptance not encodable");
        return;
    }
    // These are filled in before the acceptance goes out, but state stays 0 until it has
    // succeeded. If the object is destroyed inside the call, ended() then finds no accepted
    // association and announces no removal for an application object that was not yet created.
    tag = t;
    application = lr.application;
    login_user = lr.login_user;
    privileged = v.privileged;
    Asn1Value none;
    std::shared_ptr<bool> live = alive;
    bool ok = false;
    Setup& su = setup_;
    try {
        ok = a_associate_res(su.acn, none, none, 0, 0, 0, ui, 0, 0, su.called_paddr, su.ctx_res, 0,
                             su.qos, su.p_req, su.s_req, su.isn, su.t1, su.t2, su.cid);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!*live) return;
    if (!ok) {
        // The connection went meanwhile: the stack reports its end.
        state = 2;
        return;
    }
    // deliver and distribute pass over associations in any other state, so this comes before
    // attach and the creation event. With no source named below, the new association can itself
    // receive that event if its discriminator selects it.
    state = 1;
    ++srv->counters.accepted;
    srv->attach(this);
    mis_info.print("mis: association tag %ld accepted: application %s, user %s%s (%s)\n", tag,
                   application.c_str(), login_user.c_str(), privileged ? ", privileged" : "",
                   v.rule.c_str());
    if (MessagePtr ev = srv->store.add_application(tag))
        srv->distribute(static_cast<EventReq&>(*ev), nullptr);
}

// Data arriving outside state 1 is ignored. False means that no APDU was found in the user data or
// that the association was destroyed while its request was served; the caller must then not use
// this object.
bool AppAssoc::p_data_ind(Asn1Value& ud) {
    Server* srv = Server::instance;
    if (state != 1 || !srv) return true;
    Asn1Value apdu;
    bool have = false;
    try {
        Asn1Value item;
        P_UserDataType t = P_ARBITRARY;
        long ctx = 0;
        have = first_user_data(ud, item, t, ctx, apdu) && apdu;
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!have) return false;
    // Recorded before decoding, so that APDUs which cannot be decoded are in the file too.
    srv->record_apdu(false, apdu);
    MessagePtr m;
    Asn1Value reject;
    // Nothing is ever pending towards an application: every result is stray.
    Lookup lk;
    bool decoded = false;
    try {
        Message* got = nullptr;
        decoded = CmipDecode(apdu, got, reject, lk, true);
        m.reset(got);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!decoded) {
        // The decoder may supply a reject to send back. Without one, the APDU is dropped and the
        // association goes on.
        if (reject) {
            try {
                Asn1Value out;
                if (init_user_data(out) && add_user_data(out, P_SINGLE_ASN1, 1, reject)) p_data_req(out);
            } catch (ExceptionType* e) {
                delete e;
            }
        }
        return true;
    }
    if (!m) return true;
    srv->record("in", this, *m);
    if (!m->is_request()) {
        // Applications serve no requests here: a reply matches nothing. Dropped, counted,
        // never answered (two servers would otherwise answer each other for ever).
        ++srv->counters.stray_replies;
        return true;
    }
    // handle_request may deliver replies on this association and so lead to its end, hence the
    // flag is copied first and its value returned.
    std::shared_ptr<bool> live = alive;
    srv->handle_request(this, std::move(m));
    return *live;
}

// Picks the invoke identifier, encodes and sends. A request gets a fresh identifier, which is also
// written into the message. A linked reply gets a fresh one too, but its id stays that of the
// request it answers: with next_invoke at 3, a linked reply to request 7 goes out as invoke 3 with
// id 7. A final reply to request 7 goes out as invoke 7.
bool AppAssoc::send_now(Message* m) {
    long invoke = m->id;
    if (m->is_request())
        invoke = next_invoke++;
    else if (static_cast<ResMess*>(m)->linked && cmip_has_linked_form(m))
        invoke = next_invoke++;
    if (m->is_request()) m->id = static_cast<int32_t>(invoke);
    Asn1Value apdu;
    Message* complaint = nullptr;
    bool ok = false;
    try {
        ok = CmipEncode(invoke, m, apdu, complaint);
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    Message::delete_message(complaint);
    if (!ok) {
        mis_error.print("mis: a %s for tag %ld could not be encoded: dropped\n",
                        mess_type_text(static_cast<int>(m->type())), tag);
        // A message that cannot be encoded is given up without counting as a failure of the
        // connection, so true is returned; false is left for a failed send.
        return true;
    }
    if (Server::instance) {
        Server::instance->record("out", this, *m);
        Server::instance->record_apdu(true, apdu);
    }
    try {
        Asn1Value ud;
        return init_user_data(ud) && add_user_data(ud, P_SINGLE_ASN1, 1, apdu) && p_data_req(ud);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Takes ownership of the message and sends it or queues it; null is ignored, and so is a message
// for an association that is not in state 1. The association may be destroyed during the call, so
// callers with more to do test its alive flag.
void AppAssoc::deliver(MessagePtr m) {
    if (!m || state != 1) return;
    Server* srv = Server::instance;
    bool event = m->type() == MessType::EventReq;
    // Sending directly requires an empty queue as well as a free connection; otherwise a new
    // message would overtake the older ones.
    if (outgoing.empty() && !(common && common->output_busy)) {
        std::shared_ptr<bool> live = alive;
        send_now(m.get());
        if (!*live) return;
        return;
    }
    long bound = srv ? srv->settings.max_queued : 10000;
    // The bound is compared with the whole queue, but it holds back only events. With a bound of 3
    // and reply, E1, E2 queued, a new E3 pushes out E1 and leaves reply, E2, E3. With three
    // replies queued, E3 itself is dropped. A reply is queued whatever the length, so replies can
    // take the queue past the bound.
    if (event && static_cast<long>(outgoing.size()) >= bound) {
        // The oldest queued event goes; replies stay.
        auto it = std::find_if(outgoing.begin(), outgoing.end(), [](const MessagePtr& q) {
            return q->type() == MessType::EventReq;
        });
        if (it == outgoing.end()) {
            if (srv) ++srv->counters.dropped_events;
            return;
        }
        outgoing.erase(it);
        // queued_events must follow each change to the events in the queue: it goes up in deliver,
        // down here and in flush, and to zero in ended().
        --queued_events;
        if (srv) ++srv->counters.dropped_events;
    }
    if (event) ++queued_events;
    outgoing.push_back(std::move(m));
}

// Sends from the front until the queue is empty or the output is busy again. False means that the
// association was destroyed on the way, and the caller must not use it.
bool AppAssoc::flush() {
    std::shared_ptr<bool> live = alive;
    while (state == 1 && !outgoing.empty() && !(common && common->output_busy)) {
        // The message leaves the queue before it is sent, because sending may destroy the
        // association and the queue with it.
        MessagePtr m = std::move(outgoing.front());
        outgoing.pop_front();
        if (m->type() == MessType::EventReq) --queued_events;
        send_now(m.get());
        if (!*live) return false;
    }
    return true;
}

bool AppAssoc::a_release_ind(A_RelReqReason, unsigned long, const Asn1Value&) {
    // The association is over for the server: its in-flight requests are forgotten, then
    // the release is confirmed.
    ended();
    std::shared_ptr<bool> live = alive;
    Asn1Value none;
    try {
        a_release_res(0, none, 0);
    } catch (ExceptionType* e) {
        delete e;
    }
    if (*live) post_callback(Callback(reap, this), nullptr);
    return true;
}

bool AppAssoc::a_abort_ind(A_AssocResultSource, const Asn1Value&) {
    // The destructor does the work of ended(), so nothing else is needed here. No member may be
    // touched after this line.
    delete this;
    return true;
}

bool AppAssoc::a_p_abort_ind(P_ProvAbortReason) {
    delete this;
    return true;
}

// Ends the association from the server's side. ended() comes first, so that relays and other
// applications learn of it even if the abort cannot be sent; the object itself is freed later by
// reap.
void AppAssoc::abort_now() {
    ended();
    std::shared_ptr<bool> live = alive;
    try {
        a_abort_req(Asn1Value());
    } catch (ExceptionType* e) {
        delete e;
    }
    if (*live) post_callback(Callback(reap, this), nullptr);
}

// ---------------------------------------------------------------------------
// The server

Server::Server(const Settings& s)
    : settings(s),
      system(s.system),
      store(system, s.data_file, s.test_class,
            "{,,," + s.mdr_host + ":" + std::to_string(s.mdr_port) + "}"),
      names(system, store, s.data_file) {
    // Set before start(), since the callbacks and associations find the server through it.
    instance = this;
    next_tag = s.first_tag;
    install_access_tree(store, s.ac_initial_switch);
}

Server::~Server() {
    // The descriptor belongs to the login runner, so its callbacks are purged while the runner
    // still exists.
    if (logins && logins->ready_fd() >= 0) purge_fd_callbacks(logins->ready_fd());
    // This comes before the relays are cleared and while instance is still set: ended() tells each
    // relay to forget the association and goes through the store to announce its removal.
    abort_all();
    relays_.clear();
    saps_.clear();
    if (instance == this) instance = nullptr;
}

// Brings the server up in order: routes, fixtures, stored objects and names, relay secret,
// listening port, login checks and SAPs. The first failure that matters returns false with the
// reason in `why`. A relay secret that cannot be loaded is only warned about, and relayed requests
// then name no requester.
bool Server::start(std::string& why) {
    Routes::LabelResolver labels;
    if (settings.labels_from_mdr) labels = resolve_label;
    if (!routes.add_text(settings.routes, why, labels)) return false;
    if (settings.test_class) {
        std::string ignored;
        routes.add_text(std::string(kTestNameAttr) + "=* -> own", ignored);
    }
    routes.add_text(std::string("/") + kNsNameAttr + "=\"vx_ns_server\" -> own", why);
    routes.add_text(std::string("/") + access_id(kVxNameAttr) + "=\"accessControlContainer\" -> own", why);
    // Application databases (with the nerve-center containers below them) under the system
    // and the domains under the root are the ZUZ server's. Their naming attributes come
    // from the repository's "VX GMI"; one it does not know is routed by the document's
    // identifier, with a warning.
    struct GmiRoute {
        const char* label;
        const char* compiled;
        bool rooted;
    };
    for (const GmiRoute& g : {GmiRoute{"vxApplicationType", kApplicationTypeAttr, false},
                              GmiRoute{"vxDomainID", kDomainIdAttr, true}}) {
        std::string id = g.compiled;
        if (settings.labels_from_mdr) {
            Oid oid;
            std::string not_found;
            if (resolve_label(std::string("\"VX GMI\":") + g.label, oid, not_found))
                id = oid_text(oid);
            else
                std::fprintf(stderr, "vx_mis: WARNING: %s; %s routed by %s\n", not_found.c_str(), g.label,
                             g.compiled);
        }
        // An identifier of 1.2.3 gives the route "/1.2.3=* -> zuz" when rooted and "1.2.3=* ->
        // zuz" when not.
        if (!routes.add_text((g.rooted ? "/" : "") + id + "=* -> zuz", why)) return false;
    }
    if (!settings.fixtures.empty()) {
        if (!fixtures.load(settings.fixtures, system, why)) return false;
        fixtures.add_routes(routes);
    }
    names.attach();
    // The data file's folder, made when only it is missing (as the relay secret's): a
    // server that could not keep its objects and names must not serve as if it could.
    if (!settings.data_file.empty() &&
        (!make_file_folder(settings.data_file, 0700, why) || !file_folder_writable(settings.data_file, why))) {
        why = "data folder " + why + "; not started";
        return false;
    }
    if (!store.boot(why) || !names.boot(why)) return false;
    std::string no_secret;
    if (!load_relay_secret(RelaySecret::default_path(), no_secret))
        std::fprintf(stderr, "vx_mis: WARNING: %s; relayed requests name no requester\n", no_secret.c_str());
    // The transport's protections against hostile peers: a connection must associate
    // within the idle time and with a small first PDU; output is bounded.
    tcp_set_limits(0, 0, 0, 0);
    // Cleared first so that a failure which sets no errno is not explained by an older one. It is
    // copied straight after the failure, before building the message can change it.
    errno = 0;
    if (!lpp_act_init(settings.port) || !lpp_pass_init(settings.port)) {
        const int err = errno;
        why = "cannot listen on port " + std::to_string(settings.port);
        if (err) why += ": " + bind_failure_text(IPPROTO_TCP, settings.port, err);
        return false;
    }
    // With port 0 in the settings the system chooses the port. The number is read back from the
    // listening SAP, and the line below sets up the active side again with the real one.
    port_ = lpp_listen_sap() ? lpp_listen_sap()->port() : settings.port;
    if (settings.port == 0 && !lpp_act_init(port_)) {
        why = "cannot use port " + std::to_string(port_);
        return false;
    }
    nl_acse_init();
    // The login checks, beside this thread; their verdicts come back through the
    // scheduler. The login daemon's time-out is process-wide: set before any runs.
    LoginClient::set_recv_timeout(settings.login_timeout);
    // The checks run beside this thread, so the lambda carries its own copy of the settings rather
    // than a reference to the server's.
    Settings checks = settings;
    logins = std::make_unique<LoginRunner>(
        [checks](LoginRequest& r) { return check_identity(checks, r); });
    if (logins->ready_fd() < 0) {
        why = "no pipe for the login checks";
        return false;
    }
    post_fd_read_callback(logins->ready_fd(), Callback(logins_ready, this));
    // The SAPs are made after the login runner, because a_associate_ind refuses with 16 when there
    // is none.
    saps_.push_back(std::make_unique<AppSap>(selector_paddr("Kernel")));
    saps_.push_back(std::make_unique<AppSap>(DataUnit()));
    return true;
}

// Tags count up from first_tag to AI_MAX_TAG and are not given out twice. Past the end, or with a
// first_tag below 1, the result is 0, which login_checked turns into a refusal with 24.
long Server::allocate_tag() {
    if (next_tag < 1 || next_tag > AI_MAX_TAG) return 0;
    return next_tag++;
}

void Server::attach(AppAssoc* a) {
    if (std::find(assocs_.begin(), assocs_.end(), a) == assocs_.end()) assocs_.push_back(a);
}

void Server::detach(AppAssoc* a) {
    assocs_.erase(std::remove(assocs_.begin(), assocs_.end(), a), assocs_.end());
}

std::vector<AppAssoc*> Server::associations() const {
    return assocs_;
}

// An association that has ended is not found even if its object still waits for reap. Null means
// that no accepted association has the tag.
AppAssoc* Server::find_assoc(long tag) const {
    for (AppAssoc* a : assocs_)
        if (a->tag == tag && a->state == 1) return a;
    return nullptr;
}

void Server::abort_all() {
    // abort_now detaches associations from assocs_, so the loop walks a copy. Each pointer is
    // looked up in the live list before use, since aborting one association may have removed
    // others.
    std::vector<AppAssoc*> all = assocs_;
    for (AppAssoc* a : all)
        if (std::find(assocs_.begin(), assocs_.end(), a) != assocs_.end()) a->abort_now();
}

// The file is opened for appending and closed again for each message, so each record is written
// out at once. A file that cannot be opened loses the record without disturbing the traffic.
// Without an association the tag is printed as 0.
void Server::record(const char* direction, const AppAssoc* a, const Message& m) {
    if (!recording || record_file.empty()) return;
    FILE* f = std::fopen(record_file.c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%s tag %ld\n", direction, a ? a->tag : 0L);
    record_sink().file = f;
    m.print(record_sink());
    record_sink().file = nullptr;
    std::fclose(f);
}

void Server::record_apdu(bool sent, const Asn1Value& apdu) {
    if (!recording || apdu_file.empty()) return;
    FILE* f = std::fopen(apdu_file.c_str(), "a");
    if (!f) return;
    std::string line = std::string(sent ? "OUT " : "IN ") + hex(ber(apdu)) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

std::string Server::describe_assocs() const {
    std::string out;
    for (const AppAssoc* a : assocs_) {
        char line[512];
        // A long name is cut to fit the buffer. The line break is added after the AE title below,
        // so a shortened line still ends properly.
        std::snprintf(line, sizeof line, "tag %ld application %s user %s privileged %d queued %zu peer %s:%u",
                      a->tag, a->application.c_str(), a->login_user.c_str(), a->privileged ? 1 : 0,
                      a->outgoing.size(), dotted_ip(a->peer_ip).c_str(), a->peer_port);
        out += line;
        std::string aet = aetitle_of(*a);
        out += " aetitle " + (aet.empty() ? std::string("-") : hex(aet)) + "\n";
    }
    return out;
}

std::vector<std::unique_ptr<Relay>>& Server::relays() {
    return relays_;
}

// Finds the relay for a target or makes it on first use. The relays are held through unique_ptr,
// so the pointer returned here, and those kept in an association's `gets`, stay valid when the
// vector grows.
Relay* Server::relay_for(const Target& t) {
    for (auto& r : relays_)
        if (r->target() == t) return r.get();
    Target full = t;
    if (t.kind == Target::zuz) {
        full.host = settings.zuz_host;
        full.port = settings.zuz_port;
    } else if (t.kind == Target::mdr) {
        full.host = settings.mdr_host;
        full.port = settings.mdr_port;
    }
    // The target goes in as it was asked for, with the address from the settings passed
    // separately, so that the lookup above compares like with like. A zuz or mdr target need not
    // carry an address.
    relays_.push_back(std::make_unique<Relay>(*this, t, full.host, full.port));
    return relays_.back().get();
}

namespace {

bool event_ok(const EventReq& e) {
    return e.oc && e.oi && e.event_type;
}

// The queued-message count: answered here whatever the object, with the number of
// messages waiting to be written to the asking association (this answer not counted).
constexpr const char* kQueuedCountAction = "1.3.6.1.4.1.32473.2.2.2.1.9.11";

bool is_queued_count(const Asn1Value& action_type) {
    Oid at;
    return action_type.tag() == TAG_CONT(2) && global_oid(action_type, at) &&
           at == Oid(kQueuedCountAction);
}

void answer_queued_count(AppAssoc* from, const ActionReq& r) {
    // An unconfirmed action expects no answer, so there is nothing to do.
    if (r.mode != CONFIRMED) return;
    auto* a = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
    MessagePtr p(a);
    if (!a) return;
    a->id = r.id;
    a->oc = r.oc;
    a->oi = r.oi;
    a->action_type = oid_value(TAG_CONT(2), kQueuedCountAction);
    a->action_reply.encode_int(TAG_INT, static_cast<long>(from->outgoing.size()));
    from->deliver(std::move(p));
}

// Whether an application object's vxSpecialEvents holds the value.
bool wants_special(const Object& app, long value) {
    const Asn1Value* set = app.get(Oid(kSpecialEventsAttr));
    Asn1Value c;
    try {
        // Values that do not decode as an enumeration are skipped. A missing or badly formed set
        // counts as not asking for special events.
        if (set && set->constructed())
            for (bool more = set->first_component(c); more && c; more = set->next_component(c, c)) {
                long n = -1;
                if (c.decode_enum(n) && n == value) return true;
            }
    } catch (ExceptionType* x) {
        delete x;
    }
    return false;
}

}  // namespace

// Returns true when the M-SET has been refused here and must go no further. An unconfirmed one is
// refused without an answer.
bool Server::refuse_set(AppAssoc* from, const Message& m) {
    SetRefusal* r = set_refusal.get();
    if (!r || m.type() != MessType::SetReq) return false;
    // A refusal with tag 0 is not yet bound. The first M-SET from the named application with a tag
    // of at least from_tag binds it to that association. With from_tag 5, tag 4 passes untouched,
    // tag 7 binds it, and tag 8 is unaffected afterwards.
    if (r->tag == 0 && from->application == r->application && from->tag >= r->from_tag) r->tag = from->tag;
    if (r->tag != from->tag) return false;
    const auto& set = static_cast<const SetReq&>(m);
    // Refused per attribute, the refused one gets its own error (accessDenied) and the
    // others are listed as they were asked for; none is applied (all or nothing).
    bool names = false;
    std::vector<Asn1Value> infos;
    Asn1Value item;
    const Asn1Value& list = set.mod_list;
    for (bool more = list && list.constructed() && list.first_component(item); more && item;
         more = list.next_component(item, item)) {
        Asn1Value c, id, value;
        long op = 0;
        if (!item.constructed() || !item.first_component(c)) continue;
        // An item is an optional [2] operator, the attribute identifier and an optional value.
        // Without the operator the first component is already the identifier, and op stays 0, the
        // default of replace.
        if (c.tag() == TAG_CONT(2)) {
            c.decode_int(op);
            if (!item.next_component(c, id)) continue;
        }
        if (!id) id = c;
        item.next_component(id, value);
        Oid oid;
        // The comparison is between the identifier's octets and r->attribute, so that field must
        // hold the same octets and not dotted text.
        bool refused = global_oid(id, oid) &&
                       std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(oid)),
                                   oid.size()) == r->attribute;
        Asn1Value info;
        if (refused) {
            names = true;
            info.start_construct(TAG_CONT(0), 0);
            info.add_component(enum_value(2));  // accessDenied
            // The operator is left out when it is the default, as the encoding of a default
            // allows.
            if (op > 0) info.add_component(int_value(op, TAG_CONT(2)));
            info.add_component(id);
            if (value) info.add_component(value);  // the value refused
        } else {
            info.start_construct(TAG_CONT(1), 0);
            info.add_component(id);
            if (value) info.add_component(value);
        }
        infos.push_back(info);
    }
    // An M-SET that does not touch the chosen attribute is served as usual.
    if (!names) return false;
    mis_info.print("mis: an M-SET from tag %ld refused (mis refuse-%s)\n", from->tag,
                   r->per_attribute ? "attr" : "set");
    if (!r->per_attribute) {
        auto* a = static_cast<AccessDenied*>(Message::new_message(MessType::AccessDenied));
        MessagePtr whole(a);
        if (a) {
            a->id = static_cast<int32_t>(set.id);
            a->oc = set.oc;
            a->oi = set.oi;
        }
        if (set.mode == CONFIRMED) from->deliver(std::move(whole));
        return true;
    }
    auto* d = static_cast<SetListErr*>(Message::new_message(MessType::SetListErr));
    MessagePtr p(d);
    if (d) {
        d->id = static_cast<int32_t>(set.id);
        d->oc = set.oc;
        d->oi = set.oi;
        d->set_info_list.start_construct(TAG_SET, 0);
        for (const Asn1Value& i : infos) d->set_info_list.add_component(i);
    }
    if (set.mode == CONFIRMED) from->deliver(std::move(p));
    return true;
}

// Takes the message and decides who answers it. Events, cancels and the queued-message count are
// settled before any routing; the rest are routed by object name. Later steps move m away, so what
// is needed afterwards, such as the id, is read first. An unconfirmed request gets no error reply
// on these paths.
void Server::handle_request(AppAssoc* from, MessagePtr m) {
    if (refuse_set(from, *m)) return;
    MessType t = m->type();
    long id = m->id;
    if (t == MessType::EventReq) {
        auto& e = static_cast<EventReq&>(*m);
        bool confirmed = e.mode == CONFIRMED;
        if (!event_ok(e)) {
            if (confirmed) from->deliver(relay_failure(id, 0, e.oc, e.oi));
            return;
        }
        // The sender is passed as the source, so it does not get its own event back.
        distribute(e, from);
        if (confirmed) {
            MessagePtr r(Message::new_message(MessType::EventRes));
            if (r) r->id = static_cast<int32_t>(id);
            from->deliver(std::move(r));
        }
        return;
    }
    if (t == MessType::CancelGetReq) {
        cancel_get(from, std::move(m));
        return;
    }
    auto& r = static_cast<ObjReqMess&>(*m);
    if (t == MessType::ActionReq && is_queued_count(static_cast<ActionReq&>(r).action_type)) {
        answer_queued_count(from, static_cast<ActionReq&>(r));
        return;
    }
    // The object: the instance, else (create) the superior, else the class.
    Asn1Value oi = r.oi;
    if (!oi && t == MessType::CreateReq) oi = static_cast<CreateReq&>(r).superior_oi;
    Name name;
    Target target;
    if (oi) {
        // A name that cannot be normalised is not routed and is answered below with NoSuchOI.
        if (normalise(oi, system, name) == NormalResult::ok) target = routes.route(name);
    } else if (t == MessType::CreateReq) {
        Oid c;
        const ClassDef* own = global_oid(r.oc, c) ? store.class_of(c) : nullptr;
        // A create without any name is placed by its class: one of the store's creatable classes
        // is served here, and others go to the ZUZ server. The test class counts as the store's
        // own only when the settings enable it.
        target.kind = own && own->creatable && (own->kind != ClassDef::test || settings.test_class)
                          ? Target::own
                          : Target::zuz;
    }
    if (target.kind == Target::none) {
        MessagePtr n(Message::new_message(MessType::NoSuchOI));
        if (n) {
            n->id = static_cast<int32_t>(id);
            static_cast<ResMess*>(n.get())->oc = r.oc;
            static_cast<ResMess*>(n.get())->oi = r.oi;
        }
        if (r.mode == CONFIRMED) from->deliver(std::move(n));
        return;
    }
    // Asked before serve_own, because that call gives the message away.
    if (target.kind == Target::own && serve_eds(from, m, name)) return;
    if (target.kind == Target::own) {
        serve_own(from, std::move(m), name);
        return;
    }
    // The repository's load and set actions change it: privileged associations only.
    if (t == MessType::ActionReq && !from->privileged &&
        changes_repository(static_cast<ActionReq&>(r).action_type)) {
        mis_info.print("mis: a repository change from tag %ld (user %s, not privileged) refused\n",
                       from->tag, from->login_user.c_str());
        auto* d = static_cast<AccessDenied*>(Message::new_message(MessType::AccessDenied));
        MessagePtr p(d);
        if (d) {
            d->id = static_cast<int32_t>(id);
            d->oc = r.oc ? r.oc : oid_value(TAG_CONT(0), kMetaMgrClass);
            d->oi = r.oi;
        }
        if (r.mode == CONFIRMED) from->deliver(std::move(p));
        return;
    }
    relay_for(target)->forward(from, std::move(m));
}

namespace {

Name fdn_table_name() {
    Name table;
    table.rdns.push_back(rdn(kFdnContainerAttr, text_value("CMIP")));
    return table;
}

// Whether a normal-form name is the FDN table or one of its entries.
bool in_fdn_table(const Name& n) {
    // Comparing the first RDN is enough, since the table's own name is a single RDN and its
    // entries lie below it. The encodings are compared, so the name must already be in normal
    // form.
    return !n.rooted && !n.rdns.empty() && ber(n.rdns[0]) == ber(fdn_table_name().rdns[0]);
}

// The agent's address: mpaAddressInfo [0] { host, port }, else agentAddressInfo
// "{,,,host:port}".
bool agent_target(const Object& e, Target& t) {
    // Cleared first, so nothing from an earlier use of t remains. If the mpa address is missing or
    // unusable, the text form below is tried.
    t = Target{};
    t.kind = Target::peer;
    if (const Asn1Value* mpa = e.get(Oid(kMpaAddressInfoAttr)); mpa && mpa->tag() == TAG_CONT(0)) {
        Asn1Value host, port;
        long n = 0;
        if (mpa->first_component(host) && value_text(host, t.host) && mpa->next_component(host, port) &&
            port.decode_int(n) && n > 0 && n <= 65535 && !t.host.empty()) {
            t.port = static_cast<unsigned short>(n);
            return true;
        }
    }
    std::string text;
    const Asn1Value* info = e.get(Oid(kAgentAddressInfoAttr));
    if (!info || !value_text(*info, text) || text.size() < 2 || text.front() != '{' || text.back() != '}')
        return false;
    std::string inner = text.substr(1, text.size() - 2);
    // What follows the last comma is host:port: "{,,,hostA:5555}" gives hostA and 5555. Without a
    // comma the whole inner text is used, so "{hostA:5555}" gives the same.
    std::string hp = inner.substr(inner.rfind(',') == std::string::npos ? 0 : inner.rfind(',') + 1);
    size_t colon = hp.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    long n = std::strtol(hp.c_str() + colon + 1, &end, 10);
    // This refuses trailing characters, as in "5555x", and an empty port, which strtol reads as 0.
    // A number too large for long comes back at the limit and fails the range test.
    if (!end || *end || n <= 0 || n > 65535) return false;
    t.host = hp.substr(0, colon);
    t.port = static_cast<unsigned short>(n);
    return true;
}

}  // namespace

// Drops the routes made from agent entries and builds them again from the store. It must run after
// each change to the table, which serve_own sees to. An entry that is locked or has no usable
// address contributes no routes, and one bad managed name does not stop the others.
void Server::refresh_agent_routes() {
    routes.clear_agent_routes();
    for (const Object* e : store.subordinates(fdn_table_name())) {
        if (e->cls->kind != ClassDef::fdn_entry) continue;
        const Asn1Value* state = e->get(Oid(kAdministrativeStateAttr));
        long s = -1;
        if (!state || !state->decode_enum(s) || s != 1) continue;  // unlocked only
        const Asn1Value* dns = e->get(Oid(kManagedDNsAttr));
        if (!dns || !dns->constructed()) continue;
        Target t;
        if (!agent_target(*e, t)) {
            mis_error.print("mis: agent entry %s has no usable address; its managed names are not routed\n",
                            store.name_text(e->name).c_str());
            continue;
        }
        Asn1Value dn;
        for (dns->first_component(dn); dn; dns->next_component(dn, dn)) {
            // A DistinguishedName is the RDN sequence of a [2] object instance.
            Asn1Value full, rdn_v;
            full.start_construct(TAG_CONT(2), 0);
            if (dn.constructed())
                for (dn.first_component(rdn_v); rdn_v; dn.next_component(rdn_v, rdn_v)) full.add_component(rdn_v);
            Name n;
            // A name with no RDNs is turned away as well, as it would not pick out any part of the
            // tree for the agent.
            if (normalise(full, system, n) != NormalResult::ok || n.rdns.empty()) {
                mis_error.print("mis: agent entry %s: a managed name is no object name below the system; ignored\n",
                                store.name_text(e->name).c_str());
                continue;
            }
            const std::string text = store.name_text(n);
            // The configured and built-in routes come first: a managed name that already leads to
            // this server, the ZUZ server or the repository cannot be taken over by an agent
            // entry.
            Target fixed = routes.route(n);
            if (fixed.kind == Target::own || fixed.kind == Target::zuz || fixed.kind == Target::mdr) {
                mis_error.print("mis: agent entry %s: managed name %s falls under the route to %s; ignored\n",
                                store.name_text(e->name).c_str(), text.c_str(), fixed.text().c_str());
                continue;
            }
            if (!routes.add_name(n, t, text, true))
                mis_error.print("mis: agent entry %s: managed name %s has an RDN of several values; ignored\n",
                                store.name_text(e->name).c_str(), text.c_str());
        }
    }
}

std::string Server::describe_fdn() const {
    std::string out;
    for (const Object* e : store.subordinates(fdn_table_name())) {
        const std::string name = store.name_text(e->name);
        out += "entry " + name + "\n";
        std::istringstream attrs(store.attributes(name));
        for (std::string line; std::getline(attrs, line);) out += "  " + line + "\n";
    }
    std::string r = routes.describe_agent_routes();
    out += r.empty() ? "no routes from agent entries\n" : r;
    return out;
}

// Serves a request from the first that takes it: the fixtures, then the name server for the names
// it owns, then the store. These fill `out`, and sending is done here: replies go first, so the
// requester has its answer before the events its request caused.
void Server::serve_own(AppAssoc* from, MessagePtr m, const Name& name) {
    Outcome out;
    Requester who{from->tag, from->privileged};
    bool confirmed = static_cast<ReqMess&>(*m).mode == CONFIRMED;
    if (fixtures.serve(*m, name, out)) {
    } else if (NameServer::owns(name))
        names.serve(*m, who, out);
    else {
        store.serve(*m, name, who, out);
        // The routes are rebuilt after any request other than a get on the table or an entry,
        // whether or not it succeeded.
        if (in_fdn_table(name) && m->type() != MessType::GetReq) refresh_agent_routes();
    }
    std::shared_ptr<bool> live = from->alive;
    if (confirmed)
        for (MessagePtr& r : out.replies) {
            if (!*live) break;
            from->deliver(std::move(r));
        }
    // The events go out even if the requester has gone meanwhile. No source is named, so the
    // requester can receive them too.
    for (MessagePtr& e : out.events)
        if (e) distribute(static_cast<EventReq&>(*e), nullptr);
}

void Server::cancel_get(AppAssoc* from, MessagePtr m) {
    auto& c = static_cast<CancelGetReq&>(*m);
    // `gets` leads from the application's own get identifier to the relay that carries it and the
    // identifier used towards the host.
    auto it = from->gets.find(c.get_id);
    if (it != from->gets.end()) {
        Relay* relay = it->second.first;
        // Both values are copied out before the call, because cancelling may change the map and
        // invalidate the iterator.
        long host_id = it->second.second;
        relay->cancel(from, c.get_id, host_id, c.id);
        return;
    }
    // Own scoped requests are answered in one go: nothing is left to cancel.
    auto* n = static_cast<NoSuchMessageId*>(Message::new_message(MessType::NoSuchMessageId));
    MessagePtr p(n);
    if (n) {
        n->id = c.id;
        n->get_id = c.get_id;
    }
    from->deliver(std::move(p));
}

// Sends an event to each accepted association that wants it, except the source. It first collects
// the values a discriminator can ask for, then decides for each association by its application
// object.
void Server::distribute(const EventReq& e, const AppAssoc* source) {
    Asn1Value time = e.event_time;
    // The event carries its time under a tag of its own; filters compare it as a GeneralizedTime.
    if (time) time.retag(TAG_GENTIME);
    // The event's fields, as the discriminators ask for them.
    std::vector<std::pair<Oid, Asn1Value>> info_attrs;
    Oid etype;
    if (global_oid(e.event_type, etype) && e.event_info && e.event_info.constructed()) {
        std::string t = oid_text(etype);
        Asn1Value c;
        try {
            if (t == kObjectCreation || t == kObjectDeletion) {
                // ObjectInfo: the attribute list
                for (bool more = e.event_info.first_component(c); more && c;
                     more = e.event_info.next_component(c, c))
                    if (c.tag() == TAG_SET) {
                        Asn1Value a, id, v;
                        for (bool am = c.first_component(a); am && a; am = c.next_component(a, a)) {
                            Oid o;
                            if (a.first_component(id) && global_oid(id, o) && a.next_component(id, v))
                                info_attrs.emplace_back(o, v);
                        }
                    }
            } else {
                // Change definitions: SET { SEQUENCE { id, [1] old?, [2] new } }
                for (bool more = e.event_info.first_component(c); more && c;
                     more = e.event_info.next_component(c, c))
                    if (c.tag() == TAG_SET) {
                        Asn1Value d, id, part;
                        for (bool dm = c.first_component(d); dm && d; dm = c.next_component(d, d)) {
                            Oid o;
                            if (!d.first_component(id) || !global_oid(id, o)) continue;
                            // The old value, when present, comes before the new one, so the parts
                            // are walked until [2] is met. That tag wraps the value, hence the
                            // step to its first component.
                            for (bool pm = d.next_component(id, part); pm && part;
                                 pm = d.next_component(part, part))
                                if (part.tag() == TAG_CONT(2)) {
                                    Asn1Value inner;
                                    if (part.first_component(inner)) info_attrs.emplace_back(o, inner);
                                }
                        }
                    }
            }
        } catch (ExceptionType* x) {
            // A badly formed event is still distributed, with the attributes gathered up to that
            // point.
            delete x;
        }
    }
    ValueOf value_of = [&](const Oid& id) -> Asn1Value {
        std::string t = oid_text(id);
        if (t == "2.9.3.2.7.60") return e.oc;
        if (t == "2.9.3.2.7.61") return e.oi;
        if (t == "2.9.3.2.7.14") return e.event_type;
        if (t == "2.9.3.2.7.13") return time;
        for (const auto& [k, v] : info_attrs)
            if (k == id) return v;
        // An empty value tells the filter that the event has no such attribute. If an attribute is
        // listed twice, the first value is the one found.
        return Asn1Value();
    };
    TypeOf type_of = [](const Oid& id, bool& is_set) { return known_attribute_type(id, is_set); };
    const bool access_event = is_access_control_event(e, system);
    // The AE titles the event distribution entries send this event to.
    const std::set<std::string> eds_takers = eds.size() ? eds.takers(value_of, type_of) : std::set<std::string>();
    std::vector<AppAssoc*> targets = assocs_;
    for (AppAssoc* a : targets) {
        if (a == source || a->state != 1) continue;
        const Object* o = store.application(a->tag);
        if (!o) continue;
        // Special events reach the applications that asked for their class, locked or
        // not, whatever their discriminator; so do the events of an entry whose
        // destination the application is.
        bool special = access_event && wants_special(*o, 0);
        if (!special && !eds_takers.empty() && eds_takers.count(aetitle_of(*a))) special = true;
        const Asn1Value* state = o->get(Oid(kAdministrativeStateAttr));
        long s = 0;
        // Only an unlocked application (state 1) goes on to the filter; a missing or undecodable
        // state counts as locked.
        if (!special && (!state || !state->decode_enum(s) || s != 1)) continue;
        const Asn1Value* disc = o->get(Oid(kDiscriminatorConstructAttr));
        FilterResult fr = special ? FR_TRUE : evaluate_filter(disc ? *disc : Asn1Value(), value_of, type_of);
        if (fr != FR_TRUE) {
            // A filter can also end without a verdict. The event is then withheld just as for
            // false, but counted, so that a discriminator that cannot be evaluated shows in the
            // counters.
            if (fr != FR_FALSE) ++counters.filter_failures;
            continue;
        }
        // Each receiver needs its own copy: deliver takes ownership, and send_now writes the
        // receiver's invoke identifier into the message.
        MessagePtr copy(e.dup());
        if (!copy) continue;
        auto* c = static_cast<EventReq*>(copy.get());
        // Sent unconfirmed even if the original was confirmed, because p_data_ind treats every
        // reply from an application as stray.
        c->mode = UNCONFIRMED;
        if (!c->event_time) c->event_time = time_now();
        a->deliver(std::move(copy));
    }
}

}  // namespace mis
