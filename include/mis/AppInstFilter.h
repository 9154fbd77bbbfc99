// The application-instance event filter's callbacks: code that follows the
// application instances of the platform registers here to hear of their creation and
// deletion; the filter runs the callbacks when it delivers such an event.
//
//   appInstFilter::register_cr_cb(&on_create, me);
//   appInstFilter::exec_cr_cb(info, flags, error, text);   // the filter, on a creation
//   appInstFilter::register_del_cb(instance_id, &on_delete, me);
//   appInstFilter::exec_del_cb(instance_id);                // the filter, on a deletion
//
// Callbacks run in registration order. A callback may register or unregister callbacks
// (itself included) while it runs; the change takes effect from the next event on, except
// that a callback unregistered during a run is not called later in that run.
// Single-threaded (the server's scheduler).
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"

class appInstFilter {
  public:
    // A creation callback: (user data, connection information of the new instance, the
    // event's flags word, error code and text to fill when it answers false).
    typedef bool (*CreateCb)(void* user, Asn1Value& info, unsigned long flags, unsigned& error,
                             DataUnit& error_text);
    // A deletion callback: (user data, the instance).
    typedef void (*DeleteCb)(void* user, int instance);

    // Adds the pair; a pair already registered stays once. True.
    static bool register_cr_cb(CreateCb cb, void* user);
    // Removes the pair; false when it was not registered.
    static bool unregister_cr_cb(CreateCb cb, void* user);
    // Watches the deletion of `instance`; a triple already registered stays once. True.
    static bool register_del_cb(int instance, DeleteCb cb, void* user);
    static bool unregister_del_cb(int instance, DeleteCb cb, void* user);

    // Runs the creation callbacks in order; stops at the first that answers false and
    // answers false (with the error it set). True when every one accepted (or none is
    // registered).
    static bool exec_cr_cb(Asn1Value& info, unsigned long flags, unsigned& error,
                           DataUnit& error_text);
    // Runs the deletion callbacks registered for `instance`; the number run.
    static int exec_del_cb(int instance);

    // Registered callbacks (for tests).
    static size_t create_callbacks();
    static size_t delete_callbacks();
};
