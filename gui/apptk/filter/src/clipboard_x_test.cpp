// A filter subtree copied to the clipboard, as another program sees it: xclip lists the
// subtree's format among the clipboard's targets and reads back its byte form.
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/CutPaste.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "apptk/FilterClipboard.h"
#include "apptk/FilterExchange.h"
#include "apptk/XvfbSession.h"
#include "filter_test_support.h"

namespace {

// Runs a tool on another thread while this one serves the X events it causes.
apptk_testing::ToolResult serve_while(XtAppContext app, std::vector<std::string> argv, const std::string& display) {
    auto done = std::async(std::launch::async, [&] { return apptk_testing::run_tool(argv, display); });
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) apptk_testing::pump_events(app, 20);
    return done.get();
}

TEST(FilterClipboardX, OtherProgramsSeeTheSubtreeUnderItsFormat) {
    apptk_testing::Xvfb x("640x480x24");
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    XtAppContext app = nullptr;
    Display* d = apptk_testing::open_display(x, "clip", app);
    ASSERT_NE(d, nullptr);
    Widget shell = XtVaAppCreateShell("clip", "ApptkX", applicationShellWidgetClass, d, XtNwidth, 100, XtNheight, 100,
                                      nullptr);
    Widget area = XtVaCreateManagedWidget("area", xmDrawingAreaWidgetClass, shell, nullptr);
    XtRealizeWidget(shell);
    apptk_testing::pump_events(app, 20);

    const auto& pool = filtertest::item_pool();
    auto parsed = filtertest::parse("or : { " + pool[0] + ", " + pool[3] + " }");
    ASSERT_TRUE(parsed.accepted);
    std::string why;
    std::string nothing_why;
    EXPECT_EQ(filter_copy_to_clipboard(area, nullptr, nothing_why), 0);
    ASSERT_EQ(filter_copy_to_clipboard(area, parsed.root.get(), why), 1) << why;

    auto targets = serve_while(app, {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, x.display());
    ASSERT_EQ(targets.status, 0) << targets.err;
    EXPECT_NE(targets.out.find("CMISFILTER_OR"), std::string::npos) << targets.out;

    auto data = serve_while(app, {"xclip", "-selection", "clipboard", "-t", "CMISFILTER_OR", "-o"}, x.display());
    ASSERT_EQ(data.status, 0) << data.err;
    BitStream in(data.out.data(), static_cast<int>(data.out.size()));
    CMISFilterTreeAndNode parent("AND");
    CMISFilterTreeNode* got = filter_unpack(in, &parent);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(filtertest::print(got), filtertest::print(parsed.root.get()));

    // Another client holds the clipboard locked: the copy gives up after its tries and
    // says why; once the lock is gone it goes through.
    int argc = 0;
    Display* other = XtOpenDisplay(app, x.display().c_str(), "other", "ApptkX", nullptr, 0, &argc, nullptr);
    ASSERT_NE(other, nullptr);
    Widget other_shell = XtVaAppCreateShell("other", "ApptkX", applicationShellWidgetClass, other, XtNwidth, 10,
                                            XtNheight, 10, nullptr);
    XtRealizeWidget(other_shell);
    ASSERT_EQ(XmClipboardLock(other, XtWindow(other_shell)), ClipboardSuccess);
    XSync(other, False);
    auto started = std::chrono::steady_clock::now();
    why.clear();
    EXPECT_EQ(filter_copy_to_clipboard(area, parsed.root.get(), why), 0);
    EXPECT_EQ(why, "the clipboard is locked by another program");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kClipboardRetryMs * (kClipboardTries - 1)));
    ASSERT_EQ(XmClipboardUnlock(other, XtWindow(other_shell), True), ClipboardSuccess);
    XSync(other, False);  // the lock lives on the server: gone only once the unlock got there
    EXPECT_EQ(filter_copy_to_clipboard(area, parsed.root.get(), why), 1) << why;
    XtDestroyWidget(other_shell);
    XtCloseDisplay(other);

    XtDestroyWidget(shell);
    XtCloseDisplay(d);
}

}  // namespace
