// Icons and pixmaps on an Xvfb of the program's own: the window-manager properties the
// application icon sets, read back with xprop (with and without the Motif window manager,
// and when the icon-name property cannot be built), glyph pixmaps at their own and other
// sizes, masks, pictures on labels, and XPM files Debian ships checked against sxpm.
#include <X11/Shell.h>
#include <X11/Xatom.h>
#include <Xm/Label.h>
#include <Xm/MwmUtil.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apptk/Glyphs.h"
#include "apptk/IconsInternal.h"
#include "apptk/XvfbSession.h"

namespace fs = std::filesystem;

namespace {

// A 4 x 4 picture without a transparent colour: no mask.
const char* opaque_xpm[] = {"4 4 2 1", "a c black", "b c white", "abab", "baba", "abab", "baba"};

// The server, the application context and the display are static and shared by the whole suite.
// Googletest builds a new fixture object for each test, so the list of shells and the
// window-manager window start afresh.
class IconsX : public ::testing::Test {
  protected:
    // If the server does not start, display_ stays null, which is what SetUp looks at to skip the
    // tests.
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("640x480x24");
        if (x_->ok()) display_ = apptk_testing::open_display(*x_, "icons_x_test", app_);
    }
    // The display is closed before its application context is destroyed, and the server goes last
    // because the connection depends on it.
    static void TearDownTestSuite() {
        if (display_) XtCloseDisplay(display_);
        if (app_) XtDestroyApplicationContext(app_);
        delete x_;
        x_ = nullptr, display_ = nullptr, app_ = nullptr;
    }
    void SetUp() override {
        if (!display_) GTEST_SKIP() << "no Xvfb";
    }
    void TearDown() override {
        // The root window property and the text_property hook outlive a test, so both are put back
        // here; otherwise the next test would run with a window manager or a failing function it
        // did not ask for.
        set_motif_wm(false);
        apptk_icons::text_property = XStringListToTextProperty;
        for (Widget w : shells_) XtDestroyWidget(w);
        pump();
    }
    static void pump() { apptk_testing::pump_events(app_, 20); }

    // Realizing the shell gives it a window even when mapped is false; that window then stays
    // hidden until something maps it, which the double-click test relies on. Shells made here are
    // destroyed in TearDown.
    Widget make_shell(bool mapped = true) {
        Widget s = XtVaAppCreateShell("icons", "Icons", applicationShellWidgetClass, display_,
                                      XmNwidth, 120, XmNheight, 80, XmNmappedWhenManaged,
                                      mapped ? True : False, nullptr);
        XtVaCreateManagedWidget("box", xmRowColumnWidgetClass, s, nullptr);
        XtRealizeWidget(s);
        shells_.push_back(s);
        return s;
    }

    // What the Motif window manager leaves on the root window, so the toolkit takes it for running.
    void set_motif_wm(bool on) {
        Window root = DefaultRootWindow(display_);
        Atom prop = XInternAtom(display_, _XA_MOTIF_WM_INFO, False);
        if (!on) {
            // Deleting a property that is not there has no effect, so turning the window manager
            // off is fine in tests that never turned it on.
            XDeleteProperty(display_, root, prop);
            if (wm_window_) XDestroyWindow(display_, wm_window_), wm_window_ = 0;
            XSync(display_, False);
            return;
        }
        // The property must name a window that exists as a child of the root, since Motif looks
        // for it there before believing the property.
        wm_window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        // Xlib takes data of format 32 as an array of long, even where long has 64 bits, so the
        // two items must not be stored as int.
        long info[2] = {MWM_INFO_STARTUP_STANDARD, static_cast<long>(wm_window_)};
        XChangeProperty(display_, root, prop, prop, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(info), 2);
        XSync(display_, False);
    }

    // xprop is a separate client and sees only what has reached the server, which is why the tests
    // call XSync before using it.
    static std::string xprop(Window w, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xprop", "-id", std::to_string(w)};
        argv.insert(argv.end(), args.begin(), args.end());
        return apptk_testing::run_tool(argv, x_->display()).out;
    }
    // The WM_HINTS flags of a window as xprop reads them.
    static long hint_flags(Window w) {
        // The format prints only the first field of the property, as a decimal number after the
        // name: "WM_HINTS 39" gives 39. Output without a space gives -1, and text that is not a
        // number after the space gives 0.
        std::string out = xprop(w, {"-notype", "-f", "WM_HINTS", "32i", " $0\n", "WM_HINTS"});
        auto at = out.find(' ');
        return at == std::string::npos ? -1 : std::strtol(out.c_str() + at, nullptr, 10);
    }
    // A failed query gives Size(), so comparing with an expected size also checks that the pixmap
    // exists.
    static Size geometry(Pixmap p) {
        Window root;
        int x, y;
        unsigned w = 0, h = 0, border, depth;
        if (!XGetGeometry(display_, p, &root, &x, &y, &w, &h, &border, &depth)) return Size();
        return Size(static_cast<int>(w), static_cast<int>(h));
    }

    static apptk_testing::Xvfb* x_;
    static XtAppContext app_;
    static Display* display_;
    std::vector<Widget> shells_;
    Window wm_window_ = 0;
};

apptk_testing::Xvfb* IconsX::x_ = nullptr;
XtAppContext IconsX::app_ = nullptr;
Display* IconsX::display_ = nullptr;

// The flags add up from the standard hint bits: 39 is input 1, state 2, icon pixmap 4 and icon
// mask 32. The opaque picture has no mask, so 32 drops out and 7 remains.
TEST_F(IconsX, UnderTheMotifWindowManagerTheHintsNameTheIconAndItsMask) {
    set_motif_wm(true);
    struct Case {
        const char* const* data;
        long flags;
    } cases[] = {{default_l_pm, 39}, {opaque_xpm, 7}};
    for (const auto& c : cases) {
        Widget shell = make_shell();
        // With the Motif window manager present the result is 0; the double-click test expects 1
        // without it.
        ASSERT_EQ(create_icon_pixmap(c.data, shell, "vxicon"), 0);
        XSync(display_, False);
        Window w = XtWindow(shell);
        EXPECT_EQ(hint_flags(w), c.flags);
        // The minimum size is 48 by 48 for both pictures, although the opaque one measures only 4
        // x 4; the icon window below is held to the same size.
        EXPECT_NE(xprop(w, {"WM_NORMAL_HINTS"}).find("program specified minimum size: 48 by 48"),
                  std::string::npos);
        EXPECT_NE(xprop(w, {"WM_ICON_NAME"}).find("\"vxicon\""), std::string::npos);
        // The icon window is read from the shell's resource because the bit for it, 8, is in
        // neither of the expected flag values.
        Window icon = 0;
        XtVaGetValues(shell, XmNiconWindow, &icon, nullptr);
        ASSERT_NE(icon, 0u);
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(display_, icon, &a));
        EXPECT_EQ(a.width, 48);
        EXPECT_EQ(a.height, 48);
    }
}

// Returns 0 as XStringListToTextProperty does when it runs out of memory, and leaves the property
// untouched.
int failing_text_property(char**, int, XTextProperty*) {
    return 0;
}

// Only the name may be lost: the call still returns 0, and the flags are 39 as in the normal case.
TEST_F(IconsX, AnIconNameThatCannotBeBuiltIsReportedAndTheIconStillMade) {
    set_motif_wm(true);
    apptk_icons::text_property = failing_text_property;
    Widget shell = make_shell();
    // Capturing starts after the shell is made, so the exact comparison sees only what
    // create_icon_pixmap writes.
    testing::internal::CaptureStderr();
    int result = create_icon_pixmap(default_l_pm, shell, "vxicon");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "vxicon: structure allocation for iconName failed.\n");
    XSync(display_, False);
    EXPECT_EQ(hint_flags(XtWindow(shell)), 39);
    EXPECT_EQ(xprop(XtWindow(shell), {"WM_ICON_NAME"}).find("\"vxicon\""), std::string::npos);
}

// The auxiliary icon's button, found from the shell's icon window.
Widget icon_button_of(Widget shell) {
    // The shell's resource holds only a window id; XtWindowToWidget leads back to the widget,
    // whose child named "button" is wanted. Null is returned if the id belongs to no widget.
    Window icon = 0;
    XtVaGetValues(shell, XmNiconWindow, &icon, nullptr);
    Widget icon_shell = XtWindowToWidget(XtDisplay(shell), icon);
    return icon_shell ? XtNameToWidget(icon_shell, "button") : nullptr;
}

// The time stamp is chosen by the caller instead of the clock, so the gap between two releases is
// exact however slowly the test runs. The event goes through the server and is handled only when
// the event loop is pumped.
void release(Widget button, Time t) {
    XEvent e{};
    e.xbutton.type = ButtonRelease;
    e.xbutton.display = XtDisplay(button);
    e.xbutton.window = XtWindow(button);
    e.xbutton.button = Button1;
    e.xbutton.time = t;
    XSendEvent(XtDisplay(button), XtWindow(button), False, ButtonReleaseMask, &e);
}

// The two cases sit on either side of the limit: releases at 1000 and 1599 open the window,
// releases at 1000 and 1600 do not.
TEST_F(IconsX, WithoutItADoubleClickOnTheAuxiliaryIconOpensTheWindow) {
    struct Case {
        Time apart;
        bool opens;
    } cases[] = {{599, true}, {600, false}};
    for (const auto& c : cases) {
        // The shell starts unmapped, so its becoming mapped can only come from the double click.
        Widget shell = make_shell(false);
        ASSERT_EQ(create_icon_pixmap(default_l_pm, shell, "vxicon"), 1);
        Widget button = icon_button_of(shell);
        ASSERT_NE(button, nullptr);
        Pixmap shown = 0;
        XtVaGetValues(button, XmNlabelPixmap, &shown, nullptr);
        EXPECT_EQ(geometry(shown), Size(48, 48));
        release(button, 1000);
        release(button, 1000 + c.apart);
        XSync(display_, False);
        pump();
        // Asks the server afresh on each call, so it can be used as the condition to wait for.
        auto mapped = [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(display_, XtWindow(shell), &a) && a.map_state != IsUnmapped;
        };
        if (c.opens) {
            // Waits up to five seconds while pumping events, because the mapping happens in answer
            // to them and not during the calls above.
            EXPECT_TRUE(apptk_testing::wait_until(mapped, pump, std::chrono::seconds(5)))
                << c.apart;
        } else {
            // Both releases have been handled once a third one, sent after them, has.
            Widget icon_shell = XtParent(button);
            XtDestroyWidget(icon_shell);
            XSync(display_, False);
            pump();
            EXPECT_FALSE(mapped()) << c.apart;
        }
    }
}

// The sizes cover the image's own, an even reduction, and one that doubles the width while cutting
// the height to a third. The glyph must still report 48 x 48 after each, since scaling for a
// pixmap works on a copy.
TEST_F(IconsX, GlyphPixmapsComeAtTheAskedSizeAndLeaveTheImage) {
    VxXpmGlyph g(display_, default_l_pm);
    struct Case {
        Size ask, got;
    } cases[] = {
        {Size(), Size(48, 48)}, {Size(24, 24), Size(24, 24)}, {Size(96, 16), Size(96, 16)}};
    for (const auto& c : cases) {
        Pixmap pm = 0, mask = 0;
        ASSERT_TRUE(g.get_pixmap_and_transparency_mask(pm, mask, c.ask)) << c.ask;
        EXPECT_EQ(geometry(pm), c.got);
        EXPECT_EQ(geometry(mask), c.got);
        EXPECT_EQ(g.size(), Size(48, 48));
        XFreePixmap(display_, pm);
        XFreePixmap(display_, mask);
    }
    Pixmap pm = 0;
    // Without a mask the transparent parts need a real colour; passing white instead of -1
    // supplies it.
    ASSERT_TRUE(g.get_pixmap(pm, Size(), static_cast<long>(WhitePixel(display_, 0))));
    // The transparent corner is painted with the given pixel.
    XImage* img = XGetImage(display_, pm, 0, 0, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(XGetPixel(img, 0, 0), WhitePixel(display_, 0));
    XDestroyImage(img);
    XFreePixmap(display_, pm);
}

// The screen is 24 bits deep, so the numbers are used directly as pixel values and compared as
// such. The rectangle starts at (2, 1) and is 3 x 2, which gives ones in columns 2 to 4 of rows 1
// and 2.
TEST_F(IconsX, MasksSelectExactlyThePixel) {
    Window root = DefaultRootWindow(display_);
    Pixmap pm = XCreatePixmap(display_, root, 8, 4, DefaultDepth(display_, 0));
    GC gc = XCreateGC(display_, pm, 0, nullptr);
    // A new pixmap has undefined contents, so the whole area is filled before the block is drawn.
    XSetForeground(display_, gc, 0x000000);
    XFillRectangle(display_, pm, gc, 0, 0, 8, 4);
    XSetForeground(display_, gc, 0x00ff00);
    XFillRectangle(display_, pm, gc, 2, 1, 3, 2);
    XFreeGC(display_, gc);
    auto bits = [&](Pixmap mask) {
        std::string s;
        XImage* img = XGetImage(display_, mask, 0, 0, 8, 4, 1, XYPixmap);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) s += XGetPixel(img, x, y) ? '1' : '0';
        XDestroyImage(img);
        return s;
    };
    Pixmap green = build_mask(display_, pm, 0x00ff00);
    EXPECT_EQ(bits(green),
              "00000000"
              "00111000"
              "00111000"
              "00000000");
    // A value found nowhere still yields a mask, with 8 * 4 = 32 zeros, and not a null id.
    Pixmap nowhere = build_mask(display_, pm, 0xff0000);
    EXPECT_EQ(bits(nowhere), std::string(32, '0'));
    // Painted through the mask: the green block turns red, the rest stays.
    Pixmap red = build_masked_pixmap(display_, pm, green, 0xff0000);
    XImage* img = XGetImage(display_, red, 0, 0, 8, 4, AllPlanes, ZPixmap);
    // (3, 1) lies inside the block and (0, 0) outside it, so the two checks cover both sides of
    // the mask.
    EXPECT_EQ(XGetPixel(img, 3, 1), 0xff0000u);
    EXPECT_EQ(XGetPixel(img, 0, 0), 0u);
    XDestroyImage(img);
    // A null mask or pixmap is refused with 0 before a request goes to the server.
    EXPECT_EQ(build_masked_pixmap(display_, pm, 0, 1), 0u);
    EXPECT_EQ(build_mask(display_, 0, 1), 0u);
    for (Pixmap p : {pm, green, nowhere, red}) XFreePixmap(display_, p);
}

// XmSetGlyphs has already destroyed its glyph object when the label is queried, so a valid
// geometry shows that both pixmaps outlived it.
TEST_F(IconsX, LabelsShowTheGlyphAndAGreyedCopy) {
    Widget shell = make_shell();
    Widget box = XtNameToWidget(shell, "box");
    Widget label = XtVaCreateManagedWidget("picture", xmLabelWidgetClass, box, nullptr);
    XmSetGlyphs(label, default_l_pm, true);
    Pixmap pm = 0, grey = 0;
    XtVaGetValues(label, XmNlabelPixmap, &pm, XmNlabelInsensitivePixmap, &grey, nullptr);
    EXPECT_EQ(geometry(pm), Size(48, 48));
    EXPECT_EQ(geometry(grey), Size(48, 48));
    // The same picture loaded without a widget; its transparent colour makes the mask non-zero.
    XGlyph direct(display_, 0, DefaultDepth(display_, 0), default_l_pm);
    EXPECT_EQ(direct.width(), 48u);
    EXPECT_NE(direct.mask(), 0u);
    XSync(display_, False);
    pump();
    EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "icons-label").empty());
}

// Every XPM file Debian ships in /usr/share/pixmaps reads to the size sxpm finds in it and
// draws the same pixels as sxpm's own copy of it wherever the picture is not transparent.
TEST_F(IconsX, RealXpmFilesAgreeWithSxpm) {
    char tmpl[] = "/tmp/vx_sxpm_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    int checked = 0;
    std::error_code ec;
    // With an error code passed in, a missing directory gives an empty loop instead of an
    // exception, and the test ends in the skip at the bottom.
    for (const auto& e : fs::directory_iterator("/usr/share/pixmaps", ec)) {
        if (e.path().extension() != ".xpm") continue;
        std::string out = std::string(tmpl) + "/out.xpm";
        auto r =
            apptk_testing::run_tool({"sxpm", "-nod", e.path().string(), "-o", out}, x_->display());
        ASSERT_EQ(r.status, 0) << e.path() << r.err;
        Pixmap ref = 0, ref_mask = 0;
        XpmAttributes a{};
        ASSERT_EQ(XpmReadFileToPixmap(display_, DefaultRootWindow(display_), out.c_str(), &ref,
                                      &ref_mask, &a),
                  XpmSuccess)
            << e.path();
        // The glyph reads the original file while the reference was read from the copy sxpm wrote,
        // so the two share no input. The absolute path keeps the search path out of it.
        VxXpmGlyph g(display_, e.path().string());
        ASSERT_EQ(g.size(), Size(static_cast<int>(a.width), static_cast<int>(a.height)))
            << e.path();
        Pixmap pm = 0, mask = 0;
        ASSERT_TRUE(g.get_pixmap_and_transparency_mask(pm, mask)) << e.path();
        EXPECT_EQ(geometry(pm), g.size());
        XImage* mine = XGetImage(display_, pm, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        XImage* theirs = XGetImage(display_, ref, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        // An opaque picture has no mask; shown is then null and every pixel is compared.
        XImage* shown =
            mask ? XGetImage(display_, mask, 0, 0, a.width, a.height, 1, XYPixmap) : nullptr;
        int differ = 0;
        for (int y = 0; y < static_cast<int>(a.height); ++y)
            for (int x = 0; x < static_cast<int>(a.width); ++x)
                if ((!shown || XGetPixel(shown, x, y)) &&
                    XGetPixel(mine, x, y) != XGetPixel(theirs, x, y))
                    ++differ;
        EXPECT_EQ(differ, 0) << e.path();
        XDestroyImage(mine);
        XDestroyImage(theirs);
        if (shown) XDestroyImage(shown);
        for (Pixmap p : {pm, mask, ref, ref_mask})
            if (p) XFreePixmap(display_, p);
        XpmFreeAttributes(&a);
        ++checked;
    }
    fs::remove_all(tmpl);
    // If no file was found, nothing has been compared, and a skip says so where a pass would
    // mislead.
    if (checked == 0) GTEST_SKIP() << "no XPM files in /usr/share/pixmaps";
}

}  // namespace
