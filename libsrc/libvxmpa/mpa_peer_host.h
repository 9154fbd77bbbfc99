// The peer host of the CMIS port tests and benchmarks: the program started again with
// --mpa-peer opens a CMIS port of its own, answers requests by the marker in their
// object instance and obeys commands on its standard input, printing what it does.
//
//   GetReq "linked:N"   N linked replies, then the final one; "slow": held
//   ActionReq "hold"    held; any other request: its result at once
//   CancelGetReq        OpCancelled to the held get it names and CancelGetRes, or
//                       NoSuchMessageId
//   commands            release, abort, answer (the held requests), states
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "mpa_test_support.h"

namespace mpatest {
namespace {

// Owns its request: the message stays alive until a cancel or the "answer" command takes the entry
// out of the list.
struct Held {
    MessagePtr req;
    std::string marker;
};
// Only GetReq "slow" and ActionReq "hold" are put here, in order of arrival. The "answer" command
// relies on that when it picks the reply type, so holding another request type means extending
// that choice too.
std::vector<Held> held;
MessageSAP* peer_sap = nullptr;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    // Standard output is a pipe here, which stdio buffers in full; without the flush the parent
    // would wait for a line still sitting in this process.
    fflush(stdout);
}

// Takes ownership of the reply. A send that succeeds passes it on, hence the release; after a
// failed send the MessagePtr frees it. A null reply is ignored.
void peer_send(Message* reply) {
    MessagePtr m(reply);
    if (m && peer_sap->send(m.get())) m.release();
}

// Drains the queue on each call, since one callback may stand for several requests.
void peer_on_request(void*, void*) {
    Message* taken = nullptr;
    while (peer_sap->receive_request(taken) && taken) {
        MessagePtr m(taken);
        taken = nullptr;
        auto* r = static_cast<ReqMess*>(m.get());
        say("REQ type=%d flags=%u dst=%d/%d src=%d/%d\n", static_cast<int>(m->type()), r->flags,
            m->dst.aclass, m->dst.atag, m->src.aclass, m->src.atag);
        std::string marker;
        // A CancelGetReq is not cast to ObjReqMess; it names its target by get_id, and its marker
        // stays empty.
        if (m->type() != MessType::CancelGetReq)
            marker = marker_of(static_cast<ObjReqMess*>(m.get())->oi);
        // A request not held is freed as the pass ends.
        switch (m->type()) {
            case MessType::GetReq:
                if (marker == "slow") {
                    // The id is printed before the move, which leaves m empty.
                    say("HELD kid=%d\n", m->id);
                    held.push_back({std::move(m), marker});
                    break;
                }
                if (marker.rfind("linked:", 0) == 0) {
                    // The prefix is 7 characters long, so "linked:3" yields 3: three linked
                    // replies here and the final one below, four in all. "linked:0" gives just the
                    // final one. The text after the colon must start with a number, or stoi
                    // throws.
                    int n = std::stoi(marker.substr(7));
                    for (int i = 0; i < n; ++i)
                        peer_send(reply_to(m.get(), MessType::GetRes, true));
                }
                peer_send(reply_to(m.get(), MessType::GetRes));
                break;
            case MessType::SetReq:
                peer_send(reply_to(m.get(), MessType::SetRes));
                break;
            case MessType::ActionReq:
                if (marker == "hold") {
                    say("HELD kid=%d\n", m->id);
                    held.push_back({std::move(m), marker});
                    break;
                }
                peer_send(reply_to(m.get(), MessType::ActionRes));
                break;
            case MessType::CreateReq:
                peer_send(reply_to(m.get(), MessType::CreateRes));
                break;
            case MessType::DeleteReq:
                peer_send(reply_to(m.get(), MessType::DeleteRes));
                break;
            case MessType::CancelGetReq: {
                int32_t gid = static_cast<CancelGetReq*>(m.get())->get_id;
                bool found = false;
                for (size_t i = 0; i < held.size(); ++i) {
                    // The type is compared as well as the id, so that a held action is never
                    // cancelled as a get.
                    if (held[i].req->type() == MessType::GetReq && held[i].req->id == gid) {
                        say("CANCELLED kid=%d\n", gid);
                        // The reply is built from the held request, so it must be sent before the
                        // erase frees that request. The get thus gets its OpCancelled before the
                        // cancel gets its own answer.
                        peer_send(reply_to(held[i].req.get(), MessType::OpCancelled));
                        held.erase(held.begin() + static_cast<long>(i));
                        found = true;
                        break;
                    }
                }
                Message* r =
                    reply_to(m.get(), found ? MessType::CancelGetRes : MessType::NoSuchMessageId);
                // Both outcomes carry the id of the get, so the requester can tell which one is
                // meant.
                if (r) static_cast<ResMess*>(r)->get_id = gid;
                peer_send(r);
                break;
            }
            default:
                break;  // an event report needs no answer
        }
    }
}

std::string peer_input;

void peer_command(const std::string& c) {
    if (c == "release") {
        int n = 0;
        for (MPA_Association* a = MPA_Association::aa_list.fiq(); a;
             a = MPA_Association::aa_list.niq(a))
            if (a->state == 1 && a->a_release_req(0, Asn1Value())) ++n;
        say("RELEASING %d\n", n);
    } else if (c == "abort") {
        int n = 0;
        // Takes the head anew each time, because the current element is deleted; the loop ends
        // only because deleting an association takes it off the list.
        while (MPA_Association* a = MPA_Association::aa_list.fiq()) {
            a->a_abort_req(Asn1Value());
            delete a;
            ++n;
        }
        say("ABORTED %d\n", n);
    } else if (c == "answer") {
        // Counted before the list is cleared, for the line printed at the end.
        size_t n = held.size();
        for (Held& h : held)
            peer_send(reply_to(h.req.get(), h.req->type() == MessType::GetReq
                                                ? MessType::GetRes
                                                : MessType::ActionRes));
        held.clear();
        say("ANSWERED %zu\n", n);
    } else if (c == "states") {
        std::string s;
        for (MPA_Association* a = MPA_Association::aa_list.fiq(); a;
             a = MPA_Association::aa_list.niq(a))
            s += " " + std::to_string(a->state);
        // Each state brings its own leading space: states 1 and 3 print "STATES 1 3", and no
        // associations print "STATES" alone.
        say("STATES%s\n", s.c_str());
    }
}

// End of input ends the process, which is how Peer::stop() asks it to go. A read that merely found
// nothing falls through and the callback is posted again.
void peer_on_stdin(void*, void*) {
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) _exit(0);
    if (n > 0) peer_input.append(buf, static_cast<size_t>(n));
    size_t nl;
    // Only whole lines are run; a rest without a newline waits for the next read. "rel" followed
    // by "ease\nabort\n" gives "release", then "abort".
    while ((nl = peer_input.find('\n')) != std::string::npos) {
        std::string c = peer_input.substr(0, nl);
        peer_input.erase(0, nl + 1);
        peer_command(c);
    }
    post_fd_read_callback(0, Callback(peer_on_stdin, nullptr));
}

void peer_give_up(void*, void*) {
    _exit(3);
}

// Returns only when setup fails; otherwise the process ends through _exit in one of its callbacks.
int run_peer() {
    vx_mis_state = 1;
    init_mpa(0, &peer_sap);
    if (static_cast<ExceptionValue>(*PMIException::top()) != NoException || !peer_sap ||
        !mpa_listen_port()) {
        say("FAIL\n");
        return 1;
    }
    peer_sap->request_cb = Callback(peer_on_request, nullptr);
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    post_fd_read_callback(0, Callback(peer_on_stdin, nullptr));
    post_timer(Timer(300000, 0, peer_give_up, nullptr));  // never outlive a lost parent
    // Printed last, once requests and commands have their callbacks, because the parent goes on as
    // soon as it reads this line.
    say("PORT %u\n", mpa_listen_port());
    for (;;) dispatch_recursive(1);
}

// The peer process and what it prints.
class Peer {
  public:
    bool start() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            // Set after the fork, so the parent's own environment is unchanged.
            for (auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl("/proc/self/exe", "mpa_peer", "--mpa-peer", static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit keeps the child from flushing stdio buffers and
            // running exit handlers copied from the parent.
            _exit(127);
        }
        close(in[0]);
        // While the parent kept this write end open, on_output would never see end of file when
        // the peer exits.
        close(out[1]);
        to = in[1];
        from = out[0];
        fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
        post_fd_read_callback(from, Callback(&Peer::on_output, this));
        if (!wait_line("PORT ")) return false;
        // Skips the 5 characters of "PORT ": "PORT 40123" gives 40123.
        port = static_cast<unsigned short>(std::stoi(last.substr(5)));
        addr = Address(Address::PRIM, 2, loopback_paddr(port));
        return port != 0;
    }
    // Closing the peer's input asks it to leave; it then has 100 waits of 50 ms, about 5 seconds,
    // before it is killed. The final waitpid reaps it, and pid 0 makes a second call do nothing.
    void stop() {
        if (pid <= 0) return;
        close(to);
        // Purged before the close, so that no callback stays behind on a descriptor number that
        // may be reused.
        purge_fd_callbacks(from);
        close(from);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                return;
            }
            poll(nullptr, 0, 50);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
    bool command(const std::string& c) {
        std::string l = c + "\n";
        return write(to, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
    // Waits for the next line with the prefix (lines before it are consumed); `last`
    // then holds it.
    bool wait_line(const std::string& prefix) {
        // Lines that don't match are dropped for good, so waits must follow the order in which the
        // peer prints. If the wait fails, `last` keeps its earlier value.
        return dispatch_until([&] {
            while (!lines.empty()) {
                std::string l = lines.front();
                lines.erase(lines.begin());
                if (l.rfind(prefix, 0) == 0) {
                    last = l;
                    return true;
                }
            }
            return false;
        });
    }
    // Holds a bare pointer to the Peer, which must therefore neither move nor go away before
    // stop() purges the callback.
    static void on_output(void* self, void*) {
        auto* p = static_cast<Peer*>(self);
        char buf[4096];
        ssize_t n;
        // Reads until the pipe is empty; this needs the non-blocking mode set in start(), or the
        // last read would stall the dispatcher.
        while ((n = read(p->from, buf, sizeof buf)) > 0)
            p->partial.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = p->partial.find('\n')) != std::string::npos) {
            p->lines.push_back(p->partial.substr(0, nl));
            p->partial.erase(0, nl + 1);
        }
        // n is 0 at end of file, where posting again would be pointless; -1 means nothing more for
        // now.
        if (n != 0) post_fd_read_callback(p->from, Callback(&Peer::on_output, p));
    }

    // Settings of the peer process (its environment).
    std::vector<std::pair<std::string, std::string>> env;
    pid_t pid = 0;
    int to = -1, from = -1;
    unsigned short port = 0;
    Address addr;
    std::string partial, last;
    std::vector<std::string> lines;
};

}  // namespace
}  // namespace mpatest
