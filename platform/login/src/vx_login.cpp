// vx_login: answers the login questions of the installation's processes.
//
//   vx_login [-d] [-D pattern]
//
// Listens on VX_LOGIN_SERVER_PORT (5561 when unset; "0" an ephemeral port) for UDP and
// TCP and prints "vx_login: listening on port N" once both sockets are bound; -d then
// detaches from the terminal. Start-up reads the access-control file named by
// VX_ACCESS_STANDIN_FILE and checks the password file VX_LOGIN_PASSWORD_FILE; either
// being unusable, or a port setting that is no port number, ends it with status 1.
// -D switches on the debug categories whose names match the pattern ("*": all).
//
// Before it answers anyone, the daemon connects to the management information server
// on this host (VX_MIS_PORT, 5555 when unset) as the application "vx_login", trying
// again every 10 seconds until it is accepted; it then sets its application object's
// discriminator to match no event ("or : {}") and asks for the access-control events
// (vxSpecialEvents {accessControlEvent}). It ends with status -1 when that fails or when
// the association is lost later. VX_LOGIN_STANDALONE=TRUE leaves the server out (tests
// of the daemon alone).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pmi/AiClient.h"
#include "pmi/Config.h"
#include "pmi/Debug.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginServer.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"
#include "pmi/Socket.h"
#include "pmi/Timer.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "vx_login: %s\n", message.c_str());
    std::exit(1);
}

const char* setting(const char* name) {
    return Installation::theInstallationObject.getenv(name);
}

// ---------------------------------------------------------------------------
// The connection to the management information server

constexpr const char* kSetFailed = "LoginServer: Unable to set vxSpecialEvents discriminator";
// The attribute of the application object that asks for special events, and its
// accessControlEvent value.
constexpr const char* kVxSpecialEvents = "1.3.6.1.4.1.32473.2.2.2.1.7.2";
constexpr const char* kDiscriminatorConstruct = "2.9.3.2.7.56";

ApplMessageSAP* mis_sap = nullptr;

void platform_disconnect_cb(void*, void*) {
    std::fputs("LoginServer:: Platform disconected\n", stderr);
    std::fflush(stderr);
    std::exit(-1);
}

// BER helpers for the two requests.
Asn1Value tlv(const Asn1Tag& tag, const Asn1Value& a, const Asn1Value& b = Asn1Value()) {
    Asn1Value v;
    v.start_construct(tag, 0);
    if (a) v.add_component(a);
    if (b) v.add_component(b);
    return v;
}

Asn1Value oid_value(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

// The daemon's application object: localDistinguishedName
// {{ {2 9 3 5 7 11}, "VX-MIS" }}, {{ {1 3 6 1 4 1 32473 2 2 2 1 7 1}, tag }}.
Asn1Value application_object(int tag) {
    Asn1Value name, number;
    name.encode_octets(TAG_UNIV(25), reinterpret_cast<const unsigned char*>("VX-MIS"), 6);
    number.encode_int(TAG_INT, tag);
    Asn1Value rdn1 = tlv(TAG_UNIV(17), tlv(TAG_SEQ, oid_value(TAG_OID, "2.9.3.5.7.11"), name));
    Asn1Value rdn2 =
        tlv(TAG_UNIV(17), tlv(TAG_SEQ, oid_value(TAG_OID, "1.3.6.1.4.1.32473.2.2.2.1.7.1"), number));
    return tlv(TAG_CONT(4), rdn1, rdn2);
}

// An M-SET replacing one attribute of the application object.
SetReq* set_request(int tag, const char* attribute, const Asn1Value& value) {
    auto* m = static_cast<SetReq*>(Message::new_message(MessType::SetReq));
    if (!m) return nullptr;
    m->id = static_cast<int32_t>(mis_sap->new_id());
    m->oc = oid_value(TAG_CONT(0), "2.9.3.4.3.42");  // actualClass
    m->oi = application_object(tag);
    m->mod_list = tlv(TAG_CONT(12), tlv(TAG_SEQ, oid_value(TAG_CONT(0), attribute), value));
    return m;
}

struct SetReplies {
    int answered = 0;
    int failed = 0;
};

void set_reply(void* ctx, void* handle) {
    auto* r = static_cast<SetReplies*>(ctx);
    Message* m = nullptr;
    while (mis_sap->receive_response(ResponseHandle(handle), m) && m) {
        ++r->answered;
        if (m->type() != MessType::SetRes) ++r->failed;
        Message::delete_message(m);
    }
}

// Connects (for ever, every 10 seconds), then sets the discriminator and the special
// events. Ends the process with -1 when the sets fail.
void connect_mis() {
    const char* p = setting("VX_MIS_PORT");
    long port = p && *p ? std::strtol(p, nullptr, 10) : 5555;
    if (port < 1 || port > 65535) stop(std::string("VX_MIS_PORT is not a port number: ") + p);
    unsigned long ip = 0;
    if (!pmi_get_ip_addr("localhost", ip)) ip = htonl(INADDR_LOOPBACK);
    DataUnit paddr, psel("Kernel"), ssel;
    unsigned short sport = static_cast<unsigned short>(port);
    if (!make_up_paddr(paddr, psel, ssel, &ip, &sport)) stop("no address for the server");
    Address server(Address::PRIM, 2, paddr);
    mis_sap = new ApplMessageSAP;
    AiConnection c;
    for (;;) {
        AiLoginParams login;
        if (init_ai(DataUnit("vx_login"), server, mis_sap, login, c)) break;
        std::printf("vx_login: no connection to the management information server (%u: %s); "
                    "trying again in 10 s\n",
                    c.error, c.error_text.c_str());
        std::fflush(stdout);
        sleep(10);
    }
    mis_sap->detach_cb = Callback(platform_disconnect_cb, nullptr);
    std::printf("vx_login: connected to the management information server, tag %ld\n", c.tag);
    std::fflush(stdout);

    // discriminatorConstruct "or : {}" (matches no event), then vxSpecialEvents
    // {accessControlEvent}.
    SetReplies replies;
    Asn1Value none_filter, events, access_control;
    none_filter.start_construct(TAG_CONT(10), 0);
    access_control.encode_enum(TAG_UNIV(10), 0);
    events = tlv(TAG_UNIV(17), access_control);
    int sent = 0;
    for (auto [attr, value] : {std::pair<const char*, Asn1Value>{kDiscriminatorConstruct, none_filter},
                               std::pair<const char*, Asn1Value>{kVxSpecialEvents, events}}) {
        SetReq* m = set_request(static_cast<int>(c.tag), attr, value);
        bool ok = false;
        try {
            ok = m && mis_sap->send(m, Callback(set_reply, &replies), MessageSAP::NO_BLOCK_LIMIT);
        } catch (ExceptionType* e) {
            delete e;
        }
        if (!ok) {
            Message::delete_message(m);
            std::fputs(kSetFailed, stderr);
            std::exit(-1);
        }
        ++sent;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAiDefaultTimeLimitMs);
    while (replies.answered < sent && std::chrono::steady_clock::now() < deadline) {
        static int token;
        post_timer(Timer(1000, 0, [](void*, void*) {}, &token));
        dispatch_recursive(1);
        purge_timer_data(&token);
    }
    if (replies.answered < sent || replies.failed) {
        std::fputs(kSetFailed, stderr);
        std::exit(-1);
    }
    std::printf("vx_login: access-control events asked for\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool detach = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0) {
            detach = true;
        } else if (std::strcmp(argv[i], "-D") == 0 && i + 1 < argc) {
            Debug::able(argv[++i], 1, Debug::ableizer, nullptr);
        } else {
            std::fprintf(stderr, "usage: vx_login [-d] [-D pattern]\n");
            return 1;
        }
    }
    int port = LoginServer::get_login_server_port_from_env();
    if (port < 0)
        stop(std::string("VX_LOGIN_SERVER_PORT is not a port number: ") +
             setting("VX_LOGIN_SERVER_PORT"));

    static LoginAccessFile access;
    const char* access_path = setting("VX_ACCESS_STANDIN_FILE");
    if (access_path && *access_path) {
        std::string why;
        if (!access.load(access_path, why)) stop(why);
    }
    set_login_access_control(&access);
    std::printf("vx_login: %s\n", access.describe().c_str());

    const char* pw_path = setting("VX_LOGIN_PASSWORD_FILE");
    if (pw_path && *pw_path) {
        std::string why;
        if (!login_password_file_usable(pw_path, why)) stop("password file refused: " + why);
        std::printf("vx_login: password file %s before the system's\n", pw_path);
    }
    const char* standalone = setting("VX_LOGIN_STANDALONE");
    bool with_mis = !(standalone && std::strcmp(standalone, "TRUE") == 0);
    if (!with_mis)
        std::printf(
            "vx_login: no connection to the management information server: access-control "
            "events and the application object are not used\n");

    LoginServer* server = LoginServer::prepare(static_cast<unsigned short>(port));
    std::printf("vx_login: listening on port %u\n", server->get_port());
    std::fflush(stdout);
    if (detach) SocketServer::init_server(server->udp_sd(), server->tcp_sd());
    if (with_mis) connect_mis();
    server->start();
    for (;;) dispatch_recursive(1);
}
