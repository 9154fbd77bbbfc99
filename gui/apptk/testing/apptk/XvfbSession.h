// Test support of the toolkit's X programs: an Xvfb of their own on a display it picks
// (-displayfd), the outside X tools run against it with a time bound (xdotool, xclip,
// xwininfo, ImageMagick's import/identify/compare), and screenshots kept in
// $VX_ARTIFACT_DIR/gui (default build/artifacts/gui), which CI keeps.
//
//   apptk_testing::Xvfb x;                 // starts the server; stops it when it goes
//   if (!x.ok()) GTEST_SKIP() << "no Xvfb";
//   auto shot = apptk_testing::screenshot(x.display(), "editor");   // a PNG's path
//   auto [w, h] = apptk_testing::image_size(shot);
//   apptk_testing::WindowManager wm(x.display());   // mwm on it, for as long as wm lives
//
// Each helper waits on its child by a deadline, never by sleeping: a tool that does not
// finish in time is killed and reported as failed (exit code -1).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifndef VX_GUI_ARTIFACT_DEFAULT
#define VX_GUI_ARTIFACT_DEFAULT "build/artifacts/gui"
#endif

namespace apptk_testing {

using Clock = std::chrono::steady_clock;

struct ToolResult {
    int status = -1;  // exit code; -1 when it could not start, was killed or timed out
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv with DISPLAY set (when not empty), feeding `input` on standard input; waits
// at most `limit`.
inline ToolResult run_tool(const std::vector<std::string>& argv, const std::string& display = "",
                           std::chrono::milliseconds limit = std::chrono::seconds(30),
                           const std::string& input = "") {
    ToolResult r;
    int out[2], err[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]), close(out[1]);
        return r;
    }
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]), close(out[1]), close(err[1]);
    if (pid < 0) {
        close(in[1]), close(out[0]), close(err[0]);
        return r;
    }
    if (!input.empty()) {
        signal(SIGPIPE, SIG_IGN);
        [[maybe_unused]] ssize_t n = write(in[1], input.data(), input.size());
    }
    close(in[1]);
    auto deadline = Clock::now() + limit;
    bool out_open = true, err_open = true;
    while ((out_open || err_open) && Clock::now() < deadline) {
        pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (poll(p, 2, static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(i == 0 ? out[0] : err[0], buf, sizeof buf);
            if (n > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            else (i == 0 ? out_open : err_open) = false;
        }
    }
    close(out[0]), close(err[0]);
    int st = 0;
    bool timed_out = out_open || err_open;
    if (timed_out) kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    r.status = (!timed_out && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return r;
}

// An X server of the test's own, on the first free display.
class Xvfb {
  public:
    explicit Xvfb(const std::string& screen = "1024x768x24") {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The server goes with the test program, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 3);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1), dup2(null, 2);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                  "-extension", "GLX", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string got;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (got.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[16];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (got.find('\n') != std::string::npos) display_ = ":" + got.substr(0, got.find('\n'));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Motif's window manager (mwm) on the display, as an operator's desktop has one; ok() once
// it has claimed the screen (its _MOTIF_WM_INFO on the root window), within 20 s. It goes
// when this goes (the windows it managed stay, back on the root window).
class WindowManager {
  public:
    explicit WindowManager(const std::string& display) {
        if (access("/usr/bin/mwm", X_OK) != 0) return;
        // An mwm that ends before it manages the screen (it could not open the display, a
        // server just started beside others) is started again, within the same bound.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!ok_ && Clock::now() < deadline) {
            if (pid_ <= 0 && !start(display)) return;
            if (waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                poll(nullptr, 0, 50);
                continue;
            }
            auto r = run_tool({"xprop", "-root", "_MOTIF_WM_INFO"}, display);
            ok_ = r.status == 0 && r.out.find(" = ") != std::string::npos;
        }
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        // mwm ends on SIGTERM at its next X event: given 2 s, then killed.
        kill(pid_, SIGTERM);
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                return;
            }
            poll(nullptr, 0, 10);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool ok() const { return ok_; }
    // The manager's process (a test stops it to slow the manager down); -1 when none runs.
    pid_t pid() const { return pid_; }

  private:
    bool start(const std::string& display) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1), dup2(null, 2);
            setenv("DISPLAY", display.c_str(), 1);
            execl("/usr/bin/mwm", "mwm", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0;
    }

    pid_t pid_ = -1;
    bool ok_ = false;
};

// An application context with the toolkit's test resources and its connection to the
// server; the display is null when the connection fails. The render table is named:
// Motif's built-in default one is freed with the last widget that used it while a gadget
// cache still holds its font, a named one is kept by Xt's converter cache.
inline Display* open_display(const Xvfb& x, const char* name, XtAppContext& app) {
    static String fallback[] = {const_cast<char*>("*renderTable: fixed"), nullptr};
    XtToolkitInitialize();
    app = XtCreateApplicationContext();
    XtAppSetFallbackResources(app, fallback);
    int argc = 0;
    return XtOpenDisplay(app, x.display().c_str(), name, "ApptkX", nullptr, 0, &argc, nullptr);
}

// $VX_ARTIFACT_DIR/gui, or the build's artefact folder; made when missing.
inline std::filesystem::path artifact_dir() {
    std::filesystem::path dir;
    if (const char* env = std::getenv("VX_ARTIFACT_DIR"); env && *env) dir = std::filesystem::path(env) / "gui";
    else dir = VX_GUI_ARTIFACT_DEFAULT;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// The whole screen (or one window, by id) as <artifact dir>/<name>.png; empty on failure.
inline std::string screenshot(const std::string& display, const std::string& name, const std::string& window = "root") {
    std::string path = (artifact_dir() / (name + ".png")).string();
    auto r = run_tool({"import", "-display", display, "-window", window, path}, display);
    return r.status == 0 ? path : std::string();
}

// Width and height of an image file; {0, 0} when it cannot be read.
inline std::pair<int, int> image_size(const std::string& path) {
    auto r = run_tool({"identify", "-format", "%w %h", path});
    int w = 0, h = 0;
    if (r.status == 0 && std::sscanf(r.out.c_str(), "%d %d", &w, &h) == 2) return {w, h};
    return {0, 0};
}

// The count of pixels that differ between the same crop ("WxH+X+Y", empty for all) of two
// images, as ImageMagick's compare -metric AE gives it; -1 when compare fails.
inline long differing_pixels(const std::string& a, const std::string& b, const std::string& crop = "") {
    std::string sa = crop.empty() ? a : a + "[" + crop + "]";
    std::string sb = crop.empty() ? b : b + "[" + crop + "]";
    auto r = run_tool({"compare", "-metric", "AE", sa, sb, "null:"});
    if (r.status != 0 && r.status != 1) return -1;
    return std::strtol(r.err.c_str(), nullptr, 10);
}

// xdotool with the given arguments against the display.
inline ToolResult xdotool(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_tool(args, display);
}

// Processes the application's pending events, waiting at most `ms` for the first one.
inline void pump_events(XtAppContext app, int ms = 20) {
    if (!XtAppPending(app)) {
        Display** displays = nullptr;
        Cardinal n = 0;
        XtGetDisplays(app, &displays, &n);
        if (n > 0) {
            XFlush(displays[0]);
            pollfd p{ConnectionNumber(displays[0]), POLLIN, 0};
            poll(&p, 1, ms);
        }
        XtFree(reinterpret_cast<char*>(displays));
    }
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
}

// Whether a widget (or a gadget, by its parent's window) is on the screen.
inline bool viewable(Widget w) {
    Widget windowed = XtIsWidget(w) ? w : XtParent(w);
    if (!windowed || !XtIsRealized(windowed) || !XtIsManaged(w)) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(XtDisplay(windowed), XtWindow(windowed), &a) && a.map_state == IsViewable;
}

// Clicks a mouse button (count times) at the middle of a widget's window, or at (x, y) of it.
inline ToolResult click_widget(const std::string& display, Widget w, int count = 1, int x = -1, int y = -1) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, nullptr);
    int rx = 0, ry = 0;
    Window child;
    Widget windowed = XtIsWidget(w) ? w : XtParent(w);
    Position gx = 0, gy = 0;
    if (!XtIsWidget(w)) XtVaGetValues(w, XtNx, &gx, XtNy, &gy, nullptr);
    XTranslateCoordinates(XtDisplay(windowed), XtWindow(windowed), DefaultRootWindow(XtDisplay(windowed)),
                          gx + (x < 0 ? width / 2 : x), gy + (y < 0 ? height / 2 : y), &rx, &ry, &child);
    XFlush(XtDisplay(windowed));
    return run_tool({"xdotool", "mousemove", std::to_string(rx), std::to_string(ry), "click", "--repeat",
                     std::to_string(count), "--delay", "60", "1"},
                    display);
}

// Calls `step` (which pumps events) until `done` holds or the time is up.
inline bool wait_until(const std::function<bool()>& done, const std::function<void()>& step,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        step();
    }
    return true;
}

// A widget's window as the server holds it, pixel by pixel (its size first): two draws of
// one table compare equal only if every pixel does.
inline std::vector<unsigned long> window_pixels(Widget w) {
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, nullptr);
    std::vector<unsigned long> out{width, height};
    XImage* image = XGetImage(XtDisplay(w), XtWindow(w), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
}

}  // namespace apptk_testing
