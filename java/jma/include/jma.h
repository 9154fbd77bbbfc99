// The Java adapter library's services the native bridge uses: the lock that serialises
// the management API among Java threads (and gives the look-ups of the calls it guards
// the connection's time-out), the hand-over of event reports to the Java
// listeners of a key, the virtual machine, the stream of the event path's diagnostics, and
// the conversions between Java's UTF-16 strings and the API's UTF-8 texts.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "pmi/HiLookupTime.h"

// Held by every native for its whole run: the calling thread may use the management API
// alone. The lock is recursive, as a listener that SendEvent runs inside a native may
// call other natives on the same thread. Held outermost on its thread, it also gives the
// look-ups of the calls inside the time-out the bridge connected with
// (jma_set_lookup_timeout): a call that takes a time-out of its own bounds its look-ups by
// that one instead, and a native run inside another one's dispatch shares the outer one's
// time.
class PmiLock {
  public:
    PmiLock();
    ~PmiLock();
    PmiLock(const PmiLock&) = delete;
    PmiLock& operator=(const PmiLock&) = delete;

  private:
    std::optional<LookupTimeout> lookups_;
};

// The time-out, in seconds, the bridge's connection was made with (0: none; the
// platform's DEFAULT_TIMEOUT then bounds the look-ups of calls without a time-out).
void jma_set_lookup_timeout(double seconds);
double jma_lookup_timeout();

// Hands the report to com.corvane.vx.api.pmi.JmaEvents.dispatch(key, report) on the
// calling thread; an exception the listeners leave is printed on pfd and cleared (false).
// The key is UTF-8 of `length` octets (a NUL among them is part of it); the form without
// a length takes a C text.
bool SendEvent(const char* key, size_t length, jobject report);
bool SendEvent(const char* key, jobject report);

// The virtual machine that loaded the adapter library (set by its JNI_OnLoad).
extern JavaVM* vmBuf;
// Where the event path prints its diagnostics (standard error).
extern FILE* pfd;

// Java strings and the API's texts. The API and the server see standard UTF-8 (a NUL is
// the octet 0, a character above U+FFFF four octets), never the virtual machine's modified
// form.

// The UTF-8 of UTF-16 units, appended to `out`. A lone surrogate is written as U+FFFD and
// makes the answer false, with its index in `*bad` when given.
bool jma_utf8_of(const jchar* units, size_t n, std::string& out, size_t* bad = nullptr);
// The UTF-16 units of UTF-8 octets: each maximal piece that is not UTF-8 (a stray or cut
// sequence, an overlong form, an encoded surrogate, a value past U+10FFFF) becomes one
// U+FFFD.
std::u16string jma_utf16_of(const unsigned char* p, size_t n);
// A Java string of UTF-8 octets, as jma_utf16_of reads them; null only when the virtual
// machine failed (an exception is then pending).
jstring jma_new_string(JNIEnv* env, const char* p, size_t n);
// The text of a Java string in UTF-8 (lone surrogates as U+FFFD); "" for null or when the
// virtual machine fails (the failure is cleared).
std::string jma_text_of(JNIEnv* env, jstring s);
