// The TCP transport of the OSI upper-layer stack.
//
// Every layer of the stack represents one connection as two halves sharing one
// ConnectionCommon: a lower half that carries out requests and an upper half that
// receives indications. An operation a half does not override is forwarded to its
// peer. At this layer the lower half is SOCK_TCP_Connection (the socket) and the upper
// half is supplied by the SAP's alloc_upper_half (the presentation protocol).
//
// In packet mode the transport cuts its input into whole BER values and hands up one
// value per tcp_deliver. All socket work runs in scheduler callbacks; every callback and
// every request of this stack runs under stack_lock(), a process-wide recursive mutex,
// so the read and write callbacks of one connection never run side by side.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pmi/Callback.h"
#include "pmi/DataUnit.h"
#include "pmi/Queue.h"
#include "pmi/VXMutex.h"

class TCP_Connection;

// State shared by all halves of one stacked connection.
struct ConnectionCommon {
    int refcount = 0;
    unsigned char input_hold = 0;    // while set the transport does not re-arm reading
    unsigned char input_paused = 0;  // set by the upper half: the transport does not read
    unsigned char output_busy = 0;   // output over the bound is queued: senders wait
    // Set by the upper half: what it sends during one scheduler pass is written at the end
    // of the pass, in one system call (a relay that forwards a burst of PDUs read at once).
    unsigned char gather_output = 0;
    // Raised by the upper half around a burst it sends in one call (the replies of a
    // request taken together): what it sends meanwhile is queued and written in one system
    // call when the last hold ends, so that the peer is woken once for the burst. A burst
    // past one write's worth is written at once all the same. See tcp_hold_output.
    int output_holds = 0;
    TCP_Connection* held_output = nullptr;  // the socket half whose output waits
    // [0] resume input, [1] presentation protocol, [2] output drained, [3] unused.
    Callback cb[4];
    // The socket of an accepted connection while it is open, else -1: the upper layers ask
    // its addresses (who holds its other end) while the connection is live.
    int socket = -1;
};
// Takes a reference; frees the common state when the last reference is dropped.
void cc_hold(ConnectionCommon* c);
void cc_drop(ConnectionCommon* c);

// The lock of the whole stack (recursive).
VXMutex& stack_lock();

// Holds the output of the connection `common` belongs to: the PDUs sent meanwhile leave
// together in one write when the last hold is released (under the stack lock, like
// every request of the stack; a failure of that write is reported from a posted
// callback). A null common holds nothing. OutputHold holds for its life.
void tcp_hold_output(ConnectionCommon* common);
void tcp_release_output(ConnectionCommon* common);
class OutputHold {
  public:
    explicit OutputHold(ConnectionCommon* common) : common_(common) { tcp_hold_output(common_); }
    ~OutputHold() { tcp_release_output(common_); }
    OutputHold(const OutputHold&) = delete;
    OutputHold& operator=(const OutputHold&) = delete;

  private:
    ConnectionCommon* common_;
};

enum TCP_Mode : int32_t { TCP_ACTIVE = 0, TCP_PASSIVE = 1 };
enum TCP_TimeoutAction : int32_t { TCP_TIMEOUT_NONE = 0 };
enum TCP_TerminateReason : int32_t {
    TCP_RESET = 0,        // connection reset by the peer
    TCP_FAILED = 1,       // any other socket error, or a framing violation
    TCP_TIMED_OUT = 2,    // timed out
    TCP_LOCAL_ABORT = 3,  // local abort, or no memory for reception
    TCP_CLOSED = 4,       // orderly close completed
};
enum TCP_Error : int32_t { TCP_ERR_NONE = 0, TCP_ERR_STATE = 2 };

class TCP_SAP;

class TCP_Connection {
  public:
    TCP_Connection(TCP_SAP* sap, ConnectionCommon* common);
    virtual ~TCP_Connection();
    TCP_Connection(const TCP_Connection&) = delete;
    TCP_Connection& operator=(const TCP_Connection&) = delete;

    virtual int tcp_active_open(unsigned long addr, unsigned short port, long timeout,
                                TCP_TimeoutAction action, DataUnit& init_data, bool f1, bool f2);
    virtual bool tcp_send(DataUnit& data, bool f1, bool f2, long timeout, TCP_TimeoutAction action);
    virtual bool tcp_allocate(unsigned long n);
    virtual bool tcp_close(bool release);
    virtual bool tcp_abort();
    virtual int tcp_active_open_failure();
    virtual bool tcp_active_open_success();
    virtual bool tcp_passive_open_success(unsigned long addr, unsigned short port);
    virtual bool tcp_deliver(DataUnit& data, bool more);
    virtual bool tcp_closing();
    virtual bool tcp_terminate(TCP_TerminateReason reason);
    virtual bool tcp_error(TCP_Error error);

    TCP_Connection* peer = nullptr;
    TCP_SAP* sap;
    ConnectionCommon* common;
};

// The record of a listening socket: the user data of the accept callback.
struct TCP_SAP_Rep {
    TCP_SAP* sap = nullptr;
    int fd = -1;
    TCP_Connection* new_connection_lower(ConnectionCommon* common);
};

class TCP_SAP : public QueueElem {
  public:
    // Mode TCP_PASSIVE opens a listening socket on the port (0: any free port); check
    // port() afterwards: 0 means the set-up failed.
    TCP_SAP(TCP_Mode mode, unsigned short port);
    virtual ~TCP_SAP();
    TCP_SAP(const TCP_SAP&) = delete;
    TCP_SAP& operator=(const TCP_SAP&) = delete;

    virtual TCP_Connection* alloc_upper_half(ConnectionCommon* common) = 0;

    unsigned short port() const { return port_; }
    // The pair's upper half / lower half, or null.
    TCP_Connection* new_connection(ConnectionCommon* common);
    TCP_Connection* new_connection_lower(ConnectionCommon* common);

    TCP_Mode mode;

  protected:
    unsigned short port_;
    TCP_SAP_Rep* rep = nullptr;
};

// Process-wide switches of the host program.
extern bool inetdstart;
extern bool Blocking_write;
// Largest PDU the transport accepts (default 16 MiB); a larger one ends the connection
// with TCP_FAILED.
void tcp_set_max_pdu(size_t octets);
size_t tcp_max_pdu();

// Limits that keep what a peer can make this process hold bounded (0 restores the
// default):
//  - initial PDU limit (default 64 KiB): until the upper layers mark the connection
//    established, a larger PDU ends it with TCP_FAILED;
//  - idle time-out (default 60 s): an accepted connection not established by then is
//    ended with TCP_TIMED_OUT (established ones are never timed out here);
//  - output bound (default 4 MiB): once more output than this is queued, senders wait
//    (output-busy) and the connection's input is not read until the output has
//    drained, so that a peer that sends without reading cannot make the queues grow;
//  - stall time-out (default 120 s): a connection whose input stays stopped for output
//    that long is ended with TCP_TIMED_OUT.
void tcp_set_limits(size_t initial_pdu, long idle_timeout_ms, size_t output_bound,
                    long stall_timeout_ms);
size_t tcp_initial_pdu_limit();
long tcp_idle_timeout_ms();
size_t tcp_output_bound();
long tcp_stall_timeout_ms();
// The connection (either half of the pair) carries an association: the initial PDU
// limit and the idle time-out no longer apply to it.
void tcp_mark_established(TCP_Connection* conn);

// Counters: connections accepted and closed at once because they could not be served
// (no memory, no room in the dispatcher), and connections ended by the time-outs.
extern std::atomic<long> tcp_unserved_connections;
extern std::atomic<long> tcp_timed_out_connections;

// The accept callback of a listening socket (data: its TCP_SAP_Rep; arg: the
// descriptor), for a SAP that listens on a socket of its own.
void tcp_accept_sock(void* rep, void* fd);
