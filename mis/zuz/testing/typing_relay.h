// A TCP relay on loopback between an application and the stand-in that, while one of its
// switches is on, sends the application wrongly typed replies. The replies stay whole and
// well framed (the lightweight presentation's PDUs are BER values on the stream; only the
// user-data PDUs, [5], are rewritten), so what the application meets is a value of the
// wrong type, nothing else. In every attribute list ([6]) of what the server sends, each
// attribute (SEQUENCE { identifier [0] or [1], value }) has its value changed:
//   retype      the value becomes an OCTET STRING holding the value's encoding;
//   integers    every GraphicString inside it becomes the INTEGER 7;
//   sets        a SEQUENCE becomes a SET of the same members.
// In every result that names its object (SEQUENCE { class [0], instance [2] or [4], ... }):
//   cut_class   the class loses its last octet; flip_class: the last octet's top bit is
//               set (its last arc no longer ends);
//   names       each value of the instance's assertions becomes an OCTET STRING of the
//               same octets;
//   other_class the class becomes `other_class_oid` (dotted; set it before the switch).
// In the information ([8]) of every event report:
//   changes     each old and new value of a changed attribute (SEQUENCE { identifier,
//               [1] value, [2] value }) becomes the INTEGER 7.
// While `malform` is on, the result or argument of every reply and linked reply keeps its
// invoke identifier and becomes a value that does not decode (an INTEGER shorter than its
// length says). The relay takes one connection at a time, and the next once it ended.
//
//   zuztest::TypingRelay relay(world->mis_port);   // the application connects to relay.port
//   relay.retype = true;  ...  relay.retyped       // values changed so far
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zuztest {

class TypingRelay {
  public:
    explicit TypingRelay(unsigned short to) : to_(to) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, 1) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~TypingRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, client_, server_})
            if (fd >= 0) close(fd);
    }
    TypingRelay(const TypingRelay&) = delete;
    TypingRelay& operator=(const TypingRelay&) = delete;

    unsigned short port = 0;
    std::atomic<bool> retype{false}, integers{false}, sets{false}, cut_class{false},
        flip_class{false}, names{false}, other_class{false}, changes{false}, malform{false};
    std::string other_class_oid;
    std::atomic<int> retyped{0}, malformed{0};

    // One BER value: its tag and length octets, its contents.
    struct Ber {
        std::string head, contents;
        unsigned char tag() const { return static_cast<unsigned char>(head[0]); }
        bool constructed() const { return tag() & 0x20; }
    };
    // The whole values at the start of `in` (definite lengths, tags of one octet); `used`
    // says how far they reach.
    static std::vector<Ber> split(const std::string& in, size_t& used) {
        std::vector<Ber> out;
        size_t at = 0;
        used = 0;
        while (at + 2 <= in.size()) {
            if ((static_cast<unsigned char>(in[at]) & 0x1f) == 0x1f) break;
            size_t p = at + 1, len = static_cast<unsigned char>(in[p++]);
            if (len & 0x80) {
                size_t n = len & 0x7f;
                if (n == 0 || n > 4 || p + n > in.size()) break;
                len = 0;
                for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<unsigned char>(in[p++]);
            }
            if (p + len > in.size()) break;
            out.push_back({in.substr(at, p - at), in.substr(p, len)});
            at = p + len;
        }
        used = at;
        return out;
    }
    static std::string tlv(unsigned char tag, const std::string& body) {
        std::string out(1, static_cast<char>(tag));
        if (body.size() < 0x80) {
            out += static_cast<char>(body.size());
        } else {
            std::string len;
            for (size_t v = body.size(); v; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xff));
            out += static_cast<char>(0x80 | len.size());
            out += len;
        }
        return out + body;
    }
    // Every GraphicString inside the value as the INTEGER 7.
    std::string as_integers(const Ber& v) {
        if (!v.constructed()) {
            if (v.tag() != 0x19) return v.head + v.contents;
            ++retyped;
            return std::string("\x02\x01\x07", 3);
        }
        size_t used = 0;
        std::vector<Ber> parts = split(v.contents, used);
        if (used != v.contents.size()) return v.head + v.contents;
        std::string body;
        for (const Ber& p : parts) body += as_integers(p);
        return tlv(v.tag(), body);
    }
    // An attribute's value as the switches say.
    std::string value(const Ber& v) {
        if (retype) {
            ++retyped;
            return tlv(0x04, v.head + v.contents);
        }
        if (integers) return as_integers(v);
        if (sets && v.tag() == 0x30) {
            ++retyped;
            return tlv(0x31, v.contents);
        }
        return v.head + v.contents;
    }
    // An object instance with the values of its assertions as OCTET STRINGs.
    std::string retyped_name(const Ber& oi) {
        size_t used = 0;
        std::vector<Ber> rdns = split(oi.contents, used);
        if (used != oi.contents.size()) return oi.head + oi.contents;
        std::string body;
        for (const Ber& rdn : rdns) {
            std::vector<Ber> avas = split(rdn.contents, used);
            std::string set;
            for (const Ber& ava : avas) {
                std::vector<Ber> pair = split(ava.contents, used);
                if (ava.tag() != 0x30 || pair.size() != 2 || pair[0].tag() != 0x06) {
                    set += ava.head + ava.contents;
                    continue;
                }
                ++retyped;
                set += tlv(0x30, pair[0].head + pair[0].contents + tlv(0x04, pair[1].contents));
            }
            body += tlv(rdn.tag(), set);
        }
        return tlv(oi.tag(), body);
    }
    // The contents octets of a dotted object identifier.
    static std::string oid_octets(const std::string& dotted) {
        std::vector<unsigned long> arcs;
        for (size_t at = 0; at <= dotted.size();) {
            size_t dot = dotted.find('.', at);
            if (dot == std::string::npos) dot = dotted.size();
            arcs.push_back(std::stoul(dotted.substr(at, dot - at)));
            at = dot + 1;
        }
        std::string out;
        for (size_t i = 1; i < arcs.size(); ++i) {
            unsigned long arc = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
            std::string b(1, static_cast<char>(arc & 0x7f));
            for (arc >>= 7; arc; arc >>= 7) b.insert(b.begin(), static_cast<char>(0x80 | (arc & 0x7f)));
            out += b;
        }
        return out;
    }
    // An event's information with the old and new values of its changed attributes as
    // the INTEGER 7.
    std::string seven_changes(const Ber& v) {
        if (!v.constructed()) return v.head + v.contents;
        size_t used = 0;
        std::vector<Ber> parts = split(v.contents, used);
        if (used != v.contents.size()) return v.head + v.contents;
        const bool change = v.tag() == 0x30 && parts.size() >= 2 &&
                            (parts[0].tag() == 0x80 || parts[0].tag() == 0x81 || parts[0].tag() == 0x06);
        std::string body;
        for (size_t k = 0; k < parts.size(); ++k) {
            const Ber& p = parts[k];
            if (change && k > 0 && (p.tag() == 0xa1 || p.tag() == 0xa2)) {
                ++retyped;
                body += tlv(p.tag(), std::string("\x02\x01\x07", 3));
            } else {
                body += seven_changes(p);
            }
        }
        return tlv(v.tag(), body);
    }
    // The value with the attributes of its attribute lists, and the class and name of its
    // results, changed; a value that does not split whole is left as it is.
    std::string rewrite(const Ber& v, bool in_list) {
        if (!v.constructed()) return v.head + v.contents;
        size_t used = 0;
        std::vector<Ber> parts = split(v.contents, used);
        if (used != v.contents.size()) return v.head + v.contents;
        if (in_list && v.tag() == 0x30 && parts.size() == 2 &&
            (parts[0].tag() == 0x80 || parts[0].tag() == 0x81))
            return tlv(0x30, parts[0].head + parts[0].contents + value(parts[1]));
        const bool result = parts.size() >= 2 && parts[0].tag() == 0x80 &&
                            (parts[1].tag() == 0xa2 || parts[1].tag() == 0xa4);
        std::string body;
        for (size_t k = 0; k < parts.size(); ++k) {
            const Ber& p = parts[k];
            if (result && k == 0 && other_class) {
                ++retyped;
                body += tlv(0x80, oid_octets(other_class_oid));
            } else if (changes && p.tag() == 0xa8) {
                body += seven_changes(p);
            } else if (result && k == 0 && (cut_class || flip_class) && !p.contents.empty()) {
                ++retyped;
                std::string oid = p.contents;
                if (cut_class)
                    oid.pop_back();
                else
                    oid.back() = static_cast<char>(oid.back() | 0x80);
                body += tlv(0x80, oid);
            } else if (result && k == 1 && names) {
                body += retyped_name(p);
            } else {
                body += rewrite(p, v.tag() == 0xa6);
            }
        }
        return tlv(v.tag(), body);
    }
    bool rewriting() const {
        return retype || integers || sets || cut_class || flip_class || names || other_class || changes;
    }

    // The user-data PDU with its ROSE reply (ReturnResult [2], or a linked reply's Invoke
    // [1]) cut after the invoke identifier and followed by a value that does not decode.
    std::string spoil(const Ber& pdu) {
        size_t used = 0;
        std::vector<Ber> inner = split(pdu.contents, used);
        if (inner.empty() || (inner[0].tag() != 0xa2 && inner[0].tag() != 0xa1)) return pdu.head + pdu.contents;
        std::vector<Ber> rose = split(inner[0].contents, used);
        if (rose.empty()) return pdu.head + pdu.contents;
        ++malformed;
        const std::string bad("\x30\x03\x02\x05\x01", 5);
        std::string body = tlv(inner[0].tag(), rose[0].head + rose[0].contents + bad);
        for (size_t k = 1; k < inner.size(); ++k) body += inner[k].head + inner[k].contents;
        return tlv(pdu.tag(), body);
    }

  private:
    void run() {
        while (!stop_) {
            int client = -1;
            while (!stop_ && client < 0) {
                pollfd p{listen_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            }
            if (client < 0) return;
            client_ = client;
            pump();
            for (int* fd : {&client_, &server_})
                if (*fd >= 0) {
                    close(*fd);
                    *fd = -1;
                }
        }
    }
    // One connection, until either side ends it.
    void pump() {
        server_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to_);
        if (connect(server_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        std::string from_server;
        char buf[65536];
        while (!stop_) {
            pollfd p[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) return;
                std::string out(buf, static_cast<size_t>(n));
                if (i == 1 && (rewriting() || malform ||
                               !from_server.empty())) {  // the server's PDUs, each whole
                    from_server += out;
                    size_t used = 0;
                    out.clear();
                    for (const Ber& pdu : split(from_server, used))
                        out += pdu.tag() != 0xa5 ? pdu.head + pdu.contents
                               : malform         ? spoil(pdu)
                               : rewriting()     ? rewrite(pdu, false)
                                                 : pdu.head + pdu.contents;
                    from_server.erase(0, used);
                }
                if (!send_all(p[1 - i].fd, out)) return;
            }
        }
    }
    static bool send_all(int fd, const std::string& s) {
        for (size_t done = 0; done < s.size();) {
            ssize_t w = write(fd, s.data() + done, s.size() - done);
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }
    unsigned short to_;
    int listen_ = -1, client_ = -1, server_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zuztest
