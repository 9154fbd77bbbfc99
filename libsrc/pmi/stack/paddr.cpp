// Presentation addresses: the binary form, the text form and the address codecs.
#include "pmi/PAddr.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pmi/HostAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Transport.h"
#include "stack_internal.h"

namespace {

DataUnit ap_addr;

void put_part(std::string& s, const unsigned char* p, size_t n) {
    if (n == 0) {
        s.push_back(static_cast<char>(255));
        return;
    }
    s.push_back(static_cast<char>(n));
    s.append(reinterpret_cast<const char*>(p), n);
}

// Reads one part at `pos`; `present` false for the absent marker.
bool get_part(const DataUnit& in, size_t& pos, const unsigned char*& p, size_t& n, bool& present) {
    if (pos >= in.size()) return false;
    const unsigned char* b = in;
    unsigned char l = b[pos++];
    if (l == 255) {
        present = false;
        n = 0;
        p = nullptr;
        return true;
    }
    if (pos + l > in.size()) return false;
    present = true;
    p = b + pos;
    n = l;
    pos += l;
    return true;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

DataUnit owned(const std::string& s) {
    if (s.empty()) return DataUnit();
    return DataUnit(static_cast<unsigned long>(s.size()),
                    reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
}

std::string text_of(const DataUnit& du) {
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

}  // namespace

bool make_up_paddr(DataUnit& out, DataUnit& psel, DataUnit& ssel, unsigned long* ip,
                   unsigned short* port) {
    if (psel.size() > 254 || ssel.size() > 254) return false;
    std::string s;
    put_part(s, psel, psel.size());
    put_part(s, ssel, ssel.size());
    if (port) {
        unsigned char t[2] = {static_cast<unsigned char>(*port >> 8),
                              static_cast<unsigned char>(*port & 0xFF)};
        put_part(s, t, 2);
    } else {
        put_part(s, nullptr, 0);
    }
    if (ip) {
        uint32_t a = static_cast<uint32_t>(*ip);
        unsigned char n[4];
        std::memcpy(n, &a, 4);  // already in network order
        put_part(s, n, 4);
    } else {
        put_part(s, nullptr, 0);
    }
    out = owned(s);
    return true;
}

bool parse_paddr(const DataUnit& in, DataUnit& psel, DataUnit& ssel, unsigned long& ip,
                 bool& has_ip, unsigned short& port, bool& has_port) {
    size_t pos = 0;
    const unsigned char* p;
    size_t n;
    bool present;
    if (!get_part(in, pos, p, n, present)) return false;
    psel = present ? DataUnit(static_cast<unsigned long>(n), const_cast<unsigned char*>(p))
                   : DataUnit();
    if (!get_part(in, pos, p, n, present)) return false;
    ssel = present ? DataUnit(static_cast<unsigned long>(n), const_cast<unsigned char*>(p))
                   : DataUnit();
    if (!get_part(in, pos, p, n, present)) return false;
    has_port = present;
    if (present) {
        if (n != 2) return false;
        port = static_cast<unsigned short>((p[0] << 8) | p[1]);
    }
    if (!get_part(in, pos, p, n, present)) return false;
    has_ip = present;
    if (present) {
        if (n != 4) return false;
        uint32_t a;
        std::memcpy(&a, p, 4);
        ip = a;
    }
    return pos == in.size();
}

bool break_up_config_address(const char* text, DataUnit& psel, DataUnit& ssel, DataUnit& tsel,
                             DataUnit& hostport) {
    if (!text) return false;
    std::string s = trim(text);
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return false;
    s = s.substr(1, s.size() - 2);
    std::string f[4];
    int k = 0;
    for (char ch : s) {
        if (ch == ',') {
            if (++k > 3) return false;
        } else {
            f[k].push_back(ch);
        }
    }
    if (k != 3) return false;
    psel = owned(trim(f[0]));
    ssel = owned(trim(f[1]));
    tsel = owned(trim(f[2]));
    hostport = owned(trim(f[3]));
    return true;
}

bool break_up_hostport(const char* text, DataUnit& host, unsigned short& port) {
    if (!text) return false;
    std::string s = trim(text);
    size_t c = s.rfind(':');
    if (c == std::string::npos || c == 0 || c + 1 >= s.size()) return false;
    std::string ps = s.substr(c + 1);
    char* end = nullptr;
    long v = std::strtol(ps.c_str(), &end, 10);
    if (*end || v < 0 || v > 65535) return false;
    host = owned(s.substr(0, c));
    port = static_cast<unsigned short>(v);
    return true;
}

bool create_paddr(const char* text, DataUnit& out) {
    if (!text || !*text) return false;
    DataUnit psel, ssel, tsel, hostport, host;
    unsigned short port = 0;
    bool has_port = false;
    std::string t = trim(text);
    if (!t.empty() && t[0] == '{') {
        if (!break_up_config_address(t.c_str(), psel, ssel, tsel, hostport)) return false;
        std::string hp = text_of(hostport);
        if (hp.find(':') != std::string::npos) {
            if (!break_up_hostport(hp.c_str(), host, port)) return false;
            has_port = true;
        } else {
            host = hostport;
            std::string ts = text_of(tsel);
            if (!ts.empty()) {
                char* end = nullptr;
                long v = std::strtol(ts.c_str(), &end, 10);
                if (*end || v < 0 || v > 65535) return false;
                port = static_cast<unsigned short>(v);
                has_port = true;
            }
        }
    } else {
        if (t.find_first_of("{},") != std::string::npos) return false;
        host = owned(t);
    }
    std::string h = text_of(host);
    if (h.empty()) return false;
    unsigned long ip = 0;
    if (!pmi_get_ip_addr(h.c_str(), ip)) {
        char line[512];
        snprintf(line, sizeof line, pmi_cat_text(3301), h.c_str());
        cmip_error.print("%s\n", line);
        return false;
    }
    return make_up_paddr(out, psel, ssel, &ip, has_port ? &port : nullptr);
}

bool set_ap_addr(const DataUnit& paddr, DataUnit& previous) {
    StackGuard l;
    previous = ap_addr;
    ap_addr = paddr.copy();
    return paddr.size() == 0 || ap_addr.size() == paddr.size();
}

bool get_ap_addr(DataUnit& paddr) {
    StackGuard l;
    if (ap_addr.size() == 0) return false;
    paddr = ap_addr;
    return true;
}

bool build_cmot_config_address(const char* psel, const char* host, unsigned short port,
                               Address& out) {
    out.aclass = Address::PRIM;
    out.atag = 8;
    if (psel)
        out.aval = DataUnit::printf("{%s,,,%s:%d}", psel, host ? host : "", port);
    else
        out.aval = DataUnit::printf("{,,,%s:%d}", host ? host : "", port);
    return true;
}

bool encode_address(Asn1Value& out, const Address& addr) {
    Asn1Value c, t, v;
    if (!c.encode_enum(TAG_UNIV(10), addr.aclass) || !t.encode_int(TAG_INT, addr.atag) ||
        !v.encode_octets(TAG_UNIV(25), addr.aval) || !out.start_construct(TAG_UNIV(16), 0) ||
        !out.add_component(c) || !out.add_component(t) || !out.add_component(v))
        throw new ResourceLimX();
    return true;
}

bool encode_mpa_address(Asn1Value& out, const Address& addr) {
    if (addr.aclass != Address::PRIM && addr.atag != 8) return false;
    if (addr.aval.size() == 0) {
        Asn1Value n;
        return n.encode_null(TAG_NULL) && out.make_explicit_tagged(TAG_CONT(1), n, 0);
    }
    DataUnit psel, ssel, tsel, hostport, host;
    unsigned short port = 0;
    std::string text = text_of(addr.aval);
    if (!break_up_config_address(text.c_str(), psel, ssel, tsel, hostport)) return false;
    std::string hp = text_of(hostport);
    if (!break_up_hostport(hp.c_str(), host, port)) return false;
    Asn1Value h, p, seq;
    return h.encode_octets(TAG_UNIV(25), host) && p.encode_int(TAG_INT, port) &&
           seq.start_construct(TAG_UNIV(16), 0) && seq.add_component(h) && seq.add_component(p) &&
           out.make_explicit_tagged(TAG_CONT(0), seq, 0);
}

bool decode_mpa_address(const Asn1Value& in, Address& out) {
    if (!in) throw new InvalidX("Failed \"%s\" in %s line %d", "in", __FILE__, __LINE__);
    const Asn1Tag& tag = in.tag();
    if (tag == TAG_CONT(1)) {
        out = Address(Address::PRIM, 8, DataUnit());
        return true;
    }
    if (tag != TAG_CONT(0) || !in.constructed())
        throw new InvalidX("Failed \"%s\" in %s line %d", "in.tag() == TAG_CONT(0)", __FILE__,
                           __LINE__);
    Asn1Value seq, h, p;
    PMI_CHECK_PROCFAIL(in.tagged_component(seq));
    PMI_CHECK_INVALID(seq.constructed());
    PMI_CHECK_PROCFAIL(seq.first_component(h));
    PMI_CHECK_INVALID(h);
    PMI_CHECK_PROCFAIL(seq.next_component(h, p));
    PMI_CHECK_INVALID(p);
    DataUnit host;
    long port = 0;
    PMI_CHECK_PROCFAIL(h.decode_octets(host));
    PMI_CHECK_PROCFAIL(p.decode_int(port));
    PMI_CHECK_INVALID(port >= 0 && port <= 65535);
    std::string hs = text_of(host);
    return build_cmot_config_address(nullptr, hs.c_str(), static_cast<unsigned short>(port), out);
}
