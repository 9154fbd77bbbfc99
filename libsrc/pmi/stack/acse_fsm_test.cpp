// The ACSE state table, driven through the presentation-service user with a provider
// that records the requests it is given.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acse_internal.h"
#include "lpp_internal.h"
#include "stack_test_support.h"

using namespace stacktest;

namespace {

// The lightweight provider's list handling, with requests that only record.
class FakeProvider : public Lpp_P_Connection {
  public:
    // Context 3 matches the default of NL_A_Association::acse_ctx, so a delivered APDU counts as
    // arriving in the ACSE context until a test changes received_ctx.
    FakeProvider(P_SAP* s, ConnectionCommon* c) : Lpp_P_Connection(s, c) { received_ctx = 3; }
    int p_connect_req(const DataUnit&, const DataUnit&, Asn1Value&, const Asn1Value&, s_qos&,
                      unsigned long, P_Mode, unsigned short, long, bool, bool, bool, s_conn_id&,
                      Asn1Value& ud) override {
        // This request returns an int where the others return bool: acceptance gives the non-zero
        // 7, refusal gives 0.
        return note("connect_req", ud) ? 7 : 0;
    }
    bool p_connect_res(const DataUnit&, Asn1Value&, P_Result&, s_qos&, unsigned long,
                       unsigned short, long, bool, bool, s_conn_id&, Asn1Value& ud,
                       int reject) override {
        // A refusing response is logged under a name of its own, so the log alone tells it from an
        // accepting one.
        return note(reject ? "connect_res:reject" : "connect_res", ud);
    }
    bool p_release_req(Asn1Value& ud) override { return note("release_req", ud); }
    bool p_release_res(P_ReleaseResult, Asn1Value& ud) override { return note("release_res", ud); }
    bool p_u_abort_req(Asn1Value& ud) override { return note("u_abort", ud); }
    bool p_data_req(Asn1Value& ud) override { return note("data_req", ud); }

    // Common end of the overridden requests: it logs the name, keeps the user data and answers
    // with accept. A request is logged even when it is then refused.
    bool note(const char* what, const Asn1Value& ud) {
        log.push_back(what);
        last = ud;
        return accept;
    }
    std::vector<std::string> log;
    // User data of the latest request. The next request overwrites it, so decode it before causing
    // another.
    Asn1Value last;
    bool accept = true;
};

// The factory signature returns a plain P_Connection*, so make_fake leaves the typed pointer here
// for Env to collect. The next connection made overwrites it.
FakeProvider* last_fake;
P_Connection* make_fake(P_SAP* s, ConnectionCommon* c) {
    return last_fake = new FakeProvider(s, c);
}

// An empty vector gives an empty string, which is how a row of the table says that nothing was
// recorded.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

// The size comes from the string and not from a terminator, because the APDUs below contain zero
// octets.
Asn1Value apdu(const std::string& s) {
    DataUnit du(static_cast<unsigned long>(s.size()),
                reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
    return Asn1Value(du);
}

// The explicit count of 8 keeps the zero octets, at which a plain C string would end. The
// enclosing APDUs count these 8 octets in their own length octets, so a change of size here must
// be carried into each of them.
const std::string kAcn("\xa1\x06\x06\x04\x51\x00\x00\x02", 8);
const std::string kAarq = std::string("\x60\x08", 2) + kAcn;
// Length 0x14 is 20: the 8 octets of kAcn and the 12 of the result and its diagnostic.
const std::string kAareAcc = std::string("\x61\x14", 2) + kAcn +
                             std::string("\xa2\x03\x02\x01\x00\xa3\x05\xa1\x03\x02\x01\x00", 12);
// Differs from kAareAcc in two values: result 1, and wire diagnostic 0x0a (10), which is indicated
// to the user as internal diagnostic 11.
const std::string kAareRej = std::string("\x61\x14", 2) + kAcn +
                             std::string("\xa2\x03\x02\x01\x01\xa3\x05\xa1\x03\x02\x01\x0a", 12);
const std::string kRlrq("\x62\x03\x80\x01\x00", 5);
const std::string kRlre("\x63\x00", 2);
// Same body as kRlrq under a different tag, so delivering kRlrq as an abort tests that the APDU
// kind is checked.
const std::string kAbrt("\x64\x03\x80\x01\x00", 5);

// One association with its three parts in reach: the recording user above, the machine in the
// middle and the fake provider below. The tests release the user themselves; the destructor just
// puts the factory back.
struct Env {
    Env() : sap(DataUnit(const_cast<char*>("fsm"))) {
        saved = new_lower_pconn[2];
        // The fake factory has to be in place before new_connection, which is what builds the
        // lower half and thereby sets last_fake.
        new_lower_pconn[2] = make_fake;
        nl_acse_init();
        user = static_cast<User*>(sap.new_connection(1, nullptr));
        nl = static_cast<NL_A_Association*>(user->peer);
        fake = last_fake;
        user->echo = false;
    }
    ~Env() { new_lower_pconn[2] = saved; }
    Sap sap;
    P_LowerFactory saved;
    User* user;
    NL_A_Association* nl;
    FakeProvider* fake;
};

// A minimal request: one user context with identifier 1, and empty or zero values for nearly
// everything else. The caller gets the bool; the result written to fd is dropped.
bool associate(User* u) {
    Asn1Value ctx, acn, none, dflt;
    u->init_context_def_list(ctx);
    u->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
    acn.encode_oidstr(reinterpret_cast<const unsigned char*>("2.9.0.0.2"), TAG_OID);
    DataUnit calling, called(const_cast<char*>("x"));
    s_qos q;
    s_conn_id cid;
    int fd = 0;
    return u->a_associate_req(acn, none, none, 0, 0, none, none, 0, 0, 0, none, calling, called,
                              ctx, dflt, q, 0, 2, 2, 0, false, false, false, cid, fd);
}

TEST(AcseStateTable, EventsInEachState) {
    // One transition of the table. The from and to numbers are AcseState values.
    struct Case {
        const char* name;
        int from;
        std::function<bool(Env&)> event;
        bool result;
        int to;
        const char* provider;  // requests the provider saw
        const char* user;      // indications the user saw
    };
    s_qos q;
    s_conn_id cid;
    Asn1Value none;
    // Delivers an AARE in a connect confirmation, entering through the presentation user as a real
    // provider would. The last argument is the connect result, which rows vary independently of
    // the result inside the APDU.
    auto cnf = [&](Env& e, const std::string& a, long cr) {
        Asn1Value ud = apdu(a), res;
        return e.nl->pconn->p_connect_cnf(DataUnit(), res, 0, q, 0, 2, 0, false, false, cid, ud,
                                          cr);
    };
    // Delivers any APDU by any of three indications, so a row can pair an APDU with the wrong one.
    auto via = [&](Env& e, const std::string& a, int which) {
        Asn1Value ud = apdu(a);
        switch (which) {
            case 0:
                return e.nl->pconn->p_release_ind(ud);
            case 1:
                return e.nl->pconn->p_release_cnf(0, ud);
            default:
                return e.nl->pconn->p_u_abort_ind(ud);
        }
    };
    // Reading a row: "release request" starts in 5 (associated), must return true, end in 3
    // (awaiting_rlre), show release_req to the provider and indicate nothing to the user.
    const Case cases[] = {
        {"associate request", 0, [](Env& e) { return associate(e.user); }, true, 1, "connect_req",
         ""},
        {"associate request twice", 1, [](Env& e) { return associate(e.user); }, false, 1, "", ""},
        {"AARQ", 0,
         [&](Env& e) {
             Asn1Value l, r;
             return e.nl->recv_aarq(apdu(kAarq), DataUnit(), DataUnit(), l, r, none, q, 0, 2, 2, 0,
                                    false, false, false, cid);
         },
         true, 5, "connect_res", "ind"},  // the recording user accepts at once
        {"AARE accepted", 1, [&](Env& e) { return cnf(e, kAareAcc, 0); }, true, 5, "", "cnf:0/0/0"},
        {"AARE refused, diagnostic 11", 1, [&](Env& e) { return cnf(e, kAareRej, 1); }, true, 0, "",
         "cnf:1/0/11"},
        {"AARE accepted on a refused connection", 1, [&](Env& e) { return cnf(e, kAareAcc, 1); },
         false, 0, "u_abort", "abort:1"},
        {"provider could not connect", 1, [&](Env& e) { return cnf(e, "", 2); }, true, 1, "",
         "cnf:1/2/0"},
        {"AARE when idle", 0, [&](Env& e) { return cnf(e, kAareAcc, 0); }, false, 0, "u_abort", ""},
        {"release request", 5, [](Env& e) { return e.user->a_release_req(-1, Asn1Value()); }, true,
         3, "release_req", ""},
        {"release request when idle", 0,
         [](Env& e) { return e.user->a_release_req(0, Asn1Value()); }, false, 0, "", ""},
        {"RLRQ", 5, [&](Env& e) { return via(e, kRlrq, 0); }, true, 0, "release_res", "rel_ind:0"},
        {"RLRQ while awaiting AARE", 1, [&](Env& e) { return via(e, kRlrq, 0); }, false, 0,
         "u_abort", "abort:1"},
        {"RLRE", 3, [&](Env& e) { return via(e, kRlre, 1); }, true, 3, "", "rel_cnf:-1/0"},
        {"RLRE when associated", 5, [&](Env& e) { return via(e, kRlre, 1); }, false, 0, "u_abort",
         "abort:1"},
        {"release response", 4, [](Env& e) { return e.user->a_release_res(0, Asn1Value(), 0); },
         true, 0, "release_res", ""},
        {"abort request", 5, [](Env& e) { return e.user->a_abort_req(Asn1Value()); }, true, 0,
         "u_abort", ""},
        {"abort request when idle", 0, [](Env& e) { return e.user->a_abort_req(Asn1Value()); },
         false, 0, "", ""},
        {"ABRT", 5, [&](Env& e) { return via(e, kAbrt, 2); }, true, 5, "", "abort:0"},
        {"P-U-ABORT without data", 5,
         [&](Env& e) {
             // An abort with no APDU at all is still a valid user abort and is indicated with
             // source 0, as kAbrt is.
             Asn1Value empty;
             return e.nl->pconn->p_u_abort_ind(empty);
         },
         true, 5, "", "abort:0"},
        {"ABRT that is not one", 5, [&](Env& e) { return via(e, kRlrq, 2); }, false, 0, "u_abort",
         "abort:1"},
        {"ACSE APDU in the user's context", 5,
         [&](Env& e) {
             // The same RLRQ is accepted in context 3; in the user's context 1 it must cause a
             // provider abort.
             e.fake->received_ctx = 1;
             return via(e, kRlrq, 0);
         },
         false, 0, "u_abort", "abort:1"},
        {"data when associated", 5,
         [](Env& e) {
             Asn1Value v;
             v.encode_int(TAG_INT, 1);
             return e.user->p_data_req(v);
         },
         true, 5, "data_req", ""},
        {"data while the release is indicated", 4,
         [](Env& e) {
             // In state 4 the peer has asked for release but the user has not answered yet, so its
             // data must still go out.
             Asn1Value v;
             v.encode_int(TAG_INT, 1);
             return e.user->p_data_req(v);
         },
         true, 4, "data_req", ""},
        {"data when idle", 0,
         [](Env& e) {
             Asn1Value v;
             v.encode_int(TAG_INT, 1);
             return e.user->p_data_req(v);
         },
         false, 0, "", ""},
    };
    for (const auto& c : cases) {
        Env e;
        ASSERT_TRUE(e.user && e.nl && e.fake && e.nl->pconn) << c.name;
        // The state is forced, not reached by earlier events, so each row tests its own transition
        // and leaves no entries from a set-up phase in the logs.
        e.nl->state = static_cast<AcseState>(c.from);
        bool r = c.event(e);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(static_cast<int>(e.nl->state), c.to) << c.name;
        EXPECT_EQ(joined(e.fake->log), c.provider) << c.name;
        {
            // The user's mutex guards its events. The inner block ends before the release below,
            // so the mutex is not held while the user is released.
            std::lock_guard<std::mutex> l(e.user->m);
            EXPECT_EQ(joined(e.user->events), c.user) << c.name;
        }
        // Declared after the Env, so the stack lock is dropped before the Env is destroyed.
        VXMutexLock l(stack_lock());
        e.sap.release(e.user);
    }
}

// A peer offering versions 1 and 2: the response and an abort name the provider.
TEST(AcseStateTable, NoCommonVersionMakesTheProviderTheSource) {
    Env e;
    s_qos q;
    s_conn_id cid;
    Asn1Value l, r, none;
    // Length 0x0c is 12: four octets of protocol-version and the 8 of kAcn. In the version field
    // 06 is the count of unused bits and c0 sets the first two bits, versions 1 and 2.
    const std::string aarq12 = std::string("\x60\x0c\x80\x02\x06\xc0", 6) + kAcn;
    e.user->events.clear();
    e.nl->recv_aarq(apdu(aarq12), DataUnit(), DataUnit(), l, r, none, q, 0, 2, 2, 0, false, false,
                    false, cid);
    ASSERT_EQ(e.nl->state, AcseState::associated);  // the recording user accepted at once
    AcseApdu sent;
    // Kind 1 is an AARE, taken from the user data of the connect response.
    ASSERT_TRUE(acse_decode(e.fake->last, 1, sent));
    EXPECT_EQ(sent.source, 1);
    e.nl->state = AcseState::associated;
    ASSERT_TRUE(e.user->a_abort_req(Asn1Value()));
    // The abort request has replaced the recorded user data, so this decodes an ABRT (kind 4). Its
    // source shows that what was decided on the AARQ still applies later in the association.
    ASSERT_TRUE(acse_decode(e.fake->last, 4, sent));
    EXPECT_EQ(sent.source, 1);
    e.sap.release(e.user);
}

}  // namespace
