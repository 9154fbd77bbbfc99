// The X events handled while the management API waits (RedrawWhileWaiting.h).
#include "apptk/RedrawWhileWaiting.h"

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "pmi/Scheduler.h"

namespace {

// While the repository questions block in the management API, the X events that arrive
// are handled from inside the wait, so the windows keep drawing. Two ways in: the X connection is one of
// the descriptors the general dispatcher watches, and the wait on the metadata
// repository's own association (which watches only that association) runs the dispatch
// hook at every pass, at least every tenth of a second: ours for the wait's length, which
// runs the hook it replaced first and hands that one back at the end. The keys and clicks
// are held for the wait's end (below). Process-wide, GUI
// thread only (a dispatcher thread of the thread-safe library that runs the hook leaves X
// alone); nested waits share the outermost.
struct RedrawState {
    XtAppContext app = nullptr;
    int fd = -1;
    int depth = 0;
    Hook replaced;
    std::thread::id gui;
};
RedrawState redraw_state;

// The keys and clicks that come while the wait lasts are the operator's, typed ahead of
// the answer: held, in their order, and handed back to the queue's front when the wait
// ends, where the windows (sensitive again) take them before anything that came later.
// Pointer motion is let go: it carries no command, and a long wait would pile it up.
// Behind the events handed back goes a marker of ours (a client message to the waiting
// window): what the waiting window has to show once they are taken (a message box, which
// would take the focus and the pointer from them) waits for it.
struct HeldInput {
    Display* display = nullptr;
    Window window = None;
    std::vector<XEvent> events;
    // The keys and buttons held down by a press held: their releases are held too, past
    // the bound (a few hundred at most), so that no window is left with a press alone.
    std::set<std::pair<int, unsigned>> down;
};
HeldInput held_input;
// More than an operator types in a wait: beyond it they are refused, and said so.
constexpr size_t kMostHeldEvents = 4096;
size_t refused_input = 0;

// What waits for the input handed back: run when the marker that went behind it is taken.
struct AfterHeld {
    unsigned long marker;
    const void* owner;
    std::function<void()> run;
};
std::vector<AfterHeld> after_held;
unsigned long markers_sent = 0;
// The marker put back by the last wait that held input, 0 when it held none.
unsigned long last_marker = 0;

// The marker is taken by a dispatcher of client messages ahead of the display's own. Its
// type is interned once, when the display's first wait begins: the marker is looked for
// from inside Xlib's predicates, which must make no request.
struct MarkerDispatch {
    Display* display;
    XtEventDispatchProc before;
    Atom type;
};
std::vector<MarkerDispatch> marker_dispatch;

Atom marker_atom(Display* d) {
    for (const MarkerDispatch& m : marker_dispatch)
        if (m.display == d) return m.type;
    return None;
}

Boolean dispatch_client_message(XEvent* e) {
    if (take_held_input_marker(*e)) return True;
    for (const MarkerDispatch& m : marker_dispatch)
        if (m.display == e->xany.display && m.before) return m.before(e);
    return False;
}

void watch_markers(Display* d) {
    for (const MarkerDispatch& m : marker_dispatch)
        if (m.display == d) return;
    const Atom type = XInternAtom(d, "_APPTK_HELD_INPUT_TAKEN", False);
    marker_dispatch.push_back({d, XtSetEventDispatcher(d, ClientMessage, dispatch_client_message), type});
}

bool typed_or_clicked(int type) {
    return type == KeyPress || type == KeyRelease || type == ButtonPress || type == ButtonRelease;
}

void hold_input(Display* d) {
    // A marker of an earlier wait keeps its place among the input it stands behind.
    auto input = [](Display* d, XEvent* e, XPointer) -> Bool {
        return typed_or_clicked(e->type) || e->type == MotionNotify || held_input_marker(d, *e);
    };
    XEvent e;
    while (XCheckIfEvent(d, &e, input, nullptr)) {
        if (e.type == MotionNotify) continue;
        const bool press = e.type == KeyPress || e.type == ButtonPress;
        const std::pair<int, unsigned> which{e.type == KeyPress || e.type == KeyRelease ? 0 : 1,
                                             e.type == KeyPress || e.type == KeyRelease ? e.xkey.keycode
                                                                                        : e.xbutton.button};
        const bool release_of_held = !press && typed_or_clicked(e.type) && held_input.down.erase(which) > 0;
        if (held_input.events.size() < kMostHeldEvents || release_of_held || !typed_or_clicked(e.type)) {
            held_input.events.push_back(e);
            if (press) held_input.down.insert(which);
        } else if (press) {
            ++refused_input;
        }
    }
}

void handle_pending_x() {
    RedrawState& r = redraw_state;
    if (r.depth == 0 || !r.app || std::this_thread::get_id() != r.gui) return;
    // The timers that fall due too: a window's own timer may say how long the wait is.
    // The input is taken out after each read of the connection, before an event of the
    // queue is handled: none is handled on the way.
    for (;;) {
        const XtInputMask pending = XtAppPending(r.app) & (XtIMXEvent | XtIMTimer);
        Display* d = held_input.display;
        if (d) hold_input(d);
        if (d ? XEventsQueued(d, QueuedAlready) > 0 : (pending & XtIMXEvent) != 0)
            XtAppProcessEvent(r.app, XtIMXEvent);
        else if (pending & XtIMTimer)
            XtAppProcessEvent(r.app, XtIMTimer);
        else
            break;
    }
}

void handle_x_while_waiting(void*, void*) {
    handle_pending_x();
    RedrawState& r = redraw_state;
    if (r.depth > 0) post_fd_read_callback(r.fd, Callback(handle_x_while_waiting, nullptr));
}

void redraw_hook(void*) {
    redraw_state.replaced.exec();
    handle_pending_x();
}

}  // namespace

RedrawWhileWaiting::RedrawWhileWaiting(Widget w) {
    RedrawState& r = redraw_state;
    if (r.depth++ > 0) return;
    r.app = XtWidgetToApplicationContext(w);
    r.fd = ConnectionNumber(XtDisplay(w));
    r.gui = std::this_thread::get_id();
    held_input.display = XtDisplay(w);
    held_input.window = XtIsRealized(w) ? XtWindow(w) : None;
    watch_markers(XtDisplay(w));
    refused_input = 0;
    XFlush(XtDisplay(w));
    post_fd_read_callback(r.fd, Callback(handle_x_while_waiting, nullptr));
    r.replaced = registered_dispatch_hook();
    register_dispatch_hook(Hook(redraw_hook, nullptr));
}

RedrawWhileWaiting::~RedrawWhileWaiting() {
    RedrawState& r = redraw_state;
    if (--r.depth > 0) return;
    if (r.replaced.func) register_dispatch_hook(r.replaced);
    else unregister_dispatch_hook();
    r.replaced = Hook();
    purge_fd_read_callback(r.fd);
    r.app = nullptr;
    // Back at the queue's front in their order, the marker behind them: the last one put
    // back first.
    last_marker = 0;
    if (Display* d = held_input.display) {
        hold_input(d);
        if (!held_input.events.empty() && held_input.window != None) {
            XEvent marker{};
            marker.xclient.type = ClientMessage;
            marker.xclient.display = d;
            marker.xclient.window = held_input.window;
            marker.xclient.message_type = marker_atom(d);
            marker.xclient.format = 32;
            last_marker = ++markers_sent;
            marker.xclient.data.l[0] = static_cast<long>(last_marker);
            marker.xclient.serial = held_input.events.back().xany.serial;
            XPutBackEvent(d, &marker);
        }
        for (auto e = held_input.events.rbegin(); e != held_input.events.rend(); ++e) XPutBackEvent(d, &*e);
    }
    held_input = HeldInput();
}

void after_held_input(const void* owner, std::function<void()> f) {
    if (last_marker == 0) return f();
    after_held.push_back({last_marker, owner, std::move(f)});
}

void forget_after_held_input(const void* owner) {
    std::erase_if(after_held, [&](const AfterHeld& a) { return a.owner == owner; });
}

bool held_input_marker(Display* d, const XEvent& e) {
    if (e.type != ClientMessage || e.xclient.format != 32) return false;
    const Atom type = marker_atom(d);
    return type != None && e.xclient.message_type == type;
}

bool take_held_input_marker(const XEvent& e) {
    if (!held_input_marker(e.xany.display, e)) return false;
    const auto marker = static_cast<unsigned long>(e.xclient.data.l[0]);
    // Those of this marker and of any before it (none is left behind by a marker taken
    // out of its turn).
    std::vector<std::function<void()>> due;
    std::erase_if(after_held, [&](AfterHeld& a) {
        if (a.marker > marker) return false;
        due.push_back(std::move(a.run));
        return true;
    });
    if (marker == last_marker) last_marker = 0;
    for (auto& f : due) f();
    return true;
}

size_t input_refused_while_waiting() { return refused_input; }

namespace {

// Sets every child of the shell (a dialog shell holds its box; popup children are shells
// of their own and are left alone) sensitive or not.
void contents_sensitive(Widget shell, Boolean sensitive) {
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(shell, XtNchildren, &children, XtNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i)
        if (!XtIsShell(children[i])) XtSetSensitive(children[i], sensitive);
}

}  // namespace

InputHeld::InputHeld(Widget shell) : shell_(shell), focus_(shell ? XmGetFocusWidget(shell) : nullptr) {
    if (shell_) contents_sensitive(shell_, False);
}

InputHeld::~InputHeld() {
    if (!shell_) return;
    contents_sensitive(shell_, True);
    if (focus_ && XtIsManaged(focus_) && XtIsSensitive(focus_)) XmProcessTraversal(focus_, XmTRAVERSE_CURRENT);
}
