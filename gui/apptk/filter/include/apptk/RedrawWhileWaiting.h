// While a question blocks in the management API (a metadata query, the platform's
// connection), the X events that arrive are handled from inside the wait, so the windows
// keep drawing, and the Xt timers that fall due run. The keys and clicks are not: they are
// held in their order and handed back when the outermost wait ends, ahead of what came
// after, so that what the operator typed meanwhile reaches the windows (sensitive again
// once InputHeld ends) as typed; what the wait ends in waits for them (after_held_input).
// Beyond a few thousand held, presses are refused: input_refused_while_waiting() counts
// them, for the waiting window to say so.
//
//   { InputHeld held(shell);  RedrawWhileWaiting redraw(shell);  platform.connect(...); }
//
// Process-wide, GUI thread only; nested waits share the outermost.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>
#include <functional>

class RedrawWhileWaiting {
  public:
    explicit RedrawWhileWaiting(Widget w);
    ~RedrawWhileWaiting();
    RedrawWhileWaiting(const RedrawWhileWaiting&) = delete;
    RedrawWhileWaiting& operator=(const RedrawWhileWaiting&) = delete;
};

// The key and button presses the last wait refused (none unless it held too many).
size_t input_refused_while_waiting();

// Runs `f` once the keys and clicks the last wait held have been taken where they were
// made, at once when it held none. What a wait ends in (a message box, which takes the
// focus and, modal, the pointer) goes through here, so that what was typed during the
// wait reaches the windows it was typed into, in order, before the box comes. An owner
// that goes first forgets what it left waiting.
void after_held_input(const void* owner, std::function<void()> f);
void forget_after_held_input(const void* owner);

// The marker that goes behind the held input on the queue, and its taking (which runs
// what waited for it): a dispatcher that takes events out of order leaves the marker in
// its place among the input.
bool held_input_marker(Display* d, const XEvent& e);
bool take_held_input_marker(const XEvent& e);

// Holds a dialog's input while it waits: what the shell holds is insensitive for the
// holder's life, then sensitive again with Motif's focus back on the widget that had it.
// The shell itself stays sensitive: a shell that is insensitive when the window manager
// gives it the focus (an editor mapped while it connects) leaves Motif's keyboard
// traversal broken for good, Tab stuck on a button and the arrows and space going
// astray, whereas its contents turning sensitive again start the traversal afresh.
class InputHeld {
  public:
    explicit InputHeld(Widget shell);
    ~InputHeld();
    InputHeld(const InputHeld&) = delete;
    InputHeld& operator=(const InputHeld&) = delete;

  private:
    Widget shell_;
    Widget focus_;
};
