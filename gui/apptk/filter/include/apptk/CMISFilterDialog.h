// The CMIS filter editor: a filter shown as a tree of folders in an outliner, built with
// four node buttons (item, and, or, not) and a pop-up menu (edit, change of kind, cut,
// paste), its text printed read-only beside it, loaded from and saved to text files.
//
//   CMISFilterDialog editor;  editor.create(top, nullptr, &help);
//   editor.register_ok_callback(on_ok, me);
//   editor.manage("and : { ... }");     // shown; an invalid text shows error 902
//   ... in on_ok: RWCString text; editor.get_cmis_filter_text(text);
//
// A text is judged first by the platform's coder of X.721's discriminatorConstruct on
// the default platform (so a host connects one before showing a filter), then by the
// filter parser. Two layers: CMISFilterDialogXD builds the widgets and routes Xt's
// callbacks to empty virtual members; CMISFilterDialog gives them their behaviour.
// GUI thread only; the atoms, the pop-up menu and the selection guard are process-wide.
#pragma once

#include <X11/Intrinsic.h>

#include <iosfwd>
#include <memory>

#include "apptk/BitStream.h"
#include "apptk/CMISFilterItemDialog.h"
#include "apptk/CMISFilterTree.h"
#include "apptk/DialogBox.h"
#include "apptk/xd_base.h"

class XtHelp;

// The drag targets of the four node types, interned by every CMISFilterDialog::create.
extern Atom ATOM_ITEM, ATOM_AND, ATOM_OR, ATOM_NOT;
int get_type_from_atom(Atom atom, CMISFilterTreeNode::CMISFilterTreeNodeType& type);
int get_atom_from_type(CMISFilterTreeNode::CMISFilterTreeNodeType type, Atom& atom);

class CMISFilterDialogXD : public xd_XmDialog_c {
  public:
    virtual void create(Widget parent, const char* name);
    virtual void cf_save_cb(Widget, XtPointer) {}
    virtual void cf_load_cb(Widget, XtPointer) {}
    virtual void cf_not_cb(Widget, XtPointer) {}
    virtual void cf_or_cb(Widget, XtPointer) {}
    virtual void cf_and_cb(Widget, XtPointer) {}
    virtual void cf_item_cb(Widget, XtPointer) {}
    virtual void cf_ok_cb(Widget, XtPointer) {}
    virtual void cf_cancel_cb(Widget, XtPointer) {}
    virtual void cf_help_cb(Widget, XtPointer) {}

  protected:
    Widget cf_dialog_tp = nullptr, cf_ok_bt = nullptr, cf_cancel_bt = nullptr, cf_load_bt = nullptr;
    Widget cf_save_bt = nullptr, cf_help_bt = nullptr, cf_main_form = nullptr, cf_bts_form = nullptr;
    Widget cf_item_bt = nullptr, cf_and_bt = nullptr, cf_or_bt = nullptr, cf_not_bt = nullptr;
    Widget cf_pw = nullptr, cf_nav_sw = nullptr, cf_cmis_filter_text = nullptr;
};

class CMISFilterDialog final : public CMISFilterDialogXD {
  public:
    CMISFilterDialog() = default;
    ~CMISFilterDialog();
    CMISFilterDialog(const CMISFilterDialog&) = delete;
    CMISFilterDialog& operator=(const CMISFilterDialog&) = delete;

    using CMISFilterDialogXD::create;
    virtual void create(Widget parent, const char* name, XtHelp** help);
    void manage(const char* text);
    void unmanage();
    void register_ok_callback(XtCallbackProc proc, XtPointer client_data);
    void get_cmis_filter_text(RWCString& out);
    // Reads a filter file (its lines joined, of any length) into the tree; an invalid
    // filter shows error 902 and leaves the tree as it was.
    void load(std::istream& in);
    // The filter text and a newline.
    void save(std::ostream& out);
    // Drops what the last cut kept: the pop-up menus offer no paste until the next cut.
    void forget_cut();

    // The members the exchange of subtrees and the tests use.
    static CMISFilterTreeNode* get_node(Widget object);
    static Widget get_parent_node_widget(Widget object);
    Widget create_node_widget(Widget outliner, Widget parent_object, const char* label, CMISFilterTreeNode* node);
    Widget build_widget_tree(Widget parent_object, CMISFilterTreeNode* node);
    void select_widget(Widget object);
    void grayout_buttons(Widget object);
    void display_cmisfilter();
    void show_error_dialog(const char* text);
    void pack(BitStream& out, CMISFilterTreeNode* node);
    CMISFilterTreeNode* unpack(BitStream& in, CMISFilterTreeNode* parent);
    // Puts the subtree on the clipboard; a clipboard that stays locked is reported in the
    // error box.
    void copy_to_clip_board(Widget w, CMISFilterTreeNode* node);

    // Drag and drop of subtrees, bound by the host: start_drag to a second-button press on
    // a node object, handle_drop as the drop procedure of the node objects' drop sites
    // (called with the node object the drop landed on). A drag offers the subtree's root
    // type as its one target and the move operation; a drop the node takes inserts a copy
    // below it (the source keeps its subtree). Bytes that are not one whole subtree build
    // nothing and leave the tree as it was.
    static void start_drag(Widget object, XEvent* event);
    static Boolean export_object(Widget drag_context, Atom* selection, Atom* target, Atom* type, XtPointer* value,
                                 unsigned long* length, int* format);
    static void handle_drop(Widget object, XtPointer client_data, XtPointer call_data);
    static void transfer_callback(Widget transfer, XtPointer client_data, Atom* selection, Atom* type,
                                  XtPointer value, unsigned long* length, int* format);

    Widget outliner() const { return outliner_; }
    Widget selected_widget() const { return selected_; }
    Widget root_widget() const { return root_widget_; }
    CMISFilterTreeNode* root() const { return root_; }
    ErrDialogBox* error_box() { return error_box_.get(); }
    // The error box of the file chooser, which raises it on itself: its focus goes back to
    // the chooser as it goes.
    ErrDialogBox* chooser_error_box() { return chooser_error_box_.get(); }
    CMISFilterItemDialog* item_dialog() { return item_dialog_.get(); }
    Widget file_chooser() const { return fchooser_; }
    // The pop-up menu of the last third-button press on the outliner (null before one).
    static Widget popup_menu();

    virtual void widget_clicked(Widget, XtPointer call);
    virtual void pop_menu(Widget, XEvent* event, const char* text);
    virtual void cf_edit_item_cb(Widget, XtPointer);
    virtual void cf_change_to_and_cb(Widget, XtPointer);
    virtual void cf_change_to_or_cb(Widget, XtPointer);
    virtual void cf_change_to_not_cb(Widget, XtPointer);
    virtual void cf_paste_cb(Widget, XtPointer);
    virtual void cf_cut_cb(Widget, XtPointer);
    virtual void cf_item_ok_cb(Widget, XtPointer);
    virtual void cf_node_state_cb(Widget, XtPointer call);
    virtual void cf_fchooser_ok_cb(Widget, XtPointer call);
    virtual void cf_fchooser_cancel_cb(Widget, XtPointer);
    virtual void cf_fchooser_help_cb(Widget, XtPointer);
    virtual void cf_error_dialog_box_ok_cb(Widget, XtPointer);

    void cf_save_cb(Widget, XtPointer) override;
    void cf_load_cb(Widget, XtPointer) override;
    void cf_not_cb(Widget, XtPointer) override;
    void cf_or_cb(Widget, XtPointer) override;
    void cf_and_cb(Widget, XtPointer) override;
    void cf_item_cb(Widget, XtPointer) override;
    void cf_ok_cb(Widget, XtPointer) override;
    void cf_cancel_cb(Widget, XtPointer) override;
    void cf_help_cb(Widget, XtPointer) override;

  private:
    // Empties the tree, its objects and the selection; all buttons sensitive.
    void clear_tree();
    // The tree of a text when both judges accept it; null otherwise.
    CMISFilterTreeNode* valid_tree(const char* text);
    void show_tree(CMISFilterTreeNode* tree);
    // load(); false when the text was refused (the error box says so).
    bool load_tree(std::istream& in);
    void add_node(CMISFilterTreeNode* node);
    void change_kind(Widget object, CMISFilterTreeNode* fresh);
    void paste_below(Widget object);

    CMISFilterTreeNode* root_ = nullptr;
    Widget root_widget_ = nullptr;
    Widget selected_ = nullptr;
    CMISFilterTreeNode* cut_ = nullptr;
    CMISFilterTreeNode::CMISFilterTreeNodeType cut_type_ = CMISFilterTreeNode::ITEM_NODE;
    std::unique_ptr<CMISFilterItemDialog> item_dialog_;
    std::unique_ptr<ErrDialogBox> error_box_;
    std::unique_ptr<ErrDialogBox> chooser_error_box_;
    bool chooser_raising_ = false;  // while the chooser's OK runs: its errors go on its box
    Widget fchooser_ = nullptr;
    Widget outliner_ = nullptr;
    XtHelp** help_ = nullptr;
};
