// Event forwarding discriminators over vx_zuz's CMIS port, with the entries they make at
// the stand-in's "EDRManager" ("mis eds" on its debug port): created, locked, unlocked and
// deleted; named automatically; and a schedule changed after a restart of the server.
// One world (vx_mdr with X.721, the stand-in, vx_login) for the program.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "Mpa.h"
#include "pmi/Message.h"
#include "stack_test_support.h"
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

ZuzWorld* world = nullptr;

Asn1Value oid_v(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

Asn1Value text_v(const std::string& t, const Asn1Tag& tag = TAG_GRAPHSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    return v;
}

Asn1Value enum_v(long n) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, n);
    return v;
}

Asn1Value rdn(const char* attr, const std::string& value) {
    Asn1Value set, ava;
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid_v(TAG_OID, attr));
    ava.add_component(text_v(value));
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    return set;
}

Asn1Value efd_dn(const std::string& name) {
    Asn1Value v;
    v.start_construct(TAG_CONT(2), 0);
    v.add_component(rdn(kSystemId, world->local_host));
    v.add_component(rdn(kDiscriminatorId, name));
    return v;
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
        static Manager* m = new Manager();
        return *m;
    }
    bool ok() const { return sap_ != nullptr; }
    // Sends the request (taken over) and waits (bounded) for the final reply: its type
    // and, for a create, the instance it names.
    int exchange(unsigned short port, Message* request, Asn1Value* oi = nullptr) {
        MessagePtr m(request);
        auto x = std::make_shared<Pending>();
        m->id = static_cast<int32_t>(sap_->new_id());
        m->src = self_;
        m->dst = Address(Address::PRIM, 2, stacktest::loopback_paddr(port));
        pending_.push_back(x);
        if (!sap_->send(m.get(), Callback(&Manager::on_reply, x.get()))) return -1;
        m.release();
        stacktest::dispatch_until([&] { return x->final; }, std::chrono::seconds(30));
        if (oi) *oi = x->oi;
        return x->type;
    }

  private:
    struct Pending {
        int type = -1;
        Asn1Value oi;
        bool final = false;
    };
    Manager() {
        PMIException frame;
        vx_mis_state = 1;
        setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 0);
        init_mpa(0, &sap_);
        if (static_cast<ExceptionValue>(frame) != NoException || !mpa_listen_port()) sap_ = nullptr;
        frame.set(nullptr);
    }
    static void on_reply(void* ctx, void* handle) {
        auto* x = static_cast<Pending*>(ctx);
        Message* taken = nullptr;
        while (get().sap_->receive_response(ResponseHandle(handle), taken) && taken) {
            MessagePtr m(taken);
            taken = nullptr;
            x->type = static_cast<int>(m->type());
            if (m->type() == MessType::CreateRes) x->oi = static_cast<CreateRes&>(*m).oi;
            if (m->is_request() || !static_cast<ResMess*>(m.get())->linked) x->final = true;
        }
    }
    MessageSAP* sap_ = nullptr;
    Address self_{Address::APP, 1, DataUnit("manager")};
    std::vector<std::shared_ptr<Pending>> pending_;
};

Message* create_req(const Asn1Value& name, const std::vector<std::pair<const char*, Asn1Value>>& values) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->mode = CONFIRMED;
    c->oc = oid_v(TAG_CONT(0), kEfdClass);
    if (name) c->oi = name;
    c->attr_list.start_construct(TAG_CONT(7), 0);
    for (const auto& v : values) {
        Asn1Value a;
        a.start_construct(TAG_SEQ, 0);
        a.add_component(oid_v(TAG_CONT(0), v.first));
        a.add_component(v.second);
        c->attr_list.add_component(a);
    }
    return c;
}

Message* set_req(const Asn1Value& name, const char* attr, const Asn1Value& value) {
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->mode = CONFIRMED;
    s->oc = oid_v(TAG_CONT(0), kEfdClass);
    s->oi = name;
    Asn1Value item, op;
    op.encode_enum(TAG_CONT(2), 0);
    item.start_construct(TAG_SEQ, 0);
    item.add_component(op);
    item.add_component(oid_v(TAG_CONT(0), attr));
    item.add_component(value);
    s->mod_list.start_construct(TAG_CONT(12), 0);
    s->mod_list.add_component(item);
    return s;
}

Message* delete_req(const Asn1Value& name) {
    auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
    d->mode = CONFIRMED;
    d->oc = oid_v(TAG_CONT(0), kEfdClass);
    d->oi = name;
    return d;
}

const int kCreated = static_cast<int>(MessType::CreateRes);
const int kSet = static_cast<int>(MessType::SetRes);
const int kDeleted = static_cast<int>(MessType::DeleteRes);


class VxZuzEfd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { world = new ZuzWorld(); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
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
        start();
    }
    void TearDown() override {
        if (zuz.pid() > 0) zuz.stop(SIGTERM);
    }
    void start() {
        if (zuz.pid() > 0) zuz.stop(SIGTERM);
        ASSERT_TRUE(w.start(zuz, {}, current_user()));
        ASSERT_TRUE(w.ready(zuz)) << w.errors();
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
    ZuzWorld& w = *world;
    Child zuz;
};

auto present = [](const std::string& l) { return !l.empty(); };
auto absent = [](const std::string& l) { return l.empty(); };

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

}  // namespace
