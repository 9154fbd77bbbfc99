// The desktop combo box on a real X server: an Xvfb on a display of its choosing.
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <Xm/List.h>
#include <Xm/TextF.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dt/ComboBox.h"
#include "Dt/SpinBox.h"
#include "apptk/XvfbSession.h"

namespace {

using apptk_testing::Xvfb;

class CdeX : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new Xvfb("320x240x24");
        if (server_->display().empty()) return;
        XtToolkitInitialize();
        app_ = XtCreateApplicationContext();
        int argc = 0;
        display_ = XtOpenDisplay(app_, server_->display().c_str(), "cde_x_test", "CdeXTest", nullptr, 0, &argc,
                                 nullptr);
    }
    static void TearDownTestSuite() {
        if (display_) XtCloseDisplay(display_);
        if (app_) XtDestroyApplicationContext(app_);
        delete server_;
        display_ = nullptr;
        app_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!display_) GTEST_SKIP() << "no Xvfb";
        shell_ = XtVaAppCreateShell("cde", "Cde", applicationShellWidgetClass, display_, XtNwidth, 200, XtNheight,
                                    100, nullptr);
    }
    void TearDown() override {
        if (shell_) XtDestroyWidget(shell_);
    }
    static void add_items(Widget cb, const std::vector<const char*>& items) {
        for (const char* s : items) {
            XmString x = XmStringCreateLocalized(const_cast<char*>(s));
            DtComboBoxAddItem(cb, x, 0, False);
            XmStringFree(x);
        }
    }
    static int selected_position(Widget cb) {
        int pos = -5;
        XtVaGetValues(cb, DtNselectedPosition, &pos, nullptr);
        return pos;
    }

    static Xvfb* server_;
    static XtAppContext app_;
    static Display* display_;
    Widget shell_ = nullptr;
};

Xvfb* CdeX::server_ = nullptr;
XtAppContext CdeX::app_ = nullptr;
Display* CdeX::display_ = nullptr;

// The desktop type codes choose Motif's drop-down list or drop-down combo box; the edit
// field is found as "*Text" and is editable only in the combo box; the type reads back
// as the desktop code.
TEST_F(CdeX, ComboBoxTypeCodesChooseListOrEditableBox) {
    struct Case {
        int dt_type;
        Boolean editable;
    } cases[] = {{DtDROP_DOWN_LIST, False}, {DtDROP_DOWN_COMBO_BOX, True}};
    for (const auto& c : cases) {
        Widget cb = XtVaCreateManagedWidget("combo", dtComboBoxWidgetClass, shell_, DtNcomboBoxType, c.dt_type,
                                            nullptr);
        ASSERT_TRUE(XtIsSubclass(cb, xmComboBoxWidgetClass));
        Widget text = XtNameToWidget(cb, "*Text");
        ASSERT_NE(text, nullptr);
        Boolean editable = !c.editable;
        XtVaGetValues(text, XmNeditable, &editable, nullptr);
        EXPECT_EQ(editable, c.editable) << c.dt_type;
        unsigned char type = 99;
        XtVaGetValues(cb, DtNcomboBoxType, &type, nullptr);
        EXPECT_EQ(type, c.dt_type);
        XtDestroyWidget(cb);
    }
    // The default is the list.
    Widget cb = XtVaCreateManagedWidget("combo", dtComboBoxWidgetClass, shell_, nullptr);
    Boolean editable = True;
    XtVaGetValues(XtNameToWidget(cb, "*Text"), XmNeditable, &editable, nullptr);
    EXPECT_FALSE(editable);
    unsigned char alignment = 99;
    XtVaGetValues(cb, DtNalignment, &alignment, nullptr);
    EXPECT_EQ(alignment, XmALIGNMENT_BEGINNING);
}

struct Selection {
    int calls = 0;
    int position = -5;
    std::string text;
};

void on_select(Widget, XtPointer client, XtPointer call) {
    auto* s = static_cast<Selection*>(client);
    auto* cbs = static_cast<DtComboBoxCallbackStruct*>(call);
    ++s->calls;
    s->position = cbs->item_position;
    char* t = nullptr;
    if (cbs->item_or_text) t = static_cast<char*>(XmStringUnparse(cbs->item_or_text, nullptr, XmCHARSET_TEXT,
                                                                  XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    s->text = t ? t : "";
    XtFree(t);
}

// Items added at the end keep their order; positions count from 0 in "selectedPosition",
// in DtComboBoxSelectItem's effect and in the selection callback; an item not in the list
// selects nothing.
TEST_F(CdeX, ComboBoxPositionsCountFromZero) {
    Selection sel;
    Widget cb = XtVaCreateManagedWidget("combo", dtComboBoxWidgetClass, shell_, DtNcomboBoxType, DtDROP_DOWN_LIST,
                                        nullptr);
    XtAddCallback(cb, DtNselectionCallback, on_select, &sel);
    add_items(cb, {"equality", "substrings", "greaterOrEqual", "lessOrEqual", "present"});
    XtRealizeWidget(shell_);
    int count = 0;
    XtVaGetValues(cb, DtNitemCount, &count, nullptr);
    EXPECT_EQ(count, 5);

    XtVaSetValues(cb, DtNselectedPosition, 0, nullptr);
    EXPECT_EQ(selected_position(cb), 0);

    XmString x = XmStringCreateLocalized(const_cast<char*>("lessOrEqual"));
    DtComboBoxSelectItem(cb, x);
    XmStringFree(x);
    EXPECT_EQ(selected_position(cb), 3);
    char* shown = XmTextFieldGetString(XtNameToWidget(cb, "*Text"));
    EXPECT_STREQ(shown, "lessOrEqual");
    XtFree(shown);

    x = XmStringCreateLocalized(const_cast<char*>("approximate"));
    DtComboBoxSelectItem(cb, x);
    XmStringFree(x);
    EXPECT_EQ(selected_position(cb), 3);

    // A choice in the list reaches the callback with its position from 0.
    Widget list = nullptr;
    XtVaGetValues(cb, DtNlist, &list, nullptr);
    ASSERT_NE(list, nullptr);
    XmListSelectPos(list, 2, True);  // the list counts from 1
    EXPECT_GE(sel.calls, 1);
    EXPECT_EQ(sel.position, 1);
    EXPECT_EQ(sel.text, "substrings");
}

struct Verify {
    std::vector<int> reasons;
    bool allow = false;
    const char* replace_with = nullptr;  // hold just this value, as a bounded field does
};

void on_verify(Widget w, XtPointer client, XtPointer call) {
    auto* v = static_cast<Verify*>(client);
    auto* cbs = static_cast<DtSpinBoxCallbackStruct*>(call);
    v->reasons.push_back(cbs->reason);
    if (v->replace_with) {
        XmString one = XmStringCreateLocalized(const_cast<char*>(v->replace_with));
        XtVaSetValues(w, DtNvalues, &one, DtNnumValues, 1, DtNspinBoxChildType, DtSTRING, DtNposition, 0, nullptr);
        XmStringFree(one);
    }
    cbs->doit = v->allow;
}

std::string shown(Widget spin) {
    Widget text = nullptr;
    XtVaGetValues(spin, DtNtextField, &text, nullptr);
    if (!text) return "<no text field>";
    char* t = XmTextFieldGetString(text);
    std::string s = t ? t : "";
    XtFree(t);
    return s;
}

// What Motif's spin box does on an arrow: its verify callbacks with its own reason, the
// proposed position and doit set; the outcome as Motif reads it back.
XmSpinBoxCallbackStruct step(Widget spin, int motif_reason, int proposed) {
    XmSpinBoxCallbackStruct cbs{};
    cbs.reason = motif_reason;
    cbs.widget = spin;
    cbs.doit = True;
    cbs.position = proposed;
    XtCallCallbacks(spin, XmNmodifyVerifyCallback, &cbs);
    return cbs;
}

// A list of texts with positions from 0; the arrows' verify callback sees the desktop
// reasons; a refusal keeps the value; a callback that replaces the values (one value at
// a time) keeps what it set instead of the spin box's own step.
TEST_F(CdeX, SpinBoxPositionsAndVerifyReasons) {
    XmString values[3];
    const char* texts[3] = {"1", "2", "3"};
    for (int i = 0; i < 3; ++i) values[i] = XmStringCreateLocalized(const_cast<char*>(texts[i]));
    Widget spin = XtVaCreateManagedWidget("spin", dtSpinBoxWidgetClass, shell_, DtNspinBoxChildType, DtSTRING,
                                          DtNvalues, values, DtNnumValues, 3, DtNposition, 0, nullptr);
    for (auto& v : values) XmStringFree(v);
    ASSERT_TRUE(XtIsSubclass(spin, dtSpinBoxWidgetClass));
    XtRealizeWidget(shell_);
    EXPECT_EQ(shown(spin), "1");
    XtVaSetValues(spin, DtNposition, 2, nullptr);
    EXPECT_EQ(shown(spin), "3");
    int pos = -1;
    XtVaGetValues(spin, DtNposition, &pos, nullptr);
    EXPECT_EQ(pos, 2);

    Verify v;
    XtAddCallback(spin, DtNmodifyVerifyCallback, on_verify, &v);
    EXPECT_FALSE(step(spin, XmCR_SPIN_PRIOR, 1).doit);
    EXPECT_FALSE(step(spin, XmCR_SPIN_NEXT, 0).doit);
    EXPECT_FALSE(step(spin, XmCR_OK, 2).doit);
    EXPECT_EQ(v.reasons, (std::vector<int>{DtCR_SPIN_PRIOR, DtCR_SPIN_NEXT, DtCR_OK}));

    v.allow = true;
    auto allowed = step(spin, XmCR_SPIN_PRIOR, 1);
    EXPECT_TRUE(allowed.doit);
    EXPECT_EQ(allowed.position, 1) << "Motif's own step stands";

    v.replace_with = "42";
    auto replaced = step(spin, XmCR_SPIN_NEXT, 3);
    EXPECT_TRUE(replaced.doit);
    EXPECT_EQ(replaced.position, 0) << "the one value the callback set stays shown";
    EXPECT_EQ(shown(spin), "42");
    int n = 0;
    XtVaGetValues(spin, DtNnumValues, &n, DtNposition, &pos, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(pos, 0);
}

}  // namespace
