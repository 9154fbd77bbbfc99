// Outstanding requests (Waiter) and delivered events (CurrentEvent) of the high-level
// object API.
//
// A Waiter stands for one request: the implementation calls complete, clobber and
// send_resp as replies arrive, holding one ref() token per reply it still expects; the
// application waits on it, cancels it or registers callbacks. Timeouts in seconds:
// kDefaultTimeout the request's own timeout (the platform's default for a platform call),
// kCancelTimeout cancel, at or below 0 cancel implicitly, below 1000000.0 a timer of that
// length, above it no timer.
#pragma once

#include "pmi/HiHandle.h"
#include "pmi/Timer.h"

// The two timeouts that are not a number of seconds. Applications, and the Java bridge
// on their behalf, pass the plain numbers too, so the values never change.
inline constexpr double kDefaultTimeout = -12345.0;  // the request's or platform's own
inline constexpr double kCancelTimeout = -1234.0;    // cancel the request now

class CurrentEventData;
class WaiterData;
class Image;
class Morf;

// ---------------------------------------------------------------------------
// CurrentEvent

class CurrentEvent : public HiHandle<CurrentEventData> {
  public:
    CurrentEvent() {}
    // The form a callback uses on its argument: a null pointer gives an empty handle; a
    // destroyed body throws InvalidX (202), anything else that is no body InvalidX (203).
    explicit CurrentEvent(void* p);
    explicit CurrentEvent(CurrentEventData* b) : HiHandle(b) {}

    // True on an empty handle or once the event is marked handled.
    bool handled() const;
    void something_to_do(const Callback& cb, void* arg);
    void do_something();
    void do_nothing();

    void* get_message() const;
    void* get_waiter_ref() const;
    DataUnit get_eventtype() const;
    DataUnit get_name() const;
    DataUnit get_time() const;
    DataUnit get_objname() const;
    DataUnit get_objclass() const;
    void set_message(void* m);
    void set_eventtype(const DataUnit& v);
    void set_name(const DataUnit& v);
    void set_time(const DataUnit& v);
    void set_objname(const DataUnit& v);
    void set_objclass(const DataUnit& v);
    // The information of the event or of an operation's result: as a value, or as its
    // value notation ("" when there is none).
    Morf get_info_raw() const;
    DataUnit get_info() const;
    void set_info_raw(const Morf& info);
    // The image of the object concerned; with create set one is made when the
    // implementation can (an event about an object without image).
    Image get_image(char create) const;
    void set_image(const Image& image);
};

class CurrentEventData : public HiBody {
  public:
    static constexpr uint32_t kLive = 0xDEEDFEED;
    static constexpr uint32_t kDead = 0xABADDEED;

    CurrentEventData(void* message, void* waiter_ref);
    ~CurrentEventData() override;

    virtual void set_message(void* m);
    virtual void set_waiter_ref(void* w) { waiter_ref_ = w; }
    virtual void set_objname(const DataUnit& v) { objname_ = v; }
    virtual void set_objclass(const DataUnit& v) { objclass_ = v; }
    virtual void set_time(const DataUnit& v) { time_ = v; }
    virtual void set_eventtype(const DataUnit& v) { eventtype_ = v; }
    virtual void set_name(const DataUnit& v) { name_ = v; }
    virtual void* get_message() { return message_; }
    virtual void* get_waiter_ref() { return waiter_ref_; }
    virtual DataUnit get_encoded_oi() { return encoded_oi_; }
    virtual DataUnit get_objname() { return objname_; }
    virtual DataUnit get_objclass() { return objclass_; }
    virtual DataUnit get_time() { return time_; }
    virtual DataUnit get_eventtype() { return eventtype_; }
    virtual DataUnit get_name() { return name_; }
    virtual void do_nothing();
    virtual void do_something();
    virtual Morf get_info_raw();
    virtual void set_info_raw(const Morf& info);
    virtual Image get_image(char create);
    virtual void set_image(const Image& image);

    operator CurrentEvent() { return CurrentEvent(this); }

    // Whether p is a live body / one destroyed before (never reads *p).
    static bool is_live(const void* p);
    static bool was_freed(const void* p);

    uint32_t liveness = kLive;
    char handled_flag = 0;
    Blockage deferred;

  protected:
    void* message_;
    void* waiter_ref_;
    DataUnit eventtype_, name_, time_, objname_, objclass_, encoded_oi_;
    // Owned; null while unset (the handles' classes are complete only in the sources).
    Morf* info_ = nullptr;
    Image* image_ = nullptr;
};

// ---------------------------------------------------------------------------
// Timers of the requests: the scheduler's timer queue and clock unless a test installs
// another service (a manual clock).
class HiTimerService {
  public:
    virtual ~HiTimerService() {}
    virtual void post(const Timer& t) = 0;
    virtual void purge(const Timer& t) = 0;
    virtual TOD now() = 0;
};
// The service in use; null restores the scheduler's.
void hi_set_timer_service(HiTimerService* s);
HiTimerService& hi_timer_service();

// ---------------------------------------------------------------------------
// Waiter

class Waiter : public HiHandle<WaiterData> {
  public:
    typedef int Operation;  // when_canceled: 0 adds, any other value removes

    Waiter() {}
    explicit Waiter(WaiterData* b) : HiHandle(b) {}
    // A new request body; a timeout of 0.0 becomes 999999999.0.
    Waiter(void* data, const Callback& cb, double timeout);
    // From a ref() token: keep 0 takes the token's reference over, any other value takes
    // a reference of its own and leaves the token valid.
    Waiter(void* token, char keep);
    Waiter(const Waiter& o) : HiHandle(o) {}
    Waiter& operator=(const Waiter& o) {
        HiHandle::operator=(o);
        return *this;
    }
    ~Waiter();

    void* ref();
    CurrentEvent wait(const double timeout);
    char waitmore(const double timeout);
    char cancel();
    char when_done(const Callback& cb);
    char when_canceled(const Callback& cb, Operation op = 0);
    char when_tick(const Callback& cb, const double seconds);
    char when_resp(const Callback& cb);
    void send_resp(void* response);
    void complete();
    void clobber(const ExceptionType* e);
    double time_remaining();
    void* get_data() const;
    const ExceptionType* get_except() const;
    unsigned long inc();
    unsigned long dec();
};

class WaiterData : public HiBody {
  public:
    WaiterData(void* data, const Callback& cb, double timeout);
    ~WaiterData() override;

    virtual CurrentEvent wait(const double timeout);
    virtual char waitmore(double timeout);
    virtual char cancel();
    virtual char when_done(const Callback& cb);
    virtual char when_canceled(const Callback& cb, Waiter::Operation op);
    virtual char when_tick(const Callback& cb, const double seconds);
    virtual char when_resp(const Callback& cb);
    virtual void complete();
    virtual void clobber(const ExceptionType* e);
    virtual void send_resp(void* response);
    virtual void start_timer(double seconds);
    virtual void stop_timer();
    virtual double time_remaining();

    unsigned long inc();
    unsigned long dec();
    // The done flag and the length of the timer armed last, read under the mutex (the
    // request may complete or be re-armed on another thread meanwhile).
    bool is_done();
    double get_last_timeout();
    CurrentEvent get_current_event() { return event; }
    Callback get_response();
    static void complete_cb(void* body, void* arg);
    static void waitmore_cb(void* body, void* arg);
    operator Waiter() { return Waiter(this); }

    // Scheduler callback table entries of live bodies (the response callbacks).
    static unsigned long response_entries();

    VXMutex second_mutex;
    // The body's mutex (count_mutex, recursive) guards the tokens and, below, the state a
    // request shares between the thread that waits on it (wait, waitmore, cancel) and the
    // thread that completes it or runs its timer: every member from timer_seconds to
    // deadline except the event, the user data and the two lists (a Blockage locks
    // itself). It is never held across a dispatch pass or a callback.
    unsigned long tokens = 0;
    double timeout;
    double timer_seconds = 0;
    ExceptionType* pending = nullptr;
    CurrentEvent event;
    void* user_data;
    Blockage done_list;
    Blockage canceled_list;
    int clobber_count = 0;
    char done = 0;
    char timer_running = 0;
    Timer tick;
    TOD deadline;
};

// Milliseconds of a timeout in seconds, the largest 32-bit count beyond its range.
long hi_timer_ms(double seconds);
