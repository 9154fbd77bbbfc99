// The filter item and item-search dialogs on an Xvfb of the program's own: the OK rule,
// the item texts, the operator's effect on the other fields, and the search dialog's All
// and Query modes over a repository the test gives.
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <Xm/MessageB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Dt/ComboBox.h"
#include "apptk/CMISFilterItemDialog.h"
#include "apptk/XvfbSession.h"
#include "xthelp/XtHelp.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The repository the search dialog asks, and how often it was asked for classes.
struct FakeRepository {
    // Static because FilterItemRepository is filled with plain function pointers that carry no
    // object, so the two functions can only reach state with static storage. The tests share it,
    // and SetUp empties it before each one.
    static inline std::vector<std::string> classes;
    static inline std::map<std::string, std::vector<std::string>> attributes;
    static inline int class_queries = 0;
    static int document_classes(RWTPtrSlist<RWCString>& list) {
        // Counted before the list is filled, so a question answered with no classes counts too;
        // the empty-repository test rests on this.
        ++class_queries;
        for (const auto& c : classes) list.append(new RWCString(c));
        return 1;
    }
    static int attributes_of(const char* cls, RWTPtrSlist<RWCString>& list, const char* filter) {
        // The index operator adds an empty entry for a class it does not know, so an unknown class
        // gives no attributes and still returns 1. The key must match exactly, letter case
        // included. A null or empty filter lets every attribute through; otherwise it is a
        // case-sensitive substring, so "State" keeps operationalState and drops systemId.
        for (const auto& a : attributes[cls])
            if (!filter || !*filter || a.find(filter) != std::string::npos) list.append(new RWCString(a));
        return 1;
    }
};
const FilterItemRepository kFake{FakeRepository::document_classes, FakeRepository::attributes_of};

// The X server, the connection and the top shell are made once for the suite, while the dialog is
// made anew for each test, so no field text or selection carries over from one test to the next.
class ItemDialogX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        x_ = new apptk_testing::Xvfb("1024x768x24");
        // Leaving here keeps display_ and top_ null, which SetUp takes as the sign to skip and
        // TearDownTestSuite as nothing to release.
        if (!x_->ok()) return;
        display_ = apptk_testing::open_display(*x_, "apptk_filter_x", app_);
        // The size is given because the shell has no child to take one from, and Xt will not
        // realize a shell of zero width or height.
        top_ = XtVaAppCreateShell("apptk_filter_x", "ApptkX", applicationShellWidgetClass, display_, XtNwidth, 200,
                                  XtNheight, 100, nullptr);
        XtRealizeWidget(top_);
    }
    static void TearDownTestSuite() {
        // The order matters: widgets need their display connection to be destroyed, and the
        // connection must close while the server still runs, since Xlib ends the process when it
        // loses its server.
        if (top_) XtDestroyWidget(top_);
        if (display_) XtCloseDisplay(display_);
        delete x_;
    }
    void SetUp() override {
        // The skip returns from SetUp at once, so dialog_ stays null. GoogleTest still calls
        // TearDown after that, hence the null test there.
        if (!x_->ok() || !display_) GTEST_SKIP() << "no Xvfb";
        FakeRepository::classes.clear();
        FakeRepository::attributes.clear();
        FakeRepository::class_queries = 0;
        // Installed after the fake is emptied and before the dialog exists, so whatever the dialog
        // asks, it meets the clean state and the count starts from 0.
        set_filter_item_repository(&kFake);
        dialog_ = std::make_unique<CMISFilterItemDialog>();
        dialog_->create(top_, nullptr, nullptr);
    }
    void TearDown() override {
        if (!dialog_) return;
        // The widgets go first, then the object, and only then the repository, so the dialog does
        // not outlive the repository it asks. The pump at the end handles the events this leaves
        // in the shared application context before the next test starts.
        dialog_->xd_destroy();
        dialog_.reset();
        set_filter_item_repository(nullptr);
        pump();
    }
    // Static, so that it can be handed by name to wait_until as the step to run between tries.
    static void pump() { apptk_testing::pump_events(app_, 20); }
    // A leading "*" in the name finds a widget at any depth; a bare name such as cfi_dialog_tp
    // matches only a direct child of the root widget. The result is null when nothing matches.
    Widget find(const char* name) const { return XtNameToWidget(dialog_->xd_rootwidget(), name); }
    Widget find_search(const char* name) const {
        return XtNameToWidget(dialog_->search_dialog()->xd_rootwidget(), name);
    }
    // Gives an empty string when nothing is selected. The unparsed text is Motif's allocation, so
    // it is copied into the result before XtFree.
    static std::string selected(Widget combo) {
        XmString item = nullptr;
        XtVaGetValues(combo, DtNselectedItem, &item, nullptr);
        if (!item) return "";
        char* t = static_cast<char*>(XmStringUnparse(item, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        std::string out = t ? t : "";
        XtFree(t);
        return out;
    }
    // Chooses an operator as the list's selection does.
    void choose_operator(const char* op, int position) {
        // The name sets the selected item and the position goes to the callback, so the two must
        // agree. Positions count from 0: equality is 0, substrings 1, present 4.
        Widget c = find("*cfi_operator_combo");
        XmString s = XmStringCreateLocalized(const_cast<char*>(op));
        DtComboBoxSelectItem(c, s);
        DtComboBoxCallbackStruct cb{};
        cb.reason = XmCR_SELECT;
        cb.item_or_text = s;
        cb.item_position = position;
        XtCallCallbacks(c, DtNselectionCallback, &cb);
        XmStringFree(s);
    }
    void type(const char* field, const char* text) {
        // Setting the string runs the field's value-changed callbacks as typing does, so the OK
        // rule is applied without the field having the keyboard focus.
        XmTextFieldSetString(find(field), const_cast<char*>(text));
    }
    std::string item_text() {
        RWCString t;
        dialog_->get_item_text(t);
        return t.std();
    }
    // XtIsSensitive is true only if the widget and its ancestors are all sensitive, so an
    // insensitive container counts as well.
    bool sensitive(const char* name) { return XtIsSensitive(find(name)); }

    static inline apptk_testing::Xvfb* x_ = nullptr;
    static inline XtAppContext app_ = nullptr;
    static inline Display* display_ = nullptr;
    static inline Widget top_ = nullptr;
    std::unique_ptr<CMISFilterItemDialog> dialog_;
};

TEST_F(ItemDialogX, OpensWithTheFirstChoicesAndOkInsensitive) {
    dialog_->manage();
    pump();
    EXPECT_EQ(selected(find("*cfi_operator_combo")), "equality");
    EXPECT_EQ(selected(find("*cfi_sub_operator_combo")), "initialString");
    // The list already shows its first choice but stays insensitive, because equality has no use
    // for a kind of substring.
    EXPECT_FALSE(sensitive("*cfi_sub_operator_combo"));
    EXPECT_FALSE(sensitive("*cfi_ok_bt"));
    // The server maps windows in its own time, so the test polls for the button before it takes
    // the screenshot.
    EXPECT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(find("*cfi_ok_bt")); }, pump));
    auto shot = apptk_testing::screenshot(x_->display(), "filter_item_dialog");
    EXPECT_FALSE(shot.empty());
}

// By keys: each showing starts on the Attribute ID field, whichever button had the focus
// when the dialog went (Cancel, here); Return in a field is OK once OK can be pressed, and
// nothing before.
TEST_F(ItemDialogX, EachShowingStartsOnTheFirstFieldAndReturnIsOk) {
    // Static because a lambda without captures is needed to convert to the C callback type, and
    // such a lambda cannot reach an ordinary local. It is set to 0 again for when the test is
    // repeated in one process.
    static int oks = 0;
    oks = 0;
    dialog_->register_ok_callback([](Widget, XtPointer, XtPointer) { ++oks; }, nullptr);
    Widget shell = dialog_->xd_rootwidget();
    Widget field = find("*cfi_attribute_id_text");
    auto focus = [&] { return XmGetFocusWidget(shell); };
    // The keys go through the X server, so focus and translations are exercised as for a user.
    // {"Return"} becomes key --delay 20 Return. A failed ASSERT in here leaves only the lambda,
    // not the test.
    auto keys = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"key", "--delay", "20"});
        auto r = apptk_testing::xdotool(x_->display(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        pump();
    };
    auto typed = [&](const char* text) {
        ASSERT_EQ(apptk_testing::xdotool(x_->display(), {"type", "--delay", "10", text}).status, 0);
        pump();
    };
    // Shown, and given the keyboard as a window manager gives it.
    auto show = [&] {
        dialog_->manage(nullptr, "equality", nullptr, "", "");
        ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(field); }, pump));
        // X answers BadMatch when the focus is set to a window that is not viewable, hence the
        // wait before this call.
        XSetInputFocus(display_, XtWindow(shell), RevertToParent, CurrentTime);
        ASSERT_TRUE(apptk_testing::wait_until([&] { return focus() == field; }, pump))
            << (focus() ? XtName(focus()) : "none");
    };
    auto shown = [&] { return XtIsManaged(find("cfi_dialog_tp")); };

    show();
    keys({"Return"});  // OK cannot be pressed yet
    EXPECT_TRUE(shown());
    EXPECT_EQ(oks, 0);
    Widget cancel = find("*cfi_cancel_bt");
    // Bounded, so a broken tab order ends in the failed assertion below and not in an endless
    // loop.
    for (int i = 0; i < 10 && focus() != cancel; ++i) keys({"Tab"});
    ASSERT_EQ(focus(), cancel);
    // Space presses the button that has the focus, so the dialog goes away with the focus on
    // Cancel, the state from which the next show must return to the first field.
    keys({"space"});
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !shown(); }, pump));

    show();
    typed("a");
    keys({"Tab"});
    ASSERT_EQ(focus(), find("*cfi_attribute_value_text"));
    typed("1");
    EXPECT_EQ(item_text(), "item : equality : { a, 1 }");
    keys({"Return"});
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !shown(); }, pump));
    // One call in all: neither the early Return nor Cancel reached the OK callback.
    EXPECT_EQ(oks, 1);

    // Return in the Attribute ID field too.
    show();
    typed("b");
    keys({"Tab"});
    typed("2");
    keys({"shift+Tab"});
    ASSERT_EQ(focus(), field);
    keys({"Return"});
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !shown(); }, pump));
    EXPECT_EQ(oks, 2);
}

TEST_F(ItemDialogX, OkRuleAndItemTexts) {
    dialog_->manage();
    // A null kind leaves the substring list as it is, and a null text marks a row where OK stays
    // insensitive and there is no item text to compare.
    struct Case {
        const char* op;
        int position;
        const char* kind;
        const char* attribute;
        const char* value;
        bool ok;
        const char* text;
    } cases[] = {
        {"equality", 0, nullptr, "a", "1", true, "item : equality : { a, 1 }"},
        {"equality", 0, nullptr, "a", "", false, nullptr},
        {"equality", 0, nullptr, "", "1", false, nullptr},
        {"substrings", 1, "anyString", "a", "x", true, "item : substrings :  { anyString : { a, x } } "},
        {"greaterOrEqual", 2, nullptr, "2.9.3.2.7.35", "5", true, "item : greaterOrEqual : { 2.9.3.2.7.35, 5 }"},
        {"lessOrEqual", 3, nullptr, "b", "\"z\"", true, "item : lessOrEqual : { b, \"z\" }"},
        {"present", 4, nullptr, "a", "", true, "item : present : a"},
    };
    for (const auto& c : cases) {
        // Both fields are emptied before the operator changes, so nothing from the row before can
        // make OK sensitive.
        type("*cfi_attribute_id_text", "");
        type("*cfi_attribute_value_text", "");
        choose_operator(c.op, c.position);
        if (c.kind) {
            XmString s = XmStringCreateLocalized(const_cast<char*>(c.kind));
            DtComboBoxSelectItem(find("*cfi_sub_operator_combo"), s);
            XmStringFree(s);
        }
        // Only substrings (position 1) uses the second list, and only present (position 4) goes
        // without a value. That is why attribute "a" with an empty value is refused for equality
        // and accepted for present.
        EXPECT_EQ(sensitive("*cfi_sub_operator_combo"), c.position == 1) << c.op;
        EXPECT_EQ(sensitive("*cfi_attribute_value_text"), c.position != 4) << c.op;
        type("*cfi_attribute_id_text", c.attribute);
        type("*cfi_attribute_value_text", c.value);
        EXPECT_EQ(sensitive("*cfi_ok_bt"), c.ok) << c.op << " " << c.attribute << " " << c.value;
        if (c.text) {
            EXPECT_EQ(item_text(), c.text) << c.op;
        }
    }
}

TEST_F(ItemDialogX, OpeningWithPresentEmptiesTheValueAndStoresTheUserData) {
    int data = 0;
    // The value "1" is passed on purpose: present takes none, so the field must come up empty.
    dialog_->manage(&data, "present", nullptr, "operationalState", "1");
    char* value = XmTextFieldGetString(find("*cfi_attribute_value_text"));
    EXPECT_STREQ(value, "");
    XtFree(value);
    XtPointer stored = nullptr;
    XtVaGetValues(find("*cfi_ok_bt"), XmNuserData, &stored, nullptr);
    EXPECT_EQ(stored, &data);
    EXPECT_EQ(selected(find("*cfi_operator_combo")), "present");
    // Called again without closing the dialog first; the new operator and kind must replace those
    // of the first call.
    dialog_->manage(nullptr, "substrings", "finalString", "userLabel", "x");
    EXPECT_TRUE(sensitive("*cfi_sub_operator_combo"));
    EXPECT_EQ(selected(find("*cfi_sub_operator_combo")), "finalString");
}

// What the OK callbacks registered by an owner saw.
struct OkSeen {
    int calls = 0;
    std::string text;
};

// Motif hands out a copy of the message string, so both the XmString and the text unparsed from it
// are freed here.
std::string message_of(AppsDialogBox* box) {
    XmString s = nullptr;
    XtVaGetValues(*box->getwidget(), XmNmessageString, &s, nullptr);
    if (!s) return "";
    char* t = static_cast<char*>(XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    XmStringFree(s);
    return out;
}

TEST_F(ItemDialogX, OkRefusesFieldsThatChangeTheItemAndNamesTheField) {
    OkSeen seen;
    dialog_->register_ok_callback(
        [](Widget, XtPointer me, XtPointer) {
            auto* s = static_cast<OkSeen*>(me);
            ++s->calls;
        },
        &seen);
    // The first row shows the danger. Set into "item : equality : { a, 1 }", its value would give
    // "{ attributeId x, attributeValue 1 } , not : item : present : y }", where the brace ends the
    // item early and a second one follows. The last row has the same characters inside quotes,
    // where they are plain text, and is taken.
    struct Row {
        const char* name;
        const char* op;
        int position;
        const char* attribute;
        const char* value;
        const char* field;  // named in the message; null: taken
    } rows[] = {
        {"a value that closes the item and adds a not", "equality", 0, "attributeId x",
         "attributeValue 1 } , not : item : present : y", "Attribute Value"},
        {"a value with a brace too many", "lessOrEqual", 3, "x", "{ 1 } } , item : present : z", "Attribute Value"},
        {"a quote never closed in the value", "equality", 0, "userLabel", "\"ab", "Attribute Value"},
        {"a newline in the value", "equality", 0, "x", "1\n2", "Attribute Value"},
        {"a comma in the attribute", "equality", 0, "a, b", "1", "Attribute ID"},
        {"a ctrl-A in the attribute", "equality", 0, "x\x01", "1", "Attribute ID"},
        {"an escape in a quoted value", "equality", 0, "userLabel", "\"a\x1b\"", "Attribute Value"},
        {"a brace in the attribute of a present item", "present", 4, "x } , y", "", "Attribute ID"},
        {"braces and commas inside quotes", "equality", 0, "userLabel", "\"a } b , {\"", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        dialog_->manage(nullptr, r.op, nullptr, r.attribute, r.value);
        choose_operator(r.op, r.position);
        // The count runs on over the rows, so each row compares with its own starting value.
        const int before = seen.calls;
        // The callbacks are called directly, which works whatever the button's sensitivity, so
        // this tests the check made at the press and not the one that greys the button.
        XtCallCallbacks(find("*cfi_ok_bt"), XmNactivateCallback, nullptr);
        if (!r.field) {
            EXPECT_EQ(seen.calls, before + 1);
            EXPECT_FALSE(XtIsManaged(find("cfi_dialog_tp")));
            continue;
        }
        EXPECT_EQ(seen.calls, before);
        // A refusal leaves the item dialog up with its fields, so the operator can correct them.
        EXPECT_TRUE(XtIsManaged(find("cfi_dialog_tp")));
        EXPECT_TRUE(XtIsManaged(*dialog_->refusal_box()->getwidget()));
        EXPECT_NE(message_of(dialog_->refusal_box()).find(r.field), std::string::npos) << message_of(dialog_->refusal_box());
        // Taken down so that the next refused row finds the box managed only if that row brought
        // it up.
        dialog_->refusal_box()->unmanage();
    }
}

TEST_F(ItemDialogX, AValueTypedThatClosesTheItemIsRefusedOnScreen) {
    OkSeen seen;
    dialog_->register_ok_callback([](Widget, XtPointer me, XtPointer) { ++static_cast<OkSeen*>(me)->calls; }, &seen);
    dialog_->manage(nullptr, "equality", nullptr, "attributeId x", "");
    Widget value = find("*cfi_attribute_value_text");
    ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(value); }, pump));
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), value).status, 0);
    auto typed = apptk_testing::xdotool(x_->display(), {"type", "--delay", "5", "attributeValue 1 } , not : item : present : y"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    Widget ok = find("*cfi_ok_bt");
    // xdotool returns once the keys are sent, not once the program has handled them, so the click
    // has to wait until OK has turned sensitive.
    ASSERT_TRUE(apptk_testing::wait_until([&] { return XtIsSensitive(ok); }, pump));
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), ok).status, 0);
    Widget box = *dialog_->refusal_box()->getwidget();
    ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(box); }, pump));
    // Read only after the refusal box is on screen, which proves the click was handled; a count of
    // 0 before that could just mean too early.
    EXPECT_EQ(seen.calls, 0);
    EXPECT_TRUE(apptk_testing::viewable(ok));
    EXPECT_NE(message_of(dialog_->refusal_box()).find("Attribute Value"), std::string::npos);
    EXPECT_FALSE(apptk_testing::screenshot(x_->display(), "filter_item_refused").empty());
}

TEST_F(ItemDialogX, SearchOverAnEmptyRepositoryAsksOnce) {
    dialog_->search_dialog()->manage();
    pump();
    EXPECT_FALSE(XtIsSensitive(find_search("*cfis_ok_bt")));
    // Starts at -1 so that a count that was never filled in cannot pass for an empty list.
    int count = -1;
    XtVaGetValues(find_search("*cfis_all_object_class_combo"), DtNitemCount, &count, nullptr);
    EXPECT_EQ(count, 0);
    dialog_->search_dialog()->unmanage();
    dialog_->search_dialog()->manage();
    // Two showings, one question: an empty answer counts as an answer and is not asked for again.
    EXPECT_EQ(FakeRepository::class_queries, 1);
}

TEST_F(ItemDialogX, SearchAllAndQueryModesFillTheItemsAttribute) {
    FakeRepository::classes = {"\"X.721\":system", "\"X.721\":eventForwardingDiscriminator"};
    FakeRepository::attributes["\"X.721\":system"] = {"systemId", "operationalState"};
    FakeRepository::attributes["\"X.721\":eventForwardingDiscriminator"] = {"discriminatorConstruct",
                                                                             "administrativeState"};
    dialog_->manage();
    auto* search = dialog_->search_dialog();
    search->manage();
    pump();
    // All: the first class and its attributes.
    EXPECT_EQ(selected(find_search("*cfis_all_object_class_combo")), "\"X.721\":system");
    EXPECT_EQ(selected(find_search("*cfis_all_attr_id_combo")), "systemId");
    EXPECT_TRUE(XtIsSensitive(find_search("*cfis_ok_bt")));
    EXPECT_FALSE(XtIsSensitive(find_search("*cfis_search_bt")));
    // Only the position is filled in, so the attribute list must follow item_position: 1 is the
    // second class, whose first attribute is discriminatorConstruct.
    DtComboBoxCallbackStruct cb{};
    cb.reason = XmCR_SELECT;
    cb.item_position = 1;
    XtCallCallbacks(find_search("*cfis_all_object_class_combo"), DtNselectionCallback, &cb);
    EXPECT_EQ(selected(find_search("*cfis_all_attr_id_combo")), "discriminatorConstruct");
    // Starts with other text, to show that the result replaces what the string held.
    RWCString result("kept");
    search->get_search_result(result);
    EXPECT_EQ(result.std(), "discriminatorConstruct");

    // Query: the class text in other letter case still finds the class.
    XmToggleButtonSetState(find_search("*cfis_query_tb"), True, True);
    EXPECT_FALSE(XmToggleButtonGetState(find_search("*cfis_all_tb")));
    EXPECT_FALSE(XtIsSensitive(find_search("*cfis_search_bt")));
    // The fake looks classes up by exact name, so the dialog has to turn "SYSTEM" into the
    // repository's own spelling before it asks for attributes. With "State" as the filter only
    // operationalState is left; administrativeState would match too, but belongs to the other
    // class.
    XmTextFieldSetString(find_search("*cfis_query_object_class_text"), const_cast<char*>("SYSTEM"));
    EXPECT_TRUE(XtIsSensitive(find_search("*cfis_search_bt")));  // either text turns it on
    XmTextFieldSetString(find_search("*cfis_query_attr_id_text"), const_cast<char*>("State"));
    Widget go = find_search("*cfis_search_bt");
    ASSERT_TRUE(apptk_testing::wait_until([&] { return apptk_testing::viewable(go); }, pump));
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), go).status, 0);
    ASSERT_TRUE(apptk_testing::wait_until(
        [&] { return selected(find_search("*cfis_query_result_combo")) == "operationalState"; }, pump));
    EXPECT_TRUE(XtIsSensitive(find_search("*cfis_ok_bt")));
    apptk_testing::screenshot(x_->display(), "filter_item_search_dialog");
    // No match: the result list empties, OK goes insensitive.
    XmTextFieldSetString(find_search("*cfis_query_attr_id_text"), const_cast<char*>("nothing"));
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), go).status, 0);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return !XtIsSensitive(find_search("*cfis_ok_bt")); }, pump));
    // Back to the found one, and OK hands it to the item dialog.
    XmTextFieldSetString(find_search("*cfis_query_attr_id_text"), const_cast<char*>("State"));
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), go).status, 0);
    ASSERT_TRUE(apptk_testing::wait_until([&] { return XtIsSensitive(find_search("*cfis_ok_bt")); }, pump));
    Widget ok = find_search("*cfis_ok_bt");
    ASSERT_EQ(apptk_testing::click_widget(x_->display(), ok).status, 0);
    ASSERT_TRUE(apptk_testing::wait_until(
        [&] {
            // The field returns a fresh copy on each poll, so each one is freed before the lambda
            // returns.
            char* t = XmTextFieldGetString(find("*cfi_attribute_id_text"));
            bool done = t && std::string(t) == "operationalState";
            XtFree(t);
            return done;
        },
        pump));
    EXPECT_FALSE(XtIsManaged(XtNameToWidget(search->xd_rootwidget(), "cfis_dialog_tp")));
}

// Outside the fixture, since it uses neither the display nor the dialogs, and so runs without
// Xvfb.
TEST(FilterDialogHelp, ShowsTopicsOfTheHelpFileOrSaysWhatIsMissing) {
    testing::internal::CaptureStderr();
    // A null argument and a pointer to a null XtHelp are both refused with the same message, hence
    // the line twice in the expected output.
    filter_dialog_help(nullptr, 10);
    XtHelp* none = nullptr;
    filter_dialog_help(&none, 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "XtHelp is not initialized.\nXtHelp is not initialized.\n");

    // The process id keeps test programs running at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("apptk_help_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The stream is a temporary, closed at the end of this statement, so the file is fully written
    // before any help is asked for.
    std::ofstream(dir / "vx_help.hlp") << "@10\nFilters\n";
    setenv("VX_HELP_PATH", dir.c_str(), 1);
    XtHelp help;
    XtHelp* pointer = &help;
    // Emptied so that the index used below counts only the calls made from here on.
    xthelp_clear_record();
    testing::internal::CaptureStderr();
    filter_dialog_help(&pointer, 10);
    filter_dialog_help(&pointer, 77);
    // The whole of stderr is compared, so this also shows that topic 10, which the file has, was
    // shown without a message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "showHelpOnTopic failed: no help topic 77\n");
    // An ASSERT, because the next line reads element 1 and must not run on a shorter record.
    ASSERT_GE(xthelp_recorded().size(), 2u);
    EXPECT_EQ(xthelp_recorded()[1], "topic 10");
    unsetenv("VX_HELP_PATH");
    std::filesystem::remove_all(dir);
}

}  // namespace
