// kw_win_show on a real X server: Xvfb on a display of its choosing, two application
// shells; showing the first one's child manages it and raises its shell above the other.
// A picture of the screen is kept in the build's test output folder.
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "apptk/KwWindow.h"
#include "apptk/XvfbSession.h"

namespace {

using apptk_testing::Xvfb;

// The screen as a binary PPM.
void keep_picture(Display* d, const std::string& path) {
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                unsigned long px = XGetPixel(img, x, y);
                unsigned char rgb[3] = {static_cast<unsigned char>((px >> 16) & 0xff),
                                        static_cast<unsigned char>((px >> 8) & 0xff),
                                        static_cast<unsigned char>(px & 0xff)};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }
    XDestroyImage(img);
}

TEST(KwWinShow, ManagesTheWidgetAndRaisesItsShell) {
    Xvfb x("320x240x24");
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb";
    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    int argc = 0;
    Display* d = XtOpenDisplay(app, x.display().c_str(), "kwtest", "KwTest", nullptr, 0, &argc, nullptr);
    ASSERT_NE(d, nullptr);
    auto shell = [&](const char* name, const char* colour, Position at) {
        Arg args[5];
        int n = 0;
        XtSetArg(args[n], XtNwidth, 120), ++n;
        XtSetArg(args[n], XtNheight, 80), ++n;
        XtSetArg(args[n], XtNx, at), ++n;
        XtSetArg(args[n], XtNy, at), ++n;
        Widget s = XtAppCreateShell(name, "KwTest", applicationShellWidgetClass, d, args, n);
        XColor c, exact;
        XAllocNamedColor(d, DefaultColormap(d, DefaultScreen(d)), colour, &c, &exact);
        Arg cargs[3];
        XtSetArg(cargs[0], XtNwidth, 120);
        XtSetArg(cargs[1], XtNheight, 80);
        XtSetArg(cargs[2], XtNbackground, c.pixel);
        Widget child = XtCreateWidget("area", widgetClass, s, cargs, 3);
        return std::make_pair(s, child);
    };
    auto [first, first_child] = shell("first", "red", 20);
    auto [second, second_child] = shell("second", "blue", 60);
    XtManageChild(first_child);
    XtRealizeWidget(first);
    XtManageChild(second_child);
    XtRealizeWidget(second);
    XSync(d, False);
    // The second shell lies on top; the first one's child is taken off, then shown again.
    XtUnmanageChild(first_child);
    EXPECT_FALSE(XtIsManaged(first_child));
    kw_win_show(first_child);
    XSync(d, False);
    EXPECT_TRUE(XtIsManaged(first_child));
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count));
    ASSERT_GE(count, 2u);
    // Bottom to top: the first shell is now the topmost.
    EXPECT_EQ(children[count - 1], XtWindow(first));
    XFree(children);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    std::filesystem::create_directories(VX_TEST_OUTPUT_DIR);
    keep_picture(d, (std::filesystem::path(VX_TEST_OUTPUT_DIR) / "kw_win_show.ppm").string());
    kw_win_show(nullptr);  // nothing to show
    XtDestroyWidget(first);
    XtDestroyWidget(second);
    XtCloseDisplay(d);
    XtDestroyApplicationContext(app);
}

}  // namespace
