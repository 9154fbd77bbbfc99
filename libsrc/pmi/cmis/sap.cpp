// Service access points: the abstract base and the in-process SAPs.
#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "pmi/CmipTrace.h"
#include "pmi/Debug.h"
#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"

Debug cmip_info("cmip_info", 0, stderr);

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

// Holds a SAP mutex for a scope in the thread-safe library. In the single-threaded
// library every sender, receiver and posted callback of a SAP runs on the scheduler's
// thread, so the guard takes nothing there: a send would otherwise pay for several
// uncontended locks.
class [[maybe_unused]] SapGuard {
  public:
#if VX_PMI_MT
    explicit SapGuard(VXMutex& m) : l_(m) {}
#else
    explicit SapGuard(VXMutex&) {}
#endif
    SapGuard(const SapGuard&) = delete;
    SapGuard& operator=(const SapGuard&) = delete;

#if VX_PMI_MT
  private:
    VXMutexLock l_;
#endif
};

}  // namespace

namespace sap_detail {

#if VX_PMI_MT
using RequestQueue = MessageQueue;
#else
// The requests a SAP holds for its user, in the order they are to be taken: a ring
// through the messages' own queue links, as a message queue makes, without the queue's
// lock, since only the scheduler's thread sends and takes them in this library.
class RequestQueue {
  public:
    RequestQueue() = default;
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    void enq(Message* m) {
        VX_ASSERT(m->next == nullptr && m->prev == nullptr);
        if (!head_) {
            m->next = m->prev = m;
            head_ = m;
            return;
        }
        QueueElem* tail = head_->prev;
        m->next = head_;
        m->prev = tail;
        tail->next = m;
        head_->prev = m;
    }
    void prq(Message* m) {
        enq(m);
        head_ = m;
    }
    Message* deq() {
        QueueElem* m = head_;
        if (!m) return nullptr;
        if (m->next == m) {
            head_ = nullptr;
        } else {
            m->prev->next = m->next;
            m->next->prev = m->prev;
            head_ = m->next;
        }
        m->next = m->prev = nullptr;
        return static_cast<Message*>(m);
    }

  private:
    QueueElem* head_ = nullptr;
};
#endif

}  // namespace sap_detail

// ---------------------------------------------------------------------------------------
// MessageSAP

MessageSAP::MessageSAP() : addr_(g_next_sap_addr.fetch_add(1)), next_id_(1) {
    if (addr_ == 0) addr_ = g_next_sap_addr.fetch_add(1);
}

MessageSAP::~MessageSAP() {}

long MessageSAP::new_id() {
    SapGuard l(id_lock_);
    int32_t r = next_id_;
    next_id_ = next_id_ == 0x7FFFFFFF ? 1 : next_id_ + 1;
    return r;
}

// ---------------------------------------------------------------------------------------
// In-process SAP state

struct PendingEntry {
    uintptr_t handle = 0;
    int32_t id = 0;
    Callback cb;  // cleared by cancel_callback: replies are then deleted
    uint32_t flags = 0;
    bool final_queued = false;  // the last reply is in `replies`
    std::deque<Message*> replies;
};

// What outlives a SAP for the callbacks it posted. Each posted callback carries this
// record; it finds the SAP here, or nothing once the SAP is deleted. The SAP and its
// posted callbacks share the record: the last of them frees it.
struct SapLife {
    explicit SapLife(KernelMessageSAP* s) : sap(s) {}
    VXMutex lock;
    KernelMessageSAP* sap;        // null once the SAP is deleted; guarded by lock
    std::atomic<long> posted{0};  // posted callbacks that have not run yet
};

class LocalSapState {
  public:
    LocalSapState(KernelMessageSAP* s, bool appl_)
        : self(s), appl(appl_), life(new SapLife(s)), lock(PTHREAD_MUTEX_RECURSIVE) {}
    ~LocalSapState() {
        while (Message* m = requests.deq()) Message::delete_message(m);
        for (auto& p : pending)
            for (Message* m : p.second.replies) Message::delete_message(m);
    }

    // What the sender runs once the locks are released.
    struct RunNow {
        Callback request_cb;
        KernelMessageSAP* request_arg = nullptr;
        Callback reply_cb;
        uintptr_t handle = 0;
    };

    void accept_request(Message* m, RunNow& run);
    void accept_reply(Message* m, RunNow& run);

    PendingEntry* find_for_reply(int32_t id);
    // A new entry under both keys; throws std::bad_alloc with nothing added.
    PendingEntry* add(uintptr_t handle, int32_t id, const Callback& cb, uint32_t flags);
    void release(PendingEntry* e);
    void cancel(PendingEntry* e);
    // Posts one of the trampolines below; false when that failed.
    bool post(CallbackFunc f, void* arg);

    static void posted_request(void* life, void*);
    static void posted_reply(void* life, void* handle);

    KernelMessageSAP* self;
    bool appl;
    SapLife* life;
    KernelMessageSAP* peer = nullptr;  // guarded by link_lock()
    VXMutex lock;                      // guards pending and by_id
    sap_detail::RequestQueue requests;
    std::unordered_map<uintptr_t, PendingEntry> pending;
    std::unordered_multimap<int32_t, PendingEntry*> by_id;
    // The nodes of released entries, kept for the next requests: a confirmed request
    // would otherwise allocate and free an entry, its reply queue and a node of each
    // table. Bounded, so that a burst of requests leaves no more than this behind.
    static constexpr size_t kSpareNodes = 16;
    std::vector<std::unordered_map<uintptr_t, PendingEntry>::node_type> spare_entries;
    std::vector<std::unordered_multimap<int32_t, PendingEntry*>::node_type> spare_ids;
};

PendingEntry* LocalSapState::add(uintptr_t handle, int32_t id, const Callback& cb,
                                 uint32_t flags) {
    if (spare_entries.capacity() < kSpareNodes) spare_entries.reserve(kSpareNodes);
    if (spare_ids.capacity() < kSpareNodes) spare_ids.reserve(kSpareNodes);
    PendingEntry* e;
    if (!spare_entries.empty()) {
        auto node = std::move(spare_entries.back());
        spare_entries.pop_back();
        node.key() = handle;
        e = &pending.insert(std::move(node)).position->second;
    } else {
        e = &pending.try_emplace(handle).first->second;
    }
    e->handle = handle;
    e->id = id;
    e->cb = cb;
    e->flags = flags;
    e->final_queued = false;
    try {
        if (!spare_ids.empty()) {
            auto node = std::move(spare_ids.back());
            spare_ids.pop_back();
            node.key() = id;
            node.mapped() = e;
            by_id.insert(std::move(node));
        } else {
            by_id.emplace(id, e);
        }
    } catch (...) {
        pending.erase(handle);
        throw;
    }
    return e;
}

bool LocalSapState::post(CallbackFunc f, void* arg) {
    life->posted.fetch_add(1);
    try {
        post_callback(Callback(f, life), arg);
        return true;
    } catch (ExceptionType* e) {
        delete e;
    } catch (const std::bad_alloc&) {
    }
    life->posted.fetch_sub(1);
    return false;
}

void LocalSapState::accept_request(Message* m, RunNow& run) {
    uint32_t flags = static_cast<ReqMess*>(m)->flags;
    uint32_t at_once = ReqMess::DELIVER_NOW | ReqMess::DELIVER_FIRST;
    if (appl) at_once |= ReqMess::REPLY_NOW;
    if (flags & ReqMess::DELIVER_FIRST)
        requests.prq(m);
    else
        requests.enq(m);
    Callback cb = self->request_cb;
    if (!cb) return;
    if ((flags & at_once) || !post(&LocalSapState::posted_request, nullptr)) {
        run.request_cb = cb;
        run.request_arg = self;
    }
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
            auto node = by_id.extract(it);
            if (spare_ids.size() < spare_ids.capacity()) spare_ids.push_back(std::move(node));
            break;
        }
    }
    for (Message* m : e->replies) Message::delete_message(m);
    uintptr_t handle = e->handle;
    auto node = pending.extract(handle);
    if (node.empty()) return;
    node.mapped().replies.clear();
    node.mapped().cb = Callback();
    if (spare_entries.size() < spare_entries.capacity()) spare_entries.push_back(std::move(node));
}

// Forgets the callback of an entry and its queued replies; an entry whose final reply
// has already arrived is released.
void LocalSapState::cancel(PendingEntry* e) {
    if (e->final_queued) {
        release(e);
        return;
    }
    e->cb = Callback();
    for (Message* m : e->replies) Message::delete_message(m);
    e->replies.clear();
}

void LocalSapState::accept_reply(Message* m, RunNow& run) {
    SapGuard l(lock);
    PendingEntry* e = find_for_reply(m->id);
    if (!e) {
        if (cmip_info.is_on())
            cmip_info.print("%s with id %d matches no pending request: deleted\n",
                            mess_type_text(static_cast<int>(m->type())), m->id);
        Message::delete_message(m);
        return;
    }
    bool last = !static_cast<ResMess*>(m)->linked;
    if (!e->cb) {  // cancelled
        Message::delete_message(m);
        if (last) release(e);
        return;
    }
    e->replies.push_back(m);
    if (last) e->final_queued = true;
    bool now = !appl || (e->flags & ReqMess::REPLY_NOW) != 0;
    if (now || !post(&LocalSapState::posted_reply, reinterpret_cast<void*>(e->handle))) {
        run.reply_cb = e->cb;
        run.handle = e->handle;
    }
}

void LocalSapState::posted_request(void* data, void*) {
    auto* life = static_cast<SapLife*>(data);
    KernelMessageSAP* s;
    Callback cb;
    bool free_life;
    {
        SapGuard l(life->lock);
        s = life->sap;
        if (s) cb = s->request_cb;
        free_life = life->posted.fetch_sub(1) == 1 && !s;
    }
    if (free_life) {
        delete life;
        return;
    }
    if (cb) cb.exec(s);
}

void LocalSapState::posted_reply(void* data, void* handle) {
    auto* life = static_cast<SapLife*>(data);
    Callback cb;
    bool free_life;
    {
        SapGuard l(life->lock);
        if (KernelMessageSAP* s = life->sap) {
            SapGuard g(s->st_->lock);
            auto it = s->st_->pending.find(reinterpret_cast<uintptr_t>(handle));
            if (it != s->st_->pending.end()) cb = it->second.cb;
        }
        free_life = life->posted.fetch_sub(1) == 1 && !life->sap;
    }
    if (free_life) {
        delete life;
        return;
    }
    if (cb) cb.exec(handle);
}

// ---------------------------------------------------------------------------------------
// KernelMessageSAP

KernelMessageSAP::KernelMessageSAP() : KernelMessageSAP(KERNEL) {}

KernelMessageSAP::KernelMessageSAP(Kind kind) : st_(new LocalSapState(this, kind == APPL)) {}

KernelMessageSAP::~KernelMessageSAP() {
    KernelMessageSAP* p = nullptr;
    {
        SapGuard l(link_lock());
        p = st_->peer;
        if (p) p->st_->peer = nullptr;
        st_->peer = nullptr;
    }
    // No one can post for this SAP any more; what it posted finds it gone.
    SapLife* life = st_->life;
    bool free_life;
    {
        SapGuard l(life->lock);
        life->sap = nullptr;
        free_life = life->posted.load() == 0;
    }
    if (free_life) delete life;
    bool appl = st_->appl;
    st_.reset();
    if (p && !appl) {
        try {
            p->detach_cb.exec(p);
        } catch (...) {  // nothing may leave a destructor
        }
    }
}

bool KernelMessageSAP::connected() const {
    SapGuard l(link_lock());
    return st_->peer != nullptr;
}

void KernelMessageSAP::link(KernelMessageSAP* a, KernelMessageSAP* b) {
    if (a && a == b) throw new InvalidX("A service access point cannot be its own peer");
    SapGuard l(link_lock());
    for (KernelMessageSAP* s : {a, b}) {
        if (!s) continue;
        if (KernelMessageSAP* old = s->st_->peer) old->st_->peer = nullptr;
        s->st_->peer = nullptr;
    }
    if (a && b) {
        a->st_->peer = b;
        b->st_->peer = a;
    }
}

bool KernelMessageSAP::send(Message* m, long) {
    if (!m) return false;
    LocalSapState::RunNow run;
    {
        SapGuard l(link_lock());
        KernelMessageSAP* p = st_->peer;
        if (!p) throw new NoSuchX("The service access point has no peer");
        try {
            if (m->is_request())
                p->st_->accept_request(m, run);
            else
                p->st_->accept_reply(m, run);
        } catch (const std::bad_alloc&) {  // not taken: the sender keeps it
            throw new ResourceLimX;
        }
    }
    if (run.request_cb) run.request_cb.exec(run.request_arg);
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
    auto drop_entry = [&] {
        SapGuard l(st_->lock);
        auto it = st_->pending.find(h);
        if (it != st_->pending.end()) st_->release(&it->second);
    };
    try {
        SapGuard l(st_->lock);
        st_->add(h, m->id, reply_cb, r->flags);
    } catch (const std::bad_alloc&) {
        drop_entry();
        throw new ResourceLimX;
    }
    try {
        return send(m, block);
    } catch (...) {
        drop_entry();
        throw;
    }
}

bool KernelMessageSAP::receive_request(Message*& m) {
    m = st_->requests.deq();
    return m != nullptr;
}

bool KernelMessageSAP::receive_response(ResponseHandle h, Message*& m) {
    m = nullptr;
    SapGuard l(st_->lock);
    auto it = st_->pending.find(reinterpret_cast<uintptr_t>(h));
    if (it == st_->pending.end()) return false;
    PendingEntry* e = &it->second;
    if (e->replies.empty()) return false;
    m = e->replies.front();
    e->replies.pop_front();
    if (e->replies.empty() && e->final_queued) st_->release(e);
    return true;
}

void KernelMessageSAP::cancel_callback(long id) {
    SapGuard l(st_->lock);
    std::vector<PendingEntry*> hit;
    auto range = st_->by_id.equal_range(static_cast<int32_t>(id));
    for (auto it = range.first; it != range.second; ++it) hit.push_back(it->second);
    for (PendingEntry* e : hit) st_->cancel(e);
}

void KernelMessageSAP::cancel_callback(const Callback& cb) {
    SapGuard l(st_->lock);
    std::vector<PendingEntry*> hit;
    for (auto& p : st_->pending)
        if (p.second.cb && p.second.cb == cb) hit.push_back(&p.second);
    for (PendingEntry* e : hit) st_->release(e);
}

bool create_kern_sap_pair(MessageSAP** a, MessageSAP** b) {
    if (a) *a = nullptr;
    if (b) *b = nullptr;
    if (!a || !b) return false;
    std::unique_ptr<KernelMessageSAP> x, y;
    try {
        x.reset(new KernelMessageSAP);
        y.reset(new KernelMessageSAP);
    } catch (const std::bad_alloc&) {
        return false;
    }
    KernelMessageSAP::link(x.get(), y.get());
    *a = x.release();
    *b = y.release();
    return true;
}

// ---------------------------------------------------------------------------------------
// ApplMessageSAP

ApplMessageSAP::ApplMessageSAP() : KernelMessageSAP(APPL) {}

void ApplMessageSAP::set_peer(ApplMessageSAP* peer) {
    link(this, peer);
}

std::atomic<TDApplMessageSAP::DeleteHook> TDApplMessageSAP::on_delete{nullptr};

TDApplMessageSAP::~TDApplMessageSAP() {
    if (DeleteHook h = on_delete.load()) h(this);
}
