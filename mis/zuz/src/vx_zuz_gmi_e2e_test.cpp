// The platform's own classes over vx_zuz's CMIS port: the system and the kernel as a
// manager reads them, the kernel's version and domain across restarts, a domain setting
// that stops start-up, and domains, users and application databases created, read,
// changed, deleted and found again after a restart. One world (vx_mdr with "VX GMI", the
// stand-in, vx_login) for the program; vx_zuz is started by the cases on the same stores.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "Mpa.h"
#include "pmi/Message.h"
#include "stack_test_support.h"
#include "zuz_world.h"

namespace {

using namespace zuztest;

using mistest::Child;

const char* const kSystemClass = "2.9.3.2.3.13";
const char* const kKernelClass = "1.3.6.1.4.1.32473.2.2.2.1.3.4";
const char* const kDomainClass = "1.3.6.1.4.1.32473.2.2.2.1.3.3";
const char* const kUserClass = "1.3.6.1.4.1.32473.2.2.2.1.3.5";
const char* const kAppDbClass = "1.3.6.1.4.1.32473.2.2.2.1.3.1";
const char* const kSystemId = "2.9.3.2.7.4";
const char* const kSystemTitle = "2.9.3.2.7.5";
const char* const kSupportedFeatures = "2.9.3.2.7.70";
const char* const kSubsystemId = "2.9.3.5.7.11";
const char* const kDomainName = "1.3.6.1.4.1.32473.2.2.2.1.7.3";
const char* const kVersion = "1.3.6.1.4.1.32473.2.2.2.1.7.4";
const char* const kDomainId = "1.3.6.1.4.1.32473.2.2.2.1.7.5";
const char* const kDomainTitle = "1.3.6.1.4.1.32473.2.2.2.1.7.6";
const char* const kUserId = "1.3.6.1.4.1.32473.2.2.2.1.7.7";
const char* const kAppType = "1.3.6.1.4.1.32473.2.2.2.1.7.8";
const char* const kObjectClass = "2.9.3.2.7.65";
const char* const kNameBinding = "2.9.3.2.7.63";
const char* const kPackages = "2.9.3.2.7.66";

std::string hex(const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::string ber(const Asn1Value& v) {
    return hex(stacktest::bytes_of(v));
}

Asn1Value oid_v(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

Asn1Value text_v(const std::string& t) {
    Asn1Value v;
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(t.data()), t.size());
    return v;
}

// An RDN of one AVA: the attribute and a GraphicString.
Asn1Value rdn(const char* attr, const std::string& value) {
    Asn1Value set, ava;
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid_v(TAG_OID, attr));
    ava.add_component(text_v(value));
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    return set;
}

// A distinguished name [2]: the RDNs in order (none: the root).
using Name = std::vector<std::pair<const char*, std::string>>;
Asn1Value dn(const Name& rdns) {
    Asn1Value v;
    v.start_construct(TAG_CONT(2), 0);
    for (const auto& r : rdns) v.add_component(rdn(r.first, r.second));
    return v;
}

Name sys_name() {
    return {{kSystemId, "sys"}};
}
Name kernel_name() {
    return {{kSystemId, "sys"}, {kSubsystemId, "VX-ZUZ"}};
}

// One reply: its type and, for results, its attributes by dotted identifier (BER of the
// value in hex).
struct Reply {
    int type = -1;
    std::map<std::string, std::string> attrs;
};

std::map<std::string, std::string> attr_map(const Asn1Value& list) {
    std::map<std::string, std::string> out;
    Asn1Value a;
    for (bool more = list && list.first_component(a); more && a; more = list.next_component(a, a)) {
        Asn1Value id, value;
        if (!a.first_component(id)) continue;
        a.next_component(id, value);
        Oid o;
        char dotted[256] = "?";
        if (id.decode_oid(o)) o.format(dotted, sizeof dotted);
        out[dotted] = value ? ber(value) : "";
    }
    return out;
}

// A manager on this process's own CMIS port.
class Manager {
  public:
    static Manager& get() {
        static Manager* m = new Manager();
        return *m;
    }
    bool ok() const { return sap_ != nullptr; }

    // Sends the request (taken over) and waits (bounded) for the final reply.
    std::vector<Reply> exchange(unsigned short port, Message* request) {
        MessagePtr m(request);
        auto x = std::make_shared<Pending>();
        m->id = static_cast<int32_t>(sap_->new_id());
        m->src = self_;
        m->dst = Address(Address::PRIM, 2, stacktest::loopback_paddr(port));
        x->id = m->id;
        pending_.push_back(x);
        if (!sap_->send(m.get(), Callback(&Manager::on_reply, x.get()))) return {};
        m.release();
        stacktest::dispatch_until([&] { return x->final; }, std::chrono::seconds(30));
        return x->replies;
    }

  private:
    struct Pending {
        int32_t id = 0;
        std::vector<Reply> replies;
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
            Reply r;
            r.type = static_cast<int>(m->type());
            if (m->type() == MessType::GetRes) r.attrs = attr_map(static_cast<GetRes&>(*m).attr_list);
            if (m->type() == MessType::CreateRes) r.attrs = attr_map(static_cast<CreateRes&>(*m).attr_list);
            if (m->type() == MessType::SetRes) r.attrs = attr_map(static_cast<SetRes&>(*m).attr_list);
            x->replies.push_back(std::move(r));
            if (m->is_request() || !static_cast<ResMess*>(m.get())->linked) x->final = true;
        }
    }
    MessageSAP* sap_ = nullptr;
    Address self_{Address::APP, 1, DataUnit("manager")};
    std::vector<std::shared_ptr<Pending>> pending_;
};

Message* get_req(const char* cls, const Name& name, const std::vector<const char*>& attrs = {}) {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->mode = CONFIRMED;
    g->oc = oid_v(TAG_CONT(0), cls);
    g->oi = dn(name);
    if (!attrs.empty()) {
        g->attr_id_list.start_construct(TAG_CONT(12), 0);
        for (const char* a : attrs) g->attr_id_list.add_component(oid_v(TAG_CONT(0), a));
    }
    return g;
}

Message* create_req(const char* cls, const Name& name, const std::vector<std::pair<const char*, std::string>>& values) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->mode = CONFIRMED;
    c->oc = oid_v(TAG_CONT(0), cls);
    c->oi = dn(name);
    if (!values.empty()) {
        c->attr_list.start_construct(TAG_CONT(7), 0);
        for (const auto& v : values) {
            Asn1Value a;
            a.start_construct(TAG_SEQ, 0);
            a.add_component(oid_v(TAG_CONT(0), v.first));
            a.add_component(text_v(v.second));
            c->attr_list.add_component(a);
        }
    }
    return c;
}

Message* set_req(const char* cls, const Name& name, const char* attr, const Asn1Value& value) {
    auto* s = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    s->mode = CONFIRMED;
    s->oc = oid_v(TAG_CONT(0), cls);
    s->oi = dn(name);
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

Message* delete_req(const char* cls, const Name& name) {
    auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
    d->mode = CONFIRMED;
    d->oc = oid_v(TAG_CONT(0), cls);
    d->oi = dn(name);
    return d;
}

ZuzWorld* world = nullptr;

std::string T(MessType t) {
    return mess_type_text(static_cast<int>(t));
}

std::string type_text(int t) {
    return t < 0 ? "(no reply)" : mess_type_text(t);
}

class VxZuzGmi : public ::testing::Test {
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
        world->write_config(world->mis_port);
        std::ofstream(world->home + "/.version") << "3.0 (build 7)\n";
    }
    void TearDown() override {
        if (zuz.pid() > 0) zuz.stop(SIGTERM);
    }
    // Starts the server (with `config` added to the settings) and waits until it answers.
    void start(const std::string& config = "") {
        if (zuz.pid() > 0) zuz.stop(SIGTERM);
        w.write_config(w.mis_port, config);
        ASSERT_TRUE(w.start(zuz, {}, current_user()));
        ASSERT_TRUE(w.ready(zuz)) << w.errors();
    }
    // The final reply; a request that met the association of an earlier server (ended
    // since) is sent once more on a new one.
    Reply one(Message* request) {
        MessagePtr again(request->dup());
        std::vector<Reply> r = Manager::get().exchange(w.zuz_port, request);
        if (!r.empty() && (r.back().type == static_cast<int>(MessType::AssocReleased) ||
                           r.back().type >= static_cast<int>(MessType::DestUnreach)))
            r = Manager::get().exchange(w.zuz_port, again.release());
        return r.empty() ? Reply() : r.back();
    }
    ZuzWorld& w = *world;
    Child zuz;
};

// The encodings the tables compare with.
std::string oid_ber(const Asn1Tag& tag, const char* dotted) {
    return ber(oid_v(tag, dotted));
}
std::string text_ber(const std::string& t) {
    return ber(text_v(t));
}
std::string set_of_oids(const std::vector<const char*>& oids) {
    Asn1Value s;
    s.start_construct(TAG_SET, 0);
    for (const char* o : oids) s.add_component(oid_v(TAG_OID, o));
    return ber(s);
}
// A SET OF value (hex) with its members in byte order.
std::string sorted_set(const std::string& hex_set) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex_set.size(); i += 2) bytes += static_cast<char>(std::stoi(hex_set.substr(i, 2), nullptr, 16));
    Asn1Value set(DataUnit(static_cast<unsigned long>(bytes.size()), reinterpret_cast<unsigned char*>(bytes.data())));
    std::vector<std::string> members;
    Asn1Value c;
    for (bool more = set && set.first_component(c); more && c; more = set.next_component(c, c))
        members.push_back(stacktest::bytes_of(c));
    std::sort(members.begin(), members.end());
    Asn1Value out;
    out.start_construct(TAG_SET, 0);
    for (std::string& m : members)
        out.add_component(Asn1Value(DataUnit(static_cast<unsigned long>(m.size()), reinterpret_cast<unsigned char*>(m.data()))).copy());
    return ber(out);
}

std::string enum_ber(long n) {
    Asn1Value v;
    v.encode_enum(TAG_ENUM, n);
    return ber(v);
}
// The default domain: distinguishedName [2] of one RDN {1.3.6.1.4.1.32473.2.2.2.1.7.5,
// OBJECT IDENTIFIER 1.2.3.1}.
std::string default_domain_ber() {
    Asn1Value name, set, ava;
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid_v(TAG_OID, kDomainId));
    ava.add_component(oid_v(TAG_OID, "1.2.3.1"));
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    name.start_construct(TAG_CONT(2), 0);
    name.add_component(set);
    return ber(name);
}

// Every attribute of the system and of the kernel, read with an empty attribute list, is
// the value the table gives (no allomorphs: that package is absent; packages as a set;
// "*": present, its bytes the same after a restart); a change of a system attribute is
// refused.
TEST_F(VxZuzGmi, SystemAndKernelGetTable) {
    struct Row {
        const char* cls;
        Name name;
        std::map<std::string, std::string> want;
    };
    const Row rows[] = {
        {kSystemClass,
         sys_name(),
         {{kObjectClass, oid_ber(TAG_CONT(0), kSystemClass)},
          {kNameBinding, oid_ber(TAG_OID, "1.3.6.1.2.1.32473.0.4.1499")},
          {kPackages, set_of_oids({"2.9.3.2.4.14", "2.9.3.2.4.16"})},
          {kSystemId, text_ber("sys")},
          {kSystemTitle, "*"},
          {"2.9.3.2.7.35", enum_ber(1)},    // operationalState
          {"2.9.3.2.7.39", enum_ber(1)},    // usageState
          {"2.9.3.2.7.31", enum_ber(1)},    // administrativeState
          {kSupportedFeatures, "3100"}}},   // the empty SET
        {kKernelClass,
         kernel_name(),
         {{kObjectClass, oid_ber(TAG_CONT(0), kKernelClass)},
          {kNameBinding, oid_ber(TAG_OID, "2.9.3.5.6.6")},
          {kPackages, set_of_oids({"2.9.3.2.4.16"})},
          {kSubsystemId, text_ber("VX-ZUZ")},
          {kDomainName, default_domain_ber()},
          {kVersion, text_ber("3.0 (build 7)")}}},
    };
    std::map<std::string, std::string> first[2];
    for (int run = 0; run < 2; ++run) {
        start();
        for (int k = 0; k < 2; ++k) {
            const Row& r = rows[k];
            SCOPED_TRACE(std::string(r.cls) + " run " + std::to_string(run));
            Reply got = one(get_req(r.cls, r.name));
            ASSERT_EQ(type_text(got.type), T(MessType::GetRes)) << w.errors();
            got.attrs[kPackages] = sorted_set(got.attrs[kPackages]);
            std::map<std::string, std::string> want = r.want;
            for (auto& [id, value] : want)
                if (value == "*" && got.attrs.count(id)) value = got.attrs[id];
            EXPECT_EQ(got.attrs, want);
            if (run == 0) first[k] = got.attrs;
            else EXPECT_EQ(got.attrs, first[k]);
        }
    }
    // objectClass [0] primitive: the first octet 0x80.
    EXPECT_EQ(first[0][kObjectClass].substr(0, 2), "80");
    Asn1Value empty_set;
    empty_set.start_construct(TAG_SET, 0);
    for (const auto& [attr, value] : std::vector<std::pair<const char*, Asn1Value>>{
             {kSystemId, text_v("x")}, {kSupportedFeatures, empty_set}, {"2.9.3.2.7.31", Asn1Value()}}) {
        SCOPED_TRACE(attr);
        Asn1Value v = value;
        if (!v) v.encode_enum(TAG_ENUM, 0);
        Reply set = one(set_req(kSystemClass, sys_name(), attr, v));
        EXPECT_NE(type_text(set.type), T(MessType::SetRes));
    }
    Reply after = one(get_req(kSystemClass, sys_name()));
    after.attrs[kPackages] = sorted_set(after.attrs[kPackages]);
    EXPECT_EQ(after.attrs, first[0]);
}

// The kernel's version and domain are written at every start: a long version line gives
// its first 127 characters, no version file an empty string (the system then cannot make
// its title, so that row is the domain's alone), a valid domain setting its value.
TEST_F(VxZuzGmi, KernelValuesAcrossRestarts) {
    // The first word is the version the AE titles carry.
    const std::string long_line = "3.1 " + std::string(100, 'v') + std::string(100, 'w');
    struct Row {
        std::string version;  // the version file's first line
        std::string domain;   // the setting, empty: none
        std::string want_version, want_domain;
    };
    Asn1Value local, set, ava;
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid_v(TAG_OID, kDomainId));
    ava.add_component(text_v("east"));
    set.start_construct(TAG_SET, 0);
    set.add_component(ava);
    local.start_construct(TAG_CONT(4), 0);
    local.add_component(set);
    const Row rows[] = {
        {"3.0 (build 7)", "", text_ber("3.0 (build 7)"), default_domain_ber()},
        {long_line, "localDistinguishedName: { { { { 1 3 6 1 4 1 32473 2 2 2 1 7 5 }, GraphicString: \"east\" } } }",
         text_ber(long_line.substr(0, 127)), ber(local)},
        {"4.1", "", text_ber("4.1"), default_domain_ber()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version.substr(0, 20) + " / " + r.domain);
        std::ofstream(w.home + "/.version") << r.version << "\nsecond line\n";
        start(r.domain.empty() ? "" : "vxDomainName: " + r.domain + "\n");
        Reply got = one(get_req(kKernelClass, kernel_name(), {kVersion, kDomainName, kSubsystemId}));
        ASSERT_EQ(type_text(got.type), T(MessType::GetRes)) << w.errors();
        EXPECT_EQ(got.attrs[kVersion], r.want_version);
        EXPECT_EQ(got.attrs[kDomainName], r.want_domain);
        EXPECT_EQ(got.attrs[kSubsystemId], text_ber("VX-ZUZ"));
    }
}

// A domain setting that is no value of the attribute's syntax stops start-up at the
// kernel's bootstrap: status 1, the step named, never ready.
TEST_F(VxZuzGmi, InvalidDomainStopsStartUp) {
    for (const char* bad : {"distinguishedName: { not a name", "unknownAlternative: { }"}) {
        SCOPED_TRACE(bad);
        std::ofstream(w.errors_path(), std::ios::trunc);
        w.write_config(w.mis_port, std::string("vxDomainName: ") + bad + "\n");
        Child bad_zuz;
        ASSERT_TRUE(w.start(bad_zuz, {}, current_user()));
        EXPECT_EQ(status_of(bad_zuz.wait_end(std::chrono::seconds(90))), 1) << w.errors();
        EXPECT_NE(w.errors().find("Initialization of 'vxKernel Bootstrap Instance' fails."), std::string::npos)
            << w.errors();
        EXPECT_TRUE(exists(w.marker));
    }
}

// Domains, users and application databases: where each may be created, its values read,
// changed and deleted, and what a restart finds again.
TEST_F(VxZuzGmi, CreateGetSetDeleteRestartTable) {
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    start();
    const Name d1 = {{kDomainId, "d1"}};
    const Name d2 = {{kDomainId, "d1"}, {kDomainId, "d2"}};
    const Name u1 = {{kDomainId, "d1"}, {kUserId, "u1"}};
    const Name a_dom = {{kDomainId, "d1"}, {kAppType, "appD"}};
    const Name a_sys = {{kSystemId, "sys"}, {kAppType, "appS"}};
    const Name a_user = {{kDomainId, "d1"}, {kUserId, "u1"}, {kAppType, "appU"}};
    const Name u_root = {{kUserId, "u0"}};
    const Name u_sys = {{kSystemId, "sys"}, {kUserId, "u2"}};
    const Name gone = {{kDomainId, "d1"}, {kDomainId, "gone"}};
    struct Create {
        const char* what;
        const char* cls;
        Name name;
        std::vector<std::pair<const char*, std::string>> values;
        bool made;
    };
    const Create creates[] = {
        {"domain under the root", kDomainClass, d1, {{kDomainTitle, "first"}}, true},
        {"domain under a domain", kDomainClass, d2, {{kDomainTitle, "second"}}, true},
        {"user under a domain", kUserClass, u1, {}, true},
        {"user under the root", kUserClass, u_root, {}, false},
        {"user under the system", kUserClass, u_sys, {}, false},
        {"application database under a domain", kAppDbClass, a_dom, {}, true},
        {"application database under the system", kAppDbClass, a_sys, {}, true},
        {"application database under a user", kAppDbClass, a_user, {}, false},
        {"domain deleted later", kDomainClass, gone, {{kDomainTitle, "gone"}}, true},
    };
    for (const Create& c : creates) {
        SCOPED_TRACE(c.what);
        Reply r = one(create_req(c.cls, c.name, c.values));
        EXPECT_EQ(type_text(r.type) == T(MessType::CreateRes), c.made) << type_text(r.type) << "\n" << w.errors();
    }
    // Changes: the title of a domain; a naming attribute is not replaced.
    EXPECT_EQ(type_text(one(set_req(kDomainClass, d2, kDomainTitle, text_v("changed"))).type), T(MessType::SetRes));
    EXPECT_NE(type_text(one(set_req(kUserClass, u1, kUserId, text_v("other"))).type), T(MessType::SetRes));
    EXPECT_EQ(type_text(one(delete_req(kDomainClass, gone)).type), T(MessType::DeleteRes));
    // A domain with objects below it stays.
    EXPECT_NE(type_text(one(delete_req(kDomainClass, d1)).type), T(MessType::DeleteRes));

    struct Read {
        const char* what;
        const char* cls;
        Name name;
        std::map<std::string, std::string> want;  // empty: not there
    };
    const Read reads[] = {
        {"first domain", kDomainClass, d1,
         {{kDomainId, text_ber("d1")},
          {kDomainTitle, text_ber("first")},
          {kNameBinding, oid_ber(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.1.6.5")}}},
        {"second domain", kDomainClass, d2,
         {{kDomainId, text_ber("d2")},
          {kDomainTitle, text_ber("changed")},
          {kNameBinding, oid_ber(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.1.6.4")}}},
        {"user", kUserClass, u1,
         {{kUserId, text_ber("u1")}, {kNameBinding, oid_ber(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.1.6.6")}}},
        {"database under the domain", kAppDbClass, a_dom,
         {{kAppType, text_ber("appD")}, {kNameBinding, oid_ber(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.1.6.1")}}},
        {"database under the system", kAppDbClass, a_sys,
         {{kAppType, text_ber("appS")}, {kNameBinding, oid_ber(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.1.6.10")}}},
        {"deleted domain", kDomainClass, gone, {}},
        {"refused user", kUserClass, u_root, {}},
        {"refused database", kAppDbClass, a_user, {}},
    };
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            zuz.stop(SIGKILL);
            start();
        }
        for (const Read& r : reads) {
            SCOPED_TRACE(std::string(r.what) + " run " + std::to_string(run));
            Reply got = one(get_req(r.cls, r.name));
            if (r.want.empty()) {
                EXPECT_NE(type_text(got.type), T(MessType::GetRes));
                continue;
            }
            ASSERT_EQ(type_text(got.type), T(MessType::GetRes)) << w.errors();
            EXPECT_EQ(got.attrs[kObjectClass], oid_ber(TAG_CONT(0), r.cls));
            for (const auto& [id, value] : r.want) EXPECT_EQ(got.attrs[id], value) << id;
        }
    }
    // Emptied, the first domain goes.
    for (const auto& [cls, name] : std::vector<std::pair<const char*, Name>>{
             {kAppDbClass, a_dom}, {kUserClass, u1}, {kDomainClass, d2}, {kDomainClass, d1}, {kAppDbClass, a_sys}})
        EXPECT_EQ(type_text(one(delete_req(cls, name)).type), T(MessType::DeleteRes));
}

}  // namespace
