// flush_events_callbacks, queued_outgoing_count and hi_hash_cleanup.
#include <memory>
#include <mutex>
#include <unordered_set>

#include "pmi/Asn1Tag.h"
#include "pmi/HiClass.h"
#include "pmi/HiFlush.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"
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

int queued_outgoing_count() {
    Platform p = Platform::default_platform();
    if (!p) return 0;
    auto* sap = static_cast<MessageSAP*>(p.body()->get_raw_sap());
    if (!sap) return 0;
    auto* req = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    if (!req) return 0;
    req->id = sap->new_id();
    req->flags |= 0x20;
    req->action_type.encode_oid(Asn1Tag(CLASS_CONT, 2), Oid("1.3.6.1.4.1.32473.2.2.2.1.9.11"));
    req->action_info.encode_int(Asn1Tag(CLASS_UNIV, 2), 0);
    long id = req->id;
    auto* pending = new Pending;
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
    if (sent) dispatch_until([&] {
            std::lock_guard<std::mutex> l(pending_lock);
            return pending->done;
        }, default_timeout());
    int count;
    {
        std::lock_guard<std::mutex> l(pending_lock);
        pendings().erase(pending);
        count = pending->count;
    }
    if (sent) sap->cancel_callback(id);
    delete pending;
    return count;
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
