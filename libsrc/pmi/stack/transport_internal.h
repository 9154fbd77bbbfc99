// Private declarations of the TCP transport: the socket half with its queues and
// receive buffer, the BER framing and the scheduler callbacks of the socket work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "pmi/DataUnit.h"
#include "pmi/Transport.h"

// The life of a socket half. The values are those the transport has always used (2 is
// not a state).
enum class SockState : int32_t {
    closed = 0,
    connecting = 1,  // an active open waits for the connect to complete
    open = 3,
    closing = 4,  // an orderly close waits for the queued output to drain
};

// Splits a byte stream into whole BER values: finds where the value starting at `p`
// ends. Returns 1 with `len` set when a whole value is present, 0 when more octets are
// needed (`len`, when non-zero, is then the total the value will have), -1 for a
// framing violation (end-of-contents at depth 0, more than five identifier octets, more
// than four length octets, nesting deeper than 100), -2 when the value is larger than
// `max`.
int ber_frame(const unsigned char* p, size_t n, size_t max, size_t& len);

// The socket half.
class SOCK_TCP_Connection : public TCP_Connection {
  public:
    SOCK_TCP_Connection(TCP_SAP* sap, ConnectionCommon* common);
    ~SOCK_TCP_Connection() override;

    int tcp_active_open(unsigned long addr, unsigned short port, long timeout,
                        TCP_TimeoutAction action, DataUnit& init_data, bool f1, bool f2) override;
    bool tcp_send(DataUnit& data, bool f1, bool f2, long timeout,
                  TCP_TimeoutAction action) override;
    bool tcp_allocate(unsigned long n) override;
    bool tcp_close(bool release) override;
    bool tcp_abort() override;

    // Accepted socket: open and reading through the scheduler.
    void attach_accepted(int fd);

    SockState state = SockState::closed;
    uint32_t allowance = 0;         // stream mode: octets the upper half still takes
    bool packet_mode = false;       // deliver whole BER values
    DataUnit out_q;                 // queued output: the unit being written
    size_t out_off = 0;             // octets of out_q already written
    std::deque<DataUnit> out_more;  // units queued behind out_q
    size_t out_bytes = 0;           // octets queued and not yet written, all units
    bool held_for_output = false;   // input stopped until the output drains
    bool established = false;       // an association runs on it (tcp_mark_established)
    bool failure_posted = false;    // a failure found in a request is reported later
    bool flush_posted = false;      // gathered output: its write is posted for the pass end
    TCP_TerminateReason failure_reason = TCP_FAILED;
    int fd = -1;
    bool writable = false;
    bool eos = false;              // the peer closed its side
    bool release_pending = false;  // freed once the socket work ends
    // Reception: octets rbuf[roff, rlen) received and not yet delivered. The buffer is
    // kept for the life of the connection, so that values are not received into a new
    // allocation each.
    unsigned char* rbuf = nullptr;
    size_t roff = 0;
    size_t rlen = 0;
    size_t rcap = 0;
    size_t rneed = 0;  // known total of the value being received (0: unknown)
    // A value that does not fit behind what rbuf holds is received into a unit of its
    // own (rbig, rbig_len octets of it so far) and handed up as it stands.
    DataUnit rbig;
    size_t rbig_len = 0;
};

// Scheduler callbacks (data: the connection or the SAP record; arg: the descriptor).
void tcp_input(void* conn, void* fd);
void tcp_output(void* conn, void* fd);
void tcp_ready_output(void* conn, void* fd);
void tcp_ready_input(void* conn, void* ignored);
// Internal steps run from the scheduler: a send failure found inside a request, the
// idle and stall time-outs, the accept pause after the descriptor limit.
void tcp_report_failure(void* conn, void* ignored);
void tcp_idle_expired(void* conn, void* ignored);
void tcp_stall_expired(void* conn, void* ignored);
void tcp_accept_resume(void* rep, void* ignored);
