// The action-manager client: framing, sending and reading of its messages, and the
// facade over the process's one connection.
#include "mis/DaziClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "pmi/DataUnit.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

// Carries requests to the action manager and logs what it sends back, over one shared TCP
// connection. A call on the facade takes the lock, makes sure of a connection, and has
// Interface2_AM build a body, frame it and write it. In the other direction the scheduler calls
// Read_CB or Error_CB with a connection number, which is looked up under the same lock before the
// connection is touched. Read handles one message per call and posts the callbacks again while the
// connection stays open. The lock guards the connection pointer, the table of live connections and
// the flag that permits a reconnect.
Debug dazi_if_debug("dazi_if_debug", 0, stderr);
DebugI18n dazi_error("dazi_error", 1, stderr);

Interface2_AM* Open_AM_port::Kernel_int = nullptr;
std::recursive_mutex Open_AM_port::lock;

namespace {

// The longest body text a received message logs.
constexpr int kLogBodyLimit = 512;
constexpr unsigned short kDefaultPort = 6527;

// The scheduler's callbacks carry a connection's number, never its address: a callback
// that runs after its connection was released finds nothing here and does nothing.
// Guarded by Open_AM_port::lock.
std::unordered_map<uintptr_t, Interface2_AM*>& live() {
    // Allocated once and never deleted, so the table still exists for a connection destroyed or a
    // callback run during program exit.
    static auto* m = new std::unordered_map<uintptr_t, Interface2_AM*>;
    return *m;
}
// Incremented before use, so the first number is 1 and an id_ of 0 means not registered yet.
uintptr_t next_id = 0;

// Set when an exception on its socket released the facade's connection: the facade's
// next call connects anew.
bool released_by_error = false;

unsigned short dazi_port() {
    if (const char* p = getenv("DAZI_PORT")) {
        char* end = nullptr;
        // strtol reports overflow only through errno and does not clear it on success, so an old
        // value would spoil the test below.
        errno = 0;
        long v = std::strtol(p, &end, 10);
        // The whole string must be a port: "6527x", "0", "70000" and an empty value are all
        // ignored, and the service lookup decides instead.
        if (errno == 0 && end != p && *end == '\0' && v > 0 && v <= 65535)
            return static_cast<unsigned short>(v);
        dazi_if_debug.print("Ignoring DAZI_PORT \"%.32s\"\n", p);
    }
    // s_port is in network byte order; it is converted here because the constructor applies htons
    // to whatever this function returns.
    if (const servent* s = getservbyname("dazi", nullptr)) return ntohs(static_cast<uint16_t>(s->s_port));
    return kDefaultPort;
}

}  // namespace

// Cannot return a result, so each failure closes what was opened and leaves sock_fd at -1, which
// connect_locked tests. Callbacks are posted only once the connection stands.
Interface2_AM::Interface2_AM() {
    dazi_if_debug.print("Trying to open socket.....\n");
    sock_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock_fd < 0) {
        dazi_if_debug.print("Not able to open socket \n");
        sock_fd = -1;
        return;
    }
    dazi_if_debug.print("Opened socket: fd = %d \n", sock_fd);
    const char* host = getenv("DAZI_HOST");
    if (!host || !*host) host = "localhost";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        dazi_error.print(164, "Don't know how to reach %s\n", host);
        dazi_error.print(165, "Check /etc/hosts database\n");
        ::close(sock_fd);
        sock_fd = -1;
        return;
    }
    // The AF_INET hint guarantees that the address found is a sockaddr_in, so this copy has the
    // right size. No service was given to getaddrinfo, so the port is filled in separately.
    sockaddr_in sa{};
    std::memcpy(&sa, found->ai_addr, sizeof sa);
    freeaddrinfo(found);
    sa.sin_port = htons(dazi_port());
    int r;
    do r = ::connect(sock_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        dazi_if_debug.print("Can't connect to Action Manager .\n");
        ::close(sock_fd);
        sock_fd = -1;
        return;
    }
    dazi_if_debug.print("Connect successfull !!\n");
    post_callbacks();
}

// Descriptor 0 counts as unconnected, in keeping with the sock_fd > 0 tests used throughout.
Interface2_AM::Interface2_AM(int connected_fd) : sock_fd(connected_fd > 0 ? connected_fd : -1) {
    if (sock_fd > 0) post_callbacks();
}

// The facade and Error_CB already hold the lock when they delete a connection, which is why it has
// to be recursive. Removing the number under the lock makes a callback still on its way find
// nothing. After a disconnect sock_fd is -1 and no die message is attempted.
Interface2_AM::~Interface2_AM() {
    std::lock_guard<std::recursive_mutex> l(Open_AM_port::lock);
    if (sock_fd > 0) {
        send_die_msg();
        disconnect();
    }
    if (id_) live().erase(id_);
}

// Runs after connecting and again as messages are read. The number is assigned the first time
// only, so callbacks posted earlier keep referring to the same connection.
void Interface2_AM::post_callbacks() {
    std::lock_guard<std::recursive_mutex> l(Open_AM_port::lock);
    if (!id_) {
        id_ = ++next_id;
        live()[id_] = this;
    }
    auto* key = reinterpret_cast<void*>(id_);
    post_fd_read_callback(sock_fd, Callback(&Interface2_AM::Read_CB, key));
    post_fd_except_callback(sock_fd, Callback(&Interface2_AM::Error_CB, key));
}

void Interface2_AM::disconnect() {
    if (sock_fd > 0) {
        // Must come before close: the system may give the same descriptor number to the next file
        // opened, and a callback left behind would then act on that one.
        purge_fd_callbacks(sock_fd);
        ::close(sock_fd);
    }
    sock_fd = -1;
}

Asn1Value Interface2_AM::make_header(uint16_t code, const char* text1, const char* text2) {
    const char* texts[2] = {text1 ? text1 : "", text2 ? text2 : ""};
    size_t lens[2];
    // Both lengths are checked before any encoding starts. A null text is sent as an empty one.
    for (int i = 0; i < 2; ++i) {
        lens[i] = std::strlen(texts[i]);
        if (lens[i] > kAmMaxText) {
            dazi_if_debug.print("Text of %zu bytes refused (at most %lu)\n", lens[i], kAmMaxText);
            return Asn1Value();
        }
    }
    Asn1Value body;
    if (!body.start_construct(TAG_CONT(2), 0)) return Asn1Value();
    // The masks keep only the low byte: a uid of 1000 is sent as 232.
    const long ints[5] = {0, code, static_cast<long>(getuid() & 0xff), static_cast<long>(getgid() & 0xff), 0};
    for (long v : ints) {
        Asn1Value i;
        if (!i.encode_int(TAG_INT, v) || !body.add_component(i)) return Asn1Value();
    }
    for (int k = 0; k < 2; ++k) {
        Asn1Value s;
        if (!s.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(texts[k]), lens[k]) ||
            !body.add_component(s))
            return Asn1Value();
    }
    return body;
}

bool Interface2_AM::write_all(const unsigned char* p, unsigned long n) {
    while (n) {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; without it SIGPIPE would by default end the process.
        ssize_t w = ::send(sock_fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<unsigned long>(w);
    }
    return true;
}

bool Interface2_AM::send_pkt(uint8_t kind, const Asn1Value& value) {
    if (sock_fd <= 0) return false;
    DataUnit body;
    try {
        // The conversion does the BER encoding and may throw an ExceptionType pointer, which is
        // then owned here. An empty result is treated as a failure too.
        body = value;
    } catch (ExceptionType* e) {
        delete e;
        dazi_if_debug.print("Error encoding message\n");
        return false;
    }
    if (!body.size()) {
        dazi_if_debug.print("Error encoding message\n");
        return false;
    }
    if (body.size() > kAmMaxBody) {
        dazi_if_debug.print("Message body of %lu bytes refused (at most %lu)\n", body.size(), kAmMaxBody);
        return false;
    }
    // Counts 3 header bytes and 3 end bytes. The limit above keeps it within 16 bits: 65529 + 6 =
    // 65535. A body of 300 bytes gives 306, sent as 0x01, 0x32.
    const unsigned long total = body.size() + 6;
    const unsigned char header[3] = {kind, static_cast<unsigned char>(total >> 8),
                                     static_cast<unsigned char>(total & 0xff)};
    if (!write_all(header, 3)) {
        dazi_if_debug.print("Error sending header\n");
        return false;
    }
    if (!write_all(static_cast<const unsigned char*>(body), body.size())) {
        dazi_if_debug.print("Error sending message\n");
        return false;
    }
    static const unsigned char eom[3] = {0, 0, 0};
    if (!write_all(eom, 3)) {
        dazi_if_debug.print("Error sending EOM\n");
        return false;
    }
    return true;
}

bool Interface2_AM::send_request(uint16_t code, const Asn1Value& arg, const char* text1, const char* text2) {
    Asn1Value body = make_header(code, text1, text2);
    // make_header returns an absent value when a text is too long, so that refusal ends here,
    // before anything is written. The argument becomes the eighth component.
    if (!body || !arg || !body.add_component(arg)) return false;
    return send_pkt(kAmRequest, body);
}

bool Interface2_AM::send_init_req(const Asn1Value& arg, const char* text1, const char* text2) {
    return send_request(1, arg, text1, text2);
}
bool Interface2_AM::send_launch_req(const Asn1Value& arg, const char* text1, const char* text2) {
    return send_request(2, arg, text1, text2);
}
bool Interface2_AM::send_term_req(const Asn1Value& arg, const char* text1, const char* text2) {
    return send_request(3, arg, text1, text2);
}

// Code 2 is also the launch request's, and the 3 in get_list is also the terminate request's; the
// kind byte is what marks these messages as something else.
bool Interface2_AM::send_die_msg() {
    Asn1Value body = make_header(2, "dazi_die", "dummy");
    return !!body && send_pkt(kAmDie, body);
}

bool Interface2_AM::get_list() {
    Asn1Value body = make_header(3, "dazi_get_list", "dummy");
    return !!body && send_pkt(kAmListRequest, body);
}

// The rest of a message: every byte, each wait bounded by kAmMessageTimeoutMs.
Interface2_AM::ReadResult Interface2_AM::read_exact(unsigned char* p, unsigned long n) {
    while (n) {
        pollfd pf{sock_fd, POLLIN, 0};
        // Only an interrupted wait and a timeout are dealt with here. Any other poll error falls
        // through to recv, which reports it.
        int ready = ::poll(&pf, 1, kAmMessageTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            dazi_if_debug.print("Message not completed in time\n");
            return kReadFailed;
        }
        ssize_t r = ::recv(sock_fd, p, n, 0);
        if (r == 0) return kReadEof;
        if (r < 0) {
            // Going back to poll on EAGAIN lets this work on a non-blocking descriptor without
            // spinning.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            dazi_if_debug.print("Read error, errno %d\n", errno);
            return kReadFailed;
        }
        p += r;
        n -= static_cast<unsigned long>(r);
    }
    return kReadOk;
}

void Interface2_AM::Read() {
    if (sock_fd <= 0) return;
    dazi_if_debug.print("Entered: service_request \n");
    unsigned char buf[kAmReceiveLimit];
    // Does not wait, since a callback may run with nothing to read; in that case the callbacks are
    // posted again and the call ends. Asking for just the 3 header bytes leaves the rest in the
    // socket until the length is known.
    ssize_t got = ::recv(sock_fd, buf, 3, MSG_DONTWAIT);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            post_callbacks();
            return;
        }
        dazi_if_debug.print("Read error, errno %d\n", errno);
        disconnect();
        return;
    }
    if (got == 0) {  // the peer closed between messages
        disconnect();
        return;
    }
    // Closes the connection on any failure, so its callers only have to return.
    auto rest = [&](unsigned char* p, unsigned long n) {
        ReadResult r = read_exact(p, n);
        if (r == kReadOk) return true;
        if (r == kReadEof) dazi_if_debug.print("End of stream inside a message\n");
        disconnect();
        return false;
    };
    // The stream may deliver 1 or 2 of the header bytes first; the remainder is waited for.
    if (got < 3 && !rest(buf + got, 3 - static_cast<unsigned long>(got))) return;
    const uint8_t kind = buf[0];
    const unsigned long length = (static_cast<unsigned long>(buf[1]) << 8) | buf[2];
    dazi_if_debug.print("Received message with length param of %lu \n", length);
    if (length < 3) {
        // Nothing tells where the next message begins.
        dazi_if_debug.print("Message with Invalid Length received\n");
        ++dropped;
        disconnect();
        return;
    }
    if (length > kAmReceiveLimit) {
        // Read off and dropped: the next message is read where it begins.
        dazi_if_debug.print("Message with Invalid Length received\n");
        // Goes through the buffer in steps: a length of 5000 leaves 4997 bytes, read as 2000, 2000
        // and 997.
        for (unsigned long left = length - 3; left;) {
            unsigned long step = left < sizeof buf ? left : sizeof buf;
            if (!rest(buf, step)) return;
            left -= step;
        }
        ++dropped;
        post_callbacks();
        return;
    }
    // The length is now between 3 and kAmReceiveLimit, so the message fits buf; at 3 nothing more
    // is read.
    if (!rest(buf + 3, length - 3)) return;
    // Posted before the message is handled. Under Read_CB the lock is still held, so a callback on
    // another thread waits, and a die message purges these callbacks again through disconnect.
    post_callbacks();
    // Below 6 the last three bytes would overlap the header: at length 4 they are buf[1] to
    // buf[3], two of which belong to the length field.
    if (length >= 6 && !buf[length - 3] && !buf[length - 2] && !buf[length - 1]) {
        dazi_if_debug.print("OK\n");
        std::vector<unsigned char> copy(buf, buf + length);
        send_msg_up(copy.data(), length);
        ++received;
        if (kind == kAmDie) disconnect();
        return;
    }
    dazi_if_debug.print("Message with Invalid EOM received\n");
    ++dropped;
}

void Interface2_AM::send_msg_up(const unsigned char* msg, unsigned long length) {
    // The body, never past the end mark, at most kLogBodyLimit bytes.
    unsigned long body = length >= 6 ? length - 6 : 0;
    // A message of 1000 bytes has a body of 994, of which up to 512 are shown. Printing with %.*s
    // also stops at the first zero byte, so a binary body may appear shorter.
    int shown = static_cast<int>(body < static_cast<unsigned long>(kLogBodyLimit) ? body : kLogBodyLimit);
    dazi_if_debug.print("Received List : %.*s\n", shown, reinterpret_cast<const char*>(msg + 3));
}

// Holding the lock throughout Read keeps the connection from being deleted by another thread
// meanwhile; facade calls wait until the message has been dealt with.
void Interface2_AM::Read_CB(void* conn, void*) {
    std::lock_guard<std::recursive_mutex> l(Open_AM_port::lock);
    auto it = live().find(reinterpret_cast<uintptr_t>(conn));
    if (it != live().end()) it->second->Read();
}

void Interface2_AM::Error_CB(void* conn, void*) {
    std::lock_guard<std::recursive_mutex> l(Open_AM_port::lock);
    auto it = live().find(reinterpret_cast<uintptr_t>(conn));
    if (it == live().end()) return;
    Interface2_AM* c = it->second;
    dazi_if_debug.print("Error in socket interface\n");
    // Done first so that the destructor, finding no open descriptor, does not try to send a die
    // message on the failed socket.
    c->disconnect();
    if (Open_AM_port::Kernel_int == c) {
        // Cleared before the delete so that no facade call can meet a dangling pointer; the flag
        // lets the next one reconnect.
        Open_AM_port::Kernel_int = nullptr;
        released_by_error = true;
    }
    delete c;
}

// The connection is static, so destroying one facade object closes it for all of them. With the
// flag cleared, sends do nothing until connect is called again.
Open_AM_port::~Open_AM_port() {
    std::lock_guard<std::recursive_mutex> l(lock);
    delete Kernel_int;
    Kernel_int = nullptr;
    released_by_error = false;
}

bool Open_AM_port::connect_locked() {
    // An existing object is enough here; whether its descriptor is still open is for check_locked
    // to test.
    if (Kernel_int) return true;
    auto* c = new (std::nothrow) Interface2_AM();
    if (c && c->get_sock_id() >= 1) {
        Kernel_int = c;
        released_by_error = false;
        return true;
    }
    // A failed attempt leaves released_by_error as it was, so after a socket error the next call
    // tries again.
    delete c;
    return false;
}

bool Open_AM_port::connect() {
    std::lock_guard<std::recursive_mutex> l(lock);
    return connect_locked();
}

// Without a connection it connects only if a socket error took the last one away, never before the
// first connect. With an object whose descriptor is closed, it replaces the object.
bool Open_AM_port::check_locked() {
    if (!Kernel_int) return released_by_error && connect_locked();
    if (Kernel_int->get_sock_id() > 0) return true;
    delete Kernel_int;
    // Needed before connect_locked, which returns true at once for a non-null pointer.
    Kernel_int = nullptr;
    return connect_locked();
}

bool Open_AM_port::check_connection() {
    std::lock_guard<std::recursive_mutex> l(lock);
    return check_locked();
}

bool Open_AM_port::send_init_req(const Asn1Value& arg, const char* text1, const char* text2) {
    // One lock spans the check and the send, so a callback cannot release Kernel_int in between.
    // The other send methods follow the same pattern.
    std::lock_guard<std::recursive_mutex> l(lock);
    return check_locked() && Kernel_int->send_init_req(arg, text1, text2);
}

bool Open_AM_port::send_launch_req(const Asn1Value& arg, const char* text1, const char* text2) {
    std::lock_guard<std::recursive_mutex> l(lock);
    return check_locked() && Kernel_int->send_launch_req(arg, text1, text2);
}

bool Open_AM_port::send_term_req(const Asn1Value& arg, const char* text1, const char* text2) {
    std::lock_guard<std::recursive_mutex> l(lock);
    return check_locked() && Kernel_int->send_term_req(arg, text1, text2);
}

bool Open_AM_port::send_die_msg() {
    std::lock_guard<std::recursive_mutex> l(lock);
    return check_locked() && Kernel_int->send_die_msg();
}

bool Open_AM_port::get_action_list() {
    std::lock_guard<std::recursive_mutex> l(lock);
    // Never connects by itself: without a connection object the result is false, and on a closed
    // descriptor send_pkt refuses.
    return Kernel_int && Kernel_int->get_list();
}
