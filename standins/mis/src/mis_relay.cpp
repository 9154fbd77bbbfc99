// The relay of requests to an object server: one association per address, its in-flight
// table and the answers to the failures it sees.
#include "mis_relay.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "ace/ACE.h"
#include "ace/RelaySecret.h"
#include "mis_server.h"
#include "pmi/Acse.h"
#include "pmi/CmipAssociation.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Timer.h"

namespace mis {

extern Debug mis_info;

namespace {

// An action type as the relay counts it: the global form's OID dotted, anything else as
// the value's octets in hex.
std::string action_type_text(const Asn1Value& type) {
    Oid oid;
    char text[256] = "";
    try {
        if (type && !type.constructed() && type.tag() == TAG_CONT(2) && type.decode_oid(oid) &&
            oid.format(text, sizeof text))
            return text;
    } catch (ExceptionType* e) {
        delete e;
    }
    std::string out = "x";
    try {
        DataUnit octets = type;
        char h[3];
        for (unsigned long i = 0; i < octets.size() && i < 64; ++i) {
            std::snprintf(h, sizeof h, "%02x", octets[i]);
            out += h;
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    return out;
}

}  // namespace

// What the relay association hands up: replies and the peer's event reports go to the
// relay; the peer's confirmed requests are refused (the association answers them).
class RelaySap : public MessageSAP {
  public:
    explicit RelaySap(Relay& r) : relay_(r) {}
    using MessageSAP::send;
    bool send(Message* m, long) override {
        relay_.on_message(MessagePtr(m));
        return true;
    }
    bool send(Message*, const Callback&, long) override { return false; }
    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle, Message*&) override { return false; }
    void cancel_callback(long) override {}
    void cancel_callback(const Callback&) override {}

  private:
    Relay& relay_;
};

class RelayAssoc : public CmipAssociation {
  public:
    RelayAssoc(A_SAP* s, ConnectionCommon* c) : CmipAssociation(s, c) {}
    ~RelayAssoc() override {
        // What waits is answered first (to the relay, through the SAP), then the relay
        // forgets the association.
        purge_messages();
        if (relay) relay->on_lost();
    }
    MessageSAP* upper_sap() const override { return sap_for_relay; }
    void stray_reply(const Message&) override {
        if (relay) ++relay->stray;
        if (Server::instance) ++Server::instance->counters.stray_replies;
    }
    bool a_associate_cnf(const Asn1Value&, const Asn1Value&, const Asn1Value&, long, long,
                         unsigned long, const Asn1Value&, A_AssocResult result,
                         A_AssocResultSource, A_AssocDiag, const DataUnit&, Asn1Value&, P_Result,
                         s_qos&, unsigned long, unsigned short, long, bool, bool,
                         s_conn_id&) override {
        if (result != 0) {
            delete this;
            return true;
        }
        state = 1;
        if (relay && !relay->on_accepted(*this)) {
            // Nothing queued leaves: the requests are answered as unreachable.
            std::shared_ptr<bool> alive = alive_token();
            a_abort_req(Asn1Value());
            if (*alive) delete this;
            return true;
        }
        if (relay) relay->on_up();
        send_outgoing();
        return true;
    }
    bool a_associate_ind(const Asn1Value&, const Asn1Value&, const Asn1Value&, long, long,
                         const Asn1Value&, const Asn1Value&, long, long, unsigned long,
                         const Asn1Value&, const DataUnit&, const DataUnit&, Asn1Value&,
                         Asn1Value&, const Asn1Value&, s_qos&, unsigned long, P_Mode,
                         unsigned short, long, bool, bool, bool, s_conn_id&) override {
        return false;  // relays only call out
    }
    void released() override { post_callback(Callback(reap, this), nullptr); }
    bool a_release_cnf(A_RelResReason, unsigned long, const Asn1Value&, P_ReleaseResult) override {
        delete this;
        return true;
    }
    bool a_abort_ind(A_AssocResultSource, const Asn1Value&) override {
        delete this;
        return true;
    }
    bool a_p_abort_ind(P_ProvAbortReason) override {
        delete this;
        return true;
    }
    static void reap(void* a, void*) { delete static_cast<RelayAssoc*>(a); }

    Relay* relay = nullptr;
    MessageSAP* sap_for_relay = nullptr;
};

namespace {

class RelayASap : public A_SAP {
  public:
    explicit RelayASap(const DataUnit& paddr) : A_SAP(paddr) {}
    ACSE_Association* alloc_upper_half(ConnectionCommon* common) override {
        return new (std::nothrow) RelayAssoc(this, common);
    }
};

// The SAP of outgoing relay associations, under a selector no application calls.
RelayASap* relay_asap() {
    static RelayASap* s = [] {
        DataUnit out, p("vx_mis relay"), sel;
        make_up_paddr(out, p, sel, nullptr, nullptr);
        return new RelayASap(out);
    }();
    return s;
}

// The installation's relay secret (load_relay_secret).
RelaySecret& relay_secret() {
    static RelaySecret s;
    return s;
}

void age_cb(void* relay, void*) {
    static_cast<Relay*>(relay)->age();
}

}  // namespace

bool load_relay_secret(const std::string& path, std::string& why) {
    return relay_secret().load_or_make(path, why);
}

Relay::Relay(Server& srv, const Target& t, const std::string& host, unsigned short port)
    : srv_(srv), target_(t), host_(host), port_(port), sap_(std::make_unique<RelaySap>(*this)) {
    long timeout_ms = srv_.settings.relay_timeout_s * 1000;
    if (timeout_ms > 0) {
        long tick = std::clamp(timeout_ms / 4, 50L, 1000L);
        post_timer(Timer(tick, tick, age_cb, this));
    }
}

Relay::~Relay() {
    purge_timer_data(this);
    if (assoc_) {
        RelayAssoc* a = assoc_;
        a->relay = nullptr;
        assoc_ = nullptr;
        delete a;
    }
}

bool Relay::opening_held(long& wait_ms) const {
    if (last_attempt_.time_since_epoch().count() == 0) return false;
    auto next = last_attempt_ + std::chrono::seconds(1);
    auto now = std::chrono::steady_clock::now();
    if (now >= next) return false;
    wait_ms = std::max<long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count());
    return true;
}

bool Relay::open() {
    long wait_ms;
    if (opening_held(wait_ms)) return false;
    last_attempt_ = std::chrono::steady_clock::now();
    ever_up_ = false;
    DataUnit called;
    std::string text = "{,,," + host_ + ":" + std::to_string(port_) + "}";
    if (!create_paddr(text.c_str(), called)) return false;
    default_mode = 1;
    auto* a = static_cast<RelayAssoc*>(relay_asap()->new_connection(default_mode, nullptr));
    if (!a) return false;
    a->relay = this;
    a->sap_for_relay = sap_.get();
    // The requests relayed during one pass leave together.
    if (a->common) a->common->gather_output = 1;
    a->peer_addr = Address(Address::PRIM, 2, called.copy());
    // The ZUZ server believes the requester named by what comes over an association
    // whose two ends proved to each other that they hold the installation's secret
    // (RelaySecret.h); the AARQ carries the relay's fresh challenge, never the secret.
    // The secret in force is read again from the file, which a renewal rewrites in place;
    // the one the association opens under is kept until the AARE is checked.
    proof_id_ = 0;
    if (target_.kind == Target::zuz) {
        std::string why;
        if (relay_secret().reads_file() && !relay_secret().refresh(why))
            std::fprintf(stderr, "vx_mis: %s\n", why.c_str());
        opening_secret_ = relay_secret();
        if (!opening_secret_.challenge(nonce_, a->authentication)) {
            opening_secret_.clear();
            std::fprintf(stderr, "vx_mis: relay to %s (%s:%u) not opened: no relay secret to prove it with\n",
                         target_.text().c_str(), host_.c_str(), static_cast<unsigned>(port_));
            a->relay = nullptr;
            delete a;
            return false;
        }
    }
    assoc_ = a;
    std::shared_ptr<bool> alive = a->alive_token();
    bool ok = false;
    try {
        Asn1Value ui, acn, ctx, none;
        make_cmip_ui(ui, 0xE8);
        acn.encode_oid(TAG_OID, Oid("2.9.0.0.2"));
        a->init_context_def_list(ctx);
        a->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
        DataUnit calling;
        get_lpp_addr(calling);
        s_qos qos;
        s_conn_id cid;
        int fd = 0;
        ok = a->a_associate_req(acn, none, none, 0, 0, none, none, 0, 0, 0, ui, calling, called,
                                ctx, none, qos, 0, 2, 2, 0, false, false, false, cid, fd);
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    // A provider that cannot even start the connection confirms the refusal at once.
    if (!*alive) return assoc_ != nullptr;
    if (!ok) {
        a->relay = nullptr;
        assoc_ = nullptr;
        delete a;
        return false;
    }
    mis_info.print("mis: relay to %s (%s) opening\n", target_.text().c_str(), text.c_str());
    return true;
}

void Relay::forward(AppAssoc* from, MessagePtr m) {
    auto& r = static_cast<ReqMess&>(*m);
    bool confirmed = r.mode == CONFIRMED;
    Asn1Value oc, oi;
    if (m->type() != MessType::CancelGetReq) {
        oc = static_cast<ObjReqMess&>(r).oc;
        oi = static_cast<ObjReqMess&>(r).oi;
    }
    long app_id = m->id;
    if (!assoc_) {
        // An attempt failed less than a second ago (while the server was starting, say):
        // the request waits for the next one instead of failing without one of its own.
        long wait_ms;
        if (opening_held(wait_ms)) {
            wait_for_opening(from, std::move(m), wait_ms);
            return;
        }
        if (!open()) {
            if (confirmed) from->deliver(relay_failure(app_id, kRelayUnreachable, oc, oi));
            return;
        }
    }
    if (confirmed && per_tag_[from->tag] >= kMaxInFlight) {
        MessagePtr r(Message::new_message(MessType::ResourceLimit));
        if (r) r->id = static_cast<int32_t>(app_id);
        from->deliver(std::move(r));
        return;
    }
    long h = next_id_++;
    if (confirmed) {
        ++per_tag_[from->tag];
        Entry e;
        e.app = from;
        e.tag = from->tag;
        e.app_id = app_id;
        e.type = m->type();
        e.oc = oc;
        e.oi = oi;
        e.last = std::chrono::steady_clock::now();
        inflight_[h] = e;
        if (m->type() == MessType::GetReq) from->gets[app_id] = {this, h};
    }
    if (m->type() == MessType::ActionReq) {
        std::string type = action_type_text(static_cast<const ActionReq&>(*m).action_type);
        if (!actions_.count(type) && actions_.size() >= kMaxCountedActions) type = "other";
        ++actions_[type];
    }
    m->id = static_cast<int32_t>(h);
    m->dst = assoc_->peer_addr;
    // Who asked: the association's authenticated user and application type, in place of
    // whatever the application wrote into the access-control field.
    if (m->basetype() == MB_SCOPED_REQ)
        static_cast<ScopedReqMess&>(*m).access = ace_requester_value(from->login_user, from->application);
    else if (m->type() == MessType::CreateReq)
        static_cast<CreateReq&>(*m).access = ace_requester_value(from->login_user, from->application);
    assoc_->send_request(std::move(m));
}

void Relay::refuse(AppAssoc* from, const Message& m) {
    auto& r = static_cast<const ReqMess&>(m);
    if (r.mode != CONFIRMED) return;
    Asn1Value oc, oi;
    if (m.type() != MessType::CancelGetReq) {
        oc = static_cast<const ObjReqMess&>(r).oc;
        oi = static_cast<const ObjReqMess&>(r).oi;
    }
    from->deliver(relay_failure(m.id, kRelayUnreachable, oc, oi));
}

void Relay::wait_for_opening(AppAssoc* from, MessagePtr m, long wait_ms) {
    // As many wait as may be in flight for one application.
    long mine = 0;
    for (const Waiting& w : waiting_) mine += w.tag == from->tag;
    if (mine >= kMaxInFlight) {
        refuse(from, *m);
        return;
    }
    waiting_.push_back({from->tag, std::move(m)});
    if (!retry_posted_) {
        retry_posted_ = true;
        post_timer(Timer(wait_ms, 0, &Relay::retry_cb, this));
    }
}

void Relay::retry_cb(void* relay, void*) {
    static_cast<Relay*>(relay)->retry_waiting();
}

void Relay::retry_waiting() {
    retry_posted_ = false;
    long wait_ms;
    if (!assoc_ && opening_held(wait_ms)) {
        // The timer ran a moment early: the attempt is not allowed yet.
        retry_posted_ = true;
        post_timer(Timer(wait_ms, 0, &Relay::retry_cb, this));
        return;
    }
    std::vector<Waiting> all;
    all.swap(waiting_);
    bool up = assoc_ || open();
    for (Waiting& w : all) {
        AppAssoc* a = srv_.find_assoc(w.tag);
        if (!a) continue;  // its application went meanwhile
        if (up)
            forward(a, std::move(w.m));
        else
            refuse(a, *w.m);
    }
}

void Relay::cancel(AppAssoc* from, long app_get_id, long host_get_id, long cancel_id) {
    if (!assoc_) {
        auto* n = static_cast<NoSuchMessageId*>(Message::new_message(MessType::NoSuchMessageId));
        MessagePtr p(n);
        if (n) {
            n->id = static_cast<int32_t>(cancel_id);
            n->get_id = static_cast<int32_t>(app_get_id);
        }
        from->deliver(std::move(p));
        return;
    }
    long h = next_id_++;
    ++per_tag_[from->tag];
    Entry e;
    e.app = from;
    e.tag = from->tag;
    e.app_id = cancel_id;
    e.type = MessType::CancelGetReq;
    e.get_host_id = app_get_id;
    e.last = std::chrono::steady_clock::now();
    inflight_[h] = e;
    auto* c = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
    MessagePtr m(c);
    if (!c) return;
    c->id = static_cast<int32_t>(h);
    c->mode = CONFIRMED;
    c->get_id = static_cast<int32_t>(host_get_id);
    c->dst = assoc_->peer_addr;
    assoc_->send_request(std::move(m));
}

void Relay::drop(std::unordered_map<long, Entry>::iterator it) {
    auto n = per_tag_.find(it->second.tag);
    if (n != per_tag_.end() && --n->second <= 0) per_tag_.erase(n);
    inflight_.erase(it);
}

void Relay::forget(AppAssoc* from) {
    std::erase_if(waiting_, [&](const Waiting& w) { return w.tag == from->tag; });
    for (auto it = inflight_.begin(); it != inflight_.end();) {
        auto next = std::next(it);
        if (it->second.tag == from->tag) drop(it);
        it = next;
    }
}

void Relay::answer(const Entry& e, long code) {
    AppAssoc* a = srv_.find_assoc(e.tag);
    if (!a) return;
    if (e.type == MessType::GetReq) a->gets.erase(e.app_id);
    a->deliver(relay_failure(e.app_id, code, e.oc, e.oi));
}

void Relay::on_message(MessagePtr m) {
    if (!m) return;
    if (m->is_request()) {
        // The peer's event reports (the repository's document-load notification).
        if (m->type() == MessType::EventReq) srv_.distribute(static_cast<EventReq&>(*m), nullptr);
        return;
    }
    if (proof_id_ != 0 && m->id == proof_id_) {
        proof_id_ = 0;
        if (m->type() != MessType::ActionRes)
            std::fprintf(stderr, "vx_mis: relay to %s (%s:%u): the server did not take the relay's proof\n",
                         target_.text().c_str(), host_.c_str(), static_cast<unsigned>(port_));
        return;
    }
    auto it = inflight_.find(m->id);
    if (it == inflight_.end()) {
        ++stray;
        ++srv_.counters.stray_replies;
        return;
    }
    Entry e = it->second;
    MessType t = m->type();
    if (t == MessType::AssocReleased || t == MessType::TimedOut || t == MessType::DestUnreach) {
        // Answers of the association itself: the request never got its reply.
        drop(it);
        answer(e, ever_up_ ? kRelayAssociationLost : kRelayUnreachable);
        return;
    }
    AppAssoc* a = srv_.find_assoc(e.tag);
    auto* r = static_cast<ResMess*>(m.get());
    bool final_reply = !r->linked;
    if (final_reply)
        drop(it);
    else
        it->second.last = std::chrono::steady_clock::now();
    if (!a) {
        ++stray;
        ++srv_.counters.stray_replies;
        return;
    }
    if (final_reply && e.type == MessType::GetReq) a->gets.erase(e.app_id);
    m->id = static_cast<int32_t>(e.app_id);
    if (e.type == MessType::CancelGetReq) r->get_id = static_cast<int32_t>(e.get_host_id);
    m->src = Address();
    m->dst = Address();
    a->deliver(std::move(m));
}

bool Relay::on_accepted(RelayAssoc& a) {
    if (target_.kind != Target::zuz) return true;
    Asn1Value answer = a.responding_authentication, confirm;
    a.responding_authentication = Asn1Value();
    // The server proves itself under the secret the file holds when it reads the AARQ. A
    // renewal between the AARQ and the AARE leaves it proving under the secret the
    // association opened under: that one is taken for this association alone.
    std::string why;
    if (relay_secret().reads_file() && !relay_secret().refresh(why)) std::fprintf(stderr, "vx_mis: %s\n", why.c_str());
    bool proven = RelaySecret::check_answer_across(relay_secret(), opening_secret_, nonce_, answer, port_, confirm);
    nonce_.fill(0);
    opening_secret_.clear();
    if (!proven) {
        // Once per attempt (attempts are a second apart); the address, never a value.
        std::fprintf(stderr,
                     "vx_mis: relay to %s (%s:%u) refused: the server there did not prove itself; nothing is relayed to it\n",
                     target_.text().c_str(), host_.c_str(), static_cast<unsigned>(port_));
        return false;
    }
    auto* act = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    MessagePtr m(act);
    if (!act) return false;
    act->mode = CONFIRMED;
    act->oc.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.13"));
    act->oi.start_construct(TAG_CONT(2), 0);  // the root: an empty distinguished name
    act->action_type.encode_oid(TAG_CONT(2), Oid(RelaySecret::kProofAction));
    act->action_info = confirm;
    proof_id_ = next_id_++;
    act->id = static_cast<int32_t>(proof_id_);
    act->dst = a.peer_addr;
    // The confirmation leaves first: what the server reads before it is not believed.
    std::vector<Message*> queued;
    while (Message* q = a.outgoing.deq()) queued.push_back(q);
    a.queue_request(std::move(m));
    for (Message* q : queued) a.outgoing.enq(q);
    return true;
}

void Relay::on_up() {
    ever_up_ = true;
    mis_info.print("mis: relay to %s up\n", target_.text().c_str());
}

void Relay::on_lost() {
    assoc_ = nullptr;
    fail_all(ever_up_ ? kRelayAssociationLost : kRelayUnreachable);
    mis_info.print("mis: relay to %s lost\n", target_.text().c_str());
}

void Relay::fail_all(long code) {
    std::unordered_map<long, Entry> all;
    all.swap(inflight_);
    per_tag_.clear();
    for (auto& [h, e] : all) answer(e, code);
}

void Relay::age() {
    long timeout_ms = srv_.settings.relay_timeout_s * 1000;
    if (timeout_ms <= 0) return;
    auto now = std::chrono::steady_clock::now();
    std::vector<Entry> expired;
    for (auto it = inflight_.begin(); it != inflight_.end();) {
        if (now - it->second.last >= std::chrono::milliseconds(timeout_ms)) {
            expired.push_back(it->second);
            auto next = std::next(it);
            drop(it);
            it = next;
        } else {
            ++it;
        }
    }
    for (const Entry& e : expired) {
        ++srv_.counters.relay_timeouts;
        answer(e, kRelayTimedOut);
    }
}

std::string Relay::describe_actions() const {
    std::string out;
    for (const auto& [type, count] : actions_) out += target_.text() + " " + type + " " + std::to_string(count) + "\n";
    return out;
}

std::string Relay::describe() const {
    return target_.text() + " " + host_ + ":" + std::to_string(port_) +
           (assoc_ ? (assoc_->state == 1 ? " up" : " opening") : " down") + " in-flight " +
           std::to_string(inflight_.size()) + " stray " + std::to_string(stray) + "\n";
}

}  // namespace mis
