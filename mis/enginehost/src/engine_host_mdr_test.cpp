// The engine host as the object server: logged in through the management information
// server stand-in (a real vx_login beside it) and linked to a real vx_mdr loaded with
// X.721, it starts without X.721's log class and gives only the class's implementation
// (in-memory secretaries); the class's definition and its name binding come from the
// repository server. A manager then creates a log below the system through the host's
// CMIS port, reads it and deletes it.
#include <gtest/gtest.h>

#include <string>

#include "host_process.h"
#include "mdr_x721_linked.h"

namespace {

using hosttest::Manager;

const char* const kLogClass = "2.9.3.2.3.6";
const char* const kLogId = "2.9.3.2.7.2";
const char* const kAdministrativeState = "2.9.3.2.7.31";
const char* const kOperationalState = "2.9.3.2.7.35";
const char* const kLogFullAction = "2.9.3.2.7.58";

// logId: SimpleNameType number.
Asn1Value log_dn(long id) {
    Asn1Value dn = hosttest::host_dn({});
    Asn1Value ava, attr, v;
    attr.encode_oid(TAG_OID, Oid(kLogId));
    v.encode_int(TAG_INT, id);
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(attr);
    ava.add_component(v);
    dn.add_component(OamTree::rdn({ava}));
    return dn;
}

// {[0] id, ENUMERATED value}
Asn1Value state(const char* id, long value) {
    Asn1Value a, v;
    v.encode_enum(TAG_ENUM, value);
    a.start_construct(TAG_SEQ, 0);
    a.add_component(hosttest::oid_value(TAG_CONT(0), id));
    a.add_component(v);
    return a;
}

// With the states the log's mandatory packages have no default for (administrative
// unlocked, operational enabled, log full action halt), or without them.
Message* create(long id, bool states) {
    auto* c = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    c->mode = CONFIRMED;
    c->oc = hosttest::oid_value(TAG_CONT(0), kLogClass);
    c->oi = log_dn(id);
    if (states) {
        c->attr_list.start_construct(TAG_CONT(7), 0);
        c->attr_list.add_component(state(kAdministrativeState, 1));
        c->attr_list.add_component(state(kOperationalState, 1));
        c->attr_list.add_component(state(kLogFullAction, 1));
    }
    return c;
}

Message* get(long id) {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    g->mode = CONFIRMED;
    g->oc = hosttest::oid_value(TAG_CONT(0), kLogClass);
    g->oi = log_dn(id);
    return g;
}

Message* remove(long id) {
    auto* d = static_cast<DeleteReq*>(Message::new_message(MessType::DeleteReq));
    d->mode = CONFIRMED;
    d->oc = hosttest::oid_value(TAG_CONT(0), kLogClass);
    d->oi = log_dn(id);
    return d;
}

TEST(EngineHostMdr, AManagerCreatesALogWhoseClassTheRepositoryServerGives) {
    mdrx721::LinkedServers servers(VX_TEST_BIN_DIR, VX_MDR_ASN1, VX_TEST_STANDARDS);
    ASSERT_TRUE(servers.ok) << servers.why;
    setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
    setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    setenv("VX_MDR_REQUEST_TIMEOUT", "20", 1);
    hosttest::HostProcess host;
    bool started = host.start(VX_TEST_BIN_DIR "/vx_engine_host", {"-mis", servers.mis_address()});
    unsetenv("VX_MDR_REQUEST_TIMEOUT");
    ASSERT_TRUE(started) << "the engine host did not start linked to the repository server";
    ASSERT_TRUE(Manager::get().ok()) << "no CMIS port for the manager";
    struct Step {
        const char* what;
        Message* request;
        std::string want;
    } steps[] = {
        // The mandatory attributes without default, as logPackage has them.
        {"create without the states", create(7, false),
         "missing_attribute_value 2.9.3.2.7.31 2.9.3.2.7.35 2.9.3.2.7.58"},
        // logId, the states and discriminatorConstruct with its default (enumerations
        // print as "?").
        {"create", create(7, true),
         "create response sys/7 2.9.3.2.7.2=7 2.9.3.2.7.31=? 2.9.3.2.7.35=? 2.9.3.2.7.56=? 2.9.3.2.7.58=?"},
        {"read", get(7),
         "get response sys/7 2.9.3.2.7.2=7 2.9.3.2.7.31=? 2.9.3.2.7.35=? 2.9.3.2.7.56=? 2.9.3.2.7.58=?"},
        {"delete", remove(7), "delete response sys/7"},
        {"gone", get(7), "no_such_obj_instance sys/7"},
    };
    for (Step& s : steps) {
        SCOPED_TRACE(s.what);
        Manager::Exchange x = Manager::get().exchange(host.address(), s.request);
        EXPECT_TRUE(x.final_seen);
        EXPECT_TRUE(x.ids_match);
        EXPECT_EQ(hosttest::joined(x.replies), s.want);
    }
}

}  // namespace
