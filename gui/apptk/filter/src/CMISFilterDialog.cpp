// The CMIS filter editor dialog, both layers.
#include "apptk/CMISFilterDialog.h"

#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>
#include <X11/StringDefs.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <Xm/DialogS.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "apptk/CMISFilterItemDialog.h"
#include "apptk/CMISFilterParser.h"
#include "apptk/Catalogue.h"
#include "apptk/FilterClipboard.h"
#include "apptk/FilterCoder.h"
#include "apptk/FilterExchange.h"
#include "apptk/RedrawWhileWaiting.h"
#include "pmi/Platform.h"
#include "pmi/Syntax.h"
#include "ps/Caption.h"
#include "xrt/Outliner.h"

Atom ATOM_ITEM = None, ATOM_AND = None, ATOM_OR = None, ATOM_NOT = None;

// Motif's own (libXm exports it; no public header declares it): whether a menu follows the
// pointer (a button posted it) or the keys.
extern "C" void _XmSetInDragMode(Widget widget, Boolean mode);

namespace {

Widget the_popup_menu = nullptr;
// The node the menu was made for, while it lives and no entry of the menu has run yet.
// Keys typed ahead can reach a menu that has done its work (a second Return) or one made
// before the last: its entry then finds no node and does nothing, instead of acting on a
// node that is gone or on another than the one its menu was made for.
Widget menu_object = nullptr;
void forget_menu_object(Widget w, XtPointer, XtPointer) {
    if (menu_object == w) menu_object = nullptr;
}
void set_menu_object(Widget object) {
    if (menu_object) XtRemoveCallback(menu_object, XtNdestroyCallback, forget_menu_object, nullptr);
    menu_object = object;
    if (object) XtAddCallback(object, XtNdestroyCallback, forget_menu_object, nullptr);
}
bool selecting = false;  // the guard of the selection callback
char kNoDelete[] = "#override \n    <Key>osfDelete: NoAction()";
// What the file chooser was opened for, its user data.
const XtPointer kLoading = nullptr;
const XtPointer kSaving = reinterpret_cast<XtPointer>(1);
// The editor's panes when the shell is given no size, in pixels: the tree pane holds
// labels of 130 characters of the default font one level down, less on a narrow screen;
// kAroundPanes is what the node buttons, the sash and the margins take beside them.
constexpr int kTreePaneWidth = 850;
constexpr int kSmallestTreePaneWidth = 260;
constexpr int kTextPaneWidth = 260;
constexpr int kPaneHeight = 320;
constexpr int kAroundPanes = 110;

template <class D, void (D::*M)(Widget, XtPointer)>
void forward(Widget w, XtPointer me, XtPointer call) {
    (static_cast<D*>(me)->*M)(w, call);
}

void set_label(Widget w, int number, const char* fallback) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(apptk_text(number, fallback).c_str()));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

Widget button(const char* name, Widget parent, int number, const char* fallback, XtCallbackProc cb, XtPointer me) {
    Widget w = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, nullptr);
    set_label(w, number, fallback);
    XtAddCallback(w, XmNactivateCallback, cb, me);
    return w;
}

// Exchanges the object's foreground and background: the selected object shows inverted.
void toggle_widget_state(Widget object) {
    Widget g = XrtGearNodeGadget(object);
    if (!g) return;
    Pixel fg = 0, bg = 0;
    XtVaGetValues(g, XmNforeground, &fg, XmNbackground, &bg, nullptr);
    XtVaSetValues(g, XmNforeground, bg, XmNbackground, fg, nullptr);
}

// The menu key (Menu, or Shift+F10 as Motif binds it) on the outliner: a third-button
// press on the middle of the selected node's row, where the menu then appears.
bool menu_key_press(Widget outliner, Widget selected, const XKeyEvent& key, XEvent& press) {
    const KeySym sym = XLookupKeysym(const_cast<XKeyEvent*>(&key), 0);
    if (sym != XK_Menu && !(sym == XK_F10 && (key.state & ShiftMask))) return false;
    Widget g = selected ? XrtGearNodeGadget(selected) : nullptr;
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
    if (g) XtVaGetValues(g, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
    Window child;
    press = XEvent{};
    XButtonEvent& b = press.xbutton;
    b.type = ButtonPress;
    b.display = key.display;
    b.window = XtWindow(outliner);
    b.root = key.root;
    // No click posted the menu: the press is dated a multi-click time before the key, so
    // that Motif takes no click that follows the key on its heels for the posting click's
    // release (which it leaves alone).
    const Time before = XtGetMultiClickTime(key.display) + 1;
    b.time = key.time > before ? key.time - before : key.time;
    b.x = x + width / 2;
    b.y = y + height / 2;
    b.button = Button3;
    b.same_screen = True;
    XTranslateCoordinates(key.display, b.window, key.root, b.x, b.y, &b.x_root, &b.y_root, &child);
    return true;
}

// Whether the menu shows: managed, its shell popped up (an activation or Escape pops it
// down before the command's callback runs).
bool posted(Widget menu) {
    if (!menu || !XtIsManaged(menu)) return false;
    Widget shell = XtParent(menu);
    return shell && XtIsShell(shell) && reinterpret_cast<ShellWidget>(shell)->shell.popped_up;
}

// The editor's input is one ordered stream. X routes each key and button event by what
// the server holds when it takes it: the focus, the grabs, the windows mapped. Typed or
// clicked faster than this client answers, an event is routed before the server has seen
// what the events before it did here (a menu posted and its grab, a menu closed and its
// ungrab, a dialog mapped and given the focus): it names a window it would not have named
// had those events been handled in full before it was read. So every key, button and
// motion event of the display is looked at as Xt takes it from the queue, in the order the
// server sent them, before Xt's own routing (grabs, focus): one made before the last
// change of that routing (its serial is older than the requests that made the change) is
// sent where the server would send it now, after what the server made of the change
// (map, focus) has been taken. Events made after the change go where the server sent them.
struct Dispatchers {
    Display* display;
    XtEventDispatchProc before[LASTEvent];  // the ones this display had
};
std::vector<Dispatchers> dispatchers;
constexpr int kRoutedTypes[] = {KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify};

// The events the server made before this request went by the routing before the last
// change.
unsigned long routed_serial = 0;
bool routed_any = false;
// Where each button's last press went: its release goes there too (X's implicit grab).
Window press_window[6] = {};
// The press of a button that posted the menu, while the button is down.
XButtonEvent posting_press{};
void worked_by_keys(Widget menu);
// The dialog last mapped under a window manager while it has yet to get the focus: input
// made after the event that mapped it, but come only once that event was handled (the
// operator's next key, a burst the server hands on slowly), waits for it as the input
// queued then does (route_input). Its FocusIn ends the wait; so does its going.
Widget awaited_dialog = nullptr;

// The shells of the editors, whose popped-up dialogs are part of the routing.
std::vector<Widget> editor_shells;

bool older(unsigned long serial, unsigned long than) { return static_cast<long>(serial - than) < 0; }

Widget shell_of(Widget w) {
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

bool is_key(int type) { return type == KeyPress || type == KeyRelease; }

// The dialog the event was sent to, when it has been taken down since (by the program's
// own call, as a wait that held the event ended, not by an event routed here): the server
// would send the event elsewhere now. (The pop-up menu's going is routed where it goes.)
Widget dialog_gone(const XEvent* event) {
    const Widget shell = shell_of(XtWindowToWidget(event->xany.display, event->xany.window));
    const bool menu = the_popup_menu && XtParent(the_popup_menu) == shell;
    return shell && XtParent(shell) && !menu && !reinterpret_cast<ShellWidget>(shell)->shell.popped_up ? shell
                                                                                                       : nullptr;
}

bool is_input(int type) {
    return type == KeyPress || type == KeyRelease || type == ButtonPress || type == ButtonRelease ||
           type == MotionNotify;
}

// Motif's menus take an event only when it is later than the last one they acted on: by
// the request number the server had reached when it came (its serial) and, for equal
// numbers, by its time. Events made in one burst can share both (no request came between
// them), and events sent on carry the older numbers of the time they were made: a menu
// then takes the first of them and drops the others (the second Down of a paste, the
// Return, a click on an entry after the key that posted it). An event sent on gets the
// number of a request made now, and one not later than the one before the number of the
// next: every event is later than the one before it.
unsigned long last_input_serial = 0;

void renumber(XEvent& event) {
    event.xany.serial = NextRequest(event.xany.display);
    XNoOp(event.xany.display);
}

// Xt's dispatch of the event, as the display had it before the editor came.
Boolean dispatch_before(XEvent* event) {
    for (const Dispatchers& d : dispatchers)
        if (d.display == event->xany.display) return d.before[event->type](event);
    return False;
}

// What the server made of the events before (a menu mapped, the focus moved, a dialog
// mapped) queues behind the events made ahead; the widgets see it before the next of
// those, as they would have had the operator been slower. Input (keys, the pointer) keeps
// its order, and so does the marker behind the input a wait handed back (what waits for
// it, a message box, comes after that input); the rest is taken as it stands after a
// round trip, no more.
void settle(Display* display) {
    auto not_input = [](Display* d, XEvent* e, XPointer) -> Bool {
        return !is_input(e->type) && !held_input_marker(d, *e);
    };
    XSync(display, False);
    XEvent e;
    for (int queued = XEventsQueued(display, QueuedAlready); queued > 0; --queued) {
        if (!XCheckIfEvent(display, &e, not_input, nullptr)) break;
        XtDispatchEvent(&e);
    }
}

// Calls `f` with each popped-up shell of the tree from `w` (its dialogs, the pop-up menu's
// shell), a dialog before the dialogs it pops up.
void each_popped_up(Widget w, const std::function<void(Widget)>& f) {
    // Gadgets and the outliner's node objects have no pop-ups and no windows.
    if (!w || w->core.being_destroyed || !XtIsWidget(w)) return;
    if (XtIsShell(w) && reinterpret_cast<ShellWidget>(w)->shell.popped_up) f(w);
    for (Cardinal i = 0; i < w->core.num_popups; ++i) each_popped_up(w->core.popup_list[i], f);
    if (XtIsComposite(w)) {
        auto* c = reinterpret_cast<CompositeWidget>(w);
        for (Cardinal i = 0; i < c->composite.num_children; ++i) each_popped_up(c->composite.children[i], f);
    }
}

struct Routing {
    std::vector<Widget> shells;  // popped up
    Widget menu = nullptr;
    bool menu_posted = false;
    bool operator==(const Routing&) const = default;
};

// The popped-up shells of the editors, the menu and whether it shows: a change of it is a
// change of the routing.
Routing routing_now() {
    Routing r;
    for (Widget shell : editor_shells) each_popped_up(shell, [&](Widget popped) { r.shells.push_back(popped); });
    r.menu = the_popup_menu;
    r.menu_posted = posted(the_popup_menu);
    return r;
}

// The shells of `a` that `b` does not hold, the pop-up menu's left out.
std::vector<Widget> dialogs_only_in(const Routing& a, const Routing& b) {
    std::vector<Widget> out;
    for (Widget w : a.shells)
        if (std::find(b.shells.begin(), b.shells.end(), w) == b.shells.end() &&
            !(the_popup_menu && XtParent(the_popup_menu) == w))
            out.push_back(w);
    return out;
}

void racing(Display* d);

// The window manager on the screen, which gives a dialog the focus when it maps it: mwm's
// window as the root's _MOTIF_WM_INFO names it while that window is there (the property
// stays behind a manager killed), else the owner of WM_S0; None without one.
Window manager_window(Display* display) {
    Atom motif = XInternAtom(display, "_MOTIF_WM_INFO", True);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window wm = None;
    if (motif != None &&
        XGetWindowProperty(display, DefaultRootWindow(display), motif, 0, 2, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        format == 32 && items == 2)
        wm = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[1]);
    if (data) XFree(data);
    Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (wm != None && (racing(display), XGetGeometry(display, wm, &root, &x, &y, &width, &height, &border, &depth)))
        return wm;
    return XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False));
}

bool window_manager(Display* display) { return manager_window(display) != None; }

// Where the X focus is, as the server's focus events say: the FocusIn and FocusOut sent
// to the editor's windows and to the root (selected in watch_input), taken in the order
// the server made them. Keys and clicks are routed by it with no question to the server
// each: over a slow link a round trip a key would hold typing to the link's pace. The
// server is asked only when the events leave the focus unknown (before the first of them,
// once it has gone to a window of another client's, once a request giving it was
// refused), and that answer holds until the next focus event.
struct SeenFocus {
    Display* display;
    Window window;  // the focus window, PointerRoot or None
    bool known;
};
std::vector<SeenFocus> seen_focus;

SeenFocus& seen_focus_of(Display* d) {
    for (SeenFocus& s : seen_focus)
        if (s.display == d) return s;
    return seen_focus.emplace_back(SeenFocus{d, None, false});
}

Window known_focus(Display* d) {
    SeenFocus& s = seen_focus_of(d);
    if (!s.known) {
        int revert = 0;
        XGetInputFocus(d, &s.window, &revert);
        s.known = true;
    }
    return s.window;
}

// The focus as the server has it now, the editor's own requests giving it taken: asked
// where the editor gives the focus by what it finds (a menu posted or gone), once a menu,
// never once a key.
Window server_focus(Display* d) {
    seen_focus_of(d).known = false;
    return known_focus(d);
}

// The window of ours that last had the focus, until the next FocusIn says where it went;
// the focus going from it to the root, PointerRoot or None: so it goes when the window manager that
// framed the shell ends (killed, or restarted), and the keys made until a manager or the
// operator gives the focus again reach no window of the editor's, the server discarding
// them. The editor cannot hold those: it says so.
Window left_focus = None;

void say_focus_lost(const XFocusChangeEvent& e, Window to) {
    const Widget from = shell_of(XtWindowToWidget(e.display, left_focus));
    left_focus = None;
    if (!from || (to != None && to != PointerRoot && to != DefaultRootWindow(e.display)) || window_manager(e.display))
        return;
    std::fprintf(stderr,
                 "the focus left %s with no window manager on the screen: keys typed until the focus comes back "
                 "%s\n",
                 XtName(from), to == None ? "are lost" : "go to the window under the pointer");
}

// A focus event as the server made it. Those of a keyboard grab (a menu's) move no focus,
// and those sent to a window for a focus beside it (virtual, the pointer's) name none.
void see_focus_event(const XFocusChangeEvent& e) {
    if (e.mode == NotifyGrab || e.mode == NotifyUngrab) return;
    SeenFocus& s = seen_focus_of(e.display);
    const bool this_window = e.detail == NotifyAncestor || e.detail == NotifyInferior || e.detail == NotifyNonlinear;
    if (e.type == FocusIn) {
        Window to = None;
        if (this_window) to = e.window;
        else if (e.detail == NotifyPointerRoot) to = PointerRoot;
        else if (e.detail != NotifyDetailNone) return;
        s = {e.display, to, true};
        if (to != None && to != PointerRoot && shell_of(XtWindowToWidget(e.display, to)) == awaited_dialog)
            awaited_dialog = nullptr;
        if (left_focus != None) say_focus_lost(e, to);
        return;
    }
    // Gone to a window inside it: still in its shell.
    if (e.detail == NotifyInferior) return;
    // Gone elsewhere: a FocusIn follows when it is a window of ours (or PointerRoot).
    if ((this_window && s.window == e.window) || e.detail == NotifyPointerRoot || e.detail == NotifyDetailNone) {
        if (this_window && XtWindowToWidget(e.display, e.window)) left_focus = e.window;
        s.known = false;
    }
}

// The shell of ours that holds the X focus (none for another client's window).
Widget focus_shell(Display* display) {
    const Window focus = known_focus(display);
    if (focus == None || focus == PointerRoot) return nullptr;
    return shell_of(XtWindowToWidget(display, focus));
}

// Whether the window shows (it and every ancestor mapped).
bool on_screen(Display* display, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
}

// The focus given to a shell of ours, unless it has it. A shell not on the screen (a dialog
// the window manager has yet to map, a menu taken down again as its grab failed) cannot
// take it (the server refuses the request, and the refusal would end the editor): it is
// given the focus as it maps.
void give_focus(Display* display, Widget shell) {
    if (focus_shell(display) != shell && on_screen(display, XtWindow(shell)))
        XSetInputFocus(display, XtWindow(shell), RevertToParent, CurrentTime);
}

// The focus a menu was given by the editor (Motif's own request came too late, see
// route_input) goes back as the menu goes to the window it came from, as Motif gives back
// the focus it gave: Motif's request, timed by the event that takes the menu down, is as
// late, and the focus would revert to the root.
void give_focus_back_from_menu(Widget menu_shell, XtPointer from, XtPointer) {
    XtRemoveCallback(menu_shell, XtNpopdownCallback, give_focus_back_from_menu, from);
    Display* d = XtDisplay(menu_shell);
    const auto back = static_cast<Window>(reinterpret_cast<uintptr_t>(from));
    const Window now = server_focus(d);
    const bool reverted = now == None || now == PointerRoot || now == DefaultRootWindow(d) ||
                          shell_of(XtWindowToWidget(d, now)) == menu_shell;
    // Still a window of ours (the editor may be going with its menu).
    const Widget owner = XtWindowToWidget(d, back);
    if (reverted && owner && !owner->core.being_destroyed && on_screen(d, back))
        XSetInputFocus(d, back, RevertToParent, CurrentTime);
}

void give_menu_the_focus(Display* display) {
    const Widget shell = XtParent(the_popup_menu);
    const Window from = server_focus(display);
    const Widget had = from == None || from == PointerRoot ? nullptr : shell_of(XtWindowToWidget(display, from));
    if (had == shell || !on_screen(display, XtWindow(shell))) return;
    XSetInputFocus(display, XtWindow(shell), RevertToParent, CurrentTime);
    if (had)
        XtAddCallback(shell, XtNpopdownCallback, give_focus_back_from_menu,
                      reinterpret_cast<XtPointer>(static_cast<uintptr_t>(from)));
}

// Requests that race the window manager (a focus given to a window it has just unmapped
// or not mapped yet, a look at a frame it may destroy meanwhile): the server's refusal of
// one is no fault, and would end the editor. The last few such requests, by number.
std::vector<unsigned long> racing_requests;
bool watching_errors = false;
XErrorHandler error_handler_before = nullptr;

int refusal_of_racing_request(Display* d, XErrorEvent* e) {
    if (std::erase(racing_requests, e->serial) > 0) {
        // A focus given may not have gone: asked again when next needed.
        if (e->request_code == X_SetInputFocus) seen_focus_of(d).known = false;
        return 0;
    }
    return error_handler_before ? error_handler_before(d, e) : 0;
}

// Called just before such a request is made.
void racing(Display* d) {
    if (racing_requests.size() >= 32) racing_requests.erase(racing_requests.begin());
    racing_requests.push_back(NextRequest(d));
}

void set_focus_if_still_there(Display* d, Window w) {
    racing(d);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
}

// Whether the focus is on the shell, a window in it, or a window around it (the window
// manager's frame, to which the server reverts the focus as the shell goes).
bool focus_in_or_around(Display* d, Widget shell, Window focus) {
    if (focus == None || focus == PointerRoot) return false;
    if (shell_of(XtWindowToWidget(d, focus)) == shell) return true;
    Window w = XtWindow(shell), root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    for (int depth = 0; depth < 8 && (racing(d), XQueryTree(d, w, &root, &parent, &children, &count)); ++depth) {
        if (children) XFree(children);
        if (parent == None || parent == root) return false;
        if (parent == focus) return true;
        w = parent;
    }
    return false;
}

// A dialog of an editor's that holds the X focus goes: the focus goes to its owner (the
// nearest shell above it still up), where the window manager gives it back once it has
// seen the dialog go, in the same batch of requests as the dialog's unmapping. Left to the
// server, the focus reverts to the manager's frame of the dialog, then to none, until the
// manager moves it: the keys made meanwhile go to no window of ours, and are lost however
// long the editor waits. Given to the owner, they come here, and go where the server sends
// them once the manager has done (a dialog it maps next).
void keep_focus_as_dialog_goes(Widget, XtPointer, XtPointer call) {
    auto* change = static_cast<XtChangeHookDataRec*>(call);
    if (!change || !change->type || std::strcmp(change->type, XtHpopdown) != 0) return;
    const Widget shell = change->widget;
    // Dialogs only: a menu or a list's pop-up hands the focus back itself.
    if (!shell || !XtIsTransientShell(shell) || !XtIsRealized(shell) || shell->core.being_destroyed) return;
    if (std::ranges::find(editor_shells, shell) != editor_shells.end()) return;
    Widget owner = nullptr;
    bool editors = false;
    for (Widget up = XtParent(shell); up; up = XtParent(up)) {
        if (!owner && XtIsShell(up) && reinterpret_cast<ShellWidget>(up)->shell.popped_up && XtIsRealized(up) &&
            !up->core.being_destroyed)
            owner = up;
        if (std::ranges::find(editor_shells, up) != editor_shells.end()) editors = true;
    }
    if (!owner || !editors) return;
    Display* d = XtDisplay(shell);
    if (!focus_in_or_around(d, shell, known_focus(d))) return;
    set_focus_if_still_there(d, XtWindow(owner));
}

// A wait on the window manager, which runs at its own pace (starved of the processor,
// stopped, killed and started again): until `done` holds, taking at each pass what the
// server has sent meanwhile (its map and focus events) but the keys and clicks, which keep
// their place in the queue. No clock decides where they go short of kManagerBound, past
// which they go where the server sends them; a wait past kSayAfter is said on the
// standard error, and so is one that runs out.
constexpr auto kManagerBound = std::chrono::seconds(10);
constexpr auto kSayAfter = std::chrono::seconds(2);

void wait_for_manager(Display* display, Widget dialog, const char* what, const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    bool said = false;
    for (;;) {
        settle(display);
        if (done()) break;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= kManagerBound) {
            std::fprintf(stderr, "the window manager has not %s %s within %lld s: the input held goes on\n", what,
                         XtName(dialog), static_cast<long long>(kManagerBound.count()));
            return;
        }
        if (!said && waited >= kSayAfter) {
            std::fprintf(stderr, "waiting for the window manager to have %s %s: input is held meanwhile\n", what,
                         XtName(dialog));
            said = true;
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 20);
    }
    if (said) std::fprintf(stderr, "the window manager has %s %s: the input held goes on\n", what, XtName(dialog));
}

bool popped_up(Widget shell) { return reinterpret_cast<ShellWidget>(shell)->shell.popped_up; }

// A dialog just mapped under a window manager takes the events made after it once it has
// the focus: the events queued behind it wait for the manager to put it on the screen,
// then for the focus, which the editor gives it then as the manager does (a manager that
// focuses another window first is seen doing so). A manager gone or replaced meanwhile
// never maps the dialog (the request went with it): it is asked again, of the new manager
// or of the server.
void await_focus(Display* display, Widget shell) {
    Window manager = manager_window(display);
    wait_for_manager(display, shell, "shown", [&] {
        if (!popped_up(shell) || focus_shell(display) == shell) return true;
        const Window w = XtWindow(shell);
        if (on_screen(display, w)) {
            set_focus_if_still_there(display, w);
            return false;
        }
        if (const Window now = manager_window(display); now != manager) {
            manager = now;
            XMapWindow(display, w);
        }
        return false;
    });
}

// Input come while the dialog last mapped has yet to get the focus waits for it, as input
// queued behind the event that mapped it does: true when it waited, and the input then
// goes where the server would send it now.
bool await_dialog_mapped(Display* display) {
    const Widget dialog = std::exchange(awaited_dialog, nullptr);
    const Routing now = routing_now();
    if (std::ranges::find(now.shells, dialog) == now.shells.end() || focus_shell(display) == dialog ||
        !window_manager(display))
        return false;
    await_focus(display, dialog);
    routed_serial = NextRequest(display);
    routed_any = true;
    return true;
}

// A dialog taken down under a window manager: the focus it held went to its owner as it
// went (keep_focus_as_dialog_goes). The events queued behind wait for the server's word of
// where the focus is now (its focus events, taken by one round trip), as one at a time they
// would find it given back.
void await_focus_back(Display* display) { settle(display); }

// A dialog taken down under a window manager leaves the manager's frame of it on the
// screen until the manager has seen it go: the events queued behind it wait for that, as
// they would find the editor under it one at a time.
void await_frame_gone(Display* display, Widget shell) {
    if (shell->core.being_destroyed || !XtIsRealized(shell)) return;
    // The manager may destroy its frame at any time meanwhile: its window then is none.
    struct QuietErrors {
        Display* d;
        XErrorHandler before;
        explicit QuietErrors(Display* display)
            : d(display), before((XSync(display, False), XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }))) {}
        ~QuietErrors() {
            XSync(d, False);
            XSetErrorHandler(before);
        }
    } quiet(display);
    Window w = XtWindow(shell), root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(display, w, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root || parent == None) break;
        w = parent;
    }
    if (w == XtWindow(shell)) return;  // not the manager's: gone with the shell
    wait_for_manager(display, shell, "taken down", [&] { return !on_screen(display, w); });
}

// Events sent to a dialog the program's own call took down: under a window manager they
// wait, as for one an event takes down, for its frame to go and the focus to come back.
// Once the focus is on a window of ours again, no wait.
void await_dialog_gone(Display* display, Widget dialog) {
    const Widget focus = focus_shell(display);
    if ((focus && focus != dialog) || !window_manager(display)) return;
    await_frame_gone(display, dialog);
    if (!posted(the_popup_menu)) await_focus_back(display);
}

// The deepest window of ours at a point of the root window, and the point in it; None
// when the point is on no window of ours.
Window window_at(Display* display, int x_root, int y_root, int& x, int& y, Window& subwindow) {
    const Window root = DefaultRootWindow(display);
    Window w = root, child = None, ours = None;
    x = x_root, y = y_root;
    subwindow = None;
    for (int depth = 0; depth < 64; ++depth) {
        int cx = 0, cy = 0;
        if (!XTranslateCoordinates(display, root, w, x_root, y_root, &cx, &cy, &child)) break;
        if (XtWindowToWidget(display, w)) ours = w, x = cx, y = cy, subwindow = child;
        if (child == None) break;
        w = child;
    }
    return ours;
}

// The window of the first widget from the one at `window` up that takes the event's kind.
Window taker(Display* display, Window window, long mask) {
    Widget w = XtWindowToWidget(display, window);
    for (Widget up = w; up && !XtIsShell(up); up = XtParent(up))
        if (XtIsWidget(up) && XtIsRealized(up) && (XtBuildEventMask(up) & mask)) return XtWindow(up);
    return window;
}

bool within(Display* display, Window window, Widget shell) {
    return shell && shell_of(XtWindowToWidget(display, window)) == shell;
}

// A pointer event sent where the server would send it now. False: the server would send it
// to no window of ours.
bool readdress_pointer(XEvent* event) {
    Display* d = event->xany.display;
    XButtonEvent& b = event->xbutton;  // a motion event's fields lie where a button event's do
    Widget menu = the_popup_menu;
    const bool menu_up = posted(menu);
    int x = 0, y = 0;
    Window subwindow = None;
    Window at = window_at(d, b.x_root, b.y_root, x, y, subwindow);
    // With a menu posted its grab takes the pointer: the window of ours under it, else the
    // menu. Without, a release goes where its press went, as X's implicit grab sends it.
    Window to = at;
    if (menu_up && at == None)
        to = XtWindow(XtParent(menu));
    else if (!menu_up && event->type == ButtonRelease && b.button < 6 && press_window[b.button] != None)
        to = press_window[b.button];
    if (to == None) return false;
    const long mask = event->type == ButtonPress ? ButtonPressMask
                      : event->type == ButtonRelease ? ButtonReleaseMask
                                                     : PointerMotionMask | ButtonMotionMask;
    if (to == at) to = taker(d, at, mask);
    if (to != at || subwindow == None) {
        Window child = None;
        XTranslateCoordinates(d, DefaultRootWindow(d), to, b.x_root, b.y_root, &x, &y, &child);
        subwindow = child;
    }
    b.window = to;
    b.x = x;
    b.y = y;
    b.subwindow = subwindow;
    return true;
}

// A key sent where the server would send it now: to the posted menu, else to the shell
// that has the X focus (with the focus on no window, the shell under the pointer).
void readdress_key(XEvent* event) {
    Display* d = event->xany.display;
    XKeyEvent& key = event->xkey;
    Widget menu = the_popup_menu;
    Widget to = nullptr;
    if (posted(menu)) {
        to = XtParent(menu);
    } else {
        const Window focus = known_focus(d);
        // The focus on the root (the focused window went and it reverted there) sends keys
        // where the pointer is, as PointerRoot does: to the window under it that takes them.
        if (focus == PointerRoot || focus == None || focus == DefaultRootWindow(d)) {
            int x = 0, y = 0;
            Window subwindow = None;
            const Window at = window_at(d, key.x_root, key.y_root, x, y, subwindow);
            if (at == None) return;
            const Window taking = taker(d, at, KeyPressMask | KeyReleaseMask);
            if (taking == key.window) return;
            if (taking != at)
                XTranslateCoordinates(d, DefaultRootWindow(d), taking, key.x_root, key.y_root, &x, &y, &subwindow);
            key.window = taking;
            key.x = x;
            key.y = y;
            key.subwindow = subwindow;
            return;
        } else {
            to = shell_of(XtWindowToWidget(d, focus));
        }
    }
    if (!to || !XtIsRealized(to) || within(d, key.window, to)) return;
    key.window = XtWindow(to);
    key.subwindow = None;
}

// Whether a press lands outside the posted menu's entries. Its border and margins count as
// outside: Motif takes a click there now as in the menu and now as out of it, by what came
// before (the pointer's way in, the time of the press that posted it).
bool outside_menu(XEvent* event) {
    Widget menu = the_popup_menu;
    if (event->type != ButtonPress || !posted(menu)) return false;
    Display* d = event->xany.display;
    int x = 0, y = 0;
    Window subwindow = None;
    Widget at = XtWindowToWidget(d, window_at(d, event->xbutton.x_root, event->xbutton.y_root, x, y, subwindow));
    return !at || XtParent(at) != menu;
}

// The posted menu taken down with its grabs; the events made before the ungrab reaches
// the server are sent on as it would send them now.
void close_menu(Display* d) {
    Widget menu = the_popup_menu;
    XtUnmanageChild(menu);
    XtUngrabPointer(XtParent(menu), CurrentTime);
    XtUngrabKeyboard(XtParent(menu), CurrentTime);
    settle(d);
    routed_serial = NextRequest(d);
    routed_any = true;
}

// Motif's menus grab the pointer synchronously: while a button they took is down, the
// server holds the pointer's events until the menu lets them go, and keys made after them
// overtake them. A key that comes while a button is down goes after the pointer's events
// made no later than it (by the server's time).
unsigned buttons_down = 0;

bool pointer_event_first(XEvent* key) {
    if (!buttons_down) return false;
    Display* d = key->xany.display;
    XSync(d, False);
    auto earlier = [](Display*, XEvent* e, XPointer arg) -> Bool {
        const Time key_time = *reinterpret_cast<Time*>(arg);
        return (e->type == ButtonPress || e->type == ButtonRelease || e->type == MotionNotify) &&
               static_cast<long>(e->xbutton.time - key_time) <= 0;
    };
    XEvent first;
    Time time = key->xkey.time;
    if (!XCheckIfEvent(d, &first, earlier, reinterpret_cast<XPointer>(&time))) {
        // Held still: the next of them let go now, as the menu lets it go once it has
        // handled the press (the pointer held again after it, as the menu's grab wants).
        XAllowEvents(d, SyncPointer, CurrentTime);
        XSync(d, False);
        if (!XCheckIfEvent(d, &first, earlier, reinterpret_cast<XPointer>(&time))) return false;
    }
    XPutBackEvent(d, key);
    XtDispatchEvent(&first);
    return true;
}

// Whether a key or a press lands on a window of ours outside the dialog that holds the
// application modal (and the pop-ups it holds), while one does.
bool outside_modal_dialog(XEvent* event) {
    Widget modal = application_modal_shell();
    if (!modal) return false;
    for (Widget w = XtWindowToWidget(event->xany.display, event->xbutton.window); w; w = XtParent(w))
        if (w == modal) return false;
    return true;
}

// A window manager that kept the dialogs modal would never have let the focus go to the
// editor while one shows; the manager that leaves their modality to the editor may yet
// (the focus a menu gives back as it goes, seen by the manager after the dialog came). A
// key that finds the focus outside the dialog goes to the dialog, and the focus with it.
void keep_keys_in_modal_dialog(XEvent* event) {
    Widget modal = application_modal_shell();
    Display* d = event->xany.display;
    Widget at = XtWindowToWidget(d, event->xkey.window);
    if (!modal || !XtIsRealized(modal) || !at || posted(the_popup_menu) || !outside_modal_dialog(event) ||
        !window_manager(d))
        return;
    give_focus(d, modal);
    // The dialog takes keys once it has seen the focus come: its focus events first.
    settle(d);
    event->xkey.window = XtWindow(modal);
    event->xkey.subwindow = None;
    renumber(*event);
}

Boolean route_input(XEvent* event) {
    Display* d = event->xany.display;
    if (is_key(event->type) && pointer_event_first(event)) return True;
    if (event->type == ButtonRelease && posting_press.button == event->xbutton.button) {
        // A click (the press and its release where it was pressed) that posted the menu
        // leaves it posted for the keys, as the menu key does: Motif makes of the release
        // now that, now a drag's end that takes the menu down or one that leaves it without
        // an entry for the keys, by the few milliseconds between press and release.
        const bool click = posting_press.x_root == event->xbutton.x_root && posting_press.y_root == event->xbutton.y_root;
        posting_press = XButtonEvent{};
        buttons_down &= ~(1u << event->xbutton.button);
        if (click && posted(the_popup_menu)) {
            worked_by_keys(the_popup_menu);
            routed_serial = NextRequest(d);
            routed_any = true;
            return True;
        }
    }
    const Widget gone = dialog_gone(event);
    if (gone) await_dialog_gone(d, gone);
    const bool late = awaited_dialog && await_dialog_mapped(d);
    const bool stale = (routed_any && older(event->xany.serial, routed_serial)) || gone || late;
    if (stale) settle(d);
    if (outside_menu(event)) {
        // A click outside a posted menu closes it, then acts as it would with the menu
        // closed: the menu and its grabs go first, Motif's own handling of the click never
        // comes (it loses the click when the click was made before the menu's grab).
        close_menu(d);
        if (!readdress_pointer(event)) return True;
        renumber(*event);
    } else if (stale) {
        if (is_key(event->type)) readdress_key(event);
        else if (!readdress_pointer(event)) return True;  // the server would have sent it to another client
        renumber(*event);
    }
    if (is_key(event->type)) keep_keys_in_modal_dialog(event);
    if (!older(last_input_serial, event->xany.serial)) renumber(*event);
    last_input_serial = event->xany.serial;
    const Routing before = routing_now();
    const bool blocked = event->type == ButtonPress && outside_modal_dialog(event);
    const Boolean taken = dispatch_before(event);
    if (blocked && application_modal_shell() && window_manager(d)) {
        // Xt's grab dropped the click; the window manager, which left it to the editor,
        // has given the editor the focus for it: back to the dialog, as a manager that
        // keeps the dialog modal does, and the keys made meanwhile go there.
        give_focus(d, application_modal_shell());
        routed_serial = NextRequest(d);
        routed_any = true;
    }
    if (event->type == ButtonPress && event->xbutton.button < 6) {
        press_window[event->xbutton.button] = event->xbutton.window;
        buttons_down |= 1u << event->xbutton.button;
        if (!before.menu_posted && posted(the_popup_menu)) posting_press = event->xbutton;
    } else if (event->type == ButtonRelease && event->xbutton.button < 6) {
        buttons_down &= ~(1u << event->xbutton.button);
    }
    const Routing after = routing_now();
    if (!(after == before)) {
        if (!before.menu_posted && after.menu_posted) {
            // Motif gives the menu it posts the focus as of the event that posted it: one
            // taken late (held by a wait, or once the window manager gave the focus back as a
            // dialog went) is older than the focus's last change, and the server ignores the
            // request. The menu has it now, as it would have had one event at a time.
            give_menu_the_focus(d);
        }
        routed_serial = NextRequest(d);
        routed_any = true;
        XFlush(d);
        // The events made meanwhile wait for a dialog just mapped to have the focus, and
        // for one just taken down to be gone from the screen; those yet to come wait for
        // the dialog as they come.
        const std::vector<Widget> mapped = dialogs_only_in(after, before);
        if (!mapped.empty()) awaited_dialog = mapped.back();
        if (XEventsQueued(d, QueuedAfterReading) > 0 && window_manager(d)) {
            const std::vector<Widget> gone = dialogs_only_in(before, after);
            for (Widget shell : gone) await_frame_gone(d, shell);
            if (!mapped.empty()) {
                await_focus(d, mapped.back());
                awaited_dialog = nullptr;
            } else if (!gone.empty() && !after.menu_posted) await_focus_back(d);
            // The manager moves the focus by requests of its own, after ours: the events
            // the server routed by the focus before it moved have later numbers than ours.
            // All those queued now are sent on as the server would send them now.
            routed_serial = NextRequest(d);
        }
    }
    return taken;
}

Boolean see_focus(XEvent* event) {
    see_focus_event(event->xfocus);
    return dispatch_before(event);
}

void watch_input(Display* display, Widget editor_shell) {
    editor_shells.push_back(editor_shell);
    XtAddCallback(
        editor_shell, XtNdestroyCallback,
        [](Widget w, XtPointer, XtPointer) { std::erase(editor_shells, w); }, nullptr);
    for (const Dispatchers& d : dispatchers)
        if (d.display == display) return;
    Dispatchers d{display, {}};
    for (int type : kRoutedTypes) d.before[type] = XtSetEventDispatcher(display, type, route_input);
    for (int type : {FocusIn, FocusOut}) d.before[type] = XtSetEventDispatcher(display, type, see_focus);
    // The root's focus events say when the focus goes to PointerRoot or None, and leaves it.
    const Window root = DefaultRootWindow(display);
    XWindowAttributes a;
    if (XGetWindowAttributes(display, root, &a)) XSelectInput(display, root, a.your_event_mask | FocusChangeMask);
    dispatchers.push_back(d);
    XtAddCallback(XtHooksOfDisplay(display), XtNchangeHook, keep_focus_as_dialog_goes, nullptr);
    if (!watching_errors) error_handler_before = XSetErrorHandler(refusal_of_racing_request);
    watching_errors = true;
}

// The menu out of the pointer's drag mode (in which Motif's menus leave the arrows alone),
// its first entry with the focus.
void worked_by_keys(Widget menu) {
    WidgetList entries = nullptr;
    Cardinal count = 0;
    if (menu && XtIsManaged(menu)) XtVaGetValues(menu, XmNchildren, &entries, XmNnumChildren, &count, nullptr);
    if (count == 0) return;
    _XmSetInDragMode(menu, False);
    XmProcessTraversal(entries[0], XmTRAVERSE_CURRENT);
}

void pop_menu_handler(Widget w, XtPointer me, XEvent* event, Boolean*) {
    if (!me || !event) return;
    auto* dialog = static_cast<CMISFilterDialog*>(me);
    if (event->type == KeyPress) {
        XEvent press;
        if (!menu_key_press(w, dialog->selected_widget(), event->xkey, press)) return;
        dialog->pop_menu(w, &press, nullptr);
        // Posted by a key, the menu is worked by keys: out of the pointer's drag mode (in
        // which Motif's menus leave the arrows alone), its first entry takes the focus.
        worked_by_keys(CMISFilterDialog::popup_menu());
        return;
    }
    dialog->pop_menu(w, event, nullptr);
}

}  // namespace

int get_type_from_atom(Atom atom, CMISFilterTreeNode::CMISFilterTreeNodeType& type) {
    if (atom == None) return 0;
    if (atom == ATOM_ITEM) type = CMISFilterTreeNode::ITEM_NODE;
    else if (atom == ATOM_AND) type = CMISFilterTreeNode::AND_NODE;
    else if (atom == ATOM_OR) type = CMISFilterTreeNode::OR_NODE;
    else if (atom == ATOM_NOT) type = CMISFilterTreeNode::NOT_NODE;
    else return 0;
    return 1;
}

int get_atom_from_type(CMISFilterTreeNode::CMISFilterTreeNodeType type, Atom& atom) {
    switch (type) {
        case CMISFilterTreeNode::ITEM_NODE: atom = ATOM_ITEM; return 1;
        case CMISFilterTreeNode::AND_NODE: atom = ATOM_AND; return 1;
        case CMISFilterTreeNode::OR_NODE: atom = ATOM_OR; return 1;
        case CMISFilterTreeNode::NOT_NODE: atom = ATOM_NOT; return 1;
    }
    return 0;
}

void CMISFilterDialogXD::create(Widget parent, const char* name) {
    using D = CMISFilterDialogXD;
    XtPointer me = this;
    _xd_rootwidget = XtVaCreatePopupShell(name ? name : "cf_dialog_shell", xmDialogShellWidgetClass, parent,
                                          XmNallowShellResize, True, XmNtitle,
                                          apptk_text(1027, "CMIS Filter").c_str(), nullptr);
    cf_dialog_tp = XtVaCreateWidget("cf_dialog_tp", xmMessageBoxWidgetClass, _xd_rootwidget, XmNdialogType,
                                    XmDIALOG_TEMPLATE, XmNautoUnmanage, False, nullptr);
    cf_ok_bt = button("cf_ok_bt", cf_dialog_tp, 1028, "OK", forward<D, &D::cf_ok_cb>, me);
    cf_cancel_bt = button("cf_cancel_bt", cf_dialog_tp, 1029, "Cancel", forward<D, &D::cf_cancel_cb>, me);
    cf_load_bt = button("cf_load_bt", cf_dialog_tp, 1030, "Load...", forward<D, &D::cf_load_cb>, me);
    cf_save_bt = button("cf_save_bt", cf_dialog_tp, 1031, "Save...", forward<D, &D::cf_save_cb>, me);
    cf_help_bt = button("cf_help_bt", cf_dialog_tp, 1032, "Help", forward<D, &D::cf_help_cb>, me);
    cf_main_form = XtVaCreateManagedWidget("cf_main_form", xmFormWidgetClass, cf_dialog_tp, XmNautoUnmanage, False,
                                           nullptr);
    cf_bts_form = XtVaCreateManagedWidget("cf_bts_form", xmFormWidgetClass, cf_main_form, XmNtopAttachment,
                                          XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget above = nullptr;
    struct Row {
        Widget* slot;
        const char* name;
        int number;
        const char* label;
        XtCallbackProc cb;
    } rows[] = {
        {&cf_item_bt, "cf_item_bt", 1033, "item", forward<D, &D::cf_item_cb>},
        {&cf_and_bt, "cf_and_bt", 1034, "and", forward<D, &D::cf_and_cb>},
        {&cf_or_bt, "cf_or_bt", 1035, "or", forward<D, &D::cf_or_cb>},
        {&cf_not_bt, "cf_not_bt", 1036, "not", forward<D, &D::cf_not_cb>},
    };
    for (const auto& r : rows) {
        *r.slot = button(r.name, cf_bts_form, r.number, r.label, r.cb, me);
        XtVaSetValues(*r.slot, XmNtopAttachment, above ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget, above,
                      XmNtopOffset, 10, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
        above = *r.slot;
    }
    cf_pw = XtVaCreateManagedWidget("cf_pw", psPanedWindowWidgetClass, cf_main_form, XmNtopAttachment, XmATTACH_FORM,
                                    XmNbottomAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                    XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, cf_bts_form, XmNleftOffset, 10,
                                    nullptr);
    // Wide enough that a typical item (an X.721 value in globalForm, some 130 characters)
    // shows whole as a node a level or two down, on a screen that has the room; the text
    // pane wraps its lines, so an item reads whole there at any width. A size the shell is
    // given still rules.
    const int room = WidthOfScreen(XtScreen(parent)) - kAroundPanes - kTextPaneWidth;
    const auto tree_width = static_cast<Dimension>(std::clamp(room, kSmallestTreePaneWidth, kTreePaneWidth));
    cf_nav_sw = XtVaCreateManagedWidget("cf_nav_sw", xmFormWidgetClass, cf_pw, XmNwidth, tree_width, XmNheight,
                                        kPaneHeight, nullptr);
    Arg args[7];
    XtSetArg(args[0], XmNeditMode, XmMULTI_LINE_EDIT);
    XtSetArg(args[1], XmNeditable, False);
    XtSetArg(args[2], XmNcursorPositionVisible, False);
    XtSetArg(args[3], XmNwordWrap, True);
    XtSetArg(args[4], XmNscrollHorizontal, False);
    XtSetArg(args[5], XmNwidth, kTextPaneWidth);
    XtSetArg(args[6], XmNheight, kPaneHeight);
    cf_cmis_filter_text = XmCreateScrolledText(cf_pw, const_cast<char*>("cf_cmis_filter_text"), args, 7);
    XtManageChild(cf_cmis_filter_text);
}

CMISFilterDialog::~CMISFilterDialog() {
    delete root_;
    delete cut_;
}

void CMISFilterDialog::create(Widget parent, const char* name, XtHelp** help) {
    CMISFilterDialogXD::create(parent, name);
    help_ = help;
    Display* d = XtDisplay(parent);
    ATOM_ITEM = XInternAtom(d, "ITEM", False);
    ATOM_AND = XInternAtom(d, "AND", False);
    ATOM_OR = XInternAtom(d, "OR ", False);
    ATOM_NOT = XInternAtom(d, "NOT", False);
    outliner_ = XtVaCreateManagedWidget("cf_nav_ol", xmXrtOutlinerWidgetClass, cf_nav_sw, XmNxrtGearAutoSort, True,
                                        XmNuserData, this, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
                                        XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                        XmATTACH_FORM, XmNbottomOffset, 0, XmNrightOffset, 0, nullptr);
    using D = CMISFilterDialog;
    XtAddCallback(outliner_, XmNxrtGearFolderStateCallback, forward<D, &D::cf_node_state_cb>, this);
    XtAddCallback(outliner_, XmNxrtGearSelectionCallback, forward<D, &D::widget_clicked>, this);
    XtAddEventHandler(outliner_, ButtonPressMask | KeyPressMask, False, pop_menu_handler, this);
    watch_input(d, _xd_rootwidget);
    XtOverrideTranslations(outliner_, XtParseTranslationTable(kNoDelete));

    item_dialog_ = std::make_unique<CMISFilterItemDialog>();
    item_dialog_->create(_xd_rootwidget, apptk_text(903, "CMISFilter Item Dialog").c_str(), help);
    item_dialog_->register_ok_callback(forward<D, &D::cf_item_ok_cb>, this);
    error_box_ = std::make_unique<ErrDialogBox>(_xd_rootwidget, "beginning");
    modal_by_grab(*error_box_->getwidget());
    error_box_->add_callback(OK_BUTTON, forward<D, &D::cf_error_dialog_box_ok_cb>, this);

    fchooser_ = XmCreateFileSelectionDialog(_xd_rootwidget, const_cast<char*>("File Selection"), nullptr, 0);
    XtVaSetValues(XtParent(fchooser_), XmNtitle, apptk_text(100, "File Selection").c_str(), nullptr);
    struct Part {
        unsigned char child;
        int number;
        const char* text;
    } parts[] = {{XmDIALOG_FILTER_LABEL, 101, "Filter"}, {XmDIALOG_DIR_LIST_LABEL, 102, "Directories"},
                 {XmDIALOG_LIST_LABEL, 103, "Files"},    {XmDIALOG_SELECTION_LABEL, 104, "Selection"},
                 {XmDIALOG_OK_BUTTON, 105, "OK"},        {XmDIALOG_APPLY_BUTTON, 101, "Filter"},
                 {XmDIALOG_CANCEL_BUTTON, 106, "Cancel"}, {XmDIALOG_HELP_BUTTON, 107, "Help"}};
    for (const auto& p : parts)
        if (Widget c = XmFileSelectionBoxGetChild(fchooser_, p.child)) set_label(c, p.number, p.text);
    chooser_error_box_ = std::make_unique<ErrDialogBox>(fchooser_, "");
    modal_by_grab(*chooser_error_box_->getwidget());
    chooser_error_box_->add_callback(OK_BUTTON, forward<D, &D::cf_error_dialog_box_ok_cb>, this);
    XtAddCallback(fchooser_, XmNcancelCallback, forward<D, &D::cf_fchooser_cancel_cb>, this);
    XtAddCallback(fchooser_, XmNokCallback, forward<D, &D::cf_fchooser_ok_cb>, this);
    XtAddCallback(fchooser_, XmNhelpCallback, forward<D, &D::cf_fchooser_help_cb>, this);
}

CMISFilterTreeNode* CMISFilterDialog::get_node(Widget object) {
    if (!object) return nullptr;
    XtPointer node = nullptr;
    XtVaGetValues(object, XmNuserData, &node, nullptr);
    return static_cast<CMISFilterTreeNode*>(node);
}

Widget CMISFilterDialog::get_parent_node_widget(Widget object) { return object ? XtParent(object) : nullptr; }

void CMISFilterDialog::clear_tree() {
    selected_ = nullptr;
    grayout_buttons(nullptr);
    delete root_;
    root_ = nullptr;
    if (root_widget_) XtDestroyWidget(root_widget_);
    root_widget_ = nullptr;
    display_cmisfilter();
}

CMISFilterTreeNode* CMISFilterDialog::valid_tree(const char* text) {
    // The platform's coder judges first; without a connected platform nothing is valid.
    if (!filter_coder_reads(text)) return nullptr;
    CMISFilterParser parser(text);
    CMISFilterTreeNode* tree = nullptr;
    if (parser.is_cmisfilter(tree) != 1) {
        delete tree;
        return nullptr;
    }
    return tree;
}

void CMISFilterDialog::show_tree(CMISFilterTreeNode* tree) {
    if (root_) clear_tree();
    root_ = tree;
    root_widget_ = build_widget_tree(nullptr, root_);
    select_widget(root_widget_);
    display_cmisfilter();
}

void CMISFilterDialog::manage(const char* text) {
    if (root_) clear_tree();
    bool invalid = false;
    if (text && *text) {
        if (CMISFilterTreeNode* tree = valid_tree(text)) show_tree(tree);
        else invalid = true;
    }
    display_cmisfilter();
    XtManageChild(cf_dialog_tp);
    if (invalid) show_error_dialog(apptk_text(902, "Not a valid CMIS filter.").c_str());
}

void CMISFilterDialog::unmanage() {
    chooser_error_box_->unmanage();
    XtUnmanageChild(fchooser_);
    XtUnmanageChild(cf_dialog_tp);
}

void CMISFilterDialog::register_ok_callback(XtCallbackProc proc, XtPointer client_data) {
    if (proc) XtAddCallback(cf_ok_bt, XmNactivateCallback, proc, client_data);
}

void CMISFilterDialog::get_cmis_filter_text(RWCString& out) {
    char* t = XmTextGetString(cf_cmis_filter_text);
    out = RWCString(t ? t : "");
    XtFree(t);
}

void CMISFilterDialog::load(std::istream& in) { load_tree(in); }

bool CMISFilterDialog::load_tree(std::istream& in) {
    // Lines of any length: a filter this editor saved always loads back.
    std::string text, line;
    while (std::getline(in, line)) text += line;
    CMISFilterTreeNode* tree = valid_tree(text.c_str());
    if (!tree) {
        show_error_dialog(apptk_text(902, "Not a valid CMIS filter.").c_str());
        return false;
    }
    show_tree(tree);
    return true;
}

void CMISFilterDialog::save(std::ostream& out) {
    RWCString text;
    get_cmis_filter_text(text);
    out << text.data() << '\n';
}

void CMISFilterDialog::forget_cut() {
    delete cut_;
    cut_ = nullptr;
}

Widget CMISFilterDialog::build_widget_tree(Widget parent_object, CMISFilterTreeNode* node) {
    if (!node) return nullptr;
    Widget w = XtVaCreateWidget("folder", xmXrtNodeFolderObjectClass, parent_object ? parent_object : outliner_,
                                XmNxrtGearLabel, XrtGearStringCreateCharString(node->data().data()), XmNuserData, node,
                                nullptr);
    for (CMISFilterTreeNode* child : node->children()) build_widget_tree(w, child);
    return w;
}

Widget CMISFilterDialog::create_node_widget(Widget outliner, Widget parent_object, const char* label,
                                            CMISFilterTreeNode* node) {
    if (parent_object) {
        if (CMISFilterTreeNode* parent = get_node(parent_object)) {
            node->set_parent(parent);
            parent->insert_child(node);
        } else {
            std::fputs("Unable to get node from widget.\n", stderr);
        }
    }
    Widget w = XtVaCreateWidget("folder", xmXrtNodeFolderObjectClass, parent_object ? parent_object : outliner,
                                XmNxrtGearLabel, XrtGearStringCreateCharString(label), XmNuserData, node, nullptr);
    if (!parent_object) root_widget_ = w;
    select_widget(w);
    display_cmisfilter();
    return w;
}

void CMISFilterDialog::select_widget(Widget object) {
    if (!object || object == selected_) return;
    if (selected_) toggle_widget_state(selected_);
    selected_ = object;
    toggle_widget_state(selected_);
    grayout_buttons(selected_);
    XrtGearList list = nullptr;
    XtVaGetValues(outliner_, XmNxrtGearSelectedNodeList, &list, nullptr);
    while (XrtGearListGetItemCount(list) > 0)
        XtVaSetValues(XrtGearListGetItem(list, 0), XmNxrtGearSelected, False, nullptr);
    XtVaSetValues(object, XmNxrtGearSelected, True, nullptr);
}

void CMISFilterDialog::grayout_buttons(Widget object) {
    CMISFilterTreeNode* node = get_node(object);
    char mask = node ? node->get_allowable_children() : 0xf;
    if (object && !node) return;
    XtSetSensitive(cf_item_bt, (mask & CMISFilterTreeNode::ITEM_NODE) != 0);
    XtSetSensitive(cf_and_bt, (mask & CMISFilterTreeNode::AND_NODE) != 0);
    XtSetSensitive(cf_or_bt, (mask & CMISFilterTreeNode::OR_NODE) != 0);
    XtSetSensitive(cf_not_bt, (mask & CMISFilterTreeNode::NOT_NODE) != 0);
}

void CMISFilterDialog::display_cmisfilter() {
    RWCString text;
    if (root_) root_->print_data(text, 0);
    XmTextSetString(cf_cmis_filter_text, const_cast<char*>(text.data()));
}

// The box goes on the window that raises it: the chooser's own for the chooser's errors.
void CMISFilterDialog::show_error_dialog(const char* text) {
    ErrDialogBox& box = chooser_raising_ ? *chooser_error_box_ : *error_box_;
    box.setmessage(text);
    box.manage();
}

void CMISFilterDialog::pack(BitStream& out, CMISFilterTreeNode* node) { filter_pack(out, node); }

CMISFilterTreeNode* CMISFilterDialog::unpack(BitStream& in, CMISFilterTreeNode* parent) {
    return filter_unpack(in, parent);
}

void CMISFilterDialog::copy_to_clip_board(Widget w, CMISFilterTreeNode* node) {
    std::string why;
    if (!filter_copy_to_clipboard(w, node, why)) show_error_dialog(why.c_str());
}

Widget CMISFilterDialog::popup_menu() { return the_popup_menu; }

void CMISFilterDialog::widget_clicked(Widget, XtPointer call) {
    auto* cb = static_cast<XrtGearCallbackStruct*>(call);
    if (!cb || selecting) return;
    if (cb->reason != XRTGEAR_REASON_SELECT && cb->reason != XRTGEAR_REASON_DOUBLE_CLICK) return;
    selecting = true;
    select_widget(cb->node);
    selecting = false;
}

void CMISFilterDialog::cf_node_state_cb(Widget, XtPointer call) {
    auto* cb = static_cast<XrtGearCallbackStruct*>(call);
    if (!cb || cb->reason == XRTGEAR_REASON_STATE_CHANGE_BEGIN) return;
    CMISFilterTreeNode* folder = get_node(cb->node);
    if (folder && folder->has_descendent(get_node(selected_))) select_widget(cb->node);
}

void CMISFilterDialog::pop_menu(Widget, XEvent* event, const char*) {
    if (!event || event->type != ButtonPress || event->xbutton.button != Button3) return;
    // The menu of the previous press is done with.
    if (the_popup_menu) XtDestroyWidget(XtParent(the_popup_menu));
    the_popup_menu = XmCreatePopupMenu(outliner_, const_cast<char*>("menu"), nullptr, 0);
    // Gone with the outliner when the dialog goes.
    XtAddCallback(
        the_popup_menu, XtNdestroyCallback,
        [](Widget w, XtPointer, XtPointer) {
            if (the_popup_menu == w) the_popup_menu = nullptr;
        },
        nullptr);
    set_menu_object(nullptr);
    CMISFilterTreeNode* node = get_node(selected_);
    if (!node) return;
    set_menu_object(selected_);
    using D = CMISFilterDialog;
    auto entry = [&](const char* name, XtCallbackProc cb) {
        Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, the_popup_menu, XmNuserData, selected_,
                                           nullptr);
        XtAddCallback(b, XmNactivateCallback, cb, this);
    };
    bool few = node->get_num_children() < 2;
    switch (node->get_type()) {
        case CMISFilterTreeNode::ITEM_NODE: entry("edit item", forward<D, &D::cf_edit_item_cb>); break;
        case CMISFilterTreeNode::AND_NODE:
            entry("OR ", forward<D, &D::cf_change_to_or_cb>);
            if (few) entry("NOT", forward<D, &D::cf_change_to_not_cb>);
            break;
        case CMISFilterTreeNode::OR_NODE:
            entry("AND", forward<D, &D::cf_change_to_and_cb>);
            if (few) entry("NOT", forward<D, &D::cf_change_to_not_cb>);
            break;
        case CMISFilterTreeNode::NOT_NODE:
            entry("AND", forward<D, &D::cf_change_to_and_cb>);
            entry("OR ", forward<D, &D::cf_change_to_or_cb>);
            break;
    }
    entry("cut", forward<D, &D::cf_cut_cb>);
    if (cut_ && (node->get_allowable_children() & cut_type_)) entry("paste", forward<D, &D::cf_paste_cb>);
    XmMenuPosition(the_popup_menu, &event->xbutton);
    XtManageChild(the_popup_menu);
}

// The object a menu entry carries, taken once: null for an entry of an older menu, a
// second entry of the menu, or a menu whose node has gone.
static Widget entry_object(Widget entry) {
    XtPointer object = nullptr;
    XtVaGetValues(entry, XmNuserData, &object, nullptr);
    if (!entry || !the_popup_menu || XtParent(entry) != the_popup_menu || !menu_object ||
        static_cast<Widget>(object) != menu_object)
        return nullptr;
    set_menu_object(nullptr);
    return static_cast<Widget>(object);
}

void CMISFilterDialog::cf_edit_item_cb(Widget w, XtPointer) {
    Widget object = entry_object(w);
    auto* item = dynamic_cast<CMISFilterTreeItemNode*>(get_node(object));
    if (!item) return;
    RWCString op, kind, attribute, value;
    item->parse_data(op, kind, attribute, value);
    item_dialog_->manage(object, op.data(), kind.data(), attribute.data(), value.data());
}

void CMISFilterDialog::change_kind(Widget object, CMISFilterTreeNode* fresh) {
    CMISFilterTreeNode* old = get_node(object);
    if (!old) {
        delete fresh;
        return;
    }
    if (old == root_) root_ = fresh;
    fresh->copy_and_destroy(old);
    XtVaSetValues(object, XmNxrtGearLabel, XrtGearStringCreateCharString(fresh->data().data()), XmNuserData, fresh,
                  nullptr);
    display_cmisfilter();
    grayout_buttons(selected_);
}

void CMISFilterDialog::cf_change_to_and_cb(Widget w, XtPointer) {
    change_kind(entry_object(w), new CMISFilterTreeAndNode("AND"));
}
void CMISFilterDialog::cf_change_to_or_cb(Widget w, XtPointer) {
    change_kind(entry_object(w), new CMISFilterTreeOrNode("OR "));
}
void CMISFilterDialog::cf_change_to_not_cb(Widget w, XtPointer) {
    change_kind(entry_object(w), new CMISFilterTreeNotNode("NOT"));
}

void CMISFilterDialog::cf_cut_cb(Widget w, XtPointer) {
    Widget object = entry_object(w);
    CMISFilterTreeNode* node = get_node(object);
    if (!node) return;
    CMISFilterTreeNode::CMISFilterTreeNodeType type = node->get_type();
    CMISFilterTreeNode* parent = node->get_parent();
    if (parent) parent->remove_child(node);
    Widget parent_object = get_parent_node_widget(object);
    CMISFilterTreeNode* selected_node = get_node(selected_);
    if (parent && parent_object == selected_) {
        grayout_buttons(selected_);
    } else if (parent && (selected_node == node || node->has_descendent(selected_node))) {
        select_widget(parent_object);
    }
    if (node == root_) {
        root_ = nullptr;
        root_widget_ = nullptr;
        selected_ = nullptr;
        grayout_buttons(nullptr);
    }
    if (selected_ == object) selected_ = nullptr;
    XtDestroyWidget(object);
    node->set_parent(nullptr);
    delete cut_;
    cut_ = node;
    cut_type_ = type;
    display_cmisfilter();
}

// Adds the cut buffer's node below the object, then its children below it the same way.
void CMISFilterDialog::paste_below(Widget object) {
    CMISFilterTreeNode* node = cut_;
    cut_ = nullptr;
    int children = node->get_num_children();
    Widget made = create_node_widget(outliner_, object, node->data().data(), node);
    for (int i = 0; i < children; ++i) {
        CMISFilterTreeNode* child = node->get_child(0);
        node->remove_child(child);
        cut_ = child;
        cut_type_ = child->get_type();
        paste_below(made);
        select_widget(made);
    }
}

void CMISFilterDialog::cf_paste_cb(Widget w, XtPointer) {
    if (entry_object(w) != selected_) return;
    CMISFilterTreeNode* target = get_node(selected_);
    if (!cut_ || !target || !(target->get_allowable_children() & cut_type_)) return;
    Widget start = selected_;
    paste_below(start);
    select_widget(start);
    cut_ = nullptr;
    grayout_buttons(selected_);
    display_cmisfilter();
}

void CMISFilterDialog::add_node(CMISFilterTreeNode* node) {
    if (!root_) {
        root_ = node;
        create_node_widget(outliner_, nullptr, node->data().data(), node);
    } else {
        create_node_widget(outliner_, selected_, node->data().data(), node);
    }
}

void CMISFilterDialog::cf_and_cb(Widget, XtPointer) { add_node(new CMISFilterTreeAndNode("AND")); }
void CMISFilterDialog::cf_or_cb(Widget, XtPointer) { add_node(new CMISFilterTreeOrNode("OR ")); }
void CMISFilterDialog::cf_not_cb(Widget, XtPointer) { add_node(new CMISFilterTreeNotNode("NOT")); }
void CMISFilterDialog::cf_item_cb(Widget, XtPointer) { item_dialog_->manage(selected_, nullptr, nullptr, nullptr, nullptr); }

void CMISFilterDialog::cf_item_ok_cb(Widget w, XtPointer) {
    RWCString text;
    item_dialog_->get_item_text(text);
    if (text.length() == 0) return;
    XtPointer data = nullptr;
    XtVaGetValues(w, XmNuserData, &data, nullptr);
    auto object = static_cast<Widget>(data);
    if (!object) {
        add_node(new CMISFilterTreeItemNode(text.data()));
        return;
    }
    CMISFilterTreeNode* node = get_node(object);
    if (!node) return;
    if (node->get_type() == CMISFilterTreeNode::ITEM_NODE) {
        node->set_data(text.data());
        XtVaSetValues(object, XmNxrtGearLabel, XrtGearStringCreateCharString(text.data()), nullptr);
        display_cmisfilter();
        return;
    }
    create_node_widget(outliner_, object, text.data(), new CMISFilterTreeItemNode(text.data()));
}

void CMISFilterDialog::cf_ok_cb(Widget, XtPointer) { XtUnmanageChild(cf_dialog_tp); }
void CMISFilterDialog::cf_cancel_cb(Widget, XtPointer) { XtUnmanageChild(cf_dialog_tp); }
void CMISFilterDialog::cf_help_cb(Widget, XtPointer) { filter_dialog_help(help_, 10); }

void CMISFilterDialog::cf_load_cb(Widget, XtPointer) {
    XtVaSetValues(fchooser_, XmNuserData, kLoading, nullptr);
    XtManageChild(fchooser_);
}

void CMISFilterDialog::cf_save_cb(Widget, XtPointer) {
    XtVaSetValues(fchooser_, XmNuserData, kSaving, nullptr);
    XtManageChild(fchooser_);
}

void CMISFilterDialog::cf_fchooser_cancel_cb(Widget, XtPointer) { XtUnmanageChild(fchooser_); }
void CMISFilterDialog::cf_fchooser_help_cb(Widget, XtPointer) { filter_dialog_help(help_, 400); }
void CMISFilterDialog::cf_error_dialog_box_ok_cb(Widget box, XtPointer) { XtUnmanageChild(box); }

namespace {

std::string text_of(XmString s) {
    if (!s) return {};
    char* t = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    return out;
}

}  // namespace

void CMISFilterDialog::cf_fchooser_ok_cb(Widget, XtPointer call) {
    struct Raising {
        bool& raising;
        ~Raising() { raising = false; }
    } raising{chooser_raising_ = true};
    auto* cb = static_cast<XmFileSelectionBoxCallbackStruct*>(call);
    std::string path = cb ? text_of(cb->value) : "";
    std::string dir = cb ? text_of(cb->dir) : "";
    if ((path.empty() || path[0] != '/') && !dir.empty()) {
        if (dir.back() == '/') dir.pop_back();
        path = dir + "/" + path;
    }
    auto error = [&](int number, const char* fallback, bool with_path) {
        std::string text = with_path ? path + " " + apptk_text(number, fallback) : apptk_text(number, fallback);
        show_error_dialog(text.c_str());
    };
    if (path.empty()) return error(112, "Please specify a file name.", false);
    XtPointer mode = nullptr;
    XtVaGetValues(fchooser_, XmNuserData, &mode, nullptr);
    // A path the system cannot take is refused before any file is touched.
    if (path.size() >= PATH_MAX) {
        path = path.substr(0, 64) + "...";
        return mode == kSaving ? error(117, "is not writable.", true) : error(118, "is not readable.", true);
    }
    if (path.back() == '/') return error(116, "is a directory.", true);
    if (mode == kSaving) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            return error(117, "is not writable.", true);
        }
        close(fd);
        std::ofstream out(path, std::ios::trunc);
        save(out);
        out.close();
        if (!out) return error(117, "is not writable.", true);
        XtUnmanageChild(fchooser_);
        return;
    }
    std::ifstream in(path);
    if (!in) return error(118, "is not readable.", true);
    // A file refused leaves the chooser up under its error box, as the other errors do.
    if (load_tree(in)) XtUnmanageChild(fchooser_);
}
