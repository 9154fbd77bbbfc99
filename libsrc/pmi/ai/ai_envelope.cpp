// Builders and readers of the application-to-server envelope (VX-AI-1).
#include <cstring>
#include <new>

#include "pmi/Acse.h"
#include "pmi/AiEnvelope.h"
#include "pmi/PMIException.h"
#include "stack/stack_internal.h"

// Encodes and decodes the user information that carries a login and application request to the
// server, and an acceptance or refusal back. A builder checks its limits first, lays the fields
// out as context-tagged components of a SEQUENCE, wraps that in a slot marked with one of these
// identifiers and hands it to envelope(). A reader goes the other way: read_slots() finds the
// slots, read_slot() checks the identifier and unwraps the SEQUENCE, and Walk takes the fields in
// order. Readers fill local objects first, so malformed input leaves the caller's object as it
// was.
const char* const AI_OID_MODULE = "1.3.6.1.4.1.32473.2.2.2.300.1.1";
const char* const AI_OID_LOGIN = "1.3.6.1.4.1.32473.2.2.2.300.1.2";
const char* const AI_OID_REQUEST = "1.3.6.1.4.1.32473.2.2.2.300.1.3";
const char* const AI_OID_ACCEPT = "1.3.6.1.4.1.32473.2.2.2.300.1.4";
const char* const AI_OID_REFUSE = "1.3.6.1.4.1.32473.2.2.2.300.1.5";

void ai_wipe(char* secret, size_t size) {
    // explicit_bzero rather than memset, because a compiler may drop a memset of memory that is
    // not read again. Null or a zero size does nothing.
    if (secret && size) explicit_bzero(secret, size);
}

void ai_wipe(std::string& secret) {
    // The overwrite must come before clear(), which only resets the length and leaves the bytes in
    // the buffer. Only size() bytes are covered, so a string that was longer earlier may keep its
    // old tail.
    ai_wipe(secret.data(), secret.size());
    secret.clear();
}

AiLogin::~AiLogin() {
    // Also covers the local AiLogin of ai_read_request_ui(), whose cookie is thus wiped on each
    // early return.
    ai_wipe(cookie);
}

namespace {

// A GraphicString holds no control characters.
bool graphic(const std::string& s) {
    // The loop variable is unsigned so that bytes from 0x80 up pass; as a signed char they would
    // be negative and fail the test against 0x20. An empty string passes too.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

bool graphic_in(const std::string& s, size_t lo, size_t hi) {
    // Both bounds are inclusive and count bytes. With lo at 1 this is what refuses an empty name,
    // which graphic() alone accepts.
    return s.size() >= lo && s.size() <= hi && graphic(s);
}

// Builders throw (the value family's exceptions); the public functions catch.
Asn1Value text(unsigned n, const std::string& s) {
    Asn1Value v;
    // The length is passed explicitly, so a zero byte inside a cookie or ticket does not cut the
    // value short.
    v.encode_octets(TAG_CONT(n), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

Asn1Value integer(unsigned n, long value) {
    Asn1Value v;
    v.encode_int(TAG_CONT(n), value);
    return v;
}

// The explicitly tagged slot [slot] EXTERNAL { direct-reference, [0] value }.
Asn1Value slot(unsigned n, const char* oid, const Asn1Value& value) {
    Asn1Value single, ext, tagged;
    // Built from the inside out: slot(2, AI_OID_LOGIN, l) gives [2] { EXTERNAL { AI_OID_LOGIN, [0]
    // { l } } }, which read_slot() peels off in the opposite order.
    single.make_explicit_tagged(TAG_EXT_SINGLE, value, 0);
    ext.encode_ext(TAG_EXT, Oid(oid), 0, DataUnit(), single, 0);
    tagged.make_explicit_tagged(TAG_CONT(n), ext, 0);
    return tagged;
}

// The user information with the AI slots after the protocol version and functional
// units.
bool envelope(Asn1Value& out, const Asn1Value* access_control, const Asn1Value& user_info) {
    Asn1Value info, ui;
    if (!make_cmip_ui_info(info, AI_FUNCTIONAL_UNITS)) return false;
    // The access control slot has to go in ahead of the user info, since read_slots() refuses a
    // [2] that follows a [3].
    if (access_control) info.add_component(*access_control);
    info.add_component(user_info);
    if (!wrap_cmip_ui(ui, info)) return false;
    // Assigned only once everything is wrapped, so a failure leaves the caller's value alone.
    out = ui;
    return true;
}

// Reading: every helper answers false for anything but the expected shape.
bool read_text(const Asn1Value& v, std::string& out) {
    // A string sent in the constructed, segmented form is refused as well as an absent one.
    if (!v || v.constructed()) return false;
    DataUnit du;
    if (!v.decode_octets(du)) return false;
    out.assign(du.size() ? reinterpret_cast<const char*>(static_cast<const unsigned char*>(du))
                         : "",
               du.size());
    return true;
}

bool read_integer(const Asn1Value& v, long lo, long hi, long& out) {
    if (!v || v.constructed()) return false;
    long n = 0;
    // The range is inclusive, and out keeps its old value when the number does not decode or lies
    // outside it.
    if (!v.decode_int(n) || n < lo || n > hi) return false;
    out = n;
    return true;
}

// The components of a SEQUENCE, walked in order.
class Walk {
  public:
    explicit Walk(const Asn1Value& seq) : seq_(seq) {
        // A value that is not constructed leaves cur_ undefined, so take() fails and at_end() is
        // true from the start. seq_ is a reference, so the value walked must outlive the Walk.
        if (seq_.constructed()) seq_.first_component(cur_);
    }
    // The next component when it has context tag n (and steps past it).
    bool take(unsigned n, Asn1Value& out) {
        // A mismatch does not move the cursor, which is how optional fields work: with components
        // [0], [2], take(1) answers false and take(2) then still finds its field.
        if (!cur_ || cur_.tag() != TAG_CONT(n)) return false;
        out = cur_;
        Asn1Value next;
        seq_.next_component(cur_, next);
        cur_ = next;
        return true;
    }
    bool at_end() const { return !cur_; }

  private:
    const Asn1Value& seq_;
    Asn1Value cur_;
};

// The value of a slot: [n] EXTERNAL { direct-reference oid, [0] SEQUENCE }.
AiParse read_slot(const Asn1Value& tagged, const char* oid, Asn1Value& value) {
    Asn1Value ext, extra, encoding, inner;
    if (!tagged.constructed() || !tagged.first_component(ext) || !ext) return AiParse::bad_ai;
    // The slot must hold exactly one element; a second one makes it malformed.
    if (tagged.next_component(ext, extra) && extra) return AiParse::bad_ai;
    if (ext.tag() != TAG_EXT) return AiParse::bad_ai;
    Oid direct;
    long indirect = 0;
    DataUnit descriptor;
    if (!ext.decode_ext(direct, indirect, descriptor, encoding)) return AiParse::bad_ai;
    // The identifier tells the kinds of content apart: a refusal read as an acceptance ends here
    // as bad_ai, not as no_ai.
    if (!(direct == Oid(oid))) return AiParse::bad_ai;
    // Of the encodings an EXTERNAL may use, only the single ASN.1 value is accepted, and it must
    // again hold one element, a SEQUENCE.
    if (encoding.tag() != TAG_EXT_SINGLE || !encoding.constructed()) return AiParse::bad_ai;
    if (!encoding.first_component(inner) || !inner) return AiParse::bad_ai;
    if (encoding.next_component(inner, extra) && extra) return AiParse::bad_ai;
    if (inner.tag() != TAG_SEQ || !inner.constructed()) return AiParse::bad_ai;
    value = inner;
    return AiParse::ok;
}

// The CMIPUserInfo's accessControl [2] and userInfo [3] slots (undefined when absent).
AiParse read_slots(const Asn1Value& ui, Asn1Value& access_control, Asn1Value& user_info) {
    Asn1Value info;
    // bad_cmip means that the surrounding CMIP user information did not read; faults in the slots
    // themselves give bad_ai.
    if (cmip_ui_info(ui, info) != 0) return AiParse::bad_cmip;
    Asn1Value c;
    info.first_component(c);  // protocol version, then functional units
    info.next_component(c, c);
    for (info.next_component(c, c); c; info.next_component(c, c)) {
        // At most one of each, and in order: [2], [3] reads, while [3], [2] or a repeated slot
        // falls through to the last branch. Components with other tags are passed over.
        if (c.tag() == TAG_CONT(2) && !access_control && !user_info) access_control = c;
        else if (c.tag() == TAG_CONT(3) && !user_info) user_info = c;
        else if (c.tag() == TAG_CONT(2) || c.tag() == TAG_CONT(3)) return AiParse::bad_ai;
    }
    return AiParse::ok;
}

template <typename F>
AiParse read_guarded(F&& f) {
    try {
        return f();
    } catch (ExceptionType* e) {
        // The value family throws pointers, so the handler owns the exception and must delete it.
        // Both handlers then fall through to bad_ai.
        delete e;
    } catch (const std::bad_alloc&) {
    }
    return AiParse::bad_ai;
}

// The userInfo slot of a reply with the given direct-reference.
AiParse reply_value(const Asn1Value& ui, const char* oid, Asn1Value& value) {
    Asn1Value access_control, user_info;
    AiParse p = read_slots(ui, access_control, user_info);
    if (p != AiParse::ok) return p;
    // Lets the caller tell a peer that knows no envelope from one that sent a broken one. An
    // access control slot in a reply is not looked at.
    if (!user_info) return AiParse::no_ai;
    return read_slot(user_info, oid, value);
}

}  // namespace

bool ai_make_request_ui(Asn1Value& out, const AiLogin& login, const AiRequest& request) {
    if (!graphic_in(login.login_user, 1, AI_MAX_LOGIN_USER)) return false;
    // Only the cookie's length is limited; its bytes may be anything, unlike the names around it.
    if (login.cookie.size() > AI_MAX_COOKIE) return false;
    if (!graphic_in(request.application_type, 1, AI_MAX_APPLICATION_TYPE)) return false;
    if (request.real_user && !graphic(*request.real_user)) return false;
    if (request.effective_user && !graphic(*request.effective_user)) return false;
    return false_on_throw([&] {
        Asn1Value l, r;
        l.start_construct(TAG_SEQ, 0);
        l.add_component(text(0, login.login_user));
        l.add_component(text(1, login.cookie));
        r.start_construct(TAG_SEQ, 0);
        r.add_component(text(0, request.application_type));
        // An absent user is left out, whereas a present but empty one is encoded as an empty
        // string, so the reader can tell the two apart.
        if (request.real_user) r.add_component(text(1, *request.real_user));
        if (request.effective_user) r.add_component(text(2, *request.effective_user));
        Asn1Value access_control = slot(2, AI_OID_LOGIN, l);
        return envelope(out, &access_control, slot(3, AI_OID_REQUEST, r));
    });
}

bool ai_make_accept_ui(Asn1Value& out, const AiAccept& accept) {
    // Zero is not a valid tag; ai_read_accept_ui() applies the same range.
    if (accept.association_tag < 1 || accept.association_tag > AI_MAX_TAG) return false;
    if (!graphic(accept.platform_obj_name)) return false;
    return false_on_throw([&] {
        Asn1Value a;
        a.start_construct(TAG_SEQ, 0);
        a.add_component(integer(0, accept.association_tag));
        a.add_component(text(1, accept.platform_obj_name));
        if (accept.ticket) a.add_component(text(2, *accept.ticket));
        return envelope(out, nullptr, slot(3, AI_OID_ACCEPT, a));
    });
}

bool ai_make_refuse_ui(Asn1Value& out, const AiRefuse& refuse) {
    // Here zero is allowed, unlike for an association tag.
    if (refuse.error_type < 0 || refuse.error_type > AI_MAX_ERROR_TYPE) return false;
    if (refuse.text && !graphic(*refuse.text)) return false;
    return false_on_throw([&] {
        Asn1Value r;
        r.start_construct(TAG_SEQ, 0);
        r.add_component(integer(0, refuse.error_type));
        if (refuse.text) r.add_component(text(1, *refuse.text));
        return envelope(out, nullptr, slot(3, AI_OID_REFUSE, r));
    });
}

AiParse ai_read_request_ui(const Asn1Value& ui, AiLogin& login, AiRequest& request) {
    return read_guarded([&] {
        Asn1Value access_control, user_info;
        AiParse p = read_slots(ui, access_control, user_info);
        if (p != AiParse::ok) return p;
        if (!access_control && !user_info) return AiParse::no_ai;
        // A request needs both slots. Neither means a peer without the envelope, one alone is an
        // error.
        if (!access_control || !user_info) return AiParse::bad_ai;
        Asn1Value lv, rv, c;
        if (read_slot(access_control, AI_OID_LOGIN, lv) != AiParse::ok ||
            read_slot(user_info, AI_OID_REQUEST, rv) != AiParse::ok)
            return AiParse::bad_ai;
        AiLogin l;
        AiRequest r;
        Walk wl(lv);
        if (!wl.take(0, c) || !read_text(c, l.login_user) ||
            !graphic_in(l.login_user, 1, AI_MAX_LOGIN_USER))
            return AiParse::bad_ai;
        if (!wl.take(1, c) || !read_text(c, l.cookie) || l.cookie.size() > AI_MAX_COOKIE)
            return AiParse::bad_ai;
        // Anything after the cookie, whatever its tag, refuses the login.
        if (!wl.at_end()) return AiParse::bad_ai;
        Walk wr(rv);
        if (!wr.take(0, c) || !read_text(c, r.application_type) ||
            !graphic_in(r.application_type, 1, AI_MAX_APPLICATION_TYPE))
            return AiParse::bad_ai;
        std::string s;
        if (wr.take(1, c)) {
            if (!read_text(c, s) || !graphic(s)) return AiParse::bad_ai;
            r.real_user = s;
        }
        if (wr.take(2, c)) {
            if (!read_text(c, s) || !graphic(s)) return AiParse::bad_ai;
            r.effective_user = s;
        }
        // Wiped before the assignment, which could otherwise free the old buffer with its bytes
        // intact or overwrite only the start of a longer cookie.
        ai_wipe(login.cookie);
        login.login_user = std::move(l.login_user);
        // Copied, not swapped: a swap of short strings leaves the cookie's bytes behind in
        // the emptied one, past the length its wipe covers. l's cookie is wiped as l goes.
        login.cookie.assign(l.cookie);
        request = std::move(r);
        return AiParse::ok;
    });
}

AiParse ai_read_accept_ui(const Asn1Value& ui, AiAccept& accept) {
    return read_guarded([&] {
        Asn1Value v, c;
        AiParse p = reply_value(ui, AI_OID_ACCEPT, v);
        if (p != AiParse::ok) return p;
        AiAccept a;
        Walk w(v);
        if (!w.take(0, c) || !read_integer(c, 1, AI_MAX_TAG, a.association_tag))
            return AiParse::bad_ai;
        if (!w.take(1, c) || !read_text(c, a.platform_obj_name) || !graphic(a.platform_obj_name))
            return AiParse::bad_ai;
        if (w.take(2, c)) {
            std::string t;
            // The ticket is taken as opaque bytes, without the control character check the
            // platform name gets.
            if (!read_text(c, t)) return AiParse::bad_ai;
            a.ticket = std::move(t);
        }
        accept = std::move(a);
        return AiParse::ok;
    });
}

AiParse ai_read_refuse_ui(const Asn1Value& ui, AiRefuse& refuse) {
    return read_guarded([&] {
        Asn1Value v, c;
        AiParse p = reply_value(ui, AI_OID_REFUSE, v);
        if (p != AiParse::ok) return p;
        AiRefuse r;
        Walk w(v);
        if (!w.take(0, c) || !read_integer(c, 0, AI_MAX_ERROR_TYPE, r.error_type))
            return AiParse::bad_ai;
        if (w.take(1, c)) {
            std::string t;
            if (!read_text(c, t) || !graphic(t)) return AiParse::bad_ai;
            r.text = std::move(t);
        }
        // Also catches a second component that is not the text, since take(1) leaves it under the
        // cursor.
        if (!w.at_end()) return AiParse::bad_ai;
        refuse = std::move(r);
        return AiParse::ok;
    });
}
