// The server's subscription to raw events and the start of its access control (zuz_seams.h).
#include "zuz_seams.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Mpa.h"
#include "ace/ACE.h"
#include "ace/RelaySecret.h"
#include "mis/ACSieve.h"
#include "mis/ZuzVxm.h"
#include "mis/mis_cat.h"
#include "pmi/AiClient.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/LogThrottle.h"
#include "pmi/DebugI18n.h"
#include "pmi/MessageSAP.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "pmi/Waiter.h"
#include "pmi/hi_d3.h"

extern DTErrorI18n zuz_error_msg;

const char* zuz_ac_filter_text = ac_filter_text;

namespace {

// The installation's relay secret, by which the management information server proves
// the associations it opens to the server.
RelaySecret relay_secret;

// While access control starts, the dispatch passes that its repository look-ups run leave
// the raw events queued: an event about the access-control objects that came then would
// pass the sieves before the access-control sieve is there, and the engine would never
// hear of the change. The connection that had events meanwhile is drained afterwards.
bool holding_raw = false;
MessageSAP* held_sap = nullptr;

// A reply to a request the server does not serve on its client connection.
void refuse(MessageSAP* sap, const Message& request) {
    MessagePtr r(Message::new_message(MessType::ProcessFailure));
    if (!r) return;
    r->id = request.id;
    r->src = request.dst;
    r->dst = request.src;
    try {
        if (sap->send(r.get(), MessageSAP::NO_BLOCK_LIMIT)) r.release();
    } catch (ExceptionType* e) {
        delete e;
    }
}

}  // namespace

void zuz_receive_raw_events(void* s, void*) {
    auto* sap = static_cast<MessageSAP*>(s);
    if (!sap) return;
    if (holding_raw) {
        held_sap = sap;
        return;
    }
    for (;;) {
        Message* m = nullptr;
        bool got = false;
        try {
            got = sap->receive_request(m);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!got || !m) return;
        bool confirmed = static_cast<ReqMess*>(m)->mode == CONFIRMED;
        if (m->type() != MessType::EventReq) {
            MessagePtr own(m);
            if (confirmed) refuse(sap, *m);
            continue;
        }
        long id = m->id;
        Address from = m->src, to = m->dst;
        {
            // The event record owns the report from here on.
            CurrentEvent ev(new CurrentEventData(m, nullptr));
            zuz_raw_event_cb(nullptr, ev.body());
        }
        if (!confirmed) continue;
        MessagePtr r(Message::new_message(MessType::EventRes));
        if (!r) continue;
        r->id = static_cast<int32_t>(id);
        r->src = to;
        r->dst = from;
        try {
            if (sap->send(r.get(), MessageSAP::NO_BLOCK_LIMIT)) r.release();
        } catch (ExceptionType* e) {
            delete e;
        }
    }
}

namespace {

bool sap_stays(MessageSAP*) {
    // The end of the connection ends the server (its detach callback).
    return false;
}

Asn1Value rdn(const char* attr, const Asn1Value& value) {
    Asn1Value set, ava, id;
    set.start_construct(TAG_SET, 0);
    ava.start_construct(TAG_SEQ, 0);
    id.encode_oid(TAG_OID, Oid(attr));
    ava.add_component(id);
    ava.add_component(value);
    set.add_component(ava);
    return set;
}

// localDistinguishedName { subsystemId "VX-MIS", vxApplicationID <tag> }
Asn1Value application_object(int tag) {
    Asn1Value name, system, number;
    const char* vx_mis = "VX-MIS";
    system.encode_octets(Asn1Tag(CLASS_UNIV, 25), reinterpret_cast<const unsigned char*>(vx_mis), 6);
    number.encode_int(TAG_INT, tag);
    name.start_construct(TAG_CONT(4), 0);
    name.add_component(rdn("2.9.3.5.7.11", system));
    name.add_component(rdn("1.3.6.1.4.1.32473.2.2.2.1.7.1", number));
    return name;
}

}  // namespace

bool zuz_subscribe_raw_events(MessageSAP* sap, std::string& why, double seconds) {
    if (!sap) {
        why = "no connection";
        return false;
    }
    sap->request_cb = Callback(&zuz_receive_raw_events, sap);
    int tag = 0;
    if (!get_assoc_tag(&tag) || tag <= 0) {
        why = "no association tag";
        return false;
    }
    return zuz_unlock_application(sap, tag, why, seconds);
}

bool zuz_unlock_application(MessageSAP* sap, int tag, std::string& why, double seconds) {
    auto* set = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    if (!set) {
        why = "no memory";
        return false;
    }
    set->mode = CONFIRMED;
    set->oc.encode_oid(TAG_CONT(0), Oid("2.9.3.4.3.42"));
    set->oi = application_object(tag);
    Asn1Value list, mod, id, unlocked;
    list.start_construct(TAG_CONT(12), 0);
    mod.start_construct(TAG_SEQ, 0);
    id.encode_oid(TAG_CONT(0), Oid("2.9.3.2.7.31"));
    unlocked.encode_enum(TAG_ENUM, 1);
    mod.add_component(id);
    mod.add_component(unlocked);
    list.add_component(mod);
    set->mod_list = list;
    PMIException scope;
    MessagePtr reply;
    try {
        reply = hi_d3_exchange(sap, set, seconds, &sap_stays, false);
    } catch (ExceptionType* e) {
        why = std::string(e->name()) + (e->reason() ? std::string(": ") + e->reason() : "");
        delete e;
        scope.set(nullptr);
        return false;
    }
    scope.set(nullptr);
    if (!reply) {
        why = "no answer to the unlocking of the application object";
        return false;
    }
    if (reply->type() != MessType::SetRes) {
        why = std::string("the unlocking of the application object answered ") +
              hi_msg_type_text(static_cast<int>(reply->type()));
        return false;
    }
    return true;
}

namespace {

std::string peer_text(const DataUnit& calling_paddr) {
    DataUnit psel, ssel;
    unsigned long ip = 0;
    unsigned short port = 0;
    bool has_ip = false, has_port = false;
    if (!parse_paddr(calling_paddr, psel, ssel, ip, has_ip, port, has_port) || !has_ip)
        return "an unknown address";
    const auto* b = reinterpret_cast<const unsigned char*>(&ip);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]) + (has_port ? ":" + std::to_string(port) : "");
}

// Any process may associate: what its associations make the server say is bounded.
LogThrottle unproven_log;

void report_unproven(const DataUnit& calling_paddr, const char* how) {
    unsigned long left_out = 0;
    if (!unproven_log.admit(left_out)) return;
    std::string more = left_out ? " (" + std::to_string(left_out) + " more left out)" : "";
    zuz_error_msg.print("vx_zuz: the association from %s %s the relay secret: its requests name no requester%s\n",
                        peer_text(calling_paddr).c_str(), how, more.c_str());
}

const MpaPeerProof relay_proof = {&zuz_relay_challenge, &zuz_relay_confirmed,
                                  RelaySecret::kProofAction};

// A secret file refused when read again: said at most once a second.
LogThrottle refused_file_log;

void report_refused_file(const std::string& why) {
    unsigned long left_out = 0;
    if (!refused_file_log.admit(left_out)) return;
    std::string more = left_out ? " (" + std::to_string(left_out) + " more left out)" : "";
    zuz_error_msg.print("vx_zuz: %s; no association proves itself%s\n", why.c_str(), more.c_str());
}

}  // namespace

void zuz_trust_relay_secret(const std::string& path) {
    std::string why;
    if (!relay_secret.load(path, why))
        zuz_error_msg.print("vx_zuz: %s; no association names its requester\n", why.c_str());
    mpa_set_peer_proof(&relay_proof);
}

bool zuz_relay_challenge(const Asn1Value& auth, const DataUnit& calling_paddr, Asn1Value& answer,
                         std::string& expect) {
    // The secret in force now: a renewal rewrites the file in place, and the descriptor
    // read at start still reads it after the server has become the database user.
    std::string why;
    if (auth && relay_secret.reads_file() && !relay_secret.refresh(why)) report_refused_file(why);
    RelaySecret::Digest d;
    if (!relay_secret.answer(auth, mpa_listen_port(), answer, d)) {
        report_unproven(calling_paddr, auth ? "does not prove" : "is without");
        return false;
    }
    expect.assign(reinterpret_cast<const char*>(d.data()), d.size());
    volatile unsigned char* v = d.data();
    for (size_t i = 0; i < d.size(); ++i) v[i] = 0;
    return true;
}

bool zuz_relay_confirmed(const std::string& expect, const Asn1Value& shown,
                         const DataUnit& calling_paddr) {
    RelaySecret::Digest d{};
    bool ok = expect.size() == d.size();
    if (ok) std::memcpy(d.data(), expect.data(), d.size());
    ok = ok && RelaySecret::confirms(d, shown);
    volatile unsigned char* v = d.data();
    for (size_t i = 0; i < d.size(); ++i) v[i] = 0;
    if (!ok) report_unproven(calling_paddr, "does not prove");
    return ok;
}

bool zuz_request_from_mis(const Message* request) {
    return mpa_request_proven(request);
}

namespace {

struct HoldRawEvents {
    HoldRawEvents() { holding_raw = true; }
    ~HoldRawEvents() {
        holding_raw = false;
        if (held_sap) post_callback(Callback(&zuz_receive_raw_events, held_sap), nullptr);
        held_sap = nullptr;
    }
};

}  // namespace

int zuz_start_access_control_engine() {
    HoldRawEvents hold;
    std::string why;
    if (!MisAccessControl::init(ace_error, &why)) {
        zuz_error_msg.print("%s\n", why.c_str());
        zuz_error_msg.print(127, vx_mis_cat_text(127));
        return 1;
    }
    AcStartStatus s = ac_start(zuz_error_msg, zuz_ac_filter_text);
    if (s.status) return s.status;
    MisAccessControl::SetRequesterTrust(&zuz_request_from_mis);
    return 0;
}
