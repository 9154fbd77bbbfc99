// The toolkit's base on a real X server (an Xvfb of the program's own): the wrapper
// classes on real widgets, the message boxes, the file chooser and the busy cursor.
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>
#include <gtest/gtest.h>

#include "apptk/XvfbSession.h"
#include "apptk/xd_base.h"

namespace {

class BaseX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("800x600x24");
        if (!x_->ok()) return;
        XtToolkitInitialize();
        app_ = XtCreateApplicationContext();
        int argc = 0;
        display_ = XtOpenDisplay(app_, x_->display().c_str(), "apptk_x", "ApptkX", nullptr, 0, &argc, nullptr);
        top_ = XtVaAppCreateShell("apptk_x", "ApptkX", applicationShellWidgetClass, display_, XtNwidth, 300,
                                  XtNheight, 200, nullptr);
        XtRealizeWidget(top_);
    }
    static void TearDownTestSuite() {
        if (top_) XtDestroyWidget(top_);
        if (display_) XtCloseDisplay(display_);
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override {
        if (!x_->ok() || !display_) GTEST_SKIP() << "no Xvfb";
    }
    static void pump() { apptk_testing::pump_events(app_, 20); }

    static apptk_testing::Xvfb* x_;
    static XtAppContext app_;
    static Display* display_;
    static Widget top_;
};

apptk_testing::Xvfb* BaseX::x_ = nullptr;
XtAppContext BaseX::app_ = nullptr;
Display* BaseX::display_ = nullptr;
Widget BaseX::top_ = nullptr;

// A dialog's widget tree the way the generated layers build one.
struct ProbeDialogXD : xd_XmDialog_c {
    void create_shell(Widget parent) {
        _xd_rootwidget = XtVaCreatePopupShell("probe", xmDialogShellWidgetClass, parent, nullptr);
    }
    Widget add_form() { return XtVaCreateWidget("form", xmFormWidgetClass, _xd_rootwidget, nullptr); }
};

TEST_F(BaseX, DialogWrapperFindsItsChildShowsAndDestroysOnce) {
    ProbeDialogXD d;
    d.create_shell(top_);
    Widget shell = d.xd_rootwidget();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(d.xd_getchildwidget(), nullptr);  // no child yet, and not cached
    Widget form = d.add_form();
    EXPECT_EQ(d.xd_getchildwidget(), form);
    d.xd_show();
    pump();
    EXPECT_TRUE(XtIsManaged(form));
    d.xd_hide();
    pump();
    EXPECT_FALSE(XtIsManaged(form));
    d.xd_disable();
    EXPECT_FALSE(XtIsSensitive(shell));
    d.xd_enable();
    EXPECT_TRUE(XtIsSensitive(shell));

    int destroyed = 0;
    XtAddCallback(
        shell, XtNdestroyCallback, [](Widget, XtPointer n, XtPointer) { ++*static_cast<int*>(n); }, &destroyed);
    d.xd_destroy();
    d.xd_destroy();
    pump();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(d.xd_rootwidget(), nullptr);
}

TEST_F(BaseX, VaSetValuesHonoursAZeroOnlyInFirstPlace) {
    struct ButtonXD : xd_NonShellWidget_c {
        explicit ButtonXD(Widget parent) {
            _xd_rootwidget = XtVaCreateWidget("button", xmPushButtonWidgetClass, parent, XmNwidth, 50, nullptr);
        }
    } b(top_);
    b.VaSetValues(XmNsensitive, 0L, XmNwidth, 80L, nullptr);
    EXPECT_FALSE(XtIsSensitive(b.xd_rootwidget()));
    b.SetValue(XmNsensitive, True);
    b.VaSetValues(XmNwidth, 90L, XmNsensitive, 0L, nullptr);
    EXPECT_TRUE(XtIsSensitive(b.xd_rootwidget()));  // the second pair's zero is not applied
    Dimension w = 0;
    Boolean sensitive = False;
    b.VaGetValues(XmNwidth, &w, XmNsensitive, &sensitive, nullptr);
    EXPECT_EQ(w, 90);
    EXPECT_TRUE(sensitive);
    b.xd_destroy();
}

TEST_F(BaseX, ScreenshotsAreKeptAndMeasured) {
    pump();
    std::string shot = apptk_testing::screenshot(x_->display(), "base_screen");
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(apptk_testing::image_size(shot), std::make_pair(800, 600));
    EXPECT_EQ(apptk_testing::differing_pixels(shot, shot, "40x20+0+0"), 0);
}

}  // namespace
