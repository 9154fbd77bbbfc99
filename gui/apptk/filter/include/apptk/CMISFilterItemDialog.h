// The filter item dialog and its item-search dialog. The item dialog lets the user pick
// a comparison, type an attribute identifier and a value, and turns them into the item
// text the filter editor stores in an item node; its Search button opens the search
// dialog, which finds attribute identifiers in the metadata repository, from the full
// lists (a class, then one of its attributes) or by a text query over all classes.
//
//   CMISFilterItemDialog d;  d.create(shell, nullptr, &help);
//   d.register_ok_callback(on_ok, me);
//   d.manage(node_object, "equality", nullptr, "a", "1");
//   ... in on_ok: RWCString t; d.get_item_text(t);   // "item : equality : { a, 1 }"
//
// Each dialog comes in two layers: the XD class builds the widgets and routes Xt's
// callbacks to empty virtual members; the derived class gives them their behaviour.
// Texts come from catalogue set 8. GUI thread only; the repository queries block it
// while the hourglass shows.
#pragma once

#include <X11/Intrinsic.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apptk/DialogBox.h"
#include "apptk/FilterItemCheck.h"
#include "apptk/xd_base.h"
#include "rw/cstring.h"
#include "rw/tpslist.h"

class XtHelp;

// The repository queries the search dialog asks; tests put their own in place.
struct FilterItemRepository {
    int (*document_classes)(RWTPtrSlist<RWCString>& list);
    int (*attributes)(const char* object_class, RWTPtrSlist<RWCString>& list, const char* filter);
};
// The metadata repository of the default platform (the filter core's queries).
const FilterItemRepository& default_filter_item_repository();
void set_filter_item_repository(const FilterItemRepository* repository);

// 1 when the text widget's text is neither null nor empty.
int text_is_not_empty(Widget text);
// The help of every filter dialog: topic of "vx_help.hlp" through the host's help object.
void filter_dialog_help(XtHelp** help, int topic);
// The exported warning about a search without a class text (no dialog shows it).
void create_widget0(Widget parent);

// The item and search dialogs are modal to the application, not to the window manager:
// while one shows, Xt's grab keeps the editor's other windows from taking keys and
// clicks, and the window manager leaves them alone, so that a click made on the editor
// while a dialog is going still reaches the editor's ordered input (which takes it once
// the dialog has gone, as one at a time). The dialog showing on top of the others, none
// when none shows.
Widget application_modal_shell();
// A message box of the editor's (its error boxes) made modal the same way: its style
// modeless to the window manager, Xt's grab held while it shows.
void modal_by_grab(Widget box);

class CMISFilterItemSearchDialogXD : public xd_XmDialog_c {
  public:
    virtual void create(Widget parent, const char* name);
    virtual void cfis_text_value_changed_cb(Widget, XtPointer) {}
    virtual void cfis_query_value_changed_cb(Widget, XtPointer) {}
    virtual void cfis_all_value_changed_cb(Widget, XtPointer) {}
    virtual void cfis_help_cb(Widget, XtPointer) {}
    virtual void cfis_search_cb(Widget, XtPointer) {}
    virtual void cfis_cancel_cb(Widget, XtPointer) {}
    virtual void cfis_ok_cb(Widget, XtPointer) {}

  protected:
    Widget cfis_dialog_tp = nullptr, cfis_ok_bt = nullptr, cfis_cancel_bt = nullptr, cfis_help_bt = nullptr;
    Widget cfis_main_form = nullptr, cfis_all_fr = nullptr, cfis_all_tb = nullptr, cfis_all_cap = nullptr;
    Widget cfis_all_object_class_combo = nullptr, cfis_all_attr_id_combo = nullptr;
    Widget cfis_query_fr = nullptr, cfis_query_tb = nullptr, cfis_query_cap = nullptr;
    Widget cfis_query_object_class_text = nullptr, cfis_query_attr_id_text = nullptr, cfis_search_bt = nullptr;
    Widget cfis_query_result_combo = nullptr;
};

class CMISFilterItemSearchDialog final : public CMISFilterItemSearchDialogXD {
  public:
    CMISFilterItemSearchDialog() = default;
    ~CMISFilterItemSearchDialog();
    using CMISFilterItemSearchDialogXD::create;
    virtual void create(Widget parent, const char* name, XtHelp** help);
    virtual void cfis_all_object_class_selection_cb(Widget, XtPointer call);

    void manage();
    void unmanage();
    void register_ok_callback(XtCallbackProc proc, XtPointer client_data);
    // The chosen attribute identifier; `out` stays as it was when there is none.
    void get_search_result(RWCString& out);
    void init_combo_boxes();
    void grayout_buttons();
    // The cached classes that contain `filter` (letter case ignored), or all of them.
    void get_document_classes(RWTPtrSlist<RWCString>& list, const char* filter);
    // The widgets are gone (destroyed with a parent): nothing left to destroy.
    void forget_widgets() { _xd_rootwidget = nullptr; }

    void cfis_text_value_changed_cb(Widget, XtPointer) override;
    void cfis_query_value_changed_cb(Widget, XtPointer) override;
    void cfis_all_value_changed_cb(Widget, XtPointer) override;
    void cfis_help_cb(Widget, XtPointer) override;
    void cfis_search_cb(Widget, XtPointer) override;
    void cfis_cancel_cb(Widget, XtPointer) override;
    void cfis_ok_cb(Widget, XtPointer) override;

    // The message box that says the repository did not answer in time.
    ErrDialogBox* silence_box() { return silence_box_.get(); }

  private:
    // Runs one user action's repository questions under one deadline (the bound of
    // FilterMetadata.h), the hourglass on the dialog and the windows kept drawn meanwhile;
    // false, with the message box shown, when the repository did not answer in time.
    bool ask_repository(const std::function<void()>& questions);

    RWTPtrSlist<RWCString> classes_;
    std::unique_ptr<ErrDialogBox> silence_box_;
    XtHelp** help_ = nullptr;
    bool filled_ = false;
};

class CMISFilterItemDialogXD : public xd_XmDialog_c {
  public:
    virtual void create(Widget parent, const char* name);
    virtual void cfi_attribute_id_value_text_modify_verify_cb(Widget, XtPointer) {}
    virtual void cfi_search_cb(Widget, XtPointer) {}
    virtual void cfi_text_value_changed_cb(Widget, XtPointer) {}
    virtual void cfi_ok_cb(Widget, XtPointer) {}
    virtual void cfi_okl_cb(Widget, XtPointer) {}
    virtual void cfi_cancel_cb(Widget, XtPointer) {}
    virtual void cfi_help_cb(Widget, XtPointer) {}

  protected:
    Widget cfi_dialog_tp = nullptr, cfi_ok_bt = nullptr, cfi_cancel_bt = nullptr, cfi_help_bt = nullptr;
    Widget cfi_main_form = nullptr, cfi_pw = nullptr, cfi_operator_combo = nullptr, cfi_sub_operator_combo = nullptr;
    Widget cfi_attribute_id_text = nullptr, cfi_search_bt = nullptr, cfi_attribute_value_text = nullptr;
};

class CMISFilterItemDialog final : public CMISFilterItemDialogXD {
  public:
    CMISFilterItemDialog() = default;
    ~CMISFilterItemDialog();
    using CMISFilterItemDialogXD::create;
    virtual void create(Widget parent, const char* name, XtHelp** help);
    virtual void cfi_operator_selection_cb(Widget, XtPointer call);
    virtual void cfi_search_ok_cb(Widget, XtPointer);

    // Fills the fields (each text may be null) and shows the dialog; the user data goes
    // on the OK button (XmNuserData), where the OK callbacks find it.
    void manage(void* user_data, const char* op, const char* substring_kind, const char* attribute,
                const char* value);
    void manage();
    void unmanage();
    // OK runs the callbacks, in the order registered, after hiding the dialog and only
    // when the fields read back as the one item they say (see FilterItemCheck.h) and, with
    // a connected platform, its coder reads the item as the editor's load asks it (see
    // FilterCoder.h); when not, the dialog stays open and a message box names the field
    // to mend. An editor meant to have a platform whose platform does not connect (again)
    // takes no item: the box says it could not be checked, and why. Return in a text field
    // is OK; the dialog opens with the focus on the Attribute ID field.
    void register_ok_callback(XtCallbackProc proc, XtPointer client_data);
    // Appends the item text; nothing when a choice or a text is missing.
    void get_item_text(RWCString& out);
    // The field that keeps the item from reading back as typed, or NoField.
    ItemField refused_field();
    // Whether the platform's coder reads the item text as the editor's load asks it (true
    // when the dialog is on its own without a platform, or there is no item text); `silent`
    // tells a refusal that came from the repository not answering within the metadata
    // bound, `unchecked` (not empty) one of an item that could not be checked, and why;
    // `not_taken` counts the keys and clicks made during the check that it could not hold.
    bool coder_reads_item(bool& silent, std::string& unchecked, size_t& not_taken);
    void init_combo_boxes();
    CMISFilterItemSearchDialog* search_dialog() { return search_.get(); }
    ErrDialogBox* refusal_box() { return refusal_box_.get(); }

    void cfi_search_cb(Widget, XtPointer) override;
    void cfi_text_value_changed_cb(Widget, XtPointer) override;
    void cfi_ok_cb(Widget, XtPointer) override;
    void cfi_cancel_cb(Widget, XtPointer) override;
    void cfi_help_cb(Widget, XtPointer) override;

  private:
    struct OkCallback {
        XtCallbackProc proc;
        XtPointer client_data;
    };
    std::unique_ptr<CMISFilterItemSearchDialog> search_;
    std::unique_ptr<ErrDialogBox> refusal_box_;
    std::vector<OkCallback> ok_callbacks_;
    XtHelp** help_ = nullptr;
    bool filled_ = false;
    bool focus_first_field_ = false;  // the next focus the shell gets goes to the first field
};
