// The action-manager client: one TCP connection to an outside action manager, over
// which the server asks it to initialise, launch and terminate actions, asks for its
// list of actions and says goodbye; what the action manager sends back is logged.
//
// A message in either direction is framed as
//   kind (1 byte) | total length (2 bytes, MSB first) | body | 0 0 0
// where the length counts the 3 header bytes, the body and the 3-byte end mark. The body
// of every message sent is the BER of one [2] value: INTEGER 0, INTEGER request code,
// INTEGER uid & 0xff, INTEGER gid & 0xff, INTEGER 0, OCTET STRING text 1, OCTET STRING
// text 2 and, for requests (kind 1), the caller's argument.
//
// Received messages: a length below 3 loses the framing and closes the connection; a
// length above kAmReceiveLimit is read off and dropped; a message whose end mark is not
// three zero bytes is dropped; the end of the stream in the middle of a message closes
// the connection; a message of kind 2 closes it once logged. Texts over 255 bytes and
// bodies over kAmMaxBody bytes are refused, nothing is written.
//
// Open_AM_port is the facade over the process's one connection (Kernel_int). When the
// connection is closed, or released by an exception on its socket, the facade's next
// send connects anew; before the first connect it sends nothing.
//
//   Open_AM_port am;
//   if (am.connect()) am.send_init_req(arg, "job", "host");
#pragma once

#include <cstdint>
#include <mutex>

#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"
#include "pmi/DebugI18n.h"

extern Debug dazi_if_debug;
extern DebugI18n dazi_error;

// Kinds of message.
enum : uint8_t { kAmRequest = 1, kAmDie = 2, kAmListRequest = 3 };
// The receive buffer: longer messages are dropped.
constexpr unsigned kAmReceiveLimit = 2000;
// The largest body the 16-bit length field can frame.
constexpr unsigned long kAmMaxBody = 65535 - 6;
// The longest text argument.
constexpr unsigned long kAmMaxText = 255;
// How long the rest of a message that has begun to arrive may take.
constexpr int kAmMessageTimeoutMs = 30000;

class Interface2_AM {
  public:
    // Connects to DAZI_HOST (else "localhost"), port DAZI_PORT (else the service "dazi",
    // else 6527); on failure the descriptor is 0 or below.
    Interface2_AM();
    // Takes over a connected descriptor (a test peer's socket).
    explicit Interface2_AM(int connected_fd);
    // Sends the die message when connected, then closes.
    ~Interface2_AM();
    Interface2_AM(const Interface2_AM&) = delete;
    Interface2_AM& operator=(const Interface2_AM&) = delete;

    void disconnect();
    int get_sock_id() const { return sock_fd; }

    // Components 1 to 7 of a body; an absent value when a text is over 255 bytes.
    static Asn1Value make_header(uint16_t code, const char* text1, const char* text2);
    bool send_pkt(uint8_t kind, const Asn1Value& value);
    bool send_init_req(const Asn1Value& arg, const char* text1, const char* text2);
    bool send_launch_req(const Asn1Value& arg, const char* text1, const char* text2);
    bool send_term_req(const Asn1Value& arg, const char* text1, const char* text2);
    bool send_die_msg();
    bool get_list();

    // Reads one message (blocking until it has arrived or the connection fails).
    void Read();
    static void Read_CB(void* conn, void* arg);
    static void Error_CB(void* conn, void* arg);
    void send_msg_up(const unsigned char* msg, unsigned long length);

    // Messages received and handed up, and messages dropped (for tests).
    unsigned long received = 0;
    unsigned long dropped = 0;

  private:
    enum ReadResult { kReadOk, kReadEof, kReadFailed };
    bool send_request(uint16_t code, const Asn1Value& arg, const char* text1, const char* text2);
    bool write_all(const unsigned char* p, unsigned long n);
    ReadResult read_exact(unsigned char* p, unsigned long n);
    void post_callbacks();

    int sock_fd = -1;
    uintptr_t id_ = 0;  // the user data of its callbacks (see the .cpp)
};

class Open_AM_port {
  public:
    Open_AM_port() {}
    ~Open_AM_port();

    bool connect();
    bool check_connection();
    bool send_init_req(const Asn1Value& arg, const char* text1, const char* text2);
    bool send_launch_req(const Asn1Value& arg, const char* text1, const char* text2);
    bool send_term_req(const Asn1Value& arg, const char* text1, const char* text2);
    bool send_die_msg();
    bool get_action_list();

    static Interface2_AM* Kernel_int;
    // Guards Kernel_int and the connection against its socket's callbacks, which may run
    // on the scheduler's pool threads.
    static std::recursive_mutex lock;

  private:
    bool connect_locked();
    bool check_locked();
};
