// Service access points: the abstract base and the in-process SAP pair.
#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"

namespace {

std::atomic<uint32_t> g_next_sap_addr{1};
// Handles of pending entries: never reused, so a stale handle can never name a newer
// entry of any SAP.
std::atomic<uintptr_t> g_next_handle{1};

// Guards the peer links of all in-process SAPs. Taken before any SAP's own lock.
VXMutex& link_lock() {
    static VXMutex* m = new VXMutex(PTHREAD_MUTEX_RECURSIVE);
    return *m;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// MessageSAP

MessageSAP::MessageSAP() : addr_(g_next_sap_addr.fetch_add(1)), next_id_(1) {
    if (addr_ == 0) addr_ = g_next_sap_addr.fetch_add(1);
}

MessageSAP::~MessageSAP() {}

long MessageSAP::new_id() {
    VXMutexLock l(id_lock_);
    int32_t r = next_id_;
    next_id_ = next_id_ == 0x7FFFFFFF ? 1 : next_id_ + 1;
    return r;
}

// ---------------------------------------------------------------------------------------
// In-process SAP state

struct PendingEntry {
    uintptr_t handle = 0;
    int32_t id = 0;
    Callback cb;  // cleared by cancel_callback: replies are then dropped
    bool reply_now = false;
    bool final_queued = false;  // the last reply is in `replies`
    std::deque<Message*> replies;
};

class LocalSapState {
  public:
    explicit LocalSapState(KernelMessageSAP* s) : self(s), lock(PTHREAD_MUTEX_RECURSIVE) {}
    ~LocalSapState() {
        while (Message* m = requests.deq()) Message::delete_message(m);
        for (Message* m : orphans) Message::delete_message(m);
        for (auto& p : pending)
            for (Message* m : p.second->replies) Message::delete_message(m);
    }

    // What the sender must run once the link lock is released.
    struct RunNow {
        const Callback* request_cb = nullptr;  // this SAP's request callback
        Callback reply_cb;                     // an entry's reply callback
        uintptr_t handle = 0;
    };

    void accept_request(Message* m, RunNow& run);
    void accept_reply(Message* m, RunNow& run);

    PendingEntry* find_for_reply(int32_t id);
    void release(PendingEntry* e);

    static void posted_request(void* sap, void*);
    static void posted_reply(void* sap, void* handle);

    KernelMessageSAP* self;
    KernelMessageSAP* peer = nullptr;  // guarded by link_lock()
    VXMutex lock;
    MessageQueue requests;
    std::deque<Message*> orphans;
    std::unordered_map<uintptr_t, std::unique_ptr<PendingEntry>> pending;
    std::unordered_multimap<int32_t, PendingEntry*> by_id;
};

void LocalSapState::accept_request(Message* m, RunNow& run) {
    uint32_t flags = static_cast<ReqMess*>(m)->flags;
    bool first = (flags & ReqMess::DELIVER_FIRST) != 0;
    bool now = first || (flags & ReqMess::DELIVER_NOW) != 0;
    if (first)
        requests.prq(m);
    else
        requests.enq(m);
    if (!self->request_cb) return;
    if (now)
        run.request_cb = &self->request_cb;
    else
        post_callback(Callback(&LocalSapState::posted_request, self), nullptr);
}

PendingEntry* LocalSapState::find_for_reply(int32_t id) {
    PendingEntry* best = nullptr;
    auto range = by_id.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        PendingEntry* e = it->second;
        if (e->final_queued) continue;
        if (!best || e->handle < best->handle) best = e;  // the oldest open entry
    }
    return best;
}

void LocalSapState::release(PendingEntry* e) {
    auto range = by_id.equal_range(e->id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == e) {
            by_id.erase(it);
            break;
        }
    }
    for (Message* m : e->replies) Message::delete_message(m);
    pending.erase(e->handle);
}

void LocalSapState::accept_reply(Message* m, RunNow& run) {
    VXMutexLock l(lock);
    PendingEntry* e = find_for_reply(m->id);
    if (!e) {
        orphans.push_back(m);
        return;
    }
    bool last = !static_cast<ResMess*>(m)->linked;
    if (!e->cb) {  // cancelled: drop it
        Message::delete_message(m);
        if (last) release(e);
        return;
    }
    e->replies.push_back(m);
    if (last) e->final_queued = true;
    if (e->reply_now) {
        run.reply_cb = e->cb;
        run.handle = e->handle;
    } else {
        post_callback(Callback(&LocalSapState::posted_reply, self),
                      reinterpret_cast<void*>(e->handle));
    }
}

void LocalSapState::posted_request(void* sap, void*) {
    auto* s = static_cast<KernelMessageSAP*>(sap);
    Callback cb = s->request_cb;
    if (cb) cb.exec(s);
}

void LocalSapState::posted_reply(void* sap, void* handle) {
    auto* s = static_cast<KernelMessageSAP*>(sap);
    Callback cb;
    {
        VXMutexLock l(s->st_->lock);
        auto it = s->st_->pending.find(reinterpret_cast<uintptr_t>(handle));
        if (it == s->st_->pending.end()) return;
        cb = it->second->cb;
    }
    if (cb) cb.exec(handle);
}

// ---------------------------------------------------------------------------------------
// KernelMessageSAP

KernelMessageSAP::KernelMessageSAP() : st_(new LocalSapState(this)) {}

KernelMessageSAP::~KernelMessageSAP() {
    KernelMessageSAP* p = nullptr;
    {
        VXMutexLock l(link_lock());
        p = st_->peer;
        if (p) p->st_->peer = nullptr;
        st_->peer = nullptr;
    }
    // Nothing this SAP posted may run once it is gone.
    purge_callback_data(this);
    st_.reset();
    if (p) {
        try {
            p->detach_cb.exec(p);
        } catch (...) {
        }
    }
}

bool KernelMessageSAP::connected() const {
    VXMutexLock l(link_lock());
    return st_->peer != nullptr;
}

void KernelMessageSAP::link(KernelMessageSAP* a, KernelMessageSAP* b) {
    if (a && a == b) throw new InvalidX("A SAP cannot be its own peer");
    std::vector<KernelMessageSAP*> dropped;
    {
        VXMutexLock l(link_lock());
        for (KernelMessageSAP* s : {a, b}) {
            if (!s) continue;
            KernelMessageSAP* old = s->st_->peer;
            if (old && old != a && old != b) {
                old->st_->peer = nullptr;
                dropped.push_back(old);
            }
            s->st_->peer = nullptr;
        }
        if (a && b) {
            a->st_->peer = b;
            b->st_->peer = a;
        }
    }
    for (KernelMessageSAP* s : dropped) s->detach_cb.exec(s);
}

bool KernelMessageSAP::send(Message* m, long) {
    if (!m) return false;
    LocalSapState::RunNow run;
    KernelMessageSAP* p;
    {
        VXMutexLock l(link_lock());
        p = st_->peer;
        if (!p) throw new NoSuchX("The service access point has no peer");
        if (m->is_request())
            p->st_->accept_request(m, run);
        else
            p->st_->accept_reply(m, run);
    }
    if (run.request_cb) {
        Callback cb = *run.request_cb;
        cb.exec(p);
    }
    if (run.reply_cb) run.reply_cb.exec(reinterpret_cast<void*>(run.handle));
    return true;
}

bool KernelMessageSAP::send(Message* m, const Callback& reply_cb, long block) {
    if (!m) return false;
    if (!m->is_request())
        throw new InvalidX("Only a request can be sent with a reply callback, not a %s",
                           mess_type_text(static_cast<int>(m->type())));
    auto* r = static_cast<ReqMess*>(m);
    // An unconfirmed request gets no reply: an entry for it would never be released.
    if (r->mode == UNCONFIRMED) return send(m, block);
    uintptr_t h = g_next_handle.fetch_add(1);
    try {
        VXMutexLock l(st_->lock);
        auto e = std::make_unique<PendingEntry>();
        e->handle = h;
        e->id = m->id;
        e->cb = reply_cb;
        e->reply_now = (r->flags & ReqMess::REPLY_NOW) != 0;
        PendingEntry* ep = e.get();
        st_->pending.emplace(h, std::move(e));
        st_->by_id.emplace(ep->id, ep);
    } catch (const std::bad_alloc&) {
        VXMutexLock l(st_->lock);
        auto it = st_->pending.find(h);
        if (it != st_->pending.end()) st_->release(it->second.get());
        throw new ResourceLimX;
    }
    try {
        return send(m, block);
    } catch (...) {
        VXMutexLock l(st_->lock);
        auto it = st_->pending.find(h);
        if (it != st_->pending.end()) st_->release(it->second.get());
        throw;
    }
}

bool KernelMessageSAP::receive_request(Message*& m) {
    m = st_->requests.deq();
    return m != nullptr;
}

bool KernelMessageSAP::receive_response(ResponseHandle h, Message*& m) {
    m = nullptr;
    VXMutexLock l(st_->lock);
    if (!h.h) {
        if (st_->orphans.empty()) return false;
        m = st_->orphans.front();
        st_->orphans.pop_front();
        return true;
    }
    auto it = st_->pending.find(reinterpret_cast<uintptr_t>(h.h));
    if (it == st_->pending.end()) return false;
    PendingEntry* e = it->second.get();
    if (e->replies.empty()) return false;
    m = e->replies.front();
    e->replies.pop_front();
    if (e->replies.empty() && e->final_queued) st_->release(e);
    return true;
}

bool KernelMessageSAP::cancel_callback(long id) {
    VXMutexLock l(st_->lock);
    std::vector<PendingEntry*> hit;
    auto range = st_->by_id.equal_range(static_cast<int32_t>(id));
    for (auto it = range.first; it != range.second; ++it) hit.push_back(it->second);
    for (PendingEntry* e : hit) {
        if (e->final_queued) {
            st_->release(e);
            continue;
        }
        e->cb = Callback();
        for (Message* m : e->replies) Message::delete_message(m);
        e->replies.clear();
    }
    return !hit.empty();
}

bool KernelMessageSAP::cancel_callback(const Callback& cb) {
    VXMutexLock l(st_->lock);
    std::vector<PendingEntry*> hit;
    for (auto& p : st_->pending)
        if (p.second->cb && p.second->cb == cb) hit.push_back(p.second.get());
    for (PendingEntry* e : hit) {
        if (e->final_queued) {
            st_->release(e);
            continue;
        }
        e->cb = Callback();
        for (Message* m : e->replies) Message::delete_message(m);
        e->replies.clear();
    }
    return !hit.empty();
}

bool create_kern_sap_pair(MessageSAP** a, MessageSAP** b) {
    if (a) *a = nullptr;
    if (b) *b = nullptr;
    if (!a || !b) return false;
    std::unique_ptr<KernelMessageSAP> x(new (std::nothrow) KernelMessageSAP);
    std::unique_ptr<KernelMessageSAP> y(new (std::nothrow) KernelMessageSAP);
    if (!x || !y) return false;
    KernelMessageSAP::link(x.get(), y.get());
    *a = x.release();
    *b = y.release();
    return true;
}

// ---------------------------------------------------------------------------------------
// ApplMessageSAP

void ApplMessageSAP::set_peer(ApplMessageSAP* peer) {
    link(this, peer);
}
