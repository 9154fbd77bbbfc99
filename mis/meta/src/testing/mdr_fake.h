// A fake metadata repository server in process: the repository link's look-up SAP is
// paired with a SAP on which this fake answers each dump request from a table, counting
// and logging the requests; and builders of dumps in the server's layouts.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "mis/MdrAccess.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Value.h"
#include "pmi/MdrLink.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Scheduler.h"

namespace mdrfake {

// Two upper-case digits for each byte, high half first: 0x2A becomes "2A". An empty value gives an
// empty string, so an absent field still shows as a gap in the request log.
inline std::string hex(const Asn1Value& v) {
    if (!v) return "";
    DataUnit du = v;
    static const char* d = "0123456789ABCDEF";
    std::string out;
    const unsigned char* p = du;
    for (unsigned long i = 0; i < du.size(); ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

inline Asn1Value bytes_value(const std::string& b) {
    // Copied because b is often a temporary, whose buffer would be gone while the value is still
    // in use.
    return Asn1Value(DataUnit(b.size(), reinterpret_cast<const unsigned char*>(b.data())).copy());
}

// Builders.
inline Asn1Value text(const Asn1Tag& t, const std::string& s) {
    Asn1Value v;
    v.encode_octets(t, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
inline Asn1Value oid(const Asn1Tag& t, const Oid& o) {
    Asn1Value v;
    v.encode_oid(t, o);
    return v;
}
inline Asn1Value uns(const Asn1Tag& t, unsigned long n) {
    Asn1Value v;
    v.encode_unsigned(t, n);
    return v;
}
inline Asn1Value integer(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}
inline Asn1Value boolean(bool b) {
    Asn1Value v;
    v.encode_boolean(TAG_BOOL, b);
    return v;
}
// Components keep the order of the vector, which the dump layouts rely on; an empty vector gives a
// constructed value without contents.
inline Asn1Value cons(const Asn1Tag& t, std::vector<Asn1Value> comps) {
    Asn1Value v;
    v.start_construct(t, 0);
    for (auto& c : comps) v.add_component(c);
    return v;
}
// A definition's names: PrintableString document, [1] label.
inline std::vector<Asn1Value> names(const std::string& doc, const std::string& label) {
    return {text(TAG_PRINTSTR, doc), text(TAG_CONT(1), label)};
}
// Joins component lists, for example names() followed by the fields of a definition.
// Argument-dependent lookup does not search mdrfake for these operand types, so code outside the
// namespace needs a using directive or declaration.
inline std::vector<Asn1Value> operator+(std::vector<Asn1Value> a, const std::vector<Asn1Value>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Asn1Value ref(const std::string& doc, const std::string& label) {
    return cons(TAG_SEQ, names(doc, label));
}
// A type reference retagged: { module, type }.
inline Asn1Value syntax(const Asn1Tag& t, const std::string& module, const std::string& type) {
    // Both parts are PrintableString here, unlike names(), where the label is tagged [1].
    return cons(t, {text(TAG_PRINTSTR, module), text(TAG_PRINTSTR, type)});
}

// The fake server.
class FakeMdr {
  public:
    // What the fake answers: a dump, the failure value [0] 1, an error reply, or nothing.
    struct Answer {
        enum Kind { dump, failure, error, silent } kind = dump;
        Asn1Value value;
    };

    // Installs the fake by pointing the link's global SAP pointers at its own members and setting
    // the link state to 1. As those globals are shared by the process, only one FakeMdr can be in
    // use at a time, and it must outlive the requests sent through it.
    FakeMdr() {
        ti.set_peer(&td);
        ti_mdrsap = &ti;
        td_mdrsap = &td;
        td.request_cb = Callback(&FakeMdr::on_request, this);
        vx_mdr_state = 1;
        mdr_fd = -1;
    }
    ~FakeMdr() {
        // The globals are cleared and the pair is separated while both SAPs still exist; the
        // members are destroyed only after this body.
        ti_mdrsap = td_mdrsap = nullptr;
        vx_mdr_state = 0;
        ti.set_peer(nullptr);
    }
    // A copy would be useless: the globals and the callback hold the address of the object that
    // was constructed.
    FakeMdr(const FakeMdr&) = delete;
    FakeMdr& operator=(const FakeMdr&) = delete;

    // Keys: "<last arc of the action type> oid:<dotted>" or "<arc> name:<doc>:<label>".
    static std::string by_oid(int arc, const Oid& o) {
        char buf[256];
        o.format(buf, sizeof buf);
        return std::to_string(arc) + " oid:" + buf;
    }
    // Arc 3, document D and label c give "3 name:D:c". key_of builds its keys with these same two
    // functions, so a table entry matches a request exactly.
    static std::string by_name(int arc, const std::string& doc, const std::string& label) {
        return std::to_string(arc) + " name:" + doc + ":" + label;
    }
    // A second answer for the same key replaces the first, so a test can change the table between
    // requests.
    void answer(const std::string& key, const Asn1Value& dump) { answers[key] = {Answer::dump, dump}; }
    void answer(const std::string& key, Answer::Kind k) { answers[key] = {k, Asn1Value()}; }

    std::map<std::string, Answer> answers;
    std::vector<std::string> log;       // the keys of the requests, in order
    std::vector<std::string> requests;  // oc, oi, action type and argument, in hex
    // Called for each request before it is answered (a nested request may be sent).
    std::function<void(const std::string& key)> on_each;
    ApplMessageSAP ti, td;

  private:
    static void on_request(void* self, void*) { static_cast<FakeMdr*>(self)->serve(); }

    static std::string key_of(const ActionReq& a) {
        Oid type;
        a.action_type.decode_oid(type);
        char buf[256] = "";
        type.format(buf, sizeof buf);
        std::string t = buf;
        // Text after the last dot: "1.2.7" gives "7". Without a dot, npos + 1 wraps to 0 and the
        // whole text is used.
        std::string arc = t.substr(t.rfind('.') + 1);
        // An argument tagged [1] is an OID; anything else is read as a construct whose first two
        // components are document and label.
        if (a.action_info.tag() == TAG_CONT(1)) {
            Oid o;
            a.action_info.decode_oid(o);
            return by_oid(std::stoi(arc), o);
        }
        Asn1Value d, l;
        a.action_info.first_component(d);
        a.action_info.next_component(d, l);
        DataUnit dd, ll;
        d.decode_octets(dd);
        l.decode_octets(ll);
        return by_name(std::stoi(arc), std::string(dd.chp() ? dd.chp() : "", dd.size()),
                       std::string(ll.chp() ? ll.chp() : "", ll.size()));
    }

    void serve() {
        Message* m = nullptr;
        // Drains the queue, since one callback may stand for several waiting requests.
        while (td.receive_request(m) && m) {
            MessagePtr req(m);
            m = nullptr;
            // Cast without looking at the message type, so only action requests may be sent to the
            // fake.
            auto& a = static_cast<ActionReq&>(*req);
            std::string key = key_of(a);
            log.push_back(key);
            requests.push_back(hex(a.oc) + " " + hex(a.oi) + " " + hex(a.action_type) + " " +
                               hex(a.action_info));
            // Runs after logging and before the table is searched. Nested requests therefore
            // appear later in the log, and the hook may still set the answer to this very request.
            if (on_each) on_each(key);
            Answer ans;
            auto it = answers.find(key);
            if (it != answers.end()) ans = it->second;
            else ans.kind = Answer::error;
            // The request stays in the log but gets no reply, as with a server that hangs.
            if (ans.kind == Answer::silent) continue;
            MessagePtr r(Message::new_message(ans.kind == Answer::error ? MessType::ProcessFailure
                                                                        : MessType::ActionRes));
            // The reply carries the request's id, by which the asking side can match it, and
            // source and destination are swapped.
            r->id = req->id;
            r->src = req->dst;
            r->dst = req->src;
            if (ans.kind != Answer::error) {
                auto& res = static_cast<ActionRes&>(*r);
                res.action_type = a.action_type;
                if (ans.kind == Answer::failure) {
                    res.action_reply.encode_int(TAG_CONT(0), 1);
                } else {
                    res.action_reply = ans.value;
                }
            }
            // After a successful send the message belongs to the SAP, so r gives it up; if the
            // send fails, r still owns the message and frees it.
            if (td.send(r.get())) r.release();
        }
    }
};

}  // namespace mdrfake
