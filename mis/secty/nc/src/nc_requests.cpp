// The nerve-center requests of one miniger implementation.
#include "nc_requests.h"

#include <cstring>
#include <vector>

#include "nc_log.h"
#include "pmi/Callback.h"
#include "pmi/PMIException.h"

namespace {

// Keeps the requests in two structures: order_ with its index kept_ holds what is stored, and
// running_ holds the live Mosi objects, both found by the bytes nc_key() gives for the handle. An
// action enters at action(), which checks its argument whole, then runs create_mosi() or
// delete_mosi() per element; these collect statuses in creations_ or deletions_. The
// process_..._done() step then stores the list, sends the event and returns the statuses as the
// reply. After a restart, set_request_info_list() must fill the list before restart_mosis(), which
// acts once and only when the builder is built.
const char* const kDuplicate = "Request handle already in use.\n";
const char* const kNotBuilt = "miniger not built";
const char* const kTooMany = "Too many requests.\n";
const char* const kMosiFailed = "Mosi creation failed.\n";

Asn1Value empty_set() {
    Asn1Value s;
    s.start_construct(TAG_SET, 0);
    return s;
}

Asn1Value boolean_false() {
    Asn1Value b;
    b.encode_boolean(TAG_BOOL, 0);
    return b;
}

// The components of a constructed value; false when it is not one or does not decode.
bool components(const Asn1Value& v, std::vector<Asn1Value>& out) {
    // An empty constructed value gives true with no components, so callers that need an element
    // test for that themselves. After a decoding error out may hold the components read so far;
    // only the result tells whether it is complete.
    out.clear();
    if (!v || !v.constructed()) return false;
    try {
        Asn1Value c;
        // c is both the position and the result: next_component() starts from the component just
        // read and overwrites it.
        for (bool more = v.first_component(c); more && c; more = v.next_component(c, c))
            out.push_back(c);
        return true;
    } catch (ExceptionType* e) {
        // Exceptions are thrown as pointers here, so the handler that ends one also deletes it.
        delete e;
        return false;
    }
}

// A request split into handle and information: a constructed value of two components.
bool split(const Asn1Value& request, Asn1Value& handle, Asn1Value& info) {
    std::vector<Asn1Value> c;
    // Exactly two components: { h } and { h, i, x } are both refused, and handle and info are then
    // left as they were.
    if (!components(request, c) || c.size() != 2) return false;
    handle = c[0];
    info = c[1];
    return true;
}

}  // namespace

std::string nc_key(const Asn1Value& v) {
    try {
        if (!v) return std::string();
        DataUnit d = v;
        // The length is passed because an encoding may hold zero bytes, at which a plain C string
        // would end and make different handles equal. An empty result also serves as the mark of
        // an unusable handle.
        return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                           d.size());
    } catch (ExceptionType* e) {
        delete e;
        return std::string();
    }
}

MinigerRequests::MinigerRequests(const MinigerBuilder& builder, Hooks hooks)
    : builder_(builder), hooks_(std::move(hooks)), creations_(empty_set()),
      deletions_(empty_set()) {}

MinigerRequests::~MinigerRequests() {
    for (auto& r : running_) delete r.second;
}

Asn1Value MinigerRequests::build_req_status(const Asn1Value& handle, bool success,
                                            const char* text) {
    Asn1Value s, ok, t;
    s.start_construct(TAG_SEQ, 0);
    s.add_component(handle);
    ok.encode_boolean(TAG_BOOL, success ? 1 : 0);
    s.add_component(ok);
    // text must not be null. An empty text still adds a component, so a status has three
    // components on success too.
    t.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    s.add_component(t);
    return s;
}

void MinigerRequests::add_status(Asn1Value& list, const Asn1Value& handle, bool ok,
                                 const char* text) {
    list.add_component(build_req_status(handle, ok, text));
}

Asn1Value MinigerRequests::request_info_list() const {
    Asn1Value s = empty_set();
    for (const Kept& k : order_) s.add_component(k.request);
    return s;
}

bool MinigerRequests::set_request_info_list(const Asn1Value& list) {
    std::vector<Asn1Value> reqs;
    // The limit counts the elements as they arrive, before repeated handles are dropped.
    if (!components(list, reqs) || reqs.size() > kMaxRequests) return false;
    // Both structures are built aside and swapped in at the end, so a bad element leaves the list
    // held before unchanged. The iterators in the map stay valid, as swapping std::list keeps them
    // pointing at the same elements.
    std::list<Kept> order;
    std::unordered_map<std::string, std::list<Kept>::iterator> kept;
    for (const Asn1Value& r : reqs) {
        Asn1Value handle, info;
        if (!split(r, handle, info)) return false;
        std::string key = nc_key(handle);
        if (key.empty()) return false;
        // The first one wins: handles A, B, C, A keep three requests, with A's information from
        // the first.
        if (kept.count(key)) continue;  // one request per handle
        order.push_back(Kept{r, handle});
        kept[key] = std::prev(order.end());
    }
    order_.swap(order);
    kept_.swap(kept);
    return true;
}

bool MinigerRequests::start(const std::string& key, const Asn1Value& handle,
                            const Asn1Value& info) {
    Mosi* m = builder_.miniger()->create_mosi(this, handle, info, 0);
    if (!m) return false;
    // Entered before the start is posted, so the handle counts as running, and a second request
    // for it is refused, while the dispatch loop has not started it yet.
    running_[key] = m;
    post_callback(Callback(&Mosi::start_mosi, m), nullptr);
    return true;
}

void MinigerRequests::restart_mosis() {
    // A call before the miniger is built leaves restarted_ false, so it does not use up the one
    // restart.
    if (restarted_ || !builder_.built()) return;
    restarted_ = true;
    for (const Kept& k : order_) {
        std::string key = nc_key(k.handle);
        // A handle may already run when the restart comes; a second Mosi would overwrite its
        // pointer in running_.
        if (running_.count(key)) continue;
        Asn1Value handle, info;
        if (!split(k.request, handle, info)) {
            nc_error(478);
            continue;
        }
        // A request the engine refuses stays kept; the others still start.
        if (!start(key, handle, info)) nc_error(509);
    }
}

bool MinigerRequests::create_mosi(const Asn1Value& request) {
    Asn1Value handle, info;
    if (!split(request, handle, info)) {
        nc_error(479);
        return false;
    }
    std::string key = nc_key(handle);
    const char* refusal = nullptr;
    // The builder is tested first because the creation below goes through its miniger. kept_ is
    // searched as well as running_, since a stored request may not run: the restart has not come
    // yet, or the engine refused it then.
    if (!builder_.built())
        refusal = kNotBuilt;
    else if (key.empty() || running_.count(key) || kept_.count(key))
        refusal = kDuplicate;
    else if (order_.size() >= kMaxRequests)
        refusal = kTooMany;
    if (refusal) {
        add_status(creations_, handle, false, refusal);
        return false;
    }
    Mosi* m = builder_.miniger()->create_mosi(this, handle, info, 0);
    if (!m) {
        nc_error(479);
        nc_error_text("create_mosi() failed.\n");
        add_status(creations_, handle, false, kMosiFailed);
        return false;
    }
    bool pushed = false;
    try {
        // pushed tells the handler whether the last element of order_ is this request. If entering
        // it in kept_ throws, the element is taken off again, so list and index keep matching.
        order_.push_back(Kept{request, handle});
        pushed = true;
        kept_[key] = std::prev(order_.end());
    } catch (...) {
        if (pushed) order_.pop_back();
        delete m;  // never left running untracked
        add_status(creations_, handle, false, "Mosi creation corrupted in NCE \n");
        return false;
    }
    running_[key] = m;
    post_callback(Callback(&Mosi::start_mosi, m), nullptr);
    add_status(creations_, handle, true, "");
    return true;
}

bool MinigerRequests::delete_mosi(const Asn1Value& handle) {
    std::string key = nc_key(handle);
    auto it = running_.find(key);
    if (key.empty() || it == running_.end()) return false;
    delete it->second;
    running_.erase(it);
    auto k = kept_.find(key);
    // A running request may be absent from kept_, as set_request_info_list() replaces the kept
    // list without touching running_.
    if (k != kept_.end()) {
        // The list element goes first, because the map entry holds the iterator that leads to it.
        order_.erase(k->second);
        kept_.erase(k);
    }
    add_status(deletions_, handle, true, "");
    return true;
}

bool MinigerRequests::store_list(int failure_message) {
    // A missing store hook counts as a failure. Both callers go on after one, so the event and the
    // reply are still sent.
    if (hooks_.store && hooks_.store(request_info_list())) return true;
    nc_error(failure_message);
    return false;
}

Asn1Value MinigerRequests::process_mosi_creations_done() {
    store_list(480);
    // The statuses are taken out and the batch emptied before the hook runs, so nothing of this
    // batch is left in creations_ when the event is handled.
    Asn1Value statuses = creations_;
    creations_ = empty_set();
    if (hooks_.event) hooks_.event(true, statuses);
    return statuses;
}

Asn1Value MinigerRequests::process_mosi_deletions_done() {
    // The list is stored before the event, also when it is now empty: a request deleted
    // never comes back after a restart.
    store_list(484);
    Asn1Value statuses = deletions_;
    deletions_ = empty_set();
    if (hooks_.event) hooks_.event(false, statuses);
    // Comes last because the hook deletes the owner's instance; after it only the local statuses
    // are used.
    if (order_.empty() && hooks_.delete_self) hooks_.delete_self();
    return statuses;
}

Asn1Value MinigerRequests::get_nc_request_list() const {
    Asn1Value s = empty_set();
    // running_ is unordered, so the handles come in no fixed order.
    for (const auto& r : running_) s.add_component(r.second->handle());
    return s;
}

Mosi* MinigerRequests::get_mosi_p(const Asn1Value& handle) const {
    auto it = running_.find(nc_key(handle));
    return it == running_.end() ? nullptr : it->second;
}

Asn1Value MinigerRequests::get_nc_request_runtime_info(const Asn1Value& handle) const {
    Mosi* m = get_mosi_p(handle);
    return m ? m->get_runtime_info() : Asn1Value();
}

// ---- actions

bool MinigerRequests::create_nc_requests(const Asn1Value& arg, const Answer& answer) {
    std::vector<Asn1Value> reqs;
    if (!components(arg, reqs) || reqs.empty()) {
        nc_error(487);
        return nc_leave(new InvalidX("Invalid argument passed to createNCRequests action\n"));
    }
    // The whole argument first: a bad element refuses the batch before anything is made.
    for (const Asn1Value& r : reqs) {
        Asn1Value handle, info;
        if (!split(r, handle, info) || nc_key(handle).empty()) {
            nc_error(489);
            return nc_leave(new InvalidX("Invalid argument passed to createNCRequests action\n"));
        }
    }
    // Drops statuses left by direct calls of create_mosi(), so the reply holds this batch only.
    creations_ = empty_set();
    // A refusal does not end the batch. With A, B, C and B refused by the engine, the reply has
    // three statuses, and 479 and then 488 are logged.
    for (const Asn1Value& r : reqs)
        if (!create_mosi(r)) nc_error(488);
    answer(2, process_mosi_creations_done());
    return true;
}

bool MinigerRequests::delete_nc_requests(const Asn1Value& arg, const Answer& answer) {
    std::vector<Asn1Value> handles;
    if (!components(arg, handles) || handles.empty()) {
        nc_error(490);
        return nc_leave(new InvalidX("Invalid argument passed to deleteNCRequests action\n"));
    }
    for (const Asn1Value& h : handles) {
        if (nc_key(h).empty()) {
            nc_error(492);
            return nc_leave(new InvalidX("Invalid argument passed to deleteNCRequests action\n"));
        }
    }
    deletions_ = empty_set();
    // A handle that does not run adds no status, so the reply can be shorter than the argument,
    // even an empty SET.
    for (const Asn1Value& h : handles)
        if (!delete_mosi(h)) nc_error(491);
    answer(2, process_mosi_deletions_done());
    return true;
}

bool MinigerRequests::get_nc_requests_runtime_info(const Asn1Value& arg, const Answer& answer) {
    std::vector<Asn1Value> handles;
    if (!components(arg, handles) || handles.empty()) {
        nc_error(493);
        return nc_leave(
            new InvalidX("Invalid argument passed to getNCRequestsRuntimeInfo action\n"));
    }
    Asn1Value reply = empty_set();
    for (const Asn1Value& h : handles) {
        Asn1Value info = get_nc_request_runtime_info(h);
        if (!info) {
            nc_error(494);
            // The first handle that does not run ends the list: for A, B, C without B the reply
            // holds A alone, still with status 2.
            break;
        }
        reply.add_component(info);
    }
    answer(2, reply);
    return true;
}

void MinigerRequests::action(long index, const Asn1Value& arg, const Answer& answer) {
    bool answered = false;
    Answer once = [&](int status, const Asn1Value& reply) {
        if (answered) return;
        // Set before the call, so an answer that throws is not given a second time from the
        // failure path below.
        answered = true;
        answer(status, reply);
    };
    bool ok = false;
    try {
        switch (index) {
            case 0: ok = create_nc_requests(arg, once); break;
            case 1: ok = delete_nc_requests(arg, once); break;
            case 2:
                once(2, get_nc_request_list());
                ok = true;
                break;
            case 3: ok = get_nc_requests_runtime_info(arg, once); break;
            default: ok = nc_leave(new InvalidX); break;
        }
    } catch (ExceptionType* e) {
        ok = nc_leave(e);
    }
    // Reached unanswered when a handler refused its argument, an exception came first or the index
    // is unknown; this gives them their one answer.
    if (!answered) once(3, boolean_false());
    (void)ok;
}
