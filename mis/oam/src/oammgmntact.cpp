// Manager request activities: replies back to the access point, cancel-get and detach.
#include <algorithm>
#include <deque>
#include <new>
#include <unordered_map>
#include <vector>

#include "Mpa.h"
#include "mis/OamAp.h"
#include "mis/OamMgmntAct.h"
#include "mis/OamMoi.h"
#include "mis/PxactDurable.h"
#include "mis/mis_cat.h"
#include "pmi/PMIException.h"
#include "pmi/Recycled.h"

struct OamMgmntSap;

class OamMgmntActRef : public RecycledBlocks {
  public:
    OamMgmntActivity* act = nullptr;
    OamMgmntSap* sap = nullptr;
};

struct OamMgmntSap {
    std::vector<OamMgmntActRef*, RecyclingAllocator<OamMgmntActRef*>> refs;  // creation order
    uint32_t addr = 0;
};

namespace {

// The records by address; the table owns them (a node's record stays where it is).
RecyclingMap<uint32_t, OamMgmntSap>& sap_table() {
    static auto* t = new RecyclingMap<uint32_t, OamMgmntSap>();
    return *t;
}

OamMgmntSap* find_sap(uint32_t addr) {
    auto it = sap_table().find(addr);
    return it == sap_table().end() ? nullptr : &it->second;
}

}  // namespace

const PstatTmpl kOamMgmntTmpl[] = {
    {"t_xact", "Total transactions", OM_T_XACT},
    {"t_ref", "Total activity refs", OM_T_REF},
    {"t_sap", "Total saps", OM_T_SAP},
    {"a_xact", "Active transactions", OM_A_XACT},
    {"a_ref", "Active activity refs", OM_A_REF},
    {"a_sap", "Active saps", OM_A_SAP},
    {"c_detach", "Calls to detach()", OM_C_DETACH},
    {"c_cancel", "Calls to cancel()", OM_C_CANCEL},
    {"det_notfound", "Detach not found", OM_DET_NOTFOUND},
    {"can_notfound", "Cancel not found", OM_CAN_NOTFOUND},
    {"can_miss", "Cancel missed", OM_CAN_MISS},
    {"can_rsrcerr", "Cancel resource error", OM_CAN_RSRCERR},
};
static_assert(sizeof kOamMgmntTmpl / sizeof kOamMgmntTmpl[0] == OM_NCOUNTERS);

Pstatistic& oam_mgmnt_stats() {
    static auto* s = new Pstatistic("OamMgmntStats", "OAM Management Statistics", kOamMgmntTmpl,
                                    OM_NCOUNTERS);
    return *s;
}

size_t OamMgmntActivity::sap_records() {
    return sap_table().size();
}

OamMgmntActivity::OamMgmntActivity(Message* req, MessageSAP& s) : OamActivity(req), sap(&s) {
    Pstatistic& st = oam_mgmnt_stats();
    ++st.counter(OM_T_XACT);
    ++st.counter(OM_A_XACT);
    oamxact_count(OX_A_MGMNTACT);
    oamxact_count(OX_T_MGMNTACT);
    OamMgmntSap* rec = find_sap(s.addr());
    if (!rec) {
        try {
            rec = &sap_table()[s.addr()];
        } catch (const std::bad_alloc&) {
            pobj_raise(new ResourceLimX());
            return;
        }
        rec->addr = s.addr();
        ++st.counter(OM_T_SAP);
        ++st.counter(OM_A_SAP);
    }
    ref = new (std::nothrow) OamMgmntActRef();
    if (!ref) {
        if (rec->refs.empty()) {
            sap_table().erase(rec->addr);
            --st.counter(OM_A_SAP);
        }
        pobj_raise(new ResourceLimX());
        return;
    }
    ref->act = this;
    ref->sap = rec;
    rec->refs.push_back(ref);
    ++st.counter(OM_T_REF);
    ++st.counter(OM_A_REF);
}

OamMgmntActivity::~OamMgmntActivity() {
    for (const Callback& w : output_waits_) mpa_forget_output_waiter(w);
    Pstatistic& st = oam_mgmnt_stats();
    if (ref) {
        OamMgmntSap* rec = ref->sap;
        std::erase(rec->refs, ref);
        delete ref;
        ref = nullptr;
        --st.counter(OM_A_REF);
        if (rec->refs.empty()) {
            sap_table().erase(rec->addr);
            --st.counter(OM_A_SAP);
        }
    }
    --st.counter(OM_A_XACT);
    oamxact_down(OX_A_MGMNTACT);
}

namespace {

bool send_reply(MessageSAP& sap, Message* reply) {
    try {
        return sap.send(reply, 0x7fffffff);
    } catch (ExceptionType* e) {
        // The peer went away: a failed send, like any other.
        delete e;
        return false;
    }
}

// Replies made while commits before them wait for their sync, in the order made: each
// leaves once every commit made before it is durable, so that no manager hears of a
// change a crash could still take back, and replies keep their order.
struct HeldReply {
    MessageSAP* sap;
    Message* reply;
    uint64_t after;  // the newest commit when it was made
};

std::deque<HeldReply>& held_replies() {
    static auto* q = new std::deque<HeldReply>();
    return *q;
}

void release_replies() {
    auto& q = held_replies();
    while (!q.empty() && pxact_durable::covered(q.front().after)) {
        HeldReply h = q.front();
        q.pop_front();
        if (!send_reply(*h.sap, h.reply)) {
            oam_error.print("%s", vx_mis_cat_text(362));
            Message::delete_message(h.reply);
        }
    }
}

const bool releasing = (pxact_durable::add_listener(&release_replies), true);

}  // namespace

void OamMgmntActivity::process(Message* reply) {
    (void)releasing;
    if (!reply) return;
    if (!attached) {
        Message::delete_message(reply);
        return;
    }
    oam_reply_header(reply, request);
    if (!reply->is_request() && !static_cast<ResMess*>(reply)->linked) answered = true;
    bool action = request && (request->type() == MessType::ActionReq ||
                              request->type() == MessType::ActionRes);
    oam_msg_printer(action ? actmsg_debug : oammsg_debug, reply, "sent by OAM");
    print_concise_msg_info(concise_debug, reply, "OUT");
    if (!held_replies().empty() || !pxact_durable::covered(pxact_durable::last())) {
        held_replies().push_back(HeldReply{sap, reply, pxact_durable::last()});
        return;
    }
    bool sent = send_reply(*sap, reply);
    if (!sent) {
        oam_error.print("%s", vx_mis_cat_text(362));
        Message::delete_message(reply);
        fatal();
    }
}

bool OamMgmntActivity::output_held(const Callback& resume) {
    if (!attached || !request || !mpa_output_held(request->src, resume)) return false;
    if (std::find(output_waits_.begin(), output_waits_.end(), resume) == output_waits_.end())
        output_waits_.push_back(resume);
    return true;
}

void OamMgmntActivity::detach(MessageSAP& s) {
    Pstatistic& st = oam_mgmnt_stats();
    ++st.counter(OM_C_DETACH);
    // Replies still held for that access point go with it.
    auto& held = held_replies();
    for (auto it = held.begin(); it != held.end();) {
        if (it->sap != &s) {
            ++it;
            continue;
        }
        Message::delete_message(it->reply);
        it = held.erase(it);
    }
    OamMgmntSap* rec = find_sap(s.addr());
    if (!rec) {
        ++st.counter(OM_DET_NOTFOUND);
        return;
    }
    // fatal() may end an activity and so shorten the list: walk a copy, re-checking
    // that each activity is still registered.
    std::vector<OamMgmntActivity*> acts;
    for (OamMgmntActRef* r : rec->refs) acts.push_back(r->act);
    for (OamMgmntActivity* a : acts) {
        OamMgmntSap* now = find_sap(s.addr());
        if (!now) break;
        bool live = false;
        for (OamMgmntActRef* r : now->refs) live = live || r->act == a;
        if (!live) continue;
        a->attached = 0;
        a->fatal();
    }
}

bool OamMgmntActivity::cancel(long msgid, bool (*match)(OamActivity*, OamActivity*),
                              const Callback& cont) {
    Pstatistic& st = oam_mgmnt_stats();
    ++st.counter(OM_C_CANCEL);
    oamxact_count(OX_AX_CANCEL);
    OamMgmntSap* rec = find_sap(sap->addr());
    CheckData check;
    check.status = 2;
    if (!rec) {
        auto* m = Message::new_message(MessType::NoSuchMessageId);
        // The identifier it complains about is the cancelled get's.
        if (m) static_cast<ResMess*>(m)->get_id = static_cast<int32_t>(msgid);
        ++st.counter(OM_CAN_NOTFOUND);
        check.status = 3;
        check.message = m;
        cont.exec(&check);
        return true;
    }
    std::vector<OamMgmntActivity*> hits;
    for (OamMgmntActRef* r : rec->refs) {
        OamMgmntActivity* a = r->act;
        // A get whose answer has been made is over for its manager, though its activity
        // has not gone yet: cancelling it would answer it a second time.
        if (a->request && a->request->id == msgid && !a->answered && (!match || match(this, a)))
            hits.push_back(a);
    }
    for (OamMgmntActivity* a : hits) {
        Message* m = Message::new_message(MessType::OpCancelled);
        if (!m) {
            ++st.counter(OM_CAN_RSRCERR);
            continue;
        }
        a->process(m);
        a->attached = 0;
        a->fatal();
    }
    cont.exec(&check);
    return true;
}
