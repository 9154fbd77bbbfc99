// Start-up steps: twenty level queues, run in order by init, suspended by asynchronous
// steps and resumed from the scheduler.
#include "mis/InitConf.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "mis/Pobject.h"
#include "pmi/PMIException.h"

Debug init_debug("init_debug", 0, stderr);
DebugI18n init_error("init_error", 1, stderr);
Debug init_trace("init_trace", 0, stdout);

bool InitConf::complete = false;
InitConfQueue* InitConf::list = nullptr;

namespace {

constexpr int kMsgInitFails = 400;
const char* const kMsgInitFailsText = "Initialization of '%s' fails.\n";

// The step the running level goes on with; a step destroyed while it is the cursor
// moves the cursor on, so a step may delete itself or its successor while it runs.
InitConf* run_cursor = nullptr;

// The step whose function is running; cleared when that step is destroyed meanwhile,
// so that nothing is written into a step that deleted itself.
InitConf* running_step = nullptr;

// Locations of suspended runs (normally none or one).
InitConfLocation* live_locations = nullptr;

// The location of an asynchronous step while its start call runs, and whether the step
// reported a failure before that call returned: such a failure belongs to the run in
// progress (init answers false), not to a later resumption.
InitConfLocation* starting_location = nullptr;
bool failed_while_starting = false;

// Passes the error of a closed frame (given as a copy) to the caller's frame.
void reraise(ExceptionType* copy) {
    if (copy) pobj_raise(copy);
}

std::string& last_failure_text() {
    static std::string text;
    return text;
}

void report_failure(const char* name, const char* why) {
    init_error.print(kMsgInitFails, kMsgInitFailsText, name ? name : "");
    if (why && *why) init_error.print("%s%s", why, why[std::strlen(why) - 1] == '\n' ? "" : "\n");
    std::string& last = last_failure_text();
    last = std::string("'") + (name ? name : "") + "': " + (why && *why ? why : "no reason given");
    while (!last.empty() && last.back() == '\n') last.pop_back();
}

void unlink_location(InitConfLocation* loc) {
    for (InitConfLocation** p = &live_locations; *p; p = &(*p)->next_live)
        if (*p == loc) {
            *p = loc->next_live;
            return;
        }
}

void finish(const Callback& cb, bool ok) {
    InitConf::complete = true;
    InitConfResult r(ok);
    cb.exec(&r);
}

}  // namespace

void InitConf::fill(InitFn f, AsyncInitFn af, void* arg, const char* name, InitConfType level,
                    int key, const Callback& cb, int kind) {
    func_ = f;
    afunc_ = af;
    cb_ = cb;
    kind_ = kind;
    arg_ = arg;
    name_ = name;
    level_ = level;
    key_ = key;
    queued_ = false;
}

InitConf::InitConf(const char* name, int level, InitFn fn, int key) {
    fill(fn, nullptr, nullptr, name, level, key, Callback(), 0);
    enroll();
}

InitConf::InitConf(InitFn fn, void* arg, const char* name, InitConfType level, int key) {
    fill(fn, nullptr, arg, name, level, key, Callback(), 0);
    enroll();
}

InitConf::InitConf(AsyncInitFn fn, void* arg, const char* name, const Callback& cb,
                   InitConfType level, int key) {
    fill(nullptr, fn, arg, name, level, key, cb, 1);
    enroll();
}

InitConf::InitConf(const InitConf& o) : QueueElem() {
    fill(o.func_, o.afunc_, o.arg_, o.name_, o.level_, o.key_, o.cb_, o.kind_);
    const_cast<InitConf&>(o).func_ = nullptr;
    enroll();
}

InitConf::~InitConf() {
    if (running_step == this) running_step = nullptr;
    if (!queued_) return;
    InitConfQueue& q = list[level_];
    InitConf* prev = q.piq(this);
    if (run_cursor == this) run_cursor = q.niq(this);
    for (InitConfLocation* l = live_locations; l; l = l->next_live)
        if (l->step == this) l->step = prev;  // resume after the step before it
    q.exq(this);
}

void InitConf::enroll() {
    if (!list) {
        list = new (std::nothrow) InitConfQueue[NQUEUES];
        if (!list) {
            pobj_raise(
                new ProcessFailX("Failed \"list = new Queue(InitConf) [NQUEUES]\" in %s line %d",
                                 __FILE__, __LINE__));
            return;
        }
    }
    if (level_ < 0 || level_ >= NQUEUES) {
        pobj_raise(new InvalidX());
        return;
    }
    InitConfQueue& q = list[level_];
    InitConf* at = nullptr;
    if (key_ != INIT_KEY_NONE) {
        // Before the first step with a greater key or without a key.
        for (InitConf* s = q.fiq(); s; s = q.niq(s))
            if (s->key_ == INIT_KEY_NONE || s->key_ > key_) {
                at = s;
                break;
            }
    }
    if (at)
        q.inq(at, this);
    else
        q.enq(this);
    queued_ = true;
    if (complete) run_now();
}

void InitConf::run_now() {
    if (kind_ == 0) {
        if (!func_) return;
        char ok = 0;
        try {
            ok = func_(arg_);
        } catch (...) {
            ok = 0;
        }
        if (ok)
            func_ = nullptr;
        else
            pobj_raise(new InvalidX("Failed \"func(arg)\" in %s line %d", __FILE__, __LINE__));
    } else {
        if (!afunc_) return;
        char ok = 0;
        try {
            ok = afunc_(arg_, cb_);
        } catch (...) {
            ok = 0;
        }
        if (ok)
            afunc_ = nullptr;
        else
            pobj_raise(new InvalidX("Failed \"afunc(arg, cb)\" in %s line %d", __FILE__, __LINE__));
    }
}

int InitConf::run_step(const Callback& run_cb, InitConfType level) {
    ExceptionType* failure = nullptr;
    std::string why;
    const char* name = name_;
    {
        PMIException frame;
        bool alive = true;  // false once the step has deleted itself
        try {
            if (func_) {
                init_debug.print("Initialize: '%s'\n", name_);
                running_step = this;
                char ok = func_(arg_);
                alive = running_step == this;
                running_step = nullptr;
                if (ok) {
                    if (alive) func_ = nullptr;
                } else if (static_cast<ExceptionValue>(frame) == NoException) {
                    frame.set(new InvalidX("Failed \"init->func(init->arg)\" in %s line %d",
                                           __FILE__, __LINE__));
                }
            }
            if (alive && afunc_ && static_cast<ExceptionValue>(frame) == NoException) {
                auto* loc = new InitConfLocation{level, this, run_cb, live_locations};
                live_locations = loc;
                Callback done(&InitConf::done_run, loc);
                init_debug.print("Initialize: '%s'\n", name_);
                running_step = this;
                starting_location = loc;
                failed_while_starting = false;
                afunc_(arg_, done);
                starting_location = nullptr;
                alive = running_step == this;
                running_step = nullptr;
                if (failed_while_starting && static_cast<ExceptionValue>(frame) == NoException)
                    frame.set(new InvalidX("Failed \"init->afunc(init->arg, cb)\" in %s line %d",
                                           __FILE__, __LINE__));
                if (static_cast<ExceptionValue>(frame) == NoException) {
                    if (alive) afunc_ = nullptr;
                    return 2;
                }
                // The step could not be started: it will not report.
                unlink_location(loc);
                delete loc;
            }
        } catch (ExceptionType* e) {
            // A step that throws (a failed blocking fetch, say) fails like one that
            // returns false, with the exception's text.
            why = e->reason() ? e->reason() : "";
            frame.set(e);
        } catch (const std::exception& e) {
            why = e.what();
            frame.set(new ProcessFailX("%s", e.what()));
        } catch (...) {
            why = "unknown exception";
            frame.set(new ProcessFailX("unknown exception"));
        }
        running_step = nullptr;
        if (frame.get()) {
            failure = frame.get()->copy();
            if (why.empty() && failure->reason()) why = failure->reason();
        }
    }
    if (!failure) return 0;
    // `this` may be gone (a step that deleted itself and then failed): use the name kept.
    report_failure(name, why.c_str());
    reraise(failure);
    return 1;
}

bool InitConf::run(const Callback& cb, InitConfLocation* loc) {
    if (!list) {
        InitConfResult r;
        cb.exec(&r);
        complete = true;
        return true;
    }
    InitConfType start = loc ? loc->level : 0;
    InitConf* saved = run_cursor;
    for (InitConfType level = start; level < NQUEUES; ++level) {
        InitConfQueue& q = list[level];
        InitConf* s;
        if (loc && level == loc->level)
            s = loc->step ? q.niq(loc->step) : q.fiq();
        else
            s = q.fiq();
        while (s) {
            run_cursor = q.niq(s);
            int rc = s->run_step(cb, level);
            InitConf* next = run_cursor;
            if (rc == 1) {
                run_cursor = saved;
                return false;
            }
            if (rc == 2) {
                run_cursor = saved;
                return true;
            }
            s = next;
        }
    }
    run_cursor = saved;
    finish(cb, true);
    return true;
}

void InitConf::done_run(void* l, void* result) {
    auto* loc = static_cast<InitConfLocation*>(l);
    auto* r = static_cast<InitConfResult*>(result);
    if (loc == starting_location) {
        // Reported before the start call returned: the run in progress sees it.
        starting_location = nullptr;
        if (!r || !r->ok) {
            failed_while_starting = true;
            return;
        }
    } else if (!r || !r->ok) {
        unlink_location(loc);
        Callback cb = loc->cb;
        delete loc;
        InitConfResult failed(false);
        complete = true;
        cb.exec(r ? r : &failed);
        return;
    }
    post_callback(Callback(&InitConf::next_run, loc), nullptr);
}

void InitConf::next_run(void* l, void*) {
    auto* loc = static_cast<InitConfLocation*>(l);
    Callback cb = loc->cb;
    bool ok;
    {
        // A failure here has no caller to go to: message 400 has been printed by the
        // run, and the completion Callback learns of it.
        PMIException frame;
        ok = run(cb, loc);
    }
    unlink_location(loc);
    delete loc;
    if (!ok) finish(cb, false);
}

const std::string& InitConf::last_failure() {
    return last_failure_text();
}

bool InitConf::init(const Callback& cb) {
    bool ok;
    {
        PMIException frame;
        ok = run(cb, nullptr);
    }
    if (!ok) finish(cb, false);
    return ok;
}

bool InitConf::run() {
    if (!func_) return afunc_ == nullptr;
    return run_step(Callback(), level_) == 0;
}

bool InitConf::run_all(int max_level, const char** failed) {
    if (!list) return true;
    Callback none;
    if (max_level >= NQUEUES) max_level = NQUEUES - 1;
    InitConf* saved = run_cursor;
    for (int level = 0; level <= max_level; ++level) {
        InitConfQueue& q = list[level];
        for (InitConf* s = q.fiq(); s;) {
            run_cursor = q.niq(s);
            if (s->func_) {
                const char* name = s->name_;
                PMIException frame;
                if (s->run_step(none, level) == 1) {
                    if (failed) *failed = name;
                    // The caller learns why from its own frame, as from any failed call.
                    PMIException* below = frame.next_frame();
                    if (frame.get() && below && static_cast<ExceptionValue>(*below) == NoException)
                        below->set(frame.get()->copy());
                    run_cursor = saved;
                    return false;
                }
            }
            s = run_cursor;
        }
    }
    run_cursor = saved;
    return true;
}

InitConf* InitConf::find(const char* name) {
    if (!list || !name) return nullptr;
    for (int level = 0; level < NQUEUES; ++level)
        for (InitConf* s = list[level].fiq(); s; s = list[level].niq(s))
            if (s->name_ && std::strcmp(s->name_, name) == 0) return s;
    return nullptr;
}
