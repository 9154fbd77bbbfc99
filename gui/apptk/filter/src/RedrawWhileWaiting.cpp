// The X events handled while the management API waits (RedrawWhileWaiting.h).
#include "apptk/RedrawWhileWaiting.h"

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <thread>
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
struct HeldInput {
    Display* display = nullptr;
    std::vector<XEvent> events;
};
HeldInput held_input;
// More than an operator types in a wait: beyond it they are refused, and said so.
constexpr size_t kMostHeldEvents = 4096;
size_t refused_input = 0;

bool typed_or_clicked(int type) {
    return type == KeyPress || type == KeyRelease || type == ButtonPress || type == ButtonRelease;
}

void hold_input(Display* d) {
    auto input = [](Display*, XEvent* e, XPointer) -> Bool { return typed_or_clicked(e->type) || e->type == MotionNotify; };
    XEvent e;
    while (XCheckIfEvent(d, &e, input, nullptr)) {
        if (e.type == MotionNotify) continue;
        if (held_input.events.size() < kMostHeldEvents) held_input.events.push_back(e);
        else if (e.type == KeyPress || e.type == ButtonPress) ++refused_input;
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
    // Back at the queue's front in their order: the last one put back first.
    if (Display* d = held_input.display) {
        hold_input(d);
        for (auto e = held_input.events.rbegin(); e != held_input.events.rend(); ++e) XPutBackEvent(d, &*e);
    }
    held_input = HeldInput();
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
