// flush_events_callbacks, queued_outgoing_count and hi_hash_cleanup.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "pmi/Asn1Tag.h"
#include "pmi/HiClass.h"
#include "pmi/HiFlush.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"
#include "pmi/Image.h"
#include "pmi/Scheduler.h"

namespace {
// A request whose reply a caller waits for. It lives on the heap and is listed while
// its caller waits; a reply callback that comes after the caller left finds it gone.
struct Pending {
    bool done = false;
    int count = 0;
    MessageSAP* sap = nullptr;
};
std::mutex pending_lock;
std::unordered_set<Pending*>& pendings() {
    static auto* s = new std::unordered_set<Pending*>;
    return *s;
}

void count_reply(void* data, void* handle) {
    auto* p = static_cast<Pending*>(data);
    std::lock_guard<std::mutex> l(pending_lock);
    if (!pendings().count(p)) return;
    Message* reply = nullptr;
    if (p->sap->receive_response(handle, reply) && reply) {
        if (reply->type() == MessType::ActionRes) {
            long n = 0;
            Asn1Value v = static_cast<ActionRes*>(reply)->action_reply;
            try {
                if (v && v.decode_int(n)) p->count = static_cast<int>(n);
            } catch (ExceptionType* e) {
                delete e;
            }
        }
        Message::delete_message(reply);
    }
    p->done = true;
}

void wake(void*, void*) {}

// Dispatches until `done` holds or `seconds` have passed; a timer wakes a blocked pass.
template <class Done>
bool dispatch_until(Done done, double seconds) {
    TOD deadline = TOD::now() + hi_timer_ms(seconds);
    Timer t(hi_timer_ms(seconds), 0, &wake, &deadline);
    post_timer(t);
    while (!done() && TOD::now() < deadline) dispatch_recursive(1);
    purge_timer(t);
    return done();
}

double default_timeout() {
    Platform p = Platform::default_platform();
    return p ? p.body()->default_timeout : 3600.0;
}
}  // namespace

Message* hi_queued_count_request(long id) {
    auto* req = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    if (!req) return nullptr;
    req->id = id;
    req->flags |= 0x20;
    // The server answers this action whatever the object; CMIP has no ActionArgument
    // without one, so it names any class of the empty local name.
    req->oc.encode_oid(Asn1Tag(CLASS_CONT, 0), Oid("2.9.3.4.3.42"));
    req->oi.start_construct(Asn1Tag(CLASS_CONT, 4), 0);
    req->action_type.encode_oid(Asn1Tag(CLASS_CONT, 2), Oid("1.3.6.1.4.1.32473.2.2.2.1.9.11"));
    req->action_info.encode_int(Asn1Tag(CLASS_UNIV, 2), 0);
    return req;
}

Message* hi_flush_request(long id) {
    auto* req = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    if (!req) return nullptr;
    req->id = id;
    req->oc.encode_oid(Asn1Tag(CLASS_CONT, 0), Oid("1.3.6.1.2.1.32473.0.3.999"));
    req->oi.start_construct(Asn1Tag(CLASS_CONT, 2), 0);  // the root, "/"
    req->attr_id_list.start_construct(Asn1Tag(CLASS_UNIV, 17), 0);
    return req;
}

namespace {
// Sends a request whose reply the caller waits for, at most DEFAULT_TIMEOUT; the
// pending record lives on the heap and the reply callback is withdrawn when the caller
// leaves, so a late reply never writes into a caller that is gone.
bool exchange(MessageSAP* sap, Message* req, Pending* pending) {
    long id = req->id;
    pending->sap = sap;
    {
        std::lock_guard<std::mutex> l(pending_lock);
        pendings().insert(pending);
    }
    bool sent = false;
    try {
        sent = sap->send(req, Callback(&count_reply, pending));
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!sent) Message::delete_message(req);
    if (sent)
        dispatch_until(
            [&] {
                std::lock_guard<std::mutex> l(pending_lock);
                return pending->done;
            },
            default_timeout());
    {
        std::lock_guard<std::mutex> l(pending_lock);
        pendings().erase(pending);
    }
    if (sent) sap->cancel_callback(id);
    return sent && pending->done;
}
}  // namespace

int queued_outgoing_count() {
    Platform p = Platform::default_platform();
    if (!p) return 0;
    auto* sap = static_cast<MessageSAP*>(p.body()->get_raw_sap());
    if (!sap) return 0;
    Message* req = hi_queued_count_request(sap->new_id());
    if (!req) return 0;
    std::unique_ptr<Pending> pending(new Pending);
    exchange(sap, req, pending.get());
    return pending->count;
}

void flush_scheduler_buffer(char flag, Platform p) {
    flush_events_callbacks();
    if (!flag) return;
    if (!p) throw new InvalidX();
    auto* sap = static_cast<MessageSAP*>(p.body()->get_raw_sap());
    if (!sap) throw new NoSuchX("The platform has no connection");
    Message* req = hi_flush_request(sap->new_id());
    if (!req) return;
    std::unique_ptr<Pending> pending(new Pending);
    exchange(sap, req, pending.get());
}

void flush_events_callbacks() {
    TOD deadline = TOD::now() + hi_timer_ms(default_timeout());
    for (;;) {
        if (sched_q.size() == 0 && queued_outgoing_count() == 0) return;
        if (!(TOD::now() < deadline)) return;
        dispatch_recursive(0);
    }
}

void hi_hash_cleanup() {
    hiclass_table_clear();
}

// ---------------------------------------------------------------------------
// Handing the scheduler's descriptors to a host's own select loop

namespace {
std::atomic<char> eds_sync_pending{1};
void plain_pause(unsigned seconds) {
    ::sleep(seconds);
}
std::atomic<void (*)(unsigned)> eds_pause{&plain_pause};

int read_fds_below_32(const fd_set& rd) {
    int n = 0;
    for (int fd = 0; fd < 32 && n < 3; ++fd)
        if (FD_ISSET(fd, &rd)) ++n;
    return n;
}
}  // namespace

void hi_set_eds_pause(void (*pause)(unsigned)) {
    eds_pause.store(pause ? pause : &plain_pause);
}
bool hi_eds_sync_pending() {
    return eds_sync_pending.load() != 0;
}
void hi_reset_eds_sync() {
    eds_sync_pending.store(1);
}

void pmi_sched_get_fds(fd_set& rd, fd_set& wr, fd_set& ex) {
    if (eds_sync_pending.load()) {
        dispatch_recursive(0);
        int attempts = 2;
        unsigned pause = 1;
        for (;;) {
            fd_set r, w, e;
            sched_get_fd_sets(&r, &w, &e);
            if (read_fds_below_32(r) >= 3) break;
            // Let every event through for a moment, ping the event server through it and
            // put the application's own discriminator back.
            Platform def = Platform::default_platform();
            Image app(def.get_prop(duAPPLICATION_OBJNAME), duEMPTY, def);
            try {
                app.boot(kDefaultTimeout);
            } catch (ExceptionType* x) {
                delete x;
            }
            const DataUnit construct("discriminatorConstruct");
            Morf kept = app.get_raw(construct);
            Asn1Value kept_value = kept.get_value();
            try {
                def.replace_discriminator(DataUnit("and:{}"));
            } catch (ExceptionType* x) {
                delete x;
            }
            eds_pause.load()(pause);
            Image eds(DataUnit("/systemId=\"edssync\""), DataUnit("system"), def);
            eds.send_event(DataUnit("objectCreation"),
                           DataUnit("{additionalText \"ping notification. This notification sent "
                                    "by pmi_sched_get_fds() to sync up with EDS\"}"),
                           nullptr);
            dispatch_recursive(0);
            bool over = --attempts <= 0;
            pause = 10;
            if (kept) kept.set_value(kept_value);
            if (!app.set_raw(construct, kept, duREPLACE)) return;
            if (!app.store(kDefaultTimeout)) return;
            if (over) break;
        }
        eds_sync_pending.store(0);
    }
    sched_get_fd_sets(&rd, &wr, &ex);
}

char precache_class_mdr(const DataUnit& cls) {
    Platform def = Platform::default_platform();
    Image img(duNONE, cls, def);
    HiClass c(cls, def);
    c.load_attr_info(img.body());
    return 1;
}
