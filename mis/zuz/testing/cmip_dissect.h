// CMIP as an outside dissector reads it. Our associations run over the RFC 1085
// lightweight presentation protocol on TCP, which Wireshark does not dissect; the ROSE
// APDUs they carry are the same as on a full OSI stack. So the bytes a relay copies
// (both directions, in order) are cut into PDUs, the ROSE APDU of every user-data PDU
// ([5]) is taken out and put back on the stack Wireshark knows: TPKT on TCP port 102,
// COTP data, the session's give-tokens and data-transfer SPDUs, and presentation user
// data whose context identifier the connection's presentation context definition list
// (sent first, in a session CONNECT) binds to CMIP. The packets are written as a pcap
// file (raw IPv4), which tshark then reads with its own CMIP dissector.
//
//   wiretest::Relay relay(server_port);          // the manager talks to relay.port
//   ... requests ...
//   std::vector<wiretest::Apdu> apdus = relay.apdus();
//   wiretest::write_osi_pcap(path, apdus);
//   std::string text = wiretest::tshark(path, "-V");   // the dissection, as text
#pragma once

#include "wire_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wiretest {

namespace detail {

inline std::string tlv(unsigned char tag, const std::string& body) {
    std::string out(1, static_cast<char>(tag));
    const size_t n = body.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xff));
        out += static_cast<char>(0x80 | len.size());
        out += len;
    }
    return out + body;
}

inline std::string integer(unsigned char n) {
    return tlv(0x02, std::string(1, static_cast<char>(n)));
}

// An OBJECT IDENTIFIER value from its dotted text.
inline std::string oid(const std::string& dotted) {
    std::vector<unsigned long> arcs;
    size_t at = 0;
    while (at <= dotted.size()) {
        size_t dot = dotted.find('.', at);
        if (dot == std::string::npos) dot = dotted.size();
        arcs.push_back(std::strtoul(dotted.substr(at, dot - at).c_str(), nullptr, 10));
        at = dot + 1;
    }
    std::string body(1, static_cast<char>(arcs[0] * 40 + arcs[1]));
    for (size_t i = 2; i < arcs.size(); ++i) {
        std::string b(1, static_cast<char>(arcs[i] & 0x7f));
        for (unsigned long v = arcs[i] >> 7; v; v >>= 7) b.insert(b.begin(), static_cast<char>(0x80 | (v & 0x7f)));
        body += b;
    }
    return tlv(0x06, body);
}

inline void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xff);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v >> 16);
    put16(s, v & 0xffff);
}
inline void put32le(std::ofstream& f, uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    f.write(b, 4);
}

inline std::string tpkt(const std::string& tpdu) {
    std::string s("\x03\x00", 2);
    put16(s, static_cast<unsigned>(tpdu.size() + 4));
    return s + tpdu;
}

// A COTP data TPDU, the last of its unit.
inline std::string cotp_data(const std::string& user) {
    return std::string("\x02\xf0\x80", 3) + user;
}

}  // namespace detail

// The presentation context identifiers of the connection: ACSE's and CMIP's.
constexpr unsigned char kAcseContext = 1;
constexpr unsigned char kCmipContext = 3;
// CMIP's abstract syntax and ACSE's, with the basic encoding rules.
inline const char* const kCmipSyntax = "2.9.0.0.2";
inline const char* const kAcseSyntax = "2.2.1.0.1";
inline const char* const kBer = "2.1.1";

// The TCP payloads of the connection: COTP's connection request and confirm, a session
// CONNECT carrying the presentation CP-type with the context definition list, then one
// data TPDU per APDU (presentation fully-encoded data on CMIP's context).
inline std::vector<std::pair<bool, std::string>> osi_payloads(const std::vector<Apdu>& apdus) {
    using namespace detail;
    std::vector<std::pair<bool, std::string>> out;
    out.emplace_back(false, tpkt(std::string("\x06\xe0\x00\x00\x00\x01\x00", 7)));
    out.emplace_back(true, tpkt(std::string("\x06\xd0\x00\x01\x00\x01\x00", 7)));
    const std::string contexts =
        tlv(0xa4, tlv(0x30, integer(kAcseContext) + oid(kAcseSyntax) + tlv(0x30, oid(kBer))) +
                      tlv(0x30, integer(kCmipContext) + oid(kCmipSyntax) + tlv(0x30, oid(kBer))));
    const std::string cp = tlv(0x31, tlv(0xa0, tlv(0x80, std::string(1, '\x01'))) + tlv(0xa2, contexts));
    // Session CONNECT (13) with one parameter group: user data (193).
    std::string user_data = std::string(1, '\xc1');
    user_data += cp.size() < 255 ? std::string(1, static_cast<char>(cp.size()))
                                 : std::string("\xff", 1) + std::string(1, static_cast<char>(cp.size() >> 8)) +
                                       std::string(1, static_cast<char>(cp.size() & 0xff));
    user_data += cp;
    std::string cn(1, '\x0d');
    cn += user_data.size() < 255 ? std::string(1, static_cast<char>(user_data.size()))
                                 : std::string("\xff", 1) + std::string(1, static_cast<char>(user_data.size() >> 8)) +
                                       std::string(1, static_cast<char>(user_data.size() & 0xff));
    cn += user_data;
    out.emplace_back(false, tpkt(cotp_data(cn)));
    for (const Apdu& a : apdus) {
        const std::string pdv = tlv(0x61, tlv(0x30, integer(kCmipContext) + tlv(0xa0, a.bytes)));
        // Give tokens and data transfer, both without parameters.
        out.emplace_back(a.from_server, tpkt(cotp_data(std::string("\x01\x00\x01\x00", 4) + pdv)));
    }
    return out;
}

// Writes the connection's packets as a pcap file of raw IPv4 frames: the manager at
// 127.0.0.1:40000, the agent at 127.0.0.2:102, sequence numbers running on. False when
// the file cannot be written or an APDU does not fit one TPKT.
inline bool write_osi_pcap(const std::string& path, const std::vector<Apdu>& apdus) {
    using namespace detail;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    put32le(f, 0xa1b2c3d4);
    f.write("\x02\x00\x04\x00", 4);  // version 2.4
    put32le(f, 0);                     // zone
    put32le(f, 0);                     // accuracy
    put32le(f, 65535);                 // snapshot length
    put32le(f, 101);                   // raw IP
    uint32_t seq[2] = {1000, 500000};
    uint32_t n = 0;
    for (const auto& [from_server, payload] : osi_payloads(apdus)) {
        if (payload.size() + 40 > 65535) return false;
        std::string tcp;
        put16(tcp, from_server ? 102 : 40000);
        put16(tcp, from_server ? 40000 : 102);
        put32(tcp, seq[from_server]);
        put32(tcp, seq[!from_server]);
        tcp += std::string("\x50\x18\xff\xff\x00\x00\x00\x00", 8);  // header 20, PSH ACK, window
        seq[from_server] += static_cast<uint32_t>(payload.size());
        std::string ip("\x45\x00", 2);
        put16(ip, static_cast<unsigned>(20 + tcp.size() + payload.size()));
        put16(ip, n & 0xffff);
        ip += std::string("\x00\x00\x40\x06\x00\x00", 6);
        ip += from_server ? std::string("\x7f\x00\x00\x02\x7f\x00\x00\x01", 8)
                          : std::string("\x7f\x00\x00\x01\x7f\x00\x00\x02", 8);
        const std::string frame = ip + tcp + payload;
        put32le(f, n);  // one second apart
        put32le(f, 0);
        put32le(f, static_cast<uint32_t>(frame.size()));
        put32le(f, static_cast<uint32_t>(frame.size()));
        f.write(frame.data(), static_cast<std::streamsize>(frame.size()));
        ++n;
    }
    return static_cast<bool>(f);
}

inline bool have_tshark() {
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

// tshark's reading of the file with `options` (its standard output; "" when it failed).
// Times show in UTC; values under an identifier tshark has no dissector for show as BER.
inline std::string tshark(const std::string& pcap, const std::string& options) {
    const std::string out = pcap + ".tshark";
    const std::string cmd = "TZ=UTC tshark -n -o ber.decode_unexpected:TRUE -r '" + pcap + "' " + options + " >'" +
                            out + "' 2>'" + out + ".err'";
    if (std::system(cmd.c_str()) != 0) return "";
    std::ifstream f(out);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The packet details of a verbose reading ("-V"), one text per frame, in frame order.
inline std::vector<std::string> frames(const std::string& verbose) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < verbose.size()) {
        size_t end = verbose.find('\n', at);
        if (end == std::string::npos) end = verbose.size();
        const std::string line = verbose.substr(at, end - at);
        if (line.rfind("Frame ", 0) == 0) out.emplace_back();
        if (!out.empty()) out.back() += line + "\n";
        at = end + 1;
    }
    return out;
}

// An attribute of an attribute list, a modification or a get reply as a verbose reading
// shows it: the frame (from 1), its identifier (dotted), the name tshark gives it ("" when
// it knows none) and the lines of its value, trimmed.
struct ShownAttribute {
    size_t frame = 0;
    std::string id, name;
    std::vector<std::string> value;
    std::string value_text() const {
        std::string t;
        for (const std::string& l : value) t += l + "\n";
        return t;
    }
};

inline std::vector<ShownAttribute> shown_attributes(const std::string& verbose) {
    struct Line {
        size_t indent;
        std::string text;
    };
    std::vector<ShownAttribute> out;
    const std::vector<std::string> fs = frames(verbose);
    for (size_t f = 0; f < fs.size(); ++f) {
        // The tree's lines, without those tshark makes up (whole lines in brackets).
        std::vector<Line> lines;
        size_t at = 0;
        while (at < fs[f].size()) {
            size_t end = fs[f].find('\n', at);
            const std::string l = fs[f].substr(at, end - at);
            at = end + 1;
            const size_t indent = l.find_first_not_of(' ');
            if (indent == std::string::npos) continue;
            std::string t = l.substr(indent);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.pop_back();
            if (t.front() == '[' && t.back() == ']') continue;
            lines.push_back({indent, t});
        }
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string& head = lines[i - 1].text;
            if ((head != "id: globalForm (0)" && head != "attributeId: globalForm (0)") ||
                lines[i].text.rfind("globalForm: ", 0) != 0)
                continue;
            ShownAttribute a;
            a.frame = f + 1;
            const std::string g = lines[i].text.substr(12);
            a.id = g.substr(0, g.find(' '));
            // "(name(n))" when tshark knows the identifier, "(arc.arc...)" when it does not.
            const size_t open = g.find(" (");
            if (open != std::string::npos && g.size() > open + 3 && g.back() == ')') {
                const std::string inner = g.substr(open + 2, g.size() - open - 3);
                const size_t paren = inner.find('(');
                if (paren != std::string::npos && paren > 0 && inner.back() == ')' &&
                    inner.find('.') == std::string::npos)
                    a.name = inner.substr(0, paren);
            }
            const size_t indent = lines[i - 1].indent;
            for (size_t j = i + 1; j < lines.size() && lines[j].indent >= indent; ++j) a.value.push_back(lines[j].text);
            out.push_back(std::move(a));
        }
    }
    return out;
}

}  // namespace wiretest
