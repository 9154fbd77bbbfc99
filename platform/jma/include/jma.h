// The Java adapter library's services the native bridge uses: the lock that serialises
// the management API among Java threads, the hand-over of event reports to the Java
// listeners of a key, the virtual machine and the stream of the event path's diagnostics.
#pragma once

#include <jni.h>

#include <cstdio>

// Held by every native for its whole run: the calling thread may use the management API
// alone. The lock is recursive, as a listener that SendEvent runs inside a native may
// call other natives on the same thread.
class PmiLock {
  public:
    PmiLock();
    ~PmiLock();
    PmiLock(const PmiLock&) = delete;
    PmiLock& operator=(const PmiLock&) = delete;
};

// Hands the report to com.corvane.vx.api.pmi.JmaEvents.dispatch(key, report) on the
// calling thread; an exception the listeners leave is printed on pfd and cleared (false).
bool SendEvent(const char* key, jobject report);

// The virtual machine that loaded the adapter library (set by its JNI_OnLoad).
extern JavaVM* vmBuf;
// Where the event path prints its diagnostics (standard error).
extern FILE* pfd;
