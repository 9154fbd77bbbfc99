// The miniger-implementation class (nc_miniger.h): its attribute secretary, the engine's
// miniger built from its attributes, and its actions.
#include "nc_miniger.h"

#include "mis/CheckData.h"
#include "mis/OamLock.h"
#include "mis/OamNotif.h"
#include "mis/ObjMethMOI.h"
#include "mis/Pxact.h"
#include "mis/ServReq.h"
#include "mis/ZuzVxm.h"
#include "nc_frame.h"
#include "nc_log.h"
#include "pmi/PMIException.h"

namespace {

// Caches the attribute values of an instance, builds the engine's miniger from them and lets
// actions work on its requests. Reads and writes fill the cache, and a bit in bits_ marks a value
// as held; placement under the container, or a read that finds poll rate, definition and list all
// held, leads to build_and_restart. Later list changes come back through the store hook to
// update(). The two secretaries meet in the DoneMOI, where each puts itself on ncmoi_attach, so
// that command has to precede an action.
constexpr unsigned kPoll = 0x04, kInfo = 0x08, kList = 0x10, kOper = 0x20, kAdmin = 0x40,
                   kDefInst = 0x80;

Asn1Value event_type(const char* oid) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(6), Oid(oid));
    return v;
}

void free_reply(void*, void* reply) {
    Message::delete_message(static_cast<Message*>(reply));
}

// Nothing waits for the outcome of the delete: the callback only frees the reply message.
void send_delete(MinigerImplAttrSecty& s) {
    Asn1Value oc, none;
    oc.encode_oid(TAG_CONT(0), MinigerImplAttrSecty::its_oc_oid);
    int32_t id = 0;
    del_req(oc, s.moi().fdn(), MessScope(), none, none, MessSync(), Callback(&free_reply, nullptr),
            id, 0, false);
}

}  // namespace

Oid MinigerImplAttrSecty::its_oc_oid("1.3.6.1.4.1.32473.2.2.2.8.3.11");
Asn1Value MinigerImplAttrSecty::nc_requests_creation_event =
    event_type("1.3.6.1.4.1.32473.2.2.2.8.10.2");
Asn1Value MinigerImplAttrSecty::nc_requests_deletion_event =
    event_type("1.3.6.1.4.1.32473.2.2.2.8.10.3");
std::function<void(MinigerImplAttrSecty&)> MinigerImplAttrSecty::delete_self = &send_delete;

void NotifyIdAttrSecty::notify_enrolled(const Asn1Value&) {
    om_fail(new InvalidX);
}

MinigerImplAttrSecty::MinigerImplAttrSecty(ObjMethMOI& moi, const AttrSecty* above,
                                           const AttrSectyTmpl& tmpl)
    : NotifyIdAttrSecty(moi, above, tmpl) {
    DataUnit name("1.3.6.1.4.1.32473.2.2.2.8.3.11");
    set_name(name);
    // The list starts as an empty SET, so it is a proper value before one is read or written. The
    // hooks below capture this, which holds because requests_ belongs to this secretary.
    ril_.start_construct(TAG_SET, 0);
    MinigerRequests::Hooks h;
    h.store = [this](const Asn1Value& list) { return update(list); };
    h.event = [this](bool creation, const Asn1Value& st) { generate_requests_event(creation, st); };
    h.delete_self = [this] {
        if (delete_self) delete_self(*this);
    };
    requests_ = std::make_unique<MinigerRequests>(builder_, h);
}

MinigerImplAttrSecty::~MinigerImplAttrSecty() {
    // Takes the pointer out of the DoneMOI, so that a later action finds no attribute secretary
    // and answers 3 instead of reaching a destroyed one.
    if (auto* d = dynamic_cast<DoneMOI*>(&moi())) d->set_attr_secty(nullptr);
}

AttrSecty* MinigerImplAttrSecty::new_secty(ObjMethMOI& moi, const AttrSecty* above,
                                           const AttrSectyTmpl& tmpl) {
    return om_build_passing<MinigerImplAttrSecty>(moi, above, tmpl);
}

bool MinigerImplAttrSecty::call_moi(void* result, const Command& cmd, void* data) {
    return moi().invoke_moi(result, cmd, data);
}

bool MinigerImplAttrSecty::build_and_restart() {
    if (!builder_.create_miniger_impl(info_, poll_)) {
        // The builder's own reason is kept if it left one; ResourceLimX only makes sure that a
        // failed build has a current error.
        if (!nc_error_pending()) nc_leave(new ResourceLimX);
        return false;
    }
    // The stored requests run again once, by the first build that holds their list.
    if (bits_ & kList) {
        requests_->set_request_info_list(ril_);
        requests_->restart_mosis();
    }
    return true;
}

bool MinigerImplAttrSecty::invoke_secty(void*, const Command& cmd, void* data) {
    // Commands are told apart by address, not by content, so callers must pass these very objects.
    if (&cmd == &ncmoi_attach) {
        static_cast<DoneMOI*>(data)->set_attr_secty(this);
        return true;
    }
    if (&cmd != &ncmoi_register_parent) return false;
    return build_and_restart();
}

bool MinigerImplAttrSecty::fetch(const AttrSectyInfo& e, const Callback& done) {
    return subfetch(e, done);
}

bool MinigerImplAttrSecty::store(const AttrSectyInfo& e, const Callback& done) {
    return substore(e, done);
}

bool MinigerImplAttrSecty::write(const AttrSectyInfo& e, const Asn1Value& value) {
    switch (e.local) {
        case 1: return subwrite(e, value);
        case 2: bits_ |= kPoll; poll_ = value; return subwrite(e, value);
        case 3: info_ = value; return subwrite(e, value);
        case 4:
            // update() needs this entry to store the list when the requests change. It calls
            // subwrite directly, since this case answers true without storing anything once kList
            // is set.
            ril_info_ = &e;
            if (bits_ & kList) return true;  // the server's own list wins
            ril_ = value;
            bits_ |= kList;
            return subwrite(e, value);
        case 5: bits_ |= kOper; oper_ = value; return subwrite(e, value);
        case 6: bits_ |= kAdmin; admin_ = value; return subwrite(e, value);
        case 7: bits_ |= kDefInst; definst_ = value; return subwrite(e, value);
        default: return om_fail(new InvalidX);
    }
}

bool MinigerImplAttrSecty::read(const AttrSectyInfo& e, Asn1Value& value) {
    // The bit is set only after a successful read through, so a failed one is tried again by the
    // next read.
    auto cached = [&](unsigned bit, Asn1Value& cache) {
        if (bits_ & bit) {
            value = cache;
            return true;
        }
        if (!subread(e, value)) return false;
        cache = value;
        bits_ |= bit;
        return true;
    };
    bool ok;
    switch (e.local) {
        case 1: return subread(e, value);
        case 2: ok = cached(kPoll, poll_); break;
        case 3: ok = cached(kInfo, info_); break;
        case 4:
            ril_info_ = &e;
            if (bits_ & kList) {
                value = requests_->request_info_list();
                ok = true;
            } else {
                ok = cached(kList, ril_);
            }
            break;
        // A value read through is not cached here, unlike the others: until a write sets kOper,
        // each read asks below again.
        case 5: ok = (bits_ & kOper) ? (value = oper_, true) : subread(e, value); break;
        case 6: ok = cached(kAdmin, admin_); break;
        case 7: ok = cached(kDefInst, definst_); break;
        default: return om_fail(new InvalidX);
    }
    if (!ok) return false;
    // The three bits make 0x1c. With poll rate and definition held (0x0c), reading the list adds
    // 0x10, and that same read builds the miniger. If the build fails the read fails too, although
    // value is already filled in.
    if ((bits_ & (kPoll | kInfo | kList)) == (kPoll | kInfo | kList) && !builder_.built())
        return build_and_restart();
    return true;
}

// Does not build by itself: it reads attributes 2, 3 and 4 in turn, and the read that completes
// them does. Errors on the way are cleared, so the result tells only whether a miniger exists now.
bool MinigerImplAttrSecty::ensure_built() {
    if (builder_.built()) return true;
    const auto& entries = tmpl.super_dict;
    for (uint32_t local : {2u, 3u, 4u})
        for (uint32_t i = 0; i < entries.num_elems(); ++i)
            if (entries[i].local == local) {
                // The stored values are fetched (at once, from the page files), then read.
                struct Done {
                    // This object lives on the stack, so the callback has to run before fetch
                    // returns. The value is read only if it did run (seen) and brought no error
                    // (ok); the callback also frees the error object.
                    bool seen = false, ok = false;
                    static void cb(void* d, void* err) {
                        auto* x = static_cast<Done*>(d);
                        x->seen = true;
                        x->ok = err == nullptr;
                        delete static_cast<Operr*>(err);
                    }
                } done;
                Asn1Value v;
                PMIException frame;
                if (fetch(entries[i], Callback(&Done::cb, &done)) && done.seen && done.ok) (void)read(entries[i], v);
                frame.set(nullptr);
                break;
            }
    return builder_.built();
}

bool MinigerImplAttrSecty::update(const Asn1Value& list) {
    ril_ = list;
    bits_ |= kList;
    // The entry is known only after attribute 4 was read or written. Without it the list stays in
    // the cache and the caller is told that it was not stored.
    if (!ril_info_) return false;
    DataUnit xid;
    // An open transaction has a non-empty xid: the write then joins it and leaves ending it to
    // whoever began it. Otherwise one is started here, and it is ended even when the write failed.
    bool own = PxactTm::mgr().xid().size() == 0;
    if (own) {
        xid = PxactTm::mgr().ap_start();
        if (!xid.size()) return NC_FAILED("xid = PxactTm::mgr().ap_start()");
    }
    bool ok;
    {
        PMIException frame;
        ok = subwrite(*ril_info_, list) && store(*ril_info_, Callback());
        frame.set(nullptr);
    }
    if (own && !PxactTm::mgr().ap_end(xid)) ok = false;
    return ok;
}

// A report that fails does not disturb the requests: the failure is printed and the error cleared.
// Message 486 means that no notification could be made, 485 that it was made but not issued; in
// that case it is still ours and is deleted here.
void MinigerImplAttrSecty::generate_requests_event(bool creation, const Asn1Value& statuses) {
    PMIException frame;
    const Asn1Value& type = creation ? nc_requests_creation_event : nc_requests_deletion_event;
    Message* m = nullptr;
    try {
        m = OamNotif::make_notif(type, moi().fdn(), its_oc_oid, statuses);
    } catch (ExceptionType* e) {
        delete e;
        m = nullptr;
    }
    if (m && !issue_evr(m)) {
        Message::delete_message(m);
        nc_error(485);
    } else if (!m) {
        nc_error(486, frame.get() ? frame.get()->reason() : "");
    }
    frame.set(nullptr);
}

// ---- actions

MinigerActionSecty::MinigerActionSecty(ObjMethMOI& moi, const ActionSecty* above,
                                       const ActionSectyTmpl& tmpl)
    : ActionSecty(moi, above, tmpl) {}

bool MinigerActionSecty::invoke_secty(void*, const Command& cmd, void* data) {
    if (&cmd != &ncmoi_attach) return false;
    static_cast<DoneMOI*>(data)->set_action_secty(this);
    return true;
}

ActionSecty* MinigerActionSecty::new_secty(ObjMethMOI& moi, const ActionSecty* above,
                                           const ActionSectyTmpl& tmpl) {
    return om_build_passing<MinigerActionSecty>(moi, above, tmpl);
}

void MinigerActionSecty::check(const ActionSectyInfo& e, const ActionInfo*, const Asn1Value& arg,
                               const Callback& done) {
    // cd exists only during exec, so the receiver must take what it needs before returning.
    auto answer = [&](int status, const Asn1Value& reply) {
        CheckData cd;
        cd.status = status;
        cd.value = reply;
        done.exec(&cd);
    };
    auto* d = dynamic_cast<DoneMOI*>(&moi());
    auto* s = d ? dynamic_cast<MinigerImplAttrSecty*>(d->get_attr_secty()) : nullptr;
    PMIException frame;
    if (!s) {
        Asn1Value no;
        no.encode_boolean(TAG_BOOL, 0);
        answer(3, no);
    } else {
        (void)s->ensure_built();
        // The action runs even if the build failed, as the result of ensure_built is ignored. The
        // local index is passed on unchanged as the action number, so 0 creates requests and 1
        // deletes them.
        s->requests().action(static_cast<long>(e.local), arg, answer);
    }
    frame.set(nullptr);
}
