// The platform's own classes over vx_zuz's CMIS port: the system and the kernel as a
// manager reads them, the kernel's version and domain across restarts, a domain setting
// that stops start-up, and domains, users and application databases created, read,
// changed, deleted and found again after a restart; the start-up steps and the fixed
// instances' identities of a real run, the local object manager's actions, and the
// system GET read by outside codecs. One world (vx_mdr with "VX GMI", the
// stand-in, vx_login) for the program; vx_zuz is started by the cases on the same stores.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "cmip_dissect.h"
#include "cmis_manager_test_support.h"
#include "cmis_request_test_support.h"
#include "erlang_test_support.h"
#include "pmi/Message.h"
#include "stack_test_support.h"
#include "wire_test_support.h"
#include "zuz_world.h"

namespace {

using namespace zuztest;

using mistest::Child;
using erltest::unhex_text;
using erltest::upper;
using wiretest::BerValue;
using wiretest::Relay;
using wiretest::ber_values;
using wiretest::hex;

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
const char* const kRootClass = "1.3.6.1.2.1.32473.0.3.999";
const char* const kPackages = "2.9.3.2.7.66";

std::string ber(const Asn1Value& v) {
    return hex(stacktest::bytes_of(v));
}

Asn1Value oid_v(const Asn1Tag& tag, const char* dotted) {
    return cmistest::oid_value(tag, dotted);
}

Asn1Value text_v(const std::string& t) {
    return cmistest::graphic(t);
}

// A distinguished name [2]: the RDNs in order (none: the root).
using cmistest::dn;
using cmistest::Name;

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

Reply reply_of(const Message& m) {
    Reply r;
    r.type = static_cast<int>(m.type());
    if (m.type() == MessType::GetRes) r.attrs = attr_map(static_cast<const GetRes&>(m).attr_list);
    if (m.type() == MessType::CreateRes) r.attrs = attr_map(static_cast<const CreateRes&>(m).attr_list);
    if (m.type() == MessType::SetRes) r.attrs = attr_map(static_cast<const SetRes&>(m).attr_list);
    return r;
}

// Sends the request (taken over) from this process's own CMIS port and waits (bounded) for
// the final reply: the replies in order.
std::vector<Reply> exchange(unsigned short port, Message* request) {
    cmistest::Exchange* x = cmistest::Manager::get().exchange(port, request, std::chrono::seconds(30));
    std::vector<Reply> out;
    for (const MessagePtr& m : x->messages) out.push_back(reply_of(*m));
    return out;
}

Message* get_req(const char* cls, const Name& name, const std::vector<const char*>& attrs = {}) {
    return cmistest::get_req(cls, dn(name), attrs);
}

Message* create_req(const char* cls, const Name& name, const std::vector<std::pair<const char*, std::string>>& values) {
    std::vector<cmistest::Attr> attrs;
    for (const auto& v : values) attrs.push_back({v.first, text_v(v.second)});
    return cmistest::create_req(cls, dn(name), attrs);
}

Message* set_req(const char* cls, const Name& name, const char* attr, const Asn1Value& value) {
    return cmistest::set_req(cls, dn(name), {{attr, value}});
}

Message* delete_req(const char* cls, const Name& name) {
    return cmistest::delete_req(cls, dn(name));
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
    static void SetUpTestSuite() { world = new ZuzWorld({}, VX_ZUZ_MDR_DOCUMENTS, true); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(world->ok) << world->why;
        ASSERT_TRUE(cmistest::Manager::get().ok());
        std::ofstream(world->errors_path(), std::ios::trunc);
        world->write_config(world->mis_port);
        std::ofstream(world->home + "/.version") << "3.0 (build 7)\n";
    }
    void TearDown() override {
        if (zuz.pid() > 0) zuz.stop(SIGTERM);
    }
    // Starts the server (with `config` added to the settings) and waits until it answers.
    void start(const std::string& config = "", const char* program = "vx_zuz") {
        if (zuz.pid() > 0) zuz.stop(SIGTERM);
        w.write_config(w.mis_port, config);
        ASSERT_TRUE(w.start(zuz, {}, current_user(), {}, program));
        ASSERT_TRUE(w.ready(zuz)) << w.not_ready(zuz);
    }
    // The final reply; a request that met the association of an earlier server (ended
    // since) is sent once more on a new one.
    Reply one(Message* request) {
        MessagePtr again(request->dup());
        std::vector<Reply> r = exchange(w.zuz_port, request);
        if (!r.empty() && (r.back().type == static_cast<int>(MessType::AssocReleased) ||
                           r.back().type >= static_cast<int>(MessType::DestUnreach)))
            r = exchange(w.zuz_port, again.release());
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

// Every attribute of the root, the system and the kernel, read with an empty attribute
// list, is the value the table gives ("*": present, its bytes the same after a restart).
// packages and allomorphs read as empty values where no package is present, and a value
// that is empty is left out of the reply: so the root answers neither, the others no
// allomorphs. The root's nameBinding is an OBJECT IDENTIFIER without content octets. A
// change of a system attribute is refused.
TEST_F(VxZuzGmi, SystemAndKernelGetTable) {
    struct Row {
        const char* cls;
        Name name;
        std::map<std::string, std::string> want;
    };
    const Row rows[] = {
        {kRootClass, {}, {{kObjectClass, oid_ber(TAG_CONT(0), kRootClass)}, {kNameBinding, "0600"}}},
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
    constexpr int kSystem = 1;
    std::map<std::string, std::string> first[std::size(rows)];
    for (int run = 0; run < 2; ++run) {
        start();
        for (size_t k = 0; k < std::size(rows); ++k) {
            const Row& r = rows[k];
            SCOPED_TRACE(std::string(r.cls) + " run " + std::to_string(run));
            Reply got = one(get_req(r.cls, r.name));
            ASSERT_EQ(type_text(got.type), T(MessType::GetRes)) << w.errors();
            if (got.attrs.count(kPackages)) got.attrs[kPackages] = sorted_set(got.attrs[kPackages]);
            std::map<std::string, std::string> want = r.want;
            for (auto& [id, value] : want)
                if (value == "*" && got.attrs.count(id)) value = got.attrs[id];
            EXPECT_EQ(got.attrs, want);
            if (run == 0) first[k] = got.attrs;
            else EXPECT_EQ(got.attrs, first[k]);
        }
    }
    // objectClass [0] primitive: the first octet 0x80.
    EXPECT_EQ(first[kSystem][kObjectClass].substr(0, 2), "80");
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
    EXPECT_EQ(after.attrs, first[kSystem]);

    // The packages of every fixed instance: whole identifiers of the packages with an
    // identifier that the instance has (the kernel's and the local object manager's own
    // packages have none); the root has none, so not packagesPackage either, and answers
    // without the attribute.
    const struct {
        const char* what;
        const char* cls;
        Name name;
        std::string want;
    } packages[] = {
        {"root", kRootClass, {}, "absent"},
        {"system", kSystemClass, sys_name(), set_of_oids({"2.9.3.2.4.14", "2.9.3.2.4.16"})},
        {"kernel", kKernelClass, kernel_name(), set_of_oids({"2.9.3.2.4.16"})},
        {"local object manager", "1.3.6.1.4.1.32473.2.2.2.1.3.10",
         {{kSystemId, "sys"}, {kSubsystemId, "VX-ZUZ"}, {kSubsystemId, "LocalObjectManager"}},
         set_of_oids({"2.9.3.2.4.16"})},
    };
    for (const auto& p : packages) {
        SCOPED_TRACE(p.what);
        Reply got = one(get_req(p.cls, p.name));
        ASSERT_EQ(type_text(got.type), T(MessType::GetRes)) << w.errors();
        EXPECT_EQ(got.attrs.count(kPackages) ? sorted_set(got.attrs[kPackages]) : "absent", p.want);
    }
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

// The naming attribute subsystemId or the binding subsystem-system of the X.723 metadata
// missing when the kernel or the local object manager is made (the test build takes the
// name out of the repository just before the step) stops start-up at that step: status
// 1, the step and the failed call named, never ready; no abort.
TEST_F(VxZuzGmi, MissingX723NamesStopTheBootstraps) {
    const struct {
        const char* hide;
        const char* step;
        const char* call;
    } rows[] = {
        {"subsystemId kernel", "vxKernel Bootstrap Instance",
         "Failed \"id_entry = OIDRepository::retrieve(GMI_DOC, \"subsystemId\")"},
        {"subsystem-system kernel", "vxKernel Bootstrap Instance",
         "Failed \"nb = NBRepository::retrieve(GMI_DOC, \"subsystem-system\")"},
        {"subsystemId lobjmgr", "vxFdn Bootstrap Instance", "Failed \"id_entry\""},
        {"subsystem-system lobjmgr", "vxFdn Bootstrap Instance", "Failed \"nb\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hide);
        std::ofstream(w.errors_path(), std::ios::trunc);
        Child lacking;
        ASSERT_TRUE(w.start(lacking, {}, current_user(), {std::string("VX_ZUZ_TEST_HIDE_X723=") + r.hide},
                            "vx_zuz_test"));
        EXPECT_EQ(status_of(lacking.wait_end(std::chrono::seconds(90))), 1) << w.errors();
        const std::string errors = w.errors();
        EXPECT_NE(errors.find(std::string("Initialization of '") + r.step + "' fails."), std::string::npos)
            << errors;
        EXPECT_NE(errors.find(r.call), std::string::npos) << errors;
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

// --- start-up, identities, the local object manager, the system GET on the wire ----------

// The start-up table of the object-class modules: (level, step) in the order they must
// run, each marked when its module is one of this server's platform classes (it must be
// there; the others' rows are checked for order when they are linked in).
struct TableRow {
    int level;
    const char* step;
    bool ours;
};
const TableRow kStartUpTable[] = {
    {4, "Registering VX-GMI GDMO", true},
    {4, "Root Init Metadata", true},
    {4, "System Init Metadata", true},
    {4, "Top Attribute Secty", true},
    {5, "Persistent MDR NameBindings", true},
    {6, "ZevodOdediv Done Inst", false},
    {6, "Root Init Impl", true},
    {6, "System Init Impl", true},
    {7, "vxKernel object", true},
    {7, "vxFdn object", true},
    {7, "vxPerf object", true},
    {7, "vxDomain object", true},
    {7, "vxUser object", true},
    {7, "Root Bootstrap Instance", true},
    {7, "System Bootstrap Instance", true},
    {8, "alarmsvc", false},
    {8, "vxApplicationDatabase object", true},
    {8, "vxKernel Bootstrap Instance", true},
    {8, "vxFdn Bootstrap Instance", true},
    {8, "Test object", true},
    {9, "annoreg", false},
    {9, "collection object", false},
    {9, "map object", false},
    {9, "varaz", false},
    {9, "pollRatereg", false},
    {9, "nc_mdef", false},
    {9, "nc_cond", false},
    {9, "minigreg", false},
    {9, "actionTemplatereg", false},
    {14, "VX Database Info Initialization", false},
    {15, "VX Database Object Initialization", false},
    {15, "shared obj Attribute Secty", false},
    {19, "Persistent MDR NameBindings", true},
};

using Step = std::pair<int, std::string>;

// "<level> <name>" lines.
std::vector<Step> steps_of(const std::string& text) {
    std::vector<Step> out;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        size_t blank = l.find(' ');
        if (blank == std::string::npos || blank == 0) continue;
        out.emplace_back(std::atoi(l.substr(0, blank).c_str()), l.substr(blank + 1));
    }
    return out;
}

// A real run's steps, kept to those of the table, are the table's rows in the table's
// order; every row of this server's own modules is there. The fixed instances carry their
// identities, type 181 with the numbers 1, 3, 5 and 6 (eight bytes, big-endian), in every
// run.
TEST_F(VxZuzGmi, StartUpFollowsTheTableAndFixedInstancesKeepTheirIdentities) {
    const std::map<std::string, std::string> want_puids = {
        {"root", "181 000000b500000001"},
        {"system", "181 000000b500000003"},
        {"kernel", "181 000000b500000005"},
        {"lobjmgr", "181 000000b500000006"}};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        start("", "vx_zuz_test");
        std::vector<Step> ran = steps_of(mistest::debug_command(w.zuz_debug, "zuztest steps"));
        ASSERT_GT(ran.size(), 20u);
        std::vector<Step> run_rows, table_rows;
        auto in_table = [](const Step& s) {
            for (const TableRow& r : kStartUpTable)
                if (r.level == s.first && s.second == r.step) return true;
            return false;
        };
        for (const Step& s : ran)
            if (in_table(s)) run_rows.push_back(s);
        for (const TableRow& r : kStartUpTable) {
            Step s{r.level, r.step};
            bool present = std::find(ran.begin(), ran.end(), s) != ran.end();
            if (present) table_rows.push_back(s);
            EXPECT_TRUE(present || !r.ours) << r.level << " " << r.step << " did not run";
        }
        EXPECT_EQ(run_rows, table_rows);

        std::map<std::string, std::string> puids;
        std::istringstream lines(mistest::debug_command(w.zuz_debug, "zuztest puids"));
        for (std::string l; std::getline(lines, l);)
            if (size_t blank = l.find(' '); blank != std::string::npos) puids[l.substr(0, blank)] = l.substr(blank + 1);
        EXPECT_EQ(puids, want_puids);
    }
}

const char* const kLObjMgrClass = "1.3.6.1.4.1.32473.2.2.2.1.3.10";
const char* const kComposeOc = "1.3.6.1.4.1.32473.2.2.2.1.9.60";
const char* const kComposePoc = "1.3.6.1.4.1.32473.2.2.2.1.9.61";
const char* const kComposeNb = "1.3.6.1.4.1.32473.2.2.2.1.9.62";

Name lobjmgr_name() {
    return {{kSystemId, "sys"}, {kSubsystemId, "VX-ZUZ"}, {kSubsystemId, "LocalObjectManager"}};
}

// The reply of a compose action: its code and text, or the reply's type when it is none.
struct Composed {
    std::string type;
    long code = -1;
    std::string text;
    int replies = 0;
};

Composed compose(unsigned short port, const char* action, const Asn1Value& arg) {
    ActionReq* a = cmistest::action_req(kLObjMgrClass, dn(lobjmgr_name()), action, arg);
    MessagePtr again(a->dup());
    cmistest::Exchange* x = cmistest::Manager::get().exchange(port, a, std::chrono::seconds(30));
    // A request that met the association of an earlier server (ended since) goes once more.
    if (x->type() == static_cast<int>(MessType::AssocReleased) || x->type() >= static_cast<int>(MessType::DestUnreach))
        x = cmistest::Manager::get().exchange(port, again.release(), std::chrono::seconds(30));
    Composed c;
    c.replies = static_cast<int>(x->messages.size());
    if (!x->last()) return c;
    c.type = type_text(x->type());
    if (x->type() != static_cast<int>(MessType::ActionRes)) return c;
    const Asn1Value& reply = static_cast<const ActionRes*>(x->last())->action_reply;
    Asn1Value code, text;
    DataUnit bytes;
    if (reply.tag() != TAG_SEQ || !reply.first_component(code) || !reply.next_component(code, text) ||
        code.tag() != TAG_ENUM || !code.decode_enum(c.code) || text.tag() != TAG_PRINTSTR || !text.decode_octets(bytes))
        return c;
    const unsigned char* p = bytes;
    c.text = p ? std::string(reinterpret_cast<const char*>(p), bytes.size()) : "";
    return c;
}

// The three actions of the local object manager over the server's CMIS port: one reply
// each, SEQUENCE {ENUMERATED, PrintableString}; what succeeds is done again at the next
// start (the class is there before any request: code 9). An argument that is no OBJECT
// IDENTIFIER is refused by the request engine against the action's syntax before the
// manager sees it.
TEST_F(VxZuzGmi, LocalObjectManagerActionsOverThePort) {
    // The classes and bindings only the repository server defines.
    const std::string load = mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(w.mdr.port) +
                             " -d 'VX Compose Test' " VX_ZUZ_COMPOSE_GDMO " >" + w.fx.dir.path +
                             "/load_compose.out 2>&1";
    ASSERT_EQ(std::system(load.c_str()), 0) << slurp(w.fx.dir.path + "/load_compose.out");
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    start();
    Asn1Value integer;
    integer.encode_int(TAG_INT, 5);
    auto oid = [](const char* dotted) { return oid_v(TAG_OID, dotted); };
    struct Case {
        const char* what;
        const char* action;
        Asn1Value arg;
        long code;         // -1: refused before the manager, as not of the argument's syntax
        const char* text;  // the whole text, or with '*' first a part of it
    };
    const Case first_run[] = {
        {"persistent class", kComposePoc, oid("1.2.3.13"), 0, ""},
        {"the same again", kComposePoc, oid("1.2.3.13"), 9, "No basic reason"},
        {"volatile class", kComposeOc, oid("1.2.3.4"), 0, ""},
        {"a class of the server", kComposeOc, oid(kDomainClass), 9, "No basic reason"},
        {"INTEGER", kComposeOc, integer, -1, ""},
        {"unknown class", kComposePoc, oid("1.2.3.98"), 8, "No basic reason"},
        {"not derived from top", kComposeOc, oid("1.2.3.11"), 1, "*Failed \"answer"},
        {"binding", kComposeNb, oid("1.2.3.21"), 0, ""},
        {"unknown binding", kComposeNb, oid("1.2.3.97"), 8, "No basic reason"},
        {"binding argument not an OID", kComposeNb, integer, -1, ""},
    };
    const Case second_run[] = {
        {"persistent class kept", kComposePoc, oid("1.2.3.13"), 9, "No basic reason"},
        {"volatile class kept", kComposeOc, oid("1.2.3.4"), 9, "No basic reason"},
        {"refused class not kept", kComposeOc, oid("1.2.3.11"), 1, "*Failed \"answer"},
        // Installed again at the start: a second installation is refused.
        {"binding kept", kComposeNb, oid("1.2.3.21"), 1, "*OAM rejects name binding"},
    };
    for (int run = 0; run < 2; ++run) {
        if (run == 1) start();
        for (const Case& c : run == 0 ? std::vector<Case>(std::begin(first_run), std::end(first_run))
                                      : std::vector<Case>(std::begin(second_run), std::end(second_run))) {
            SCOPED_TRACE(std::string(c.what) + " run " + std::to_string(run));
            Composed r = compose(w.zuz_port, c.action, c.arg);
            EXPECT_EQ(r.replies, 1);
            if (c.code < 0) {
                EXPECT_EQ(r.type, T(MessType::NoSuchActionArg));
                continue;
            }
            ASSERT_EQ(r.type, T(MessType::ActionRes)) << w.errors();
            EXPECT_EQ(r.code, c.code) << r.text;
            if (c.text[0] == '*')
                EXPECT_NE(r.text.find(c.text + 1), std::string::npos) << r.text;
            else
                EXPECT_EQ(r.text, c.text);
        }
    }
}

// Walks a decoded APDU: its kind, then every attribute of an attribute list as
// "ATTR <dotted id> <value BER hex>".
const char* const kAttrDriver = R"erl(
line(L) ->
  case catch cmip:decode('ROSEapdus', unhex(L)) of
    {ok, T} -> [io_lib:format("APDU ~s~n", [element(1, T)]) | walk(T)];
    E -> io_lib:format("DECFAIL ~0p~n", [E])
  end.
walk(M) when is_map(M) ->
  lists:append([case K of attributeList -> [attr(A) || A <- V]; _ -> walk(V) end
                || {K, V} <- maps:to_list(M)]);
walk(T) when is_tuple(T) -> walk(tuple_to_list(T));
walk(L) when is_list(L) -> lists:append([walk(X) || X <- L]);
walk(_) -> [].
attr(#{id := Id, value := {asn1_OPENTYPE, V}}) -> attr(#{id => Id, value => V});
attr(#{id := {globalForm, O}, value := V}) when is_binary(V) ->
  io_lib:format("ATTR ~s ~s~n", [string:join([integer_to_list(X) || X <- tuple_to_list(O)], "."), hex(V)]);
attr(A) -> io_lib:format("ATTR ? ~0p~n", [A]).
)erl";

bool on_path(const char* prog) {
    std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The system GET as it travels: on a connection of its own through a relay on loopback,
// captured by tshark there too (a capture filter on the server's port; the relay's copy
// where the machine captures nothing on loopback); the server's PDUs taken out of the
// bytes, their ROSE APDUs decoded by Erlang's ASN.1 compiler over the standard's CMIP
// modules; the get result carries the system's values.
TEST_F(VxZuzGmi, TheSystemGetDecodesElsewhere) {
    VX_REQUIRE(on_path("tshark") && on_path("erlc") && on_path("erl"), "tshark and Erlang (erlc, erl)");
    start();
    erltest::TempDir tmp("vx_zuz_wire_");
    ASSERT_FALSE(tmp.path.empty());
    const std::string pcap = (tmp.path / "get.pcap").string();
    Child capture;
    ASSERT_TRUE(capture.start({"/bin/sh", "-c",
                               "exec tshark -i lo -f 'tcp port " + std::to_string(w.zuz_port) + "' -w '" + pcap +
                                   "' 2>&1"},
                              {}, "Capturing on", (tmp.path / "tshark.err").string()))
        << slurp((tmp.path / "tshark.err").string());
    Relay relay(w.zuz_port);
    ASSERT_NE(relay.port, 0);
    std::vector<Reply> replies = exchange(relay.port, get_req(kSystemClass, sys_name()));
    ASSERT_FALSE(replies.empty());
    Reply got = replies.back();
    ASSERT_EQ(type_text(got.type), T(MessType::GetRes)) << w.errors();
    capture.stop(SIGINT);
    // A capture that holds nothing leaves no readable file: the fields are then empty.
    const std::string fields = (tmp.path / "fields.txt").string();
    (void)std::system(("tshark -r '" + pcap + "' -T fields -e tcp.srcport -e tcp.payload >'" + fields +
                       "' 2>/dev/null")
                          .c_str());
    // The server's bytes, in order; every user-data PDU ([5]) holds one ROSE APDU.
    std::string from_server;
    std::istringstream lines(slurp(fields));
    for (std::string l; std::getline(lines, l);) {
        std::istringstream f(l);
        std::string port, payload;
        if (!(f >> port >> payload) || port != std::to_string(w.zuz_port)) continue;
        payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
        from_server += unhex_text(payload);
    }
    if (from_server.empty()) {
        std::printf("no packets captured on loopback here: the relay's copy of the server's bytes\n");
        from_server = relay.from_server();
    } else {
        EXPECT_EQ(from_server, relay.from_server());
    }
    std::vector<std::string> apdus = erltest::rose_apdus(from_server);
    ASSERT_FALSE(apdus.empty()) << slurp(fields);

    erltest::copy_cmip_modules(tmp.path);
    {
        std::ofstream in(tmp.path / "in.txt");
        for (const std::string& a : apdus) in << a << "\n";
        std::ofstream(tmp.path / "terms.txt");
        std::ofstream(tmp.path / "rt.erl") << erltest::kRoundTripHead << kAttrDriver << erltest::kNoTerms;
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "see " << tmp.path / "erlc.log";
    std::map<std::string, std::string> attrs;
    std::string out = slurp((tmp.path / "out.txt").string());
    EXPECT_EQ(out.find("DECFAIL"), std::string::npos) << out;
    EXPECT_NE(out.find("APDU returnResult"), std::string::npos) << out;
    std::istringstream o(out);
    for (std::string l; std::getline(o, l);) {
        std::istringstream f(l);
        std::string kind, id, value;
        if (f >> kind >> id >> value && kind == "ATTR") attrs[id] = value;
    }
    std::map<std::string, std::string> want;
    for (const auto& [id, value] : got.attrs) want[id] = upper(value);
    EXPECT_EQ(attrs, want);
    // The system's own values, as the standard's codec read them.
    EXPECT_EQ(attrs[kSystemId], upper(text_ber("sys")));
    for (const char* state : {"2.9.3.2.7.35", "2.9.3.2.7.39", "2.9.3.2.7.31"}) EXPECT_EQ(attrs[state], "0A0101") << state;
    EXPECT_EQ(attrs[kSupportedFeatures], "3100");
    EXPECT_EQ(attrs[kObjectClass], upper(oid_ber(TAG_CONT(0), kSystemClass)));
}

// --- name bindings the repository server does not have ----------------------------------

// One NAME BINDING template of a GDMO text: where it stands, its registration as a dotted
// OID.
struct BindingTemplate {
    size_t begin = 0, end = 0;
    std::string oid;
};

// The NAME BINDING templates of `text`, in order: from the label's line ("<label> NAME
// BINDING" alone) to the ";" after the registration.
std::vector<BindingTemplate> binding_templates(const std::string& text) {
    std::vector<BindingTemplate> out;
    const std::string head = " NAME BINDING\n";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        size_t line = text.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        const std::string label = text.substr(line, at - line);
        if (label.empty() || label.find_first_of(" \t") != std::string::npos || label.rfind("--", 0) == 0) continue;
        size_t reg = text.find("REGISTERED AS", at), open = text.find('{', reg), close = text.find('}', open);
        size_t semi = text.find(';', close);
        if (reg == std::string::npos || open == std::string::npos || close == std::string::npos ||
            semi == std::string::npos)
            break;
        std::istringstream arcs(text.substr(open + 1, close - open - 1));
        std::string oid;
        for (std::string arc; arcs >> arc;) oid += (oid.empty() ? "" : ".") + arc;
        out.push_back({line, semi + 1, oid});
    }
    return out;
}

// The platform's documents, copied to `to` without the name bindings of `left_out`; each
// binding left out as a document file of its own ("--< GDMO.Document ... >--", the MODULE
// line, the template) in `to`/restore, by OID, with its document's name.
struct TrimmedDocuments {
    std::map<std::string, std::pair<std::string, std::string>> restore;  // OID -> (document, file)
    std::string why;
};
TrimmedDocuments documents_without(const std::string& to, const std::vector<std::string>& left_out) {
    TrimmedDocuments t;
    std::filesystem::create_directories(to + "/restore");
    for (const auto& e : std::filesystem::directory_iterator(VX_ZUZ_MDR_DOCUMENTS)) {
        std::string text = slurp(e.path().string());
        if (e.path().extension() == ".gdmo") {
            size_t m = text.find("\nMODULE \"");
            std::string document = m == std::string::npos ? "" : text.substr(m + 9, text.find('"', m + 9) - m - 9);
            std::vector<BindingTemplate> all = binding_templates(text);
            for (auto b = all.rbegin(); b != all.rend(); ++b) {
                if (std::find(left_out.begin(), left_out.end(), b->oid) == left_out.end()) continue;
                const std::string file = to + "/restore/" + b->oid + ".gdmo";
                std::ofstream(file) << "--< GDMO.Document \"" << document << "\" >--\nMODULE \"" << document
                                    << "\"\n\n"
                                    << text.substr(b->begin, b->end - b->begin) << "\n";
                t.restore[b->oid] = {document, file};
                text.erase(b->begin, b->end - b->begin);
            }
        }
        std::ofstream(to + "/" + e.path().filename().string()) << text;
    }
    for (const std::string& oid : left_out)
        if (!t.restore.count(oid)) t.why += "no name binding " + oid + " in the documents\n";
    return t;
}

// Start-up against a repository server without the name bindings of the rows: each row
// starts the server once, sees where it stops (or that it goes on), then gives the
// repository server that row's binding back, so the next row's binding is the first one
// missing. The rows follow the start-up order. A module's binding that the repository
// cannot supply stops start-up at its step, with the step and the binding named, status 1
// and never ready; the map class's bindings do not: the server starts without them and
// creates no map where the binding is missing.
TEST_F(VxZuzGmi, MissingBindingsStopStartUpWhereTheModulesSay) {
    const char* const kMapClass = "1.3.6.1.4.1.32473.2.2.2.5.3.1";
    const char* const kMapId = "1.3.6.1.4.1.32473.2.2.2.59.7.1";
    struct Row {
        const char* binding;
        const char* step;     // the step that stops start-up; null: start-up goes on
        const char* message;  // a further line, or part of one, the server prints
    };
    const Row rows[] = {
        {"1.3.6.1.4.1.32473.2.2.2.1.6.9", "vxPerf object", "vxPerfTestBase_vxPerfTestBase"},
        // The binding below a domain is there: the one below the root stops start-up.
        {"1.3.6.1.4.1.32473.2.2.2.1.6.5", "vxDomain object", "1.3.6.1.4.1.32473.2.2.2.1.6.5"},
        {"1.3.6.1.4.1.32473.2.2.2.1.6.6", "vxUser object", "1.3.6.1.4.1.32473.2.2.2.1.6.6"},
        // Looked up, not installed: its absence stops start-up all the same.
        {"1.3.6.1.4.1.32473.2.2.2.1.6.2", "vxApplicationDatabase object", "1.3.6.1.4.1.32473.2.2.2.1.6.2"},
        {"1.2.124.360501.4.110", "Test object", "1.2.124.360501.4.110"},
        // The binding below databases is there: the one below users stops start-up.
        {"1.3.6.1.4.1.32473.2.2.2.2.6.3", "collection object", "Couldn't initialize collection object class"},
        // Later than the map's step, which goes on without its bindings.
        {"1.3.6.1.4.1.32473.2.2.2.201.6.2", "shared obj Attribute Secty",
         "Failed to initialize sharedobj object class: InvalidX: Failed \"r = NBRepository::retrieve( "
         "Oid(OID_NB_sharedobj))"},
        {"1.3.6.1.4.1.32473.2.2.2.5.6.1", nullptr, nullptr},
        {"1.3.6.1.4.1.32473.2.2.2.5.6.2", nullptr, nullptr},
    };
    mistest::TempDir docs;
    std::vector<std::string> left_out;
    for (const Row& r : rows) left_out.push_back(r.binding);
    TrimmedDocuments trimmed = documents_without(docs.path, left_out);
    ASSERT_EQ(trimmed.why, "");
    // A world of its own: the server finds the repository server through the stand-in.
    ZuzWorld lacking({}, docs.path, true);
    ASSERT_TRUE(lacking.ok) << lacking.why;
    const std::string load = mistest::bin("vx_mdr_load") + " -to 127.0.0.1:" + std::to_string(lacking.mdr.port);
    // A map below an application database below the system, and one below that map.
    const Name db = {{kSystemId, "sys"}, {kAppType, "maps"}};
    const Name map = {{kSystemId, "sys"}, {kAppType, "maps"}, {kMapId, "m"}};
    const Name inner = {{kSystemId, "sys"}, {kAppType, "maps"}, {kMapId, "m"}, {kMapId, "n"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.binding);
        std::ofstream(lacking.errors_path(), std::ios::trunc);
        lacking.write_config(lacking.mis_port);
        Child zuz;
        ASSERT_TRUE(lacking.start(zuz, {}, current_user()));
        if (r.step) {
            EXPECT_EQ(status_of(zuz.wait_end(std::chrono::seconds(90))), 1) << lacking.errors();
            EXPECT_NE(lacking.errors().find(std::string("Initialization of '") + r.step + "' fails."),
                      std::string::npos)
                << lacking.errors();
            EXPECT_NE(lacking.errors().find(r.message), std::string::npos) << lacking.errors();
            EXPECT_TRUE(exists(lacking.marker));
        } else {
            ASSERT_TRUE(lacking.ready(zuz)) << lacking.not_ready(zuz);
            EXPECT_EQ(lacking.errors().find("fails."), std::string::npos) << lacking.errors();
            // A request that meets the association of the server before is sent once more.
            auto ask = [&](Message* request) {
                MessagePtr again(request->dup());
                std::vector<Reply> r = exchange(lacking.zuz_port, request);
                if (!r.empty() && (r.back().type == static_cast<int>(MessType::AssocReleased) ||
                                   r.back().type >= static_cast<int>(MessType::DestUnreach)))
                    r = exchange(lacking.zuz_port, again.release());
                return r;
            };
            std::vector<Reply> made = ask(create_req(kAppDbClass, db, {}));
            ASSERT_FALSE(made.empty());
            EXPECT_TRUE(type_text(made.back().type) == T(MessType::CreateRes) ||
                        type_text(made.back().type) == T(MessType::DuplicateOI))
                << type_text(made.back().type);
            // Without the binding below databases no map is made; without the one below
            // maps, the map below the database is, and none below it.
            const bool below_db = std::string(r.binding) != "1.3.6.1.4.1.32473.2.2.2.5.6.1";
            made = ask(create_req(kMapClass, map, {}));
            ASSERT_FALSE(made.empty());
            EXPECT_EQ(type_text(made.back().type) == T(MessType::CreateRes), below_db) << type_text(made.back().type);
            made = ask(create_req(kMapClass, inner, {}));
            ASSERT_FALSE(made.empty());
            EXPECT_NE(type_text(made.back().type), T(MessType::CreateRes));
            zuz.stop(SIGTERM);
        }
        const auto& [document, file] = trimmed.restore[r.binding];
        const std::string cmd = load + " -d '" + document + "' " + file + " >" + docs.path + "/restore.out 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(docs.path + "/restore.out");
    }
}

// The application database's binding below users is looked up at start-up but not
// installed: a database below a user is refused until the local object manager installs
// the binding, and after that, in this run and the next (the binding is installed again
// at the start), it is made and found.
TEST_F(VxZuzGmi, DatabaseBelowAUserOnceItsBindingIsInstalled) {
    const char* const kAppDbBelowUser = "1.3.6.1.4.1.32473.2.2.2.1.6.2";
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    start();
    const Name user = {{kDomainId, "d1"}, {kUserId, "u1"}};
    const Name below_user = {{kDomainId, "d1"}, {kUserId, "u1"}, {kAppType, "appU"}};
    ASSERT_EQ(type_text(one(create_req(kDomainClass, {{kDomainId, "d1"}}, {{kDomainTitle, "d"}})).type), T(MessType::CreateRes));
    ASSERT_EQ(type_text(one(create_req(kUserClass, user, {})).type), T(MessType::CreateRes));
    EXPECT_NE(type_text(one(create_req(kAppDbClass, below_user, {})).type), T(MessType::CreateRes));
    EXPECT_NE(type_text(one(get_req(kAppDbClass, below_user)).type), T(MessType::GetRes));

    Composed c = compose(w.zuz_port, kComposeNb, oid_v(TAG_OID, kAppDbBelowUser));
    ASSERT_EQ(c.type, T(MessType::ActionRes)) << w.errors();
    EXPECT_EQ(c.code, 0) << c.text;
    Reply made = one(create_req(kAppDbClass, below_user, {}));
    EXPECT_EQ(type_text(made.type), T(MessType::CreateRes)) << w.errors();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run == 1) start();
        Reply got = one(get_req(kAppDbClass, below_user));
        ASSERT_EQ(type_text(got.type), T(MessType::GetRes)) << w.errors();
        EXPECT_EQ(got.attrs[kNameBinding], oid_ber(TAG_OID, kAppDbBelowUser));
        EXPECT_EQ(got.attrs[kAppType], text_ber("appU"));
    }
    EXPECT_EQ(type_text(one(create_req(kAppDbClass, {{kDomainId, "d1"}, {kUserId, "u1"}, {kAppType, "second"}}, {}))
                            .type),
              T(MessType::CreateRes));
    zuz.stop(SIGTERM);
    std::filesystem::remove_all(w.runtime + "/data/DBM");
}

// The system GET put on a full OSI stack and read by tshark's own CMIP dissector: the
// request and its result are CMIP there, every attribute of the reply is named as X.721
// names it (the platform's own by their identifiers) and shows the value the server sent.
TEST_F(VxZuzGmi, TheSystemGetDissectsInTshark) {
    VX_REQUIRE(wiretest::have_tshark(), "tshark");
    start();
    erltest::TempDir tmp("vx_zuz_dissect_");
    ASSERT_FALSE(tmp.path.empty());
    Relay relay(w.zuz_port);
    ASSERT_NE(relay.port, 0);
    std::vector<Reply> replies = exchange(relay.port, get_req(kSystemClass, sys_name()));
    ASSERT_FALSE(replies.empty());
    const Reply got = replies.back();
    ASSERT_EQ(type_text(got.type), T(MessType::GetRes)) << w.errors();
    const std::vector<wiretest::Apdu> apdus = relay.apdus();
    ASSERT_EQ(apdus.size(), 2u);
    const std::string pcap = (tmp.path / "get.pcap").string();
    ASSERT_TRUE(wiretest::write_osi_pcap(pcap, apdus));
    const std::string summary = wiretest::tshark(pcap, "");
    EXPECT_NE(summary.find("CMIP"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Invoke m_Get"), std::string::npos) << summary;
    EXPECT_NE(summary.find("ReturnResult m_Get"), std::string::npos) << summary;
    const std::string text = wiretest::tshark(pcap, "-V");
    auto dotted = [](const std::string& value_hex) {
        const std::string b = unhex_text(value_hex);
        Asn1Value v(DataUnit(static_cast<unsigned long>(b.size()), reinterpret_cast<const unsigned char*>(b.data()))
                        .copy());
        Oid o;
        char out[256] = "?";
        if (v.decode_oid(o)) o.format(out, sizeof out);
        return std::string(out);
    };
    // The X.721 name of each attribute the system answers with, and what its value shows.
    const std::map<std::string, std::pair<std::string, std::vector<std::string>>> x721 = {
        {kSystemId, {"systemId", {"name: sys"}}},
        {kSystemTitle, {"systemTitle", {"oid: " + dotted(got.attrs.count(kSystemTitle) ? got.attrs.at(kSystemTitle) : "") + " "}}},
        {"2.9.3.2.7.31", {"administrativeState", {"AdministrativeState: unlocked (1)"}}},
        {"2.9.3.2.7.35", {"operationalState", {"OperationalState: enabled (1)"}}},
        {"2.9.3.2.7.39", {"usageState", {"UsageState: active (1)"}}},
        {kNameBinding, {"nameBinding", {"NameBinding: " + dotted(got.attrs.count(kNameBinding) ? got.attrs.at(kNameBinding) : "") + " "}}},
        {kObjectClass, {"objectClass", {"globalForm: " + std::string(kSystemClass) + " "}}},
        {kPackages, {"packages", {"Packages: 2 items", "Packages item: 2.9.3.2.4.14 ", "Packages item: 2.9.3.2.4.16 "}}},
        {kSupportedFeatures, {"supportedFeatures", {"SupportedFeatures: 0 items"}}},
    };
    std::map<std::string, wiretest::ShownAttribute> shown;
    for (const wiretest::ShownAttribute& a : wiretest::shown_attributes(text))
        if (a.frame == 5) shown[a.id] = a;  // the reply, after the connection's three packets and the request
    ASSERT_GE(got.attrs.size(), 9u);
    ASSERT_EQ(shown.size(), got.attrs.size()) << text;
    for (const auto& [id, value] : got.attrs) {
        SCOPED_TRACE(id);
        ASSERT_EQ(shown.count(id), 1u) << text;
        const wiretest::ShownAttribute& a = shown[id];
        auto it = x721.find(id);
        if (it == x721.end()) {
            // Not X.721's: tshark shows the identifier alone, and the value's bytes.
            EXPECT_EQ(a.name, "");
            EXPECT_FALSE(a.value.empty());
            continue;
        }
        EXPECT_EQ(a.name, it->second.first);
        for (const std::string& part : it->second.second)
            EXPECT_NE(a.value_text().find(part), std::string::npos) << part << "\n" << a.value_text();
    }
}

}  // namespace
