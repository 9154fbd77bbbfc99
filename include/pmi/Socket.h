// Sockets of the login service.
//
//  - Socket: owns a descriptor and closes it.
//  - ServerSocket: a port and the any-address socket address; TCPServerSocket and
//    UDPServerSocket open and bind it (TCP also listens). Their constructors end the
//    process with status 1 and a message when the socket cannot be had (a taken port is
//    named with its protocol and the users holding it, as the kernel's socket diagnostics
//    tell); the nothrow forms leave the descriptor at -1 instead. Port 0 binds an ephemeral port, which
//    get_port then reports.
//  - SocketClient: the target of a client (port and dotted host text); LoginClient's base.
//  - SocketServer: a bound datagram socket, and init_server, which detaches a daemon.
#pragma once

#include <netinet/in.h>

#include <new>

#include "pmi/DataUnit.h"

class Socket {
  public:
    explicit Socket(int sd = -1) : sd_(sd) {}
    // Closes the descriptor unless it is -1.
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get_sd() const { return sd_; }

  protected:
    int sd_;
};

class ServerSocket : public Socket {
  public:
    explicit ServerSocket(unsigned short port);
    ~ServerSocket() override = 0;

    // The port asked for, or the one bound when that was 0.
    unsigned short get_port() const { return port_; }
    const sockaddr_in& get_inet_address() const { return addr_; }

  protected:
    // Binds sd_ to the address; afterwards port_ is the bound port. False on failure.
    bool bind_address();

    unsigned short port_;
    sockaddr_in addr_;
};

class TCPServerSocket : public ServerSocket {
  public:
    // A listening stream socket (SO_REUSEADDR, backlog 5), or the end of the process.
    explicit TCPServerSocket(unsigned short port);
    // The same; on failure the descriptor is -1 and the process goes on.
    TCPServerSocket(unsigned short port, const std::nothrow_t&);
    ~TCPServerSocket() override;

  private:
    bool open(bool exit_on_failure);
};

class UDPServerSocket : public ServerSocket {
  public:
    // A bound datagram socket, or the end of the process.
    explicit UDPServerSocket(unsigned short port);
    UDPServerSocket(unsigned short port, const std::nothrow_t&);
    ~UDPServerSocket() override;

  private:
    bool open(bool exit_on_failure);
};

class SocketClient {
  public:
    // Keeps the port and the host text (empty for a null host); opens nothing.
    SocketClient(unsigned short port, const char* host);
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    virtual char get_services(unsigned& error, DataUnit& error_text) = 0;

  protected:
    int sd_;
    unsigned short port_;
    DataUnit host_;
};

class SocketServer {
  public:
    // A datagram socket bound to any address and the port, or the end of the process (as
    // UDPServerSocket's).
    explicit SocketServer(unsigned short port);
    virtual ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Answers what arrives on the socket; what that means is the subclass's.
    virtual void serve() = 0;
    virtual void wait() {}

    // Detaches the calling process from its terminal: unless init started it, forks
    // twice with a new process group in between (the parents exit with status 0). Then
    // closes the descriptors 3 to 19 except `keep` (up to two; -1 for none), opens 0, 1 and
    // 2 on /dev/null, moves to "/", sets the file-creation mask to 022 and installs
    // sig_child_handler for SIGCHLD. A fork or process-group failure prints its message
    // and returns with the process undetached.
    static void init_server(int keep1 = -1, int keep2 = -1);
    static void sig_child_handler(int);

    int get_sd() const { return sd_; }

  protected:
    int sd_;
};
