// The name service end to end on loopback, all real processes: the stand-in, vx_login and
// client processes whose name-service handles are bound by their associations. The
// registry starts from the stand-in's seed entry; titles written by one client are read
// by another; an unprivileged client's writes are refused; 10,000 titles are stored,
// listed and read back, and they survive the stand-in's death by SIGKILL. The first
// client's association runs through a recording relay: the name-service requests and
// replies on it are decoded by Erlang's CMIP codec (the outside check).
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "erlang_test_support.h"
#include "mis_ns.h"
#include "mis_test_support.h"
#include "pmi/AETCache.h"
#include "pmi/HostAddr.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mis_ns_e2e_test_cases {

using namespace mistest;

namespace {

const std::string kPrefix = "1.3.6.1.4.1.32473.2.2.2.14.127.0.0.1.3.0.16";

struct NsRun {
    Fixture fx;
    std::string host;
    std::string passwords;
    Child login;
    long login_port = 0;

    NsRun() {
        char h[256] = {0};
        if (get_local_host(h)) host = h;
        fx.dir.file(".version", "3.0 (test)\n");
        // root logs in without a password from a socket of its own and is privileged; bob
        // may connect but is not.
        passwords = fx.dir.file("ns-passwd", "root:" + des("r00t-pw", "ab") + "\nbob:" + des(fx.clear.at("bob"), "ab") + "\n");
        std::string why;
        if (!write_access_tree(fx.objects, {"bob"}, {{"ns", {"bob"}, {"vx_ns_test"}}}, why))
            ADD_FAILURE() << why;
        login.start({bin("vx_login")},
                     {"VX_LOGIN_SERVER_PORT=0", "VX_LOGIN_STANDALONE=TRUE", "VX_LOGIN_PASSWORD_FILE=" + passwords},
                     "vx_login: listening on port", fx.dir.path + "/login.err");
        login_port = login.number_after("vx_login: listening on port ");
    }

    std::unique_ptr<Child> standin() {
        auto c = std::make_unique<Child>();
        if (!c->start({bin("vx_mis_standin")},
                      {"VX_MIS_PORT=0", "VX_MIS_DEBUG_PORT=-1", "VX_MIS_LABELS=compiled", "system=" + host, "VX_RUNTIME=" + fx.dir.path,
                       "VX_MIS_HOME=" + fx.dir.path, "VX_MIS_DATA_FILE=" + fx.dir.path + "/objects.ber",
                       "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)},
                      "vx_mis ready", fx.dir.path + "/standin.err"))
            return nullptr;
        return c;
    }

    bool client(Child& c, const Child& server, const std::string& user) {
        return client(c, server.number_after("vx_mis port "), user);
    }
    bool client(Child& c, long port, const std::string& user) {
        return c.start({bin("vx_ns_test_client"), std::to_string(port), "vx_ns_test", user},
                       {"VX_ACCESS_USER=" + user, "VX_ACCESS_EUSER=" + user, "VX_ACCESS_HOST=" + host,
                        "VX_ACCESS_COOKIE=" + (user == "root" ? std::string() : fx.cookie(user)), "VX_LOGIN_SERVER_PORT=" + std::to_string(login_port)},
                       "NS ", fx.dir.path + "/client.err");
    }
};

// A relay on loopback between one client and the stand-in that keeps the octets of each
// direction as they pass. The stand-in then sees the relay's socket, which is this
// process's: root's, as the client's would be.
class Tap {
  public:
    explicit Tap(long target) : target_(static_cast<unsigned short>(target)) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || pipe(stop_) != 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, 1) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Tap() {
        if (thread_.joinable()) {
            char b = 0;
            (void)!write(stop_[1], &b, 1);
            thread_.join();
        }
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
    }
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // What has passed so far: [0] from the client, [1] from the stand-in.
    std::string seen(int direction) {
        std::lock_guard<std::mutex> g(mu_);
        return seen_[direction];
    }

    long port = 0;

  private:
    void run() {
        pollfd w[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(w, 2, -1) <= 0 || !(w[0].revents & POLLIN)) return;
        int fds[2] = {accept(listen_, nullptr, nullptr), socket(AF_INET, SOCK_STREAM, 0)};
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target_);
        if (fds[0] >= 0 && fds[1] >= 0 && connect(fds[1], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            for (bool open = true; open;) {
                pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (poll(p, 3, -1) <= 0 || p[2].revents) break;
                for (int d = 0; d < 2 && open; ++d) {
                    if (!p[d].revents) continue;
                    char b[16384];
                    ssize_t n = recv(fds[d], b, sizeof b, 0);
                    if (n <= 0) {
                        open = false;
                        break;
                    }
                    {
                        std::lock_guard<std::mutex> g(mu_);
                        seen_[d].append(b, static_cast<size_t>(n));
                    }
                    for (ssize_t off = 0; off < n && open;) {
                        ssize_t k = send(fds[1 - d], b + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                        if (k <= 0) open = false;
                        off += k;
                    }
                }
            }
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }

    unsigned short target_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mu_;
    std::string seen_[2];
};

// The user data of the data units in a stream of lightweight-presentation units (each a
// BER value; user data travels as [5] { APDU }): the APDUs in upper-case hex.
std::vector<std::string> apdus_of(const std::string& stream) {
    std::vector<std::string> out;
    size_t i = 0;
    auto length = [&](size_t& at, size_t& n) {
        if (at >= stream.size()) return false;
        unsigned char l = static_cast<unsigned char>(stream[at++]);
        if (l < 0x80) {
            n = l;
            return true;
        }
        n = 0;
        for (unsigned k = 0; k < (l & 0x7Fu); ++k) {
            if (at >= stream.size()) return false;
            n = (n << 8) | static_cast<unsigned char>(stream[at++]);
        }
        return (l & 0x7F) != 0;
    };
    while (i + 2 <= stream.size()) {
        unsigned char tag = static_cast<unsigned char>(stream[i]);
        size_t at = i + 1, n = 0;
        if (!length(at, n) || at + n > stream.size()) break;
        if (tag == 0xA5) {
            std::string h;
            char b[3];
            for (size_t k = at; k < at + n; ++k) {
                std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(stream[k]));
                h += b;
            }
            out.push_back(h);
        }
        i = at + n;
    }
    return out;
}

// An action's information or reply as Erlang writes a binary.
std::string erlang_binary(const Asn1Value& v) {
    DataUnit d = v;
    const unsigned char* p = d;
    std::string s = "<<";
    for (unsigned long i = 0; i < d.size(); ++i) s += (i ? "," : "") + std::to_string(p[i]);
    return s + ">>";
}

Asn1Value sequence(const std::vector<Asn1Value>& parts, const Asn1Tag& tag = TAG_SEQ) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& p : parts) v.add_component(p);
    return v;
}

Asn1Value title_value(const std::string& t) {
    return mis::oid_value(TAG_OID, t.c_str());
}

using mis::int_value;

// The entry data a client stores for an address text, and the entry as the server
// answers it.
DataUnit entry_data(const std::string& text) {
    Asn1Value data;
    DUArray none;
    AETCache::encode(data, Address(3, 8, DataUnit(text.c_str())), Address(), none);
    return static_cast<DataUnit>(data).copy();
}
Asn1Value entry(const std::string& t, long type, const std::string& text) {
    DataUnit d = entry_data(text);
    Asn1Value o;
    o.encode_octets(TAG_OCTSTR, d);
    return sequence({title_value(t), int_value(type), o});
}

// One command and the line that answers it.
std::string ask(Child& c, const std::string& line, const std::string& answer,
                std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    c.send_line(line);
    return c.wait_line(answer, bound);
}

// Outside check: the requests and replies that crossed the relay decode with Erlang's CMIP
// codec, with the action types and information (or replies) as sent.
void check_with_erlang(Tap& tap, const std::string& t1, const std::string& t2) {
    // Without Erlang only this check is left out (under CI, which installs it, it fails).
    if (!vx_referee(erltest::on_path("erlc") && erltest::on_path("erl"), "Erlang (erlc, erl)")) return;
    std::vector<std::string> requests = apdus_of(tap.seen(0)), replies = apdus_of(tap.seen(1));
    ASSERT_GE(requests.size(), 8u);
    erltest::TempDir tmp("vx_mis_ns_erl_");
    ASSERT_FALSE(tmp.path.empty());
    erltest::copy_cmip_modules(tmp.path);
    // ~w: binaries as octets, never as text.
    std::ofstream(tmp.path / "rt.erl") << erltest::rose_driver(R"erl(io_lib:format("~s ok ~w~n", [L, T]))erl",
                                                                erltest::kNoTerms);
    {
        std::ofstream in(tmp.path / "in.txt");
        for (const std::string& h : requests) in << h << "\n";
        for (const std::string& h : replies) in << h << "\n";
        std::ofstream(tmp.path / "terms.txt");
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "see " << tmp.path / "erlc.log";
    std::vector<std::string> lines;
    {
        std::ifstream out(tmp.path / "out.txt");
        for (std::string line; std::getline(out, line);) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), requests.size() + replies.size());
    for (const std::string& line : lines) EXPECT_NE(line.find(" ok "), std::string::npos) << line;

    // The requests of set, add (a get, then a set), delete and list, and the server's
    // replies, each with its action type.
    auto action = [](int n) { return "{1,3,6,1,4,1,32473,2,2,2,20,9," + std::to_string(n) + "}"; };
    auto graphic = [](const std::string& text) {
        Asn1Value g;
        g.encode_octets(TAG_GRAPHSTR, entry_data(text));
        return g;
    };
    auto null_of = [](int tag) {
        Asn1Value v;
        v.encode_null(TAG_CONT(tag));
        return v;
    };
    auto list_info = [](const std::string& prefix, int type) {
        return sequence({sequence({title_value(prefix)}, TAG_CONT(type))}, TAG_CONT(11));
    };
    struct Want {
        const char* what;
        bool request;
        int action;
        Asn1Value info;
    };
    const std::vector<Want> wants = {
        {"set", true, 2, sequence({title_value(t1), int_value(1), graphic("{,,,one:1}")})},
        {"set: added", false, 2, int_value(3)},
        {"add: its get", true, 1, sequence({title_value(t2)})},
        {"get: absent", false, 1, null_of(1)},
        {"add: its set", true, 2, sequence({title_value(t2), int_value(2), graphic("{,,,two:2}")})},
        {"get: found", false, 1, sequence({entry(t2, 2, "{,,,two:2}")}, TAG_CONT(0))},
        {"delete", true, 3, sequence({title_value(t1)})},
        {"delete: deleted", false, 3, int_value(0)},
        {"delete: absent", false, 3, int_value(2)},
        {"list", true, 4, list_info(kPrefix, 0)},
        {"list: found", false, 4,
         sequence({sequence({entry(t2, 2, "{,,,two:2}")}, TAG_SET)}, TAG_CONT(0))},
        {"list by final arcs", true, 4, list_info("2.40.3.0", 2)},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.what);
        std::string info = erlang_binary(w.info);
        size_t from = w.request ? 0 : requests.size(), to = w.request ? requests.size() : lines.size();
        bool found = false;
        for (size_t i = from; i < to && !found; ++i) {
            const std::string& l = lines[i];
            found = l.find(action(w.action)) != std::string::npos && l.find(info) != std::string::npos &&
                    l.find(w.request ? "{invoke," : "{returnResult,") != std::string::npos &&
                    (!w.request || l.find("{1,3,6,1,4,1,32473,2,2,2,20,3,1}") != std::string::npos);
        }
        EXPECT_TRUE(found) << action(w.action) << " " << info << "\n" << (lines.empty() ? "" : lines.back());
    }
}

}  // namespace

TEST(MisNameServiceEndToEnd, ClientsOfTheRealStandin) {
    if (geteuid() != 0) GTEST_SKIP() << "the privileged client logs in as root from a socket of root's";
    NsRun run;
    ASSERT_FALSE(run.host.empty());
    ASSERT_NE(run.login_port, 0);
    unsigned char ip[4] = {0};
    {
        hostent* he = gethostbyname(run.host.c_str());
        ASSERT_TRUE(he && he->h_addrtype == AF_INET) << run.host;
        std::memcpy(ip, he->h_addr_list[0], 4);
    }
    std::string own = "1.3.6.1.4.1.32473.2.2.2.14." + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                      std::to_string(ip[2]) + "." + std::to_string(ip[3]) + ".3.0.3.0";
    auto server = run.standin();
    ASSERT_TRUE(server);

    // The registry of each client starts from the seed entry: version and own title.
    Tap tap(server->number_after("vx_mis port "));
    ASSERT_NE(tap.port, 0);
    Child one, two;
    ASSERT_TRUE(run.client(one, tap.port, "root")) << (one.lines.empty() ? "" : one.lines.back());
    EXPECT_EQ(one.lines.back(), "NS 3.0 " + own);
    ASSERT_TRUE(run.client(two, *server, "bob")) << (two.lines.empty() ? "" : two.lines.back());
    EXPECT_EQ(two.lines.back(), "NS 3.0 " + own);

    // set, add, get, delete and list over the association.
    const std::string t1 = kPrefix + ".1", t2 = kPrefix + ".2", t3 = kPrefix + ".3";
    EXPECT_EQ(ask(one, "set " + t1 + " {,,,one:1} 1", "SET"), "SET 0");
    EXPECT_EQ(ask(one, "add " + t2 + " {,,,two:2} 2", "ADD"), "ADD 0");
    EXPECT_EQ(ask(one, "add " + t2 + " {,,,two:3} 2", "ADD"), "ADD failed ProcessFailX -9");
    EXPECT_EQ(ask(one, "get " + t2, "GET"), "GET 1 {,,,two:2}");
    EXPECT_EQ(ask(one, "delete " + t1, "DELETE"), "DELETE 0");
    EXPECT_EQ(ask(one, "delete " + t1, "DELETE"), "DELETE -8");
    EXPECT_EQ(ask(one, "list " + kPrefix + " 0", "LIST"), "LIST 0 1");
    EXPECT_EQ(ask(one, "list 2.40.3.0 2", "LIST"), "LIST 0 1") << "the seed by its final arcs";
    check_with_erlang(tap, t1, t2);

    // The second client reads the first one's titles; its writes are refused.
    EXPECT_EQ(ask(two, "get " + t2, "GET"), "GET 1 {,,,two:2}");
    EXPECT_EQ(ask(two, "set " + t3 + " {,,,three:3} 0", "SET"), "SET failed NoSuchX -4");
    EXPECT_EQ(ask(two, "delete " + t2, "DELETE"), "DELETE failed NoSuchX -4");
    EXPECT_EQ(ask(one, "get " + t3, "GET"), "GET -8 -");
    // The refusal on the wire is accessDenied.
    {
        Client raw;
        ASSERT_EQ(raw.open(static_cast<unsigned short>(server->number_after("vx_mis port ")), "bob",
                           run.fx.cookie("bob"), "vx_ns_test")
                      .rfind("accept ", 0),
                  0u);
        auto* a = request<ActionReq>(MessType::ActionReq, mis::oid_value(TAG_CONT(0), mis::kNsClass),
                                     dn(TAG_CONT(2), {mis::rdn(mis::kNsNameAttr, mis::text_value("vx_ns_server"))}));
        a->action_type = mis::oid_value(TAG_CONT(2), (std::string(mis::kNsActionArc) + ".3").c_str());
        a->action_info.start_construct(TAG_SEQ, 0);
        a->action_info.add_component(mis::oid_value(TAG_OID, t2.c_str()));
        long id = raw.send(a);
        Message::delete_message(a);
        ASSERT_TRUE(raw.wait_for([&](auto& ms) {
            for (auto& m : ms)
                if (m->id == id) return true;
            return false;
        }));
        for (auto& m : raw.messages()) {
            if (m->id == id) {
                EXPECT_EQ(m->type(), MessType::AccessDenied);
            }
        }
        raw.release();
    }

    // 10,000 titles stored (unconfirmed sets), listed and read back.
    EXPECT_EQ(ask(one, "fill " + kPrefix + ".9 0 10000", "FILLED"), "FILLED 10000");
    EXPECT_EQ(ask(one, "readall " + kPrefix, "READ", std::chrono::seconds(120)), "READ 10001 10001");

    // The stand-in dies without a chance to write anything more; what it answered stays.
    server->stop(SIGKILL);
    EXPECT_EQ(one.wait_line("DISCONNECTED"), "DISCONNECTED");
    EXPECT_EQ(two.wait_line("DISCONNECTED"), "DISCONNECTED");
    auto again = run.standin();
    ASSERT_TRUE(again);
    Child three;
    ASSERT_TRUE(run.client(three, *again, "bob"));
    EXPECT_EQ(three.lines.back(), "NS 3.0 " + own);
    EXPECT_EQ(ask(three, "get " + t2, "GET"), "GET 1 {,,,two:2}");
    EXPECT_EQ(ask(three, "get " + t1, "GET"), "GET -8 -");
    EXPECT_EQ(ask(three, "readall " + kPrefix, "READ", std::chrono::seconds(120)), "READ 10001 10001");
    three.send_line("quit");
}

}  // namespace mis_ns_e2e_test_cases
