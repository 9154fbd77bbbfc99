// The application's association to the management information server: set-up with the
// login, the message flow through the stack's CMIP association, loss and tear-down.
#include "pmi/AiClient.h"

#include "ai_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "pmi/AETGlobals.h"
#include "pmi/AETNames.h"
#include "pmi/Acse.h"
#include "pmi/AiEnvelope.h"
#include "pmi/CmipAssociation.h"
#include "pmi/CmipTrace.h"
#include "pmi/HostAddr.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/PasswordTty.h"
#include "pmi/Presentation.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "pmi/Transport.h"
#include "pmi/VXMutex.h"

namespace {

class AiAssociation;

// The association's ACSE SAP (outgoing only; it registers under its own address so that
// it never takes a connection meant for another user of the process).
class AiSap : public A_SAP {
  public:
    AiSap() : A_SAP(DataUnit("AISap")) {}
    ACSE_Association* alloc_upper_half(ConnectionCommon* common) override;
};

// Set-up outcome as the confirmation leaves it.
enum SetupState { kWaiting, kAccepted, kRefused, kLost };

class AiAssociation : public CmipAssociation {
  public:
    AiAssociation(A_SAP* s, ConnectionCommon* c) : CmipAssociation(s, c) {}
    ~AiAssociation() override { purge_messages(); }

    MessageSAP* upper_sap() const override { return td; }
    void released() override { lost(); }

    bool a_associate_cnf(const Asn1Value&, const Asn1Value&, const Asn1Value&, long, long,
                         unsigned long, const Asn1Value& user_info, A_AssocResult result,
                         A_AssocResultSource source, A_AssocDiag diag, const DataUnit&, Asn1Value&,
                         P_Result, s_qos&, unsigned long, unsigned short, long, bool, bool,
                         s_conn_id&) override {
        reply_ui = user_info;
        reply_result = result;
        reply_source = source;
        reply_diag = diag;
        if (result == 0) {
            state = 1;
            setup = kAccepted;
        } else {
            state = 2;
            setup = kRefused;
        }
        return true;
    }
    bool a_release_cnf(A_RelResReason, unsigned long, const Asn1Value&, P_ReleaseResult) override {
        lost();
        return true;
    }
    bool a_abort_ind(A_AssocResultSource, const Asn1Value&) override {
        reason = "the server aborted the association";
        lost();
        return true;
    }
    bool a_p_abort_ind(P_ProvAbortReason r) override {
        reason = "the connection to the server failed (provider abort " + std::to_string(r) + ")";
        lost();
        return true;
    }

    // The association has gone: the application's outstanding requests are answered,
    // and its disconnect callback runs once.
    void lost();

    ApplMessageSAP* td = nullptr;  // the association's side of the application's SAP
    ApplMessageSAP* app = nullptr;
    SetupState setup = kWaiting;
    Asn1Value reply_ui;
    A_AssocResult reply_result = 0;
    A_AssocResultSource reply_source = 0;
    A_AssocDiag reply_diag = 0;
    std::string reason;
    long tag = 0;
};

ACSE_Association* AiSap::alloc_upper_half(ConnectionCommon* common) {
    return new (std::nothrow) AiAssociation(this, common);
}

AiSap* ai_sap = nullptr;
AiAssociation* ai_association = nullptr;

void AiAssociation::lost() {
    bool was_up = setup == kAccepted && state != 2;
    state = 2;
    if (setup == kWaiting) setup = kLost;
    std::shared_ptr<bool> alive = alive_token();
    purge_messages();
    if (!*alive || !was_up || !app) return;
    Callback cb = app->detach_cb;
    app->detach_cb = Callback();
    cmip_info.print("ai: association to the server lost: %s\n", reason.c_str());
    if (cb.handler) cb.exec(app);
}

// The application's requests: the SAP runs it after they have been queued on the
// association's side, on whichever thread queued them or runs the posted callbacks. The
// association is the stack's: its invoke identifiers, pending entries and queues are
// used under the stack lock, as the replies that arrive use them (two threads sending
// at once took the same invoke identifier, and the reply to one of the two requests
// then matched nothing and was dropped).
void ai_request_callback(void*, void* sap) {
    auto* td = static_cast<MessageSAP*>(sap);
    VXMutexLock lock(stack_lock());
    Message* taken = nullptr;
    while (td && td->receive_request(taken) && taken) {
        MessagePtr m(taken);
        taken = nullptr;
        AiAssociation* a = ai_association;
        if (a && a->td == td && a->state == 1) {
            a->send_request(std::move(m));
        } else {
            ai_answer_locally(td, MessType::AssocReleased, *m);
        }
    }
}

std::string login_name(uid_t uid) {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found) return std::to_string(uid);
    return found->pw_name;
}

// The server's host as the login daemon knows it: the local host's name for a local
// address, else the address's name, else its dotted form.
std::string server_host(unsigned long ip) {
    char local[256];
    unsigned long local_ip = 0;
    bool have_local = get_local_host(local);
    if ((ntohl(static_cast<uint32_t>(ip)) >> 24) == 127 ||
        (have_local && pmi_get_ip_addr(local, local_ip) && local_ip == ip)) {
        if (have_local) return local;
    }
    char name[1025];
    uint32_t a = static_cast<uint32_t>(ip);
    if (pmi_get_host(reinterpret_cast<const char*>(&a), 4, AF_INET, name)) return name;
    char dotted[INET_ADDRSTRLEN] = "";
    in_addr in{};
    in.s_addr = a;
    inet_ntop(AF_INET, &in, dotted, sizeof dotted);
    return dotted;
}

void set_mis_state(int v) {
#if VX_PMI_MT
    if (v) init_sched_pipe();
    vx_mis_state = v;
    if (v) wake_scheduler_thread();
#else
    (void)v;
#endif
}

bool fail(AiConnection& out, unsigned error, const std::string& text) {
    out.error = error;
    out.error_text = text;
    return false;
}

}  // namespace

void ai_wake_up(void*, void*) {}

unsigned ai_reply_outcome(A_AssocResult result, A_AssocResultSource source, A_AssocDiag diag,
                          const Asn1Value& user_info, AiAccept& accept, std::string& text) {
    auto table = [&](unsigned e) {
        text = Error::error_to_string(static_cast<ErrorType>(e));
        return e;
    };
    if (result == 0) {
        if (ai_read_accept_ui(user_info, accept) == AiParse::ok) return 0;
        return table(13);
    }
    if (source != 0) {
        // Refused by a provider, not by the server: the connection failed.
        text = std::string(Error::error_to_string(1)) + ": the server could not be reached (" +
               (source == 2 ? "presentation" : "ACSE") + " provider, diagnostic " +
               std::to_string(diag) + ")";
        return 1;
    }
    AiRefuse refuse;
    if (ai_read_refuse_ui(user_info, refuse) != AiParse::ok) return table(13);
    unsigned e = static_cast<unsigned>(refuse.error_type);
    if (refuse.text)
        text = *refuse.text;
    else
        table(e);
    // A refusal must say why: 0 ("Success") is no reason.
    if (e == 0) return table(13);
    return e;
}

namespace {

// PLATFORM_OBJNAME of the association accepted last.
std::string& accepted_objname() {
    static std::string* s = new std::string;
    return *s;
}

// The name service's view of the platform until a platform of the high-level API
// installs its own: the server's PLATFORM_OBJNAME while the association is up.
bool ai_platform_objname(RWCString& out) {
    if (!ai_connected() || accepted_objname().empty()) return false;
    out = RWCString(accepted_objname().c_str());
    return true;
}

}  // namespace

bool ai_connected() {
    return ai_association && ai_association->setup == kAccepted && ai_association->state == 1;
}

bool get_assoc_tag(int* tag) {
    if (!tag || !ai_connected()) return false;
    *tag = static_cast<int>(ai_association->tag);
    return true;
}

void delete_aa() {
    VXMutexLock lock(stack_lock());
    AiAssociation* a = ai_association;
    if (!a) return;
    ai_association = nullptr;
    ApplMessageSAP* td = a->td;
    a->app = nullptr;  // no disconnect callback for an ending the application asked for
    ai_end_association(a);
    // The association's side unlinks both (the application's SAP may be gone already).
    if (td) td->set_peer(nullptr);
    delete td;
}

int init_ai(const DataUnit& application_type, const Address& server, ApplMessageSAP* sap,
            const AiLoginParams& login, AiConnection& out) {
    out = AiConnection();
    delete_aa();
    std::string app_type(application_type.size() ? reinterpret_cast<const char*>(
                                                        static_cast<const unsigned char*>(
                                                            application_type))
                                                  : "",
                         application_type.size());
    while (!app_type.empty() && app_type.back() == '\0') app_type.pop_back();
    out.time_limit_ms = login.time_limit_ms > 0 ? login.time_limit_ms : kAiDefaultTimeLimitMs;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(out.time_limit_ms);
    if (!sap) {
        fail(out, 1, "init_ai: no application SAP");
        return 0;
    }
    DataUnit psel, ssel;
    unsigned long server_ip = 0;
    unsigned short server_port = 0;
    bool has_ip = false, has_port = false;
    if (!parse_paddr(server.aval, psel, ssel, server_ip, has_ip, server_port, has_port) ||
        !has_ip || !has_port) {
        fail(out, 1, "init_ai: the server address is no presentation address with host and port");
        return 0;
    }
    out.real_user = login.real_user.empty() ? login_name(getuid()) : login.real_user;
    out.effective_user =
        login.effective_user.empty() ? login_name(geteuid()) : login.effective_user;
    std::string host = server_host(server_ip);

    // The login.
    char login_user[PasswordTty::BUFFER_SIZE] = "";
    char cookie[PasswordTty::BUFFER_SIZE] = "";
    struct Wipe {
        char* c;
        ~Wipe() { ai_wipe(c, PasswordTty::BUFFER_SIZE); }
    } wipe{cookie};
    char super_user = 0;
    unsigned error = 0;
    DataUnit error_text;
    // The login's questions to the daemon share the set-up's bound: a silent daemon fails
    // the set-up once, by its end, named as such.
    const long login_ms =
        std::max<long>(1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(
                                                deadline - std::chrono::steady_clock::now())
                                                .count()));
    if (!PasswordTty::get_password(out.real_user.c_str(), out.effective_user.c_str(),
                                   app_type.c_str(), host.c_str(), login_user, cookie, super_user,
                                   error, error_text, login_ms)) {
        fail(out, error ? error : 1,
             error_text.size() ? std::string(error_text.chp(), strnlen(error_text.chp(),
                                                                       error_text.size()))
                               : Error::error_to_string(static_cast<ErrorType>(error ? error : 1)));
        return 0;
    }
    Asn1Value aarq_ui;
    {
        AiLogin l{login_user, cookie};
        AiRequest r{app_type, out.real_user, out.effective_user};
        if (!ai_make_request_ui(aarq_ui, l, r)) {
            fail(out, 17, Error::error_to_string(17));
            clear_magic_cookie();
            return 0;
        }
    }

    // The stack: the calling address is this host's with empty selectors and the
    // server's port.
    int fd = 0;
    AiAssociation* a = nullptr;
    {
        VXMutexLock lock(stack_lock());
        if (!lpp_act_init(server_port)) {
            fail(out, 1, "init_ai: the protocol stack could not be set up");
            clear_magic_cookie();
            return 0;
        }
        nl_acse_init();
        DataUnit calling, previous;
        if (get_lpp_addr(calling)) set_ap_addr(calling, previous);
        get_ap_addr(calling);
        if (!ai_sap) ai_sap = new (std::nothrow) AiSap;
        auto* td = new (std::nothrow) ApplMessageSAP;
        a = ai_sap ? static_cast<AiAssociation*>(ai_sap->new_connection(1, nullptr)) : nullptr;
        if (!td || !a) {
            delete td;
            delete a;
            fail(out, 1, "init_ai: out of memory");
            clear_magic_cookie();
            return 0;
        }
        a->td = td;
        a->app = sap;
        a->peer_addr = server;
        td->request_cb = Callback(ai_request_callback, nullptr);
        sap->set_peer(td);
        ai_association = a;
        std::shared_ptr<bool> alive = a->alive_token();
        bool ok = false;
        try {
            Asn1Value acn, ctx, none;
            acn.encode_oid(TAG_OID, Oid("2.9.0.0.2"));
            a->init_context_def_list(ctx);
            a->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
            s_qos qos;
            s_conn_id cid;
            ok = a->a_associate_req(acn, none, none, 0, 0, none, none, 0, 0, 0, aarq_ui, calling,
                                    server.aval, ctx, none, qos, 0, 2, 2, 0, false, false, false,
                                    cid, fd);
        } catch (ExceptionType* e) {
            delete e;
            ok = false;
        }
        aarq_ui = Asn1Value();
        if (!*alive) {
            // The provider refused at once; its indication has marked the loss.
            a = nullptr;
        } else if (!ok && a->setup == kWaiting) {
            a->setup = kLost;
            a->reason = "the association request could not be sent";
        }
    }

    if (a) {
        set_mis_state(1);
        bool done = ai_wait_until(deadline, [&] {
            VXMutexLock lock(stack_lock());
            return !ai_association || ai_association->setup != kWaiting;
        });
        if (!ai_association) a = nullptr;
        if (!done && a) {
            // Named as the outcome it is: a caller need not measure the time to tell it.
            // The bound as it was given: a bound the caller's own time-out left a moment
            // short of a whole second is said as that second.
            double seconds = static_cast<double>(out.time_limit_ms) / 1000.0;
            if (seconds >= 1) seconds = std::round(seconds * 10) / 10;
            char bound[32];
            std::snprintf(bound, sizeof bound, "%g", seconds);
            a->reason = "no answer from the server on " + host + ", port " + std::to_string(server_port) +
                        ", within " + bound + " seconds";
            a->setup = kLost;
            out.outcome = AiOutcome::no_answer;
        }
    }
    bool accepted = false;
    VXMutexLock outcome_lock(stack_lock());
    if (a != ai_association) a = nullptr;
    if (!a) {
        fail(out, 1, "init_ai: the association to the server failed");
    } else if (a->setup == kAccepted || a->setup == kRefused) {
        AiAccept acc;
        std::string text;
        unsigned error = ai_reply_outcome(a->reply_result, a->reply_source, a->reply_diag,
                                          a->reply_ui, acc, text);
        if (error == 0) {
            accepted = true;
            out.outcome = AiOutcome::accepted;
            a->tag = acc.association_tag;
            out.tag = acc.association_tag;
            out.platform_objname = acc.platform_obj_name;
            accepted_objname() = acc.platform_obj_name;
            out.ticket = acc.ticket ? *acc.ticket : std::string();
        } else {
            // Accepted by a peer whose acceptance says nothing a server would is no refusal.
            out.outcome = a->setup == kRefused ? AiOutcome::refused : AiOutcome::failed;
            fail(out, error, text);
        }
    } else {
        fail(out, 1, std::string(Error::error_to_string(1)) + ": " + a->reason);
    }
    if (a) a->reply_ui = Asn1Value();
    outcome_lock.unlock();

    if (!accepted) {
        clear_magic_cookie();
        if (a && a->setup == kAccepted) {
            // Accepted by a peer that is no server of applications: released.
            std::shared_ptr<bool> alive = a->alive_token();
            a->app = nullptr;
            try {
                Asn1Value none;
                a->a_release_req(0, none);
            } catch (ExceptionType* e) {
                delete e;
            }
            if (*alive) {
                auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
                ai_wait_until(until, [&] {
                    VXMutexLock lock(stack_lock());
                    return !ai_association || ai_association->state == 2;
                });
            }
        }
        delete_aa();
        set_mis_state(0);
        return 0;
    }
    out.super_user = super_user;
    out.descriptor = fd > 0 ? fd : 1;
    save_magic_cookie(host.c_str(), out.real_user.c_str(), login_user, cookie);
    cmip_info.print("ai: associated to the server as %s, tag %ld\n", app_type.c_str(), out.tag);
    if (!AETGlobals::get_platform_name_hook()) AETGlobals::set_platform_name_hook(&ai_platform_objname);
    // A program that made a name-service handle before connecting gets it bound to the
    // association: its look-ups go to the server's name server.
    if (AET_names_handle && !AET_names_handle->p_aet_impl) {
        try {
            if (!AET_names_handle->init(sap)) cmip_error.print("ai: the name service could not be bound\n");
        } catch (ExceptionType* e) {
            cmip_error.print("ai: the name service could not be bound: %s\n", e->reason());
            delete e;
        }
    }
    return out.descriptor;
}
