// Settings of the stand-in (mis_settings.h), read through the installation table: the
// environment first, then $VX_RUNTIME/conf/VX-config.
#include "mis_settings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "pmi/Config.h"
#include "pmi/HostAddr.h"
#include "pmi/PMIException.h"
#include "util/PortSetting.h"

namespace mis {

namespace {

// Leading blanks are skipped, and a value that is empty or all blanks counts as not set, so
// callers fall back to their default. Trailing blanks stay. The result points into the string the
// installation table returned; it is no copy.
const char* setting(const char* name) {
    const char* v = Installation::theInstallationObject.getenv(name);
    if (!v) return nullptr;
    while (*v == ' ' || *v == '\t') ++v;
    return *v ? v : nullptr;
}

// An absent setting returns true with `out` untouched, so the caller must put the default there
// first. For 1 to 3600, "30 " gives 30, while "30s" and "0" fail with `why` filled. A number too
// long for a long is clamped by strtol to LONG_MAX and so fails where `hi` is smaller.
bool number(const char* name, long lo, long hi, long& out, std::string& why) {
    const char* t = setting(name);
    if (!t) return true;
    char* end = nullptr;
    long v = std::strtol(t, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == t || *end || v < lo || v > hi) {
        why = std::string(name) + " " + t + " is not a number from " + std::to_string(lo) + " to " +
              std::to_string(hi);
        return false;
    }
    out = v;
    return true;
}

// A port setting, when set (an empty value is no port, not an absent setting): a port
// from `lowest` to 65535, the value quoted whole when it is not one.
bool port(const char* name, int lowest, long& out, std::string& why) {
    // Read past setting(), which would turn an empty value into an absent one; here it has to
    // reach port_setting().
    const char* t = Installation::theInstallationObject.getenv(name);
    if (!t) return true;
    int p = 0;
    if (!port_setting(name, t, lowest, p, why)) return false;
    out = p;
    return true;
}

std::string text(const char* name, const std::string& dflt) {
    const char* t = setting(name);
    return t ? std::string(t) : dflt;
}

void add_interfaces(std::vector<Network>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            auto* sa = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            out.push_back({ntohl(sa->sin_addr.s_addr), 0xFFFFFFFFu});
        }
    freeifaddrs(list);
}

// "a.b.c.d", "a.b.c.d/n", a host name, or "localhost" / "local" (loopback and this host's
// addresses).
bool add_peer(const std::string& word, std::vector<Network>& out) {
    if (word == "localhost" || word == "local") {
        out.push_back({0x7F000000u, 0xFF000000u});
        add_interfaces(out);
        return true;
    }
    std::string host = word;
    uint32_t mask = 0xFFFFFFFFu;
    size_t slash = word.find('/');
    if (slash != std::string::npos) {
        char* end = nullptr;
        long bits = std::strtol(word.c_str() + slash + 1, &end, 10);
        if (*end || bits < 0 || bits > 32) return false;
        // /24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00. Zero is taken apart because shifting a 32-bit
        // value by 32 is undefined.
        mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
        host = word.substr(0, slash);
    }
    in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
        out.push_back({ntohl(a.s_addr) & mask, mask});
        return true;
    }
    // A prefix length goes with a dotted address; a host name followed by one is refused before
    // any lookup.
    if (slash != std::string::npos) return false;
    unsigned long ip = 0;
    if (!pmi_get_ip_addr(host.c_str(), ip)) return false;
    out.push_back({ntohl(static_cast<uint32_t>(ip)), 0xFFFFFFFFu});
    return true;
}

}  // namespace

// Stops at the first unusable value, so after false `s` may be partly filled. The defaults of the
// numeric settings are the values already in `s`: each is copied to `v`, which port() and number()
// leave alone when the setting is absent.
bool load_settings(Settings& s, std::string& why) {
    // The settings file of the installation, when there is one.
    if (const char* rt = setting("VX_RUNTIME")) {
        // Loaded ahead of the other lookups, since they are to see the file's values too.
        // VX_RUNTIME itself must therefore be known before the file is.
        try {
            static Config file;
            file.load((std::string(rt) + "/conf/VX-config").c_str());
        } catch (ExceptionType* e) {
            why = e->reason() ? e->reason() : "settings file unusable";
            // The exception is thrown by pointer and is freed here, after `why` has taken its own
            // copy of the reason.
            delete e;
            return false;
        }
    }
    long v = s.port;
    if (!port("VX_MIS_PORT", 0, v, why)) return false;
    s.port = static_cast<unsigned short>(v);
    char host[256] = {0};
    get_local_host(host);
    s.system = text("system", host);
    s.zuz_host = text("VX_MIS_ZUZ_HOST", host);
    v = s.zuz_port;
    if (!port("VX_ZUZ_DEFAULT_PORT", 1, v, why)) return false;
    s.zuz_port = static_cast<unsigned short>(v);
    s.mdr_host = text("VX_MDR_HOST", "");
    // A repository on this host is named by the host name, never as "localhost".
    if (s.mdr_host.empty() || s.mdr_host == "localhost") s.mdr_host = host;
    v = s.mdr_port;
    if (!port("VX_MDR_PORT", 1, v, why)) return false;
    s.mdr_port = static_cast<unsigned short>(v);
    v = s.login_port;
    if (!port("VX_LOGIN_SERVER_PORT", 0, v, why)) return false;
    s.login_port = static_cast<unsigned short>(v);
    if (!port("VX_MIS_DEBUG_PORT", -1, s.debug_port, why)) return false;
    v = s.login_timeout;
    if (!number("VX_MIS_LOGIN_TIMEOUT", 1, 3600, v, why)) return false;
    s.login_timeout = static_cast<int>(v);
    if (!number("VX_MIS_RELAY_TIMEOUT", 0, 10000000, s.relay_timeout_s, why)) return false;
    if (!number("VX_MIS_MAX_QUEUED", 1, 100000000, s.max_queued, why)) return false;
    if (!number("VX_MIS_TEST_FIRST_TAG", 1, 2147483647, s.first_tag, why)) return false;
    s.login_daemon_user = text("VX_MIS_LOGIN_DAEMON_USER", "root");
    std::string sw = text("VX_MIS_AC_INITIAL_SWITCH", "on");
    if (sw != "on" && sw != "off") {
        why = "VX_MIS_AC_INITIAL_SWITCH " + sw + " is neither on nor off";
        return false;
    }
    s.ac_initial_switch = sw == "on";
    std::string labels = text("VX_MIS_LABELS", "mdr");
    if (labels != "mdr" && labels != "compiled") {
        why = "VX_MIS_LABELS " + labels + " is neither mdr nor compiled";
        return false;
    }
    s.labels_from_mdr = labels == "mdr";
    s.routes = text("VX_MIS_ROUTES", "");
    s.fixtures = text("VX_MIS_FIXTURES", "");
    std::string rt = text("VX_RUNTIME", "");
    s.data_file = text("VX_MIS_DATA_FILE", rt.empty() ? "" : rt + "/data/vx_mis_standin.ber");
    s.debug_dir = rt.empty() ? "" : rt + "/debug";
    std::string tc = text("VX_MIS_TEST_CLASS", "off");
    if (tc != "on" && tc != "off") {
        why = "VX_MIS_TEST_CLASS " + tc + " is neither on nor off";
        return false;
    }
    s.test_class = tc == "on";
    // Emptied first, so loading again replaces the list instead of adding to it.
    s.allowed.clear();
    s.allowed_text = text("VX_MIS_ALLOWED_PEERS", "");
    if (s.allowed_text.empty()) {
        add_peer("localhost", s.allowed);
    } else {
        std::string word;
        for (char c : s.allowed_text + " ") {
            if (c == ' ' || c == '\t' || c == ',') {
                if (!word.empty() && !add_peer(word, s.allowed)) {
                    why = "VX_MIS_ALLOWED_PEERS: " + word + " is no address, network or known host";
                    return false;
                }
                word.clear();
            } else {
                word += c;
            }
        }
    }
    return true;
}

bool peer_allowed(const Settings& s, uint32_t addr_net) {
    uint32_t a = ntohl(addr_net);
    for (const Network& n : s.allowed)
        if ((a & n.mask) == n.addr) return true;
    return false;
}

// Any 127.x.x.x address matches by its top byte. For others the interfaces are listed anew on each
// call, so an address gained after start-up counts.
bool local_address(uint32_t addr_net) {
    uint32_t a = ntohl(addr_net);
    if ((a >> 24) == 127) return true;
    std::vector<Network> mine;
    add_interfaces(mine);
    for (const Network& n : mine)
        if (n.addr == a) return true;
    return false;
}

}  // namespace mis
