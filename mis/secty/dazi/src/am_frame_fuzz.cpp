// Fuzz target: any bytes from the action manager through Interface2_AM::Read until the
// stream ends. No crash, no hang, no read past the receive buffer; every message is
// either handed up, dropped, or closes the connection.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mis/DaziClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;  // stays inside the socket buffer: the write never blocks
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    int buf = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    size_t off = 0;
    while (off < size) {
        ssize_t w = write(sv[0], data + off, size - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    shutdown(sv[0], SHUT_WR);
    {
        Interface2_AM am(sv[1]);
        // Each Read takes at least one byte or closes the connection.
        for (size_t i = 0; i <= size + 1 && am.get_sock_id() > 0; ++i) am.Read();
        if (am.get_sock_id() > 0) abort();  // the stream has ended: the connection must be closed
    }
    close(sv[0]);
    return 0;
}
