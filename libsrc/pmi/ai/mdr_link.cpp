// The application's association to the metadata repository server: finding the server,
// opening the association, the SAP pair of the look-up code, loss and tear-down.
#include "pmi/MdrLink.h"

#include "ai_internal.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "pmi/CmipTrace.h"
#include "pmi/Config.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Scheduler.h"
#include "pmi/SecondsSetting.h"
#include "pmi/Timer.h"
#include "pmi/Transport.h"

MessageSAP* ti_mdrsap = nullptr;
MessageSAP* td_mdrsap = nullptr;
Address mdr_addr;
A_MDR_Association* mdr_association = nullptr;
A_MDR_SAP* mdr_a_sap = nullptr;
VXMutex IdMdrLock;
Debug apdu_info("apdu_info", 0, stderr);

namespace {

// The repository's entry in the FDN table of the management information server and the
// attribute that holds its address.
constexpr const char* kFdnEntryClass = "1.3.6.1.4.1.32473.2.2.2.10.3.3";
constexpr const char* kFdnContainerAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.4";
constexpr const char* kFdnEntryAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.3";
constexpr const char* kAgentAddressAttr = "1.3.6.1.4.1.32473.2.2.2.10.7.1";

constexpr long kDefaultConnectMs = 30000;
constexpr long kDefaultRequestMs = 60000;

// Set by the reply callback of the address query; the query's own SAP.
std::atomic<bool> got_mdraddr{false};
MessageSAP* asap = nullptr;

long seconds_setting(const char* name, long dflt) {
    const char* refused = nullptr;
    long ms = seconds_setting_ms(name, dflt, &refused);
    if (refused) cmip_error.print("mdr: %s %s is not a number of seconds\n", name, refused);
    return ms;
}

Asn1Value rdn(const char* attr, const char* value) {
    Asn1Value set, seq, id, v;
    set.start_construct(TAG_SET, 0);
    seq.start_construct(TAG_SEQ, 0);
    id.encode_oid(TAG_OID, Oid(attr));
    v.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(value),
                    std::char_traits<char>::length(value));
    seq.add_component(id);
    seq.add_component(v);
    set.add_component(seq);
    return set;
}

// The address query: an M-GET of the repository's FDN-table entry, its address only.
GetReq* address_query() {
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    if (!g) return nullptr;
    bool ok = g->oc.encode_oid(TAG_CONT(0), Oid(kFdnEntryClass));
    Asn1Value dn;
    ok = ok && dn.start_construct(TAG_CONT(4), 0) && dn.add_component(rdn(kFdnContainerAttr, "CMIP")) &&
         dn.add_component(rdn(kFdnEntryAttr, "vx_mdr"));
    g->oi = dn;
    Asn1Value ids, id;
    ok = ok && ids.start_construct(TAG_SET, 0) && id.encode_oid(TAG_CONT(0), Oid(kAgentAddressAttr)) &&
         ids.add_component(id);
    g->attr_id_list = ids;
    if (!ok) {
        Message::delete_message(g);
        return nullptr;
    }
    return g;
}

// The address in the reply: the value of its first attribute, an octet string holding
// the address in text form. False, with the step that failed, when the reply has no
// such value.
bool read_address(const GetRes& r, DataUnit& paddr, const char*& failed) {
    Asn1Value ava, id, value;
    DataUnit text;
    failed = "attrlist.first_component(ava)";
    if (!r.attr_list || !r.attr_list.constructed() || !r.attr_list.first_component(ava) || !ava)
        return false;
    failed = "ava.first_component(id)";
    if (!ava.constructed() || !ava.first_component(id) || !id) return false;
    failed = "ava.next_component(id,asn1_addr)";
    if (!ava.next_component(id, value) || !value || value.constructed() ||
        !value.decode_octets(text))
        return false;
    failed = "create_paddr((Octet*)(const Octet*)addr_du, mdr_addr.aval)";
    std::string s(text.size() ? text.chp() : "", text.size());
    if (s.find('\0') != std::string::npos || s.empty()) return false;
    return create_paddr(s.c_str(), paddr);
}

}  // namespace

long mdr_connect_timeout_ms() {
    return seconds_setting("VX_MDR_CONNECT_TIMEOUT", kDefaultConnectMs);
}

long mdr_request_timeout_ms() {
    return seconds_setting("VX_MDR_REQUEST_TIMEOUT", kDefaultRequestMs);
}

// ---------------------------------------------------------------------------
// Finding the server

// The reply callback of the address query. Nothing leaves it: a reply it cannot use
// leaves the address empty, with a line on cmip_error.
static void mdr_addr_cb(void*, void* handle) {
    Message* got = nullptr;
    try {
        if (!asap || !asap->receive_response(ResponseHandle(handle), got)) got = nullptr;
    } catch (ExceptionType* e) {
        delete e;
        got = nullptr;
    }
    MessagePtr m(got);
    if (m && m->type() == MessType::GetRes) {
        DataUnit paddr;
        const char* failed = nullptr;
        bool ok = false;
        try {
            ok = read_address(static_cast<GetRes&>(*m), paddr, failed);
        } catch (ExceptionType* e) {
            delete e;
            ok = false;
        }
        if (ok)
            mdr_addr = Address(Address::PRIM, 2, paddr.copy());
        else
            cmip_error.print("mdr: the server's address reply is unusable: Failed \"%s\"\n", failed);
    } else if (m) {
        cmip_error.print("mdr: the address query was answered with %s\n",
                         mess_type_text(static_cast<int>(m->type())));
    }
    // Linked replies are not expected; the final one ends the wait.
    if (!m || m->is_request() || !static_cast<ResMess&>(*m).linked) got_mdraddr = true;
}

bool get_mdr_server_address(MessageSAP* app_sap, long limit_ms) {
    mdr_addr = Address();
    if (!app_sap) return false;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(limit_ms > 0 ? limit_ms : mdr_connect_timeout_ms());
    MessagePtr g(address_query());
    if (!g) return false;
    asap = app_sap;
    g->id = static_cast<int32_t>(app_sap->new_id());
    long id = g->id;
    got_mdraddr = false;
    try {
        if (!app_sap->send(g.get(), Callback(mdr_addr_cb, nullptr), MessageSAP::NO_BLOCK_LIMIT))
            return false;
        g.release();
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
    bool done = false;
    try {
        done = ai_wait_until(deadline, [] { return got_mdraddr.load(); });
    } catch (ExceptionType* e) {
        delete e;
        done = false;
    }
    if (!done) {
        // A late reply finds no entry and is deleted.
        app_sap->cancel_callback(id);
        cmip_error.print("mdr: no answer to the address query in time\n");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The association

ACSE_Association* A_MDR_SAP::alloc_upper_half(ConnectionCommon* common) {
    return new (std::nothrow) A_MDR_Association(this, common);
}

A_MDR_Association::A_MDR_Association(A_SAP* s, ConnectionCommon* c) : CmipAssociation(s, c) {}

A_MDR_Association::~A_MDR_Association() {
    purge_messages();
    if (mdr_association == this) mdr_association = nullptr;
}

MessageSAP* A_MDR_Association::upper_sap() const {
    return td_mdrsap;
}

long A_MDR_Association::take_invoke_id() {
    VXMutexLock l(IdMdrLock);
    return next_invoke_id++;
}

bool A_MDR_Association::p_data_ind(Asn1Value& ud) {
    if (apdu_info.is_on()) {
        apdu_info.print("Begin Presentation PDU \n");
        ud.print(misc_stdout, 0);
        apdu_info.print("End Presentation  PDU \n");
    }
    return CmipAssociation::p_data_ind(ud);
}

void A_MDR_Association::stray_reply(const Message& m) {
    // The peer never answers a reject, so answering its stray reply cannot loop.
    if (m.type() == MessType::ProcessFailure) return;
    if (static_cast<int>(m.type()) >= static_cast<int>(MessType::DupMessageId) &&
        static_cast<int>(m.type()) <= static_cast<int>(MessType::MistypedError))
        return;
    MessagePtr n(Message::new_message(MessType::UnexpRes));
    if (!n) return;
    n->id = m.id;
    n->src = m.dst;
    n->dst = m.src;
    outgoing.enq(n.release());
    send_outgoing();
}

bool A_MDR_Association::a_associate_cnf(const Asn1Value&, const Asn1Value&, const Asn1Value&, long,
                                         long, unsigned long, const Asn1Value&,
                                         A_AssocResult result, A_AssocResultSource, A_AssocDiag,
                                         const DataUnit&, Asn1Value&, P_Result, s_qos&,
                                         unsigned long, unsigned short, long, bool, bool,
                                         s_conn_id&) {
    if (result == 0) {
        state = 1;
        send_outgoing();
    } else {
        // Freed by the set-up wait, outside this call from the layer below.
        state = 2;
        refused = true;
    }
    return true;
}

bool A_MDR_Association::a_release_cnf(A_RelResReason, unsigned long, const Asn1Value&,
                                       P_ReleaseResult result) {
    if (result == 0) {
        lost();
    } else {
        state = 1;
        send_outgoing();
    }
    return true;
}

bool A_MDR_Association::a_abort_ind(A_AssocResultSource, const Asn1Value&) {
    lost();
    return true;
}

bool A_MDR_Association::a_p_abort_ind(P_ProvAbortReason) {
    lost();
    return true;
}

void A_MDR_Association::lost() {
    if (state != 2) cmip_info.print("Lost the MDR association\n");
    state = 2;
    clear_mdr_fd_mask();
    vx_mdr_state = 0;
    // What waits for replies is told at once.
    purge_messages();
}

// ---------------------------------------------------------------------------
// Setting a lost link up again

namespace {

using Clock = std::chrono::steady_clock;

int connect_link(Clock::time_point deadline);

// Whether the link has been up since it was opened: only such a link is set up again
// when it is lost (one that never came up is the opener's to report).
bool link_was_up = false;
// The last failed attempt to set the link up again: when it ended and how long it took.
// The next attempt waits as long again, so that a repository whose host keeps silent costs
// the look-ups at most half their time in set-ups, while one where nothing listens (a
// refusal takes no time) is tried again at the very next request. Under the stack's lock.
Clock::time_point relink_failed_at;
Clock::duration relink_failed_took{0};
// Set while one thread sets the link up again; the requests that come meanwhile (from
// another thread, or from the dispatching of the set-up's own wait) are answered at once.
std::atomic<bool> relinking{false};

// Whether the repository has closed the connection under an association still taken for
// up: the end of its stream reached with nothing left to read, or the connection reset.
// Only a waiting look-up reads the descriptor, so a repository that went away between
// look-ups is noticed here, before a request goes out on a connection nobody answers.
bool peer_closed(int fd) {
    if (fd < 0) return false;
    char byte;
    for (;;) {
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return true;
        if (n > 0) return false;  // a reply still to read: the reading sees what follows it
        if (errno == EINTR) continue;
        return errno == ECONNRESET || errno == ENOTCONN || errno == EPIPE || errno == ETIMEDOUT;
    }
}

// Sets the link up again, to the address it had, when it was up once and is lost (the
// repository closed it, or a loss was noticed and nothing has remade it): the association
// that remains goes, with the requests it still held, and a new one is opened within
// VX_MDR_CONNECT_TIMEOUT. The SAP pair stays, so the look-up side sees nothing but the
// answers. Never throws.
void relink_if_lost() {
    {
        VXMutexLock lock(stack_lock());
        if (!link_was_up || mdr_addr.empty() || !td_mdrsap) return;
        A_MDR_Association* a = mdr_association;
        if (a && a->state == 0) return;  // being set up
        if (a && a->state == 1 && !peer_closed(mdr_fd.load())) return;
        if (relinking.exchange(true)) return;
        if (relink_failed_took.count() > 0 && Clock::now() < relink_failed_at + relink_failed_took) {
            relinking = false;
            return;
        }
        if (a) {
            cmip_info.print("Lost the MDR association; setting it up again\n");
            mdr_association = nullptr;
            a->state = 2;  // nothing is sent on it any more, not even an abort
            delete a;
        }
        delete mdr_a_sap;
        mdr_a_sap = nullptr;
        clear_mdr_fd_mask();
        vx_mdr_state = 0;
        mdr_fd = -1;
    }
    const Clock::time_point started = Clock::now();
    const int fd = connect_link(started + std::chrono::milliseconds(mdr_connect_timeout_ms()));
    {
        VXMutexLock lock(stack_lock());
        if (fd) {
            relink_failed_took = Clock::duration(0);
        } else {
            relink_failed_at = Clock::now();
            relink_failed_took = relink_failed_at - started;
        }
    }
    relinking = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The SAP pair

static void td_mdr_receive_request(void*, void* sap) {
    auto* td = static_cast<MessageSAP*>(sap);
    relink_if_lost();
    VXMutexLock lock(stack_lock());
    Message* taken = nullptr;
    while (td && td->receive_request(taken) && taken) {
        MessagePtr m(taken);
        taken = nullptr;
        A_MDR_Association* a = mdr_association;
        if (a && a->state == 1) {
            a->send_request(std::move(m));
        } else {
            // No link: the request is answered at once.
            ai_answer_locally(td, a ? MessType::AssocReleased : MessType::DestUnreach, *m);
        }
    }
}

MessageSAP* get_mdr_sap() {
    return ti_mdrsap;
}

static void delete_sap_pair() {
    MessageSAP* ti = ti_mdrsap;
    MessageSAP* td = td_mdrsap;
    ti_mdrsap = td_mdrsap = nullptr;
    delete ti;
    delete td;
}

void cleanup_mdrsap() {
    VXMutexLock lock(stack_lock());
    if (A_MDR_Association* a = mdr_association) {
        mdr_association = nullptr;
        ai_end_association(a);
    }
    delete mdr_a_sap;
    mdr_a_sap = nullptr;
    delete_sap_pair();
    vx_mdr_state = 0;
    clear_mdr_fd_mask();
    mdr_fd = -1;
    link_was_up = false;
    relink_failed_took = Clock::duration(0);
}

bool create_kern_pair_for_mis() {
    VXMutexLock lock(stack_lock());
    delete_sap_pair();
    return create_kern_sap_pair(&ti_mdrsap, &td_mdrsap);
}

namespace {

// The SAP pair of a new link; false when there is no memory for it.
bool make_link_saps() {
    VXMutexLock lock(stack_lock());
    auto* ti = new (std::nothrow) ApplMessageSAP;
    auto* td = new (std::nothrow) ApplMessageSAP;
    if (!ti || !td) {
        delete ti;
        delete td;
        cmip_error.print("mdr: out of memory\n");
        return false;
    }
    ti->set_peer(td);
    ti_mdrsap = ti;
    td_mdrsap = td;
    td->request_cb = Callback(td_mdr_receive_request, nullptr);
    return true;
}

}  // namespace

int open_mdr_link(const DataUnit& paddr) {
    cleanup_mdrsap();
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(mdr_connect_timeout_ms());
    if (!make_link_saps()) return 0;
    mdr_addr = Address(Address::PRIM, 2, paddr.copy());
    return connect_link(deadline);
}

int init_mdr_ai(MessageSAP* app_sap, long limit_ms) {
    cleanup_mdrsap();
    const long connect_ms = mdr_connect_timeout_ms();
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(limit_ms > 0 && limit_ms < connect_ms ? limit_ms : connect_ms);
    if (!make_link_saps()) return 0;
    long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
    if (!get_mdr_server_address(app_sap, left > 0 ? left : 1)) return 0;
    if (mdr_addr.empty()) {
        cmip_error.print("mdr: the server gave no address of the metadata repository server\n");
        return 0;
    }
    return connect_link(deadline);
}

namespace {

// Opens the association to mdr_addr and waits, until `deadline`, for it to be up.
int connect_link(Clock::time_point deadline) {
    DataUnit psel, ssel;
    unsigned long ip = 0;
    unsigned short port = 0;
    bool has_ip = false, has_port = false;
    if (!parse_paddr(mdr_addr.aval, psel, ssel, ip, has_ip, port, has_port) || !has_ip ||
        !has_port) {
        cmip_error.print("mdr: the repository's address has no host and port\n");
        return 0;
    }
    int fd = 0;
    A_MDR_Association* a = nullptr;
    {
        VXMutexLock lock(stack_lock());
        if (!lpp_act_init(port)) {
            cmip_error.print("mdr: the protocol stack could not be set up\n");
            return 0;
        }
        nl_acse_init();
        mdr_a_sap = new (std::nothrow) A_MDR_SAP(DataUnit("MDRSap"));
        a = mdr_a_sap ? static_cast<A_MDR_Association*>(mdr_a_sap->new_connection(1, nullptr))
                      : nullptr;
        if (!a) {
            cmip_error.print("mdr: out of memory\n");
            return 0;
        }
        mdr_association = a;
        a->peer_addr = mdr_addr.copy();
        DataUnit calling;
        if (default_mode == 1)
            get_ap_addr(calling);
        else
            get_lpp_addr(calling);
        std::shared_ptr<bool> alive = a->alive_token();
        bool ok = false;
        try {
            Asn1Value acn, ctx, ui, none;
            acn.encode_oid(TAG_OID, Oid("2.9.1.1.4"));
            a->init_context_def_list(ctx);
            a->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
            make_cmip_ui(ui, 0xE8);
            s_qos qos;
            s_conn_id cid;
            ok = a->a_associate_req(acn, none, none, 0, 0, none, none, 0, 0, 0, ui, calling,
                                    mdr_addr.aval, ctx, none, qos, 0, 2, 2, 0, false, false,
                                    false, cid, fd);
        } catch (ExceptionType* e) {
            delete e;
            ok = false;
        }
        if (!*alive) {
            a = nullptr;
        } else if (!ok) {
            a->state = 2;
        }
    }
    if (a) {
        try {
            ai_wait_until(deadline, [&] {
                VXMutexLock lock(stack_lock());
                return mdr_association != a || a->state != 0;
            });
        } catch (ExceptionType* e) {
            delete e;
        }
    }
    VXMutexLock lock(stack_lock());
    if (!a || mdr_association != a || a->state != 1) {
        cmip_error.print("mdr: the association to the metadata repository server failed\n");
        // Refused, lost or unanswered: the association goes (with its connection); the
        // SAP pair stays, its requests answered DestUnreach.
        if (A_MDR_Association* d = mdr_association) {
            mdr_association = nullptr;
            delete d;
        }
        return 0;
    }
    cmip_info.print("Connected to MDR Server\n");
    mdr_fd = fd;
    purge_fd_callbacks(fd);
    set_mdr_fd(fd);
    vx_mdr_state = 1;
    link_was_up = true;
    return fd > 0 ? fd : 1;
}

}  // namespace

