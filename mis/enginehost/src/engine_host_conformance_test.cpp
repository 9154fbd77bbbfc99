// The standard's error choices and ROSE's rules on a real association: the engine host
// runs as a child process and this process speaks to it as a peer stack would, with
// invoke ids of its own choosing, and reads the numbers of every reply off the wire: the
// CMIP error code of a returnError, the problem of a reject, the errorStatus of a linked
// ActionError. A release requested behind a burst of pipelined requests is followed
// from a plain socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_writes.h"
#include "mpa_raw_peer.h"
#include "mpa_test_support.h"
#include "pmi/Sanitizer.h"

namespace {

std::vector<Asn1Value> comps(const Asn1Value& v) {
    std::vector<Asn1Value> out;
    Asn1Value c;
    for (bool more = v.first_component(c); more && c; more = v.next_component(c, c))
        out.push_back(c);
    return out;
}

// An INTEGER or ENUMERATED in decimal, NULL as "-".
std::string int_text(const Asn1Value& v) {
    if (v.tag() == TAG_UNIV(5)) return "-";
    long n = 0;
    return v.decode_int(n) ? std::to_string(n) : "?";
}

// The errorStatus of an ActionError: [6] { SEQUENCE { ENUMERATED, ... } }.
std::string action_error_status(const Asn1Value& error) {
    for (const Asn1Value& c : comps(error)) {
        if (!(c.tag() == TAG_CONT(6))) continue;
        std::vector<Asn1Value> info = comps(c);
        std::vector<Asn1Value> seq = info.empty() ? info : comps(info[0]);
        return seq.empty() ? "?" : int_text(seq[0]);
    }
    return "?";
}

// One ROSE APDU as its numbers: "result <invoke id>", "error <invoke id> <error code>",
// "reject <invoke id> <problem class>.<problem>" (class 0 general, 1 invoke, 2 return
// result, 3 return error), "linked <linked id> [<choice>]", an ActionError followed by its
// errorStatus; "?" for anything else.
std::string rose_text(const std::string& octets) {
    try {
        Asn1Value v(
            DataUnit(octets.size(), reinterpret_cast<const unsigned char*>(octets.data())).copy());
        std::vector<Asn1Value> c = comps(v);
        if (v.tag().tclass != CLASS_CONT || c.size() < 1) return "?";
        std::string id = int_text(c[0]);
        switch (v.tag().value) {
            case 1: {
                if (c.size() != 4) return "?";
                std::string s =
                    "linked " + int_text(c[1]) + " [" + std::to_string(c[3].tag().value) + "]";
                if (c[3].tag() == TAG_CONT(7)) s += " " + action_error_status(c[3]);
                return s;
            }
            case 2:
                return "result " + id;
            case 3:
                return c.size() < 2 ? "?" : "error " + id + " " + int_text(c[1]);
            case 4:
                return c.size() < 2 ? "?"
                                    : "reject " + id + " " + std::to_string(c[1].tag().value) +
                                          "." + int_text(c[1]);
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    return "?";
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " | ") + e;
    return s;
}

// A CMISFilter that reads the slow attribute: an object filtered by it is held (with
// the lock the operation took) until the host's slow fetch answers.
Asn1Value slow_filter() {
    return hosttest::filter_equal(kHostSlowAttr, 0);
}

class EngineHostConformance : public ::testing::Test {
  protected:
    // A host with these arguments and, unless told otherwise, an association to it.
    void start(const std::vector<std::string>& args, bool associate = true) {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
        ASSERT_TRUE(host.start(VX_TEST_BIN_DIR "/vx_engine_host", args));
        if (!associate) return;
        // This process's own CMIS port gives its stack the address it calls from.
        ASSERT_TRUE(hosttest::Manager::get().ok());
        static auto* sap = new mpatest::RawSap(DataUnit("conformance-peer"));
        mpatest::Request rq;
        make_cmip_ui(rq.user_info, 0xE8);
        user.reset(mpatest::open_raw(*sap, host.port, rq));
        ASSERT_TRUE(user);
        ASSERT_TRUE(stacktest::dispatch_until([&] { return user->confirmed; }));
        ASSERT_EQ(user->result, 0);
    }

    // Sends the request (taken over) under the invoke id and waits (bounded) for `want`
    // APDUs; what came since, as rose_text.
    std::vector<std::string> exchange(Message* request, long invoke_id, size_t want) {
        size_t before = user->raw.size();
        EXPECT_TRUE(user->send(request, invoke_id));
        if (want) {
            EXPECT_TRUE(
                stacktest::dispatch_until([&] { return user->raw.size() >= before + want; }));
        }
        std::vector<std::string> got;
        for (size_t i = before; i < user->raw.size(); ++i) got.push_back(rose_text(user->raw[i]));
        return got;
    }

    // One request of a sequence, sent under its invoke id, and what must come back.
    struct Step {
        const char* what;
        Message* request;
        long invoke_id;
        size_t replies;    // how many to wait for
        const char* want;  // what came, as rose_text, joined
    };
    void run(const std::vector<Step>& steps) {
        for (const Step& c : steps) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(joined(exchange(c.request, c.invoke_id, c.replies)), c.want);
        }
    }

    // The last message received, decoded.
    const Message* last() const { return user->received.empty() ? nullptr : user->received.back(); }

    static CancelGetReq* cancel_get(long get_id) {
        auto* c = static_cast<CancelGetReq*>(Message::new_message(MessType::CancelGetReq));
        c->get_id = static_cast<int32_t>(get_id);
        return c;
    }

    // An M-ACTION on d held open by the slow filter.
    static ActionReq* held_action() {
        ActionReq* a = hosttest::bump_req({"d"}, 1);
        a->filter = slow_filter();
        return a;
    }

    hosttest::HostProcess host;
    std::unique_ptr<mpatest::RawUser> user;
};

// A scope level the engine does not walk (2^31 and beyond, and the negative ones) is
// answered with invalidScope (16), which carries the scope back as it came; nothing is
// performed.
TEST_F(EngineHostConformance, ScopeLevelsBeyondTheWalkedRangeAreInvalidScope) {
    start({});
    ActionReq* scoped_bump = hosttest::bump_req({"a"}, 100);
    scoped_bump->scope = MessScope(NTH_LEVEL, 0x80000000ul);
    struct Case {
        const char* what;
        Message* request;
        const char* want;
    } cases[] = {
        // Nothing lies that deep: only the empty final reply.
        {"the deepest level walked",
         hosttest::get_req({"a"}, {kHostCountAttr}, MessScope(NTH_LEVEL, 0x7FFFFFFFul)),
         "result 1"},
        {"2^31", hosttest::get_req({"a"}, {kHostCountAttr}, MessScope(NTH_LEVEL, 0x80000000ul)),
         "error 2 16"},
        {"2^40 down from the base",
         hosttest::get_req({"a"}, {kHostCountAttr}, MessScope(BASE_TO_NTH_LEVEL, 1ul << 40)),
         "error 3 16"},
        {"-1", hosttest::get_req({"a"}, {kHostCountAttr}, MessScope(BASE_TO_NTH_LEVEL, ~0ul)),
         "error 4 16"},
        {"an M-ACTION at 2^31", scoped_bump, "error 5 16"},
    };
    long id = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessScope sent = static_cast<ScopedReqMess*>(c.request)->scope;
        EXPECT_EQ(joined(exchange(c.request, ++id, 1)), c.want);
        if (last() && last()->type() == MessType::InvalidScope) {
            EXPECT_EQ(static_cast<const InvalidScope*>(last())->scope, sent);
        }
    }
    // The refused M-ACTION changed nothing.
    EXPECT_EQ(joined(exchange(hosttest::get_req({"a"}, {kHostCountAttr}), ++id, 1)), "result 6");
    ASSERT_TRUE(last());
    EXPECT_EQ(hosttest::describe(last()), "get response sys/a count=1");
}

// An action type in the local form names no action of the class: noSuchAction (9)
// carrying the type back, as for an unknown global type, also per object of a scope.
TEST_F(EngineHostConformance, LocalActionTypeIsNoSuchAction) {
    start({});
    Asn1Value local;
    local.encode_int(TAG_CONT(3), 5);
    auto with_type = [](ActionReq* a, const Asn1Value& type) {
        a->action_type = type;
        return a;
    };
    ActionReq* scoped = with_type(hosttest::bump_req({"a"}, 1), local);
    scoped->scope = MessScope(ALL_LEVELS, 0);
    struct Case {
        const char* what;
        Message* request;
        size_t replies;
        const char* want;
    } cases[] = {
        {"unknown global type",
         with_type(hosttest::bump_req({"d"}, 1),
                   hosttest::oid_value(TAG_CONT(2), "1.3.6.1.4.1.32473.99.9.99")),
         1, "error 1 9"},
        {"local type", with_type(hosttest::bump_req({"d"}, 1), local), 1, "error 2 9"},
        {"local type over a subtree", scoped, 4,
         "linked 3 [7] 9 | linked 3 [7] 9 | linked 3 [7] 9 | result 3"},
        {"the known type still acts", hosttest::bump_req({"d"}, 1), 1, "result 4"},
    };
    long id = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(joined(exchange(c.request, ++id, c.replies)), c.want);
        if (id == 2) {
            ASSERT_TRUE(last());
            ASSERT_EQ(last()->type(), MessType::NoSuchAction);
            EXPECT_EQ(mpatest::bytes_of(static_cast<const NoSuchAction*>(last())->action_type),
                      mpatest::bytes_of(local));
        }
    }
}

// M-CANCEL-GET of an outstanding operation that is no M-GET is mistypedOperation (21);
// of no outstanding operation noSuchInvokeId (22); of an M-GET it cancels the get
// (operationCancelled, 23) and is answered with its result. The operations named
// wrongly go on.
TEST_F(EngineHostConformance, CancelGetOfAnOperationThatIsNoGetIsMistyped) {
    start({"-slow", "60000"});
    SetReq* held_set =
        hosttest::set_req({"a"}, {{hosttest::kReplace, kHostCountAttr, hosttest::num(9)}});
    held_set->filter = slow_filter();
    run({
        {"an M-ACTION held open", held_action(), 10, 0, ""},
        {"an M-SET held open", held_set, 11, 0, ""},
        {"cancel of the action", cancel_get(10), 12, 1, "error 12 21"},
        {"cancel of the set", cancel_get(11), 13, 1, "error 13 21"},
        {"cancel of nothing outstanding", cancel_get(99), 14, 1, "error 14 22"},
        {"an M-GET held open", hosttest::get_req({"a", "b"}, {kHostSlowAttr}), 15, 0, ""},
        {"cancel of the get", cancel_get(15), 16, 2, "error 15 23 | result 16"},
    });
    // The action and the set are still held, unanswered.
    mpatest::dispatch_for(std::chrono::milliseconds(100));
    EXPECT_EQ(user->raw.size(), 5u);
}

// A second invoke under the id of an outstanding one is rejected with duplicateInvocation
// (invoke problem 0) and not performed, confirmed or not; an id is free again once its
// operation has been answered.
TEST_F(EngineHostConformance, DuplicateInvokeIdsAreRejected) {
    start({"-slow", "60000"});
    SetReq* unconfirmed =
        hosttest::set_req({"a"}, {{hosttest::kReplace, kHostCountAttr, hosttest::num(77)}});
    unconfirmed->mode = UNCONFIRMED;
    run({
        {"an M-ACTION held open", held_action(), 20, 0, ""},
        {"an M-GET under its id", hosttest::get_req({"a"}, {kHostCountAttr}), 20, 1,
         "reject 20 1.0"},
        {"an M-ACTION under its id", hosttest::bump_req({"a"}, 100), 20, 1, "reject 20 1.0"},
        {"an unconfirmed M-SET under its id", unconfirmed, 20, 1, "reject 20 1.0"},
        {"an M-GET under a new id", hosttest::get_req({"a"}, {kHostCountAttr}), 21, 1, "result 21"},
        {"the same id once answered", hosttest::get_req({"a"}, {kHostCountAttr}), 21, 1,
         "result 21"},
    });
    // None of the rejected requests touched a.
    ASSERT_TRUE(last());
    EXPECT_EQ(hosttest::describe(last()), "get response sys/a count=1");
}

// --- a release behind pipelined requests -----------------------------------------------

// The sockets the host has open (its files it may open as it goes).
long open_sockets(pid_t pid) {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code lec;
        std::string target = std::filesystem::read_symlink(it->path(), lec).string();
        if (!lec && target.rfind("socket:", 0) == 0) ++n;
    }
    return ec ? -1 : n;
}

// Whether `done` comes to hold within the bound; it is asked every 10 ms (what it
// watches happens in another process, which tells this one nothing).
template <class Done>
bool until(Done done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        poll(nullptr, 0, 10);
    }
    return true;
}

// A peer on a plain socket: writes what it has to write while it reads what comes, and
// cuts what comes into presentation PDUs.
struct PlainPeer {
    int fd = -1;
    std::string in;
    bool closed = false;  // the host closed the connection

    ~PlainPeer() {
        if (fd >= 0) close(fd);
    }
    // Writes `out` while reading, until written and `done` holds or the host closes;
    // false when the bound passes first.
    template <class Done>
    bool run(std::string out, Done done,
             std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        size_t off = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (off == out.size() && (done() || closed)) return true;
            pollfd p{fd, static_cast<short>(POLLIN | (off < out.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (p.revents & POLLOUT) {
                ssize_t n =
                    send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) off += static_cast<size_t>(n);
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char b[65536];
                ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
                if (n > 0)
                    in.append(b, static_cast<size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    closed = true;
            }
        }
        return false;
    }
    // The whole PDUs received so far, taken off the input.
    std::vector<LppPdu> take_pdus() {
        std::vector<LppPdu> pdus;
        for (;;) {
            size_t len = 0;
            auto* p = reinterpret_cast<const unsigned char*>(in.data());
            if (in.empty() || ber_frame(p, in.size(), 1u << 24, len) != 1) break;
            LppPdu pdu;
            if (!decode_lpp_pdu(DataUnit(len, p).copy(), pdu))
                pdu.kind = static_cast<LppPduKind>(-1);
            pdus.push_back(pdu);
            in.erase(0, len);
        }
        return pdus;
    }
};

// The host puts its heap on huge pages by itself; an operator's tunables stand as given.
// Started again or not, it keeps its name and its arguments.
TEST_F(EngineHostConformance, HeapIsOnHugePagesUnlessTheOperatorSaysOtherwise) {
    auto tunables_of = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::string entry;
        while (std::getline(in, entry, '\0'))
            if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) return entry.substr(15);
        return std::string("<unset>");
    };
    auto proc_file = [](pid_t pid, const char* name) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const char* was = std::getenv("GLIBC_TUNABLES");
    const std::string saved = was ? was : "";
    struct Case {
        const char* given;  // null: unset
        const char* seen;
    } cases[] = {
        {nullptr, VX_ASAN || VX_TSAN ? "<unset>" : "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "unset");
        if (c.given)
            setenv("GLIBC_TUNABLES", c.given, 1);
        else
            unsetenv("GLIBC_TUNABLES");
        start({}, false);
        EXPECT_EQ(tunables_of(host.pid()), c.seen);
        EXPECT_EQ(proc_file(host.pid(), "comm"), "vx_engine_host\n");
        EXPECT_EQ(proc_file(host.pid(), "cmdline"), std::string(VX_TEST_BIN_DIR "/vx_engine_host") + '\0' +
                                                        "-data" + '\0' + host.dir() + "/DBM" + '\0' + "-watch" + '\0');
        host.stop();
    }
    if (was)
        setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
}

// A peer writes a burst of M-CREATEs and its release request in one go, before any reply
// has come: every create is performed and answered, and only then is the release
// accepted; the host then lets the connection go and is back to its descriptors.
TEST_F(EngineHostConformance, ReleaseAnswersEveryPipelinedRequestFirst) {
    start({"-creatable"}, false);
    constexpr long kCreates = 1000;
    const long level = open_sockets(host.pid());  // of the host at rest
    ASSERT_GT(level, 0);
    struct Round {
        const char* what;
        std::function<Message*(long)> request;
    } rounds[] = {
        {"creates",
         [](long i) {
             return hosttest::create_req(hosttest::cr_dn({"p" + std::to_string(i)}),
                                         hosttest::cr_required());
         }},
        // The objects go again, so the host ends as it began.
        {"deletes", [](long i) { return hosttest::delete_req({"p" + std::to_string(i)}); }},
    };
    for (Round& r : rounds) {
        SCOPED_TRACE(r.what);
        PlainPeer peer;
        peer.fd = mparaw::connect_tcp(host.port);
        ASSERT_GE(peer.fd, 0);
        Asn1Value ui;
        make_cmip_ui(ui, 0xE8);
        std::vector<LppPdu> got;
        ASSERT_TRUE(peer.run(mparaw::connect_request(ui), [&] {
            for (LppPdu& p : peer.take_pdus()) got.push_back(p);
            return !got.empty();
        }));
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].kind, LPP_CONNECT_RES);
        ASSERT_EQ(got[0].reason, -1) << "association refused";
        got.clear();

        std::string burst;
        for (long i = 0; i < kCreates; ++i) burst += mparaw::message_pdu(r.request(i), i);
        burst += mparaw::release_request();
        bool released = false;
        ASSERT_TRUE(peer.run(burst, [&] {
            for (LppPdu& p : peer.take_pdus()) {
                got.push_back(p);
                released = released || p.kind == LPP_RELEASE_RES;
            }
            return false;  // until the host closes
        }));
        for (LppPdu& p : peer.take_pdus()) got.push_back(p);
        EXPECT_TRUE(peer.closed);
        EXPECT_TRUE(released);
        // Every request answered with its result, each once, and then the release.
        std::set<std::string> answered;
        size_t results = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i].kind == LPP_RELEASE_RES) {
                EXPECT_EQ(i, got.size() - 1) << "PDUs after the release response";
                continue;
            }
            ASSERT_EQ(got[i].kind, LPP_USER_DATA) << "PDU " << i;
            std::string text = rose_text(mparaw::octets_of(got[i].user_data));
            if (text.rfind("result ", 0) == 0) ++results;
            answered.insert(text);
        }
        EXPECT_EQ(results, static_cast<size_t>(kCreates));
        EXPECT_EQ(answered.size(), static_cast<size_t>(kCreates));
        EXPECT_EQ(answered.count("result 0") + answered.count("result 999"), 2u);
        // The host has let the connection go.
        close(peer.fd);
        peer.fd = -1;
        EXPECT_TRUE(until([&] { return open_sockets(host.pid()) == level; }))
            << open_sockets(host.pid()) << " sockets, " << level << " before";
    }
}

}  // namespace
