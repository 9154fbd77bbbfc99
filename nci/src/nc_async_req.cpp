// The worker of one asynchronous start and its parts, one per MIS.
#include <cstdlib>
#include <exception>
#include <vector>

#include "nc_async_internal.h"
#include "nci/NcApi.h"
#include "nci/NcAsyncReq.h"
#include "nci/NcEnv.h"
#include "nci_helpers.h"

namespace {

const double kTickSeconds = 5.0;
const unsigned kDefaultMaxLookups = 64;
const double kRearmSeconds = 2 * 60.0;

// Look-ups in flight, by a key that travels as the callbacks' data: a reply or tick
// whose key is gone, or whose start is gone, does nothing.
struct LookupRef {
    unsigned long invoke_id;
    size_t part;
    unsigned long lookup_id;
};
std::map<unsigned long, LookupRef>& registry() {
    static std::map<unsigned long, LookupRef> r;
    return r;
}
unsigned long next_key = 0;

// The createNCRequests in flight, by key: (invoke id, part index).
std::map<unsigned long, std::pair<unsigned long, size_t>>& actions() {
    static std::map<unsigned long, std::pair<unsigned long, size_t>> a;
    return a;
}

using ncihelp::as_ptr;
using ncihelp::as_id;

long elapsed_ms(const TOD& since) {
    TOD now = hi_timer_service().now();
    return (now.sec - since.sec) * 1000 + (now.usec - since.usec) / 1000;
}

// The part of a look-up still in flight; null when its start or the look-up is gone.
NCAsyncReqByMis* part_of_lookup(const LookupRef& r) {
    NCAsyncReqData* rec = NCAsyncReqMonitor::fetch(r.invoke_id);
    if (!rec || rec->completed || !rec->worker || r.part >= rec->worker->parts.size())
        return nullptr;
    return rec->worker->parts[r.part].get();
}

}  // namespace

std::string nci_async_what(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const VXException& e) {
        return e.what();
    } catch (const NCAsyncReason& r) {
        return r.why;
    } catch (...) {
        return nci_current_text();
    }
}

NCAsyncBusy::NCAsyncBusy(NCAsyncReqData* r) : rec(r) {
    ++rec->busy;
}

NCAsyncBusy::~NCAsyncBusy() {
    if (--rec->busy == 0 && rec->retire_pending) {
        rec->retire_pending = false;
        post_callback(Callback(&NCAsyncReqMonitor::retire_cb, as_ptr(rec->invoke_id)), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Parts

NCAsyncReqByMis::NCAsyncReqByMis(NCAsyncReqData* r, size_t i, const DataUnit& mis,
                                 NCAsyncRes& results)
    : rec(r),
      index(i),
      failed_cb(&NCAsyncReq::process_mosi_creation_failure, as_ptr(r->invoke_id)),
      mis_(mis.copy()),
      res_(NCAsyncResByMis::create(mis)) {
    results.add_res_by_mis(res_);
}

NCAsyncReqByMis::~NCAsyncReqByMis() {
    if (failed_cb_added) {
        try {
            NCAsyncIO::current().remove_failed_callback(manager, failed_cb);
        } catch (...) {
            // The manager is gone already: so is its container.
        }
    }
    cancel_lookups();
    if (action_key) actions().erase(action_key);
}

NCTopoInfoElem NCAsyncReqByMis::get_topo_info(const DataUnit& handle) {
    NCAsyncResDatum d;
    if (res_->get_res_datum(handle, d)) return d.get_topo_info();
    return NCTopoInfoElem(0, NCDefines::null_du);
}

void NCAsyncReqByMis::cancel_lookups() {
    std::map<unsigned long, Lookup> out;
    out.swap(lookups);
    for (auto& [id, l] : out) {
        registry().erase(l.key);
        if (rec->worker && rec->worker->outstanding) --rec->worker->outstanding;
        l.waiter.when_tick(Callback(), 0);
        l.waiter.cancel();
    }
}

void NCAsyncReqByMis::fail(const std::string& why) {
    if (rec->completed) return;
    ended = true;
    IteratorPtr<NCAsyncResByMis::Iterator> it(res_->create_iterator());
    while ((*it)())
        if (it->key().second.get_status() == NC_ASYNC_REQ_NO_OUTCOME)
            res_->set_request_status(it->key().first, NC_ASYNC_REQ_FAILED, why);
    continued = true;
    queued = 0;
    cancel_lookups();
    if (holds_mis_count) {
        holds_mis_count = false;
        rec->waiter.dec();
    }
    for (; requests_counted > 0; --requests_counted) rec->waiter.dec();
    rec->waiter.complete();
}

void NCAsyncReqByMis::close_unanswered(const std::string& why) {
    std::vector<DataUnit> open;
    {
        IteratorPtr<NCAsyncResByMis::Iterator> it(res_->create_iterator());
        while ((*it)())
            if (it->key().second.get_status() == NC_ASYNC_REQ_NO_OUTCOME)
                open.push_back(it->key().first);
    }
    for (const DataUnit& h : open) {
        NCAsyncResDatum d;
        if (!res_->get_res_datum(h, d)) continue;
        d.set_error_reason(why);
        res_->update_res_datum(h, d);
    }
}

void NCAsyncReqByMis::outcome(const DataUnit& handle, NCAsyncReqStatus s, const std::string& why) {
    if (rec->completed) return;
    NCAsyncReqStatus now;
    // A duplicated or late report, or one for an entry that failed before: only the
    // first outcome counts.
    if (!res_->get_request_status(handle, now) || now != NC_ASYNC_REQ_NO_OUTCOME) return;
    res_->set_request_status(handle, s, why);
    if (requests_counted > 0) {
        --requests_counted;
        rec->waiter.dec();
    }
    rec->waiter.complete();
}

void NCAsyncReqByMis::maybe_continue() {
    if (continued || !lookups_begun || queued > 0 || !lookups.empty() || rec->completed) return;
    continued = true;
    post_callback(Callback(&NCAsyncReq::continue_async_request_start, as_ptr(rec->invoke_id)),
                  as_ptr(index));
}

void NCAsyncReqByMis::continue_start() {
    if (ended) return;
    NCAsyncBusy busy(rec);  // a replaced NCAsyncIO may still wait here (its default create does)
    try {
        Asn1Value arg;  // the server's RequestInfoList
        arg.start_construct(TAG_SET, 0);
        unsigned n = 0;
        IteratorPtr<NCAsyncResByMis::Iterator> it(res_->create_iterator());
        while ((*it)()) {
            if (it->key().second.get_status() != NC_ASYNC_REQ_NO_OUTCOME) continue;
            NCTopoInfoElem e = it->key().second.get_topo_info();
            arg.add_component(NC_Alarm::build_create_action_arg_elem(strip_nc_obj(it->key().first),
                                                                     e.get_oi_set()));
            ++n;
        }
        if (n == 0) {
            if (holds_mis_count) {
                holds_mis_count = false;
                rec->waiter.dec();
            }
            rec->waiter.complete();
            return;
        }
        pending_arg = arg;
        pending_requests = n;
        NCAsyncIO& io = NCAsyncIO::current();
        NC_Alarm m;
        try {
            m = io.find_manager(rec->templ, mis_);
        } catch (const NCException&) {
            // None yet: it is created without waiting (a create of the same manager in
            // progress is joined), and the requests go once it exists. The MIS's count
            // stays on the waiter meanwhile, so the start cannot complete before.
            unsigned long invoke = rec->invoke_id;
            size_t at = index;
            io.create_manager_async(rec->templ, mis_, [invoke, at](NC_Alarm* made, const std::string& why) {
                NCAsyncReqData* r = NCAsyncReqMonitor::fetch(invoke);
                if (!r || r->completed || !r->worker || at >= r->worker->parts.size()) return;
                NCAsyncReqByMis* p = r->worker->parts[at].get();
                if (p->ended) return;
                if (made) {
                    p->send_requests(*made);
                } else if (nci_async_server_gone(why)) {
                    DataUnit mis = p->get_mis_name();
                    NCAsyncReqMonitor::mis_lost(&mis, why);
                } else {
                    p->fail(why);
                }
            });
            return;
        }
        send_requests(m);
    } catch (...) {
        std::string why = nci_async_what(std::current_exception());
        fail(why);
    }
}

void NCAsyncReqByMis::send_requests(NC_Alarm& m) {
    if (rec->completed || ended) return;
    try {
        NCAsyncIO& io = NCAsyncIO::current();
        manager = m;
        have_manager = true;
        unsigned n = pending_requests;
        pending_requests = 0;
        for (unsigned i = 0; i < n; ++i) rec->waiter.inc();
        requests_counted = n;
        // The requests' counts hold the start open now, in place of the MIS's.
        if (holds_mis_count) {
            holds_mis_count = false;
            rec->waiter.dec();
        }
        io.add_failed_callback(manager, failed_cb);
        failed_cb_added = true;
        Asn1Value arg = pending_arg;
        pending_arg = Asn1Value();
        action = io.send_create(manager, arg);
        if (action) {
            action_key = ++next_key;
            actions()[action_key] = {rec->invoke_id, index};
            action.when_done(Callback(&NCAsyncReq::action_done, as_ptr(action_key)));
            action.when_canceled(Callback(&NCAsyncReq::action_done, as_ptr(action_key)));
        }
    } catch (...) {
        std::string why = nci_async_what(std::current_exception());
        fail(why);
    }
}

// ---------------------------------------------------------------------------
// Worker

NCAsyncReq::NCAsyncReq(NCAsyncReqData* r) : rec(r) {
    IteratorPtr<NCListIterator<NCTopoInfoElem>> it(rec->list.create_iterator());
    while ((*it)()) {
        NCTopoInfoElem e = it->key();
        NCAsyncReqByMis* part = nullptr;
        for (auto& p : parts)
            if (p->get_mis_name() == e.get_mis_name()) part = p.get();
        if (!part) {
            parts.emplace_back(new NCAsyncReqByMis(rec, parts.size(), e.get_mis_name(), results));
            part = parts.back().get();
        }
        DataUnit server = strip_nc_obj(e.get_mis_name());
        NCReqHandle h(rec->templ.c_str(), server.chp(), e.get_topo_id(),
                      rec->has_tag ? rec->tag.c_str() : nullptr, rec->invoke_id);
        part->insert(h.get_req_handle(), e);
    }
    // Look-ups answered together cost the scheduler time that grows with the square of
    // their number (each completion walks the run queue); 64 at a time keeps a start of
    // 10 k places some forty times faster than all at once. 0 lifts the cap.
    max_lookups = kDefaultMaxLookups;
    if (const char* cap = std::getenv("VX_NCI_MAX_LOOKUPS")) {
        char* end = nullptr;
        unsigned long v = std::strtoul(cap, &end, 10);
        if (end != cap && *end == '\0' && v <= 1000000) max_lookups = static_cast<unsigned>(v);
    }
}

NCAsyncReq::~NCAsyncReq() {
    parts.clear();
}

NCAsyncReqByMis* NCAsyncReq::part_of(const DataUnit& handle) {
    NCAsyncReqStatus s;
    for (auto& p : parts)
        if (p->results().get_request_status(handle, s)) return p.get();
    return nullptr;
}

void NCAsyncReq::start() {
    if (!NCDefines::pNCIEnv) {
        // Nothing can be sent: every entry fails with the refusal, and a start without
        // entries ends at once all the same, the refusal its reason.
        NCException e(nci_not_initialised("nci_async_request_start").c_str());
        nci_error_reason = ncihelp::du(e.what());
        for (auto& p : parts) p->fail(e.what());
        if (!rec->completed) rec->waiter.complete();
        return;
    }
    if (parts.empty()) {
        rec->waiter.complete();
        return;
    }
    NCAsyncIO& io = NCAsyncIO::current();
    for (auto& p : parts) {
        try {
            io.check_template(rec->templ, p->get_mis_name());
            IteratorPtr<NCAsyncResByMis::Iterator> it(p->results().create_iterator());
            while ((*it)()) {
                if (it->key().second.get_status() != NC_ASYNC_REQ_NO_OUTCOME) continue;
                NCTopoInfoElem e = it->key().second.get_topo_info();
                if (!e.get_oi_set()) {
                    queue.push_back({p->index, it->key().first});
                    ++p->queued;
                }
            }
            p->lookups_begun = true;
        } catch (...) {
            std::string why = nci_async_what(std::current_exception());
            p->fail(why);
        }
    }
    pump_lookups();
    for (size_t i = 0; i < parts.size() && !rec->completed; ++i) parts[i]->maybe_continue();
}

void NCAsyncReq::pump_lookups() {
    NCAsyncIO& io = NCAsyncIO::current();
    while (queue_at < queue.size() && !rec->completed &&
           (max_lookups == 0 || outstanding < max_lookups)) {
        Queued q = queue[queue_at++];
        NCAsyncReqByMis* p = parts[q.part].get();
        if (p->continued) continue;  // failed meanwhile
        --p->queued;
        unsigned long key = ++next_key;
        try {
            NCTopoInfoElem e = p->get_topo_info(q.handle);
            unsigned long id = p->next_lookup_id++;
            registry()[key] = LookupRef{rec->invoke_id, q.part, id};
            DataUnit node;
            Waiter w = io.start_lookup(p->get_mis_name(), e.get_topo_id(),
                                       Callback(&got_toponode, as_ptr(key)), node);
            if (!w) {
                registry().erase(key);
                p->results().set_request_status(q.handle, NC_ASYNC_REQ_FAILED,
                                                "Boot of Toponode Image failed");
                continue;
            }
            p->lookups[id] =
                NCAsyncReqByMis::Lookup{w, q.handle, node, hi_timer_service().now(), key};
            if (++outstanding > peak_outstanding) peak_outstanding = outstanding;
            w.when_tick(Callback(&when_tick, as_ptr(key)), kTickSeconds);
        } catch (...) {
            registry().erase(key);
            std::string why = nci_async_what(std::current_exception());
            p->fail(why);
        }
    }
}

void NCAsyncReq::got_toponode(void* key, void* event) {
    auto it = registry().find(as_id(key));
    if (it == registry().end()) return;
    LookupRef r = it->second;
    registry().erase(it);
    NCAsyncReqByMis* p = part_of_lookup(r);
    if (!p) return;
    auto l = p->lookups.find(r.lookup_id);
    if (l == p->lookups.end()) {
        ncapi_error.print("ERROR: Invalid waiter being passed aroung in callback\n");
        return;
    }
    NCAsyncBusy busy(p->rec);  // starting the next look-ups may block
    NCAsyncReqByMis::Lookup lk = l->second;
    p->lookups.erase(l);
    NCAsyncReq* worker = p->rec->worker;
    --worker->outstanding;
    try {
        Asn1Value set;
        if (NCAsyncIO::current().read_lookup(event, set)) {
            NCTopoInfoElem e = p->get_topo_info(lk.handle);
            e.set_oi_set(set);
        } else {
            const ExceptionType* e = lk.waiter.get_except();
            std::string name = e ? e->name() : "";
            if (e && nci_async_server_gone(e->reason())) {
                // Nothing more will come from that server: every start there ends.
                DataUnit mis = p->get_mis_name();
                NCAsyncReqMonitor::mis_lost(&mis, nci_api_text(*e));
            } else {
                // Only an answer that the node is not there says it does not exist; a
                // reply that could not be read, or a refusal, is told as itself.
                std::string why;
                if (name == "TimeoutX" || name == "CanceledX")
                    why = "timed out";
                else if (!e || name == "NoSuchX")
                    why = std::string(lk.node.chp()) + " does not exist";
                else
                    why = nci_api_text(*e);
                p->results().set_request_status(lk.handle, NC_ASYNC_REQ_FAILED, why);
            }
        }
    } catch (...) {
        std::string why = nci_async_what(std::current_exception());
        try {
            p->results().set_request_status(lk.handle, NC_ASYNC_REQ_FAILED, why);
        } catch (...) {
        }
    }
    worker->pump_lookups();
    if (!p->rec->completed) p->maybe_continue();
}

void NCAsyncReq::when_tick(void* key, void*) {
    auto it = registry().find(as_id(key));
    if (it == registry().end()) return;
    LookupRef r = it->second;
    NCAsyncReqByMis* p = part_of_lookup(r);
    if (!p) return;
    auto l = p->lookups.find(r.lookup_id);
    if (l == p->lookups.end()) return;
    NCAsyncReqByMis::Lookup& lk = l->second;
    long cap_ms = static_cast<long>(NC_Alarm::max_wait() * 1000);
    long spent = elapsed_ms(lk.started);
    if (spent >= cap_ms) {
        NCAsyncBusy busy(p->rec);
        // Capped: the node's entry fails and the part goes on without it.
        Waiter w = lk.waiter;
        DataUnit handle = lk.handle;
        registry().erase(it);
        p->lookups.erase(l);
        --p->rec->worker->outstanding;
        try {
            p->results().set_request_status(handle, NC_ASYNC_REQ_FAILED, "timed out");
        } catch (...) {
        }
        w.when_tick(Callback(), 0);
        w.cancel();
        p->rec->worker->pump_lookups();
        if (!p->rec->completed) p->maybe_continue();
        return;
    }
    Waiter w = lk.waiter;
    int remaining = static_cast<int>(w.time_remaining() + 0.9999999);
    ncapi_debug.print("Extending timer on topo M-GET, time remaining %d.\n", remaining);
    double left = (cap_ms - spent) / 1000.0;
    w.waitmore(left < kRearmSeconds ? left : kRearmSeconds);
}

void NCAsyncReq::continue_async_request_start(void* invoke_id, void* part_index) {
    NCAsyncReqData* rec = NCAsyncReqMonitor::fetch(as_id(invoke_id));
    size_t i = as_id(part_index);
    if (!rec || rec->completed || !rec->worker || i >= rec->worker->parts.size()) return;
    rec->worker->parts[i]->continue_start();
}

void NCAsyncReq::action_done(void* key, void*) {
    auto it = actions().find(as_id(key));
    if (it == actions().end()) return;
    auto [invoke, index] = it->second;
    actions().erase(it);
    NCAsyncReqData* rec = NCAsyncReqMonitor::fetch(invoke);
    if (!rec || rec->completed || !rec->worker || index >= rec->worker->parts.size()) return;
    NCAsyncReqByMis* p = rec->worker->parts[index].get();
    p->action_key = 0;
    // Without an error the outcomes come with the creation event, and again with the
    // reply, which takes what the event could not give; or they end when the server is
    // lost before it (mis_lost).
    // A time-out of the action itself changes nothing: the start's own time-out is the
    // bound of its outcomes.
    const ExceptionType* e = p->action.get_except();
    if (!e) {
        NCAsyncBusy busy(rec);  // the container's callbacks may block
        try {
            NCAsyncIO::current().take_create_reply(p->manager, p->action);
        } catch (...) {
            std::string why = nci_async_what(std::current_exception());
            p->fail(why);
        }
        return;
    }
    if (std::string(e->name()) == "TimeoutX" || std::string(e->name()) == "CanceledX") return;
    std::string why = nci_api_text(*e);
    try {
        if (nci_async_server_gone(e->reason())) {
            DataUnit mis = p->get_mis_name();
            NCAsyncReqMonitor::mis_lost(&mis, why);
        } else {
            p->fail(why);
        }
    } catch (...) {
    }
}

bool nci_async_server_gone(const std::string& why) {
    // The relay's processing failures: 1001 the server cannot be reached, 1002 the
    // association to it was lost.
    const int code = nci_relay_code(why);
    return code == 1001 || code == 1002;
}

void nci_async_failure_report(unsigned long invoke_id, const DataUnit& handle,
                              const std::string& why) {
    try {
        NCParsedReqHandle parsed(handle);
        // Every start that sent to this manager hears of every failure there: only the
        // start whose invoke id the handle carries takes it.
        if (parsed.get_invoke_id() != invoke_id) return;
        NCAsyncReqData* rec = NCAsyncReqMonitor::fetch(invoke_id);
        if (!rec || rec->completed || !rec->worker) return;
        if (NCAsyncReqByMis* p = rec->worker->part_of(handle))
            p->outcome(handle, NC_ASYNC_REQ_FAILED, why);
    } catch (...) {
        // Nothing leaves the container's report loop.
    }
}

void NCAsyncReq::process_mosi_creation_failure(void* invoke_id, void* morf_ref) {
    if (!morf_ref) return;
    try {
        Morf status(morf_ref, 0);  // this callback's own reference
        MorfArray comps = status.split_array();
        if (comps.size < 1) return;
        DataUnit handle = comps[0].get_str(0);
        DataUnit why = comps.size >= 3 ? comps[2].get_str(0) : DataUnit();
        nci_async_failure_report(
            as_id(invoke_id), handle,
            std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(why)),
                        why.size()));
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
    }
}
