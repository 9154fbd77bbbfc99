// The tests' server of applications: a scripted ACSE user on the stack's own listening
// SAP that answers an association request as told (acceptance, refusals, an echo as a
// CMIS port gives, silence, abort) and keeps what it was sent; and the fixture that
// starts it with the process's own login daemon (an application named "vx_login" on its
// own host needs no password).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pmi/Acse.h"
#include "pmi/AiClient.h"
#include "pmi/AiEnvelope.h"
#include "pmi/Cmip.h"
#include "pmi/LoginServer.h"
#include "pmi/PAddr.h"
#include "pmi/Presentation.h"
#include "stack_test_support.h"

namespace aitest {

using stacktest::bytes_of;
using stacktest::dispatch_until;
using stacktest::User;

enum class Answer { accept, echo, refuse, refuse_transient, refuse_plain, silent, abort };

// The server: answers the association as told and keeps what it was sent.
class Server : public User {
  public:
    using User::User;
    bool a_associate_ind(const Asn1Value& acn, const Asn1Value&, const Asn1Value&, long, long,
                         const Asn1Value&, const Asn1Value&, long, long, unsigned long,
                         const Asn1Value& ui, const DataUnit&, const DataUnit&, Asn1Value&,
                         Asn1Value& ctx_res, const Asn1Value&, s_qos& qos, unsigned long, P_Mode,
                         unsigned short, long, bool, bool, bool, s_conn_id& cid) override {
        note("ind");
        last_ui = bytes_of(ui);
        Asn1Value reply = ui, none;
        int result = 0;
        switch (answer) {
            case Answer::accept:
                ai_make_accept_ui(reply, AiAccept{7, "/systemId=name:\"hostA\"", std::nullopt});
                break;
            case Answer::echo:
                break;
            case Answer::refuse:
                ai_make_refuse_ui(reply, AiRefuse{refuse_code, refuse_text});
                result = 1;
                break;
            case Answer::refuse_transient:
                ai_make_refuse_ui(reply, AiRefuse{15, std::nullopt});
                result = 2;
                break;
            case Answer::refuse_plain:
                result = 1;
                break;
            case Answer::silent:
                return true;
            case Answer::abort:
                return a_abort_req(none);
        }
        return a_associate_res(acn, none, none, 0, 0, 0, reply, result, result ? 1 : 0,
                               DataUnit(), ctx_res, 0, qos, 0, 2, 0, false, false, cid);
    }
    // Sends one message to the client.
    bool send(Message* m, long invoke) {
        Asn1Value apdu, ud;
        Message* complaint = nullptr;
        if (!CmipEncode(invoke, m, apdu, complaint)) return false;
        return init_user_data(ud) && add_user_data(ud, P_SINGLE_ASN1, 1, apdu) && p_data_req(ud);
    }
    Answer answer = Answer::accept;
    long refuse_code = 19;
    std::optional<std::string> refuse_text;
};

class ServerSap : public A_SAP {
  public:
    ServerSap() : A_SAP(DataUnit()) {}
    ~ServerSap() override {
        VXMutexLock l(stack_lock());
        for (Server* s : made) delete s;
    }
    ACSE_Association* alloc_upper_half(ConnectionCommon* c) override {
        last = new Server(this, c);
        made.push_back(last);
        last->echo = false;
        last->keep = true;
        last->answer = answer;
        last->refuse_code = refuse_code;
        last->refuse_text = refuse_text;
        return last;
    }
    Server* last = nullptr;
    std::vector<Server*> made;
    Answer answer = Answer::accept;
    long refuse_code = 19;
    std::optional<std::string> refuse_text;
};

struct Fixture {
    Fixture() {
        // The login daemon of this process: an application named "vx_login" on its
        // own host needs no password.
        LoginServer* ls = LoginServer::instance(0);
        setenv("VX_LOGIN_SERVER_PORT", std::to_string(ls->get_port()).c_str(), 1);
        unsetenv("VX_ACCESS_COOKIE");
        if (!listening) {
            nl_acse_init();
            EXPECT_TRUE(lpp_pass_init(0));
            listening = true;
        }
        port = lpp_listen_sap()->port();
        sap = new ServerSap;
    }
    ~Fixture() {
        delete_aa();
        dispatch_until([] { return false; }, std::chrono::milliseconds(20));
        delete sap;
    }
    Address server(unsigned short p) const {
        DataUnit out, psel("Kernel"), ssel;
        unsigned long ip = htonl(INADDR_LOOPBACK);
        make_up_paddr(out, psel, ssel, &ip, &p);
        return Address(Address::PRIM, 2, out);
    }
    static inline bool listening = false;
    unsigned short port = 0;
    ServerSap* sap = nullptr;
};

}  // namespace aitest
