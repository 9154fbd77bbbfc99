// Private helpers of the ROSE and CMIP codec.
#pragma once

#include <new>
#include <utility>

#include "pmi/Asn1Value.h"
#include "pmi/Message.h"
#include "pmi/PMIException.h"

namespace cmipx {

// A structure violation found by a decoder (wrong tag, missing or extra component).
struct Bad {};

// Out of memory while making a message.
struct NoMem {};

inline Asn1Value int_value(const Asn1Tag& tag, long v) {
    Asn1Value r;
    r.encode_int(tag, v);
    return r;
}

inline Asn1Value enum_value(const Asn1Tag& tag, long v) {
    Asn1Value r;
    r.encode_enum(tag, v);
    return r;
}

// Reads an INTEGER (or ENUMERATED) whose tag is `tag`.
// errorId of the specific error information with which invalidOperation and
// invalidOperator (attribute error statuses, no CMIP errors) travel in a
// processingFailure.
const Oid& attribute_status_error_id();

inline long read_int(const Asn1Value& v, const Asn1Tag& tag) {
    if (!v || v.tag() != tag || v.constructed()) throw Bad();
    long l = 0;
    v.decode_int(l);
    return l;
}

// Walks the components of a constructed value in order. A component handed out is
// moved out of the cursor, so that walking on takes no count on it: the handle the
// caller gets and the tree's entry are then its only holders. A value given by
// reference is walked through the caller's handle, which outlives the walk; a
// temporary is kept here.
class Comps {
  public:
    explicit Comps(const Asn1Value& v) : v_(&v) { open(); }
    explicit Comps(Asn1Value&& v) : own_(std::move(v)), v_(&own_) { open(); }
    Comps(const Comps&) = delete;
    Comps& operator=(const Comps&) = delete;
    const Asn1Value& peek() const { return cur_; }
    bool more() const { return static_cast<bool>(cur_); }
    bool at(const Asn1Tag& t) const { return cur_ && cur_.tag() == t; }
    bool at_cont(unsigned n) const { return at(Asn1Tag(CLASS_CONT, n)); }
    // Takes the current component, which must exist.
    Asn1Value take() {
        if (!cur_) throw Bad();
        Asn1Value r = std::move(cur_);
        v_->next_component(r, cur_);
        return r;
    }
    // Steps over the current component, which must exist.
    void skip() {
        if (!cur_) throw Bad();
        v_->next_component(cur_, cur_);
    }
    // Takes the current component when it carries the tag.
    bool take_if(const Asn1Tag& t, Asn1Value& out) {
        if (!at(t)) return false;
        out = take();
        return true;
    }
    // The component must carry the tag.
    Asn1Value take_tag(const Asn1Tag& t) {
        if (!at(t)) throw Bad();
        return take();
    }
    // Nothing may follow.
    void end() const {
        if (cur_) throw Bad();
    }

  private:
    void open() {
        if (!*v_ || !v_->constructed()) throw Bad();
        v_->first_component(cur_);
    }
    Asn1Value own_;
    const Asn1Value* v_;
    Asn1Value cur_;
};

// The single component of an explicitly tagged value.
inline Asn1Value explicit_inner(const Asn1Value& v) {
    Comps c(v);
    Asn1Value r = c.take();
    c.end();
    return r;
}
inline Asn1Value explicit_inner(Asn1Value&& v) {
    Comps c(std::move(v));
    Asn1Value r = c.take();
    c.end();
    return r;
}

// A new message of the type, or NoMem.
template <class T>
T* new_msg(MessType t) {
    Message* m = Message::new_message(t);
    if (!m) throw NoMem();
    return static_cast<T*>(m);
}

}  // namespace cmipx
