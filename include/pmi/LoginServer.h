// The core of the login daemon vx_login: its UDP and TCP sockets on one port and the
// answers to the requests of LoginClient.h.
//
// Who may do what:
//  - services (0x80 and the older form without a code byte), existence (0x84) and
//    password (0x83) questions: anyone; services questions only from a sender whose
//    address has a name that its forward look-up confirms, and only while services are on;
//  - the switches 0x81 and 0x82: only the local host or a trusted host; others are counted;
//  - the super-user request 0x85: only while a super-user password hook is registered,
//    and then only for a trusted, forward-confirmed sender;
//  - codes 0x86 to 0xFF: no reply, counted.
// Accepted TCP connections are non-blocking and closed when no request arrives within
// VX_LOGIN_TCP_TIMEOUT seconds (3 by default); at most MAX_PENDING_TCP wait at a time.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "pmi/Socket.h"
#include "rw/cstring.h"

class LoginServer {
  public:
    static constexpr int MAX_LOGIN_PACKET_LENGTH = 1024;
    static constexpr unsigned char SERVICES_REQUEST = 0x80;
    static constexpr unsigned char ACCESS_CONTROL_SWITCH = 0x81;
    static constexpr unsigned char CONNECTION_SWITCH = 0x82;
    static constexpr unsigned char VERIFY_PASSWORD = 0x83;
    static constexpr unsigned char VALIDATE_USER_EXISTENCE = 0x84;
    static constexpr unsigned char GET_VX_SUPER_USER_PASSWD = 0x85;
    static constexpr int DEFAULT_VX_LOGIN_SERVER_PORT = 5561;
    static constexpr int MAX_PENDING_TCP = 64;
    static constexpr int MAX_LOGIN_TEXT_LENGTH = 99;
    // Head of the super-user text, before scrambling.
    static const char SUPER_USER_MARKER[9];

    // What the server refused or dropped.
    struct Counters {
        std::atomic<unsigned long> unknown_codes{0};      // 0x86 .. 0xFF
        std::atomic<unsigned long> refused_switches{0};   // 0x81, 0x82 from others
        std::atomic<unsigned long> refused_super_user{0}; // 0x85 not answered
        std::atomic<unsigned long> short_packets{0};      // fewer than 3 bytes
        std::atomic<unsigned long> unnamed_senders{0};    // services without a sender name
        std::atomic<unsigned long> tcp_timeouts{0};       // connections closed idle
        std::atomic<unsigned long> tcp_overflow{0};       // connections closed for room
    };

    // The one server: made on the first call, on that port (0: an ephemeral port, the
    // same for UDP and TCP); later calls return it and ignore the port. Its read
    // callbacks are posted on the scheduler.
    static LoginServer* instance(unsigned short port);
    // The same without posting the read callbacks (a daemon that detaches first, which
    // closes descriptors, calls start afterwards).
    static LoginServer* prepare(unsigned short port);
    // Posts the read callbacks of both sockets (once).
    void start();
    // The server when one exists, else null; never makes one.
    static LoginServer* existing() { return ploginServer_; }

    // Receives one request on the socket and answers it. For TCP `peer` is the
    // accepted connection's address; null for UDP (the sender's address is used).
    void provide_services(int socket, sockaddr* peer);
    // The answer to one request of n bytes (at most 1024) from `sender`: true and the
    // reply's bytes in reply/reply_length (reply holds 1024 bytes) when there is one.
    bool handle_request(const unsigned char* packet, size_t n, const sockaddr_in& sender,
                        unsigned char* reply, size_t& reply_length);

    unsigned short get_port() const { return udp_->get_port(); }
    int udp_sd() const { return udp_->get_sd(); }
    int tcp_sd() const { return tcp_->get_sd(); }
    int services_enabled() const { return services_enabled_; }
    const Counters& counters() const { return counters_; }

    // VX_LOGIN_SERVER_PORT: 5561 when unset or empty, the port it names, or -1 when it
    // is not a port number (0 to 65535).
    static int get_login_server_port_from_env();

    // 0 when the stored hash of the user matches the encrypted password, 18 when there is
    // no such user, 19 otherwise. `body` is user, NUL, encrypted password, NUL, in n bytes.
    unsigned verify_password(const unsigned char* body, size_t n) const;
    static unsigned validate_user_existence(const unsigned char* user);
    // 1 when `text` holds the scrambled super-user text to send.
    unsigned get_super_user_password(const char* host, const char* peer_host, RWCString& text);

    static void process_udp_service_request(void* server, void*);
    static void process_tcp_service_request(void* server, void*);

  private:
    explicit LoginServer(unsigned short port);
    struct Pending;
    static void tcp_readable(void* pending, void*);
    static void tcp_expired(void* pending, void*);
    void drop_pending(Pending* p);
    // The sender's forward-confirmed name ("" when it has none).
    bool sender_name(const sockaddr_in& sender, char* name) const;
    bool sender_may_switch(const sockaddr_in& sender, const char* what) const;

    std::unique_ptr<UDPServerSocket> udp_;
    std::unique_ptr<TCPServerSocket> tcp_;
    int services_enabled_;
    mutable Counters counters_;
    Pending* pending_ = nullptr;
    int pending_count_ = 0;
    bool started_ = false;
    long tcp_timeout_ms_;

    static LoginServer* ploginServer_;
};

// The super-user password hook: fills the password and returns non-zero when it has one.
// The library's own hook writes "No-Op function called" and returns 0; while it is the
// one in use, super-user requests are never answered.
typedef unsigned (*DecryptedPasswdHook)(RWCString& password);
void set_decrypted_passwd_hook(DecryptedPasswdHook hook);
bool decrypted_passwd_hook_registered();
unsigned get_decrypted_passwd(RWCString& password);

// Scrambles a text as the super-user reply carries it: byte i XOR (i mod 256).
void login_scramble(char* text, size_t n);
