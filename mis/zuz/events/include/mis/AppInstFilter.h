// The application-instance filter: code inside the ZUZ server that follows the
// application instances of the platform registers here to hear of their creation and
// deletion. The filter is an event sieve on the active queue that accepts every event
// about an object of the application-instance class; on an objectCreation it runs the
// creation callbacks, on an objectDeletion the deletion callbacks of the instance's tag.
//
//   appInstFilter::register_cr_cb(&on_create, me);
//   appInstFilter::register_del_cb(tag, &on_delete, me);  // runs once, then is gone
//
// Callbacks run in registration order; a pair registered twice runs twice. A callback
// may register or unregister callbacks (itself included) while it runs: one unregistered
// during a run is not called later in that run. Single-threaded (the server's scheduler).
#pragma once

#include "mis/OmniSieve.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Queue.h"

class CallBackQElem : public QueueElem {
  public:
    class CallBackQElemQueue : public TypedQueue<CallBackQElem> {
      public:
        CallBackQElemQueue() : TypedQueue<CallBackQElem>(QueueUnlocked{}) {}
    };

    // Appends the element to `owner`.
    CallBackQElem(CallBackQElemQueue* owner, void* arg, int tag);
    // Takes the element out of its queue.
    virtual ~CallBackQElem();
    CallBackQElem(const CallBackQElem&) = delete;
    CallBackQElem& operator=(const CallBackQElem&) = delete;

    void* arg;
    int tag;
    CallBackQElemQueue* owner;
};

class appInstFilter : public OmniSieveQ {
  public:
    // A creation callback: (user data, value, tag, number and text to fill when it
    // answers false).
    typedef bool (*CreateCb)(void* user, Asn1Value& info, unsigned long tag, unsigned& number,
                             DataUnit& text);
    // A deletion callback: (user data, the instance's tag).
    typedef void (*DeleteCb)(void* user, int tag);

    explicit appInstFilter(const Asn1Value& filter);

    // Appends the pair; true when it could be recorded.
    static bool register_cr_cb(CreateCb cb, void* user);
    // Removes the first registration of the pair; false when there is none.
    static bool unregister_cr_cb(CreateCb cb, void* user);
    // Watches the deletion of the instance with `tag`; true when it could be recorded.
    static bool register_del_cb(int tag, DeleteCb cb, void* user);
    // Removes the first registration of the triple; false when there is none.
    static bool unregister_del_cb(int tag, DeleteCb cb, void* user);

    // Runs the creation callbacks in order; stops at the first that answers false and
    // answers false. True when every one accepted (or none is registered).
    static bool exec_cr_cb(Asn1Value& info, unsigned long tag, unsigned& number, DataUnit& text);
    // Runs the deletion callbacks registered for `tag` and removes them; the number run.
    static int exec_del_cb(unsigned long tag);

    // The start-up step: builds the filter and the sieve. Always true.
    static bool init_appInstFilt(void* unused);
    // The filter's construct: an `or` of one equality item on managedObjectClass with
    // the application-instance class.
    static Asn1Value make_filter();

    char deliver_event(Message* event, void* notif) override;
    // The instance's tag: the INTEGER of the first assertion of the third relative name
    // of the event's instance; 0 when the name does not have that shape.
    static void extract_appTag(EventReq* event, unsigned long& tag);

    // Registered callbacks (for tests).
    static size_t create_callbacks();
    static size_t delete_callbacks();
};

// The one filter, built by the start-up step; null before.
extern appInstFilter* appFiltPtr;
