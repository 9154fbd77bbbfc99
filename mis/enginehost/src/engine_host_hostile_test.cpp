// The engine host against hostile managers, each its own process beside the host: a
// chain of stored objects deeper than the host's stack allows, a filter over the limit,
// requests up to the PDU limit whose replies would pass it, and a manager that sends
// scoped gets and never reads their replies. The host must
// answer each as the standard says, keep serving everyone else, and come back to the
// memory and descriptors it held before.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "host_process.h"
#include "mpa_raw_peer.h"
#include "mpa_test_support.h"
#include "pmi/Sanitizer.h"

namespace {

using hosttest::Manager;
using Path = std::vector<std::string>;
using namespace std::chrono_literals;

const char* const kHost = VX_TEST_BIN_DIR "/vx_engine_host";

// The stack the host gets for the deep chain: ample for everything it does, too little
// for a few hundred levels of recursion (the sanitizer's frames are larger).
#if VX_ASAN
const long kStack = 1024 * 1024;
#else
const long kStack = 512 * 1024;
#endif

// The host's resident memory says what it holds, except under AddressSanitizer, whose
// quarantine keeps what was freed: there only the descriptors are compared.
#if VX_ASAN
constexpr bool kMemoryTells = false;
#else
constexpr bool kMemoryTells = true;
#endif

// What the host holds, from /proc.
struct Level {
    long rss_kb = -1;
    int fds = -1;
};

Level level_of(pid_t pid) {
    Level l;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) l.rss_kb = std::stol(line.substr(6));
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        l.fds = 0;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++l.fds;
        closedir(d);
    }
    return l;
}

// Polls `done` every 20 ms, dispatching this process's port in between, until it holds
// or `bound` has passed.
template <class F>
bool poll_until(F done, std::chrono::milliseconds bound = 30s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        stacktest::dispatch_until([] { return false; }, 20ms);
    }
}

bool alive(pid_t pid) {
    return pid > 0 && kill(pid, 0) == 0 && level_of(pid).rss_kb >= 0;
}

// The X.711 error code of a ROSE returnError APDU ([3] { invokeId, errcode, ... }), or
// -1 when the APDU is not one.
long error_code(const std::string& octets) {
    Asn1Value apdu(DataUnit(static_cast<unsigned long>(octets.size()),
                            reinterpret_cast<const unsigned char*>(octets.data())));
    if (!(apdu.tag() == TAG_CONT(3))) return -1;
    Asn1Value id, code;
    long n = -1;
    if (!apdu.first_component(id) || !apdu.next_component(id, code) || !code.decode_int(n))
        return -1;
    return n;
}

// An OR [9] of `items` equality items on the single attribute, none of which matches.
Asn1Value costly_filter(int items) {
    Asn1Value any;
    any.start_construct(TAG_CONT(9), 0);
    for (int i = 0; i < items; ++i) {
        Asn1Value ava, eq;
        ava.start_construct(TAG_CONT(0), 0);
        ava.add_component(hosttest::oid_value(TAG_CONT(0), kPerfSingleAttr));
        ava.add_component(hosttest::perf_text("no such value " + std::to_string(i)));
        eq.start_construct(TAG_CONT(8), 0);
        eq.add_component(ava);
        any.add_component(eq);
    }
    return any;
}

class HostileManagers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
        // Nothing here outlives the test; the other suites keep their own setting.
        const char* sync = getenv("VX_STORE_SYNC");
        saved_sync = sync ? sync : "";
        had_sync = sync != nullptr;
        setenv("VX_STORE_SYNC", "0", 1);
    }
    static void TearDownTestSuite() {
        if (had_sync)
            setenv("VX_STORE_SYNC", saved_sync.c_str(), 1);
        else
            unsetenv("VX_STORE_SYNC");
    }
    static inline std::string saved_sync;
    static inline bool had_sync = false;
    void SetUp() override { ASSERT_TRUE(Manager::get().ok()) << "no CMIS port for the manager"; }

    // Creates the objects named by `paths`, in order, with that single attribute.
    void create_all(const std::vector<Path>& paths, const std::string& single = "x") {
        for (const Path& p : paths) {
            Manager::Exchange x = Manager::get().exchange(
                host.address(), hosttest::perf_create(p, single.c_str()), 30s);
            ASSERT_TRUE(x.final_seen);
            ASSERT_EQ(x.replies.size(), 1u);
            ASSERT_EQ(x.replies[0].rfind("create response", 0), 0u) << x.replies[0];
        }
    }

    hosttest::HostProcess host;
};

// A chain of objects each named below the last, renewed from the stores by a scoped get
// after a restart, in a host whose stack holds only a few hundred levels of recursion.
TEST_F(HostileManagers, ChainDeeperThanTheStackIsWalked) {
    const size_t kDepth = 400;
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    Path path;
    for (size_t i = 0; i < kDepth; ++i) {
        path.push_back("c" + std::to_string(i));
        create_all({path});
        if (HasFatalFailure()) return;
    }
    host.kill_now();
    host.wrapper = {"prlimit", "--stack=" + std::to_string(kStack), "--"};
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    // The deepest object by its name: every level on the way renewed from the stores.
    Manager::Exchange deepest =
        Manager::get().exchange(host.address(), hosttest::perf_get(path), 60s);
    ASSERT_TRUE(deepest.final_seen)
        << "no reply; the host is " << (alive(host.pid()) ? "alive" : "gone");
    ASSERT_EQ(deepest.replies.size(), 1u);
    EXPECT_EQ(deepest.replies[0].rfind("get response sys/c0/c1/", 0), 0u) << deepest.replies[0];
    EXPECT_TRUE(deepest.replies[0].ends_with("/c" + std::to_string(kDepth - 1) + " single=x"))
        << deepest.replies[0];
    // Again from the stores: the whole chain below its first object.
    host.kill_now();
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    auto walk = [&] {
        Manager::Exchange x = Manager::get().exchange(
            host.address(), hosttest::perf_get({"c0"}, MessScope(ALL_LEVELS, 0)), 60s);
        ASSERT_TRUE(x.final_seen) << "no final reply; the host is "
                                  << (alive(host.pid()) ? "alive" : "gone");
        ASSERT_EQ(x.replies.size(), kDepth + 1);
        // The deepest object first, the base last, then the empty final result.
        EXPECT_EQ(x.replies.front().rfind("get response L sys/c0/c1/c2/", 0), 0u);
        EXPECT_EQ(x.replies[kDepth - 1], "get response L sys/c0 single=x");
        EXPECT_EQ(x.replies.back(), "get response");
    };
    walk();
    if (HasFatalFailure()) return;
    Level before = level_of(host.pid());
    for (int i = 0; i < 3 && !HasFatalFailure(); ++i) walk();
    Level after = level_of(host.pid());
    EXPECT_EQ(after.fds, before.fds);
    if (kMemoryTells) {
        EXPECT_LT(after.rss_kb, before.rss_kb + 8 * 1024);
    }
}

// A filter longer than the limit is refused with complexityLimitation (X.711 error 20)
// without looking at an object; one within it is served.
TEST_F(HostileManagers, FilterOverTheLimitIsRefused) {
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    create_all({{"f"}});
    if (HasFatalFailure()) return;
    std::vector<Path> paths;
    for (int i = 0; i < 50; ++i) paths.push_back({"f", "k" + std::to_string(i)});
    create_all(paths);
    if (HasFatalFailure()) return;

    mpatest::RawSap sap(DataUnit("filter-peer"));
    std::unique_ptr<mpatest::RawUser> user = mpatest::associate_cmip(sap, host.port);
    ASSERT_TRUE(user);

    struct Case {
        const char* what;
        int items;
        long want_code;  // of the last APDU; -1: a result
        size_t want_apdus;
    } cases[] = {
        {"over the limit (about 90 KB)", 3000, 20, 1},
        {"far over it (about 2.8 MB)", 100000, 20, 1},
        // The base and its 50 objects, each a linked reply, then the final result.
        {"within it (about 30 KB)", 1000, -1, 52},
    };
    long invoke = 1;
    Level before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Asn1Value f = hosttest::filter_not(costly_filter(c.items));
        GetReq* g = hosttest::perf_get({"f"}, MessScope(ALL_LEVELS, 0));
        g->filter = f;
        user->raw.clear();
        for (Message* m : user->received) Message::delete_message(m);
        user->received.clear();
        ASSERT_TRUE(user->send(g, invoke++));
        ASSERT_TRUE(
            stacktest::dispatch_until([&] { return user->raw.size() >= c.want_apdus; }, 30s));
        EXPECT_TRUE(alive(host.pid()));
        ASSERT_EQ(user->raw.size(), c.want_apdus);
        EXPECT_EQ(error_code(user->raw.back()), c.want_code);
        if (c.want_code == 20) {
            ASSERT_EQ(user->received.size(), 1u);
            EXPECT_EQ(user->received[0]->type(), MessType::ComplexLimit);
        }
        if (before.fds < 0) before = level_of(host.pid());
    }
    // Refusals again: nothing of them stays behind.
    for (int i = 0; i < 5; ++i) {
        GetReq* g = hosttest::perf_get({"f"}, MessScope(ALL_LEVELS, 0));
        g->filter = costly_filter(100000);
        user->raw.clear();
        ASSERT_TRUE(user->send(g, invoke++));
        ASSERT_TRUE(stacktest::dispatch_until([&] { return !user->raw.empty(); }, 30s));
        EXPECT_EQ(error_code(user->raw.back()), 20);
    }
    Level after = level_of(host.pid());
    EXPECT_EQ(after.fds, before.fds);
    if (kMemoryTells) {
        EXPECT_LT(after.rss_kb, before.rss_kb + 8 * 1024);
    }
}

// What a reply on the raw association is, in a line: "result" or "result without
// attributes" for a create or get result, "processingFailure <errorId> <errorInfo>", or
// the type of anything else.
std::string outcome(const mpatest::RawUser& user) {
    if (user.received.empty()) return "nothing decoded";
    const Message* m = user.received.back();
    if (m->type() == MessType::CreateRes)
        return static_cast<const CreateRes*>(m)->attr_list ? "result" : "result without attributes";
    if (m->type() == MessType::GetRes)
        return static_cast<const GetRes*>(m)->attr_list ? "result" : "result without attributes";
    if (m->type() == MessType::SetRes)
        return static_cast<const SetRes*>(m)->attr_list ? "result" : "result without attributes";
    if (m->type() != MessType::ProcessFailure) return mess_type_text(static_cast<int>(m->type()));
    Asn1Value info = static_cast<const ProcessFailure*>(m)->spec_err_info, id, value;
    Oid oid;
    long n = -1;
    char dotted[128] = "?";
    if (info && info.first_component(id) && id.decode_oid(oid)) oid.format(dotted, sizeof dotted);
    if (info && info.first_component(id) && info.next_component(id, value)) value.decode_int(n);
    return std::string("processingFailure ") + dotted + " " + std::to_string(n);
}

// M-CREATEs and M-SETs up to the association's PDU limit (16 MiB) are answered within a
// minute, and so are gets of what they made. A reply that would pass the limit cannot go
// as it is: a create or set result goes without its attribute list (the operation took
// effect), a get result becomes a processing failure that names the cause (its
// errorInfo the octets of the PDU the reply would have been). A PDU over the limit ends its association at once, as before; the host serves
// on.
TEST_F(HostileManagers, RequestsUpToThePduLimitAreAnswered) {
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    const size_t kLimit = 16u << 20;
    const std::string kOverLimit = "processingFailure 1.3.6.1.4.1.32473.2.9.2 ";
    struct Case {
        const char* what;
        std::string name;
        size_t under;  // the APDU's octets under the limit
        std::string created, got;
    } cases[] = {
        {"15 MiB", "big15", kLimit - (15u << 20), "result", "result"},
        {"within a kilobyte of the limit", "big16", 1000, "result", "result"},
        // The results carry the value and more.
        {"within 100 octets of the limit", "big17", 100, "result without attributes", kOverLimit},
    };
    mpatest::RawSap sap(DataUnit("big-peer"));
    long invoke = 1;
    // Sends the request `make` builds around a value of the length that makes its APDU
    // `under` octets short of the limit (the length octets grow with the value), and
    // waits (bounded) for the reply.
    auto send_sized = [&](mpatest::RawUser& user, size_t under, MessType type,
                          const std::function<Message*(const std::string&)>& make) {
        size_t value = kLimit - under;
        Asn1Value apdu;
        for (int i = 0; i < 3; ++i) {
            Message* complaint = nullptr;
            MessagePtr request(make(std::string(value, 'v')));
            ASSERT_TRUE(CmipEncode(invoke, request.get(), apdu, complaint));
            Message::delete_message(complaint);
            value -= apdu.size() - (kLimit - under);
        }
        ASSERT_EQ(apdu.size(), kLimit - under);
        user.raw.clear();
        user.pending[invoke++] = type;
        ASSERT_TRUE(user.send_apdu(apdu));
        ASSERT_TRUE(stacktest::dispatch_until([&] { return !user.raw.empty(); }, 60s)) << "no reply";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<mpatest::RawUser> user = mpatest::associate_cmip(sap, host.port);
        ASSERT_TRUE(user);
        send_sized(*user, c.under, MessType::CreateReq,
                   [&](const std::string& v) { return hosttest::perf_create({c.name}, v.c_str()); });
        EXPECT_EQ(outcome(*user), c.created);

        GetReq* all = hosttest::perf_get({c.name});
        all->attr_id_list = Asn1Value();
        user->raw.clear();
        ASSERT_TRUE(user->send(all, invoke++));
        ASSERT_TRUE(stacktest::dispatch_until([&] { return !user->raw.empty(); }, 60s)) << "no reply to the get";
        std::string got = outcome(*user);
        EXPECT_EQ(got.substr(0, c.got.size()), c.got);
        if (got.rfind(kOverLimit, 0) == 0) {
            EXPECT_GT(std::stoul(got.substr(kOverLimit.size())), kLimit);
        }
        // The object is there: its name alone comes back.
        GetReq* name = hosttest::perf_get({c.name});
        name->attr_id_list = Asn1Value();
        name->attr_id_list.start_construct(TAG_CONT(12), 0);
        name->attr_id_list.add_component(hosttest::oid_value(TAG_CONT(0), kPerfIdAttr));
        user->raw.clear();
        ASSERT_TRUE(user->send(name, invoke++));
        ASSERT_TRUE(stacktest::dispatch_until([&] { return !user->raw.empty(); }, 60s));
        EXPECT_EQ(outcome(*user), "result");
    }

    // A set whose PDU is an octet short of the limit: its result, which carries the value
    // back, goes without it.
    {
        SCOPED_TRACE("a set");
        std::unique_ptr<mpatest::RawUser> user = mpatest::associate_cmip(sap, host.port);
        ASSERT_TRUE(user);
        send_sized(*user, 6, MessType::SetReq, [&](const std::string& v) { return hosttest::perf_set({"big17"}, v); });
        EXPECT_EQ(outcome(*user), "result without attributes");
    }

    // A scoped get over them all: the one linked reply that would pass the limit becomes a
    // linked processing failure that names the cause; the others come as they are.
    {
        std::unique_ptr<mpatest::RawUser> user = mpatest::associate_cmip(sap, host.port);
        ASSERT_TRUE(user);
        GetReq* all = hosttest::perf_get({}, MessScope(ALL_LEVELS, 0));
        all->attr_id_list = Asn1Value();
        ASSERT_TRUE(user->send(all, 1));
        auto final_seen = [&] {
            return !user->received.empty() && !static_cast<const ResMess*>(user->received.back())->linked;
        };
        ASSERT_TRUE(stacktest::dispatch_until(final_seen, 60s)) << "no final reply";
        std::vector<std::string> failures;
        size_t linked_results = 0;
        for (const Message* m : user->received) {
            if (m->type() == MessType::GetRes && static_cast<const ResMess*>(m)->linked) ++linked_results;
            if (m->type() != MessType::ProcessFailure) continue;
            EXPECT_TRUE(static_cast<const ResMess*>(m)->linked);
            failures.push_back(hosttest::dn_text(static_cast<const ResMess*>(m)->oi));
            Asn1Value info = static_cast<const ProcessFailure*>(m)->spec_err_info, id;
            Oid oid;
            EXPECT_TRUE(info && info.first_component(id) && id.decode_oid(oid) &&
                        oid == Oid("1.3.6.1.4.1.32473.2.9.2"));
        }
        EXPECT_EQ(failures, std::vector<std::string>{"sys/big17"});
        EXPECT_EQ(linked_results, 3u) << "the system, big15 and big16";
    }

    // A PDU over the limit (this side's own limit raised to send it): the host ends the
    // association as soon as it reads the length.
    std::unique_ptr<mpatest::RawUser> user = mpatest::associate_cmip(sap, host.port);
    ASSERT_TRUE(user);
    Asn1Value over;
    std::string bytes(kLimit, 'o');
    ASSERT_TRUE(over.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    tcp_set_max_pdu(2 * kLimit);
    Asn1Value ud = over;  // the presentation's user data is the APDU itself
    // The host may end the connection while it is still being written: the send fails.
    (void)user->p_data_req(ud);
    EXPECT_TRUE(stacktest::dispatch_until([&] { return user->aborted; }, 5s)) << "not refused at once";
    tcp_set_max_pdu(kLimit);
    Manager::Exchange x = Manager::get().exchange(host.address(), hosttest::perf_get({"big17"}, MessScope()), 30s);
    EXPECT_TRUE(x.final_seen) << "the host serves on";
    EXPECT_TRUE(alive(host.pid()));
}

// A manager that sends scoped gets over a few hundred objects and never reads the
// replies. The host stops making replies for it once its output is past the bound and
// stops reading its requests past the request bound, serves a new association
// meanwhile, and aborts it after the stall time-out; what it held for it goes.
TEST_F(HostileManagers, ManagerThatNeverReadsIsHeldToTheBound) {
    setenv("VX_MPA_OUTPUT_BOUND", "65536", 1);
    setenv("VX_MPA_STALL_TIMEOUT", "1", 1);
    bool started = host.start(kHost, {"-stored"});
    unsetenv("VX_MPA_OUTPUT_BOUND");
    unsetenv("VX_MPA_STALL_TIMEOUT");
    ASSERT_TRUE(started);
    // Every get asks for 501 replies: the lot would take the host over 200 MB.
    const int kObjects = 500, kRequests = 150;
    create_all({{"w"}});
    if (HasFatalFailure()) return;
    std::vector<Path> paths;
    for (int i = 0; i < kObjects; ++i) paths.push_back({"w", "o" + std::to_string(i)});
    create_all(paths);
    if (HasFatalFailure()) return;
    // The manager, a process of its own: associates with a small receive buffer, sends
    // its gets and never reads again (until told to go, or 20 s).
    Asn1Value ui;
    make_cmip_ui(ui, 0xE8);
    std::string gets;
    for (int i = 0; i < kRequests; ++i)
        gets += mparaw::message_pdu(hosttest::perf_get({"w"}, MessScope(ALL_LEVELS, 0)), i + 1);
    const std::vector<mparaw::Step> steps = {{mparaw::Step::kWrite, mparaw::connect_request(ui)},
                                             {mparaw::Step::kReadSome, ""},
                                             {mparaw::Step::kWrite, gets},
                                             {mparaw::Step::kSignal, ""},
                                             {mparaw::Step::kWait, ""}};

    auto quick_get = [&] {
        // A new association, answered while the other one is stuck.
        mpatest::RawSap sap(DataUnit("quick-peer"));
        std::unique_ptr<mpatest::RawUser> user = mpatest::associate_cmip(sap, host.port);
        ASSERT_TRUE(user);
        ASSERT_TRUE(user->send(hosttest::perf_get({"w", "o7"}), 1));
        ASSERT_TRUE(stacktest::dispatch_until([&] { return !user->raw.empty(); }, 60s));
        EXPECT_EQ(error_code(user->raw.back()), -1);
    };
    // The host's descriptors back to `l` (connections it has yet to see closed go first).
    auto settled = [&](const Level& l) {
        return poll_until([&] { return level_of(host.pid()).fds <= l.fds; }, 10s);
    };

    const Level start = level_of(host.pid());
    Level base = start;
    long highest = 0;
    for (int round = 0; round < 2 && !HasFatalFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            mparaw::PeerProcess peer(host.port, steps, 4096);
            ASSERT_TRUE(peer.wait_signal());
            quick_get();
            // Until the stall time-out ends it, the host holds what it made for it.
            bool gone = poll_until(
                [&] {
                    Level l = level_of(host.pid());
                    highest = std::max(highest, l.rss_kb);
                    return l.fds >= 0 && l.fds <= base.fds;
                },
                30s);
            ASSERT_TRUE(gone) << "the association was not aborted";
            ASSERT_TRUE(alive(host.pid()));
        }
        quick_get();
        EXPECT_TRUE(settled(base));
        if (round == 0) base = level_of(host.pid());
    }
    Level after = level_of(host.pid());
    EXPECT_EQ(after.fds, base.fds);
    if (kMemoryTells) {
        EXPECT_LT(after.rss_kb, base.rss_kb + 8 * 1024);
    }
    // What it holds for the manager at most: the requests of the bound, not the replies
    // of all of them.
    if (kMemoryTells) {
        EXPECT_LT(highest, start.rss_kb + 64 * 1024);
    }
}

}  // namespace
