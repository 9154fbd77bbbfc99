// The hourglass pointer: nested busy periods, one window's pointer, and covering windows.
#include "apptk/BusyCursor.h"

#include <X11/IntrinsicP.h>
#include <X11/StringDefs.h>

#include <algorithm>
#include <array>
#include <cstdlib>

// Shows an hourglass pointer over widgets that have a window. The shape is drawn once into a bit
// grid, thickened into a mask, and turned into a server cursor by make_hourglass; three file-level
// cursor variables cache the result, one for each way of using it. Application counts nested
// periods and sets or clears the pointer when the count leaves or returns to 0. The covering
// variant records the window ids it creates in kwapp_busyWindowList, and the reset destroys
// whatever that list holds, so a set has to be followed by a reset.
std::vector<unsigned long> kwapp_busyWindowList;

namespace {

constexpr int kSize = 32;
using Bits = std::array<unsigned char, kSize * kSize / 8>;

void set_bit(Bits& b, int x, int y) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    // X bitmap data puts the leftmost pixel in the lowest bit of a byte. A row takes 4 bytes, so
    // (6, 3) lands in byte 3 * 4 + 0 = 12 as bit 6.
    b[static_cast<size_t>(y * (kSize / 8) + x / 8)] |= static_cast<unsigned char>(1u << (x % 8));
}
bool get_bit(const Bits& b, int x, int y) {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return false;
    return b[static_cast<size_t>(y * (kSize / 8) + x / 8)] & (1u << (x % 8));
}

// The hourglass: solid bars at top and bottom, the glass outline between, sand below the
// waist; the mask is the same thickened by one pixel.
const Bits& shape_bits() {
    static const Bits bits = [] {
        Bits b{};
        for (int x = 6; x <= 25; ++x)
            for (int y : {3, 4, 27, 28}) set_bit(b, x, y);
        for (int y = 5; y <= 26; ++y) {
            // Half the inner width narrows towards the waist and widens again: y 5 gives 9
            // (columns 6 and 25), y 15 gives 1 (columns 14 and 17), y 26 gives 9 again.
            int half = y <= 15 ? 9 - (y - 5) * 8 / 10 : 1 + (y - 16) * 8 / 10;
            set_bit(b, 15 - half, y);
            set_bit(b, 16 + half, y);
            // At y 19 half is 1 + 24 / 10 = 3, so the sand fills columns 13 to 18 between the
            // outline at 12 and 19.
            if (y >= 19)
                for (int x = 16 - half; x <= 15 + half; ++x) set_bit(b, x, y);
        }
        return b;
    }();
    return bits;
}

const Bits& mask_bits() {
    static const Bits bits = [] {
        Bits m{};
        const Bits& s = shape_bits();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (get_bit(s, x + dx, y + dy)) set_bit(m, x, y);
        return m;
    }();
    return bits;
}

Cursor make_hourglass(Widget w) {
    Display* d = XtDisplay(w);
    Pixel background = 0;
    XtVaGetValues(w, XtNbackground, &background, nullptr);
    Colormap cmap = DefaultColormapOfScreen(XtScreen(w));
    XColor fg{}, bg{};
    fg.pixel = BlackPixelOfScreen(XtScreen(w));
    bg.pixel = background;
    // XCreatePixmapCursor takes its colours as RGB, so the pixel values are first looked up in the
    // colormap.
    XQueryColor(d, cmap, &fg);
    XQueryColor(d, cmap, &bg);
    Window root = RootWindowOfScreen(XtScreen(w));
    Pixmap mask = XCreateBitmapFromData(d, root, reinterpret_cast<const char*>(mask_bits().data()), kSize, kSize);
    Pixmap shape = XCreateBitmapFromData(d, root, reinterpret_cast<const char*>(shape_bits().data()), kSize, kSize);
    if (!shape) return 0;
    Cursor c = XCreatePixmapCursor(d, shape, mask, &fg, &bg, 15, 15);
    XFreePixmap(d, shape);
    return c;
}

bool has_window(Widget w) { return w && XtIsWidget(w) && XtIsRealized(w); }

// The cache is passed by reference so that the first widget with a window fills it. The XSync gets
// the new pointer to the server before the caller starts work that stops event handling.
void define(Cursor& cache, Widget w) {
    if (!has_window(w)) return;
    if (!cache) cache = make_hourglass(w);
    if (cache) XDefineCursor(XtDisplay(w), XtWindow(w), cache);
    XSync(XtDisplay(w), False);
}

void undefine(Cursor cache, Widget w) {
    if (!has_window(w)) return;
    if (cache) XUndefineCursor(XtDisplay(w), XtWindow(w));
    XSync(XtDisplay(w), False);
}

Cursor application_cursor = 0;
Cursor single_cursor = 0;
unsigned long kwapp_cursor = 0;

void cover(Widget w) {
    if (!has_window(w)) return;
    XSetWindowAttributes a{};
    a.cursor = kwapp_cursor;
    // An input-only window would otherwise pass unselected events up to its parent, which is the
    // very window being covered.
    a.do_not_propagate_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    Screen* s = XtScreen(w);
    // Screen size, clipped by the parent, keeps the widget covered even if it grows. InputOnly
    // windows must have depth and border 0.
    Window win = XCreateWindow(XtDisplay(w), XtWindow(w), 0, 0, static_cast<unsigned>(WidthOfScreen(s)),
                               static_cast<unsigned>(HeightOfScreen(s)), 0, 0, InputOnly, CopyFromParent,
                               CWCursor | CWDontPropagate, &a);
    kwapp_busyWindowList.push_back(win);
}

}  // namespace

void Application::add_window(Widget w) {
    if (w && std::find(windows_.begin(), windows_.end(), w) == windows_.end()) windows_.push_back(w);
}

void Application::remove_window(Widget w) {
    if (w) windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
}

void Application::busy() {
    // The calls here reach the member function, which hides the free one of the same name, so
    // application_cursor is used. A widget registered during a period gets its hourglass when the
    // next one starts.
    if (count_ == 0)
        for (Widget w : windows_) set_busy_cursor(w);
    ++count_;
}

void Application::reset() {
    // An unmatched reset takes the count to -1, which skips the loop, and the last line brings it
    // back to 0.
    --count_;
    if (count_ == 0)
        for (Widget w : windows_) reset_busy_cursor(w);
    if (count_ < 0) count_ = 0;
}

void Application::set_busy_cursor(Widget w) { define(application_cursor, w); }
void Application::reset_busy_cursor(Widget w) { undefine(application_cursor, w); }

void set_busy_cursor(Widget w) { define(single_cursor, w); }
void reset_busy_cursor(Widget w) { undefine(single_cursor, w); }

void kwapp_createCursor(Widget w, unsigned long& cursor) {
    if (cursor == 0 && w) cursor = make_hourglass(w);
}

void kwapp_createBusyWindows(Widget w) {
    if (!w) return;
    kwapp_createCursor(w, kwapp_cursor);
    cover(w);
    if (XtIsComposite(w))
        for (Cardinal i = 0; i < w->core.num_popups; ++i) cover(w->core.popup_list[i]);
}

void kwapp_setBusyCursor(Widget w) {
    if (!w) return;
    kwapp_createBusyWindows(w);
    for (unsigned long win : kwapp_busyWindowList) {
        XMapWindow(XtDisplay(w), win);
        // Raised above the widget's own child windows, which would otherwise take the clicks.
        XRaiseWindow(XtDisplay(w), win);
    }
    XSync(XtDisplay(w), False);
}

void kwapp_resetBusyCursor(Widget w) {
    if (kwapp_busyWindowList.empty() || !w) return;
    // The widget supplies just the display; the whole list goes, whichever widget the windows were
    // made for.
    for (unsigned long win : kwapp_busyWindowList) XDestroyWindow(XtDisplay(w), win);
    XSync(XtDisplay(w), False);
    kwapp_busyWindowList.clear();
}
