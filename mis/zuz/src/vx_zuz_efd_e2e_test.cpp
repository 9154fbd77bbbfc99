// Event forwarding discriminators over vx_zuz's CMIS port, with the entries they make at
// the stand-in's "EDRManager" ("mis eds" on its debug port): created, locked, unlocked and
// deleted; named automatically; and a schedule changed after a restart of the server.
// One world (vx_mdr with X.721, the stand-in, vx_login) for the program.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <map>
#include <memory>

#include "cmip_dissect.h"
#include "cmis_manager_test_support.h"
#include "cmis_request_test_support.h"
#include "pmi/Message.h"
#include "pmi/Sanitizer.h"
#include "stack_test_support.h"
#include "vx_test_require.h"
#include "zuz_world.h"

namespace {

using namespace zuztest;

using mistest::Child;

const char* const kEfdClass = "2.9.3.2.3.4";
const char* const kSystemId = "2.9.3.2.7.4";
const char* const kDiscriminatorId = "2.9.3.2.7.1";
const char* const kDestination = "2.9.3.2.7.55";
const char* const kConstruct = "2.9.3.2.7.56";
const char* const kAdminState = "2.9.3.2.7.31";
const char* const kStartTime = "2.9.3.2.7.68";
const char* const kStopTime = "2.9.3.2.7.69";
const char* const kManagedObjectClass = "2.9.3.2.7.60";
const char* const kDestX = "1.3.6.1.4.1.32473.99.3.2";
const char* const kWatched = "1.3.6.1.4.1.32473.99.3.7";
const char* const kOther = "1.3.6.1.4.1.32473.99.3.8";
const char* const kDestY = "1.3.6.1.4.1.32473.99.3.3";
const char* const kDestZ = "1.3.6.1.4.1.32473.99.3.4";
const char* const kDestW = "1.3.6.1.4.1.32473.99.3.5";
const char* const kActiveDestination = "2.9.3.2.7.49";
const char* const kBackUpDestinationList = "2.9.3.2.7.51";
const char* const kActiveDestReport = "1.3.6.1.4.1.32473.2.2.2.1.105.10.1";
const char* const kAttributeValueChange = "2.9.3.2.10.1";
const char* const kWeekMask = "2.9.3.2.7.71";
const char* const kAvailabilityStatus = "2.9.3.2.7.33";
const char* const kPackages = "2.9.3.2.7.66";

ZuzWorld* world = nullptr;

Asn1Value oid_v(const Asn1Tag& tag, const char* dotted) {
    return cmistest::oid_value(tag, dotted);
}

Asn1Value text_v(const std::string& t, const Asn1Tag& tag = TAG_GRAPHSTR) {
    return cmistest::graphic(t, tag);
}

Asn1Value enum_v(long n) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, n);
    return v;
}

Asn1Value rdn(const char* attr, const std::string& value) {
    return cmistest::rdn(attr, text_v(value));
}

Asn1Value efd_dn(const std::string& name) {
    return cmistest::dn({{kSystemId, world->local_host}, {kDiscriminatorId, name}});
}

// or { equality managedObjectClass = cls }
Asn1Value of_class(const char* cls) {
    Asn1Value ava, item, any;
    ava.start_construct(TAG_CONT(0), 0);
    ava.add_component(oid_v(TAG_CONT(0), kManagedObjectClass));
    ava.add_component(oid_v(TAG_CONT(0), cls));
    item.start_construct(TAG_CONT(8), 0);
    item.add_component(ava);
    any.start_construct(TAG_CONT(10), 0);
    any.add_component(item);
    return any;
}

// A manager on this process's own CMIS port.
class Manager {
  public:
    static Manager& get() {
        static Manager m;
        return m;
    }
    bool ok() const { return cmistest::Manager::get().ok(); }
    // Sends the request (taken over) and waits (bounded) for the final reply: its type
    // and, for a create, the instance it names (for a get, the attributes it read).
    int exchange(unsigned short port, Message* request, Asn1Value* oi = nullptr) {
        cmistest::Exchange* x = cmistest::Manager::get().exchange(port, request, std::chrono::seconds(30));
        if (oi) {
            Asn1Value created, attrs;
            for (const MessagePtr& m : x->messages) {
                if (m->type() == MessType::CreateRes) created = static_cast<const CreateRes&>(*m).oi;
                if (m->type() == MessType::GetRes) attrs = static_cast<const GetRes&>(*m).attr_list;
            }
            *oi = x->type() == static_cast<int>(MessType::GetRes) ? attrs : created;
        }
        return x->type();
    }
};

Message* create_req(const Asn1Value& name, const std::vector<std::pair<const char*, Asn1Value>>& values) {
    std::vector<cmistest::Attr> attrs;
    for (const auto& v : values) attrs.push_back({v.first, v.second});
    return cmistest::create_req(kEfdClass, name, attrs);
}

Message* set_req(const Asn1Value& name, const char* attr, const Asn1Value& value) {
    return cmistest::set_req(kEfdClass, name, {{attr, value}});
}

Message* delete_req(const Asn1Value& name) {
    return cmistest::delete_req(kEfdClass, name);
}

Message* get_req(const Asn1Value& name, const char* attr) {
    return cmistest::get_req(kEfdClass, name, {attr});
}

using wiretest::hex;

std::string ber(const Asn1Value& v) {
    return v ? hex(stacktest::bytes_of(v)) : "";
}

// The value of the one attribute of a get reply's list.
Asn1Value value_of(const Asn1Value& list) {
    Asn1Value a, id, v;
    if (list && list.first_component(a) && a && a.first_component(id)) a.next_component(id, v);
    return v;
}

Asn1Value from_hex(const std::string& h) {
    std::string b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return Asn1Value(DataUnit(static_cast<unsigned long>(b.size()), reinterpret_cast<const unsigned char*>(b.data()))
                         .copy());
}

Asn1Value set_of(const Asn1Tag& tag, const std::vector<Asn1Value>& members) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& m : members) v.add_component(m);
    return v;
}

// An EventReportArgument for the stand-in's "mis inject": class, instance, type, and the
// information (explicitly [8]) when given.
std::string event_report(const char* oc, const Asn1Value& oi, const char* type, const Asn1Value& info = {}) {
    Asn1Value arg, i;
    arg.start_construct(TAG_SEQ, 0);
    arg.add_component(oid_v(TAG_CONT(0), oc));
    arg.add_component(oi);
    arg.add_component(oid_v(TAG_CONT(6), type));
    if (info) {
        i.start_construct(TAG_CONT(8), 0);
        i.add_component(info);
        arg.add_component(i);
    }
    return hex(stacktest::bytes_of(arg));
}

Asn1Value marker(const std::string& m) {
    Asn1Value v;
    v.start_construct(TAG_CONT(2), 0);
    v.add_component(rdn(kSystemId, m));
    return v;
}

// The settings that run a program on libfaketime (of the Debian package faketime) with
// the clock the file `clock` sets, read again at each reading of the clock; timers
// (monotonic) keep the real time. Under AddressSanitizer its runtime is not the first
// library then, which it accepts when told. Nor may the sanitizer's allocator read the
// clock: it does so to pace its returns of memory to the system, holding the lock of a
// size class, and the first reading goes to libfaketime, which sets itself up with
// dlsym, which allocates, which waits for that very lock (the process hangs in its first
// few allocations). With the returns unpaced (-1: memory is kept, as a short test may)
// the allocator never reads the clock.
std::vector<std::string> faked_clock(const std::string& clock) {
    std::vector<std::string> env = {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                    "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
                                    "FAKETIME_DONT_FAKE_MONOTONIC=1"};
#if VX_ASAN
    const char* asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1");
#endif
    return env;
}

const int kCreated = static_cast<int>(MessType::CreateRes);
const int kSet = static_cast<int>(MessType::SetRes);
const int kDeleted = static_cast<int>(MessType::DeleteRes);


class VxZuzEfd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The stand-in judges schedules by its own clock: it runs on libfaketime reading
        // `stand_in_clock`, which holds the offset "+0" (the real time) but while a case
        // moves it.
        stand_in_clock = std::filesystem::temp_directory_path() / ("vx_efd_clock." + std::to_string(getpid()));
        std::ofstream(stand_in_clock) << "+0\n";
        world = new ZuzWorld(faked_clock(stand_in_clock));
        server = new Child;
    }
    static void TearDownTestSuite() {
        if (server) server->stop(SIGTERM);
        delete server;
        server = nullptr;
        delete world;
        world = nullptr;
        std::filesystem::remove(stand_in_clock);
    }
    void SetUp() override {
        ASSERT_TRUE(world->ok) << world->why;
        ASSERT_TRUE(Manager::get().ok());
        std::ofstream(world->errors_path(), std::ios::trunc);
        // The server's system is the stand-in's, as on one machine: "EDRManager" is
        // named under it.
        std::ofstream(w.runtime + "/conf/VX-config")
            << "VX_MIS_PORT: " << w.mis_port << "\nVX_SERVER: localhost\nVX_MDR_HOST: 127.0.0.1\n"
            << "VX_MDR_PORT: " << w.mdr.port << "\nVX_ZUZ_DEFAULT_PORT: " << w.zuz_port
            << "\nVX_ZUZ_DEFAULT_DEBUG_PORT: " << w.zuz_debug << "\nsystem: " << w.local_host << "\n";
        // One server for the cases; those that need another start it.
        if (zuz.pid() <= 0) start();
    }
    void start() {
        if (zuz.pid() > 0) zuz.stop(SIGTERM);
        ASSERT_TRUE(w.start(zuz, {}, current_user()));
        ASSERT_TRUE(w.ready(zuz)) << w.not_ready(zuz);
    }
    // Starts the server on a clock that the file `clock` sets (libfaketime of the Debian
    // package faketime, loaded straight into the server): "@<date time>" there starts the
    // clock at that moment, and each read of the clock reads the file again.
    void start_faked(const std::string& clock) {
        if (zuz.pid() > 0) zuz.stop(SIGTERM);
        std::ofstream(w.marker) << "";
        std::vector<std::string> env = w.env(current_user());
        for (const std::string& e : faked_clock(clock)) env.push_back(e);
        ASSERT_TRUE(zuz.start({mistest::bin("vx_zuz")}, env, "", w.errors_path()));
        ASSERT_TRUE(w.ready(zuz)) << w.not_ready(zuz);
    }
    // The final reply's type; a request that met the association of an earlier server
    // (ended since) is sent once more on a new one.
    int ask(Message* request, Asn1Value* oi = nullptr) {
        MessagePtr again(request->dup());
        int t = Manager::get().exchange(w.zuz_port, request, oi);
        if (t == static_cast<int>(MessType::AssocReleased) || t >= static_cast<int>(MessType::DestUnreach))
            t = Manager::get().exchange(w.zuz_port, again.release(), oi);
        return t;
    }
    std::string eds() const { return mistest::debug_command(w.debug_port, "mis eds"); }
    // The stand-in's entry line of the discriminator named `name` ("" when none), once
    // `done` holds of it (bounded: the messages are unconfirmed).
    std::string entry(const std::string& name, const std::function<bool(const std::string&)>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string line;
        for (;;) {
            std::string all = eds();
            size_t at = all.find("entry " + name + " ");
            line = at == std::string::npos ? "" : all.substr(at, all.find('\n', at) - at);
            if (done(line) || std::chrono::steady_clock::now() > deadline) return line;
            poll(nullptr, 0, 20);
        }
    }
    // The entry lines of the discriminator named `name`, once there are `n` (bounded).
    size_t entries(const std::string& name, size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::string all = eds();
            size_t count = 0;
            for (size_t at = all.find("entry " + name + " "); at != std::string::npos;
                 at = all.find("entry " + name + " ", at + 1))
                ++count;
            if (count == n || std::chrono::steady_clock::now() > deadline) return count;
            poll(nullptr, 0, 20);
        }
    }
    std::string inject(const std::string& report) const {
        return mistest::debug_command(w.debug_port, "mis inject " + report);
    }
    // An application on the stand-in (vx_mis_test_client, started in `client`): its AE
    // title, which a discriminator names as its destination.
    Asn1Value destination_application(Child& client) {
        if (!client.start({mistest::bin("vx_mis_test_client"), std::to_string(w.mis_port), "vx_datad", "alice"},
                          {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + w.local_host,
                           "VX_ACCESS_COOKIE=" + w.fx.cookie("alice"),
                           "VX_LOGIN_SERVER_PORT=" + std::to_string(w.login_port)},
                          "TAG ", w.fx.dir.path + "/client.err"))
            return Asn1Value();
        const long tag = client.number_after("TAG ");
        std::string assoc = mistest::debug_command(w.debug_port, "mis assoc");
        std::smatch found;
        if (!std::regex_search(assoc, found, std::regex("tag " + std::to_string(tag) + " .* aetitle ([0-9a-f]+)")))
            return Asn1Value();
        return from_hex(found[1]);
    }
    ZuzWorld& w = *world;
    static Child* server;
    static std::string stand_in_clock;
    Child& zuz = *server;
};
Child* VxZuzEfd::server = nullptr;
std::string VxZuzEfd::stand_in_clock;

auto present = [](const std::string& l) { return !l.empty(); };
auto absent = [](const std::string& l) { return l.empty(); };

// Both servers run on the faked clock: each prints its usage and ends, within a bound
// that a hang in its first allocations would overrun. Which allocation comes first
// depends on the machine and even on the path the program is started by; under
// AddressSanitizer, without the allocator's settings of faked_clock, both hang when
// started through a path with "..".
TEST(VxZuzEfdClock, TheServersStartAndEndOnTheFakedClock) {
    mistest::TempDir dir;
    const std::string clock = dir.path + "/clock";
    std::ofstream(clock) << "+0\n";
    for (const char* program : {"vx_mis_standin", "vx_zuz"}) {
        for (const std::string& path : {mistest::bin(program), mistest::bin("../bin/") + program}) {
            SCOPED_TRACE(path);
            Child child;
            ASSERT_TRUE(child.start({path, "--help"}, faked_clock(clock), "", dir.path + "/err"));
            const int status = child.wait_end(std::chrono::seconds(60));
            EXPECT_NE(status, -1) << "still running after 60 s: " << child.state() << "\nits errors: "
                                  << mistest::slurp(dir.path + "/err");
        }
    }
}

TEST_F(VxZuzEfd, CreateLockUnlockDeleteAndAutomaticNames) {
    const Asn1Value a = efd_dn("efdA");
    ASSERT_EQ(ask(create_req(a, {{kDestination, oid_v(TAG_OID, kDestX)},
                                 {kConstruct, of_class(kWatched)},
                                 {kAdminState, enum_v(1)}})),
              kCreated)
        << w.errors();
    std::string line = entry("efdA", present);
    ASSERT_FALSE(line.empty()) << eds() << w.errors();
    EXPECT_NE(line.find("gateway 0 "), std::string::npos) << line;
    EXPECT_NE(line.find("schedule no"), std::string::npos) << line;

    // Locked: the entry goes; unlocked: it comes back.
    ASSERT_EQ(ask(set_req(a, kAdminState, enum_v(0))), kSet);
    EXPECT_TRUE(entry("efdA", absent).empty()) << eds();
    ASSERT_EQ(ask(set_req(a, kAdminState, enum_v(1))), kSet);
    EXPECT_FALSE(entry("efdA", present).empty()) << eds();

    // Deleted: gone.
    ASSERT_EQ(ask(delete_req(a)), kDeleted);
    EXPECT_TRUE(entry("efdA", absent).empty()) << eds();

    // Automatic names under the system object, counted on across a restart.
    Asn1Value first, second;
    const std::vector<std::pair<const char*, Asn1Value>> values = {
        {kDestination, oid_v(TAG_OID, kDestX)}, {kConstruct, of_class(kWatched)}, {kAdminState, enum_v(1)}};
    ASSERT_EQ(ask(create_req(Asn1Value(), values), &first), kCreated) << w.errors();
    EXPECT_FALSE(entry("EFD_AUTO_00000000", present).empty()) << eds();
    start();
    ASSERT_EQ(ask(create_req(Asn1Value(), values), &second), kCreated) << w.errors();
    EXPECT_FALSE(entry("EFD_AUTO_00000001", present).empty()) << eds();
    EXPECT_EQ(ask(delete_req(efd_dn("EFD_AUTO_00000000"))), kDeleted);
    EXPECT_EQ(ask(delete_req(efd_dn("EFD_AUTO_00000001"))), kDeleted);
}

// A schedule changed after a restart, before anything read it, is a change the
// distribution server hears of: the closed window opens there.
TEST_F(VxZuzEfd, AScheduleChangedAfterARestartReachesTheDistributionServer) {
    const Asn1Value s = efd_dn("efdS");
    ASSERT_EQ(ask(create_req(s, {{kDestination, oid_v(TAG_OID, kDestX)},
                                 {kConstruct, of_class(kWatched)},
                                 {kAdminState, enum_v(1)},
                                 {kStartTime, text_v("20000101000000", TAG_GENTIME)},
                                 {kStopTime, text_v("20010101000000", TAG_GENTIME)}})),
              kCreated)
        << w.errors();
    std::string line = entry("efdS", present);
    ASSERT_NE(line.find("schedule yes available 0"), std::string::npos) << eds() << w.errors();

    start();
    ASSERT_EQ(ask(set_req(s, kStopTime, text_v("21000101000000", TAG_GENTIME))), kSet) << w.errors();
    line = entry("efdS", [](const std::string& l) { return l.find("available 1") != std::string::npos; });
    EXPECT_NE(line.find("schedule yes available 1"), std::string::npos) << eds() << w.errors();
    EXPECT_EQ(ask(delete_req(s)), kDeleted);
    EXPECT_TRUE(entry("efdS", absent).empty()) << eds();
}

TEST_F(VxZuzEfd, DestinationsBackupsAndGateways) {
    // A SET of three destinations: one entry each, none with the backups.
    const Asn1Value m = efd_dn("efdM");
    const Asn1Value three =
        set_of(TAG_SET, {oid_v(TAG_OID, kDestX), oid_v(TAG_OID, kDestY), oid_v(TAG_OID, kDestZ)});
    ASSERT_EQ(ask(create_req(m, {{kDestination, three}, {kConstruct, of_class(kWatched)}, {kAdminState, enum_v(1)}})),
              kCreated)
        << w.errors();
    EXPECT_EQ(entries("efdM", 3), 3u) << eds();
    // Back to one destination: the other two go.
    ASSERT_EQ(ask(set_req(m, kDestination, oid_v(TAG_OID, kDestY))), kSet);
    EXPECT_EQ(entries("efdM", 1), 1u) << eds();
    EXPECT_NE(entry("efdM", present).find("target 060b2b0601040181fd59630303 "), std::string::npos) << eds();
    EXPECT_EQ(ask(delete_req(m)), kDeleted);

    // One destination with backups: the backups and the active destination ride along.
    const Asn1Value b = efd_dn("efdB");
    const Asn1Value backups = set_of(TAG_SEQ, {oid_v(TAG_OID, kDestY), oid_v(TAG_OID, kDestZ)});
    ASSERT_EQ(ask(create_req(b, {{kDestination, oid_v(TAG_OID, kDestX)},
                                 {kConstruct, of_class(kWatched)},
                                 {kAdminState, enum_v(1)},
                                 {kBackUpDestinationList, backups},
                                 {kActiveDestination, oid_v(TAG_OID, kDestX)}})),
              kCreated)
        << w.errors();
    std::string line = entry("efdB", present);
    EXPECT_NE(line.find("backups 2 "), std::string::npos) << eds() << w.errors();
    EXPECT_NE(line.find("active 060b2b0601040181fd59630302 "), std::string::npos) << line;

    // An application that takes every event counts the value changes of efdB.
    Child client;
    ASSERT_TRUE(client.start({mistest::bin("vx_mis_test_client"), std::to_string(w.mis_port), "vx_datad", "alice"},
                             {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + w.local_host,
                              "VX_ACCESS_COOKIE=" + w.fx.cookie("alice"),
                              "VX_LOGIN_SERVER_PORT=" + std::to_string(w.login_port)},
                             "TAG ", w.fx.dir.path + "/client.err"));
    ASSERT_TRUE(client.send_line("events"));
    ASSERT_EQ(client.wait_line("EVENTS"), "EVENTS");
    const std::string changes_of_b = std::string("EVENT ") + kAttributeValueChange + " " + ber(b);
    auto changes = [&](size_t n) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto count = [&] {
            size_t c = 0;
            for (const std::string& l : client.lines) c += l.rfind(changes_of_b, 0) == 0;
            return c;
        };
        while (count() < n && std::chrono::steady_clock::now() < until)
            client.wait_line(changes_of_b, std::chrono::seconds(1));
        return count();
    };

    // The stand-in switches to backup 1: the discriminator's activeDestination follows.
    EXPECT_NE(mistest::debug_command(w.debug_port, "mis eds switch efdB 1").find("switched"), std::string::npos);
    Asn1Value got;
    auto active = [&] {
        Asn1Value list;
        return ask(get_req(b, kActiveDestination), &list) == static_cast<int>(MessType::GetRes)
                   ? ber(value_of(list))
                   : std::string("(no reply)");
    };
    const std::string y = ber(oid_v(TAG_OID, kDestY));
    std::string now;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((now = active()) != y && std::chrono::steady_clock::now() < deadline) poll(nullptr, 0, 20);
    EXPECT_EQ(now, y) << w.errors();
    // Two value changes: the report re-issued, and the one of the set itself.
    EXPECT_EQ(changes(2), 2u) << ::testing::PrintToString(client.lines);

    // An active-destination report as the distribution server sends it.
    auto report = [&](const Asn1Value& efd, const char* to) {
        Asn1Value info, ids, defs, def, oldv, newv;
        info.start_construct(TAG_SEQ, 0);
        info.add_component(enum_v(1));
        ids = set_of(TAG_CONT(1), {oid_v(TAG_CONT(0), kActiveDestination)});
        info.add_component(ids);
        oldv = set_of(TAG_CONT(1), {oid_v(TAG_OID, kDestY)});
        newv = set_of(TAG_CONT(2), {oid_v(TAG_OID, to)});
        def = set_of(TAG_SEQ, {oid_v(TAG_CONT(0), kActiveDestination), oldv, newv});
        defs = set_of(TAG_SET, {def});
        info.add_component(defs);
        return inject(event_report(kEfdClass, efd, kActiveDestReport, info));
    };
    // An allowed report moves efdB on to Z.
    EXPECT_EQ(report(b, kDestZ), "injected\n");
    const std::string z = ber(oid_v(TAG_OID, kDestZ));
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((now = active()) != z && std::chrono::steady_clock::now() < deadline) poll(nullptr, 0, 20);
    EXPECT_EQ(now, z) << w.errors();
    EXPECT_EQ(changes(4), 4u) << ::testing::PrintToString(client.lines);

    // Forged: an address in no list of efdB, and a discriminator without backups (the
    // gateway one, which also shows its gateway). A report allowed for efdC comes after
    // them on the same road: once its change is in, theirs would be too.
    const Asn1Value g = efd_dn("CORBAGateway_1");
    ASSERT_EQ(ask(create_req(g, {{kDestination, oid_v(TAG_OID, kDestX)},
                                 {kConstruct, of_class(kWatched)},
                                 {kAdminState, enum_v(1)}})),
              kCreated);
    EXPECT_NE(entry("CORBAGateway_1", present).find("gateway 1 "), std::string::npos) << eds();
    const Asn1Value c = efd_dn("efdC");
    ASSERT_EQ(ask(create_req(c, {{kDestination, oid_v(TAG_OID, kDestX)},
                                 {kConstruct, of_class(kWatched)},
                                 {kAdminState, enum_v(1)},
                                 {kBackUpDestinationList, backups},
                                 {kActiveDestination, oid_v(TAG_OID, kDestX)}})),
              kCreated);
    EXPECT_FALSE(entry("efdC", present).empty()) << eds();
    EXPECT_EQ(report(b, kDestW), "injected\n");
    EXPECT_EQ(report(g, kDestY), "injected\n");
    EXPECT_EQ(report(c, kDestY), "injected\n");
    const std::string changes_of_c = std::string("EVENT ") + kAttributeValueChange + " " + ber(c);
    EXPECT_EQ(client.wait_line(changes_of_c, std::chrono::seconds(20)).rfind(changes_of_c, 0), 0u)
        << ::testing::PrintToString(client.lines);
    EXPECT_EQ(changes(4), 4u) << ::testing::PrintToString(client.lines);
    const std::string changes_of_g = std::string("EVENT ") + kAttributeValueChange + " " + ber(g);
    for (const std::string& l : client.lines) EXPECT_NE(l.rfind(changes_of_g, 0), 0u) << l;
    EXPECT_EQ(active(), z);
    client.send_line("quit");
    EXPECT_EQ(ask(delete_req(b)), kDeleted);
    EXPECT_EQ(ask(delete_req(c)), kDeleted);
    EXPECT_EQ(ask(delete_req(g)), kDeleted);
}

// An application whose AE title is a discriminator's destination receives the events
// its filter accepts while its schedule is open and it is unlocked.
TEST_F(VxZuzEfd, DeliveryFollowsFilterScheduleAndState) {
    Child client;
    ASSERT_TRUE(client.start({mistest::bin("vx_mis_test_client"), std::to_string(w.mis_port), "vx_datad", "alice"},
                             {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + w.local_host,
                              "VX_ACCESS_COOKIE=" + w.fx.cookie("alice"),
                              "VX_LOGIN_SERVER_PORT=" + std::to_string(w.login_port)},
                             "TAG ", w.fx.dir.path + "/client.err"))
        << slurp(w.fx.dir.path + "/client.err");
    const long tag = client.number_after("TAG ");
    std::string assoc = mistest::debug_command(w.debug_port, "mis assoc");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(assoc, found, std::regex("tag " + std::to_string(tag) + " .* aetitle ([0-9a-f]+)")))
        << tag << "\n" << assoc;
    const Asn1Value title = from_hex(found[1]);

    const Asn1Value d = efd_dn("efdD");
    ASSERT_EQ(ask(create_req(d, {{kDestination, title},
                                 {kConstruct, of_class(kWatched)},
                                 {kAdminState, enum_v(1)},
                                 {kStartTime, text_v("20000101000000", TAG_GENTIME)},
                                 {kStopTime, text_v("21000101000000", TAG_GENTIME)}})),
              kCreated)
        << w.errors();
    ASSERT_NE(entry("efdD", present).find("available 1"), std::string::npos) << eds();

    auto received = [&](const std::string& m) {
        const std::string h = ber(marker(m));
        for (const std::string& l : client.lines)
            if (l.rfind("EVENT ", 0) == 0 && l.find(h) != std::string::npos) return true;
        return false;
    };
    auto send = [&](const char* cls, const std::string& m) {
        EXPECT_EQ(inject(event_report(cls, marker(m), kAttributeValueChange)), "injected\n");
    };
    // Another class is filtered out; the marker shows the first has been handled.
    send(kOther, "m0");
    send(kWatched, "m1");
    EXPECT_NE(client.wait_line("EVENT ", std::chrono::seconds(20)), "");
    EXPECT_TRUE(received("m1")) << ::testing::PrintToString(client.lines);
    EXPECT_FALSE(received("m0"));

    // The window closes: nothing; it opens again: the next one comes.
    ASSERT_EQ(ask(set_req(d, kStopTime, text_v("20010101000000", TAG_GENTIME))), kSet) << w.errors();
    ASSERT_NE(entry("efdD", [](const std::string& l) { return l.find("available 0") != std::string::npos; })
                  .find("available 0"),
              std::string::npos)
        << eds();
    send(kWatched, "m2");
    ASSERT_EQ(ask(set_req(d, kStopTime, text_v("21000101000000", TAG_GENTIME))), kSet);
    ASSERT_NE(entry("efdD", [](const std::string& l) { return l.find("available 1") != std::string::npos; })
                  .find("available 1"),
              std::string::npos)
        << eds();
    send(kWatched, "m3");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!received("m3") && std::chrono::steady_clock::now() < deadline) client.wait_line("EVENT ", std::chrono::seconds(1));
    EXPECT_TRUE(received("m3"));
    EXPECT_FALSE(received("m2"));

    // Locked: nothing; unlocked: delivered again.
    ASSERT_EQ(ask(set_req(d, kAdminState, enum_v(0))), kSet);
    ASSERT_TRUE(entry("efdD", absent).empty()) << eds();
    send(kWatched, "m4");
    ASSERT_EQ(ask(set_req(d, kAdminState, enum_v(1))), kSet);
    ASSERT_FALSE(entry("efdD", present).empty()) << eds();
    send(kWatched, "m5");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!received("m5") && std::chrono::steady_clock::now() < deadline) client.wait_line("EVENT ", std::chrono::seconds(1));
    EXPECT_TRUE(received("m5"));
    EXPECT_FALSE(received("m4"));

    // Deleted: nothing more.
    ASSERT_EQ(ask(delete_req(d)), kDeleted);
    ASSERT_TRUE(entry("efdD", absent).empty()) << eds();
    client.send_line("quit");
}

// The schedule judged by the server's clock, set with faketime: a week mask of Monday
// 09:00-11:00 (14 December 2026 is a Monday).
TEST_F(VxZuzEfd, AvailabilityUnderAFakedClock) {
    auto int_v = [](long n) {
        Asn1Value v;
        v.encode_int(TAG_INT, n);
        return v;
    };
    auto time24 = [&](long h, long m) { return set_of(TAG_SEQ, {int_v(h), int_v(m)}); };
    const unsigned char monday = 0x40;
    Asn1Value days;
    days.encode_bits(TAG_BITSTR, DataUnit(1, &monday).copy(), 7);
    const Asn1Value mask = set_of(
        TAG_SET, {set_of(TAG_SEQ, {days, set_of(TAG_SET, {set_of(TAG_SEQ, {time24(9, 0), time24(11, 0)})})})});
    const Asn1Value t = efd_dn("efdT");
    ASSERT_EQ(ask(create_req(t, {{kDestination, oid_v(TAG_OID, kDestX)},
                                 {kConstruct, of_class(kWatched)},
                                 {kAdminState, enum_v(1)},
                                 {kWeekMask, mask}})),
              kCreated)
        << w.errors();
    const std::string available = "3100", off_duty = "3103020104";
    const struct {
        const char* when;
        const std::string& status;
    } rows[] = {{"2026-12-14 10:00:00", available},
                {"2026-12-14 11:30:00", off_duty},
                {"2026-12-15 10:00:00", off_duty},
                {"2026-12-14 09:00:30", available}};
    const std::string clock = w.fx.dir.path + "/clock";
    std::ofstream(clock) << "@" << rows[0].when << "\n";
    start_faked(clock);
    for (const auto& r : rows) {
        std::ofstream(clock, std::ios::trunc) << "@" << r.when << "\n";
        Asn1Value list;
        ASSERT_EQ(ask(get_req(t, kAvailabilityStatus), &list), static_cast<int>(MessType::GetRes)) << r.when;
        EXPECT_EQ(ber(value_of(list)), r.status) << r.when;
    }
    start();
    EXPECT_EQ(ask(delete_req(t)), kDeleted);
}

// A discriminator's traffic put on a full OSI stack and read by tshark's own CMIP
// dissector: the manager's create and sets and the server's get replies (a relay on the
// server's port), and the value-change reports an application receives (a relay on the
// stand-in's port) show the backup, schedule and availability attributes by their X.721
// names with the values sent.
TEST_F(VxZuzEfd, TheDiscriminatorTrafficDissectsInTshark) {
    VX_REQUIRE(wiretest::have_tshark(), "tshark");
    const std::string dir = w.fx.dir.path + "/dissect";
    std::filesystem::create_directories(dir);
    wiretest::Relay to_zuz(w.zuz_port), to_mis(w.mis_port);
    ASSERT_TRUE(to_zuz.port && to_mis.port);
    Child client;
    ASSERT_TRUE(client.start({mistest::bin("vx_mis_test_client"), std::to_string(to_mis.port), "vx_datad", "alice"},
                             {"VX_ACCESS_USER=alice", "VX_ACCESS_EUSER=alice", "VX_ACCESS_HOST=" + w.local_host,
                              "VX_ACCESS_COOKIE=" + w.fx.cookie("alice"),
                              "VX_LOGIN_SERVER_PORT=" + std::to_string(w.login_port)},
                             "TAG ", dir + "/client.err"))
        << slurp(dir + "/client.err");
    ASSERT_TRUE(client.send_line("events"));
    ASSERT_EQ(client.wait_line("EVENTS"), "EVENTS");

    auto int_v = [](long n) {
        Asn1Value v;
        v.encode_int(TAG_INT, n);
        return v;
    };
    auto time24 = [&](long h, long m) { return set_of(TAG_SEQ, {int_v(h), int_v(m)}); };
    auto week_mask = [&](unsigned char day_bits, long from, long to) {
        Asn1Value days;
        days.encode_bits(TAG_BITSTR, DataUnit(1, &day_bits).copy(), 7);
        return set_of(TAG_SET, {set_of(TAG_SEQ, {days, set_of(TAG_SET, {set_of(TAG_SEQ, {time24(from, 0),
                                                                                           time24(to, 59)})})})});
    };
    const Asn1Value v = efd_dn("efdV");
    auto send = [&](Message* m, Asn1Value* out = nullptr) { return Manager::get().exchange(to_zuz.port, m, out); };
    auto get = [&](const char* attr) {
        Asn1Value list;
        return send(get_req(v, attr), &list) == static_cast<int>(MessType::GetRes) ? ber(value_of(list))
                                                                                   : std::string("(no reply)");
    };
    // Every day all day, inside a window that closed in 2001: off duty.
    ASSERT_EQ(send(create_req(v, {{kDestination, oid_v(TAG_OID, kDestX)},
                                  {kConstruct, of_class(kWatched)},
                                  {kAdminState, enum_v(1)},
                                  {kBackUpDestinationList, set_of(TAG_SEQ, {oid_v(TAG_OID, kDestY), oid_v(TAG_OID, kDestZ)})},
                                  {kActiveDestination, oid_v(TAG_OID, kDestX)},
                                  {kStartTime, text_v("20000101000000", TAG_GENTIME)},
                                  {kStopTime, text_v("20010101000000", TAG_GENTIME)},
                                  {kWeekMask, week_mask(0xfe, 0, 23)}})),
              kCreated)
        << w.errors();
    ASSERT_FALSE(entry("efdV", present).empty()) << eds();
    for (const char* a : {kActiveDestination, kBackUpDestinationList, kStartTime, kStopTime, kWeekMask})
        EXPECT_NE(get(a), "(no reply)") << a;
    EXPECT_EQ(get(kAvailabilityStatus), "3103020104");
    // The window opens: available.
    ASSERT_EQ(send(set_req(v, kStopTime, text_v("21000101000000", TAG_GENTIME))), kSet) << w.errors();
    EXPECT_EQ(get(kAvailabilityStatus), "3100");
    // Monday and Friday, 09:00-17:59.
    ASSERT_EQ(send(set_req(v, kWeekMask, week_mask(0x44, 9, 17))), kSet) << w.errors();
    // The distribution server switches to backup 1: the report re-issued and the set's own,
    // after the value changes of the two sets above.
    const std::string changes_of_v = std::string("EVENT ") + kAttributeValueChange + " " + ber(v);
    auto changes = [&] {
        size_t c = 0;
        for (const std::string& l : client.lines) c += l.rfind(changes_of_v, 0) == 0;
        return c;
    };
    auto changes_until = [&](size_t n) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (changes() < n && std::chrono::steady_clock::now() < until)
            client.wait_line(changes_of_v, std::chrono::seconds(1));
        return changes();
    };
    EXPECT_EQ(changes_until(2), 2u) << ::testing::PrintToString(client.lines);
    EXPECT_NE(mistest::debug_command(w.debug_port, "mis eds switch efdV 1").find("switched"), std::string::npos);
    EXPECT_EQ(changes_until(4), 4u) << ::testing::PrintToString(client.lines);
    EXPECT_EQ(get(kActiveDestination), ber(oid_v(TAG_OID, kDestY)));
    EXPECT_EQ(send(delete_req(v)), kDeleted);
    client.send_line("quit");

    std::vector<wiretest::Apdu> apdus = to_zuz.apdus();
    for (const wiretest::Apdu& a : to_mis.apdus())
        if (a.from_server) apdus.push_back(a);
    const std::string pcap = dir + "/efd.pcap";
    ASSERT_TRUE(wiretest::write_osi_pcap(pcap, apdus));
    const std::string text = wiretest::tshark(pcap, "-V");
    const std::vector<wiretest::ShownAttribute> shown = wiretest::shown_attributes(text);
    ASSERT_FALSE(shown.empty()) << wiretest::tshark(pcap, "");
    // How often an attribute shows with its X.721 name and a value holding all the parts:
    // in the create, its reply and a get reply; a new value in the set and its reply.
    const std::string x = " 1.3.6.1.4.1.32473.99.3.2 ", y = " 1.3.6.1.4.1.32473.99.3.3 ",
                      z = " 1.3.6.1.4.1.32473.99.3.4 ";
    const struct {
        const char* id;
        const char* name;
        std::vector<std::string> parts;
        size_t times;
    } rows[] = {
        {kActiveDestination, "activeDestination", {"ActiveDestination: single (0)", "ae-title-form2:" + x}, 3},
        {kActiveDestination, "activeDestination", {"ActiveDestination: single (0)", "ae-title-form2:" + y}, 1},
        {kBackUpDestinationList, "backUpDestinationList",
         {"BackUpDestinationList: 2 items", "ae-title-form2:" + y, "ae-title-form2:" + z}, 3},
        {kStartTime, "startTime", {"StartTime: Jan  1, 2000 00:00:00"}, 3},
        {kStopTime, "stopTime", {"specific: Jan  1, 2001 00:00:00"}, 3},
        {kStopTime, "stopTime", {"specific: Jan  1, 2100 00:00:00"}, 2},
        {kWeekMask, "weekMask",
         {"WeekMask: 1 item", "daysOfWeek: fe", "saturday: True", "hour: 0\nminute: 0\n", "hour: 23\nminute: 59\n"}, 3},
        {kWeekMask, "weekMask",
         {"WeekMask: 1 item", "daysOfWeek: 44", "sunday: False", "monday: True", "tuesday: False", "friday: True",
          "hour: 9\nminute: 0\n", "hour: 17\nminute: 59\n"},
         2},
        {kAvailabilityStatus, "availabilityStatus", {"AvailabilityStatus: 1 item", "AvailabilityStatus item: offDuty (4)"}, 1},
        {kAvailabilityStatus, "availabilityStatus", {"AvailabilityStatus: 0 items"}, 1},
    };
    for (const auto& r : rows) {
        size_t n = 0;
        for (const wiretest::ShownAttribute& a : shown) {
            if (a.id != r.id) continue;
            EXPECT_EQ(a.name, r.name) << a.id;
            bool all = true;
            for (const std::string& p : r.parts) all = all && a.value_text().find(p) != std::string::npos;
            n += all;
        }
        EXPECT_EQ(n, r.times) << r.name << " " << ::testing::PrintToString(r.parts) << "\n" << text;
    }
    // The value-change reports: tshark has no dissector for attributeValueChange's
    // information and shows it as BER: the identifier of activeDestination ([0] with the
    // OID's contents), the old address and the new one. Two: the set's own and the
    // distribution server's report re-issued.
    size_t reports = 0;
    for (const std::string& f : wiretest::frames(text))
        reports += f.find("eventType: " + std::string(kAttributeValueChange) + " ") != std::string::npos &&
                   f.find("[CONTEXT 0] 5903020731\n") != std::string::npos && f.find("OID:" + x) != std::string::npos &&
                   f.find("OID:" + y) != std::string::npos && f.find("string: efdV\n") != std::string::npos;
    EXPECT_EQ(reports, 2u) << text;
}

// Whether `client` has received an event about the instance `marker(m)` (waiting for it,
// bounded, when `wait`).
bool received(Child& client, const std::string& m, bool wait) {
    const std::string h = ber(marker(m));
    auto seen = [&] {
        for (const std::string& l : client.lines)
            if (l.rfind("EVENT ", 0) == 0 && l.find(h) != std::string::npos) return true;
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (wait && !seen() && std::chrono::steady_clock::now() < deadline)
        client.wait_line("EVENT ", std::chrono::seconds(1));
    return seen();
}

// A manager application associated to the stand-in with its login, as operators'
// applications are, makes a discriminator on the server: the stand-in relays the
// create (its name is under the system, a discriminator's), the server tells the
// distribution server, and the destination receives the events the filter takes. Its
// lock and delete go the same way. A bare CMIS association carries no login and no
// application: the stand-in refuses it, and a request on it is never sent.
TEST_F(VxZuzEfd, ADiscriminatorMadeThroughTheStandInDelivers) {
    EXPECT_EQ(Manager::get().exchange(w.mis_port, create_req(efd_dn("efdBare"), {{kDestination, oid_v(TAG_OID, kDestX)}})),
              static_cast<int>(MessType::DestUnreach));
    // Why: CMIP user information without the login and application is refused with
    // "Parsing of connection info failed".
    {
        mistest::Client bare;
        Asn1Value plain;
        make_cmip_ui(plain, AI_FUNCTIONAL_UNITS);
        EXPECT_EQ(bare.open_with(w.mis_port, plain), "refuse 17");
    }

    mistest::Client manager;
    ASSERT_EQ(manager.open(w.mis_port, "alice", w.fx.cookie("alice"), "vx_datad").rfind("accept ", 0), 0u);
    auto via_stand_in = [&](Message* request) {
        const long id = manager.send(request);
        Message::delete_message(request);
        int type = -1;
        manager.wait_for(
            [&](auto& ms) {
                for (auto& r : ms)
                    if (r->id == id && !r->is_request()) type = static_cast<int>(r->type());
                return type != -1;
            },
            std::chrono::seconds(30));
        return type;
    };
    Child client;
    const Asn1Value title = destination_application(client);
    ASSERT_TRUE(title) << slurp(w.fx.dir.path + "/client.err");

    const Asn1Value r = efd_dn("efdR");
    ASSERT_EQ(via_stand_in(create_req(r, {{kDestination, title}, {kConstruct, of_class(kWatched)}, {kAdminState, enum_v(1)}})),
              kCreated)
        << w.errors();
    const std::string line = entry("efdR", present);
    ASSERT_NE(line.find(" target " + ber(title) + " "), std::string::npos) << eds() << w.errors();

    auto send = [&](const char* cls, const std::string& m) {
        EXPECT_EQ(inject(event_report(cls, marker(m), kAttributeValueChange)), "injected\n");
    };
    send(kOther, "r0");
    send(kWatched, "r1");
    EXPECT_TRUE(received(client, "r1", true)) << ::testing::PrintToString(client.lines);
    EXPECT_FALSE(received(client, "r0", false));

    ASSERT_EQ(via_stand_in(set_req(r, kAdminState, enum_v(0))), kSet);
    EXPECT_TRUE(entry("efdR", absent).empty()) << eds();
    ASSERT_EQ(via_stand_in(delete_req(r)), kDeleted);
    // Gone from the server too: a second delete finds nothing.
    EXPECT_EQ(via_stand_in(delete_req(r)), static_cast<int>(MessType::NoSuchOI));
    client.send_line("quit");
    manager.release();
}

// Delivery follows the schedule as the stand-in's clock (faked) reads it: a window from
// yesterday to tomorrow is open now, closed in three days' time and open again when the
// clock comes back; nothing sent while it was closed arrives.
TEST_F(VxZuzEfd, DeliveryFollowsTheClockThroughTheWindow) {
    Child client;
    const Asn1Value title = destination_application(client);
    ASSERT_TRUE(title) << slurp(w.fx.dir.path + "/client.err");
    auto local = [](time_t t) {
        struct tm lt {};
        localtime_r(&t, &lt);
        char b[32];
        strftime(b, sizeof b, "%Y%m%d%H%M%S", &lt);
        return std::string(b);
    };
    const time_t now = time(nullptr), day = 24 * 3600;
    const Asn1Value c = efd_dn("efdClock");
    ASSERT_EQ(ask(create_req(c, {{kDestination, title},
                                 {kConstruct, of_class(kWatched)},
                                 {kAdminState, enum_v(1)},
                                 {kStartTime, text_v(local(now - day), TAG_GENTIME)},
                                 {kStopTime, text_v(local(now + day), TAG_GENTIME)}})),
              kCreated)
        << w.errors();
    struct Restore {
        std::string path;
        ~Restore() { std::ofstream(path, std::ios::trunc) << "+0\n"; }
    } restore{stand_in_clock};
    auto clock_at = [&](const std::string& offset, const char* status) {
        std::ofstream(stand_in_clock, std::ios::trunc) << offset << "\n";
        return entry("efdClock", [&](const std::string& l) { return l.find(status) != std::string::npos; })
                   .find(status) != std::string::npos;
    };
    auto send = [&](const std::string& m) {
        EXPECT_EQ(inject(event_report(kWatched, marker(m), kAttributeValueChange)), "injected\n");
    };
    ASSERT_TRUE(clock_at("+0", "available 1")) << eds();
    send("c1");
    EXPECT_TRUE(received(client, "c1", true)) << ::testing::PrintToString(client.lines);

    ASSERT_TRUE(clock_at("+" + std::to_string(3 * day), "available 0")) << eds();
    send("c2");
    ASSERT_TRUE(clock_at("+0", "available 1")) << eds();
    send("c3");
    EXPECT_TRUE(received(client, "c3", true)) << ::testing::PrintToString(client.lines);
    EXPECT_FALSE(received(client, "c2", false)) << ::testing::PrintToString(client.lines);

    EXPECT_EQ(ask(delete_req(c)), kDeleted);
    EXPECT_TRUE(entry("efdClock", absent).empty()) << eds();
    client.send_line("quit");
}

// The packages a discriminator lists are those it was created with: the conditional
// packages of X.721's discriminator and eventForwardingDiscriminator whose attributes the
// create gave (availabilityStatusPackage with a scheduling package), each a whole
// identifier; the same after a restart, read from the store.
TEST_F(VxZuzEfd, PackagesListTheConditionalPackagesCreated) {
    const char* const backup = "2.9.3.2.4.9";
    const char* const availability = "2.9.3.2.4.22";
    const char* const duration = "2.9.3.2.4.26";
    const char* const weekly = "2.9.3.2.4.29";
    const unsigned char monday = 0x40;
    Asn1Value days, h9, h11;
    days.encode_bits(TAG_BITSTR, DataUnit(1, &monday).copy(), 7);
    h9.encode_int(TAG_INT, 9);
    h11.encode_int(TAG_INT, 11);
    const Asn1Value mask = set_of(
        TAG_SET, {set_of(TAG_SEQ, {days, set_of(TAG_SET, {set_of(TAG_SEQ, {set_of(TAG_SEQ, {h9, h9}),
                                                                           set_of(TAG_SEQ, {h11, h9})})})})});
    const std::pair<const char*, Asn1Value> backups{
        kBackUpDestinationList, set_of(TAG_SEQ, {oid_v(TAG_OID, kDestY), oid_v(TAG_OID, kDestZ)})},
        active{kActiveDestination, oid_v(TAG_OID, kDestX)};
    const std::pair<const char*, Asn1Value> start_time{kStartTime, text_v("20000101000000", TAG_GENTIME)},
        stop_time{kStopTime, text_v("21000101000000", TAG_GENTIME)}, week{kWeekMask, mask};
    // The value as the table gives it: a SET of the identifiers, in identifier order. With
    // no package at all packagesPackage is absent too, and the attribute with it (an error
    // for the attribute asked for).
    auto packages = [](std::vector<const char*> ids) {
        if (ids.empty()) return std::string();
        std::vector<Asn1Value> members;
        for (const char* id : ids) members.push_back(oid_v(TAG_OID, id));
        return ber(set_of(TAG_SET, members));
    };
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, Asn1Value>> extra;
        std::string want;
    } rows[] = {
        {"efdP0", {}, packages({})},
        {"efdP1", {backups, active}, packages({backup})},
        {"efdP2", {start_time, stop_time}, packages({availability, duration})},
        {"efdP3", {week}, packages({availability, weekly})},
        {"efdP4", {backups, active, start_time, stop_time, week}, packages({backup, availability, duration, weekly})},
    };
    // Each value a sequence of whole identifiers (the tag, a length, then contents).
    auto whole_oids = [](const std::string& value) {
        Asn1Value v = from_hex(value), c;
        for (bool more = v && v.first_component(c); more && c; more = v.next_component(c, c))
            if (c.tag() != TAG_OID || DataUnit(c).size() < 3) return false;
        return true;
    };
    for (const Row& r : rows) {
        std::vector<std::pair<const char*, Asn1Value>> values = {
            {kDestination, oid_v(TAG_OID, kDestX)}, {kConstruct, of_class(kWatched)}, {kAdminState, enum_v(1)}};
        values.insert(values.end(), r.extra.begin(), r.extra.end());
        ASSERT_EQ(ask(create_req(efd_dn(r.name), values)), kCreated) << r.name << w.errors();
    }
    for (int run = 0; run < 2; ++run) {
        if (run == 1) start();
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " run " + std::to_string(run));
            Asn1Value list;
            int type = ask(get_req(efd_dn(r.name), kPackages), &list);
            if (r.want.empty()) {
                EXPECT_EQ(type, static_cast<int>(MessType::GetListErr));
                continue;
            }
            ASSERT_EQ(type, static_cast<int>(MessType::GetRes));
            std::string got = ber(value_of(list));
            EXPECT_EQ(got, r.want);
            EXPECT_TRUE(whole_oids(got)) << got;
        }
    }
    for (const Row& r : rows) EXPECT_EQ(ask(delete_req(efd_dn(r.name))), kDeleted) << r.name;
}

}  // namespace
