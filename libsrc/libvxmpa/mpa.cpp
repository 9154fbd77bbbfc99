// The CMIS port: start-up, the service access point, the association object, the
// acceptance of incoming associations and the opening of outgoing ones.
#include "Mpa.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pmi/CmipTrace.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Presentation.h"
#include "pmi/Scheduler.h"
#include "pmi/SocketOwner.h"
#include "pmi/Timer.h"
#include "pmi/Transport.h"
#include "pmi/VXAssert.h"

MessageSAP* mpa_sap = nullptr;
Oid acn_oid("2.9.0.0.2");
Oid forum_acn_oid("1.2.124.360501.7.2");
int use_forum_acn = 0;
Asn1Value my_ap_title;
Asn1Value my_ae_qual;
long mpa_stray_replies = 0;
long mpa_refused_associations = 0;

DTDebugI18n mpa_debug("mpa_debug", 0, stderr, 0);
Debug mpa_info("mpa_info", 0, stderr);
DTErrorI18n mpa_error("mpa_error", 1, stderr, 0);

MpaQueue<MPA_Association>& MPA_Association::aa_list = *new MpaQueue<MPA_Association>;

namespace {

// Decides whether an accepted association's peer proved itself (mpa_set_peer_proof).
const MpaPeerProof* peer_proof = nullptr;

void wipe(std::string& s) {
    volatile char* v = s.data();
    for (size_t i = 0; i < s.size(); ++i) v[i] = 0;
    s.clear();
}

// The library's one ACSE SAP, bound to the empty presentation address. It is made by
// the first init_mpa rather than at load time: the library links nothing, so the API
// library whose registries it joins may be initialised after it.
MPA_SAP* adapter_sap = nullptr;

// A listening transport SAP bound to one address (the API's own listens on all).
class MpaListenSap : public Lpp_TCP_SAP {
  public:
    MpaListenSap(unsigned long ip, unsigned short port) : Lpp_TCP_SAP(port, TCP_ACTIVE) {
        mode = TCP_PASSIVE;
        port_ = 0;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = static_cast<in_addr_t>(ip);
        sa.sin_port = htons(port);
        socklen_t sl = sizeof sa;
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(fd, SOMAXCONN) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl) != 0) {
            error = errno;
            if (fd >= 0) ::close(fd);
            return;
        }
        rep = new (std::nothrow) TCP_SAP_Rep;
        if (!rep) {
            ::close(fd);
            return;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        rep->sap = this;
        rep->fd = fd;
        port_ = ntohs(sa.sin_port);
        post_fd_read_callback(fd, Callback(tcp_accept_sock, rep));
    }
    int error = 0;  // the system's error when the socket could not be opened
};

// The port could not be opened: a resource shortage (as callers test) whose reason is
// the cause, the system's error where there is one.
class PortRefusedX : public ResourceLimX {
  public:
    explicit PortRefusedX(std::string why) : why_(std::move(why)) {}
    const char* reason() const override { return why_.c_str(); }
    PortRefusedX* copy() const override { return new PortRefusedX(*this); }

  private:
    std::string why_;
};

// The port's own refusal; one another socket holds names whose socket that is, where the
// kernel says, so that an operator sees what stands on the server's port.
void port_refused(const char* what, int error, uint16_t port = 0) {
    std::string why = what;
    if (error) why += ": " + bind_failure_text(IPPROTO_TCP, port, error);
    PMIException::top()->set(new PortRefusedX(why));
}

MpaListenSap* own_listen_sap = nullptr;
unsigned short listen_port = 0;

// ---------------------------------------------------------------------------
// Settings

struct Settings {
    bool listen_any = true;
    bool listen_bad = false;
    unsigned long listen_ip = 0;
    bool allow_local = true;
    std::vector<uint32_t> allowed;  // network byte order
    long reply_timeout_ms = 600000;
    long setup_timeout_ms = 30000;
    long idle_timeout_ms = 60000;
    size_t initial_pdu = 64u << 10;
    size_t output_bound = 4u << 20;
    long stall_timeout_ms = 120000;
    long request_bound = 16;
};
Settings settings;

const char* setting(const char* name) {
    const char* v = Installation::theInstallationObject.getenv(name);
    if (!v) return nullptr;
    while (*v == ' ' || *v == '\t') ++v;
    return *v ? v : nullptr;
}

bool is_local_name(const std::string& n) {
    return n == "localhost" || n == "127.0.0.1";
}

// Adds every IPv4 address of the host; false when it cannot be resolved.
bool add_host(const std::string& name, std::vector<uint32_t>& out) {
    in_addr dotted;
    if (inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
        out.push_back(dotted.s_addr);
        return true;
    }
    hostent he;
    char buf[4096];
    if (!pmi_get_hostent(name.c_str(), &he, buf, sizeof buf) || he.h_addrtype != AF_INET ||
        he.h_length != 4 || !he.h_addr_list)
        return false;
    for (char** p = he.h_addr_list; *p; ++p) {
        uint32_t a;
        std::memcpy(&a, *p, 4);
        out.push_back(a);
    }
    return true;
}

void add_local_host(Settings& s) {
    s.allow_local = true;
    char host[256];
    if (get_local_host(host)) add_host(host, s.allowed);
}

void add_listed(Settings& s, const std::string& name) {
    if (is_local_name(name)) {
        add_local_host(s);
        return;
    }
    if (!add_host(name, s.allowed))
        mpa_error.print("CMIS port: peer host %s in VX_MPA_ALLOWED_PEERS is unknown\n",
                        name.c_str());
}

// A time in seconds (fractions allowed); zero only where it switches something off.
void seconds_setting(const char* name, bool zero_ok, long& ms) {
    const char* t = setting(name);
    if (!t) return;
    char* end = nullptr;
    double secs = std::strtod(t, &end);
    if (end != t && *end == '\0' && (secs > 0 || (zero_ok && secs == 0)) && secs < 1e7)
        ms = static_cast<long>(secs * 1000.0 + 0.5);
    else
        mpa_error.print("CMIS port: %s %s is not a number of seconds\n", name, t);
}

void octets_setting(const char* name, size_t& octets) {
    const char* t = setting(name);
    if (!t) return;
    char* end = nullptr;
    unsigned long long v = std::strtoull(t, &end, 10);
    if (end != t && *end == '\0' && v >= 1024 && v <= (1ull << 32))
        octets = static_cast<size_t>(v);
    else
        mpa_error.print("CMIS port: %s %s is not a number of octets from 1024 to 4294967296\n",
                        name, t);
}

void count_setting(const char* name, long& n) {
    const char* t = setting(name);
    if (!t) return;
    char* end = nullptr;
    long v = std::strtol(t, &end, 10);
    if (end != t && *end == '\0' && v >= 1 && v <= 1000000)
        n = v;
    else
        mpa_error.print("CMIS port: %s %s is not a count from 1 to 1000000\n", name, t);
}

}  // namespace

void mpa_load_settings() {
    Settings s;
    if (const char* l = setting("VX_MPA_LISTEN_ADDRESS")) {
        unsigned long ip = 0;
        if (pmi_get_ip_addr(l, ip)) {
            s.listen_any = false;
            s.listen_ip = ip;
        } else {
            s.listen_bad = true;
            mpa_error.print("CMIS port: listen address %s is unknown\n", l);
        }
    }
    s.allow_local = false;
    if (const char* list = setting("VX_MPA_ALLOWED_PEERS")) {
        std::string word;
        for (const char* p = list;; ++p) {
            if (*p && *p != ' ' && *p != '\t' && *p != ',') {
                word += *p;
                continue;
            }
            if (!word.empty()) add_listed(s, word);
            word.clear();
            if (!*p) break;
        }
    } else {
        add_local_host(s);
        const char* server = setting("VX_SERVER");
        if (server && !is_local_name(server)) add_listed(s, server);
    }
    seconds_setting("VX_MPA_REPLY_TIMEOUT", true, s.reply_timeout_ms);
    seconds_setting("VX_MPA_SETUP_TIMEOUT", false, s.setup_timeout_ms);
    seconds_setting("VX_MPA_IDLE_TIMEOUT", false, s.idle_timeout_ms);
    seconds_setting("VX_MPA_STALL_TIMEOUT", false, s.stall_timeout_ms);
    octets_setting("VX_MPA_INITIAL_PDU_LIMIT", s.initial_pdu);
    octets_setting("VX_MPA_OUTPUT_BOUND", s.output_bound);
    count_setting("VX_MPA_REQUEST_BOUND", s.request_bound);
    settings = s;
    tcp_set_limits(s.initial_pdu, s.idle_timeout_ms, s.output_bound, s.stall_timeout_ms);
}

bool mpa_peer_allowed(const DataUnit& calling_paddr) {
    DataUnit psel, ssel;
    unsigned long ip = 0;
    unsigned short port = 0;
    bool has_ip = false, has_port = false;
    if (!parse_paddr(calling_paddr, psel, ssel, ip, has_ip, port, has_port) || !has_ip)
        return false;
    uint32_t a = static_cast<uint32_t>(ip);
    if (settings.allow_local && (ntohl(a) >> 24) == 127) return true;
    for (uint32_t x : settings.allowed)
        if (x == a) return true;
    return false;
}

long mpa_reply_timeout_ms() {
    return settings.reply_timeout_ms;
}

long mpa_setup_timeout_ms() {
    return settings.setup_timeout_ms;
}

long mpa_request_bound() {
    return settings.request_bound;
}

unsigned short mpa_listen_port() {
    return listen_port;
}

// ---------------------------------------------------------------------------
// Start-up

void mpa_detach_callback(void*, void*) {}

void init_mpa(uint16_t port, MessageSAP** k_sap) {
    MessageSAP* host = nullptr;
    if (!create_kern_sap_pair(&mpa_sap, &host))
        vx_assert_fail("create_kern_sap_pair(&mpa_sap, &*k_sap) == OK", "mpa", 1008);
    *k_sap = host;
    mpa_sap->request_cb = Callback(mpa_request_callback, nullptr);
    mpa_sap->detach_cb = Callback(mpa_detach_callback, nullptr);
    mpa_load_settings();
    if (!adapter_sap) adapter_sap = new MPA_SAP(DataUnit());
    if (settings.listen_bad) {
        port_refused("the listen address VX_MPA_LISTEN_ADDRESS is unknown", 0);
        return;
    }
    if (!lpp_act_init(port)) {
        port_refused("the local presentation address cannot be made", 0);
        return;
    }
    if (settings.listen_any) {
        errno = 0;
        if (!lpp_pass_init(port)) {
            port_refused("cannot listen", errno, port);
            return;
        }
        listen_port = lpp_listen_sap() ? lpp_listen_sap()->port() : port;
    } else {
        auto* s = new (std::nothrow) MpaListenSap(settings.listen_ip, port);
        if (!s || s->port() == 0) {
            int error = s ? s->error : ENOMEM;
            delete s;
            port_refused("cannot listen", error, port);
            return;
        }
        delete own_listen_sap;
        own_listen_sap = s;
        listen_port = s->port();
    }
    // With port 0 the local address learns the port only now.
    if (port == 0 && !lpp_act_init(listen_port)) {
        port_refused("the local presentation address cannot be made", 0);
        return;
    }
    nl_acse_init();
    mpa_start_ageing();
}

void mpa_start_ageing() {
    purge_timer_handler(mpa_age_pending);
    if (settings.reply_timeout_ms <= 0) return;
    // An entry lives OutPendElem::kTimeToLive ticks; one tick is a twelfth of the
    // timeout, so no entry ages before the timeout has passed.
    long tick = (settings.reply_timeout_ms + 11) / 12;
    if (tick < 1) tick = 1;
    post_timer(Timer(tick, tick, mpa_age_pending, nullptr));
}

// ---------------------------------------------------------------------------
// Calling parameters

bool get_calling_parms(Asn1Value& ap_title, Asn1Value& ae_qual) {
    ap_title = my_ap_title;
    ae_qual = my_ae_qual;
    return true;
}

// ---------------------------------------------------------------------------
// SAP

MPA_SAP::MPA_SAP(const DataUnit& paddr) : A_SAP(paddr) {}

MPA_SAP::~MPA_SAP() {}

ACSE_Association* MPA_SAP::alloc_upper_half(ConnectionCommon* common) {
    return new (std::nothrow) MPA_Association(this, common);
}

MPA_Association* MPA_SAP::new_connection(A_Mode mode, ConnectionCommon* common) {
    return static_cast<MPA_Association*>(A_SAP::new_connection(mode, common));
}

// ---------------------------------------------------------------------------
// Associations by their peer's address

namespace {

// The index of the associations by their peer's address (never destroyed, as aa_list),
// looked up by a view of the key, so that a look-up allocates nothing. An association is
// filed and taken out as it comes, goes or has its peer set; the whole index is built
// again from aa_list only after mpa_peers_changed.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};
struct PeerIndex {
    std::unordered_map<std::string, std::vector<MPA_Association*>, KeyHash, std::equal_to<>> by_peer;
    bool stale = true;
    uint64_t next_order = 0;  // the order the next association takes on aa_list
};
PeerIndex& peer_index() {
    static auto* index = new PeerIndex;
    return *index;
}

std::string peer_key(const Address& a) {
    std::string key(reinterpret_cast<const char*>(&a.aclass), sizeof a.aclass);
    key.append(reinterpret_cast<const char*>(&a.atag), sizeof a.atag);
    const unsigned char* bytes = a.aval;
    if (bytes) key.append(reinterpret_cast<const char*>(bytes), a.aval.size());
    return key;
}

// Files `a` under its peer's address, among those of the same peer in the order of aa_list.
void file_peer(PeerIndex& index, MPA_Association* a) {
    a->peer_key = peer_key(a->peer_addr);
    std::vector<MPA_Association*>& same = index.by_peer[a->peer_key];
    auto at = std::upper_bound(same.begin(), same.end(), a->list_order,
                               [](uint64_t order, const MPA_Association* b) { return order < b->list_order; });
    same.insert(at, a);
}

// Takes `a` out from under the address it was filed under.
void unfile_peer(PeerIndex& index, MPA_Association* a) {
    auto it = index.by_peer.find(a->peer_key);
    if (it == index.by_peer.end()) return;
    std::erase(it->second, a);
    if (it->second.empty()) index.by_peer.erase(it);
}

}  // namespace

void mpa_peers_changed() {
    peer_index().stale = true;
}

void mpa_peer_set(MPA_Association* a) {
    PeerIndex& index = peer_index();
    if (index.stale) return;  // the next look-up files every association
    unfile_peer(index, a);
    file_peer(index, a);
}

const std::vector<MPA_Association*>& mpa_associations_with_peer(const Address& peer) {
    static const std::vector<MPA_Association*> none;
    PeerIndex& index = peer_index();
    if (index.stale) {
        index.by_peer.clear();
        for (MPA_Association* a = MPA_Association::aa_list.fiq(); a;
             a = MPA_Association::aa_list.niq(a))
            file_peer(index, a);
        index.stale = false;
    }
    // The key (class, tag, value octets) in place when it is short, as addresses are.
    char in_place[256];
    const unsigned char* bytes = peer.aval;
    const size_t size = sizeof peer.aclass + sizeof peer.atag + (bytes ? peer.aval.size() : 0);
    auto it = index.by_peer.end();
    if (size <= sizeof in_place) {
        std::memcpy(in_place, &peer.aclass, sizeof peer.aclass);
        std::memcpy(in_place + sizeof peer.aclass, &peer.atag, sizeof peer.atag);
        if (bytes) std::memcpy(in_place + sizeof peer.aclass + sizeof peer.atag, bytes, peer.aval.size());
        it = index.by_peer.find(std::string_view(in_place, size));
    } else {
        it = index.by_peer.find(peer_key(peer));
    }
    return it == index.by_peer.end() ? none : it->second;
}

// ---------------------------------------------------------------------------
// Association object

MPA_Association::MPA_Association(MPA_SAP* s, ConnectionCommon* c) : CmipAssociation(s, c) {
    list_order = peer_index().next_order++;
    aa_list.enq(this);
    mpa_peer_set(this);
}

MPA_Association::~MPA_Association() {
    *alive_ = false;
    wipe(proof_expected);
    if (next) aa_list.exq(this);
    if (!peer_index().stale) unfile_peer(peer_index(), this);
    purge_messages();
    purge_timer(Timer(0, 0, mpa_setup_expired, this));
}

MessageSAP* MPA_Association::upper_sap() const {
    return mpa_sap;
}

long MPA_Association::request_bound() const {
    return mpa_request_bound();
}

void MPA_Association::stray_reply(const Message&) {
    ++mpa_stray_replies;
}

void MPA_Association::output_drained() {
    if (!output_waiters.empty()) wake_output_waiters();
}

void MPA_Association::released() {
    // Released: the association goes on the next pass, once the response has left.
    post_callback(Callback(mpa_reap_callback, this), nullptr);
}

void mpa_unblock_callback(void* association, void*) {
    static_cast<MPA_Association*>(association)->send_outgoing();
}

void mpa_reap_callback(void* association, void*) {
    delete static_cast<MPA_Association*>(association);
}

void mpa_setup_expired(void* association, void*) {
    auto* a = static_cast<MPA_Association*>(association);
    if (a->state != 0) return;
    cmip_info.print("am::setup aa=%x not confirmed in time: aborted\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(a)));
    // The purge answers what waited for the association.
    delete a;
}

// ---------------------------------------------------------------------------
// Acceptance

bool MPA_Association::a_associate_ind(const Asn1Value& acn, const Asn1Value&, const Asn1Value&,
                                      long, long, const Asn1Value& called_apt,
                                      const Asn1Value& called_aeq, long called_apid,
                                      long called_aeid, unsigned long presence,
                                      const Asn1Value& user_info, const DataUnit& calling_paddr,
                                      const DataUnit& called_paddr, Asn1Value&, Asn1Value& ctx_res,
                                      const Asn1Value&, s_qos& qos, unsigned long p_req, P_Mode,
                                      unsigned short s_req, long isn, bool t1, bool t2, bool,
                                      s_conn_id& cid) {
    common->cb[2] = Callback(cmip_association_unblock, this);
    // The peer's proof is looked at once, here, and not kept.
    Asn1Value auth = authentication;
    authentication = Asn1Value();
    const char* why = nullptr;
    if (!mpa_peer_allowed(calling_paddr)) {
        why = "peer not allowed";
    } else if (int failure = check_cmip_ui(user_info)) {
        why = failure == InvalidXValue ? "CMIP user information unacceptable"
                                       : "CMIP user information missing or undecodable";
    }
    unsigned long resp_presence = 0;
    if (presence & A_CALLED_APID) resp_presence |= A_CALLING_APID;
    if (presence & A_CALLED_AEID) resp_presence |= A_CALLING_AEID;
    A_AssocResult result = why ? 1 : 0;
    A_AssocDiag diag = why ? 1 : 0;
    // A peer that offers a challenge gets the answer in the AARE; it is proven only once
    // it has confirmed (take_peer_request).
    Asn1Value answer;
    if (!why && peer_proof && peer_proof->challenge &&
        peer_proof->challenge(auth, calling_paddr, answer, proof_expected))
        proof_pending = true;
    responding_authentication = answer;
    std::shared_ptr<bool> alive = alive_;
    bool ok = false;
    try {
        ok = a_associate_res(acn, called_apt, called_aeq, called_apid, called_aeid, resp_presence,
                             user_info, result, diag, called_paddr, ctx_res, 0, qos, p_req, s_req,
                             isn, t1, t2, cid);
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    // The response went down the stack: an association the stack has let go of meanwhile
    // is not touched again.
    if (!*alive) return false;
    responding_authentication = Asn1Value();
    if (why || !ok) {
        proof_pending = false;
        wipe(proof_expected);
    }
    if (why) {
        ++mpa_refused_associations;
        // The stack keeps a refused association for its user to free; it goes on the
        // next pass, once the refusal has left.
        post_callback(Callback(mpa_reap_callback, this), nullptr);
        cmip_info.print("am::a_associate_ind aa=%x refused: %s\n",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), why);
        return false;
    }
    if (!ok) return false;
    state = 1;
    peer_addr = Address(Address::PRIM, 2, calling_paddr.copy());
    mpa_peer_set(this);
    return true;
}

bool MPA_Association::take_peer_request(MessagePtr& m) {
    // Belief starts with the proof in the order the requests arrived: a request is
    // marked proven as it comes in, while its association is, never afterwards (one that
    // came ahead of the proof, in the same read, waits to be served after it).
    auto pass_on = [&] {
        if (proven) static_cast<ReqMess&>(*m).flags |= ReqMess::PEER_PROVEN;
        return false;
    };
    if (!peer_proof || !peer_proof->action || m->type() != MessType::ActionReq) return pass_on();
    const auto& action = static_cast<const ActionReq&>(*m);
    Oid type;
    try {
        if (!action.action_type || action.action_type.constructed() ||
            !(action.action_type.tag() == TAG_CONT(2)) || !action.action_type.decode_oid(type) ||
            !(type == Oid(peer_proof->action)))
            return pass_on();
    } catch (ExceptionType* e) {
        delete e;
        return pass_on();
    }
    // One confirmation per association, checked against what its AARE's answer asked for.
    bool ok = proof_pending && !proven && peer_proof->confirm &&
              peer_proof->confirm(proof_expected, action.action_info,
                                  peer_addr.aval);
    proof_pending = false;
    wipe(proof_expected);
    if (ok) proven = true;
    if (static_cast<const ReqMess&>(*m).mode == CONFIRMED)
        dn_reject(ok ? MessType::ActionRes : MessType::AccessDenied, std::move(m));
    else
        m.reset();
    return true;
}

void mpa_set_peer_proof(const MpaPeerProof* proof) {
    peer_proof = proof;
}

bool mpa_request_proven(const Message* request) {
    if (!request || !request->is_request() ||
        !(static_cast<const ReqMess*>(request)->flags & ReqMess::PEER_PROVEN))
        return false;
    for (MPA_Association* a : mpa_associations_with_peer(request->src))
        if (a->proven && (a->state == 1 || a->state == 3) && a->peer_addr == request->src) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Opening

MPA_Association* MPA_Association::find_association(Message* m) {
    for (MPA_Association* a : mpa_associations_with_peer(m->dst)) {
        if (a->state == 2 || a->state == 3) continue;  // released or releasing
        if (a->peer_addr == m->dst) return a;
    }
    if (!m->is_request() || !adapter_sap) return nullptr;
    Asn1Value ui;
    make_cmip_ui(ui, 0xE8);
    default_mode = 1;
    MPA_Association* a = adapter_sap->new_connection(default_mode, nullptr);
    if (!a) return nullptr;
    a->common->cb[2] = Callback(cmip_association_unblock, a);
    a->peer_addr = m->dst.copy();
    mpa_peer_set(a);
    a->called_addr = m->dst.copy();
    std::shared_ptr<bool> alive = a->alive_;
    bool ok = false;
    try {
        Asn1Value acn, ctx, apt, aeq, none;
        acn.encode_oid(TAG_OID, use_forum_acn ? forum_acn_oid : acn_oid);
        a->init_context_def_list(ctx);
        a->add_context_def(ctx, 1, Oid("2.9.1.1.4"));
        DataUnit calling;
        get_lpp_addr(calling);
        get_calling_parms(apt, aeq);
        s_qos qos;
        s_conn_id cid;
        int fd = 0;
        ok = a->a_associate_req(acn, apt, aeq, 0, 0, none, none, 0, 0, 0, ui, calling, m->dst.aval,
                                ctx, none, qos, 0, 2, 2, 0, false, false, false, cid, fd);
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    // A provider that cannot even start the connection confirms the refusal at once, and
    // the confirmation frees the association.
    if (!*alive) return nullptr;
    if (!ok) {
        delete a;
        return nullptr;
    }
    if (long ms = settings.setup_timeout_ms; ms > 0) post_timer(Timer(ms, 0, mpa_setup_expired, a));
    return a;
}

// ---------------------------------------------------------------------------
// Confirmation and release

bool MPA_Association::a_associate_cnf(const Asn1Value&, const Asn1Value&, const Asn1Value&, long,
                                      long, unsigned long, const Asn1Value&, A_AssocResult result,
                                      A_AssocResultSource, A_AssocDiag, const DataUnit&, Asn1Value&,
                                      P_Result, s_qos&, unsigned long, unsigned short, long, bool,
                                      bool, s_conn_id&) {
    if (result == 0) {
        state = 1;
        purge_timer(Timer(0, 0, mpa_setup_expired, this));
        send_outgoing();
    } else {
        delete this;
    }
    return true;
}

bool MPA_Association::a_release_cnf(A_RelResReason, unsigned long, const Asn1Value&,
                                    P_ReleaseResult result) {
    if (result == 0) {
        delete this;
    } else {
        state = 1;
        send_outgoing();
    }
    return true;
}

bool MPA_Association::a_abort_ind(A_AssocResultSource, const Asn1Value&) {
    delete this;
    return true;
}

bool MPA_Association::a_p_abort_ind(P_ProvAbortReason) {
    delete this;
    return true;
}
