// The filter editor on an Xvfb of the program's own, driven as a user would: xdotool
// presses the node buttons and fills the item dialog, the pop-up menu offers the entries
// of each node kind, a cut subtree pastes once, the filter is saved through the file
// chooser, and screenshots show the greyed node buttons. No platform is connected here,
// so every text given to the editor is refused by the value coder: the texts this
// program gives are the refused kind.
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/FileSB.h>
#include <Xm/MessageB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apptk/CMISFilterDialog.h"
#include "apptk/XvfbSession.h"
#include "filter_test_support.h"
#include "xrt/Outliner.h"

namespace {

class EditorX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("1024x768x24");
        if (!x_->ok()) return;
        display_ = apptk_testing::open_display(*x_, "apptk_editor_x", app_);
        top_ = XtVaAppCreateShell("apptk_editor_x", "ApptkX", applicationShellWidgetClass, display_, XtNwidth, 100,
                                  XtNheight, 60, XtNx, 900, XtNy, 700, nullptr);
        XtRealizeWidget(top_);
    }
    static void TearDownTestSuite() {
        if (top_) XtDestroyWidget(top_);
        if (display_) XtCloseDisplay(display_);
        delete x_;
    }
    void SetUp() override {
        if (!x_->ok() || !display_) GTEST_SKIP() << "no Xvfb";
        editor_ = std::make_unique<CMISFilterDialog>();
        editor_->create(top_, nullptr, nullptr);
        editor_->manage(nullptr);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(find("*cf_and_bt")); }, pump));
    }
    void TearDown() override {
        if (!editor_) return;
        editor_->xd_destroy();
        editor_.reset();
        pump();
    }
    static void pump() { apptk_testing::pump_events(app_, 20); }
    Widget find(const char* name) const { return XtNameToWidget(editor_->xd_rootwidget(), name); }
    Widget find_item(const char* name) const {
        return XtNameToWidget(editor_->item_dialog()->xd_rootwidget(), name);
    }
    void click(Widget w, int button = 1) {
        ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(w); }, pump)) << XtName(w);
        Dimension width = 0, height = 0;
        XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, nullptr);
        Widget windowed = XtIsWidget(w) ? w : XtParent(w);
        Position gx = 0, gy = 0;
        if (!XtIsWidget(w)) XtVaGetValues(w, XtNx, &gx, XtNy, &gy, nullptr);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, XtWindow(windowed), DefaultRootWindow(display_), gx + width / 2,
                              gy + height / 2, &rx, &ry, &child);
        auto r = apptk_testing::xdotool(x_->display(), {"mousemove", std::to_string(rx), std::to_string(ry), "click",
                                                         std::to_string(button)});
        ASSERT_EQ(r.status, 0) << r.err;
        XSync(display_, False);
        pump();
        pump();
    }
    void type_into(Widget field, const std::string& text) {
        click(field);
        auto r = apptk_testing::xdotool(x_->display(), {"type", "--delay", "5", text});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(apptk_testing::wait_until(
            [&] {
                char* t = XmTextFieldGetString(field);
                bool done = t && std::string(t) == text;
                XtFree(t);
                return done;
            },
            pump))
            << text;
    }
    // An item through the item dialog, as a user fills it.
    void add_item(const std::string& attribute, const std::string& value) {
        click(find("*cf_item_bt"));
        Widget ok = find_item("*cfi_ok_bt");
        ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(ok); }, pump));
        type_into(find_item("*cfi_attribute_id_text"), attribute);
        type_into(find_item("*cfi_attribute_value_text"), value);
        ASSERT_TRUE(XtIsSensitive(ok));
        click(ok);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return !XtIsManaged(XtParent(ok)); }, pump));
    }
    std::string text() {
        RWCString t;
        editor_->get_cmis_filter_text(t);
        return t.std();
    }
    std::vector<bool> buttons() {
        std::vector<bool> out;
        for (const char* b : {"*cf_item_bt", "*cf_and_bt", "*cf_or_bt", "*cf_not_bt"}) out.push_back(XtIsSensitive(find(b)));
        return out;
    }
    // The names of the pop-up menu's entries after a third-button press on the object.
    std::vector<std::string> menu_for(Widget object) {
        click(XrtGearNodeGadget(object), 3);
        std::vector<std::string> names;
        Widget menu = CMISFilterDialog::popup_menu();
        if (!menu) return names;
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(menu, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; ++i) names.emplace_back(XtName(kids[i]));
        XtUnmanageChild(menu);
        pump();
        return names;
    }
    // Chooses an entry of the current pop-up menu.
    void choose(const char* entry) {
        Widget menu = CMISFilterDialog::popup_menu();
        ASSERT_NE(menu, nullptr);
        Widget b = XtNameToWidget(menu, entry);
        ASSERT_NE(b, nullptr) << entry;
        // Unposted first, as an activation does.
        XtUnmanageChild(menu);
        pump();
        XtCallCallbacks(b, XmNactivateCallback, nullptr);
        pump();
    }
    std::vector<std::string> menu_and_keep(Widget object) {
        click(XrtGearNodeGadget(object), 3);
        std::vector<std::string> names;
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(CMISFilterDialog::popup_menu(), XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; ++i) names.emplace_back(XtName(kids[i]));
        return names;
    }
    void close_menu() {
        if (Widget menu = CMISFilterDialog::popup_menu()) XtUnmanageChild(menu);
        pump();
    }

    static inline apptk_testing::Xvfb* x_ = nullptr;
    static inline XtAppContext app_ = nullptr;
    static inline Display* display_ = nullptr;
    static inline Widget top_ = nullptr;
    std::unique_ptr<CMISFilterDialog> editor_;
};

using Buttons = std::vector<bool>;
const Buttons kAll{true, true, true, true};
const Buttons kNone{false, false, false, false};

TEST_F(EditorX, AnEmptyTextShowsAnEmptyTreeAndARefusedOneTheError) {
    EXPECT_EQ(text(), "");
    EXPECT_EQ(buttons(), kAll);
    EXPECT_FALSE(XtIsManaged(*editor_->error_box()->getwidget()));
    editor_->manage("");
    EXPECT_FALSE(XtIsManaged(*editor_->error_box()->getwidget()));
    editor_->manage("and : { item : present : ");
    Widget box = *editor_->error_box()->getwidget();
    ASSERT_TRUE(apptk_testing::wait_until([&] { return XtIsManaged(box); }, pump));
    XmString m = nullptr;
    XtVaGetValues(box, XmNmessageString, &m, nullptr);
    char* message = static_cast<char*>(XmStringUnparse(m, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    EXPECT_STREQ(message, "Not a valid CMIS filter.");
    XtFree(message);
    XmStringFree(m);
    EXPECT_EQ(editor_->root(), nullptr);
    click(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON));
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !XtIsManaged(box); }, pump));
}

TEST_F(EditorX, NodeButtonsAndTheItemDialogBuildTheFilter) {
    std::string enabled = apptk_testing::screenshot(x_->display(), "filter_editor_enabled");
    click(find("*cf_and_bt"));
    Widget root = editor_->root_widget();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(editor_->selected_widget(), root);
    add_item("a", "1");
    EXPECT_NE(editor_->selected_widget(), root);  // the new item
    EXPECT_EQ(buttons(), kNone);

    // The screen shows the greyed buttons: the item button's crop differs from before.
    Widget item_bt = find("*cf_item_bt");
    int bx = 0, by = 0;
    Window child;
    XTranslateCoordinates(display_, XtWindow(item_bt), DefaultRootWindow(display_), 0, 0, &bx, &by, &child);
    Dimension bw = 0, bh = 0;
    XtVaGetValues(item_bt, XtNwidth, &bw, XtNheight, &bh, nullptr);
    std::string greyed = apptk_testing::screenshot(x_->display(), "filter_editor_greyed");
    std::string crop = std::to_string(bw) + "x" + std::to_string(bh) + "+" + std::to_string(bx) + "+" + std::to_string(by);
    EXPECT_GT(apptk_testing::differing_pixels(enabled, greyed, crop), 0) << crop;
    std::ostringstream id;
    id << "0x" << std::hex << XtWindow(editor_->xd_rootwidget());
    std::string window = apptk_testing::screenshot(x_->display(), "filter_editor", id.str());
    Dimension sw = 0, sh = 0;
    XtVaGetValues(editor_->xd_rootwidget(), XtNwidth, &sw, XtNheight, &sh, nullptr);
    EXPECT_EQ(apptk_testing::image_size(window), std::make_pair(static_cast<int>(sw), static_cast<int>(sh)));

    click(XrtGearNodeGadget(root));
    ASSERT_TRUE(apptk_testing::wait_until([&] { return editor_->selected_widget() == root; }, pump));
    EXPECT_EQ(buttons(), kAll);
    click(find("*cf_not_bt"));
    Widget not_object = editor_->selected_widget();
    EXPECT_EQ(buttons(), kAll);  // an empty not takes one child
    add_item("b", "2");
    EXPECT_EQ(buttons(), kNone);
    click(XrtGearNodeGadget(not_object));
    ASSERT_TRUE(apptk_testing::wait_until([&] { return editor_->selected_widget() == not_object; }, pump));
    EXPECT_EQ(buttons(), kNone);  // its one child is there

    auto parsed = filtertest::parse(text());
    ASSERT_TRUE(parsed.accepted) << text();
    EXPECT_EQ(filtertest::shape(parsed.root.get()), "and(item,not(item))");
    EXPECT_EQ(text(), filtertest::print(editor_->root()));
    EXPECT_NE(text().find("{ a, 1 }"), std::string::npos) << text();
    EXPECT_NE(text().find("{ b, 2 }"), std::string::npos) << text();

    // OK hides the dialog, then the host's callback reads the text.
    static std::string seen;
    editor_->register_ok_callback(
        [](Widget, XtPointer me, XtPointer) {
            RWCString t;
            static_cast<CMISFilterDialog*>(me)->get_cmis_filter_text(t);
            seen = t.std();
        },
        editor_.get());
    click(find("*cf_ok_bt"));
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !seen.empty(); }, pump));
    EXPECT_EQ(seen, filtertest::print(editor_->root()));
}

TEST_F(EditorX, PopUpMenuOffersEachKindsEntriesAndACutPastesOnce) {
    click(find("*cf_and_bt"));
    Widget root = editor_->root_widget();
    add_item("a", "1");
    Widget first = editor_->selected_widget();
    EXPECT_EQ(menu_for(first), (std::vector<std::string>{"edit item", "cut"}));
    click(XrtGearNodeGadget(root));
    EXPECT_EQ(menu_for(root), (std::vector<std::string>{"OR ", "NOT", "cut"}));
    click(XrtGearNodeGadget(root));
    add_item("b", "2");
    click(XrtGearNodeGadget(root));
    ASSERT_TRUE(apptk_testing::wait_until([&] { return editor_->selected_widget() == root; }, pump));
    EXPECT_EQ(menu_for(root), (std::vector<std::string>{"OR ", "cut"}));
    std::string whole = text();

    // Cut the first item: its parent is selected, the text loses it.
    click(XrtGearNodeGadget(first));
    menu_and_keep(first);
    choose("cut");
    EXPECT_EQ(editor_->selected_widget(), root);
    EXPECT_EQ(filtertest::shape(editor_->root()), "and(item)");
    EXPECT_EQ(menu_and_keep(root), (std::vector<std::string>{"OR ", "NOT", "cut", "paste"}));
    choose("paste");
    EXPECT_EQ(filtertest::shape(editor_->root()), "and(item,item)");
    EXPECT_EQ(menu_for(root), (std::vector<std::string>{"OR ", "cut"}));  // pasted once

    // A change of kind keeps the children; cutting the root empties everything.
    menu_and_keep(root);
    choose("OR ");
    EXPECT_EQ(filtertest::shape(editor_->root()), "or(item,item)");
    EXPECT_EQ(text().rfind("or", 0), 0u) << text();
    menu_and_keep(root);
    choose("cut");
    EXPECT_EQ(editor_->root(), nullptr);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(buttons(), kAll);
    (void)whole;
}

// A menu's entry acts once, on the node its menu was made for: keys typed ahead can reach
// a menu that has done its work (a second Return, or a Down and Return after it). Each row
// posts the menu of a node, runs one entry, then another of the same menu: the second
// changes nothing, and reads no node the first took away.
TEST_F(EditorX, AMenuThatHasDoneItsWorkDoesNothingMore) {
    struct Row {
        const char* name;
        bool on_root;       // else on the second item
        const char* first;  // its shape after it
        const char* after;
        const char* second;
    } rows[] = {
        {"a cut, then the cut again (its item gone)", false, "cut", "and(item)", "cut"},
        {"a cut, then an edit of the item cut", false, "cut", "and(item)", "edit item"},
        {"a change of kind, then a cut of the root", true, "OR ", "or(item,item)", "cut"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (editor_) {
            editor_->xd_destroy();
            pump();
        }
        editor_ = std::make_unique<CMISFilterDialog>();
        editor_->create(top_, nullptr, nullptr);
        editor_->manage(nullptr);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(find("*cf_and_bt")); }, pump));
        click(find("*cf_and_bt"));
        Widget root = editor_->root_widget();
        add_item("a", "1");
        click(XrtGearNodeGadget(root));
        add_item("b", "2");
        Widget node = row.on_root ? root : editor_->selected_widget();
        click(XrtGearNodeGadget(node));
        ASSERT_TRUE(apptk_testing::wait_until([&] { return editor_->selected_widget() == node; }, pump));
        menu_and_keep(node);
        Widget second = XtNameToWidget(CMISFilterDialog::popup_menu(), row.second);
        ASSERT_NE(second, nullptr);
        choose(row.first);
        EXPECT_EQ(filtertest::shape(editor_->root()), row.after);
        const std::string before = text();
        XtCallCallbacks(second, XmNactivateCallback, nullptr);
        pump();
        EXPECT_EQ(text(), before);
        EXPECT_EQ(filtertest::shape(editor_->root()), row.after);
    }
}

// Keys pressed by xdotool into the editor (the widget with Motif's focus takes them).
void press_keys(XtAppContext app, const std::string& display, const std::vector<std::string>& names) {
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), names.begin(), names.end());
    auto r = apptk_testing::xdotool(display, args);
    ASSERT_EQ(r.status, 0) << r.err;
    apptk_testing::pump_events(app, 20);
}

// The editor worked from the keyboard alone, with no window manager and under mwm: Tab
// reaches the node buttons (the arrows move among them) and the outliner, space presses a
// button, the item dialog is filled and confirmed by keys; in the outliner the arrows
// select a node and close and open its folder, the menu key (Menu, or Shift+F10) pops the
// menu at the selected node, where Down and Return choose "cut", which deletes the item;
// Delete changes nothing.
TEST_F(EditorX, IsOperatedFromTheKeyboardAlone) {
    struct Row {
        bool managed;
        const char* menu_key;
    } rows[] = {{false, "Menu"}, {true, "shift+F10"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.managed ? "under mwm" : "bare");
        std::unique_ptr<apptk_testing::WindowManager> wm;
        if (r.managed) {
            // A fresh editor, mapped under the window manager.
            TearDown();
            wm = std::make_unique<apptk_testing::WindowManager>(x_->display());
            ASSERT_TRUE(wm->ok()) << "mwm did not start";
            SetUp();
        }
        Widget shell = editor_->xd_rootwidget();
        XSetInputFocus(display_, XtWindow(shell), RevertToParent, CurrentTime);
        pump();
        auto focus = [&] { return XmGetFocusWidget(shell); };
        // Tab (at most a round of the dialog's tab groups) until the widget has the focus.
        auto tab_to = [&](Widget target) {
            for (int i = 0; i < 20 && focus() != target; ++i) {
                const Widget before = focus();
                press_keys(app_, x_->display(), {"Tab"});
                apptk_testing::wait_until([&] { return focus() != before; }, pump);
            }
            return focus() == target;
        };
        auto keys = [&](std::vector<std::string> names) { press_keys(app_, x_->display(), names); };
        // The node buttons are one tab group: Tab reaches the first, the arrows the others.
        auto to_button = [&](const char* name) {
            Widget target = find(name);
            if (!tab_to(find("*cf_item_bt"))) return false;
            for (int i = 0; i < 4 && focus() != target; ++i) keys({"Down"});
            return focus() == target;
        };

        ASSERT_TRUE(to_button("*cf_and_bt"));
        keys({"space"});
        ASSERT_TRUE(apptk_testing::wait_until([&] { return editor_->root_widget() != nullptr; }, pump));
        Widget root = editor_->root_widget();
        // An or node under the and root, then an item under it through the item dialog.
        ASSERT_TRUE(to_button("*cf_or_bt"));
        keys({"space"});
        ASSERT_TRUE(apptk_testing::wait_until([&] { return editor_->selected_widget() != root; }, pump));
        Widget group = editor_->selected_widget();
        ASSERT_TRUE(to_button("*cf_item_bt"));
        keys({"space"});
        Widget ok = find_item("*cfi_ok_bt");
        ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(ok); }, pump));
        Widget item_shell = editor_->item_dialog()->xd_rootwidget();
        XSetInputFocus(display_, XtWindow(item_shell), RevertToParent, CurrentTime);
        auto item_focus = [&] { return XmGetFocusWidget(item_shell); };
        for (const auto& [field, typed] : {std::pair<const char*, const char*>{"*cfi_attribute_id_text", "x"},
                                           {"*cfi_attribute_value_text", "1"}}) {
            Widget w = find_item(field);
            for (int i = 0; i < 20 && item_focus() != w; ++i) keys({"Tab"});
            ASSERT_EQ(item_focus(), w) << field;
            ASSERT_EQ(apptk_testing::xdotool(x_->display(), {"type", "--delay", "10", typed}).status, 0);
            pump();
        }
        for (int i = 0; i < 20 && item_focus() != ok; ++i) keys({"Tab"});
        ASSERT_EQ(item_focus(), ok) << (item_focus() ? XtName(item_focus()) : "none");
        keys({"space"});
        ASSERT_TRUE(apptk_testing::wait_until([&] { return !XtIsManaged(XtParent(ok)); }, pump));
        ASSERT_EQ(text().find("item : equality : { x, 1 }") != std::string::npos, true) << text();
        Widget item = editor_->selected_widget();
        ASSERT_EQ(XtParent(item), group);

        XSetInputFocus(display_, XtWindow(shell), RevertToParent, CurrentTime);
        pump();
        ASSERT_TRUE(tab_to(editor_->outliner()));
        auto shown = [&](Widget node) {
            Dimension h = 0;
            XtVaGetValues(XrtGearNodeGadget(node), XmNheight, &h, nullptr);
            return h > 0;
        };
        struct Step {
            const char* key;
            Widget selected;
            bool item_shown;
        } steps[] = {{"Up", group, true}, {"Left", group, false}, {"Right", group, true}, {"Down", item, true}};
        for (const auto& st : steps) {
            SCOPED_TRACE(st.key);
            keys({st.key});
            ASSERT_TRUE(apptk_testing::wait_until(
                [&] { return editor_->selected_widget() == st.selected && shown(item) == st.item_shown; }, pump));
        }
        EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "filter_editor_keyboard").empty());
        // The menu key: the item's menu, at the item; its "cut" deletes the item.
        keys({r.menu_key});
        ASSERT_TRUE(apptk_testing::wait_until(
            [&] { return CMISFilterDialog::popup_menu() && apptk_testing::viewable(CMISFilterDialog::popup_menu()); },
            pump));
        EXPECT_NE(XtNameToWidget(CMISFilterDialog::popup_menu(), "edit item"), nullptr);
        EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "filter_editor_keyboard_menu").empty());
        keys({"Down"});
        Widget menu = CMISFilterDialog::popup_menu();
        ASSERT_TRUE(apptk_testing::wait_until([&] { return XmGetFocusWidget(menu) == XtNameToWidget(menu, "cut"); }, pump))
            << (XmGetFocusWidget(menu) ? XtName(XmGetFocusWidget(menu)) : "none");
        keys({"Return"});
        ASSERT_TRUE(apptk_testing::wait_until([&] { return editor_->selected_widget() == group; }, pump)) << text();
        EXPECT_EQ(text().find("item"), std::string::npos) << text();
        // Delete itself is taken away from the outliner: it changes nothing.
        const std::string before = text();
        keys({"Delete"});
        EXPECT_EQ(text(), before);
        EXPECT_FALSE(apptk_testing::screenshot(x_->display(), std::string("filter_editor_keyboard_done_") +
                                                                  (r.managed ? "mwm" : "bare"))
                         .empty());
    }
    // The keyboard follows the pointer again, as it did before the window manager came
    // and went.
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

TEST_F(EditorX, SavesTheTextShownAndReportsPathsItCannotUse) {
    auto dir = std::filesystem::temp_directory_path() / ("apptk_editor_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    click(find("*cf_or_bt"));
    add_item("c", "3");
    Widget fsb = editor_->file_chooser();
    auto choose_file = [&](const std::string& path) {
        XmTextSetString(XmFileSelectionBoxGetChild(fsb, XmDIALOG_TEXT), const_cast<char*>(path.c_str()));
        click(XmFileSelectionBoxGetChild(fsb, XmDIALOG_OK_BUTTON));
    };
    click(find("*cf_save_bt"));
    ASSERT_TRUE(apptk_testing::wait_until([&] { return XtIsManaged(fsb); }, pump));
    choose_file((dir / "saved.flt").string());
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !XtIsManaged(fsb); }, pump));
    std::ifstream in(dir / "saved.flt");
    std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved, text() + "\n");

    // The chooser's errors show in a box of the chooser's own: its focus goes back there.
    Widget box = *editor_->chooser_error_box()->getwidget();
    bool on_chooser = false;
    for (Widget up = box; up && !on_chooser; up = XtParent(up)) on_chooser = up == fsb;
    EXPECT_TRUE(on_chooser);
    auto message = [&] {
        XmString m = nullptr;
        XtVaGetValues(box, XmNmessageString, &m, nullptr);
        char* t = static_cast<char*>(XmStringUnparse(m, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        std::string out = t ? t : "";
        XtFree(t);
        XmStringFree(m);
        return out;
    };
    // A refused file leaves the tree; a folder path and a missing file are reported.
    std::ofstream(dir / "bad.flt") << "and : {\nitem\n";
    std::string before = text();
    struct Case {
        std::string path;
        const char* button;
        std::string message;
    } cases[] = {
        {(dir / "bad.flt").string(), "*cf_load_bt", "Not a valid CMIS filter."},
        {dir.string() + "/", "*cf_load_bt", dir.string() + "/ is a directory."},
        {(dir / "missing.flt").string(), "*cf_load_bt", (dir / "missing.flt").string() + " is not readable."},
        {(dir / "no" / "such.flt").string(), "*cf_save_bt", (dir / "no" / "such.flt").string() + " is not writable."},
        {"/" + std::string(PATH_MAX + 5, 'p'), "*cf_save_bt", "/" + std::string(63, 'p') + "... is not writable."},
        {"/" + std::string(PATH_MAX + 5, 'p'), "*cf_load_bt", "/" + std::string(63, 'p') + "... is not readable."},
    };
    for (const auto& c : cases) {
        click(find(c.button));
        ASSERT_TRUE(apptk_testing::wait_until([&] { return XtIsManaged(fsb); }, pump));
        choose_file(c.path);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return XtIsManaged(box); }, pump)) << c.path;
        EXPECT_EQ(message(), c.message);
        // The chooser stays, its box over it, as after a Return in its text.
        EXPECT_TRUE(XtIsManaged(fsb));
        EXPECT_FALSE(XtIsManaged(*editor_->error_box()->getwidget()));
        editor_->chooser_error_box()->unmanage();
        XtUnmanageChild(fsb);
        pump();
        EXPECT_EQ(text(), before);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
