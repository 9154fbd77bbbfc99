// The filter item dialog and the item-search dialog, both layers.
#include "apptk/CMISFilterItemDialog.h"

#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apptk/BusyCursor.h"
#include "apptk/Catalogue.h"
#include "apptk/FilterCoder.h"
#include "apptk/FilterItemCheck.h"
#include "apptk/FilterMetadata.h"
#include "apptk/RedrawWhileWaiting.h"
#include "Dt/ComboBox.h"
#include "ps/Caption.h"
#include "pmi/Scheduler.h"
#include "xthelp/XtHelp.h"

namespace {

// A list's order is its combo position, counted from 0: "substrings" is item 1 and "present" item
// 4, which is what the two constants below state. Reordering or extending a list means changing
// those constants and the counts 5 and 3 in init_combo_boxes. The spellings matter too: manage
// compares against "substrings" and "present", and cfi_ok_cb against "present".
const char* const kOperators[] = {"equality", "substrings", "greaterOrEqual", "lessOrEqual", "present"};
const char* const kSubstringKinds[] = {"initialString", "anyString", "finalString"};
constexpr int kSubstringsPosition = 1;
constexpr int kPresentPosition = 4;

// Adapters that give the free repository functions the signatures the FilterItemRepository table
// expects. The class list is asked for without a filter here, because the search dialog narrows it
// itself in its own get_document_classes.
int real_document_classes(RWTPtrSlist<RWCString>& list) { return get_document_classes(list, nullptr); }
int real_attributes(const char* object_class, RWTPtrSlist<RWCString>& list, const char* filter) {
    return get_attributes(object_class, list, filter);
}
const FilterItemRepository kDefaultRepository{real_document_classes, real_attributes};
// Not owned. Both dialogs' questions go through this pointer at the moment they are asked, so a
// replacement takes effect at the next question and has to stay alive for as long as it is set.
const FilterItemRepository* repository = &kDefaultRepository;

// A null text becomes an empty string. The caller owns the result and releases it with
// XmStringFree.
XmString xm(const char* text) { return XmStringCreateLocalized(const_cast<char*>(text ? text : "")); }

void item_set_label(Widget w, int number, const char* fallback) {
    XmString s = xm(apptk_text(number, fallback).c_str());
    // The label widget keeps its own copy of the string, so ours is freed right after the call.
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

Widget label(const char* name, Widget parent, int number, const char* fallback) {
    Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, parent, nullptr);
    item_set_label(w, number, fallback);
    return w;
}

Widget item_button(const char* name, Widget parent, int number, const char* fallback, XtCallbackProc cb, XtPointer me) {
    Widget w = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, nullptr);
    item_set_label(w, number, fallback);
    XtAddCallback(w, XmNactivateCallback, cb, me);
    return w;
}

Widget combo(const char* name, Widget parent) {
    return XtVaCreateManagedWidget(name, dtComboBoxWidgetClass, parent, DtNcomboBoxType, DtDROP_DOWN_LIST,
                                   PsNstretchHorizontal, True, nullptr);
}

// The list style of every combo box of the two dialogs.
void list_style(Widget c) {
    // The text child is looked up by name and made read-only, so a value can only come from the
    // list. The code that reads a selection can therefore rely on it being one of the filled
    // items, or nothing.
    XtVaSetValues(c, DtNalignment, XmALIGNMENT_BEGINNING, nullptr);
    if (Widget text = XtNameToWidget(c, "*Text"))
        XtVaSetValues(text, XmNeditable, False, XmNcursorPositionVisible, False, XmNverifyBell, False, nullptr);
}

// A dialog shell with a template message box, automatic unmanaging off.
Widget dialog_shell(Widget parent, const char* name, int title_number, const char* title) {
    // The catalogue text is a temporary that lives until the end of this statement, which is long
    // enough because the shell copies its title as it is created.
    return XtVaCreatePopupShell(name, xmDialogShellWidgetClass, parent, XmNallowShellResize, True, XmNtitle,
                                apptk_text(title_number, title).c_str(), nullptr);
}

// The dialogs shown, in their order: each holds Xt's grab while it shows.
std::vector<Widget> modal_shells;

// Ties Xt's grab to the popup and popdown of the shell instead of to the code that shows it. A
// dialog shell pops up when its child is managed and down when it is unmanaged, so the manage and
// unmanage methods below need no grab handling of their own. Call it once for a shell: each call
// adds another set of callbacks.
void grab_while_shown(Widget shell) {
    XtAddCallback(
        shell, XtNpopupCallback,
        [](Widget w, XtPointer, XtPointer) {
            // Exclusive and not spring-loaded: user events go to this shell and to grabs added
            // after it. An error box shown over a dialog therefore shuts out the dialog below it
            // until it is taken down.
            XtAddGrab(w, True, False);
            modal_shells.push_back(w);
        },
        nullptr);
    XtAddCallback(
        shell, XtNpopdownCallback,
        [](Widget w, XtPointer, XtPointer) {
            // The list tells whether a grab is held. Xt warns when asked to remove a grab from a
            // widget that has none, so a popdown without a recorded popup does nothing.
            if (std::erase(modal_shells, w) > 0) XtRemoveGrab(w);
        },
        nullptr);
    // Xt lets a destroyed widget's grab go itself.
    XtAddCallback(shell, XtNdestroyCallback, [](Widget w, XtPointer, XtPointer) { std::erase(modal_shells, w); },
                  nullptr);
}

// A template box, modal to the application by Xt's grab (application_modal_shell): a
// window manager told that the dialog is modal takes the clicks made on the editor while
// the dialog shows, and discards them, before the editor could order them after the
// keys that take the dialog down.
Widget template_box(const char* name, Widget shell) {
    grab_while_shown(shell);
    // With automatic unmanaging off, a press of OK or Cancel does not take the box down by itself;
    // the callbacks decide. That is what lets cfi_ok_cb keep the dialog open on a refused item.
    // The box is created unmanaged and appears only when a manage method manages it.
    return XtVaCreateWidget(name, xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                            XmNautoUnmanage, False, XmNdialogStyle, XmDIALOG_MODELESS, nullptr);
}

std::string text_of(Widget text) {
    // Motif returns an allocated copy that must go back through XtFree, so the text is moved into
    // a std::string first and callers have nothing to release.
    char* v = XmTextFieldGetString(text);
    std::string out = v ? v : "";
    XtFree(v);
    return out;
}

std::string combo_selected(Widget c) {
    XmString item = nullptr;
    XtVaGetValues(c, DtNselectedItem, &item, nullptr);
    // No selection gives an empty string, which callers take as "nothing chosen":
    // get_search_result then leaves its output alone and get_item_text adds nothing.
    if (!item) return {};
    char* t = static_cast<char*>(XmStringUnparse(item, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = t ? t : "";
    XtFree(t);
    return out;
}

int combo_count(Widget c) {
    int n = 0;
    XtVaGetValues(c, DtNitemCount, &n, nullptr);
    return n;
}

// Replaces the list's items, the first one selected; an empty list empties the field.
void fill_combo(Widget c, const RWTPtrSlist<RWCString>& items) {
    // These strings are temporary and belong to this function. They are freed on the last line,
    // after the selection step, which still uses list[0].
    std::vector<XmString> list;
    for (size_t i = 0; i < items.entries(); ++i) list.push_back(xm(items.at(i)->data()));
    XtVaSetValues(c, DtNitems, list.empty() ? nullptr : list.data(), DtNitemCount, static_cast<int>(list.size()),
                  nullptr);
    if (!list.empty()) {
        XtVaSetValues(c, DtNselectedPosition, 0, nullptr);
        DtComboBoxSelectItem(c, list[0]);
    } else if (Widget text = XtNameToWidget(c, "*Text")) {
        // Without this the read-only field would go on showing the item selected from the previous
        // list, although the new list has none.
        XmTextFieldSetString(text, const_cast<char*>(""));
    }
    for (XmString s : list) XmStringFree(s);
}

void fill_fixed(Widget c, const char* const* items, int count) {
    RWTPtrSlist<RWCString> list;
    // The list holds pointers and does not delete them, so the copies made here are destroyed once
    // fill_combo has turned them into its own strings. The count must not exceed the length of the
    // array.
    for (int i = 0; i < count; ++i) list.append(new RWCString(items[i]));
    fill_combo(c, list);
    list.clearAndDestroy();
}

// What a wait on the repository could not hold of the operator's input, every press of it.
std::string not_taken_text(size_t presses) {
    return std::to_string(presses) + " keys and clicks made while the repository was asked were not taken.";
}

// Turns a member function into a plain Xt callback. The client data is a void pointer and carries
// no type, so it must have been stored as exactly a D pointer; that is why the XD create methods
// take D as their own class and register their own this. A virtual M still reaches the override of
// the derived dialog.
template <class D, void (D::*M)(Widget, XtPointer)>
void item_forward(Widget w, XtPointer me, XtPointer call) {
    (static_cast<D*>(me)->*M)(w, call);
}

}  // namespace

// Runs the questions under the busy cursor with input held and redrawing kept up, then reports
// what went wrong in silence_box_. The result is true only if the platform was ready and the
// deadline had not passed. Keys that could not be held add to the message but do not change the
// result. Whatever the questions had already put in the caller's lists stays there in either case.
bool CMISFilterItemSearchDialog::ask_repository(const std::function<void()>& questions) {
    Widget shell = _xd_rootwidget;
    set_busy_cursor(shell);
    bool answered = true;
    std::string why;
    {
        // The braces matter: both objects must be gone before the cursor is reset and before the
        // count of refused input is read below.
        InputHeld held(shell);
        RedrawWhileWaiting redraw(shell);
        // A platform that did not connect is connected first: the repository may be back.
        if (filter_platform_ready(why)) {
            // The deadline object spans the whole of questions, so several calls made in one go
            // share one bound. It has to be asked whether it passed while it is still in scope.
            MetadataDeadline deadline;
            questions();
            answered = !deadline.passed();
            // A non-empty reason is what marks the platform as unreachable further down, so any
            // text left there by a successful connection has to be dropped.
            why.clear();
        }
    }
    reset_busy_cursor(shell);
    std::string message;
    if (!why.empty()) {
        // Not being connected and not answering in time exclude each other here. With an
        // unreachable platform and 3 refused presses the box shows the reason, a line break, and
        // then the sentence counting 3 keys and clicks.
        message = repository_unreachable_text(why);
        answered = false;
    } else if (!answered) {
        message = repository_silent_text();
    }
    // More typed ahead than a wait holds: said, every one, not lost without a word.
    if (const size_t refused = input_refused_while_waiting(); refused > 0)
        message += (message.empty() ? "" : "\n") + not_taken_text(refused);
    // The box comes once what was typed and clicked meanwhile has reached the dialog, as
    // it would have had the operator waited for the answer: shown at once, it would take
    // the focus (and, modal, the pointer) from them.
    if (!message.empty())
        after_held_input(this, [this, message] {
            // This runs later, when the shell may already have been destroyed; a null root widget
            // then means there is no box to show. The object's own end is handled in the
            // destructor, which calls forget_after_held_input.
            if (!_xd_rootwidget) return;
            silence_box_->setmessage(message.c_str());
            silence_box_->manage();
        });
    return answered;
}

const FilterItemRepository& default_filter_item_repository() { return kDefaultRepository; }
// Passing null puts the default repository back, so the pointer used by the dialogs is never null.
void set_filter_item_repository(const FilterItemRepository* r) { repository = r ? r : &kDefaultRepository; }

// Shells are appended as they pop up, so the last entry is the dialog shown most recently, the one
// on top of any others still up.
Widget application_modal_shell() { return modal_shells.empty() ? nullptr : modal_shells.back(); }

// For a box whose shell was made elsewhere, such as an ErrDialogBox. Its parent must be the dialog
// shell, since that is the widget that pops up and down. The style is set to modeless so that the
// Xt grab alone makes it modal. Call it before the box is first shown, or the popup callback
// misses that showing.
void modal_by_grab(Widget box) {
    if (!box || !XtParent(box)) return;
    XtVaSetValues(box, XmNdialogStyle, XmDIALOG_MODELESS, nullptr);
    grab_while_shown(XtParent(box));
}

// Tests for at least one character and does not trim, so a single blank counts as text. A null
// widget counts as empty.
int text_is_not_empty(Widget text) {
    if (!text) return 0;
    char* v = XmTextFieldGetString(text);
    int result = v && *v ? 1 : 0;
    XtFree(v);
    return result;
}

// Takes a pointer to the caller's help pointer, so it is looked at when Help is pressed and not
// when the dialog is built. Failures go to stderr and leave the dialog as it was.
void filter_dialog_help(XtHelp** help, int topic) {
    if (!help || !*help) {
        std::fputs(apptk_text(900, "XtHelp is not initialized.\n").c_str(), stderr);
        return;
    }
    // The catalogue's text is not used as a format: its "%s" takes the message.
    auto fill = [](std::string text, const char* message) {
        // Only the first "%s" is replaced, and a null message becomes empty text. With the
        // fallback "setHelpFile failed: %s" and the message "no file" the result is "setHelpFile
        // failed: no file". A translation without "%s" is printed as it stands.
        if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, message ? message : "");
        return text;
    };
    if ((*help)->setHelpFile("vx_help.hlp") == -1)
        std::fputs(fill(apptk_text(113, "setHelpFile failed: %s"), (*help)->getMessage()).c_str(), stderr);
    if ((*help)->showHelpOnTopic(topic) == -1)
        std::fputs(fill(apptk_text(114, "showHelpOnTopic failed: %s\n"), (*help)->getMessage()).c_str(), stderr);
}

void create_widget0(Widget parent) {
    Widget shell = XtVaCreatePopupShell("widget0", xmDialogShellWidgetClass, parent, XmNallowShellResize, True,
                                        nullptr);
    Widget box = XtVaCreateWidget("widget1", xmMessageBoxWidgetClass, shell, XmNdialogType, XmDIALOG_TEMPLATE,
                                  XmNautoUnmanage, False, nullptr);
    Widget ok = XtVaCreateManagedWidget("widget3", xmPushButtonWidgetClass, box, nullptr);
    item_set_label(ok, 1000, "OK");
    Widget cancel = XtVaCreateManagedWidget("widget4", xmPushButtonWidgetClass, box, nullptr);
    item_set_label(cancel, 1001, "Cancel");
    Widget form = XtVaCreateManagedWidget("widget5", xmFormWidgetClass, box, nullptr);
    Widget w6 = label("widget6", form, 1002, "Warning: ");
    XtVaSetValues(w6, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    // The toggle hangs from the form at a fixed offset and not from the text above it, so its
    // place does not depend on how many lines the text has.
    Widget w8 = XtVaCreateManagedWidget("widget8", xmToggleButtonWidgetClass, form, XmNtopAttachment,
                                        XmATTACH_FORM, XmNtopOffset, 129, XmNleftAttachment, XmATTACH_FORM,
                                        XmNrightAttachment, XmATTACH_FORM, nullptr);
    item_set_label(w8, 1004, "Don't show this dialog next time");
    Widget w7 = XtVaCreateManagedWidget("widget7", xmLabelWidgetClass, form, XmNalignment, XmALIGNMENT_BEGINNING,
                                        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, w6, XmNleftAttachment,
                                        XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    std::string text = apptk_text(1003,
                                  "You don't type substring\nin \"Object Class\" field.\nThe search will take couple\n"
                                  "minutes. Continue?");
    // This text has line breaks, and XmStringGenerate turns them into separators of the compound
    // string, so the label shows several lines.
    XmString s = XmStringGenerate(const_cast<char*>(text.c_str()), nullptr, XmCHARSET_TEXT, nullptr);
    XtVaSetValues(w7, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// ---- the search dialog ----

void CMISFilterItemSearchDialogXD::create(Widget parent, const char* name) {
    using D = CMISFilterItemSearchDialogXD;
    // Stored with this class's type, because item_forward casts the void pointer straight back to
    // D.
    XtPointer me = this;
    _xd_rootwidget = dialog_shell(parent, name ? name : "cfis_dialog_shell", 1005, "CMIS Filter Item Search");
    cfis_dialog_tp = template_box("cfis_dialog_tp", _xd_rootwidget);
    cfis_ok_bt = item_button("cfis_ok_bt", cfis_dialog_tp, 1006, "OK", item_forward<D, &D::cfis_ok_cb>, me);
    cfis_cancel_bt = item_button("cfis_cancel_bt", cfis_dialog_tp, 1007, "Cancel", item_forward<D, &D::cfis_cancel_cb>, me);
    cfis_help_bt = item_button("cfis_help_bt", cfis_dialog_tp, 1008, "Help", item_forward<D, &D::cfis_help_cb>, me);
    cfis_main_form = XtVaCreateManagedWidget("cfis_main_form", xmFormWidgetClass, cfis_dialog_tp, nullptr);
    cfis_all_fr = XtVaCreateManagedWidget("cfis_all_fr", xmFrameWidgetClass, cfis_main_form, XmNtopAttachment,
                                          XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                          XmATTACH_FORM, nullptr);
    // Each toggle sits in the title of its frame. The radio look is only a look: the toggles have
    // different parents and no radio box joins them, so the two value-changed callbacks keep
    // exactly one of them set.
    cfis_all_tb = XtVaCreateManagedWidget("cfis_all_tb", xmToggleButtonWidgetClass, cfis_all_fr, XmNframeChildType,
                                          XmFRAME_TITLE_CHILD, XmNindicatorType, XmONE_OF_MANY, nullptr);
    item_set_label(cfis_all_tb, 1011, "All");
    XtAddCallback(cfis_all_tb, XmNvalueChangedCallback, item_forward<D, &D::cfis_all_value_changed_cb>, me);
    cfis_all_cap = XtVaCreateManagedWidget("cfis_all_cap", psCaptionWidgetClass, cfis_all_fr, nullptr);
    label("widget19", cfis_all_cap, 1009, "Object Class");
    cfis_all_object_class_combo = combo("cfis_all_object_class_combo", cfis_all_cap);
    label("widget21", cfis_all_cap, 1010, "Attribute ID");
    cfis_all_attr_id_combo = combo("cfis_all_attr_id_combo", cfis_all_cap);
    // Attached below the first frame, which therefore has to be created before it.
    cfis_query_fr = XtVaCreateManagedWidget("cfis_query_fr", xmFrameWidgetClass, cfis_main_form, XmNtopAttachment,
                                            XmATTACH_WIDGET, XmNtopWidget, cfis_all_fr, XmNleftAttachment,
                                            XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    cfis_query_tb = XtVaCreateManagedWidget("cfis_query_tb", xmToggleButtonWidgetClass, cfis_query_fr,
                                            XmNframeChildType, XmFRAME_TITLE_CHILD, XmNindicatorType, XmONE_OF_MANY,
                                            nullptr);
    item_set_label(cfis_query_tb, 1017, "Query");
    XtAddCallback(cfis_query_tb, XmNvalueChangedCallback, item_forward<D, &D::cfis_query_value_changed_cb>, me);
    cfis_query_cap = XtVaCreateManagedWidget("cfis_query_cap", psCaptionWidgetClass, cfis_query_fr, nullptr);
    label("widget26", cfis_query_cap, 1012, "Object Class");
    cfis_query_object_class_text = XtVaCreateManagedWidget("cfis_query_object_class_text", xmTextFieldWidgetClass,
                                                           cfis_query_cap, PsNstretchHorizontal, True, nullptr);
    // Both query fields share one callback, so Search is worked out again whichever of them is
    // edited.
    XtAddCallback(cfis_query_object_class_text, XmNvalueChangedCallback,
                  item_forward<D, &D::cfis_text_value_changed_cb>, me);
    label("widget28", cfis_query_cap, 1013, "Attribute ID");
    cfis_query_attr_id_text = XtVaCreateManagedWidget("cfis_query_attr_id_text", xmTextFieldWidgetClass,
                                                      cfis_query_cap, PsNstretchHorizontal, True, nullptr);
    XtAddCallback(cfis_query_attr_id_text, XmNvalueChangedCallback, item_forward<D, &D::cfis_text_value_changed_cb>, me);
    cfis_search_bt = item_button("cfis_search_bt", cfis_query_cap, 1014, "Search", item_forward<D, &D::cfis_search_cb>, me);
    label("widget73", cfis_query_cap, 1015, " ");
    label("widget30", cfis_query_cap, 1016, "Query Result");
    cfis_query_result_combo = combo("cfis_query_result_combo", cfis_query_cap);
}

CMISFilterItemSearchDialog::~CMISFilterItemSearchDialog() {
    // Called first, while the object is still whole, because work queued by ask_repository
    // captures this.
    forget_after_held_input(this);
    // The list does not own its strings; they are freed only by an explicit clearAndDestroy.
    classes_.clearAndDestroy();
}

// Builds the widgets first, then the parts that need them: the destroy callback, the box for
// repository messages as a child of the shell, and the initial mode. The help pointer is only
// stored, so what it points to must outlive the dialog.
void CMISFilterItemSearchDialog::create(Widget parent, const char* name, XtHelp** help) {
    CMISFilterItemSearchDialogXD::create(parent, name);
    help_ = help;
    // The shell goes with the item dialog's when that is destroyed first.
    XtAddCallback(
        _xd_rootwidget, XtNdestroyCallback,
        [](Widget, XtPointer me, XtPointer) { static_cast<CMISFilterItemSearchDialog*>(me)->forget_widgets(); }, this);
    XtVaSetValues(cfis_main_form, XmNwidth, 550, nullptr);
    silence_box_ = std::make_unique<ErrDialogBox>(_xd_rootwidget, "");
    modal_by_grab(*silence_box_->getwidget());
    silence_box_->add_callback(
        OK_BUTTON,
        [](Widget, XtPointer me, XtPointer) { static_cast<CMISFilterItemSearchDialog*>(me)->silence_box_->unmanage(); },
        this);
    // Set with notification, so that cfis_all_value_changed_cb runs once and gives both panels and
    // the buttons their starting state. It must come after the XD create, since that callback
    // touches widgets of both panels.
    XmToggleButtonSetState(cfis_all_tb, True, True);
    for (Widget c : {cfis_all_object_class_combo, cfis_all_attr_id_combo, cfis_query_result_combo}) list_style(c);
    XtAddCallback(
        cfis_all_object_class_combo, DtNselectionCallback,
        [](Widget w, XtPointer me, XtPointer call) {
            static_cast<CMISFilterItemSearchDialog*>(me)->cfis_all_object_class_selection_cb(w, call);
        },
        this);
}

void CMISFilterItemSearchDialog::manage() {
    // The repository is asked before the dialog appears, and only as long as no full answer has
    // been received. Later showings reuse the lists already in the combo boxes.
    if (!filled_) init_combo_boxes();
    XmTextFieldSetString(cfis_query_object_class_text, const_cast<char*>(""));
    XmTextFieldSetString(cfis_query_attr_id_text, const_cast<char*>(""));
    fill_combo(cfis_query_result_combo, RWTPtrSlist<RWCString>());
    // Each showing starts in the All mode. If the dialog was left in the Query mode, the
    // notification swaps the sensitivities of the panels back as well.
    XmToggleButtonSetState(cfis_all_tb, True, True);
    XtManageChild(cfis_dialog_tp);
}

void CMISFilterItemSearchDialog::unmanage() { XtUnmanageChild(cfis_dialog_tp); }

void CMISFilterItemSearchDialog::register_ok_callback(XtCallbackProc proc, XtPointer client_data) {
    // Xt runs callbacks in the order they were added, and the dialog's own cfis_ok_cb was added
    // when the button was created. The dialog is thus already down when proc runs, but its widgets
    // still exist, so proc can call get_search_result.
    if (proc) XtAddCallback(cfis_ok_bt, XmNactivateCallback, proc, client_data);
}

void CMISFilterItemSearchDialog::get_search_result(RWCString& out) {
    // The mode decides which list counts: the attributes of the chosen class in the All mode, the
    // search result in the Query mode. With nothing selected, out keeps its former value.
    std::string chosen = combo_selected(XmToggleButtonGetState(cfis_all_tb) ? cfis_all_attr_id_combo
                                                                            : cfis_query_result_combo);
    if (!chosen.empty()) out = RWCString(chosen);
}

void CMISFilterItemSearchDialog::init_combo_boxes() {
    classes_.clearAndDestroy();
    RWTPtrSlist<RWCString> attrs;
    // An answer, even an empty one, is not asked for again; a repository that did not
    // answer in time is asked again at the next showing.
    filled_ = ask_repository([&] {
        repository->document_classes(classes_);
        // fill_combo selects the first item of a list, so the attributes of the first class are
        // fetched along with the classes to make the two boxes agree. If classes came but the
        // deadline then passed, what arrived is still shown and filled_ stays false.
        if (!classes_.isEmpty()) repository->attributes(classes_.first()->data(), attrs, nullptr);
    });
    // With no class there is nothing to pick from. The attributes were not asked for in that case,
    // so attrs is empty and needs no freeing.
    if (classes_.isEmpty()) {
        XtSetSensitive(cfis_ok_bt, False);
        return;
    }
    fill_combo(cfis_all_object_class_combo, classes_);
    XtSetSensitive(cfis_ok_bt, !attrs.isEmpty());
    fill_combo(cfis_all_attr_id_combo, attrs);
    attrs.clearAndDestroy();
}

void CMISFilterItemSearchDialog::cfis_all_object_class_selection_cb(Widget, XtPointer call) {
    auto* cb = static_cast<DtComboBoxCallbackStruct*>(call);
    // The position counts from 0 and is used as an index into classes_, which works because the
    // box was filled from that list in the same order. With 4 classes, positions 0 to 3 pass and
    // anything else is ignored.
    if (!cb || cb->item_position < 0 || static_cast<size_t>(cb->item_position) >= classes_.entries()) return;
    RWTPtrSlist<RWCString> attrs;
    // A copy, so the name used in the question does not depend on the list element staying in
    // place during the wait.
    const RWCString chosen = *classes_.at(static_cast<size_t>(cb->item_position));
    ask_repository([&] { repository->attributes(chosen.data(), attrs, nullptr); });
    // When the repository gives nothing, OK goes off and the attribute box is emptied, so no
    // attribute of the previously chosen class can be taken by mistake.
    XtSetSensitive(cfis_ok_bt, !attrs.isEmpty());
    fill_combo(cfis_all_attr_id_combo, attrs);
    attrs.clearAndDestroy();
}

void CMISFilterItemSearchDialog::grayout_buttons() {
    if (XmToggleButtonGetState(cfis_all_tb)) {
        // OK follows the list of the mode in force: it is on only if that list has at least one
        // item, because the first item is then selected and can be returned.
        XtSetSensitive(cfis_ok_bt, combo_count(cfis_all_attr_id_combo) > 0);
        XtSetSensitive(cfis_search_bt, False);
    } else {
        XtSetSensitive(cfis_ok_bt, combo_count(cfis_query_result_combo) > 0);
        XtSetSensitive(cfis_search_bt, text_is_not_empty(cfis_query_attr_id_text));
    }
}

// Picks from the classes already loaded and asks the repository nothing. The match is a substring
// test that ignores case: "NET" becomes "net" and finds a class called "subNetwork". A null or
// empty filter takes every class. The list receives new copies, which the caller must destroy.
void CMISFilterItemSearchDialog::get_document_classes(RWTPtrSlist<RWCString>& list, const char* filter) {
    std::string f = filter ? filter : "";
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for characters outside ASCII.
    std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::tolower(c); });
    for (size_t i = 0; i < classes_.entries(); ++i) {
        std::string name = classes_.at(i)->std();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (f.empty() || name.find(f) != std::string::npos) list.append(new RWCString(*classes_.at(i)));
    }
}

void CMISFilterItemSearchDialog::cfis_text_value_changed_cb(Widget, XtPointer) {
    // One field is enough. Without a class text all loaded classes are searched; without an
    // attribute text the repository gets an empty filter.
    XtSetSensitive(cfis_search_bt,
                   text_is_not_empty(cfis_query_attr_id_text) || text_is_not_empty(cfis_query_object_class_text));
}

// Setting one mode clears the other without notification; clearing one sets the other.
void CMISFilterItemSearchDialog::cfis_all_value_changed_cb(Widget, XtPointer) {
    // The state is read back from the toggle, so the same code serves for setting and clearing.
    // Setting All enables its panel, clears Query and disables the Query panel; clearing All does
    // the reverse.
    bool all = XmToggleButtonGetState(cfis_all_tb);
    XtSetSensitive(cfis_all_cap, all);
    // The last argument turns notification off. With it on, the other toggle's callback would run
    // and change this one in turn.
    XmToggleButtonSetState(cfis_query_tb, !all, False);
    XtSetSensitive(cfis_query_cap, !all);
    grayout_buttons();
}

// The mirror image of cfis_all_value_changed_cb; a change to one of them needs the same change in
// the other.
void CMISFilterItemSearchDialog::cfis_query_value_changed_cb(Widget, XtPointer) {
    bool query = XmToggleButtonGetState(cfis_query_tb);
    XtSetSensitive(cfis_query_cap, query);
    XmToggleButtonSetState(cfis_all_tb, !query, False);
    XtSetSensitive(cfis_all_cap, !query);
    grayout_buttons();
}

void CMISFilterItemSearchDialog::cfis_help_cb(Widget, XtPointer) { filter_dialog_help(help_, 10); }

// Narrows the classes locally, then asks for the attributes of each remaining class with the
// attribute text as filter, handing over the same result list each time. The outcome of
// ask_repository is not looked at: it has arranged its own message, and whatever arrived before
// the deadline is offered.
void CMISFilterItemSearchDialog::cfis_search_cb(Widget, XtPointer) {
    std::string cls = text_of(cfis_query_object_class_text);
    std::string attr = text_of(cfis_query_attr_id_text);
    RWTPtrSlist<RWCString> candidates, result;
    get_document_classes(candidates, cls.c_str());
    // All candidates share one deadline: a silent repository costs the bound once.
    ask_repository([&] {
        for (const RWCString* c : candidates) repository->attributes(c->data(), result, attr.c_str());
    });
    // An empty result clears the box and turns OK off, so an earlier search's result cannot be
    // taken for this one.
    fill_combo(cfis_query_result_combo, result);
    XtSetSensitive(cfis_ok_bt, !result.isEmpty());
    candidates.clearAndDestroy();
    result.clearAndDestroy();
}

void CMISFilterItemSearchDialog::cfis_cancel_cb(Widget, XtPointer) { unmanage(); }
// The same as Cancel as far as this dialog goes. The difference lies in the callback the owner
// added to the OK button, which fetches the choice.
void CMISFilterItemSearchDialog::cfis_ok_cb(Widget, XtPointer) { unmanage(); }

// ---- the item dialog ----

void CMISFilterItemDialogXD::create(Widget parent, const char* name) {
    using D = CMISFilterItemDialogXD;
    XtPointer me = this;
    _xd_rootwidget = dialog_shell(parent, name ? name : "cfi_dialog_shell", 1018, "CMIS Filter Item");
    cfi_dialog_tp = template_box("cfi_dialog_tp", _xd_rootwidget);
    cfi_ok_bt = item_button("cfi_ok_bt", cfi_dialog_tp, 1019, "OK", item_forward<D, &D::cfi_ok_cb>, me);
    cfi_cancel_bt = item_button("cfi_cancel_bt", cfi_dialog_tp, 1020, "Cancel", item_forward<D, &D::cfi_cancel_cb>, me);
    cfi_help_bt = item_button("cfi_help_bt", cfi_dialog_tp, 1021, "Help", item_forward<D, &D::cfi_help_cb>, me);
    cfi_main_form = XtVaCreateManagedWidget("cfi_main_form", xmFormWidgetClass, cfi_dialog_tp, nullptr);
    cfi_pw = XtVaCreateManagedWidget("cfi_pw", psCaptionWidgetClass, cfi_main_form, XmNtopAttachment, XmATTACH_FORM,
                                     XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    label("cfi_operator_lb", cfi_pw, 1022, "Operator");
    cfi_operator_combo = combo("cfi_operator_combo", cfi_pw);
    label("cfi_sub_operator_lb", cfi_pw, 1023, " ");
    cfi_sub_operator_combo = combo("cfi_sub_operator_combo", cfi_pw);
    label("cfi_attribute_id_lb", cfi_pw, 1024, "Attribute ID");
    Widget w75 = XtVaCreateManagedWidget("widget75", xmFormWidgetClass, cfi_pw, PsNstretchHorizontal, True, nullptr);
    // Created before the text field although it stands to its right, because the field's right
    // edge is attached to this button.
    cfi_search_bt = item_button("cfi_search_bt", w75, 1025, "Search", item_forward<D, &D::cfi_search_cb>, me);
    XtVaSetValues(cfi_search_bt, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                  XmNrightAttachment, XmATTACH_FORM, nullptr);
    cfi_attribute_id_text = XtVaCreateManagedWidget(
        "cfi_attribute_id_text", xmTextFieldWidgetClass, w75, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
        XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget,
        cfi_search_bt, XmNrightOffset, 5, nullptr);
    label("cfi_attribute_value_lb", cfi_pw, 1026, "Attribute Value");
    cfi_attribute_value_text = XtVaCreateManagedWidget("cfi_attribute_value_text", xmTextFieldWidgetClass, cfi_pw,
                                                       PsNstretchHorizontal, True, nullptr);
    for (Widget t : {cfi_attribute_id_text, cfi_attribute_value_text}) {
        XtAddCallback(t, XmNvalueChangedCallback, item_forward<D, &D::cfi_text_value_changed_cb>, me);
        XtAddCallback(t, XmNmodifyVerifyCallback, item_forward<D, &D::cfi_attribute_id_value_text_modify_verify_cb>, me);
    }
}

CMISFilterItemDialog::~CMISFilterItemDialog() {
    // Queued work captures this and must be dropped before the members go. The search dialog's
    // widgets are taken down next, while its object, held by search_, still exists.
    forget_after_held_input(this);
    if (search_) search_->xd_destroy();
}

// Adds to the widget layer what needs the whole dialog: the operator callback, Return as OK, the
// focus rule, the refusal box and the search dialog. The last two hang under this shell and so go
// with it.
void CMISFilterItemDialog::create(Widget parent, const char* name, XtHelp** help) {
    CMISFilterItemDialogXD::create(parent, name);
    help_ = help;
    XtVaSetValues(cfi_main_form, XmNwidth, 550, nullptr);
    list_style(cfi_operator_combo);
    list_style(cfi_sub_operator_combo);
    XtAddCallback(
        cfi_operator_combo, DtNselectionCallback,
        [](Widget w, XtPointer me, XtPointer call) {
            static_cast<CMISFilterItemDialog*>(me)->cfi_operator_selection_cb(w, call);
        },
        this);
    // Both fields are empty at first, so there is no item to accept until
    // cfi_text_value_changed_cb finds enough text.
    XtSetSensitive(cfi_ok_bt, False);
    // Return in a text field is OK (when OK can be pressed).
    for (Widget t : {cfi_attribute_id_text, cfi_attribute_value_text})
        XtAddCallback(
            t, XmNactivateCallback,
            [](Widget, XtPointer me, XtPointer call) {
                auto* d = static_cast<CMISFilterItemDialog*>(me);
                // Return arrives from the text field and bypasses the button, so the button's
                // sensitivity has to be tested here to keep the same rule.
                if (XtIsSensitive(d->cfi_ok_bt)) d->cfi_ok_cb(d->cfi_ok_bt, call);
            },
            this);
    // Each showing starts on the first field to type in, whichever button had the focus
    // when the dialog went (Motif gives a shell back its last focus widget): set as the
    // shell first gets the keyboard's focus, from the window manager or the user. Not the
    // box's initial focus: that also names where Tab enters the row of buttons.
    XtAddEventHandler(
        _xd_rootwidget, FocusChangeMask, False,
        [](Widget, XtPointer me, XEvent* event, Boolean*) {
            auto* d = static_cast<CMISFilterItemDialog*>(me);
            // The mask also delivers FocusOut, which is ignored. The flag is set by each manage
            // and cleared at the first FocusIn, so focus that comes back later in the same
            // showing, from the refusal box for example, is not moved to the first field.
            if (event->type != FocusIn || !d->focus_first_field_) return;
            d->focus_first_field_ = false;
            if (XtIsSensitive(d->cfi_attribute_id_text))
                XmProcessTraversal(d->cfi_attribute_id_text, XmTRAVERSE_CURRENT);
        },
        this);
    refusal_box_ = std::make_unique<ErrDialogBox>(_xd_rootwidget, "");
    modal_by_grab(*refusal_box_->getwidget());
    refusal_box_->add_callback(
        OK_BUTTON, [](Widget, XtPointer me, XtPointer) { static_cast<CMISFilterItemDialog*>(me)->refusal_box_->unmanage(); },
        this);
    search_ = std::make_unique<CMISFilterItemSearchDialog>();
    search_->create(_xd_rootwidget, apptk_text(901, "CMISFilter Item Search Dialog").c_str(), help);
    // The search dialog knows nothing of this one; its choice comes back only through this
    // callback, which pulls the text with get_search_result.
    search_->register_ok_callback(
        [](Widget w, XtPointer me, XtPointer call) { static_cast<CMISFilterItemDialog*>(me)->cfi_search_ok_cb(w, call); },
        this);
}

void CMISFilterItemDialog::init_combo_boxes() {
    fill_fixed(cfi_operator_combo, kOperators, 5);
    fill_fixed(cfi_sub_operator_combo, kSubstringKinds, 3);
    // fill_fixed has just selected "equality", which has no substring kind. The kind box still has
    // its first item selected, so it is not empty for get_item_text even while disabled.
    XtSetSensitive(cfi_sub_operator_combo, False);
    filled_ = true;
}

// Shows the dialog on an existing item. A null op keeps the operator of the last showing, and a
// null or empty kind keeps the last kind, while a null attribute or value empties its field.
void CMISFilterItemDialog::manage(void* user_data, const char* op, const char* substring_kind, const char* attribute,
                                  const char* value) {
    // The OK callbacks are called with this button as their widget, so an owner can read back
    // which item the dialog was opened for.
    XtVaSetValues(cfi_ok_bt, XmNuserData, user_data, nullptr);
    if (!filled_) init_combo_boxes();
    if (op) {
        XmString s = xm(op);
        DtComboBoxSelectItem(cfi_operator_combo, s);
        XmStringFree(s);
        XtSetSensitive(cfi_sub_operator_combo, std::string(op) == "substrings");
    }
    if (substring_kind && *substring_kind) {
        XmString s = xm(substring_kind);
        DtComboBoxSelectItem(cfi_sub_operator_combo, s);
        XmStringFree(s);
    }
    XmTextFieldSetString(cfi_attribute_id_text, const_cast<char*>(attribute ? attribute : ""));
    // A present item tests only for the attribute, so a value passed in with it is not shown.
    if (op && std::string(op) == "present") value = nullptr;
    XmTextFieldSetString(cfi_attribute_value_text, const_cast<char*>(value ? value : ""));
    // Set before the box is managed, since the shell can get the focus as soon as it is up.
    focus_first_field_ = true;
    XtManageChild(cfi_dialog_tp);
}

// Shows the dialog with the operator, texts and user data left from the last showing.
void CMISFilterItemDialog::manage() {
    if (!filled_) init_combo_boxes();
    focus_first_field_ = true;
    XtManageChild(cfi_dialog_tp);
}

void CMISFilterItemDialog::unmanage() { XtUnmanageChild(cfi_dialog_tp); }

void CMISFilterItemDialog::register_ok_callback(XtCallbackProc proc, XtPointer client_data) {
    // Kept in a list and not added to the button, as the search dialog does. Callbacks on the
    // button would run at every press, whereas these run only when cfi_ok_cb has accepted the
    // item.
    if (proc) ok_callbacks_.push_back({proc, client_data});
}

void CMISFilterItemDialog::cfi_operator_selection_cb(Widget w, XtPointer call) {
    auto* cb = static_cast<DtComboBoxCallbackStruct*>(call);
    int position = cb ? cb->item_position : 0;
    // Only substrings needs a kind, and only present goes without a value. A missing call
    // structure is treated as position 0, equality.
    XtSetSensitive(cfi_sub_operator_combo, position == kSubstringsPosition);
    XtSetSensitive(cfi_attribute_value_text, position != kPresentPosition);
    // The operator alone can change whether OK is possible: with an attribute and no value, OK is
    // on for present and goes off again when equality is chosen.
    cfi_text_value_changed_cb(w, nullptr);
}

void CMISFilterItemDialog::cfi_text_value_changed_cb(Widget, XtPointer) {
    // A value field that is insensitive counts as not needed, which is how the present operator
    // passes without a value.
    bool ok = text_is_not_empty(cfi_attribute_id_text) &&
              (text_is_not_empty(cfi_attribute_value_text) || !XtIsSensitive(cfi_attribute_value_text));
    XtSetSensitive(cfi_ok_bt, ok);
}

// Appends to out and does not replace it, so a caller wanting only the item passes an empty
// string. Without an operator or a kind, out is left as it was.
void CMISFilterItemDialog::get_item_text(RWCString& out) {
    std::string op = combo_selected(cfi_operator_combo);
    std::string kind = combo_selected(cfi_sub_operator_combo);
    if (op.empty() || kind.empty()) return;
    out.append(filter_item_text(op, kind, text_of(cfi_attribute_id_text), text_of(cfi_attribute_value_text)).c_str());
}

ItemField CMISFilterItemDialog::refused_field() {
    std::string op = combo_selected(cfi_operator_combo);
    std::string kind = combo_selected(cfi_sub_operator_combo);
    // Without both choices get_item_text gives nothing, which changes nothing.
    if (op.empty() || kind.empty()) return ItemField::NoField;
    // Checks the same four strings that get_item_text builds the item from, so the verdict holds
    // for the text the owner will receive.
    return refused_item_field(op, kind, text_of(cfi_attribute_id_text), text_of(cfi_attribute_value_text));
}

// True means the item may be taken, including the cases in which there is nothing to ask. On false
// the outputs say why: unchecked holds the reason if the platform could not be reached, silent is
// set if the time bound was used up, and otherwise the coder refused the item. not_taken is filled
// on every path that waited, accepted or not.
bool CMISFilterItemDialog::coder_reads_item(bool& silent, std::string& unchecked, size_t& not_taken) {
    silent = false;
    unchecked.clear();
    not_taken = 0;
    // Without a platform (a dialog on its own) there is no coder to ask; the editor then
    // checks the filter when it loads one.
    if (!filter_platform_expected() && !filter_coder_connected()) return true;
    RWCString item;
    get_item_text(item);
    if (item.length() == 0) return true;
    // The coder may ask the repository: the window keeps drawing meanwhile, and an answer
    // that took the metadata bound was the repository keeping silent. A platform that did
    // not connect is connected first.
    Widget shell = _xd_rootwidget;
    set_busy_cursor(shell);
    // A steady clock, so that setting the system time during the wait cannot distort the measured
    // duration.
    const auto asked = std::chrono::steady_clock::now();
    bool read = false;
    bool ready = true;
    std::string why;
    {
        InputHeld held(shell);
        RedrawWhileWaiting redraw(shell);
        ready = filter_platform_ready(why);
        if (ready) read = filter_coder_reads(item.data());
    }
    reset_busy_cursor(shell);
    // Read after the block has ended and input is no longer held. The early returns above never
    // waited, so they leave the count at 0.
    not_taken = input_refused_while_waiting();
    if (!ready) {
        unchecked = why;
        return false;
    }
    // Tells silence from refusal by duration. With a bound of 5 seconds, a failed read after 5.2
    // seconds counts as silence and one after 0.3 seconds as a refusal. A successful read is never
    // silent, however long it took.
    silent = !read && std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count() >=
                          metadata_query_bound();
    return read;
}

void CMISFilterItemDialog::cfi_search_cb(Widget, XtPointer) {
    set_busy_cursor(_xd_rootwidget);
    {
        InputHeld held(_xd_rootwidget);
        // The first showing may ask the repository, so input is held until the search dialog is
        // up.
        search_->manage();
    }
    reset_busy_cursor(_xd_rootwidget);
}

void CMISFilterItemDialog::cfi_search_ok_cb(Widget, XtPointer) {
    RWCString result;
    search_->get_search_result(result);
    // An empty result leaves the attribute as typed. Setting the text also fires the value-changed
    // callback, which works out OK again.
    if (result.length() > 0) XmTextFieldSetString(cfi_attribute_id_text, const_cast<char*>(result.data()));
}

// Accepts or refuses in stages: the notation check, then the coder, then closing and telling the
// owner. Both refusals return with the dialog still open and no callback run, so an owner hears
// only of items that passed.
void CMISFilterItemDialog::cfi_ok_cb(Widget, XtPointer call) {
    const ItemField refused = refused_field();
    bool silent = false;
    std::string unchecked;
    size_t not_taken = 0;
    // The order of the operands matters: the coder, which may wait on the repository, is asked
    // only about an item whose notation has passed.
    if (refused == ItemField::NoField && !coder_reads_item(silent, unchecked, not_taken)) {
        // What the editor asks when it loads a filter: the platform's coder, which knows
        // the repository's attributes and their values (and reads no present item, whose
        // alternative its module names otherwise).
        const bool present = combo_selected(cfi_operator_combo) == "present";
        // The order of the cases goes from not checked at all, through not answered, to refused.
        // Only the last two say something about the item itself, and present has its own text
        // because correcting the fields would not help there.
        std::string message =
            !unchecked.empty() ? item_unchecked_text(unchecked)
            : silent           ? repository_silent_text()
            : present          ? apptk_text(907, "The platform's coder does not read a present item: the editor could "
                                                 "not load the filter again.")
                               : apptk_text(908, "The Attribute ID is not an attribute the metadata repository knows, "
                                                 "or the Attribute Value is not a value of it.\nPlease correct them.");
        if (not_taken > 0) message += "\n" + not_taken_text(not_taken);
        // Once what was typed and clicked during the check has reached the dialog (the
        // box would take it from them), as with the search's box.
        after_held_input(this, [this, message] {
            // As in ask_repository, the shell may be gone by the time this runs.
            if (!_xd_rootwidget) return;
            refusal_box_->setmessage(message.c_str());
            refusal_box_->manage();
            XmProcessTraversal(cfi_attribute_id_text, XmTRAVERSE_CURRENT);
        });
        return;
    }
    if (refused != ItemField::NoField) {
        // The dialog stays open on the field to mend; the owner hears nothing.
        const bool attribute = refused == ItemField::Attribute;
        refusal_box_->setmessage(attribute ? apptk_text(904, "The Attribute ID is not one attribute identifier of the "
                                                             "filter notation.\nPlease correct it.")
                                                 .c_str()
                                           : apptk_text(905, "The Attribute Value is not one value of the filter "
                                                             "notation.\nPlease correct it.")
                                                 .c_str());
        refusal_box_->manage();
        // The focus goes to the field that was refused, so that typing can correct it once the box
        // is closed.
        XmProcessTraversal(attribute ? cfi_attribute_id_text : cfi_attribute_value_text, XmTRAVERSE_CURRENT);
        return;
    }
    // Taken: what was typed and clicked during the check is taken once the dialog has gone,
    // where it would have gone had the operator waited for that (the editor's window, the
    // menu it posts), type-ahead as any other; what the wait could not hold is said after it.
    if (not_taken > 0)
        after_held_input(this, [this, not_taken] {
            if (!_xd_rootwidget) return;
            refusal_box_->setmessage(not_taken_text(not_taken).c_str());
            refusal_box_->manage();
        });
    // Closed before the owner is told, so callbacks run with this dialog's grab released and may
    // show dialogs of their own. The fields keep their contents, so get_item_text still works from
    // a callback.
    unmanage();
    // A copy: a callback may register another.
    const std::vector<OkCallback> callbacks = ok_callbacks_;
    // The button is passed even when Return in a text field started this, so callbacks find the
    // user data on the widget they are given.
    for (const OkCallback& c : callbacks) c.proc(cfi_ok_bt, c.client_data, call);
}
// Runs no owner callback. The edited texts stay in the widgets, and a later manage without
// arguments shows them again.
void CMISFilterItemDialog::cfi_cancel_cb(Widget, XtPointer) { unmanage(); }
void CMISFilterItemDialog::cfi_help_cb(Widget, XtPointer) { filter_dialog_help(help_, 10); }
