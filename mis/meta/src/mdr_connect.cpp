// The object server's login to the management information server and its link to the
// metadata repository server.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mis/MdrAccess.h"
#include "mis/MdrConnect.h"
#include "pmi/AiClient.h"
#include "pmi/MdrLink.h"
#include "pmi/PAddr.h"

namespace {

// "host:port" as an IPv4 address in network order and a port; false when malformed.
bool parse_host_port(const char* text, unsigned long& ip, unsigned short& port, std::string& why) {
    std::string s = text ? text : "";
    // The last colon divides the text, and both sides must be non-empty: ":80" and "host:" are
    // refused here.
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) {
        why = "\"" + s + "\" is not host:port";
        return false;
    }
    std::string host = s.substr(0, colon), digits = s.substr(colon + 1);
    char* end = nullptr;
    long p = std::strtol(digits.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "80x" leaves end at the x; a number
    // too large for long comes back as LONG_MAX and fails the range check.
    if (*end || p <= 0 || p > 65535) {
        why = "\"" + digits + "\" is not a port";
        return false;
    }
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) {
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            why = "unknown host \"" + host + "\"";
            return false;
        }
        // The hints ask for AF_INET alone, which makes this cast valid; the address is copied out
        // before the list is freed.
        a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    ip = a.s_addr;
    // Unlike ip, port stays in host byte order.
    port = static_cast<unsigned short>(p);
    return true;
}

}  // namespace

// Each failing return sets why. A null host_port reads as empty text and is refused by the parse,
// before any message is built from the pointer.
bool connect_object_server(const char* host_port, ApplMessageSAP* sap, std::string& why) {
    unsigned long ip = 0;
    unsigned short port = 0;
    if (!parse_host_port(host_port, ip, port, why)) return false;
    DataUnit paddr, psel("Kernel"), ssel;
    if (!make_up_paddr(paddr, psel, ssel, &ip, &port)) {
        why = "no presentation address for " + std::string(host_port);
        return false;
    }
    AiLoginParams login;
    login.time_limit_ms = mdr_connect_timeout_ms();
    AiConnection conn;
    if (!init_ai(DataUnit("vx_zuz"), Address(Address::PRIM, 2, paddr), sap, login, conn)) {
        why = "login to the management information server at " + std::string(host_port) +
              " failed: " + conn.error_text;
        return false;
    }
    if (init_mdr_ai(sap) <= 0) {
        why = "no link to the metadata repository server (see mdr_error)";
        // The login has already succeeded here, so it is undone before the failure is reported.
        delete_aa();
        return false;
    }
    return true;
}
