// The application-instance filter and its creation and deletion callbacks.
#include "asn1_walk.h"
#include "mis/AppInstFilter.h"

#include <vector>

#include "mis/InitConf.h"
#include "mis/SieveFilter.h"
#include "pmi/Asn1Tag.h"
#include "pmi/PMIException.h"

// Runs user callbacks when an application instance is created or deleted. The two callback queues
// exist apart from the sieve, so callbacks can be registered before init_appInstFilt has made
// appFiltPtr. That sieve enters the active queue in its constructor; its check_sieve hands a
// matching event to deliver_event, which takes a tag from the instance name and starts exec_cr_cb
// or exec_del_cb. Creation callbacks stay registered after a run, while deletion callbacks are
// used up. Both walks link their cursors through g_walks, so a callback may unregister itself or
// others.
appInstFilter* appFiltPtr = nullptr;

bool sieve_oid_of(const Asn1Value& v, Oid& out);

namespace {

const Oid creation_oid("2.9.3.2.10.6");
const Oid deletion_oid("2.9.3.2.10.7");
const Oid appl_inst_class_oid("1.3.6.1.4.1.32473.2.2.2.1.3.2");

class CreateCallBackQElem : public CallBackQElem {
  public:
    CreateCallBackQElem(CallBackQElemQueue* q, appInstFilter::CreateCb c, void* a, int t)
        : CallBackQElem(q, a, t), cb(c) {}
    appInstFilter::CreateCb cb;
};

class DelCallBackQElem : public CallBackQElem {
  public:
    DelCallBackQElem(CallBackQElemQueue* q, appInstFilter::DeleteCb c, void* a, int t)
        : CallBackQElem(q, a, t), cb(c) {}
    appInstFilter::DeleteCb cb;
};

CallBackQElem::CallBackQElemQueue create_user_cb_q;
CallBackQElem::CallBackQElemQueue delete_user_cb_q;

// Walks of a callback queue in progress: each keeps the element it runs next; an element
// that leaves its queue first moves such a cursor past itself.
struct CallbackWalk {
    CallBackQElem* next;
    // A callback may start another walk, so walks form a stack through this link.
    CallbackWalk* outer;
};
CallbackWalk* g_walks = nullptr;

class WalkScope {
  public:
    explicit WalkScope(CallBackQElem::CallBackQElemQueue& q) : walk_{q.fiq(), g_walks} {
        g_walks = &walk_;
    }
    ~WalkScope() { g_walks = walk_.outer; }
    // The next element to run, or null; the cursor moves past it.
    CallBackQElem* take(CallBackQElem::CallBackQElemQueue& q) {
        CallBackQElem* e = walk_.next;
        // The cursor advances before the element runs, because its callback may delete it. While
        // the last element runs the cursor is already null, so a callback registered then waits
        // for the next walk.
        if (e) walk_.next = q.niq(e);
        return e;
    }

  private:
    CallbackWalk walk_;
};

InitConf AppInstFiltObjInit(
    [](void* a) -> char { return appInstFilter::init_appInstFilt(a) ? 1 : 0; }, nullptr,
    "Initializing appInstFilter Object", 2, INIT_KEY_APPINST_FILTER);

}  // namespace

CallBackQElem::CallBackQElem(CallBackQElemQueue* q, void* a, int t) : arg(a), tag(t), owner(q) {
    // The element joins the queue before the derived constructor has set cb, so nothing may walk
    // the queue between the two.
    if (owner) owner->enq(this);
}

CallBackQElem::~CallBackQElem() {
    if (!owner) return;
    // Cursors move before exq, while niq can still find the successor. With x, z, y queued and x
    // running, the cursor is at z; deleting z sets it to y.
    for (CallbackWalk* w = g_walks; w; w = w->outer)
        if (w->next == this) w->next = owner->niq(this);
    owner->exq(this);
}

appInstFilter::appInstFilter(const Asn1Value& filter)
    : OmniSieveQ(OPER_ENABLED, ADMIN_UNLOCKED, filter) {}

bool appInstFilter::register_cr_cb(CreateCb cb, void* user) {
    if (!cb) return false;
    // The constructor has queued the element, so its pointer can be dropped here. Running out of
    // memory gives false, and a repeated pair is queued again.
    return new (std::nothrow) CreateCallBackQElem(&create_user_cb_q, cb, user, 0) != nullptr;
}

bool appInstFilter::unregister_cr_cb(CreateCb cb, void* user) {
    for (CallBackQElem* e = create_user_cb_q.fiq(); e; e = create_user_cb_q.niq(e)) {
        auto* c = static_cast<CreateCallBackQElem*>(e);
        if (c->cb == cb && c->arg == user) {
            delete c;
            return true;
        }
    }
    return false;
}

bool appInstFilter::register_del_cb(int tag, DeleteCb cb, void* user) {
    if (!cb) return false;
    return new (std::nothrow) DelCallBackQElem(&delete_user_cb_q, cb, user, tag) != nullptr;
}

bool appInstFilter::unregister_del_cb(int tag, DeleteCb cb, void* user) {
    for (CallBackQElem* e = delete_user_cb_q.fiq(); e; e = delete_user_cb_q.niq(e)) {
        auto* d = static_cast<DelCallBackQElem*>(e);
        if (d->tag == tag && d->cb == cb && d->arg == user) {
            delete d;
            return true;
        }
    }
    return false;
}

bool appInstFilter::exec_cr_cb(Asn1Value& info, unsigned long tag, unsigned& number,
                               DataUnit& text) {
    WalkScope walk(create_user_cb_q);
    while (CallBackQElem* e = walk.take(create_user_cb_q)) {
        auto* c = static_cast<CreateCallBackQElem*>(e);
        if (!c->cb(c->arg, info, tag, number, text)) return false;
    }
    return true;
}

int appInstFilter::exec_del_cb(unsigned long tag) {
    int run = 0;
    WalkScope walk(delete_user_cb_q);
    while (CallBackQElem* e = walk.take(delete_user_cb_q)) {
        auto* d = static_cast<DelCallBackQElem*>(e);
        // The int is sign-extended to match extract_appTag: a registered -1 and a decoded INTEGER
        // -1 both become the largest unsigned long.
        if (static_cast<unsigned long>(static_cast<long>(d->tag)) != tag) continue;
        DeleteCb cb = d->cb;
        void* arg = d->arg;
        // Out of the queue before it runs: it runs once, even when it unregisters.
        delete d;
        cb(arg, static_cast<int>(tag));
        ++run;
    }
    return run;
}

size_t appInstFilter::create_callbacks() {
    return static_cast<size_t>(create_user_cb_q.nmq());
}

size_t appInstFilter::delete_callbacks() {
    return static_cast<size_t>(delete_user_cb_q.nmq());
}

// Nests an equality [0] of moc_OID and the class in an item [8] inside an or [10]. parse_filter
// takes this shape for the fast path; another shape could send events to a full SieveFilter
// evaluation.
Asn1Value appInstFilter::make_filter() {
    Asn1Value id, value, eq, item, f;
    id.encode_oid(TAG_CONT(0), moc_OID);
    value.encode_oid(TAG_CONT(0), appl_inst_class_oid);
    eq.start_construct(TAG_CONT(0), 0);
    eq.add_component(id);
    eq.add_component(value);
    item.start_construct(TAG_CONT(8), 0);
    item.add_component(eq);
    f.start_construct(TAG_CONT(10), 0);
    f.add_component(item);
    return f;
}

bool appInstFilter::init_appInstFilt(void*) {
    if (!appFiltPtr) appFiltPtr = new appInstFilter(make_filter());
    return true;
}

void appInstFilter::extract_appTag(EventReq* event, unsigned long& tag) {
    PMIException scope;
    try {
        Asn1Value r1, r2, rdn, ava, id, value;
        const Asn1Value& dn = event->oi;
        // The tag is the value in the first pair of the third name component. Names with values 1,
        // 2 and 7 give 7; a shorter name or a value other than an INTEGER leaves tag as the caller
        // set it.
        if (dn && dn.constructed() && zuz::first_of(dn, r1) && zuz::next_of(dn, r1, r2) &&
            zuz::next_of(dn, r2, rdn) && rdn.constructed() && zuz::first_of(rdn, ava) &&
            ava.constructed() && zuz::first_of(ava, id) && zuz::next_of(ava, id, value) &&
            value.tag() == TAG_INT) {
            long n = 0;
            if (value.decode_int(n)) tag = static_cast<unsigned long>(n);
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    scope.set(nullptr);
}

char appInstFilter::deliver_event(Message* event, void*) {
    if (!event || event->type() != MessType::EventReq) return 0;
    auto* ev = static_cast<EventReq*>(event);
    ExceptionType* failure = nullptr;
    {
        PMIException scope;
        try {
            unsigned long tag = 0;
            extract_appTag(ev, tag);
            Oid type;
            if (sieve_oid_of(ev->event_type, type)) {
                if (type == creation_oid) {
                    Asn1Value empty;
                    unsigned number = 0;
                    DataUnit text;
                    // A refusal only ends the walk; the event still counts as taken, and number
                    // and text are dropped.
                    exec_cr_cb(empty, tag, number, text);
                } else if (type == deletion_oid) {
                    exec_del_cb(tag);
                }
            }
        } catch (ExceptionType* e) {
            scope.set(e);
        }
        // A failure may be recorded without an exception object, and InvalidX then stands for it.
        // The copy outlives this scope, which is cleared next.
        if (static_cast<ExceptionValue>(scope) != NoException)
            failure = scope.get() ? scope.get()->copy() : new InvalidX();
        scope.set(nullptr);
    }
    if (!failure) return 1;
    // Set after the inner scope has closed, so that the failure reaches the caller's scope.
    PMIException::top()->set(failure);
    return 0;
}
