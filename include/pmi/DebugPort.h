// The debug port: a TCP listener through which an operator's tool sends one-line text
// commands to a running server and reads the replies (the commands are in
// pmi/DebugCommand.h). A connection can also subscribe to debug categories; their output
// then streams to it instead of to their files.
//
// Hardening, because the port is a remote door into every server:
//  - the listener binds to the loopback address unless the settings key
//    VX_DEBUG_PORT_ADDRESS of vx_config names another address;
//  - every socket is non-blocking; replies and streamed output wait in a per-connection
//    backlog; a connection whose backlog of streamed output would pass
//    DbgConnection::kMaxBacklog bytes is dropped, so a client that does not read can never
//    block a pool thread or the debug output lock;
//  - a connection keeps a line buffer: every complete line runs once, in order, whatever
//    the TCP segmentation; a line longer than DbgConnection::kMaxLine bytes ends the
//    connection with an error reply;
//  - connections are named by id everywhere (scheduler callbacks included) and are freed
//    when the last user lets go, so a late callback or reply finds nothing instead of a
//    freed object;
//  - as on the CMIS port, a connection that stays idle (no input, no command running,
//    no category bound to it) for VX_DEBUG_PORT_IDLE_TIMEOUT seconds (default 60) is
//    closed, and at most VX_DEBUG_PORT_MAX_CONNECTIONS connections (default 64) are open
//    at once: one past the bound is answered "Too many debug connections" and closed.
//    Both settings are read when the listener opens.
//
// All socket work runs from the scheduler's descriptor callbacks: the listener and every
// connection register one-shot read and exception interest and register again after
// each event.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/Queue.h"
#include "pmi/VXMutex.h"

// Categories of the debug port (off until switched on).
extern DebugError dbgport_error;
extern Debug dbgport_trace;

class DbgPort;

// A reply (or streamed text) waiting behind the one being written.
class DbgMessage : public QueueElem {
  public:
    explicit DbgMessage(const DataUnit& t) : text(t) {}
    DataUnit text;
};
VX_DECLARE_QUEUE(DbgMessage);

// A category bound to a connection, remembered by name.
class DepDebugAgent : public QueueElem {
  public:
    explicit DepDebugAgent(const char* n) : name(n ? n : "") {}
    std::string name;
};
VX_DECLARE_QUEUE(DepDebugAgent);

class DbgConnection : public QueueElem {
  public:
    // Connection states.
    enum {
        Created = 0,    // no interest registered
        Reading = 1,    // read and exception interest registered
        Writing = 2,    // replies wait for the socket; read interest dropped
        Releasing = 3,  // released while writing: closed once the backlog is out
    };
    // Longest command line, newline excluded.
    static constexpr unsigned long kMaxLine = 4096;
    // Largest backlog of unwritten text before a subscriber of streamed output is dropped.
    static constexpr unsigned long kMaxBacklog = 256 * 1024;

    // Appends the connection to the port's queue; fd must be a connected non-blocking
    // socket, which the connection owns from now on.
    DbgConnection(DbgPort& port, int fd, const sockaddr_in& peer);
    virtual ~DbgConnection();

    DbgConnection(const DbgConnection&) = delete;
    DbgConnection& operator=(const DbgConnection&) = delete;

    // Registers read and exception interest; state becomes Reading. Returns 1.
    char init();
    // Drops all interest of the socket and closes it; fd := -1. Returns 1.
    char shutdown();

    // Queues a reply for the connection with that id and writes what the socket takes.
    static void respond(unsigned long id, const DataUnit& text);
    // Ends the connection with that id once its replies are written.
    static void release(unsigned long id);
    // Streams formatted debug output to the connection with that id.
    static void vsend(unsigned long id, const char* fmt, va_list args);
    // Ends the connection now (every end of a connection goes through here; the second
    // and later calls do nothing).
    static void destroy(unsigned long id);

    // Remembers a category bound to this connection.
    void addDebugAgent(Debug& category);
    // Unbinds the connection from every remembered category.
    void updateDepDebugAgents();

    VXMutex& get_lock() { return lock; }
    int get_state() const { return state.load(); }
    bool is_closed() const { return closing_.load(); }

    // Scheduler callbacks: the user data is the connection's id, the call argument the
    // descriptor.
    static void fd_read(void* id, void* fd);
    static void fd_write(void* id, void* fd);
    static void fd_error(void* id, void* fd);
    // The idle timer's callback (user data: the connection's id).
    static void idle_check(void* id, void* unused);

    // A command that goes on after its line has been read (a measurement run) holds the
    // connection busy, so that the idle time-out leaves it open; every hold is matched by
    // one release. Ids of connections that have ended are ignored.
    static void hold(unsigned long id);
    static void unhold(unsigned long id);
    // True while the connection with that id is open.
    static bool is_open(unsigned long id);

    // Counted handle on a live connection found by id (null when there is none).
    class Ref {
      public:
        explicit Ref(unsigned long id);
        ~Ref();
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        DbgConnection* operator->() const { return c_; }
        DbgConnection* get() const { return c_; }
        explicit operator bool() const { return c_ != nullptr; }

      private:
        DbgConnection* c_;
    };

    const unsigned long id;
    DbgPort* port;          // the listener that accepted it (null once the port is gone)
    std::atomic<int> fd;    // -1 after shutdown
    DataUnit pending;       // the text being written
    unsigned long written;  // bytes of pending already written
    sockaddr_in peer;
    DbgMessageQueue messages;  // texts waiting behind pending
    DepDebugAgentQueue agents;
    std::atomic<int> state;

  private:
    friend class DbgPort;
    friend class DbgProto;
    void* id_data() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
    void unref();
    void end();
    // Appends text to the backlog (under lock).
    void enqueue_locked(const DataUnit& text);
    // Writes what the socket takes (under lock): 0, -1 when the connection must end, or
    // the error number of a failed write (the connection must end with a report).
    int flush_locked();
    void rearm_read();
    // Runs the complete lines of the input buffer.
    void run_lines();
    // Notes input or output now (the idle time-out counts from the last).
    void touch();
    void post_idle_timer(long ms);

    VXMutex lock;          // serialises the socket's use and the backlog
    VXMutex bind_lock_;    // orders category binding against the end of the connection
    VXMutex agents_lock_;  // guards agents
    static VXMutex idlock;
    static unsigned long idcounter;

    std::atomic<int> refs_;
    std::atomic<bool> closing_;
    std::atomic<bool> released_;
    bool dropped_;      // backlog overflowed: the socket is shut down
    bool write_armed_;  // write interest registered
    bool in_queue_;
    std::mutex read_lock_;   // one reader of the input buffer at a time
    unsigned long backlog_;  // bytes in pending (unwritten part) and messages
    std::string inbuf_;      // received bytes not yet forming a complete line
    std::atomic<int> busy_;  // commands holding the connection (hold)
    std::atomic<long long> last_active_ms_;  // steady clock of the last input or output
};
VX_DECLARE_QUEUE(DbgConnection);

class DbgPort {
  public:
    // port 0 binds an ephemeral port; init stores the port actually bound.
    explicit DbgPort(unsigned short port);
    // Destroys the queue object only: shutdown closes the socket and the connections.
    virtual ~DbgPort();

    DbgPort(const DbgPort&) = delete;
    DbgPort& operator=(const DbgPort&) = delete;

    // Opens the listener. Returns 1; each failure is written to dbgport_error and an
    // InvalidX is thrown as a pointer.
    char init(unsigned long backlog);
    // Closes the listener and ends every connection. Returns 1.
    char shutdown();
    // Shuts the port down, clears StdDbgPort when it designates this port, and frees the
    // port once no callback uses it any more. The pointer must not be used afterwards.
    void retire();
    // Makes `p` the standard port (StdDbgPort) under the lock the ports' callbacks take
    // on other threads when they clear it; returns the port it designated before.
    static DbgPort* set_standard(DbgPort* p);

    // Scheduler callbacks of the listening socket (user data: the port).
    static void fd_accept(void* port, void* fd);
    static void fd_error(void* port, void* fd);

    // The open connection with that id, or null. The pointer is not counted: use it only
    // from the connection's own callbacks (DbgConnection::Ref elsewhere).
    DbgConnection* fetchDbgConnection(unsigned long id);
    // Waits until at most `count` connections are open, or the bound passes.
    bool wait_for_connections(int count, long timeout_ms);
    // How many connections are open.
    unsigned long open_connections();

    unsigned short port;
    std::atomic<int> fd;  // the listening socket; -1 when not open
    DbgConnectionQueue connections;
    // The idle time-out (ms) and the connection bound, from the settings at init.
    long idle_timeout_ms;
    unsigned long max_connections;
    static constexpr long kDefaultIdleTimeoutMs = 60000;
    static constexpr unsigned long kDefaultMaxConnections = 64;

  private:
    friend class DbgConnection;
    static DbgPort* acquire(void* p);  // the port, counted, while it is live
    void unref();
    VXMutex plock_;
    std::atomic<int> refs_;
};

// The standard debug port of the process (DbgPort_init); null when there is none.
extern DbgPort* StdDbgPort;
