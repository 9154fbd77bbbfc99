// Small helpers the benchmark programs share: named arguments, a free loopback port and
// a process's resident size.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace benchutil {

// The value of --<name>=N among the arguments, or `dflt`.
inline long arg(int argc, char** argv, const char* name, long dflt) {
    std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return std::atol(argv[i] + prefix.size());
    return dflt;
}

// A port of the socket type (SOCK_STREAM, SOCK_DGRAM) free on 127.0.0.1 now, or 0; a peer
// started a moment later binds it.
inline unsigned short free_loopback_port(int type) {
    int s = socket(AF_INET, type, 0);
    if (s < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    unsigned short port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &sl) == 0)
        port = ntohs(sa.sin_port);
    close(s);
    return port;
}

// The resident size of a process (this one by default) in KiB, or -1.
inline long rss_kib(pid_t pid = 0) {
    std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace benchutil
