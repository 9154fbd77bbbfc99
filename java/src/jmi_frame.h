// What every native of the Java bridge shares: the exception class, Java strings and
// arrays to and from the management API's texts, the failure path, the guard that turns
// an exception of the API into one VxjmiException, and the tables of native handles
// (images, albums, Morf values) that Java names by int ids.
#pragma once

#include <jni.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "jma.h"
#include "pmi/Album.h"
#include "pmi/Image.h"
#include "pmi/PMIException.h"
#include "pmi/Syntax.h"

namespace jmi {

inline constexpr const char* kExceptionClass = "com/corvane/vx/api/pmi/VxjmiException";

// Raises VxjmiException with the text (trailing newlines dropped) unless an exception is
// already pending: a native raises at most one.
void raise(JNIEnv* env, const std::string& text);

// The error text of a handle; with `clear` the handle's error is reset afterwards.
std::string error_text(Error& h, bool clear);
// Raises the handle's error text, clearing the error first when `clear` is set.
void raise_error(JNIEnv* env, Error& h, bool clear = true);

// Clears a handle's error when the scope is left by an exception, so that the handle
// starts clean after the failure was raised in Java.
class ClearOnThrow {
  public:
    explicit ClearOnThrow(Error& h) : h_(h), n_(std::uncaught_exceptions()) {}
    ~ClearOnThrow() {
        if (std::uncaught_exceptions() > n_) h_.reset_error();
    }
    ClearOnThrow(const ClearOnThrow&) = delete;
    ClearOnThrow& operator=(const ClearOnThrow&) = delete;

  private:
    Error& h_;
    int n_;
};

// The failure of an operation that answered false: the handle's error (cleared) when it
// has one, else "<what> failed" and `detail` when there is one.
void raise_false(JNIEnv* env, Error& h, const std::string& what, const std::string& detail = "");

// The text of a Java string in standard UTF-8 (a null string reads as ""). A string that
// holds a lone surrogate has no such text: it raises VxjmiException and is not ok.
class Utf {
  public:
    Utf(JNIEnv* env, jstring s);
    Utf(const Utf&) = delete;
    Utf& operator=(const Utf&) = delete;
    // A DataUnit over the octets, an embedded NUL included (no copy; valid while this lives).
    DataUnit du() const {
        return DataUnit(static_cast<unsigned long>(text_.size()),
                        reinterpret_cast<const unsigned char*>(text_.data()));
    }
    const char* c_str() const { return text_.c_str(); }
    const std::string& str() const { return text_; }
    // False when the string had no text (an exception is pending).
    bool ok() const { return ok_; }

  private:
    std::string text_;
    bool ok_ = false;
};

// A Java string of the UTF-8 text, U+FFFD for every piece that is not UTF-8; "" for an
// empty text, never null unless the virtual machine failed (then an exception is pending).
jstring jstr(JNIEnv* env, const DataUnit& text);
jstring jstr(JNIEnv* env, const std::string& text);
// The modified UTF-8 form ThrowNew takes, of a UTF-8 text read as jstr reads it.
std::string to_modified_utf8(const unsigned char* p, size_t n);
// A String[] of the texts, in order; null with an exception pending on failure.
jobjectArray jstrings(JNIEnv* env, const std::vector<std::string>& texts);
std::vector<std::string> texts_of(const HiDUArray& a);
std::vector<std::string> texts_of(const DataUnitArray& a);
std::string text_of(const DataUnit& d);
// The elements of a String[] (a null element reads as ""); false with an exception pending.
bool strings_of(JNIEnv* env, jobjectArray a, std::vector<std::string>& out);

// A Java long cut to its low 32 bits, with sign.
inline long low32(jlong v) {
    return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))));
}

// The reason of an exception of the API: its text, else its name.
std::string reason_of(const ExceptionType* e);

// Runs a native body: an exception of the API or of C++ that leaves it becomes one
// VxjmiException with its reason, and the neutral value (a value-initialised R) is
// returned.
template <class F>
auto guarded(JNIEnv* env, F&& body) -> decltype(body()) {
    using R = decltype(body());
    try {
        return body();
    } catch (ExceptionType* e) {
        std::string t = reason_of(e);
        delete e;
        raise(env, t);
    } catch (const std::bad_alloc&) {
        raise(env, "out of memory");
    } catch (const std::exception& e) {
        raise(env, e.what());
    } catch (...) {
        raise(env, "unexpected failure in the native bridge");
    }
    if constexpr (!std::is_void_v<R>) return R{};
}

// ---------------------------------------------------------------------------
// Tables of native handles: ids issued from a 32-bit counter that skips 0, negative
// values and ids still in use; the table owns each object until its id is erased.
template <class T>
class IdTable {
  public:
    int32_t issue(std::unique_ptr<T> object) {
        int32_t id = counter_;
        do {
            id = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
            if (id <= 0) id = 1;
        } while (map_.count(id));
        counter_ = id;
        map_.emplace(id, std::move(object));
        return id;
    }
    T* find(int32_t id) const {
        auto it = map_.find(id);
        return it == map_.end() ? nullptr : it->second.get();
    }
    // Deletes the object; false when the id is not in the table.
    bool erase(int32_t id) { return map_.erase(id) != 0; }
    void clear() { map_.clear(); }
    size_t size() const { return map_.size(); }
    int32_t counter() const { return counter_; }
    // The last id issued (tests place the counter near its end).
    void set_counter(int32_t c) { counter_ = c; }

  private:
    int32_t counter_ = 0;
    std::unordered_map<int32_t, std::unique_ptr<T>> map_;
};

// The process's tables (made on first use and never destroyed: the values they hold may
// outlive the API's own clean-up at exit). Every access runs under the PmiLock.
IdTable<Image>& images();
IdTable<Album>& albums();
IdTable<Morf>& morfs();

// The Image named by an id; null after raising "Invalid image handle".
Image* image_by_id(JNIEnv* env, jint id);
Album* album_by_id(JNIEnv* env, jint id);

// The event callback every listener registration installs, its user data the kept key.
void event_cb(void* key, void* call_data);
// The storage of the listener keys: each key whole, a NUL inside it included, copied once
// (registrations are never removed, so the keys live until the process ends).
const std::string* keep_key(const std::string& key);
// The callback of a listener registration under the key.
Callback listener_callback(const std::string& key);

}  // namespace jmi

// The Morf handle table's operations (the caller holds the PmiLock).
int createMorf(JNIEnv* env, Morf* m);
Morf* findMorf(JNIEnv* env, int handle);
void deleteMorf(JNIEnv* env, int handle);
