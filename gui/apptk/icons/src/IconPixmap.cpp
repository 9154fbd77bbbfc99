// The application shell's window-manager icon. Under the Motif window manager a 48 x 48
// icon window shows the picture with its mask and the WM hints name it; under any other an
// auxiliary unmapped shell holds a button with the picture, and a double click on it maps
// the application window.
#include <X11/Shell.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <Xm/DrawnB.h>
#include <Xm/Xm.h>

#include <cstdio>

#include "apptk/Glyphs.h"
#include "apptk/IconsInternal.h"

namespace apptk_icons {
// Gives an application shell its icon and lets the icon be remade with another background colour.
// create_icon_pixmap chooses between the Motif window manager's icon window and an auxiliary shell
// with a button; set_icon_mask_pixel later swaps the picture in whichever was set up. Both make
// their pixmaps with make_pixmap and record them in the process-wide variables, so the next remake
// can free them. kw_setupIconPixmap stands apart: it shapes its window and records nothing.
int (*text_property)(char** list, int count, XTextProperty* prop) = XStringListToTextProperty;
}

namespace {

constexpr int kIconSize = 48;
// X event times are in milliseconds.
constexpr Time kDoubleClickMs = 600;

// One set per process: the current icon and, without the Motif window manager, the
// auxiliary icon shell, its button and the click counter.
Pixmap icon_pixmap = 0;
// 0 when the picture has no transparent part.
Pixmap icon_mask = 0;
Widget icon_shell = nullptr;
Widget icon_button = nullptr;
// 0 or 1: whether a first release is waiting for its second.
int clicks = 0;
// Meaningful only while clicks is 1.
Time first_click = 0;

// Returns w itself if it is a shell, and null when no shell is found or w is null.
Widget shell_of(Widget w) {
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

// Makes a pixmap and mask from the data for the shell's depth and colormap with the default
// visual, the colour "none" replaced by `none` when `replace`.
int make_pixmap(const char* const* data, Widget shell, bool replace, Pixel none, Pixmap& pixmap,
                Pixmap& mask) {
    Display* d = XtDisplay(shell);
    int depth = 0;
    Colormap cmap = 0;
    XtVaGetValues(shell, XmNdepth, &depth, XmNcolormap, &cmap, nullptr);
    // Starts zeroed, so XpmFreeAttributes finds no stray pointers in the fields left unset.
    XpmAttributes a{};
    a.valuemask = XpmDepth | XpmColormap | XpmVisual;
    a.depth = static_cast<unsigned>(depth);
    a.colormap = cmap;
    a.visual = DefaultVisual(d, DefaultScreen(d));
    // With a null value Xpm takes the pixel given here instead of looking up a colour name.
    XpmColorSymbol sym{const_cast<char*>("none"), nullptr, none};
    if (replace) {
        a.valuemask |= XpmColorSymbols;
        a.colorsymbols = &sym;
        a.numsymbols = 1;
    }
    pixmap = mask = 0;
    int status = XpmCreatePixmapFromData(d, DefaultRootWindow(d), const_cast<char**>(data), &pixmap,
                                         &mask, &a);
    XpmFreeAttributes(&a);
    // Only negative codes are failures. A positive one means a colour had to be substituted but
    // the pixmap exists, so it is reported as success.
    if (status < 0) {
        pixmap = mask = 0;
        return status;
    }
    return XpmSuccess;
}

// The size hints (position, size, minimum 48 x 48) and the WM hints naming the icon.
void set_wm_properties(Widget shell, Window icon_window, Pixmap pixmap, Pixmap mask) {
    Display* d = XtDisplay(shell);
    Window w = XtWindow(shell);
    // An unrealized shell has no window to carry the properties.
    if (!w) return;
    XSizeHints size{};
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
    XtVaGetValues(shell, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
    size.flags = PPosition | PSize | PMinSize;
    size.x = x, size.y = y, size.width = width, size.height = height;
    size.min_width = kIconSize, size.min_height = kIconSize;
    XSetWMNormalHints(d, w, &size);
    XWMHints hints{};
    hints.flags = InputHint | StateHint | IconPixmapHint;
    hints.input = True;
    hints.initial_state = NormalState;
    hints.icon_pixmap = pixmap;
    hints.icon_window = icon_window;
    // The flag is set only with a mask, so the window manager is not told of a mask that does not
    // exist.
    if (mask) {
        hints.flags |= IconMaskHint;
        hints.icon_mask = mask;
    }
    XSetWMHints(d, w, &hints);
}

// Counts button releases. Those at 1000 and 1500 are 500 ms apart and map the window. Those at
// 1000 and 1700 do not, and since the count is cleared the next release is again a first one.
void icon_button_release(Widget, XtPointer app_shell, XEvent* event, Boolean*) {
    if (event->type != ButtonRelease) return;
    Time t = event->xbutton.time;
    if (clicks == 0) {
        clicks = 1;
        first_click = t;
        return;
    }
    clicks = 0;
    if (t - first_click < kDoubleClickMs) {
        Widget shell = static_cast<Widget>(app_shell);
        // Mapping needs a window, so an unrealized shell is left alone.
        if (XtWindow(shell)) XMapWindow(XtDisplay(shell), XtWindow(shell));
    }
}

}  // namespace

// Accepts any widget inside the shell. A null widget, or one without a shell above it, changes
// nothing and returns 0, the same value as success.
int create_icon_pixmap(const char* const* data, Widget w, const char* icon_name) {
    if (!w) return 0;
    Widget shell = shell_of(w);
    if (!shell) return 0;
    Display* d = XtDisplay(shell);
    if (!XmIsMotifWMRunning(shell)) {
        // Not mapped on realization: the window is only to serve as the icon window, which the
        // window manager shows itself.
        icon_shell = XtVaAppCreateShell("icon_shell", "Icon_shell", topLevelShellWidgetClass, d,
                                        XmNmappedWhenManaged, False, nullptr);
        icon_button =
            XtVaCreateManagedWidget("button", xmDrawnButtonWidgetClass, icon_shell, nullptr);
        Pixmap pm = 0, mask = 0;
        if (data && make_pixmap(data, shell, false, 0, pm, mask) == XpmSuccess) {
            icon_pixmap = pm, icon_mask = mask;
            XtVaSetValues(icon_button, XmNlabelType, XmPIXMAP, XmNlabelPixmap, pm, nullptr);
        }
        // The application shell goes along as client data, because it is what the double click
        // maps.
        XtAddEventHandler(icon_button, ButtonReleaseMask, False, icon_button_release, shell);
        clicks = 0;
        // Must come before the next call, since XtWindow gives an id only after realization.
        XtRealizeWidget(icon_shell);
        XtVaSetValues(shell, XmNiconWindow, XtWindow(icon_shell), XmNiconName, icon_name, nullptr);
        return 1;
    }
    Window root = DefaultRootWindow(d);
    int scr = DefaultScreen(d);
    Window icon_window = XCreateSimpleWindow(d, root, 0, 0, kIconSize, kIconSize, 1,
                                             BlackPixel(d, scr), BlackPixel(d, scr));
    if (XtWindow(shell)) XSetWindowBackgroundPixmap(d, XtWindow(shell), ParentRelative);
    Pixmap pm = 0, mask = 0;
    // Without a picture the new window is of no use and nothing refers to it yet, so it is
    // destroyed.
    if (!data || make_pixmap(data, shell, false, 0, pm, mask) != XpmSuccess) {
        XDestroyWindow(d, icon_window);
        return 0;
    }
    icon_pixmap = pm, icon_mask = mask;
    // As the window's background the picture is repainted by the server, so no expose handling is
    // needed.
    XSetWindowBackgroundPixmap(d, icon_window, pm);
    if (icon_name) {
        // Without the property the icon is still shown, only without its name.
        XTextProperty name{};
        char* list[] = {const_cast<char*>(icon_name)};
        // Nonzero means success. The property text was allocated by the builder and is freed once
        // the server has its copy.
        if (apptk_icons::text_property(list, 1, &name)) {
            if (XtWindow(shell)) XSetWMIconName(d, XtWindow(shell), &name);
            XFree(name.value);
        } else {
            std::fprintf(stderr, "%s: structure allocation for iconName failed.\n", icon_name);
        }
    }
    XtVaSetValues(shell, XmNiconWindow, icon_window, nullptr);
    set_wm_properties(shell, icon_window, pm, mask);
    return 0;
}

// Missing data or a size of zero or less changes nothing, and the return value is the same.
int kw_setupIconPixmap(const char* const* data, Widget shell, const char* icon_name, int width,
                       int height) {
    if (!shell || !data || width <= 0 || height <= 0) return 0;
    Display* d = XtDisplay(shell);
    int scr = DefaultScreen(d);
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 1, BlackPixel(d, scr),
                                     BlackPixel(d, scr));
    Pixmap pm = 0, mask = 0;
    if (make_pixmap(data, shell, false, 0, pm, mask) != XpmSuccess) {
        XDestroyWindow(d, win);
        return 0;
    }
    XSetWindowBackgroundPixmap(d, win, pm);
    // Cuts the window to the picture's outline; without a mask it stays rectangular.
    if (mask) XShapeCombineMask(d, win, ShapeBounding, 0, 0, mask, ShapeSet);
    XtVaSetValues(shell, XmNiconWindow, win, XmNiconName, icon_name, nullptr);
    return 0;
}

// Uses the closest colour the screen can show, not the exact definition. A null name takes the
// same fallback as a failed allocation.
Pixel GetPixelByName(Widget w, const char* colour) {
    Display* d = XtDisplay(w);
    int scr = DefaultScreen(d);
    XColor exact{}, screen{};
    if (colour && XAllocNamedColor(d, DefaultColormap(d, scr), colour, &screen, &exact))
        return screen.pixel;
    XtWarning("Couldn't allocate color");
    return BlackPixel(d, scr);
}

// The old pixmap is freed first and its variable cleared, so set_icon_mask_pixel does not free it
// again. A null colour passes 0, which selects the shell's background.
int set_icon_mask_color(const char* const* data, Widget shell, const char* colour) {
    unset_icon_mask_color(shell);
    return set_icon_mask_pixel(data, shell, colour ? GetPixelByName(shell, colour) : 0);
}

// Clearing the variable prevents a second free. The mask is kept until set_icon_mask_pixel
// replaces it.
void unset_icon_mask_color(Widget w) {
    if (icon_pixmap && w) XFreePixmap(XtDisplay(w), icon_pixmap);
    icon_pixmap = 0;
}

int set_icon_mask_pixel(const char* const* data, Widget shell, Pixel pixel) {
    if (!shell || !data) return 1;
    bool mwm = XmIsMotifWMRunning(shell);
    Pixel background = 0;
    Window icon_window = 0;
    XtVaGetValues(shell, XmNbackground, &background, XmNiconWindow, &icon_window, nullptr);
    // Under the Motif window manager "none" is always painted, with the background if pixel is 0;
    // elsewhere pixel 0 leaves it transparent.
    bool replace = mwm || pixel != 0;
    Pixmap pm = 0, mask = 0;
    // The new picture is made before the old is freed, so a failure here keeps the recorded
    // pixmaps.
    if (make_pixmap(data, shell, replace, pixel ? pixel : background, pm, mask) != XpmSuccess)
        return 1;
    Display* d = XtDisplay(shell);
    if (icon_pixmap && icon_pixmap != pm) XFreePixmap(d, icon_pixmap);
    if (icon_mask) XFreePixmap(d, icon_mask);
    icon_pixmap = pm, icon_mask = mask;
    // Without the Motif window manager the button carries the picture, and the WM hints are not
    // touched.
    if (!mwm) {
        if (icon_button)
            XtVaSetValues(icon_button, XmNlabelType, XmPIXMAP, XmNlabelPixmap, pm, nullptr);
        return 1;
    }
    if (icon_window)
        set_wm_properties(shell, icon_window, pm, mask);
    else
        std::printf("Cannot get iconWindow\n");
    return 1;
}
