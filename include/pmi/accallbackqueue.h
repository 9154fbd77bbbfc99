// ACCallbackQueue: the application's callbacks of one object or container, in the order
// they were added. Event handlers reach a queue through its handle, never through a
// pointer, so a handler that runs after the queue is gone finds nothing to run.
#pragma once

#include <memory>
#include <vector>

#include "pmi/accallback.h"

class ACCallbackQueue {
  public:
    ACCallbackQueue();
    ~ACCallbackQueue();
    ACCallbackQueue(const ACCallbackQueue&) = delete;
    ACCallbackQueue& operator=(const ACCallbackQueue&) = delete;

    // Appends a copy (no test for duplicates); ResourceLimX when it cannot be allocated.
    void add_callback(const ACCallback& cb);
    // Removes the first entry equal to cb; nothing when none is.
    void remove_callback(const ACCallback& cb);
    // Runs every entry of the type with `data`, in order, over a copy of the entries: an
    // entry removed (or a queue destroyed) by an earlier callback is skipped.
    void exec(void* data, ACCallbackType type);
    size_t entries() const;

    // The value event handlers carry as their user data, and the run of the queue it
    // names (nothing when that queue no longer exists).
    void* handle() const;
    static void exec_handle(void* handle, void* data, ACCallbackType type);

  private:
    struct Entry {
        unsigned long serial;
        ACCallback cb;
    };
    unsigned long id_;
    std::vector<Entry> entries_;
};
