// Host-name helpers over the system resolver (IPv4).
#include "pmi/HostAddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "pmi/Config.h"
#include "pmi/VXMutex.h"

namespace {

VXMutex& host_lock() {
    static VXMutex* m = new VXMutex;
    return *m;
}
char cached_host[256];

const char* setting(const char* name) {
    const char* v = Installation::theInstallationObject.getenv(name);
    return v;
}

void cut_domain(char* s) {
    if (char* dot = std::strchr(s, '.')) *dot = '\0';
}

void copy_bounded(char* out, const char* in) {
    size_t n = strnlen(in, 255);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// Resolves `name` (already prepared) into `he`, its strings in `buf`.
bool fill_hostent(const sockaddr_in& sa, const char* canon, hostent* he, char* buf, size_t len) {
    size_t clen = std::strlen(canon) + 1;
    // Layout: name, aliases[1], addr_list[2], address.
    size_t need = clen + sizeof(char*) * 3 + 4 + alignof(char*);
    if (len < need) return false;
    char* p = buf;
    std::memcpy(p, canon, clen);
    p += clen;
    uintptr_t al = (reinterpret_cast<uintptr_t>(p) + alignof(char*) - 1) & ~(alignof(char*) - 1);
    char** ptrs = reinterpret_cast<char**>(al);
    char* addr = reinterpret_cast<char*>(ptrs + 3);
    std::memcpy(addr, &sa.sin_addr.s_addr, 4);
    ptrs[0] = nullptr;  // aliases
    ptrs[1] = addr;     // address list
    ptrs[2] = nullptr;
    he->h_name = buf;
    he->h_aliases = ptrs;
    he->h_addrtype = AF_INET;
    he->h_length = 4;
    he->h_addr_list = ptrs + 1;
    return true;
}

bool lookup_name(const char* name, hostent* he, char* buf, size_t len) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
    sockaddr_in sa;
    std::memcpy(&sa, res->ai_addr, sizeof sa);
    const char* canon = res->ai_canonname ? res->ai_canonname : name;
    bool ok = fill_hostent(sa, canon, he, buf, len);
    freeaddrinfo(res);
    return ok;
}

bool lookup_addr(in_addr_t a, hostent* he, char* buf, size_t len) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = a;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return false;
    return fill_hostent(sa, host, he, buf, len);
}

// Official name -> the form the system uses.
void finish_name(const char* official, char* out) {
    if (std::strcmp(official, "localhost") == 0) {
        if (!get_local_host(out)) copy_bounded(out, official);
        return;
    }
    copy_bounded(out, official);
    if (!pmi_remote_domain_supported()) cut_domain(out);
}

}  // namespace

bool get_local_host(char* out) {
    if (!out) return false;
    VXMutexLock l(host_lock());
    if (!cached_host[0]) {
        const char* logical = setting("VX_LOGICAL_HOST");
        if (logical && *logical) {
            copy_bounded(cached_host, logical);
        } else {
            char name[256] = {0};
            if (gethostname(name, sizeof name - 1) != 0) return false;
            cut_domain(name);
            copy_bounded(cached_host, name);
        }
    }
    copy_bounded(out, cached_host);
    return true;
}

char* get_local_host() {
#if VX_PMI_MT
    static thread_local char buf[256];
#else
    static char buf[256];
#endif
    return get_local_host(buf) ? buf : nullptr;
}

bool pmi_remote_domain_supported() {
    const char* v = setting("VX_REMOTE_DOMAIN_SUPPORTED");
    return v && *v && std::strcmp(v, "TRUE") == 0;
}

bool pmi_get_hostent(const char* name, hostent* he, char* buf, size_t len) {
    if (!name || !he || !buf) return false;
    if (std::isdigit(static_cast<unsigned char>(name[0])) && std::strchr(name, '.')) {
        in_addr a;
        if (inet_pton(AF_INET, name, &a) != 1) return false;
        return lookup_addr(a.s_addr, he, buf, len);
    }
    if (pmi_remote_domain_supported()) return lookup_name(name, he, buf, len);
    char shortname[257];
    std::strncpy(shortname, name, 256);
    shortname[256] = '\0';
    cut_domain(shortname);
    return lookup_name(shortname, he, buf, len);
}

bool pmi_get_host(const char* name, char* out) {
    if (!out) return false;
    hostent he;
    char buf[4096];
    if (!pmi_get_hostent(name, &he, buf, sizeof buf)) return false;
    finish_name(he.h_name, out);
    return true;
}

bool pmi_get_host(const char* addr, int len, int type, char* out) {
    if (!addr || !out || type != AF_INET || len != 4) return false;
    in_addr_t a;
    std::memcpy(&a, addr, 4);
    hostent he;
    char buf[4096];
    if (!lookup_addr(a, &he, buf, sizeof buf)) return false;
    finish_name(he.h_name, out);
    return true;
}

bool pmi_get_ip_addr(const char* name, unsigned long& addr) {
    if (!name) return false;
    // A dotted address needs no name service.
    in_addr a;
    if (std::isdigit(static_cast<unsigned char>(name[0])) && inet_pton(AF_INET, name, &a) == 1) {
        addr = a.s_addr;
        return true;
    }
    hostent he;
    char buf[4096];
    if (!pmi_get_hostent(name, &he, buf, sizeof buf) || !he.h_addr_list[0]) return false;
    in_addr_t v;
    std::memcpy(&v, he.h_addr_list[0], 4);
    addr = v;
    return true;
}
