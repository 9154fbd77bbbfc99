// The login daemon's server: its sockets, the answer to each request and the bounds on
// what a peer can make it wait for or hold.
#include "pmi/LoginServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "login_internal.h"
#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/LoginChecks.h"
#include "pmi/LoginClient.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"

using login_detail::bounded_length;
using login_detail::is_des_hash;
using login_detail::setting;
using login_detail::setting_is;
using login_detail::text;

LoginServer* LoginServer::ploginServer_ = nullptr;
const char LoginServer::SUPER_USER_MARKER[9] = "vxsuper ";

namespace {

unsigned no_op_passwd(RWCString&) {
    std::fprintf(stderr, "No-Op function called\n");
    return 0;
}
DecryptedPasswdHook passwd_hook = no_op_passwd;

long tcp_timeout_from_env() {
    const char* v = setting("VX_LOGIN_TCP_TIMEOUT");
    if (v && *v) {
        char* end = nullptr;
        long s = std::strtol(v, &end, 10);
        if (*end == '\0' && s > 0 && s <= 3600) return s * 1000;
    }
    return 3000;
}

// Runs a name look-up on a helper thread and waits for it at most `ms`; a look-up that
// outlasts the wait finishes on its own and its answer is dropped.
struct LookupState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    char name[256] = {0};
};

template <class F>
bool bounded_lookup(F f, long ms, char* out) {
    auto st = std::make_shared<LookupState>();
    try {
        std::thread([st, f]() {
            char name[256] = {0};
            bool ok = f(name);
            std::lock_guard<std::mutex> l(st->m);
            st->ok = ok;
            std::memcpy(st->name, name, sizeof name);
            st->done = true;
            st->cv.notify_all();
        }).detach();
    } catch (...) {
        return false;
    }
    std::unique_lock<std::mutex> l(st->m);
    if (!st->cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return st->done; })) return false;
    if (!st->ok) return false;
    std::memcpy(out, st->name, 256);
    return true;
}

// Whether the forward look-up of `name` yields the address.
bool forward_holds(const char* name, in_addr_t addr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0) return false;
    bool found = false;
    for (addrinfo* a = res; a && !found; a = a->ai_next)
        found = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == addr;
    freeaddrinfo(res);
    return found;
}

// Whether `host` names this machine: the local host's names, or an address of the
// loopback network or one the local host name resolves to.
bool names_this_host(const char* host) {
    if (is_local_host(host)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0) return false;
    std::set<in_addr_t> mine;
    char local[256];
    if (get_local_host(local)) {
        addrinfo* own = nullptr;
        if (getaddrinfo(local, nullptr, &hints, &own) == 0) {
            for (addrinfo* a = own; a; a = a->ai_next)
                mine.insert(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(own);
        }
    }
    bool local_addr = false;
    for (addrinfo* a = res; a && !local_addr; a = a->ai_next) {
        in_addr_t v = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        local_addr = (ntohl(v) >> 24) == 127 || mine.count(v);
    }
    freeaddrinfo(res);
    return local_addr;
}

void put_result(unsigned char* reply, size_t& n, unsigned code) {
    reply[0] = static_cast<unsigned char>(code >> 24);
    reply[1] = static_cast<unsigned char>(code >> 16);
    reply[2] = static_cast<unsigned char>(code >> 8);
    reply[3] = static_cast<unsigned char>(code);
    n = 4;
}

// Compares in time that depends only on the lengths.
bool same_bytes(const char* a, size_t an, const char* b, size_t bn) {
    unsigned char diff = an != bn;
    size_t n = an < bn ? an : bn;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Says once per user that the stored hash cannot be checked over the wire.
void unusable_hash_once(const char* user) {
    static std::mutex m;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> l(m);
    if (said.size() < 10000 && said.insert(user).second)
        std::fprintf(stderr,
                     "vx_login: the stored password of user %s is locked or of a scheme the "
                     "login protocol cannot check\n",
                     user);
}

const char* dotted(const sockaddr_in& a, char* buf) {
    if (!inet_ntop(AF_INET, &a.sin_addr, buf, INET_ADDRSTRLEN)) std::strcpy(buf, "?");
    return buf;
}

}  // namespace

struct LoginServer::Pending {
    LoginServer* server;
    int fd;
    sockaddr_in peer;
    Pending* prev;
    Pending* next;
};

void set_decrypted_passwd_hook(DecryptedPasswdHook hook) {
    passwd_hook = hook ? hook : no_op_passwd;
}

bool decrypted_passwd_hook_registered() {
    return passwd_hook != no_op_passwd;
}

unsigned get_decrypted_passwd(RWCString& password) {
    return passwd_hook(password);
}

void login_scramble(char* t, size_t n) {
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>(t[i] ^ (i % 256));
}

LoginServer* LoginServer::instance(unsigned short port) {
    LoginServer* s = prepare(port);
    s->start();
    return s;
}

LoginServer* LoginServer::prepare(unsigned short port) {
    if (!ploginServer_) new LoginServer(port);
    return ploginServer_;
}

void LoginServer::start() {
    if (started_) return;
    started_ = true;
    post_fd_read_callback(udp_->get_sd(), Callback(process_udp_service_request, this));
    post_fd_read_callback(tcp_->get_sd(), Callback(process_tcp_service_request, this));
}

LoginServer::LoginServer(unsigned short port)
    : services_enabled_(1), tcp_timeout_ms_(tcp_timeout_from_env()) {
    if (port != 0) {
        udp_ = std::make_unique<UDPServerSocket>(port);
        tcp_ = std::make_unique<TCPServerSocket>(port);
    } else {
        // An ephemeral port free for both kinds.
        for (int attempt = 0; attempt < 100 && !tcp_; ++attempt) {
            udp_ = std::make_unique<UDPServerSocket>(0);
            auto t = std::make_unique<TCPServerSocket>(udp_->get_port(), std::nothrow);
            if (t->get_sd() >= 0) tcp_ = std::move(t);
        }
        if (!tcp_) {
            std::printf("%s\n", text(267, "Can't bind local address"));
            std::fflush(stdout);
            std::exit(1);
        }
    }
    fcntl(udp_->get_sd(), F_SETFL, fcntl(udp_->get_sd(), F_GETFL) | O_NONBLOCK);
    fcntl(tcp_->get_sd(), F_SETFL, fcntl(tcp_->get_sd(), F_GETFL) | O_NONBLOCK);
    // The settings file of the installation, read once.
    if (const char* rt = setting("VX_RUNTIME"); rt && *rt) {
        std::string path = std::string(rt) + "/conf/VX-config";
        try {
            vx_config.load(path.c_str());
        } catch (ExceptionType* e) {
            std::fprintf(stderr, "vx_login: %s\n", e->reason() ? e->reason() : path.c_str());
            delete e;
        }
    }
    ploginServer_ = this;
}

int LoginServer::get_login_server_port_from_env() {
    const char* v = setting("VX_LOGIN_SERVER_PORT");
    if (!v || !*v) return DEFAULT_VX_LOGIN_SERVER_PORT;
    long port = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        port = port * 10 + (*p - '0');
        if (port > 65535) return -1;
    }
    return static_cast<int>(port);
}

void LoginServer::process_udp_service_request(void* server, void*) {
    auto* s = static_cast<LoginServer*>(server);
    s->provide_services(s->udp_->get_sd(), nullptr);
    post_fd_read_callback(s->udp_->get_sd(), Callback(process_udp_service_request, s));
}

void LoginServer::process_tcp_service_request(void* server, void*) {
    auto* s = static_cast<LoginServer*>(server);
    post_fd_read_callback(s->tcp_->get_sd(), Callback(process_tcp_service_request, s));
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(s->tcp_->get_sd(), reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (s->pending_count_ >= MAX_PENDING_TCP) {
        // The oldest waiting connection makes room.
        Pending* oldest = s->pending_;
        while (oldest && oldest->next) oldest = oldest->next;
        s->counters_.tcp_overflow++;
        s->drop_pending(oldest);
    }
    auto* p = new Pending{s, fd, peer, nullptr, s->pending_};
    if (s->pending_) s->pending_->prev = p;
    s->pending_ = p;
    s->pending_count_++;
    post_fd_read_callback(fd, Callback(tcp_readable, p));
    post_timer(Timer(s->tcp_timeout_ms_, 0, tcp_expired, p));
}

void LoginServer::drop_pending(Pending* p) {
    if (!p) return;
    purge_fd_callbacks(p->fd);
    purge_timer_data(p);
    purge_callback_data(p);
    ::close(p->fd);
    if (p->prev) p->prev->next = p->next;
    else pending_ = p->next;
    if (p->next) p->next->prev = p->prev;
    pending_count_--;
    delete p;
}

void LoginServer::tcp_readable(void* pending, void*) {
    auto* p = static_cast<Pending*>(pending);
    LoginServer* s = p->server;
    s->provide_services(p->fd, reinterpret_cast<sockaddr*>(&p->peer));
    s->drop_pending(p);
}

void LoginServer::tcp_expired(void* pending, void*) {
    auto* p = static_cast<Pending*>(pending);
    p->server->counters_.tcp_timeouts++;
    p->server->drop_pending(p);
}

void LoginServer::provide_services(int socket, sockaddr* peer) {
    unsigned char packet[MAX_LOGIN_PACKET_LENGTH];
    sockaddr_in sender{};
    socklen_t slen = sizeof sender;
    ssize_t n = ::recvfrom(socket, packet, sizeof packet, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&sender), &slen);
    if (n == 0) return;
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            std::fprintf(stderr, "%s\n",
                         text(236, "vx_login: Error in receiving message from login client"));
        return;
    }
    if (peer) std::memcpy(&sender, peer, sizeof sender);
    unsigned char reply[MAX_LOGIN_PACKET_LENGTH];
    size_t rn = 0;
    if (!handle_request(packet, static_cast<size_t>(n), sender, reply, rn)) return;
    const sockaddr* to = peer ? nullptr : reinterpret_cast<const sockaddr*>(&sender);
    socklen_t tolen = peer ? 0 : sizeof sender;
    if (::sendto(socket, reply, rn, MSG_DONTWAIT | MSG_NOSIGNAL, to, tolen) < 0) {
        if (packet[0] == 0x83 || packet[0] == 0x84 || packet[0] == 0x85)
            std::fprintf(stderr, "vx_login: Send information error:%s\n", std::strerror(errno));
        else
            std::fprintf(stderr, "%s\n", text(238, "vx_login: Send information error "));
    }
}

bool LoginServer::sender_name(const sockaddr_in& sender, char* name) const {
    name[0] = '\0';
    if (sender.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) return get_local_host(name);
    in_addr_t addr = sender.sin_addr.s_addr;
    return bounded_lookup(
        [addr](char* out) {
            return pmi_get_host(reinterpret_cast<const char*>(&addr), 4, AF_INET, out) &&
                   forward_holds(out, addr);
        },
        tcp_timeout_ms_, name);
}

bool LoginServer::sender_may_switch(const sockaddr_in& sender, const char* what) const {
    char name[256];
    char addr[INET_ADDRSTRLEN];
    if (sender_name(sender, name) && is_trusted_host(name)) {
        std::fprintf(stderr, "vx_login: %s by %s (%s)\n", what, name, dotted(sender, addr));
        return true;
    }
    counters_.refused_switches++;
    login_info.print("refused %s from %s\n", what, dotted(sender, addr));
    return false;
}

bool LoginServer::handle_request(const unsigned char* packet, size_t n, const sockaddr_in& sender,
                                 unsigned char* reply, size_t& rn) {
    rn = 0;
    if (n == 0) return false;
    if (n < 3) {
        counters_.short_packets++;
        std::fprintf(stderr, "%s\n", text(237, "vx_login: Received message length is less than 3 "));
        return false;
    }
    // A copy with a NUL behind the received bytes (in place of the last of 1024).
    unsigned char buf[MAX_LOGIN_PACKET_LENGTH + 1];
    if (n >= static_cast<size_t>(MAX_LOGIN_PACKET_LENGTH)) n = MAX_LOGIN_PACKET_LENGTH;
    std::memcpy(buf, packet, n);
    if (n == static_cast<size_t>(MAX_LOGIN_PACKET_LENGTH)) buf[n - 1] = '\0';
    buf[n] = '\0';
    char addr[INET_ADDRSTRLEN];
    unsigned char code = buf[0];
    switch (code) {
        case ACCESS_CONTROL_SWITCH: {
            if (buf[1] != '0' && buf[1] != '1') return false;
            const char* value = buf[1] == '1' ? "TRUE" : "FALSE";
            std::string what = std::string("access and password control set to ") + value;
            if (!sender_may_switch(sender, what.c_str())) return false;
            Installation::theInstallationObject.store("VX_ACCESS_CONNECTION_CONTROL", value);
            Installation::theInstallationObject.store("VX_ACCESS_PASSWORD_CONTROL", value);
            return false;
        }
        case CONNECTION_SWITCH: {
            if (buf[1] != '0' && buf[1] != '1') return false;
            if (!sender_may_switch(sender, buf[1] == '1' ? "services switched on"
                                                          : "services switched off"))
                return false;
            services_enabled_ = buf[1] == '1';
            return false;
        }
        case VERIFY_PASSWORD: {
            unsigned r = verify_password(buf + 1, n - 1);
            login_info.print("password check from %s: %u\n", dotted(sender, addr), r);
            put_result(reply, rn, r);
            return true;
        }
        case VALIDATE_USER_EXISTENCE: {
            unsigned r = validate_user_existence(buf + 1);
            login_info.print("user %s from %s: %u\n", reinterpret_cast<char*>(buf + 1),
                             dotted(sender, addr), r);
            put_result(reply, rn, r);
            return true;
        }
        case GET_VX_SUPER_USER_PASSWD: {
            char peer_name[256];
            if (!decrypted_passwd_hook_registered()) {
                RWCString none;
                get_decrypted_passwd(none);
                counters_.refused_super_user++;
                return false;
            }
            if (!sender_name(sender, peer_name)) {
                counters_.refused_super_user++;
                return false;
            }
            RWCString t;
            if (!get_super_user_password(reinterpret_cast<char*>(buf + 1), peer_name, t)) {
                counters_.refused_super_user++;
                return false;
            }
            size_t len = t.length() + 1;
            if (len > static_cast<size_t>(MAX_LOGIN_PACKET_LENGTH)) {
                explicit_bzero(&t[0], t.length());
                counters_.refused_super_user++;
                return false;
            }
            std::memcpy(reply, t.data(), len);
            if (t.length()) explicit_bzero(&t[0], t.length());
            rn = len;
            return true;
        }
        default:
            break;
    }
    if (code > VALIDATE_USER_EXISTENCE + 1) {  // 0x86 .. 0xFF
        counters_.unknown_codes++;
        return false;
    }
    const char* user = reinterpret_cast<const char*>(code == SERVICES_REQUEST ? buf + 1 : buf);
    if (!services_enabled_) return false;
    char peer_name[256];
    if (!sender_name(sender, peer_name)) {
        counters_.unnamed_senders++;
        login_info.print("services request from %s, which has no name\n", dotted(sender, addr));
        return false;
    }
    unsigned char all_access = setting_is("VX_ACCESS_CONNECTION_CONTROL", "TRUE");
    unsigned char all_password = setting_is("VX_ACCESS_PASSWORD_CONTROL", "TRUE");
    reply[4] = all_access;
    reply[5] = all_password;
    reply[6] = 1;
    DataUnit hash;
    size_t ulen = std::strlen(user);
    if (ulen == 0 || ulen > MAX_LOGIN_TEXT_LENGTH || !user_password_entry(user, hash) ||
        hash.size() == 0) {
        reply[0] = reply[1] = ' ';
        reply[2] = 1;
        reply[3] = 1;
    } else {
        reply[0] = hash[0];
        reply[1] = hash.size() > 1 ? hash[1] : 0;
        if (is_super_user_on_valid_host(user, peer_name)) {
            reply[2] = reply[3] = 0;
        } else {
            const char* pc = setting("VX_ACCESS_PASSWORD_CONTROL");
            reply[2] = (pc && *pc && std::strcmp(pc, "TRUE") != 0) ? 0 : 1;
            reply[3] = login_access_control().access_control_switch() ? 1 : 0;
        }
        explicit_bzero(hash.chp(), hash.size());
    }
    login_info.print("services for user %s from %s: %u %u %u %u %u\n", user, peer_name, reply[2],
                     reply[3], reply[4], reply[5], reply[6]);
    rn = 7;
    return true;
}

unsigned LoginServer::verify_password(const unsigned char* body, size_t n) const {
    size_t ulen = bounded_length(body, n);
    if (ulen == 0 || ulen > MAX_LOGIN_TEXT_LENGTH || ulen >= n) return 18;
    const char* user = reinterpret_cast<const char*>(body);
    const char* given = reinterpret_cast<const char*>(body + ulen + 1);
    size_t glen = bounded_length(body + ulen + 1, n - ulen - 1);
    DataUnit hash;
    if (!user_password_entry(user, hash)) return 18;
    unsigned result = 19;
    size_t hlen = hash.size();
    const char* stored = hlen ? hash.chp() : "";
    if (hlen == 0) {
        if (glen == 0 && setting_is("VX_LOGIN_ALLOW_EMPTY_PASSWORD", "TRUE")) result = 0;
    } else if (!is_des_hash(stored, hlen)) {
        unusable_hash_once(user);
    } else if (glen <= MAX_LOGIN_TEXT_LENGTH && same_bytes(stored, hlen, given, glen)) {
        result = 0;
    }
    if (hlen) explicit_bzero(hash.chp(), hlen);
    return result;
}

unsigned LoginServer::validate_user_existence(const unsigned char* user) {
    const char* u = reinterpret_cast<const char*>(user);
    size_t n = strnlen(u, MAX_LOGIN_PACKET_LENGTH);
    if (n == 0 || n > MAX_LOGIN_TEXT_LENGTH) return 18;
    DataUnit hash;
    int found = user_password_entry(u, hash);
    if (hash.size()) explicit_bzero(hash.chp(), hash.size());
    return found ? 0 : 18;
}

unsigned LoginServer::get_super_user_password(const char* host, const char* peer_host,
                                              RWCString& t) {
    size_t hlen = strnlen(host, MAX_LOGIN_PACKET_LENGTH);
    if (hlen == 0 || hlen > MAX_LOGIN_TEXT_LENGTH) return 0;
    // Only a trusted sender, whatever the access-control switch says.
    if (!peer_host || !*peer_host || !is_trusted_host(peer_host)) return 0;
    if (!names_this_host(host)) {
        int port = get_login_server_port_from_env();
        if (port < 0) return 0;
        unsigned error = 0;
        DataUnit etext;
        int saved = LoginClient::LOGIN_CLIENT_RECV_TIMEOUT;
        LoginClient::set_recv_timeout(static_cast<int>((tcp_timeout_ms_ + 999) / 1000));
        LoginClient c(host, error, etext, static_cast<unsigned short>(port));
        char ok = 0;
        if (!error) ok = c.get_super_user_password(RWCString(host), t, error, etext);
        LoginClient::set_recv_timeout(saved);
        return ok ? 1 : 0;
    }
    RWCString password;
    if (!get_decrypted_passwd(password)) return 0;
    t = RWCString(SUPER_USER_MARKER);
    t.append(password);
    if (password.length()) explicit_bzero(&password[0], password.length());
    login_scramble(&t[0], t.length());
    // The receiver reads up to the first NUL: a text whose scrambling makes one inside it
    // would arrive cut, so it is not sent.
    if (std::memchr(t.data(), '\0', t.length())) {
        explicit_bzero(&t[0], t.length());
        t = RWCString();
        std::fprintf(stderr, "vx_login: the super-user password cannot be sent: scrambled, it "
                             "holds a NUL byte\n");
        return 0;
    }
    return 1;
}
