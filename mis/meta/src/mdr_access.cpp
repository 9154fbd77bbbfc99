// The repository client: dump requests to the metadata repository server, the decoders
// that enter the dumps into the repository, and the subclass query.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "meta_internal.h"
#include "mis/MdrAccess.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Type.h"
#include "pmi/CmipTrace.h"
#include "pmi/MdrLink.h"
#include "pmi/Message.h"
#include "pmi/Scheduler.h"
#include "pmi/Transport.h"

namespace {

#define MDR_FILE "mdr_access"

// The server's management object and the action types of the dumps.
constexpr const char* kMetaMgrClass = "1.3.6.1.2.1.32473.0.3.1050";
constexpr const char* kMetaNameAttr = "1.3.6.1.2.1.32473.0.1.1050";
constexpr const char* kGetAsn1Module = "1.3.6.1.2.1.32473.0.2.1054";
// request() indexes this table directly with the MdrData value, so the order must follow the
// enumeration from DOC_REP to NB_INFO. ASN1_MODULE lies outside it and uses kGetAsn1Module.
constexpr const char* kActionTypes[] = {
    "1.3.6.4.1.32473.1.1.2.7.11", "1.3.6.4.1.32473.1.1.2.7.12", "1.3.6.4.1.32473.1.1.2.7.13",
    "1.3.6.4.1.32473.1.1.2.7.14", "1.3.6.4.1.32473.1.1.2.7.15", "1.3.6.4.1.32473.1.1.2.7.16",
    "1.3.6.4.1.32473.1.1.2.7.17", "1.3.6.4.1.32473.1.1.2.7.18", "1.3.6.4.1.32473.1.1.2.7.19",
    "1.3.6.4.1.32473.1.1.2.7.20",
};

// Gives an empty string for an empty OID and also when format() cannot write the text into the
// buffer.
std::string dotted(const Oid& oid) {
    char buf[1024];
    if (!oid.size() || !oid.format(buf, sizeof buf)) return std::string();
    return buf;
}

// The result serves as error text and, in oid_by_name(), as the key for the name registry, so
// changing the format changes lookups too. Document Doc and label lbl give "Doc":lbl.
std::string quoted_name(const char* doc, const char* label) {
    return std::string("\"") + mdr::s(doc) + "\":" + mdr::s(label);
}

// What a request is called in errors: its dotted OID, or "document":label.
std::string request_name(const Oid& oid, const MdrDocLabel& dl) {
    // The OID wins when both are given, just as it does in request(), so the error names what was
    // really sent.
    return oid.size() ? dotted(oid) : quoted_name(dl.doc_name(), dl.label_name());
}

// ---------------------------------------------------------------------------
// Nesting of fetches

// The chain of fetches under way on this thread.
thread_local std::vector<std::string> fetch_chain;

// Counts one fetch for as long as the object lives. Decoding a reply can start further fetches, so
// the object must outlive the decoding and not just the request. The constructor cannot return a
// failure: callers have to test ok() before they go on.
class Nesting {
  public:
    explicit Nesting(std::string what) {
        // The test comes before the push, so the chain never holds more than kMdrMaxNesting
        // entries. The refused name is added only to the message, which reads like "a > b > c".
        if (static_cast<int>(fetch_chain.size()) >= kMdrMaxNesting) {
            std::string chain;
            for (const std::string& s : fetch_chain) chain += s + " > ";
            chain += what;
            mdr_raise(mdr::exact<InvalidX>("Definitions from the metadata repository server nest "
                                           "deeper than " +
                                           std::to_string(kMdrMaxNesting) + " levels: " + chain));
            return;
        }
        fetch_chain.push_back(std::move(what));
        entered_ = true;
    }
    ~Nesting() {
        // A refused fetch pushed nothing, and popping here regardless would remove the entry of
        // the fetch around it.
        if (entered_) fetch_chain.pop_back();
    }
    // A copy would pop the same entry a second time.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool ok() const { return entered_; }

  private:
    bool entered_ = false;
};

// ---------------------------------------------------------------------------
// The request

Asn1Value oid_value(const Asn1Tag& tag, const char* dotted_oid) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted_oid));
    return v;
}

Asn1Value text_value(const Asn1Tag& tag, const std::string& s) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

// What the reply callback hands to the waiting request.
struct Waiter {
    // Set last by the callback and polled by send_action_req(). The other members may be read once
    // it is true, and the callback must not touch the Waiter after setting it, since it lives on
    // the waiting call's stack.
    std::atomic<bool> done{false};
    Asn1Value value;
    bool not_known = false;
    ExceptionType* error = nullptr;  // a copy of what the callback caught
};

// The reply callback: nothing leaves it.
void mdr_data_return(void* data, void* calldata) {
    auto* w = static_cast<Waiter*>(data);
    mdr_debug.print("In mdr_data_return \n");
    Message* got = nullptr;
    {
        // Failures reach the callback in two ways, thrown or left pending in a frame. The handlers
        // turn the first into the second, so the single check after them covers both.
        PMIException frame;
        try {
            MessageSAP* ti = get_mdr_sap();
            if (!ti) {
                MDR_FAILED(ProcessFailX, "ti_mdrsap");
            } else if (!ti->receive_response(ResponseHandle(calldata), got) || !got) {
                got = nullptr;
                MDR_FAILED(ProcessFailX,
                           "ti_mdrsap->receive_response(ResponseHandle(calldata), msg)");
            } else if (got->type() == MessType::ActionRes) {
                const Asn1Value& r = static_cast<ActionRes*>(got)->action_reply;
                DataUnit bytes;
                if (r) bytes = r;
                static const unsigned char kFailure[] = {0x80, 0x01, 0x01};
                // Only a reply of exactly these three bytes counts as the server's refusal;
                // whatever else is not null is handed over as the value.
                if (r && bytes.size() == 3 && std::memcmp(static_cast<const unsigned char*>(bytes),
                                                          kFailure, 3) == 0) {
                    w->not_known = true;
                } else if (!r) {
                    mdr_raise(new InvalidX("Got null Asn1Value back from MDR!!!\n"));
                } else {
                    w->value = r;
                }
            } else if (got->is_error()) {
                w->not_known = true;
            } else {
                int t = static_cast<int>(got->type());
                mdr_raise(new InvalidX("Unexpected action response received from MDR: %s\n",
                                       t < 60 ? mess_type_text(t) : "???"));
            }
        } catch (ExceptionType* e) {
            mdr_raise(e);
        } catch (...) {
            mdr_raise(new ProcessFailX("Unexpected failure in the MDR reply callback"));
        }
        if (const ExceptionType* e = frame.get(); e && e->type() != NoException) {
            mdr_error.print("Caught %s in callback: %s\n", e->name(),
                            e->reason() ? e->reason() : "");
            // The frame is emptied below, so the waiting request needs a copy of its own. The
            // first error is kept if several replies fail, and the value is cleared so that an
            // error never comes with a result.
            if (!w->error) w->error = e->copy();
            w->value = Asn1Value();
        }
        frame.set(nullptr);
    }
    // Linked replies are not expected: the final reply ends the wait.
    bool final = !got || got->is_request() || !static_cast<ResMess*>(got)->linked;
    // The linked flag had to be read before this, as the message is gone afterwards. got is null
    // when nothing was received, and that also ends the wait.
    Message::delete_message(got);
    if (final) w->done = true;
}

Asn1Value null_value() {
    Asn1Value v;
    v.encode_null(TAG_NULL);
    return v;
}

}  // namespace

// Builds the message but does not send it; the caller owns the result, which is null if no message
// could be had. Without an OID, a request for a definition needs both names in dl.
ActionReq* MdrAccess::request(MdrData kind, const Oid& oid, const MdrDocLabel& dl) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    if (!a) return nullptr;
    a->oc = oid_value(TAG_CONT(0), kMetaMgrClass);
    // The object name is built from the inside out: one attribute and value in a SEQUENCE, that in
    // a SET, and that in the [4] name.
    Asn1Value dn, rdn, ava;
    dn.start_construct(TAG_CONT(4), 0);
    rdn.start_construct(TAG_SET, 0);
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid_value(TAG_OID, kMetaNameAttr));
    ava.add_component(text_value(TAG_PRINTSTR, "MDR"));
    rdn.add_component(ava);
    dn.add_component(rdn);
    a->oi = dn;
    // The range check guards the table index. A kind outside it gets no action type here, and only
    // ASN1_MODULE is given one below.
    if (kind >= DOC_REP && kind <= NB_INFO) a->action_type = oid_value(TAG_CONT(2), kActionTypes[kind]);
    if (kind == ASN1_MODULE) {
        // The repository server's module query, which applications send too.
        a->action_type = oid_value(TAG_CONT(2), kGetAsn1Module);
        if (oid.size())
            a->action_info.encode_oid(TAG_OID, oid);
        else
            a->action_info = text_value(TAG_PRINTSTR, dl.label_name() ? dl.label_name() : "");
        return a;
    }
    // A definition is asked for either as [1] OID or as [2] holding document and label, in that
    // order. The module query above has left already because it uses untagged forms.
    if (oid.size()) {
        a->action_info.encode_oid(TAG_CONT(1), oid);
    } else {
        Asn1Value names;
        names.start_construct(TAG_CONT(2), 0);
        names.add_component(text_value(TAG_GRAPHSTR, dl.doc_name()));
        names.add_component(text_value(TAG_GRAPHSTR, dl.label_name()));
        a->action_info = names;
    }
    return a;
}

char MdrAccess::send_action_req(MdrData kind, const Oid& oid, const MdrDocLabel& dl,
                                Asn1Value& reply) {
    // Set before anything can fail, so the caller finds a NULL value rather than an old reply.
    // decode_nb_rep() and decode_nb_info() refuse it because it is not constructed, and
    // mdr_retrieve_module() tests for its tag.
    reply = null_value();
    MessageSAP* ti = get_mdr_sap();
    if (!ti) {
        mdr_raise(new ProcessFailX("MDR Disconnected"));
        return 0;
    }
    ActionReq* a = request(kind, oid, dl);
    if (!a) {
        mdr_raise(new ResourceLimX);
        return 0;
    }
    // Owns the message on the paths where sending fails or throws; release() below gives it up
    // only after send() has accepted it.
    MessagePtr m(a);
    a->dst = mdr_addr;
    a->flags |= ReqMess::REPLY_NOW;
    a->id = static_cast<int32_t>(ti->new_id());
    // Kept apart because the message is no longer ours after a successful send, while a timeout
    // still needs the id to cancel the callback.
    long id = a->id;
    Waiter w;
    try {
        if (!ti->send(a, Callback(mdr_data_return, &w), MessageSAP::NO_BLOCK_LIMIT)) {
            mdr_raise(new ProcessFailX("MDR Disconnected"));
            return 0;
        }
        m.release();
    } catch (ExceptionType* e) {
        mdr_raise(e);
        return 0;
    }
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(mdr_request_timeout_ms());
    bool timed_out = false;
    ExceptionType* lost = nullptr;
    // The thread goes on dispatching while it waits, so other work may run inside this call,
    // including a nested request with a Waiter of its own. The deadline is tested before each
    // round, so a single long round can overrun it.
    while (!w.done.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        try {
            mdr_dispatch_recursive(1);
        } catch (ExceptionType* e) {
            lost = e;
            break;
        }
    }
    // The callback holds a pointer to w on this stack, so it must be withdrawn before the function
    // may return.
    if (!w.done.load()) {
        // A late reply finds no callback and is deleted; the callback cannot be running
        // now, since it runs under the stack's lock.
        VXMutexLock l(stack_lock());
        if (MessageSAP* t = get_mdr_sap()) t->cancel_callback(id);
    }
    // A dispatch failure outranks the reply, even one that arrived in the same round. The
    // callback's error is then deleted, as nobody takes it over.
    if (lost || (!w.done.load() && !timed_out)) {
        mdr_raise(lost ? lost : new ProcessFailX("MDR Disconnected"));
        delete w.error;
        return 0;
    }
    // done is read again because the reply may have come between the deadline and the cancelling;
    // it is then used as if it had been in time.
    if (timed_out && !w.done.load()) {
        mdr_error.print("No answer from the metadata repository server in time for %s\n",
                        request_name(oid, dl).c_str());
        mdr_raise(mdr::exact<TimeoutX>("No answer from the metadata repository server in time for " +
                                       request_name(oid, dl)));
        // 1 means that the exchange ran its course, not that there is a result. After a timeout, a
        // refusal or an error in the callback, reply is still the NULL value and the error is
        // pending, so callers must check one or the other.
        return 1;
    }
    if (w.not_known) {
        std::string text = request_name(oid, dl) + " is not known to the metadata repository server";
        mdr_error.print("%s\n", text.c_str());
        mdr_raise(mdr::exact<ProcessFailX>(text));
    } else if (w.error) {
        mdr_raise(w.error);
        // mdr_raise() has taken the object over; clearing the pointer keeps the delete below from
        // freeing it too.
        w.error = nullptr;
    } else if (w.value) {
        reply = w.value;
    }
    delete w.error;
    return 1;
}

// ---------------------------------------------------------------------------
// Decoding helpers

namespace {

// The argument is message text naming the failed step; it is never evaluated.
#define STEP_FAILED(expr) MDR_FAILED(InvalidX, expr)

// Returns false so that a decoder can raise and leave in one statement; in the decoders that
// return char this becomes 0. wrong_tag() and not_entered() work the same way.
bool missing(const Asn1Value& v) {
    mdr_raise(new MdrAsn1ErrorX(4, v));
    return false;
}

bool wrong_tag(const Asn1Value& v) {
    mdr_raise(new MdrAsn1ErrorX(3, v));
    return false;
}

bool not_entered(const char* doc, const char* label) {
    mdr_raise(new MdrStringErrorX(MDR_ERR_NOT_ENTERED, doc, label));
    return false;
}

// Runs a read of a primitive value; a malformed encoding fails instead of throwing.
template <class Read>
bool primitive(const Asn1Value& v, Read read) {
    try {
        // A null or constructed value is turned away before read() runs. Nothing is raised from
        // here, so the caller has to report the failure in its own terms.
        return v && !v.constructed() && read();
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

bool decode_oid_of(const Asn1Value& v, Oid& oid) {
    // Decoding goes into a local, so the caller's OID keeps its value when the encoding is bad.
    Oid got;
    if (!primitive(v, [&] { return v.decode_oid(got); })) return false;
    oid = mdr::own_oid(got);
    return true;
}

bool decode_unsigned_of(const Asn1Value& v, unsigned long& out) {
    return primitive(v, [&] { return v.decode_unsigned(out); });
}

bool decode_int_of(const Asn1Value& v, long& out) {
    return primitive(v, [&] { return v.decode_int(out); });
}

bool decode_bool_of(const Asn1Value& v, char& out) {
    return primitive(v, [&] { return v.decode_boolean(out); });
}

// Zero stands for absent, primitive and malformed alike, so the loops over a list simply do not
// run for such a value.
unsigned long count_of(const Asn1Value& v) {
    try {
        return v && v.constructed() ? v.num_comps() : 0;
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
}

// After a definition's names: further (document, label) pairs are its aliases; they are
// skipped.
bool skip_aliases(const Asn1Value& a, Asn1Value& c) {
    for (;;) {
        if (mdr_has_tag(c, TAG_PRINTSTR) || mdr_has_tag(c, TAG_CONT(0))) {
            Asn1Value n = c;
            // Looks ahead on a copy: a string or [0] starts an alias only if a [1] follows it.
            // Otherwise c must stay where it is, since that component is the next field of the
            // definition.
            if (!mdr_next(a, n) || !mdr_has_tag(n, TAG_CONT(1))) return true;
            c = n;
        } else if (!mdr_has_tag(c, TAG_CONT(1))) {
            return true;
        }
        // Steps past the alias's label. With names, [0], [1], [2] the loop ends on [2]; if nothing
        // follows the alias, the definition is cut short and is refused.
        if (!mdr_next(a, c)) return missing(a);
    }
}

// The names of a definition at the start of a dump (or of an element), its aliases
// skipped.
bool read_names(const Asn1Value& a, Asn1Value& c, MdrDocLabel& dl) {
    if (!MdrDocLabel::decode_doclabel(1, a, c, dl)) {
        STEP_FAILED("MdrDocLabel::decode_doclabel(1,av,comp,dl)");
        return false;
    }
    return skip_aliases(a, c);
}

// The start of a leaf dump: its first component, the definition's names (aliases
// skipped) and, when the component after them carries [2], its OID; comp stays on that
// component.
bool read_head(const Asn1Value& av, Asn1Value& comp, MdrDocLabel& dl, Oid& oid) {
    if (!mdr_first(av, comp) || !comp) return missing(av);
    if (!read_names(av, comp, dl)) return false;
    // An absent OID is no failure: oid keeps its value, which is empty in the callers, and comp is
    // left on whatever came instead.
    if (mdr_has_tag(comp, TAG_CONT(2)) && !decode_oid_of(comp, oid)) {
        STEP_FAILED("comp.decode_oid(oid)");
        return false;
    }
    return true;
}

// A syntax: a type reference (module name and type name as its first two components),
// or another type in its value form.
bool read_syntax(const Asn1Value& comp, Asn1Type& type) {
    Asn1Value c1;
    std::string module, name;
    if (!mdr_first(comp, c1) || !mdr_octets(c1, module)) {
        STEP_FAILED("comp1.decode_octets(doc)");
        return false;
    }
    if (!mdr_next(comp, c1) || !mdr_octets(c1, name)) {
        STEP_FAILED("comp1.decode_octets(label)");
        return false;
    }
    // Building the type can fail by throwing or by leaving an error pending, so both are caught
    // here and replaced by one message that names the module and the type.
    PMIException frame;
    try {
        DataUnit m(module.c_str());
        Asn1Type t(m, name.c_str(), 0);
        if (static_cast<ExceptionValue>(frame) == NoException && t) {
            type = t;
            return true;
        }
    } catch (ExceptionType* e) {
        delete e;
    } catch (std::exception&) {
    }
    // The order matters: the original error is dropped first, then the readable one is raised, and
    // mdr_reraise() passes it on because this frame ends with the function.
    frame.set(nullptr);
    mdr_raise(mdr::exact<InvalidX>("The type " + module + "." + name + " of a definition from the "
                                   "metadata repository server is not known"));
    mdr_reraise(frame);
    return false;
}

// Takes element i of a list: the list's first component for 0, else the next one; the
// element must be a SEQUENCE, whose first component comes back in `first`.
bool list_element(const Asn1Value& list, unsigned long i, Asn1Value& elem, Asn1Value& first) {
    // elem is the cursor as well as the result. Callers must declare it outside their loop and
    // start at 0, or the step to the next element has nothing to start from.
    bool ok = i == 0 ? mdr_first(list, elem) : mdr_next(list, elem);
    if (!ok || !elem) return missing(list);
    if (!mdr_has_tag(elem, TAG_SEQ)) return wrong_tag(elem);
    if (!mdr_first(elem, first) || !first) return missing(elem);
    return true;
}

// Reads a list of references ({ document, [1] label }).
bool read_reference_list(const Asn1Value& list, std::vector<MdrDocLabel>& out) {
    out.clear();
    unsigned long n = count_of(list);
    try {
        // The count comes from the peer's dump, so running out of memory here is reported as an
        // error and not thrown through the decoder.
        out.reserve(n);
    } catch (std::bad_alloc&) {
        mdr_raise(new ResourceLimX);
        return false;
    }
    Asn1Value elem;
    for (unsigned long i = 0; i < n; ++i) {
        Asn1Value c;
        if (!list_element(list, i, elem, c)) return false;
        MdrDocLabel d;
        // One bad reference fails the whole list, and out may then hold the elements before it.
        // Package lists differ: there a faulty element is skipped.
        if (!MdrDocLabel::decode_reference(elem, c, d)) return false;
        out.push_back(std::move(d));
    }
    return true;
}

// Advance after a list; a failure without a reason becomes "Weird error".
bool advance_after_list(const Asn1Value& a, Asn1Value& c) {
    // A list read through this must be followed by another component. The last list of a dump, [5]
    // for a class and [7] for a package, is therefore not advanced past.
    if (mdr_next(a, c)) return true;
    mdr_raise(new InvalidX("Weird error (in %s line %d)", MDR_FILE, __LINE__));
    return false;
}

// The OID of a class or package named by (document, label), from the name registry;
// empty when it does not know the name.
Oid oid_by_name(const MdrDocLabel& d) {
    Oid oid;
    // An unknown name is an ordinary outcome, so errors stay in this frame and are dropped. The
    // caller tests size() and asks the server by name instead.
    PMIException frame;
    try {
        std::string name = quoted_name(d.doc_name(), d.label_name());
        DataUnit du(name.c_str());
        OidNameRegistry::find_oid_by_name_nomultiple(du, oid);
    } catch (ExceptionType* e) {
        delete e;
        oid = Oid();
    }
    frame.set(nullptr);
    return mdr::own_oid(oid);
}

// An insertion refused because the repository already holds the OID under another name
// (the new name is added to it): the entry found by OID. Null otherwise.
template <class K>
K* held_by_oid(const Oid& oid, const MdrDocLabel& dl) {
    // An empty OID identifies no entry, so a refused insertion without one stays a failure.
    if (!oid.size()) return nullptr;
    K* r = K::retrieve(oid);
    // Holding the OID is not enough: the entry must also answer to the new name, or later lookups
    // by document and label would miss it.
    return r && r->known(dl.doc_name(), dl.label_name()) ? r : nullptr;
}

// Fetches one referenced definition of kind `kind` by (document, label) and decodes it.
char fetch_reference(MdrAccess::MdrData kind, const Oid& oid, const MdrDocLabel& d,
                     char (*decode)(const Asn1Value&)) {
    // nest stays alive through decode(), so what the decoder fetches counts as one level deeper. A
    // class that needs a package that needs an attribute thus holds three entries at once.
    Nesting nest(request_name(oid, d));
    if (!nest.ok()) return 0;
    Asn1Value reply;
    if (MdrAccess::send_action_req(kind, oid, d, reply) != 1) return 0;
    return decode(reply);
}

}  // namespace

// ---------------------------------------------------------------------------
// Classes and packages

char MdrAccess::decode_oc_rep(const Asn1Value& av, MdrDocLabel& dl) {
    mdr_info.print("In decode_oc_rep function \n \n");
    Asn1Value comp;
    if (!mdr_first(av, comp) || !comp) return missing(av);
    if (!read_names(av, comp, dl)) return 0;
    // A class must carry its OID, unlike the definitions read through read_head(), where it may be
    // absent.
    if (!mdr_has_tag(comp, TAG_CONT(2))) return wrong_tag(comp);
    Oid oid;
    if (!decode_oid_of(comp, oid)) {
        STEP_FAILED("comp.decode_oid(oid)");
        return 0;
    }
    if (!mdr_next(av, comp)) {
        STEP_FAILED("av.next_component(comp,comp)");
        return 0;
    }
    unsigned long std_events = 0;
    if (!decode_unsigned_of(comp, std_events)) {
        STEP_FAILED("comp.decode_unsigned(std_events)");
        return 0;
    }
    // The class is entered before its references are followed. A superclass chain that leads back
    // to it then finds it in the repository and stops there instead of fetching it again. If a
    // reference fails later, the class and the links made so far remain entered.
    OCRepository* oc = OCRepository::insert(dl.doc_name(), dl.label_name(), oid,
                                            static_cast<uint32_t>(std_events), 1);
    if (!oc) oc = held_by_oid<OCRepository>(oid, dl);
    if (!oc) return not_entered(dl.doc_name(), dl.label_name());
    if (!mdr_next(av, comp)) return missing(av);
    // All three lists are read before the first one is followed, so a malformed list costs no
    // further request.
    std::vector<MdrDocLabel> supers, mandas, opts;
    if (mdr_has_tag(comp, TAG_CONT(3))) {
        if (!read_reference_list(comp, supers) || !advance_after_list(av, comp)) return 0;
    }
    if (mdr_has_tag(comp, TAG_CONT(4))) {
        if (!read_reference_list(comp, mandas) || !advance_after_list(av, comp)) return 0;
    }
    if (mdr_has_tag(comp, TAG_CONT(5)) && !read_reference_list(comp, opts)) return 0;

    for (const MdrDocLabel& s : supers) {
        // The link is recorded by name before the superclass is looked for, so it exists whether
        // or not the fetch succeeds.
        if (!oc->insert_derived_from(s.doc_name(), s.label_name(), 1))
            return not_entered(dl.doc_name(), dl.label_name());
        if (OCRepository::retrieve(s.doc_name(), s.label_name())) continue;
        // A superclass the name registry does not know is asked for by its names.
        Oid sup = oid_by_name(s);
        // With an OID the names are left empty; fetch_class() then also checks that the class
        // asked for was really entered.
        if (!fetch_class(sup, sup.size() ? MdrDocLabel() : s)) return 0;
    }
    // Does for packages what the loop above does for superclasses: link, skip if held, else fetch
    // and decode. Mandatory ones go first, and a failure there leaves the optional ones unlinked.
    auto packages = [&](const std::vector<MdrDocLabel>& list, bool optional) -> bool {
        for (const MdrDocLabel& p : list) {
            bool in = optional ? oc->insert_opt_pkg(p.doc_name(), p.label_name(), nullptr, 1) != nullptr
                               : oc->insert_manda_pkg(p.doc_name(), p.label_name(), 1) != nullptr;
            if (!in) return not_entered(dl.doc_name(), dl.label_name());
            if (PackageRepository::retrieve(p.doc_name(), p.label_name())) continue;
            if (!fetch_reference(PACK_REP, oid_by_name(p), p, &MdrAccess::decode_pack_rep))
                return false;
        }
        return true;
    };
    if (!packages(mandas, false) || !packages(opts, true)) return 0;
    return 1;
}

namespace {

// One attribute of a package dump: its names and the fields after them.
struct AttrElement {
    MdrDocLabel names;
    // The fields are optional in the dump. One that is absent keeps this default and goes into
    // insert_attrinfo() as 0 or as an empty value or type.
    unsigned long props = 0;
    Asn1Value default_val, initial_val;
    Asn1Type permitted, required;
};

bool ber_value(const Asn1Value& c, Asn1Value& out) {
    std::string bytes;
    if (!mdr_octets(c, bytes)) return false;
    try {
        DataUnit du(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data()));
        // The copy is needed because du is built over bytes, a local that ends with this call.
        Asn1Value v(du.copy());
        // Decoding is lazy: the whole value is walked here, so that a malformed one fails
        // now rather than later in the repository.
        DataUnit check = v;
        // The sizes must agree, so octets left over after the value are refused: a value of 3
        // octets inside a string of 5 fails.
        if (!v || check.size() != bytes.size()) return false;
        out = v;
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// Builds on ber_value() and writes out only if the constructor left no error and a usable type.
// Its errors are dropped, so the skipped element is logged as malformed without further detail.
bool ber_type(const Asn1Value& c, Asn1Type& out) {
    Asn1Value v;
    if (!ber_value(c, v)) return false;
    PMIException frame;
    try {
        Asn1Type t(v);
        if (static_cast<ExceptionValue>(frame) == NoException && t) {
            out = t;
            frame.set(nullptr);
            return true;
        }
    } catch (ExceptionType* e) {
        delete e;
    } catch (std::exception&) {
    }
    frame.set(nullptr);
    return false;
}

// Reads the fields of an attribute element after its names.
bool read_attr_fields(const Asn1Value& elem, Asn1Value& c, AttrElement& a) {
    // Each field is tested once, in the order of its tag. Any of them may be left out, but one
    // that comes after a higher tag is not recognised.
    if (mdr_has_tag(c, TAG_CONT(2))) {
        if (!decode_unsigned_of(c, a.props) || !mdr_next(elem, c)) return false;
    }
    if (mdr_has_tag(c, TAG_CONT(3))) {
        if (!ber_value(c, a.default_val) || !mdr_next(elem, c)) return false;
    }
    if (mdr_has_tag(c, TAG_CONT(4))) {
        if (!ber_value(c, a.initial_val) || !mdr_next(elem, c)) return false;
    }
    if (mdr_has_tag(c, TAG_CONT(5))) {
        if (!ber_type(c, a.permitted) || !mdr_next(elem, c)) return false;
    }
    if (mdr_has_tag(c, TAG_CONT(6))) {
        if (!ber_type(c, a.required) || !mdr_next(elem, c)) return false;
    }
    return true;
}

// Reads the names of one list element in a frame of its own; false (with a line on
// mdr_error, the error dropped) when the element is faulty: it is then skipped, never
// entered with another element's names.
template <class Read>
bool element_names(const char* what, const MdrDocLabel& pkg, Read read) {
    PMIException frame;
    bool ok = false;
    try {
        ok = read();
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    // An error may be pending although read() returned true, so both are tested before the element
    // is used.
    if (!ok || static_cast<ExceptionValue>(frame) != NoException) {
        const ExceptionType* e = frame.get();
        mdr_error.print("Skipped a faulty %s of package \"%s\":%s: %s\n", what, pkg.doc_name(),
                        pkg.label_name(), e && e->reason() ? e->reason() : "malformed element");
        frame.set(nullptr);
        return false;
    }
    return true;
}

}  // namespace

char MdrAccess::decode_pack_rep(const Asn1Value& av) {
    mdr_info.print("In decode_pack_rep function \n \n");
    Asn1Value comp;
    MdrDocLabel dl;
    Oid oid;
    if (!read_head(av, comp, dl, oid)) return 0;
    // Only an OID is stepped over. Without one, comp is already on the first list or on whatever
    // else follows the names.
    if (mdr_has_tag(comp, TAG_CONT(2))) {
        if (!mdr_next(av, comp)) {
            STEP_FAILED("av.next_component(comp,comp)");
            return 0;
        }
    }
    PackageRepository* pkg = PackageRepository::insert(dl.doc_name(), dl.label_name(), oid, 1);
    // Being refused here counts as success: the package is held, and its references are not
    // followed again. This also ends the recursion when the same package is reached by several
    // ways.
    if (!pkg) {
        mdr_info.print("Already added %s:%s to Package Repository\n", dl.doc_name(),
                       dl.label_name());
        return 1;
    }
    if (mdr_has_tag(comp, TAG_CONT(3))) {
        const Asn1Value list = comp;
        unsigned long n = count_of(list);
        Asn1Value elem;
        for (unsigned long i = 0; i < n; ++i) {
            Asn1Value c;
            // A list whose structure is broken fails the package, because the next element could
            // not be found reliably. Faults inside an element's names or fields only skip that
            // element.
            if (!list_element(list, i, elem, c)) return 0;
            AttrElement a;
            if (!element_names("attribute", dl, [&] {
                    return MdrDocLabel::decode_reference(elem, c, a.names) &&
                           read_attr_fields(elem, c, a);
                }))
                continue;
            // The attribute is linked to the package before its definition is looked up; a
            // definition already held saves the request.
            if (!pkg->insert_attrinfo(a.names.doc_name(), a.names.label_name(),
                                      static_cast<uint32_t>(a.props), a.default_val, a.initial_val,
                                      a.permitted, a.required, 1))
                return not_entered(a.names.doc_name(), a.names.label_name());
            if (AttributeRepository::retrieve(a.names.doc_name(), a.names.label_name())) continue;
            if (!fetch_reference(ATTR_REP, Oid(), a.names, &MdrAccess::decode_attr_rep)) return 0;
        }
        if (!advance_after_list(av, comp)) return 0;
    }
    // Actions and notifications are handled alike, so the loop below runs over this table. The
    // order is that of the dump: comp moves on only after the action list, and an absent list
    // leaves it in place for the next test.
    struct RefList {
        int tag;
        const char* what;
        MdrData kind;
        char (*decode)(const Asn1Value&);
        bool is_action;
    } lists[] = {
        {6, "action", ACTION_REP, &MdrAccess::decode_action_rep, true},
        {7, "notification", NOTIF_REP, &MdrAccess::decode_notif_rep, false},
    };
    for (const RefList& l : lists) {
        if (!mdr_has_tag(comp, TAG_CONT(l.tag))) continue;
        const Asn1Value list = comp;
        unsigned long n = count_of(list);
        Asn1Value elem;
        for (unsigned long i = 0; i < n; ++i) {
            Asn1Value c;
            if (!list_element(list, i, elem, c)) return 0;
            MdrDocLabel r;
            if (!element_names(l.what, dl, [&] { return MdrDocLabel::decode_reference(elem, c, r); }))
                continue;
            bool in = l.is_action ? pkg->insert_actioninfo(r.doc_name(), r.label_name(), 1) != nullptr
                                  : pkg->insert_notifinfo(r.doc_name(), r.label_name(), 1) != nullptr;
            if (!in) return not_entered(r.doc_name(), r.label_name());
            bool held = l.is_action ? ActionRepository::retrieve(r.doc_name(), r.label_name()) != nullptr
                                    : NotificationRepository::retrieve(r.doc_name(), r.label_name()) != nullptr;
            if (held) continue;
            if (!fetch_reference(l.kind, Oid(), r, l.decode)) return 0;
        }
        if (l.is_action && !advance_after_list(av, comp)) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Attributes, actions, notifications

char MdrAccess::decode_attr_rep(const Asn1Value& av) {
    mdr_info.print("In decode_attr_rep function \n \n");
    Asn1Value comp;
    MdrDocLabel dl;
    Oid oid;
    if (!read_head(av, comp, dl, oid)) return 0;
    // A component must follow, and it is read as the syntax; an attribute from the server never
    // gets by without one.
    if (!mdr_next(av, comp) || !comp) return missing(av);
    Asn1Type syntax;
    if (!read_syntax(comp, syntax)) return 0;
    // Something must follow the syntax, but it need not be [4]; with another tag the matching
    // rules stay 0.
    if (!mdr_next(av, comp)) return missing(av);
    unsigned long match = 0;
    if (mdr_has_tag(comp, TAG_CONT(4)) && !decode_unsigned_of(comp, match)) {
        STEP_FAILED("comp.decode_unsigned(matches)");
        return 0;
    }
    // A refused insertion is still a success if the repository holds this OID and now knows it by
    // the new name as well.
    if (!AttributeRepository::insert(dl.doc_name(), dl.label_name(), oid, syntax,
                                     static_cast<uint32_t>(match), 1) &&
        !held_by_oid<AttributeRepository>(oid, dl))
        return not_entered(dl.doc_name(), dl.label_name());
    return 1;
}

char MdrAccess::decode_action_rep(const Asn1Value& av) {
    mdr_info.print("In decode_action_rep function \n \n");
    Asn1Value comp;
    MdrDocLabel dl;
    Oid oid;
    if (!read_head(av, comp, dl, oid)) return 0;
    if (!mdr_next(av, comp)) {
        STEP_FAILED("av.next_component(comp,comp)");
        return 0;
    }
    char mode = 0;
    if (!decode_bool_of(comp, mode)) {
        STEP_FAILED("comp.decode_boolean(mode)");
        return 0;
    }
    Asn1Type info, reply;
    if (mdr_next(av, comp)) {
        if (mdr_has_tag(comp, TAG_CONT(3))) {
            if (!read_syntax(comp, info)) return 0;
            // Emptied so that the [4] test below finds nothing when the dump ends after [3]; the
            // action then has an information syntax and no reply syntax.
            if (!mdr_next(av, comp)) comp = Asn1Value();
        }
        if (mdr_has_tag(comp, TAG_CONT(4)) && !read_syntax(comp, reply)) return 0;
    }
    if (!ActionRepository::insert(dl.doc_name(), dl.label_name(), oid, mode, info, reply, 1) &&
        !held_by_oid<ActionRepository>(oid, dl))
        return not_entered(dl.doc_name(), dl.label_name());
    return 1;
}

char MdrAccess::decode_notif_rep(const Asn1Value& av) {
    mdr_info.print("In decode_notif_rep function \n \n");
    Asn1Value comp;
    MdrDocLabel dl;
    Oid oid;
    if (!read_head(av, comp, dl, oid)) return 0;
    Asn1Type info, reply;
    // Collected first and attached at the end, since the repository entry they belong to is
    // created only after the whole dump has been read.
    std::vector<MdrIdentifier> ids;
    // The fields follow in any order; a later one replaces an earlier one.
    while (mdr_next(av, comp) && comp) {
        if (mdr_has_tag(comp, TAG_CONT(2))) {
            if (!read_syntax(comp, info)) return 0;
        } else if (mdr_has_tag(comp, TAG_CONT(3))) {
            if (!read_syntax(comp, reply)) return 0;
        } else if (mdr_has_tag(comp, TAG_CONT(4))) {
            // A repeated [4] replaces the earlier list as a whole instead of adding to it.
            ids.clear();
            unsigned long n = count_of(comp);
            Asn1Value elem;
            for (unsigned long i = 0; i < n; ++i) {
                bool ok = i == 0 ? mdr_first(comp, elem) : mdr_next(comp, elem);
                if (!ok || !elem) return missing(comp);
                Asn1Value c2;
                if (!mdr_first(elem, c2) || !c2) {
                    STEP_FAILED("elem.first_component(comp2)");
                    return 0;
                }
                MdrIdentifier f;
                if (!MdrIdentifier::decode_identifier(elem, c2, f)) {
                    STEP_FAILED("MdrIdentifier::decode_identifier(elem,comp2,f)");
                    return 0;
                }
                ids.push_back(std::move(f));
            }
        }
    }
    NotificationRepository* nr =
        NotificationRepository::insert(dl.doc_name(), dl.label_name(), oid, info, reply, 1);
    if (!nr) {
        // An entry already held under this OID keeps its own identifiers; those of this dump are
        // not added to it.
        if (held_by_oid<NotificationRepository>(oid, dl)) return 1;
        return not_entered(dl.doc_name(), dl.label_name());
    }
    for (const MdrIdentifier& f : ids)
        if (!nr->insert_and_attr_ids(f.doc_name(), f.label_name(), f.id_name(), 1))
            return not_entered(f.doc_name(), f.label_name());
    return 1;
}

// ---------------------------------------------------------------------------
// Name bindings

namespace {

// Starts out empty, so a field that the dump does not carry can be told by its size. With NB_REP
// that is inf, because its elements name no subordinate class.
struct NbFields {
    MdrDocLabel dl;
    Oid sup, inf, naming, nb;
    long props = 0;
};

// Reads a name binding: names, superior, [subordinate,] naming attribute, binding, props.
bool read_nb(const Asn1Value& elem, NbFields& f, bool with_subordinate) {
    Asn1Value c;
    if (!mdr_first(elem, c) || !c) {
        STEP_FAILED("comp.first_component(comp1)");
        return false;
    }
    if (!MdrDocLabel::decode_doclabel(1, elem, c, f.dl)) {
        STEP_FAILED("MdrDocLabel::decode_doclabel(1,comp,comp1,dl)");
        return false;
    }
    if (!skip_aliases(elem, c)) return false;
    // Each field after the first is reached by one advance.
    auto next = [&]() {
        if (mdr_next(elem, c)) return true;
        STEP_FAILED("comp.next_component(comp1,comp1)");
        return false;
    };
    if (!decode_oid_of(c, f.sup)) {
        STEP_FAILED("comp1.decode_oid(sup_oid)");
        return false;
    }
    // The two dumps differ in this one field. NB_INFO gives superior, subordinate, naming,
    // binding, props; NB_REP gives the same without the second.
    if (with_subordinate && !next()) return false;
    if (with_subordinate && !decode_oid_of(c, f.inf)) {
        STEP_FAILED("comp1.decode_oid(inf_oid)");
        return false;
    }
    if (!next()) return false;
    if (!decode_oid_of(c, f.naming)) {
        STEP_FAILED("comp1.decode_oid(nameattr_oid)");
        return false;
    }
    if (!next()) return false;
    if (!decode_oid_of(c, f.nb)) {
        STEP_FAILED("comp1.decode_oid(nb_oid)");
        return false;
    }
    if (!next()) return false;
    if (!decode_int_of(c, f.props)) {
        STEP_FAILED("comp1.decode_int(props)");
        return false;
    }
    return true;
}

}  // namespace

char MdrAccess::decode_nb_rep(const Asn1Value& av, const Oid& oc) {
    mdr_info.print("In decode_nb_rep function \n \n");
    (void)oc;
    // Refuses the NULL value that send_action_req() leaves when there was no usable answer. A
    // constructed value with no elements passes and means a class without bindings.
    if (!av || !av.constructed()) return missing(av);
    unsigned long n = count_of(av);
    Asn1Value elem;
    for (unsigned long i = 0; i < n; ++i) {
        bool ok = i == 0 ? mdr_first(av, elem) : mdr_next(av, elem);
        if (!ok || !elem) return missing(av);
        NbFields f;  // nothing carries over from the element before
        if (!read_nb(elem, f, false)) return 0;
        // The binding's OID is the key for both the lookup and the request below, so an element
        // without it cannot be handled.
        if (!f.nb.size()) return not_entered(f.dl.doc_name(), f.dl.label_name());
        // A binding already held stays as it is; a new one is fetched on its own, since
        // this dump does not say which class it names.
        if (NBRepository::retrieve(f.nb)) continue;
        // Lives for one turn of the loop, so a long list of bindings stays at one level and does
        // not use up the nesting limit.
        Nesting nest(dotted(f.nb));
        if (!nest.ok()) return 0;
        Asn1Value reply;
        if (send_action_req(NB_INFO, f.nb, MdrDocLabel(), reply) != 1) return 0;
        if (!decode_nb_info(reply)) return 0;
    }
    return 1;
}

char MdrAccess::decode_nb_info(const Asn1Value& av) {
    mdr_info.print("In decode_nb_info function \n \n");
    if (!av || !av.constructed()) return missing(av);
    // An empty answer enters nothing and is not an error here; mdr_retrieve_nb() notices the
    // absence through its own lookup.
    if (count_of(av) == 0) return 1;
    NbFields f;
    if (!read_nb(av, f, true)) return 0;
    NBRepository* nb = NBRepository::insert(f.dl.doc_name(), f.dl.label_name(), f.nb, f.sup, f.inf,
                                            f.naming, static_cast<uint32_t>(f.props), 1);
    if (!nb && !held_by_oid<NBRepository>(f.nb, f.dl))
        return not_entered(f.dl.doc_name(), f.dl.label_name());
    return 1;
}

// ---------------------------------------------------------------------------
// Entry points

OCRepository* MdrAccess::fetch_class(const Oid& oc, const MdrDocLabel& names) {
    // One entry covers both requests and all that they lead to, including superclasses, which come
    // back here through decode_oc_rep().
    Nesting nest(request_name(oc, names));
    if (!nest.ok()) return nullptr;
    Asn1Value reply;
    if (send_action_req(OC_REP, oc, names, reply) != 1) return nullptr;
    MdrDocLabel dl;
    if (!decode_oc_rep(reply, dl)) return nullptr;
    // dl now holds the names from the server's dump, which may differ from those asked for; the
    // lookup and the binding request both use them.
    OCRepository* r = OCRepository::retrieve(dl.doc_name(), dl.label_name());
    if (!r) {
        mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, dl.doc_name(), dl.label_name()));
        return nullptr;
    }
    // The document gets an entry of its own if it has none yet, and this happens before the
    // bindings are asked for.
    if (!DocRepository::find(dl.doc_name()) && !DocRepository::new_elem(dl.doc_name())) {
        mdr_raise(new MdrStringErrorX(MDR_ERR_NOT_ENTERED, dl.doc_name(), dl.label_name()));
        return nullptr;
    }
    reply = Asn1Value();
    if (send_action_req(NB_REP, Oid(), dl, reply) != 1) return nullptr;
    if (!decode_nb_rep(reply, r->oid_value())) return nullptr;
    // A request by name has no OID to compare, so the class in the dump is taken as the answer.
    if (!oc.size()) return r;
    // The server answered with another class than the one asked for.
    OCRepository* asked = OCRepository::retrieve(oc);
    if (!asked) mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, dotted(oc).c_str(), dl.label_name()));
    return asked;
}

OCRepository* MdrAccess::mdr_retrieve(const Oid& oc) {
    // A class already held is returned without any request, so the server is asked only for what
    // is missing.
    if (OCRepository* r = OCRepository::retrieve(oc)) return r;
    if (!oc.size()) {
        mdr_raise(new MdrStringErrorX(MDR_ERR_BAD_OID, "", ""));
        return nullptr;
    }
    OCRepository* r = fetch_class(oc, MdrDocLabel());
    // Raised after the more specific error from fetch_class(), to say which retrieval it spoiled.
    if (!r) mdr_raise(mdr::exact<ProcessFailX>("Failed \"mdr_retrieve\" of " + dotted(oc)));
    return r;
}

NBRepository* MdrAccess::mdr_retrieve_nb(const Oid& nb) {
    if (NBRepository* r = NBRepository::retrieve(nb)) return r;
    if (!nb.size()) {
        mdr_raise(new MdrStringErrorX(MDR_ERR_BAD_OID, "", ""));
        return nullptr;
    }
    Nesting nest(dotted(nb));
    if (!nest.ok()) return nullptr;
    Asn1Value reply;
    if (send_action_req(NB_INFO, nb, MdrDocLabel(), reply) != 1) return nullptr;
    if (!decode_nb_info(reply)) return nullptr;
    NBRepository* r = NBRepository::retrieve(nb);
    if (!r) mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, dotted(nb).c_str(), ""));
    return r;
}

// ---------------------------------------------------------------------------
// The subclass query

char is_subclass_of(const OCRepository& oc, const Oid& base, char& answer) {
    // The return value tells whether the question could be answered, and answer holds the reply, 0
    // on each failing path. oc itself is never compared with base at the start, only the
    // superclasses met on the way.
    answer = 0;
    // Depth first over DERIVED FROM, in list order, without recursion: the definitions
    // may come from a peer, so a chain may be long and may close on itself. A class on
    // the current path met again is a cycle; a class already walked cannot lead to the
    // base (else the walk would have ended) and is not walked again.
    struct Frame {
        const OCRepository* oc;
        InfoRepository* next;
    };
    std::vector<Frame> path{{&oc, oc.ocinfo.fiq()}};
    std::unordered_set<const OCRepository*> on_path{&oc};
    std::unordered_set<const OCRepository*> walked;
    while (!path.empty()) {
        // This reference is invalid once push_back() below makes the vector grow, so f must not be
        // used after that. For the same reason f.next is moved on before the superclass is looked
        // at.
        Frame& f = path.back();
        // The superclasses of this class are exhausted without a match. It leaves the path, where
        // meeting it would be a cycle, and joins walked, where meeting it is harmless.
        if (!f.next) {
            on_path.erase(f.oc);
            walked.insert(f.oc);
            path.pop_back();
            continue;
        }
        InfoRepository* r = f.next;
        f.next = f.oc->ocinfo.niq(r);
        OCRepository* nr = OCRepository::retrieve(r->doc_name(), r->label_name());
        // Ends the query although another branch might still lead to base; whether base is found
        // first depends on the order of the lists.
        if (!nr) {
            mdr_raise(new MdrStringErrorX(MDR_ERR_ABSENT, r->doc_name(), r->label_name()));
            return 0;
        }
        // Tested before the cycle check, so a base that closes a cycle is still found: with P, Q,
        // R and back to P, asking P for its own OID gives 1.
        if (nr->oid_value() == base) {
            answer = 1;
            return 1;
        }
        if (on_path.count(nr)) {
            mdr_raise(mdr::exact<InvalidX>(std::string("Class '") + mdr::s(r->doc_name()) + "':'" +
                                           r->label_name() + "' is derived from itself"));
            return 0;
        }
        // Two superclasses may share an ancestor. Without this test the shared part would be
        // walked once for each way that leads to it.
        if (walked.count(nr)) continue;
        on_path.insert(nr);
        path.push_back({nr, nr->ocinfo.fiq()});
    }
    return 1;
}

// ---------------------------------------------------------------------------
// ASN.1 modules

namespace {
// A plain function with the signature that register_lookup() takes.
Asn1Module module_lookup(const Oid& oid, const DataUnit& name) {
    return MdrAccess::mdr_retrieve_module(oid, name);
}
}  // namespace

// Never lets an error out: whatever goes wrong yields an empty module, with a line on mdr_debug if
// an error was pending.
Asn1Module MdrAccess::mdr_retrieve_module(const Oid& oid, const DataUnit& name) {
    if (!oid.size() && !name.size()) return Asn1Module();
    std::string text(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)),
                     name.size());
    // Asked while the link is down, or of a module the server lacks: the caller sees an
    // unknown module, as without a server.
    PMIException frame;
    Asn1Module m;
    try {
        Asn1Value reply;
        // The link is tested first so that no request is tried without it. A return of 1 does not
        // prove success, hence the further tests for a NULL reply and a pending error.
        if (get_mdr_sap() &&
            send_action_req(ASN1_MODULE, oid, MdrDocLabel("", text.c_str()), reply) == 1 &&
            reply && reply.tag() != TAG_NULL && !frame.get())
            m = Asn1Module(reply);
    } catch (ExceptionType* e) {
        delete e;
        m = Asn1Module();
    }
    if (const ExceptionType* e = frame.get(); e && e->type() != NoException)
        mdr_debug.print("ASN.1 module %s from the metadata repository server: %s\n",
                        oid.size() ? dotted(oid).c_str() : text.c_str(), e->reason() ? e->reason() : "");
    frame.set(nullptr);
    return m;
}

void MdrAccess::fetch_missing_modules() {
    // Nothing is fetched at this point; only the callback is registered.
    Asn1Module::register_lookup(&module_lookup);
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef STEP_FAILED
#undef MDR_FILE
