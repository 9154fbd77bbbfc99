// Test support of the metadata repository server: a client on one half of a kernel SAP
// pair whose other half carries the server's front end, and value helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "MdrMpa.h"
#include "MdrOid.h"
#include "mis/Repository.h"
#include "pmi/Asn1Value.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Scheduler.h"

namespace mdrtest {

// The documents and names the repository holds at one moment. forget() takes away every
// name and document filed since, with the entries those names alone named: a case that
// files definitions directly leaves the repository as it found it, so that the next case
// (or this one run again) does not meet them.
class RepositoryMark {
  public:
    RepositoryMark() {
        auto& docs = DocRepository::_hash();
        for (size_t i = 0; i < docs.entries(); ++i) {
            DocRepository* d = docs.at(i);
            docs_.insert(d->doc_name());
            for (int k = 0; k < LK_COUNT; ++k) {
                LabelRepository& t = d->labels(static_cast<LabelKind>(k));
                for (size_t j = 0; j < t.entries(); ++j) names_.emplace(k, d->doc_name(), t.at(j)->label_name());
            }
        }
    }
    void forget() const {
        std::vector<Name> later;
        std::vector<std::string> later_docs;
        auto& docs = DocRepository::_hash();
        for (size_t i = 0; i < docs.entries(); ++i) {
            DocRepository* d = docs.at(i);
            if (!docs_.count(d->doc_name())) later_docs.push_back(d->doc_name());
            for (int k = 0; k < LK_COUNT; ++k) {
                LabelRepository& t = d->labels(static_cast<LabelKind>(k));
                for (size_t j = 0; j < t.entries(); ++j) {
                    Name n{k, d->doc_name(), t.at(j)->label_name()};
                    if (!names_.count(n)) later.push_back(n);
                }
            }
        }
        for (auto& [k, doc, label] : later) {
            LabelRepositoryElem* name = nullptr;
            Repository* e = Repository::retrieve_b(doc.c_str(), label.c_str(), name, static_cast<LabelKind>(k));
            if (!e || !name) continue;
            if (e->alias().nmq() == 1 && e->alias().fiq() == name)
                delete e;
            else
                delete name;
        }
        for (auto& doc : later_docs) delete DocRepository::find(doc.c_str());
    }

  private:
    using Name = std::tuple<int, std::string, std::string>;
    std::set<std::string> docs_;
    std::set<Name> names_;
};

inline std::string hex(const Asn1Value& v) {
    if (!v) return "";
    DataUnit d = v;
    const unsigned char* p = d;
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned long i = 0; i < d.size(); ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

inline Asn1Value printable(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

inline Asn1Value construct(const Asn1Tag& tag, std::vector<Asn1Value> parts) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (auto& p : parts) v.add_component(p);
    return v;
}

inline Asn1Value rdn(const char* type, const Asn1Value& value) {
    return construct(TAG_SET, {construct(TAG_SEQ, {oid_value(TAG_OID, type), value})});
}

// [2] { {metaName "MDR"} } style names.
inline Asn1Value dn(std::vector<Asn1Value> rdns) {
    return construct(TAG_CONT(2), rdns);
}

inline Asn1Value meta_class() {
    return oid_value(TAG_CONT(0), "1.3.6.1.2.1.32473.0.3.1050");
}

// Runs dispatch passes until done() or the time is up.
template <class F>
bool dispatch_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        dispatch_recursive(0);
    }
    return true;
}

// Collects the replies that arrive on a SAP, by request id.
class ReplyCollector {
  public:
    static void on_reply(void* self, void* handle) {
        auto* c = static_cast<ReplyCollector*>(self);
        Message* m = nullptr;
        while (c->sap->receive_response(ResponseHandle(handle), m) && m) {
            c->replies.emplace_back(m);
            m = nullptr;
        }
    }
    // Runs the loop until the request has its final reply; its replies in order.
    std::vector<Message*> replies_for(int32_t id) {
        dispatch_until([&] {
            for (auto& r : replies)
                if (r->id == id && !static_cast<ResMess*>(r.get())->linked) return true;
            return false;
        });
        std::vector<Message*> out;
        for (auto& r : replies)
            if (r->id == id) out.push_back(r.get());
        return out;
    }
    MessageSAP* sap = nullptr;
    std::vector<MessagePtr> replies;
};

// The manager's side of an in-process pair; the other half is the server's front end.
class Client : public ReplyCollector {
  public:
    Client() {
        MessageSAP* server = nullptr;
        EXPECT_TRUE(create_kern_sap_pair(&sap, &server));
        MDRmpa::attach(server);
        server_sap = server;
    }
    ~Client() {
        MDRmpa::attach(nullptr);
        delete sap;
        delete server_sap;
    }
    // Sends a request (confirmed ones with a reply callback); its id.
    int32_t send(Message* m) {
        m->id = static_cast<int32_t>(sap->new_id());
        m->src = Address(Address::PRIM, 7, DataUnit("manager").copy());
        m->dst = Address(Address::PRIM, 8, DataUnit("server").copy());
        int32_t id = m->id;
        bool confirmed = m->type() == MessType::CancelGetReq ||
                         static_cast<ReqMess*>(m)->mode == CONFIRMED;
        bool ok = confirmed ? sap->send(m, Callback(&ReplyCollector::on_reply,
                                                    static_cast<ReplyCollector*>(this)))
                            : sap->send(m);
        EXPECT_TRUE(ok);
        return id;
    }
    // Runs the loop for a short while (for what must not come).
    void settle() {
        for (int i = 0; i < 20; ++i) dispatch_recursive(0);
    }

    MessageSAP* server_sap = nullptr;
};

inline GetReq* get_req(const Asn1Value& oc, const Asn1Value& oi) {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->oc = oc;
    g->oi = oi;
    return g;
}

}  // namespace mdrtest
