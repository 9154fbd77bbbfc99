// An in-process double of the asynchronous start's steps towards the MIS, for the unit
// tables and the fuzz target: templates, topology nodes and request managers per MIS,
// look-ups that are answered only when the driver says so, the createNCRequests sent,
// and the creation-failure callbacks registered, to which the driver reports failures
// as a manager's running-request container would.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../src/nc_async_internal.h"
#include "nci/NcApi.h"
#include "nci/NcAsyncReq.h"
#include "nci_double.h"

namespace ncitest {

// The MIS side: templates, topology nodes and managers per MIS, look-ups answered
// when a case says so.
struct AsyncDoubleIO : NCAsyncIO {
    std::map<std::string, std::set<std::string>> templates;  // MIS -> templates
    std::set<std::string> nodes;                             // "MIS:id" that exist
    std::set<std::string> refuse;                            // "MIS:id" the API refuses
    std::set<std::string> empty_waiter;                      // "MIS:id" that do not start
    std::set<std::pair<std::string, std::string>> managers;  // (MIS, template)
    std::set<std::string> refuse_create;                     // MISes whose create fails
    struct Lookup {
        Waiter w;
        std::string node;
    };
    std::vector<Lookup> lookups;
    int creates = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> sent;  // MIS, handles
    std::vector<Callback> failed;
    std::vector<Asn1Value> args;  // every createNCRequests argument, as sent
    std::string last_mis;
    Waiter probe;  // its count is noted at each step
    std::vector<unsigned long> counts;
    void note() {
        if (probe) counts.push_back(probe.body()->tokens);
    }

    // Malformed arguments are counted, not asserted: the fuzz target has no test frame.
    int bad_args = 0;
    void check(bool ok) {
        if (!ok) ++bad_args;
    }
    static std::string key(const DataUnit& mis, unsigned long id) {
        return str(mis) + ":" + std::to_string(id);
    }
    void check_template(const std::string& t, const DataUnit& mis) override {
        note();
        if (!templates[str(mis)].count(t)) nci_raise("Template '%s' not found.", t.c_str());
    }
    Waiter start_lookup(const DataUnit& mis, unsigned long id, const Callback& cb,
                        DataUnit& node) override {
        std::string k = key(mis, id);
        node = du(k);
        if (refuse.count(k)) throw new NoSuchX("refused %s", k.c_str());
        if (empty_waiter.count(k)) return Waiter();
        Waiter w(nullptr, cb, 3600.0);
        w.body()->event.set_objname(node);
        lookups.push_back({w, k});
        return w;
    }
    bool read_lookup(void* event, Asn1Value& set) override {
        CurrentEvent ev(event);
        if (!nodes.count(str(ev.get_objname()))) return false;
        set.encode_null(TAG_NULL);
        return true;
    }
    NC_Alarm find_manager(const std::string& t, const DataUnit& mis) override {
        last_mis = str(mis);
        note();
        if (!managers.count({str(mis), t}))
            throw NCException("Could not find the relevant minigerImplementation object");
        return NC_Alarm();
    }
    // Runs inside a create, as the dispatch loop would while the create waits.
    std::function<void()> during_create;
    NC_Alarm create_manager(const std::string& t, const DataUnit& mis) override {
        ++creates;
        if (during_create) during_create();
        if (refuse_create.count(str(mis)))
            nci_raise("Cannot create MinigerImplementaion object : %s", "refused");
        managers.insert({str(mis), t});
        return NC_Alarm();
    }
    // The actions' Waiters, which the driver may fail (an error reply, a lost server).
    std::vector<Waiter> actions;
    bool follow_actions = false;
    Waiter send_create(NC_Alarm&, const Asn1Value& arg) override {
        note();
        Asn1ValueArray elems;
        check(arg.tag() == TAG_SET);  // the server's RequestInfoList
        check(arg.get_components(elems));
        std::vector<std::string> hs;
        for (unsigned long i = 0; i < elems.size; ++i) {
            Asn1ValueArray two;
            DataUnit h;
            if (!elems[i].get_components(two) || two.size < 2 || !two[0].decode_octets(h)) {
                ++bad_args;
                continue;
            }
            hs.push_back(str(h));
        }
        sent.push_back({last_mis, hs});
        args.push_back(arg);
        if (!follow_actions) return Waiter();
        Waiter w(nullptr, Callback(), 3600.0);
        actions.push_back(w);
        return w;
    }
    // What the reply of a followed action gives, as the start takes it (nothing when
    // unset): the driver reports outcomes from here, or raises as an unreadable reply.
    std::function<void(Waiter&)> on_create_reply;
    void take_create_reply(NC_Alarm&, Waiter& action) override {
        if (on_create_reply) on_create_reply(action);
    }
    void add_failed_callback(NC_Alarm&, Callback& cb) override { failed.push_back(cb); }
    void remove_failed_callback(NC_Alarm&, Callback& cb) override {
        for (auto it = failed.begin(); it != failed.end(); ++it)
            if (*it == cb) {
                failed.erase(it);
                return;
            }
    }
    // Answers the i-th look-up.
    void reply(size_t i) { lookups.at(i).w.complete(); }
    // As a manager's container: every registered start hears of the failure.
    void report_failure(const std::string& handle, const std::string& why) {
        std::vector<Callback> all = failed;
        for (const Callback& cb : all)
            nci_async_failure_report(reinterpret_cast<uintptr_t>(cb.data), du(handle), why);
    }
};

// What a start's callback received: how often it ran and every entry.
struct Outcome {
    int calls = 0;
    std::vector<std::tuple<std::string, unsigned long, int, std::string>>
        entries;  // MIS, id, status, reason
    std::vector<std::string> handles;
};

inline void on_done(void* data, void* results) {
    auto* o = static_cast<Outcome*>(data);
    ++o->calls;
    NCAsyncResIterator it(results);
    while (++it) {
        NCParsedReqHandle p(it.get_req_handle());
        o->entries.emplace_back(p.get_mis_name(), p.get_topo_id(), it.get_req_status(),
                                it.get_error_reason());
        o->handles.push_back(str(it.get_req_handle()));
    }
}

}  // namespace ncitest
