// The client of the login daemon vx_login.
//
// One object talks to the daemon of one host; each request opens its own socket and
// closes it when the exchange is over. The last services reply is kept for one user, so
// that the salt, password and access-control questions about that user cost one
// exchange. Every operation takes an error code (an ErrorType of the error table) and an
// error text, written only on failure, and returns 1 on success and 0 on failure.
//
// Requests go over TCP unless UDP is asked for (set_protocol): each answer comes back on
// the connection its request came on, which no other socket can read, and the daemon knows
// who asks by the kernel's word about the owner of the connection's other end. A datagram
// answer carries nothing of its request: a port let go by another account's socket that
// sent from it before the daemon read its datagram, and bound by the client's, is answered
// as the client's (UDP cannot tell the two apart).
//
// A request sent as a datagram is sent again from the same socket, first after 50 ms, each
// wait twice the last up to a second, until its answer comes or the receive time-out is
// over: a datagram the kernel drops (the daemon's socket full under a flood) is not the
// end of the request. The daemon answers a repeat as it answered the first.
//
// Only the daemon is believed. The datagram socket is bound to any address and never
// connected (so that its port is its own on every address); a datagram read from any other
// address or port than the daemon's is passed over. On the daemon's own host (its address a loopback one or one of
// this host's), nothing is sent before the kernel's socket diagnostics name the user
// holding the daemon's port as root or this process's user: over UDP every socket that
// would take the datagram (asked again before each repeat), over TCP the socket that took
// the connection; another user's fails the request with message 251 naming the port and
// the uid, no socket there with message 415, a kernel that cannot tell with message 252.
// A daemon of another host is not asked about. And only a reply of the shape the request
// asks for answers it (exactly 7 bytes for services, exactly
// 4 for a result code, a text ending in its NUL): another datagram is passed over and the
// wait goes on, another reply on a TCP connection fails it (message 229). When nothing
// listens on the daemon's port the kernel says so, and the request fails at once with
// message 415 rather than at the end of its receive time-out.
//
// A daemon that keeps silent is named: a request without its answer by the end of its
// time fails with message 228, which gives the daemon's port and the time waited. A login
// step of several questions (the services, then the password check) is bounded as one
// with limit_step: every question of the client ends by the step's end, so that the step
// fails once, within its bound, rather than after a receive time-out per question.
//
// Packets (one request per datagram or connection; texts end in one NUL):
//   0x80 user               -> 7 bytes: salt (2), password required, access control,
//                              all access control, all password authentication,
//                              all access-object control (each 0 or 1)
//   0x81 "1"|"0"            -> no reply: both installation-wide access settings
//   0x82 "1"|"0"            -> no reply: the daemon answers services requests or not
//                              (both from root only: sent from a reserved port, and a
//                              process that cannot bind one gets error 15 and sends
//                              nothing; over TCP the connection is held until the daemon
//                              closes it, as it does once it has asked who holds it)
//   0x83 user, encrypted    -> 4-byte result code, most significant byte first
//   0x84 user               -> 4-byte result code
//   0x85 host               -> the scrambled super-user text and a NUL, or nothing
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <optional>

#include "pmi/DataUnit.h"
#include "pmi/Socket.h"
#include "rw/cstring.h"

class LoginClient : public SocketClient {
  public:
    static constexpr int MAX_LOGIN_PACKET_LENGTH = 1024;
    // Longest user name, encrypted password or host name a request carries.
    static constexpr int MAX_LOGIN_TEXT_LENGTH = 99;
    static int LOGIN_CLIENT_RECV_TIMEOUT;  // seconds; 20 until set_recv_timeout
    static const DataUnit duRoot;           // "root"

    // Resolves the host; on failure error 1 and message 226 (the host text stays empty).
    LoginClient(const char* host, unsigned& error, DataUnit& error_text, unsigned short port);
    ~LoginClient();

    char get_services(unsigned& error, DataUnit& error_text) override;

    char get_password_salt(const DataUnit& user, DataUnit& salt, unsigned& error,
                           DataUnit& error_text);
    // The flag bytes of the services reply; a failed question answers 1.
    unsigned password_required(const DataUnit& user, unsigned& error, DataUnit& error_text);
    unsigned access_control_enabled(const DataUnit& user, unsigned& error,
                                    DataUnit& error_text);
    unsigned all_access_control_enabled(unsigned& error, DataUnit& error_text);
    unsigned all_password_authentication_enabled(unsigned& error, DataUnit& error_text);
    unsigned all_access_object_control_enabled(unsigned& error, DataUnit& error_text);

    char verify_password(const char* user, const char* encrypted_password, unsigned& error,
                         DataUnit& error_text);
    char is_valid_user(const char* user, unsigned& error, DataUnit& error_text);
    // The text as received (still scrambled).
    char get_super_user_password(const RWCString& host, RWCString& text, unsigned& error,
                                 DataUnit& error_text);
    char send_access_control_info(char on, unsigned& error, DataUnit& error_text);
    char send_connection_info(char on, unsigned& error, DataUnit& error_text);

    // Whether this client's other requests go out from a reserved port when the process
    // may bind one (root), so that the daemon knows them for root's: the server's login
    // checks do so, and so are not held back by what other local senders get wrong. A
    // process that may not bind one sends from any port.
    void prefer_reserved_port(bool on) { prefer_reserved_ = on; }

    // Bounds what this client asks from now on as one login step: each request ends by
    // `bound` from now (or by its receive time-out, when that comes first), and one
    // without its answer then fails with message 228 naming that bound.
    void limit_step(std::chrono::milliseconds bound);
    // Moves the step's end later by a wait of the caller's own between its questions (a
    // turn of paced checks), which is not the daemon's time.
    void delay_step(std::chrono::steady_clock::duration waited) { step_end_ += waited; }

    // Opens a socket and sends the packet (at most MAX_LOGIN_PACKET_LENGTH bytes).
    char send_packet(const char* packet, int length, unsigned& error, DataUnit& error_text);
    // Waits for the reply and reads it into buffer; *received gets the byte count.
    char recieve_response(char* buffer, int length, unsigned& error, DataUnit& error_text,
                          int* received = nullptr);
    int get_socket(sockaddr_in& server, unsigned& error, DataUnit& error_text);
    static int get_tcp_socket(const sockaddr_in& server, unsigned& error, DataUnit& error_text);
    static int get_udp_socket(unsigned& error, DataUnit& error_text);
    static void set_recv_timeout(int seconds);
    // Tests only: called with each request's socket once it is bound (a datagram socket)
    // or its connect is under way (a stream socket), before anything is sent from it, so
    // that a test may queue datagrams there or act while it holds its port; empty: none.
    static void set_before_connect(std::function<void(int fd)> hook);

    // The transport of every client of the process: "TCP", and null or "" (unset), select
    // TCP, the default; anything else UDP.
    static void set_protocol(const char* value);
    static bool uses_tcp();

    // Reply readers: check a reply of `n` bytes and decode it. 0 with error 15 and
    // message 229 for a reply that is short or, for a text, has no NUL.
    static char read_services_reply(const unsigned char* reply, int n, unsigned char out[7],
                                    unsigned& error, DataUnit& error_text);
    static char read_result_reply(const unsigned char* reply, int n, unsigned& code,
                                  unsigned& error, DataUnit& error_text);
    static char read_text_reply(const unsigned char* reply, int n, RWCString& text,
                                unsigned& error, DataUnit& error_text);

  private:
    enum Expect { EXPECT_SERVICES, EXPECT_RESULT, EXPECT_TEXT };
    // Whether `n` bytes are a whole reply of the kind: exactly 7 for services, exactly 4
    // for a result code, a text whose last byte is its NUL. Nothing else answers a request.
    static bool fits(Expect expect, const char* reply, int n);
    char exchange(const char* packet, int length, char* reply, int reply_length,
                  Expect expect, int& received, unsigned& error, DataUnit& error_text);
    // The datagram's answer on sd_, sending the packet again on the resend schedule.
    char await_datagram(const char* packet, int length, char* reply, int reply_length,
                        Expect expect, int& received, unsigned& error, DataUnit& error_text);
    // One read of sd_ without waiting (recv's `flags` added): what came, nothing yet, or a
    // failure (told, and the socket closed).
    enum class Read { GOT, NOTHING_YET, FAILED };
    Read read_now(char* buffer, int length, int& received, unsigned& error, DataUnit& error_text,
                  int flags = 0);
    char result_request(const char* packet, int length, unsigned& error, DataUnit& error_text);
    // A switch (0x81, 0x82) from a reserved port; over TCP the connection is held until
    // the daemon closes it.
    char send_switch(const char packet[3], unsigned& error, DataUnit& error_text);
    char ask(const DataUnit& user, unsigned& error, DataUnit& error_text);
    char ask_installation(unsigned& error, DataUnit& error_text);
    void close_socket();
    // Error 15 and message 228: the daemon on port_ did not answer by the request's end.
    void fail_silent(unsigned& error, DataUnit& error_text);
    // Milliseconds until the request's end (at least 0), or -1: none (a negative receive
    // time-out and no step).
    int ms_left() const;
    int get_socket_any(const sockaddr_in& server, bool tcp, unsigned& error, DataUnit& error_text);
    // One connection to the daemon (TCP), made by `try_end` (the request's end when that
    // comes first) and taken by the daemon's process (check_holder) by the request's end:
    // DONE; SLOW, not made in time, closed before the daemon took it, or left half-open by
    // the daemon's host past the try's length (nothing was sent on it); REFUSED, refused or reset as it was made (told, 415);
    // FAILED, told. The socket is closed on anything but DONE.
    enum class Connect { DONE, SLOW, REFUSED, FAILED };
    Connect connect_once(std::chrono::steady_clock::time_point try_end, unsigned& error, DataUnit& error_text);
    // A connection to the daemon by the request's end: one not made within its try made
    // again from a fresh socket, one refused tried again for a moment (login_client.cpp).
    // 1 when made and the daemon's; else 0, told (415, or 228 at the request's end).
    char connect_within_bound(unsigned& error, DataUnit& error_text);
    // Milliseconds until the connect try's end or the request's, whichever comes first (-1:
    // neither).
    int try_ms_left() const;
    // On the daemon's own host, whether root or this process's user holds the daemon's
    // port where sd_ sends (its datagrams, or its connection): 1 when so, or for a daemon of another
    // host; else 0, told (messages 251, 252, 415, or 228 over TCP when no process took the
    // connection within the receive time-out).
    char check_holder(unsigned& error, DataUnit& error_text);

    DataUnit user_;
    DataUnit salt_;
    unsigned char password_required_;
    unsigned char access_control_enabled_;
    unsigned char services_valid_;
    unsigned char all_access_control_enabled_;
    unsigned char all_password_authentication_enabled_;
    unsigned char all_access_object_control_enabled_;
    bool connecting_;  // a TCP connect still in progress on sd_
    bool stream_ = false;  // sd_ is a TCP connection
    sockaddr_in server_{};  // where the last request went
    bool prefer_reserved_ = false;
    bool require_reserved_ = false;  // the switches: a reserved port or nothing
    // The end of the request under way (set as it is sent), and of the step (limit_step).
    std::chrono::steady_clock::time_point request_end_{};
    std::optional<std::chrono::steady_clock::time_point> try_end_;  // the connect try under way
    bool closed_before_taken_ = false;  // check_holder: the connection closed before the daemon took it
    // check_holder: by when the daemon's end of a new connection ends its handshake, and
    // whether it did not.
    std::optional<std::chrono::steady_clock::time_point> handshake_by_;
    bool half_open_ = false;
    bool request_bounded_ = false;
    bool request_by_step_ = false;  // the step ends it before its receive time-out
    std::chrono::steady_clock::time_point step_end_{};
    std::chrono::milliseconds step_bound_{0};  // 0: no step
};
