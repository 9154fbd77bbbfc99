// The print dialog: a printer from the system's list or a file, the number of copies, a
// banner page title and, where the application allows it, text or a table drawing. Print
// hands the job to its printer object; failures show in the dialog's error box and the
// dialog stays open with the user's entries.
//
//   PrintOptionDialog dlg;
//   dlg.create(toplevel, nullptr);          // once: widgets, printer list, file chooser
//   PrinterObjectTable job(table);
//   dlg.post(&job, 1, nullptr);             // shown; Print prints the table
//
// Two layers: PrintOptionDialogXD builds the widget tree and routes the callbacks to
// virtual methods that do nothing; PrintOptionDialog gives the behaviour. Texts come
// from message set 8. GUI thread only.
#pragma once

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "apptk/xd_base.h"

class PrinterObjectBase;
class ErrDialogBox;
class CSpinBox_KWapp;
class XtHelp;

class PrintOptionDialogXD : public xd_XmDialog_c {
  public:
    PrintOptionDialogXD() = default;
    virtual ~PrintOptionDialogXD() = default;
    PrintOptionDialogXD(const PrintOptionDialogXD&) = delete;
    PrintOptionDialogXD& operator=(const PrintOptionDialogXD&) = delete;

    // Builds the widget tree under `parent`; the shell is named `name`, or
    // "print_option_dialog_shell" when null.
    virtual void create(Widget parent, const char* name);

    virtual void po_file_printer_value_changed_cb(Widget, XtPointer) {}
    virtual void po_fchooser_cb(Widget, XtPointer) {}
    virtual void po_help_cb(Widget, XtPointer) {}
    virtual void po_cancel_cb(Widget, XtPointer) {}
    virtual void po_print_cb(Widget, XtPointer) {}
    static void po_file_printer_value_changed_cb(Widget w, XtPointer client, XtPointer call);
    static void po_fchooser_cb(Widget w, XtPointer client, XtPointer call);
    static void po_help_cb(Widget w, XtPointer client, XtPointer call);
    static void po_cancel_cb(Widget w, XtPointer client, XtPointer call);
    static void po_print_cb(Widget w, XtPointer client, XtPointer call);

  protected:
    Widget print_option_dialog_template = nullptr;
    Widget po_print_bt = nullptr;
    Widget po_cancel_bt = nullptr;
    Widget po_help_bt = nullptr;
    Widget form1 = nullptr;
    Widget widget7 = nullptr;
    Widget po_printer_combo = nullptr;
    Widget widget9 = nullptr;
    Widget po_file_tb = nullptr;
    Widget po_printer_tb = nullptr;
    Widget po_fchooser_bt = nullptr;
    Widget po_file_text = nullptr;
    Widget po_text_table_radiobox = nullptr;
    Widget po_type_text_tb = nullptr;
    Widget po_type_table_tb = nullptr;
    Widget widget17 = nullptr;
    Widget widget18 = nullptr;
    Widget po_copies_spinbox = nullptr;
    Widget sep1 = nullptr;
    Widget widget21 = nullptr;
    Widget widget22 = nullptr;
    Widget po_banner_text = nullptr;
};

class PrintOptionDialog : public PrintOptionDialogXD {
  public:
    PrintOptionDialog() = default;
    ~PrintOptionDialog() override;

    void create(Widget parent, const char* name) override;
    void post(PrinterObjectBase* job, int show_type, void* unused);
    void start_print_option_dialog(PrinterObjectBase* job, Widget unused);
    // Shown again from its defaults; the Text/Table choice only when show_type is non-zero.
    void manage(int show_type);
    // Puts `proc` in place of the built-in print handling; null changes nothing.
    void set_print_callback(XtCallbackProc proc, XtPointer client_data);
    // 0 text, 1 table drawing.
    int get_print_type() const;
    // As if Print had been pressed.
    void print();
    void show_error_dialog(const char* message);
    void find_printers();
    bool is_valid_printer(const char* name) const;
    // 1 for Yes, 0 for No (or the box closed otherwise); runs the event loop meanwhile.
    int question_dialog(Widget parent, const char* message);
    // The help object Help shows its topics through (not owned; null: no help).
    void set_help(XtHelp* help) { help_ = help; }

    const std::vector<std::string>& printer_names() const { return printer_names_; }
    Widget file_chooser() const { return file_chooser_; }
    ErrDialogBox* error_box() const { return error_box_; }
    Widget template_widget() const { return print_option_dialog_template; }

    void po_file_printer_value_changed_cb(Widget w, XtPointer call) override;
    void po_fchooser_cb(Widget w, XtPointer call) override;
    void po_help_cb(Widget w, XtPointer call) override;
    void po_cancel_cb(Widget w, XtPointer call) override;
    void po_print_cb(Widget w, XtPointer call) override;
    virtual void set_to_default() {}
    virtual void po_error_dialog_box_ok_cb(Widget w, XtPointer call);
    virtual void po_fchooser_ok_cb(Widget w, XtPointer call);
    virtual void po_fchooser_cancel_cb(Widget w, XtPointer call);
    virtual void po_fchooser_help_cb(Widget w, XtPointer call);
    using PrintOptionDialogXD::po_cancel_cb;
    using PrintOptionDialogXD::po_fchooser_cb;
    using PrintOptionDialogXD::po_file_printer_value_changed_cb;
    using PrintOptionDialogXD::po_help_cb;
    using PrintOptionDialogXD::po_print_cb;
    static void po_error_dialog_box_ok_cb(Widget w, XtPointer client, XtPointer call);
    static void po_fchooser_ok_cb(Widget w, XtPointer client, XtPointer call);
    static void po_fchooser_cancel_cb(Widget w, XtPointer client, XtPointer call);
    static void po_fchooser_help_cb(Widget w, XtPointer client, XtPointer call);

  private:
    void show_help(int topic, bool ask_after_failed_file);

    Widget file_chooser_ = nullptr;
    PrinterObjectBase* job_ = nullptr;
    ErrDialogBox* error_box_ = nullptr;
    CSpinBox_KWapp* copies_ = nullptr;
    std::vector<std::string> printer_names_;
    XtHelp* help_ = nullptr;
};
