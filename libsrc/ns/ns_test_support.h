// What the name-service tests, fuzz target and benchmark share: an entry store that
// answers the name server's actions the way the server object does (get, set, delete,
// list, matching by arcs), a recording fake SAP in front of it whose replies can be
// scripted, and helpers to build entries and reset the process-wide cache.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pmi/AETCache.h"
#include "pmi/AETGlobals.h"
#include "pmi/AETNames.h"
#include "pmi/Callback.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"

namespace nstest {

inline std::vector<uint32_t> arcs_of(const Oid& o) {
    std::vector<uint32_t> a;
    if (o.size() == 0) return a;
    unsigned long n = o.num_ids(), place = 0;
    for (unsigned long i = 1; i <= n; ++i) {
        uint32_t id = 0;
        if (!o.get_id(i, id, place)) break;
        a.push_back(id);
    }
    return a;
}

inline Asn1Value int_value(long v) {
    Asn1Value i;
    i.encode_int(TAG_INT, v);
    return i;
}

inline Asn1Value null_value(const Asn1Tag& t) {
    Asn1Value n;
    n.encode_null(t);
    return n;
}

inline Asn1Value constructed(const Asn1Tag& t, std::initializer_list<Asn1Value> comps) {
    Asn1Value v;
    v.start_construct(t, 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}

inline Asn1Value oid_value(const Oid& o) {
    Asn1Value v;
    v.encode_oid(TAG_OID, o);
    return v;
}

inline Asn1Value octets(const Asn1Tag& t, const DataUnit& d) {
    Asn1Value v;
    v.encode_octets(t, d);
    return v;
}

inline std::string hex(const DataUnit& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    const unsigned char* p = d;
    for (unsigned long i = 0; i < d.size(); ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline DataUnit unhex(const std::string& h) {
    std::string bytes;
    for (size_t i = 0; i + 1 < h.size(); i += 2) bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return DataUnit(bytes.size(), reinterpret_cast<unsigned char*>(bytes.data()));
}

// The entry value of an entity address text ("{,,,host:port}" style, class 3 tag 8).
inline DataUnit entry_data(const char* ent_text, const char* mpa_text = nullptr,
                           const Asn1Value& agent = Asn1Value()) {
    Address ent(3, 8, DataUnit(const_cast<char*>(ent_text)));
    Address mpa;
    if (mpa_text) mpa = Address(3, 8, DataUnit(const_cast<char*>(mpa_text)));
    DUArray options;
    if (agent) {
        options.alloc(1);
        options[0] = static_cast<DataUnit>(agent);
    }
    Asn1Value out;
    encode_aetcache_data(out, ent, mpa, options);
    return static_cast<DataUnit>(out).copy();
}

// An object instance of `n` RDNs (each { 2.9.3.2.7.<i>, GraphicString "rdn<i>" }), tagged [tag].
inline Asn1Value instance(unsigned long tag, int n) {
    Asn1Value oi;
    oi.start_construct(TAG_CONT(tag), 0);
    for (int i = 1; i <= n; ++i) {
        std::string id = "2.9.3.2.7." + std::to_string(i);
        std::string val = "rdn" + std::to_string(i) + "-" + std::to_string(tag);
        oi.add_component(constructed(
            TAG_SET, {constructed(TAG_SEQ, {oid_value(Oid(id.c_str())),
                                            octets(TAG_GRAPHSTR, DataUnit(const_cast<char*>(val.c_str())))})}));
    }
    return oi;
}

// The entries of a name server, answering its actions as the server object does.
class NsEntryStore {
  public:
    struct Entry {
        long vola;
        DataUnit data;
    };
    std::map<std::vector<uint32_t>, std::pair<Oid, Entry>> entries;

    void put(const Oid& t, long vola, const DataUnit& d) {
        entries[arcs_of(t)] = {Oid(t.copy()), Entry{vola, d.copy()}};
    }

    // The reply value of one action (its last arc n: 1 get, 2 set, 3 delete, 4 list);
    // InvalidX and the like for information that does not read.
    Asn1Value answer(uint32_t n, const Asn1Value& info) {
        if (n == 1 || n == 3) {
            Oid t = title_of(info);
            auto it = entries.find(arcs_of(t));
            if (n == 3) {
                if (it == entries.end()) return int_value(2);
                entries.erase(it);
                return int_value(0);
            }
            if (it == entries.end()) return null_value(TAG_CONT(1));
            return constructed(TAG_CONT(0), {record(it->second.first, it->second.second)});
        }
        if (n == 2) {
            if (!info || info.tag() != TAG_SEQ || !info.constructed()) throw InvalidX("set").copy();
            Asn1Value t, v, d;
            info.first_component(t);
            if (t) info.next_component(t, v);
            if (v) info.next_component(v, d);
            Oid title;
            long vola = 0;
            DataUnit data;
            if (!t || !t.decode_oid(title) || !v || !v.decode_int(vola) || !d || d.constructed() ||
                !d.decode_octets(data))
                throw InvalidX("set").copy();
            arcs_of(title);
            bool added = entries.find(arcs_of(title)) == entries.end();
            put(title, vola, data);
            return int_value(added ? 3 : 0);
        }
        if (n == 4) {
            if (!info || info.tag() != TAG_CONT(11) || !info.constructed()) throw InvalidX("list").copy();
            Asn1Value inner, p;
            info.first_component(inner);
            if (!inner || !inner.constructed()) throw InvalidX("list").copy();
            inner.first_component(p);
            Oid prefix;
            if (!p || !p.decode_oid(prefix)) throw InvalidX("list").copy();
            unsigned long t = inner.tag().value;
            if (t == 1) return null_value(TAG_CONT(1));
            if (t != 0 && t != 2) throw InvalidX("list").copy();
            std::vector<uint32_t> pa = arcs_of(prefix);
            Asn1Value set;
            set.start_construct(TAG_SET, 0);
            int found = 0;
            for (auto& [arcs, e] : entries) {
                bool match;
                if (t == 0) {
                    match = pa.size() <= arcs.size() && std::equal(pa.begin(), pa.end(), arcs.begin());
                } else {
                    size_t k = pa.size() >= 2 ? pa.size() - 2 : 0;
                    match = k <= arcs.size() &&
                            std::equal(pa.end() - static_cast<long>(k), pa.end(), arcs.end() - static_cast<long>(k));
                }
                if (match) {
                    set.add_component(record(e.first, e.second));
                    ++found;
                }
            }
            if (!found) return null_value(TAG_CONT(2));
            return constructed(TAG_CONT(0), {set});
        }
        throw InvalidX("action").copy();
    }

  private:
    static Oid title_of(const Asn1Value& info) {
        if (!info || info.tag() != TAG_SEQ || !info.constructed()) throw InvalidX("title").copy();
        Asn1Value t;
        info.first_component(t);
        Oid title;
        if (!t || !t.decode_oid(title)) throw InvalidX("title").copy();
        arcs_of(title);
        return title;
    }
    static Asn1Value record(const Oid& t, const Entry& e) {
        return constructed(TAG_SEQ, {oid_value(t), int_value(e.vola), octets(TAG_OCTSTR, e.data)});
    }
};

// The last arc of an action type value.
inline uint32_t action_number(const Asn1Value& action) {
    Oid o;
    if (!action || !action.decode_oid(o) || o.size() == 0) return 0;
    std::vector<uint32_t> a = arcs_of(o);
    return a.empty() ? 0 : a.back();
}

// A recording fake of the name server behind the application's SAP. Every confirmed
// request is recorded; the reply comes from `script` when it has an entry (an empty
// optional: a reply without a value; a hold: no reply until release), else from the
// store. Replies are delivered by posting the request's callback, as the application's
// SAP does.
class FakeNsSAP : public MessageSAP {
  public:
    struct Sent {
        uint32_t action;
        Asn1Value info;
        MessMode mode;
    };
    struct Scripted {
        std::optional<Asn1Value> reply;  // nullopt: a reply without a value
        bool hold = false;               // no reply until release()
        bool broken_handle = false;      // the callback runs with a handle the SAP does not know
        std::function<void()> on_request{};  // run (posted) when the request arrives
    };

    NsEntryStore store;
    std::vector<Sent> sent;
    std::deque<Scripted> script;
    bool throw_on_send = false;

    size_t count(uint32_t action) const {
        size_t n = 0;
        for (const Sent& s : sent) n += s.action == action;
        return n;
    }

    bool send(Message* m, long = NO_BLOCK_LIMIT) override {
        record(m);
        Message::delete_message(m);
        return true;
    }

    bool send(Message* m, const Callback& cb, long = NO_BLOCK_LIMIT) override {
        if (throw_on_send) throw NoSuchX("no peer").copy();
        auto* a = static_cast<ActionReq*>(m);
        record(m);
        Scripted s;
        if (!script.empty()) {
            s = script.front();
            script.pop_front();
        } else {
            try {
                s.reply = store.answer(action_number(a->action_type), a->action_info);
            } catch (ExceptionType* e) {
                delete e;
                s.reply = std::nullopt;
            }
        }
        auto* r = static_cast<ActionRes*>(Message::new_message(MessType::ActionRes));
        r->id = a->id;
        r->action_type = a->action_type;
        if (s.reply) r->action_reply = *s.reply;
        Message::delete_message(m);
        uintptr_t h = ++next_handle_;
        replies_[h] = r;
        Pending p{cb, s.broken_handle ? h + 1000000 : h};
        if (s.on_request) {
            auto* f = new std::function<void()>(s.on_request);
            post_callback(Callback(&run_fn, f), nullptr);
        }
        if (s.hold)
            held_.push_back(p);
        else
            post_callback(p.cb, reinterpret_cast<void*>(p.handle));
        return true;
    }

    // Delivers the held replies.
    void release() {
        for (Pending& p : held_) post_callback(p.cb, reinterpret_cast<void*>(p.handle));
        held_.clear();
    }

    bool receive_request(Message*&) override { return false; }
    bool receive_response(ResponseHandle h, Message*& m) override {
        auto it = replies_.find(reinterpret_cast<uintptr_t>(h));
        if (it == replies_.end()) return false;
        m = it->second;
        replies_.erase(it);
        return true;
    }
    void cancel_callback(long id) override {
        for (auto it = replies_.begin(); it != replies_.end();) {
            if (it->second->id == id) {
                Message::delete_message(it->second);
                it = replies_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = held_.begin(); it != held_.end();) it = held_.erase(it);
        cancelled.push_back(id);
    }
    void cancel_callback(const Callback&) override {}
    std::vector<long> cancelled;

    ~FakeNsSAP() override {
        for (auto& [h, m] : replies_) Message::delete_message(m);
    }

  private:
    struct Pending {
        Callback cb;
        uintptr_t handle;
    };
    static void run_fn(void* f, void*) {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(f));
        (*fn)();
    }
    void record(Message* m) {
        auto* a = static_cast<ActionReq*>(m);
        sent.push_back(Sent{action_number(a->action_type), a->action_info.copy(), a->mode});
    }
    uintptr_t next_handle_ = 0;
    std::map<uintptr_t, Message*> replies_;
    std::vector<Pending> held_;
};

// Drops a process-wide name-service handle (and its implementation) that a test made,
// and puts back the one it saved.
inline void restore_names_handle(AETNames* saved) {
    if (AET_names_handle && AET_names_handle != saved) {
        AETNamesImpl* impl = AET_names_handle->p_aet_impl;
        AET_names_handle->p_aet_impl = nullptr;
        delete AET_names_handle;
        delete impl;
    }
    AET_names_handle = saved;
}

// Empties the process-wide cache and its counters (tests only).
inline void reset_cache() {
    if (!AETCache::p_cache) AETCache::init();
    while (AETCache* e = AETCache::p_q->fiq()) delete e;
    AETCache::agents().clear();
    AETCache::curr_number = AETCache::high_number = AETCache::low_number = 0;
    AETCache::max_number = 10000;
}

}  // namespace nstest

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace nstest {

// What `openssl asn1parse` prints for the bytes (empty when it refuses them or is missing).
inline std::string openssl_parse(const DataUnit& der) {
    char path[] = "/tmp/ns_asn1_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    const unsigned char* p = der;
    bool ok = write(fd, p, der.size()) == static_cast<ssize_t>(der.size());
    close(fd);
    std::string out;
    if (ok) {
        std::string cmd = std::string("openssl asn1parse -inform DER -in ") + path + " 2>/dev/null";
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, f)) out += buf;
            if (pclose(f) != 0) out.clear();
        }
    }
    unlink(path);
    return out;
}

inline bool have_openssl() {
    return system("openssl version >/dev/null 2>&1") == 0;
}

}  // namespace nstest

namespace nstest {

// The kind of the exception the call throws (deleted here), NoException when none.
template <class F>
ExceptionValue thrown(F&& f) {
    try {
        f();
    } catch (ExceptionType* e) {
        ExceptionValue v = e->type();
        delete e;
        return v;
    }
    return NoException;
}

}  // namespace nstest

namespace nstest {

// Stands in for the application's association to the server: forwards everything to
// the SAP of a CMIS port, addressing each request to the given destination (the port's
// SAP routes by destination address).
class RoutedSAP : public MessageSAP {
  public:
    RoutedSAP(MessageSAP* inner, const Address& dst) : inner_(inner), dst_(dst) {}
    bool send(Message* m, long block = NO_BLOCK_LIMIT) override {
        m->dst = dst_;
        return inner_->send(m, block);
    }
    bool send(Message* m, const Callback& cb, long block = NO_BLOCK_LIMIT) override {
        m->dst = dst_;
        if (observe) observe(m);
        return inner_->send(m, cb, block);
    }
    bool receive_request(Message*& m) override { return inner_->receive_request(m); }
    bool receive_response(ResponseHandle h, Message*& m) override {
        bool ok = inner_->receive_response(h, m);
        if (ok && m && observe) observe(m);
        return ok;
    }
    void cancel_callback(long id) override { inner_->cancel_callback(id); }
    void cancel_callback(const Callback& cb) override { inner_->cancel_callback(cb); }
    // Sees every request sent and every reply taken (for the outside check).
    std::function<void(Message*)> observe;

  private:
    MessageSAP* inner_;
    Address dst_;
};

}  // namespace nstest

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include "pmi/PAddr.h"

namespace nstest {

// ns_scripted_peer as a child process; the port of its CMIS port from its first line.
class ScriptedPeer {
  public:
    ScriptedPeer(const std::string& program, std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<char*> argv{const_cast<char*>("ns_scripted_peer")};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end && line.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(fds[0], &c, 1) != 1) break;
            line += c;
        }
        close(fds[0]);
        unsigned p = 0;
        if (std::sscanf(line.c_str(), "ns: listening on port %u", &p) == 1) port = static_cast<unsigned short>(p);
    }
    ~ScriptedPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Address address() const {
        unsigned long ip = htonl(INADDR_LOOPBACK);
        unsigned short prt = port;
        DataUnit paddr, psel, ssel;
        make_up_paddr(paddr, psel, ssel, &ip, &prt);
        return Address(Address::PRIM, 2, paddr);
    }
    unsigned short port = 0;

  private:
    pid_t pid_ = -1;
};

}  // namespace nstest
