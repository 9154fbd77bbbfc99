// The filter editor as an application of its own on $DISPLAY (EditorApplication.h): the
// Xt application and its fallback resources, the editor's dialog, then the default
// platform, connected within the metadata questions' bound while the editor redraws.
#include "apptk/EditorApplication.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "apptk/CMISFilterDialog.h"
#include "apptk/DialogBox.h"
#include "apptk/FilterCoder.h"
#include "apptk/FilterMetadata.h"
#include "apptk/RedrawWhileWaiting.h"
#include "pmi/Config.h"
#include "pmi/LoginServer.h"
#include "pmi/MdrLink.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"
#include "pmi/hi_d3.h"

namespace {

// Sets a setting of the repository's connection to the bound, unless the environment
// sets it already.
void bound_setting(const char* name, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    setenv(name, text, 0);
}

// Says that the repository keeps silent once the bound has passed while the platform
// still connects: an Xt timer on the editor, run from inside the connection's wait (see
// RedrawWhileWaiting), and a thread that wakes that wait when the bound passes.
class SilenceWatch {
  public:
    SilenceWatch(XtAppContext app, CMISFilterDialog* editor, double seconds,
                 const std::function<void(const std::string&)>& told)
        : app_(app), editor_(editor), told_(told) {
        timer_ = XtAppAddTimeOut(app, static_cast<unsigned long>(seconds * 1000), say, this);
        if (pipe(wake_) != 0) return;
        post_fd_read_callback(wake_[0], Callback(woken, this));
        thread_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; }))
                (void)!write(wake_[1], "", 1);
        });
    }
    ~SilenceWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (wake_[0] >= 0) {
            purge_fd_read_callback(wake_[0]);
            close(wake_[0]);
            close(wake_[1]);
        }
        if (timer_) XtRemoveTimeOut(timer_);
    }
    bool said() const { return said_; }
    // Says it now, unless said already: the connection gave up at the bound just before
    // the timer ran.
    void say_now() {
        if (said_) return;
        if (timer_) XtRemoveTimeOut(timer_);
        say(this, nullptr);
    }
    SilenceWatch(const SilenceWatch&) = delete;
    SilenceWatch& operator=(const SilenceWatch&) = delete;

  private:
    static void say(XtPointer me, XtIntervalId*) {
        auto* w = static_cast<SilenceWatch*>(me);
        w->timer_ = 0;
        w->said_ = true;
        const std::string text = repository_silent_text();
        w->editor_->show_error_dialog(text.c_str());
        XFlush(XtDisplay(w->editor_->xd_rootwidget()));
        if (w->told_) w->told_(text);
    }
    static void woken(void* me, void*) {
        auto* w = static_cast<SilenceWatch*>(me);
        char byte;
        (void)!read(w->wake_[0], &byte, 1);
        while (XtAppPending(w->app_) & (XtIMXEvent | XtIMTimer)) XtAppProcessEvent(w->app_, XtIMXEvent | XtIMTimer);
    }

    XtAppContext app_;
    CMISFilterDialog* editor_;
    std::function<void(const std::string&)> told_;
    XtIntervalId timer_ = 0;
    bool said_ = false;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

}  // namespace

namespace {

// Whether the port refuses a connection at once (nothing listens on it): a connection
// tried, waited for a second at most. A server that is stopped still has its port taken
// by the kernel; that one is not refused.
bool nothing_listens(in_addr_t ip, unsigned short port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ip;
    sa.sin_port = htons(port);
    int err = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            err = 0;
            if (poll(&p, 1, 1000) == 1) {
                socklen_t l = sizeof err;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = 0;
            }
        }
    }
    close(s);
    return err == ECONNREFUSED;
}

// The platform's connection of the repository's link, told at once when nothing listens
// on the repository's port: the platform would go on without the link (its set-up asking
// the server the rest of the bound) and the editor, which cannot do without it, would say
// the repository kept silent.
int (*platform_mdr_connect)(Platform&) = nullptr;
unsigned short link_refused = 0;  // the repository's port that refused last, for the connection to say
int editor_mdr_connect(Platform& p) {
    const int fd = platform_mdr_connect ? platform_mdr_connect(p) : 0;
    if (fd != 0) return fd;
    DataUnit psel, ssel;
    unsigned long ip = 0;
    unsigned short port = 0;
    bool has_ip = false, has_port = false;
    if (!mdr_addr.empty() && parse_paddr(mdr_addr.aval, psel, ssel, ip, has_ip, port, has_port) && has_ip &&
        has_port && nothing_listens(static_cast<in_addr_t>(ip), port)) {
        link_refused = port;
        throw new ProcessFailX("%s", repository_port_empty_text(port).c_str());
    }
    return 0;
}

// The login client's failure when it could not get the login daemon's answer (nothing
// listens on the daemon's port, the connection failed, no answer came within the
// connection's bound, or the client sent nothing: the port is another account's, or the
// kernel does not say whose): "Could not get login information from vx_login", its text
// the client's own. A login the server refuses has a code of its own.
constexpr ErrorType kLoginDaemonNotAsked = 15;

// The login client's texts of a daemon that is not there or keeps silent, as far as they
// stand before their numbers (its catalogue's messages 415 and 228).
constexpr const char* kNoDaemonTexts[] = {"LoginClient : can't connect to login daemon",
                                          "LoginClient: The login daemon vx_login on port "};

// What the editor says of the login client's failure: message 913 where no daemon
// answers; otherwise the client's own reason, as a sentence ("Port 5561 of the login
// daemon is held by uid 65534, not by root or this process's user: nothing was sent to
// it."), since the daemon may well be there, or it is not known.
std::string login_failure_text(int port, const std::string& client_text) {
    for (const char* silent : kNoDaemonTexts)
        if (client_text.empty() || client_text.rfind(silent, 0) == 0) return login_daemon_away_text(port);
    std::string reason = client_text.substr(0, client_text.find('\n'));
    for (const char* prefix : {"LoginClient: ", "LoginClient : "})
        if (reason.rfind(prefix, 0) == 0) reason.erase(0, std::strlen(prefix));
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
    if (reason.empty()) return login_daemon_away_text(port);
    if (reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    return reason + ".";
}

// The pieces of the platform a failed connection found missing, one line each, in the
// order the connection meets them: the login daemon (the login client could not ask it,
// `login_text` its reason), the server (nothing on its port) and the repository (nothing
// on the port the server names for it). Empty when none is known to be missing.
std::string missing_pieces(ErrorType error, const std::string& login_text, const std::string& server_port) {
    std::string out;
    auto add = [&out](const std::string& line) { out += (out.empty() ? "" : "\n") + line; };
    if (error == kLoginDaemonNotAsked)
        add(login_failure_text(LoginServer::get_login_server_port_from_env(), login_text));
    const int port = std::atoi(server_port.c_str());
    if (port > 0 && port < 65536 && nothing_listens(htonl(INADDR_LOOPBACK), static_cast<unsigned short>(port)))
        add(nothing_listens_text(static_cast<unsigned short>(port)));
    if (link_refused) add(repository_port_empty_text(link_refused));
    return out;
}

// What a connection of the default platform needs, kept for the connections tried again.
struct Connection {
    XtAppContext app = nullptr;
    CMISFilterDialog* editor = nullptr;
    std::string application_type;
    std::string server_port;
    std::function<void(const std::string&)> silent;
    bool connected = false;
};

// Connects the default platform within the metadata questions' bound, the editor's input
// held and its windows drawn meanwhile. `watch`: the editor says the repository keeps
// silent once the bound has passed while it still waits (the first connection, with
// nothing else on the screen to say it). False with the reason: the repository's silence
// (said by the watch, when it watched), nothing on the server's port, or the platform's.
bool connect_default_platform(Connection& c, bool watch, std::string& why) {
    const double bound = metadata_query_bound();
    Widget shell = c.editor->xd_rootwidget();
    const auto started = std::chrono::steady_clock::now();
    bool said_silent = false;
    bool timed_out = false;
    std::string missing;
    try {
        InputHeld held(shell);
        RedrawWhileWaiting redraw(shell);
        std::optional<SilenceWatch> silence;
        if (watch) silence.emplace(c.app, c.editor, bound, c.silent);
        Platform p(DataUnit("VX"), DataUnit("filter"));
        link_refused = 0;
        try {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", bound);
            p.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit(seconds));
            if (p.connect(DataUnit("127.0.0.1"), DataUnit(c.application_type.c_str()), bound)) {
                Platform::set_default_platform(p);
                c.connected = true;
            } else {
                why = p.get_error_string() ? p.get_error_string() : "connect";
            }
        } catch (ExceptionType* e) {
            timed_out = dynamic_cast<TimeoutX*>(e) != nullptr;
            why = e->reason() ? e->reason() : "connect";
            delete e;
            // What is missing is said as such, even when the bound passed meanwhile (a
            // server's port may refuse after a login that took its time, a silent login
            // daemon is waited for until the bound).
            const char* login_text = p.get_error_string();
            missing = missing_pieces(p.get_error_type(), login_text ? login_text : "", c.server_port);
        }
        // A piece found missing is the reason: the repository is not said to be silent.
        if (!missing.empty()) silence.reset();
        // A platform that did not connect lets its server association go: the next try
        // makes one of its own.
        if (!c.connected) {
            try {
                p.disconnect(1.0);
            } catch (ExceptionType* e) {
                delete e;
            }
        }
        // The connection gives up at the bound, perhaps a moment before the watch's timer.
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        timed_out = timed_out || waited >= bound;
        if (silence) {
            if (!c.connected && timed_out) silence->say_now();
            said_silent = silence->said();
        }
    } catch (ExceptionType* e) {
        why = e->reason() ? e->reason() : "connect";
        delete e;
    }
    if (c.connected) {
        // Late, but connected: the message said while it waited goes.
        if (said_silent) c.editor->error_box()->unmanage();
        // The platform's own dispatching, once for the process.
        static bool dispatching = false;
        if (!dispatching) launch_dispatch_recursive();
        dispatching = true;
        return true;
    }
    if (!missing.empty())
        why = missing;
    else if (said_silent || timed_out)
        why = repository_silent_text();  // nothing missing, yet the bound passed: the repository kept silent
    return false;
}

}  // namespace

bool open_editor_application(const char* app_class, const char* server_port, const char* application_type,
                             char* program, EditorApplication& out, std::string& why,
                             const std::function<void(const std::string&)>& silent) {
    // The editor shows first, empty, so that a platform that does not answer is said
    // aloud on it.
    static String fallback[] = {const_cast<char*>("*renderTable: fixed"), nullptr};
    static char* xargv[] = {program, nullptr};
    int xargc = 1;
    out.top = XtOpenApplication(&out.app, app_class, nullptr, 0, &xargc, xargv, fallback,
                                applicationShellWidgetClass, nullptr, 0);
    // Only the editor shows: an empty shell of every such application at the screen's
    // corner would lie over the others' editors.
    XtVaSetValues(out.top, XtNwidth, 100, XtNheight, 60, XtNmappedWhenManaged, False, nullptr);
    XtRealizeWidget(out.top);
    out.editor = new CMISFilterDialog;
    out.editor->create(out.top, nullptr, nullptr);
    out.editor->manage(nullptr);
    XSync(XtDisplay(out.top), False);
    while (XtAppPending(out.app) & XtIMXEvent) XtAppProcessEvent(out.app, XtIMXEvent);

    // The table owns what it holds and frees it at exit: heap copies.
    vx_config.store(strdup("VX_MIS_PORT"), strdup(server_port));
    // The connection waits no longer than a metadata question: the server, the
    // repository's association and its first answers together (the platform's connect
    // bounds them by its time-out; these bound the repository's link on their own too).
    const double bound = metadata_query_bound();
    bound_setting("VX_MDR_CONNECT_TIMEOUT", bound);
    bound_setting("VX_MDR_REQUEST_TIMEOUT", bound);
    static Connection connection;  // as long as the process: the editor connects again through it
    connection = Connection{out.app, out.editor, application_type, server_port, silent, false};
    if (hi_d3_mdr_connect != editor_mdr_connect) {
        platform_mdr_connect = hi_d3_mdr_connect;
        hi_d3_mdr_connect = editor_mdr_connect;
    }
    // The editor's next repository question or item check connects again when this one
    // fails: a repository that was silent or away is used once it is back.
    set_filter_platform_connect([](std::string& reason) {
        return connection.connected || connect_default_platform(connection, false, reason);
    });
    if (connect_default_platform(connection, true, why)) return true;
    out.editor->show_error_dialog(why.c_str());
    return false;
}

std::string middle_on_root(Widget w) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, nullptr);
    Widget windowed = XtIsWidget(w) ? w : XtParent(w);
    Position gx = 0, gy = 0;
    if (!XtIsWidget(w)) XtVaGetValues(w, XtNx, &gx, XtNy, &gy, nullptr);
    int rx = 0, ry = 0;
    Window child;
    Display* d = XtDisplay(windowed);
    XTranslateCoordinates(d, XtWindow(windowed), DefaultRootWindow(d), gx + width / 2, gy + height / 2, &rx, &ry,
                          &child);
    return std::to_string(rx) + " " + std::to_string(ry);
}

namespace {

struct LineReader {
    std::function<void(const std::string&)> command;
    std::string pending;
};

void on_input(XtPointer me, int* fd, XtInputId*) {
    auto* reader = static_cast<LineReader*>(me);
    char buf[65536];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n <= 0) _exit(0);
    reader->pending.append(buf, static_cast<size_t>(n));
    for (size_t at; (at = reader->pending.find('\n')) != std::string::npos;) {
        std::string l = reader->pending.substr(0, at);
        reader->pending.erase(0, at + 1);
        reader->command(l);
    }
}

}  // namespace

void read_command_lines(XtAppContext app, std::function<void(const std::string&)> command) {
    auto* reader = new LineReader{std::move(command), {}};  // as long as the process
    XtAppAddInput(app, 0, reinterpret_cast<XtPointer>(XtInputReadMask), on_input, reader);
}
