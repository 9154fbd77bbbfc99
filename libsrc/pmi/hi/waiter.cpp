// Waiter, WaiterData and CurrentEvent.
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <deque>

#include "pmi/HiLookupTime.h"
#include "pmi/Image.h"
#include "pmi/Message.h"
#include "pmi/Scheduler.h"
#include "pmi/Waiter.h"

// ---------------------------------------------------------------------------
// Timer service

namespace {
class SchedTimers : public HiTimerService {
  public:
    void post(const Timer& t) override { post_timer(t); }
    void purge(const Timer& t) override { purge_timer(t); }
    TOD now() override { return TOD::now(); }
};
SchedTimers sched_timers;
std::atomic<HiTimerService*> timer_service{&sched_timers};
}  // namespace

void hi_set_timer_service(HiTimerService* s) {
    timer_service.store(s ? s : &sched_timers);
}
HiTimerService& hi_timer_service() {
    return *timer_service.load();
}

long hi_timer_ms(double seconds) {
    double ms = seconds * 1000.0;
    if (!(ms < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    if (ms < static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<long>(static_cast<int32_t>(ms));
}

// ---------------------------------------------------------------------------
// LookupTimeout

namespace {
// The innermost scope of the thread; each scope links to the one it encloses.
thread_local LookupTimeout* innermost_lookup = nullptr;
constexpr double kNoBound = 1000000.0;
}  // namespace

namespace {
// The look-ups of this thread that ran out of time, and the wait the last one had.
thread_local unsigned long lookup_expiries = 0;
thread_local double last_expired_wait = 0;

ExceptionType* timeout_after(double seconds) {
    return hi_exc<TimeoutX>(60, static_cast<int>(std::lround(seconds)));
}
}  // namespace

LookupTimeout::LookupTimeout(double seconds)
    : outer_(innermost_lookup), seconds_(seconds > 0 ? seconds : 0), expiries_at_(lookup_expiries) {
    if (seconds_ > 0 && seconds_ < kNoBound)
        deadline_ = hi_timer_service().now() + hi_timer_ms(seconds_);
    innermost_lookup = this;
}

LookupTimeout::LookupTimeout(const Bound& bound)
    : outer_(innermost_lookup),
      seconds_(bound.seconds > 0 ? bound.seconds : 0),
      deadline_(bound.deadline),
      expiries_at_(lookup_expiries),
      ran_out_(bound.ran_out),
      carried_(bound.seconds > 0),
      wait_at_(last_expired_wait) {
    innermost_lookup = this;
}

LookupTimeout* LookupTimeout::innermost_chosen() {
    LookupTimeout* s = innermost_lookup;
    while (s && !(s->seconds_ > 0)) s = s->outer_;
    return s;
}

LookupTimeout::Bound LookupTimeout::current() {
    LookupTimeout* s = innermost_chosen();
    if (!s) return {};
    if (!s->ran_out_) s->ran_out_ = std::make_shared<std::atomic<bool>>(false);
    return {s->seconds_, s->deadline_, s->ran_out_};
}

LookupTimeout::~LookupTimeout() {
    innermost_lookup = outer_;
    // Work done for another call (a late reply of a request whose call has ended, decoded
    // while this thread waits in a call of its own): a look-up of it that ran out of time
    // is that call's (its bound's mark), never the outcome of the scopes it runs inside.
    if (carried_) {
        lookup_expiries = expiries_at_;
        last_expired_wait = wait_at_;
    }
}

bool LookupTimeout::chosen(double& seconds) {
    const LookupTimeout* s = innermost_chosen();
    if (!s) return false;
    seconds = s->seconds_;
    return true;
}

LookupExpiry::LookupExpiry() : at_(lookup_expiries) {}

bool LookupTimeout::expired() const {
    return lookup_expiries != expiries_at_ || (ran_out_ && ran_out_->load());
}

ExceptionType* LookupTimeout::expiry() const {
    if (lookup_expiries != expiries_at_) return timeout_after(last_expired_wait);
    // Run out on another thread, within this scope's bound: the wait was its whole time.
    if (ran_out_ && ran_out_->load()) return timeout_after(seconds_);
    return nullptr;
}

void LookupTimeout::raise_if_expired() const {
    if (ExceptionType* e = expiry()) throw e;
}

bool LookupExpiry::expired() const {
    return lookup_expiries != at_;
}

void LookupExpiry::raise_if_expired() const {
    if (expired()) throw timeout_after(last_expired_wait);
}

ExceptionType* LookupExpiry::outcome(ExceptionType* error) const {
    if (!expired()) return error;
    delete error;
    return timeout_after(last_expired_wait);
}

ExceptionType* LookupExpiry::note(double seconds) {
    ++lookup_expiries;
    last_expired_wait = seconds;
    // The scope whose time it was hears of it, wherever its bound was carried from.
    LookupTimeout* s = LookupTimeout::innermost_chosen();
    if (s && s->ran_out_) s->ran_out_->store(true);
    return timeout_after(seconds);
}

double LookupExpiry::named_wait(double wait) {
    double whole = 0;
    return LookupTimeout::chosen(whole) && whole < kNoBound ? whole : wait;
}

bool LookupTimeout::left(double& seconds) {
    const LookupTimeout* s = innermost_chosen();
    if (!s) return false;
    if (s->seconds_ >= kNoBound) {
        seconds = s->seconds_;
        return true;
    }
    TOD now = hi_timer_service().now();
    if (now >= s->deadline_) {
        seconds = 0;
        return true;
    }
    seconds =
        static_cast<double>(s->deadline_.sec - now.sec) + (s->deadline_.usec - now.usec) / 1e6;
    return true;
}

// ---------------------------------------------------------------------------
// CurrentEvent

namespace {
// Live bodies and the addresses of bodies destroyed since (bounded), so that a pointer
// is judged without reading the memory it points at.
struct EventRegistry {
    std::mutex lock;
    std::unordered_set<const void*> live;
    std::unordered_set<const void*> dead;
    std::deque<const void*> dead_order;
    static constexpr size_t kDeadMax = 4096;
};
EventRegistry& events() {
    static EventRegistry* r = new EventRegistry;
    return *r;
}
}  // namespace

CurrentEventData::CurrentEventData(void* message, void* waiter_ref)
    : HiBody(false), message_(message), waiter_ref_(waiter_ref) {
    EventRegistry& r = events();
    std::lock_guard<std::mutex> l(r.lock);
    r.live.insert(this);
    r.dead.erase(this);
}

CurrentEventData::~CurrentEventData() {
    {
        EventRegistry& r = events();
        std::lock_guard<std::mutex> l(r.lock);
        r.live.erase(this);
        if (r.dead.insert(this).second) {
            r.dead_order.push_back(this);
            if (r.dead_order.size() > EventRegistry::kDeadMax) {
                r.dead.erase(r.dead_order.front());
                r.dead_order.pop_front();
            }
        }
    }
    // Nothing can queue on a body that is going: with no work deferred there is nothing
    // to move, and the run queue and the dispatcher are left alone.
    if (deferred.size() != 0) deferred.wakeup();
    if (message_) Message::delete_message(static_cast<Message*>(message_));
    delete info_;
    delete image_;
    liveness = kDead;
}

Morf CurrentEventData::get_info_raw() {
    return info_ ? *info_ : Morf();
}

void CurrentEventData::set_info_raw(const Morf& info) {
    if (info_)
        *info_ = info;
    else
        info_ = new Morf(info);
}

Image CurrentEventData::get_image(char) {
    return image_ ? *image_ : Image();
}

void CurrentEventData::set_image(const Image& image) {
    if (image_)
        *image_ = image;
    else
        image_ = new Image(image);
}

bool CurrentEventData::is_live(const void* p) {
    EventRegistry& r = events();
    std::lock_guard<std::mutex> l(r.lock);
    return r.live.count(p) != 0;
}

bool CurrentEventData::was_freed(const void* p) {
    EventRegistry& r = events();
    std::lock_guard<std::mutex> l(r.lock);
    return r.dead.count(p) != 0;
}

void CurrentEventData::set_message(void* m) {
    if (m != message_ && message_) Message::delete_message(static_cast<Message*>(message_));
    message_ = m;
}

void CurrentEventData::do_nothing() {
    deferred.purge();
    handled_flag = 1;
}

void CurrentEventData::do_something() {
    deferred.wakeup_now();
    handled_flag = 1;
}

CurrentEvent::CurrentEvent(void* p) {
    if (!p) return;
    auto* b = static_cast<CurrentEventData*>(p);
    {
        // The reference is taken while the registry still lists the body as live.
        EventRegistry& r = events();
        std::lock_guard<std::mutex> l(r.lock);
        if (r.live.count(p)) {
            b->hi_take();
            body_ = b;
            return;
        }
        if (!r.dead.count(p)) throw hi_exc<InvalidX>(203);
    }
    throw hi_exc<InvalidX>(202);
}

bool CurrentEvent::handled() const {
    return !body_ || body_->handled_flag;
}
void CurrentEvent::something_to_do(const Callback& cb, void* arg) {
    if (!body_) return;
    body_->handled_flag = 0;
    body_->deferred.sleep(cb, arg);
}
void CurrentEvent::do_something() {
    need()->do_something();
}
void CurrentEvent::do_nothing() {
    need()->do_nothing();
}
void* CurrentEvent::get_message() const {
    return need()->get_message();
}
void* CurrentEvent::get_waiter_ref() const {
    return need()->get_waiter_ref();
}
DataUnit CurrentEvent::get_eventtype() const {
    return need()->get_eventtype();
}
DataUnit CurrentEvent::get_name() const {
    return need()->get_name();
}
DataUnit CurrentEvent::get_time() const {
    return need()->get_time();
}
DataUnit CurrentEvent::get_objname() const {
    return need()->get_objname();
}
DataUnit CurrentEvent::get_objclass() const {
    return need()->get_objclass();
}
void CurrentEvent::set_message(void* m) {
    need()->set_message(m);
}
void CurrentEvent::set_eventtype(const DataUnit& v) {
    need()->set_eventtype(v);
}
void CurrentEvent::set_name(const DataUnit& v) {
    need()->set_name(v);
}
void CurrentEvent::set_time(const DataUnit& v) {
    need()->set_time(v);
}
void CurrentEvent::set_objname(const DataUnit& v) {
    need()->set_objname(v);
}
void CurrentEvent::set_objclass(const DataUnit& v) {
    need()->set_objclass(v);
}
Morf CurrentEvent::get_info_raw() const {
    return need()->get_info_raw();
}
DataUnit CurrentEvent::get_info() const {
    Morf m = need()->get_info_raw();
    if (!m || !m.has_value()) return DataUnit("");
    return m.get(0);
}
void CurrentEvent::set_info_raw(const Morf& info) {
    need()->set_info_raw(info);
}
Image CurrentEvent::get_image(char create) const {
    return need()->get_image(create);
}
void CurrentEvent::set_image(const Image& image) {
    need()->set_image(image);
}

// ---------------------------------------------------------------------------
// The response callbacks of the live requests.

namespace {
struct Responses {
    std::mutex lock;
    std::unordered_map<const WaiterData*, Callback> map;
};
Responses& responses() {
    static Responses* r = new Responses;
    return *r;
}
}  // namespace

unsigned long WaiterData::response_entries() {
    Responses& r = responses();
    std::lock_guard<std::mutex> l(r.lock);
    return r.map.size();
}

Callback WaiterData::get_response() {
    Responses& r = responses();
    std::lock_guard<std::mutex> l(r.lock);
    auto it = r.map.find(this);
    return it == r.map.end() ? Callback() : it->second;
}

// ---------------------------------------------------------------------------
// WaiterData

WaiterData::WaiterData(void* data, const Callback& cb, double t)
    : HiBody(true),
      timeout(t),
      event(new CurrentEventData(nullptr, this)),
      user_data(data) {
    if (cb.handler) {
        done_list.sleep(cb, event.body());
        canceled_list.sleep(cb, event.body());
        deadline = hi_timer_service().now() + hi_timer_ms(timeout);
        start_timer(timeout);
    }
    Responses& r = responses();
    std::lock_guard<std::mutex> l(r.lock);
    r.map[this] = Callback();
}

WaiterData::~WaiterData() {
    {
        Responses& r = responses();
        std::lock_guard<std::mutex> l(r.lock);
        r.map.erase(this);
    }
    stop_timer();
    // An expiry already handed to the run queue must not reach the freed body.
    purge_callback(Callback(&waitmore_cb, this));
    if (tick.delay) hi_timer_service().purge(tick);
    delete pending;
    pending = nullptr;
}

unsigned long WaiterData::inc() {
    VXMutexLock l(count_mutex);
    ++refcnt;
    return tokens++;
}

unsigned long WaiterData::dec() {
    VXMutexLock l(count_mutex);
    if (refcnt > 0) --refcnt;
    if (tokens > 0) --tokens;
    return tokens;
}

bool WaiterData::is_done() {
    VXMutexLock l(count_mutex);
    return done != 0;
}

double WaiterData::get_last_timeout() {
    VXMutexLock l(count_mutex);
    return timer_seconds;
}

CurrentEvent WaiterData::wait(const double t) {
    Waiter hold(this);
    waitmore(t);
    // The flag is looked at under the mutex, never held across the pass: the thread that
    // completes the request takes it.
    while (!is_done()) dispatch_recursive(1);
    {
        VXMutexLock l(count_mutex);
        if (pending) throw pending->copy();
    }
    return event;
}

char WaiterData::waitmore(double t) {
    // One step under the mutex: an expiry or a completion on another thread sees the
    // timer either still armed or re-armed, and the request either done or not.
    VXMutexLock l(count_mutex);
    if (timer_running) stop_timer();
    if (done && tokens == 0) return 1;
    if (t == kDefaultTimeout) t = timeout;
    if (t == kCancelTimeout) {
        clobber(hi_exc<CanceledX>(58));
    } else if (t <= 0) {
        clobber(hi_exc<CanceledX>(59));
    } else if (t < 1000000.0) {
        start_timer(t);
        deadline = hi_timer_service().now() + hi_timer_ms(t);
    } else {
        deadline = hi_timer_service().now();
    }
    if (clobber_count != 0) complete();
    return 1;
}

char WaiterData::cancel() {
    return waitmore(kCancelTimeout);
}

char WaiterData::when_done(const Callback& cb) {
    if (cb.handler)
        done_list.sleep(cb, event.body());
    else
        done_list.purge();
    return 1;
}

char WaiterData::when_canceled(const Callback& cb, Waiter::Operation op) {
    if (!cb.handler)
        canceled_list.purge();
    else if (op == 0)
        canceled_list.sleep(cb, event.body());
    else
        canceled_list.purge(cb);
    return 1;
}

char WaiterData::when_resp(const Callback& cb) {
    if (!cb.handler) return 1;
    Responses& r = responses();
    std::lock_guard<std::mutex> l(r.lock);
    r.map[this] = cb;
    return 1;
}

void WaiterData::send_resp(void* response) {
    Callback cb = get_response();
    if (cb.handler)
        post_callback(cb, response);
    else if (response)
        Message::delete_message(static_cast<Message*>(response));
}

char WaiterData::when_tick(const Callback& cb, const double seconds) {
    VXMutexLock l(count_mutex);
    if (tick.delay) hi_timer_service().purge(tick);
    if (cb.handler) {
        long ms = hi_timer_ms(seconds);
        tick = Timer(ms, ms, cb.handler, cb.data);
        hi_timer_service().post(tick);
    } else {
        tick.delay = 0;
    }
    return 1;
}

void WaiterData::complete() {
    // Under the mutex throughout, so that two threads completing at once wake the lists
    // once, and a waiter looking at the flag sees it only with everything before it done.
    // The lists are only moved to the run queue here, so no callback runs under it.
    VXMutexLock l(count_mutex);
    if (done) return;
    if (tokens > 0 && clobber_count == 0) return;
    if (clobber_count != 0) {
        {
            Responses& r = responses();
            std::lock_guard<std::mutex> l(r.lock);
            r.map[this] = Callback();
        }
        done_list.purge();
        canceled_list.wakeup();
    } else {
        canceled_list.purge();
        done_list.wakeup();
    }
    if (tick.delay) {
        hi_timer_service().purge(tick);
        tick.delay = 0;
    }
    hi_take();
    post_callback(Callback(&complete_cb, this), nullptr);
    if (timer_running) stop_timer();
    done = 1;
}

void WaiterData::complete_cb(void* body, void*) {
    auto* w = static_cast<WaiterData*>(body);
    if (w->hi_drop()) delete w;
}

void WaiterData::clobber(const ExceptionType* e) {
    VXMutexLock l(count_mutex);
    ++clobber_count;
    if (!e) return;
    if (!pending)
        pending = const_cast<ExceptionType*>(e);
    else
        delete e;
}

void WaiterData::start_timer(double t) {
    VXMutexLock l(count_mutex);
    if (timer_running) stop_timer();
    hi_timer_service().post(Timer(hi_timer_ms(t), 0, &waitmore_cb, this));
    timer_running = 1;
    timer_seconds = t;
}

void WaiterData::stop_timer() {
    VXMutexLock l(count_mutex);
    if (!timer_running) return;
    hi_timer_service().purge(Timer(0, 0, &waitmore_cb, this));
    purge_callback(Callback(&waitmore_cb, this));
    timer_running = 0;
}

void WaiterData::waitmore_cb(void* body, void*) {
    auto* w = static_cast<WaiterData*>(body);
    VXMutexLock l(w->count_mutex);
    // An expiry taken off the run queue just before another thread stopped the timer (a
    // completion, a waitmore without timer) finds the flag clear and is stale. One that
    // raced a waitmore re-arming it counts as expired first: stopping the timer here
    // withdraws the re-armed one, which would otherwise outlive the request.
    if (!w->timer_running) return;
    w->stop_timer();
    w->clobber(hi_exc<TimeoutX>(60, static_cast<int>(w->timer_seconds)));
    w->complete();
}

double WaiterData::time_remaining() {
    VXMutexLock l(count_mutex);
    TOD now = hi_timer_service().now();
    double ms = (deadline.sec - now.sec) * 1000.0 + (deadline.usec - now.usec) / 1000.0;
    return ms / 1000.0;
}

// ---------------------------------------------------------------------------
// Waiter

Waiter::Waiter(void* data, const Callback& cb, double t)
    : HiHandle(new WaiterData(data, cb, t == 0.0 ? 999999999.0 : t)) {}

Waiter::Waiter(void* token, char keep) {
    body_ = hi_from_token<WaiterData>(token, keep, 55, 56);
}

Waiter::~Waiter() {
    if (!body_) return;
    bool was_zero = false;
    if (body_->hi_drop(&was_zero))
        delete body_;
    else if (was_zero)
        std::fprintf(stderr, "%s\n", hi_text(57));
    body_ = nullptr;
}

void* Waiter::ref() {
    if (!body_) throw hi_exc<ProcessFailX>(54);
    body_->inc();
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(body_) + 1);
}

CurrentEvent Waiter::wait(const double t) {
    return need()->wait(t);
}
char Waiter::waitmore(const double t) {
    return need()->waitmore(t);
}
char Waiter::cancel() {
    return need()->cancel();
}
char Waiter::when_done(const Callback& cb) {
    return need()->when_done(cb);
}
char Waiter::when_canceled(const Callback& cb, Operation op) {
    return need()->when_canceled(cb, op);
}
char Waiter::when_tick(const Callback& cb, const double s) {
    return need()->when_tick(cb, s);
}
char Waiter::when_resp(const Callback& cb) {
    return need()->when_resp(cb);
}
void Waiter::send_resp(void* r) {
    need()->send_resp(r);
}
void Waiter::complete() {
    need()->complete();
}
void Waiter::clobber(const ExceptionType* e) {
    need()->clobber(e);
}
double Waiter::time_remaining() {
    return need()->time_remaining();
}
void* Waiter::get_data() const {
    return body_ ? body_->user_data : nullptr;
}
const ExceptionType* Waiter::get_except() const {
    if (!body_) return nullptr;
    VXMutexLock l(body_->count_mutex);
    return body_->pending;
}
unsigned long Waiter::inc() {
    return body_ ? body_->inc() : 0;
}
unsigned long Waiter::dec() {
    return body_ ? body_->dec() : 0;
}
